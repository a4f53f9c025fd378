#include <gtest/gtest.h>

#include "base/Clock.h"
#include "ui/mapedit/MapGridPaint.h"

namespace ruz {
namespace {

class CharMeasurer final : public IGridTextMeasurer {
 public:
  std::int32_t TextWidth(std::string_view text, std::int32_t) const override {
    return static_cast<std::int32_t>(text.size()) * 8;
  }
};

// X 0, 1, 2; Y 0, 1; cells 10 i + j; values -1000..1000, 1 decimal.
void MakeMap(TMapObject& map) {
  auto& info = map.Info();
  info.Axes[0] = {0, 1, 2};
  info.Axes[1] = {0, 1};
  info.ValueMin = -1000;
  info.ValueMax = 1000;
  info.ChartMin = 0;
  info.ChartMax = 100;
  info.Decimals = 1;
  map.Rows() = {{0, 1}, {10, 11}, {20, 21}};
}

TEST(MapGridPaint, CellLooksCombineSelectionMarksAndOrientation) {
  TMapObject map;
  MakeMap(map);
  FakeClock clock;
  TMapEditCore core(map, clock, nullptr);
  core.SetConnected(true);
  core.SetSelection(0, 1, 1);
  core.SetSelection(1, 0, 0);
  core.SetValueExecute(20);  // map cell (1, 0): differs from file and ECU
  ASSERT_EQ(core.CellStatus(1, 0), dpsFileModified | dpsEcuModified);

  CharMeasurer measurer;
  for (int columnAxis : {0, 1}) {
    TMapGridGeometry grid(measurer);
    grid.Rebuild(map, columnAxis);
    grid.MapToGrid(map, kWholeMap);
    TMapGridSelection selection;
    selection.SetGridSize(grid.ColCount(), grid.RowCount());
    selection.SyncFromMap(map, columnAxis);

    // The edited cell is the selected one, wherever the orientation puts it.
    const std::int32_t col = columnAxis == 0 ? grid.GridCol(1) : grid.GridCol(0);
    const std::int32_t row = columnAxis == 0 ? grid.GridRow(0) : grid.GridRow(1);
    const TGridCellLook edited = GridCellLook(grid, selection, &core, col, row);
    EXPECT_EQ(edited.Text, "   20.0");
    EXPECT_EQ(edited.Colours, (TGridColours{0xFF4545, 0x8080FF})) << columnAxis;
    EXPECT_TRUE(edited.Focus);
    EXPECT_FALSE(edited.Centred);

    // Without the core's marks it looks as any selected cell.
    EXPECT_EQ(GridCellLook(grid, selection, nullptr, col, row).Colours,
              (TGridColours{0xFF7575, 0xFFFFFF}));

    const std::int32_t otherCol = col == 1 ? 2 : 1;
    const TGridCellLook plain = GridCellLook(grid, selection, &core, otherCol, row);
    EXPECT_EQ(plain.Colours, (TGridColours{0xFFFFFF, 0x000000}));
    EXPECT_FALSE(plain.Focus);

    const TGridCellLook header = GridCellLook(grid, selection, &core, col, 0);
    EXPECT_TRUE(header.Centred);
    EXPECT_EQ(header.Colours, (TGridColours{0xFF7575, 0x800000}));
    EXPECT_EQ(GridCellLook(grid, selection, &core, otherCol, 0).Colours,
              (TGridColours{0xC0C0C0, 0x000000}));
    EXPECT_EQ(GridCellLook(grid, selection, &core, 0, 0).Colours,
              (TGridColours{0xC0C0C0, 0x000000}));
  }

  // After "Apply" the text turns black and the darker background stays.
  core.SetConnected(false);
  core.ApplyExecute();
  TMapGridGeometry grid(measurer);
  grid.Rebuild(map, 0);
  TMapGridSelection selection;
  selection.SetGridSize(grid.ColCount(), grid.RowCount());
  EXPECT_EQ(GridCellLook(grid, selection, &core, grid.GridCol(1), grid.GridRow(0)).Colours,
            (TGridColours{0xFFCFCF, 0x000000}));
}

TEST(MapGridPaint, ChartHeightFollowsThePanel) {
  const struct {
    std::int32_t chart, previous, panel, toolBar, expected;
  } cases[] = {
      {200, 400, 600, 30, 300},  // scaled with the panel
      {200, 400, 300, 30, 150}, {300, 400, 320, 30, 240},
      {390, 400, 300, 30, 260},  // kept clear of the grid tool bar
      {200, 0, 300, 30, 200},    // no previous height
      {200, 400, 400, 30, 200},  // no change
      {200, 400, 20, 30, 10},    // no room at all: only scaled
  };
  for (const auto& c : cases)
    EXPECT_EQ(ResizedChartHeight(c.chart, c.previous, c.panel, c.toolBar), c.expected)
        << c.chart << " " << c.previous << " " << c.panel;
}

}  // namespace
}  // namespace ruz
