#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "base/Dispatcher.h"
#include "ecu/link/TController.h"
#include "ecu/model/FunctionMapper.h"
#include "ecu/model/ZazSensors.h"
#include "fixtures/MapperGolden.h"
#include "fixtures/StubSyncLayout.h"

// Whole programs of configurations that together reach every block of the
// generation, compared with vectors recorded from the program generation:
// a change in them is a change of what the ECU runs.
namespace ruz {
namespace {

using Layout = test::StubSyncLayout;

class Probe : public TFunctionMapper {
 public:
  using TFunctionMapper::TFunctionMapper;
  ISyncLayout* SyncLayout() override { return sync; }
  ISyncLayout* sync = nullptr;
};

std::string Hex(unsigned v, int width) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "%0*x", width, v);
  return buf;
}

// Everything the program download and the parameter exchange read.
std::string Dump(TFunctionMapper& m) {
  std::string out;
  for (std::int32_t f = 0; f < m.FunctionCount(); ++f) {
    out += "F";
    for (const std::uint8_t b : m.GetFunction(f).ToBytes(false)) out += " " + Hex(b, 2);
    out += "\n";
  }
  for (const TTableRecord& t : m.GetTables()) {
    out += "T";
    for (const std::uint8_t b : t.ToBytes()) out += " " + Hex(b, 2);
    out += "\n";
  }
  out += "P";
  for (const std::int32_t id : m.GetParameters()) out += " " + std::to_string(id);
  out += "\nI";
  for (const std::uint32_t e : m.GetInstructions()) out += " " + Hex(e & 0xFF, 2);
  out += "\nX tps " + std::to_string(m.TpsFunctionIndex()) + " idle " +
         std::to_string(m.IdleGateIndex()) + " ect " + std::to_string(m.EctCompensationInput()) +
         " iat " + std::to_string(m.IatCompensationInput()) + "\nE ";
  try {
    if (const auto e = m.LastCompileError()) std::rethrow_exception(e);
  } catch (const std::exception& e) {
    out += e.what();
  }
  out += "\n";
  return out;
}

struct Golden : ::testing::Test {
  QueueDispatcher dispatcher;
  TController c{dispatcher};
  Layout sync;
  Probe p{c};

  void SetUp() override {
    c.SetModelNumber(6);
    c.SetModel();
    p.sync = &sync;
  }
  void Sensor(int slot, const char* name, int channel) {
    c.SetSensor(slot, CreateSensorByName(&c.SensorOwner(), name, channel, 0));
  }
  void Engine(std::vector<std::uint8_t> order, std::uint8_t injectorSetting,
              std::uint8_t ignitionMode, std::int32_t ignitions) {
    TEngineGeometry& g = c.Geometry();
    g.Cylinders = static_cast<std::uint8_t>(order.size());
    g.FiringOrder = std::move(order);
    g.InjectorSetting = injectorSetting;
    g.IgnitionMode = ignitionMode;
    sync.injectors = injectorSetting == 0 ? 0 : g.Cylinders;
    sync.ignitions = ignitions;
  }
  void AllOutputs() {
    for (std::int16_t f = 0; f < 13; ++f)
      c.SetOutputAssignment(f, static_cast<std::int16_t>(f + 2));
  }
  std::string Compiled() {
    p.Compile();
    return Dump(p);
  }
};

// Staged injection with every fuel block, wasted spark and a tachometer;
// the function list fills up inside the torque converter block.
TEST_F(Golden, FullFuelChainUntilTheFunctionListIsFull) {
  Engine({1, 3, 4, 2}, 8, 1, 2);
  sync.secondary = 4;
  sync.tachs = 1;
  c.SetFuelStrategy(false, true);
  Sensor(ssMap, "GM MAP", 0);
  Sensor(ssTps, "Potentiometer", 1);
  Sensor(ssPedal, "Potentiometer", 2);
  Sensor(ssCoolantTemp, "GM Temp sensor", 3);
  Sensor(ssIntakeAirTemp, "GM Temp sensor", 4);
  Sensor(ssFuelPressure, "AEM 100psi", 11);
  Sensor(ssAtmPressure, "GM MAP", 14);
  TFunctionConfig& f = c.FunctionConfig();
  f.AltFuelMap = f.EctCompensation = f.IatCompensation = f.AtmCompensation = true;
  f.FuelGovernor = f.ThrottleGovernor = f.MapFuelCutoff = f.StartupFuel = true;
  f.InjectionPhaseMap = f.AccelPump = f.IgnitionLoad = f.StartupBatch = true;
  f.FuelPumpServo = true;
  f.RelayInput = 5;
  TEngineSetup s = c.GetEngineSetup();
  s.SetTpsMapped(true);  // the ignition scales its own load
  c.SetEngineSetup(s);
  AllOutputs();
  EXPECT_EQ(Compiled(), golden::kFullFuelChain);
}

// Throttle read directly, per-cylinder trims, ignition on its own outputs;
// the later output blocks (torque converter, cam phasing, air conditioning).
TEST_F(Golden, DirectThrottleTrimsAndTheOutputBlocks) {
  Engine({1, 2, 3}, 3, 0, 3);
  c.SetFuelStrategy(true, false);
  c.SetSensor(ssTps, nullptr);
  Sensor(ssBattery, "BAT", 13);
  TFunctionConfig& f = c.FunctionConfig();
  f.ThrottleInputMode = 2;
  f.ThrottleInput = 6;
  f.CylinderTrims = {0.0f, 0.05f, -0.02f};
  f.AccelPump = true;
  f.PumpValue = 0;
  f.IgnitionLoad = true;
  TEngineSetup s = c.GetEngineSetup();
  s.SetSidestand(false);
  s.SetTpsMapped(true);  // the ignition shares the direct throttle
  c.SetEngineSetup(s);
  for (const std::int16_t function : {0, 5, 9, 10, 11, 12})
    c.SetOutputAssignment(function, static_cast<std::int16_t>(function + 1));
  EXPECT_EQ(Compiled(), golden::kDirectThrottle);
}

// MAP fuel and MAP ignition share one scaling; a relay without an input;
// a firing order with entries outside the cylinders.
TEST_F(Golden, SharedLoadAndFixedPulse) {
  Engine({2, 9, 1}, 1, 2, 1);
  c.SetFuelStrategy(false, true);
  Sensor(ssMap, "GM MAP", 15);
  Sensor(ssTps, "Potentiometer", 1);
  c.FunctionConfig().IgnitionLoad = true;
  TEngineSetup s = c.GetEngineSetup();
  s.SetTpsMapped(false);
  s.SetMapMapped(true);
  c.SetEngineSetup(s);
  c.SetOutputAssignment(ofMainPowerRelay, 7);
  c.SetOutputAssignment(ofFuelPump, 3);
  EXPECT_EQ(Compiled(), golden::kSharedLoad);

  // No fuel strategy: a fixed pulse length, and the ignition scales its own.
  c.SetFuelStrategy(false, false);
  EXPECT_EQ(Compiled(), golden::kFixedPulse);
}

}  // namespace
}  // namespace ruz
