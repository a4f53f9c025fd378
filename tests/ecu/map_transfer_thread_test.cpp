// ctest-labels: threaded
#include <gtest/gtest.h>

#include "ecu/DefaultMaps.h"
#include "ecu/EcuCommand.h"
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
