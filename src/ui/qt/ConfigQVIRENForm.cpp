#include "ui/qt/ConfigQVIRENForm.h"

#include <QAbstractEventDispatcher>
#include <QCheckBox>
#include <QGridLayout>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPalette>
#include <QPointer>
#include <QPushButton>
#include <QScreen>
#include <QShowEvent>
#include <QTabBar>
#include <QTabWidget>
#include <QVBoxLayout>
#include <exception>

#include "base/Exception.h"
#include "controls/spin/qt/NumSpinEdit.h"
#include "ui/qt/ExceptionGuard.h"
#include "ui/qt/QtHelpers.h"
#include "ui/qt/QtUserPrompts.h"

namespace ruz {

namespace {

TNumSpinEdit* MakeSpin(QWidget* parent, const TSpinSettings& s, Clock* clock, bool border) {
  auto* ed = new TNumSpinEdit(parent, clock);
  // Every change is written and burned: a held arrow steps on screen and
  // the ECU gets the value shown when it is let go.
  ed->SetTrackSpin(false);
  ed->SetDecimals(0);
  ed->SetMinValue(s.Min);
  ed->SetMaxValue(s.Max);
  ed->SetIncrement(s.Increment);
  ed->SetValue(s.Initial);
  ed->SetBorderStyle(border ? TNumSpinEdit::TBorderStyle::bsSingle
                            : TNumSpinEdit::TBorderStyle::bsNone);
  return ed;
}

void SetSpin(TNumSpinEdit* ed, std::int64_t value) {
  if (ed->AsInteger() != value) ed->SetValue(static_cast<double>(value));
}

}  // namespace

TfrmConfig::TfrmConfig(TConfigDialogDeps deps, QWidget* parent)
    : QDialog(parent), deps_(std::move(deps)) {
  if (deps_.Controller == nullptr) throw Exception("No controller");
  prompts_ = deps_.Prompts ? deps_.Prompts : std::make_shared<TQtUserPrompts>(this);
  BuildForm();
  core_ = std::make_unique<TConfigDialogCore>(*deps_.Controller, *this, deps_.Advanced);
  core_->FormCreate();
}

TfrmConfig::~TfrmConfig() {
  // The controls outlive the core by the base class's destructor: nothing
  // they fire from here on may reach it.
  for (TNumSpinEdit* ed : {edSoftCutoff, edHardCutoffInc, edAltCutoff}) ed->OnChange = nullptr;
  for (QCheckBox* cb : {cbSafety, cbHotwireStart, cbTPSMapped, cbAltCutoff}) cb->disconnect(this);
  core_.reset();
}

void TfrmConfig::BuildForm() {
  setWindowTitle(ToQString(ConfigTexts::Caption));
  setWindowFlags(Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                 Qt::WindowCloseButtonHint | Qt::WindowContextHelpButtonHint);

  auto* column = new QVBoxLayout(this);
  PageControl1 = new QTabWidget(this);
  // One page: no tab to choose, nor to hold the focus hidden.
  PageControl1->setTabBarAutoHide(true);
  PageControl1->setFocusPolicy(Qt::NoFocus);
  PageControl1->tabBar()->setFocusPolicy(Qt::NoFocus);
  auto* page = new QWidget;
  PageControl1->addTab(page, QString());
  column->addWidget(PageControl1, 1);

  auto* grid = new QGridLayout(page);
  Clock* clock = deps_.SpinClock;
  edSoftCutoff = MakeSpin(page, kSoftCutoffSpin, clock, false);
  edHardCutoffInc = MakeSpin(page, kHardCutoffIncSpin, clock, false);
  auto* lblSoft = new QLabel(ToQString(ConfigTexts::SoftCutoff), page);
  auto* lblHard = new QLabel(ToQString(ConfigTexts::HardCutoffInc), page);
  grid->addWidget(edSoftCutoff, 0, 0, Qt::AlignLeft);
  grid->addWidget(lblSoft, 0, 1);
  grid->addWidget(edHardCutoffInc, 1, 0, Qt::AlignLeft);
  grid->addWidget(lblHard, 1, 1);

  cbSafety = new QCheckBox(ToQString(ConfigTexts::Safety), page);
  cbSafety->setChecked(true);
  cbHotwireStart = new QCheckBox(ToQString(ConfigTexts::HotwireStart), page);
  cbHotwireStart->setChecked(true);
  cbTPSMapped = new QCheckBox(ToQString(ConfigTexts::TPSMapped), page);
  cbAltCutoff = new QCheckBox(ToQString(ConfigTexts::AltCutoff), page);
  grid->addWidget(cbSafety, 2, 0, 1, 2);
  grid->addWidget(cbHotwireStart, 3, 0, 1, 2);
  grid->addWidget(cbTPSMapped, 4, 0, 1, 2);
  grid->addWidget(cbAltCutoff, 5, 0, 1, 2);

  panAltCutoff = new QWidget(page);
  auto* alt = new QHBoxLayout(panAltCutoff);
  alt->setContentsMargins(0, 0, 0, 0);
  edAltCutoff = MakeSpin(panAltCutoff, kAltCutoffSpin, clock, true);
  alt->addWidget(edAltCutoff);
  alt->addWidget(new QLabel(ToQString(ConfigTexts::AltCutoffSpeed), panAltCutoff), 1);
  panAltCutoff->setVisible(false);
  grid->addWidget(panAltCutoff, 6, 0, 1, 2);
  grid->setColumnStretch(1, 1);
  grid->setRowStretch(7, 1);

  auto* bottom = new QHBoxLayout;
  lblConnected = new QLabel(ToQString(ConfigTexts::NotConnected), this);
  SetBackground(lblConnected, FromRgb(kNotConnectedColour));
  SetPaletteColour(lblConnected, QPalette::WindowText, Qt::black);
  lblConnected->setContentsMargins(6, 2, 6, 2);
  BitBtn1 = new QPushButton(ToQString(ConfigTexts::Close), this);
  bottom->addWidget(lblConnected);
  bottom->addStretch(1);
  bottom->addWidget(BitBtn1);
  column->addLayout(bottom);

  for (TNumSpinEdit* ed : {edSoftCutoff, edHardCutoffInc, edAltCutoff})
    ed->OnChange = [this](TNumSpinEdit&) { Modified(); };
  for (QCheckBox* cb : {cbSafety, cbHotwireStart, cbTPSMapped, cbAltCutoff})
    QObject::connect(cb, &QCheckBox::toggled, this, [this](bool) { Modified(); });
  QObject::connect(BitBtn1, &QPushButton::clicked, this, [this] { BitBtn1Click(); });

  resize(QSize(kConfigDesignWidth, kConfigDesignHeight).expandedTo(minimumSizeHint()));
  // Opens on the first field: Tab and the arrows work at once.
  edSoftCutoff->setFocus();
}

void TfrmConfig::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  if (placed_) return;
  placed_ = true;
  // Centred on the screen the first time; later showings keep where the
  // user put it.
  CentreOnScreen(this);
}

void TfrmConfig::Modified() {
  // The controls fire while the form is built, before there is a core.
  if (!core_ || core_->Loading()) return;
  if (settling_) {
    changedMeanwhile_ = true;
    return;
  }
  Store();
}

void TfrmConfig::Store() {
  settling_ = true;
  changedMeanwhile_ = false;
  Guarded(*prompts_, [this] { core_->Modified(); });
  // Queued, so that no field's own handler is on the stack when the input
  // behind the write is let in.
  QMetaObject::invokeMethod(
      this, [this] { Settle(); }, Qt::QueuedConnection);
}

void TfrmConfig::Settle() {
  // What queued while the window was held: each pass delivers what is there
  // (a platform event may need a second pass to become input). Bounded, as a
  // device that keeps posting would never let the queue run dry.
  constexpr int kPasses = 20;
  const QPointer<TfrmConfig> self(this);
  QAbstractEventDispatcher* events = QAbstractEventDispatcher::instance();
  for (int i = 0; i < kPasses && events && events->processEvents(QEventLoop::AllEvents) && self;
       ++i) {
  }
  if (!self) return;
  settling_ = false;
  if (changedMeanwhile_) Store();
}

void TfrmConfig::BitBtn1Click() { hide(); }

TConfigFields TfrmConfig::ReadFields() const {
  TConfigFields f;
  f.SoftCutoff = edSoftCutoff->AsInteger();
  f.HardCutoffInc = edHardCutoffInc->AsInteger();
  f.AltCutoff = edAltCutoff->AsInteger();
  f.Safety = cbSafety->isChecked();
  f.HotwireStart = cbHotwireStart->isChecked();
  f.TPSMapped = cbTPSMapped->isChecked();
  // The widgets' own flags: the dialog may be hidden itself.
  f.TPSMappedVisible = !cbTPSMapped->isHidden();
  f.AltCutoffOn = cbAltCutoff->isChecked();
  f.AltPanelVisible = !panAltCutoff->isHidden();
  return f;
}

void TfrmConfig::ShowFields(const TConfigFields& f) {
  // The fields show the controller's setup now: edits that waited for a
  // write are gone from the screen and go nowhere.
  changedMeanwhile_ = false;
  SetSpin(edSoftCutoff, f.SoftCutoff);
  SetSpin(edHardCutoffInc, f.HardCutoffInc);
  SetSpin(edAltCutoff, f.AltCutoff);
  cbSafety->setChecked(f.Safety);
  cbHotwireStart->setChecked(f.HotwireStart);
  cbTPSMapped->setChecked(f.TPSMapped);
  cbTPSMapped->setVisible(f.TPSMappedVisible);
  cbAltCutoff->setChecked(f.AltCutoffOn);
  panAltCutoff->setVisible(f.AltPanelVisible);
}

void TfrmConfig::SetAltCutoffChecked(bool checked) { cbAltCutoff->setChecked(checked); }

void TfrmConfig::SetAltPanelVisible(bool visible) { panAltCutoff->setVisible(visible); }

void TfrmConfig::SetTPSMappedVisible(bool visible) { cbTPSMapped->setVisible(visible); }

void TfrmConfig::SetNotConnectedVisible(bool visible) {
  notConnected_ = visible;
  ShowEcuState();
}

void TfrmConfig::SetParamsUnreadVisible(bool visible) {
  paramsUnread_ = visible;
  ShowEcuState();
}

void TfrmConfig::ShowEcuState() {
  lblConnected->setText(
      ToQString(paramsUnread_ ? ConfigTexts::ParamsUnread : ConfigTexts::NotConnected));
  lblConnected->setVisible(notConnected_ || paramsUnread_);
  PageControl1->setEnabled(!paramsUnread_);
}

void TfrmConfig::ShowMessage(const std::string& text) { prompts_->ShowMessage(text); }

TfrmConfig* CreateConfigDialog(const TProgramGlobals& globals) {
  TConfigDialogDeps deps;
  deps.Controller = globals.Controller;
  deps.Advanced = globals.Advanced;
  return new TfrmConfig(std::move(deps));
}

}  // namespace ruz
