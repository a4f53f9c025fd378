#include "ui/MapChart.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "MapEditFixture.h"

namespace ruz {
namespace {

using test::MakeMap;
using test::Select;

TEST(MapChartUnits, AxisIndexOfInterpolatesAndExtrapolates) {
  const std::vector<float> axis{0, 10, 30};
  struct Case {
    double value;
    double index;
  } cases[] = {{0, 0}, {5, 0.5}, {10, 1}, {20, 1.5}, {30, 2}, {40, 2.5}, {-10, -1}};
  for (const auto& c : cases) EXPECT_DOUBLE_EQ(AxisIndexOf(axis, c.value), c.index) << c.value;
  // Nothing to compute from: 0.
  EXPECT_EQ(AxisIndexOf({5}, 5), 0);
  EXPECT_EQ(AxisIndexOf({}, 5), 0);
  EXPECT_EQ(AxisIndexOf({3, 3}, 4), 0);
  EXPECT_EQ(AxisIndexOf(axis, std::numeric_limits<double>::quiet_NaN()), 0);
}

TEST(MapChartUnits, DarkenColorAndAxisRange) {
  EXPECT_EQ(DarkenColor(0xFFFFFF), 0xDFDFDF);
  EXPECT_EQ(DarkenColor(0x102030), 0x0E1C2A);
  EXPECT_EQ(DarkenColor(-16), -16);  // a system colour is left alone

  const TChartRange current{0, 1};
  EXPECT_EQ(MakeAxisRange(2, 8, current), (TChartRange{2, 8}));
  EXPECT_DOUBLE_EQ(MakeAxisRange(5, 5, current).Min, 5 - 0.00005);
  EXPECT_DOUBLE_EQ(MakeAxisRange(9, -100, current).Min, -100.001);
  // An axis at zero still gets a span; non-finite limits change nothing.
  EXPECT_LT(MakeAxisRange(0, 0, current).Min, 0);
  EXPECT_EQ(MakeAxisRange(std::numeric_limits<double>::infinity(), 3, current), current);
}

TEST(MapChartUnits, SeriesTitleRoundsToDecimals) {
  EXPECT_EQ(SeriesTitle(1500.0f, 0), "1500");
  EXPECT_EQ(SeriesTitle(2.25f, 1), "2.2");
  EXPECT_EQ(SeriesTitle(0.3f, 2), "0.3");
}

class MapChartTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // X 0..4, Y 0..2, cells 10 i + j.
    MakeMap(map, 5, 3);
    map.Info().Titles = {"Rpm", "Load", "Advance"};
    chart.BuildSeries(map, 0);
    // 4 pixels per X unit, 1 pixel per value unit.
    chart.SetPlotRect({100, 0, 117, 101});
    chart.SetHorizontal(0, 4);
    chart.SetVertical(0, 100);
  }
  TMapObject map;
  TMapChartGeometry chart;
};

TEST_F(MapChartTest, SeriesFollowTheColumnAxisAndCellChanges) {
  ASSERT_EQ(chart.Series().size(), 3u);
  EXPECT_EQ(chart.ColumnTitle(), "Rpm");
  EXPECT_EQ(chart.LegendTitle(), "Load");
  EXPECT_EQ(chart.Series()[2].Points[4], (std::pair<double, double>{4, 42}));
  EXPECT_TRUE(chart.Series()[0].Selected);
  EXPECT_FALSE(chart.Series()[1].Selected);

  map.Rows()[3][1] = 77;
  map.Rows()[4][2] = 88;  // outside the rectangle: not taken
  chart.UpdateValues(map, 0, TMapRect{3, 1, 3, 1});
  EXPECT_EQ(chart.Series()[1].Points[3].second, 77);
  EXPECT_EQ(chart.Series()[2].Points[4].second, 42);

  // Switched axes: one series per X point, the marks of the Y selection.
  Select(map, 0, 1, 2);
  chart.UpdateValues(map, 1, TMapRect{0, 0, INT32_MAX, INT32_MAX});
  ASSERT_EQ(chart.Series().size(), 5u);
  EXPECT_EQ(chart.Series()[4].Points.size(), 3u);
  EXPECT_EQ(chart.Series()[4].Points[2].second, 88);
  EXPECT_TRUE(chart.Series()[1].Selected && chart.Series()[2].Selected);
  EXPECT_FALSE(chart.Series()[3].Selected);
  EXPECT_EQ(chart.ColumnTitle(), "Load");
}

TEST_F(MapChartTest, PixelsAndBack) {
  EXPECT_EQ(chart.XPixel(0), 100);
  EXPECT_EQ(chart.XPixel(4), 116);
  EXPECT_EQ(chart.YPixel(0), 100);
  EXPECT_EQ(chart.YPixel(100), 0);
  EXPECT_DOUBLE_EQ(chart.XValue(108), 2);
  EXPECT_DOUBLE_EQ(chart.YValue(25), 75);
  // A wild value stays a finite pixel.
  EXPECT_GT(chart.YPixel(-1e300), 100);
  EXPECT_EQ(chart.YPixel(std::numeric_limits<double>::quiet_NaN()), 0);
}

TEST_F(MapChartTest, SelectionBandAndDragModes) {
  // Points at 100, 104, ..., 116.
  const TSelectionBand inner = chart.SelectionBand(1, 2);
  EXPECT_EQ(inner.Left, 102);
  EXPECT_EQ(inner.Right, 110);
  EXPECT_EQ(inner.Middle, 106);
  const TSelectionBand ends = chart.SelectionBand(0, 4);
  EXPECT_EQ(ends.Left, 98);
  EXPECT_EQ(ends.Right, 118);

  struct Case {
    int x, y;
    TChartDragMode mode;
  } cases[] = {{101, 50, TChartDragMode::FirstEdge}, {105, 50, TChartDragMode::FirstEdge},
               {106, 50, TChartDragMode::Move},      {107, 50, TChartDragMode::LastEdge},
               {113, 50, TChartDragMode::LastEdge},  {114, 50, TChartDragMode::None},
               {110, 101, TChartDragMode::None}};
  for (const auto& c : cases) EXPECT_EQ(chart.HitTest(c.x, c.y, inner), c.mode) << c.x;
  // The middle is found when the edges are far enough apart.
  const TSelectionBand wide = chart.SelectionBand(0, 4);
  EXPECT_EQ(chart.HitTest(108, 50, wide), TChartDragMode::Move);
}

TEST(MapChartDrag, EdgesPushEachOtherAndMoveKeepsWidth) {
  using M = TChartDragMode;
  struct Case {
    M mode;
    double f;
    int first, last;
    std::pair<int, int> result;
  } cases[] = {
      {M::FirstEdge, 2.6, 1, 2, {3, 3}},   // beyond the last cell: the last one moves along
      {M::FirstEdge, -3.0, 2, 3, {0, 3}},  // limited to the axis
      {M::LastEdge, 0.6, 2, 3, {0, 0}},    // below the first cell: the first one follows
      {M::LastEdge, 99.0, 2, 3, {2, 4}},   // limited; the first cell stays when not above
      {M::Move, 3.0, 0, 1, {2, 3}},        // centre to index 3: delta 5 moves both by 2
      {M::Move, 10.0, 0, 1, {3, 4}},       // no further than the last index
      {M::Move, -5.0, 2, 3, {0, 1}},      {M::None, 3.0, 1, 2, {1, 2}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(TMapChartGeometry::DragSelection(c.mode, c.f, c.first, c.last, 4), c.result)
        << static_cast<int>(c.mode) << " " << c.f;
  }
  EXPECT_EQ(TMapChartGeometry::DragSelection(M::Move, std::nan(""), 1, 2, 4),
            (std::pair<int, int>{1, 2}));
}

TEST_F(MapChartTest, PointHitAndZoom) {
  std::int32_t s = -1, i = -1;
  // 4 pixels per value: cells (2, 0..2) = 20, 21, 22 at x 108, y 20, 16, 12.
  chart.SetVertical(0, 25);
  ASSERT_TRUE(chart.PointAt(110, 21, s, i));
  EXPECT_EQ(s, 0);
  EXPECT_EQ(i, 2);
  // Where two squares overlap the series drawn last wins.
  ASSERT_TRUE(chart.PointAt(108, 14, s, i));
  EXPECT_EQ(s, 2);
  // Only series 0 is selected: it is found under the others.
  EXPECT_FALSE(chart.PointAt(108, 14, s, i, true));
  ASSERT_TRUE(chart.PointAt(108, 18, s, i, true));
  EXPECT_EQ(s, 0);
  EXPECT_FALSE(chart.PointAt(108, 30, s, i));

  chart.ZoomAll(map);
  // Cells 0..42: a tenth of margin.
  EXPECT_DOUBLE_EQ(chart.Vertical().Min, -4.2);
  EXPECT_DOUBLE_EQ(chart.Vertical().Max, 46.2);
  EXPECT_DOUBLE_EQ(chart.Horizontal().Min, 0);
  EXPECT_GT(chart.Horizontal().Max, 4);  // the last points stay inside

  chart.ZoomDefault(map);
  EXPECT_EQ(chart.Vertical(), (TChartRange{0, 100}));
  EXPECT_EQ(chart.Horizontal(), (TChartRange{0, 4}));
  chart.ZoomOut();
  EXPECT_EQ(chart.Vertical(), (TChartRange{-50, 150}));
  EXPECT_EQ(chart.Horizontal(), (TChartRange{-2, 6}));
  chart.ZoomIn(1, 10);
  EXPECT_DOUBLE_EQ(chart.Horizontal().Min, 1 - 8.0 / 3);
  EXPECT_DOUBLE_EQ(chart.Vertical().Max, 10 + 200.0 / 3);

  // A flat map takes the map's chart range.
  MakeMap(map, 5, 3, [](int, int) { return 7.0f; });
  chart.ZoomAll(map);
  EXPECT_EQ(chart.Vertical(), (TChartRange{0, 100}));
}

TEST(MapChartLegend, RowsFromTheBottomAndPicks) {
  // Rows of 16 pixels ending at 100: row 0 is 84..100.
  const TChartLegend legend{0, 0, 50, 100, -12};
  EXPECT_EQ(legend.RowAt(99, 5), 0);
  EXPECT_EQ(legend.RowAt(85, 5), 0);
  EXPECT_EQ(legend.RowAt(83, 5), 1);
  EXPECT_EQ(legend.RowAt(0, 5), 4);  // limited to the series
  EXPECT_EQ(legend.RowAt(50, 0), -1);
  EXPECT_EQ(legend.RowTop(1), 68);

  EXPECT_EQ(LegendClick(3, false, 0, 1).First, 3);
  // Shift-click at or beyond the middle moves the last cell, else the first.
  const TLegendPick up = LegendClick(5, true, 1, 3);
  EXPECT_EQ(up.First, 1);
  EXPECT_EQ(up.Last, 5);
  EXPECT_EQ(up.Anchor, 1);
  const TLegendPick down = LegendClick(0, true, 1, 3);
  EXPECT_EQ(down.First, 0);
  EXPECT_EQ(down.Last, 3);
  EXPECT_EQ(down.Anchor, 3);
  const TLegendPick drag = LegendDrag(3, 1);
  EXPECT_EQ(drag.First, 1);
  EXPECT_EQ(drag.Last, 3);
}

TEST_F(MapChartTest, ProfileStrips) {
  const std::vector<std::pair<std::int32_t, float>> weights{{1, 0.5f}, {2, 1.0f}, {9, 1.0f}};
  const auto h = ProfileHPoints(chart, weights);
  ASSERT_EQ(h.size(), 2u);  // an index outside the axis is left out
  EXPECT_EQ(h[0].X, 104);
  EXPECT_EQ(h[0].Y, 12);
  EXPECT_EQ(h[1].Y, 2);

  const TChartLegend legend{0, 0, 50, 100, -12};
  const auto v = ProfileVPoints(legend, 100, weights);
  ASSERT_EQ(v.size(), 3u);
  EXPECT_EQ(v[0].X, 10);
  EXPECT_EQ(v[0].Y, 100 + 4 - 32);
}

}  // namespace
}  // namespace ruz
