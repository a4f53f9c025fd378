#include "ui/mapedit/qt/MapCellText.h"

#include <QFontMetricsF>
#include <QGlyphRun>
#include <QPainter>
#include <QTextLayout>
#include <QTextOption>
#include <cmath>
#include <functional>
#include <vector>

namespace ruz {

namespace {

// The characters the grid writes numbers with (an exponent is rare enough
// to be shaped).
constexpr char kNumberChars[] = " -.0123456789";

// Every ordered pair of the characters side by side at least once: a de
// Bruijn sequence of order 2, closed.
QString AllPairs() {
  const int k = static_cast<int>(sizeof kNumberChars) - 1;
  std::vector<int> a(3, 0);
  QString out;
  const std::function<void(int, int)> db = [&](int t, int p) {
    if (t > 2) {
      if (2 % p == 0)
        for (int j = 1; j <= p; ++j)
          out += QLatin1Char(kNumberChars[a[static_cast<std::size_t>(j)]]);
      return;
    }
    a[static_cast<std::size_t>(t)] = a[static_cast<std::size_t>(t - p)];
    db(t + 1, p);
    for (int j = a[static_cast<std::size_t>(t - p)] + 1; j < k; ++j) {
      a[static_cast<std::size_t>(t)] = j;
      db(t + 1, t);
    }
  };
  db(1, 1);
  out += out.front();
  return out;
}

// Clipped to the rectangle only when the text's bounds overflow it, as
// drawText does.
template <class Draw>
void ClippedIfOverflowing(QPainter& p, const QRect& rect, const QRectF& bounds, Draw draw) {
  if (QRectF(rect).contains(bounds)) {
    draw();
    return;
  }
  p.save();
  p.setClipRect(rect, Qt::IntersectClip);
  draw();
  p.restore();
}

}  // namespace

std::shared_ptr<QTextLayout> LayOutLine(const QString& text, const QFont& font,
                                        Qt::LayoutDirection direction) {
  auto layout = std::make_shared<QTextLayout>(text, font);
  QTextOption option;
  option.setTextDirection(direction);
  option.setFlags(QTextOption::IncludeTrailingSpaces);
  layout->setTextOption(option);
  layout->setCacheEnabled(true);
  layout->beginLayout();
  QTextLine line = layout->createLine();
  line.setLineWidth(0x01000000);
  line.setPosition(QPointF(0, 0));
  layout->endLayout();
  return layout;
}

void DrawLine(QPainter& p, const QTextLayout& layout, const QRect& rect, bool centred) {
  const QTextLine line = layout.lineAt(0);
  const qreal height = line.ascent() + line.descent();
  const qreal yoff = (rect.height() - height) / 2;
  // Left in a right-to-left line is right, as drawText aligns it.
  const qreal room = rect.width() - line.horizontalAdvance();
  const bool rtl = layout.textOption().textDirection() == Qt::RightToLeft;
  const qreal xoff = centred ? room / 2 : rtl ? room : 0;
  const QRectF bounds(rect.x() + xoff, rect.y() + yoff, line.naturalTextWidth(), height);
  ClippedIfOverflowing(p, rect, bounds, [&] { line.draw(&p, bounds.topLeft()); });
}

TCellTextPainter::TCellTextPainter() = default;
TCellTextPainter::~TCellTextPainter() = default;

void TCellTextPainter::SetFont(const QFont& font) {
  font_ = font;
  fontSet_ = true;
  layouts_.clear();
  composes_ = false;
  const QString pairs = AllPairs();
  const auto layout = LayOutLine(pairs, font, Qt::LeftToRight);
  const QList<QGlyphRun> runs = layout->glyphRuns();
  if (runs.size() != 1) return;
  const QGlyphRun& run = runs.front();
  const QList<quint32> glyphs = run.glyphIndexes();
  const QList<QPointF> positions = run.positions();
  if (glyphs.size() != pairs.size() || positions.size() != pairs.size()) return;
  if (positions[0].x() != 0) return;
  const QTextLine line = layout->lineAt(0);
  ascent_ = line.ascent();
  descent_ = line.descent();
  glyphs_.fill(0);
  std::array<bool, kSlots> seen{};
  for (qsizetype i = 0; i < pairs.size(); ++i) {
    const int c = Slot(pairs[i]);
    // Another glyph for the same character, or a glyph off the line:
    // Qt shapes these characters by their context.
    if (c < 0 || positions[i].y() != ascent_) return;
    if (seen[static_cast<std::size_t>(c)] && glyphs_[static_cast<std::size_t>(c)] != glyphs[i])
      return;
    seen[static_cast<std::size_t>(c)] = true;
    glyphs_[static_cast<std::size_t>(c)] = glyphs[i];
    if (i + 1 < pairs.size())
      pairAdvances_[static_cast<std::size_t>(c * kSlots + Slot(pairs[i + 1]))] =
          positions[i + 1].x() - positions[i].x();
  }
  raw_ = run.rawFont();
  // The advance of a character with nothing after it.
  const QList<QPointF> nominal = raw_.advancesForGlyphIndexes(
      QList<quint32>(glyphs_.begin(), glyphs_.end()), QRawFont::SeparateAdvances);
  if (nominal.size() != kSlots) return;
  const QFontMetricsF fm(font);
  for (std::size_t c = 0; c < kSlots; ++c) {
    advances_[c] = nominal[static_cast<qsizetype>(c)].x();
    overhangs_[c] = std::max<qreal>(0, -fm.rightBearing(QLatin1Char(kNumberChars[c])));
  }
  // The last character of the line ends where Qt says the line ends.
  const int last = Slot(pairs.back());
  if (positions.back().x() + advances_[static_cast<std::size_t>(last)] != line.horizontalAdvance())
    return;
  composes_ = true;
}

int TCellTextPainter::Slot(QChar ch) {
  static_assert(sizeof kNumberChars - 1 == kSlots, "one slot for each character");
  for (int k = 0; k < kSlots; ++k)
    if (ch == QLatin1Char(kNumberChars[k])) return k;
  return -1;
}

bool TCellTextPainter::Composes(const QFont& font) {
  if (!fontSet_ || font != font_) SetFont(font);
  return composes_;
}

bool TCellTextPainter::Composable(const QString& text) const {
  // A trailing space is left to Qt, which measures it its own way.
  if (!composes_ || text.endsWith(QLatin1Char(' '))) return false;
  for (const QChar ch : text)
    if (Slot(ch) < 0) return false;
  return true;
}

void TCellTextPainter::Draw(QPainter& p, const QRect& rect, bool centred, const QString& text) {
  if (text.isEmpty()) return;
  if (!fontSet_ || p.font() != font_) SetFont(p.font());
  if (p.layoutDirection() != Qt::LeftToRight || !Composable(text)) {
    DrawShaped(p, rect, centred, text);
    return;
  }
  QList<quint32> glyphs;
  QList<QPointF> positions;
  glyphs.reserve(text.size());
  positions.reserve(text.size());
  qreal x = 0;
  for (qsizetype i = 0; i < text.size(); ++i) {
    const auto c = static_cast<std::size_t>(Slot(text[i]));
    glyphs.append(glyphs_[c]);
    positions.append(QPointF(x, ascent_));
    // Kerned by the next character, if any.
    x += i + 1 < text.size()
             ? pairAdvances_[c * kSlots + static_cast<std::size_t>(Slot(text[i + 1]))]
             : advances_[c];
  }
  const qreal natural = x + overhangs_[static_cast<std::size_t>(Slot(text.back()))];
  const qreal height = ascent_ + descent_;
  const qreal yoff = (rect.height() - height) / 2;
  const qreal xoff = centred ? (rect.width() - x) / 2 : 0;
  const QRectF bounds(rect.x() + xoff, rect.y() + yoff, natural, height);
  QGlyphRun run;
  run.setRawFont(raw_);
  run.setGlyphIndexes(glyphs);
  run.setPositions(positions);
  // Qt places a line's text at its position cut to 1/64 of a pixel
  // towards zero, and its glyphs from there.
  const auto fixed = [](qreal v) { return std::trunc(v * 64) / 64; };
  ClippedIfOverflowing(p, rect, bounds,
                       [&] { p.drawGlyphRun(QPointF(fixed(bounds.x()), fixed(bounds.y())), run); });
}

void TCellTextPainter::DrawShaped(QPainter& p, const QRect& rect, bool centred,
                                  const QString& text) {
  // A bound for maps whose texts keep changing; a whole map fits well within.
  if (layouts_.size() > 4096 || p.layoutDirection() != direction_) layouts_.clear();
  direction_ = p.layoutDirection();
  std::shared_ptr<QTextLayout>& layout = layouts_[text];
  if (!layout) layout = LayOutLine(text, font_, p.layoutDirection());
  DrawLine(p, *layout, rect, centred);
}

}  // namespace ruz
