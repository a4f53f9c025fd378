#include "ui/qt/Ecu1Form.h"

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenuBar>
#include <QMouseEvent>
#include <QScreen>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>
#include <cmath>
#include <ostream>

#include "base/Exception.h"
#include "ui/QueueWaitText.h"
#include "ui/qt/EcuStatusBar.h"
#include "ui/qt/ExceptionGuard.h"
#include "ui/qt/QtHelpers.h"
#include "ui/qt/QtUserPrompts.h"
#include "ui/qt/QueueWaitDialog.h"
#include "ui/qt/ScreenPlacement.h"
#include "ui/qt/WaitCursor.h"

namespace ruz {

namespace {

// "short|long": the short part is the tool tip, the long one the status tip.
void SetHint(QAction* a, const QString& hint) {
  const qsizetype bar = hint.indexOf(QLatin1Char('|'));
  a->setToolTip(bar < 0 ? hint : hint.left(bar));
  a->setStatusTip(bar < 0 ? hint : hint.mid(bar + 1));
}

// A label of the run-state panel: shown, filled with colour, under the hand
// cursor.
QLabel* NewLabel(QWidget* parent, std::uint32_t rgb) {
  auto* l = new QLabel(parent);
  SetBackground(l, FromRgb(rgb));
  l->setCursor(Qt::PointingHandCursor);
  l->show();
  return l;
}

std::uint32_t ValueColour(bool defined) {
  return defined ? MainColours::Defined : MainColours::Undefined;
}

void SetGeometry(QWidget* w, const TRect& r) { w->setGeometry(r.Left, r.Top, r.Width, r.Height); }

constexpr int kToolsHeight = 49;
constexpr int kDataLogWidth = 33;
constexpr int kStopRightGap = 752 - 653 - 66;  // SpeedButton2 is anchored to the right edge

}  // namespace

// --- TLayoutPanel ---

void TLayoutPanel::resizeEvent(QResizeEvent* event) {
  QFrame::resizeEvent(event);
  if (OnResize) OnResize();
}

void TLayoutPanel::mousePressEvent(QMouseEvent* event) {
  QFrame::mousePressEvent(event);
  if (OnMouseDown) OnMouseDown(event);
}

// --- TfrmEcu1 ---

TfrmEcu1::TfrmEcu1(TMainWindowDeps deps, QWidget* parent)
    : QMainWindow(parent), deps_(std::move(deps)), globals_(*deps_.Globals) {
  prompts_ = deps_.Prompts ? deps_.Prompts : std::make_shared<TQtUserPrompts>(this);
  BuildActions();
  BuildForm();
  BuildMenus();
  FormCreate();
}

TfrmEcu1::~TfrmEcu1() {
  FormClose();
  // Without the closing step what is still queued is dropped.
  controller_.reset();
}

void TfrmEcu1::BuildActions() {
  auto action = [this](const char* text, void (TfrmEcu1::*handler)()) {
    auto* a = new QAction(QString::fromUtf8(text), this);
    if (handler) {
      QObject::connect(a, &QAction::triggered, this,
                       [this, handler] { Guarded(*prompts_, [&] { (this->*handler)(); }); });
    }
    return a;
  };
  actConfig = action("&Configure", &TfrmEcu1::actConfigClick);
  SetHint(actConfig, QStringLiteral("Configure ignition cutoff and other parameters"));
  actIgnitionMap = action("&Main Ignition map", &TfrmEcu1::actIgnitionMapExecute);
  SetHint(actIgnitionMap, QStringLiteral("Open the map editor with the main ignition map"));
  actFuelMap = action("&Alt. Ignition map", &TfrmEcu1::actMapInjExecute);
  SetHint(actFuelMap, QStringLiteral("Open the map editor with the alternate ignition map"));
  actMonitor1 = action("&Low level controls", &TfrmEcu1::actMonitor1Execute);
  actStop = action("Stop engine", &TfrmEcu1::actStopExecute);
  actStop->setCheckable(true);
  actStop->setEnabled(false);
  SetHint(actStop, QStringLiteral("Kills the ignition temporarily, until the engine is stalled"));
  actBurn = action("Burn", &TfrmEcu1::actBurnExecute);
  actBurn->setEnabled(false);
  // Every parameter write of the QVIREN unit burns already; the action stays
  // out of sight for the whole run.
  actBurn->setVisible(false);
  actInitialize = action("Initiali&ze", &TfrmEcu1::actInitializeExecute);
  actInitialize->setVisible(false);
  actEcuInfo = action("Ecu information", &TfrmEcu1::actEcuInfoExecute);
  actFirmwareUpdate = action("&Firmware update...", &TfrmEcu1::actFirmwareUpdateExecute);
  SetHint(actFirmwareUpdate, QStringLiteral("Update firmware|Load firmware file in ECU"));
  actOnLine = action("Connected", nullptr);
  actOnLine->setCheckable(true);
  actOnLine->setEnabled(false);
  actOnLine->setVisible(false);
  SetHint(actOnLine, QStringLiteral("Try connecting to Ecu on selected port"));
  actSelectComm = action("Select Com port...", nullptr);
  actSelectComm->setVisible(false);
  actOpen = action("&Open...", nullptr);
  actOpen->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_O));
  actOpen->setVisible(false);
  SetHint(actOpen, QStringLiteral("Open|Opens an existing file"));
  actSaveAs = action("Save &As...", nullptr);
  actSaveAs->setVisible(false);
  SetHint(actSaveAs, QStringLiteral("Save As|Saves the active file with a new name"));
  actAbout = action("About Brintel Jr...", &TfrmEcu1::AboutTrevalin1Click);
  actConfiguration0 = action("Configuration 0", &TfrmEcu1::Configuration01Click);

  // Windows that this build does not have keep their actions disabled.
  const TMainWindowHooks& w = deps_.Windows;
  actConfig->setEnabled(static_cast<bool>(w.CreateConfig));
  actIgnitionMap->setEnabled(static_cast<bool>(w.CreateMapEditor));
  actFuelMap->setEnabled(static_cast<bool>(w.CreateMapEditor));
  actMonitor1->setEnabled(static_cast<bool>(w.CreateMonitor));
  actEcuInfo->setEnabled(static_cast<bool>(w.ShowEcuInfo));
  actFirmwareUpdate->setEnabled(static_cast<bool>(w.ShowFirmwareUpdate));
  actAbout->setEnabled(static_cast<bool>(w.ShowAbout));
}

void TfrmEcu1::BuildMenus() {
  QMenuBar* bar = menuBar();
  auto hidden = [this](QMenu* m, const char* text) {
    QAction* a = m->addAction(QString::fromUtf8(text));
    a->setVisible(false);
    return a;
  };
  // A menu item with a caption of its own that runs the action and follows
  // its enabled and visible state.
  auto item = [](QMenu* m, QAction* action, const char* text) {
    QAction* a = m->addAction(QString::fromUtf8(text));
    const auto follow = [a, action] {
      a->setEnabled(action->isEnabled());
      a->setVisible(action->isVisible());
    };
    follow();
    QObject::connect(action, &QAction::changed, a, follow);
    QObject::connect(a, &QAction::triggered, action, &QAction::trigger);
    return a;
  };

  QMenu* file = bar->addMenu(QStringLiteral("&File"));
  file->addAction(actOpen);
  hidden(file, "Save")->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_S));
  file->addAction(actSaveAs);
  file->addSeparator();
  file->addSeparator();
  QAction* exit = file->addAction(QStringLiteral("Exit"));
  QObject::connect(exit, &QAction::triggered, this,
                   [this] { Guarded(*prompts_, [this] { mnuExitClick(); }); });

  QMenu* ecu = bar->addMenu(QStringLiteral("&Ecu"));
  ecu->addAction(actConfig);
  ecu->addAction(actMonitor1);
  ecu->addSeparator();
  ecu->addAction(actOnLine);
  ecu->addAction(actInitialize);
  item(ecu, actBurn, "&Burn adjustments");
  ecu->addSeparator();
  ecu->addAction(actFirmwareUpdate);

  QMenu* adjust = bar->addMenu(QStringLiteral("&Adjustments"));
  hidden(adjust, "Adjustments form");
  adjust->addSeparator();
  adjust->addAction(actIgnitionMap);
  adjust->addAction(actFuelMap);
  adjust->addSeparator();
  hidden(adjust, "TPS/PPS Calibration");
  adjust->addSeparator();
  item(adjust, actBurn, "Burn adjustments");

  mnuTools = bar->addMenu(QStringLiteral("&Tools"));
  hidden(mnuTools, "&Special tests");
  hidden(mnuTools, "&Monitor level 0");
  mnuTools->addAction(actConfiguration0);
  mnuTools->addAction(QStringLiteral("Show Parameter map"));
  mnuTools->menuAction()->setVisible(false);

  QMenu* help = bar->addMenu(QStringLiteral("&Help"));
  help->addAction(actAbout);
}

void TfrmEcu1::BuildForm() {
  setFont(DesignFont(14));

  auto* central = new QWidget(this);
  auto* column = new QVBoxLayout(central);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);

  panTools = new TLayoutPanel(central);
  panTools->setFixedHeight(kToolsHeight);
  SetBackground(panTools, FromRgb(MainColours::Tools));
  auto button = [this](QAction* a, int x, int y, int w, int h) {
    auto* b = new QToolButton(panTools);
    b->setDefaultAction(a);
    b->setToolButtonStyle(Qt::ToolButtonTextOnly);
    b->setAutoRaise(false);
    b->setGeometry(x, y, w, h);
    return b;
  };
  // The speed buttons are narrow: long captions take two lines there.
  actIgnitionMap->setIconText(QStringLiteral("Main\nIgnition map"));
  actFuelMap->setIconText(QStringLiteral("Alt.\nIgnition map"));
  actStop->setIconText(QStringLiteral("Stop\nengine"));
  btnAdjust = button(actConfig, 92, 8, 74, 35);
  btnMapIgnition = button(actIgnitionMap, 172, 8, 89, 35);
  btnMapInj = button(actFuelMap, 267, 8, 94, 35);
  SpeedButton2 = button(actStop, 653, 10, 66, 33);
  panTools->OnResize = [this] {
    SpeedButton2->move(panTools->width() - kStopRightGap - SpeedButton2->width(), 10);
  };
  panTools->OnMouseDown = [this](QMouseEvent* e) {
    Guarded(*prompts_, [&] { panToolsMouseDown(e); });
  };
  column->addWidget(panTools);

  auto* row = new QHBoxLayout;
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(0);
  panRunState = new TLayoutPanel(central);
  panRunState->setFrameShape(QFrame::Box);
  panRunState->setLineWidth(1);
  SetBackground(panRunState, FromRgb(MainColours::RunState));
  panRunState->OnResize = [this] { panRunStateResize(); };
  row->addWidget(panRunState, 1);
  panDataLog = new QFrame(central);
  panDataLog->setFixedWidth(kDataLogWidth);
  SetBackground(panDataLog, FromRgb(MainColours::Bar));
  shpRun = new QWidget(panDataLog);
  shpRun->setGeometry(14, 8, 10, 10);
  SetBackground(shpRun, FromRgb(MainColours::Lamp));
  shpRun->setVisible(false);
  row->addWidget(panDataLog);
  column->addLayout(row, 1);

  StatusBar1 = new TEcuStatusBar(central);
  StatusBar1->setFont(DesignFont(15));
  StatusBar1->SetPanels({180, 50});
  StatusBar1->SetPanelText(0, ToQString(MainTexts::NoPort));
  StatusBar1->SetPanelText(1, ToQString(MainTexts::NoFile));
  StatusBar1->SetColour(FromRgb(MainColours::Status));
  StatusBar1->setCursor(Qt::PointingHandCursor);
  StatusBar1->setToolTip(
      QStringLiteral("Click on this bar for information on currently online Ecu"));
  StatusBar1->OnClick = [this] { Guarded(*prompts_, [this] { StatusBar1Click(); }); };
  StatusBar1->OnDblClick = [this] { Guarded(*prompts_, [this] { StatusBar1DblClick(); }); };
  column->addWidget(StatusBar1);

  setCentralWidget(central);
  setWindowTitle(ToQString(MainTexts::Caption));
}

void TfrmEcu1::FormCreate() {
  setWindowTitle(windowTitle() + QLatin1Char(' ') + ToQString(MainTexts::Version));

  controller_ = std::make_unique<TController>(*deps_.GuiDispatcher, *deps_.CommClock);
  controller_->SetCommTimings(deps_.Timings);
  // Burn, the low-level window, the firmware window: a pause behind a long
  // queue says what it waits for.
  queueWait_ = std::make_unique<TQueueWaitDialog>(this, ToQString(QueueWaitTexts::Caption));
  controller_->SetQueueWaitView(queueWait_->View());
  // The parameter read decodes the TPS-mapped flag by the advanced mode of
  // this window's settings.
  controller_->SetAdvancedMapSource([this] { return globals_.Advanced; });
  controller_->AddListener(this);
  globals_.Controller = controller_.get();

  globals_.Advanced = globals_.SettingsFile.ReadBool(MainKeys::Panel, MainKeys::AdvancedMap, false);
  ApplyPlacement(false);

  ICommChannelPtr channel = deps_.CreateChannel ? deps_.CreateChannel() : nullptr;
  globals_.Channel = channel;
  if (channel) channel->SetTimeout(500);
  controller_->SetChannel(channel);

  BuildRunStateTable();
  UpdateState();
  if (deps_.MonitorAfterFirstPaint) {
    // Any of the window's widgets may be the first painted.
    monitorPending_ = true;
    qApp->installEventFilter(this);
    QTimer::singleShot(deps_.MonitorFallbackMs, this, [this] { StartPendingMonitoring(); });
  } else {
    controller_->SetMonitoring(true);
  }
  Guarded(*prompts_, [this] { EcuChanged(*controller_, ecConnection); });
}

void TfrmEcu1::ApplyPlacement(bool withFrame) {
  // The design size is the client area below the menu bar; measured once,
  // measuring the menu bar costs.
  const int designW = kMainDesignWidth;
  if (!withFrame || designHeight_ == 0)
    designHeight_ = kMainDesignHeight + menuBar()->sizeHint().height();
  const int designH = designHeight_;
  // Asking for the frame before the first showing would make the platform
  // window at the design size, to be moved and sized again at once.
  const TPlacement p = ReadPlacement(
      globals_.SettingsFile, withFrame ? ClientAreas(*this) : AvailableScreens(), designW, designH);
  if (withFrame)
    RefitWindowPlacement(*this, p);
  else
    SetWindowPlacement(*this, p);
}

void TfrmEcu1::showEvent(QShowEvent* event) {
  QMainWindow::showEvent(event);
  if (shownOnce_) return;
  shownOnce_ = true;
  // The platform window is made and not yet mapped: where the platform
  // knows the frame by now, the frame too must fit on the screens.
  Guarded(*prompts_, [this] { ApplyPlacement(true); });
}

void TfrmEcu1::closeEvent(QCloseEvent* event) {
  Guarded(*prompts_, [this] { FormClose(); });
  event->accept();
}

bool TfrmEcu1::eventFilter(QObject* watched, QEvent* event) {
  if (monitorPending_ && event->type() == QEvent::Paint && watched->isWidgetType() &&
      static_cast<QWidget*>(watched)->window() == this) {
    qApp->removeEventFilter(this);
    // Runs once the paint under way is flushed; dropped with the window.
    QTimer::singleShot(0, this, [this] { StartPendingMonitoring(); });
  }
  return QMainWindow::eventFilter(watched, event);
}

void TfrmEcu1::StartPendingMonitoring() {
  if (closed_ || !EndMonitorWait()) return;
  Guarded(*prompts_, [this] { controller_->SetMonitoring(true); });
}

bool TfrmEcu1::EndMonitorWait() {
  if (!monitorPending_) return false;
  monitorPending_ = false;
  qApp->removeEventFilter(this);
  return true;
}

void TfrmEcu1::FormClose() {
  if (closed_) return;
  closed_ = true;
  EndMonitorWait();
  // A stop still pending would leave the ignition killed with nobody to see
  // the stall: the restore is queued behind the kill and goes out with what
  // the closing controller still sends.
  if (controller_ && stop_.OnClose(controller_->Connected())) {
    try {
      controller_->QueueCommand(EcuCmd::Run, {});
    } catch (...) {
      // The window closes all the same.
    }
  }
  if (monitor_) {
    monitor_->close();
    delete monitor_.data();
  }
  const TPlacement placement = WindowPlacementOf(*this);
  WritePlacement(globals_.SettingsFile, placement.Bounds, placement.State);
  if (controller_) controller_->RemoveListener(this);
  FreeMapEditors(true);
  delete config_.data();
  globals_.Controller = nullptr;
}

TNotSent TfrmEcu1::SendQueuedAtClose(std::ostream& errors) {
  FormClose();
  if (!controller_) return {};
  TNotSent notSent;
  {
    // The window is gone: the progress stands alone.
    TQueueWaitDialog progress(nullptr, ToQString(QueueWaitTexts::ClosingCaption));
    notSent = controller_->SendQueuedAndStop(progress.View());
  }
  controller_.reset();
  const std::string text = NotSentText(notSent);
  if (!text.empty()) {
    errors << text << std::endl;
    prompts_->ShowError(text);
  }
  return notSent;
}

QProgressDialog* TfrmEcu1::QueueWaitDialog() const {
  return queueWait_ ? queueWait_->Dialog() : nullptr;
}

// --- Listener ---

void TfrmEcu1::EcuChanged(TController& sender, TEcuChanges changes) {
  if (changes & ecIdentity) {
    actBurn->setEnabled(sender.Connected());
    actIgnitionMap->setEnabled(deps_.Windows.CreateMapEditor &&
                               sender.Geometry().IgnitionMode != 4);
    UpdateState();
  }
  if (changes & ecMapsInvalid) FreeMapEditors(false);
  if (changes & ecLiveData) {
    SetLamp(!lampOn_);
    for (std::size_t g = 0; g < ValueLabels.size() && g < runStateTable_.size(); ++g) {
      for (std::size_t i = 0; i < ValueLabels[g].size() && i < runStateTable_[g].size(); ++i) {
        if (!ValueDefined[g][i]) continue;
        const TEcuPanelItem item = runStateTable_[g][i];
        ValueLabels[g][i]->setText(
            QString::fromStdString(SafeChannelText(item.Channel, item.Unit)));
        SetValueLabel(ValueLabels[g][i], true);
      }
    }
    const TStopControl::TLive live =
        stop_.OnLiveData(RunState(), sender.GetModel(), sender.GetFirmwareVersion());
    actStop->setChecked(live.Checked);
    if (live.RunEngine) sender.RunEngine();
    if (live.Enabled) actStop->setEnabled(*live.Enabled);
    StatusBar1->SetColour(
        FromRgb(StatusColour(sender.ConfigSameAsFile(), sender.AdjustmentsSame())));
  }
  if ((changes & ecConnection) && !inConnection_) {
    const bool connected = sender.Connected();
    actBurn->setEnabled(connected);
    actEcuInfo->setEnabled(connected && deps_.Windows.ShowEcuInfo);
    actInitialize->setEnabled(connected);
    // The same rule as on live data: only a starting or running engine can
    // be stopped, and not on the oldest firmware.
    actStop->setEnabled(connected &&
                        StopAllowed(RunState(), sender.GetModel(), sender.GetFirmwareVersion()));
    actFirmwareUpdate->setEnabled(static_cast<bool>(deps_.Windows.ShowFirmwareUpdate));
    SetLamp(connected);
    const ICommChannelPtr& channel = sender.GetChannel();
    const std::string port = channel ? channel->GetPortName() : std::string();
    StatusBar1->SetPanelText(0, QString::fromStdString(ConnectionText(
                                    channel != nullptr, connected, sender.GetIdentityLine(), port,
                                    sender.ChannelAccessError())));
    const bool restore = stop_.OnConnection(connected);
    if (!connected) {
      StatusBar1->SetColour(FromRgb(MainColours::Status));
      StatusBar1->setCursor(Qt::ArrowCursor);
      if (!channel) {
        actOnLine->setChecked(false);
        actOnLine->setEnabled(false);
      } else {
        // The lamp shows an opened interface device even without an ECU.
        SetLamp(channel->IsOpen());
      }
    } else {
      StatusBar1->setCursor(Qt::PointingHandCursor);
      if (restore) sender.RunEngine();
      inConnection_ = true;
      try {
        sender.ValidateProgram();
        sender.ReadParamWords();
        actOnLine->setEnabled(true);
      } catch (...) {
        inConnection_ = false;
        throw;
      }
      inConnection_ = false;
    }
  }
}

float TfrmEcu1::RunState() {
  try {
    return controller_->GetChannelValue(chState);
  } catch (const std::exception&) {
    return std::nanf("");
  }
}

std::string TfrmEcu1::SafeChannelText(std::uint8_t channel, std::uint8_t unit) {
  // A channel that cannot be shown now shows nothing: an exception here
  // would travel back into the poll cycle and drop the connection.
  try {
    return controller_->GetChannelText(channel, unit);
  } catch (const std::exception&) {
    return {};
  }
}

void TfrmEcu1::SetLamp(bool on) {
  lampOn_ = on;
  shpRun->setVisible(on);
}

void TfrmEcu1::SetValueLabel(QLabel* label, bool defined) {
  SetBackground(label, FromRgb(ValueColour(defined)));
}

// --- Run-state panel ---

void TfrmEcu1::BuildRunStateTable() { runStateTable_ = ruz::BuildRunStateTable(globals_.Advanced); }

void TfrmEcu1::UpdateState() {
  const std::size_t groups = runStateTable_.size();
  auto shrink = [](std::vector<QLabel*>& v, std::size_t n) {
    for (std::size_t k = n; k < v.size(); ++k) delete v[k];
    if (v.size() > n) v.resize(n);
  };
  for (std::size_t g = groups; g < NameLabels.size(); ++g) {
    shrink(NameLabels[g], 0);
    shrink(ValueLabels[g], 0);
    shrink(SeparatorLabels[g], 0);
  }
  NameLabels.resize(groups);
  ValueLabels.resize(groups);
  SeparatorLabels.resize(groups);
  ValueDefined.resize(groups);
  ValueItems.resize(groups);
  shrink(GroupBars, groups + 1);
  for (std::size_t g = GroupBars.size(); g <= groups; ++g) {
    GroupBars.push_back(NewLabel(panRunState, MainColours::Bar));
  }
  const bool connected = controller_->Connected();
  for (std::size_t g = 0; g < groups; ++g) {
    const std::size_t n = runStateTable_[g].size();
    shrink(NameLabels[g], n);
    shrink(ValueLabels[g], n);
    shrink(SeparatorLabels[g], n + 1);
    ValueDefined[g].resize(n);
    ValueItems[g].resize(n, {0xFF, 0xFF});
    for (std::size_t i = 0; i < n; ++i) {
      const TEcuPanelItem item = runStateTable_[g][i];
      bool defined = true;
      try {
        controller_->GetChannelValue(item.Channel);
      } catch (const std::exception&) {
        defined = false;
      }
      if (NameLabels[g].size() <= i) {
        auto* l = new QLabel(panRunState);
        l->setAlignment(Qt::AlignCenter);
        l->show();
        NameLabels[g].push_back(l);
      }
      QLabel* name = NameLabels[g][i];
      name->setText(ToQString(EcuParamDescr[item.Channel].Name));
      name->setEnabled(defined);
      if (ValueLabels[g].size() <= i) {
        QLabel* l = NewLabel(panRunState, ValueColour(defined));
        l->setAlignment(Qt::AlignCenter);
        ValueLabels[g].push_back(l);
      } else {
        SetValueLabel(ValueLabels[g][i], defined);
      }
      QLabel* value = ValueLabels[g][i];
      ValueDefined[g][i] = defined;
      const TEcuPanelItem was = ValueItems[g][i];
      ValueItems[g][i] = item;
      if (defined && connected) {
        value->setText(QString::fromStdString(SafeChannelText(item.Channel, item.Unit)));
      } else if (!defined || was.Channel != item.Channel || was.Unit != item.Unit) {
        // A label taken over from another item (the panel rebuilt with no
        // ECU to ask) must not show that item's text under this name.
        value->clear();
      }
    }
    for (std::size_t i = SeparatorLabels[g].size(); i <= n; ++i) {
      SeparatorLabels[g].push_back(NewLabel(panRunState, MainColours::Bar));
    }
  }
  // A panel not shown yet has no size of its own: it lays the labels out
  // when it is given one, and fonts for a size never shown are not loaded.
  if (!panRunState->testAttribute(Qt::WA_PendingResizeEvent)) panRunStateResize();
}

void TfrmEcu1::panRunStateResize() {
  if (NameLabels.size() != runStateTable_.size()) return;
  const QRect client = panRunState->contentsRect();
  const auto layout = LayoutRunState(client.width(), client.height(), runStateTable_);
  if (!layout) return;
  const QPoint o = client.topLeft();
  auto place = [&o](QWidget* w, TRect r) {
    r.Left += o.x();
    r.Top += o.y();
    SetGeometry(w, r);
  };
  // The height is the text line's, leading included, as the labels are
  // that tall: scale the em size down by the font's own line height.
  QFont f = font();
  const int u = std::max(1, layout->FontHeight);
  const int line = LineHeightAt(f, u);
  f.setPixelSize(line > u ? std::max(1, u * u / line) : u);
  for (std::size_t g = 0; g < runStateTable_.size(); ++g) {
    for (std::size_t i = 0; i < NameLabels[g].size() && i < layout->Names[g].size(); ++i) {
      place(NameLabels[g][i], layout->Names[g][i]);
      NameLabels[g][i]->setFont(f);
      place(ValueLabels[g][i], layout->Values[g][i]);
      ValueLabels[g][i]->setFont(f);
    }
    for (std::size_t i = 0; i < SeparatorLabels[g].size() && i < layout->Separators[g].size();
         ++i) {
      place(SeparatorLabels[g][i], layout->Separators[g][i]);
    }
  }
  for (std::size_t g = 0; g < GroupBars.size() && g < layout->Bars.size(); ++g) {
    place(GroupBars[g], layout->Bars[g]);
  }
}

// --- Map editors ---

QWidget* TfrmEcu1::MapEditor(std::size_t slot) const {
  return slot < mapEditors_.size() ? mapEditors_[slot].data() : nullptr;
}

void TfrmEcu1::OpenMapEditor(std::uint8_t mapId) {
  const auto slot = MapEditorSlot(mapId);
  if (!slot || !deps_.Windows.CreateMapEditor) return;
  QPointer<QWidget>& editor = mapEditors_[*slot];
  if (editor) {
    editor->show();
    editor->raise();
    editor->activateWindow();
    return;
  }
  editor = deps_.Windows.CreateMapEditor(*controller_, mapId);
}

void TfrmEcu1::FreeMapEditors(bool now) {
  for (QPointer<QWidget>& editor : mapEditors_) {
    if (!editor) continue;
    QWidget* w = editor.data();
    editor.clear();
    if (now) {
      delete w;
    } else {
      // Possibly inside one of the editor's own handlers: it goes when the
      // event loop next runs, having dropped its map on the same notice.
      w->hide();
      w->deleteLater();
    }
  }
}

// --- Handlers ---

void TfrmEcu1::actConfigClick() {
  if (!deps_.Windows.CreateConfig) return;
  if (!config_) config_ = deps_.Windows.CreateConfig();
  if (config_) {
    config_->show();
    config_->raise();
  }
}

void TfrmEcu1::actIgnitionMapExecute() {
  OpenMapEditor(IgnitionMapId(controller_->GetModel(), controller_->GetEngineSetup().MapMapped()));
}

void TfrmEcu1::actMapInjExecute() {
  OpenMapEditor(AltIgnitionMapId(controller_->GetModel(), controller_->FuelMapBased()));
}

void TfrmEcu1::actMonitor1Execute() {
  if (!deps_.Windows.CreateMonitor) return;
  if (!monitor_) monitor_ = deps_.Windows.CreateMonitor();
  if (monitor_) {
    monitor_->show();
    monitor_->raise();
  }
}

void TfrmEcu1::actStopExecute() {
  if (stop_.Request()) controller_->StopEngine();
}

void TfrmEcu1::actBurnExecute() {
  if (controller_->Burned() && !prompts_->Confirm(std::string(MainTexts::BurnAgain))) return;
  TWaitCursor wait;
  controller_->Burn();
}

void TfrmEcu1::actInitializeExecute() {
  TWaitCursor wait;
  controller_->DownloadProgram();
  controller_->Burn();
}

void TfrmEcu1::actEcuInfoExecute() {
  if (controller_->Connected() && deps_.Windows.ShowEcuInfo) deps_.Windows.ShowEcuInfo(this);
}

void TfrmEcu1::actFirmwareUpdateExecute() {
  if (!deps_.Windows.ShowFirmwareUpdate) return;
  // What was queued goes to the unit as it is now; one that fails is shown
  // and the update still opens.
  TCommPause pause(*controller_, TQueuedFailure::Show);
  const bool stopPending = stop_.Requested();
  std::exception_ptr failure;
  try {
    deps_.Windows.ShowFirmwareUpdate(this);
  } catch (...) {
    failure = std::current_exception();
  }
  // The window had the unit to itself: it may have restarted, run new
  // firmware or be another unit by now. Nothing queued for it before, and
  // nothing the program knew of it, may reach it or be shown as its state
  // until it is identified and read again.
  try {
    controller_->RenewConnection(std::string(MainTexts::RenewAfterFirmware));
  } catch (...) {
    if (!failure) failure = std::current_exception();
  }
  // A unit that did not restart keeps its ignition killed: the restore still
  // follows once it is connected again.
  if (stopPending) stop_.Request();
  if (failure) std::rethrow_exception(failure);
}

void TfrmEcu1::AboutTrevalin1Click() {
  if (deps_.Windows.ShowAbout) deps_.Windows.ShowAbout(this);
}

void TfrmEcu1::StatusBar1Click() { actEcuInfoExecute(); }

void TfrmEcu1::StatusBar1DblClick() {
  // A direct exchange: the communication thread must keep off the channel.
  TCommPause pause(*controller_);
  controller_->SetupSync();
}

void TfrmEcu1::mnuExitClick() { close(); }

void TfrmEcu1::panToolsMouseDown(QMouseEvent* event) {
  if (event->button() != Qt::RightButton || event->buttons() != Qt::RightButton) return;
  if (event->modifiers() != (Qt::ControlModifier | Qt::AltModifier)) return;
  globals_.Advanced = !globals_.Advanced;
  globals_.SettingsFile.WriteBool(MainKeys::Panel, MainKeys::AdvancedMap, globals_.Advanced);
  BuildRunStateTable();
  UpdateState();
}

void TfrmEcu1::Configuration01Click() {
  std::string text;
  if (!prompts_->InputQuery(std::string(MainTexts::PullupCaption),
                            std::string(MainTexts::PullupPrompt), text)) {
    return;  // Cancel changes nothing
  }
  controller_->SetPullups(ParsePullups(text));
}

}  // namespace ruz
