#include "ui/mapedit/MapChart.h"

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

// --- Layout ---

bool Overlap(const TChartRect& a, const TChartRect& b) {
  return a.Left < b.Right && b.Left < a.Right && a.Top < b.Bottom && b.Top < a.Bottom;
}

TChartRect LegendRect(const TChartLegend& l) { return {l.Left, l.Top, l.Right, l.Bottom}; }

TEST(MapChartLayout, EverythingStaysInsideAndClearOfEachOther) {
  struct Case {
    std::int32_t width, height, rows;
  } cases[] = {
      {606, 245, 1},  {606, 245, 16}, {606, 245, 25},  // the editor at its design size
      {900, 420, 25}, {420, 150, 25}, {420, 150, 16},  // larger and cramped
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.width << "x" << c.height << ", " << c.rows << " rows");
    TChartLayoutInput in;
    in.Width = c.width;
    in.Height = c.height;
    in.LineHeight = 15;
    in.TickLabelWidth = 40;
    in.LegendTextWidth = 30;
    in.Rows = c.rows;
    const TChartLayout l = LayoutChart(in);
    const TChartLegend& g = l.Legend;
    // The legend inside the widget, every row reachable by the hit test.
    EXPECT_GE(g.Top, 0);
    EXPECT_LE(g.Bottom, c.height);
    EXPECT_LE(g.Right, c.width);
    for (std::int32_t k = 0; k < c.rows; ++k) {
      const std::int32_t top = g.RowTop(k);
      EXPECT_GE(top, g.Top) << k;
      EXPECT_EQ(g.RowAt(top + static_cast<std::int32_t>(g.RowHeight() / 2), c.rows), k) << k;
    }
    // pbProfileV's points sit beside their legend rows.
    std::vector<std::pair<std::int32_t, float>> weights;
    for (std::int32_t k = 0; k < c.rows; ++k) weights.emplace_back(k, 1.0f);
    const auto points = ProfileVPoints(g, g.Bottom - l.ProfileV.Top, weights);
    for (std::int32_t k = 0; k < c.rows; ++k) {
      const std::int32_t y = points[static_cast<std::size_t>(k)].Y + l.ProfileV.Top;
      EXPECT_GE(y, g.RowTop(k)) << k;
      EXPECT_LE(y, g.RowTop(k) + static_cast<std::int32_t>(std::ceil(g.RowHeight()))) << k;
    }
    // The handles clear of the tick texts, the strip, the plot and the legend.
    for (const TChartRect* p : {&l.PivotLeft, &l.PivotRight, &l.PivotCenter}) {
      EXPECT_FALSE(Overlap(*p, l.TickLabels));
      EXPECT_FALSE(Overlap(*p, l.ProfileV));
      EXPECT_FALSE(Overlap(*p, l.Plot));
      EXPECT_FALSE(Overlap(*p, LegendRect(g)));
      EXPECT_GE(p->Left, 0);
      EXPECT_LE(p->Bottom, c.height);
    }
    EXPECT_FALSE(Overlap(l.ValueTitle, l.TickLabels));
    EXPECT_FALSE(Overlap(l.ValueTitle, l.PivotLeft));
    EXPECT_FALSE(Overlap(l.Plot, l.ProfileV));
    EXPECT_FALSE(Overlap(l.ProfileV, LegendRect(g)));
    EXPECT_LE(l.TickLabels.Right - l.TickLabels.Left, in.TickLabelWidth + 2);
    EXPECT_GE(l.TickLabels.Right - l.TickLabels.Left, in.TickLabelWidth);
  }
}

TEST(MapChartLayout, LowRowsWriteEveryOtherTitle) {
  TChartLayoutInput in;
  in.Width = 600;
  in.LineHeight = 15;
  in.Rows = 25;
  in.Height = 400;  // rows of a whole line
  EXPECT_EQ(LayoutChart(in).LegendTextEvery, 1);
  in.Height = 150;  // about 5 pixels a row
  const TChartLayout l = LayoutChart(in);
  EXPECT_LT(l.Legend.RowHeight(), 10);
  EXPECT_GE(l.LegendTextEvery * l.Legend.RowHeight(), 10);
}

// Shrunk, the chart kept its number of ticks and their texts lay on top of
// each other.
TEST(MapChartTicks, StepsGrowUntilTheLabelsHaveRoom) {
  const auto room = [](double step) { return step < 1 ? 60.0 : 40.0; };
  struct Case {
    double span, pixels;
    int maxCount;
    double step;
  } cases[] = {
      {12000, 600, 8, 2000},  // room enough: about eight ticks
      {12000, 200, 8, 5000},  // 2000 would be 33 pixels apart
      {12000, 60, 8, 10000},  // two ticks, 50 pixels apart
      {40, 400, 5, 10},      {40, 64, 5, 50},
      {1, 300, 8, 0.2},                       // texts with decimals need more room
      {1, 100, 8, 1},                         // not even two ticks fit: one at the start
      {0, 100, 5, 1},        {40, 0, 5, 10},  // nothing to draw on
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.span << " over " << c.pixels);
    const double step = ChartTickStep(c.span, c.pixels, c.maxCount, room);
    EXPECT_DOUBLE_EQ(step, c.step);
    if (c.span > 0 && c.pixels > 0 && step < c.span) {
      EXPECT_GE(step / c.span * c.pixels, room(step));
    }
  }
}

TEST(MapChartLayout, TheSmallestChartHoldsTheHandlesAndThreeTicks) {
  for (const std::int32_t rows : {1, 16, 25}) {
    SCOPED_TRACE(rows);
    TChartLayoutInput in;
    in.LineHeight = 15;
    in.TickLabelWidth = 40;
    in.LegendTextWidth = 30;
    in.Rows = rows;
    const TChartSize m = ChartMinimumSize(in);
    in.Width = m.Width;
    in.Height = m.Height;
    const TChartLayout l = LayoutChart(in);
    for (const TChartRect* p : {&l.PivotLeft, &l.PivotRight}) {
      EXPECT_GE(p->Top, l.Plot.Top);
      EXPECT_LE(p->Bottom, l.Plot.Bottom);
    }
    EXPECT_GE(l.Plot.Bottom - l.Plot.Top, 3 * VerticalTickRoom(in.LineHeight));
    EXPECT_GE(l.Plot.Right - l.Plot.Left, 3 * (in.TickLabelWidth + in.LineHeight));
    EXPECT_LE(l.Legend.Bottom, m.Height);
    EXPECT_LE(l.PivotCenter.Bottom, m.Height);
    // Nothing smaller does.
    in.Height = m.Height - 1;
    EXPECT_LT(LayoutChart(in).Plot.Bottom - LayoutChart(in).Plot.Top, l.Plot.Bottom - l.Plot.Top);
  }
}

// --- 3-D view ---

TEST(MapChart3D, ProjectionOfKnownViews) {
  const TChartRect plot{100, 50, 501, 251};  // 401 x 201, centre (300.5, 150.5)
  struct Case {
    const char* name;
    TChart3DView view;
    double x, y, z;
    TPointF expected;
  } cases[] = {
      // Straight on: the front plane is the flat plot, at any depth.
      {"front", {0, 20, 0, 0, 40}, 100, 250, 0, {100, 250}},
      {"front, deeper series", {0, 20, 0, 0, 40}, 500, 50, 160, {500, 50}},
      // Zoom 10 is 50 % around the plot's centre.
      {"half zoom", {0, 10, 0, 0, 0}, 100, 50, 0, {200.25, 100.25}},
      // Turned a quarter: the width collapses and the depth (200.5) runs
      // across, centred; the plot's height limits the fit to 1.
      {"quarter turn, left", {0, 20, 90, 0, 50}, 100, 150.5, 0, {200.25, 150.5}},
      {"quarter turn, right", {0, 20, 90, 0, 50}, 500, 150.5, 0, {200.25, 150.5}},
      {"quarter turn, back", {0, 20, 90, 0, 50}, 300.5, 150.5, 200.5, {400.75, 150.5}},
      // Seen from above: the values collapse, the depth runs upwards.
      {"from above, bottom", {0, 20, 0, 90, 50}, 100, 250, 0, {100, 250.75}},
      {"from above, top", {0, 20, 0, 90, 50}, 100, 50, 0, {100, 250.75}},
      {"from above, back", {0, 20, 0, 90, 50}, 100, 50, 200.5, {100, 50.25}},
  };
  for (const Case& c : cases) {
    const TChart3DProjection proj(c.view, plot, 5);
    const TPointF q = proj.Project(c.x, c.y, c.z);
    EXPECT_NEAR(q.X, c.expected.X, 1e-6) << c.name;
    EXPECT_NEAR(q.Y, c.expected.Y, 1e-6) << c.name;
  }
}

TEST(MapChart3D, SeriesLieBehindEachOtherAndTheSceneFillsThePlot) {
  const TChartRect plot{100, 50, 501, 251};
  const TChart3DView view;  // the view the editor opens with
  const TChart3DProjection proj(view, plot, 16);
  // Series k at k / 16 of the depth, Depth % of the plot's width.
  EXPECT_DOUBLE_EQ(proj.SeriesDepth(0), 0);
  EXPECT_DOUBLE_EQ(proj.SeriesDepth(8), 8 * 0.4 * 401 / 16);
  const auto order = proj.BackToFront();
  ASSERT_EQ(order.size(), 16u);
  EXPECT_EQ(order.front(), 15);
  EXPECT_EQ(order.back(), 0);
  // Perspective: a line of the back series is shorter than the same line in
  // front.
  const auto span = [&](double z) {
    const TPointF a = proj.Project(100, 150, z), b = proj.Project(500, 150, z);
    return std::hypot(b.X - a.X, b.Y - a.Y);
  };
  EXPECT_LT(span(proj.SeriesDepth(15)), span(0));
  // At 100 % every corner of the scene stays inside the plot, whatever the
  // angles; below it the scene is smaller.
  for (const std::int32_t rotation : {-90, -30, 0, 25, 90})
    for (const std::int32_t elevation : {0, 15, 45, 90}) {
      TChart3DView v{30, 20, rotation, elevation, 100};
      const TChart3DProjection p(v, plot, 4);
      for (const double x : {100.0, 501.0})
        for (const double y : {50.0, 251.0})
          for (const double z : {0.0, p.SeriesDepth(3)}) {
            const TPointF q = p.Project(x, y, z);
            EXPECT_GE(q.X, plot.Left - 1e-6) << rotation << " " << elevation;
            EXPECT_LE(q.X, plot.Right + 1e-6) << rotation << " " << elevation;
            EXPECT_GE(q.Y, plot.Top - 1e-6) << rotation << " " << elevation;
            EXPECT_LE(q.Y, plot.Bottom + 1e-6) << rotation << " " << elevation;
          }
    }
}

}  // namespace
}  // namespace ruz
