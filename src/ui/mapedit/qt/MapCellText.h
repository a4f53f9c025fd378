#pragma once

#include <QFont>
#include <QHash>
#include <QString>
#include <memory>

class QPainter;
class QRect;
class QTextLayout;

namespace ruz {

// One line of text laid out as QPainter::drawText lays out a line that is
// not wrapped.
std::shared_ptr<QTextLayout> LayOutLine(const QString& text, const QFont& font,
                                        Qt::LayoutDirection direction);
// Draws it as drawText(rect, Qt::AlignVCenter | Qt::AlignLeft or
// Qt::AlignHCenter, text) does: clipped to the rectangle only when it
// overflows.
void DrawLine(QPainter& p, const QTextLayout& layout, const QRect& rect, bool centred);

// Draws cell texts as QPainter::drawText(rect, flags, text) draws a line
// that is not wrapped, left-aligned or centred, vertically centred, each
// text shaped by Qt once and kept for the next paint: drawText shapes it
// again every time. GUI thread only.
class TCellTextPainter {
 public:
  TCellTextPainter();
  ~TCellTextPainter();
  TCellTextPainter(const TCellTextPainter&) = delete;
  TCellTextPainter& operator=(const TCellTextPainter&) = delete;

  // In the painter's font, direction and pen.
  void Draw(QPainter& p, const QRect& rect, bool centred, const QString& text);

 private:
  // Shaped texts in font_ and direction_, kept while both stay.
  QFont font_;
  Qt::LayoutDirection direction_ = Qt::LeftToRight;
  QHash<QString, std::shared_ptr<QTextLayout>> layouts_;
};

}  // namespace ruz
