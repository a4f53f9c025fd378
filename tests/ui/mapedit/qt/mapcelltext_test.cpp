#include "ui/mapedit/qt/MapCellText.h"

#include <gtest/gtest.h>

#include <QFont>
#include <QImage>
#include <QPainter>
#include <QString>

namespace ruz {
namespace {

// The cell texts, drawn from the shapings kept, must look as
// QPainter::drawText draws them: numbers of every form, padded, centred or
// not, fitting their cell or overflowing it.
TEST(MapCellText, DrawsAsQPainterDrawsText) {
  const QString texts[] = {
      QStringLiteral("0"),         QStringLiteral("-3.0"),     QStringLiteral("  12.5"),
      QStringLiteral("   100.00"), QStringLiteral("-1.5e+07"), QStringLiteral("12000"),
      QStringLiteral("7.1234567"), QStringLiteral("rpm"),      QStringLiteral("1 "),
      QStringLiteral("4.1"),       QStringLiteral("+77"),      QStringLiteral("11.11"),
  };
  const QRect rects[] = {QRect(3, 2, 60, 20), QRect(1, 4, 18, 9), QRect(0, 0, 44, 30)};
  for (const int pixels : {7, 10, 13, 16, 22}) {
    QFont font(QStringLiteral("Arial"));
    font.setPixelSize(pixels);
    TCellTextPainter painter;
    // One painter for both directions: a text shaped in one must not be
    // drawn from that shaping in the other.
    for (const Qt::LayoutDirection direction : {Qt::LeftToRight, Qt::RightToLeft})
      for (const QString& text : texts)
        for (const QRect& rect : rects)
          for (const bool centred : {false, true}) {
            SCOPED_TRACE(testing::Message()
                         << pixels << " " << direction << " '" << text.toStdString() << "' "
                         << rect.width() << "x" << rect.height() << " " << centred);
            QImage expected(64, 34, QImage::Format_ARGB32_Premultiplied);
            expected.fill(Qt::white);
            QImage drawn = expected;
            // As in a widget's paint.
            {
              QPainter p(&expected);
              p.setLayoutDirection(direction);
              p.setFont(font);
              p.setPen(Qt::black);
              p.drawText(rect, Qt::AlignVCenter | (centred ? Qt::AlignHCenter : Qt::AlignLeft),
                         text);
            }
            {
              QPainter p(&drawn);
              p.setLayoutDirection(direction);
              p.setFont(font);
              p.setPen(Qt::black);
              painter.Draw(p, rect, centred, text);
            }
            EXPECT_EQ(drawn, expected);
          }
  }
}

}  // namespace
}  // namespace ruz
