/*
 * Turns map values and axis points into grid text and colours. DecimalsNeeded gives header
 * precision through AxisHeaderDecimals. CellWidthSample fixes both the measured column width and
 * the padded text width that FormatCellText right-aligns to. DataCellColours folds a cell's file
 * and ECU marks into its colours. The decimal steppers change the map's Decimals, which the grid's
 * texts and widths are then built from.
 */
#include "ui/mapedit/MapGridFormat.h"

#include <algorithm>
#include <cmath>

#include "ecu/model/LiveFormat.h"

namespace ruz {

namespace {

// Beyond this a float has no more digits to show, and the loops stay short.
constexpr std::int32_t kMaxCountedDigits = 15;

// Integer digits of a magnitude as the width sample counts them: the integer
// part of log10, 0 below 10.
std::int32_t IntegerDigits(double magnitude) {
  if (!std::isfinite(magnitude) || magnitude <= 0) return 0;
  const double l = std::log10(magnitude);
  if (l <= 0) return 0;
  // The 64 cap keeps the truncated value inside int32 before the 15 cap applies. Example: 250 has
  // log10 2.39, which gives 2.
  return std::min(static_cast<std::int32_t>(std::trunc(std::min(l, 64.0))), kMaxCountedDigits);
}

}  // namespace

std::int32_t DecimalsNeeded(float step) {
  double s = std::fabs(static_cast<double>(step));
  if (!std::isfinite(s) || s == 0) return 0;
  std::int32_t n = 0;
  while (s < 1 && n < kMaxCountedDigits) {
    s *= 10;
    ++n;
  }
  // The 0.05 margin absorbs float error. 0.1f is 0.1000000015 as a double, becomes 1.000000015
  // after one multiply, and keeps n at 1.
  if (s - std::floor(s) > 0.05 && n < kMaxCountedDigits) ++n;
  return n;
}

std::int32_t AxisHeaderDecimals(const std::vector<float>& axis) {
  if (axis.size() < 2) return 0;
  return DecimalsNeeded(axis[1] - axis[0]);
}

std::string CellWidthSample(float valueMin, float valueMax, std::int32_t decimals) {
  const double magnitude =
      valueMax > 0 ? static_cast<double>(valueMax) : std::fabs(static_cast<double>(valueMin));
  std::int32_t digits = IntegerDigits(magnitude);
  // Example: min -20, max 250, decimals 1 gives 2 + 1 = 3 zeros and the sample " 000.00".
  if (valueMin < 0) ++digits;
  decimals = std::clamp(decimals, 0, kMaxCountedDigits);
  std::string sample = " " + std::string(static_cast<std::size_t>(digits), '0');
  if (decimals > 0) sample += "." + std::string(static_cast<std::size_t>(decimals), '0');
  // The trailing "0" makes the sample one character longer than the text width, and CellTextWidth
  // takes that character back off.
  return sample + "0";
}

std::int32_t CellTextWidth(float valueMin, float valueMax, std::int32_t decimals) {
  return static_cast<std::int32_t>(CellWidthSample(valueMin, valueMax, decimals).size()) - 1;
}

std::string FormatHeaderText(float value, std::int32_t decimals) {
  return FormatFixed7(value, std::clamp(decimals, 0, kMaxCountedDigits));
}

std::string FormatCellText(float value, std::int32_t decimals, std::int32_t width) {
  std::string s = FormatHeaderText(value, decimals);
  if (static_cast<std::int32_t>(s.size()) < width)
    s.insert(0, static_cast<std::size_t>(width) - s.size(), ' ');
  return s;
}

TGridColours HeaderCellColours(bool selected) {
  if (selected) return {kGridSelectedBackground, kGridSelectedHeaderText};
  return {kGridHeaderBackground, 0x000000};
}

TGridColours DataCellColours(bool selected, TDataPointStatusSet status) {
  TGridColours c;
  c.Background = selected ? kGridSelectedBackground : kGridCellBackground;
  // The shade lowers only the green and blue bytes. 0xFFFFFF becomes 0xFFCFCF, and a selected
  // 0xFF7575 becomes 0xFF4545.
  if (status & dpsFileModified) c.Background -= kGridFileModifiedShade;
  const bool ecu = (status & dpsEcuModified) != 0;
  if (selected)
    c.Text = ecu ? kGridSelectedEcuModifiedText : 0xFFFFFF;
  else
    c.Text = ecu ? kGridEcuModifiedText : 0x000000;
  return c;
}

bool CanIncreaseDecimals(const TMapObject& map) { return map.Info().Decimals < kGridMaxDecimals; }
bool CanDecreaseDecimals(const TMapObject& map) { return map.Info().Decimals > 0; }

bool IncreaseDecimals(TMapObject& map) {
  if (!CanIncreaseDecimals(map)) return false;
  // A map file may carry more than the editor shows: bring it into range.
  map.Info().Decimals = std::max(map.Info().Decimals + 1, 0);
  return true;
}

bool DecreaseDecimals(TMapObject& map) {
  if (!CanDecreaseDecimals(map)) return false;
  // A count above the maximum drops straight to it: 8 gives 5.
  map.Info().Decimals = std::min(map.Info().Decimals - 1, kGridMaxDecimals);
  return true;
}

}  // namespace ruz
