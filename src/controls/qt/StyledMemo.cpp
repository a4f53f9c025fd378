/*
 * Paints and sizes the memo widget on top of TStyledMemoCore. The core holds the text, selection
 * and formatting, and reports back through callbacks wired in the constructor, which repaint,
 * rescroll or forward to the memo's own handlers. The vertical scroll bar's value and
 * model_.TopOrigin are kept equal in pixels: UpdateVertScrollBar and scrollContentsBy copy one
 * into the other. Painting walks the visible display lines and splits each into runs of one style,
 * highlighter state and selection state, measured through the shared TQtTextMeasurer. Code that
 * can run outside handlers checks core_.Life() before it touches the memo again.
 */
#include "controls/qt/StyledMemo.h"

#include <QApplication>
#include <QClipboard>
#include <QFontMetrics>
#include <QKeyEvent>
#include <QMessageBox>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollBar>
#include <algorithm>
#include <array>
#include <optional>

#include "controls/LineFormatter.h"
#include "controls/qt/QtTextMeasurer.h"

namespace ruz {

namespace {

QString ToQ(std::string_view s) {
  return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size()));
}

// Colours are 0x00BBGGRR; -1 and kClNone mean none.
bool IsColour(int32_t c) { return c != -1 && c != kClNone; }
// Example: 0x00FF0000 gives blue 255, with red and green 0.
QColor ToQColor(int32_t c) { return QColor(c & 0xFF, (c >> 8) & 0xFF, (c >> 16) & 0xFF); }

// Rounds toward minus infinity, unlike C++ division: FloorDiv(-5, 40) is -1, not 0.
int32_t FloorDiv(int32_t a, int32_t b) {
  const int32_t q = a / b;
  return (a % b != 0 && (a < 0) != (b < 0)) ? q - 1 : q;
}

}  // namespace

namespace {

// Draws through a painter with one font selected; y is the line's top.
class QtMemoCanvas final : public IMemoCanvas {
 public:
  // baseline is the distance from the line's top to the glyphs' baseline.
  QtMemoCanvas(QPainter& p, int32_t baseline) : p_(p), baseline_(baseline) {}
  int32_t TextExtent(std::string_view text) override {
    return p_.fontMetrics().horizontalAdvance(ToQ(text));
  }
  // QPainter::drawText takes the baseline's y, so the line top is shifted by it.
  void TextOut(int32_t x, int32_t y, std::string_view text) override {
    p_.drawText(x, y + baseline_, ToQ(text));
  }
  // Joins consecutive points; fewer than two points draw nothing.
  void Polyline(const std::vector<TMemoPoint>& points) override {
    for (size_t i = 1; i < points.size(); ++i)
      p_.drawLine(points[i - 1].x, points[i - 1].y, points[i].x, points[i].y);
  }

 private:
  QPainter& p_;
  int32_t baseline_;
};

}  // namespace

// Members are built in declaration order: the core needs the measurer, model_ refers into the
// core, and scratch_ navigates that model.
TStyledMemo::TStyledMemo(QWidget* parent)
    : QAbstractScrollArea(parent),
      measurer_(std::make_shared<TQtTextMeasurer>()),
      core_(measurer_),
      model_(core_.Model()),
      scratch_(&model_),
      paraStrings_(core_),
      linesStrings_(core_) {
  core_.OnCommit = [this] { Committed(); };
  // A newly loaded text starts at the top; blocking the bar's signals keeps this reset from
  // reaching scrollContentsBy and its scroll notifications.
  core_.OnLoaded = [this] {
    model_.TopOrigin = 0;
    const QSignalBlocker block(verticalScrollBar());
    verticalScrollBar()->setValue(0);
  };
  core_.OnSelection = [this] { viewport()->update(); };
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
  core_.OnParse = [this](int32_t a, int32_t b) {
    if (OnParse) OnParse(*this, a, b);
  };
  core_.OnBeforeChange = [this](std::string& text) {
    if (OnBeforeChange) OnBeforeChange(*this, text);
  };
  // Repaints only when a changed option affects painting; the XOR keeps just the bits that differ.
  core_.OnOptionsChanged = [this](TStyledMemoOptions old, TStyledMemoOptions now) {
    if ((old ^ now) &
        (smoKeepParBackgnd | smoFixedBackground | smoWindowsSelColors | smoFullLineSelect))
      viewport()->update();
  };
  setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  setFocusPolicy(Qt::StrongFocus);
  viewport()->setCursor(Qt::IBeamCursor);
  // The margin and the selection show their own cursors without a button.
  viewport()->setMouseTracking(true);
  // paintEvent fills the whole viewport itself, so Qt need not clear it first.
  viewport()->setAttribute(Qt::WA_OpaquePaintEvent);
  highlightBackgnd_ = palette().color(QPalette::Base);
  selBackColor_ = palette().color(QPalette::Highlight);
  selTextColor_ = palette().color(QPalette::HighlightedText);
  altFont_ = font();
  UpdateAcceptDrops();
  resize(100, 60);
  // Sets the line height and formats the text for the starting font.
  FontChanged();
}

TStyledMemo::~TStyledMemo() = default;

// Works like GuardControl, but the memo's liveness comes from the core's life token: once that has
// expired the memo is gone, and the box gets no parent.
void TStyledMemo::Guard(const std::function<void()>& fn) {
  const std::weak_ptr<char> life = core_.Life();
  std::string message;
  try {
    fn();
    return;
  } catch (const std::exception& e) {
    message = e.what();
  } catch (...) {
    message = "Unknown error";
  }
  if (life.expired()) {
    QMessageBox::critical(nullptr, QApplication::applicationDisplayName(),
                          QString::fromStdString(message));
    return;
  }
  if (OnError)
    OnError(*this, message);
  else
    QMessageBox::critical(window(), QApplication::applicationDisplayName(),
                          QString::fromStdString(message));
}

void TStyledMemo::FontChanged() {
  measurer_->SetFonts(font(), altFont_);
  const QFontMetrics fm(font());
  const int32_t h = fm.height();
  // The default line is the font's height plus one pixel, kept within 1..65535.
  const int32_t lh = fixedLineHeight_ > 0 ? fixedLineHeight_ : std::clamp(h + 1, 1, 65535);
  model_.LineHeight = lh;
  // Centre the text in the line.
  ascent_ = (lh - fm.descent()) - ((lh - h + 1) / 2);
  ReformatAll();
}

void TStyledMemo::ReformatAll() {
  // The client size is read before formatting is invalidated, so the lines rewrap to the current
  // viewport.
  model_.WidestLine = 0;
  model_.ClientWidth = viewport()->width();
  model_.ClientHeight = viewport()->height();
  model_.Paragraphs().InvalidateFormatting();
  core_.CommitChange();
}

void TStyledMemo::Committed() {
  UpdateVertScrollBar();
  viewport()->update();
}

// ---------------------------------------------------------------------------
// Scrolling

void TStyledMemo::UpdateVertScrollBar() {
  QScrollBar* bar = verticalScrollBar();
  const int32_t lh = std::max(model_.LineHeight, 1);
  // Uses 64 bits, so many lines times a tall line cannot overflow.
  const int64_t total = int64_t{model_.Paragraphs().visibleLines} * lh;
  const int32_t page = std::max(viewport()->height(), 1);
  // Example: 100 lines of 20 px with a 300 px page give a maximum of 1700.
  const int32_t maximum =
      static_cast<int32_t>(std::clamp<int64_t>(total - page, 0, std::numeric_limits<int>::max()));
  bar->setPageStep(page);
  bar->setSingleStep(lh);
  bar->setRange(0, maximum);  // clamps the value, which scrolls through scrollContentsBy
  // Catches any difference still left between the bar's value and TopOrigin.
  if (model_.TopOrigin != bar->value()) {
    model_.TopOrigin = bar->value();
    viewport()->update();
  }
}

// dx and dy are ignored: the bar's value is the only scroll state, copied into TopOrigin and
// painted from there.
void TStyledMemo::scrollContentsBy(int, int) {
  if (model_.TopOrigin == verticalScrollBar()->value()) return;
  model_.TopOrigin = verticalScrollBar()->value();
  viewport()->update();
  const std::weak_ptr<char> life = core_.Life();
  // When Notify returns false, OnVScroll is not called.
  if (!core_.ChangeListeners().Notify(core_, mnVScroll, life)) return;
  if (OnVScroll) OnVScroll(*this);
}

void TStyledMemo::SetTopOrigin(int32_t y) { verticalScrollBar()->setValue(y); }

// Integer division, so a first line that is partly scrolled off still counts as the top line.
int32_t TStyledMemo::TopLine() const { return model_.TopOrigin / std::max(model_.LineHeight, 1); }

TMemoPoint TStyledMemo::CaretPos() {
  // Pending formatting is done first, so the caret's coordinates match the current lines.
  FormatPending(model_);
  return core_.Caret().GetXY();
}

void TStyledMemo::ScrollInView() {
  // Does nothing while an update is open.
  if (core_.UpdateCount() > 0) return;
  FormatPending(model_);
  const int32_t lh = std::max(model_.LineHeight, 1);
  const int32_t top = core_.Caret().GetVisibleLine() * lh;
  const int32_t height = viewport()->height();
  if (top < model_.TopOrigin)
    SetTopOrigin(top);
  else if (top + lh > model_.TopOrigin + height)
    SetTopOrigin(top + lh - height);
}

// ---------------------------------------------------------------------------
// Painting

void TStyledMemo::paintEvent(QPaintEvent*) {
  QPainter p(viewport());
  const QRect area = viewport()->rect();
  // The background is filled before the update check, so an open update shows a blank area instead
  // of undrawn pixels.
  p.fillRect(area, palette().color(QPalette::Base));
  if (core_.UpdateCount() > 0) return;
  Guard([&] {
    FormatPending(model_);
    const int32_t lh = std::max(model_.LineHeight, 1);
    // The first line drawn is the one holding TopOrigin; its y is negative when it is partly
    // scrolled off.
    const int32_t first = std::max(model_.TopOrigin / lh, 0);
    const int32_t count = model_.Paragraphs().visibleLines;
    for (int32_t line = first; line < count; ++line) {
      const int32_t y = line * lh - model_.TopOrigin;
      if (y >= area.height()) break;
      PaintLine(p, line, y);
    }
    if (hasFocus() && !displayOnly_) {
      const TMemoPoint c = core_.Caret().GetXY();
      // Without a set width, the caret is lh / 14 + 1 wide: 2 px for a 20 px line.
      const int32_t width = caretWidth_ > 0 ? caretWidth_ : lh / 14 + 1;
      p.fillRect(c.x, c.y, width, lh, palette().color(QPalette::Text));
    }
  });
}

void TStyledMemo::PaintLine(QPainter& p, int32_t visibleLine, int32_t y) {
  // scratch_ is also used by the input code and is repositioned here for every line.
  scratch_.SetVisibleLine(visibleLine);
  const ParInfo& par = scratch_.GetPar();
  const LineInfo line = GetLineInfo(par, scratch_.GetLineIndex());
  const std::string_view text = par.View();
  const int32_t stop = std::clamp(line.stop, 0, static_cast<int32_t>(text.size()));
  const int32_t lh = std::max(model_.LineHeight, 1);
  const int32_t areaWidth = viewport()->width();
  const bool codes = model_.StaticFormat();
  // The selection's bounds as offsets into this paragraph; selected() tests the half-open range
  // [selA, selB).
  const int32_t selA = core_.SelStartNav().GetPos() - par.start;
  const int32_t selB = core_.SelEndNav().GetPos() - par.start;
  auto selected = [&](int32_t off) { return off >= selA && off < selB; };

  // Where the line starts and how its stretching spaces widen.
  const int32_t free = areaWidth - model_.RightMargin - line.width - model_.LeftMargin;
  // free is negative when the line is wider than the area; centring and right alignment then start
  // left of the margin.
  int32_t x = model_.LeftMargin;
  int32_t spaces = 0, extra = 0, remainder = 0;
  if (model_.Justified && line.stretchCount > 0) {
    spaces = line.stretchCount;
    if (free > 0) {
      extra = free / spaces;
      remainder = free % spaces;
    }
  } else if (model_.Alignment == TAlignment::taRightJustify) {
    x += free;
  } else if (model_.Alignment == TAlignment::taCenter) {
    x += free / 2;
  }
  x -= model_.LeftOrigin;
  // Spreads the remainder pixels over the stretching spaces. Example: free 10 over 4 spaces gives
  // extra 2 and remainder 2, with acc starting at 2, so the 2nd and 4th spaces each get one more
  // pixel, 10 in all.
  int32_t acc = spaces / 2;
  // A positive TabStops counts average characters, otherwise its negation is pixels: 8 with 7 px
  // characters gives 56, and -40 gives 40; 0 leaves tabs zero wide.
  const int32_t tabWidth =
      model_.TabStops > 0 ? model_.TabStops * measurer_->AverageCharWidth() : -model_.TabStops;

  QtMemoCanvas canvas(p, ascent_);
  const QColor text0 = palette().color(QPalette::Text);
  const QColor selBack = selBackColor_;
  const QColor selText = selTextColor_;
  uint8_t style = line.startStyle;
  int32_t i = std::max(line.start, 0);
  while (i < stop) {
    const char c = text[static_cast<size_t>(i)];
    // With static formatting, style codes change the style and take no width.
    if (codes && IsStyleCode(c)) {
      ApplyCodeToStyle(style, c);
      ++i;
      continue;
    }
    if (c == '\t') {
      int32_t w = 0;
      if (tabWidth > 0) {
        const int32_t rel = x + model_.LeftOrigin - model_.LeftMargin;
        // Advances to the next stop, measured from the text's left edge: rel 30 with stops of 56
        // gives w 26. FloorDiv keeps this correct when rel is negative.
        w = (FloorDiv(rel, tabWidth) + 1) * tabWidth - rel;
      }
      if (selected(i)) p.fillRect(x, y, w, lh, selBack);
      x += w;
      ++i;
      continue;
    }
    const bool stretch = spaces > 0 && c == ' ' && i >= line.stretchStart;
    // The highlighter state in force here and where it changes next.
    const DynInfo* state = nullptr;
    int32_t stateEnd = stop;
    if (par.extra)
      for (const DynInfo& d : par.extra->dynInfos) {
        if (d.offset > i) {
          stateEnd = d.offset;
          break;
        }
        state = &d;
      }
    // Before the paragraph's first entry, its starting state applies.
    if (!state) state = &GetStartState(par);
    const bool inKey = (state->flags & kDynRegion) != 0;
    // Inside a highlighter region, the state's low six flag bits are added to the style.
    const uint8_t runStyle = inKey ? static_cast<uint8_t>(style | (state->flags & 0x3F)) : style;
    int32_t j = i + 1;
    // A stretching space is a run of its own, so it alone takes the justification widths.
    if (!stretch)
      while (j < stop && j < stateEnd) {
        const char d = text[static_cast<size_t>(j)];
        if (d == '\t' || (codes && IsStyleCode(d)) || selected(j) != selected(i)) break;
        if (spaces > 0 && d == ' ' && j >= line.stretchStart) break;
        ++j;
      }
    const std::string_view run = text.substr(static_cast<size_t>(i), static_cast<size_t>(j - i));
    int32_t w = measurer_->TextExtent(run, runStyle);
    if (stretch) {
      w += extra;
      acc += remainder;
      if (acc > spaces) {
        ++w;
        acc -= spaces;
      }
    }
    // Runs wholly outside the area still advance x but are not drawn.
    if (x < areaWidth && x + w > 0) {
      // Selection colours win over highlight, and highlight wins over the highlighter's own
      // colours.
      QColor fore = text0;
      if (selected(i)) {
        p.fillRect(x, y, w, lh, selBack);
        fore = selText;
      } else if (runStyle & kStyleHighlight) {
        if (highlightBackgnd_.isValid()) p.fillRect(x, y, w, lh, highlightBackgnd_);
        fore = highlightColor_;
      } else if (inKey) {
        if (IsColour(state->backColour)) p.fillRect(x, y, w, lh, ToQColor(state->backColour));
        if (IsColour(state->colour)) fore = ToQColor(state->colour);
      }
      // Each run sets its own font; the canvas supplies only the baseline offset.
      p.setFont(measurer_->FontFor(runStyle));
      p.setPen(fore);
      canvas.TextOut(x, y, run);
    }
    x += w;
    i = j;
  }
}

// ---------------------------------------------------------------------------
// Events

bool TStyledMemo::event(QEvent* event) {
  // With no message listeners, the event goes straight to Qt.
  TMemoListeners& listeners = core_.MessageListeners();
  if (listeners.Empty()) return QAbstractScrollArea::event(event);
  const std::weak_ptr<char> life = core_.Life();
  // A false result from the before-message listeners swallows the event and reports it as handled.
  if (!listeners.Notify(core_, mnBeforeMessage, life)) return true;
  const bool handled = QAbstractScrollArea::event(event);
  // Handling the event may have deleted the memo; if so, nothing after it may touch core_.
  if (life.expired()) return handled;
  listeners.Notify(core_, mnAfterMessage, life);
  return handled;
}

void TStyledMemo::resizeEvent(QResizeEvent* event) {
  QAbstractScrollArea::resizeEvent(event);
  Guard([&] {
    model_.ClientHeight = viewport()->height();
    // Only a width change rewraps the lines; a height change just resizes the scroll range.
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
      // Listeners are told only after the metrics and formatting have followed the new font.
      core_.ChangeListeners().Notify(core_, mnFontChanged, core_.Life());
    });
}

void TStyledMemo::focusInEvent(QFocusEvent* event) {
  QAbstractScrollArea::focusInEvent(event);
  // Repainting shows or hides the caret, which paintEvent draws only while the memo has focus.
  viewport()->update();
}

void TStyledMemo::focusOutEvent(QFocusEvent* event) {
  QAbstractScrollArea::focusOutEvent(event);
  viewport()->update();
}

}  // namespace ruz
