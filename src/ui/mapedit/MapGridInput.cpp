/*
 * Keeps the grid's selection as an inclusive rectangle of data cells (columns and rows 1 and up),
 * with a focus cell and a drag mode that MouseDown sets and MouseMove reads until MouseUp. Only
 * Select writes selection_; it clamps the rectangle to the data cells and reports whether the
 * rectangle changed. Remember compares the selection with the last remembered one to find the
 * header strips to repaint. DeferredUpdate and SyncFromMap call it after writing the selection
 * into the map or reading it back, converting grid rows with rowCount_ - 1 - index.
 */
#include "ui/mapedit/MapGridInput.h"

#include <algorithm>

namespace ruz {

namespace {

// The part of first..last of two ranges whose membership differs.
void ChangedSpan(std::int32_t aFirst, std::int32_t aLast, std::int32_t bFirst, std::int32_t bLast,
                 std::int32_t& first, std::int32_t& last) {
  // The result starts empty (First > Last) and stays empty when the ranges are equal or both are
  // empty.
  first = 0;
  last = -1;
  if (aFirst == bFirst && aLast == bLast) return;
  const bool aEmpty = aLast < aFirst;
  const bool bEmpty = bLast < bFirst;
  if (aEmpty && bEmpty) return;
  if (aEmpty) {
    first = bFirst;
    last = bLast;
  } else if (bEmpty) {
    first = aFirst;
    last = aLast;
  } else {
    // Cells between the two starts and between the two ends changed; the
    // span from the first to the last of them covers both.
    first = std::min(aFirst, bFirst);
    last = std::max(aLast, bLast);
    // With a shared start, only the cells past the shorter end changed: 2..5 against 2..7 gives
    // 6..7. With a shared end, only the cells before the later start changed.
    if (aFirst == bFirst) first = std::min(aLast, bLast) + 1;
    if (aLast == bLast) last = std::max(aFirst, bFirst) - 1;
  }
}

// Negative values become 0 and values above INT16_MAX become INT16_MAX before the narrowing cast,
// so the cast never wraps.
std::int16_t ToSelectionIndex(std::int32_t v) {
  return static_cast<std::int16_t>(std::clamp<std::int32_t>(v, 0, INT16_MAX));
}

}  // namespace

void TMapGridSelection::SetGridSize(std::int32_t colCount, std::int32_t rowCount) {
  colCount_ = std::max(colCount, 1);
  rowCount_ = std::max(rowCount, 1);
  // These copies let Select clamp the old focus into the resized selection. A focus of 0 (none)
  // clamps to the selection's top left.
  const std::int32_t col = focusCol_;
  const std::int32_t row = focusRow_;
  Select(selection_, &col, &row);
  // Any drag in progress ends here.
  drag_ = Drag::None;
}

TGridRect TMapGridSelection::ClampToData(TGridRect r) const {
  // With fewer than two columns or rows there are no data cells. Otherwise each edge is pulled
  // into 1..count-1, so a rectangle over a header or beyond the grid shrinks to the nearest data
  // cells instead of becoming empty.
  if (colCount_ < 2 || rowCount_ < 2 || r.Empty()) return TGridRect{};
  r.Left = std::clamp(r.Left, 1, colCount_ - 1);
  r.Right = std::clamp(r.Right, 1, colCount_ - 1);
  r.Top = std::clamp(r.Top, 1, rowCount_ - 1);
  r.Bottom = std::clamp(r.Bottom, 1, rowCount_ - 1);
  return r;
}

bool TMapGridSelection::CellSelected(std::int32_t col, std::int32_t row) const {
  return col >= 1 && row >= 1 && selection_.Contains(col, row);
}

bool TMapGridSelection::HeaderSelected(std::int32_t col, std::int32_t row) const {
  if (row == 0 && col >= 1)
    return !selection_.Empty() && col >= selection_.Left && col <= selection_.Right;
  if (col == 0 && row >= 1)
    return !selection_.Empty() && row >= selection_.Top && row <= selection_.Bottom;
  return false;
}

bool TMapGridSelection::Focused(std::int32_t col, std::int32_t row) const {
  // A focusCol_ of 0 means no focus, so no cell matches, not even one in column 0.
  return focusCol_ > 0 && col == focusCol_ && row == focusRow_;
}

bool TMapGridSelection::Select(const TGridRect& r, const std::int32_t* focusCol,
                               const std::int32_t* focusRow) {
  const TGridRect clamped = ClampToData(r);
  if (clamped.Empty()) {
    focusCol_ = focusRow_ = 0;
  } else if (focusCol != nullptr && focusRow != nullptr) {
    focusCol_ = std::clamp(*focusCol, clamped.Left, clamped.Right);
    focusRow_ = std::clamp(*focusRow, clamped.Top, clamped.Bottom);
  } else {
    focusCol_ = clamped.Left;
    focusRow_ = clamped.Top;
  }
  // The focus is updated even when the rectangle is unchanged, but the result reports only a
  // changed rectangle.
  if (clamped == selection_) return false;
  selection_ = clamped;
  return true;
}

bool TMapGridSelection::MouseDown(std::int32_t col, std::int32_t row) {
  // A click outside the grid, or on a grid without data cells, changes nothing, not even the drag
  // mode or the anchor.
  if (colCount_ < 2 || rowCount_ < 2 || col < 0 || row < 0 || col >= colCount_ || row >= rowCount_)
    return false;
  const std::int32_t lastCol = colCount_ - 1;
  const std::int32_t lastRow = rowCount_ - 1;
  anchorCol_ = col;
  anchorRow_ = row;
  // A click on the corner selects everything but starts no drag.
  if (col == 0 && row == 0) {
    drag_ = Drag::None;
    return Select(TGridRect{1, 1, lastCol, lastRow});
  }
  if (col == 0) {
    drag_ = Drag::Rows;
    return Select(TGridRect{1, row, lastCol, row});
  }
  if (row == 0) {
    drag_ = Drag::Columns;
    return Select(TGridRect{col, 1, col, lastRow});
  }
  drag_ = Drag::Cells;
  return Select(TGridRect{col, row, col, row}, &col, &row);
}

bool TMapGridSelection::MouseMove(std::int32_t col, std::int32_t row) {
  const std::int32_t lastCol = colCount_ - 1;
  const std::int32_t lastRow = rowCount_ - 1;
  switch (drag_) {
    case Drag::None:
      return false;
    case Drag::Rows:
      if (col != 0 || row < 1) return false;  // only along the header column
      return Select(TGridRect{1, std::min(anchorRow_, row), lastCol, std::max(anchorRow_, row)});
    case Drag::Columns:
      if (row != 0 || col < 1) return false;  // only along the header row
      return Select(TGridRect{std::min(anchorCol_, col), 1, std::max(anchorCol_, col), lastRow});
    case Drag::Cells:
      // The pointer over a header or beyond the grid keeps the range at the
      // edge of the data cells.
      return Select(TGridRect{std::min(anchorCol_, col), std::min(anchorRow_, row),
                              std::max(anchorCol_, col), std::max(anchorRow_, row)},
                    &col, &row);
  }
  return false;
}

TGridCursor TMapGridSelection::CursorAt(std::int32_t col, std::int32_t row) const {
  // The header cursors apply only within the grid's columns or rows; every other cell gets
  // Default.
  if (col == 0 && row == 0) return TGridCursor::Corner;
  if (row == 0 && col > 0 && col < colCount_) return TGridCursor::ColumnHeader;
  if (col == 0 && row > 0 && row < rowCount_) return TGridCursor::RowHeader;
  return TGridCursor::Default;
}

THeaderStrips TMapGridSelection::Remember() {
  THeaderStrips strips;
  // For example, remembered columns 2..5 and current columns 2..7 give ColFirst 6 and ColLast 7.
  ChangedSpan(last_.Left, last_.Right, selection_.Left, selection_.Right, strips.ColFirst,
              strips.ColLast);
  ChangedSpan(last_.Top, last_.Bottom, selection_.Top, selection_.Bottom, strips.RowFirst,
              strips.RowLast);
  if (last_.Empty() != selection_.Empty()) {
    // One of them selects nothing: every header of the other changes.
    const TGridRect& some = selection_.Empty() ? last_ : selection_;
    strips = THeaderStrips{some.Left, some.Right, some.Top, some.Bottom};
  }
  // The current selection becomes the reference for the next comparison.
  last_ = selection_;
  return strips;
}

THeaderStrips TMapGridSelection::DeferredUpdate(TMapObject& map, int columnAxis) {
  const THeaderStrips strips = Remember();
  // last_ is updated even for an empty selection, but the map's selection is left as it was.
  if (selection_.Empty()) return strips;
  const std::size_t colAxis = columnAxis == 0 ? 0 : 1;
  auto& sel = map.Info().Selection;
  // Grid column c shows column-axis index c - 1.
  sel[colAxis].Start = ToSelectionIndex(selection_.Left - 1);
  sel[colAxis].End = ToSelectionIndex(selection_.Right - 1);
  // Grid rows count down from the top, so the bottom row gives the smaller index: with rowCount_
  // 5, rows 1..2 give Start 2 and End 3.
  sel[1 - colAxis].Start = ToSelectionIndex(rowCount_ - 1 - selection_.Bottom);
  sel[1 - colAxis].End = ToSelectionIndex(rowCount_ - 1 - selection_.Top);
  return strips;
}

THeaderStrips TMapGridSelection::SyncFromMap(const TMapObject& map, int columnAxis) {
  const int colAxis = columnAxis == 0 ? 0 : 1;
  // An axis without points leaves no data cells, so the selection is cleared.
  if (map.Info().Axes[static_cast<std::size_t>(colAxis)].empty() ||
      map.Info().Axes[static_cast<std::size_t>(1 - colAxis)].empty()) {
    Select(TGridRect{});
  } else {
    const TMapSelection c = map.ClampedSelection(colAxis);
    const TMapSelection r = map.ClampedSelection(1 - colAxis);
    // This is the inverse of DeferredUpdate: the row axis' End becomes the top grid row. It uses
    // rowCount_ as last passed to SetGridSize.
    Select(TGridRect{c.Start + 1, rowCount_ - 1 - r.End, c.End + 1, rowCount_ - 1 - r.Start});
  }
  return Remember();
}

}  // namespace ruz
