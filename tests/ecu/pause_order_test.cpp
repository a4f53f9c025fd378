// ctest-labels: threaded
// What the GUI thread sends or reads itself, between a pause and a resume of
// the communication thread (a burn, a map read, a parameter write), goes to
// the ECU after what was queued before it, however slow the link; a queued
// write that fails stops what would build on it.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <exception>
#include <string>
#include <vector>

#include "base/Exception.h"
#include "ecu/link/EcuCommThread.h"
#include "ecu/link/TController.h"
#include "ecu/maps/DefaultMaps.h"
#include "ecu/maps/MapObject.h"
#include "sim/EcuRig.h"
#include "sim/SimEcuTables.h"

namespace ruz {
namespace {

using sim::SimEcu;
using sim::SimEcuTables;

// Reads the parameters whenever the connection comes up, as the main window
// does (inside the thread's synchronous call).
class ParamReader : public IEcuListener {
 public:
  void EcuChanged(TController& c, TEcuChanges changes) override {
    if (!(changes & ecConnection) || !c.Connected() || reading_) return;
    reading_ = true;
    try {
      c.ReadParamWords();
    } catch (...) {
      reading_ = false;
      throw;
    }
    reading_ = false;
  }

 private:
  bool reading_ = false;
};

struct Parts {
  explicit Parts(sim::EcuBench& b) : tables(b.ecu) {
    tables.SetTable(0, SimEcuTables::Default25x1(0));
  }
  SimEcuTables tables;
  ParamReader params;
};

struct Rig : sim::EcuRig<Parts> {
  explicit Rig(std::int64_t reportMs) {
    ecu.SetReportDelayMs(reportMs);
    controller->AddListener(&params);
  }
  // The thread holds its live data for the GUI thread, off the channel:
  // a pause now finds it idle at once, the queue still full.
  bool HoldInLiveDataCall() {
    return sim::WaitFor([&] {
      const std::vector<SimEcu::Command> log = ecu.Log();
      return !log.empty() && log.back().Code == EcuCmd::ReadInputs && dispatcher.pendingCount() > 0;
    });
  }
  // Position of the last command with this code in the ECU's log; -1 none.
  std::ptrdiff_t LastAt(std::uint8_t code) const {
    const std::vector<SimEcu::Command> log = ecu.Log();
    for (std::size_t i = log.size(); i-- > 0;)
      if (log[i].Code == code) return static_cast<std::ptrdiff_t>(i);
    return -1;
  }
};

// Cell (10, 0) of the main ignition map set to 20 degrees (raw 228) and
// applied: queued for the thread.
struct Applied {
  explicit Applied(Rig& rig) : map(rig.c().GetMap(miMainIgnitionMap)) {
    map->Rows()[10][0] = 20;
    map->SendToEcu([this](std::exception_ptr e) {
      ++heard;
      failed = e != nullptr;
    });
  }
  std::shared_ptr<TMapObject> map;
  int heard = 0;
  bool failed = false;
};

constexpr std::int32_t kRaw20 = 228;  // 20 / 360 * 4096

const std::int64_t kReportDelays[] = {0, 40, 100};

// Runs `body` at each report delay on a connected rig whose thread holds its
// live data, cell (10, 0) applied and queued; nothing may be shown to the
// user nor break the ECU's rules.
template <class Body>
void EachDelayWithAQueuedTable(bool readParams, Body body) {
  for (const std::int64_t report : kReportDelays) {
    SCOPED_TRACE(report);
    Rig rig(report);
    ASSERT_TRUE(rig.Connect());
    if (readParams) {
      ASSERT_TRUE(rig.c().ParamsRead());
    }
    ASSERT_TRUE(rig.HoldInLiveDataCall());
    Applied apply(rig);
    body(rig, apply);
    if (testing::Test::HasFatalFailure()) return;
    EXPECT_TRUE(rig.shown.empty());
    EXPECT_TRUE(rig.ecu.Violations().empty());
  }
}

TEST(PauseOrder, BurnStoresTheTableAppliedJustBefore) {
  EachDelayWithAQueuedTable(/*readParams=*/false, [](Rig& rig, Applied& apply) {
    rig.c().Burn();
    EXPECT_TRUE(rig.c().Burned());
    ASSERT_TRUE(rig.PumpUntil([&] { return apply.heard > 0; }));
    EXPECT_FALSE(apply.failed);
    EXPECT_LT(rig.LastAt(EcuCmd::WriteTable), rig.LastAt(EcuCmd::Burn));

    rig.ecu.PowerCycle();
    EXPECT_EQ(rig.tables.Cell(0, 10, 0), kRaw20);
    EXPECT_EQ(rig.PauseCount(), 0);
  });
}

TEST(PauseOrder, ReadAfterApplyShowsTheAppliedCells) {
  EachDelayWithAQueuedTable(/*readParams=*/false, [](Rig& rig, Applied& apply) {
    apply.map->ReadFromEcu();
    // 228 raw read back.
    EXPECT_NEAR(apply.map->Rows()[10][0], 20.04f, 0.01f);
    ASSERT_TRUE(rig.PumpUntil([&] { return apply.heard > 0; }));
    EXPECT_FALSE(apply.failed);
    EXPECT_EQ(rig.tables.Cell(0, 10, 0), kRaw20);
    EXPECT_LT(rig.LastAt(EcuCmd::WriteTable), rig.LastAt(EcuCmd::ReadTable));
  });
}

// Model 8's parameter write ends with a burn: the words and the table
// applied before them are what the ECU keeps.
TEST(PauseOrder, ParameterWriteAndItsBurnGoBehindTheQueuedTable) {
  EachDelayWithAQueuedTable(/*readParams=*/true, [](Rig& rig, Applied& apply) {
    TEngineSetup setup = rig.c().GetEngineSetup();
    setup.SetHotWire(!setup.HotWire());
    rig.c().BeginUpdate();
    rig.c().SetEngineSetup(setup);
    rig.c().RemoveChanges(ecSendParams);  // written below, not by the update
    rig.c().EndUpdate();
    rig.c().WriteParams(false);
    EXPECT_TRUE(rig.c().Burned());
    ASSERT_TRUE(rig.PumpUntil([&] { return apply.heard > 0; }));
    EXPECT_LT(rig.LastAt(EcuCmd::WriteTable), rig.LastAt(EcuCmd::WriteParams));
    EXPECT_LT(rig.LastAt(EcuCmd::WriteParams), rig.LastAt(EcuCmd::Burn));

    const std::vector<std::uint16_t> words = rig.ecu.Params();
    rig.ecu.PowerCycle();
    EXPECT_EQ(rig.tables.Cell(0, 10, 0), kRaw20);
    EXPECT_EQ(rig.ecu.Params(), words);
    EXPECT_EQ(static_cast<bool>(words.at(1) & 2), setup.HotWire());
  });
}

// A queued write that fails takes with it what would have built on it: the
// burn is not done nor said to be, the read does not replace the user's cells
// with the ECU's older ones. The error reaches the caller once; the thread
// polls on.
TEST(PauseOrder, AQueuedWriteThatFailsStopsTheBurnAndTheRead) {
  for (const bool burn : {true, false}) {
    SCOPED_TRACE(burn ? "burn" : "read");
    Rig rig(0);
    ASSERT_TRUE(rig.Connect());
    ASSERT_TRUE(rig.HoldInLiveDataCall());
    rig.ecu.AddFault({EcuCmd::WriteTable, SimEcu::FaultKind::NoEcho, -1, 0, true});
    Applied apply(rig);
    try {
      if (burn) {
        rig.c().Burn();
      } else {
        apply.map->ReadFromEcu();
      }
      ADD_FAILURE() << "went on after the lost write";
    } catch (const Exception& e) {
      EXPECT_STREQ(e.what(), "Time out on USB");
    }
    EXPECT_FALSE(rig.c().Burned());
    EXPECT_EQ(rig.ecu.CountOf(EcuCmd::Burn), 0u);
    EXPECT_EQ(rig.ecu.CountOf(EcuCmd::ReadTable), 0u);
    EXPECT_EQ(apply.map->Rows()[10][0], 20.0f);
    EXPECT_EQ(rig.PauseCount(), 0);
    ASSERT_TRUE(rig.PumpUntil([&] { return apply.heard > 0; }));
    EXPECT_TRUE(apply.failed);
    ASSERT_TRUE(rig.PumpCycles(2));
    EXPECT_TRUE(rig.c().Connected());
    // Told by the caller's exception, not twice.
    EXPECT_TRUE(rig.shown.empty());
    EXPECT_TRUE(rig.ecu.Violations().empty());
  }
}

// A pause taken inside the thread's own synchronous call (a listener of the
// connection, or of the live data) cannot wait for the thread: the GUI
// thread sends what was queued itself, first.
TEST(PauseOrder, APauseInsideASynchronousCallSendsTheQueueFirst) {
  struct Hook : IEcuListener {
    void EcuChanged(TController& c, TEcuChanges changes) override {
      if (done || !(changes & ecLiveData)) return;
      done = true;
      c.QueueCommand(EcuCmd::Run, {});
      TCommPause pause(c);
      c.SendPacketDirect(EcuCmd::Stop, {});
    }
    bool done = false;
  } hook;
  Rig rig(20);
  ASSERT_TRUE(rig.Connect());
  rig.c().AddListener(&hook);
  ASSERT_TRUE(rig.PumpUntil([&] { return hook.done; }));
  rig.c().RemoveListener(&hook);
  ASSERT_TRUE(rig.PumpCycles(1));
  EXPECT_EQ(rig.ecu.CountOf(EcuCmd::Run), 1u);
  EXPECT_LT(rig.LastAt(EcuCmd::Run), rig.LastAt(EcuCmd::Stop));
  EXPECT_TRUE(rig.ecu.Violations().empty());
}

// Two tables and twenty commands queued on a slow link take seconds to go
// out (36 reports at least). A burn behind them waits; past a second its window is told, about
// every tick, what goes out and how much is left, and the user may end the
// wait: then what was not yet sent is dropped, its waiters and the user are
// told, and nothing is burned.
TEST(PauseOrder, ABurnBehindALongQueueSaysWhatItWaitsForAndMayBeEnded) {
  constexpr int kRuns = 20;
  for (const std::int64_t report : {40, 100}) {
    for (const bool end : {false, true}) {
      SCOPED_TRACE(testing::Message() << report << (end ? " ended" : " waited"));
      Rig rig(report);
      ASSERT_TRUE(rig.Connect());
      std::vector<TQueueWaitState> told;
      std::vector<std::int64_t> at;
      std::atomic<bool> toldOnce{false};
      rig.c().SetQueueWaitView([&](const TQueueWaitState& state) {
        told.push_back(state);
        at.push_back(rig.clock.nowMs());
        toldOnce = true;
        return !end;
      });
      // The link's time passes as fast as the thread goes: a busy machine
      // could let it finish before the GUI thread looks at the clock. The
      // fifteenth command (past 1.2 s on the link) waits for the first word.
      std::atomic<int> runs{0};
      rig.ecu.SetHandler(EcuCmd::Run, 0, [&](SimEcu&, std::span<const std::uint8_t>) {
        if (++runs == 15) {
          EXPECT_TRUE(sim::WaitFor([&] { return toldOnce.load(); }));
        }
        return std::vector<std::uint8_t>{};
      });
      ASSERT_TRUE(rig.HoldInLiveDataCall());
      Applied apply(rig);
      int altHeard = 0;
      std::string altError;
      rig.c().GetMap(miIgnitionMap)->SendToEcu([&](std::exception_ptr e) {
        ++altHeard;
        if (e) altError = ExceptionMessage(e);
      });
      for (int i = 0; i < kRuns; ++i) rig.c().QueueCommand(EcuCmd::Run, {});
      const std::int64_t start = rig.clock.nowMs();
      if (end) {
        try {
          rig.c().Burn();
          ADD_FAILURE() << "burned after the wait was ended";
        } catch (const Exception& e) {
          EXPECT_STREQ(e.what(), kQueueEndedByUser);
        }
      } else {
        rig.c().Burn();
      }
      const std::int64_t waited = rig.clock.nowMs() - start;
      ASSERT_FALSE(told.empty());
      EXPECT_GE(told.front().WaitedMs, kQueueWaitQuietMs);
      EXPECT_GE(told.front().Left, 1u);
      // Both threads move the fake clock: the gaps are figures, not checks.
      std::int64_t longest = at.front() - start;
      for (std::size_t i = 1; i < told.size(); ++i) longest = std::max(longest, at[i] - at[i - 1]);
      ASSERT_TRUE(rig.PumpUntil([&] { return apply.heard > 0 && altHeard > 0; }));
      // The last word closes the window's progress.
      EXPECT_TRUE(told.back().Over);
      EXPECT_EQ(std::count_if(told.begin(), told.end(), [](const auto& t) { return t.Over; }), 1);
      if (end) {
        // Ended at the first word; later ones only follow the request on the
        // wire to its end.
        for (std::size_t i = 1; i + 1 < told.size(); ++i) EXPECT_LE(told[i].Left, told[0].Left);
        EXPECT_FALSE(rig.c().Burned());
        EXPECT_EQ(rig.ecu.CountOf(EcuCmd::Burn), 0u);
        EXPECT_LT(rig.ecu.CountOf(EcuCmd::Run), static_cast<std::size_t>(kRuns));
      } else {
        EXPECT_TRUE(rig.c().Burned());
        EXPECT_FALSE(apply.failed);
        EXPECT_EQ(altError, "");
        EXPECT_EQ(rig.ecu.CountOf(EcuCmd::Run), static_cast<std::size_t>(kRuns));
        EXPECT_LT(rig.LastAt(EcuCmd::Run), rig.LastAt(EcuCmd::Burn));
        rig.ecu.PowerCycle();
        EXPECT_EQ(rig.tables.Cell(0, 10, 0), kRaw20);
      }
      std::printf(
          "[ info ] %lld ms per report, %s: burn took %lld ms, told %zu times, longest "
          "wait untold %lld ms\n",
          static_cast<long long>(report), end ? "ended" : "waited", static_cast<long long>(waited),
          told.size(), static_cast<long long>(longest));
      EXPECT_EQ(rig.thread().QueueCount(), 0u);
      EXPECT_EQ(rig.PauseCount(), 0);
      ASSERT_TRUE(rig.PumpCycles(1));
      EXPECT_TRUE(rig.c().Connected());
      EXPECT_TRUE(rig.shown.empty());
      EXPECT_TRUE(rig.ecu.Violations().empty());
    }
  }
}

}  // namespace
}  // namespace ruz
