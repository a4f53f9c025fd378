// ctest-labels: threaded
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QGuiApplication>
#include <QPointer>
#include <QScreen>
#include <QSplitter>
#include <climits>
#include <memory>
#include <string>

#include "base/Clock.h"
#include "base/Dispatcher.h"
#include "ecu/link/QmvGlobals.h"
#include "ecu/link/TController.h"
#include "ecu/maps/DefaultMaps.h"
#include "sim/SimChannel.h"
#include "sim/SimEcu.h"
#include "ui/mapedit/qt/MapEditForm.h"
#include "ui/qt/Ecu1Form.h"
#include "ui/qt/MainWindowHarness.h"
#include "ui/qt/Monitor1Form.h"

namespace ruz {
namespace {

// Formats a rect as " x,y wxh", with a leading space so it can follow a window title in a failure
// message.
std::string Str(const QRect& r) {
  return " " + std::to_string(r.x()) + "," + std::to_string(r.y()) + " " +
         std::to_string(r.width()) + "x" + std::to_string(r.height());
}

// Every window that restores its bounds, opened as the program opens them,
// from settings that no screen can hold.
class ScreenPlacement : public test::MainWindowFixture {
 protected:
  // The clock advances by itself so that waits on the fake clock cannot stall; the map editor's
  // factory shows its window, while the monitor's factory only creates it.
  void Open() {
    clock.setAutoAdvance(true);
    TMainWindowDeps deps;
    deps.CreateChannel = [this] { return channel; };
    deps.Windows.CreateMapEditor = [this](TController& c, std::uint8_t id) -> QWidget* {
      editor = new TfrmMapEdit(MapEditDeps(c, id, clock));
      editor->show();
      return editor;
    };
    deps.Windows.CreateMonitor = [this]() -> QWidget* {
      monitor = new TfrmMonitor1(MonitorDeps(clock));
      return monitor;
    };
    Show(std::move(deps), clock);
  }
  // Dropping the window before the fixture's ecu, clock and channel go keeps the window from
  // outliving what it uses.
  void TearDown() override { window.reset(); }

  sim::SimEcu ecu;
  FakeClock clock;
  // One channel per fixture, handed to the window by CreateChannel each time Open runs.
  std::shared_ptr<sim::SimChannel> channel = std::make_shared<sim::SimChannel>(ecu, clock);
  // QPointer fields become null if the window is deleted, so the ASSERT_TRUE checks below catch a
  // window that was never made or already gone.
  QPointer<TfrmMapEdit> editor;
  QPointer<TfrmMonitor1> monitor;
};

TEST_F(ScreenPlacement, EveryWindowOpensOnTheScreenAndSavesWhatItShowed) {
  const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
  const std::string big = std::to_string(INT_MAX);
  const std::string small = std::to_string(INT_MIN);
  struct Case {
    std::string width, height, left, top, split, position;
  };
  // Each case fills every stored field with one kind of bad value: the int extremes, sizes far
  // past any screen, or a window far off to the top left with a negative split.
  const Case cases[] = {
      {big, big, big, big, big, big},
      {small, small, small, small, small, small},
      {"100000", "100000", "0", "0", "100000", "100000"},
      {"700", "500", "-32767", "-32767", "-2", std::to_string(-32767 * 65536 - 32767)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.width + " " + c.left + " " + c.split);
    IniFile& ini = globals.SettingsFile;
    // Fresh settings for each case, so one case's saved bounds cannot feed the next.
    ini = IniFile();
    const auto place = [&](std::string_view s) {
      ini.WriteString(s, "Width", c.width);
      ini.WriteString(s, "Height", c.height);
      ini.WriteString(s, "Left", c.left);
      ini.WriteString(s, "Top", c.top);
    };
    place("Main");
    ini.WriteString("Monitor1", "Position", c.position);
    Open();
    ASSERT_TRUE(test::ServeUntil(dispatcher, [&] { return window->Controller()->Connected(); }));
    // The editor's section is named by its map, which is known only once the controller is
    // connected, so its bounds are written after Open.
    const std::string section = window->Controller()->GetMap(miMainIgnitionMap)->GetName();
    place(section);
    ini.WriteString(section, "Split", c.split);
    // Triggering the actions opens both windows the way the program does, reading the bounds just
    // stored.
    window->actIgnitionMap->trigger();
    window->actMonitor1->trigger();
    ASSERT_TRUE(editor);
    ASSERT_TRUE(monitor);
    // The frames too: a title bar off the screen could not be dragged back.
    for (QWidget* w : std::initializer_list<QWidget*>{window.get(), editor, monitor})
      EXPECT_TRUE(screen.contains(w->frameGeometry()))
          << w->windowTitle().toStdString() << Str(w->frameGeometry());
    for (int pane : editor->splitChartGrid->sizes()) EXPECT_GT(pane, 0);

    // What is saved back is what the windows showed, not the stored numbers.
    const QRect main = window->geometry();
    const QRect edit = editor->geometry();
    window->close();
    window.reset();
    EXPECT_EQ(ini.ReadInteger("Main", "Width", 0), main.width());
    EXPECT_EQ(ini.ReadInteger("Main", "Left", 0), main.left());
    EXPECT_EQ(ini.ReadInteger(section, "Height", 0), edit.height());
    EXPECT_EQ(ini.ReadInteger(section, "Top", 0), edit.top());
  }
}

}  // namespace
}  // namespace ruz
