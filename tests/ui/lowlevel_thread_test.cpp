// ctest-labels: threaded
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "base/Dispatcher.h"
#include "base/IniFile.h"
#include "ecu/link/EcuCommand.h"
#include "ecu/link/TController.h"
#include "ecu/model/SyncMapper.h"
#include "sim/EcuRig.h"
#include "sim/SimChannel.h"
#include "sim/SimEcu.h"
#include "ui/LowLevelCore.h"
#include "ui/LowLevelRig.h"

namespace ruz {
namespace {

using test::B;
using test::Bytes;

// The controller with its communication thread polling the simulated ECU.
class LowLevelThread : public ::testing::Test, protected sim::EcuRig<> {
 protected:
  void SetUp() override {
    clock.setAutoAdvance(true);
    Start();
    ASSERT_TRUE(PumpUntil([&] { return controller->Connected(); }));
    core = std::make_unique<TLowLevelCore>(*controller, view);
    core->FormCreate(ini);
  }
  void TearDown() override { core.reset(); }

  std::vector<Bytes> Sent(std::uint8_t code) const { return ecu.PayloadsOf(code); }
  std::vector<Bytes> MapControlAll() { return test::LowLevelBench::MapControlAll(*controller); }
  static Bytes Manual(TController& c, double advance) {
    return test::LowLevelBench::Manual(c, advance);
  }

  IniFile ini;
  test::FakeLowLevelView view;
  std::unique_ptr<TLowLevelCore> core;
};

TEST_F(LowLevelThread, QueuedAndDirectCommandsShareTheWireWithThePoll) {
  // The connection's map control went out through the thread's queue.
  const auto mapControl = MapControlAll();
  ASSERT_FALSE(mapControl.empty());
  ASSERT_TRUE(PumpUntil([&] { return Sent(EcuCmd::IgnitionControl).size() >= mapControl.size(); }));
  EXPECT_EQ(Sent(EcuCmd::IgnitionControl), mapControl);

  view.advance = 12;
  view.track = true;
  view.controlled = false;
  core->btnTrackIgnitionClick();
  core->btnIgnitionPulseClick();
  const Bytes manual = Manual(*controller, view.advance);
  ASSERT_TRUE(PumpUntil([&] { return ecu.CountOf(EcuCmd::Pulse) == 1; }));
  EXPECT_EQ(Sent(EcuCmd::IgnitionControl).back(), manual);
  EXPECT_EQ(Sent(EcuCmd::Pulse), (std::vector<Bytes>{{0x00, 0x01, 0x00}}));

  // The gain and the register dump use the channel themselves, between a
  // pause and a resume of the thread.
  view.controlGain = true;
  view.gain = 100;
  core->edGainChange(false);
  EXPECT_EQ(Sent(EcuCmd::Gain), (std::vector<Bytes>{{100, 0}}));
  core->panExtraMouseDown();
  ASSERT_EQ(view.messages.size(), 1u);
  EXPECT_EQ(view.messages[0].substr(0, 11), "RCON: 0003\r");

  // The poll goes on afterwards.
  const std::size_t reads = ecu.CountOf(EcuCmd::ReadMemory);
  ASSERT_TRUE(PumpUntil([&] { return ecu.CountOf(EcuCmd::ReadMemory) > reads; }));
  EXPECT_TRUE(ecu.Violations().empty());
  EXPECT_TRUE(shown.empty());
}

// The program may end right after the window closes: map control must have
// reached the ECU by then, not wait in the thread's queue.
TEST_F(LowLevelThread, ClosingDuringOverrideDeliversMapControlBeforeItReturns) {
  ASSERT_TRUE(PumpUntil([&] { return !Sent(EcuCmd::IgnitionControl).empty(); }));
  view.track = true;
  view.controlled = false;
  core->btnTrackIgnitionClick();
  const Bytes manual = Manual(*controller, 0);
  ASSERT_TRUE(PumpUntil([&] { return Sent(EcuCmd::IgnitionControl).back() == manual; }));
  ecu.ClearLog();

  core->FormClose(ini);
  EXPECT_EQ(Sent(EcuCmd::IgnitionControl), MapControlAll());
  EXPECT_TRUE(ecu.Violations().empty());
}

// An advance changed under Override and the window closed at once: the
// manual timing is still queued when the close sends map control. However
// slow the link, map control is the last timing command the ECU gets, also
// once the program has gone after the window.
TEST_F(LowLevelThread, ClosingRightAfterAnAdvanceChangeLeavesMapControlLast) {
  const std::int64_t reports[] = {0, 20, 100};
  for (const std::int64_t report : reports) {
    SCOPED_TRACE(report);
    ecu.SetReportDelayMs(report);
    core = std::make_unique<TLowLevelCore>(*controller, view);
    core->FormCreate(ini);
    view.track = true;
    view.controlled = false;
    view.advance = 5;
    core->btnTrackIgnitionClick();
    const Bytes first = Manual(*controller, 5);
    ASSERT_TRUE(PumpUntil([&] {
      const auto sent = Sent(EcuCmd::IgnitionControl);
      return !sent.empty() && sent.back() == first;
    }));
    // The thread hands its live data over: the edit stays queued.
    ASSERT_TRUE(sim::WaitFor([&] {
      const auto log = ecu.Log();
      return log.back().Code == EcuCmd::ReadInputs && dispatcher.pendingCount() > 0;
    }));
    view.advance = 12;
    core->edIgnitionAdvanceChange();
    const Bytes manual = Manual(*controller, 12);
    const std::vector<Bytes> mapControl = MapControlAll();
    core->FormClose(ini);
    if (report == reports[std::size(reports) - 1]) controller.reset();
    dispatcher.processPending();

    const std::vector<Bytes> sent = Sent(EcuCmd::IgnitionControl);
    ASSERT_GE(sent.size(), mapControl.size() + 1);
    EXPECT_EQ(sent[sent.size() - mapControl.size() - 1], manual);
    EXPECT_EQ(
        std::vector<Bytes>(sent.end() - static_cast<std::ptrdiff_t>(mapControl.size()), sent.end()),
        mapControl);
    EXPECT_TRUE(ecu.Violations().empty());
    EXPECT_TRUE(shown.empty());
  }
}

}  // namespace
}  // namespace ruz
