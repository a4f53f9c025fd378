// ctest-labels: threaded
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>

#include "ecu/link/TController.h"
#include "sim/EcuRig.h"
#include "sim/SimEcuTables.h"

namespace ruz {
namespace {

using sim::SimEcu;
using Bytes = std::vector<std::uint8_t>;

// Does what the main window does: reads the parameters whenever the
// connection comes up. The parameter read notifies while the connection
// bit is still in the word, hence the guard.
class Window : public IEcuListener {
 public:
  void EcuChanged(TController& c, TEcuChanges changes) override {
    seen.push_back(changes);
    if (readParams && (changes & ecConnection) && c.Connected() && !inConnection_) {
      inConnection_ = true;
      try {
        c.ReadParamWords();
      } catch (...) {
        inConnection_ = false;
        throw;
      }
      inConnection_ = false;
      ++paramReads;
    }
  }
  std::vector<TEcuChanges> seen;
  std::size_t paramReads = 0;
  bool readParams = true;

 private:
  bool inConnection_ = false;
};

struct Parts {
  explicit Parts(sim::EcuBench& b) : tables(b.ecu) {}
  sim::SimEcuTables tables;
  Window window;
};

struct Rig : sim::EcuRig<Parts> {
  Rig() { controller->AddListener(&window); }

  // Connected, parameters read, one live cycle.
  bool Connect() {
    const std::size_t reads = window.paramReads;
    Start();
    return PumpUntil([&] { return c().Connected() && window.paramReads > reads; }) && PumpCycles(1);
  }
  std::size_t Count(std::uint8_t code) const { return ecu.CountOf(code); }
};

TEST(ConfigThread, ChangedSetupSurvivesBurnAndReconnect) {
  Rig rig;
  ASSERT_TRUE(rig.Connect());
  TController& c = rig.c();
  EXPECT_EQ(c.GetFirmwareVersion(), 302);
  EXPECT_TRUE(c.Burned());
  EXPECT_NEAR(c.GetEngineSetup().SoftCutoff(), 10500, 1);
  EXPECT_TRUE(c.GetEngineSetup().Sidestand());

  TEngineSetup e = c.GetEngineSetup();
  e.SetSoftCutoff(9000);
  e.SetHardCutoff(9600);
  e.SetSidestand(false);
  e.SetHotWire(true);
  e.SetAltEnabled(true);
  e.SetAltCutoff(7000);
  c.SetEngineSetup(e);  // writes and burns at once
  EXPECT_EQ(rig.Count(EcuCmd::WriteParams), 1u);
  EXPECT_EQ(rig.Count(EcuCmd::Burn), 1u);
  EXPECT_EQ(rig.ecu.BurnedParams(), (std::vector<std::uint16_t>{637, 0xA, 6291, 6711, 4893, 5313}));
  EXPECT_TRUE(c.Burned());

  // The ECU loses power; the interface is unplugged and plugged again.
  const std::size_t reads = rig.window.paramReads;
  rig.channel->Unplug();
  ASSERT_TRUE(rig.PumpUntil([&] { return !c.Connected(); }));
  rig.ecu.PowerCycle();
  rig.channel->Plug();
  ASSERT_TRUE(rig.PumpUntil([&] { return c.Connected() && rig.window.paramReads > reads; }));

  const TEngineSetup& back = c.GetEngineSetup();
  EXPECT_NEAR(back.SoftCutoff(), 9000, 1);
  EXPECT_NEAR(back.HardCutoff(), 9600, 1);
  EXPECT_NEAR(back.AltCutoff(), 7000, 1);
  EXPECT_FALSE(back.Sidestand());
  EXPECT_TRUE(back.HotWire());
  EXPECT_TRUE(back.AltEnabled());
  EXPECT_FALSE(back.TpsMapped());
  EXPECT_EQ(c.GetReceivedGuid(0), c.GetGuidA());
  EXPECT_TRUE(c.Burned());
  EXPECT_TRUE(rig.ecu.Violations().empty());
  EXPECT_TRUE(rig.shown.empty());
}

// Until the ECU's parameters were read, the controller's defaults (a hard
// cut-off of 4 rpm) must never reach it.
TEST(ConfigThread, UnreadParametersAreNeverWritten) {
  Rig rig;
  rig.window.readParams = false;
  rig.c().SetChannel(rig.channel);
  rig.c().SetMonitoring(true);
  ASSERT_TRUE(rig.PumpUntil([&] { return rig.c().Connected(); }));
  ASSERT_TRUE(rig.PumpCycles(1));
  TEngineSetup e = rig.c().GetEngineSetup();
  e.SetSoftCutoff(9000);
  EXPECT_THROW(rig.c().SetEngineSetup(e), Exception);
  ASSERT_TRUE(rig.PumpCycles(1));
  EXPECT_EQ(rig.Count(EcuCmd::WriteParams), 0u);
  EXPECT_EQ(rig.Count(EcuCmd::Burn), 0u);
  EXPECT_EQ(rig.ecu.Params(), rig.ecu.BurnedParams());
}

TEST(ConfigThread, RunningEngineRefusesTheChange) {
  Rig rig;
  rig.ecu.SetRunState(4);
  ASSERT_TRUE(rig.Connect());
  TEngineSetup e = rig.c().GetEngineSetup();
  e.SetSoftCutoff(9000);
  try {
    rig.c().SetEngineSetup(e);
    ADD_FAILURE() << "no refusal";
  } catch (const Exception& ex) {
    EXPECT_STREQ(ex.what(), "No change allowed while engine is running");
  }
  ASSERT_TRUE(rig.PumpCycles(2));
  EXPECT_EQ(rig.Count(EcuCmd::WriteParams), 0u);
  EXPECT_EQ(rig.Count(EcuCmd::Burn), 0u);
  EXPECT_EQ(rig.c().Changes(), 0);  // nothing left to replay
}

TEST(ConfigThread, BurnWithoutAcknowledgementTimesOutAndPollingGoesOn) {
  Rig rig;
  ASSERT_TRUE(rig.Connect());
  TController& c = rig.c();
  c.SetBurned(false);
  const std::int32_t timeout = rig.channel->GetTimeout();
  rig.ecu.AddFault({EcuCmd::Burn, SimEcu::FaultKind::NoReply, -1, 0, true});
  EXPECT_THROW(c.Burn(), ETimeOutError);
  EXPECT_EQ(rig.channel->GetTimeout(), timeout);
  EXPECT_FALSE(c.CommThread()->IsPaused());
  EXPECT_FALSE(c.Burned());
  ASSERT_TRUE(rig.PumpCycles(1));
  EXPECT_TRUE(c.Connected());
  EXPECT_TRUE(rig.ecu.Violations().empty());
}

// The new words reached the ECU's working set but the burn after them was
// never acknowledged: the ECU does not hold them permanently, and the
// controller must not say it does (the burn button would ask whether to
// burn "again").
TEST(ConfigThread, ParameterWriteWhoseBurnFailsIsNotBurned) {
  Rig rig;
  ASSERT_TRUE(rig.Connect());
  TController& c = rig.c();
  ASSERT_TRUE(c.Burned());
  // A fixed identifier: the record's bytes are the same in every run.
  c.SetGuidSource([] {
    return Guid{0x0031002D, 0x2D28, 0x0010, {0x31, 0x24, 0x25, 0x2D, 0, 0, 4, 0x31}};
  });
  rig.ecu.AddFault({EcuCmd::Burn, SimEcu::FaultKind::Ignore, -1, 0, true});
  TEngineSetup e = c.GetEngineSetup();
  e.SetSoftCutoff(9000);
  EXPECT_THROW(c.SetEngineSetup(e), ETimeOutError);
  EXPECT_EQ(rig.Count(EcuCmd::WriteParams), 1u);
  EXPECT_NE(rig.ecu.Params(), rig.ecu.BurnedParams());
  EXPECT_FALSE(c.Burned());

  ASSERT_TRUE(rig.PumpCycles(1));
  c.Burn();
  EXPECT_EQ(rig.ecu.Params(), rig.ecu.BurnedParams());
  EXPECT_TRUE(c.Burned());
}

// The connection is lost in the poll cycle that the burn waits for: the
// burn gives up before it sends anything.
TEST(ConfigThread, ConnectionLostWhileTheBurnPauses) {
  Rig rig;
  std::atomic<bool> armed{false};
  std::atomic<bool> inCycle{false};
  rig.ecu.SetHandler(EcuCmd::ReadInputs, 2, [&](SimEcu&, std::span<const std::uint8_t> p) {
    if (!armed.exchange(false)) return Bytes(2u * p[1]);
    inCycle = true;
    // Holds this cycle until the GUI thread asks for the pause; the reply
    // never comes.
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (rig.c().CommThread()->PauseCount() == 0 && std::chrono::steady_clock::now() < giveUp)
      std::this_thread::yield();
    return Bytes{};
  });
  ASSERT_TRUE(rig.Connect());
  TController& c = rig.c();
  c.SetBurned(false);
  const std::int32_t timeout = rig.channel->GetTimeout();
  armed = true;
  ASSERT_TRUE(rig.PumpUntil([&] { return inCycle.load(); }));
  try {
    c.Burn();
    ADD_FAILURE() << "burned";
  } catch (const Exception& ex) {
    EXPECT_STREQ(ex.what(), "No longer connected");
  }
  EXPECT_EQ(rig.channel->GetTimeout(), timeout);
  EXPECT_FALSE(c.CommThread()->IsPaused());
  EXPECT_EQ(rig.Count(EcuCmd::Burn), 0u);
  EXPECT_FALSE(c.Burned());
  // The thread identifies again.
  ASSERT_TRUE(rig.PumpUntil([&] { return c.Connected(); }));
}

TEST(ConfigThread, ParameterReadTimeOutLeavesEverythingAsItWas) {
  Rig rig;
  ASSERT_TRUE(rig.Connect());
  TController& c = rig.c();
  const TEngineSetup before = c.GetEngineSetup();
  rig.ecu.SetParams({637, 0xF, 100, 200, 300, 400});
  rig.ecu.AddFault({EcuCmd::ReadParams, SimEcu::FaultKind::NoReply, -1, 0, true});
  const std::size_t notes = rig.window.seen.size();
  EXPECT_THROW(c.ReadParamWords(), ETimeOutError);
  EXPECT_FALSE(c.CommThread()->IsPaused());
  EXPECT_EQ(c.Changes(), 0);
  EXPECT_EQ(c.UpdateCount(), 0);
  EXPECT_TRUE(c.GetEngineSetup() == before);
  ASSERT_TRUE(rig.PumpCycles(1));
  for (std::size_t i = notes; i < rig.window.seen.size(); ++i)
    EXPECT_FALSE(rig.window.seen[i] & ecParams);
}

// The configuration dialog writes inside its update and once more when the
// update ends: two writes and two burns, which the ECU takes in turn.
TEST(ConfigThread, WriteInsideAnUpdateWritesTwice) {
  Rig rig;
  ASSERT_TRUE(rig.Connect());
  TController& c = rig.c();
  TEngineSetup e = c.GetEngineSetup();
  e.SetHardCutoff(11500);
  c.BeginUpdate();
  c.SetEngineSetup(e);
  c.WriteParams(false);
  c.EndUpdate();
  EXPECT_EQ(rig.Count(EcuCmd::WriteParams), 2u);
  EXPECT_EQ(rig.Count(EcuCmd::Burn), 2u);
  EXPECT_EQ(rig.ecu.BurnedParams().at(3), 8039);  // 11500 rpm
  ASSERT_TRUE(rig.PumpCycles(1));
  EXPECT_TRUE(rig.ecu.Violations().empty());
  EXPECT_TRUE(rig.tables.Errors().empty());
}

TEST(ConfigThread, LiveDataFromThePollCycle) {
  Rig rig;
  SimEcu& ecu = rig.ecu;
  ecu.SetRunState(4);
  ecu.SetMemoryWord(6, 7340);                       // 10500 rpm
  ecu.SetMemory(0x1C, Bytes{1, 0x55, 0x00, 0x02});  // alternate map; cam count 512
  ecu.SetMemory(40, Bytes{0x77});                   // never read on this model
  ecu.SetInput(2, 512);
  ecu.SetInput(4, 256);
  ASSERT_TRUE(rig.Connect());
  TController& c = rig.c();
  EXPECT_EQ(c.GetChannelText(chState, euVolts), "running");
  EXPECT_EQ(c.GetChannelText(chRpm, euPlain), "10500");
  EXPECT_EQ(c.GetChannelText(chBatteryVolt, euBatteryVolts), "15.0 V");
  EXPECT_EQ(c.GetChannelText(chTps, euPercent), "25.0%");
  EXPECT_EQ(c.GetChannelText(chActiveMap, euPlain), "Alt.");
  EXPECT_EQ(c.GetChannelText(chIgnitionTiming, euDegrees), "11.0\u00B0");
  EXPECT_EQ(c.GetRawInput(2), 512);

  const auto image = c.GetMemoryImage();
  const Bytes memory = ecu.Memory(0, 34);
  EXPECT_TRUE(std::equal(memory.begin(), memory.end(), image.begin()));
  EXPECT_EQ(Bytes(image.begin() + 34, image.begin() + 38), (Bytes{1, 0x55, 0x00, 0x02}));
  EXPECT_TRUE(std::all_of(image.begin() + 38, image.end(), [](std::uint8_t b) { return b == 0; }));

  ecu.SetMemory(0x1C, Bytes{0});
  // The next cycle may have read the memory before the change; the one
  // after it starts only once that cycle's data was taken.
  ASSERT_TRUE(rig.PumpCycles(2));
  EXPECT_EQ(c.GetChannelText(chActiveMap, euPlain), "Main");
}

}  // namespace
}  // namespace ruz
