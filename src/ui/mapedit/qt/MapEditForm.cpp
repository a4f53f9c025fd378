#include "ui/mapedit/qt/MapEditForm.h"

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QFileDialog>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QMainWindow>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QPointer>
#include <QProxyStyle>
#include <QScreen>
#include <QSlider>
#include <QSplitter>
#include <QStatusBar>
#include <QStyle>
#include <QTimer>
#include <QToolBar>
#include <QToolButton>
#include <QVBoxLayout>
#include <charconv>
#include <cmath>

#include "base/Exception.h"
#include "ecu/link/TController.h"
#include "ui/mapedit/MapChart.h"
#include "ui/mapedit/MapGridFormat.h"
#include "ui/mapedit/MapGridPaint.h"
#include "ui/mapedit/qt/MapChartWidget.h"
#include "ui/mapedit/qt/MapGridWidget.h"
#include "ui/qt/ExceptionGuard.h"
#include "ui/qt/QtHelpers.h"
#include "ui/qt/QtUserPrompts.h"
#include "ui/qt/ScreenPlacement.h"
#include "ui/qt/WaitCursor.h"

namespace ruz {

namespace {

std::string FloatText(double v) {
  char buf[64];
  const auto res = std::to_chars(buf, buf + sizeof buf, v);
  return std::string(buf, res.ptr);
}

// The row-axis title, written upwards.
class TrcLabel final : public QLabel {
 public:
  using QLabel::QLabel;
  QSize sizeHint() const override {
    const QFontMetrics fm(font());
    return QSize(fm.height() + 4, fm.horizontalAdvance(text()) + 8);
  }
  QSize minimumSizeHint() const override { return QSize(sizeHint().width(), 10); }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    const QFontMetrics fm(font());
    p.translate(fm.ascent() + 2, (height() + fm.horizontalAdvance(text())) / 2);
    p.rotate(-90);
    p.drawText(0, 0, text());
  }
};

// The grid tool bar's buttons keep little padding around their captions, so
// that all eight fit beside each other. One for the program, made at first
// use and freed with the application.
class TNarrowToolButtonStyle final : public QProxyStyle {
 public:
  QSize sizeFromContents(ContentsType type, const QStyleOption* option, const QSize& size,
                         const QWidget* widget) const override {
    // The caption, 2 pixels padding and the frame on each side.
    if (type == CT_ToolButton) return size + QSize(9, 6);
    return QProxyStyle::sizeFromContents(type, option, size, widget);
  }

  static QStyle* Instance() {
    static QPointer<TNarrowToolButtonStyle> style;
    if (!style) {
      style = new TNarrowToolButtonStyle;
      style->setParent(QCoreApplication::instance());
    }
    return style;
  }
};

// The button a tool bar makes for an action.
QToolButton* AddToolAction(QToolBar* bar, QAction* action) {
  bar->addAction(action);
  return qobject_cast<QToolButton*>(bar->widgetForAction(action));
}

constexpr int kDesignWidth = 760;
constexpr int kDesignHeight = 560;

}  // namespace

QString QtFileFilter(std::string_view filter) {
  QStringList parts = ToQString(filter).split(QLatin1Char('|'));
  QStringList out;
  for (qsizetype i = 0; i + 1 < parts.size(); i += 2) {
    QString patterns = parts[i + 1];
    patterns.replace(QLatin1Char(';'), QLatin1Char(' '));
    // Files on Linux need no dot to be files.
    patterns.replace(QStringLiteral("*.*"), QStringLiteral("*"));
    QString desc = parts[i];
    const QString shown = QStringLiteral("(") + parts[i + 1] + QStringLiteral(")");
    if (desc.endsWith(shown)) desc.chop(shown.size());
    out << desc.trimmed() + QStringLiteral(" (") + patterns + QStringLiteral(")");
  }
  return out.join(QStringLiteral(";;"));
}

TfrmMapEdit::TfrmMapEdit(TMapEditDeps deps, QWidget* parent)
    : QWidget(parent, Qt::Window),
      deps_(std::move(deps)),
      clock_(deps_.UndoClock ? *deps_.UndoClock : systemClock()) {
  if (deps_.Controller == nullptr || deps_.Globals == nullptr) throw Exception("No controller");
  map_ = deps_.Controller->GetMap(deps_.MapId);
  if (!map_) throw Exception("Undefined map");
  prompts_ = deps_.Prompts ? deps_.Prompts : std::make_shared<TQtUserPrompts>(this);
  BuildForm();
  core_ = std::make_unique<TMapEditCore>(*map_, clock_, this);
  core_->SetApplyAllowed((deps_.Globals->ProgramOptions & 0x20) != 0);
  // Nothing of this map has come from the ECU yet, unless the controller
  // holds cells of this connection that a failed resend left unsent: a read
  // would replace them with the table the ECU kept, and Apply sends them.
  const bool unsent = map_->CellsKnown() && !map_->IsSent();
  core_->SetEcuReadPending(!unsent);
  if (unsent) {
    core_->SetConnected(deps_.Controller->Connected());
    // Cells of this unit: no read of another unit's is due.
    core_->SetUnit(deps_.Controller->UnitSerial());
  }
  sgMap->SetCore(core_.get());
  ReadSettings();
  Chart1->SetColour(map_->Info().Colour);
  Chart1->SetValueTitle(map_->Info().Titles[2]);

  EcuChanged(*deps_.Controller, ecFileState);

  Chart1->Geometry().SetVertical(map_->Info().ChartMin, map_->Info().ChartMax);
  RebuildGrid();
  Chart1->Geometry().BuildSeries(*map_, core_->ColumnAxis());
  Chart1->Geometry().ZoomDefault(*map_);
  SetVisibleRange();
  MapToGrid(kWholeMap, true, true);
  SyncGridSelection();
  UpdateChartSelection();
  Chart1->Relayout();

  EcuChanged(*deps_.Controller, ecConnection);
  UpdateActions();
  // Opens with the keyboard on the grid, whose keys edit the selection.
  sgMap->setFocus();
  // Last, so that a failed construction leaves no listener behind.
  deps_.Controller->AddListener(this);
  listening_ = true;
}

TfrmMapEdit::~TfrmMapEdit() {
  try {
    WriteSettings();
  } catch (...) {
    // The settings stay as they were; nothing can be shown any more.
  }
  if (listening_) deps_.Controller->RemoveListener(this);
  sgMap->SetCore(nullptr);
  core_->ClearUndo();
}

// --- Building ---

void TfrmMapEdit::BuildForm() {
  setWindowFlag(Qt::Window);
  resize(kDesignWidth, kDesignHeight);
  setFont(DesignFont(13));

  BuildActions();

  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);
  BuildTopBar(column);

  auto* body = new QHBoxLayout();
  body->setSpacing(2);
  column->addLayout(body, 1);
  BuildLeftBar(body);
  BuildMainPanel(body);
  BuildRightBar(body);
  // No panels and nothing written into it: it keeps the window's size grip.
  StatusBar1 = new QStatusBar(this);
  SetPaletteColour(StatusBar1, QPalette::WindowText, Qt::red);
  column->addWidget(StatusBar1);

  timUndoSnapshot = new QTimer(this);
  timUndoSnapshot->setSingleShot(true);
  timUndoSnapshot->setTimerType(Qt::PreciseTimer);
  connect(timUndoSnapshot, &QTimer::timeout, this,
          [this] { Run([this] { timUndoSnapshotTimer(); }); });

  ConnectGrid();
  ConnectChart();
}

void TfrmMapEdit::BuildActions() {
  const auto act = [this](const char* caption, const char* hint, void (TfrmMapEdit::*fn)()) {
    auto* a = new QAction(QString::fromLatin1(caption), this);
    if (hint) a->setToolTip(QString::fromLatin1(hint));
    connect(a, &QAction::triggered, this, [this, fn] { Run([this, fn] { (this->*fn)(); }); });
    return a;
  };
  const auto coreAct = [this](const char* caption, const char* hint,
                              std::function<void(TMapEditCore&)> fn) {
    auto* a = new QAction(QString::fromLatin1(caption), this);
    if (hint) a->setToolTip(QString::fromLatin1(hint));
    connect(a, &QAction::triggered, this, [this, fn] { Run([this, fn] { fn(*core_); }); });
    return a;
  };

  actMainForm = act("Main window", "Show the main window", &TfrmMapEdit::actMainFormExecute);
  // Actions of their own, so that the tool bar keeps them in its extension's
  // menu when it cuts them off.
  actLoadMap = act("Load", "Load values from external file", &TfrmMapEdit::btnLoadMapClick);
  actSaveMap = act("Save", "Save this map in a separate file", &TfrmMapEdit::btnSaveMapClick);
  actMoveLeft =
      act("<-", "Copy the first selected column to the left", &TfrmMapEdit::btnMoveLeftClick);
  actCopy = new QAction(QStringLiteral("Copy"), this);
  actPaste = new QAction(QStringLiteral("Paste"), this);  // does nothing
  actCopy->setEnabled(false);
  actPaste->setEnabled(false);
  actSharpenX = coreAct("Sharpen", "Sharper edges along the columns",
                        [this](TMapEditCore& c) { c.SharpenExecute(c.ColumnAxis()); });
  actSmoothenX = coreAct("Smoothen", "Softer edges along the columns",
                         [this](TMapEditCore& c) { c.SmoothenExecute(c.ColumnAxis()); });
  actStraightenX = coreAct("Straighten", "Straighten the selection along the columns",
                           [](TMapEditCore& c) { c.StraightenExecute(c.ColumnAxis()); });
  actJoinByLine = coreAct("Join", "Join the selection's end columns by a line",
                          [](TMapEditCore& c) { c.JoinByLineExecute(c.ColumnAxis()); });
  actScaleUp = coreAct("*", "Scale the selection up", [](TMapEditCore& c) { c.ScaleUpExecute(); });
  actScaleDown =
      coreAct("/", "Scale the selection down", [](TMapEditCore& c) { c.ScaleDownExecute(); });
  actAdd = coreAct("+", "Add to the selection", [](TMapEditCore& c) { c.AddExecute(); });
  actSubstract =
      coreAct("-", "Substract from the selection", [](TMapEditCore& c) { c.SubstractExecute(); });
  actZoomDefault = act("Default", nullptr, &TfrmMapEdit::actZoomDefaultExecute);
  actZoomAll = act("All", nullptr, &TfrmMapEdit::actZoomAllExecute);
  actZoomOut = act("Out", nullptr, &TfrmMapEdit::actZoomOutExecute);
  actZoomIn = act("In", nullptr, &TfrmMapEdit::actZoomInExecute);
  actSwitchXZ = act("X<->Z", "Switch the axes", &TfrmMapEdit::actSwitchXZExecute);
  actUndo = act("Undo", "Undo", &TfrmMapEdit::actUndoExecute);
  actRedo = act("Redo", "Redo", &TfrmMapEdit::actRedoExecute);
  actTrack = new QAction(QStringLiteral("Track"), this);
  actTrack->setToolTip(QStringLiteral("Track changes to Ecu"));
  actTrack->setCheckable(true);
  connect(actTrack, &QAction::triggered, this, [this] { Run([this] { actTrackExecute(); }); });
  actApply = act("Apply", "Apply changes to Ecu", &TfrmMapEdit::actApplyExecute);
  actRead = act("Read", "Reload map from Ecu", &TfrmMapEdit::actReadExecute);
  actSharpenZ = coreAct("Sharpen", "Sharper edges along the rows",
                        [](TMapEditCore& c) { c.SharpenExecute(c.RowAxis()); });
  actSmoothenZ = coreAct("Smoothen", "Softer edges along the rows",
                         [](TMapEditCore& c) { c.SmoothenExecute(c.RowAxis()); });
  actStraightenZ = coreAct("Straighten", "Straighten the selection along the rows",
                           [](TMapEditCore& c) { c.StraightenExecute(c.RowAxis()); });
  actJoinByLineZ = coreAct("Join", "Join the selection's end rows by a line",
                           [](TMapEditCore& c) { c.JoinByLineExecute(c.RowAxis()); });
  actSetValue = act("Set value...", nullptr, &TfrmMapEdit::actSetValueExecute);
  actGridIncreaseDecimals =
      act("Increase decimals", nullptr, &TfrmMapEdit::actGridIncreaseDecimalsExecute);
  actGridDecreaseDecimals =
      act("Decrease decimals", nullptr, &TfrmMapEdit::actGridDecreaseDecimalsExecute);
  // Short captions, so that all eight fit beside each other; the hints
  // say the rest.
  actGridZoom = act("Larger", "Larger cells", &TfrmMapEdit::actGridZoomExecute);
  actGridUnzoom = act("Smaller", "Smaller cells", &TfrmMapEdit::actGridUnzoomExecute);
  actGridZoomAll =
      act("Fit", "Fit the whole map into the grid", &TfrmMapEdit::actGridZoomAllExecute);
  actGridScrollInView =
      act("Show sel.", "Scroll the selection into view", &TfrmMapEdit::actGridScrollInViewExecute);
  actGridScrollCenter =
      act("Centre sel.", "Centre the selection", &TfrmMapEdit::actGridScrollCenterExecute);
  actGridScrollCurrentCenter = act("Centre cur.", "Centre the current operating point",
                                   &TfrmMapEdit::actGridScrollCurrentCenterExecute);
  actGridScrollCurrentInView = act("Show cur.", "Scroll the current operating point into view",
                                   &TfrmMapEdit::actGridScrollCurrentInViewExecute);
  actGridTrackCurrent = new QAction(QStringLiteral("Track"), this);
  actGridTrackCurrent->setToolTip(QStringLiteral("Keep the current operating point in view"));
  actGridTrackCurrent->setCheckable(true);
  connect(actGridTrackCurrent, &QAction::triggered, this,
          [this] { Run([this] { actGridTrackCurrentExecute(); }); });
  for (QAction* a : {actUndo, actRedo, actTrack, actRead}) a->setEnabled(false);
  // Keys for the buttons that the keyboard cannot reach (they take no
  // focus, and a narrow window cuts them off): held by the window itself, so
  // that they work wherever the buttons are. The grid keeps the plain
  // characters; what writes to the ECU needs Ctrl.
  actUndo->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Z));
  actRedo->setShortcuts(
      {QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_Z), QKeySequence(Qt::CTRL | Qt::Key_Y)});
  actApply->setShortcuts(
      {QKeySequence(Qt::CTRL | Qt::Key_Return), QKeySequence(Qt::CTRL | Qt::Key_Enter)});
  actRead->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_R));
  actTrack->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_T));
  for (QAction* a : {actUndo, actRedo, actApply, actRead, actTrack}) {
    a->setShortcutContext(Qt::WindowShortcut);
    addAction(a);
  }
  const auto key = [this](QKeySequence seq, void (TfrmMapEdit::*fn)()) {
    auto* a = new QAction(this);
    a->setShortcut(seq);
    connect(a, &QAction::triggered, this, [this, fn] { Run([this, fn] { (this->*fn)(); }); });
    addAction(a);
  };
  key(QKeySequence(Qt::CTRL | Qt::Key_O), &TfrmMapEdit::btnLoadMapClick);
  key(QKeySequence(Qt::CTRL | Qt::Key_S), &TfrmMapEdit::btnSaveMapClick);
  act3D = new QAction(QStringLiteral("3-D view"), this);
  act3D->setToolTip(QStringLiteral("Show the map as a 3-D chart"));
  act3D->setCheckable(true);
  connect(act3D, &QAction::triggered, this, [this] { Run([this] { act3DExecute(); }); });
}

// Files, the column operations and the amounts.
void TfrmMapEdit::BuildTopBar(QVBoxLayout* column) {
  tbTop = new QToolBar(this);
  tbTop->addAction(actMainForm);
  btnLoadMap = AddToolAction(tbTop, actLoadMap);
  btnSaveMap = AddToolAction(tbTop, actSaveMap);
  tbTop->addAction(actCopy);
  for (QAction* a : {actSharpenX, actSmoothenX, actStraightenX, actJoinByLine}) tbTop->addAction(a);
  const auto tagged = [this](QAction* a, int tag) {
    // A right click asks for the amount (tbChangeMouseDown), on the button
    // and on its entry in the extension's menu.
    a->setProperty("tag", tag);
    QToolButton* b = AddToolAction(tbTop, a);
    b->setProperty("tag", tag);
    b->installEventFilter(this);
    return b;
  };
  tbScaleUp = tagged(actScaleUp, 1);
  tbScaleDown = tagged(actScaleDown, 2);
  tbAdd = tagged(actAdd, 3);
  tbSubstract = tagged(actSubstract, 4);
  tbTop->addSeparator();
  tbTop->addAction(act3D);
  // QToolBar gives no access to the menu of what it cut off; it is the
  // bar's one menu, made with the bar.
  if (auto* extension = tbTop->findChild<QMenu*>()) extension->installEventFilter(this);
  column->addWidget(tbTop);
}

// The chart's zoom, undo and the link to the ECU.
void TfrmMapEdit::BuildLeftBar(QHBoxLayout* body) {
  auto* panToolLeft = new QToolBar(this);
  panToolLeft->setOrientation(Qt::Vertical);
  for (QAction* a : {actZoomDefault, actZoomAll, actZoomOut, actZoomIn, actSwitchXZ, actUndo,
                     actRedo, actTrack, actApply})
    panToolLeft->addAction(a);
  QToolButton* read = AddToolAction(panToolLeft, actRead);
  // Red only while it can be clicked; disabled it looks like the others.
  QPalette pal = read->palette();
  pal.setColor(QPalette::Active, QPalette::ButtonText, Qt::red);
  pal.setColor(QPalette::Inactive, QPalette::ButtonText, Qt::red);
  read->setPalette(pal);
  btnMoveLeft = AddToolAction(panToolLeft, actMoveLeft);
  body->addWidget(panToolLeft);
}

// The 3-D controls, the chart above the grid, and the grid's own bar.
void TfrmMapEdit::BuildMainPanel(QHBoxLayout* body) {
  panMain_ = new QWidget(this);
  panMain_->installEventFilter(this);
  auto* mainCol = new QVBoxLayout(panMain_);
  mainCol->setContentsMargins(0, 0, 0, 0);
  splitChartGrid = new QSplitter(Qt::Vertical, panMain_);
  Chart1 = new TMapChart(splitChartGrid);
  auto* gridPanel = new QWidget(splitChartGrid);
  auto* gridCol = new QVBoxLayout(gridPanel);
  gridCol->setContentsMargins(0, 0, 0, 0);
  gridCol->setSpacing(0);
  lblGridX = new QLabel(gridPanel);
  lblGridX->setAlignment(Qt::AlignHCenter);
  gridCol->addWidget(lblGridX);
  auto* gridRow = new QHBoxLayout();
  lblGridY = new TrcLabel(gridPanel);
  sgMap = new TrcSG(gridPanel);
  gridRow->addWidget(lblGridY);
  gridRow->addWidget(sgMap, 1);
  gridCol->addLayout(gridRow, 1);
  splitChartGrid->addWidget(Chart1);
  splitChartGrid->addWidget(gridPanel);
  splitChartGrid->setChildrenCollapsible(false);
  mainCol->addWidget(splitChartGrid, 1);
  tbGrid = new QToolBar(panMain_);
  for (QAction* a :
       {actGridZoom, actGridUnzoom, actGridZoomAll, actGridScrollInView, actGridScrollCenter,
        actGridScrollCurrentCenter, actGridScrollCurrentInView, actGridTrackCurrent})
    AddToolAction(tbGrid, a)->setStyle(TNarrowToolButtonStyle::Instance());
  mainCol->addWidget(tbGrid);
  body->addWidget(panMain_, 1);
}

// The row operations.
void TfrmMapEdit::BuildRightBar(QHBoxLayout* body) {
  auto* panTbRight = new QToolBar(this);
  panTbRight->setOrientation(Qt::Vertical);
  for (QAction* a : {actSharpenZ, actSmoothenZ, actStraightenZ, actJoinByLineZ})
    panTbRight->addAction(a);
  body->addWidget(panTbRight);
}

void TfrmMapEdit::ConnectGrid() {
  sgMap->OnSelectionChanged = [this] {
    // Taken over once the mouse event is done, as the grid does it.
    if (deferredPosted_) return;
    deferredPosted_ = true;
    QTimer::singleShot(0, this, [this] {
      deferredPosted_ = false;
      Run([this] { WMDeferredUpdate(); });
    });
  };
  sgMap->OnKeyPress = [this](QKeyEvent* e) { DispatchKey(e); };
  sgMap->OnContextMenu = [this](QPoint pos) {
    // Made at its first use, like every part that the first paint does not show.
    if (!pmGrid) {
      pmGrid = new QMenu(this);
      pmGrid->addAction(actSetValue);
      pmGrid->addAction(actGridIncreaseDecimals);
      pmGrid->addAction(actGridDecreaseDecimals);
    }
    pmGrid->popup(pos);
  };
  sgMap->OnResized = [this] {
    if (sgMap->Geometry().Fitted())
      Run([this] {
        sgMap->Geometry().ZoomAll(false);
        sgMap->SyncFont();
      });
    // Until the user scrolls, the grid keeps the selection it opened on in
    // view while the window settles its sizes.
    if (!userScrolled_) Run([this] { actGridScrollInViewExecute(); });
  };
  sgMap->OnUserScroll = [this] { userScrolled_ = true; };
  connect(splitChartGrid, &QSplitter::splitterMoved, this, [this] {
    if (sgMap->Geometry().Fitted())
      Run([this] {
        sgMap->Geometry().ZoomAll(false);
        sgMap->SyncFont();
      });
  });
}

void TfrmMapEdit::ConnectChart() {
  Chart1->OnColumnSelection = [this](std::int32_t first, std::int32_t last) {
    Run([&] {
      core_->SetSelection(core_->ColumnAxis(), first, last);
      SelectionChanged(core_->ColumnAxis());
    });
  };
  Chart1->OnRowSelection = [this](std::int32_t first, std::int32_t last) {
    Run([&] {
      core_->SetSelection(core_->RowAxis(), first, last);
      SelectionChanged(core_->RowAxis());
    });
  };
  Chart1->OnPointDragStart = [this](std::int32_t index) {
    Run([&] { core_->BeginPointDrag(index); });
  };
  Chart1->OnPointDrag = [this](double value) { Run([&] { core_->PointDrag(value); }); };
  Chart1->OnPivotStart = [this] { Run([this] { core_->BeginPivotDrag(); }); };
  Chart1->OnPivotDrag = [this](TPivotHandle h, bool rowAxis, double offset, double extent) {
    Run([&] { core_->PivotDrag(h, rowAxis, offset, extent); });
  };
}

// --- Settings ---

void TfrmMapEdit::ReadSettings() {
  IniFile& ini = deps_.Globals->SettingsFile;
  const std::string& section = map_->GetName();
  // Against the screens alone for now: asking for the frame would make the
  // platform window here, at the design size, to be moved and sized again
  // at once. The first showing fits the frame in (FitFrame).
  SetWindowPlacement(
      *this, ReadWindowPlacement(ini, section, AvailableScreens(), kDesignWidth, kDesignHeight));
  // Applied at the first showing, when the splitter has its height.
  storedSplit_ = ini.ReadInteger(section, "Split", kDesignHeight / 2);
  const double scale = ini.ReadFloat(section, "Scale", 1.2);
  const double add = ini.ReadFloat(section, "Add", 1.0);
  core_->SetScaleAmount(std::isfinite(scale) ? scale : 1.2);
  core_->SetAddAmount(std::isfinite(add) ? add : 1.0);
}

void TfrmMapEdit::FitFrame() {
  // The platform window is made and not yet mapped: where the platform
  // knows the frame by now, the frame too must fit on the screens.
  RefitWindowPlacement(*this, ReadWindowPlacement(deps_.Globals->SettingsFile, map_->GetName(),
                                                  ClientAreas(*this), kDesignWidth, kDesignHeight));
}

void TfrmMapEdit::WriteSettings() {
  IniFile& ini = deps_.Globals->SettingsFile;
  const std::string& section = map_->GetName();
  const TPlacement p = WindowPlacementOf(*this);
  ini.WriteInteger(section, "Width", p.Bounds.Width);
  ini.WriteInteger(section, "Height", p.Bounds.Height);
  ini.WriteInteger(section, "Left", p.Bounds.Left);
  ini.WriteInteger(section, "Top", p.Bounds.Top);
  ini.WriteInteger(section, "State", static_cast<std::int32_t>(p.State));
  const QList<int> sizes = splitChartGrid->sizes();
  // Never shown, the splitter holds no split of the user's.
  ini.WriteInteger(section, "Split", !shownOnce_ || sizes.isEmpty() ? storedSplit_ : sizes[0]);
  ini.WriteBool(section, "Chart", Chart1->isVisible());
  ini.WriteBool(section, "Grid", sgMap->isVisible());
  ini.WriteFloat(section, "Scale", core_->ScaleAmount());
  ini.WriteFloat(section, "Add", core_->AddAmount());
}

// --- Plumbing ---

void TfrmMapEdit::Run(const std::function<void()>& fn) {
  Guarded(*prompts_, fn);
  UpdateActions();
  ScheduleUndoTimer();
}

void TfrmMapEdit::UpdateActions() {
  if (!core_) return;
  actUndo->setEnabled(core_->UndoEnabled());
  actRedo->setEnabled(core_->RedoEnabled());
  actApply->setEnabled(core_->ApplyEnabled());
  actTrack->setEnabled(core_->TrackEnabled());
  actRead->setEnabled(core_->ReadEnabled());
  actGridIncreaseDecimals->setEnabled(CanIncreaseDecimals(*map_));
  actGridDecreaseDecimals->setEnabled(CanDecreaseDecimals(*map_));
}

void TfrmMapEdit::ScheduleUndoTimer() {
  if (!core_ || !core_->UndoTimerEnabled()) {
    timUndoSnapshot->stop();
    return;
  }
  const std::int64_t left = core_->UndoSnapshotDueMs() - clock_.nowMs();
  timUndoSnapshot->start(static_cast<int>(std::clamp<std::int64_t>(left, 0, 60000)));
}

void TfrmMapEdit::SetVisibleRange() {
  const TChartRange& v = Chart1->Geometry().Vertical();
  core_->SetVisibleValueRange(v.Min, v.Max);
  Chart1->update();
}

std::string TfrmMapEdit::PickFile(bool save) {
  if (deps_.PickMapFile) return deps_.PickMapFile(save);
  const QString filter = QtFileFilter(kMapFileFilter);
  const QString name = save ? QFileDialog::getSaveFileName(this, QString(), QString(), filter)
                            : QFileDialog::getOpenFileName(this, QString(), QString(), filter);
  return name.toStdString();
}

// --- Listener and view ---

void TfrmMapEdit::EcuChanged(TController& sender, TEcuChanges changes) {
  if (mapsInvalid_) return;
  if (changes & ecFileState) {
    setWindowTitle(QStringLiteral("Brintel Jr - ") + ToQString(map_->GetName()));
    core_->FileStateChanged();
    sgMap->UpdateCells();
  }
  if (changes & ecMapsInvalid) {
    // The edits not applied went out with the new layout: the user closing
    // here must not take them for dropped.
    if (core_->EcuModified() && sender.ResentWithLayout(*map_))
      sender.ShowErrorText("The changes of " + map_->GetName() +
                           " that were not applied were sent to the ECU with the new layout.");
    // The main window frees this editor; until then it shows nothing new.
    setWindowTitle(QString());
    mapsInvalid_ = true;
    return;
  }
  if (changes & ecLayout) MapToGrid(kWholeMap, true, true);
  if ((changes & ecConnection) || !map_->IsSent()) {
    const bool c = sender.Connected();
    const bool allowed = (deps_.Globals->ProgramOptions & 0x20) != 0;
    if (c != core_->Connected() || (c && sender.UnitSerial() != core_->Unit())) {
      // Another connection may be another ECU: its map is read before
      // anything can be written to it.
      core_->SetEcuReadPending(true);
      actTrack->setChecked(false);
      if (c) PostEcuRead();
    }
    if (!c) actTrack->setChecked(false);
    if (c) core_->SetUnit(sender.UnitSerial());
    core_->SetConnected(c);
    core_->SetTracking(actTrack->isChecked());
    core_->SetReadEnabled(c);
    core_->SetApplyEnabled(c && allowed);
    for (const TPixelRect& r :
         sgMap->Geometry().SetLiveBandWidth(c ? TMapGridGeometry::kLiveBandWidth : 0))
      sgMap->InvalidatePixels(r);
    UpdateActions();
  }
  if ((changes & ecLiveData) && sgMap->isVisible() && isVisible() && !isMinimized()) {
    TLivePoint point;
    map_->GetLivePoint(point);
    for (const TPixelRect& r : sgMap->Geometry().ShowOperatingPoint(point))
      sgMap->InvalidatePixels(r);
    if (actGridTrackCurrent->isChecked()) actGridScrollCurrentInViewExecute();
  }
}

void TfrmMapEdit::CellsChanged(const TMapRect& rect) { MapToGrid(rect, true, true); }

void TfrmMapEdit::WriteSettled() { UpdateActions(); }

void TfrmMapEdit::SelectionChanged(int) {
  SyncGridSelection();
  UpdateChartSelection();
}

void TfrmMapEdit::UpdateChartSelection() {
  const int col = core_->ColumnAxis();
  const TMapSelection cs = map_->ClampedSelection(col);
  Chart1->SetColumnSelection(cs.Start, cs.End);
  Chart1->SetProfiles(core_->ProfileWeights(col), core_->ProfileWeights(1 - col));
  UpdateLineWidths();
}

void TfrmMapEdit::UpdateLineWidths() {
  Chart1->Geometry().UpdateSelection(*map_, core_->ColumnAxis());
  Chart1->update();
}

void TfrmMapEdit::MapToGrid(const TMapRect& rect, bool updateGrid, bool updateChart) {
  const int col = core_->ColumnAxis();
  TMapChartGeometry& chart = Chart1->Geometry();
  if (sgMap->Geometry().NeedsRebuild(*map_, col) || chart.NeedsRebuild(*map_, col)) {
    RebuildGrid();
    chart.BuildSeries(*map_, col);
    Chart1->SetValueTitle(map_->Info().Titles[2]);
    Chart1->Relayout();
    SyncGridSelection();
  }
  if (updateGrid) {
    const TMapRect axisRect = rect.Left == kWholeMap.Left && rect.Right == kWholeMap.Right &&
                                      rect.Top == kWholeMap.Top && rect.Bottom == kWholeMap.Bottom
                                  ? kWholeMap
                                  : AxisRectFromMapRect(rect, col);
    sgMap->InvalidateCells(sgMap->Geometry().MapToGrid(*map_, axisRect));
  }
  if (updateChart) {
    chart.UpdateValues(*map_, col, rect);
    Chart1->update();
  }
}

void TfrmMapEdit::RebuildGrid() {
  TMapGridGeometry& g = sgMap->Geometry();
  g.Rebuild(*map_, core_->ColumnAxis());
  sgMap->Selection().SetGridSize(g.ColCount(), g.RowCount());
  core_->ResetCellStatus();
  lblGridX->setText(ToQString(g.ColumnTitle()));
  lblGridY->setText(ToQString(g.RowTitle()));
  lblGridY->updateGeometry();
  if (g.Fitted()) g.ZoomAll(false);
  sgMap->SyncFont();
  sgMap->update();
  UpdateActions();
}

void TfrmMapEdit::SyncGridSelection() {
  sgMap->InvalidateStrips(sgMap->Selection().SyncFromMap(*map_, core_->ColumnAxis()));
  sgMap->UpdateCells();
}

void TfrmMapEdit::WMDeferredUpdate() {
  sgMap->InvalidateStrips(sgMap->Selection().DeferredUpdate(*map_, core_->ColumnAxis()));
  core_->SelectionChanged();
  UpdateChartSelection();
}

// --- Undo, ECU, files ---

void TfrmMapEdit::timUndoSnapshotTimer() { core_->ServiceUndoTimer(); }
void TfrmMapEdit::actUndoExecute() { core_->Undo(); }
void TfrmMapEdit::actRedoExecute() { core_->Redo(); }

void TfrmMapEdit::actReadExecute() {
  TWaitCursor wait;
  core_->ReadExecute();
  MapToGrid(kWholeMap, true, true);
}

void TfrmMapEdit::PostEcuRead() {
  if (readPosted_) return;
  readPosted_ = true;
  // Not inside the controller's notice: the read pauses its thread.
  QTimer::singleShot(0, this, [this] {
    readPosted_ = false;
    if (mapsInvalid_ || !core_->EcuReadPending() || !deps_.Controller->Connected()) return;
    Run([this] { actReadExecute(); });
  });
}

void TfrmMapEdit::actApplyExecute() {
  TWaitCursor wait;
  core_->ApplyExecute();
  sgMap->UpdateCells();
}

void TfrmMapEdit::actTrackExecute() {
  core_->SetTracking(actTrack->isChecked());
  if (actTrack->isChecked() && core_->ApplyEnabled()) actApplyExecute();
}

void TfrmMapEdit::actMainFormExecute() {
  if (deps_.ShowMainForm) {
    deps_.ShowMainForm();
    return;
  }
  for (QWidget* w : QApplication::topLevelWidgets()) {
    if (qobject_cast<QMainWindow*>(w) != nullptr) {
      w->show();
      w->raise();
      w->activateWindow();
      return;
    }
  }
}

void TfrmMapEdit::btnSaveMapClick() {
  const std::string name = PickFile(true);
  if (name.empty()) return;
  SaveMapFile(*map_, name);
}

void TfrmMapEdit::btnLoadMapClick() {
  const std::string name = PickFile(false);
  if (name.empty()) return;
  const std::vector<std::uint8_t> bytes = ReadMapFile(name);
  const std::string said = core_->ImportExecute(bytes, name);
  if (!said.empty()) prompts_->ShowMessage(said);
  if (actTrack->isChecked() && core_->ApplyEnabled()) actApplyExecute();
}

void TfrmMapEdit::btnMoveLeftClick() { core_->MoveLeftExecute(); }

void TfrmMapEdit::actSetValueExecute() {
  std::string text = core_->LastSetValue() >= 0 ? FloatText(core_->LastSetValue()) : std::string();
  for (;;) {
    if (!prompts_->InputQuery("Brintel", "Enter the value desired for the selected range", text))
      return;
    double value = 0;
    try {
      value = ParseEditNumber(text);
    } catch (const std::exception& e) {
      prompts_->ShowError(e.what());
      continue;
    }
    core_->SetValueExecute(value);
    return;
  }
}

void TfrmMapEdit::tbChangeMouseDown(int tag) {
  static constexpr const char* kCaption[] = {"Scale selection", "Scale selection",
                                             "Add to selection", "Substract to selection"};
  static constexpr const char* kPrompt[] = {"Amount to scale up", "Amount to scale down",
                                            "Amount to add", "Amount to substract"};
  if (tag < 1 || tag > 4) return;
  std::string text = FloatText(tag <= 2 ? core_->ScaleAmount() : core_->AddAmount());
  if (!prompts_->InputQuery(kCaption[tag - 1], kPrompt[tag - 1], text)) return;
  core_->ChangeAmountExecute(tag, ParseEditNumber(text));
}

// --- Chart ---

void TfrmMapEdit::actSwitchXZExecute() {
  core_->SetColumnAxis(1 - core_->ColumnAxis());
  // The marks belong to map cells and survive the new orientation.
  TMapGridGeometry& g = sgMap->Geometry();
  g.Rebuild(*map_, core_->ColumnAxis());
  sgMap->Selection().SetGridSize(g.ColCount(), g.RowCount());
  lblGridX->setText(ToQString(g.ColumnTitle()));
  lblGridY->setText(ToQString(g.RowTitle()));
  if (g.Fitted()) g.ZoomAll(false);
  sgMap->SyncFont();
  Chart1->Geometry().BuildSeries(*map_, core_->ColumnAxis());
  Chart1->Relayout();
  MapToGrid(kWholeMap, true, true);
  SyncGridSelection();
  UpdateChartSelection();
  actZoomAllExecute();
  // The selection's cells moved to other rows and columns: show them.
  actGridScrollInViewExecute();
}

void TfrmMapEdit::actZoomDefaultExecute() {
  Chart1->Geometry().ZoomDefault(*map_);
  SetVisibleRange();
}

void TfrmMapEdit::actZoomAllExecute() {
  Chart1->Geometry().ZoomAll(*map_);
  SetVisibleRange();
}

void TfrmMapEdit::actZoomOutExecute() {
  Chart1->Geometry().ZoomOut();
  SetVisibleRange();
}

void TfrmMapEdit::actZoomInExecute() {
  const int col = core_->ColumnAxis();
  const auto& values = Chart1->Geometry().ColumnValues();
  const TMapSelection cs = map_->ClampedSelection(col);
  const TMapSelection xs = map_->ClampedSelection(0);
  const TMapSelection ys = map_->ClampedSelection(1);
  const auto& rows = map_->Rows();
  if (values.empty() || static_cast<std::size_t>(xs.Start) >= rows.size() ||
      static_cast<std::size_t>(ys.Start) >= rows[static_cast<std::size_t>(xs.Start)].size())
    return;
  Chart1->Geometry().ZoomIn(
      values[static_cast<std::size_t>(cs.Start)],
      rows[static_cast<std::size_t>(xs.Start)][static_cast<std::size_t>(ys.Start)]);
  SetVisibleRange();
}

// --- Grid actions ---

void TfrmMapEdit::actGridZoomExecute() {
  if (sgMap->Geometry().ZoomIn()) sgMap->SyncFont(), sgMap->update();
}

void TfrmMapEdit::actGridUnzoomExecute() {
  if (sgMap->Geometry().ZoomOut()) sgMap->SyncFont(), sgMap->update();
}

void TfrmMapEdit::actGridZoomAllExecute() {
  sgMap->Geometry().ZoomAll(true);
  sgMap->SyncFont();
  sgMap->update();
}

void TfrmMapEdit::actGridScrollInViewExecute() {
  // The bars take their room first, so that the cells end up wholly in view.
  sgMap->SyncScrollBars();
  if (sgMap->Geometry().ScrollInView(sgMap->Selection().Selection())) sgMap->SyncScrollBars();
}

void TfrmMapEdit::actGridScrollCenterExecute() {
  // The bars take their room first, so that the cells end up wholly in view.
  sgMap->SyncScrollBars();
  if (sgMap->Geometry().ScrollCenter(sgMap->Selection().Selection())) sgMap->SyncScrollBars();
}

void TfrmMapEdit::actGridScrollCurrentInViewExecute() {
  // The bars take their room first, so that the cells end up wholly in view.
  sgMap->SyncScrollBars();
  if (sgMap->Geometry().ScrollCurrentInView()) sgMap->SyncScrollBars();
}

void TfrmMapEdit::actGridScrollCurrentCenterExecute() {
  // The bars take their room first, so that the cells end up wholly in view.
  sgMap->SyncScrollBars();
  if (sgMap->Geometry().ScrollCurrentCenter()) sgMap->SyncScrollBars();
}

void TfrmMapEdit::actGridTrackCurrentExecute() {
  const bool on = actGridTrackCurrent->isChecked();
  SetPaletteColour(tbGrid, QPalette::ButtonText,
                   FromTColor(on ? kGridTrackOnColour : kGridTrackOffColour));
  if (on) actGridScrollCurrentInViewExecute();
}

void TfrmMapEdit::actGridIncreaseDecimalsExecute() {
  if (!IncreaseDecimals(*map_)) return;
  RebuildGrid();
  MapToGrid(kWholeMap, true, false);
}

void TfrmMapEdit::actGridDecreaseDecimalsExecute() {
  if (!DecreaseDecimals(*map_)) return;
  RebuildGrid();
  MapToGrid(kWholeMap, true, false);
}

// --- 3-D view ---

void TfrmMapEdit::act3DExecute() {
  const bool on = act3D->isChecked();
  if (on) Build3DPanel();
  if (pan3D) pan3D->setVisible(on);
  Chart1->Set3D(on);
}

// Made when the 3-D view is first switched on: an editor opens without it.
void TfrmMapEdit::Build3DPanel() {
  if (pan3D) return;
  pan3D = new QWidget(panMain_);
  auto* row3D = new QHBoxLayout(pan3D);
  row3D->setContentsMargins(4, 2, 4, 2);
  const TChart3DView start;
  const auto trackBar = [&](const char* caption, int lo, int hi, int value) {
    row3D->addWidget(new QLabel(QString::fromLatin1(caption), pan3D));
    auto* t = new QSlider(Qt::Horizontal, pan3D);
    t->setRange(lo, hi);
    t->setValue(value);
    t->setMinimumWidth(40);
    connect(t, &QSlider::valueChanged, this, [this] { Run([this] { TrackBarChange(); }); });
    row3D->addWidget(t, 1);
    return t;
  };
  TrackBar1 = trackBar("Perspective", 0, TChart3DView::kPerspectiveMax, start.Perspective);
  TrackBar2 = trackBar("Zoom", TChart3DView::kZoomMin, TChart3DView::kZoomMax, start.Zoom);
  TrackBar3 =
      trackBar("Rotation", -TChart3DView::kRotationMax, TChart3DView::kRotationMax, start.Rotation);
  TrackBar4 = trackBar("Elevation", 0, TChart3DView::kElevationMax, start.Elevation);
  TrackBar5 = trackBar("Depth", 0, TChart3DView::kDepthMax, start.Depth);
  pan3D->setVisible(false);
  static_cast<QVBoxLayout*>(panMain_->layout())->insertWidget(0, pan3D);
}

void TfrmMapEdit::TrackBarChange() {
  TChart3DView v;
  v.Perspective = TrackBar1->value();
  v.Zoom = TrackBar2->value();
  v.Rotation = TrackBar3->value();
  v.Elevation = TrackBar4->value();
  v.Depth = TrackBar5->value();
  Chart1->SetView3D(v);
}

// --- Keys and events ---

void TfrmMapEdit::FormKeyPress(char ch) { core_->KeyPress(ch); }

bool TfrmMapEdit::FormKeyDown(int key, Qt::KeyboardModifiers mods) {
  TSelectionKey k;
  switch (key) {
    case Qt::Key_Left:
      k = TSelectionKey::Left;
      break;
    case Qt::Key_Right:
      k = TSelectionKey::Right;
      break;
    case Qt::Key_Up:
      k = TSelectionKey::Up;
      break;
    case Qt::Key_Down:
      k = TSelectionKey::Down;
      break;
    default:
      return false;
  }
  core_->KeyDown(k, (mods & Qt::ShiftModifier) != 0, (mods & Qt::AltModifier) != 0);
  return true;
}

void TfrmMapEdit::DispatchKey(QKeyEvent* event) {
  bool handled = false;
  Run([&] {
    handled = FormKeyDown(event->key(), event->modifiers());
    const QString text = event->text();
    if (!handled && text.size() == 1 && text[0].unicode() < 0x80 && text[0].isPrint()) {
      FormKeyPress(static_cast<char>(text[0].unicode()));
      handled = true;
    }
  });
  event->setAccepted(handled);
}

void TfrmMapEdit::ApplySplit() {
  // The splitter shares sizes out in proportion to its own height, known
  // only once the window is laid out: given against the window's height the
  // chart came back lower at each opening.
  const int total = std::max(splitChartGrid->height() - splitChartGrid->handleWidth(), 0);
  const int split = FitSplit(storedSplit_, total, 40);
  splitChartGrid->setSizes({split, total - split});
}

void TfrmMapEdit::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  if (shownOnce_) return;
  shownOnce_ = true;
  FitFrame();
  ApplySplit();
  // Once the grid has its size: the selected cells open in view.
  QTimer::singleShot(0, this, [this] { Run([this] { actGridScrollInViewExecute(); }); });
}

void TfrmMapEdit::keyPressEvent(QKeyEvent* event) {
  DispatchKey(event);
  if (!event->isAccepted()) QWidget::keyPressEvent(event);
}

void TfrmMapEdit::closeEvent(QCloseEvent* event) {
  // Only hidden: the main window keeps the editor and frees it.
  hide();
  event->ignore();
}

void TfrmMapEdit::PanMainResized(int newHeight) {
  const QList<int> sizes = splitChartGrid->sizes();
  if (sizes.size() == 2 && panMainHeight_ > 0 && newHeight != panMainHeight_) {
    const int chart = ResizedChartHeight(sizes[0], panMainHeight_, newHeight, tbGrid->height());
    const int total = sizes[0] + sizes[1];
    splitChartGrid->setSizes({chart, std::max(total - chart, 0)});
  }
  panMainHeight_ = newHeight;
}

bool TfrmMapEdit::eventFilter(QObject* watched, QEvent* event) {
  if (watched == panMain_ && event->type() == QEvent::Resize) {
    Run([this] { PanMainResized(panMain_->height()); });
    return false;
  }
  if (event->type() == QEvent::MouseButtonPress) {
    auto* me = static_cast<QMouseEvent*>(event);
    const QVariant tag = watched->property("tag");
    if (me->button() == Qt::RightButton && tag.isValid()) {
      Run([&] { tbChangeMouseDown(tag.toInt()); });
      return true;
    }
  }
  if (auto* menu = qobject_cast<QMenu*>(watched);
      menu &&
      (event->type() == QEvent::MouseButtonPress || event->type() == QEvent::MouseButtonRelease)) {
    // A right click on a tagged entry of the tool bar's extension asks for
    // the amount, as on the button; the menu would run the action instead.
    auto* me = static_cast<QMouseEvent*>(event);
    const QAction* a = menu->actionAt(me->position().toPoint());
    if (me->button() != Qt::RightButton || a == nullptr || !a->property("tag").isValid())
      return QWidget::eventFilter(watched, event);
    if (event->type() == QEvent::MouseButtonRelease) {
      menu->close();
      // Once the menu's own event loop has ended.
      QTimer::singleShot(0, this, [this, tag = a->property("tag").toInt()] {
        Run([&] { tbChangeMouseDown(tag); });
      });
    }
    return true;
  }
  return QWidget::eventFilter(watched, event);
}

QWidget* CreateMapEditor(TController& controller, std::uint8_t mapId) {
  TMapEditDeps deps;
  deps.Controller = &controller;
  deps.Globals = &Globals();
  deps.MapId = mapId;
  auto* form = new TfrmMapEdit(std::move(deps));
  form->show();
  return form;
}

}  // namespace ruz
