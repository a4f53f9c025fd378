/*
 * Builds the firmware update dialog and binds it to a TFirmwareUpdater: every button, checkbox,
 * timer tick and the identifier label's click goes through Guard into a core_ handler, and the
 * core answers through the IFlashView methods here, chiefly ShowControls, which copies one
 * TFlashControls state onto the widgets, starts or stops the connect timer and sets the wait
 * cursor. Because the core can pump events through ProcessMessages during a run, a close asked for
 * then is held in closePending_ and carried out once the program click returns; closed_ makes the
 * settings-saving FormClose run at most once.
 */
#include "firmware/qt/FlashForm.h"

#include <QApplication>
#include <QCheckBox>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QMessageBox>
#include <QMouseEvent>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>
#include <exception>

#include "controls/memo/qt/StyledMemo.h"

namespace ruz {

namespace {

QString Q(std::string_view s) {
  return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size()));
}

}  // namespace

// Only a left click with a handler set is consumed; any other press, or a left click with no
// handler, gets QLabel's own handling.
void TClickLabel::mousePressEvent(QMouseEvent* event) {
  if (event->button() == Qt::LeftButton && OnClick) {
    OnClick();
    return;
  }
  QLabel::mousePressEvent(event);
}

// FileFilter holds description|patterns pairs; each becomes "description (patterns)" with ';'
// between patterns turned into spaces, and the pairs are joined by ";;", so a pair such as "All
// files|*.*" gives "All files (*)". A last part without a partner is dropped by the i + 1 bound.
QString FlashOpenDialogFilter() {
  const QStringList parts = Q(FlashTexts::FileFilter).split(u'|');
  QStringList out;
  for (qsizetype i = 0; i + 1 < parts.size(); i += 2) {
    QString patterns = parts[i + 1];
    // "*.*" matches every file on Windows; here a name needs no dot.
    patterns.replace(QStringLiteral("*.*"), QStringLiteral("*"));
    out << parts[i] + QStringLiteral(" (") + patterns.replace(u';', u' ') + u')';
  }
  return out.join(QStringLiteral(";;"));
}

// core_ is built with this window as its view before any widget exists; FormCreate is called last,
// once every widget and connection is in place.
TfrmFlash::TfrmFlash(ICommChannelPtr port, IniFile& settings, QWidget* parent)
    : QDialog(parent), settings_(settings), core_(std::move(port), *this) {
  setWindowTitle(Q(FlashTexts::Caption));
  setWindowFlags(Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint | Qt::WindowTitleHint |
                 Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint |
                 Qt::WindowCloseButtonHint);
  setFixedSize(kFlashDesignWidth, kFlashDesignHeight);

  const auto toolButton = [this](std::string_view caption) {
    auto* b = new QToolButton(this);
    b->setText(Q(caption));
    b->setAutoRaise(false);
    b->setMinimumWidth(80);
    return b;
  };

  btnConnect = toolButton(FlashTexts::Connect);
  btnConnect->setCheckable(true);
  btnConnect->setChecked(true);
  btnConnect->hide();
  lblConnectId = new QLabel(this);
  lblConnectedFlash = new QLabel(QStringLiteral("\u25CF"), this);
  lblConnectedFlash->setStyleSheet(QStringLiteral("color: #00A000;"));
  lblConnectedFlash->hide();

  btnSelectFile = toolButton(FlashTexts::SelectFile);
  lblFileName = new QLabel(this);
  lblFileName->setWordWrap(true);
  lblFileName->setAutoFillBackground(true);
  QPalette white = lblFileName->palette();
  white.setColor(QPalette::Window, Qt::white);
  lblFileName->setPalette(white);
  lblFileName->setFrameShape(QFrame::Box);

  btnProgramFlash = toolButton(FlashTexts::Program);
  btnProgramFlash->setEnabled(false);
  btnUserBoot = toolButton(FlashTexts::UserBoot);
  btnUserBoot->hide();
  lblProgramProgress = new QLabel(this);
  lblProgramProgress->hide();
  pbProgress = new QProgressBar(this);
  pbProgress->setRange(0, 100);
  pbProgress->setTextVisible(false);
  pbProgress->hide();

  lblID = new TClickLabel(this);
  lblID->setAlignment(Qt::AlignCenter);
  lblID->setCursor(Qt::PointingHandCursor);
  lblID->setToolTip(QStringLiteral("Read the unit's identifier"));
  lblID->hide();

  memoLog = new TStyledMemo(this);
  memoLog->SetReadOnly(true);
  memoLog->SetDisplayOnly(true);
  memoLog->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);

  cbNewBootCommand = new QCheckBox(Q(FlashTexts::NewBootCommand), this);
  cbNewBootCommand->setChecked(true);
  cbConnectStartup = new QCheckBox(Q(FlashTexts::ConnectStartup), this);
  cbConnectStartup->hide();
  btnDiags = new QPushButton(Q(FlashTexts::Diags), this);
  BitBtn1 = new QPushButton(QStringLiteral("&Close"), this);

  auto* top = new QHBoxLayout;
  top->addWidget(btnConnect);
  top->addWidget(lblConnectId, 1);
  top->addWidget(lblConnectedFlash);
  auto* file = new QHBoxLayout;
  file->addWidget(btnSelectFile);
  file->addWidget(lblFileName, 1);
  auto* run = new QHBoxLayout;
  run->addWidget(btnProgramFlash);
  run->addWidget(btnUserBoot);
  run->addWidget(lblProgramProgress);
  run->addWidget(pbProgress, 1);
  run->addStretch();
  auto* bottom = new QHBoxLayout;
  bottom->addWidget(cbNewBootCommand);
  bottom->addWidget(cbConnectStartup);
  bottom->addStretch();
  bottom->addWidget(btnDiags);
  bottom->addWidget(BitBtn1);
  auto* all = new QVBoxLayout(this);
  all->addLayout(top);
  all->addLayout(file);
  all->addLayout(run);
  all->addWidget(lblID);
  all->addWidget(memoLog, 1);
  all->addLayout(bottom);

  timConnect = new QTimer(this);
  timConnect->setInterval(kFlashConnectIntervalMs);

  // clicked carries the button's new checked state, so the core learns whether the connect button
  // is now down.
  connect(btnConnect, &QToolButton::clicked, this,
          [this](bool down) { Guard([&] { core_.btnConnectClick(down); }); });
  connect(btnSelectFile, &QToolButton::clicked, this, [this] { btnSelectFileClick(); });
  connect(btnProgramFlash, &QToolButton::clicked, this, [this] { btnProgramFlashClick(); });
  connect(btnUserBoot, &QToolButton::clicked, this,
          [this] { Guard([&] { core_.btnUserBootClick(); }); });
  connect(btnDiags, &QPushButton::clicked, this, [this] { Guard([&] { core_.btnDiagsClick(); }); });
  connect(cbNewBootCommand, &QCheckBox::toggled, this,
          [this](bool on) { Guard([&] { core_.cbNewBootCommandClick(on); }); });
  // Close goes through reject and so through done, which holds the close back while a run is
  // going.
  connect(BitBtn1, &QPushButton::clicked, this, &QDialog::reject);
  connect(timConnect, &QTimer::timeout, this, [this] { Guard([&] { core_.timConnectTimer(); }); });
  lblID->OnClick = [this] { Guard([&] { core_.lblIDClick(); }); };

  Guard([&] { core_.FormCreate(settings_); });
}

// Qt's override cursors stack, so one still pushed by ShowControls would outlive the window unless
// popped here.
TfrmFlash::~TfrmFlash() {
  if (busyCursor_) QApplication::restoreOverrideCursor();
}

// Keeps exceptions from leaving a Qt slot: a std::exception from a handler goes to OnError when
// set, else to a critical box, and the window carries on.
void TfrmFlash::Guard(const std::function<void()>& fn) {
  try {
    fn();
  } catch (const std::exception& e) {
    if (OnError)
      OnError(e.what());
    else
      QMessageBox::critical(this, QApplication::applicationDisplayName(),
                            QString::fromUtf8(e.what()));
  }
}

// ChooseFile replaces the open dialog when set; an empty path, as from Cancel, leaves the core
// untouched.
void TfrmFlash::btnSelectFileClick() {
  Guard([&] {
    const QString path = ChooseFile ? ChooseFile(this)
                                    : QFileDialog::getOpenFileName(this, QString(), QString(),
                                                                   FlashOpenDialogFilter());
    if (!path.isEmpty()) core_.btnSelectFileClick(path.toStdString());
  });
}

void TfrmFlash::btnProgramFlashClick() {
  Guard([&] { core_.btnProgramFlashClick(); });
  // A close asked for while the run pumped events was only noted by done; now that the core has
  // returned it is carried out.
  if (closePending_) done(QDialog::Rejected);
}

void TfrmFlash::done(int result) {
  // While the core runs the request is only remembered; returning here keeps the dialog open until
  // btnProgramFlashClick closes it after the run.
  if (core_.Running()) {
    closePending_ = true;
    return;
  }
  closePending_ = false;
  // The timer stop and FormClose's settings save happen once even if done is called again, and
  // ShowControls will not restart the timer afterwards.
  if (!closed_) {
    closed_ = true;
    timConnect->stop();
    core_.FormClose(settings_);
  }
  QDialog::done(result);
}

void TfrmFlash::LogClear() { memoLog->Clear(); }

void TfrmFlash::LogAppend(std::string_view text) {
  // At the end, whatever the user selected in the log meanwhile.
  memoLog->SetSelStart(memoLog->CharCount());
  memoLog->SetSelText(text);
}

void TfrmFlash::LogScrollInView() { memoLog->ScrollInView(); }

void TfrmFlash::ShowControls(const TFlashControls& c) {
  lblConnectId->setText(QString::fromStdString(c.ConnectId));
  lblConnectedFlash->setVisible(c.ConnectedFlashVisible);
  btnUserBoot->setEnabled(c.UserBootEnabled);
  btnProgramFlash->setEnabled(c.ProgramEnabled);
  lblFileName->setText(QString::fromStdString(c.FileName));
  lblID->setVisible(c.IdVisible);
  // Until it is read, the label says what a click on it does.
  lblID->setText(c.IdCaption.empty() ? QStringLiteral("Click here to read the unit's identifier")
                                     : QString::fromStdString(c.IdCaption));
  lblProgramProgress->setVisible(c.ProgressVisible);
  lblProgramProgress->setText(QString::fromStdString(c.ProgressCaption));
  pbProgress->setVisible(c.ProgressVisible);
  pbProgress->setValue(c.Progress);
  memoLog->setEnabled(c.LogEnabled);
  btnSelectFile->setEnabled(c.SelectFileEnabled);
  // Set only on a change: a change emits toggled, which passes the state back to the core through
  // cbNewBootCommandClick.
  if (cbNewBootCommand->isChecked() != c.NewBootCommand)
    cbNewBootCommand->setChecked(c.NewBootCommand);
  cbNewBootCommand->setEnabled(c.NewBootCommandEnabled);
  // start() would restart a running timer's interval, so it is called only while the timer is
  // idle, and never after the window has closed.
  if (c.TimerEnabled && !timConnect->isActive() && !closed_) timConnect->start();
  if (!c.TimerEnabled) timConnect->stop();
  // busyCursor_ keeps at most one override cursor pushed and pops it only when Busy turns false.
  if (c.Busy != busyCursor_) {
    busyCursor_ = c.Busy;
    if (busyCursor_)
      QApplication::setOverrideCursor(Qt::WaitCursor);
    else
      QApplication::restoreOverrideCursor();
  }
}

// repaint paints at once rather than on a later event loop pass, so the window updates during a
// blocking run.
void TfrmFlash::Repaint() { repaint(); }

// Handles pending events, clicks and close requests included, in the middle of a run; this is why
// done defers a close while the core is running.
void TfrmFlash::ProcessMessages() { QCoreApplication::processEvents(); }

// False while the window is disabled or another modal widget, such as a message box, is active
// over it.
bool TfrmFlash::WindowEnabled() const {
  const QWidget* modal = QApplication::activeModalWidget();
  return isEnabled() && (modal == nullptr || modal == this);
}

void TfrmFlash::ShowMessage(const std::string& text) {
  if (OnMessage)
    OnMessage(text);
  else
    QMessageBox::information(this, QApplication::applicationDisplayName(),
                             QString::fromStdString(text));
}

// form lives on the stack and exec blocks until it closes, so OnError's references to form and
// showError stay valid for every call.
void ShowFlashForm(QWidget* parent, ICommChannelPtr port, IniFile& settings,
                   const std::function<void(QWidget* parent, const std::string& text)>& showError) {
  TfrmFlash form(std::move(port), settings, parent);
  if (showError)
    form.OnError = [&form, &showError](const std::string& text) { showError(&form, text); };
  form.exec();
}

}  // namespace ruz
