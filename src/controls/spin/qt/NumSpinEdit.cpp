/*
 * Adapts the widget-free TNumSpinCore to a Qt widget. The constructor wires the core's notices to
 * repaint and to the widget's own callbacks. Font metrics feed the core's layout, and Relayout
 * passes the contents-rect size to the core and then places the two tool buttons where the core
 * puts them. Key, mouse, wheel and button events become core calls, each run through Guard. Every
 * step is bracketed by BeginStepping and EndStepping, and a held button repeats through a
 * single-shot timer re-armed from TSpinRepeat after each tick.
 */
#include "controls/spin/qt/NumSpinEdit.h"

#include <QApplication>
#include <QFocusEvent>
#include <QFontMetrics>
#include <QKeyEvent>
#include <QLocale>
#include <QMouseEvent>
#include <QPainter>
#include <QStyleHints>
#include <QTimer>
#include <QToolButton>
#include <QWheelEvent>

#include "base/Clock.h"
#include "controls/qt/ControlGuard.h"

namespace ruz {

namespace {

// The platform tells the key repeat rate but not its delay; 500 ms is the
// usual default.
constexpr int kFirstRepeatDelayMs = 500;

// The length comes from the view, so no terminator is needed; each byte becomes one character,
// matching the core's char-based text.
QString Latin1(std::string_view s) {
  return QString::fromLatin1(s.data(), static_cast<qsizetype>(s.size()));
}

// The core stores the separator as one char, so only a single printable ASCII character (above
// space, below DEL) is taken; a multi-character or non-ASCII locale point falls back to '.'.
char PlatformDecimalSeparator() {
  const QString point = QLocale().decimalPoint();
  if (point.size() == 1 && point[0].unicode() > 0x20 && point[0].unicode() < 0x7F)
    return static_cast<char>(point[0].unicode());
  return '.';
}

}  // namespace

TNumSpinEdit::TNumSpinEdit(QWidget* parent, Clock* clock) : QWidget(parent) {
  // A null clock means the system clock; the first-repeat delay is fixed and only the interval
  // follows the platform rate.
  repeat_ = std::make_unique<TSpinRepeat>(
      clock ? *clock : systemClock(),
      RepeatTimingFrom(kFirstRepeatDelayMs,
                       QGuiApplication::styleHints()->keyboardAutoRepeatRate()));
  setFocusPolicy(Qt::StrongFocus);
  setAttribute(Qt::WA_OpaquePaintEvent);  // the paint covers everything: no erase
  setBackgroundRole(QPalette::Base);
  // One-pixel margins match the default bsSingle frame drawn in paintEvent; SetBorderStyle
  // recomputes them.
  setContentsMargins(1, 1, 1, 1);

  up_ = new QToolButton(this);
  down_ = new QToolButton(this);
  // The buttons take no focus, so keys and the digit cursor stay with the edit; Qt's own
  // auto-repeat is off so repeats come only from timer_.
  for (QToolButton* b : {up_, down_}) {
    b->setFocusPolicy(Qt::NoFocus);
    b->setAutoRepeat(false);
  }
  up_->setArrowType(Qt::UpArrow);
  down_->setArrowType(Qt::DownArrow);
  connect(up_, &QToolButton::pressed, this, [this] { ButtonPressed(TSpinDirection::Up); });
  connect(down_, &QToolButton::pressed, this, [this] { ButtonPressed(TSpinDirection::Down); });
  connect(up_, &QToolButton::released, this, [this] { ButtonReleased(); });
  connect(down_, &QToolButton::released, this, [this] { ButtonReleased(); });

  timer_ = new QTimer(this);
  // Single-shot so that each TimerFired re-arms with MsUntilNext, letting the first delay differ
  // from the interval.
  timer_->setSingleShot(true);
  connect(timer_, &QTimer::timeout, this, [this] { TimerFired(); });

  core_.OnChange = [this] { Change(); };
  core_.OnSetIncrement = [this] {
    if (OnSetIncrement) OnSetIncrement(*this);
  };
  core_.OnRepaint = [this] { update(); };
  // Set before MeasureFont so the first layout measures text with the platform separator.
  core_.SetDecimalSeparator(PlatformDecimalSeparator());

  // Initial width is eight line heights; ApplyAutoSize replaces it only while the core reports a
  // width.
  resize(8 * QFontMetrics(font()).height(), height());
  MeasureFont();
}

TNumSpinEdit::~TNumSpinEdit() {
  // The core's notices must not reach a widget half torn down.
  core_.OnChange = nullptr;
  core_.OnSetIncrement = nullptr;
  core_.OnRepaint = nullptr;
}

void TNumSpinEdit::Change() {
  if (OnChange) OnChange(*this);
}

void TNumSpinEdit::SetValue(double v) { core_.SetValue(v); }

void TNumSpinEdit::SetAsInteger(std::int32_t v) { core_.SetAsInteger(v); }

void TNumSpinEdit::SetMinValue(double v) {
  if (v == core_.MinValue()) return;
  core_.SetMinValue(v);
  ApplyAutoSize();
}

void TNumSpinEdit::SetMaxValue(double v) {
  if (v == core_.MaxValue()) return;
  core_.SetMaxValue(v);
  ApplyAutoSize();
}

void TNumSpinEdit::SetIncrement(double v) { core_.SetIncrement(v); }

// Decimals and base change the length of the text, so the auto size is recomputed.
void TNumSpinEdit::SetDecimals(int d) {
  core_.SetDecimals(d);
  ApplyAutoSize();
}

void TNumSpinEdit::SetBase(int b) {
  core_.SetBase(b);
  ApplyAutoSize();
}

void TNumSpinEdit::SetThousandSeparator(char c) { core_.SetThousandSeparator(c); }

void TNumSpinEdit::SetAutoSize(bool on) {
  if (on == autoSize_) return;
  autoSize_ = on;
  ApplyAutoSize();
}

void TNumSpinEdit::SetBorderStyle(TBorderStyle style) {
  if (style == borderStyle_) return;
  borderStyle_ = style;
  const int m = style == TBorderStyle::bsSingle ? 1 : 0;
  setContentsMargins(m, m, m, m);
  ApplyAutoSize();
  Relayout();
  update();
}

// The textWidth lambda captures the metrics by value so the core can measure after this returns.
// Metrics go in first because ApplyAutoSize and Relayout both read them.
void TNumSpinEdit::MeasureFont() {
  const QFontMetrics fm(font());
  TSpinMetrics m;
  m.zeroWidth = fm.horizontalAdvance(QLatin1Char('0'));
  m.zeroHeight = fm.height();
  m.textWidth = [fm](std::string_view t) { return fm.horizontalAdvance(Latin1(t)); };
  core_.SetMetrics(std::move(m));
  ApplyAutoSize();
  Relayout();
}

// Adds the margins to the core's extent, e.g. extent height 18 with 1-pixel margins gives 20;
// without a core width the current width is kept.
void TNumSpinEdit::ApplyAutoSize() {
  if (!autoSize_) return;
  const QMargins m = contentsMargins();
  const TNumSpinCore::Extent e = core_.AutoSizeExtent();
  const int h = e.height + m.top() + m.bottom();
  const int w = e.width ? *e.width + m.left() + m.right() : width();
  // Lets layouts re-query sizeHint even when the size itself does not change.
  updateGeometry();
  if (w != width() || h != height()) {
    resize(w, h);
    Relayout();  // a hidden widget gets its resize event only when shown
  }
}

// Same sums as ApplyAutoSize; with AutoSize off the current size is the hint.
QSize TNumSpinEdit::sizeHint() const {
  if (!autoSize_) return size();
  const QMargins m = contentsMargins();
  const TNumSpinCore::Extent e = core_.AutoSizeExtent();
  return {e.width ? *e.width + m.left() + m.right() : width(), e.height + m.top() + m.bottom()};
}

void TNumSpinEdit::Relayout() {
  const QRect cr = contentsRect();
  // The core works in contents-rect coordinates; LayOutButtons must follow because it reads the
  // button rects SetClientSize computes.
  core_.SetClientSize(cr.width(), cr.height());
  LayOutButtons();
}

void TNumSpinEdit::LayOutButtons() {
  const QRect cr = contentsRect();
  auto place = [&cr](QToolButton* b, const TSpinRect& r) {
    // Core rects are relative to the contents rect, so its origin is added.
    b->setGeometry(cr.left() + r.left, cr.top() + r.top, r.width, r.height);
  };
  place(up_, core_.UpButton());
  place(down_, core_.DownButton());
  const QSize glyph(core_.GlyphSize(), core_.GlyphSize());
  up_->setIconSize(glyph);
  down_->setIconSize(glyph);
}

QRect TNumSpinEdit::TextArea() const {
  const QRect cr = contentsRect();
  // In core coordinates the up button's left edge is also the text area's width; it is clamped at
  // 0 for a very narrow widget.
  return {cr.left(), cr.top(), std::max(0, core_.UpButton().left), cr.height()};
}

void TNumSpinEdit::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  Relayout();
}

void TNumSpinEdit::changeEvent(QEvent* event) {
  QWidget::changeEvent(event);
  if (event->type() == QEvent::FontChange) {
    // MeasureFont lays out the core, so it runs under Guard like other core calls.
    Guard([this] { MeasureFont(); });
    update();
  } else if (event->type() == QEvent::PaletteChange || event->type() == QEvent::EnabledChange) {
    update();
  }
}

void TNumSpinEdit::paintEvent(QPaintEvent*) {
  QPainter p(this);
  const QRect cr = contentsRect();
  // WA_OpaquePaintEvent suppresses erasing, so the whole widget is filled here.
  p.fillRect(rect(), palette().color(QPalette::Base));
  if (borderStyle_ == TBorderStyle::bsSingle) {
    p.setPen(palette().color(QPalette::Mid));
    p.drawRect(rect().adjusted(0, 0, -1, -1));
  }
  // Clipping keeps text out from under the buttons; the translation lets core coordinates be used
  // directly.
  p.setClipRect(TextArea());
  p.translate(cr.topLeft());

  const QFontMetrics fm(font());
  const TSpinMetrics& m = core_.Metrics();
  const std::string& text = core_.Text();
  const bool focused = hasFocus();
  const QColor textColour =
      palette().color(isEnabled() ? QPalette::Active : QPalette::Disabled, QPalette::Text);
  // Zero-based, to compare with the loop index.
  const int cursor = core_.CursorIndex() - 1;
  const TSpinRect& cell = core_.CursorCell();
  if (focused && core_.CursorInText())
    p.fillRect(cell.left, cell.top, cell.width, cell.height, QColor(0, 0, 255));

  const std::string measurable = core_.MeasurableText(text);
  for (std::size_t i = 0; i < text.size(); ++i) {
    // Each character's x is the width of the preceding text, with placeholders measured as "0" so
    // a box takes one digit's width.
    const int x = core_.TextLeft() +
                  (i ? fm.horizontalAdvance(Latin1(std::string_view(measurable).substr(0, i))) : 0);
    const int y = core_.TextTop();
    const bool underCursor = focused && static_cast<int>(i) == cursor;
    p.setPen(underCursor ? QColor(Qt::white) : textColour);
    if (text[i] == kPlaceholder) {
      // The box spans roughly the middle third of a "0" cell: with zeroWidth 9, zeroHeight 18 and
      // x = y = 0 the call is drawRect(3, 6, 4, 7).
      const int l = x + m.zeroWidth / 3;
      const int t = y + m.zeroHeight / 3;
      p.drawRect(l, t, x + 2 * m.zeroWidth / 3 + 2 - l - 1, y + 2 * m.zeroHeight / 3 + 2 - t - 1);
    } else {
      p.drawText(x, y + fm.ascent(), QString(QLatin1Char(text[i])));
    }
  }
  // Without focus the cursor digit is underlined instead of filled.
  if (!focused && core_.CursorInText()) {
    p.setPen(textColour);
    p.drawLine(cell.left, cell.bottom() - 1, cell.right() - 1, cell.bottom() - 1);
  }
  // The caret: a bar under the cursor cell, hidden while stepping.
  if (focused && !core_.Stepping())
    p.fillRect(cell.left, cell.bottom() - 2, cell.width, 2, QColor(255, 255, 0));
}

void TNumSpinEdit::Guard(const std::function<void()>& fn) { GuardControl(*this, fn); }

void TNumSpinEdit::keyPressEvent(QKeyEvent* event) {
  const int key = event->key();
  if (key == Qt::Key_Up || key == Qt::Key_Down) {
    Guard([&] {
      // Stepping begins and the view updates before Step, so the caret is hidden even when Step
      // raises; auto-repeated presses step again each time.
      core_.BeginStepping();
      update();
      core_.Step(key == Qt::Key_Up ? TSpinDirection::Up : TSpinDirection::Down);
    });
    event->accept();
    return;
  }
  if (key == Qt::Key_Left || key == Qt::Key_Right) {
    Guard([&] { key == Qt::Key_Left ? core_.MoveLeft() : core_.MoveRight(); });
    event->accept();
    return;
  }
  // Checked before the typed-character branch, which excludes Ctrl anyway.
  if (key == Qt::Key_0 && (event->modifiers() & Qt::ControlModifier)) {
    Guard([&] { core_.TruncateToDigit(); });
    event->accept();
    return;
  }
  const QString typed = event->text();
  // One printable ASCII character without Ctrl or Alt goes to the core; other keys such as Tab
  // fall through to QWidget.
  if (typed.size() == 1 && typed[0].unicode() > 0x20 && typed[0].unicode() < 0x7F &&
      !(event->modifiers() & (Qt::ControlModifier | Qt::AltModifier))) {
    Guard([&] { core_.TypeChar(static_cast<char>(typed[0].unicode())); });
    event->accept();
    return;
  }
  QWidget::keyPressEvent(event);
}

void TNumSpinEdit::keyReleaseEvent(QKeyEvent* event) {
  const int key = event->key();
  // Auto-repeat releases are skipped so stepping ends only at the real release.
  if ((key == Qt::Key_Up || key == Qt::Key_Down) && !event->isAutoRepeat()) {
    Guard([&] { core_.EndStepping(); });
    update();
    event->accept();
    return;
  }
  QWidget::keyReleaseEvent(event);
}

void TNumSpinEdit::focusInEvent(QFocusEvent* event) {
  QWidget::focusInEvent(event);
  update();
}

void TNumSpinEdit::focusOutEvent(QFocusEvent* event) {
  QWidget::focusOutEvent(event);
  // Focus lost while an arrow key was held: its release never comes here.
  if (core_.Stepping() && !repeat_->Held()) Guard([&] { core_.EndStepping(); });
  update();
}

void TNumSpinEdit::mousePressEvent(QMouseEvent* event) {
  const QPoint pos = event->position().toPoint();
  if (event->button() == Qt::LeftButton && TextArea().contains(pos))
    Guard([&] { core_.ClickAt(pos.x() - contentsRect().left()); });
  // Taking focus repaints through focusInEvent; otherwise the moved cursor needs an explicit
  // update.
  if (!hasFocus())
    setFocus(Qt::MouseFocusReason);
  else
    update();
  event->accept();
}

void TNumSpinEdit::mouseDoubleClickEvent(QMouseEvent* event) {
  // The first press of the double click has already placed the cursor, so truncation happens at
  // the clicked digit.
  if (event->button() == Qt::LeftButton) Guard([&] { core_.TruncateToDigit(); });
  event->accept();
}

void TNumSpinEdit::wheelEvent(QWheelEvent* event) {
  // A wheel turned over a field the user is not working in scrolls past it
  // (the parent gets it): it must not change a value, which may go to the
  // ECU at once.
  if (!hasFocus()) {
    event->ignore();
    return;
  }
  // Vertical delta only; 120 is one notch to the core.
  Guard([&] { core_.Wheel(event->angleDelta().y()); });
  event->accept();
}

// Order: stepping begins, the repeat records the held direction and due time, the timer is armed,
// then one step. A failing step stops the timer and ends stepping before the exception reaches
// Guard.
void TNumSpinEdit::ButtonPressed(TSpinDirection dir) {
  if (!hasFocus()) setFocus(Qt::MouseFocusReason);
  Guard([&] {
    core_.BeginStepping();
    repeat_->Press(dir);
    timer_->start(static_cast<int>(repeat_->MsUntilNext()));
    update();
    try {
      core_.Step(dir);
    } catch (...) {
      ButtonReleased();  // no repeat of a step that failed
      throw;
    }
  });
}

void TNumSpinEdit::ButtonReleased() {
  // Repeat state and timer are cleared unconditionally; EndStepping runs only while stepping.
  repeat_->Release();
  timer_->stop();
  if (!core_.Stepping()) return;
  Guard([&] { core_.EndStepping(); });
  update();
}

void TNumSpinEdit::TimerFired() {
  const std::optional<TSpinDirection> held = repeat_->Held();
  // A release between arming and firing leaves nothing held.
  if (!held) return;
  QToolButton* button = *held == TSpinDirection::Up ? up_ : down_;
  // A release the button did not report (let go outside it) ends stepping.
  if (!button->isDown()) {
    ButtonReleased();
    return;
  }
  // Tick yields a direction only when a step is due; otherwise the timer is just re-armed.
  if (const auto dir = repeat_->Tick()) {
    bool failed = false;
    Guard([&] {
      try {
        core_.Step(*dir);
      } catch (...) {
        failed = true;
        ButtonReleased();
        throw;
      }
    });
    // failed is set before the rethrow, so once Guard returns the timer is not re-armed after
    // ButtonReleased stopped it.
    if (failed) return;
  }
  timer_->start(static_cast<int>(repeat_->MsUntilNext()));
}

}  // namespace ruz
