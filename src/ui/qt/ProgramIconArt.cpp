/*
 * Paints the program's icon with QPainter onto a transparent, premultiplied ARGB image. It draws
 * in a fixed 64 by 64 design space scaled to the size asked for. Both the build's generator and
 * ProgramIconPixmap's fallback for sizes missing from the table call it.
 */
#include "ui/qt/ProgramIconArt.h"

#include <QPainter>
#include <QPainterPath>

namespace ruz {

QImage PaintProgramIcon(int size) {
  QImage image(size, size, QImage::Format_ARGB32_Premultiplied);
  image.fill(Qt::transparent);
  QPainter p(&image);
  p.setRenderHint(QPainter::Antialiasing);
  // Every coordinate below is in 64-unit space. At size 32 the factor is 0.5, so the 60-unit
  // rounded square at (2, 2) covers 30 pixels from (1, 1).
  p.scale(size / 64.0, size / 64.0);
  // The run-state panel's blue, rounded.
  p.setPen(QPen(QColor(0x34, 0x5C, 0xB0), 2));
  p.setBrush(QColor(0x67, 0xA4, 0xFE));
  p.drawRoundedRect(QRectF(2, 2, 60, 60), 12, 12);
  // A spark: the ignition.
  QPainterPath bolt;
  bolt.moveTo(38, 6);
  bolt.lineTo(24, 32);
  bolt.lineTo(33, 32);
  bolt.lineTo(26, 58);
  bolt.lineTo(44, 26);
  bolt.lineTo(35, 26);
  // Joins (35, 26) back to the start at (38, 6), so the bolt is filled as one closed outline.
  bolt.closeSubpath();
  p.setPen(QPen(QColor(0xB0, 0x70, 0x00), 1.5));
  p.setBrush(QColor(0xFF, 0xD0, 0x30));
  p.drawPath(bolt);
  // An advance curve over its axes: the maps the program tunes.
  p.setPen(QPen(Qt::white, 3, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
  p.setBrush(Qt::NoBrush);
  p.drawPolyline(QPolygonF({QPointF(10, 52), QPointF(20, 40), QPointF(34, 30), QPointF(54, 22)}));
  p.setPen(QPen(QColor(0x20, 0x30, 0x60), 2));
  p.drawLine(QPointF(8, 10), QPointF(8, 56));
  p.drawLine(QPointF(8, 56), QPointF(56, 56));
  return image;
}

}  // namespace ruz
