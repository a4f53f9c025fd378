/*
 * Computes the map editor's line chart without a window: series built from a TMapObject,
 * value-to-pixel conversion, the selection band and its drags, legend rows, zoom actions, the
 * widget layout, tick steps, a 3-D projection and the profile strip points. TMapChartGeometry
 * holds the shared state: copies of both axes, the series, the plot rectangle and the two ranges.
 * BuildSeries must run before SelectionBand, PointAt, ZoomDefault or ZoomAll have points to work
 * on. SetPlotRect and the ranges must be set before any pixel conversion. UpdateValues patches
 * cells in place and falls back to BuildSeries when the map's axes changed, while the free
 * functions take all their inputs as arguments and keep no state.
 */
#include "ui/mapedit/MapChart.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>

#include "base/Rounding.h"

namespace ruz {

namespace {

// Pixels stay within this so that a wild value never overflows.
constexpr double kPixelLimit = 1e6;

// NaN returns 0 because clamp cannot order it. Infinities and anything beyond ±1e6 are clamped
// before RoundHalfEven, so the int32 result cannot overflow: 3e9 becomes 1000000.
std::int32_t PixelRound(double v) {
  if (std::isnan(v)) return 0;
  return RoundHalfEven<std::int32_t>(std::clamp(v, -kPixelLimit, kPixelLimit));
}

// Axis 0 picks the map's X axis and any other value its Y axis. The returned reference points into
// the map, so it must not outlive it.
const std::vector<float>& AxisOf(const TMapObject& map, int axis) {
  return axis == 0 ? map.XAxis() : map.YAxis();
}

// Turns chart (column c, row r) into the map's rows[x][y] indexing: with columnAxis 0 the column
// is x, otherwise the roles swap. A missing or short row sets present false and yields 0, which
// callers use to stop or skip.
float CellOf(const TMapObject& map, int columnAxis, std::size_t c, std::size_t r, bool& present) {
  const std::size_t x = columnAxis == 0 ? c : r;
  const std::size_t y = columnAxis == 0 ? r : c;
  const auto& rows = map.Rows();
  present = x < rows.size() && y < rows[x].size();
  return present ? rows[x][y] : 0.0f;
}

}  // namespace

// Takes the first point at or above value among the first n-1 points as k, defaults to the last
// segment, then interpolates in segment k-1..k. Example axis {0, 10, 20}: value 15 gives k 2,
// (15-10)/10 + 1 = 1.5; value 30 gives 3; value -5 gives k 1 and -0.5.
double AxisIndexOf(const std::vector<float>& axis, double value) {
  const auto n = static_cast<std::int64_t>(axis.size());
  if (n < 2 || !std::isfinite(value)) return 0;
  std::int64_t k = n - 1;
  for (std::int64_t i = 0; i < n - 1; ++i) {
    if (axis[static_cast<std::size_t>(i)] >= value) {
      k = i;
      break;
    }
  }
  // A value at or before the first point finds k 0; raising it to 1 keeps k-1 a valid index and
  // extrapolates along the first segment.
  k = std::max<std::int64_t>(k, 1);
  const double lo = axis[static_cast<std::size_t>(k - 1)];
  const double hi = axis[static_cast<std::size_t>(k)];
  // Equal neighbours divide by zero here; the isfinite test turns that result into 0.
  const double r = (value - lo) / (hi - lo) + static_cast<double>(k - 1);
  return std::isfinite(r) ? r : 0;
}

// Byte 0 is red, byte 1 green and byte 2 blue, and the top byte is kept. Example 0x0000FF: 255 * 7
// / 8 = 223, giving 0x0000DF.
std::int32_t DarkenColor(std::int32_t colour) {
  if (colour < 0) return colour;
  const auto c = static_cast<std::uint32_t>(colour);
  const std::uint32_t r = (c & 0xFF) * 7 / 8;
  const std::uint32_t g = ((c >> 8) & 0xFF) * 7 / 8;
  const std::uint32_t b = ((c >> 16) & 0xFF) * 7 / 8;
  return static_cast<std::int32_t>((c & 0xFF000000u) | (b << 16) | (g << 8) | r);
}

TChartRange MakeAxisRange(double aMin, double aMax, const TChartRange& current) {
  if (!std::isfinite(aMin) || !std::isfinite(aMax)) return current;
  // Example: 50..50 becomes 49.9995..50. For 0..0, |0| / 100000 is 0, so the second test below
  // falls back to -1e-5..0.
  if (aMin >= aMax) {
    aMin = aMax - std::fabs(aMax) / 100000;
    // An axis at 0 would collapse to a single value.
    if (aMin >= aMax) aMin = aMax - 1e-5;
  }
  return TChartRange{aMin, aMax};
}

std::string SeriesTitle(float value, std::int32_t decimals) {
  // Scales by 10^decimals (decimals clamped to 0..15), rounds to an integer and scales back;
  // to_chars then prints the shortest round-trip text. Example 3.14159f with 2 decimals: 314.159 →
  // 314 → 3.14, printed "3.14".
  const double scale = std::pow(10.0, std::clamp(decimals, 0, 15));
  double v = std::nearbyint(static_cast<double>(value) * scale) / scale;
  if (!std::isfinite(v)) v = value;
  char buf[64];
  const auto res = std::to_chars(buf, buf + sizeof buf, v);
  return std::string(buf, res.ptr);
}

// --- Series ---

void TMapChartGeometry::BuildSeries(const TMapObject& map, int columnAxis) {
  // The axes are copied so that NeedsRebuild can compare them with the map's current axes later.
  columnValues_ = AxisOf(map, columnAxis);
  rowValues_ = AxisOf(map, 1 - columnAxis);
  // Titles index 0 goes to the column title when the column axis is 0, otherwise index 1; the
  // legend takes the other title.
  columnTitle_ = map.Info().Titles[columnAxis == 0 ? 0 : 1];
  legendTitle_ = map.Info().Titles[columnAxis == 0 ? 1 : 0];
  // Clearing before the resize drops every old point, so each series is built afresh by
  // emplace_back.
  series_.clear();
  series_.resize(rowValues_.size());
  for (std::size_t r = 0; r < rowValues_.size(); ++r) {
    TChartSeries& s = series_[r];
    s.Title = SeriesTitle(rowValues_[r], map.Info().Decimals);
    for (std::size_t c = 0; c < columnValues_.size(); ++c) {
      bool present = false;
      const float v = CellOf(map, columnAxis, c, r, present);
      // A short row ends its series at the first missing cell, so a point's index always equals
      // its column index.
      if (!present) break;
      s.Points.emplace_back(columnValues_[c], v);
    }
  }
  // The selection flags are set again because the series vector was just replaced.
  UpdateSelection(map, columnAxis);
}

bool TMapChartGeometry::NeedsRebuild(const TMapObject& map, int columnAxis) const {
  // Element-by-element comparison of the stored copies with the map's axes. Changing columnAxis
  // shows up here unless both axes hold equal values.
  return columnValues_ != AxisOf(map, columnAxis) || rowValues_ != AxisOf(map, 1 - columnAxis);
}

void TMapChartGeometry::UpdateValues(const TMapObject& map, int columnAxis, const TMapRect& rect) {
  if (NeedsRebuild(map, columnAxis)) {
    BuildSeries(map, columnAxis);
    return;
  }
  // rect is in map X/Y terms, so its horizontal bounds are the column bounds only when the column
  // axis is 0. Example: columnAxis 1 with Left 2..Right 3 and Top 0..Bottom 5 gives columns 0..5
  // and rows 2..3.
  const std::int32_t cFirst = columnAxis == 0 ? rect.Left : rect.Top;
  const std::int32_t cLast = columnAxis == 0 ? rect.Right : rect.Bottom;
  const std::int32_t rFirst = columnAxis == 0 ? rect.Top : rect.Left;
  const std::int32_t rLast = columnAxis == 0 ? rect.Bottom : rect.Right;
  // 64-bit counters keep ++r from overflowing when a bound is INT32_MAX. Starting at 0 and
  // stopping at the series or point count skips indices outside the chart. A rect whose last index
  // is below its first touches nothing.
  for (std::int64_t r = std::max(rFirst, 0);
       r <= rLast && r < static_cast<std::int64_t>(series_.size()); ++r) {
    auto& points = series_[static_cast<std::size_t>(r)].Points;
    for (std::int64_t c = std::max(cFirst, 0);
         c <= cLast && c < static_cast<std::int64_t>(points.size()); ++c) {
      bool present = false;
      const float v = CellOf(map, columnAxis, static_cast<std::size_t>(c),
                             static_cast<std::size_t>(r), present);
      // A cell that has vanished from the map leaves the point's old value in place. Points that
      // BuildSeries cut off are never added here.
      if (present) points[static_cast<std::size_t>(c)].second = v;
    }
  }
}

void TMapChartGeometry::UpdateSelection(const TMapObject& map, int columnAxis) {
  // The row-axis selection comes from the axis other than the column axis. Series r is selected
  // when r lies in Start..End inclusive, so an End below Start selects none.
  const TMapSelection sel = map.ClampedSelection(1 - columnAxis);
  for (std::size_t r = 0; r < series_.size(); ++r) {
    const auto k = static_cast<std::int32_t>(r);
    series_[r].Selected = k >= sel.Start && k <= sel.End;
  }
}

// --- Axes and pixels ---

std::int32_t TMapChartGeometry::XPixel(double value) const {
  // Min maps to plot_.Left and Max to plot_.Right - 1, the last pixel inside the exclusive
  // rectangle. Example: Left 10, Right 111, range 0..100: value 50 gives 10 + 50 * 100 / 100 = 60.
  const double span = horizontal_.Max - horizontal_.Min;
  return PixelRound(plot_.Left + (value - horizontal_.Min) * (plot_.Right - 1 - plot_.Left) / span);
}

std::int32_t TMapChartGeometry::YPixel(double value) const {
  const double span = vertical_.Max - vertical_.Min;
  // Inverted because screen y grows downwards: Min lands on Bottom - 1 and Max on Top.
  return PixelRound(plot_.Bottom - 1 -
                    (value - vertical_.Min) * (plot_.Bottom - 1 - plot_.Top) / span);
}

double TMapChartGeometry::XValue(std::int32_t pixel) const {
  // Inverse of XPixel without rounding. A plot one pixel wide or less returns Min instead of
  // dividing by zero, and YValue does the same for height.
  const std::int32_t w = plot_.Right - 1 - plot_.Left;
  if (w <= 0) return horizontal_.Min;
  return horizontal_.Min + (pixel - plot_.Left) * (horizontal_.Max - horizontal_.Min) / w;
}

double TMapChartGeometry::YValue(std::int32_t pixel) const {
  const std::int32_t h = plot_.Bottom - 1 - plot_.Top;
  if (h <= 0) return vertical_.Min;
  return vertical_.Min + (plot_.Bottom - 1 - pixel) * (vertical_.Max - vertical_.Min) / h;
}

// --- Selection band, drags, points ---

TSelectionBand TMapChartGeometry::SelectionBand(std::int32_t first, std::int32_t last) const {
  // Each band edge lies halfway between a selected column's pixel and its neighbour's. At an axis
  // end it lies half the spacing of the outermost pair beyond the point. Example: columns at 10,
  // 30 and 50, selection 1..1: Left 20, Right 40, Middle 30.
  TSelectionBand band;
  const auto n = static_cast<std::int32_t>(columnValues_.size());
  if (n == 0) return band;
  first = std::clamp(first, 0, n - 1);
  // Clamping last to at least first turns a reversed range into a single column.
  last = std::clamp(last, first, n - 1);
  const auto x = [&](std::int32_t i) { return XPixel(columnValues_[static_cast<std::size_t>(i)]); };
  // Half a spacing beyond an end of the axis; a single point gets a few
  // pixels so that the band stays visible.
  const std::int32_t spacing = n >= 2 ? x(1) - x(0) : 2 * kChartEdgeGrip;
  const std::int32_t lastSpacing = n >= 2 ? x(n - 1) - x(n - 2) : 2 * kChartEdgeGrip;
  band.Left = first > 0 ? (x(first - 1) + x(first)) / 2 : x(0) - spacing / 2;
  band.Right = last < n - 1 ? (x(last) + x(last + 1)) / 2 : x(n - 1) + lastSpacing / 2;
  band.Middle = (band.Left + band.Right) / 2;
  band.Valid = true;
  return band;
}

TChartDragMode TMapChartGeometry::HitTest(std::int32_t x, std::int32_t y,
                                          const TSelectionBand& band) const {
  // Only rows inside the plot count. The first edge is tested first, then the last edge, then the
  // middle, so where the grips overlap on a narrow band the first edge wins: band 20..26, x 23
  // gives FirstEdge.
  if (!band.Valid || y < plot_.Top || y >= plot_.Bottom) return TChartDragMode::None;
  if (std::abs(x - band.Left) <= kChartEdgeGrip) return TChartDragMode::FirstEdge;
  if (std::abs(x - band.Right) <= kChartEdgeGrip) return TChartDragMode::LastEdge;
  if (std::abs(x - band.Middle) <= kChartEdgeGrip) return TChartDragMode::Move;
  return TChartDragMode::None;
}

std::pair<std::int32_t, std::int32_t> TMapChartGeometry::DragSelection(TChartDragMode mode,
                                                                       double f, std::int32_t first,
                                                                       std::int32_t last,
                                                                       std::int32_t lastIndex) {
  // A negative lastIndex means no points; with it, or with a non-finite f, the selection is
  // returned unchanged.
  if (lastIndex < 0 || !std::isfinite(f)) return {first, last};
  // Far outside the axis every drag ends at an end; keep the rounding in range.
  f = std::clamp(f, -1.0, static_cast<double>(lastIndex) + 1.0);
  switch (mode) {
    case TChartDragMode::FirstEdge:
      // The first edge sits half a column left of its column, so f + 0.5 rounded names the column
      // whose left boundary is nearest: f 1.6 gives 2. Last is pushed up if the edge passes it.
      // LastEdge mirrors this with f - 0.5.
      first = std::clamp(RoundHalfEven<std::int32_t>(f + 0.5), 0, lastIndex);
      if (last < first) last = first;
      break;
    case TChartDragMode::LastEdge:
      last = std::clamp(RoundHalfEven<std::int32_t>(f - 0.5), 0, lastIndex);
      if (first > last) first = last;
      break;
    case TChartDragMode::Move: {
      // f is the band's new middle, so 2f is the target first + last. Half of delta moves each
      // end, which keeps the width. Example: 1..3, f 4.2: g 8.4 → 8, delta 4, giving 3..5.
      const double g = std::min(std::max(f, 0.0) * 2, 2.0 * lastIndex);
      const std::int32_t delta = RoundHalfEven<std::int32_t>(g) - (first + last);
      first += delta / 2;
      last += delta / 2;
      break;
    }
    case TChartDragMode::None:
      break;
  }
  return {first, last};
}

bool TMapChartGeometry::PointAt(std::int32_t x, std::int32_t y, std::int32_t& series,
                                std::int32_t& index, bool selectedOnly) const {
  // Walks the series from the last down and the points left to right, returning the first hit. The
  // test is a 9×9 pixel square in screen space, so how close the mouse must be in values depends
  // on the zoom.
  for (std::size_t s = series_.size(); s-- > 0;) {
    if (selectedOnly && !series_[s].Selected) continue;
    const auto& points = series_[s].Points;
    for (std::size_t i = 0; i < points.size(); ++i) {
      if (std::abs(XPixel(points[i].first) - x) <= kChartMarkerHalf &&
          std::abs(YPixel(points[i].second) - y) <= kChartMarkerHalf) {
        series = static_cast<std::int32_t>(s);
        index = static_cast<std::int32_t>(i);
        return true;
      }
    }
  }
  return false;
}

// --- Zoom ---

void TMapChartGeometry::ZoomDefault(const TMapObject& map) {
  SetVertical(map.Info().ChartMin, map.Info().ChartMax);
  // With no column values the horizontal range keeps its previous value.
  if (!columnValues_.empty()) SetHorizontal(columnValues_.front(), columnValues_.back());
}

void TMapChartGeometry::ZoomAll(const TMapObject& map) {
  // With no finite cells, lo and hi stay at ±1e10 and d becomes negative, which takes the
  // chart-range branch.
  double lo = 1e10;
  double hi = -1e10;
  for (const auto& row : map.Rows()) {
    for (float v : row) {
      if (!std::isfinite(v)) continue;
      lo = std::min<double>(lo, v);
      hi = std::max<double>(hi, v);
    }
  }
  const double d = hi - lo;
  // A span below one unit of the map's last decimal also counts as flat: with 2 decimals, d 0.005
  // has log10 ≈ -2.3 < -2.
  if (d < 1e-6 || std::log10(d) < -map.Info().Decimals) {
    SetVertical(map.Info().ChartMin, map.Info().ChartMax);
  } else {
    // Example: cells 10..30 give d 20 and a vertical range of 8..32.
    SetVertical(lo - 0.1 * d, hi + 0.1 * d);
  }
  if (!columnValues_.empty()) {
    const double first = columnValues_.front();
    const double last = columnValues_.back();
    // A margin from the axis' own span, so that the last points stay inside.
    SetHorizontal(first, last + (last - first) / 20);
  }
}

void TMapChartGeometry::ZoomOut() {
  // Half the span on each side doubles it: 0..10 becomes -5..15.
  const double h = (horizontal_.Max - horizontal_.Min) / 2;
  const double v = (vertical_.Max - vertical_.Min) / 2;
  SetHorizontal(horizontal_.Min - h, horizontal_.Max + h);
  SetVertical(vertical_.Min - v, vertical_.Max + v);
}

void TMapChartGeometry::ZoomIn(double x, double value) {
  // The new span is two thirds of the old one, centred on the point: 0..30 around 5 becomes
  // -5..15.
  const double h = (horizontal_.Max - horizontal_.Min) / 3;
  const double v = (vertical_.Max - vertical_.Min) / 3;
  SetHorizontal(x - h, x + h);
  SetVertical(value - v, value + v);
}

// --- Legend ---

double TChartLegend::RowHeight() const {
  // The absolute value is used because LayoutChart stores FontHeight negative. The floor of 1
  // keeps RowAt from dividing by zero. Example: -12 gives 16.
  return std::max(1.0, std::abs(static_cast<double>(FontHeight)) * 4 / 3);
}

std::int32_t TChartLegend::RowAt(std::int32_t y, std::int32_t count) const {
  if (count <= 0) return -1;
  // Rows count up from Bottom. The number of rows above Bottom, minus half a row and rounded,
  // gives the row whose middle is nearest. Example: Bottom 200, height 16, y 190: 0.125 → row 0; y
  // 170: 1.375 → row 1.
  const double r = (Bottom - y) / RowHeight() - 0.5;
  return std::clamp(PixelRound(r), 0, count - 1);
}

std::int32_t TChartLegend::RowTop(std::int32_t r) const {
  // Row r spans Bottom - (r + 1) * h up to Bottom - r * h. Row 0 with Bottom 200 and h 16 starts
  // at 184.
  return PixelRound(Bottom - (r + 1) * RowHeight());
}

TLegendPick LegendClick(std::int32_t r, bool extend, std::int32_t first, std::int32_t last) {
  // A plain click selects r alone and anchors there. Extending 2..6: row 5 gives 2..5 anchored at
  // 2 because 10 ≥ 8; row 3 gives 3..6 anchored at 6; a row beyond an end grows the selection to
  // it.
  if (!extend) return TLegendPick{r, r, r};
  // The end nearer to r moves; the other one is kept and anchors the drag.
  if (2 * r >= first + last) return TLegendPick{first, std::max(r, first), first};
  return TLegendPick{std::min(r, last), last, last};
}

TLegendPick LegendDrag(std::int32_t anchor, std::int32_t r) {
  // The smaller of anchor and r always comes first, whichever way the drag goes.
  return TLegendPick{std::min(anchor, r), std::max(anchor, r), anchor};
}

// --- Layout ---

std::int32_t VerticalTickRoom(std::int32_t lineHeight) { return lineHeight * 3 / 2; }

TChartLayout LayoutChart(const TChartLayoutInput& in) {
  TChartLayout l;
  // LineHeight is at least 1 and the sizes at least 0, so odd inputs still give a layout instead
  // of negative arithmetic.
  const std::int32_t lh = std::max(in.LineHeight, 1);
  const std::int32_t w = std::max(in.Width, 0);
  const std::int32_t h = std::max(in.Height, 0);

  // Left: the value title, the tick texts, the left handle, then the plot.
  l.ValueTitle = {2, 0, 2 + lh + 2, 0};
  l.TickLabels = {l.ValueTitle.Right + 2, 0, l.ValueTitle.Right + 2 + in.TickLabelWidth + 2, 0};
  l.PivotLeft = {l.TickLabels.Right + 2, 0, l.TickLabels.Right + 2 + kPivotShort, 0};
  // Right: the legend, the row profile strip, the right handle.
  const std::int32_t legendWidth = std::max(in.LegendTextWidth, 0) + 24 + 8;
  l.Legend.Right = w - 2;
  l.Legend.Left = l.Legend.Right - legendWidth;
  l.ProfileV = {l.Legend.Left - 4 - kChartStrip, 0, l.Legend.Left - 4, h};
  l.PivotRight = {l.ProfileV.Left - 2 - kPivotShort, 0, l.ProfileV.Left - 2, 0};

  TChartRect& plot = l.Plot;
  plot.Left = l.PivotLeft.Right + 3;
  plot.Top = kChartStrip + 4;
  // The plot keeps at least 10 pixels each way, so in a tiny widget it can overlap the handles or
  // run past the widget.
  plot.Right = std::max(plot.Left + 10, l.PivotRight.Left - 3);
  // Below: the tick texts, the column-axis title and the centre handle.
  plot.Bottom = std::max(plot.Top + 10, h - 2 * lh - 26);
  l.ProfileH = {0, 0, std::max(l.ProfileV.Left, 0), kChartStrip};

  l.ValueTitle.Top = l.TickLabels.Top = plot.Top;
  l.ValueTitle.Bottom = l.TickLabels.Bottom = plot.Bottom;
  // The side handles are centred vertically on the plot. The centre handle below sits 10 pixels
  // above the widget's bottom, centred on the plot.
  const std::int32_t pivotTop = (plot.Top + plot.Bottom - kPivotLong) / 2;
  for (TChartRect* r : {&l.PivotLeft, &l.PivotRight}) {
    r->Top = pivotTop;
    r->Bottom = pivotTop + kPivotLong;
  }
  const std::int32_t cx = (plot.Left + plot.Right - kPivotLong) / 2;
  l.PivotCenter = {cx, h - 10 - kPivotShort, cx + kPivotLong, h - 10};

  // The legend's heading on top, its rows below, all inside the widget.
  l.LegendTitleBaseline = 2 + lh * 3 / 4;
  l.Legend.Top = 2 + lh + 2;
  const std::int32_t rows = std::max(in.Rows, 0);
  const std::int32_t room = std::max(h - 2 - l.Legend.Top, 0);
  std::int32_t fontHeight = std::max(lh * 3 / 4, 1);  // rows of one text line
  // Rows fit when rows * fontHeight * 4 / 3 ≤ room, tested in integers. Example: room 300, 30
  // rows, lh 16: 1440 > 900, so fontHeight = 900 / 120 = 7 and rows are 9.33 pixels high.
  if (rows > 0 && rows * fontHeight * 4 > room * 3) fontHeight = std::max(room * 3 / (4 * rows), 1);
  l.Legend.FontHeight = -fontHeight;
  l.Legend.Bottom =
      l.Legend.Top + static_cast<std::int32_t>(std::ceil(rows * l.Legend.RowHeight() - 1e-9));
  // A title needs about two thirds of a line to be read.
  const double textRow = std::max(lh * 2 / 3, 1);
  // Example: lh 16 gives textRow 10; with rows 9.33 high, ceil(1.07) = 2, so every second title is
  // written.
  l.LegendTextEvery =
      std::max(1, static_cast<std::int32_t>(std::ceil(textRow / l.Legend.RowHeight() - 1e-9)));
  return l;
}

TChartSize ChartMinimumSize(const TChartLayoutInput& in) {
  const std::int32_t lh = std::max(in.LineHeight, 1);
  // The layout is the plot plus fixed margins: measured on a large chart.
  TChartLayoutInput big = in;
  big.Width = big.Height = 100000;
  const TChartLayout l = LayoutChart(big);
  // Example: lh 13, TickLabelWidth 40: height max(39 + 26, 3 * 19) = 65, width max(65, 3 * 53) =
  // 159.
  const std::int32_t minPlotHeight = std::max(kPivotLong + 2 * lh, 3 * VerticalTickRoom(lh));
  const std::int32_t minPlotWidth =
      std::max(kPivotLong + 2 * lh, 3 * (std::max(in.TickLabelWidth, 0) + lh));
  // The margins are the large layout minus its plot; adding the minimum plot gives the total size.
  return TChartSize{big.Width - (l.Plot.Right - l.Plot.Left) + minPlotWidth,
                    big.Height - (l.Plot.Bottom - l.Plot.Top) + minPlotHeight};
}

double ChartTickStep(double span, double pixels, int maxCount,
                     const std::function<double(double step)>& labelRoom) {
  // Spans that are zero, negative, NaN or infinite get step 1.
  if (!(span > 0) || !std::isfinite(span)) return 1;
  const double raw = span / std::max(maxCount, 1);
  // Snaps span / maxCount to 1, 2, 5 or 10 times its power of ten. Example: span 73, maxCount 10:
  // raw 7.3, f 7.3 → 5, step 5.
  double mag = std::pow(10.0, std::floor(std::log10(raw)));
  const double f = raw / mag;
  int factor = f < 1.5 ? 1 : f < 3.5 ? 2 : f < 7.5 ? 5 : 10;
  if (factor == 10) {
    factor = 1;
    mag *= 10;
  }
  // Up the steps 1, 2, 5, 10, ... until the labels have room; a step past
  // the whole span leaves a tick or none, which is all that fits.
  for (int i = 0; i < 64 && pixels > 0; ++i) {
    const double step = factor * mag;
    if (step >= span || step / span * pixels >= labelRoom(step)) break;
    factor = factor == 1 ? 2 : factor == 2 ? 5 : 10;
    if (factor == 10) {
      factor = 1;
      mag *= 10;
    }
  }
  return factor * mag;
}

// --- 3-D view ---

TChart3DProjection::TChart3DProjection(const TChart3DView& view, const TChartRect& plot,
                                       std::int32_t count, const TChartRect& frame)
    : plot_(plot), count_(std::max(count, 0)) {
  constexpr double kPi = 3.14159265358979323846;
  const double width = std::max(plot.Right - plot.Left, 1);
  // Depth in pixels: width 400 and Depth 40 give 160. cz_ at half of it makes the scene turn about
  // the middle of the series stack.
  depth_ = std::clamp(view.Depth, 0, TChart3DView::kDepthMax) / 100.0 * width;
  cx_ = (plot.Left + plot.Right) / 2.0;
  cy_ = (plot.Top + plot.Bottom) / 2.0;
  cz_ = depth_ / 2;
  const double r =
      std::clamp(view.Rotation, -TChart3DView::kRotationMax, TChart3DView::kRotationMax) * kPi /
      180;
  const double e = std::clamp(view.Elevation, 0, TChart3DView::kElevationMax) * kPi / 180;
  cosR_ = std::cos(r);
  sinR_ = std::sin(r);
  cosE_ = std::cos(e);
  sinE_ = std::sin(e);
  perspective_ = std::clamp(view.Perspective, 0, TChart3DView::kPerspectiveMax) / 100.0;
  // The position times 5 percent: 19 gives 0.95.
  zoom_ = std::clamp(view.Zoom, TChart3DView::kZoomMin, TChart3DView::kZoomMax) * 5 / 100.0;
  // The viewer stands two scene widths in front of the centre.
  eye_ = 2 * std::max(width, depth_);
  // At 100 % the turned scene just fills the plot, whatever the angles.
  double x0 = 1e300, x1 = -1e300, y0 = 1e300, y1 = -1e300;
  // The eight corners of the plot box projected without scaling give the bounding box the fit must
  // hold.
  for (const double x : {static_cast<double>(plot.Left), static_cast<double>(plot.Right)})
    for (const double y : {static_cast<double>(plot.Top), static_cast<double>(plot.Bottom)})
      for (const double z : {0.0, depth_}) {
        const TPointF q = Unscaled(x, y, z);
        x0 = std::min(x0, q.X);
        x1 = std::max(x1, q.X);
        y0 = std::min(y0, q.Y);
        y1 = std::max(y1, q.Y);
      }
  midX_ = (x0 + x1) / 2;
  midY_ = (y0 + y1) / 2;
  // An empty or inverted frame falls back to the plot.
  const TChartRect& f = frame.Right > frame.Left && frame.Bottom > frame.Top ? frame : plot;
  frameX_ = (f.Left + f.Right) / 2.0;
  frameY_ = (f.Top + f.Bottom) / 2.0;
  const double fw = std::max(f.Right - f.Left, 1);
  const double fh = std::max(f.Bottom - f.Top, 1);
  // The largest uniform scale that puts the bounding box inside the frame; 1e-9 guards a box with
  // no extent.
  const double fit = std::min(fw / std::max(x1 - x0, 1e-9), fh / std::max(y1 - y0, 1e-9));
  scale_ = fit * zoom_;
}

double TChart3DProjection::SeriesDepth(std::int32_t k) const {
  if (count_ <= 0) return 0;
  // k is clamped to 0..count - 1, so series 0 lies on the front plane and the last one never
  // reaches full depth. Example: depth 160, count 4 gives 0, 40, 80, 120.
  return std::clamp(k, 0, count_ - 1) * depth_ / count_;
}

TPointF TChart3DProjection::Unscaled(double x, double y, double z) const {
  // Centred, turned about the vertical axis, then tilted towards the viewer.
  const double px = x - cx_;
  const double py = y - cy_;
  const double pz = z - cz_;
  // The turn about the vertical axis mixes x with z and leaves y alone. The tilt below then mixes
  // y with the turned z.
  const double rx = px * cosR_ + pz * sinR_;
  const double rz = -px * sinR_ + pz * cosR_;
  const double ey = py * cosE_ - rz * sinE_;
  const double ez = py * sinE_ + rz * cosE_;
  // Far points shrink towards the centre, more with more perspective.
  const double f = 1 / (1 + perspective_ * ez / eye_);
  return TPointF{rx * f, ey * f};
}

TPointF TChart3DProjection::Project(double x, double y, double z) const {
  const TPointF q = Unscaled(x, y, z);
  // The bounding-box centre moves to the frame's centre and the offset is scaled, so the fit and
  // the zoom act about the middle.
  return TPointF{frameX_ + (q.X - midX_) * scale_, frameY_ + (q.Y - midY_) * scale_};
}

double TChart3DProjection::Distance(double z) const {
  // The depth after turning, taken at the plot's centre.
  return (z - cz_) * cosR_ * cosE_;
}

std::vector<std::int32_t> TChart3DProjection::BackToFront() const {
  std::vector<std::int32_t> order(static_cast<std::size_t>(count_));
  for (std::int32_t k = 0; k < count_; ++k) order[static_cast<std::size_t>(k)] = k;
  // Sorted by falling distance, farthest first. The stable sort keeps index order for ties, which
  // all series have when depth_ is 0.
  std::stable_sort(order.begin(), order.end(), [this](std::int32_t a, std::int32_t b) {
    return Distance(SeriesDepth(a)) > Distance(SeriesDepth(b));
  });
  return order;
}

// --- Profile strips ---

std::vector<TProfilePoint> ProfileHPoints(
    const TMapChartGeometry& chart, const std::vector<std::pair<std::int32_t, float>>& weights) {
  std::vector<TProfilePoint> out;
  const auto& values = chart.ColumnValues();
  for (const auto& [index, w] : weights) {
    // Indices outside the column axis are skipped, so the result can be shorter than weights.
    if (index < 0 || static_cast<std::size_t>(index) >= values.size()) continue;
    out.push_back(
        {chart.XPixel(values[static_cast<std::size_t>(index)]), 22 - PixelRound(w * 20.0)});
  }
  return out;
}

std::vector<TProfilePoint> ProfileVPoints(
    const TChartLegend& legend, std::int32_t legendBottomInStrip,
    const std::vector<std::pair<std::int32_t, float>>& weights) {
  std::vector<TProfilePoint> out;
  for (const auto& [index, w] : weights) {
    // Every weight yields one point beside its legend row. Example: legend bottom 200, row height
    // 16, index 0 gives y 200 + 4 - 16 = 188.
    const std::int32_t y = legendBottomInStrip + 4 - PixelRound((index + 1) * legend.RowHeight());
    out.push_back({PixelRound(w * 20.0), y});
  }
  return out;
}

}  // namespace ruz
