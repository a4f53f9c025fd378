// The memo's painting: one display line after another, each split into runs.

#include <QApplication>
#include <QPaintEvent>
#include <QPainter>
#include <QPainterPath>
#include <algorithm>

#include "controls/memo/LineFormatter.h"
#include "controls/memo/qt/QtTextMeasurer.h"
#include "controls/memo/qt/StyledMemo.h"

namespace ruz {

namespace {

QString ToQ(std::string_view s) {
  return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size()));
}

// Colours are 0x00BBGGRR; -1 and kClNone mean none.
bool IsColour(std::int32_t c) { return c != -1 && c != kClNone; }
QColor ToQColor(std::int32_t c) { return QColor(c & 0xFF, (c >> 8) & 0xFF, (c >> 16) & 0xFF); }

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
std::int32_t PatternPeriod(const QPen& pen) {
  if (pen.style() == Qt::SolidLine || pen.style() == Qt::NoPen) return 1;
  qreal sum = 0;
  for (qreal v : pen.dashPattern()) sum += v;
  const qreal width = std::max<qreal>(pen.widthF(), 1);
  return std::max(1, static_cast<std::int32_t>(sum * width + 0.5));
}

bool PenShown(const QPen& pen) { return pen.style() != Qt::NoPen && pen.color().isValid(); }

}  // namespace

void TStyledMemo::PaintBackground(QPainter& p, const QRect& r) {
  const QColor colour = palette().color(QPalette::Base);
  if (backgroundBmp_.isNull()) {
    p.fillRect(r, colour);
    return;
  }
  const std::int32_t w = backgroundBmp_.width(), h = backgroundBmp_.height();
  if (core_.HasOption(smoFixedBackground)) {
    // Anchored to the window; what it does not cover takes the colour.
    p.fillRect(r, colour);
    const QRect covered = r.intersected(QRect(0, 0, w, h));
    if (!covered.isEmpty()) p.drawPixmap(covered, backgroundBmp_, covered);
    return;
  }
  // Tiled and scrolling with the text.
  const std::int32_t ox = ((model_.LeftOrigin + r.x()) % w + w) % w;
  const std::int32_t oy = ((model_.TopOrigin + r.y()) % h + h) % h;
  p.drawTiledPixmap(r, backgroundBmp_, QPoint(ox, oy));
}

void TStyledMemo::BlinkCaret() {
  caretOn_ = !caretOn_;
  viewport()->update(caretDrawn_);
  viewport()->update(CaretRect());
}

int TStyledMemo::CaretBlinkInterval() const {
  return caretTimer_.isActive() ? caretTimer_.interval() : 0;
}

void TStyledMemo::UpdateCaret(bool recreate) {
  if (core_.UpdateCount() > 0) return;
  caretOn_ = true;
  const int flash = QApplication::cursorFlashTime();
  // The platform's rate; 0 or less: the caret does not blink.
  if (!hasFocus() || displayOnly_ || flash <= 0)
    caretTimer_.stop();
  else if (recreate || caretTimer_.isActive())
    caretTimer_.start(flash / 2);
  if (recreate || (overwrite_ && core_.HasOption(smoWideOverwriteCaret))) {
    viewport()->update();
    return;
  }
  viewport()->update(caretDrawn_);
  // On a paragraph not formatted yet the caret's place is not known: a
  // change's commit formats it and places the caret again; one the view
  // shows is formatted, so any other is out of view.
  if (IsFullyFormatted(core_.Caret().GetPar())) viewport()->update(CaretRect());
}

void TStyledMemo::paintEvent(QPaintEvent* event) {
  // Inside an update nothing is drawn: the window keeps what it showed and
  // the commit repaints.
  if (core_.UpdateCount() > 0) return;
  QPainter p(viewport());
  const QRect rect = event->rect();
  const std::int32_t areaWidth = viewport()->width();
  Guard([&] {
    const std::int32_t lh = std::max(model_.LineHeight, 1);
    // The lines beside the area are painted too, clipped to it, in the
    // order a full repaint paints them: what they draw into it (a stacked
    // accent above a line, a partly covered device row at a fractional
    // scale) then shows as a full repaint shows it.
    const std::int32_t first = std::max((model_.TopOrigin + rect.top()) / lh - 1, 0);
    const std::int32_t last = (model_.TopOrigin + rect.bottom()) / lh + 1;
    // What shows must be formatted, whatever the update mode left pending;
    // what lies above stays for the background.
    const std::int32_t linesBefore = model_.Paragraphs().visibleLines;
    FormatView(model_, first, last);
    FitLineHeight();
    if (model_.LineHeight != lh) {
      // So many lines now that the height had to shrink: paint afresh.
      UpdateVertScrollBar();
      viewport()->update();
      return;
    }
    const std::int32_t count = model_.Paragraphs().visibleLines;
    if (count != linesBefore)
      QMetaObject::invokeMethod(
          this, [this] { Guard([this] { UpdateVertScrollBar(); }); }, Qt::QueuedConnection);
    const bool showSel = core_.SelLength() != 0 && (hasFocus() || !hideSelection_);
    std::int32_t line = first;
    for (; line < count && line <= last; ++line) {
      PaintLine(p, line, line * lh - model_.TopOrigin, showSel);
      PaintCollapseMark(p, line, line * lh - model_.TopOrigin);
    }
    const std::int32_t textBottom = count * lh - model_.TopOrigin;
    const std::int32_t below = std::max(textBottom, rect.top());
    if (below <= rect.bottom())
      PaintBackground(p, QRect(rect.left(), below, rect.width(), rect.bottom() - below + 1));

    // Where the text ends.
    if (PenShown(endOfTextMark_)) {
      const std::int32_t pw = std::max(endOfTextMark_.width(), 1);
      const std::int32_t y = textBottom + pw / 2;
      if (y + pw >= rect.top() && y - pw <= rect.bottom()) {
        p.setPen(endOfTextMark_);
        p.drawLine(0, y, areaWidth, y);
      }
    }
    // The right guide line.
    if (rightLinePos_ != 0 && PenShown(rightLinePen_)) {
      const std::int32_t x =
          rightLinePos_ > 0 ? rightLinePos_ * SpaceWidth() + model_.LeftMargin - model_.LeftOrigin
                            : model_.LeftMargin - model_.LeftOrigin - rightLinePos_;
      const std::int32_t pw = std::max(rightLinePen_.width(), 1);
      if (x + pw >= rect.left() && x - pw <= rect.right()) {
        const std::int32_t period = PatternPeriod(rightLinePen_);
        const std::int32_t top = rect.top() - (model_.TopOrigin + rect.top()) % period;
        p.setPen(rightLinePen_);
        p.drawLine(x, top, x, rect.bottom() + 1);
      }
    }
    // The caret (or where a dragged text would land), kept inside the text
    // area.
    const QRect caret = CaretRect();
    if (!caret.isEmpty() && caretOn_) Invert(p, caret);
    caretDrawn_ = caret;
    // What was formatted on the way is on screen now.
    model_.TakeFormatted();
    shownLines_ = model_.Paragraphs().visibleLines;
  });
}

// One display line being painted: what the steps of PaintLine share.
struct TStyledMemo::LinePaint {
  QPainter& p;
  const ParInfo& par;
  LineInfo line;
  const TLineLayout& layout;
  std::int32_t leftOrigin = 0;
  std::int32_t y = 0;
  std::int32_t lh = 1;
  std::int32_t areaWidth = 0;
  bool lastOfPar = false;
  bool sysColours = false;
  bool showSel = false;
  bool block = false;  // a column block is shown
  // The block's columns beyond the paragraph's end: from and to, in spaces
  // after it.
  std::int32_t blockPastEndFrom = 0;
  std::int32_t blockPastEnd = 0;
  // Selection ends relative to the paragraph.
  std::int32_t selA = 0;
  std::int32_t selB = 0;
  QColor fontColour{};
  QColor parColour{};
  QColor npColour{};
  // Wavy underline: its height and its offset below the line's top.
  std::int32_t amplitude = 0;
  std::int32_t underline = 0;
  // Painted inverted last, over everything else.
  std::vector<QRect> inverted{};
  std::vector<std::int64_t> at{};  // where a piece's characters begin

  bool Selected(std::int32_t off) const { return off >= selA && off < selB; }
  // A selected area beside the text: in the selection's colour, or inverted.
  void MarkSelected(const QRect& r, const QColor& selBack) {
    if (sysColours)
      p.fillRect(r, selBack);
    else
      inverted.push_back(r);
  }
  // Viewport pixel of a layout x.
  std::int32_t Px(std::int64_t x) const { return PixelsOf(x) - leftOrigin; }
};

void TStyledMemo::PaintLine(QPainter& p, std::int32_t visibleLine, std::int32_t y, bool showSel) {
  scratch_.SetVisibleLine(visibleLine);
  const ParInfo& par = scratch_.GetPar();
  const std::int32_t lineIndex = scratch_.GetLineIndex();
  const LineInfo line = GetLineInfo(par, lineIndex);
  lineLayout_.Layout(model_, par, line);
  LinePaint lp{p, par, line, lineLayout_};
  lp.leftOrigin = model_.LeftOrigin;
  lp.lastOfPar = lineIndex == GetLineCount(par) - 1;
  lp.y = y;
  lp.lh = std::max(model_.LineHeight, 1);
  lp.areaWidth = viewport()->width();
  lp.sysColours = core_.HasOption(smoWindowsSelColors);
  lp.showSel = showSel;
  lp.selA = showSel ? core_.SelStartNav().GetPos() - par.start : 0;
  lp.selB = showSel ? core_.SelEndNav().GetPos() - par.start : 0;
  if (showSel && core_.BlockSelected()) {
    // A column block: the same columns of every paragraph it spans, not the
    // text between its corners.
    const std::int32_t index = scratch_.GetParIndex();
    lp.block = true;
    if (index >= core_.SelStartNav().GetParIndex() && index <= core_.SelEndNav().GetParIndex()) {
      lp.selA = core_.ColumnToOffset(index, core_.BlockLeftCol());
      lp.selB = core_.ColumnToOffset(index, core_.BlockRightCol());
      // Columns past the paragraph's end, in spaces after it.
      const std::int32_t endCol = core_.OffsetToColumn(index, GetParLength(par));
      lp.blockPastEnd = std::max(core_.BlockRightCol() - endCol, 0);
      lp.blockPastEndFrom = std::max(core_.BlockLeftCol() - endCol, 0);
    } else {
      lp.selA = lp.selB = 0;
    }
  }

  // The line's background: the paragraph's colour, or the memo's.
  const QRect lineRect(0, y, lp.areaWidth, lp.lh);
  if (par.extra && IsColour(par.extra->backColour))
    p.fillRect(lineRect, ToQColor(par.extra->backColour));
  else
    PaintBackground(p, lineRect);

  lp.fontColour = palette().color(QPalette::Text);
  lp.parColour = par.extra && IsColour(par.extra->colour) ? ToQColor(par.extra->colour) : QColor();
  const QFontMetrics& fm = measurer_->Metrics(0);
  // Wavy underline: below the text, above the line's bottom.
  lp.amplitude = (std::max(specUnderline_.width(), 1) * 3) / 2 + 1;
  lp.underline = ascent_ + fm.descent();
  if (lp.lh - lp.amplitude <= lp.underline) lp.underline = lp.lh - lp.amplitude - 1;
  lp.npColour = lp.fontColour;

  for (const TLinePiece& piece : lineLayout_.Pieces()) {
    if (piece.kind == TLinePiece::Kind::Tab)
      PaintTab(lp, piece);
    else if (piece.kind == TLinePiece::Kind::Text)
      PaintText(lp, piece);
  }
  PaintLineEnd(lp);
  for (const QRect& r : lp.inverted) Invert(p, r);
}

void TStyledMemo::PaintTab(LinePaint& lp, const TLinePiece& piece) {
  QPainter& p = lp.p;
  const std::int32_t x = lp.Px(piece.x), y = lp.y, lh = lp.lh;
  const std::int32_t w = lp.Px(piece.x + piece.width) - x;
  if (showNonPrint_ & smNPTab) {
    // An arrow across the tab's width.
    const std::int32_t my = y + lh / 2;
    p.setPen(lp.npColour);
    p.drawLine(x + 1, my, x + std::max(w - 2, 1), my);
    p.drawLine(x + std::max(w - 2, 1), my, x + std::max(w - 5, 1), my - 3);
    p.drawLine(x + std::max(w - 2, 1), my, x + std::max(w - 5, 1), my + 3);
  }
  if (lp.Selected(piece.start)) lp.MarkSelected(QRect(x, y, w, lh), selBackColor_);
}

void TStyledMemo::PaintText(LinePaint& lp, const TLinePiece& piece) {
  QPainter& p = lp.p;
  const std::int32_t x = lp.Px(piece.x), y = lp.y, lh = lp.lh;
  const std::int32_t w = lp.Px(piece.x + piece.width) - x;
  if (x >= lp.areaWidth || x + w <= 0) return;
  const std::string_view run = lp.layout.Text().substr(
      static_cast<size_t>(piece.start), static_cast<size_t>(piece.stop - piece.start));
  const DynInfo& state = *piece.state;
  const std::uint8_t runStyle = piece.style;
  // The selected part, at the characters' edges within the run as drawn.
  const std::int32_t a = std::max(lp.selA, piece.start), b = std::min(lp.selB, piece.stop);
  const bool sel = lp.showSel && a < b;
  const bool dots = (showNonPrint_ & smNPSpace) && run.find(' ') != std::string_view::npos;
  if (sel || dots) lp.layout.Positions(piece, lp.at);
  const std::int32_t sx = sel ? lp.Px(lp.at[static_cast<size_t>(a - piece.start)]) : 0;
  const std::int32_t sw = sel ? lp.Px(lp.at[static_cast<size_t>(b - piece.start)]) - sx : 0;

  const bool inKey = (state.flags & kDynRegion) != 0;
  // Colours from the lowest precedence up: the font's, the paragraph's,
  // the highlight's, the keyword's where the paragraph gives none, the
  // selection's with the system's colours.
  QColor fore = lp.parColour.isValid() ? lp.parColour : lp.fontColour;
  QColor back;
  if (runStyle & kStyleHighlight) {
    fore = highlightColor_;
    back = highlightBackgnd_;
  }
  if (inKey) {
    if (IsColour(state.colour) && !lp.parColour.isValid()) fore = ToQColor(state.colour);
    if (IsColour(state.backColour) && !(lp.par.extra && IsColour(lp.par.extra->backColour)))
      back = ToQColor(state.backColour);
  }
  if (back.isValid()) p.fillRect(x, y, w, lh, back);
  p.setFont(measurer_->FontFor(runStyle));
  // The run is drawn whole where the layout put it, to the sub-pixel; the
  // selected part again over it, clipped, in the selection's colours.
  const QPointF origin(static_cast<qreal>(piece.x) / kSubPixels - lp.leftOrigin, y + ascent_);
  const QString qrun = ToQ(run);
  p.setPen(fore);
  p.drawText(origin, qrun);
  if (sel && lp.sysColours) {
    const QRect r(sx, y, sw, lh);
    p.fillRect(r, selBackColor_);
    p.save();
    p.setClipRect(r, Qt::IntersectClip);
    p.setPen(selTextColor_);
    p.drawText(origin, qrun);
    p.restore();
  }
  if (dots)
    // A dot in the middle of each space.
    for (size_t k = 0; k < run.size(); ++k)
      if (run[k] == ' ') {
        const std::int32_t l = lp.Px(lp.at[k]), r = lp.Px(lp.at[k + 1]);
        p.fillRect((l + r) / 2 - 1, y + lh / 2 - 1, 2, 2, lp.npColour);
      }
  if (runStyle & kStyleSpecUnderline) {
    // A zigzag from the run's start to its end.
    const std::int32_t amplitude = lp.amplitude;
    QPainterPath wave;
    const std::int32_t uy = y + lp.underline;
    wave.moveTo(x, uy);
    bool up = true;
    for (std::int32_t k = x + amplitude; k < x + w + amplitude; k += amplitude) {
      wave.lineTo(std::min(k, x + w), up ? uy - amplitude + 1 : uy);
      up = !up;
    }
    p.setPen(specUnderline_);
    p.setBrush(Qt::NoBrush);
    p.drawPath(wave);
  }
  if (sel && !lp.sysColours) lp.inverted.emplace_back(sx, y, sw, lh);
}

void TStyledMemo::PaintLineEnd(LinePaint& lp) {
  QPainter& p = lp.p;
  const std::int32_t x = lp.Px(lp.layout.End()), y = lp.y, lh = lp.lh;
  // The break after the text counts as selected when both of its characters
  // are.
  const std::int32_t len = static_cast<std::int32_t>(lp.layout.Text().size());
  const std::int32_t stop = std::clamp(lp.line.stop, 0, len);
  const bool breakSelected =
      lp.showSel && !lp.block && lp.lastOfPar && lp.selA <= len && lp.selB >= len + 2;
  // The paragraph's end.
  if (lp.lastOfPar && (showNonPrint_ & smNPReturn)) {
    p.setFont(measurer_->FontFor(0));
    p.setPen(lp.npColour);
    p.drawText(x + 1, y + ascent_, QStringLiteral("\u00B6"));
  }
  if (lp.block && lp.lastOfPar && lp.blockPastEnd > lp.blockPastEndFrom) {
    const std::int32_t sw = SpaceWidth();
    const QRect r(x + lp.blockPastEndFrom * sw, y, (lp.blockPastEnd - lp.blockPastEndFrom) * sw,
                  lh);
    lp.MarkSelected(r, selBackColor_);
  }
  const bool fullLine = core_.HasOption(smoFullLineSelect);
  if (fullLine && lp.showSel && !lp.block &&
      (breakSelected || (!lp.lastOfPar && lp.Selected(stop) && lp.Selected(stop - 1)))) {
    // The selection runs to the window's edge.
    const QRect r(x, y, lp.areaWidth - x, lh);
    lp.MarkSelected(r, selBackColor_);
  } else if (breakSelected && showEndParSelected_ && !fullLine && !(showNonPrint_ & smNPReturn)) {
    // The selected line break: a small block after the last character.
    const std::int32_t third = lh / 3;
    const QRect r(x, y + third, SpaceWidth() / 2 + 1, third);
    lp.MarkSelected(r, selBackColor_);
  }
}

}  // namespace ruz
