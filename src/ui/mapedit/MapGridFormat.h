#pragma once

// What the map editor's grid shows in its cells and in which colours, without
// a window: header and cell texts, the width a cell's text is padded to, and
// the colours of headers, selected and changed cells and the live bands.
// Colours are TColor values (0x00BBGGRR).

#include <cstdint>
#include <string>
#include <vector>

#include "ui/mapedit/MapEditCore.h"

namespace ruz {

// The editor shows 0 to this many decimals in its cells.
inline constexpr std::int32_t kGridMaxDecimals = 5;

// Decimals that show a header step: multiply by 10 until it is at least 1,
// plus one when the result still has a fraction above 0.05 (0.25 gives 2,
// 0.5 gives 1, 2.0 gives 0). The sign is ignored; 0 and non-finite steps give
// 0, and the count never exceeds 15.
std::int32_t DecimalsNeeded(float step);
// Header decimals of an axis: from the step between its first two points; 0
// for an axis of fewer than two points.
std::int32_t AxisHeaderDecimals(const std::vector<float>& axis);

// The text whose width a cell column gets: " ", one zero per integer digit of
// the value maximum (one more when the value minimum is below 0), then "."
// and decimals zeros when decimals > 0, then "0". A value maximum that is not
// above 0 takes its digits from the value minimum's magnitude instead.
std::string CellWidthSample(float valueMin, float valueMax, std::int32_t decimals);
// The number of characters a cell's text is padded to: the sample's length - 1.
std::int32_t CellTextWidth(float valueMin, float valueMax, std::int32_t decimals);

// A header value: fixed-point, 7 significant digits, decimals after the point.
std::string FormatHeaderText(float value, std::int32_t decimals);
// A cell value: as a header value, padded on the left with blanks to width so
// that the values line up on the right.
std::string FormatCellText(float value, std::int32_t decimals, std::int32_t width);

struct TGridColours {
  std::int32_t Background = 0;
  std::int32_t Text = 0;
  bool operator==(const TGridColours&) const = default;
};

inline constexpr std::int32_t kGridSelectedBackground = 0xFF7575;
inline constexpr std::int32_t kGridHeaderBackground = 0xC0C0C0;
inline constexpr std::int32_t kGridCellBackground = 0xFFFFFF;
// Subtracted from a cell's background when it differs from the file.
inline constexpr std::int32_t kGridFileModifiedShade = 0x3030;
inline constexpr std::int32_t kGridSelectedHeaderText = 0x800000;
inline constexpr std::int32_t kGridEcuModifiedText = 0x0000FF;
inline constexpr std::int32_t kGridSelectedEcuModifiedText = 0x8080FF;
// The live operating point: a horizontal band at its row-axis value and a
// vertical one at its column-axis value, drawn with a masking pen.
inline constexpr std::int32_t kGridLiveRowBandColour = 0x40F0F0;
inline constexpr std::int32_t kGridLiveColumnBandColour = 0x60E060;

TGridColours HeaderCellColours(bool selected);
TGridColours DataCellColours(bool selected, TDataPointStatusSet status);

// "Increase decimals" / "Decrease decimals": the map's decimals + 1 while
// below 5 / - 1 while above 0. True when they changed (the grid is then
// rebuilt).
bool CanIncreaseDecimals(const TMapObject& map);
bool CanDecreaseDecimals(const TMapObject& map);
bool IncreaseDecimals(TMapObject& map);
bool DecreaseDecimals(TMapObject& map);

}  // namespace ruz
