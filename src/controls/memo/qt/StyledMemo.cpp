#include "controls/memo/qt/StyledMemo.h"

#include <QClipboard>
#include <QFontInfo>
#include <QFontMetrics>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollBar>
#include <algorithm>
#include <array>
#include <limits>
#include <optional>

#include "base/Clock.h"
#include "base/Dispatcher.h"
#include "controls/memo/LineFormatter.h"
#include "controls/memo/qt/QtTextMeasurer.h"
#include "controls/qt/ControlGuard.h"

namespace ruz {

TStyledMemo::TStyledMemo(QWidget* parent)
    : QAbstractScrollArea(parent),
      measurer_(std::make_shared<TQtTextMeasurer>()),
      core_(measurer_),
      model_(core_.Model()),
      scratch_(&model_),
      paraStrings_(core_),
      linesStrings_(core_),
      clock_(&systemClock()) {
  core_.OnCommit = [this] { Committed(); };
  core_.OnLoaded = [this] { SetOrigins(0, 0); };
  core_.OnScrollToTop = [this] { ScrollTo(0, model_.LeftOrigin, scrollTime_); };
  core_.OnSelection = [this] {
    UpdateCaret(false);
    // A selection shown before or now is repainted whole; a caret that only
    // moved is repainted where it was and where it is.
    const bool empty = core_.SelLength() == 0 && !core_.BlockSelected() && !core_.CaretApart();
    if (!empty || !selEmpty_) viewport()->update();
    selEmpty_ = empty;
  };
  core_.OnScrollInView = [this] { ScrollInView(); };
  // The memo's events with the memo as sender. A handler may delete the
  // memo: nothing here touches it after the call.
  core_.OnChange = [this] {
    if (OnChange) OnChange(*this);
  };
  core_.OnSelMove = [this] {
    if (OnSelMove) OnSelMove(*this);
  };
  core_.OnStyleChange = [this] {
    if (OnStyleChange) OnStyleChange(*this);
  };
  core_.OnProgress = [this] {
    if (OnProgress) OnProgress(*this);
  };
  core_.OnParse = [this](std::int32_t a, std::int32_t b) {
    if (OnParse) OnParse(*this, a, b);
  };
  core_.OnBeforeChange = [this](std::string& text) {
    if (OnBeforeChange) OnBeforeChange(*this, text);
  };
  core_.BeforeChangeWanted = [this] { return static_cast<bool>(OnBeforeChange); };
  core_.OnOptionsChanged = [this](TStyledMemoOptions old, TStyledMemoOptions now) {
    if ((old ^ now) &
        (smoKeepParBackgnd | smoFixedBackground | smoWindowsSelColors | smoFullLineSelect))
      viewport()->update();
    if ((old ^ now) & smoAutoScrollBars) ApplyScrollBarPolicy();
  };
  ApplyScrollBarPolicy();
  // The bars' steps are the memo's own, and animated like any scroll.
  connect(verticalScrollBar(), &QAbstractSlider::actionTriggered, this,
          [this](int action) { Guard([&] { VertScrollAction(action); }); });
  connect(horizontalScrollBar(), &QAbstractSlider::actionTriggered, this,
          [this](int action) { Guard([&] { HorzScrollAction(action); }); });
  installEventFilter(this);
  caretTimer_.callOnTimeout(this, [this] { BlinkCaret(); });
  core_.OnContext = [this](std::int32_t context, std::int32_t start, std::int32_t stop) {
    if (OnContext) OnContext(*this, context, start, stop);
  };
  setFocusPolicy(Qt::StrongFocus);
  viewport()->setCursor(Qt::IBeamCursor);
  // The margin and the selection show their own cursors without a button.
  viewport()->setMouseTracking(true);
  viewport()->setAttribute(Qt::WA_OpaquePaintEvent);
  highlightBackgnd_ = palette().color(QPalette::Base);
  selBackColor_ = palette().color(QPalette::Highlight);
  selTextColor_ = palette().color(QPalette::HighlightedText);
  // Arial unless set otherwise, whatever the window's family; the size
  // follows the window.
  QFont own = font();
  own.setFamily(QStringLiteral("Arial"));
  setFont(own);
  altFont_ = font();
  UpdateAcceptDrops();
  resize(100, 60);
  FontChanged();
}

TStyledMemo::~TStyledMemo() {
  // No slice may reach a memo that is going.
  formatThread_.reset();
  SetCollapseHandler(nullptr);
}

void TStyledMemo::Guard(const std::function<void()>& fn) { GuardControl(*this, fn); }

void TStyledMemo::FontChanged() {
  measurer_->SetFonts(font(), altFont_);
  const QFontMetrics fm(font());
  textHeight_ = fm.height();
  descent_ = fm.descent();
  // Qt has no internal leading; it is what the text height adds to the em.
  leading_ = textHeight_ - QFontInfo(font()).pixelSize();
  model_.LineHeight = 0;
  FitLineHeight();
  chunk_ = ruz::ChunkLength(fm.maxWidth());
  model_.ExtentChunk = chunk_;
  ReformatAll();
}

void TStyledMemo::FitLineHeight() {
  std::int32_t lh = fixedLineHeight_ > 0 ? fixedLineHeight_ : std::clamp(textHeight_ + 1, 1, 65535);
  // Every line's top in pixels must fit 31 bits, one line beyond the last
  // included, however many lines there are.
  const std::int64_t lines = std::int64_t{model_.Paragraphs().visibleLines} + 1;
  lh = static_cast<std::int32_t>(std::max<std::int64_t>(
      std::min<std::int64_t>(lh, std::numeric_limits<std::int32_t>::max() / lines), 1));
  if (lh == model_.LineHeight) return;
  model_.LineHeight = lh;
  ascent_ = ruz::BaselineOffset(lh, textHeight_, descent_, leading_);
}

void TStyledMemo::ReformatAll() {
  model_.WidestLine = 0;
  model_.ClientWidth = viewport()->width();
  model_.ClientHeight = viewport()->height();
  model_.Paragraphs().InvalidateFormatting();
  core_.CommitChange();
}

void TStyledMemo::Committed() {
  const std::int32_t lh = model_.LineHeight;
  FitLineHeight();
  UpdateVertScrollBar();
  UpdateHorzScrollBar();
  RepaintFormatted(lh != model_.LineHeight);
  UpdateCaret(false);
  WakeFormatThread();
}

void TStyledMemo::RepaintFormatted(bool all) {
  TParagraphsList& L = model_.Paragraphs();
  const std::int32_t first = model_.FormattedFirst,
                     last = std::min(model_.FormattedLast, L.Count() - 1);
  model_.TakeFormatted();
  const bool moved = L.visibleLines != shownLines_;
  shownLines_ = L.visibleLines;
  if (all || (moved && last < 0)) {
    viewport()->update();
    return;
  }
  if (last < 0) return;
  // From the first line formatted down to the last one, or to the bottom
  // when the lines below moved.
  const std::int32_t lh = std::max(model_.LineHeight, 1);
  const ParInfo& a = L.GetPtr(std::clamp(first, 0, last));
  const ParInfo& b = L.GetPtr(last);
  const std::int64_t top = std::int64_t{a.firstLine} * lh - model_.TopOrigin;
  const std::int64_t bottom =
      moved ? viewport()->height()
            : (std::int64_t{b.firstLine} + ((b.flags & kParHidden) ? 0 : GetLineCount(b))) * lh -
                  model_.TopOrigin;
  const std::int64_t y0 = std::clamp<std::int64_t>(top, 0, viewport()->height());
  const std::int64_t y1 = std::clamp<std::int64_t>(bottom, 0, viewport()->height());
  if (y1 > y0)
    viewport()->update(0, static_cast<int>(y0), viewport()->width(), static_cast<int>(y1 - y0));
}

// ---------------------------------------------------------------------------
// Events

bool TStyledMemo::event(QEvent* event) {
  TMemoListeners& listeners = core_.MessageListeners();
  if (listeners.Empty()) return QAbstractScrollArea::event(event);
  const std::weak_ptr<char> life = core_.Life();
  if (!listeners.Notify(core_, mnBeforeMessage, life)) return true;
  const bool handled = QAbstractScrollArea::event(event);
  if (life.expired()) return handled;
  listeners.Notify(core_, mnAfterMessage, life);
  return handled;
}

void TStyledMemo::resizeEvent(QResizeEvent* event) {
  QAbstractScrollArea::resizeEvent(event);
  Guard([&] {
    model_.ClientHeight = viewport()->height();
    if (model_.ClientWidth != viewport()->width()) {
      ReformatAll();
    } else {
      UpdateVertScrollBar();
    }
  });
}

void TStyledMemo::changeEvent(QEvent* event) {
  QAbstractScrollArea::changeEvent(event);
  if (event->type() == QEvent::FontChange)
    Guard([&] {
      FontChanged();
      // A new font starts the view at the top left.
      const bool moved = model_.TopOrigin != 0;
      const std::weak_ptr<char> life = core_.Life();
      SetOrigins(0, 0);
      if (life.expired()) return;
      if (!moved && OnVScroll) OnVScroll(*this);
      if (life.expired()) return;
      core_.ChangeListeners().Notify(core_, mnFontChanged, life);
    });
}

void TStyledMemo::focusInEvent(QFocusEvent* event) {
  QAbstractScrollArea::focusInEvent(event);
  UpdateCaret(true);
}

void TStyledMemo::focusOutEvent(QFocusEvent* event) {
  QAbstractScrollArea::focusOutEvent(event);
  caretTimer_.stop();
  viewport()->update();
}

}  // namespace ruz
