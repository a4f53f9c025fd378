#include "ui/qt/QtHelpers.h"

#include <QGuiApplication>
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

QColor FromTColor(std::int32_t c) { return QColor(c & 0xFF, (c >> 8) & 0xFF, (c >> 16) & 0xFF); }

QFont DesignFont(int pixelSize) {
  QFont f(QStringLiteral("Arial"));
  f.setPixelSize(pixelSize);
  return f;
}

void CentreOnScreen(QWidget* w) {
  const QScreen* s = w->screen() ? w->screen() : QGuiApplication::primaryScreen();
  if (s == nullptr) return;
  const QRect area = s->availableGeometry();
  w->move(area.center() - QPoint(w->width() / 2, w->height() / 2));
}

void SetPaletteColour(QWidget* w, QPalette::ColorRole role, const QColor& colour) {
  QPalette pal = w->palette();
  pal.setColor(role, colour);
  w->setPalette(pal);
}

void SetBackground(QWidget* w, const QColor& colour) {
  SetPaletteColour(w, QPalette::Window, colour);
  w->setAutoFillBackground(true);
}

}  // namespace ruz
