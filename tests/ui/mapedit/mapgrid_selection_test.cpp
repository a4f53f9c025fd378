#include <gtest/gtest.h>

#include "ui/mapedit/MapGridInput.h"

namespace ruz {
namespace {

// nx X points, ny Y points; the selection as given.
void MakeMap(TMapObject& map, int nx, int ny) {
  auto& info = map.Info();
  info.Axes[0].assign(static_cast<std::size_t>(nx), 0.0f);
  info.Axes[1].assign(static_cast<std::size_t>(ny), 0.0f);
  for (int i = 0; i < nx; ++i) info.Axes[0][static_cast<std::size_t>(i)] = static_cast<float>(i);
  for (int j = 0; j < ny; ++j) info.Axes[1][static_cast<std::size_t>(j)] = static_cast<float>(j);
  map.Rows().assign(static_cast<std::size_t>(nx), std::vector<float>(static_cast<std::size_t>(ny)));
}

// A grid of 6 data columns and 4 data rows.
class MapGridSelectionTest : public ::testing::Test {
 protected:
  void SetUp() override { sel.SetGridSize(7, 5); }
  TMapGridSelection sel;
};

TEST_F(MapGridSelectionTest, HeadersSelectWholeRowsColumnsOrAll) {
  const struct {
    std::int32_t col, row;
    TGridRect selection;
  } cases[] = {
      {0, 0, {1, 1, 6, 4}},  // corner: all data cells
      {0, 3, {1, 3, 6, 3}},  // row header: its row
      {4, 0, {4, 1, 4, 4}},  // column header: its column
      {2, 2, {2, 2, 2, 2}},  // data cell: itself
  };
  for (const auto& c : cases) {
    sel.MouseDown(c.col, c.row);
    EXPECT_EQ(sel.Selection(), c.selection) << c.col << "," << c.row;
    sel.MouseUp();
  }
  EXPECT_FALSE(sel.MouseDown(2, 2));  // the same selection again
  EXPECT_FALSE(sel.MouseDown(9, 1));  // beyond the grid
  EXPECT_EQ(sel.Selection(), (TGridRect{2, 2, 2, 2}));
}

TEST_F(MapGridSelectionTest, DraggingExtendsFromWhereItStarted) {
  sel.MouseDown(0, 3);
  EXPECT_TRUE(sel.MouseMove(0, 1));
  EXPECT_EQ(sel.Selection(), (TGridRect{1, 1, 6, 3}));
  EXPECT_FALSE(sel.MouseMove(3, 4));  // off the header column: no change
  EXPECT_TRUE(sel.MouseMove(0, 4));
  EXPECT_EQ(sel.Selection(), (TGridRect{1, 3, 6, 4}));
  sel.MouseUp();
  EXPECT_FALSE(sel.MouseMove(0, 1));

  sel.MouseDown(5, 0);
  sel.MouseMove(2, 0);
  EXPECT_EQ(sel.Selection(), (TGridRect{2, 1, 5, 4}));
  EXPECT_FALSE(sel.MouseMove(0, 2));
  sel.MouseUp();

  sel.MouseDown(4, 2);
  sel.MouseMove(2, 4);
  EXPECT_EQ(sel.Selection(), (TGridRect{2, 2, 4, 4}));
  // Over a header or beyond the grid the range stops at the data cells.
  sel.MouseMove(0, 0);
  EXPECT_EQ(sel.Selection(), (TGridRect{1, 1, 4, 2}));
  sel.MouseMove(50, 50);
  EXPECT_EQ(sel.Selection(), (TGridRect{4, 2, 6, 4}));
}

TEST_F(MapGridSelectionTest, CursorsOverTheHeaders) {
  EXPECT_EQ(sel.CursorAt(0, 0), TGridCursor::Corner);
  EXPECT_EQ(sel.CursorAt(3, 0), TGridCursor::ColumnHeader);
  EXPECT_EQ(sel.CursorAt(0, 2), TGridCursor::RowHeader);
  EXPECT_EQ(sel.CursorAt(3, 2), TGridCursor::Default);
  EXPECT_EQ(static_cast<int>(TGridCursor::ColumnHeader), 501);
  EXPECT_EQ(static_cast<int>(TGridCursor::RowHeader), 502);
  EXPECT_EQ(static_cast<int>(TGridCursor::Corner), 503);
}

TEST_F(MapGridSelectionTest, SelectedHeadersAndCells) {
  sel.MouseDown(2, 2);
  sel.MouseMove(3, 3);
  EXPECT_TRUE(sel.HeaderSelected(2, 0));
  EXPECT_TRUE(sel.HeaderSelected(3, 0));
  EXPECT_FALSE(sel.HeaderSelected(4, 0));
  EXPECT_TRUE(sel.HeaderSelected(0, 3));
  EXPECT_FALSE(sel.HeaderSelected(0, 1));
  EXPECT_FALSE(sel.HeaderSelected(0, 0));
  EXPECT_TRUE(sel.CellSelected(3, 2));
  EXPECT_FALSE(sel.CellSelected(1, 2));
  EXPECT_FALSE(sel.CellSelected(0, 2));
}

TEST_F(MapGridSelectionTest, GridSelectionBecomesTheMapsInBothOrientations) {
  TMapObject map;
  MakeMap(map, 6, 4);  // X along the 6 columns
  map.Info().Selection = {TMapSelection{0, 0, 2}, TMapSelection{0, 0, 1}};
  sel.MouseDown(2, 1);
  sel.MouseMove(4, 2);
  sel.DeferredUpdate(map, 0);
  // Columns 2..4 are X 1..3; rows 1..2 (top) are Y 3..2.
  EXPECT_EQ(map.Info().Selection[0], (TMapSelection{1, 3, 2}));
  EXPECT_EQ(map.Info().Selection[1], (TMapSelection{2, 3, 1}));
  EXPECT_EQ(sel.LastSelection(), sel.Selection());

  TMapObject turned;
  MakeMap(turned, 4, 6);  // Y along the 6 columns
  sel.DeferredUpdate(turned, 1);
  EXPECT_EQ(turned.Info().Selection[1].Start, 1);
  EXPECT_EQ(turned.Info().Selection[1].End, 3);
  EXPECT_EQ(turned.Info().Selection[0].Start, 2);
  EXPECT_EQ(turned.Info().Selection[0].End, 3);
}

TEST_F(MapGridSelectionTest, MapSelectionBecomesTheGridsClamped) {
  TMapObject map;
  MakeMap(map, 6, 4);
  map.Info().Selection = {TMapSelection{1, 3, 0}, TMapSelection{0, 1, 0}};
  sel.SyncFromMap(map, 0);
  EXPECT_EQ(sel.Selection(), (TGridRect{2, 3, 4, 4}));

  // Back into the map unchanged.
  const auto before = map.Info().Selection;
  sel.DeferredUpdate(map, 0);
  EXPECT_EQ(map.Info().Selection, before);

  // Factory selections may point past the axes.
  map.Info().Selection = {TMapSelection{4, 40, 0}, TMapSelection{2, 99, 0}};
  sel.SyncFromMap(map, 0);
  EXPECT_EQ(sel.Selection(), (TGridRect{5, 1, 6, 2}));

  TMapObject empty;
  sel.SetGridSize(1, 1);
  sel.SyncFromMap(empty, 0);
  EXPECT_TRUE(sel.Selection().Empty());
  EXPECT_FALSE(sel.MouseDown(0, 0));
}

TEST_F(MapGridSelectionTest, OnlyChangedHeaderStripsRepaint) {
  TMapObject map;
  MakeMap(map, 6, 4);
  sel.MouseDown(2, 2);
  sel.MouseMove(5, 3);
  EXPECT_EQ(sel.DeferredUpdate(map, 0), (THeaderStrips{2, 5, 2, 3}));  // nothing before

  sel.MouseMove(6, 3);  // one more column
  EXPECT_EQ(sel.DeferredUpdate(map, 0), (THeaderStrips{6, 6, 0, -1}));
  sel.MouseMove(4, 4);  // two columns fewer, one row more
  EXPECT_EQ(sel.DeferredUpdate(map, 0), (THeaderStrips{5, 6, 4, 4}));
  sel.MouseUp();
  EXPECT_TRUE(sel.DeferredUpdate(map, 0).Empty());

  // Disjoint ranges: the span covering both.
  sel.MouseDown(6, 1);
  EXPECT_EQ(sel.DeferredUpdate(map, 0), (THeaderStrips{2, 6, 1, 4}));

  map.Info().Selection = {TMapSelection{0, 0, 0}, TMapSelection{3, 3, 0}};
  EXPECT_EQ(sel.SyncFromMap(map, 0), (THeaderStrips{1, 6, 0, -1}));
  EXPECT_EQ(sel.Selection(), (TGridRect{1, 1, 1, 1}));
}

TEST_F(MapGridSelectionTest, FocusFollowsTheMouseOrTheTopLeftCell) {
  EXPECT_FALSE(sel.Focused(1, 1));  // nothing selected yet
  sel.MouseDown(4, 2);
  sel.MouseMove(2, 3);
  EXPECT_TRUE(sel.Focused(2, 3));
  EXPECT_FALSE(sel.Focused(4, 2));
  sel.MouseMove(0, 0);  // over the corner: the nearest data cell
  EXPECT_TRUE(sel.Focused(1, 1));
  sel.MouseUp();
  sel.MouseDown(0, 3);
  EXPECT_TRUE(sel.Focused(1, 3));

  TMapObject map;
  MakeMap(map, 6, 4);
  map.Info().Selection = {TMapSelection{2, 4, 0}, TMapSelection{1, 2, 0}};
  sel.SyncFromMap(map, 0);
  EXPECT_TRUE(sel.Focused(3, 2));
}

TEST_F(MapGridSelectionTest, SmallerGridKeepsTheSelectionInside) {
  sel.MouseDown(6, 4);
  sel.SetGridSize(4, 3);
  EXPECT_EQ(sel.Selection(), (TGridRect{3, 2, 3, 2}));
  EXPECT_TRUE(sel.Focused(3, 2));
  EXPECT_FALSE(sel.Dragging());

  // An empty selection stays empty in a new grid.
  TMapGridSelection fresh;
  fresh.SetGridSize(5, 5);
  EXPECT_TRUE(fresh.Selection().Empty());
}

}  // namespace
}  // namespace ruz
