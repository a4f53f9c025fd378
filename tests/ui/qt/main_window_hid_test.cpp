// The main window as the program runs it: the registered "HID" channel on
// port "USB" over the simulated interface device carrying the simulated ECU.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <unistd.h>

#include <QAction>
#include <QApplication>
#include <QHelpEvent>
#include <QToolTip>
#include <iostream>
#include <memory>

#include "base/Clock.h"
#include "base/Dispatcher.h"
#include "comm/CommClasses.h"
#include "comm/HIDComm.h"
#include "comm/rcComm.h"
#include "ecu/link/EcuCommand.h"
#include "sim/SimEcu.h"
#include "sim/SimHidBackend.h"
#include "ui/qt/EcuStatusBar.h"
#include "ui/qt/MainWindowHarness.h"

namespace ruz {
namespace {

using test::ChangeCounter;

class MainWindowOverHid : public test::MainWindowFixture {
 protected:
  MainWindowOverHid() {
    RegisterCommClasses();
    const HidApiTable table = sim::SimHidBackend::Table();
    // Plug and unplug are told by the test, as udev would.
    linkClock.setAutoAdvance(false);
    InitHidPlatform(dispatcher, &table, linkClock, THidChangeSources{false, false});
    dev = bus.Plug();
    dev->SetOutputHandler([this](sim::SimHidDevice& d, std::span<const std::uint8_t> payload) {
      d.QueueInputBytes(ecu.Feed(payload));
    });
  }

  ~MainWindowOverHid() override {
    window.reset();
    globals.Channel.reset();
    ShutdownSharedHidController();
  }

  void Open(bool monitorAfterFirstPaint = false, bool shown = true) {
    TMainWindowDeps deps;
    deps.CreateChannel = [] { return CreateCommChannel("HID", "USB"); };
    deps.MonitorAfterFirstPaint = monitorAfterFirstPaint;
    // The fallback must not stand in for the paint where a test waits for it.
    deps.MonitorFallbackMs = shown ? 3600000 : 0;
    // Poll periods pass at once.
    Show(std::move(deps), commClock, shown);
  }

  // The window system's events too: the paint comes with them.
  bool ServeWithPaint(const std::function<bool()>& pred) {
    return Serve([&] {
      QCoreApplication::processEvents();
      return pred();
    });
  }

  // The link's time stands still: a reply on its way through the read thread
  // is waited for however long that thread takes, never given up as late.
  // Every reply comes, and an unplug or a close ends a wait at once.
  FakeClock linkClock;
  // The simulated device's idle reads time out at once: a read thread told
  // to stop is never held up by one.
  FakeClock busClock;
  sim::SimHidBackend bus{busClock};
  sim::SimEcu ecu;
  sim::SimHidDevicePtr dev;
  FakeClock commClock;
};

TEST_F(MainWindowOverHid, ConnectsPollsStopsAndFollowsUnplugAndReplug) {
  ecu.SetRunState(4);
  Open();
  ASSERT_TRUE(globals.Channel);
  EXPECT_EQ(globals.Channel->GetImplementor(), "THIDComm");
  EXPECT_EQ(globals.Channel->GetTimeout(), 500);
  EXPECT_EQ(Panel0(), QStringLiteral("No ECU on USB"));

  ASSERT_TRUE(Serve([&] { return C().Connected(); }));
  EXPECT_EQ(Panel0(), QStringLiteral("QVIREN R3.02 on USB"));
  ASSERT_TRUE(ServeLiveUpdates(2));

  // Stop on the wire: one 0x2B, then one 0x2C once the engine has stalled.
  window->actStopExecute();
  ASSERT_TRUE(Serve([&] { return ecu.CountOf(EcuCmd::Stop) == 1; }));
  ecu.SetRunState(1);
  ASSERT_TRUE(Serve([&] { return ecu.CountOf(EcuCmd::Run) == 1; }));
  ecu.SetRunState(0);
  ASSERT_TRUE(ServeLiveUpdates(3));
  EXPECT_EQ(ecu.CountOf(EcuCmd::Stop), 1u);
  EXPECT_EQ(ecu.CountOf(EcuCmd::Run), 1u);
  EXPECT_TRUE(window->actStop->isChecked());

  bus.Unplug(dev);
  ASSERT_TRUE(Serve([&] { return !C().Connected() && Panel0() == "No ECU on USB"; }));
  EXPECT_FALSE(window->shpRun->isVisibleTo(window.get()));

  dev = bus.Replug(dev);
  SharedHidController()->PostDeviceChange();
  ASSERT_TRUE(Serve([&] { return C().Connected(); }));
  EXPECT_EQ(Panel0(), QStringLiteral("QVIREN R3.02 on USB"));
  ASSERT_TRUE(ServeLiveUpdates(1));
  EXPECT_TRUE(ecu.Violations().empty());
  EXPECT_TRUE(prompts->Errors.empty());

  // The stop sequence: settings written, thread ended, device given back.
  window->close();
  EXPECT_EQ(globals.Controller, nullptr);
  window->SendQueuedAtClose(std::cerr);
  EXPECT_TRUE(globals.SettingsFile.ValueExists("Main", "Width"));
  globals.Channel.reset();
  EXPECT_EQ(dev->OpenHandles(), 0);
}

TEST_F(MainWindowOverHid, NoDeviceShowsNoEcuUntilOneIsPlugged) {
  bus.Unplug(dev);
  Open();
  // The thread keeps trying to open; the bus is looked at and nothing found.
  ASSERT_TRUE(Serve([&] { return bus.EnumerateCalls() > 0; }));
  EXPECT_EQ(Panel0(), QStringLiteral("No ECU on USB"));
  EXPECT_FALSE(window->shpRun->isVisibleTo(window.get()));
  EXPECT_FALSE(C().Connected());
  dev = bus.Replug(dev);
  SharedHidController()->PostDeviceChange();
  ASSERT_TRUE(Serve([&] { return C().Connected(); }));
  EXPECT_EQ(Panel0(), QStringLiteral("QVIREN R3.02 on USB"));
}

// Notes whether any widget has been painted.
class PaintSeen final : public QObject {
 public:
  bool Seen = false;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() == QEvent::Paint) Seen = true;
    return QObject::eventFilter(watched, event);
  }
};

// As the program starts: the device is looked for only once the window is
// on the screen, and one plugged in before the start is found then.
TEST_F(MainWindowOverHid, AfterTheFirstPaintTheDevicePluggedBeforeStartConnects) {
  ecu.SetRunState(4);
  PaintSeen paint;
  qApp->installEventFilter(&paint);
  Open(true);
  EXPECT_FALSE(C().GetMonitoring());
  EXPECT_EQ(SharedHidController(), nullptr);
  EXPECT_EQ(Panel0(), QStringLiteral("No ECU on USB"));

  ASSERT_TRUE(ServeWithPaint([&] { return C().GetMonitoring(); }));
  EXPECT_TRUE(paint.Seen);
  qApp->removeEventFilter(&paint);
  ASSERT_TRUE(Serve([&] { return C().Connected(); }));
  EXPECT_EQ(Panel0(), QStringLiteral("QVIREN R3.02 on USB"));
  ASSERT_TRUE(ServeLiveUpdates(1));
  EXPECT_TRUE(prompts->Errors.empty());
}

// Started minimized or hidden, the window is not painted: it polls all the
// same, after a while, and finds the device.
TEST_F(MainWindowOverHid, AWindowNeverPaintedStillConnects) {
  ecu.SetRunState(4);
  PaintSeen paint;
  qApp->installEventFilter(&paint);
  Open(true, false);
  ASSERT_TRUE(ServeWithPaint([&] { return C().Connected(); }));
  qApp->removeEventFilter(&paint);
  EXPECT_FALSE(paint.Seen);
  EXPECT_EQ(Panel0(), QStringLiteral("QVIREN R3.02 on USB"));
  EXPECT_TRUE(prompts->Errors.empty());
}

// Closed before it was ever painted (a signal at start): the device is never
// opened, and nothing runs on the closed window.
TEST_F(MainWindowOverHid, ClosedBeforeItsFirstPaintTheWindowNeverOpensTheDevice) {
  Open(true);
  window->close();
  for (int i = 0; i < 3; ++i) {
    QCoreApplication::processEvents();
    dispatcher.processPending();
  }
  EXPECT_EQ(globals.Controller, nullptr);
  EXPECT_EQ(SharedHidController(), nullptr);
  EXPECT_EQ(dev->OpenCalls(), 0);
  EXPECT_TRUE(prompts->Errors.empty());
}

// Started from the desktop without the udev rule: the status bar says what
// is wrong, in full as the panel's tool tip, and never in a message box;
// once the rule is in, the ECU connects and the bar says so.
TEST_F(MainWindowOverHid, ADeviceWithoutAccessSaysWhyUntilAccessIsGranted) {
  dev->SetDenyAccess(true);
  Open();
  const QString denied = QString::fromStdString(PermissionDeniedMessage(dev->Path()));
  ASSERT_TRUE(Serve([&] { return Panel0() == denied; }));
  const int opens = dev->OpenCalls();
  ASSERT_TRUE(Serve([&] { return dev->OpenCalls() >= opens + 3; }));
  EXPECT_EQ(Panel0(), denied);
  EXPECT_FALSE(C().Connected());
  EXPECT_FALSE(window->shpRun->isVisibleTo(window.get()));

  TEcuStatusBar& bar = *window->StatusBar1;
  ASSERT_GT(bar.PanelRect(0).left() + bar.fontMetrics().horizontalAdvance(denied), bar.width());
  EXPECT_EQ(bar.PanelToolTip(0), denied);
  const QPoint inPanel0(bar.PanelRect(0).left() + 5, bar.height() / 2);
  QHelpEvent help(QEvent::ToolTip, inPanel0, bar.mapToGlobal(inPanel0));
  QApplication::sendEvent(&bar, &help);
  EXPECT_EQ(QToolTip::text(), denied);
  QToolTip::hideText();
  EXPECT_TRUE(prompts->Errors.empty());

  dev->SetDenyAccess(false);
  ASSERT_TRUE(Serve([&] { return C().Connected(); }));
  EXPECT_EQ(Panel0(), QStringLiteral("QVIREN R3.02 on USB"));
  EXPECT_EQ(bar.PanelToolTip(0), QString());

  // Pulled and plugged in again (access kept): the texts of a device that
  // may be opened.
  bus.Unplug(dev);
  ASSERT_TRUE(Serve([&] { return !C().Connected() && Panel0() == "No ECU on USB"; }));
  dev = bus.Replug(dev);
  SharedHidController()->PostDeviceChange();
  ASSERT_TRUE(Serve([&] { return C().Connected(); }));
  EXPECT_EQ(Panel0(), QStringLiteral("QVIREN R3.02 on USB"));
  EXPECT_TRUE(prompts->Errors.empty());
}

// Started a second time while the first copy holds the interface device
// (its lock on the node, as another process takes it): the status bar says
// so, no byte reaches the ECU, and once the other copy has gone the ECU
// connects.
TEST_F(MainWindowOverHid, ADeviceHeldByAnotherProgramIsSaidAndConnectsOnceFree) {
  const int held = ::open(dev->Path().c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(held, 0);
  ASSERT_EQ(::flock(held, LOCK_EX | LOCK_NB), 0);
  Open();
  const QString inUse = QString::fromStdString(DeviceInUseMessage(dev->Path()));
  ASSERT_TRUE(Serve([&] { return Panel0() == inUse; }));
  EXPECT_NE(inUse.indexOf("in use by another program"), -1);
  // Tried again every half second, never opened, nothing written.
  const int opens = dev->OpenCalls();
  const std::int64_t since = commClock.nowMs();
  ASSERT_TRUE(Serve([&] { return commClock.nowMs() > since + 5000; }));
  EXPECT_EQ(Panel0(), inUse);
  EXPECT_FALSE(C().Connected());
  EXPECT_EQ(dev->OpenCalls(), opens);
  EXPECT_EQ(dev->OutputReportCount(), 0u);
  EXPECT_TRUE(ecu.Log().empty());
  EXPECT_TRUE(prompts->Errors.empty());

  ::close(held);
  ASSERT_TRUE(Serve([&] { return C().Connected(); }));
  EXPECT_EQ(Panel0(), QStringLiteral("QVIREN R3.02 on USB"));
  EXPECT_TRUE(prompts->Errors.empty());
}

}  // namespace
}  // namespace ruz
