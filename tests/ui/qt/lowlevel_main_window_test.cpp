// ctest-labels: threaded
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QPointer>
#include <QTest>
#include <QToolButton>
#include <memory>
#include <vector>

#include "base/Clock.h"
#include "base/Dispatcher.h"
#include "controls/spin/qt/NumSpinEdit.h"
#include "ecu/link/EcuCommand.h"
#include "ecu/model/SyncMapper.h"
#include "sim/SimChannel.h"
#include "sim/SimEcu.h"
#include "ui/LowLevelCore.h"
#include "ui/qt/MainWindowHarness.h"
#include "ui/qt/Monitor1Form.h"

namespace ruz {
namespace {

using Bytes = std::vector<std::uint8_t>;

// The low-level window as the main window opens it, on the simulated ECU
// behind the real communication thread.
class LowLevelFromMainWindow : public test::MainWindowFixture {
 protected:
  // Turns on the clock's auto-advance and gives the main window this fixture's channel and a
  // monitor factory. The factory counts its calls and keeps the form it builds in a guarded
  // pointer, so the test can see how many windows the action made and when the last one is
  // destroyed.
  void SetUp() override {
    clock.setAutoAdvance(true);
    TMainWindowDeps deps;
    deps.CreateChannel = [this] { return channel; };
    deps.Windows.CreateMonitor = [this]() -> QWidget* {
      ++created;
      monitor = new TfrmMonitor1(MonitorDeps(clock));
      return monitor;
    };
    Show(std::move(deps), clock);
  }
  // The window is not declared in this class, so it is an inherited member. Base-class members are
  // destroyed after this class's own fields, so without this reset the window would outlive the
  // channel, clock and ECU it works through.
  void TearDown() override { window.reset(); }

  std::vector<Bytes> Sent(std::uint8_t code) const { return ecu.PayloadsOf(code); }

  sim::SimEcu ecu;
  FakeClock clock;
  // Members are built in declaration order, so the ECU and clock already exist when this channel
  // is made on top of them.
  std::shared_ptr<sim::SimChannel> channel = std::make_shared<sim::SimChannel>(ecu, clock);
  QPointer<TfrmMonitor1> monitor;
  int created = 0;
};

TEST_F(LowLevelFromMainWindow, OneWindowAtATimeHandedBackToTheMapWhenTheProgramCloses) {
  // Waits for the communication thread to connect before using the action.
  ASSERT_TRUE(Serve([&] { return window->Controller()->Connected(); }));
  ASSERT_TRUE(window->actMonitor1->isEnabled());
  window->actMonitor1->trigger();
  // The second trigger must bring back the open window, not build another one, so the factory
  // count stays at 1.
  window->actMonitor1->trigger();
  EXPECT_EQ(created, 1);
  ASSERT_FALSE(monitor.isNull());
  EXPECT_TRUE(monitor->isVisible());
  EXPECT_FALSE(monitor->isModal());

  monitor->edIgnitionAdvance->SetValue(25);
  QTest::mouseClick(monitor->btnTrackIgnition, Qt::LeftButton);
  TController& c = *window->Controller();
  // The command goes out on the communication thread, so the test waits until the last
  // IgnitionControl payload equals this expected one.
  const auto expected = ManualTimingPayload(ManualTiming(c.GetSyncAngle(), 25));
  ASSERT_TRUE(Serve([&] {
    const auto s = Sent(EcuCmd::IgnitionControl);
    return !s.empty() && s.back() == Bytes(expected.begin(), expected.end());
  }));
  std::vector<Bytes> mapControl;
  TSyncMapper& m = c.GetSyncMapper();
  // Builds one map-control payload for each mapper output, in output order. Closing must send
  // exactly this sequence.
  for (std::int32_t i = 0; i < m.OutputCount(); ++i) {
    const auto p = MapControlPayload(static_cast<std::uint8_t>(m.GetOutputIndex(i)));
    mapControl.emplace_back(p.begin(), p.end());
  }
  monitor->move(60, 45);
  // Clears the log so that only the traffic sent at close is compared.
  ecu.ClearLog();

  // Closing the main window closes this one first, and the ECU has its map
  // back before the communication thread ends.
  window->close();
  EXPECT_TRUE(monitor.isNull());
  EXPECT_EQ(Sent(EcuCmd::IgnitionControl), mapControl);
  EXPECT_EQ(globals.SettingsFile.ReadFloat("Ignition1", "Pos", 0), 25);
  // The position is stored as x*65536+y, so (60, 45) gives 3932205.
  EXPECT_EQ(globals.SettingsFile.ReadInteger("Monitor1", "Position", 0), 60 * 65536 + 45);
  EXPECT_TRUE(ecu.Violations().empty());
  EXPECT_TRUE(prompts->Errors.empty());
}

}  // namespace
}  // namespace ruz
