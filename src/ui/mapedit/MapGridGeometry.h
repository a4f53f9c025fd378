#pragma once

// The map editor grid's layout without a window: which map cell each grid
// cell shows and its text, the column widths and row heights at the grid's
// font height, zoom and fit, scrolling, the cell under a pixel, and where the
// live operating point's bands lie. Pixels are measured against an abstract
// text measurer so that tests need no display. GUI thread only.
//
// Grid coordinates: column 0 and row 0 are the headers. Column-axis index c is
// grid column c + 1; row-axis index r is grid row RowCount - 1 - r, so the
// highest row-axis value is at the top.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "ecu/maps/MapObject.h"
#include "ui/mapedit/MapEditCore.h"

namespace ruz {

// Width in pixels of a text in the grid's font at a given font height.
class IGridTextMeasurer {
 public:
  virtual std::int32_t TextWidth(std::string_view text, std::int32_t fontHeight) const = 0;

 protected:
  ~IGridTextMeasurer() = default;
};

// Grid cells, inclusive.
struct TGridRect {
  std::int32_t Left = 0;
  std::int32_t Top = 0;
  std::int32_t Right = -1;
  std::int32_t Bottom = -1;
  bool Empty() const { return Right < Left || Bottom < Top; }
  bool Contains(std::int32_t col, std::int32_t row) const {
    return col >= Left && col <= Right && row >= Top && row <= Bottom;
  }
  bool operator==(const TGridRect&) const = default;
};

// Pixels in the grid's client area; Right and Bottom exclusive.
struct TPixelRect {
  std::int32_t Left = 0;
  std::int32_t Top = 0;
  std::int32_t Right = 0;
  std::int32_t Bottom = 0;
  bool Empty() const { return Right <= Left || Bottom <= Top; }
  bool operator==(const TPixelRect&) const = default;
};

// The whole map in column-axis and row-axis indices.
inline constexpr TMapRect kWholeMap{0, 0, INT32_MAX, INT32_MAX};

// A rectangle of map indices (X, Y) as column-axis and row-axis indices.
TMapRect AxisRectFromMapRect(const TMapRect& rect, int columnAxis);

class TMapGridGeometry {
 public:
  static constexpr std::int32_t kDesignFontHeight = 15;
  static constexpr std::int32_t kDesignRowHeight = 19;
  static constexpr std::int32_t kMaxZoomFontHeight = 30;
  static constexpr std::int32_t kMinZoomFontHeight = 4;
  // Band width while the ECU is connected.
  static constexpr std::int32_t kLiveBandWidth = 10;

  explicit TMapGridGeometry(const IGridTextMeasurer& measurer) : measurer_(measurer) {}

  // --- Layout and texts (RebuildGrid, MapToGrid) ---

  // Headers, cell text width, column width, sizes and empty cell texts for
  // the map's current axes with columnAxis (0 X, 1 Y) along the columns.
  void Rebuild(const TMapObject& map, int columnAxis);
  // The grid no longer matches the map's axes (either dimension).
  bool NeedsRebuild(const TMapObject& map, int columnAxis) const;
  // Writes the texts of the cells in rect (column-axis indices Left..Right,
  // row-axis indices Top..Bottom, clamped to the axes), rebuilding first when
  // the axes changed. Returns the grid cells to repaint (all of them after a
  // rebuild); empty when nothing lies inside. Missing cells of a short row
  // show no text.
  TGridRect MapToGrid(const TMapObject& map, const TMapRect& rect);

  std::int32_t ColCount() const { return colCount_; }
  std::int32_t RowCount() const { return rowCount_; }
  int ColumnAxis() const { return columnAxis_; }
  int RowAxis() const { return 1 - columnAxis_; }
  std::int32_t CellTextWidth() const { return cellTextWidth_; }
  // "" outside the grid.
  const std::string& Cell(std::int32_t col, std::int32_t row) const;
  const std::string& ColumnTitle() const { return columnTitle_; }
  const std::string& RowTitle() const { return rowTitle_; }

  std::int32_t GridCol(std::int32_t columnIndex) const { return columnIndex + 1; }
  std::int32_t GridRow(std::int32_t rowIndex) const { return rowCount_ - 1 - rowIndex; }
  // The map cell (X index x, Y index y) a data cell shows; false for headers
  // and cells outside the grid.
  bool MapCellOf(std::int32_t col, std::int32_t row, std::int32_t& x, std::int32_t& y) const;
  // Grid cells of a rectangle of column-axis and row-axis indices (unclamped).
  TGridRect GridRectOf(const TMapRect& axisRect) const;

  // --- Sizes, zoom and fit ---

  std::int32_t FontHeight() const { return fontHeight_; }
  std::int32_t RowHeight() const { return rowHeight_; }
  std::int32_t ColWidth() const { return colWidth_; }
  std::int32_t LineWidth() const { return lineWidth_; }
  void SetLineWidth(std::int32_t width);
  // The grid's client area in pixels.
  void SetClientSize(std::int32_t width, std::int32_t height);
  std::int32_t ClientWidth() const { return clientWidth_; }
  std::int32_t ClientHeight() const { return clientHeight_; }

  // actGridZoom / actGridUnzoom: false when the font is already at its limit.
  // Both switch fitting off.
  bool ZoomIn();
  bool ZoomOut();
  // actGridZoomAll (byAction) and the refit after a resize (fitting stays as
  // it is): cells sized so that the whole grid fits the client area.
  void ZoomAll(bool byAction);
  bool Fitted() const { return fitted_; }
  void SetFitted(bool fitted) { fitted_ = fitted; }

  // --- Scrolling ---

  // Which scroll bars a grid widget of width x height pixels needs, with bars
  // thickness pixels thick; the client size becomes what the bars leave.
  struct TScrollBars {
    bool Horizontal = false;
    bool Vertical = false;
  };
  TScrollBars FitScrollBars(std::int32_t width, std::int32_t height, std::int32_t thickness);

  // First data column and row in view, 1 at least.
  std::int32_t LeftCol() const { return leftCol_; }
  std::int32_t TopRow() const { return topRow_; }
  // Clamped to 1..the last position that keeps the grid full.
  void SetLeftCol(std::int32_t col);
  void SetTopRow(std::int32_t row);
  // Data columns and rows wholly in view; 1 at least.
  std::int32_t VisibleCols() const;
  std::int32_t VisibleRows() const;
  std::int32_t MaxLeftCol() const;
  std::int32_t MaxTopRow() const;
  // actGridScrollInView: the least scroll that brings cells into view.
  // actGridScrollCenter: centres them unless they are larger than the view
  // and already cover it. True when the scroll position changed.
  bool ScrollInView(const TGridRect& cells);
  bool ScrollCenter(const TGridRect& cells);

  // Where a cell lies in the client area, scrolled; empty when scrolled out
  // or outside the grid.
  TPixelRect CellRect(std::int32_t col, std::int32_t row) const;
  // The cell under a client pixel (a grid line counts to the cell before
  // it); false beyond the last cell.
  bool CellAt(std::int32_t x, std::int32_t y, std::int32_t& col, std::int32_t& row) const;

  // --- Live operating point ---

  // 10 while the ECU is connected, 0 otherwise (no bands). Returns the band
  // strips to repaint.
  std::vector<TPixelRect> SetLiveBandWidth(std::int32_t width);
  std::int32_t LiveBandWidth() const { return liveBandWidth_; }
  // Moves the bands to the map's live point (X, value, Y). Returns the client
  // strips of the old and new bands to repaint; none when nothing moved or
  // no bands are drawn.
  std::vector<TPixelRect> ShowOperatingPoint(const TLivePoint& point);
  // Position of the bands in the whole (unscrolled) grid.
  std::int32_t LiveX() const { return liveX_; }
  std::int32_t LiveY() const { return liveY_; }
  // The bands in client pixels as the painter draws them (pen centred on the
  // line, LiveBandWidth wide); empty when no bands are drawn.
  TPixelRect LiveColumnBand() const;
  TPixelRect LiveRowBand() const;
  // The data cell under the live point (clamped to the data cells).
  bool LiveCell(std::int32_t& col, std::int32_t& row) const;
  // actGridScrollCurrentInView / actGridScrollCurrentCenter: as ScrollInView
  // and ScrollCenter for the live point's cell; nothing while the band width
  // is 0.
  bool ScrollCurrentInView();
  bool ScrollCurrentCenter();

 private:
  std::int32_t ColPitch() const { return colWidth_ + lineWidth_; }
  std::int32_t RowPitch() const { return rowHeight_ + lineWidth_; }
  void ClampScroll();
  void ApplyFontHeight(std::int32_t height);
  std::vector<TPixelRect> BandStrips() const;

  const IGridTextMeasurer& measurer_;
  int columnAxis_ = 0;
  std::int32_t colCount_ = 1;
  std::int32_t rowCount_ = 1;
  std::int32_t cellTextWidth_ = 1;
  std::vector<std::string> cells_;  // [row * colCount_ + col]
  std::string columnTitle_;
  std::string rowTitle_;
  std::vector<float> columnValues_;  // the column axis' points at the last rebuild
  std::vector<float> rowValues_;

  std::int32_t fontHeight_ = kDesignFontHeight;
  std::int32_t rowHeight_ = kDesignRowHeight;
  std::int32_t colWidth_ = 64;
  std::int32_t lineWidth_ = 1;
  std::int32_t clientWidth_ = 0;
  std::int32_t clientHeight_ = 0;
  bool fitted_ = false;
  std::int32_t leftCol_ = 1;
  std::int32_t topRow_ = 1;

  std::int32_t liveBandWidth_ = 0;
  std::int32_t liveX_ = 0;
  std::int32_t liveY_ = 0;
};

}  // namespace ruz
