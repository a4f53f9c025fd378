#pragma once

#include <QColor>
#include <QFont>
#include <QPalette>
#include <QString>
#include <cstdint>
#include <string_view>

class QWidget;

namespace ruz {

// Small conversions and palette settings the windows share. GUI thread only.

// The program's UTF-8 text as Qt text.
QString ToQString(std::string_view s);

// Qt colour of a 0xRRGGBB value.
QColor FromRgb(std::uint32_t rgb);
// Qt colour of a colour word as maps and the grid keep it (0x00BBGGRR).
QColor FromTColor(std::int32_t c);

// The windows' font (Arial) at a size in pixels.
QFont DesignFont(int pixelSize);
// What QFontMetrics(font at pixelSize).height() gives, read from the face
// that font already has at its own size: a font engine of its own, made only
// for one number, would cost a font match.
int LineHeightAt(const QFont& font, int pixelSize);

// Moves a window to the centre of its screen's available area.
void CentreOnScreen(QWidget* w);

// One colour of the widget's palette, in every state.
void SetPaletteColour(QWidget* w, QPalette::ColorRole role, const QColor& colour);
// A widget that paints its background in colour.
void SetBackground(QWidget* w, const QColor& colour);

}  // namespace ruz
