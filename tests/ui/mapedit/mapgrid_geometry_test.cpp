#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "ui/mapedit/MapGridFormat.h"
#include "ui/mapedit/MapGridGeometry.h"

namespace ruz {
namespace {

// Every character is half the font height wide, rounded up: 8 pixels at 15.
class HalfHeightMeasurer final : public IGridTextMeasurer {
 public:
  std::int32_t TextWidth(std::string_view text, std::int32_t fontHeight) const override {
    return static_cast<std::int32_t>(text.size()) * ((fontHeight + 1) / 2);
  }
};

// X 0, 0.25, 0.5; Y 10, 12, 14, 16; cells 10 i + j + 0.5; values -10..500
// with 1 decimal.
void MakeSmallMap(TMapObject& map) {
  auto& info = map.Info();
  info.Axes[0] = {0.0f, 0.25f, 0.5f};
  info.Axes[1] = {10, 12, 14, 16};
  info.Titles = {"Throttle", "Speed", "Advance"};
  info.ValueMin = -10;
  info.ValueMax = 500;
  info.Decimals = 1;
  map.Rows().assign(3, std::vector<float>(4));
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 4; ++j)
      map.Rows()[static_cast<std::size_t>(i)][static_cast<std::size_t>(j)] =
          static_cast<float>(10 * i + j) + 0.5f;
}

bool SameRect(const TMapRect& a, const TMapRect& b) {
  return a.Left == b.Left && a.Top == b.Top && a.Right == b.Right && a.Bottom == b.Bottom;
}

// nx by ny points along 0, 100, 200, ... on both axes.
void MakeWideMap(TMapObject& map, int nx, int ny) {
  auto& info = map.Info();
  info.Axes[0].clear();
  info.Axes[1].clear();
  for (int i = 0; i < nx; ++i) info.Axes[0].push_back(static_cast<float>(100 * i));
  for (int j = 0; j < ny; ++j) info.Axes[1].push_back(static_cast<float>(100 * j));
  info.ValueMin = 0;
  info.ValueMax = 99;
  info.Decimals = 0;
  map.Rows().assign(static_cast<std::size_t>(nx), std::vector<float>(static_cast<std::size_t>(ny)));
}

class MapGridGeometryTest : public ::testing::Test {
 protected:
  HalfHeightMeasurer measurer;
  TMapObject map;
  TMapGridGeometry grid{measurer};
};

TEST_F(MapGridGeometryTest, LayoutHeadersAndTitlesFollowTheColumnAxis) {
  MakeSmallMap(map);
  grid.Rebuild(map, 0);
  EXPECT_EQ(grid.ColCount(), 4);
  EXPECT_EQ(grid.RowCount(), 5);
  EXPECT_EQ(grid.CellTextWidth(), 6);  // sample " 000.00"
  EXPECT_EQ(grid.ColWidth(), 7 * 8);
  EXPECT_EQ(grid.Cell(1, 0), "0.00");
  EXPECT_EQ(grid.Cell(3, 0), "0.50");
  EXPECT_EQ(grid.Cell(0, 4), "10");  // first row-axis value at the bottom
  EXPECT_EQ(grid.Cell(0, 1), "16");
  EXPECT_EQ(grid.Cell(0, 0), "");
  EXPECT_EQ(grid.ColumnTitle(), "Throttle");
  EXPECT_EQ(grid.RowTitle(), "Speed");

  grid.Rebuild(map, 1);
  EXPECT_EQ(grid.ColCount(), 5);
  EXPECT_EQ(grid.RowCount(), 4);
  EXPECT_EQ(grid.Cell(1, 0), "10");
  EXPECT_EQ(grid.Cell(0, 3), "0.00");
  EXPECT_EQ(grid.Cell(0, 1), "0.50");
  EXPECT_EQ(grid.ColumnTitle(), "Speed");
  EXPECT_EQ(grid.RowTitle(), "Throttle");
}

TEST_F(MapGridGeometryTest, CellsShowTheirMapCellsInBothOrientations) {
  MakeSmallMap(map);
  for (int columnAxis : {0, 1}) {
    grid.Rebuild(map, columnAxis);
    const TGridRect all = grid.MapToGrid(map, kWholeMap);
    EXPECT_EQ(all, (TGridRect{1, 1, grid.ColCount() - 1, grid.RowCount() - 1}));
    for (std::int32_t col = 1; col < grid.ColCount(); ++col) {
      for (std::int32_t row = 1; row < grid.RowCount(); ++row) {
        std::int32_t x = -1;
        std::int32_t y = -1;
        ASSERT_TRUE(grid.MapCellOf(col, row, x, y));
        EXPECT_EQ(grid.Cell(col, row),
                  FormatCellText(
                      map.Rows()[static_cast<std::size_t>(x)][static_cast<std::size_t>(y)], 1, 6))
            << columnAxis << " " << col << " " << row;
      }
    }
  }
  // X along the columns: map cell (2, 3) is the top right data cell.
  grid.Rebuild(map, 0);
  grid.MapToGrid(map, kWholeMap);
  EXPECT_EQ(grid.Cell(3, 1), "  23.5");
  std::int32_t x = 0;
  std::int32_t y = 0;
  EXPECT_FALSE(grid.MapCellOf(0, 1, x, y));
  EXPECT_FALSE(grid.MapCellOf(4, 1, x, y));
}

TEST_F(MapGridGeometryTest, MapToGridWritesOnlyItsRectangle) {
  MakeSmallMap(map);
  grid.Rebuild(map, 0);
  grid.MapToGrid(map, kWholeMap);
  map.Rows()[1][2] = 99;
  map.Rows()[0][0] = 77;
  // Column-axis index 1, row-axis indices 1..2, in grid cells column 2,
  // rows 2..3.
  const TGridRect written = grid.MapToGrid(map, TMapRect{1, 1, 1, 2});
  EXPECT_EQ(written, (TGridRect{2, 2, 2, 3}));
  EXPECT_EQ(grid.Cell(2, 2), "  99.0");
  EXPECT_EQ(grid.Cell(1, 4), "   0.5");  // outside: not written yet

  // Clamped to the axes; a rectangle beside the map writes nothing.
  EXPECT_EQ(grid.MapToGrid(map, TMapRect{-5, -5, 0, 0}), (TGridRect{1, 4, 1, 4}));
  EXPECT_EQ(grid.Cell(1, 4), "  77.0");
  EXPECT_TRUE(grid.MapToGrid(map, TMapRect{7, 0, 9, 3}).Empty());

  // Map rectangles from the edit core are X/Y: swapped for a Y column axis.
  EXPECT_TRUE(SameRect(AxisRectFromMapRect(TMapRect{1, 2, 3, 4}, 0), TMapRect{1, 2, 3, 4}));
  EXPECT_TRUE(SameRect(AxisRectFromMapRect(TMapRect{1, 2, 3, 4}, 1), TMapRect{2, 1, 4, 3}));
}

TEST_F(MapGridGeometryTest, ChangedAxesRebuildTheGridAndShortRowsShowNothing) {
  MakeSmallMap(map);
  grid.Rebuild(map, 0);
  grid.MapToGrid(map, kWholeMap);

  // Another row-axis point with the same number of columns.
  map.Info().Axes[1].push_back(18);
  map.Rows()[0].push_back(5);  // rows 1 and 2 stay one value short
  EXPECT_TRUE(grid.NeedsRebuild(map, 0));
  const TGridRect written = grid.MapToGrid(map, TMapRect{0, 0, 0, 0});
  EXPECT_EQ(grid.RowCount(), 6);
  EXPECT_EQ(written, (TGridRect{1, 1, 3, 5}));
  EXPECT_EQ(grid.Cell(0, 1), "18");
  EXPECT_EQ(grid.Cell(1, 1), "   5.0");
  EXPECT_EQ(grid.Cell(2, 1), "");
  EXPECT_EQ(grid.Cell(3, 1), "");

  // New axis values with the same count: new headers.
  map.Info().Axes[0] = {0, 1, 2};
  grid.MapToGrid(map, TMapRect{0, 0, 0, 0});
  EXPECT_EQ(grid.Cell(3, 0), "2");
  EXPECT_FALSE(grid.NeedsRebuild(map, 0));
}

TEST_F(MapGridGeometryTest, ZoomStepsStopAtTheirLimits) {
  MakeSmallMap(map);
  grid.Rebuild(map, 0);
  grid.SetFitted(true);
  const std::int32_t heights[] = {18, 22, 26, 31};
  for (std::int32_t h : heights) {
    ASSERT_TRUE(grid.ZoomIn());
    EXPECT_EQ(grid.FontHeight(), h);
    EXPECT_EQ(grid.RowHeight(), static_cast<std::int32_t>(std::nearbyint(h * 19.0 / 15.0)));
    EXPECT_EQ(grid.ColWidth(), 6 * ((h + 1) / 2));  // cell text width zeros
    EXPECT_FALSE(grid.Fitted());
  }
  EXPECT_FALSE(grid.ZoomIn());
  EXPECT_EQ(grid.FontHeight(), 31);

  while (grid.ZoomOut()) {
  }
  EXPECT_EQ(grid.FontHeight(), 4);
  EXPECT_EQ(grid.RowHeight(), 5);
}

TEST_F(MapGridGeometryTest, ZoomAllFitsTheClientArea) {
  MakeSmallMap(map);
  grid.Rebuild(map, 0);  // 4 columns, 5 rows, cell text width 6
  const struct {
    std::int32_t width, height;
    std::int32_t rowHeight, colWidth, fontHeight;
  } cases[] = {
      {402, 202, 39, 92, 31},  // rows limit: columns narrowed to the text
      {402, 52, 9, 21, 7},
      {122, 502, 12, 29, 9},  // columns limit: rows as high as the text allows
      {0, 0, 5, 12, 4},       // rows never below 5 pixels
  };
  for (const auto& c : cases) {
    grid.SetClientSize(c.width, c.height);
    grid.ZoomAll(false);
    EXPECT_EQ(grid.RowHeight(), c.rowHeight) << c.width << "x" << c.height;
    EXPECT_EQ(grid.ColWidth(), c.colWidth) << c.width << "x" << c.height;
    EXPECT_EQ(grid.FontHeight(), c.fontHeight) << c.width << "x" << c.height;
    EXPECT_FALSE(grid.Fitted());
  }
  grid.ZoomAll(true);
  EXPECT_TRUE(grid.Fitted());
  grid.ZoomAll(false);  // a refit after a resize keeps fitting on
  EXPECT_TRUE(grid.Fitted());
}

TEST_F(MapGridGeometryTest, ScrollingKeepsTheGridFull) {
  MakeWideMap(map, 20, 10);
  grid.Rebuild(map, 0);
  const std::int32_t cp = grid.ColWidth() + 1;
  const std::int32_t rp = grid.RowHeight() + 1;
  grid.SetClientSize(5 * cp + 3, 4 * rp + 3);  // header + 4 columns, header + 3 rows
  ASSERT_EQ(grid.VisibleCols(), 4);
  ASSERT_EQ(grid.VisibleRows(), 3);
  EXPECT_EQ(grid.MaxLeftCol(), 17);
  EXPECT_EQ(grid.MaxTopRow(), 8);

  EXPECT_TRUE(grid.ScrollInView(TGridRect{10, 9, 10, 9}));
  EXPECT_EQ(grid.LeftCol(), 7);
  EXPECT_EQ(grid.TopRow(), 7);
  EXPECT_FALSE(grid.ScrollInView(TGridRect{8, 8, 9, 8}));  // already in view
  EXPECT_TRUE(grid.ScrollInView(TGridRect{3, 2, 3, 2}));
  EXPECT_EQ(grid.LeftCol(), 3);
  EXPECT_EQ(grid.TopRow(), 2);
  // Wider than the view: its first column comes into view.
  grid.ScrollInView(TGridRect{12, 2, 19, 2});
  EXPECT_EQ(grid.LeftCol(), 12);

  grid.ScrollCenter(TGridRect{10, 5, 10, 5});
  EXPECT_EQ(grid.LeftCol(), 9);
  EXPECT_EQ(grid.TopRow(), 4);
  // Larger than the view and covering it: left as it is.
  EXPECT_FALSE(grid.ScrollCenter(TGridRect{5, 1, 15, 9}));
  // At the edges the grid stays full.
  grid.ScrollCenter(TGridRect{19, 9, 19, 9});
  EXPECT_EQ(grid.LeftCol(), 17);
  EXPECT_EQ(grid.TopRow(), 8);
  grid.ScrollCenter(TGridRect{1, 1, 1, 1});
  EXPECT_EQ(grid.LeftCol(), 1);
  EXPECT_EQ(grid.TopRow(), 1);
  grid.SetLeftCol(100);
  EXPECT_EQ(grid.LeftCol(), 17);
  grid.SetLeftCol(-4);
  EXPECT_EQ(grid.LeftCol(), 1);

  // A bigger client area pulls a scrolled grid back.
  grid.SetLeftCol(17);
  grid.SetClientSize(30 * cp, 4 * rp + 3);
  EXPECT_EQ(grid.LeftCol(), 1);
}

TEST_F(MapGridGeometryTest, ScrollBarsAppearOnlyWhereTheCellsDoNotFit) {
  MakeWideMap(map, 20, 10);
  grid.Rebuild(map, 0);
  const std::int32_t cp = grid.ColWidth() + 1;
  const std::int32_t rp = grid.RowHeight() + 1;
  constexpr std::int32_t bar = 12;
  struct Case {
    const char* name;
    std::int32_t width, height;
    bool horizontal, vertical;
  } cases[] = {
      {"everything fits", 21 * cp + 2, 11 * rp + 2, false, false},
      {"too narrow", 8 * cp, 11 * rp + 2 + bar, true, false},
      {"too low", 21 * cp + 2 + bar, 5 * rp, false, true},
      // Fits by a few pixels until the other bar takes them.
      {"one bar brings the other", 21 * cp + 2, 6 * rp, true, true},
  };
  for (const Case& c : cases) {
    const auto bars = grid.FitScrollBars(c.width, c.height, bar);
    EXPECT_EQ(bars.Horizontal, c.horizontal) << c.name;
    EXPECT_EQ(bars.Vertical, c.vertical) << c.name;
    EXPECT_EQ(grid.ClientWidth(), c.width - (c.vertical ? bar : 0)) << c.name;
    EXPECT_EQ(grid.ClientHeight(), c.height - (c.horizontal ? bar : 0)) << c.name;
    // A bar is there exactly when the grid can scroll that way.
    EXPECT_EQ(grid.MaxLeftCol() > 1, c.horizontal) << c.name;
    EXPECT_EQ(grid.MaxTopRow() > 1, c.vertical) << c.name;
  }
  // Trying the sizes keeps a scroll position that still fits.
  grid.FitScrollBars(8 * cp, 5 * rp, bar);
  grid.SetTopRow(grid.MaxTopRow());
  grid.SetLeftCol(grid.MaxLeftCol());
  const std::int32_t top = grid.TopRow(), left = grid.LeftCol();
  grid.FitScrollBars(8 * cp, 5 * rp, bar);
  EXPECT_EQ(grid.TopRow(), top);
  EXPECT_EQ(grid.LeftCol(), left);
}

TEST_F(MapGridGeometryTest, CellRectsAndHitsFollowTheScroll) {
  MakeWideMap(map, 20, 10);
  grid.Rebuild(map, 0);
  const std::int32_t cw = grid.ColWidth();
  const std::int32_t rh = grid.RowHeight();
  grid.SetClientSize(5 * (cw + 1) + 3, 4 * (rh + 1) + 3);
  grid.SetLeftCol(6);
  grid.SetTopRow(3);

  EXPECT_EQ(grid.CellRect(0, 0), (TPixelRect{0, 0, cw, rh}));
  EXPECT_EQ(grid.CellRect(6, 3), (TPixelRect{cw + 1, rh + 1, 2 * cw + 1, 2 * rh + 1}));
  EXPECT_EQ(grid.CellRect(0, 4), (TPixelRect{0, 2 * (rh + 1), cw, 3 * rh + 2}));
  EXPECT_TRUE(grid.CellRect(5, 3).Empty());  // scrolled out
  EXPECT_TRUE(grid.CellRect(21, 3).Empty());

  const struct {
    std::int32_t x, y, col, row;
  } hits[] = {
      {0, 0, 0, 0},
      {cw, rh, 0, 0},  // the grid line belongs to the cell before it
      {cw + 1, rh + 1, 6, 3},
      {2 * cw + 2, 5, 7, 0},
  };
  for (const auto& h : hits) {
    std::int32_t col = -1;
    std::int32_t row = -1;
    ASSERT_TRUE(grid.CellAt(h.x, h.y, col, row)) << h.x << "," << h.y;
    EXPECT_EQ(col, h.col);
    EXPECT_EQ(row, h.row);
  }
  std::int32_t col = 0;
  std::int32_t row = 0;
  EXPECT_FALSE(grid.CellAt(-1, 0, col, row));
  EXPECT_FALSE(grid.CellAt(100 * (cw + 1), 0, col, row));
}

TEST_F(MapGridGeometryTest, LivePointPositionsTheBands) {
  MakeWideMap(map, 5, 4);
  grid.Rebuild(map, 0);
  const std::int32_t cw = grid.ColWidth();
  const std::int32_t rh = grid.RowHeight();
  const std::int32_t rows = grid.RowCount();
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  const struct {
    TLivePoint point;
    std::int32_t x, y;
  } cases[] = {
      // Column axis X: u is the point's X, w its Y.
      {{150, 0, 250},
       static_cast<std::int32_t>(std::nearbyint(1.5 * (cw + 1))) + (3 * cw) / 2,
       (rh + 1) * rows - static_cast<std::int32_t>(std::nearbyint(2.5 * (rh + 1))) - rh / 2},
      {{0, 0, 0}, (3 * cw) / 2, (rh + 1) * rows - rh / 2},
      {{nan, 0, nan}, 0, (3 * rh) / 2},
      {{inf, 0, -inf}, 0, (3 * rh) / 2},
  };
  for (const auto& c : cases) {
    grid.ShowOperatingPoint(c.point);
    EXPECT_EQ(grid.LiveX(), c.x) << c.point.X;
    EXPECT_EQ(grid.LiveY(), c.y) << c.point.Y;
  }

  // Y along the columns takes the point's Y as u.
  grid.Rebuild(map, 1);
  grid.ShowOperatingPoint(TLivePoint{0, 0, 100});
  EXPECT_EQ(grid.LiveX(), (cw + 1) + (3 * cw) / 2);

  // Far beyond the axes: out of sight, no overflow.
  grid.ShowOperatingPoint(TLivePoint{3e38f, 0, -3e38f});
  EXPECT_LT(grid.LiveX(), -100000000);
  EXPECT_LT(grid.LiveY(), -100000000);
  grid.ShowOperatingPoint(TLivePoint{-3e38f, 0, 3e38f});
  EXPECT_GT(grid.LiveX(), 100000000);
  EXPECT_GT(grid.LiveY(), 100000000);
}

TEST_F(MapGridGeometryTest, AxesWithoutAStepKeepTheBandsOnTheFirstCell) {
  MakeWideMap(map, 1, 1);
  grid.Rebuild(map, 0);
  grid.ShowOperatingPoint(TLivePoint{500, 0, 500});
  EXPECT_EQ(grid.LiveX(), (3 * grid.ColWidth()) / 2);
  EXPECT_EQ(grid.LiveY(), (3 * grid.RowHeight()) / 2);

  map.Info().Axes[0] = {100, 100};  // a zero step
  map.Rows().assign(2, std::vector<float>(1));
  grid.Rebuild(map, 0);
  grid.ShowOperatingPoint(TLivePoint{300, 0, 0});
  EXPECT_EQ(grid.LiveX(), (3 * grid.ColWidth()) / 2);
}

TEST_F(MapGridGeometryTest, BandsRepaintOnlyTheirStripsAndOnlyWhileConnected) {
  MakeWideMap(map, 20, 10);
  grid.Rebuild(map, 0);
  const std::int32_t cp = grid.ColWidth() + 1;
  const std::int32_t rp = grid.RowHeight() + 1;
  grid.SetClientSize(5 * cp + 3, 4 * rp + 3);

  // Disconnected: the position follows, nothing is drawn or repainted.
  EXPECT_TRUE(grid.ShowOperatingPoint(TLivePoint{100, 0, 100}).empty());
  EXPECT_TRUE(grid.LiveColumnBand().Empty());
  EXPECT_TRUE(grid.LiveRowBand().Empty());

  const auto shown = grid.SetLiveBandWidth(TMapGridGeometry::kLiveBandWidth);
  ASSERT_EQ(shown.size(), 2u);
  const TPixelRect v = grid.LiveColumnBand();
  EXPECT_EQ(v.Left, grid.LiveX() - 5);
  EXPECT_EQ(v.Right, grid.LiveX() + 5);
  EXPECT_EQ(grid.LiveRowBand().Top, grid.LiveY() - 5);
  EXPECT_EQ(shown[0], (TPixelRect{v.Left - 1, v.Top, v.Right + 1, v.Bottom}));

  EXPECT_TRUE(grid.ShowOperatingPoint(TLivePoint{100, 0, 100}).empty());  // no move
  const auto moved = grid.ShowOperatingPoint(TLivePoint{200, 0, 100});
  ASSERT_EQ(moved.size(), 4u);  // old and new column band, old and new row band
  EXPECT_EQ(moved[0].Left + cp, moved[2].Left);

  // Scrolling shifts the bands in the client area.
  const std::int32_t x = grid.LiveColumnBand().Left;
  grid.SetLeftCol(3);
  EXPECT_EQ(grid.LiveColumnBand().Left, x - 2 * cp);

  EXPECT_EQ(grid.SetLiveBandWidth(0).size(), 2u);
  EXPECT_TRUE(grid.LiveColumnBand().Empty());
}

TEST_F(MapGridGeometryTest, ScrollToTheLivePointOnlyWhileConnected) {
  MakeWideMap(map, 20, 10);
  grid.Rebuild(map, 0);
  grid.SetClientSize(5 * (grid.ColWidth() + 1) + 3, 4 * (grid.RowHeight() + 1) + 3);
  grid.ShowOperatingPoint(TLivePoint{1500, 0, 0});  // column-axis index 15, row-axis index 0
  std::int32_t col = 0;
  std::int32_t row = 0;
  ASSERT_TRUE(grid.LiveCell(col, row));
  EXPECT_EQ(col, 16);
  EXPECT_EQ(row, 10);

  EXPECT_FALSE(grid.ScrollCurrentInView());
  EXPECT_FALSE(grid.ScrollCurrentCenter());
  EXPECT_EQ(grid.LeftCol(), 1);

  grid.SetLiveBandWidth(TMapGridGeometry::kLiveBandWidth);
  EXPECT_TRUE(grid.ScrollCurrentInView());
  EXPECT_EQ(grid.LeftCol(), 13);
  EXPECT_EQ(grid.TopRow(), 8);
  EXPECT_TRUE(grid.ScrollCurrentCenter());
  EXPECT_EQ(grid.LeftCol(), 15);
}

}  // namespace
}  // namespace ruz
