// ctest-labels: threaded
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <string>
#include <vector>

#include "ecu/link/EcuCommand.h"
#include "ecu/maps/DefaultMaps.h"
#include "ecu/model/FunctionMapper.h"
#include "sim/EcuRig.h"
#include "sim/SimEcuTables.h"

namespace ruz {
namespace {

using sim::SimEcu;
using sim::SimEcuTables;

struct Tables {
  explicit Tables(sim::EcuBench& b) : tables(b.ecu) {}
  SimEcuTables tables;
};

using Rig = sim::EcuRig<Tables>;

// The time-outs set on the channel after the first `from` of them.
std::vector<std::int32_t> TimeoutsSince(const Rig& rig, std::size_t from) {
  const std::vector<std::int32_t> set = rig.channel->TimeoutsSet();
  return {set.begin() + static_cast<std::ptrdiff_t>(std::min(from, set.size())), set.end()};
}

// When each poll cycle handed its live data over, on the rig's clock.
struct LiveTimes : IEcuListener {
  explicit LiveTimes(Clock& c) : clock(c) {}
  void EcuChanged(TController&, TEcuChanges ch) override {
    if (ch & ecLiveData) at.push_back(clock.nowMs());
  }
  Clock& clock;
  std::vector<std::int64_t> at;
};

TEST(TableTransferThreaded, QueuedWriteGoesOutInTheNextCycle) {
  Rig rig;
  ASSERT_TRUE(rig.Connect());
  const auto map = rig.c().GetMap(miMainIgnitionMap);
  map->Rows()[10][0] = 20;
  map->SendToEcu();
  EXPECT_TRUE(map->IsSent());
  ASSERT_TRUE(rig.PumpUntil([&] { return !rig.tables.Table(0).empty(); }));
  EXPECT_EQ(rig.tables.Cell(0, 10, 0), 228);  // 20 / 360 * 4096 = 227.6
  EXPECT_EQ(rig.tables.Cell(0, 0, 0), -34);
  ASSERT_TRUE(rig.PumpCycles(1));
  EXPECT_TRUE(rig.c().Connected());
  EXPECT_TRUE(rig.shown.empty());
  EXPECT_TRUE(rig.ecu.Violations().empty());
}

// The ECU acknowledges a whole table once it has stored it, which may take
// longer than the poll's time-out. The queued write waits for that under the
// long time-out; the poll's own exchanges keep the usual one, so an echo
// 450 ms late is waited for and one 550 ms late ends the cycle.
TEST(TableTransferThreaded, QueuedWriteWaitsForASlowAcknowledgement) {
  Rig rig;
  ASSERT_TRUE(rig.Connect());
  const std::size_t timeoutsBefore = rig.channel->TimeoutsSet().size();
  rig.ecu.AddFault({EcuCmd::WriteTable, SimEcu::FaultKind::LateAck, -1, 1500, true});
  const auto map = rig.c().GetMap(miMainIgnitionMap);
  map->Rows()[10][0] = 20;
  map->SendToEcu();
  ASSERT_TRUE(rig.PumpUntil([&] { return rig.ecu.CountOf(EcuCmd::WriteTable) == 1; }));
  ASSERT_TRUE(rig.PumpCycles(2));
  EXPECT_EQ(rig.tables.Cell(0, 10, 0), 228);
  EXPECT_TRUE(rig.shown.empty());
  EXPECT_EQ(rig.channel->TimeOutCount(), 0);
  EXPECT_TRUE(rig.c().Connected());
  EXPECT_EQ(TimeoutsSince(rig, timeoutsBefore), (std::vector<std::int32_t>{5000, 500}));
  EXPECT_EQ(rig.channel->GetTimeout(), 500);

  struct Case {
    std::int32_t lateMs;
    bool lost;
  };
  for (const Case c : {Case{450, false}, Case{550, true}}) {
    SCOPED_TRACE(c.lateMs);
    const std::int32_t timeOuts = rig.channel->TimeOutCount();
    rig.ecu.ClearLog();
    rig.ecu.AddFault({EcuCmd::ReadMemory, SimEcu::FaultKind::LateAck, -1, c.lateMs, true});
    ASSERT_TRUE(rig.PumpCycles(2));
    EXPECT_EQ(rig.channel->TimeOutCount() > timeOuts, c.lost);
    EXPECT_EQ(rig.ecu.CountOf(EcuCmd::Identify) > 0, c.lost);
  }
  EXPECT_TRUE(rig.shown.empty());
  EXPECT_TRUE(rig.ecu.Violations().empty());
}

// No acknowledgement at all: the write fails after the long time-out, the
// user hears of it, and the channel is back on its own time-out for the poll.
TEST(TableTransferThreaded, UnacknowledgedQueuedWriteRestoresTheTimeOut) {
  Rig rig;
  ASSERT_TRUE(rig.Connect());
  const std::size_t timeoutsBefore = rig.channel->TimeoutsSet().size();
  rig.ecu.AddFault({EcuCmd::WriteTable, SimEcu::FaultKind::NoEcho, -1, 0, true});
  rig.c().WriteTable(tiIgnitionMap);
  ASSERT_TRUE(rig.PumpUntil([&] { return !rig.shown.empty(); }));
  EXPECT_EQ(rig.shown, (std::vector<std::string>{"Time out on USB"}));
  EXPECT_EQ(TimeoutsSince(rig, timeoutsBefore), (std::vector<std::int32_t>{5000, 500}));
  EXPECT_EQ(rig.channel->GetTimeout(), 500);
  ASSERT_TRUE(rig.PumpCycles(2));
  EXPECT_TRUE(rig.c().Connected());
  EXPECT_EQ(rig.channel->TimeOutCount(), 1);
  EXPECT_TRUE(rig.ecu.Violations().empty());
}

// With "Track" on, every edit on model 8 queues the whole table. A queued
// write that is not yet on the wire gives way to a later one of the same
// table; the one on the wire goes out as it is, and other tables keep theirs.
TEST(TableTransferThreaded, LaterWholeTableWriteReplacesTheQueuedOne) {
  Rig rig;
  ASSERT_TRUE(rig.Connect());
  const auto main = rig.c().GetMap(miMainIgnitionMap);  // slot 0
  const auto alt = rig.c().GetMap(miIgnitionMap);       // slot 1
  // Counted here: the hook holds the ECU's lock while it waits for the GUI
  // thread, so the GUI thread must not ask the ECU meanwhile.
  std::atomic<int> writes{0};
  rig.tables.SetWriteHook([&](std::uint8_t) {
    if (++writes != 1) return;
    // The user edits on while the first write is on the wire.
    rig.dispatcher.invokeSync([&] {
      for (int k = 1; k <= 5; ++k) {
        main->Rows()[10][0] = 10.0f + static_cast<float>(k);
        main->SendRegion({10, 0, 10, 0});
        if (k == 2) alt->SendToEcu();
      }
    });
  });
  main->Rows()[10][0] = 10;
  main->SendToEcu();
  ASSERT_TRUE(rig.PumpUntil([&] { return writes >= 3 && rig.thread().QueueCount() == 0; }));
  ASSERT_TRUE(rig.PumpCycles(1));

  const auto written = rig.ecu.PayloadsOf(EcuCmd::WriteTable);
  ASSERT_EQ(written.size(), 3u);
  EXPECT_EQ(written[0][0], 0);
  EXPECT_EQ(written[1][0], 1);
  EXPECT_EQ(written[2][0], 0);
  // 15 / 360 * 4096 = 170.7: the ECU ends with the last edit.
  EXPECT_EQ(rig.tables.Cell(0, 10, 0), 171);
  EXPECT_EQ(rig.tables.Table(1).size(), written[1].size());
  EXPECT_TRUE(rig.tables.Errors().empty());
  EXPECT_TRUE(rig.ecu.Violations().empty());
}

// A user who keeps editing keeps the queue full of whole tables; the poll
// goes on between them at its period.
TEST(TableTransferThreaded, EndlessTableWritesLeaveThePollItsPeriod) {
  Rig rig;
  rig.channel->SetLatencyMs(10);  // every echo 10 ms late: this table takes 60 ms
  ASSERT_TRUE(rig.Connect());
  LiveTimes live(rig.clock);
  rig.c().AddListener(&live);
  const auto alt = rig.c().GetMap(miIgnitionMap);  // 17 cells: six pieces
  std::atomic<bool> editing{true};
  std::atomic<int> writes{0};
  // Each write that lands brings the next edit, so the queue never empties.
  rig.tables.SetWriteHook([&](std::uint8_t) {
    ++writes;
    if (!editing) return;
    rig.dispatcher.invokeSync([&] {
      alt->Rows()[10][0] += 1;
      alt->SendRegion({10, 0, 10, 0});
      alt->SendRegion({10, 0, 10, 0});
    });
  });
  alt->SendToEcu();
  ASSERT_TRUE(rig.PumpCycles(6));
  editing = false;
  ASSERT_TRUE(rig.PumpUntil([&] { return rig.thread().QueueCount() == 0; }));
  rig.c().RemoveListener(&live);
  rig.tables.SetWriteHook(nullptr);

  EXPECT_GE(writes, 6);
  ASSERT_GE(live.at.size(), 6u);
  // On schedule, late at most by the table write on the wire when it fell due.
  for (std::size_t i = 1; i < live.at.size(); ++i) {
    EXPECT_LE(live.at[i] - live.at[i - 1], 200 + 100) << i;
  }
  EXPECT_LE(live.at[5] - live.at[0], 5 * 200 + 100);
  EXPECT_TRUE(rig.c().Connected());
  EXPECT_TRUE(rig.ecu.Violations().empty());
}

// A link of 40 ms per report (a slow serial adapter, a busy hub): a poll
// cycle (three exchanges, six reports) overruns the 200 ms period every time.
// Each cycle still gives the queue its turn, so an applied map lands within
// two cycles plus its own time, acknowledged to whoever waits; and live data
// keeps coming, also while the user keeps the queue full of tracked edits.
TEST(TableTransferThreaded, OnASlowLinkWritesAndLiveDataTakeTurns) {
  constexpr std::int64_t kReport = 40;
  constexpr std::int64_t kCycle = 6 * kReport + 34 / 5;  // six reports and the 34-byte grace
  constexpr std::int64_t kWrite = 8 * kReport;           // 58 bytes in pieces of 8, each echoed
  Rig rig;
  rig.ecu.SetReportDelayMs(kReport);
  ASSERT_TRUE(rig.Connect());
  LiveTimes live(rig.clock);
  rig.c().AddListener(&live);
  std::atomic<std::int64_t> storedAt{0};
  std::atomic<int> writes{0};
  rig.tables.SetWriteHook([&](std::uint8_t) {
    storedAt = rig.clock.nowMs();
    ++writes;
  });

  const auto map = rig.c().GetMap(miMainIgnitionMap);
  map->Rows()[10][0] = 20;
  const std::int64_t applied = rig.clock.nowMs();
  bool acknowledged = false;
  map->SendToEcu([&](std::exception_ptr e) { acknowledged = !e; });
  ASSERT_TRUE(rig.PumpUntil([&] { return acknowledged; }));
  EXPECT_EQ(rig.tables.Cell(0, 10, 0), 228);
  // Stored when its last piece arrived, one report before the echo.
  EXPECT_LE(storedAt + kReport - applied, 2 * kCycle + kWrite);
  const std::size_t before = live.at.size();
  ASSERT_TRUE(rig.PumpCycles(3));
  EXPECT_GE(live.at.size(), before + 3);

  // Tracked edits: each landed write brings the next, so the queue is never
  // empty; writes and cycles alternate.
  std::atomic<bool> editing{true};
  rig.tables.SetWriteHook([&](std::uint8_t) {
    ++writes;
    if (!editing) return;
    rig.dispatcher.invokeSync([&] {
      map->Rows()[10][0] += 1;
      map->SendRegion({10, 0, 10, 0});
    });
  });
  const int writesBefore = writes;
  const std::size_t liveBefore = live.at.size();
  map->SendToEcu();
  ASSERT_TRUE(rig.PumpCycles(6));
  editing = false;
  ASSERT_TRUE(rig.PumpUntil([&] { return rig.thread().QueueCount() == 0; }));
  rig.c().RemoveListener(&live);
  rig.tables.SetWriteHook(nullptr);
  EXPECT_GE(writes - writesBefore, 5);
  for (std::size_t i = liveBefore + 1; i < live.at.size(); ++i)
    EXPECT_LE(live.at[i] - live.at[i - 1], kCycle + kWrite + kReport) << i;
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
