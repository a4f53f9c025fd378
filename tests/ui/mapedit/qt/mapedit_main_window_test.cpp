// ctest-labels: threaded
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QPointer>
#include <memory>
#include <string>
#include <vector>

#include "base/Clock.h"
#include "base/Dispatcher.h"
#include "ecu/link/EcuCommand.h"
#include "ecu/link/QmvGlobals.h"
#include "ecu/maps/DefaultMaps.h"
#include "sim/EcuRig.h"
#include "sim/SimChannel.h"
#include "sim/SimEcu.h"
#include "sim/SimEcuTables.h"
#include "ui/mapedit/qt/MapEditForm.h"
#include "ui/mapedit/qt/MapGridWidget.h"
#include "ui/qt/Ecu1Form.h"
#include "ui/qt/MainWindowHarness.h"

namespace ruz {
namespace {

// The main window with its communication thread on the simulated ECU, the
// map actions opening real editors.
class MapEditorFromMainWindow : public test::MainWindowFixture {
 protected:
  void SetUp() override {
    clock.setAutoAdvance(true);
    channel = std::make_shared<sim::SimChannel>(ecu, clock);
    TMainWindowDeps deps;
    deps.CreateChannel = [this] { return channel; };
    deps.Windows.CreateMapEditor = [this](TController& c, std::uint8_t id) -> QWidget* {
      ++created;
      auto* w = new TfrmMapEdit(MapEditDeps(c, id, clock));
      w->show();
      return w;
    };
    // An ECU holds its maps.
    tables.SetTable(0, sim::SimEcuTables::Default25x1(0));
    tables.SetTable(1, sim::SimEcuTables::Default25x1(1));
    Show(std::move(deps), clock);
  }
  void TearDown() override { window.reset(); }
  // From here on, what the program's exception display shows goes to shown.
  void CatchShown() {
    dispatcher.setErrorHandler([this](std::exception_ptr e) {
      try {
        std::rethrow_exception(e);
      } catch (const std::exception& ex) {
        shown.push_back(ex.what());
      }
    });
  }

  FakeClock clock;
  // On the clock: a command left half sent is dropped after a silence.
  sim::SimEcu ecu{&clock};
  sim::SimEcuTables tables{ecu};
  std::shared_ptr<sim::SimChannel> channel;
  int created = 0;
  std::vector<std::string> shown;
};

TEST_F(MapEditorFromMainWindow, OneEditorPerMapFollowsTheEcuAndAppliesThroughTheThread) {
  ASSERT_TRUE(Serve([&] { return C().Connected() && C().ParamsRead(); }));
  ASSERT_TRUE(window->actIgnitionMap->isEnabled());
  window->actIgnitionMap->trigger();
  QPointer<TfrmMapEdit> editor = dynamic_cast<TfrmMapEdit*>(window->MapEditor(miMainIgnitionMap));
  ASSERT_TRUE(editor);
  EXPECT_TRUE(editor->isVisible());
  EXPECT_EQ(editor->windowTitle().toStdString(), "Brintel Jr - " + editor->Map().GetName());
  // Connected when opened: live bands, and the map is read from the ECU
  // through the thread before anything can be written.
  EXPECT_EQ(editor->Grid()->Geometry().LiveBandWidth(), TMapGridGeometry::kLiveBandWidth);
  EXPECT_FALSE(editor->actTrack->isEnabled());
  ASSERT_TRUE(Serve([&] { return !editor->Core().EcuReadPending(); }));
  EXPECT_TRUE(editor->actTrack->isEnabled());

  // Closing only hides it; the action shows the same editor again.
  editor->close();
  EXPECT_FALSE(editor->isVisible());
  window->actIgnitionMap->trigger();
  EXPECT_EQ(created, 1);
  ASSERT_TRUE(editor);
  EXPECT_TRUE(editor->isVisible());

  // An edit applied goes out with the next poll cycle.
  editor->Map().Info().Selection[0] = {3, 3, 0};
  editor->Map().Info().Selection[1] = {0, 0, 0};
  editor->Core().SelectionChanged();
  prompts->InputAnswers.push_back("15");
  editor->actSetValue->trigger();
  ASSERT_TRUE(editor->actApply->isEnabled());
  EXPECT_EQ(editor->Core().CellStatus(3, 0), dpsFileModified | dpsEcuModified);
  editor->actApply->trigger();
  // 15 / 360 * 4096 = 170.7
  ASSERT_TRUE(Serve([&] { return tables.Cell(0, 3, 0) == 171; }));
  EXPECT_TRUE(tables.Errors().empty());
  // The mark goes once the ECU has acknowledged the write.
  ASSERT_TRUE(Serve([&] { return editor->Core().CellStatus(3, 0) == dpsFileModified; }));
  EXPECT_FALSE(editor->Core().EcuModified());
  editor->Map().Rows()[3][0] = 0;
  editor->Map().ReadFromEcu();
  EXPECT_NEAR(editor->Map().Rows()[3][0], 15, 0.1);
  EXPECT_TRUE(prompts->Errors.empty());

  // A write the ECU never acknowledges: the user hears of it, the mark stays
  // and Apply comes back.
  CatchShown();
  prompts->InputAnswers.push_back("20");
  editor->actSetValue->trigger();
  ecu.AddFault({EcuCmd::WriteTable, sim::SimEcu::FaultKind::NoEcho, -1, 0, true});
  editor->actApply->trigger();
  EXPECT_FALSE(editor->actApply->isEnabled());
  ASSERT_TRUE(Serve([&] { return editor->actApply->isEnabled(); }));
  EXPECT_EQ(shown, std::vector<std::string>{"Time out on USB"});
  EXPECT_EQ(editor->Core().CellStatus(3, 0), dpsFileModified | dpsEcuModified);
  // The poll goes on: the connection was never lost.
  const std::size_t polls = ecu.CountOf(EcuCmd::ReadInputs);
  ASSERT_TRUE(Serve([&] { return ecu.CountOf(EcuCmd::ReadInputs) >= polls + 2; }));
  EXPECT_TRUE(C().Connected());
  EXPECT_FALSE(editor->Core().EcuReadPending());
  EXPECT_EQ(shown.size(), 1u);

  // The main window frees its editors when it closes; the editor's place
  // is kept under the map's name.
  const std::string section = editor->Map().GetName();
  window->FormClose();
  EXPECT_TRUE(editor.isNull());
  EXPECT_GT(globals.SettingsFile.ReadInteger(section, "Width", 0), 0);
}

// The parameter read that the main window starts on connecting times out:
// the open editor hears of the connection all the same, reads its map and
// can apply, and the user is told why the parameters are missing.
TEST_F(MapEditorFromMainWindow, AParameterReadThatTimesOutStillTellsTheEditorOfTheConnection) {
  CatchShown();
  ecu.AddFault({EcuCmd::ReadParams, sim::SimEcu::FaultKind::NoEcho, 0, 0, true});
  window->actIgnitionMap->trigger();
  QPointer<TfrmMapEdit> editor = dynamic_cast<TfrmMapEdit*>(window->MapEditor(miMainIgnitionMap));
  ASSERT_TRUE(editor);
  ASSERT_TRUE(Serve([&] { return C().Connected() && !shown.empty(); }));
  EXPECT_FALSE(C().ParamsRead());
  EXPECT_EQ(shown, (std::vector<std::string>{"Time out on USB"}));
  ASSERT_TRUE(Serve([&] { return !editor->Core().EcuReadPending(); }));
  EXPECT_TRUE(editor->Core().Connected());
  EXPECT_TRUE(editor->actTrack->isEnabled());
}

// A tracked edit still queued on a slow link when the channel goes is lost:
// the user is told, the cell keeps its mark, Apply comes back, and the ECU's
// table is as it was.
TEST_F(MapEditorFromMainWindow, ATrackedWriteLostWithTheChannelBringsApplyBack) {
  CatchShown();
  ASSERT_TRUE(Serve([&] { return C().Connected() && C().ParamsRead(); }));
  window->actIgnitionMap->trigger();
  QPointer<TfrmMapEdit> editor = dynamic_cast<TfrmMapEdit*>(window->MapEditor(miMainIgnitionMap));
  ASSERT_TRUE(editor);
  ASSERT_TRUE(Serve([&] { return !editor->Core().EcuReadPending(); }));
  editor->actTrack->trigger();
  ASSERT_TRUE(editor->actTrack->isChecked());
  EXPECT_FALSE(editor->actApply->isEnabled());
  const std::vector<std::uint8_t> table = tables.Table(0);
  const auto writes = [&] {
    return ecu.CountOf(EcuCmd::WriteTable) + ecu.CountOf(EcuCmd::WriteCells);
  };
  const std::size_t written = writes();

  ecu.SetReportDelayMs(40);
  // Edited while the thread waits for this thread after its input read: the
  // write is queued, and it is still queued when the channel goes.
  const std::size_t polls = ecu.CountOf(EcuCmd::ReadInputs);
  ASSERT_TRUE(Serve([&] { return ecu.CountOf(EcuCmd::ReadInputs) > polls; }));
  ASSERT_TRUE(sim::WaitFor([&] {
    return ecu.LoggedCodes().back() == EcuCmd::ReadInputs && dispatcher.pendingCount() > 0;
  }));
  editor->Map().Info().Selection[0] = {3, 3, 0};
  editor->Map().Info().Selection[1] = {0, 0, 0};
  editor->Core().SelectionChanged();
  prompts->InputAnswers.push_back("15");
  editor->actSetValue->trigger();
  ASSERT_EQ(C().CommThread()->QueueCount(), 1u);
  EXPECT_EQ(editor->Core().CellStatus(3, 0), dpsFileModified);

  // Whatever the user hears was posted before the replacement returned.
  C().SetChannel(nullptr);
  dispatcher.processPending();
  EXPECT_EQ(shown, std::vector<std::string>{"No device connected"});
  EXPECT_TRUE(editor->actApply->isEnabled());
  EXPECT_EQ(editor->Core().CellStatus(3, 0), dpsFileModified | dpsEcuModified);
  EXPECT_TRUE(editor->Core().EcuModified());
  EXPECT_EQ(tables.Table(0), table);
  EXPECT_EQ(writes(), written);
}

}  // namespace
}  // namespace ruz
