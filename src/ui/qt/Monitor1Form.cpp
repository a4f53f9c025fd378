/*
 * Builds the low-level monitor window and passes its control changes to a TLowLevelCore. The core
 * is given the controller and this window, and this window's getters and setters expose the
 * widgets' state to it. The constructor requires a controller and globals. It then builds the
 * widgets, makes the core, places the window from the settings file and finally lets the core read
 * that file. Every handler runs through Guarded with the window's prompts. Closing, or destruction
 * without a close, runs FormClose once: the core saves first, then the window's position is
 * written.
 */
#include "ui/qt/Monitor1Form.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QGridLayout>
#include <QGroupBox>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QMessageBox>
#include <QMouseEvent>
#include <QPushButton>
#include <QScreen>
#include <QToolButton>
#include <QVBoxLayout>

#include "base/Exception.h"
#include "controls/spin/qt/NumSpinEdit.h"
#include "ui/qt/ExceptionGuard.h"
#include "ui/qt/QtHelpers.h"
#include "ui/qt/QtUserPrompts.h"
#include "ui/qt/ScreenPlacement.h"

namespace ruz {

namespace {

TNumSpinEdit* MakeSpin(QWidget* parent, const TLowLevelSpin& s, Clock* clock) {
  auto* ed = new TNumSpinEdit(parent, clock);
  // The spin takes its decimals, range and increment from the given description.
  ed->SetDecimals(s.Decimals);
  ed->SetMinValue(s.Min);
  ed->SetMaxValue(s.Max);
  ed->SetIncrement(s.Increment);
  return ed;
}

// A panel that reports mouse presses on itself.
class TMousePanel final : public QFrame {
 public:
  using QFrame::QFrame;
  std::function<void(QMouseEvent*)> OnMouseDown;

 protected:
  void mousePressEvent(QMouseEvent* event) override {
    if (OnMouseDown) OnMouseDown(event);
    // Accepted even with no handler, so the press does not go on to the dialog's mousePressEvent.
    event->accept();
  }
};

QToolButton* MakeSpeedButton(QWidget* parent, std::string_view caption, std::string_view hint) {
  auto* b = new QToolButton(parent);
  b->setText(ToQString(caption));
  b->setToolTip(ToQString(hint));
  b->setToolButtonStyle(Qt::ToolButtonTextOnly);
  // Expanding, so the three buttons share the row's width.
  b->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  return b;
}

}  // namespace

TfrmMonitor1::TfrmMonitor1(TMonitor1Deps deps, QWidget* parent)
    : QDialog(parent), deps_(std::move(deps)) {
  // Both are required; a missing one throws before any widget is built.
  if (deps_.Controller == nullptr || deps_.Globals == nullptr) throw Exception("No controller");
  // Prompts supplied in the dependencies, as tests script them, take precedence over message boxes
  // on this window.
  prompts_ = deps_.Prompts ? deps_.Prompts : std::make_shared<TQtUserPrompts>(this);
  setAttribute(Qt::WA_DeleteOnClose);
  BuildForm();
  // Made after BuildForm: the getters and setters the core reaches through this window dereference
  // the widgets.
  core_ = std::make_unique<TLowLevelCore>(*deps_.Controller, *this);
  PlaceWindow();
  core_->FormCreate(deps_.Globals->SettingsFile);
}

TfrmMonitor1::~TfrmMonitor1() {
  // Destroyed without closing (the main window's end): the controller must
  // not keep a listener that is gone.
  try {
    // Does nothing if a close has already run it, or if the core was never made.
    FormClose();
  } catch (...) {
    // Nothing can be shown any more; the core unregisters below.
  }
  // Handlers are detached before the core is reset, so no callback runs into a window being torn
  // down.
  for (TNumSpinEdit* ed : {edIgnitionAdvance, edTDCAngle, edGain}) ed->OnChange = nullptr;
  cbControlGain->disconnect(this);
  // Reset here, while every widget and dependency still exists.
  core_.reset();
}

void TfrmMonitor1::BuildForm() {
  setWindowTitle(ToQString(LowLevelTexts::Caption));
  setWindowFlags(Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                 Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint);
  setFont(DesignFont(15));
  Clock* clock = deps_.SpinClock;

  auto* column = new QVBoxLayout(this);

  GroupBox2 = new QGroupBox(ToQString(LowLevelTexts::Ignition), this);
  auto* ign = new QGridLayout(GroupBox2);
  edIgnitionAdvance = MakeSpin(GroupBox2, kAdvanceSpin, clock);
  edIgnitionAdvance->setToolTip(ToQString(LowLevelTexts::AdvanceHint));
  ign->addWidget(edIgnitionAdvance, 0, 0, Qt::AlignLeft);
  ign->addWidget(new QLabel(ToQString(LowLevelTexts::AdvanceLabel), GroupBox2), 0, 1, 1, 2);
  btnTrackIgnition =
      MakeSpeedButton(GroupBox2, LowLevelTexts::Override, LowLevelTexts::OverrideHint);
  btnControlledIgnition =
      MakeSpeedButton(GroupBox2, LowLevelTexts::Controlled, LowLevelTexts::ControlledHint);
  btnIgnitionPulse = MakeSpeedButton(GroupBox2, LowLevelTexts::Pulse, LowLevelTexts::PulseHint);
  // One group that allows all buttons up: the window keeps them exclusive.
  btnTrackIgnition->setCheckable(true);
  // The pulse button stays a plain push button; only these two keep a down state.
  btnControlledIgnition->setCheckable(true);
  // The window starts in controlled ignition.
  btnControlledIgnition->setChecked(true);
  ign->addWidget(btnTrackIgnition, 1, 0);
  ign->addWidget(btnControlledIgnition, 1, 1);
  ign->addWidget(btnIgnitionPulse, 1, 2);
  column->addWidget(GroupBox2);

  auto* extra = new TMousePanel(this);
  panExtra = extra;
  auto* grid = new QGridLayout(panExtra);
  grid->setContentsMargins(0, 0, 0, 0);
  edTDCAngle = MakeSpin(panExtra, kTDCAngleSpin, clock);
  edGain = MakeSpin(panExtra, kGainSpin, clock);
  cbControlGain = new QCheckBox(panExtra);
  grid->addWidget(edTDCAngle, 0, 0, Qt::AlignLeft);
  grid->addWidget(new QLabel(ToQString(LowLevelTexts::TDCAngle), panExtra), 0, 1, 1, 3);
  grid->addWidget(edGain, 1, 0, Qt::AlignLeft);
  // No wider than its box: a click beside it belongs to the panel.
  cbControlGain->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
  grid->addWidget(cbControlGain, 1, 1, Qt::AlignLeft);
  grid->addWidget(new QLabel(ToQString(LowLevelTexts::Gain), panExtra), 1, 2, 1, 2);
  // Every diagnostic label is a child of the hidden panel and is shown with it.
  auto label = [&] { return new QLabel(panExtra); };
  lblCurrentGain = label();
  lblPeaks = label();
  lblNAnalogNeg = label();
  lblNAnalogPos = label();
  lblNAutoAGC = label();
  // The raw diagnostics in three even columns: gain and peaks, the five
  // inputs, the three counters.
  auto* diag = new QGridLayout;
  diag->addWidget(lblCurrentGain, 0, 0);
  diag->addWidget(lblPeaks, 0, 1, 1, 2);
  for (std::size_t i = 0; i < lblADC.size(); ++i) {
    lblADC[i] = label();
    // Label i goes to row 1 + i / 3, column i % 3; for example, i = 4 lands at row 2, column 1.
    diag->addWidget(lblADC[i], 1 + static_cast<int>(i / 3), static_cast<int>(i % 3));
  }
  diag->addWidget(lblNAnalogNeg, 3, 0);
  diag->addWidget(lblNAnalogPos, 3, 1);
  diag->addWidget(lblNAutoAGC, 3, 2);
  for (int c = 0; c < 3; ++c) diag->setColumnStretch(c, 1);
  grid->addLayout(diag, 2, 0, 1, 4);
  grid->setColumnStretch(3, 1);
  // Hidden until the window gets a right press with Control and Alt; see FormMouseDown.
  panExtra->setVisible(false);
  column->addWidget(panExtra);

  lblRTB = new QLabel(this);
  column->addWidget(lblRTB);
  column->addStretch(1);

  auto* bottom = new QHBoxLayout;
  // Shown at first; the core hides it through SetNotConnectedVisible.
  lblConnected = new QLabel(ToQString(LowLevelTexts::NotConnected), this);
  SetBackground(lblConnected, FromRgb(kLowLevelNotConnectedColour));
  SetPaletteColour(lblConnected, QPalette::WindowText, Qt::black);
  QFont italic = lblConnected->font();
  italic.setItalic(true);
  lblConnected->setFont(italic);
  lblConnected->setContentsMargins(6, 2, 6, 2);
  btnClose = new QPushButton(ToQString(LowLevelTexts::Close), this);
  // Not the dialog's default: Enter typed to confirm an advance would close
  // the window and hand the ignition back to the map.
  btnClose->setAutoDefault(false);
  bottom->addWidget(lblConnected);
  bottom->addStretch(1);
  bottom->addWidget(btnClose);
  column->addLayout(bottom);

  extra->OnMouseDown = [this](QMouseEvent*) {
    Guarded(*prompts_, [this] { panExtraMouseDown(); });
  };
  edIgnitionAdvance->OnChange = [this](TNumSpinEdit&) {
    // core_ is null during construction, since these handlers are set before the core is made.
    if (core_) Guarded(*prompts_, [this] { core_->edIgnitionAdvanceChange(); });
  };
  edTDCAngle->OnChange = [this](TNumSpinEdit&) {
    if (core_) Guarded(*prompts_, [this] { core_->edTDCAngleChange(); });
  };
  edGain->OnChange = [this](TNumSpinEdit&) {
    // The spin passes true and the checkbox passes false to the same core handler.
    if (core_) Guarded(*prompts_, [this] { core_->edGainChange(true); });
  };
  QObject::connect(cbControlGain, &QCheckBox::clicked, this, [this] {
    if (core_) Guarded(*prompts_, [this] { core_->edGainChange(false); });
  });
  QObject::connect(btnTrackIgnition, &QToolButton::clicked, this,
                   [this] { Guarded(*prompts_, [this] { btnTrackIgnitionClick(); }); });
  QObject::connect(btnControlledIgnition, &QToolButton::clicked, this,
                   [this] { Guarded(*prompts_, [this] { btnControlledIgnitionClick(); }); });
  QObject::connect(btnIgnitionPulse, &QToolButton::clicked, this,
                   [this] { Guarded(*prompts_, [this] { btnIgnitionPulseClick(); }); });
  // close() goes through closeEvent, so FormClose runs.
  QObject::connect(btnClose, &QPushButton::clicked, this, [this] { close(); });
  btnClose->setEnabled(true);

  // The design size, grown when the layout needs more room.
  resize(QSize(kLowLevelDesignWidth, kLowLevelDesignHeight).expandedTo(minimumSizeHint()));
}

void TfrmMonitor1::PlaceWindow() {
  // The position kept is the frame's, as written at close.
  const QMargins m = FrameMargins(*this);
  const TRect r =
      ReadLowLevelPlacement(deps_.Globals->SettingsFile, AvailableScreens(),
                            width() + m.left() + m.right(), height() + m.top() + m.bottom());
  move(r.Left, r.Top);
}

void TfrmMonitor1::closeEvent(QCloseEvent* event) {
  // A failed save is shown through the prompts, and the window closes anyway.
  Guarded(*prompts_, [this] { FormClose(); });
  event->accept();
  QDialog::closeEvent(event);
}

void TfrmMonitor1::FormClose() {
  // The flag makes this run only once, whether from closeEvent or from the destructor afterwards.
  if (closed_ || !core_) return;
  closed_ = true;
  IniFile& settings = deps_.Globals->SettingsFile;
  try {
    core_->FormClose(settings);
  } catch (...) {
    // The position is written all the same.
    settings.WriteInteger(LowLevelKeys::WindowSection, LowLevelKeys::PositionKey,
                          EncodePosition(x(), y()));
    // The position has been written; the core's error still goes to the caller.
    throw;
  }
  settings.WriteInteger(LowLevelKeys::WindowSection, LowLevelKeys::PositionKey,
                        EncodePosition(x(), y()));
}

void TfrmMonitor1::mousePressEvent(QMouseEvent* event) {
  FormMouseDown(event);
  QDialog::mousePressEvent(event);
}

void TfrmMonitor1::FormMouseDown(QMouseEvent* event) {
  // buttons(), not button(): the right button alone must be held, with exactly Control and Alt.
  // Shift added as well does not count.
  if (event->buttons() == Qt::RightButton &&
      event->modifiers() == (Qt::ControlModifier | Qt::AltModifier))
    panExtra->setVisible(true);
}

void TfrmMonitor1::panExtraMouseDown() { core_->panExtraMouseDown(); }

void TfrmMonitor1::btnTrackIgnitionClick() {
  // Unchecking the other keeps at most one of the two down; both may be up.
  if (btnTrackIgnition->isChecked()) btnControlledIgnition->setChecked(false);
  core_->btnTrackIgnitionClick();
}

void TfrmMonitor1::btnControlledIgnitionClick() {
  if (btnControlledIgnition->isChecked()) btnTrackIgnition->setChecked(false);
  core_->btnControlledIgnitionClick();
}

void TfrmMonitor1::btnIgnitionPulseClick() { core_->btnIgnitionPulseClick(); }

double TfrmMonitor1::Advance() const { return edIgnitionAdvance->Value(); }
double TfrmMonitor1::TDCAngle() const { return edTDCAngle->Value(); }
double TfrmMonitor1::GainValue() const { return edGain->Value(); }
bool TfrmMonitor1::ControlGain() const { return cbControlGain->isChecked(); }
bool TfrmMonitor1::TrackDown() const { return btnTrackIgnition->isChecked(); }
bool TfrmMonitor1::ControlledDown() const { return btnControlledIgnition->isChecked(); }

void TfrmMonitor1::SetControlledDown(bool down) {
  // setChecked emits no clicked signal, so this does not re-enter the click handlers.
  btnControlledIgnition->setChecked(down);
  if (down) btnTrackIgnition->setChecked(false);
}

void TfrmMonitor1::SetAdvance(double value) { edIgnitionAdvance->SetValue(value); }
void TfrmMonitor1::SetTDCAngle(double value) { edTDCAngle->SetValue(value); }
void TfrmMonitor1::SetNotConnectedVisible(bool visible) { lblConnected->setVisible(visible); }

void TfrmMonitor1::ShowLabels(const TLowLevelLabels& l) {
  lblCurrentGain->setText(QString::fromStdString(l.CurrentGain));
  lblPeaks->setText(QString::fromStdString(l.Peaks));
  lblRTB->setText(QString::fromStdString(l.RTB));
  for (std::size_t i = 0; i < lblADC.size(); ++i)
    lblADC[i]->setText(QString::fromStdString(l.ADC[i]));
  lblNAnalogNeg->setText(QString::fromStdString(l.NAnalogNeg));
  lblNAnalogPos->setText(QString::fromStdString(l.NAnalogPos));
  lblNAutoAGC->setText(QString::fromStdString(l.NAutoAGC));
}

void TfrmMonitor1::ShowMessage(const std::string& text) {
  if (deps_.ShowInfo) {
    // A test's hook receives the text as given, with no line-break conversion.
    deps_.ShowInfo(text);
    return;
  }
  // The register dump separates its lines with carriage returns.
  QString shown = QString::fromStdString(text);
  shown.replace(QChar('\r'), QChar('\n'));
  QMessageBox::information(this, ApplicationTitle(), shown);
}

void TfrmMonitor1::CloseWindow() {
  // Never from inside the controller's notification that asked for it.
  QMetaObject::invokeMethod(this, &QWidget::close, Qt::QueuedConnection);
}

// Uses the program-wide controller and globals; the constructor throws when no controller is set.
// The window deletes itself when closed.
QWidget* CreateMonitor1() {
  TMonitor1Deps deps;
  deps.Controller = Globals().Controller;
  deps.Globals = &Globals();
  return new TfrmMonitor1(std::move(deps));
}

}  // namespace ruz
