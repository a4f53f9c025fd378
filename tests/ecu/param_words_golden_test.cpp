#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "base/Dispatcher.h"
#include "ecu/link/TController.h"
#include "ecu/model/FunctionMapper.h"
#include "ecu/model/ZazSensors.h"
#include "fixtures/ListMapper.h"
#include "fixtures/ParamWordsGolden.h"

// The parameter words of models other than 8 for every id a list can hold,
// in configurations that together reach every rule and every branch of one,
// compared with words recorded from the conversions: a change in them is a
// change of what the ECU is told.
namespace ruz {
namespace {

using test::ListMapper;

// A layout with one injector and one ignition output per cylinder.
struct Layout : ISyncLayout {
  std::int32_t cylinders = 3;
  std::int32_t FirstOutput() override { return cylinders; }
  std::int32_t OutputCount() override { return cylinders; }
  std::int32_t SecondaryInjectorStart() override { return -1; }
  std::int32_t FirstTachOutput() override { return 2 * cylinders; }
  std::int32_t TachOutputCount() override { return 0; }
  std::int32_t CylinderInjector(std::int32_t c) override { return c < cylinders ? c : -1; }
  std::int32_t CylinderIgnition(std::int32_t c) override {
    return c < cylinders ? cylinders + c : -1;
  }
};

class Probe : public TFunctionMapper {
 public:
  using TFunctionMapper::TFunctionMapper;
  ISyncLayout* SyncLayout() override { return &sync; }
  Layout sync;
};

struct ParamGolden : ::testing::Test {
  QueueDispatcher dispatcher;
  TController c{dispatcher};
  ListMapper m{c};

  void SetUp() override {
    c.SetModelNumber(6);
    c.SetModel();
  }
  void Sensor(int slot, const char* name, int channel) {
    c.SetSensor(slot, CreateSensorByName(&c.SensorOwner(), name, channel, 0));
  }
  // One line per id 0..127 (the list keeps seven bits of an id): the word,
  // or the error that refused it; then the trim words of two turns of the
  // firing order.
  std::string Words() {
    std::string out;
    for (std::int32_t id = 0; id < 128; ++id) {
      out += std::to_string(id) + " ";
      m.ids = {id};
      try {
        out += std::to_string(m.GetParameterValues().at(0));
      } catch (const std::exception& e) {
        out += std::string("E ") + e.what();
      }
      out += "\n";
    }
    m.ids.assign(2 * c.Geometry().Cylinders + 1, piCylinderTrim);
    out += "trims";
    for (const std::uint16_t w : m.GetParameterValues()) out += " " + std::to_string(w);
    out += "\n";
    return out;
  }
  // A configuration with every field off its default.
  void Configured() {
    TEngineGeometry& g = c.Geometry();
    g.Teeth = 36;
    g.Shift = 3;
    g.SyncOffset = 7.25f;
    g.Cylinders = 4;
    g.FiringOrder = {1, 3, 4, 2};
    TFunctionConfig& f = c.FunctionConfig();
    f.ThrottleSpan = 900;
    f.ThrottleFactor = 7.5f;
    f.AtmCompRate = 0.8f;
    f.AtmCompReference = 0.95f;
    f.FuelCutoffRpm = 7200;
    f.StartupEnrichmentTimeS = 2.35f;
    f.StartupTpsCutoff = 30;
    f.StartupBatchStallTimeS = 4.5f;
    f.InjectionPhase = 300;
    f.InjectorDeadTimeMs = 0.9f;
    f.CylinderTrims = {0.05f, -0.1f, 0.025f};
    f.PumpTimeMs = 45;
    f.PumpValue = 0.35f;
    f.IgnitionChargeTimeMs = 3.2f;
    f.VTechEngage = 5600;
    f.VTechDisengage = 5300;
    f.UpshiftEngage = 6800;
    f.UpshiftDisengage = 6500;
    f.DownshiftEngage = 2200;
    f.DownshiftDisengage = 2500;
    f.IdleValveDrive = true;
    f.IdleValvePolarity = true;
    f.IdleServoTpsThreshold = 12;
    f.IdleAccumulatorRange = 0.3f;
    f.IdleServoRpmThreshold = 0;
    f.IdleServoEngageDelayS = 2.5f;
    f.IvRunning = 22.5f;
    f.IvStalled = 40;
    f.IvStarting = 55.5f;
    f.IdleLearningGain = 0.004f;
    f.GovernorSetpoint = 950;
    f.GovernorDeltaTS = 0.045f;
    f.GovernorEngagePct = 75;
    f.GovernorPropGain = 3.5f;
    f.GovernorAccumulatorCenter = 12;
    f.GovernorMinRatio = 0.6f;
    f.GovernorMaxRatio = 1.7f;
    f.TGovernorMaxTps = 35;
    f.TGovernorDeltaTS = 0.025f;
    f.GovernorWarmupTimeS = 1.25f;
    f.GovernorIdleTps = 4;
    f.GovernorStartingTps = 9;
    f.FuelPumpPrimeTimeS = 2.25f;
    f.FuelPressureSetpoint = 3.5f;
    f.FuelPumpMaxDrive = 0.9f;
    f.FuelPumpMinDrive = 0.15f;
    f.FuelPumpForwardComp = 0.33f;
    f.FanStart = 92;
    f.FanStop = 84;
    f.OvertempStart = 108;
    f.OvertempStop = 101;
    f.TccEngageTps = 18;
    f.TccEngageMap = 0.7f;
    f.TccEngageDelayS = 1.55f;
    f.TccDisengageTps = 45;
    f.TccDisengageMap = 0.9f;
    f.VanosMinOutput = 0.12f;
    f.VanosMaxOutput = 0.88f;
    f.AcLowReEngage = 750;
    f.AcHighReEngage = 6000;
    f.AcLowDisengage = 550;
    f.AcHighDisengage = 6500;
    f.AcTpsDisengage = 80;
    f.AcTpsReEngage = 60;
  }
};

// The model's own sensors and the configuration's defaults.
TEST_F(ParamGolden, Defaults) { EXPECT_EQ(Words(), golden::kParamDefaults); }

// Every sensor a rule reads, a two-stroke engine, the idle valve driven
// with its polarity set, the accumulator limited without a threshold.
TEST_F(ParamGolden, AllSensorsTwoStroke) {
  Sensor(ssMap, "GM MAP", 0);
  Sensor(ssTps, "Potentiometer", 1);
  Sensor(ssCoolantTemp, "GM Temp sensor", 3);
  Sensor(ssFuelPressure, "AEM 100psi", 11);
  Sensor(ssAtmPressure, "GM MAP", 14);
  Configured();
  c.FunctionConfig().PumpOnThrottle = true;
  EXPECT_EQ(Words(), golden::kParamAllSensors);
}

// No sensors at all, a four-stroke engine with a phase that wraps below 0,
// the idle drive option on an assigned idle output, the throttle read
// directly (mode 2), the idle valve not driven, no pump value.
TEST_F(ParamGolden, NoSensorsFourStrokeDirectThrottle) {
  for (const int slot : {ssMap, ssTps, ssCoolantTemp, ssFuelPressure, ssAtmPressure, ssBattery})
    c.SetSensor(slot, nullptr);
  Configured();
  c.Geometry().EngineType = 2;
  TFunctionConfig& f = c.FunctionConfig();
  f.InjectionPhase = -500;
  f.IdleDriveOption = true;
  c.SetOutputAssignment(ofIdleValve, 4);
  f.ThrottleInputMode = TFunctionConfig::kThrottleDirect;
  f.IdleValveDrive = false;
  f.PumpValue = 0.005f;
  f.IdleAccumulatorRange = -20;
  f.IdleServoRpmThreshold = 650;
  f.IdleValvePolarity = false;
  EXPECT_EQ(Words(), golden::kParamNoSensors);
}

// The throttle through the TPS (mode 3) with the idle valve not driven, its
// polarity clear, an accumulator below its limit, a pump on the MAP sensor,
// zero divisors, and a firing order that names cylinders without trims.
TEST_F(ParamGolden, ThroughTpsAndZeroDivisors) {
  Sensor(ssMap, "GM MAP", 0);
  Sensor(ssTps, "Potentiometer", 1);
  Configured();
  c.Geometry().Teeth = 0;
  c.Geometry().FiringOrder = {2, 9, 1, 4};
  TFunctionConfig& f = c.FunctionConfig();
  f.ThrottleInputMode = TFunctionConfig::kThrottleByTps;
  f.IdleValveDrive = false;
  f.IdleDriveOption = true;  // no idle output: the TPS threshold counts
  f.IdleAccumulatorRange = 90;
  f.IdleServoRpmThreshold = 900;
  f.IdleLearningGain = 0;
  f.GovernorPropGain = 0;
  f.ThrottleSpan = 0;
  EXPECT_EQ(Words(), golden::kParamThroughTps);
  // The idle valve driven with its polarity clear.
  f.IdleValveDrive = true;
  f.IdleValvePolarity = false;
  m.ids = {piIvRunning, piIvStalled, piIvStarting};
  EXPECT_EQ(m.GetParameterValues(), (std::vector<std::uint16_t>{794, 614, 456}));
}

// The direct throttle's scale factor, as the generation lists it with the
// rest of a real program.
TEST_F(ParamGolden, DirectThrottleProgram) {
  Probe p{c};
  c.Geometry().InjectorSetting = 3;
  c.SetFuelStrategy(true, false);
  c.SetSensor(ssTps, nullptr);
  Configured();
  c.Geometry().Cylinders = 3;
  c.Geometry().FiringOrder = {1, 2, 3};
  TFunctionConfig& f = c.FunctionConfig();
  f.ThrottleInputMode = TFunctionConfig::kThrottleDirect;
  f.ThrottleInput = 6;
  f.AccelPump = true;
  std::string out;
  const std::vector<std::int32_t> ids = p.GetParameters();
  const std::vector<std::uint16_t> words = p.GetParameterValues();
  ASSERT_EQ(ids.size(), words.size());
  for (std::size_t i = 0; i < ids.size(); ++i)
    out += std::to_string(ids[i]) + " " + std::to_string(words[i]) + "\n";
  EXPECT_EQ(out, golden::kParamDirectThrottle);
}

}  // namespace
}  // namespace ruz
