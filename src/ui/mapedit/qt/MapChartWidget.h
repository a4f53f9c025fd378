#pragma once

#include <QFont>
#include <QLabel>
#include <QWidget>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "ui/mapedit/MapChart.h"
#include "ui/mapedit/MapEditCore.h"

class QTextLayout;

namespace ruz {

// A series marker at pt, as the rectangles that, filled in the series'
// opaque colour, cover the pixels of a 2 x 2 rectangle outlined and filled
// with the series' pen (two pixels wide when selected, else one): filled so,
// the markers skip Qt's stroker and its set-up for each rectangle.
void AppendMarkerRects(QList<QRect>& out, QPoint pt, bool selected);

// The map editor's chart: the geometry places everything, this paints it and
// turns the mouse into selection and drag requests for the window. The two
// profile strips and the three pivot handles are its children. GUI thread
// only.
class TMapChart final : public QWidget {
 public:
  explicit TMapChart(QWidget* parent);

  TMapChartGeometry& Geometry() { return geometry_; }
  const TChartLegend& Legend() const { return layout_.Legend; }
  const TChartLayout& Layout() const { return layout_; }

  // The vertical axis' title (the map's value title).
  void SetValueTitle(const std::string& title);
  // The 3-D view: off at creation. While on, the selection markers, the
  // band, the handles and every drag on the plot are off.
  void Set3D(bool on);
  bool Is3D() const { return is3D_; }
  const TChart3DView& View3D() const { return view3D_; }
  void SetView3D(const TChart3DView& view);

  // What is shown: the column-axis selection, the chart colour (TColor) and
  // the profile weights of the column axis (strip above) and the row axis
  // (strip beside the legend).
  void SetColumnSelection(std::int32_t first, std::int32_t last);
  void SetColour(std::int32_t colour);
  void SetProfiles(std::vector<std::pair<std::int32_t, float>> columnWeights,
                   std::vector<std::pair<std::int32_t, float>> rowWeights);
  // Places the plot, legend, strips and handles for the current size.
  void Relayout();
  // Small enough for a short screen, large enough to read: the handles fit
  // beside the plot and each axis keeps three ticks.
  QSize minimumSizeHint() const override;

  // Requests to the window.
  std::function<void(std::int32_t first, std::int32_t last)> OnColumnSelection;
  std::function<void(std::int32_t first, std::int32_t last)> OnRowSelection;
  std::function<void(std::int32_t columnIndex)> OnPointDragStart;
  std::function<void(double value)> OnPointDrag;
  std::function<void()> OnPivotStart;
  std::function<void(TPivotHandle handle, bool rowAxis, double offset, double extent)> OnPivotDrag;

  QWidget* pbProfileH = nullptr;
  QWidget* pbProfileV = nullptr;
  QLabel* lblPivotLeft = nullptr;
  QLabel* lblPivotRight = nullptr;
  QLabel* lblPivotCenter = nullptr;

  // The mouse as the handlers see it, for tests and for the window's
  // refresh "as a mouse move at the last position".
  void ChartMouseDown(QPoint pos, Qt::KeyboardModifiers mods);
  void ChartMouseMove(QPoint pos, Qt::MouseButtons buttons);
  void ChartMouseUp();
  QPoint LastMouse() const { return lastMouse_; }
  TChartDragMode DragMode() const { return dragMode_; }
  std::int32_t DraggedPoint() const { return draggedPoint_; }
  // Where the pivot handles rest.
  QPoint PivotHome(const QLabel* label) const;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  TChartLayoutInput LayoutInput() const;
  // The column-axis tick step, measured again only when the range, the
  // plot's width or the font changed: measuring the texts costs more than
  // drawing them.
  double CachedColumnStep(const TChartRange& h, int pixels, const QFontMetrics& fm);
  void PaintProfileH(QPainter& p);
  void PaintProfileV(QPainter& p);
  void PlacePivots();
  void PaintPlot2D(QPainter& p, const QFontMetrics& fm);
  void PaintPlot3D(QPainter& p, const QFontMetrics& fm);
  void PaintLegend(QPainter& p);

  TMapChartGeometry geometry_;
  TChartLayout layout_;
  QSize shownMinimum_;  // the minimum size the window last learnt
  struct {
    TChartRange Range;
    int Pixels = -1;
    int LineHeight = 0;
    double Step = 1;
  } columnStep_;
  // The widths LayoutInput measured, and the texts and font they are of.
  mutable struct {
    QFont Font;
    std::vector<std::string> Titles;                    // the legend's heading, then the series
    std::vector<std::shared_ptr<QTextLayout>> Layouts;  // the same, shaped
    int LineHeight = 0;
    int TickLabel = 0;
    int Legend = 0;
  } textWidths_;
  std::string valueTitle_;
  bool is3D_ = false;
  TChart3DView view3D_;
  std::int32_t colFirst_ = 0;
  std::int32_t colLast_ = 0;
  std::int32_t colour_ = 0xFFFFFF;
  std::vector<std::pair<std::int32_t, float>> columnWeights_;
  std::vector<std::pair<std::int32_t, float>> rowWeights_;

  TChartDragMode dragMode_ = TChartDragMode::None;
  bool legendDrag_ = false;
  std::int32_t legendAnchor_ = 0;
  std::int32_t draggedPoint_ = -1;
  QPoint lastMouse_;

  QLabel* pivotDown_ = nullptr;
  QPoint pivotStart_;
  QPoint pivotLabelStart_;
  bool pivotRowAxis_ = false;
};

}  // namespace ruz
