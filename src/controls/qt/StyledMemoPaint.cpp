// The memo's painting: one display line after another, each split into runs.

#include <QPainter>
#include <algorithm>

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

void TStyledMemo::paintEvent(QPaintEvent*) {
  QPainter p(viewport());
  const QRect area = viewport()->rect();
  p.fillRect(area, palette().color(QPalette::Base));
  if (core_.UpdateCount() > 0) return;
  Guard([&] {
    FormatPending(model_);
    const int32_t lh = std::max(model_.LineHeight, 1);
    const int32_t first = std::max(model_.TopOrigin / lh, 0);
    const int32_t count = model_.Paragraphs().visibleLines;
    for (int32_t line = first; line < count; ++line) {
      const int32_t y = line * lh - model_.TopOrigin;
      if (y >= area.height()) break;
      PaintLine(p, line, y);
    }
    if (hasFocus() && !displayOnly_) {
      const TMemoPoint c = core_.Caret().GetXY();
      const int32_t width = caretWidth_ > 0 ? caretWidth_ : lh / 14 + 1;
      p.fillRect(c.x, c.y, width, lh, palette().color(QPalette::Text));
    }
  });
}

void TStyledMemo::PaintLine(QPainter& p, int32_t visibleLine, int32_t y) {
  scratch_.SetVisibleLine(visibleLine);
  const ParInfo& par = scratch_.GetPar();
  const LineInfo line = GetLineInfo(par, scratch_.GetLineIndex());
  const std::string_view text = par.View();
  const int32_t stop = std::clamp(line.stop, 0, static_cast<int32_t>(text.size()));
  const int32_t lh = std::max(model_.LineHeight, 1);
  const int32_t areaWidth = viewport()->width();
  const bool codes = model_.StaticFormat();
  const int32_t selA = core_.SelStartNav().GetPos() - par.start;
  const int32_t selB = core_.SelEndNav().GetPos() - par.start;
  auto selected = [&](int32_t off) { return off >= selA && off < selB; };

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
  const QColor text0 = palette().color(QPalette::Text);
  const QColor selBack = selBackColor_;
  const QColor selText = selTextColor_;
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
    if (!state) state = &GetStartState(par);
    const bool inKey = (state->flags & kDynRegion) != 0;
    const uint8_t runStyle = inKey ? static_cast<uint8_t>(style | (state->flags & 0x3F)) : style;
    int32_t j = i + 1;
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
    if (x < areaWidth && x + w > 0) {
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
      p.setFont(measurer_->FontFor(runStyle));
      p.setPen(fore);
      canvas.TextOut(x, y, run);
    }
    x += w;
    i = j;
  }
}

}  // namespace ruz
