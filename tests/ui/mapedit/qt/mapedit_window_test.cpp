#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QImage>
#include <QLabel>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QPointer>
#include <QScrollBar>
#include <QSlider>
#include <QSplitter>
#include <QTest>
#include <QTimer>
#include <QToolBar>
#include <QToolButton>
#include <algorithm>
#include <cstdio>
#include <deque>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/Dispatcher.h"
#include "ecu/link/EcuCommand.h"
#include "ecu/link/QmvGlobals.h"
#include "ecu/link/TController.h"
#include "ecu/maps/DefaultMaps.h"
#include "sim/SimChannel.h"
#include "sim/SimEcu.h"
#include "sim/SimEcuTables.h"
#include "ui/UserPrompts.h"
#include "ui/mapedit/MapChart.h"
#include "ui/mapedit/MapGridFormat.h"
#include "ui/mapedit/qt/MapChartWidget.h"
#include "ui/mapedit/qt/MapEditForm.h"
#include "ui/mapedit/qt/MapGridWidget.h"
#include "ui/qt/ConfigQVIRENForm.h"

namespace ruz {
namespace {

class Prompts final : public IUserPrompts {
 public:
  std::deque<std::optional<std::string>> answers;  // nothing: Cancel
  std::vector<std::string> asked;
  std::vector<std::string> errors;
  bool Confirm(const std::string&) override { return false; }
  bool InputQuery(const std::string& caption, const std::string& prompt,
                  std::string& value) override {
    asked.push_back(caption + ": " + prompt + " [" + value + "]");
    if (answers.empty()) {
      ADD_FAILURE() << "unexpected input box: " << prompt;
      return false;
    }
    auto a = answers.front();
    answers.pop_front();
    if (!a) return false;
    value = *a;
    return true;
  }
  void ShowError(const std::string& text) override { errors.push_back(text); }
  void ShowMessage(const std::string& text) override { messages.push_back(text); }
  std::vector<std::string> messages;
};

// The editor of the main ignition map on the simulated ECU; the controller
// has no communication thread, so every command goes out at once.
class MapEditWindow : public ::testing::Test {
 protected:
  void SetUp() override {
    clock.setAutoAdvance(true);
    channel->Open();
    c.SetChannel(channel);
    globals.Controller = &c;
    map = c.GetMap(miMainIgnitionMap);
    ASSERT_TRUE(map);
    // An ECU holds its maps.
    tables.SetTable(0, sim::SimEcuTables::Default25x1(0));
    tables.SetTable(1, sim::SimEcuTables::Default25x1(1));
  }
  void TearDown() override {
    delete window.data();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    if (!file.empty()) std::filesystem::remove(file);
  }
  void Open() {
    TMapEditDeps deps;
    deps.Controller = &c;
    deps.Globals = &globals;
    deps.MapId = miMainIgnitionMap;
    deps.Prompts = prompts;
    deps.UndoClock = &clock;
    deps.PickMapFile = [this](bool save) {
      picks.push_back(save);
      return file;
    };
    window = new TfrmMapEdit(std::move(deps));
    window->show();
    Events();
  }
  void Connect() {
    c.SetIdentityLine("QVIREN R3.02");
    c.ReadConfiguration();
    ASSERT_TRUE(c.Connected());
  }
  void Events() { QCoreApplication::processEvents(); }
  // The main ignition map over 16 throttle points (advanced mode, the
  // ECU's flag set); call after Connect.
  void UseThrottleMap() {
    c.SetAdvancedMapSource([] { return true; });
    ecu.SetParams({637, 0x0005, 7340, 7690, 0, 0});
    c.ReadParamWords();
    map = c.GetMap(miMainIgnitionMap);
    ASSERT_EQ(map->YAxis().size(), 16u);
    // The ECU's table has the same shape.
    map->SendToEcu();
    ecu.ClearLog();
  }
  // Pixels of a widget that are clearly red.
  static int RedPixels(QWidget* w) {
    const QImage img = w->grab().toImage();
    int n = 0;
    for (int y = 0; y < img.height(); ++y)
      for (int x = 0; x < img.width(); ++x) {
        const QColor col = img.pixelColor(x, y);
        n += col.red() > 180 && col.green() < 90 && col.blue() < 90 ? 1 : 0;
      }
    return n;
  }
  // A selection of X first..last and Y first..last, hard edges.
  void SelectCells(int x0, int x1, int y0, int y1) {
    map->Info().Selection[0] = {static_cast<std::int16_t>(x0), static_cast<std::int16_t>(x1), 0};
    map->Info().Selection[1] = {static_cast<std::int16_t>(y0), static_cast<std::int16_t>(y1), 0};
    window->Core().SelectionChanged();
    window->SelectionChanged(0);
  }
  // The legend lies inside the chart and a click on its top row picks the
  // last series.
  void ExpectLegendRowsClickable(int rows) {
    TMapChart* chart = window->Chart();
    const TChartLegend& legend = chart->Legend();
    ASSERT_EQ(static_cast<int>(chart->Geometry().Series().size()), rows);
    EXPECT_GE(legend.Top, 0);
    EXPECT_LE(legend.Bottom, chart->height());
    const int top = legend.RowTop(rows - 1);
    chart->ChartMouseDown(QPoint(legend.Left + 5, top + 2), {});
    chart->ChartMouseUp();
    const TMapSelection sel =
        map->Info().Selection[static_cast<std::size_t>(window->Core().RowAxis())];
    EXPECT_EQ(sel.Start, rows - 1);
    EXPECT_EQ(sel.End, rows - 1);
  }
  float Cell(int x, int y) const {
    return map->Rows()[static_cast<std::size_t>(x)][static_cast<std::size_t>(y)];
  }
  // The colour the grid paints at a pixel, as a TColor.
  std::int32_t GridPixel(int x, int y) {
    const QImage img = window->Grid()->grab().toImage();
    const QColor col = img.pixelColor(x, y);
    return col.red() | (col.green() << 8) | (col.blue() << 16);
  }
  // The ECU's table: an advance curve 6.5 + i degrees; the program's map is
  // all zero afterwards, as after a fresh start.
  void EcuHoldsACurve() {
    for (std::size_t i = 0; i < map->Rows().size(); ++i)
      for (auto& v : map->Rows()[i]) v = 6.5f + static_cast<float>(i);
    map->SendToEcu();
    ecuTable = tables.Table(0);
    ASSERT_FALSE(ecuTable.empty());
    ecuCells.clear();
    for (std::size_t i = 0; i < map->Rows().size(); ++i) ecuCells.push_back(tables.Cell(0, i, 0));
    for (auto& r : map->Rows()) std::fill(r.begin(), r.end(), 0.0f);
  }
  // What the ECU holds in cell i, read back through the controller.
  double EcuValue(std::size_t i) {
    TMapObject& m = *map;
    const TMapFormattedValues kept = m.Rows();
    m.ReadFromEcu();
    const double v = m.Rows()[i][0];
    m.Rows() = kept;
    return v;
  }
  std::string TempFile() {
    file = (std::filesystem::temp_directory_path() /
            ("mapedit_test_" + std::to_string(::getpid()) + ".map"))
               .string();
    return file;
  }

  QueueDispatcher dispatcher;
  FakeClock clock;
  sim::SimEcu ecu{&clock};
  sim::SimEcuTables tables{ecu};
  std::shared_ptr<sim::SimChannel> channel = std::make_shared<sim::SimChannel>(ecu, clock);
  TController c{dispatcher, clock};
  TProgramGlobals globals;
  std::shared_ptr<TMapObject> map;
  std::shared_ptr<Prompts> prompts = std::make_shared<Prompts>();
  std::vector<bool> picks;
  std::string file;
  std::vector<std::uint8_t> ecuTable;  // the ECU's table before the editor
  std::vector<std::int32_t> ecuCells;
  QPointer<TfrmMapEdit> window;
};

TEST(MapEditFilter, MapFileFilterInQtSyntax) {
  EXPECT_EQ(QtFileFilter(kMapFileFilter), "Map files (*.map);;All files (*)");
  EXPECT_EQ(QtFileFilter("Text|*.txt;*.log"), "Text (*.txt *.log)");
}

TEST_F(MapEditWindow, OpensAsDesignedAndKeepsItsPlaceUnderTheMapsName) {
  Open();
  EXPECT_EQ(window->windowTitle().toStdString(), "Brintel Jr - " + map->GetName());
  EXPECT_EQ(window->Grid()->Geometry().ColCount(), static_cast<int>(map->XAxis().size()) + 1);
  EXPECT_EQ(window->Grid()->Geometry().RowCount(), static_cast<int>(map->YAxis().size()) + 1);
  EXPECT_EQ(window->Chart()->Geometry().Series().size(), map->YAxis().size());
  for (QAction* a : {window->actUndo, window->actRedo, window->actTrack, window->actRead,
                     window->actCopy, window->actPaste})
    EXPECT_FALSE(a->isEnabled()) << a->text().toStdString();
  EXPECT_EQ(window->Core().UndoCount(), 1u);
  EXPECT_EQ(window->lblGridX->text().toStdString(), map->Info().Titles[0]);

  window->resize(640, 480);
  window->move(30, 40);
  Events();
  window->Core().SetScaleAmount(1.5);
  delete window.data();
  const std::string s = map->GetName();
  IniFile& ini = globals.SettingsFile;
  EXPECT_EQ(ini.ReadInteger(s, "Width", 0), 640);
  EXPECT_EQ(ini.ReadInteger(s, "Height", 0), 480);
  EXPECT_EQ(ini.ReadInteger(s, "State", -1), 0);
  EXPECT_EQ(ini.ReadFloat(s, "Scale", 0), 1.5);
  EXPECT_EQ(ini.ReadFloat(s, "Add", 0), 1.0);
  EXPECT_TRUE(ini.ReadBool(s, "Grid", false));
  // The map's listener is gone with the window.
  c.NotifyListeners(ecConnection | ecLiveData | ecFileState);

  // Saved minimised: back in the normal state with the saved bounds.
  ini.WriteInteger(s, "State", 1);
  Open();
  EXPECT_FALSE(window->isMinimized());
  EXPECT_EQ(window->width(), 640);
  EXPECT_EQ(window->Core().ScaleAmount(), 1.5);

  // Saved maximised: opens maximised, and keeps its normal bounds.
  delete window.data();
  ini.WriteInteger(s, "State", 2);
  Open();
  EXPECT_TRUE(window->isMaximized());
  delete window.data();
  EXPECT_EQ(ini.ReadInteger(s, "State", -1), 2);
  EXPECT_EQ(ini.ReadInteger(s, "Width", 0), 640);
  EXPECT_EQ(ini.ReadInteger(s, "Height", 0), 480);
}

// The chart came back lower at each opening, until nothing of it was left:
// the stored split was shared out over the window's height, not the
// splitter's.
TEST_F(MapEditWindow, TheSplitBetweenChartAndGridIsKeptFromOneOpeningToTheNext) {
  Open();
  const QList<int> sizes = window->splitChartGrid->sizes();
  ASSERT_EQ(sizes.size(), 2);
  window->splitChartGrid->setSizes({220, sizes[0] + sizes[1] - 220});
  Events();
  ASSERT_EQ(window->splitChartGrid->sizes()[0], 220);
  for (int i = 0; i < 3; ++i) {
    delete window.data();
    Open();
    EXPECT_EQ(window->splitChartGrid->sizes()[0], 220) << i;
  }
}

TEST_F(MapEditWindow, AMapWithOneXPointShowsYAlongTheColumns) {
  map->Info().Axes[0] = {1000};
  map->NormaliseRows();
  Open();
  EXPECT_EQ(window->Core().ColumnAxis(), 1);
  EXPECT_EQ(window->Grid()->Geometry().ColCount(), static_cast<int>(map->YAxis().size()) + 1);
}

TEST_F(MapEditWindow, KeysEditTheSelectionAndUndoRestoresIt) {
  Open();
  SelectCells(2, 3, 0, 0);
  const float before = Cell(2, 0);
  const float outside = Cell(5, 0);
  window->Grid()->setFocus();
  for (int i = 0; i < 3; ++i) QTest::keyClick(window->Grid(), Qt::Key_Plus);
  Events();
  const float span = static_cast<float>(window->Chart()->Geometry().Vertical().Max -
                                        window->Chart()->Geometry().Vertical().Min);
  EXPECT_NEAR(Cell(2, 0), before + span * 3 / 200, 1e-3);
  EXPECT_EQ(Cell(5, 0), outside);
  // Not connected: the file mark only, the grid and chart follow the cell.
  EXPECT_EQ(window->Core().CellStatus(2, 0), dpsFileModified);
  EXPECT_FLOAT_EQ(static_cast<float>(window->Chart()->Geometry().Series()[0].Points[2].second),
                  Cell(2, 0));
  const int col = window->Grid()->Geometry().GridCol(2);
  const int row = window->Grid()->Geometry().GridRow(0);
  EXPECT_EQ(
      window->Grid()->Geometry().Cell(col, row),
      FormatCellText(Cell(2, 0), map->Info().Decimals, window->Grid()->Geometry().CellTextWidth()));
  EXPECT_TRUE(window->actUndo->isEnabled());
  EXPECT_TRUE(window->timUndoSnapshot->isActive());

  // Undo while the snapshot is pending takes it first, then goes back.
  window->actUndo->trigger();
  EXPECT_FLOAT_EQ(Cell(2, 0), before);
  EXPECT_TRUE(window->actRedo->isEnabled());
  window->actRedo->trigger();
  EXPECT_NEAR(Cell(2, 0), before + span * 3 / 200, 1e-3);
}

TEST_F(MapEditWindow, TheUndoTimerTakesTheSnapshotWhenItsTimeHasCome) {
  Open();
  SelectCells(1, 1, 0, 0);
  window->actAdd->trigger();
  ASSERT_TRUE(window->Core().UndoTimerEnabled());
  // The timer firing early (its interval is real time) takes nothing yet
  // and waits again.
  window->timUndoSnapshot->start(0);
  Events();
  EXPECT_TRUE(window->Core().UndoTimerEnabled());
  EXPECT_TRUE(window->timUndoSnapshot->isActive());
  clock.advance(TMapEditCore::kUndoSnapshotDelayMs);
  window->timUndoSnapshot->start(0);
  Events();
  EXPECT_FALSE(window->Core().UndoTimerEnabled());
  EXPECT_EQ(window->Core().UndoCount(), 2u);
  EXPECT_FALSE(window->timUndoSnapshot->isActive());
}

TEST_F(MapEditWindow, PaintsSelectedAndChangedCellsAsTheLookSays) {
  Open();
  window->resize(900, 700);
  Events();
  SelectCells(1, 2, 0, 0);
  window->actAdd->trigger();
  Events();
  const TMapGridGeometry& g = window->Grid()->Geometry();
  const TPixelRect sel = g.CellRect(g.GridCol(2), g.GridRow(0));
  const TPixelRect plain = g.CellRect(g.GridCol(4), g.GridRow(0));
  ASSERT_FALSE(sel.Empty());
  ASSERT_FALSE(plain.Empty());
  // Selected and changed from the file: $FF7575 darker by $3030.
  EXPECT_EQ(GridPixel(sel.Right - 2, sel.Top + 1),
            kGridSelectedBackground - kGridFileModifiedShade);
  EXPECT_EQ(GridPixel(plain.Right - 2, plain.Top + 1), kGridCellBackground);
  const TPixelRect header = g.CellRect(g.GridCol(2), 0);
  EXPECT_EQ(GridPixel(header.Left + 1, header.Top + 1), kGridSelectedBackground);
}

// What the ECU ends with after each way of writing from an editor. The ECU
// holds an advance curve of 6.5 to 30.5 degrees; the program's copy of the
// map is all zero, as after a fresh start.
TEST_F(MapEditWindow, AFreshEditorWritesNothingTheEcuDidNotGive) {
  for (const bool track : {false, true}) {
    SCOPED_TRACE(track ? "Track" : "Apply");
    Connect();
    EcuHoldsACurve();
    Open();
    EXPECT_NEAR(Cell(3, 0), 9.5, 0.1);  // the editor shows the ECU's cells
    const TMapFormattedValues read = map->Rows();
    EXPECT_TRUE(window->actTrack->isEnabled());
    (track ? window->actTrack : window->actApply)->trigger();
    EXPECT_EQ(tables.Table(0), ecuTable);
    // The history starts at the cells read: nothing to undo or redo, and
    // going past the actions changes nothing either.
    EXPECT_FALSE(window->actUndo->isEnabled());
    EXPECT_FALSE(window->actRedo->isEnabled());
    for (const auto step : {&TfrmMapEdit::actUndoExecute, &TfrmMapEdit::actRedoExecute}) {
      (window->*step)();
      EXPECT_EQ(map->Rows(), read);
      window->Core().ApplyExecute();
      EXPECT_EQ(tables.Table(0), ecuTable);
    }
    EXPECT_TRUE(prompts->errors.empty());
    delete window.data();
  }
}

// Edits, applied or tracked, and a Read in between: undone to the start,
// the cells are those read at opening, and the ECU ends with its own table.
TEST_F(MapEditWindow, ASessionUndoneToItsStartEndsAtTheCellsRead) {
  for (const bool track : {false, true}) {
    SCOPED_TRACE(track ? "Track" : "Apply");
    Connect();
    EcuHoldsACurve();
    Open();
    const TMapFormattedValues read = map->Rows();
    if (track) window->actTrack->trigger();
    SelectCells(4, 5, 0, 0);
    prompts->answers.push_back("20");
    window->actSetValue->trigger();
    if (!track) window->actApply->trigger();
    clock.advance(TMapEditCore::kUndoSnapshotDelayMs);
    window->actAdd->trigger();
    // A Read in the session (tracked, Read is off: nothing differs).
    window->actReadExecute();
    if (!track) {
      ASSERT_NEAR(Cell(4, 0), 20, 0.1);  // the add was not applied
    }
    clock.advance(TMapEditCore::kUndoSnapshotDelayMs);
    SelectCells(8, 8, 0, 0);
    window->actAdd->trigger();
    if (!track) window->actApply->trigger();
    int undos = 0;
    while (window->actUndo->isEnabled() && undos < 20) {
      window->actUndo->trigger();
      ++undos;
    }
    EXPECT_GE(undos, 3);
    EXPECT_EQ(map->Rows(), read);
    if (!track) window->actApply->trigger();
    EXPECT_EQ(tables.Table(0), ecuTable);
    EXPECT_TRUE(prompts->errors.empty());
    delete window.data();
  }
}

// Keyboard only: the editor opens on the grid, whose keys edit; the
// buttons' undo, redo, apply, read, track and the map file have keys of
// their own. Enter and Escape send nothing.
TEST_F(MapEditWindow, TheKeyboardAloneEditsAppliesAndReads) {
  Connect();
  EcuHoldsACurve();
  Open();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(window.data()));
  QApplication::setActiveWindow(window.data());
  ASSERT_TRUE(QTest::qWaitForWindowActive(window.data()));
  QWidget* grid = window->Grid();
  EXPECT_EQ(QApplication::focusWidget(), grid);
  const float read = Cell(4, 0);
  ASSERT_NEAR(read, 6.5f + 4, 0.1);  // read at opening
  const std::vector<std::uint8_t> table = tables.Table(0);
  const auto keys = [grid](Qt::Key k, Qt::KeyboardModifiers m = Qt::NoModifier) {
    QTest::keyClick(grid, k, m);
  };

  // The arrows move the selection to cell 4 (from the map's own selection).
  SelectCells(2, 2, 0, 0);
  keys(Qt::Key_Right);
  keys(Qt::Key_Right);
  Events();
  EXPECT_EQ(map->Info().Selection[0].Start, 4);
  keys(Qt::Key_Plus);
  keys(Qt::Key_Plus);
  const float edited = Cell(4, 0);
  EXPECT_GT(edited, read);
  for (const Qt::Key k : {Qt::Key_Return, Qt::Key_Enter, Qt::Key_Escape}) keys(k);
  Events();
  EXPECT_EQ(tables.Table(0), table);
  keys(Qt::Key_Z, Qt::ControlModifier);
  EXPECT_FLOAT_EQ(Cell(4, 0), read);
  keys(Qt::Key_Z, Qt::ControlModifier | Qt::ShiftModifier);
  EXPECT_FLOAT_EQ(Cell(4, 0), edited);
  EXPECT_EQ(tables.Table(0), table);

  keys(Qt::Key_Return, Qt::ControlModifier);  // Apply
  EXPECT_FALSE(window->actApply->isEnabled());
  EXPECT_NEAR(EcuValue(4), edited, 0.1);
  for (std::size_t i = 0; i < map->Rows().size(); ++i) {
    if (i != 4) {
      EXPECT_EQ(tables.Cell(0, i, 0), ecuCells[i]) << i;
    }
  }

  // Read brings the ECU's cells back over an edit of the screen only.
  keys(Qt::Key_Minus);
  keys(Qt::Key_Minus);
  keys(Qt::Key_Minus);
  EXPECT_LT(Cell(4, 0), edited);
  keys(Qt::Key_R, Qt::ControlModifier);
  EXPECT_NEAR(Cell(4, 0), edited, 0.1);

  // Track, then each key's edit goes out at once.
  keys(Qt::Key_T, Qt::ControlModifier);
  EXPECT_TRUE(window->actTrack->isChecked());
  keys(Qt::Key_Plus);
  EXPECT_NEAR(EcuValue(4), Cell(4, 0), 0.1);

  // The map file: saved and loaded through the keys.
  TempFile();
  keys(Qt::Key_S, Qt::ControlModifier);
  EXPECT_TRUE(std::filesystem::exists(file));
  keys(Qt::Key_O, Qt::ControlModifier);
  EXPECT_EQ(picks, (std::vector<bool>{true, false}));
  EXPECT_TRUE(prompts->errors.empty());
  EXPECT_TRUE(tables.Errors().empty());
}

TEST_F(MapEditWindow, AppliedOrTrackedEditsChangeOnlyTheirCellInTheEcu) {
  for (const bool track : {false, true}) {
    SCOPED_TRACE(track ? "Track" : "Apply");
    Connect();
    EcuHoldsACurve();
    Open();
    if (track) window->actTrack->trigger();
    SelectCells(4, 4, 0, 0);
    prompts->answers.push_back("20");
    window->actSetValue->trigger();
    EXPECT_EQ(window->Core().CellStatus(4, 0),
              track ? dpsFileModified : dpsFileModified | dpsEcuModified);
    if (!track) {
      ASSERT_TRUE(window->actApply->isEnabled());
      window->actApply->trigger();
      EXPECT_EQ(window->Core().CellStatus(4, 0), dpsFileModified);
      EXPECT_FALSE(window->actApply->isEnabled());
    }
    const std::size_t rows = map->XAxis().size();
    for (std::size_t i = 0; i < rows; ++i) {
      if (i != 4) {
        EXPECT_EQ(tables.Cell(0, i, 0), ecuCells[i]) << i;
      }
    }
    EXPECT_NE(tables.Cell(0, 4, 0), ecuCells[4]);
    EXPECT_NEAR(EcuValue(4), 20, 0.1);
    EXPECT_TRUE(tables.Errors().empty());
    EXPECT_TRUE(prompts->errors.empty());
    delete window.data();
  }
}

// A read that fails, by a reply that never comes or by one without the
// map's rows, decodes nothing: the editor shows cells the ECU never gave, and
// must not write them over its table.
TEST_F(MapEditWindow, AFailedReadKeepsApplyAndTrackOffUntilAReadSucceeds) {
  for (const bool emptyReply : {false, true}) {
    SCOPED_TRACE(emptyReply ? "0 rows" : "no reply");
    Connect();
    EcuHoldsACurve();
    if (emptyReply)
      tables.SetEmptyReplies(true);
    else
      ecu.AddFault({EcuCmd::ReadTable, sim::SimEcu::FaultKind::NoReply});
    Open();
    ASSERT_EQ(prompts->errors.size(), 1u);
    if (emptyReply) {
      EXPECT_EQ(prompts->errors[0], "Invalid table reply");
    }
    EXPECT_EQ(Cell(4, 0), 0);
    EXPECT_FALSE(window->actApply->isEnabled());
    EXPECT_FALSE(window->actTrack->isEnabled());
    EXPECT_TRUE(window->actRead->isEnabled());
    SelectCells(4, 4, 0, 0);
    window->Grid()->setFocus();
    QTest::keyClick(window->Grid(), Qt::Key_Plus);
    Events();
    const float edited = Cell(4, 0);
    EXPECT_GT(edited, 0);
    EXPECT_FALSE(window->actApply->isEnabled());
    window->actApply->trigger();
    window->Core().ApplyExecute();
    EXPECT_EQ(tables.Table(0), ecuTable);

    ecu.ClearFaults();
    tables.SetEmptyReplies(false);
    window->actRead->trigger();
    EXPECT_NEAR(Cell(4, 0), 10.5, 0.1);
    const TMapFormattedValues read = map->Rows();
    EXPECT_TRUE(window->actTrack->isEnabled());
    // The first read is where the history starts: the edit of the cells
    // nobody read is gone for good, with Track on too.
    EXPECT_FALSE(window->actUndo->isEnabled());
    window->actTrack->trigger();
    window->actUndoExecute();
    window->actRedoExecute();
    EXPECT_EQ(map->Rows(), read);
    window->Core().ApplyExecute();
    EXPECT_EQ(tables.Table(0), ecuTable);
    delete window.data();
    prompts->errors.clear();
  }
}

TEST_F(MapEditWindow, AConnectionThatComesUpReadsTheMapFirst) {
  Open();
  EXPECT_EQ(window->Grid()->Geometry().LiveBandWidth(), 0);
  EXPECT_FALSE(window->actRead->isEnabled());
  EXPECT_FALSE(window->actTrack->isEnabled());
  Connect();  // the controller's notice reaches the editor
  EXPECT_EQ(window->Grid()->Geometry().LiveBandWidth(), TMapGridGeometry::kLiveBandWidth);
  EXPECT_FALSE(window->actApply->isEnabled());
  EXPECT_FALSE(window->actTrack->isEnabled());
  EcuHoldsACurve();
  Events();  // the read runs once the notice is done
  EXPECT_NEAR(Cell(3, 0), 9.5, 0.1);
  EXPECT_TRUE(window->actTrack->isEnabled());
  EXPECT_TRUE(prompts->errors.empty());
}

// Edits made offline were edits of cells nobody read: once the connection's
// read has replaced them, neither Undo with Track on nor Apply brings them to
// the ECU.
TEST_F(MapEditWindow, EditsMadeOfflineNeverReachTheEcuThroughUndo) {
  Open();
  SelectCells(2, 3, 0, 0);
  prompts->answers.push_back("44");
  window->actSetValue->trigger();
  clock.advance(TMapEditCore::kUndoSnapshotDelayMs);
  window->actAdd->trigger();
  const TMapFormattedValues offline = map->Rows();
  Connect();
  // The ECU's own table, behind the editor's back.
  const TMapFormattedValues shown = map->Rows();
  EcuHoldsACurve();
  map->Rows() = shown;
  Events();
  ASSERT_NEAR(Cell(3, 0), 9.5, 0.1);
  const TMapFormattedValues read = map->Rows();
  EXPECT_FALSE(window->actUndo->isEnabled());
  window->actTrack->trigger();
  ASSERT_TRUE(window->actTrack->isChecked());
  window->actUndoExecute();
  window->actUndoExecute();
  window->actRedoExecute();
  EXPECT_EQ(map->Rows(), read);
  EXPECT_NE(map->Rows(), offline);
  window->Core().ApplyExecute();
  EXPECT_EQ(tables.Table(0), ecuTable);
  EXPECT_TRUE(prompts->errors.empty());
}

TEST_F(MapEditWindow, AnImportedMapMayBeAppliedAfterAFailedRead) {
  Connect();
  EcuHoldsACurve();
  TempFile();
  {
    TMapObject chosen;
    chosen.Info() = map->Info();
    chosen.SetName(map->GetName());
    chosen.Rows() = map->Rows();
    for (auto& r : chosen.Rows()) std::fill(r.begin(), r.end(), 12.0f);
    SaveMapFile(chosen, file);
  }
  ecu.AddFault({EcuCmd::ReadTable, sim::SimEcu::FaultKind::NoReply, -1, 0, true});
  Open();
  ASSERT_FALSE(window->actApply->isEnabled());
  SelectCells(0, 0, 0, 0);
  window->actAdd->trigger();
  window->btnLoadMap->click();
  EXPECT_TRUE(prompts->messages.empty());
  ASSERT_TRUE(window->actApply->isEnabled());
  // The file is where the history starts: the unread cells, edited or not,
  // are out of reach.
  EXPECT_FALSE(window->actUndo->isEnabled());
  window->actUndoExecute();
  EXPECT_FLOAT_EQ(Cell(0, 0), 12);
  window->actApply->trigger();
  EXPECT_NE(tables.Table(0), ecuTable);
  // Below idle (the first two rows) the ECU keeps its own fixed advance.
  for (std::size_t i = 2; i < map->XAxis().size(); ++i) EXPECT_NEAR(EcuValue(i), 12, 0.1) << i;
  EXPECT_TRUE(tables.Errors().empty());
}

// An idle-speed file (800 rpm) loaded into the main ignition map: the user
// is told, and the ECU never gets more than the map's 120 degrees.
TEST_F(MapEditWindow, AnotherMapsFileIsToldAndHeldToTheMapsLimits) {
  Connect();
  EcuHoldsACurve();
  TempFile();
  {
    TMapObject idle;
    idle.SetMapId(miIdleRpm);
    idle.SetName("Idle vs Coolant Temp");
    idle.Info().Axes = {std::vector<float>{0}, std::vector<float>{-40, -30, -20, -10, 0}};
    idle.Info().ValueMax = 10000;
    idle.NormaliseRows();
    for (auto& r : idle.Rows()) std::fill(r.begin(), r.end(), 800.0f);
    SaveMapFile(idle, file);
  }
  Open();
  ASSERT_EQ(map->Info().ValueMin, -40);
  ASSERT_EQ(map->Info().ValueMax, 120);
  window->btnLoadMap->click();
  EXPECT_TRUE(prompts->errors.empty());
  ASSERT_EQ(prompts->messages.size(), 1u);
  EXPECT_EQ(prompts->messages[0],
            "The file \"" + file + "\" holds the map \"Idle vs Coolant Temp\", not \"" +
                map->GetName() + "\". " + std::to_string(map->Rows().size()) +
                " values were beyond the limits -40 to 120 and were set to the nearest limit.");
  for (std::size_t i = 0; i < map->Rows().size(); ++i) EXPECT_EQ(Cell(static_cast<int>(i), 0), 120);
  window->actApply->trigger();
  ASSERT_NE(tables.Table(0), ecuTable);
  // Below idle (the first two rows) the ECU keeps its own fixed advance.
  for (std::size_t i = 0; i < map->XAxis().size(); ++i) {
    const double v = EcuValue(i);
    EXPECT_GE(v, -40) << i;
    EXPECT_LE(v, 120.01) << i;
    if (i >= 2) {
      EXPECT_NEAR(v, 120, 0.1) << i;
    }
  }
  EXPECT_TRUE(tables.Errors().empty());
}

TEST_F(MapEditWindow, WithoutProgramOptionBitApplyAndTrackStayOff) {
  globals.ProgramOptions = 0x03FF & ~0x20;
  Connect();
  Open();
  SelectCells(1, 1, 0, 0);
  window->actAdd->trigger();
  EXPECT_FALSE(window->actApply->isEnabled());
  EXPECT_FALSE(window->actTrack->isEnabled());
  EXPECT_TRUE(window->actRead->isEnabled());
  EXPECT_FALSE(map->IsModified());
}

TEST_F(MapEditWindow, AmountDialogsAndABadNumberAskAgain) {
  Open();
  SelectCells(3, 3, 0, 0);
  const float before = Cell(3, 0);
  // Right click on the add button: the amount box with the stored amount.
  prompts->answers.push_back("2.5");
  QTest::mouseClick(window->tbAdd, Qt::RightButton);
  ASSERT_EQ(prompts->asked.size(), 1u);
  EXPECT_EQ(prompts->asked[0], "Add to selection: Amount to add [1]");
  EXPECT_FLOAT_EQ(Cell(3, 0), before + 2.5f);
  EXPECT_EQ(window->Core().AddAmount(), 2.5);

  prompts->answers.push_back("abc");
  prompts->answers.push_back("7");
  window->actSetValue->trigger();
  ASSERT_EQ(prompts->errors.size(), 1u);
  EXPECT_EQ(prompts->errors[0], "'abc' is not a valid floating point value");
  EXPECT_FLOAT_EQ(Cell(3, 0), 7);
  // Cancel changes nothing.
  prompts->answers.push_back(std::nullopt);
  window->actSetValue->trigger();
  EXPECT_FLOAT_EQ(Cell(3, 0), 7);
  EXPECT_EQ(prompts->asked.back(), "Brintel: Enter the value desired for the selected range [7]");
}

TEST_F(MapEditWindow, ExportAndImportThroughAMapFile) {
  Open();
  TempFile();
  const TMapFormattedValues original = map->Rows();
  window->btnSaveMap->click();
  ASSERT_TRUE(std::filesystem::exists(file));
  SelectCells(0, 3, 0, 0);
  prompts->answers.push_back("33");
  window->actSetValue->trigger();
  EXPECT_FLOAT_EQ(Cell(0, 0), 33);

  window->btnLoadMap->click();
  EXPECT_TRUE(prompts->errors.empty());
  EXPECT_TRUE(prompts->messages.empty());
  EXPECT_EQ(map->Rows(), original);
  // Nothing was read yet: the first import is where the history starts.
  EXPECT_FALSE(window->actUndo->isEnabled());
  prompts->answers.push_back("33");
  window->actSetValue->trigger();
  window->btnLoadMap->click();
  EXPECT_EQ(map->Rows(), original);
  // A later import is an undo step: undo gives the edit back, redo the
  // import.
  window->actUndo->trigger();
  EXPECT_FLOAT_EQ(Cell(0, 0), 33);
  window->actRedo->trigger();
  EXPECT_EQ(map->Rows(), original);

  // A file that is not a map: an error, the cells stay.
  {
    std::FILE* f = std::fopen(file.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    std::fputs("garbage", f);
    std::fclose(f);
  }
  window->btnLoadMap->click();
  ASSERT_EQ(prompts->errors.size(), 1u);
  EXPECT_EQ(prompts->errors[0], "Invalid stream format");
  EXPECT_EQ(map->Rows(), original);

  // An export over a file the user made read-only is refused, saying why.
  ::chmod(file.c_str(), 0444);
  window->btnSaveMap->click();
  ASSERT_EQ(prompts->errors.size(), 2u);
  EXPECT_EQ(prompts->errors[1], "Cannot write " + file + ": Permission denied");
  EXPECT_EQ(ReadMapFile(file), (std::vector<std::uint8_t>{'g', 'a', 'r', 'b', 'a', 'g', 'e'}));
  EXPECT_EQ(picks, (std::vector<bool>{true, false, false, false, true}));
}

TEST_F(MapEditWindow, SwitchingAxesKeepsTheMarksOnTheirCells) {
  Open();
  SelectCells(2, 2, 0, 0);
  window->actAdd->trigger();
  ASSERT_EQ(window->Core().CellStatus(2, 0), dpsFileModified);
  window->actSwitchXZ->trigger();
  EXPECT_EQ(window->Core().ColumnAxis(), 1);
  EXPECT_EQ(window->Core().CellStatus(2, 0), dpsFileModified);
  const TMapGridGeometry& g = window->Grid()->Geometry();
  EXPECT_EQ(g.ColCount(), static_cast<int>(map->YAxis().size()) + 1);
  EXPECT_EQ(window->Chart()->Geometry().Series().size(), map->XAxis().size());
  std::int32_t x = -1, y = -1;
  ASSERT_TRUE(g.MapCellOf(g.GridCol(0), g.GridRow(2), x, y));
  EXPECT_EQ(x, 2);
  EXPECT_EQ(y, 0);
}

TEST_F(MapEditWindow, ReadIsRedOnlyWhileItCanBeClicked) {
  Connect();
  Open();
  QWidget* read = window->findChildren<QToolButton*>().value(0);
  for (QToolButton* b : window->findChildren<QToolButton*>())
    if (b->defaultAction() == window->actRead) read = b;
  ASSERT_EQ(static_cast<QToolButton*>(read)->defaultAction(), window->actRead);
  ASSERT_FALSE(window->actRead->isEnabled());  // just read
  EXPECT_EQ(RedPixels(read), 0);
  SelectCells(1, 1, 0, 0);
  window->actAdd->trigger();
  ASSERT_TRUE(window->actRead->isEnabled());
  EXPECT_GT(RedPixels(read), 0);
}

// The grid keeps its cell texts shaped between paints: a new cell size
// draws them anew, larger with larger cells and smaller again after.
TEST_F(MapEditWindow, CellTextsFollowTheCellSize) {
  Open();
  TrcSG* grid = window->Grid();
  // Rows of a cell away from the selection that hold dark (text) pixels.
  const auto textHeight = [&] {
    const QImage img = grid->grab().toImage();
    const TPixelRect r = grid->Geometry().CellRect(5, 1);
    int top = r.Bottom, bottom = r.Top - 1;
    for (int y = r.Top; y < r.Bottom; ++y)
      for (int x = r.Left; x < r.Right; ++x)
        if (img.pixelColor(x, y).lightness() < 80) {
          top = std::min(top, y);
          bottom = std::max(bottom, y);
        }
    return bottom - top + 1;
  };
  const int designed = textHeight();
  ASSERT_GT(designed, 0);
  window->actGridZoom->trigger();
  window->actGridZoom->trigger();
  Events();
  EXPECT_GT(textHeight(), designed);
  window->actGridUnzoom->trigger();
  window->actGridUnzoom->trigger();
  Events();
  EXPECT_EQ(textHeight(), designed);
}

TEST_F(MapEditWindow, AtTheDesignSizeTheGridToolBarShowsAllItsActions) {
  Open();
  ASSERT_EQ(window->size(), QSize(760, 560));
  const QList<QAction*> actions = window->tbGrid->actions();
  ASSERT_EQ(actions.size(), 8);
  for (QAction* a : actions) {
    QWidget* b = window->tbGrid->widgetForAction(a);
    ASSERT_NE(b, nullptr) << a->text().toStdString();
    EXPECT_TRUE(b->isVisible()) << a->text().toStdString();
    EXPECT_TRUE(window->tbGrid->rect().contains(b->geometry())) << a->text().toStdString();
  }
}

// At its smallest the window cuts its tool bars short: every tool they
// cannot show is in their extension's menu. The amount boxes, asked for by
// a right click on the scale and add buttons, were out of reach once those
// were cut off: there they are asked for by a right click on the entry.
TEST_F(MapEditWindow, AtItsSmallestEveryToolCutOffIsInTheExtensionsMenu) {
  Open();
  window->resize(1, 1);
  Events();
  std::vector<QAction*> cut;
  const QList<QToolBar*> bars = window->findChildren<QToolBar*>();
  ASSERT_EQ(bars.size(), 4);
  for (QToolBar* bar : bars) {
    // The bar's one menu: its extension's.
    QMenu* menu = bar->findChild<QMenu*>();
    ASSERT_NE(menu, nullptr);
    for (QAction* a : bar->actions()) {
      if (a->isSeparator() || bar->widgetForAction(a)->isVisible()) continue;
      cut.push_back(a);
      EXPECT_TRUE(menu->actions().contains(a)) << a->text().toStdString();
    }
  }
  for (QAction* a : {window->actScaleUp, window->actScaleDown, window->actAdd, window->actSubstract,
                     window->act3D})
    ASSERT_NE(std::find(cut.begin(), cut.end(), a), cut.end()) << a->text().toStdString();

  QMenu* menu = window->tbTop->findChild<QMenu*>();
  SelectCells(3, 3, 0, 0);
  const float before = Cell(3, 0);
  // A right click on "+": the amount box, and the amount added.
  menu->popup(window->mapToGlobal(QPoint(0, 0)));
  Events();
  prompts->answers.push_back("2.5");
  QTest::mouseClick(menu, Qt::RightButton, {}, menu->actionGeometry(window->actAdd).center());
  Events();
  EXPECT_FALSE(menu->isVisible());
  EXPECT_EQ(prompts->asked, std::vector<std::string>{"Add to selection: Amount to add [1]"});
  EXPECT_FLOAT_EQ(Cell(3, 0), before + 2.5f);
  // A left click runs the action, as on the button.
  menu->popup(window->mapToGlobal(QPoint(0, 0)));
  Events();
  QTest::mouseClick(menu, Qt::LeftButton, {}, menu->actionGeometry(window->act3D).center());
  Events();
  EXPECT_TRUE(window->Chart()->Is3D());
  EXPECT_EQ(prompts->asked.size(), 1u);
}

TEST_F(MapEditWindow, TheGridScrollsWithItsBarsAndOpensOnTheSelection) {
  Connect();
  UseThrottleMap();
  // The two lowest throttle rows, at the grid's bottom.
  map->Info().Selection[0] = {3, 4, 0};
  map->Info().Selection[1] = {0, 1, 0};
  Open();
  TrcSG* grid = window->Grid();
  const TMapGridGeometry& g = grid->Geometry();
  ASSERT_TRUE(grid->VerticalBar()->isVisible());
  ASSERT_GT(g.MaxTopRow(), 1);
  // The selected rows (the lowest ones) are wholly in view.
  const std::int32_t lowest = g.GridRow(0);
  const auto inView = [&](std::int32_t col, std::int32_t row) {
    const TPixelRect r = g.CellRect(col, row);
    return !r.Empty() && r.Bottom <= g.ClientHeight() && r.Right <= g.ClientWidth();
  };
  EXPECT_TRUE(inView(g.GridCol(3), lowest));
  EXPECT_TRUE(inView(g.GridCol(4), g.GridRow(1)));
  EXPECT_EQ(grid->VerticalBar()->value(), g.TopRow());
  // The bars scroll the cells, and a scroll elsewhere moves the bars.
  grid->VerticalBar()->setValue(1);
  EXPECT_EQ(g.TopRow(), 1);
  EXPECT_FALSE(inView(g.GridCol(3), lowest));
  window->actGridScrollInView->trigger();
  EXPECT_EQ(grid->VerticalBar()->value(), g.TopRow());
  EXPECT_TRUE(inView(g.GridCol(3), lowest));
  if (grid->HorizontalBar()->isVisible()) {
    grid->HorizontalBar()->setValue(g.MaxLeftCol());
    EXPECT_EQ(g.LeftCol(), g.MaxLeftCol());
  }
  // Switched, the selected cells stay in view along the other axis.
  window->actSwitchXZ->trigger();
  EXPECT_TRUE(inView(g.GridCol(1), g.GridRow(3)));
  EXPECT_TRUE(inView(g.GridCol(0), g.GridRow(4)));
  window->actSwitchXZ->trigger();
  // Fitted, every cell shows and the bars go.
  window->actGridZoomAll->trigger();
  EXPECT_FALSE(grid->VerticalBar()->isVisible());
  EXPECT_FALSE(grid->HorizontalBar()->isVisible());
}

// The grid paints its bars its own way: they must look as Qt's own.
TEST_F(MapEditWindow, TheGridsScrollBarsLookAsQtsOwn) {
  Connect();
  UseThrottleMap();
  Open();
  TrcSG* grid = window->Grid();
  for (QScrollBar* bar : {grid->HorizontalBar(), grid->VerticalBar()}) {
    SCOPED_TRACE(bar->orientation());
    ASSERT_TRUE(bar->isVisible());
    for (const int value : {bar->minimum(), bar->maximum() / 2, bar->maximum()}) {
      bar->setValue(value);
      QScrollBar plain(bar->orientation(), grid);
      plain.setRange(bar->minimum(), bar->maximum());
      plain.setPageStep(bar->pageStep());
      plain.setValue(bar->value());
      plain.setGeometry(bar->geometry());
      plain.show();
      EXPECT_EQ(bar->grab().toImage(), plain.grab().toImage()) << value;
    }
  }
}

// The chart fills its markers instead of outlining them: they must cover
// the pixels Qt's outlined rectangles cover, at the plot's edges too.
TEST(MapChartMarkers, CoverWhatQtsOutlinedRectanglesCover) {
  const QColor colour(0x80, 0, 0);
  const QRect clip(1, 1, 18, 18);
  for (const bool selected : {false, true})
    for (const QPoint pt : {QPoint(10, 10), QPoint(1, 1), QPoint(0, 9), QPoint(18, 18),
                            QPoint(19, 3), QPoint(9, 20)}) {
      SCOPED_TRACE(testing::Message() << selected << " " << pt.x() << "," << pt.y());
      QImage outlined(20, 21, QImage::Format_ARGB32_Premultiplied);
      outlined.fill(Qt::white);
      QImage filled = outlined;
      {
        QPainter p(&outlined);
        p.setClipRect(clip);
        p.setPen(QPen(colour, selected ? 2 : 1));
        p.setBrush(colour);
        p.drawRect(QRect(pt.x() - 1, pt.y() - 1, 2, 2));
      }
      {
        QPainter p(&filled);
        p.setClipRect(clip);
        QList<QRect> rects;
        AppendMarkerRects(rects, pt, selected);
        p.setPen(Qt::NoPen);
        p.setBrush(colour);
        p.drawRects(rects);
      }
      EXPECT_EQ(filled, outlined);
      if (clip.contains(pt)) {
        EXPECT_EQ(filled.pixelColor(pt), colour);
      }
    }
}

TEST_F(MapEditWindow, TheLegendKeepsAllRowsClickableAtTheDesignSize) {
  Connect();
  UseThrottleMap();
  Open();
  for (const int rows : {16, 25}) {
    SCOPED_TRACE(rows);
    if (rows == 25) window->actSwitchXZ->trigger();
    ExpectLegendRowsClickable(rows);
  }
}

// Shrunk below its design size the chart could not be read: the pivot
// handles stood taller than the plot, the value axis kept one tick and the
// grid no row.
TEST_F(MapEditWindow, AtItsSmallestTheChartLegendAndThreeGridRowsStayReadable) {
  Connect();
  UseThrottleMap();
  Open();
  for (const int rows : {16, 25}) {
    SCOPED_TRACE(rows);
    if (rows == 25) window->actSwitchXZ->trigger();
    window->resize(1, 1);
    Events();
    EXPECT_LT(window->height(), 560);
    TMapChart* chart = window->Chart();
    const TChartRect& plot = chart->Layout().Plot;
    const int lh = QFontMetrics(chart->font()).height();
    for (const QLabel* pivot : {chart->lblPivotLeft, chart->lblPivotRight}) {
      EXPECT_GE(pivot->y(), plot.Top);
      EXPECT_LE(pivot->y() + pivot->height(), plot.Bottom);
    }
    EXPECT_GE(plot.Bottom - plot.Top, 3 * VerticalTickRoom(lh));
    EXPECT_GE(plot.Right - plot.Left, 3 * lh);
    // Every legend row stays clickable; a title at least every few rows
    // is written at a readable height.
    ExpectLegendRowsClickable(rows);
    EXPECT_GE(chart->Legend().RowHeight() * chart->Layout().LegendTextEvery, lh * 2 / 3);
    // The header and at least three rows of cells.
    EXPECT_GE(window->sgMap->Geometry().VisibleRows(), 3);
    EXPECT_GE(window->sgMap->Geometry().RowHeight(), TMapGridGeometry::kDesignRowHeight);
  }
}

TEST_F(MapEditWindow, TheThreeDViewTurnsTheChartAndStopsItsDrags) {
  Open();
  window->resize(900, 700);
  Events();
  EXPECT_FALSE(window->act3D->isChecked());
  // The 3-D controls are made when first shown.
  EXPECT_TRUE(window->pan3D == nullptr || !window->pan3D->isVisible());
  TMapChart* chart = window->Chart();
  EXPECT_FALSE(chart->Is3D());
  const QImage flat = chart->grab().toImage();

  window->act3D->trigger();
  EXPECT_TRUE(window->pan3D->isVisible());
  EXPECT_TRUE(chart->Is3D());
  EXPECT_FALSE(chart->lblPivotLeft->isVisible());
  EXPECT_NE(chart->grab().toImage(), flat);
  // The track bars set the view.
  window->TrackBar3->setValue(-40);
  window->TrackBar2->setValue(10);
  EXPECT_EQ(chart->View3D().Rotation, -40);
  EXPECT_EQ(chart->View3D().Zoom, 10);

  // Neither the band's edges nor the points can be dragged.
  SelectCells(2, 2, 0, 0);
  TMapChartGeometry& g = chart->Geometry();
  const TSelectionBand band = g.SelectionBand(2, 2);
  const int y = (g.PlotRect().Top + g.PlotRect().Bottom) / 2;
  chart->ChartMouseDown(QPoint(band.Right, y), {});
  EXPECT_EQ(chart->DragMode(), TChartDragMode::None);
  chart->ChartMouseMove(QPoint(g.XPixel(map->XAxis()[5]), y), Qt::LeftButton);
  chart->ChartMouseUp();
  EXPECT_EQ(map->Info().Selection[0].End, 2);
  const TMapFormattedValues cells = map->Rows();
  const auto pt = g.Series()[0].Points[2];
  chart->ChartMouseDown(QPoint(g.XPixel(pt.first), g.YPixel(pt.second)), {});
  chart->ChartMouseMove(QPoint(g.XPixel(pt.first), g.YPixel(pt.second) - 30), Qt::LeftButton);
  chart->ChartMouseUp();
  EXPECT_EQ(map->Rows(), cells);

  window->act3D->trigger();
  EXPECT_FALSE(window->pan3D->isVisible());
  EXPECT_TRUE(chart->lblPivotLeft->isVisible());
  chart->ChartMouseDown(QPoint(band.Right, y), {});
  EXPECT_EQ(chart->DragMode(), TChartDragMode::LastEdge);
  chart->ChartMouseUp();
}

TEST_F(MapEditWindow, GridMouseSelectionBecomesTheMapsSelection) {
  Open();
  window->resize(900, 700);
  Events();
  const TMapGridGeometry& g = window->Grid()->Geometry();
  // A click on the column header of X index 3 selects that column.
  const TPixelRect h = g.CellRect(g.GridCol(3), 0);
  ASSERT_FALSE(h.Empty());
  QTest::mouseClick(window->Grid(), Qt::LeftButton, {}, QPoint(h.Left + 2, h.Top + 2));
  Events();
  EXPECT_EQ(map->Info().Selection[0].Start, 3);
  EXPECT_EQ(map->Info().Selection[0].End, 3);
  EXPECT_EQ(map->Info().Selection[1].Start, 0);
  EXPECT_EQ(map->Info().Selection[1].End, static_cast<int>(map->YAxis().size()) - 1);
}

TEST_F(MapEditWindow, ChartDragsMoveTheSelectionAndSelectedPoints) {
  Open();
  window->resize(900, 700);
  Events();
  SelectCells(2, 2, 0, 0);
  TMapChart* chart = window->Chart();
  TMapChartGeometry& g = chart->Geometry();
  // Drag the last edge of the band to the point of X index 5.
  const TSelectionBand band = g.SelectionBand(2, 2);
  const int y = (g.PlotRect().Top + g.PlotRect().Bottom) / 2;
  chart->ChartMouseDown(QPoint(band.Right, y), {});
  ASSERT_EQ(chart->DragMode(), TChartDragMode::LastEdge);
  chart->ChartMouseMove(QPoint(g.XPixel(map->XAxis()[5]) + 1, y), Qt::LeftButton);
  chart->ChartMouseUp();
  EXPECT_EQ(map->Info().Selection[0].Start, 2);
  EXPECT_EQ(map->Info().Selection[0].End, 5);

  // A selected point follows the mouse; the whole selection moves with it.
  const float base = Cell(3, 0);
  const float base5 = Cell(5, 0);
  const auto pt = g.Series()[0].Points[3];
  chart->ChartMouseDown(QPoint(g.XPixel(pt.first), g.YPixel(pt.second)), {});
  ASSERT_EQ(chart->DraggedPoint(), 3);
  const int up = g.YPixel(pt.second) - 20;
  chart->ChartMouseMove(QPoint(g.XPixel(pt.first), up), Qt::LeftButton);
  chart->ChartMouseUp();
  EXPECT_NEAR(Cell(3, 0), g.YValue(up), 1e-3);
  EXPECT_GT(Cell(3, 0), base);
  EXPECT_NEAR(Cell(5, 0) - base5, Cell(3, 0) - base, 1e-3);

  // A point outside the column-axis selection cannot be dragged.
  const auto other = g.Series()[0].Points[0];
  const float cell0 = Cell(0, 0);
  chart->ChartMouseDown(QPoint(g.XPixel(other.first), g.YPixel(other.second)), {});
  EXPECT_EQ(chart->DraggedPoint(), -1);
  chart->ChartMouseMove(QPoint(g.XPixel(other.first), g.YPixel(other.second) - 30), Qt::LeftButton);
  chart->ChartMouseUp();
  EXPECT_EQ(Cell(0, 0), cell0);
}

// The configuration dialog's "3D Main Ignition map" reshapes the main map
// and resends it. An editor closed by that says that its edits not applied
// went out with it; a map whose resend failed opens with Apply on, its cells
// kept rather than read over from the table the ECU kept.
TEST_F(MapEditWindow, ALayoutChangeSendsTheEditsNotAppliedAndSaysSo) {
  std::vector<std::string> shown;
  dispatcher.setErrorHandler([&](std::exception_ptr e) {
    try {
      std::rethrow_exception(e);
    } catch (const std::exception& ex) {
      shown.push_back(ex.what());
    }
  });
  for (const bool writeFails : {false, true}) {
    SCOPED_TRACE(writeFails ? "the resend fails" : "the resend goes out");
    shown.clear();
    prompts->errors.clear();
    Connect();
    c.ReadParamWords();
    map = c.GetMap(miMainIgnitionMap);
    ASSERT_EQ(map->YAxis().size(), 1u);
    EcuHoldsACurve();
    Open();
    SelectCells(4, 4, 0, 0);
    prompts->answers.push_back("20");
    window->actSetValue->trigger();
    ASSERT_TRUE(window->Core().EcuModified());

    TConfigDialogDeps deps;
    deps.Controller = &c;
    deps.Advanced = true;
    deps.Prompts = prompts;
    deps.SpinClock = &clock;
    auto dialog = std::make_unique<TfrmConfig>(std::move(deps));
    if (writeFails) ecu.AddFault({EcuCmd::WriteTable, sim::SimEcu::FaultKind::NoEcho, -1, 0, true});
    dialog->cbTPSMapped->click();
    dispatcher.processPending();
    EXPECT_EQ(ecu.Params()[1] & 0x4, 0x4);
    EXPECT_TRUE(window->windowTitle().isEmpty());  // the editor is done
    delete window.data();

    if (!writeFails) {
      EXPECT_EQ(shown, (std::vector<std::string>{"The changes of Main Ignition map that were not "
                                                 "applied were sent to the ECU with the new "
                                                 "layout."}));
      EXPECT_TRUE(prompts->errors.empty());
    } else {
      EXPECT_TRUE(shown.empty());
      EXPECT_EQ(prompts->errors.size(), 1u);
      EXPECT_EQ(tables.Table(0), ecuTable);  // the ECU kept its table
      EXPECT_FALSE(map->IsSent());
      // Opened again: no read over the cells, Apply sends them.
      ecu.ClearLog();
      Open();
      EXPECT_EQ(ecu.CountOf(EcuCmd::ReadTable), 0u);
      EXPECT_FLOAT_EQ(Cell(4, 3), 20);
      ASSERT_TRUE(window->actApply->isEnabled());
      window->actApply->trigger();
      delete window.data();
    }
    // The ECU's table in the new shape, the edit in every column of its row.
    EXPECT_EQ(tables.Table(0)[2], 4);
    for (std::size_t j = 0; j < 16; ++j) {
      EXPECT_EQ(tables.Cell(0, 4, j), tables.Cell(0, 4, 0));
      EXPECT_EQ(tables.Cell(0, 6, j), ecuCells[6]);
    }
    EXPECT_NEAR(EcuValue(4), 20, 0.1);
    EXPECT_TRUE(tables.Errors().empty());
    // Back to one column for the next round.
    dialog->cbTPSMapped->click();
    dispatcher.processPending();
    if (!writeFails) continue;

    // A change that closes the editor without a resend (the sidestand
    // switch) leaves its edits unsent, and says nothing of a resend.
    Open();
    SelectCells(4, 4, 0, 0);
    prompts->answers.push_back("25");
    window->actSetValue->trigger();
    const std::vector<std::uint8_t> before = tables.Table(0);
    shown.clear();
    dialog->cbSafety->click();
    dispatcher.processPending();
    EXPECT_TRUE(window->windowTitle().isEmpty());
    EXPECT_TRUE(shown.empty());
    EXPECT_EQ(tables.Table(0), before);
    delete window.data();
  }
}

TEST_F(MapEditWindow, MapsInvalidEmptiesTheCaptionAndStopsFollowing) {
  Open();
  c.NotifyListeners(ecMapsInvalid);
  EXPECT_TRUE(window->windowTitle().isEmpty());
  c.NotifyListeners(ecFileState | ecLayout);
  EXPECT_TRUE(window->windowTitle().isEmpty());
}

}  // namespace
}  // namespace ruz
