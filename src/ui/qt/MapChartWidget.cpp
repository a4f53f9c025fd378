/*
 * Draws series as lines against column values, with a column selection band, a legend and two
 * profile strips. It turns mouse gestures into callbacks rather than changing its own selection.
 * geometry_ holds the plot rect, the axis ranges and the series, and maps values to pixels and
 * back. Relayout sizes it from the font and the widget's size, and it runs on every resize before
 * painting. A press picks, in order: a legend row, then a point of a selected series inside the
 * column selection, then the band's hit test. Three pivot labels, watched by eventFilter, report
 * their drag offsets and snap home on release.
 */
#include "ui/qt/MapChartWidget.h"

#include <QFontMetrics>
#include <QMouseEvent>
#include <QPainter>
#include <cmath>

namespace ruz {

namespace {

QColor FromTColor(std::int32_t c) {
  if (c < 0) return QColor(Qt::white);  // a system colour: the chart stays plain
  // The low byte is red, the next green, the next blue: 0x0000FF is pure red.
  return QColor(c & 0xFF, (c >> 8) & 0xFF, (c >> 16) & 0xFF);
}

QString Text(const std::string& s) {
  return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size()));
}

// A tick step of 1, 2 or 5 times a power of ten giving about count ticks.
double NiceStep(double span, int count) {
  // A zero, negative, NaN or infinite span gives step 1, so the tick loops still advance.
  if (!(span > 0) || !std::isfinite(span)) return 1;
  const double raw = span / count;
  const double mag = std::pow(10.0, std::floor(std::log10(raw)));
  const double f = raw / mag;
  // Example: span 37 with count 5 gives raw 7.4, mag 1 and f 7.4. That falls in the 5 band, so the
  // step is 5.
  return (f < 1.5 ? 1 : f < 3.5 ? 2 : f < 7.5 ? 5 : 10) * mag;
}

QString TickText(double v, double step) {
  // Enough decimals to show the step: step 0.2 gives ceil(0.699) = 1 decimal, and step 0.05 gives
  // ceil(1.301) = 2. At most 6 are used.
  const int decimals = step >= 1 ? 0 : std::min(6, static_cast<int>(std::ceil(-std::log10(step))));
  // Values within a millionth of the step of zero print as 0, so rounding residue such as -1e-17
  // does not show as a negative zero.
  return QString::number(std::fabs(v) < step / 1e6 ? 0.0 : v, 'f', decimals);
}

// A paint box that leaves its painting to its owner.
class TPaintBox final : public QWidget {
 public:
  TPaintBox(QWidget* parent, std::function<void(QPainter&)> paint)
      : QWidget(parent), paint_(std::move(paint)) {
    // Transparent to the mouse, so presses on the strips reach the chart beneath.
    setAttribute(Qt::WA_TransparentForMouseEvents);
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    paint_(p);
  }

 private:
  std::function<void(QPainter&)> paint_;
};

// A pivot handle is a plain filled label of fixed size; the chart's event filter moves it.
QLabel* MakePivot(QWidget* parent, int w, int h, Qt::CursorShape cursor) {
  auto* l = new QLabel(parent);
  l->setFixedSize(w, h);
  l->setAutoFillBackground(true);
  QPalette pal = l->palette();
  pal.setColor(QPalette::Window, QColor(0x80, 0x80, 0xFF));
  l->setPalette(pal);
  l->setCursor(cursor);
  return l;
}

// Height of the top profile strip and width of the right one, in pixels.
constexpr int kStrip = 24;

}  // namespace

TMapChart::TMapChart(QWidget* parent) : QWidget(parent) {
  // Tracking delivers moves with no button held, which ChartMouseMove uses to set the cursor.
  setMouseTracking(true);
  setMinimumHeight(60);
  pbProfileH = new TPaintBox(this, [this](QPainter& p) { PaintProfileH(p); });
  pbProfileV = new TPaintBox(this, [this](QPainter& p) { PaintProfileV(p); });
  lblPivotLeft = MakePivot(this, 10, 39, Qt::SizeVerCursor);
  lblPivotRight = MakePivot(this, 10, 39, Qt::SizeVerCursor);
  lblPivotCenter = MakePivot(this, 39, 10, Qt::SizeHorCursor);
  // The labels' mouse events come to eventFilter first.
  for (QLabel* l : {lblPivotLeft, lblPivotRight, lblPivotCenter}) l->installEventFilter(this);
}

void TMapChart::SetColumnSelection(std::int32_t first, std::int32_t last) {
  colFirst_ = first;
  colLast_ = last;
  update();
}

void TMapChart::SetColour(std::int32_t colour) {
  colour_ = colour;
  update();
}

void TMapChart::SetProfiles(std::vector<std::pair<std::int32_t, float>> columnWeights,
                            std::vector<std::pair<std::int32_t, float>> rowWeights) {
  columnWeights_ = std::move(columnWeights);
  rowWeights_ = std::move(rowWeights);
  // Only the profile strips repaint; the plot itself does not use the weights.
  pbProfileH->update();
  pbProfileV->update();
}

void TMapChart::Relayout() {
  const QFontMetrics fm(font());
  legend_.FontHeight = -fm.height() * 3 / 4;  // rows of one text line
  int legendWidth = fm.horizontalAdvance(Text(geometry_.LegendTitle()));
  for (const auto& s : geometry_.Series())
    legendWidth = std::max(legendWidth, fm.horizontalAdvance(Text(s.Title)) + 24);
  legendWidth += 8;
  // Left margin wide enough for a tick text of this sample's shape.
  const int valueWidth = fm.horizontalAdvance(QStringLiteral("-00000.00")) + 6;
  TChartRect plot;
  plot.Left = valueWidth;
  plot.Top = kStrip + 4;
  // The plot keeps at least 10 pixels each way, even when the window is too small for the legend
  // and the strips.
  plot.Right = std::max(plot.Left + 10, width() - legendWidth - kStrip - 8);
  // Room below for the tick texts, the axis title and the centre handle.
  plot.Bottom = std::max(plot.Top + 10, height() - 2 * fm.height() - 26);
  geometry_.SetPlotRect(plot);

  const auto rows = static_cast<std::int32_t>(geometry_.Series().size());
  legend_.Left = plot.Right + kStrip + 4;
  legend_.Right = width() - 2;
  // The legend ends one font line plus its rows below the plot's top, but never below the plot's
  // bottom. Its top is then counted back from that bottom by the rows.
  legend_.Bottom =
      std::min(plot.Bottom,
               plot.Top + fm.height() + static_cast<int>(std::ceil(rows * legend_.RowHeight())));
  legend_.Top = legend_.Bottom - static_cast<int>(std::ceil(rows * legend_.RowHeight()));

  pbProfileH->setGeometry(0, 0, width(), kStrip);
  // The vertical strip sits just right of the plot, between it and the legend, and runs the full
  // height.
  pbProfileV->setGeometry(plot.Right + 2, 0, kStrip, height());
  // The handles' homes are computed from the plot rect, so they move after it is set.
  PlacePivots();
  update();
}

QPoint TMapChart::PivotHome(const QLabel* label) const {
  const TChartRect& plot = geometry_.PlotRect();
  // The centre handle is centred under the plot, 10 pixels above the widget's bottom. The side
  // handles are centred on the plot's height, 3 pixels outside it.
  if (label == lblPivotCenter)
    return QPoint((plot.Left + plot.Right - label->width()) / 2, height() - 10 - label->height());
  const int y = (plot.Top + plot.Bottom - label->height()) / 2;
  if (label == lblPivotRight) return QPoint(plot.Right + 3, y);
  // The left handle is clamped to x 0 when the plot starts too close to the edge.
  return QPoint(std::max(plot.Left - label->width() - 3, 0), y);
}

void TMapChart::PlacePivots() {
  for (QLabel* l : {lblPivotLeft, lblPivotRight, lblPivotCenter})
    if (l != pivotDown_) l->move(PivotHome(l));
}

void TMapChart::resizeEvent(QResizeEvent*) { Relayout(); }

void TMapChart::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.fillRect(rect(), FromTColor(colour_));
  const TChartRect& pr = geometry_.PlotRect();
  const QRect plot(pr.Left, pr.Top, pr.Right - pr.Left, pr.Bottom - pr.Top);
  const QFontMetrics fm(font());

  // Axes with their ticks and titles.
  p.setPen(Qt::black);
  // Shrunk by one so the frame's right and bottom lines fall inside the plot rect.
  p.drawRect(plot.adjusted(0, 0, -1, -1));
  const TChartRange& v = geometry_.Vertical();
  const double vStep = NiceStep(v.Max - v.Min, 5);
  // Ticks start at the first multiple of the step at or above Min; the tiny tolerance keeps a tick
  // that lands exactly on Max despite rounding. Example: range 0 to 37 with step 5 gives ticks 0,
  // 5, ..., 35.
  for (double t = std::ceil(v.Min / vStep) * vStep; t <= v.Max + vStep / 1e6; t += vStep) {
    const int y = geometry_.YPixel(t);
    p.setPen(QColor(0xD0, 0xD0, 0xD0));
    p.drawLine(plot.left() + 1, y, plot.right() - 1, y);
    p.setPen(Qt::black);
    const QString s = TickText(t, vStep);
    // The text ends 4 pixels left of the frame and is centred on the tick by half the ascent.
    p.drawText(plot.left() - fm.horizontalAdvance(s) - 4, y + fm.ascent() / 2, s);
  }
  const TChartRange& h = geometry_.Horizontal();
  const double hStep = NiceStep(h.Max - h.Min, 8);
  for (double t = std::ceil(h.Min / hStep) * hStep; t <= h.Max + hStep / 1e6; t += hStep) {
    const int x = geometry_.XPixel(t);
    p.drawLine(x, plot.bottom(), x, plot.bottom() + 3);
    const QString s = TickText(t, hStep);
    p.drawText(x - fm.horizontalAdvance(s) / 2, plot.bottom() + 4 + fm.ascent(), s);
  }
  const QString title = Text(geometry_.ColumnTitle());
  // The column title goes one text line below the tick texts.
  p.drawText((plot.left() + plot.right() - fm.horizontalAdvance(title)) / 2,
             plot.bottom() + 6 + fm.height() + fm.ascent(), title);

  // The selection band, masking what lies under it, and its middle line.
  const TSelectionBand band = geometry_.SelectionBand(colFirst_, colLast_);
  p.save();
  p.setClipRect(plot.adjusted(1, 1, -1, -1));
  if (band.Valid) {
    // AND raster op: each pixel keeps only the bits it shares with the band colour, so lines under
    // the band stay visible.
    p.setCompositionMode(QPainter::RasterOp_SourceAndDestination);
    p.fillRect(QRect(band.Left, plot.top(), band.Right - band.Left, plot.height()),
               FromTColor(DarkenColor(colour_)));
    // Composition goes back to normal, or the series would be ANDed as well.
    p.setCompositionMode(QPainter::CompositionMode_SourceOver);
    p.setPen(QPen(FromTColor(kChartMarkerLineColour), 1, Qt::DotLine));
    p.drawLine(band.Middle, plot.top(), band.Middle, plot.bottom());
  }
  // Series: the selected ones on top.
  const auto& series = geometry_.Series();
  // Unselected series are drawn in the first pass and selected ones in the second, so selected
  // lines lie over the others.
  for (int pass = 0; pass < 2; ++pass) {
    for (const auto& s : series) {
      if (s.Selected != (pass == 1)) continue;
      p.setPen(QPen(FromTColor(s.Selected ? kChartSelectedSeriesColour : kChartSeriesColour),
                    s.Selected ? 2 : 1));
      QPolygon line;
      // Polyline point i belongs to column i, which the marker loop below relies on.
      for (const auto& [x, y] : s.Points) line << QPoint(geometry_.XPixel(x), geometry_.YPixel(y));
      p.drawPolyline(line);
      p.setBrush(p.pen().color());
      for (const QPoint& pt : line) p.drawRect(pt.x() - 1, pt.y() - 1, 2, 2);
      p.setBrush(Qt::NoBrush);
      if (!s.Selected) continue;
      p.setPen(QPen(Qt::black, 1));
      // Markers go only on columns inside the selection that have a point; a negative colFirst_
      // starts at 0.
      for (std::int32_t i = std::max(colFirst_, 0);
           i <= colLast_ && i < static_cast<std::int32_t>(line.size()); ++i) {
        const QPoint pt = line[i];
        p.drawRect(pt.x() - kChartMarkerHalf, pt.y() - kChartMarkerHalf, 2 * kChartMarkerHalf,
                   2 * kChartMarkerHalf);
      }
    }
  }
  // The legend lies outside the plot, so the clip is dropped before it is drawn.
  p.restore();

  // The legend: the last series on top.
  p.setPen(Qt::black);
  const QString legendTitle = Text(geometry_.LegendTitle());
  // The legend title sits 4 pixels above the first row.
  p.drawText(legend_.Left, legend_.Top - 4, legendTitle);
  for (std::size_t k = 0; k < series.size(); ++k) {
    const int top = legend_.RowTop(static_cast<std::int32_t>(k));
    const int mid = top + static_cast<int>(legend_.RowHeight() / 2);
    const bool sel = series[k].Selected;
    p.setPen(QPen(FromTColor(sel ? kChartSelectedSeriesColour : kChartSeriesColour), sel ? 2 : 1));
    p.drawLine(legend_.Left, mid, legend_.Left + 16, mid);
    p.setPen(Qt::black);
    // The text is vertically centred on the sample line, 20 pixels in from the legend's left.
    p.drawText(legend_.Left + 20, mid + fm.ascent() / 2 - 1, Text(series[k].Title));
  }
}

void TMapChart::PaintProfileH(QPainter& p) {
  // Each point gets a 6-pixel square and a line from the point before it.
  const auto pts = ProfileHPoints(geometry_, columnWeights_);
  p.setPen(FromTColor(kChartProfileColour));
  p.setBrush(FromTColor(kChartProfileColour));
  for (std::size_t i = 0; i < pts.size(); ++i) {
    p.drawRect(pts[i].X - 3, pts[i].Y - 3, 6, 6);
    if (i > 0) p.drawLine(pts[i - 1].X, pts[i - 1].Y, pts[i].X, pts[i].Y);
  }
}

void TMapChart::PaintProfileV(QPainter& p) {
  // The legend's bottom is made relative to the strip's own y, since the strip is a child widget.
  const auto pts = ProfileVPoints(legend_, legend_.Bottom - pbProfileV->y(), rowWeights_);
  p.setPen(FromTColor(kChartProfileColour));
  p.setBrush(FromTColor(kChartProfileColour));
  for (std::size_t i = 0; i < pts.size(); ++i) {
    p.drawRect(pts[i].X - 3, pts[i].Y - 3, 6, 6);
    if (i > 0) p.drawLine(pts[i - 1].X, pts[i - 1].Y, pts[i].X, pts[i].Y);
  }
}

// --- Mouse ---

void TMapChart::ChartMouseDown(QPoint pos, Qt::KeyboardModifiers mods) {
  lastMouse_ = pos;
  const auto count = static_cast<std::int32_t>(geometry_.Series().size());
  // The legend comes first, so a press there never starts a band or point drag.
  if (legend_.Contains(pos.x(), pos.y())) {
    const std::int32_t r = legend_.RowAt(pos.y(), count);
    if (r < 0) return;
    // These hold the first and last selected rows; with none selected, both take the clicked row.
    std::int32_t first = -1, last = 0;
    for (std::int32_t k = 0; k < count; ++k) {
      if (!geometry_.Series()[static_cast<std::size_t>(k)].Selected) continue;
      if (first < 0) first = k;
      last = k;
    }
    if (first < 0) first = last = r;
    // Shift extends the current selection. The returned anchor is kept for the moves of this drag.
    const TLegendPick pick = LegendClick(r, (mods & Qt::ShiftModifier) != 0, first, last);
    legendAnchor_ = pick.Anchor;
    legendDrag_ = true;
    if (OnRowSelection) OnRowSelection(pick.First, pick.Last);
    return;
  }
  std::int32_t s = -1, i = -1;
  if (geometry_.PointAt(pos.x(), pos.y(), s, i, true) && i >= colFirst_ && i <= colLast_ &&
      geometry_.Series()[static_cast<std::size_t>(s)].Selected) {
    draggedPoint_ = i;
    if (OnPointDragStart) OnPointDragStart(i);
    return;
  }
  // Otherwise the band's hit test picks the drag; None leaves later moves idle.
  dragMode_ = geometry_.HitTest(pos.x(), pos.y(), geometry_.SelectionBand(colFirst_, colLast_));
}

void TMapChart::ChartMouseMove(QPoint pos, Qt::MouseButtons buttons) {
  lastMouse_ = pos;
  // With no left button held, moves only set the cursor: resize arrows over the band, a hand over
  // the legend.
  if (!(buttons & Qt::LeftButton)) {
    const TChartDragMode mode =
        geometry_.HitTest(pos.x(), pos.y(), geometry_.SelectionBand(colFirst_, colLast_));
    if (mode != TChartDragMode::None)
      setCursor(Qt::SizeHorCursor);
    else if (legend_.Contains(pos.x(), pos.y()))
      setCursor(Qt::PointingHandCursor);
    else
      unsetCursor();
    return;
  }
  if (draggedPoint_ >= 0) {
    // A point drag reports the value under the pointer's y, not a pixel.
    if (OnPointDrag) OnPointDrag(geometry_.YValue(pos.y()));
    return;
  }
  if (legendDrag_) {
    const std::int32_t r =
        legend_.RowAt(pos.y(), static_cast<std::int32_t>(geometry_.Series().size()));
    // A pointer outside the legend's rows leaves the selection as it is.
    if (r < 0) return;
    const TLegendPick pick = LegendDrag(legendAnchor_, r);
    if (OnRowSelection) OnRowSelection(pick.First, pick.Last);
    return;
  }
  if (dragMode_ == TChartDragMode::None) return;
  // The pointer's x becomes a fractional column index. DragSelection turns it into a new first and
  // last column, bounded by lastIndex.
  const double f = AxisIndexOf(geometry_.ColumnValues(), geometry_.XValue(pos.x()));
  const auto lastIndex = static_cast<std::int32_t>(geometry_.ColumnValues().size()) - 1;
  const auto [first, last] =
      TMapChartGeometry::DragSelection(dragMode_, f, colFirst_, colLast_, lastIndex);
  // Only a change is reported; colFirst_ and colLast_ change when the owner calls
  // SetColumnSelection.
  if ((first != colFirst_ || last != colLast_) && OnColumnSelection) OnColumnSelection(first, last);
}

void TMapChart::ChartMouseUp() {
  // Any release ends all three kinds of drag.
  dragMode_ = TChartDragMode::None;
  legendDrag_ = false;
  draggedPoint_ = -1;
}

void TMapChart::mousePressEvent(QMouseEvent* event) {
  if (event->button() == Qt::LeftButton)
    ChartMouseDown(event->position().toPoint(), event->modifiers());
}

void TMapChart::mouseMoveEvent(QMouseEvent* event) {
  // Every move is passed on; ChartMouseMove itself checks the buttons.
  ChartMouseMove(event->position().toPoint(), event->buttons());
}

void TMapChart::mouseReleaseEvent(QMouseEvent*) { ChartMouseUp(); }

bool TMapChart::eventFilter(QObject* watched, QEvent* event) {
  auto* label = qobject_cast<QLabel*>(watched);
  // Only the pivot labels are filtered; anything else gets default handling.
  if (label == nullptr) return false;
  const TChartRect& plot = geometry_.PlotRect();
  switch (event->type()) {
    case QEvent::MouseButtonPress: {
      auto* me = static_cast<QMouseEvent*>(event);
      if (me->button() != Qt::LeftButton) return false;
      pivotDown_ = label;
      // Global positions are used because the label moves under the pointer, which would shift its
      // local coordinates.
      pivotStart_ = me->globalPosition().toPoint();
      pivotLabelStart_ = label->pos();
      // Control at the press selects the row axis for the whole drag.
      pivotRowAxis_ = (me->modifiers() & Qt::ControlModifier) != 0;
      if (OnPivotStart) OnPivotStart();
      return true;
    }
    case QEvent::MouseMove: {
      if (pivotDown_ != label) return false;
      auto* me = static_cast<QMouseEvent*>(event);
      const QPoint d = me->globalPosition().toPoint() - pivotStart_;
      const QPoint home = PivotHome(label);
      if (label == lblPivotCenter) {
        // The centre handle moves only sideways, keeping its y. Its offset from home is reported
        // with the plot's width.
        label->move(pivotLabelStart_.x() + d.x(), label->y());
        const double extent = plot.Right - plot.Left;
        // Nothing is reported while the plot has no width.
        if (OnPivotDrag && extent > 0)
          OnPivotDrag(TPivotHandle::Centre, pivotRowAxis_, label->x() - home.x(), extent);
      } else {
        // The side handles move only vertically; their offset from home is reported with the
        // plot's height.
        label->move(label->x(), pivotLabelStart_.y() + d.y());
        const double extent = plot.Bottom - plot.Top;
        if (OnPivotDrag && extent > 0)
          OnPivotDrag(label == lblPivotLeft ? TPivotHandle::Left : TPivotHandle::Right,
                      pivotRowAxis_, label->y() - home.y(), extent);
      }
      return true;
    }
    case QEvent::MouseButtonRelease:
      if (pivotDown_ != label) return false;
      pivotDown_ = nullptr;
      // On release the handle snaps back home; the next PlacePivots includes it again.
      label->move(PivotHome(label));
      return true;
    default:
      return false;
  }
}

}  // namespace ruz
