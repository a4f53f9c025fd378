#pragma once

#include <QFont>
#include <QHash>
#include <QRawFont>
#include <QString>
#include <array>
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

// Draws cell texts of one line as QPainter::drawText(rect, flags, text)
// draws a line that is not wrapped, left-aligned or centred, vertically
// centred, clipped to the rectangle only when it overflows.
//
// Texts made only of the characters of numbers are set from the font's
// glyphs one after another, without shaping them: Qt's own shaping of every
// pair of those characters, done once for the font, showed that it places
// them so (the same glyph for a character wherever it stands, no kerning,
// no ligature). Any other text, or every text in a font that failed that
// check, is shaped by Qt and kept for the next paint. GUI thread only.
class TCellTextPainter {
 public:
  TCellTextPainter();
  ~TCellTextPainter();
  TCellTextPainter(const TCellTextPainter&) = delete;
  TCellTextPainter& operator=(const TCellTextPainter&) = delete;

  // In the painter's font and pen.
  void Draw(QPainter& p, const QRect& rect, bool centred, const QString& text);

  // Whether the font passed the check (for tests).
  bool Composes(const QFont& font);

 private:
  // The characters of numbers, " -.0123456789", as 0 to 12.
  static constexpr int kSlots = 13;
  static int Slot(QChar ch);
  void SetFont(const QFont& font);
  bool Composable(const QString& text) const;
  void DrawShaped(QPainter& p, const QRect& rect, bool centred, const QString& text);

  QFont font_;
  bool fontSet_ = false;
  bool composes_ = false;
  QRawFont raw_;
  qreal ascent_ = 0;
  qreal descent_ = 0;
  std::array<quint32, kSlots> glyphs_{};
  std::array<qreal, kSlots> advances_{};               // with nothing after the character
  std::array<qreal, kSlots * kSlots> pairAdvances_{};  // [character * kSlots + next]
  std::array<qreal, kSlots> overhangs_{};              // ink beyond the advance at the right
  // Shaped texts in font_ and direction_, kept while both stay.
  Qt::LayoutDirection direction_ = Qt::LeftToRight;
  QHash<QString, std::shared_ptr<QTextLayout>> layouts_;
};

}  // namespace ruz
