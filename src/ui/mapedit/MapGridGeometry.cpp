/*
 * Lays the map out as a text grid with one header row and one header column. Rebuild fixes which
 * axis runs along the columns, the header texts and the column width. MapToGrid refreshes the
 * texts of a changed map rect, and rebuilds first when the axes changed. Font height and zoom set
 * the row and column sizes. The scroll position (leftCol_, topRow_, re-clamped after every size
 * change) places cells for CellRect and CellAt, and places the live operating point's bands. A
 * band change returns the pixel strips to repaint, both old and new.
 */
#include "ui/mapedit/MapGridGeometry.h"

#include <algorithm>
#include <cmath>

#include "base/Rounding.h"
#include "ui/mapedit/MapGridFormat.h"

namespace ruz {

namespace {

const std::string kNoText;

// Far beyond any grid, well inside int32: a live value far off the axes
// puts its band out of sight instead of overflowing.
constexpr double kFarPixels = 1e9;

std::int32_t Round32(double v) {
  // Clamping before rounding keeps offsets far off the axes inside int32.
  return RoundHalfEven<std::int32_t>(std::clamp(v, -kFarPixels, kFarPixels));
}

// Pixel offset of value from an axis' first point, at pitch pixels per axis
// step; false when the axis has no usable step or the result is no number.
bool AxisOffset(const std::vector<float>& axis, double value, std::int32_t pitch, double& out) {
  if (axis.size() < 2 || !std::isfinite(value)) return false;
  const double step = static_cast<double>(axis[1]) - axis[0];
  if (!std::isfinite(step) || step == 0) return false;
  // Only the first step scales the axis. Example: points 1000, 1500, value 1250, pitch 40 give 250
  // * 40 / 500 = 20 pixels.
  out = (value - axis[0]) * pitch / step;
  return !std::isnan(out);
}

// First position (1 at least) that brings first..last into a view of
// visible positions starting at pos, by the least move.
std::int32_t InViewPosition(std::int32_t first, std::int32_t last, std::int32_t pos,
                            std::int32_t visible) {
  // Example: first 10, last 12, pos 3, visible 5. Then last > 7, and min(10, 8) = 8 shows 8..12. A
  // range wider than the view starts at its first cell.
  if (first < pos) return first;
  if (last > pos + visible - 1) return std::min(first, last - visible + 1);
  return pos;
}

std::int32_t CentrePosition(std::int32_t first, std::int32_t last, std::int32_t pos,
                            std::int32_t visible) {
  const std::int32_t n = last - first + 1;
  if (n > visible && first <= pos && last >= pos + visible - 1) return pos;
  // A wider range that already fills the view stays put. Otherwise the range is centred: a single
  // cell 10 in a view of 5 gives 10 + (1 - 5) / 2 = 8, so 8..12 is shown. SetLeftCol and SetTopRow
  // then clamp the result.
  return first + (n - visible) / 2;
}

}  // namespace

TMapRect AxisRectFromMapRect(const TMapRect& rect, int columnAxis) {
  if (columnAxis == 0) return rect;
  // With Y along the columns, the rect's X and Y extents trade places.
  return TMapRect{rect.Top, rect.Left, rect.Bottom, rect.Right};
}

void TMapGridGeometry::Rebuild(const TMapObject& map, int columnAxis) {
  columnAxis_ = columnAxis == 0 ? 0 : 1;
  const auto& info = map.Info();
  columnValues_ = info.Axes[static_cast<std::size_t>(columnAxis_)];
  rowValues_ = info.Axes[static_cast<std::size_t>(RowAxis())];
  // One more than the axis points, for the header column; the header row counts the same way.
  colCount_ = static_cast<std::int32_t>(columnValues_.size()) + 1;
  rowCount_ = static_cast<std::int32_t>(rowValues_.size()) + 1;

  const std::string sample = CellWidthSample(info.ValueMin, info.ValueMax, info.Decimals);
  cellTextWidth_ = static_cast<std::int32_t>(sample.size()) - 1;
  // Kept at 1 or more, so a text measured as 0 wide still leaves a usable column.
  colWidth_ = std::max(measurer_.TextWidth(sample, fontHeight_), 1);

  // Cells are stored row-major, at row * colCount_ + col.
  cells_.assign(static_cast<std::size_t>(colCount_) * static_cast<std::size_t>(rowCount_),
                std::string());
  const std::int32_t colDecimals = AxisHeaderDecimals(columnValues_);
  for (std::int32_t c = 0; c + 1 < colCount_; ++c)
    cells_[static_cast<std::size_t>(GridCol(c))] =
        FormatHeaderText(columnValues_[static_cast<std::size_t>(c)], colDecimals);
  const std::int32_t rowDecimals = AxisHeaderDecimals(rowValues_);
  for (std::int32_t r = 0; r + 1 < rowCount_; ++r)
    cells_[static_cast<std::size_t>(GridRow(r)) * static_cast<std::size_t>(colCount_)] =
        FormatHeaderText(rowValues_[static_cast<std::size_t>(r)], rowDecimals);

  columnTitle_ = info.Titles[static_cast<std::size_t>(columnAxis_)];
  rowTitle_ = info.Titles[static_cast<std::size_t>(RowAxis())];
  // The counts may have shrunk, so the scroll position is clamped again.
  ClampScroll();
}

bool TMapGridGeometry::NeedsRebuild(const TMapObject& map, int columnAxis) const {
  const int axis = columnAxis == 0 ? 0 : 1;
  // Axis values count as well as their number: headers and the live point's
  // position come from them.
  return axis != columnAxis_ || map.Info().Axes[static_cast<std::size_t>(axis)] != columnValues_ ||
         map.Info().Axes[static_cast<std::size_t>(1 - axis)] != rowValues_;
}

TGridRect TMapGridGeometry::MapToGrid(const TMapObject& map, const TMapRect& rect) {
  TMapRect r = rect;
  if (NeedsRebuild(map, columnAxis_)) {
    Rebuild(map, columnAxis_);
    // New axes make every text stale, so the whole map is refilled; the clamping below cuts this
    // to the map's extent.
    r = kWholeMap;
  }
  const std::int32_t nc = colCount_ - 1;
  const std::int32_t nr = rowCount_ - 1;
  r.Left = std::max(r.Left, 0);
  r.Top = std::max(r.Top, 0);
  r.Right = std::min(r.Right, nc - 1);
  r.Bottom = std::min(r.Bottom, nr - 1);
  // A rect wholly off the map, or a map with no points, changes no text.
  if (r.Right < r.Left || r.Bottom < r.Top) return TGridRect{};

  const auto& rows = map.Rows();
  const std::int32_t decimals = map.Info().Decimals;
  for (std::int32_t c = r.Left; c <= r.Right; ++c) {
    for (std::int32_t w = r.Top; w <= r.Bottom; ++w) {
      // c and w are column-axis and row-axis indices, but rows is [x][y], so they trade places
      // when Y runs along the columns.
      const std::size_t x = static_cast<std::size_t>(columnAxis_ == 0 ? c : w);
      const std::size_t y = static_cast<std::size_t>(columnAxis_ == 0 ? w : c);
      std::string& text =
          cells_[static_cast<std::size_t>(GridRow(w)) * static_cast<std::size_t>(colCount_) +
                 static_cast<std::size_t>(GridCol(c))];
      // A cell that rows does not hold shows blank.
      if (x < rows.size() && y < rows[x].size())
        text = FormatCellText(rows[x][y], decimals, cellTextWidth_);
      else
        text.clear();
    }
  }
  return GridRectOf(r);
}

const std::string& TMapGridGeometry::Cell(std::int32_t col, std::int32_t row) const {
  // Outside the grid a shared empty string is returned, so the reference stays valid.
  if (col < 0 || row < 0 || col >= colCount_ || row >= rowCount_) return kNoText;
  return cells_[static_cast<std::size_t>(row) * static_cast<std::size_t>(colCount_) +
                static_cast<std::size_t>(col)];
}

bool TMapGridGeometry::MapCellOf(std::int32_t col, std::int32_t row, std::int32_t& x,
                                 std::int32_t& y) const {
  if (col < 1 || row < 1 || col >= colCount_ || row >= rowCount_) return false;
  const std::int32_t c = col - 1;
  // The row axis runs upwards. With rowCount_ 9, grid row 1 is index 7 and grid row 8 is index 0.
  const std::int32_t w = rowCount_ - 1 - row;
  x = columnAxis_ == 0 ? c : w;
  y = columnAxis_ == 0 ? w : c;
  return true;
}

TGridRect TMapGridGeometry::GridRectOf(const TMapRect& axisRect) const {
  // The rect's Bottom gives the upper grid row, because higher row-axis indices sit higher in the
  // grid.
  return TGridRect{GridCol(axisRect.Left), GridRow(axisRect.Bottom), GridCol(axisRect.Right),
                   GridRow(axisRect.Top)};
}

void TMapGridGeometry::SetLineWidth(std::int32_t width) {
  lineWidth_ = std::max(width, 0);
  ClampScroll();
}

void TMapGridGeometry::SetClientSize(std::int32_t width, std::int32_t height) {
  clientWidth_ = std::max(width, 0);
  clientHeight_ = std::max(height, 0);
  ClampScroll();
}

void TMapGridGeometry::ApplyFontHeight(std::int32_t height) {
  fontHeight_ = height;
  // Rows are 19/15 of the font height: 15 gives 19, 12 gives 15.
  rowHeight_ = RoundHalfEven<std::int32_t>(height * 19.0 / 15.0);
  colWidth_ = std::max(
      measurer_.TextWidth(std::string(static_cast<std::size_t>(cellTextWidth_), '0'), height), 1);
  // Setting the font by hand clears fitted_, which only ZoomAll(true) sets.
  fitted_ = false;
  ClampScroll();
}

bool TMapGridGeometry::ZoomIn() {
  if (fontHeight_ >= kMaxZoomFontHeight) return false;
  // The factor is 1.2, but each step grows by at least 1: 2 * 1.2 rounds to 2, so the result is 3.
  ApplyFontHeight(std::max(RoundHalfEven<std::int32_t>(fontHeight_ * 1.2), fontHeight_ + 1));
  return true;
}

bool TMapGridGeometry::ZoomOut() {
  if (fontHeight_ <= kMinZoomFontHeight) return false;
  ApplyFontHeight(std::min(RoundHalfEven<std::int32_t>(fontHeight_ / 1.2), fontHeight_ - 1));
  return true;
}

void TMapGridGeometry::ZoomAll(bool byAction) {
  // These are the row and column sizes that fill the client area, after 2 pixels of margin and the
  // line width, and never below 5.
  std::int32_t rh = std::max((clientHeight_ - 2) / rowCount_ - lineWidth_, 5);
  std::int32_t cw = std::max((clientWidth_ - 2) / colCount_ - lineWidth_, 5);
  const double ctw = std::max(cellTextWidth_, 1);
  const std::int32_t h = std::max(RoundHalfEven<std::int32_t>(cw / ctw * 19.0 / 15.0 * 2.0), 5);
  if (rh <= h)
    cw = std::max(RoundHalfEven<std::int32_t>(rh * ctw * 15.0 / 19.0 / 2.0), 1);
  else
    rh = h;
  rowHeight_ = rh;
  colWidth_ = cw;
  fontHeight_ = std::max(RoundHalfEven<std::int32_t>(rh * 15.0 / 19.0), 1);
  if (byAction) fitted_ = true;
  ClampScroll();
}

std::int32_t TMapGridGeometry::VisibleCols() const {
  // The header column takes one pitch; at least one data column always counts as visible.
  return std::max((clientWidth_ - ColPitch()) / ColPitch(), 1);
}

std::int32_t TMapGridGeometry::VisibleRows() const {
  return std::max((clientHeight_ - RowPitch()) / RowPitch(), 1);
}

// Column 0 is the fixed header, so scrolling starts at 1.
std::int32_t TMapGridGeometry::MaxLeftCol() const { return std::max(colCount_ - VisibleCols(), 1); }

std::int32_t TMapGridGeometry::MaxTopRow() const { return std::max(rowCount_ - VisibleRows(), 1); }

void TMapGridGeometry::SetLeftCol(std::int32_t col) { leftCol_ = std::clamp(col, 1, MaxLeftCol()); }

void TMapGridGeometry::SetTopRow(std::int32_t row) { topRow_ = std::clamp(row, 1, MaxTopRow()); }

TMapGridGeometry::TScrollBars TMapGridGeometry::FitScrollBars(std::int32_t width,
                                                              std::int32_t height,
                                                              std::int32_t thickness) {
  TScrollBars bars;
  // The trial sizes below must not move the scroll position.
  const std::int32_t left = leftCol_;
  const std::int32_t top = topRow_;
  // One bar takes room from the other direction: settle in a few rounds.
  for (int round = 0; round < 3; ++round) {
    SetClientSize(width - (bars.Vertical ? thickness : 0),
                  height - (bars.Horizontal ? thickness : 0));
    const TScrollBars need{MaxLeftCol() > 1, MaxTopRow() > 1};
    if (need.Horizontal == bars.Horizontal && need.Vertical == bars.Vertical) break;
    // Bars are only ever added, so the rounds cannot swing back and forth.
    bars.Horizontal = bars.Horizontal || need.Horizontal;
    bars.Vertical = bars.Vertical || need.Vertical;
  }
  leftCol_ = left;
  topRow_ = top;
  // Sized once more with the settled bars, so the restored position is clamped to them.
  SetClientSize(width - (bars.Vertical ? thickness : 0),
                height - (bars.Horizontal ? thickness : 0));
  return bars;
}

void TMapGridGeometry::ClampScroll() {
  SetLeftCol(leftCol_);
  SetTopRow(topRow_);
}

bool TMapGridGeometry::ScrollInView(const TGridRect& cells) {
  if (cells.Empty()) return false;
  const std::int32_t oldLeft = leftCol_;
  const std::int32_t oldTop = topRow_;
  SetLeftCol(InViewPosition(cells.Left, cells.Right, leftCol_, VisibleCols()));
  SetTopRow(InViewPosition(cells.Top, cells.Bottom, topRow_, VisibleRows()));
  return leftCol_ != oldLeft || topRow_ != oldTop;
}

bool TMapGridGeometry::ScrollCenter(const TGridRect& cells) {
  if (cells.Empty()) return false;
  const std::int32_t oldLeft = leftCol_;
  const std::int32_t oldTop = topRow_;
  SetLeftCol(CentrePosition(cells.Left, cells.Right, leftCol_, VisibleCols()));
  SetTopRow(CentrePosition(cells.Top, cells.Bottom, topRow_, VisibleRows()));
  return leftCol_ != oldLeft || topRow_ != oldTop;
}

TPixelRect TMapGridGeometry::CellRect(std::int32_t col, std::int32_t row) const {
  if (col < 0 || row < 0 || col >= colCount_ || row >= rowCount_) return {};
  // A data cell scrolled out of view has no rect, while the header row and column stay fixed.
  // Example: leftCol_ 3, col 5, pitch 40 give x = 120.
  if ((col > 0 && col < leftCol_) || (row > 0 && row < topRow_)) return {};
  const std::int32_t x = col == 0 ? 0 : ColPitch() * (col - leftCol_ + 1);
  const std::int32_t y = row == 0 ? 0 : RowPitch() * (row - topRow_ + 1);
  return TPixelRect{x, y, x + colWidth_, y + rowHeight_};
}

bool TMapGridGeometry::CellAt(std::int32_t x, std::int32_t y, std::int32_t& col,
                              std::int32_t& row) const {
  if (x < 0 || y < 0) return false;
  // The inverse of CellRect: the first pitch is the header, and beyond it the scrolled-away
  // columns are counted back in.
  const std::int32_t c = x < ColPitch() ? 0 : leftCol_ + (x - ColPitch()) / ColPitch();
  const std::int32_t r = y < RowPitch() ? 0 : topRow_ + (y - RowPitch()) / RowPitch();
  if (c >= colCount_ || r >= rowCount_) return false;
  col = c;
  row = r;
  return true;
}

TPixelRect TMapGridGeometry::LiveColumnBand() const {
  if (liveBandWidth_ == 0) return {};
  // liveX_ is measured in the unscrolled grid. Columns scrolled away are taken off, and the band
  // is centred on the point.
  const std::int32_t x = liveX_ - (leftCol_ - 1) * ColPitch() - liveBandWidth_ / 2;
  // The band reaches the client's height or the whole grid's, whichever is larger.
  return TPixelRect{x, 0, x + liveBandWidth_, std::max(clientHeight_, RowPitch() * rowCount_)};
}

TPixelRect TMapGridGeometry::LiveRowBand() const {
  if (liveBandWidth_ == 0) return {};
  const std::int32_t y = liveY_ - (topRow_ - 1) * RowPitch() - liveBandWidth_ / 2;
  return TPixelRect{0, y, std::max(clientWidth_, ColPitch() * colCount_), y + liveBandWidth_};
}

std::vector<TPixelRect> TMapGridGeometry::BandStrips() const {
  if (liveBandWidth_ == 0) return {};
  // One pixel more on each side: a wide pen's edge may be anti-aliased.
  TPixelRect v = LiveColumnBand();
  TPixelRect h = LiveRowBand();
  v.Left -= 1;
  v.Right += 1;
  h.Top -= 1;
  h.Bottom += 1;
  return {v, h};
}

std::vector<TPixelRect> TMapGridGeometry::SetLiveBandWidth(std::int32_t width) {
  width = std::max(width, 0);
  // The same width changes nothing. Otherwise the strips returned cover the bands before and
  // after; width 0 hides them.
  if (width == liveBandWidth_) return {};
  std::vector<TPixelRect> strips = BandStrips();
  liveBandWidth_ = width;
  for (const TPixelRect& s : BandStrips()) strips.push_back(s);
  return strips;
}

std::vector<TPixelRect> TMapGridGeometry::ShowOperatingPoint(const TLivePoint& point) {
  const double u = columnAxis_ == 0 ? point.X : point.Y;
  const double w = columnAxis_ == 0 ? point.Y : point.X;
  double d = 0;
  std::int32_t x = 0;
  if (std::isfinite(u)) {
    // An axis of one point (or a zero step) has no scale: the band stays on
    // the first column.
    x = (3 * colWidth_) / 2;
    if (AxisOffset(columnValues_, u, ColPitch(), d)) x += Round32(d);
  }
  std::int32_t y = (3 * rowHeight_) / 2;
  if (AxisOffset(rowValues_, w, RowPitch(), d))
    y = RowPitch() * rowCount_ - Round32(d) - rowHeight_ / 2;

  // An unmoved point needs no repaint.
  if (x == liveX_ && y == liveY_) return {};
  std::vector<TPixelRect> strips = BandStrips();
  liveX_ = x;
  liveY_ = y;
  for (const TPixelRect& s : BandStrips()) strips.push_back(s);
  return strips;
}

bool TMapGridGeometry::LiveCell(std::int32_t& col, std::int32_t& row) const {
  if (colCount_ < 2 || rowCount_ < 2) return false;
  // liveX_ and liveY_ are unscrolled, so dividing by the pitch gives grid indices directly;
  // clamping keeps them on data cells. Example: liveX_ 60 at pitch 40 gives column 1.
  col = std::clamp(liveX_ / ColPitch(), 1, colCount_ - 1);
  row = std::clamp(liveY_ / RowPitch(), 1, rowCount_ - 1);
  return true;
}

bool TMapGridGeometry::ScrollCurrentInView() {
  std::int32_t col = 0;
  std::int32_t row = 0;
  // With no bands shown (width 0) nothing scrolls.
  if (liveBandWidth_ == 0 || !LiveCell(col, row)) return false;
  return ScrollInView(TGridRect{col, row, col, row});
}

bool TMapGridGeometry::ScrollCurrentCenter() {
  std::int32_t col = 0;
  std::int32_t row = 0;
  if (liveBandWidth_ == 0 || !LiveCell(col, row)) return false;
  return ScrollCenter(TGridRect{col, row, col, row});
}

}  // namespace ruz
