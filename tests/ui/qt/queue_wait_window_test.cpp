// ctest-labels: threaded
// On a link slower than the poll period the GUI thread waits for what was
// queued before a burn, or before the program lets the ECU go: the window
// says what goes out and how much is left once a second has passed, and the
// user may end the wait, which drops the rest and says so.
#include <gtest/gtest.h>

#include <QApplication>
#include <QProgressDialog>
#include <QTimer>
#include <algorithm>
#include <atomic>
#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

#include "base/Clock.h"
#include "ecu/link/EcuCommand.h"
#include "ecu/maps/DefaultMaps.h"
#include "ecu/maps/MapObject.h"
#include "sim/EcuRig.h"
#include "sim/SimChannel.h"
#include "sim/SimEcu.h"
#include "sim/SimEcuTables.h"
#include "ui/qt/ExceptionGuard.h"
#include "ui/qt/MainWindowHarness.h"

namespace ruz {
namespace {

class QueueWaitWindowTest : public test::MainWindowFixture {
 protected:
  void TearDown() override { window.reset(); }

  void Open(std::int64_t reportMs) {
    tables.SetTable(0, sim::SimEcuTables::Default25x1(0));
    ecu.SetReportDelayMs(reportMs);
    clock.setAutoAdvance(true);
    channel = std::make_shared<sim::SimChannel>(ecu, clock);
    TMainWindowDeps deps;
    deps.CreateChannel = [this] { return channel; };
    Show(std::move(deps), clock);
  }

  // Watches every progress the GUI thread shows, at each pass of the events
  // it runs while waiting; ends the wait at the first word when end.
  void Watch(bool end) {
    watcher.disconnect();
    watcher.setInterval(0);
    QObject::connect(&watcher, &QTimer::timeout, [this, end] {
      for (QWidget* w : QApplication::topLevelWidgets()) {
        auto* progress = qobject_cast<QProgressDialog*>(w);
        if (progress == nullptr || !progress->isVisible()) continue;
        words.push_back(progress->labelText().toStdString());
        at.push_back(clock.nowMs());
        told = true;
        if (end && !progress->wasCanceled()) progress->cancel();
      }
    });
    watcher.start();
  }

  // Two maps and some commands for the ECU, each map's waiter heard.
  void Queue(int commands) {
    for (const std::uint8_t id : {miMainIgnitionMap, miIgnitionMap}) {
      const std::shared_ptr<TMapObject> map = C().GetMap(id);
      map->Rows()[10][0] = 20;
      map->SendToEcu([this](std::exception_ptr) { ++mapsHeard; });
    }
    for (int i = 0; i < commands; ++i) C().QueueCommand(EcuCmd::Run, {});
  }

  // The thread waits for its live data to be taken, off the channel: what
  // is queued now waits for the GUI thread's wait to begin.
  bool HoldInLiveDataCall() {
    return sim::WaitFor([&] {
      const std::vector<sim::SimEcu::Command> log = ecu.Log();
      return !log.empty() && log.back().Code == EcuCmd::ReadInputs && dispatcher.pendingCount() > 0;
    });
  }

  // The thread may not finish before the GUI thread has looked at the clock
  // (a busy machine): the nth command waits for the first word.
  void HoldCommandUntilTold(int nth) {
    ecu.SetHandler(EcuCmd::Run, 0, [this, nth](sim::SimEcu&, std::span<const std::uint8_t>) {
      if (++runs == nth) {
        EXPECT_TRUE(sim::WaitFor([&] { return told.load(); }));
      }
      return std::vector<std::uint8_t>{};
    });
  }

  // The longest the GUI thread went without a word, from start on.
  std::int64_t LongestUntold(std::int64_t start, std::int64_t end) const {
    std::int64_t longest = 0;
    std::int64_t last = start;
    for (const std::int64_t t : at) {
      longest = std::max(longest, t - last);
      last = t;
    }
    return std::max(longest, end - last);
  }

  // The window closed and what the case saw forgotten, for the next case.
  void NextCase() {
    window.reset();
    ecu.ClearLog();
    prompts->Errors.clear();
    words.clear();
    at.clear();
    told = false;
    runs = 0;
    mapsHeard = 0;
  }

  std::vector<std::uint8_t> Engine() const {
    std::vector<std::uint8_t> codes;
    for (const std::uint8_t c : ecu.LoggedCodes())
      if (c == EcuCmd::WriteTable || c == EcuCmd::Run || c == EcuCmd::Burn) codes.push_back(c);
    return codes;
  }

  sim::SimEcu ecu;
  sim::SimEcuTables tables{ecu};
  FakeClock clock;
  std::shared_ptr<sim::SimChannel> channel;
  QTimer watcher;
  std::vector<std::string> words;
  std::vector<std::int64_t> at;
  std::atomic<bool> told{false};
  std::atomic<int> runs{0};
  int mapsHeard = 0;
};

TEST_F(QueueWaitWindowTest, ABurnBehindALongQueueShowsItsProgressAndMayBeEnded) {
  constexpr int kCommands = 20;
  for (const std::int64_t report : {20, 40, 100}) {
    for (const bool end : {false, true}) {
      if (report == 20 && end) continue;  // over within the quiet second
      SCOPED_TRACE(testing::Message() << report << (end ? " ended" : " waited"));
      Open(report);
      ASSERT_TRUE(Serve([&] { return C().Connected(); }));
      if (report > 20) HoldCommandUntilTold(kCommands);  // past a second on the link
      Watch(end);
      ASSERT_TRUE(HoldInLiveDataCall());
      Queue(kCommands);
      const std::int64_t start = clock.nowMs();
      Guarded(*prompts, [&] { window->actBurnExecute(); });
      const std::int64_t stop = clock.nowMs();
      watcher.stop();
      ASSERT_TRUE(Serve([&] { return mapsHeard == 2; }));
      std::printf(
          "[ info ] burn at %lld ms per report%s: %lld ms, longest without a word %lld ms\n",
          static_cast<long long>(report), end ? ", ended" : "",
          static_cast<long long>(stop - start), static_cast<long long>(LongestUntold(start, stop)));
      EXPECT_EQ(window->QueueWaitDialog(), nullptr);  // closed by the last word
      if (report == 20) {
        EXPECT_TRUE(C().Burned());
      } else {
        ASSERT_FALSE(words.empty());
        EXPECT_GE(at.front() - start, kQueueWaitQuietMs);
        const std::string& first = words.front();
        EXPECT_TRUE(first.starts_with("Sending the ignition's restore to the ECU (") ||
                    first.starts_with("Sending a map to the ECU (") ||
                    first.starts_with("Waiting for the ECU ("))
            << first;
        EXPECT_TRUE(first.ends_with(" requests left)")) << first;
        EXPECT_LE(LongestUntold(start, stop), 2 * kQueueWaitQuietMs);
      }
      if (end) {
        EXPECT_FALSE(C().Burned());
        EXPECT_EQ(ecu.CountOf(EcuCmd::Burn), 0u);
        EXPECT_LT(ecu.CountOf(EcuCmd::Run), static_cast<std::size_t>(kCommands));
        EXPECT_EQ(prompts->Errors, std::vector<std::string>{kQueueEndedByUser});
      } else {
        EXPECT_TRUE(C().Burned());
        EXPECT_EQ(ecu.CountOf(EcuCmd::Run), static_cast<std::size_t>(kCommands));
        const std::vector<std::uint8_t> engine = Engine();
        ASSERT_FALSE(engine.empty());
        EXPECT_EQ(engine.back(), EcuCmd::Burn);
        EXPECT_TRUE(prompts->Errors.empty());
      }
      EXPECT_TRUE(ecu.Violations().empty());
      NextCase();
    }
  }
}

// Two maps and five commands at 100 ms per report take seconds: the closing
// program shows them going out and may be told to leave them.
TEST_F(QueueWaitWindowTest, ClosingWithABacklogShowsItsProgressAndMayBeEnded) {
  constexpr int kCommands = 5;
  for (const std::int64_t report : {20, 40, 100}) {
    for (const bool end : {false, true}) {
      if (report != 100 && end) continue;
      SCOPED_TRACE(testing::Message() << report << (end ? " ended" : " waited"));
      Open(report);
      ASSERT_TRUE(Serve([&] { return C().Connected(); }));
      ASSERT_TRUE(ServeLiveUpdates(1));
      if (report == 100) HoldCommandUntilTold(1);
      ASSERT_TRUE(HoldInLiveDataCall());
      Queue(kCommands);
      window->close();
      Watch(end);
      const std::int64_t start = clock.nowMs();
      std::ostringstream said;
      const TNotSent notSent = window->SendQueuedAtClose(said);
      const std::int64_t stop = clock.nowMs();
      watcher.stop();
      dispatcher.processPending();
      std::printf(
          "[ info ] close at %lld ms per report%s: %lld ms, longest without a word %lld ms\n",
          static_cast<long long>(report), end ? ", ended" : "",
          static_cast<long long>(stop - start), static_cast<long long>(LongestUntold(start, stop)));
      if (report == 100) {
        ASSERT_FALSE(words.empty());
        EXPECT_GE(at.front() - start, kQueueWaitQuietMs);
        // The request on the wire (a map, or once the maps are out one of
        // the commands), or none between two.
        const std::string& first = words.front();
        EXPECT_TRUE(first.starts_with("Sending the ignition's restore to the ECU (") ||
                    first.starts_with("Sending a map to the ECU (") ||
                    first.starts_with("Waiting for the ECU ("))
            << first;
        EXPECT_TRUE(first.ends_with(" requests left)")) << first;
        EXPECT_LE(LongestUntold(start, stop), 2 * kQueueWaitQuietMs);
      }
      const std::vector<std::uint8_t> engine = Engine();
      if (end) {
        EXPECT_GT(notSent.Count, 0u);
        const std::string text = std::to_string(notSent.Count) +
                                 " requests queued for the ECU were not sent: the wait was ended";
        EXPECT_EQ(said.str(), text + "\n");
        EXPECT_EQ(prompts->Errors, std::vector<std::string>{text});
        EXPECT_EQ(engine.size() + notSent.Count, 2u + kCommands);
      } else {
        EXPECT_EQ(notSent.Count, 0u);
        EXPECT_EQ(said.str(), "");
        EXPECT_TRUE(prompts->Errors.empty());
        const std::vector<std::uint8_t> expected = {
            EcuCmd::WriteTable, EcuCmd::WriteTable, EcuCmd::Run, EcuCmd::Run,
            EcuCmd::Run,        EcuCmd::Run,        EcuCmd::Run};
        EXPECT_EQ(engine, expected);
        EXPECT_EQ(mapsHeard, 2);
      }
      EXPECT_EQ(channel.use_count(), 2);  // the test's and the globals': let go
      EXPECT_TRUE(ecu.Violations().empty());
      NextCase();
    }
  }
}

}  // namespace
}  // namespace ruz
