/*
 * Tests the pure grid-formatting helpers: decimals derived from axis steps, the width sample for
 * cell text, right-aligned cell and header text, and cell colours from selection and marks. It
 * also tests how Increase and Decrease keep a map's Decimals within 0..5. Only the decimals
 * helpers change anything, namely map.Info().
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "ui/mapedit/MapGridFormat.h"

namespace ruz {
namespace {

// A step's magnitude decides the decimals, for example 0.25 needs 2 and 2.5 needs 1. Zero, NaN and
// infinity give 0, and a tiny step is capped at 15.
TEST(MapGridFormat, DecimalsNeededForHeaderSteps) {
  const struct {
    float step;
    std::int32_t decimals;
  } cases[] = {
      {0.25f, 2},
      {0.5f, 1},
      {2.0f, 0},
      {2.5f, 1},
      {0.1f, 1},
      {0.3f, 1},
      {0.05f, 2},
      {-0.25f, 2},
      {0.0f, 0},
      {1e-30f, 15},
      {std::numeric_limits<float>::quiet_NaN(), 0},
      {std::numeric_limits<float>::infinity(), 0},
  };
  for (const auto& c : cases) EXPECT_EQ(DecimalsNeeded(c.step), c.decimals) << c.step;
}

// A step needs two points: one point or none gives 0 decimals.
TEST(MapGridFormat, AxisHeaderDecimalsNeedTwoPoints) {
  EXPECT_EQ(AxisHeaderDecimals({0.0f, 0.25f, 0.5f}), 2);
  EXPECT_EQ(AxisHeaderDecimals({1000.0f, 1500.0f}), 0);
  EXPECT_EQ(AxisHeaderDecimals({0.125f}), 0);
  EXPECT_EQ(AxisHeaderDecimals({}), 0);
}

TEST(MapGridFormat, WidthSampleFollowsLimitsAndDecimals) {
  const struct {
    float min, max;
    std::int32_t decimals;
    const char* sample;
  } cases[] = {
      {-10, 500, 1, " 000.00"},  // a blank, three zeros, a point, two zeros
      {0, 500, 0, " 000"},
      {0, 99.9f, 2, " 0.000"},
      {0, 0.5f, 2, " .000"},
      {0, 0, 0, " 0"},
      // No positive maximum: the minimum's magnitude gives the digits.
      {-100, 0, 0, " 0000"},
      {-100, -5, 1, " 000.00"},
      {0, std::numeric_limits<float>::infinity(), 0, " 0"},
      {0, std::numeric_limits<float>::quiet_NaN(), 0, " 0"},
      {0, 3e38f, 0, " 0000000000000000"},  // digits capped at 15
      {0, 10, -3, " 00"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(CellWidthSample(c.min, c.max, c.decimals), c.sample) << c.min << " " << c.max;
    // The text width is the sample's length without its leading blank.
    EXPECT_EQ(CellTextWidth(c.min, c.max, c.decimals),
              static_cast<std::int32_t>(std::string(c.sample).size()) - 1);
  }
}

TEST(MapGridFormat, CellTextsLineUpOnTheRight) {
  EXPECT_EQ(FormatCellText(12.5f, 1, 6), "  12.5");
  EXPECT_EQ(FormatCellText(-3.25f, 2, 6), " -3.25");
  EXPECT_EQ(FormatCellText(7.0f, 0, 3), "  7");
  // A text wider than the cell is never cut.
  EXPECT_EQ(FormatCellText(123456.7f, 1, 4), "123456.7");
  // Seven significant digits, then zeros.
  EXPECT_EQ(FormatCellText(1234.5678f, 5, 0), "1234.56800");
  // Header text carries no padding.
  EXPECT_EQ(FormatHeaderText(0.25f, 2), "0.25");
  EXPECT_EQ(FormatHeaderText(2000.0f, 0), "2000");
  EXPECT_EQ(FormatCellText(std::numeric_limits<float>::quiet_NaN(), 1, 5), "  NAN");
}

TEST(MapGridFormat, CellColoursBySelectionAndMarks) {
  const struct {
    bool selected;
    TDataPointStatusSet status;
    TGridColours colours;
  } cases[] = {
      {false, 0, {0xFFFFFF, 0x000000}},
      {false, dpsFileModified, {0xFFCFCF, 0x000000}},
      {false, dpsEcuModified, {0xFFFFFF, 0x0000FF}},
      {false, dpsFileModified | dpsEcuModified, {0xFFCFCF, 0x0000FF}},
      {true, 0, {0xFF7575, 0xFFFFFF}},
      {true, dpsFileModified, {0xFF4545, 0xFFFFFF}},
      {true, dpsEcuModified, {0xFF7575, 0x8080FF}},
      {true, dpsFileModified | dpsEcuModified, {0xFF4545, 0x8080FF}},
  };
  // The file mark alone decides the background and the ECU mark alone decides the text colour;
  // selection changes both.
  for (const auto& c : cases) {
    const TGridColours got = DataCellColours(c.selected, c.status);
    EXPECT_EQ(got.Background, c.colours.Background) << c.selected << int(c.status);
    EXPECT_EQ(got.Text, c.colours.Text) << c.selected << int(c.status);
  }
  EXPECT_EQ(HeaderCellColours(true), (TGridColours{0xFF7575, 0x800000}));
  EXPECT_EQ(HeaderCellColours(false), (TGridColours{0xC0C0C0, 0x000000}));
}

TEST(MapGridFormat, DecimalsStopAtZeroAndFive) {
  TMapObject map;
  map.Info().Decimals = 4;
  // Decimals rise to 5 and fall to 0, and refuse to pass either end.
  EXPECT_TRUE(IncreaseDecimals(map));
  EXPECT_EQ(map.Info().Decimals, 5);
  EXPECT_FALSE(CanIncreaseDecimals(map));
  EXPECT_FALSE(IncreaseDecimals(map));
  EXPECT_EQ(map.Info().Decimals, 5);

  map.Info().Decimals = 1;
  EXPECT_TRUE(DecreaseDecimals(map));
  EXPECT_EQ(map.Info().Decimals, 0);
  EXPECT_FALSE(CanDecreaseDecimals(map));
  EXPECT_FALSE(DecreaseDecimals(map));
  EXPECT_EQ(map.Info().Decimals, 0);

  // A file may carry more decimals than the editor shows: one step down
  // brings them into its range.
  map.Info().Decimals = 9;
  EXPECT_FALSE(IncreaseDecimals(map));
  EXPECT_TRUE(DecreaseDecimals(map));
  EXPECT_EQ(map.Info().Decimals, 5);
}

}  // namespace
}  // namespace ruz
