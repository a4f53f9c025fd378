// ctest-labels: threaded
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <memory>
#include <thread>

#include "base/Clock.h"
#include "base/Dispatcher.h"
#include "ecu/DefaultMaps.h"
#include "ecu/EcuCommand.h"
#include "ecu/TController.h"
#include "sim/SimChannel.h"
#include "sim/SimEcu.h"
#include "sim/SimEcuProgram.h"
#include "sim/SimEcuTables.h"

namespace ruz {
namespace {

using Bytes = std::vector<std::uint8_t>;
using sim::SimChannel;
using sim::SimEcu;
using sim::SimEcuProgram;
using sim::SimEcuTables;

struct LiveCounter : IEcuListener {
  void EcuChanged(TController&, TEcuChanges changes) override {
    if (changes & ecLiveData) ++cycles;
  }
  std::size_t cycles = 0;
};

// The test thread is the GUI thread: it owns the dispatcher and pumps it
// while the communication thread polls the simulated ECU.
struct Rig {
  QueueDispatcher dispatcher;
  FakeClock clock;
  SimEcu ecu{&clock};
  SimEcuTables tables{ecu};
  SimEcuProgram program{ecu};
  std::shared_ptr<SimChannel> channel = std::make_shared<SimChannel>(ecu, clock);
  LiveCounter live;
  std::vector<std::string> shown;
  std::unique_ptr<TController> controller;

  Rig() {
    dispatcher.setErrorHandler([this](std::exception_ptr e) {
      try {
        std::rethrow_exception(e);
      } catch (const std::exception& ex) {
        shown.push_back(ex.what());
      }
    });
    controller = std::make_unique<TController>(dispatcher, clock);
    controller->AddListener(&live);
  }
  ~Rig() { controller.reset(); }
  TController& c() { return *controller; }

  // The cap only turns a hang into a failure.
  bool PumpUntil(const std::function<bool()>& pred) {
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    for (;;) {
      dispatcher.processPending();
      if (pred()) return true;
      if (std::chrono::steady_clock::now() > giveUp) return false;
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
  }
  bool PumpCycles(std::size_t n) {
    const std::size_t target = live.cycles + n;
    return PumpUntil([&] { return live.cycles >= target; });
  }
  // Connected and polling, the parameters read as the main window reads them.
  bool Connect() {
    controller->SetChannel(channel);
    controller->SetMonitoring(true);
    if (!PumpUntil([&] { return controller->Connected(); }) || !PumpCycles(1)) return false;
    controller->ReadParamWords();
    return true;
  }
  std::int32_t PauseCount() { return controller->CommThread()->PauseCount(); }

  // The commands from the begin marker to the end marker; the poll resumes
  // after it.
  std::vector<std::uint8_t> ProgramCodes() {
    const auto log = ecu.Log();
    auto it = std::find_if(log.begin(), log.end(), [](const SimEcu::Command& c) {
      return c.Code == EcuCmd::ProgramBracket;
    });
    std::vector<std::uint8_t> out;
    for (; it != log.end(); ++it) {
      out.push_back(it->Code);
      if (it->Code == EcuCmd::ProgramBracket && it->Payload == Bytes{1}) break;
    }
    return out;
  }
};

// The download has the channel to itself: the poll cycle waits until it is
// done, and runs again afterwards.
TEST(DownloadProgramThreaded, PausesThePollAndResumesIt) {
  Rig rig;
  ASSERT_TRUE(rig.Connect());
  ASSERT_TRUE(rig.c().GetMap(miMainIgnitionMap));
  rig.c().DownloadProgram();
  EXPECT_EQ(rig.PauseCount(), 0);
  EXPECT_EQ(rig.ProgramCodes(), (Bytes{0x3A, 0x31, 0x24, 0x28, 0x3A}));
  EXPECT_EQ(rig.program.Ends(), 1);
  EXPECT_TRUE(rig.c().GetMatch(1));

  ASSERT_TRUE(rig.PumpCycles(2));
  EXPECT_TRUE(rig.c().Connected());
  EXPECT_TRUE(rig.shown.empty());
  EXPECT_TRUE(rig.ecu.Violations().empty());
}

TEST(DownloadProgramThreaded, TimeOutReachesTheCallerAndTheThreadRunsOn) {
  Rig rig;
  ASSERT_TRUE(rig.Connect());
  for (int i = 0; i < 3; ++i) rig.c().SetMatch(i, false);
  // The burn that ends the parameter write is never acknowledged. (Its
  // payload arrived whole: the ECU is not left inside a command that the
  // thread's next request would land in.)
  rig.ecu.AddFault({.Code = EcuCmd::Burn, .Kind = SimEcu::FaultKind::NoReply});
  EXPECT_THROW(rig.c().DownloadProgram(), ETimeOutError);
  EXPECT_EQ(rig.PauseCount(), 0);
  EXPECT_EQ(rig.channel->GetTimeout(), 500);
  EXPECT_EQ(rig.program.Begins(), 1);
  EXPECT_EQ(rig.program.Ends(), 0);
  EXPECT_FALSE(rig.c().GetMatch(0) || rig.c().GetMatch(1) || rig.c().GetMatch(2));

  rig.ecu.ClearFaults();
  ASSERT_TRUE(rig.PumpCycles(2));
  EXPECT_TRUE(rig.c().Connected());
  EXPECT_TRUE(rig.ecu.Violations().empty());
}

// Called without a pause while the thread polls (the status bar's double
// click does so): the sync setup pauses the thread itself.
TEST(SetupSyncThreaded, PausesTheThreadItself) {
  Rig rig;
  ASSERT_TRUE(rig.Connect());
  // An ECU of another family: only the sync setup matters here.
  rig.ecu.SetModel(6);
  rig.c().SetModelNumber(6);
  rig.c().SetModel();
  TEngineGeometry& g = rig.c().Geometry();
  g.EngineType = 2;
  g.Teeth = 12;
  g.Cylinders = 2;
  g.InjectorSetting = 2;
  g.IgnitionMode = 2;
  g.FiringOrder = {1, 2};
  g.SpeedA = 500;
  g.SpeedB = 50;
  rig.c().GetSyncMapper().Invalidate();
  ASSERT_TRUE(rig.PumpCycles(1));

  for (int i = 0; i < 5; ++i) {
    rig.c().SetupSync();
    EXPECT_EQ(rig.PauseCount(), 0);
    ASSERT_TRUE(rig.PumpCycles(1));
  }
  EXPECT_EQ(rig.ecu.CountOf(EcuCmd::SyncSetup), 5u);
  EXPECT_EQ(rig.program.SyncSetup().size(), 18u + 4 * 20);
  EXPECT_TRUE(rig.program.Errors().empty());
  EXPECT_TRUE(rig.ecu.Violations().empty());
  EXPECT_TRUE(rig.shown.empty());
}

}  // namespace
}  // namespace ruz
