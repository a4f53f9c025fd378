#pragma once

#include <QWidget>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "base/Clock.h"
#include "ecu/link/EcuChanges.h"
#include "ecu/link/QmvGlobals.h"
#include "ui/UserPrompts.h"
#include "ui/mapedit/MapEditCore.h"

class QAction;
class QHBoxLayout;
class QLabel;
class QMenu;
class QSlider;
class QSplitter;
class QStatusBar;
class QTimer;
class QToolBar;
class QToolButton;
class QVBoxLayout;

namespace ruz {

class TMapChart;
class TrcSG;

// The map file filter in a file dialog's own syntax: "a|b|c|d" pairs of a
// description and its patterns, separated by ";;"; "*.*" matches every file.
QString QtFileFilter(std::string_view filter);

inline constexpr std::string_view kMapFileFilter = "Map files (*.map)|*.map|All files|*.*";

struct TMapEditDeps {
  TController* Controller = nullptr;   // required; must outlive the window
  TProgramGlobals* Globals = nullptr;  // required: settings and ProgramOptions
  std::uint8_t MapId = 0;
  IUserPromptsPtr Prompts;     // nothing: Qt boxes
  Clock* UndoClock = nullptr;  // the undo snapshot delay; nothing: the system's
  // A file name for export (save true) or import; "" when cancelled.
  // Nothing: the file dialogs.
  std::function<std::string(bool save)> PickMapFile;
  // actMainForm; nothing: the application's first top-level main window.
  std::function<void()> ShowMainForm;
};

// The editor of one map: chart above the grid, edit operations with undo,
// map files, reading and applying to the ECU. Closing only hides it; the
// main window frees it. GUI thread only.
class TfrmMapEdit final : public QWidget, public IEcuListener, public IMapEditView {
 public:
  explicit TfrmMapEdit(TMapEditDeps deps, QWidget* parent = nullptr);
  ~TfrmMapEdit() override;

  TMapEditCore& Core() { return *core_; }
  TMapObject& Map() { return *map_; }
  TrcSG* Grid() const { return sgMap; }
  TMapChart* Chart() const { return Chart1; }

  // IEcuListener.
  void EcuChanged(TController& sender, TEcuChanges changes) override;
  // IMapEditView.
  void CellsChanged(const TMapRect& rect) override;
  void SelectionChanged(int axis) override;
  void WriteSettled() override;

  // The grid (MapToGrid's rectangle in map X/Y indices).
  void MapToGrid(const TMapRect& rect, bool updateGrid, bool updateChart);
  void RebuildGrid();
  void SyncGridSelection();
  void WMDeferredUpdate();
  void UpdateLineWidths();

  // Handlers, named as the actions and events that run them.
  void timUndoSnapshotTimer();
  void actUndoExecute();
  void actRedoExecute();
  void actReadExecute();
  void actApplyExecute();
  void actTrackExecute();
  void actMainFormExecute();
  void btnSaveMapClick();
  void btnLoadMapClick();
  void btnMoveLeftClick();
  void actSetValueExecute();
  void tbChangeMouseDown(int tag);
  void actSwitchXZExecute();
  void actZoomDefaultExecute();
  void actZoomAllExecute();
  void actZoomOutExecute();
  void actZoomInExecute();
  void actGridZoomExecute();
  void actGridUnzoomExecute();
  void actGridZoomAllExecute();
  void actGridScrollInViewExecute();
  void actGridScrollCenterExecute();
  void actGridScrollCurrentInViewExecute();
  void actGridScrollCurrentCenterExecute();
  void actGridTrackCurrentExecute();
  void actGridIncreaseDecimalsExecute();
  void actGridDecreaseDecimalsExecute();
  // The 3-D view: the tool-bar toggle and the five track bars of pan3D.
  void act3DExecute();
  void TrackBarChange();
  // Characters (FormKeyPress) and arrows (FormKeyDown).
  void FormKeyPress(char ch);
  bool FormKeyDown(int key, Qt::KeyboardModifiers mods);

  QToolBar* tbTop = nullptr;
  QToolBar* tbGrid = nullptr;
  QToolButton* btnLoadMap = nullptr;
  QToolButton* btnSaveMap = nullptr;
  QToolButton* tbScaleUp = nullptr;
  QToolButton* tbScaleDown = nullptr;
  QToolButton* tbAdd = nullptr;
  QToolButton* tbSubstract = nullptr;
  QToolButton* btnMoveLeft = nullptr;
  QSplitter* splitChartGrid = nullptr;
  QLabel* lblGridX = nullptr;
  QLabel* lblGridY = nullptr;
  TMapChart* Chart1 = nullptr;
  TrcSG* sgMap = nullptr;
  QMenu* pmGrid = nullptr;  // made at the first context menu
  QTimer* timUndoSnapshot = nullptr;
  QStatusBar* StatusBar1 = nullptr;

  QAction* actMainForm = nullptr;
  QAction* actLoadMap = nullptr;   // btnLoadMap
  QAction* actSaveMap = nullptr;   // btnSaveMap
  QAction* actMoveLeft = nullptr;  // btnMoveLeft
  QAction* actCopy = nullptr;
  QAction* actPaste = nullptr;
  QAction* actSharpenX = nullptr;
  QAction* actSmoothenX = nullptr;
  QAction* actStraightenX = nullptr;
  QAction* actJoinByLine = nullptr;
  QAction* actScaleUp = nullptr;
  QAction* actScaleDown = nullptr;
  QAction* actAdd = nullptr;
  QAction* actSubstract = nullptr;
  QAction* actZoomDefault = nullptr;
  QAction* actZoomAll = nullptr;
  QAction* actZoomOut = nullptr;
  QAction* actZoomIn = nullptr;
  QAction* actSwitchXZ = nullptr;
  QAction* actUndo = nullptr;
  QAction* actRedo = nullptr;
  QAction* actTrack = nullptr;
  QAction* actApply = nullptr;
  QAction* actRead = nullptr;
  QAction* actSharpenZ = nullptr;
  QAction* actSmoothenZ = nullptr;
  QAction* actStraightenZ = nullptr;
  QAction* actJoinByLineZ = nullptr;
  QAction* actSetValue = nullptr;
  QAction* actGridIncreaseDecimals = nullptr;
  QAction* actGridDecreaseDecimals = nullptr;
  QAction* actGridZoom = nullptr;
  QAction* actGridUnzoom = nullptr;
  QAction* actGridZoomAll = nullptr;
  QAction* actGridScrollInView = nullptr;
  QAction* actGridScrollCenter = nullptr;
  QAction* actGridScrollCurrentCenter = nullptr;
  QAction* actGridScrollCurrentInView = nullptr;
  QAction* actGridTrackCurrent = nullptr;
  QAction* act3D = nullptr;
  // Made when the 3-D view is first switched on.
  QWidget* pan3D = nullptr;
  QSlider* TrackBar1 = nullptr;  // perspective, %
  QSlider* TrackBar2 = nullptr;  // zoom, position * 5 %
  QSlider* TrackBar3 = nullptr;  // rotation, degrees
  QSlider* TrackBar4 = nullptr;  // elevation, degrees
  QSlider* TrackBar5 = nullptr;  // depth, % of the plot's width

 protected:
  void keyPressEvent(QKeyEvent* event) override;
  void showEvent(QShowEvent* event) override;
  void closeEvent(QCloseEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void BuildForm();
  // The panels of the form, top to bottom and left to right.
  void BuildActions();
  void BuildTopBar(QVBoxLayout* column);
  void BuildLeftBar(QHBoxLayout* body);
  void BuildMainPanel(QHBoxLayout* body);
  void BuildRightBar(QHBoxLayout* body);
  void Build3DPanel();
  void ConnectGrid();
  void ConnectChart();
  void ReadSettings();
  // At the first showing: the stored placement again, with the frame.
  void FitFrame();
  void WriteSettings();
  // Runs a handler: an exception is shown, never passed to the event loop;
  // the actions and the undo timer follow the core afterwards.
  void Run(const std::function<void()>& fn);
  void UpdateActions();
  void ScheduleUndoTimer();
  void UpdateChartSelection();
  void SetVisibleRange();
  std::string PickFile(bool save);
  void DispatchKey(QKeyEvent* event);
  void PanMainResized(int newHeight);
  // Gives the chart the stored split of the splitter's real height.
  void ApplySplit();
  // The map is read from the ECU once the current notice or event is done.
  void PostEcuRead();

  TMapEditDeps deps_;
  IUserPromptsPtr prompts_;
  std::shared_ptr<TMapObject> map_;
  Clock& clock_;
  std::unique_ptr<TMapEditCore> core_;
  bool listening_ = false;
  bool mapsInvalid_ = false;
  bool deferredPosted_ = false;
  bool readPosted_ = false;
  bool shownOnce_ = false;
  bool userScrolled_ = false;
  int panMainHeight_ = 0;
  int storedSplit_ = 0;  // "Split" as read, until the first showing
  QWidget* panMain_ = nullptr;
};

// The main window's hook: an editor for the controller's map, shown.
QWidget* CreateMapEditor(TController& controller, std::uint8_t mapId);

}  // namespace ruz
