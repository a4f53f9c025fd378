// ctest-labels: threaded
#include <gtest/gtest.h>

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
#include "sim/SimEcuTables.h"

namespace ruz {
namespace {

using Bytes = std::vector<std::uint8_t>;
using sim::SimChannel;
using sim::SimEcu;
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
  bool Connect() {
    controller->SetChannel(channel);
    controller->SetMonitoring(true);
    return PumpUntil([&] { return controller->Connected(); }) && PumpCycles(1);
  }
};

TEST(TableTransferThreaded, QueuedWriteGoesOutInTheNextCycle) {
  Rig rig;
  ASSERT_TRUE(rig.Connect());
  const auto map = rig.c().GetMap(miMainIgnitionMap);
  map->Rows()[10][0] = 20;
  const std::size_t timeoutsBefore = rig.channel->TimeoutsSet().size();
  map->SendToEcu();
  EXPECT_TRUE(map->IsSent());
  // The queued request goes out under the channel's own time-out; the GUI
  // thread must not change it while the thread reads under it.
  EXPECT_EQ(rig.channel->TimeoutsSet().size(), timeoutsBefore);
  EXPECT_EQ(rig.channel->GetTimeout(), 500);
  ASSERT_TRUE(rig.PumpUntil([&] { return !rig.tables.Table(0).empty(); }));
  EXPECT_EQ(rig.tables.Cell(0, 10, 0), 228);  // 20 / 360 * 4096 = 227.6
  EXPECT_EQ(rig.tables.Cell(0, 0, 0), -34);
  ASSERT_TRUE(rig.PumpCycles(1));
  EXPECT_TRUE(rig.c().Connected());
  EXPECT_TRUE(rig.shown.empty());
  EXPECT_TRUE(rig.ecu.Violations().empty());
}

TEST(TableTransferThreaded, NoTableWriteWhileTheEngineRuns) {
  Rig rig;
  rig.ecu.SetRunState(1);  // stalled: still allowed
  ASSERT_TRUE(rig.Connect());
  rig.c().WriteTable(tiIgnitionMap);
  ASSERT_TRUE(rig.PumpUntil([&] { return rig.ecu.CountOf(EcuCmd::WriteTable) == 1; }));

  for (std::uint8_t state : {2, 3, 4}) {  // acquiring, starting, running
    rig.ecu.SetRunState(state);
    ASSERT_TRUE(rig.PumpUntil([&] { return rig.c().GetChannelValue(1) == state; }));
    const auto map = rig.c().GetMap(miMainIgnitionMap);
    map->SetSent(false);
    try {
      map->SendToEcu();
      ADD_FAILURE() << "written in run state " << int(state);
    } catch (const Exception& e) {
      EXPECT_STREQ(e.what(), "No change permitted while engine is running");
    }
    EXPECT_FALSE(map->IsSent());
    ASSERT_TRUE(rig.PumpCycles(1));
    EXPECT_EQ(rig.ecu.CountOf(EcuCmd::WriteTable), 1u);
  }
}

TEST(TableTransferThreaded, TimeOutInsideAReadResumesTheThread) {
  Rig rig;
  ASSERT_TRUE(rig.Connect());
  rig.tables.SetTable(0, SimEcuTables::Default25x1(0));
  // The header and one cell, then silence.
  rig.ecu.AddFault({EcuCmd::ReadTable, SimEcu::FaultKind::ShortReply, -1, 10, true});
  const auto map = rig.c().GetMap(miMainIgnitionMap);
  map->Rows()[0][0] = 5;
  EXPECT_THROW(map->ReadFromEcu(), ETimeOutError);
  EXPECT_EQ(rig.c().CommThread()->PauseCount(), 0);
  EXPECT_EQ(rig.channel->GetTimeout(), 500);
  EXPECT_EQ(map->Rows()[0][0], 5);
  EXPECT_FALSE(map->IsSent());

  // The thread polls again, and a later read succeeds.
  ASSERT_TRUE(rig.PumpCycles(2));
  EXPECT_TRUE(rig.c().Connected());
  map->ReadFromEcu();
  EXPECT_EQ(map->Rows()[0][0], 0);
  EXPECT_TRUE(map->IsSent());
  EXPECT_TRUE(rig.ecu.Violations().empty());
}

}  // namespace
}  // namespace ruz
