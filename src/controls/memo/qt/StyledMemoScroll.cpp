// The memo's scrolling (origins, bars, animation, caret into view) and its
// background formatting slices.

#include <QCoreApplication>
#include <QMetaObject>
#include <QScrollBar>
#include <QTimer>
#include <algorithm>
#include <limits>

#include "base/Clock.h"
#include "base/Dispatcher.h"
#include "controls/memo/LineFormatter.h"
#include "controls/memo/qt/QtTextMeasurer.h"
#include "controls/memo/qt/StyledMemo.h"

namespace ruz {

namespace {

// The system's scroll animation waits for the next clock tick between steps.
constexpr std::int64_t kScrollTickMs = 10;
constexpr std::int64_t kSliceMs = 25;

}  // namespace

// ---------------------------------------------------------------------------
// Scroll bars

void TStyledMemo::ApplyScrollBarPolicy() {
  const bool vert = scrollBars_ == TScrollStyle::ssVertical || scrollBars_ == TScrollStyle::ssBoth;
  const bool horz =
      scrollBars_ == TScrollStyle::ssHorizontal || scrollBars_ == TScrollStyle::ssBoth;
  setVerticalScrollBarPolicy(vert ? Qt::ScrollBarAlwaysOn : Qt::ScrollBarAlwaysOff);
  // The vertical bar stays: hiding it would change the wrapping width with
  // every line added. The horizontal one hides with smoAutoScrollBars.
  const Qt::ScrollBarPolicy shown =
      core_.HasOption(smoAutoScrollBars) ? Qt::ScrollBarAsNeeded : Qt::ScrollBarAlwaysOn;
  setHorizontalScrollBarPolicy(horz ? shown : Qt::ScrollBarAlwaysOff);
}

void TStyledMemo::UpdateVertScrollBar() {
  QScrollBar* bar = verticalScrollBar();
  const std::int32_t lh = std::max(model_.LineHeight, 1);
  const std::int64_t total = std::int64_t{model_.Paragraphs().visibleLines} * lh;
  const std::int32_t page = std::max(viewport()->height(), 1);
  const std::int32_t maximum = static_cast<std::int32_t>(
      std::clamp<std::int64_t>(total - page, 0, std::numeric_limits<int>::max()));
  bar->setPageStep(page);
  bar->setSingleStep(lh);
  settingScroll_ = true;
  bar->setRange(0, maximum);
  settingScroll_ = false;
  if (model_.TopOrigin > maximum) SetOrigins(maximum, model_.LeftOrigin);
}

void TStyledMemo::UpdateHorzScrollBar() {
  QScrollBar* bar = horizontalScrollBar();
  const std::int32_t area = std::max(viewport()->width(), 1);
  const std::int32_t margins = model_.LeftMargin + model_.RightMargin;
  // Column wrapping counts the widest line in characters.
  const std::int64_t widest =
      std::int64_t{model_.WidestLine} * (model_.ColumnWrap > 0 ? SpaceWidth() : 1) + margins;
  std::int32_t maximum = static_cast<std::int32_t>(
      std::clamp<std::int64_t>(widest - area, 0, std::numeric_limits<int>::max()));
  // Wrapped to the window, or aligned right or centred: nothing to scroll.
  if ((model_.WordWrap && model_.ColumnWrap == 0) || model_.Alignment != TAlignment::taLeftJustify)
    maximum = 0;
  const std::int32_t step = area / 20;
  bar->setSingleStep(step + 1);
  bar->setPageStep(std::max(area - step, 1));
  settingScroll_ = true;
  bar->setRange(0, maximum);
  settingScroll_ = false;
  if (model_.LeftOrigin > maximum) SetOrigins(model_.TopOrigin, maximum);
}

void TStyledMemo::scrollContentsBy(int, int) {
  if (settingScroll_) return;
  // The bars move the origins at once (a drag must follow the mouse).
  QScrollBar* bar = verticalScrollBar();
  std::int32_t top = bar->value();
  if (top > 0 && top >= bar->maximum() && model_.Paragraphs().formatTo >= 0) {
    // The end of a text not formatted yet: the last lines are formatted
    // and shown, however many lines the ones above turn out to have.
    const std::int32_t lh = std::max(model_.LineHeight, 1);
    const std::int32_t n = core_.ParagraphCount();
    FormatParagraphs(model_, std::max(0, n - viewport()->height() / lh - 2), n - 1);
    UpdateVertScrollBar();
    top = bar->maximum();
  }
  SetOrigins(top, horizontalScrollBar()->value());
}

// Nothing moves inside an update; the bar then stays where the origin is.
// False when a handler freed the memo meanwhile.
bool TStyledMemo::ScrollForBar(std::int64_t top, std::int64_t left, bool animate) {
  if (core_.UpdateCount() != 0) return true;
  const auto clamped = [](std::int64_t v) {
    return static_cast<std::int32_t>(
        std::clamp<std::int64_t>(v, 0, std::numeric_limits<std::int32_t>::max()));
  };
  const std::weak_ptr<char> life = core_.Life();
  const bool wasTyping = typing_;
  typing_ = true;
  ScrollTo(clamped(top), clamped(left), animate ? scrollTime_ : 0);
  if (life.expired()) return false;
  typing_ = wasTyping;
  return true;
}

void TStyledMemo::VertScrollAction(int action) {
  QScrollBar* bar = verticalScrollBar();
  const std::int32_t top = model_.TopOrigin;
  const std::int32_t lh = std::max(model_.LineHeight, 1);
  const std::int32_t topLine = top / lh;
  const std::int32_t shown = model_.Paragraphs().visibleLines;
  const std::int32_t height = viewport()->height();
  const std::int32_t visible = height / lh + 1;
  std::int64_t target = top;
  bool animate = true;
  switch (action) {
    case QAbstractSlider::SliderSingleStepSub:
      // To the top line's boundary first, then a line at a time.
      if (top > 0) target = top % lh == 0 ? std::int64_t{top} - lh : std::int64_t{topLine} * lh;
      break;
    case QAbstractSlider::SliderSingleStepAdd:
      if (topLine < shown - 1 && topLine < shown - visible + 2) target = std::int64_t{top} + lh;
      break;
    case QAbstractSlider::SliderPageStepSub:
      target = std::int64_t{std::max(topLine - visible + 2, 0)} * lh;
      break;
    case QAbstractSlider::SliderPageStepAdd:
      target =
          std::min<std::int64_t>(std::int64_t{topLine} * lh + std::int64_t{visible - 1} * lh,
                                 std::max<std::int64_t>(0, std::int64_t{shown} * lh - height + 3));
      break;
    case QAbstractSlider::SliderToMinimum:
      target = 0;
      break;
    case QAbstractSlider::SliderToMaximum:
      target = std::int64_t{std::max(shown - visible + 2, 0)} * lh;
      break;
    case QAbstractSlider::SliderMove:
      // The thumb follows the mouse at once; without fine scrolling it
      // stops on whole lines.
      animate = false;
      target = bar->sliderPosition();
      if (core_.HasOption(smoNoFineScroll)) target = (target + lh / 2) / lh * lh;
      break;
    default:
      return;
  }
  if (!ScrollForBar(target, model_.LeftOrigin, animate)) return;
  bar->setSliderPosition(model_.TopOrigin);
}

void TStyledMemo::HorzScrollAction(int action) {
  QScrollBar* bar = horizontalScrollBar();
  const std::int32_t left = model_.LeftOrigin;
  const std::int32_t width = viewport()->width();
  const std::int32_t step = width / 20;
  std::int64_t target = left;
  bool animate = true;
  switch (action) {
    case QAbstractSlider::SliderSingleStepSub:
      target = std::max<std::int64_t>(std::int64_t{left} - step - 1, 0);
      break;
    case QAbstractSlider::SliderSingleStepAdd:
      target = std::int64_t{left} + step + 1;
      break;
    case QAbstractSlider::SliderPageStepSub:
      target = std::max<std::int64_t>(std::int64_t{left} + step - width, 0);
      break;
    case QAbstractSlider::SliderPageStepAdd:
      target = std::int64_t{left} + width - step;
      break;
    case QAbstractSlider::SliderToMinimum:
      target = 0;
      break;
    case QAbstractSlider::SliderToMaximum:
      target = std::max<std::int64_t>(
          std::int64_t{model_.WidestLine} * (model_.ColumnWrap > 0 ? SpaceWidth() : 1) - width + 2 +
              model_.LeftMargin + model_.RightMargin,
          0);
      break;
    case QAbstractSlider::SliderMove:
      animate = false;
      target = bar->sliderPosition();
      break;
    default:
      return;
  }
  if (!ScrollForBar(model_.TopOrigin, target, animate)) return;
  bar->setSliderPosition(model_.LeftOrigin);
}

// ---------------------------------------------------------------------------
// Origins

void TStyledMemo::SetOrigins(std::int32_t top, std::int32_t left) {
  top = std::max(top, 0);
  left = std::max(left, 0);
  const bool vert = top != model_.TopOrigin;
  const bool horz = left != model_.LeftOrigin;
  if (!vert && !horz) return;
  model_.TopOrigin = top;
  model_.LeftOrigin = left;
  settingScroll_ = true;
  verticalScrollBar()->setValue(top);
  horizontalScrollBar()->setValue(left);
  settingScroll_ = false;
  viewport()->update();
  const std::weak_ptr<char> life = core_.Life();
  if (horz) {
    if (OnHScroll) OnHScroll(*this);
    if (life.expired() || !core_.ChangeListeners().Notify(core_, mnHScroll, life)) return;
  }
  if (vert) {
    if (OnVScroll) OnVScroll(*this);
    if (life.expired()) return;
    core_.ChangeListeners().Notify(core_, mnVScroll, life);
  }
}

void TStyledMemo::SetTopOrigin(std::int32_t y) { ScrollTo(y, model_.LeftOrigin, scrollTime_); }

void TStyledMemo::SetLeftOrigin(std::int32_t x) { ScrollTo(model_.TopOrigin, x, scrollTime_); }

std::int32_t TStyledMemo::TopLine() const {
  return model_.TopOrigin / std::max(model_.LineHeight, 1);
}

bool TStyledMemo::eventFilter(QObject* watched, QEvent* event) {
  if (watched == this && !typing_ &&
      (event->type() == QEvent::KeyPress || event->type() == QEvent::Wheel)) {
    typing_ = true;
    // Cleared once the event has been handled.
    QTimer::singleShot(0, this, [this] { typing_ = false; });
  }
  return QAbstractScrollArea::eventFilter(watched, event);
}

void TStyledMemo::ScrollTo(std::int32_t top, std::int32_t left, std::int32_t time) {
  top = std::clamp(top, 0, std::max(verticalScrollBar()->maximum(), 0));
  left = std::clamp(left, 0, std::max(horizontalScrollBar()->maximum(), 0));
  const std::int64_t now = clock_->nowMs();
  // While typing, a scroll soon after the last one is not animated.
  const bool quick = typing_ && now - lastTypingScroll_ < 201;
  if (typing_) lastTypingScroll_ = now;
  if (time == 0 || core_.UpdateCount() > 0 || !isVisible() || scrolling_ || quick) {
    SetOrigins(top, left);
    return;
  }
  // Animated: each tick moves a step toward the target and repaints at once.
  // Eased, a step is a growing share of what remains; linear, the position
  // follows the time. Never longer than |time|.
  const std::weak_ptr<char> life = core_.Life();
  scrolling_ = true;
  const std::int32_t fromTop = model_.TopOrigin, fromLeft = model_.LeftOrigin;
  const std::int64_t start = now;
  const std::int64_t duration = time > 0 ? time : -std::int64_t{time};
  auto toward = [&](std::int32_t pos, std::int32_t from, std::int32_t target,
                    std::int64_t elapsed) {
    if (pos == target) return pos;
    std::int64_t next = 0;
    if (time > 0) {
      const std::int64_t remaining = std::int64_t{target} - pos;
      std::int64_t step = elapsed * remaining / (2 * duration);
      if (step == 0) step = remaining > 0 ? 1 : -1;
      next = pos + step;
    } else {
      next = from + (std::int64_t{target} - from) * elapsed / duration;
      if (next == pos) next += target > pos ? 1 : -1;
    }
    return static_cast<std::int32_t>(target > from ? std::min<std::int64_t>(next, target)
                                                   : std::max<std::int64_t>(next, target));
  };
  std::int32_t curTop = fromTop, curLeft = fromLeft;
  while (curTop != top || curLeft != left) {
    clock_->sleepMs(kScrollTickMs);
    const std::int64_t elapsed = clock_->nowMs() - start;
    if (elapsed >= duration) {
      curTop = top;
      curLeft = left;
    } else {
      curTop = toward(curTop, fromTop, top, elapsed);
      curLeft = toward(curLeft, fromLeft, left, elapsed);
    }
    model_.TopOrigin = curTop;
    model_.LeftOrigin = curLeft;
    viewport()->repaint();
    if (life.expired()) return;
  }
  // The origins stood at the targets while animating; the bars and the
  // events follow once.
  model_.TopOrigin = fromTop;
  model_.LeftOrigin = fromLeft;
  SetOrigins(top, left);
  if (life.expired()) return;
  scrolling_ = false;
  if (typing_) lastTypingScroll_ = clock_->nowMs();
}

TMemoPoint TStyledMemo::CaretPos() {
  TStyledNavigator& caret = core_.Caret();
  FormatThrough(model_, caret.GetParIndex(), caret.GetParOffset());
  TMemoPoint c = core_.Caret().GetXY();
  if (model_.WordWrap && c.x >= viewport()->width()) c.x = viewport()->width() - 1;
  return c;
}

void TStyledMemo::ScrollInView() {
  if (core_.UpdateCount() > 0) return;
  const std::int32_t lh = std::max(model_.LineHeight, 1);
  const std::int32_t height = viewport()->height();
  const std::int32_t visible = height / lh + 1;
  // The paragraphs just above the caret are formatted so that the lines
  // that come into view are right; the rest waits for the update mode.
  // Paragraphs above them that are not formatted yet keep the line count
  // they have, so the caret's line number is an estimate that the view
  // follows: what shows around the caret is exact, and the background
  // keeps it in place as it formats what lies above.
  const std::int32_t par = core_.Caret().GetParIndex();
  FormatParagraphs(model_, std::max(0, par - visible - 1), par - 1);
  FormatThrough(model_, par, core_.Caret().GetParOffset());
  const TMemoPoint c = core_.Caret().GetXY();
  const std::int32_t line = core_.Caret().GetVisibleLine();

  std::int32_t left = model_.LeftOrigin;
  if (model_.WordWrap && model_.ColumnWrap < 1) {
    left = 0;
  } else if (model_.Alignment == TAlignment::taLeftJustify || left != 0) {
    // Sideways in steps of five spaces, so that typing does not scroll at
    // every character.
    const std::int32_t step = 5 * SpaceWidth();
    const std::int32_t width = viewport()->width();
    if (c.x >= width)
      left += ((c.x - width) / step + 1) * step;
    else if (c.x < 0)
      left = std::max(left + (c.x / step - 1) * step, 0);
  }

  std::int32_t top = model_.TopOrigin;
  if (c.y >= 0 && c.y > height - lh - 3) {
    if (core_.HasOption(smoNoFineScroll))
      top = std::max(line - visible + 2, 0) * lh;
    else
      top = lh * (line + 1) + 1 - height + (line == model_.Paragraphs().visibleLines - 1 ? 2 : 0);
    top = std::min(top, line * lh);
  } else if (c.y < 0) {
    top = line * lh;
  }
  // The range may have grown with the lines just formatted.
  UpdateVertScrollBar();
  UpdateHorzScrollBar();
  if (model_.LeftOrigin != left && horizontalScrollBar()->maximum() < left) {
    // Past the widest line (pending spaces): the range follows the caret.
    settingScroll_ = true;
    horizontalScrollBar()->setMaximum(left);
    settingScroll_ = false;
  }
  ScrollTo(top, left, scrollTime_);
}

// ---------------------------------------------------------------------------
// Background formatting

void TStyledMemo::SetTimeSources(Clock& clock, Dispatcher& dispatcher) {
  formatThread_.reset();
  clock_ = &clock;
  dispatcher_ = &dispatcher;
  WakeFormatThread();
}

void TStyledMemo::WakeFormatThread() {
  if (model_.UpdateMode != TUpdateMode::umBackground || model_.Paragraphs().formatTo < 0) return;
  StartFormatThread();
  formatThread_->Signal();
}

void TStyledMemo::StartFormatThread() {
  if (!dispatcher_) {
    // Reaches the GUI thread through the Qt event loop; a wake still queued
    // when the memo goes is dropped with it.
    ownDispatcher_ = std::make_unique<QueueDispatcher>();
    QueueDispatcher* d = ownDispatcher_.get();
    QObject* context = viewport();
    d->setWakeHook([d, context] {
      QMetaObject::invokeMethod(
          context, [d] { d->processPending(); }, Qt::QueuedConnection);
    });
    dispatcher_ = d;
  }
  if (!formatThread_)
    formatThread_ = std::make_unique<TsmFormatThread>(*dispatcher_, [this] { WakeMemo(); });
}

void TStyledMemo::WakeMemo() {
  Guard([&] {
    TParagraphsList& L = model_.Paragraphs();
    if (core_.UpdateCount() > 0 || L.formatTo < 0) return;
    model_.ClientWidth = viewport()->width();
    const std::int32_t lines = L.visibleLines;
    const std::int32_t widest = model_.WidestLine;
    const std::int32_t lh = std::max(model_.LineHeight, 1);
    // Lines formatted above the window must not move the text it shows.
    std::int32_t topPos = -1;
    if (model_.TopOrigin > 0) {
      scratch_.SetVisibleLine(TopLine());
      topPos = scratch_.GetPos();
    }
    const bool done = FormatPending(model_, clock_, kSliceMs);
    FitLineHeight();
    if (L.visibleLines != lines) {
      UpdateVertScrollBar();
      if (topPos >= 0) {
        scratch_.SetPos(topPos);
        const std::int32_t top = scratch_.GetVisibleLine() * lh + model_.TopOrigin % lh;
        if (top != model_.TopOrigin) {
          model_.TopOrigin = top;
          settingScroll_ = true;
          verticalScrollBar()->setValue(top);
          settingScroll_ = false;
        }
      }
    }
    // Lines above the window that changed count move what it shows.
    RepaintFormatted(L.visibleLines != lines);
    if (model_.WidestLine != widest) UpdateHorzScrollBar();
    const std::weak_ptr<char> life = core_.Life();
    const std::int64_t now = clock_->nowMs();
    if (done || now - lastProgress_ > core_.ProgressInterval) {
      lastProgress_ = now;
      if (OnProgress) OnProgress(*this);
      if (life.expired()) return;
    }
    if (!done && formatThread_) formatThread_->Signal();
  });
}

}  // namespace ruz
