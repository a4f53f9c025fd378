// The memo's painting: one display line after another, each split into runs.

#include <QApplication>
#include <QPaintEvent>
#include <QPainter>
#include <QPainterPath>
#include <algorithm>

#include "controls/LineFormatter.h"
#include "controls/qt/QtTextMeasurer.h"
#include "controls/qt/StyledMemo.h"

namespace ruz {

namespace {

QString ToQ(std::string_view s) {
  return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size()));
}

// Colours are 0x00BBGGRR; -1 and kClNone mean none.
bool IsColour(int32_t c) { return c != -1 && c != kClNone; }
QColor ToQColor(int32_t c) { return QColor(c & 0xFF, (c >> 8) & 0xFF, (c >> 16) & 0xFF); }

int32_t FloorDiv(int32_t a, int32_t b) {
  const int32_t q = a / b;
  return (a % b != 0 && (a < 0) != (b < 0)) ? q - 1 : q;
}

}  // namespace

namespace {

// Draws through a painter with one font selected; y is the line's top.
class QtMemoCanvas final : public IMemoCanvas {
 public:
  QtMemoCanvas(QPainter& p, int32_t baseline) : p_(p), baseline_(baseline) {}
  int32_t TextExtent(std::string_view text) override {
    return p_.fontMetrics().horizontalAdvance(ToQ(text));
  }
  void TextOut(int32_t x, int32_t y, std::string_view text) override {
    p_.drawText(x, y + baseline_, ToQ(text));
  }
  void Polyline(const std::vector<TMemoPoint>& points) override {
    for (size_t i = 1; i < points.size(); ++i)
      p_.drawLine(points[i - 1].x, points[i - 1].y, points[i].x, points[i].y);
  }

 private:
  QPainter& p_;
  int32_t baseline_;
};

}  // namespace

// ---------------------------------------------------------------------------
// Painting

namespace {

// The selection without the system's colours is shown inverted.
void Invert(QPainter& p, const QRect& r) {
  if (r.isEmpty()) return;
  const QPainter::CompositionMode mode = p.compositionMode();
  p.setCompositionMode(QPainter::CompositionMode_Difference);
  p.fillRect(r, Qt::white);
  p.setCompositionMode(mode);
}

// Length of a pen's dash pattern in pixels: dashes keep their place on the
// text while it scrolls.
int32_t PatternPeriod(const QPen& pen) {
  if (pen.style() == Qt::SolidLine || pen.style() == Qt::NoPen) return 1;
  qreal sum = 0;
  for (qreal v : pen.dashPattern()) sum += v;
  const qreal width = std::max<qreal>(pen.widthF(), 1);
  return std::max(1, static_cast<int32_t>(sum * width + 0.5));
}

bool PenShown(const QPen& pen) { return pen.style() != Qt::NoPen && pen.color().isValid(); }

}  // namespace

void TStyledMemo::PaintBackground(QPainter& p, const QRect& r) {
  const QColor colour = palette().color(QPalette::Base);
  if (backgroundBmp_.isNull()) {
    p.fillRect(r, colour);
    return;
  }
  const int32_t w = backgroundBmp_.width(), h = backgroundBmp_.height();
  if (core_.HasOption(smoFixedBackground)) {
    // Anchored to the window; what it does not cover takes the colour.
    p.fillRect(r, colour);
    const QRect covered = r.intersected(QRect(0, 0, w, h));
    if (!covered.isEmpty()) p.drawPixmap(covered, backgroundBmp_, covered);
    return;
  }
  // Tiled and scrolling with the text.
  const int32_t ox = ((model_.LeftOrigin + r.x()) % w + w) % w;
  const int32_t oy = ((model_.TopOrigin + r.y()) % h + h) % h;
  p.drawTiledPixmap(r, backgroundBmp_, QPoint(ox, oy));
}

void TStyledMemo::RestartCaretBlink() {
  caretOn_ = true;
  const int flash = QApplication::cursorFlashTime();
  // The platform's rate; 0 or less: the caret does not blink.
  if (hasFocus() && flash > 0)
    caretTimer_.start(flash / 2);
  else
    caretTimer_.stop();
}

void TStyledMemo::paintEvent(QPaintEvent* event) {
  // Inside an update nothing is drawn: the window keeps what it showed and
  // the commit repaints.
  if (core_.UpdateCount() > 0) return;
  QPainter p(viewport());
  const QRect rect = event->rect();
  const int32_t areaWidth = viewport()->width();
  Guard([&] {
    const int32_t lh = std::max(model_.LineHeight, 1);
    const int32_t first = std::max((model_.TopOrigin + rect.top()) / lh, 0);
    const int32_t last = (model_.TopOrigin + rect.bottom()) / lh;
    // What shows must be formatted, whatever the update mode left pending.
    FormatPending(model_, nullptr, 0, last);
    const int32_t count = model_.Paragraphs().visibleLines;
    const bool showSel = core_.SelLength() != 0 && (hasFocus() || !hideSelection_);
    int32_t line = first;
    for (; line < count && line <= last; ++line) {
      PaintLine(p, line, line * lh - model_.TopOrigin, showSel);
      PaintCollapseMark(p, line, line * lh - model_.TopOrigin);
    }
    const int32_t textBottom = count * lh - model_.TopOrigin;
    const int32_t below = std::max(textBottom, rect.top());
    if (below <= rect.bottom())
      PaintBackground(p, QRect(rect.left(), below, rect.width(), rect.bottom() - below + 1));

    // Where the text ends.
    if (PenShown(endOfTextMark_)) {
      const int32_t pw = std::max(endOfTextMark_.width(), 1);
      const int32_t y = textBottom + pw / 2;
      if (y + pw >= rect.top() && y - pw <= rect.bottom()) {
        p.setPen(endOfTextMark_);
        p.drawLine(0, y, areaWidth, y);
      }
    }
    // The right guide line.
    if (rightLinePos_ != 0 && PenShown(rightLinePen_)) {
      const int32_t x = rightLinePos_ > 0
                            ? rightLinePos_ * SpaceWidth() + model_.LeftMargin - model_.LeftOrigin
                            : model_.LeftMargin - model_.LeftOrigin - rightLinePos_;
      const int32_t pw = std::max(rightLinePen_.width(), 1);
      if (x + pw >= rect.left() && x - pw <= rect.right()) {
        const int32_t period = PatternPeriod(rightLinePen_);
        const int32_t top = rect.top() - (model_.TopOrigin + rect.top()) % period;
        p.setPen(rightLinePen_);
        p.drawLine(x, top, x, rect.bottom() + 1);
      }
    }
    // The caret (or where a dragged text would land), kept inside the text
    // area.
    const QRect caret = CaretRect();
    if (!caret.isEmpty() && caretOn_) Invert(p, caret);
  });
}

void TStyledMemo::PaintLine(QPainter& p, int32_t visibleLine, int32_t y, bool showSel) {
  scratch_.SetVisibleLine(visibleLine);
  const ParInfo& par = scratch_.GetPar();
  const int32_t lineIndex = scratch_.GetLineIndex();
  const LineInfo line = GetLineInfo(par, lineIndex);
  const bool lastOfPar = lineIndex == GetLineCount(par) - 1;
  const std::string_view text = par.View();
  const int32_t stop = std::clamp(line.stop, 0, static_cast<int32_t>(text.size()));
  const int32_t lh = std::max(model_.LineHeight, 1);
  const int32_t areaWidth = viewport()->width();
  const bool codes = model_.StaticFormat();
  const bool sysColours = core_.HasOption(smoWindowsSelColors);
  // Selection ends relative to the paragraph; the break after the text
  // counts as selected when both of its characters are.
  const int32_t selA = showSel ? core_.SelStartNav().GetPos() - par.start : 0;
  const int32_t selB = showSel ? core_.SelEndNav().GetPos() - par.start : 0;
  auto selected = [&](int32_t off) { return off >= selA && off < selB; };
  const int32_t len = static_cast<int32_t>(text.size());
  const bool breakSelected = showSel && lastOfPar && selA <= len && selB >= len + 2;

  // The line's background: the paragraph's colour, or the memo's.
  const QRect lineRect(0, y, areaWidth, lh);
  if (par.extra && IsColour(par.extra->backColour))
    p.fillRect(lineRect, ToQColor(par.extra->backColour));
  else
    PaintBackground(p, lineRect);

  // Where the line starts and how its stretching spaces widen.
  const int32_t free = areaWidth - model_.RightMargin - line.width - model_.LeftMargin;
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
  int32_t acc = spaces / 2;
  const int32_t tabWidth =
      model_.TabStops > 0 ? model_.TabStops * measurer_->AverageCharWidth() : -model_.TabStops;

  QtMemoCanvas canvas(p, ascent_);
  const QColor fontColour = palette().color(QPalette::Text);
  const QColor parColour =
      par.extra && IsColour(par.extra->colour) ? ToQColor(par.extra->colour) : QColor();
  const QFontMetrics& fm = measurer_->Metrics(0);
  // Wavy underline: below the text, above the line's bottom.
  const int32_t amplitude = (std::max(specUnderline_.width(), 1) * 3) / 2 + 1;
  int32_t underline = ascent_ + fm.descent();
  if (lh - amplitude <= underline) underline = lh - amplitude - 1;
  const QColor npColour = fontColour;
  std::vector<QRect> inverted;
  uint8_t style = line.startStyle;
  int32_t i = std::max(line.start, 0);
  while (i < stop) {
    const char c = text[static_cast<size_t>(i)];
    if (codes && IsStyleCode(c)) {
      ApplyCodeToStyle(style, c);
      ++i;
      continue;
    }
    if (c == '\t') {
      int32_t w = 0;
      if (tabWidth > 0) {
        const int32_t rel = x + model_.LeftOrigin - model_.LeftMargin;
        w = (FloorDiv(rel, tabWidth) + 1) * tabWidth - rel;
      }
      if (showNonPrint_ & smNPTab) {
        // An arrow across the tab's width.
        const int32_t my = y + lh / 2;
        p.setPen(npColour);
        p.drawLine(x + 1, my, x + std::max(w - 2, 1), my);
        p.drawLine(x + std::max(w - 2, 1), my, x + std::max(w - 5, 1), my - 3);
        p.drawLine(x + std::max(w - 2, 1), my, x + std::max(w - 5, 1), my + 3);
      }
      if (selected(i)) {
        if (sysColours)
          p.fillRect(x, y, w, lh, selBackColor_);
        else
          inverted.emplace_back(x, y, w, lh);
      }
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
    if (!state) state = &GetStartState(par);
    const bool inKey = (state->flags & kDynRegion) != 0;
    const uint8_t runStyle = ShownStyle(style, state);
    int32_t j = i + 1;
    if (!stretch)
      while (j < stop && j < stateEnd) {
        const char d = text[static_cast<size_t>(j)];
        if (d == '\t' || (codes && IsStyleCode(d)) || selected(j) != selected(i)) break;
        if (spaces > 0 && d == ' ' && j >= line.stretchStart) break;
        if ((showNonPrint_ & smNPSpace) && (d == ' ') != (c == ' ')) break;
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
    if (x < areaWidth && x + w > 0) {
      // Colours from the lowest precedence up: the font's, the paragraph's,
      // the highlight's, the keyword's where the paragraph gives none, the
      // selection's with the system's colours.
      QColor fore = parColour.isValid() ? parColour : fontColour;
      QColor back;
      if (runStyle & kStyleHighlight) {
        fore = highlightColor_;
        back = highlightBackgnd_;
      }
      if (inKey) {
        if (IsColour(state->colour) && !parColour.isValid()) fore = ToQColor(state->colour);
        if (IsColour(state->backColour) && !(par.extra && IsColour(par.extra->backColour)))
          back = ToQColor(state->backColour);
      }
      const bool sel = selected(i);
      if (sel && sysColours) {
        back = selBackColor_;
        fore = selTextColor_;
      }
      if (back.isValid()) p.fillRect(x, y, w, lh, back);
      p.setFont(measurer_->FontFor(runStyle));
      p.setPen(fore);
      if (c == ' ' && (showNonPrint_ & smNPSpace)) {
        // A dot in the middle of each space.
        const int32_t sw = w / static_cast<int32_t>(run.size());
        for (size_t k = 0; k < run.size(); ++k)
          p.fillRect(x + static_cast<int32_t>(k) * sw + sw / 2, y + lh / 2 - 1, 2, 2, npColour);
      } else {
        canvas.TextOut(x, y, run);
      }
      if (runStyle & kStyleSpecUnderline) {
        // A zigzag from the run's start to its end.
        QPainterPath wave;
        const int32_t uy = y + underline;
        wave.moveTo(x, uy);
        bool up = true;
        for (int32_t k = x + amplitude; k < x + w + amplitude; k += amplitude) {
          wave.lineTo(std::min(k, x + w), up ? uy - amplitude + 1 : uy);
          up = !up;
        }
        p.setPen(specUnderline_);
        p.setBrush(Qt::NoBrush);
        p.drawPath(wave);
      }
      if (sel && !sysColours) inverted.emplace_back(x, y, w, lh);
    }
    x += w;
    i = j;
  }
  // The paragraph's end.
  if (lastOfPar && (showNonPrint_ & smNPReturn)) {
    p.setFont(measurer_->FontFor(0));
    p.setPen(npColour);
    p.drawText(x + 1, y + ascent_, QStringLiteral("\u00B6"));
  }
  const bool fullLine = core_.HasOption(smoFullLineSelect);
  if (fullLine && showSel &&
      (breakSelected || (!lastOfPar && selected(stop) && selected(stop - 1)))) {
    // The selection runs to the window's edge.
    const QRect r(x, y, areaWidth - x, lh);
    if (sysColours)
      p.fillRect(r, selBackColor_);
    else
      inverted.push_back(r);
  } else if (breakSelected && showEndParSelected_ && !fullLine && !(showNonPrint_ & smNPReturn)) {
    // The selected line break: a small block after the last character.
    const int32_t third = lh / 3;
    const QRect r(x, y + third, SpaceWidth() / 2 + 1, third);
    if (sysColours)
      p.fillRect(r, selBackColor_);
    else
      inverted.push_back(r);
  }
  for (const QRect& r : inverted) Invert(p, r);
}

}  // namespace ruz
