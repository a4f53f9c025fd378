// ctest-labels: threaded
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QPointer>
#include <algorithm>
#include <memory>
#include <string>
#include <utility>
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

// A main map as the program leaves it in a unit: the rows below idle (0 and
// 500 rpm) hold the ECU's fixed advance (raw -34), the others raw.
std::vector<std::uint8_t> MainTable(std::uint8_t raw) {
  std::vector<std::uint8_t> t = sim::SimEcuTables::Default25x1(0);
  for (std::size_t i = 0; i < 25; ++i) {
    t[8 + 2 * i] = i < 2 ? 0xDE : raw;
    t[9 + 2 * i] = i < 2 ? 0xFF : 0;
  }
  return t;
}

// Edits applied to one unit, then the channel unplugged and a unit plugged
// in again. Another unit (another firmware, or the same firmware with
// another burn's identifier) is a new history: its cells are read and undo
// is off, so nothing of the first unit's reaches it, with Track on or
// through Apply. The same unit again keeps the history: undo goes back over
// the edits made on it, and Apply gives it its table from before them; also
// when a configuration change burned it meanwhile (the burn stores the
// program's identifier).
struct UnitCase {
  const char* what;
  std::string identity;
  bool otherIdentifier;
  bool burned;
  bool another;
};

class UnitPluggedIn : public MapEditorFromMainWindow,
                      public ::testing::WithParamInterface<UnitCase> {};

TEST_P(UnitPluggedIn, UndoReachesOnlyCellsOfTheUnitConnected) {
  const UnitCase& c = GetParam();
  CatchShown();
  tables.SetTable(0, MainTable(0));
  ASSERT_TRUE(Serve([&] { return C().Connected() && C().ParamsRead(); }));
  window->actIgnitionMap->trigger();
  QPointer<TfrmMapEdit> editor = dynamic_cast<TfrmMapEdit*>(window->MapEditor(miMainIgnitionMap));
  ASSERT_TRUE(editor);
  ASSERT_TRUE(Serve([&] { return !editor->Core().EcuReadPending(); }));
  const std::vector<std::uint8_t> first = tables.Table(0);
  const double firstCell = tables.Cell(0, 3, 0) * 360.0 / 4096;
  const auto writeTables = [&] { return ecu.CountOf(EcuCmd::WriteTable); };

  // Two edits on the first unit, each applied.
  for (const auto& [cell, degrees] : {std::pair{3, "15"}, std::pair{5, "25"}}) {
    editor->Map().Info().Selection[0] = {static_cast<std::int16_t>(cell),
                                         static_cast<std::int16_t>(cell), 0};
    editor->Map().Info().Selection[1] = {0, 0, 0};
    editor->Core().SelectionChanged();
    prompts->InputAnswers.push_back(degrees);
    editor->actSetValue->trigger();
    const std::size_t written = writeTables();
    editor->actApply->trigger();
    ASSERT_TRUE(Serve([&] { return writeTables() > written && !editor->Core().EcuModified(); }));
    clock.advance(TMapEditCore::kUndoSnapshotDelayMs);
  }
  ASSERT_NE(tables.Table(0), first);
  if (c.burned) {
    const std::size_t burns = ecu.BurnCount();
    TEngineSetup e = C().GetEngineSetup();
    e.SetSoftCutoff(e.SoftCutoff() - 500);
    C().SetEngineSetup(e);
    ASSERT_EQ(ecu.BurnCount(), burns + 1);
  }

  channel->Unplug();
  ASSERT_TRUE(Serve([&] { return !editor->Core().Connected(); }));
  if (c.another) {
    // Its main map at 10 degrees (10 / 360 * 4096 = 113.8).
    tables.SetTable(0, MainTable(114));
    ecu.SetIdentity(c.identity);
    if (c.otherIdentifier) {
      std::vector<std::uint8_t> record(20, 0x5A);
      std::copy(sim::SimEcu::kConfigMagic.begin(), sim::SimEcu::kConfigMagic.end(), record.begin());
      ecu.SetConfigRecord(record);
    }
  }
  const std::vector<std::uint8_t> plugged = tables.Table(0);
  channel->Plug();
  ASSERT_TRUE(Serve([&] {
    return C().Connected() && C().ParamsRead() && editor->Core().Connected() &&
           !editor->Core().EcuReadPending();
  }));
  EXPECT_EQ(C().GetIdentityLine(), c.identity);
  EXPECT_NEAR(editor->Map().Rows()[3][0], tables.Cell(0, 3, 0) * 360.0 / 4096, 0.1);

  if (c.another) {
    EXPECT_FALSE(editor->actUndo->isEnabled());
    // Undone with Track on, then applied: the unit keeps its own table.
    editor->actTrack->trigger();
    ASSERT_TRUE(editor->actTrack->isChecked());
    for (int i = 0; i < 3; ++i) editor->actUndoExecute();
    const std::size_t written = writeTables();
    editor->Core().ApplyExecute();
    ASSERT_TRUE(Serve([&] { return writeTables() > written; }));
    EXPECT_EQ(tables.Table(0), plugged);
  } else {
    int undos = 0;
    while (editor->actUndo->isEnabled() && undos < 20) {
      editor->actUndo->trigger();
      ++undos;
    }
    EXPECT_GE(undos, 2);
    EXPECT_NEAR(editor->Map().Rows()[3][0], firstCell, 0.1);
    const std::size_t written = writeTables();
    editor->actApply->trigger();
    ASSERT_TRUE(Serve([&] { return writeTables() > written; }));
    EXPECT_EQ(tables.Table(0), first);
  }
  EXPECT_TRUE(shown.empty());
  EXPECT_TRUE(tables.Errors().empty());
  EXPECT_TRUE(ecu.Violations().empty());
}

INSTANTIATE_TEST_SUITE_P(
    Cases, UnitPluggedIn,
    ::testing::Values(UnitCase{"AnotherFirmware", "QVIREN R3.04", false, false, true},
                      UnitCase{"AnotherBurnIdentifier", "QVIREN R3.02", true, false, true},
                      UnitCase{"TheSameUnit", "QVIREN R3.02", false, false, false},
                      UnitCase{"TheSameUnitBurnedMeanwhile", "QVIREN R3.02", false, true, false}),
    [](const ::testing::TestParamInfo<UnitCase>& param) { return std::string(param.param.what); });

}  // namespace
}  // namespace ruz
