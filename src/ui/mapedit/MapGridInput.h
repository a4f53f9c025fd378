#pragma once

// The map editor grid's selection without a window: mouse down, drag and up
// on data cells and headers, the cursor over the headers, and the exchange
// between the grid's selection and the map's selection. GUI thread only.

#include <cstdint>

#include "ecu/maps/MapObject.h"
#include "ui/mapedit/MapGridGeometry.h"

namespace ruz {

// Cursor over the grid with no button down; the numbers are the screen's
// cursor numbers of the three arrows.
enum class TGridCursor : std::int32_t {
  Default = 0,
  ColumnHeader = 501,  // "DOWNARROW"
  RowHeader = 502,     // "RIGHTARROW"
  Corner = 503,        // "DOWNRIGHTARROW"
};

// Header columns and rows whose selected look changed, to be repainted;
// First > Last when none.
struct THeaderStrips {
  std::int32_t ColFirst = 0;
  std::int32_t ColLast = -1;
  std::int32_t RowFirst = 0;
  std::int32_t RowLast = -1;
  bool Empty() const { return ColLast < ColFirst && RowLast < RowFirst; }
  bool operator==(const THeaderStrips&) const = default;
};

class TMapGridSelection {
 public:
  // The grid's size (after every rebuild); the selection is kept inside it.
  void SetGridSize(std::int32_t colCount, std::int32_t rowCount);
  std::int32_t ColCount() const { return colCount_; }
  std::int32_t RowCount() const { return rowCount_; }

  // The grid's current selection (data cells only) and the one last taken
  // over into the map.
  const TGridRect& Selection() const { return selection_; }
  const TGridRect& LastSelection() const { return last_; }
  bool CellSelected(std::int32_t col, std::int32_t row) const;
  // A header is selected when its column (or, in column 0, its row) lies in
  // the selection; the corner never is.
  bool HeaderSelected(std::int32_t col, std::int32_t row) const;
  // The cell that carries the focus rectangle: the data cell last under the
  // mouse while selecting cells, else the selection's top left cell.
  bool Focused(std::int32_t col, std::int32_t row) const;

  // Mouse down on a cell: a data cell starts a range; the corner selects all
  // data cells, a row header its row, a column header its column. True when
  // the selection changed (then the window takes it over: DeferredUpdate).
  bool MouseDown(std::int32_t col, std::int32_t row);
  // Moving with the button down extends the range from the cell where it
  // started; after a row header it extends the rows, after a column header
  // the columns. True when the selection changed.
  bool MouseMove(std::int32_t col, std::int32_t row);
  void MouseUp() { drag_ = Drag::None; }
  bool Dragging() const { return drag_ != Drag::None; }
  // With no button down.
  TGridCursor CursorAt(std::int32_t col, std::int32_t row) const;

  // WMDeferredUpdate: the grid selection becomes the map's selection on both
  // axes (softness kept) and is remembered. Returns the header strips whose
  // look changed. The window then has the edit core rebuild both profiles.
  THeaderStrips DeferredUpdate(TMapObject& map, int columnAxis);
  // SyncGridSelection: the grid selection from the map's selection (clamped
  // to the axes), remembered. Returns the header strips whose look changed.
  THeaderStrips SyncFromMap(const TMapObject& map, int columnAxis);

 private:
  enum class Drag { None, Cells, Rows, Columns };

  TGridRect ClampToData(TGridRect r) const;
  // The focus moves to the selection's top left, or to focus when given.
  bool Select(const TGridRect& r, const std::int32_t* focusCol = nullptr,
              const std::int32_t* focusRow = nullptr);
  THeaderStrips Remember();

  std::int32_t colCount_ = 1;
  std::int32_t rowCount_ = 1;
  TGridRect selection_;
  TGridRect last_;
  Drag drag_ = Drag::None;
  std::int32_t anchorCol_ = 1;
  std::int32_t anchorRow_ = 1;
  std::int32_t focusCol_ = 0;  // 0: no focus (no data cells)
  std::int32_t focusRow_ = 0;
};

}  // namespace ruz
