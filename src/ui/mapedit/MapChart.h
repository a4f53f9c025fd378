#pragma once

// The map editor's line chart without a window: axis ranges and the
// value-to-pixel arithmetic, the series (one line per row-axis point), the
// selection band and its drag handles, picking a point, the legend rows, the
// zoom actions and the falloff profile strips. The painter reads this and
// decides nothing. GUI thread only.

#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "ecu/maps/MapObject.h"

namespace ruz {

// Fractional index of value on an ascending axis, extrapolating beyond both
// ends; 0 when it cannot be computed (fewer than two points, equal points,
// a non-finite value).
double AxisIndexOf(const std::vector<float>& axis, double value);

// Each 8-bit channel of a TColor times 7 / 8. A system colour (negative)
// stays as it is.
std::int32_t DarkenColor(std::int32_t colour);

struct TChartRange {
  double Min = 0;
  double Max = 1;
  bool operator==(const TChartRange&) const = default;
};

// SetAxisRange: a range whose minimum is not below its maximum becomes
// max - |max| / 100000 .. max (an axis at 0 gets a span of 1e-5 instead, so
// that it never collapses). Non-finite limits leave the range as it was.
TChartRange MakeAxisRange(double aMin, double aMax, const TChartRange& current);

// Plot rectangle in pixels; Right and Bottom exclusive.
struct TChartRect {
  std::int32_t Left = 0;
  std::int32_t Top = 0;
  std::int32_t Right = 0;
  std::int32_t Bottom = 0;
  bool Contains(std::int32_t x, std::int32_t y) const {
    return x >= Left && x < Right && y >= Top && y < Bottom;
  }
};

// How a mouse drag over the plot changes the column-axis selection.
enum class TChartDragMode { None, FirstEdge, LastEdge, Move };

// The selection band over the plot: from Left to Right pixels, its middle
// line at Middle.
struct TSelectionBand {
  std::int32_t Left = 0;
  std::int32_t Right = 0;
  std::int32_t Middle = 0;
  bool Valid = false;
};

struct TChartSeries {
  std::string Title;
  std::vector<std::pair<double, double>> Points;  // (column-axis value, cell)
  bool Selected = false;                          // drawn thick and dark
};

inline constexpr std::int32_t kChartSelectedSeriesColour = 0x800000;
inline constexpr std::int32_t kChartSeriesColour = 0x0000FF;
inline constexpr std::int32_t kChartMarkerLineColour = 0xFF0000;
inline constexpr std::int32_t kChartProfileColour = 0x800000;
// Half the side of the square drawn around a selected point.
inline constexpr std::int32_t kChartMarkerHalf = 4;
// Pixels from a band edge within which the edge can be dragged.
inline constexpr std::int32_t kChartEdgeGrip = 3;

// A series title: the row-axis value rounded to decimals, shortest text.
std::string SeriesTitle(float value, std::int32_t decimals);

class TMapChartGeometry {
 public:
  // --- Series ---

  // BuildChartSeries: one series per row-axis point; its points are the
  // column-axis values against the cells (short rows give fewer points).
  void BuildSeries(const TMapObject& map, int columnAxis);
  // MapToGrid into the chart: the y values of the cells in rect (map X/Y
  // indices, inclusive, clamped). Rebuilds when the axes no longer match.
  void UpdateValues(const TMapObject& map, int columnAxis, const TMapRect& rect);
  bool NeedsRebuild(const TMapObject& map, int columnAxis) const;
  // UpdateLineWidths: series inside the row-axis selection are selected.
  void UpdateSelection(const TMapObject& map, int columnAxis);
  const std::vector<TChartSeries>& Series() const { return series_; }
  const std::vector<float>& ColumnValues() const { return columnValues_; }
  const std::string& ColumnTitle() const { return columnTitle_; }
  const std::string& LegendTitle() const { return legendTitle_; }

  // --- Axes and pixels ---

  void SetPlotRect(const TChartRect& rect) { plot_ = rect; }
  const TChartRect& PlotRect() const { return plot_; }
  const TChartRange& Horizontal() const { return horizontal_; }
  const TChartRange& Vertical() const { return vertical_; }
  void SetHorizontal(double aMin, double aMax) {
    horizontal_ = MakeAxisRange(aMin, aMax, horizontal_);
  }
  void SetVertical(double aMin, double aMax) { vertical_ = MakeAxisRange(aMin, aMax, vertical_); }
  // Pixels are clamped far outside the plot so that a wild value never
  // overflows a coordinate.
  std::int32_t XPixel(double value) const;
  std::int32_t YPixel(double value) const;
  double XValue(std::int32_t pixel) const;
  double YValue(std::int32_t pixel) const;

  // --- Selection band, drags, points ---

  // The band of the column-axis selection first..last (clamped to the
  // series' points).
  TSelectionBand SelectionBand(std::int32_t first, std::int32_t last) const;
  // The drag mode under the mouse with no button down.
  TChartDragMode HitTest(std::int32_t x, std::int32_t y, const TSelectionBand& band) const;
  // The column-axis selection after dragging in mode to fractional index f.
  static std::pair<std::int32_t, std::int32_t> DragSelection(TChartDragMode mode, double f,
                                                             std::int32_t first, std::int32_t last,
                                                             std::int32_t lastIndex);
  // The point under the mouse (series, point index) within the marker
  // square; false when none. The last series wins where they overlap (it is
  // drawn on top); with selectedOnly only selected series count, so that a
  // flat map's selected points can still be picked under the others.
  bool PointAt(std::int32_t x, std::int32_t y, std::int32_t& series, std::int32_t& index,
               bool selectedOnly = false) const;

  // --- Zoom ---

  // actZoomDefault: the map's chart range over the first..last column value.
  void ZoomDefault(const TMapObject& map);
  // actZoomAll: the cells' span with a tenth of margin (the chart range for
  // a flat map); horizontally the column axis with a margin of a twentieth
  // of its span on the right so that the last points stay visible.
  void ZoomAll(const TMapObject& map);
  // actZoomOut: the ranges widened by half their span on every side.
  void ZoomOut();
  // actZoomIn: a third of the span on each side of (x, value).
  void ZoomIn(double x, double value);

 private:
  std::vector<TChartSeries> series_;
  std::vector<float> columnValues_;
  std::vector<float> rowValues_;
  std::string columnTitle_;
  std::string legendTitle_;
  TChartRect plot_;
  TChartRange horizontal_;
  TChartRange vertical_{0, 1};
};

// The legend: rows of |fontHeight| * 4 / 3 pixels, series 0 in the bottom
// row (the last series on top).
struct TChartLegend {
  std::int32_t Left = 0;
  std::int32_t Top = 0;
  std::int32_t Right = 0;
  std::int32_t Bottom = 0;  // exclusive
  std::int32_t FontHeight = 13;
  double RowHeight() const;
  bool Contains(std::int32_t x, std::int32_t y) const {
    return x >= Left && x < Right && y >= Top && y < Bottom;
  }
  // The row under y, limited to 0..count - 1; -1 when count is 0.
  std::int32_t RowAt(std::int32_t y, std::int32_t count) const;
  // The pixel top of row r.
  std::int32_t RowTop(std::int32_t r) const;
};

// A click (extend false) or Shift-click in the legend on row r with the
// row-axis selection first..last: the new selection and the anchor row.
struct TLegendPick {
  std::int32_t First = 0;
  std::int32_t Last = 0;
  std::int32_t Anchor = 0;
};
TLegendPick LegendClick(std::int32_t r, bool extend, std::int32_t first, std::int32_t last);
// Dragging from a legend click: the rows between anchor and r.
TLegendPick LegendDrag(std::int32_t anchor, std::int32_t r);

// --- Layout ---

// What the chart's layout depends on, measured by the widget (pixels).
struct TChartLayoutInput {
  std::int32_t Width = 0;
  std::int32_t Height = 0;
  std::int32_t LineHeight = 13;      // one line of the chart's font
  std::int32_t TickLabelWidth = 0;   // the widest value-axis tick text
  std::int32_t LegendTextWidth = 0;  // the widest legend text (titles and heading)
  std::int32_t Rows = 0;             // series in the legend
};

// Where everything sits; all rectangles have exclusive Right and Bottom.
struct TChartLayout {
  TChartRect Plot;
  TChartRect ValueTitle;  // the value-axis title, written upwards
  TChartRect TickLabels;  // the value-axis tick texts, right-aligned in it
  TChartRect ProfileH;    // pbProfileH
  TChartRect ProfileV;    // pbProfileV
  TChartRect PivotLeft;
  TChartRect PivotRight;
  TChartRect PivotCenter;
  TChartLegend Legend;
  std::int32_t LegendTitleBaseline = 0;
  // Every how many rows a legend title is written: 1 unless the rows are
  // too low for their text.
  std::int32_t LegendTextEvery = 1;
};

inline constexpr std::int32_t kChartStrip = 24;  // width or height of a profile strip
inline constexpr std::int32_t kPivotLong = 39;
inline constexpr std::int32_t kPivotShort = 10;

// The chart's layout: the value title and tick texts left of the plot, a
// column for the left handle between them and the plot, the right handle,
// the row profile strip and the legend right of it. The legend's rows shrink
// until all of them fit inside the widget (down to a pixel each).
TChartLayout LayoutChart(const TChartLayoutInput& in);

// Pixels between two value ticks that keep their texts apart.
std::int32_t VerticalTickRoom(std::int32_t lineHeight);

// The smallest chart that stays readable: a plot that holds the pivot
// handles with a line to spare on each side and at least three ticks on
// each axis. in's Width and Height are not looked at.
struct TChartSize {
  std::int32_t Width = 0;
  std::int32_t Height = 0;
};
TChartSize ChartMinimumSize(const TChartLayoutInput& in);

// The step between the ticks of an axis of span values over pixels: 1, 2 or
// 5 times a power of ten, giving about maxCount ticks, and larger where the
// ticks would come closer than one label needs (labelRoom(step) pixels: the
// labels' texts depend on the step), so that they never overlap.
double ChartTickStep(double span, double pixels, int maxCount,
                     const std::function<double(double step)>& labelRoom);

// --- 3-D view ---

// The five track bars of pan3D, as positions.
struct TChart3DView {
  static constexpr std::int32_t kPerspectiveMax = 100;  // %
  static constexpr std::int32_t kZoomMin = 4;           // zoom = position * 5 %
  static constexpr std::int32_t kZoomMax = 40;
  static constexpr std::int32_t kRotationMax = 90;   // degrees, either way
  static constexpr std::int32_t kElevationMax = 90;  // degrees
  static constexpr std::int32_t kDepthMax = 100;     // % of the plot's width
  std::int32_t Perspective = 15;                     // TrackBar1
  std::int32_t Zoom = 19;                            // TrackBar2: 95 %
  std::int32_t Rotation = 25;                        // TrackBar3
  std::int32_t Elevation = 15;                       // TrackBar4
  std::int32_t Depth = 40;                           // TrackBar5
  bool operator==(const TChart3DView&) const = default;
};

struct TPointF {
  double X = 0;
  double Y = 0;
  bool operator==(const TPointF&) const = default;
};

// The projection of the 2-D plot into the 3-D view: series k of count lies
// at depth k * (Depth % of the plot's width) / count behind the plot's
// plane; the scene turns by Rotation about the vertical axis through the
// plot's centre, tilts by Elevation and is drawn with Perspective (0 none);
// at a Zoom of 20 (100 %) the turned scene just fills the plot, and Zoom * 5 %
// scales that, centred on the plot.
class TChart3DProjection {
 public:
  // The scene is fitted into frame (the plot itself when frame is empty).
  TChart3DProjection(const TChart3DView& view, const TChartRect& plot, std::int32_t count,
                     const TChartRect& frame = {});
  // Depth of series k (pixels behind the front plane).
  double SeriesDepth(std::int32_t k) const;
  // A point of the 2-D plot (pixels) at depth z.
  TPointF Project(double x, double y, double z) const;
  // The series indices from the farthest to the nearest: the painting order.
  std::vector<std::int32_t> BackToFront() const;

 private:
  double Distance(double z) const;  // how far behind the viewer's plane
  // Turned and in perspective, around the plot's centre, before the fit.
  TPointF Unscaled(double x, double y, double z) const;

  TChartRect plot_;
  std::int32_t count_ = 0;
  double cx_ = 0, cy_ = 0, cz_ = 0;
  double cosR_ = 1, sinR_ = 0, cosE_ = 1, sinE_ = 0;
  double perspective_ = 0, zoom_ = 1, depth_ = 0, eye_ = 1;
  double midX_ = 0, midY_ = 0, scale_ = 1;
  double frameX_ = 0, frameY_ = 0;  // centre of the frame
};

// One square of a profile strip and the line to the next.
struct TProfilePoint {
  std::int32_t X = 0;
  std::int32_t Y = 0;
};
// pbProfileH: x at the column value's pixel (in the chart's coordinates,
// the strip shares them), y := 22 - round(w * 20).
std::vector<TProfilePoint> ProfileHPoints(
    const TMapChartGeometry& chart, const std::vector<std::pair<std::int32_t, float>>& weights);
// pbProfileV: beside legend row k (legend bottom given in the strip's
// coordinates), x := round(w * 20).
std::vector<TProfilePoint> ProfileVPoints(
    const TChartLegend& legend, std::int32_t legendBottomInStrip,
    const std::vector<std::pair<std::int32_t, float>>& weights);

}  // namespace ruz
