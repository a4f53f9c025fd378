/*
 * Builds two self-deleting dialogs run modally by the hooks at the end: one lists information
 * about the ECU behind a controller, the other shows the product name, the version and the release
 * history. Both put their text in read-only memos made by MakeMemo and centre themselves on the
 * screen only the first time they are shown. The ECU text gets its dates and times from
 * LocaleDateTimeText with the system locale. The about box rewraps its history each time the
 * history memo's viewport changes width, through its event filter.
 */
#include "ui/qt/EcuInfoForm.h"

#include <QApplication>
#include <QDate>
#include <QFontMetrics>
#include <QFrame>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QLocale>
#include <QPalette>
#include <QPushButton>
#include <QScreen>
#include <QShowEvent>
#include <QTime>
#include <QVBoxLayout>

#include "controls/memo/qt/StyledMemo.h"
#include "ecu/link/QmvGlobals.h"
#include "ecu/link/TController.h"
#include "ui/AboutText.h"
#include "ui/EcuInfo.h"
#include "ui/qt/ExceptionGuard.h"
#include "ui/qt/ProgramIcon.h"
#include "ui/qt/QtHelpers.h"

namespace ruz {

namespace {

// A time format without its time-zone fields ("t" outside quotes) and the
// blanks before them.
QString WithoutTimeZone(const QString& format) {
  // Characters are copied one by one. Each apostrophe flips the quoted state and is copied itself,
  // so a 't' inside quotes is kept as literal text.
  QString out;
  bool quoted = false;
  for (qsizetype i = 0; i < format.size(); ++i) {
    const QChar ch = format[i];
    if (ch == QLatin1Char('\'')) quoted = !quoted;
    if (quoted || ch != QLatin1Char('t')) {
      out += ch;
      continue;
    }
    while (i + 1 < format.size() && format[i + 1] == QLatin1Char('t')) ++i;
    while (!out.isEmpty() && out.back().isSpace()) out.chop(1);
  }
  // Trimming removes a blank left at the front when the zone came first. For example, "t HH:mm"
  // becomes "HH:mm".
  return out.trimmed();
}

TStyledMemo* MakeMemo(QWidget* parent) {
  auto* memo = new TStyledMemo(parent);
  memo->SetReadOnly(true);
  memo->SetStaticFormat(true);
  // Copied text goes to other programs: without the formatting codes.
  memo->SetOptions(memo->Options() | smoPlainClipboard);
  memo->SetScrollBars(TScrollStyle::ssVertical);
  return memo;
}

}  // namespace

// The date always uses the locale's short format. The time is appended only when HasTime is set,
// in the long format with its zone fields taken out.
std::string LocaleDateTimeText(const TDateTimeParts& parts, const QLocale& locale) {
  QString text = locale.toString(QDate(parts.Year, parts.Month, parts.Day),
                                 locale.dateFormat(QLocale::ShortFormat));
  if (parts.HasTime)
    text +=
        QLatin1Char(' ') + locale.toString(QTime(parts.Hour, parts.Minute, parts.Second),
                                           WithoutTimeZone(locale.timeFormat(QLocale::LongFormat)));
  return text.toStdString();
}

// ---------------------------------------------------------------------------
// TfrmEcuInfo

TfrmEcuInfo::TfrmEcuInfo(const TController& controller, QWidget* parent) : QDialog(parent) {
  // ShowEcuInfo and ShowAbout create the dialog with new and never delete it, so this attribute is
  // what frees it when it closes.
  setAttribute(Qt::WA_DeleteOnClose);
  setWindowTitle(ToQString(EcuInfoTexts::Caption));
  setWindowFlags(windowFlags() | Qt::WindowStaysOnTopHint);
  setWindowFlag(Qt::WindowContextHelpButtonHint, false);
  SetBackground(this, FromRgb(kEcuInfoColour));

  auto* column = new QVBoxLayout(this);
  memoInfo = MakeMemo(this);
  memoInfo->SetBorderStyle(TBorderStyle::bsNone);
  SetPaletteColour(memoInfo, QPalette::Base, Qt::white);
  memoInfo->SetHighlightBackgnd(Qt::white);
  column->addWidget(memoInfo, 1);

  auto* row = new QHBoxLayout;
  row->addStretch(1);
  OKButton = new QPushButton(ToQString(EcuInfoTexts::Close), this);
  OKButton->setDefault(true);
  row->addWidget(OKButton);
  column->addLayout(row);
  connect(OKButton, &QPushButton::clicked, this, [this] { Guarded(this, [this] { close(); }); });

  // The design size is only a starting point. It grows to the layout's minimum size hint when the
  // contents need more room.
  resize(QSize(kEcuInfoDesignWidth, kEcuInfoDesignHeight).expandedTo(minimumSizeHint()));
  FormCreate(controller);
}

void TfrmEcuInfo::FormCreate(const TController& controller) {
  // The formatter is handed to BuildEcuInfoText and holds a copy of the system locale taken once
  // per fill.
  memoInfo->SetAllText(BuildEcuInfoText(
      EcuInfoSourceOf(controller),
      [locale = QLocale::system()](const auto& t) { return LocaleDateTimeText(t, locale); }));
}

void TfrmEcuInfo::showEvent(QShowEvent* event) {
  // The placed_ flag limits centring to the first showing, so later showings keep wherever the
  // window was left.
  if (!placed_) {
    placed_ = true;
    CentreOnScreen(this);
  }
  QDialog::showEvent(event);
}

// ---------------------------------------------------------------------------
// TAboutBox

TAboutBox::TAboutBox(QWidget* parent) : QDialog(parent) {
  setAttribute(Qt::WA_DeleteOnClose);
  setWindowTitle(ToQString(AboutTexts::Caption));
  // No border icons: the box closes by its button (or Escape).
  setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                 Qt::WindowStaysOnTopHint);
  SetBackground(this, FromRgb(kAboutColour));

  auto* column = new QVBoxLayout(this);
  auto* panel = new QFrame(this);
  SetBackground(panel, FromRgb(kAboutPanelColour));
  panel->setFrameShape(QFrame::Panel);
  panel->setFrameShadow(QFrame::Sunken);
  auto* panelRow = new QHBoxLayout(panel);
  auto* programIcon = new QLabel(panel);
  programIcon->setPixmap(ProgramIconPixmap(48));
  panelRow->addWidget(programIcon);
  auto* labels = new QVBoxLayout;
  ProductName = new QLabel(ToQString(AboutTexts::Product), panel);
  ProductName->setAlignment(Qt::AlignCenter);
  QFont big = ProductName->font();
  big.setBold(true);
  big.setPointSizeF(big.pointSizeF() * 1.5);
  ProductName->setFont(big);
  SetPaletteColour(ProductName, QPalette::WindowText, Qt::white);
  Version = new QLabel(panel);
  Version->setAlignment(Qt::AlignCenter);
  labels->addWidget(ProductName);
  labels->addWidget(Version);
  panelRow->addLayout(labels, 1);
  column->addWidget(panel);

  memoHistory = MakeMemo(this);
  memoHistory->SetAllText(BuildHistoryText(ReleaseHistory()));
  memoHistory->viewport()->installEventFilter(this);
  column->addWidget(memoHistory, 1);

  auto* row = new QHBoxLayout;
  row->addStretch(1);
  OKButton = new QPushButton(ToQString(AboutTexts::Close), this);
  OKButton->setDefault(true);
  row->addWidget(OKButton);
  row->addStretch(1);
  column->addLayout(row);
  connect(OKButton, &QPushButton::clicked, this, [this] { Guarded(this, [this] { close(); }); });

  resize(QSize(kAboutDesignWidth, kAboutDesignHeight).expandedTo(minimumSizeHint()));
}

void TAboutBox::WrapHistory() {
  // The changes are wrapped to the memo's width by hand, so that their
  // continuation lines keep the indent.
  const int width =
      memoHistory->viewport()->width() - memoHistory->LeftMargin() - memoHistory->RightMargin();
  // The viewport also reports resizes that change only its height. Rebuilding is skipped unless
  // the usable width, the viewport less both margins, has changed.
  if (width == wrappedWidth_) return;
  wrappedWidth_ = width;
  const QFontMetrics metrics(memoHistory->font());
  // The predicate tells BuildHistoryText whether a candidate line fits in the usable width,
  // measured in pixels with the memo's font.
  memoHistory->SetAllText(BuildHistoryText(ReleaseHistory(), [&](std::string_view line) {
    return metrics.horizontalAdvance(ToQString(line)) <= width;
  }));
}

bool TAboutBox::eventFilter(QObject* watched, QEvent* event) {
  // Only resize events of the history viewport trigger a rewrap. Every event is still passed on to
  // the base class, so normal handling of the viewport continues.
  if (watched == memoHistory->viewport() && event->type() == QEvent::Resize)
    Guarded(this, [this] { WrapHistory(); });
  return QDialog::eventFilter(watched, event);
}

void TAboutBox::FormShow() { Version->setText(ToQString(AboutVersionLabel())); }

void TAboutBox::showEvent(QShowEvent* event) {
  // The version label is refreshed on every showing, before the first-show centring.
  Guarded(this, [this] { FormShow(); });
  if (!placed_) {
    placed_ = true;
    CentreOnScreen(this);
  }
  QDialog::showEvent(event);
}

// ---------------------------------------------------------------------------
// Hooks

void ShowEcuInfo(QWidget* parent) {
  // With no controller there is nothing to describe, so no dialog is created.
  const TController* controller = Globals().Controller;
  if (controller == nullptr) return;
  // Closing frees it.
  (new TfrmEcuInfo(*controller, parent))->exec();
}

// The dialog runs modally, and its WA_DeleteOnClose attribute frees it once it is closed.
void ShowAbout(QWidget* parent) { (new TAboutBox(parent))->exec(); }

}  // namespace ruz
