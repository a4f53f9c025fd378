// ctest-labels: threaded
#include <gtest/gtest.h>

#include <algorithm>

#include "ecu/link/EcuCommand.h"
#include "ecu/maps/DefaultMaps.h"
#include "ecu/model/SyncMapper.h"
#include "sim/EcuRig.h"
#include "sim/SimEcuProgram.h"
#include "sim/SimEcuTables.h"

namespace ruz {
namespace {

using Bytes = std::vector<std::uint8_t>;
using sim::SimEcu;
using sim::SimEcuTables;

struct Sims {
  explicit Sims(sim::EcuBench& b) : tables(b.ecu), program(b.ecu) {}
  sim::SimEcuTables tables;
  sim::SimEcuProgram program;
};

struct Rig : sim::EcuRig<Sims> {
  // Connected and polling, the parameters read as the main window reads them.
  bool Connect() {
    if (!EcuRig::Connect()) return false;
    controller->ReadParamWords();
    return true;
  }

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
  rig.tables.SetTable(0, SimEcuTables::Default25x1(0));
  ASSERT_TRUE(rig.Connect());
  ASSERT_TRUE(rig.c().GetMap(miMainIgnitionMap));
  rig.c().GetMap(miMainIgnitionMap)->ReadFromEcu();  // as its editor does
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
