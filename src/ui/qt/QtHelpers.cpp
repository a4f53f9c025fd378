/*
 * Small Qt adapters the windows share: UTF-8 text to QString, two packed colour layouts to QColor,
 * the design font and its line height at another size, centring on a screen, and palette changes.
 * Each function stands alone and keeps no state between calls.
 */
#include "ui/qt/QtHelpers.h"

#include <QFontMetrics>
#include <QGuiApplication>
#include <QRawFont>
#include <QScreen>
#include <QWidget>

namespace ruz {

QString ToQString(std::string_view s) {
  return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size()));
}

QColor FromRgb(std::uint32_t rgb) {
  return QColor(static_cast<int>((rgb >> 16) & 0xFF), static_cast<int>((rgb >> 8) & 0xFF),
                static_cast<int>(rgb & 0xFF));
}

// Byte order is the reverse of FromRgb: 0x00336699 gives red 0x99, green 0x66 and blue 0x33.
QColor FromTColor(std::int32_t c) { return QColor(c & 0xFF, (c >> 8) & 0xFF, (c >> 16) & 0xFF); }

QFont DesignFont(int pixelSize) {
  QFont f(QStringLiteral("Arial"));
  f.setPixelSize(pixelSize);
  return f;
}

int LineHeightAt(const QFont& font, int pixelSize) {
  QRawFont raw = QRawFont::fromFont(font);
  if (raw.isValid()) {
    // The same face at the other size, with the same rendering settings.
    raw.setPixelSize(pixelSize);
    // Rounded as the metrics round: each part on its own.
    if (raw.isValid()) return qRound(raw.ascent()) + qRound(raw.descent());
  }
  // Used when no valid raw font can be had from font, or from it at pixelSize: a resized copy
  // measured directly.
  QFont sized = font;
  sized.setPixelSize(pixelSize);
  return QFontMetrics(sized).height();
}

void CentreOnScreen(QWidget* w) {
  // A widget not yet placed on a screen uses the primary one; with no screen at all the window is
  // not moved.
  const QScreen* s = w->screen() ? w->screen() : QGuiApplication::primaryScreen();
  if (s == nullptr) return;
  const QRect area = s->availableGeometry();
  // Example: an area of 1920 x 1080 at (0, 0) has centre (959, 539), so an 800 x 600 window moves
  // to (559, 239).
  w->move(area.center() - QPoint(w->width() / 2, w->height() / 2));
}

void SetPaletteColour(QWidget* w, QPalette::ColorRole role, const QColor& colour) {
  QPalette pal = w->palette();
  pal.setColor(role, colour);
  w->setPalette(pal);
}

void SetBackground(QWidget* w, const QColor& colour) {
  SetPaletteColour(w, QPalette::Window, colour);
  // Without auto fill, Qt does not paint the widget's Window colour, and the palette change would
  // not show.
  w->setAutoFillBackground(true);
}

}  // namespace ruz
