/*
 * Lays out and draws single unwrapped lines of cell text as QPainter::drawText would, but keeps
 * each shaped layout so it can be used again. LayOutLine shapes a text once into a one-line
 * QTextLayout. DrawLine places that line in a rectangle: vertically centred, and left-, right- or
 * centre-aligned, clipped only when it overflows. TCellTextPainter::Draw looks layouts up by text
 * and drops them all when the painter's font or direction changes or when the cache grows past its
 * bound.
 */
#include "ui/mapedit/qt/MapCellText.h"

#include <QPainter>
#include <QTextLayout>
#include <QTextOption>

namespace ruz {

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
  // A width no single text reaches, so createLine puts the whole text on this one line, as an
  // unwrapped drawText does.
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
  // Example: a 100-pixel rectangle and a 40-pixel advance leave room 60. A centred line starts at
  // 30, a right-to-left line at 60, and any other line at 0.
  const qreal xoff = centred ? room / 2 : rtl ? room : 0;
  const QRectF bounds(rect.x() + xoff, rect.y() + yoff, line.naturalTextWidth(), height);
  // Clipped only when it overflows, as drawText does.
  if (QRectF(rect).contains(bounds)) {
    line.draw(&p, bounds.topLeft());
    return;
  }
  p.save();
  p.setClipRect(rect, Qt::IntersectClip);
  line.draw(&p, bounds.topLeft());
  p.restore();
}

TCellTextPainter::TCellTextPainter() = default;
TCellTextPainter::~TCellTextPainter() = default;

void TCellTextPainter::Draw(QPainter& p, const QRect& rect, bool centred, const QString& text) {
  if (text.isEmpty()) return;
  if (p.font() != font_) {
    font_ = p.font();
    layouts_.clear();
  }
  // A bound for maps whose texts keep changing; a whole map fits well within.
  if (layouts_.size() > 4096 || p.layoutDirection() != direction_) layouts_.clear();
  direction_ = p.layoutDirection();
  std::shared_ptr<QTextLayout>& layout = layouts_[text];
  if (!layout) layout = LayOutLine(text, font_, p.layoutDirection());
  DrawLine(p, *layout, rect, centred);
}

}  // namespace ruz
