/*
 * Paints the map editor's chart from the places that a TMapChartGeometry and a TChartLayout give,
 * and turns the mouse into selection and drag requests through the window's callbacks. Relayout
 * runs on each resize and sets layout_, the plot rectangle, the profile strips and the pivot
 * handles so that they agree. paintEvent then draws the flat or the 3-D plot, the value title and
 * the legend. LayoutInput shapes the legend texts while it measures them, and PaintLegend reuses
 * those shapes while the font and titles stay the same. Drag state lasts from a press until
 * ChartMouseUp, and eventFilter drives the pivot labels.
 */
#include "ui/mapedit/qt/MapChartWidget.h"

#include <QFontMetrics>
#include <QMouseEvent>
#include <QPainter>
#include <QTextLayout>
#include <algorithm>
#include <cmath>
#include <memory>

#include "ui/mapedit/qt/MapCellText.h"
#include "ui/qt/QtHelpers.h"

namespace ruz {

namespace {

QColor ChartColour(std::int32_t c) {
  if (c < 0) return QColor(Qt::white);  // a system colour: the chart stays plain
  return FromTColor(c);
}

QString TickText(double v, double step) {
  // Decimals follow the step. A step of 0.25 gives ceil(0.60) = 1 decimal, a step of 0.05 gives
  // ceil(1.30) = 2, a step of 1 or more gives none, and there are never more than six.
  const int decimals = step >= 1 ? 0 : std::min(6, static_cast<int>(std::ceil(-std::log10(step))));
  // A value within a millionth of a step of zero prints as 0, so a tick reached near zero by
  // repeated addition does not print as a tiny or signed zero.
  return QString::number(std::fabs(v) < step / 1e6 ? 0.0 : v, 'f', decimals);
}

// Value ticks about five, never closer than a label and a half.
double ValueStep(const TChartRange& v, double pixels, const QFontMetrics& fm) {
  // The room a value tick needs does not depend on the step; it comes from the line height alone,
  // through VerticalTickRoom.
  return ChartTickStep(v.Max - v.Min, pixels, 5,
                       [&fm](double) { return VerticalTickRoom(fm.height()); });
}

// Column ticks about eight, never closer than the wider end label and a gap.
double ColumnStep(const TChartRange& h, double pixels, const QFontMetrics& fm) {
  // The room grows with the step's decimals, so both end labels are measured as TickText would
  // write them for the step being asked about.
  return ChartTickStep(h.Max - h.Min, pixels, 8, [&](double step) {
    return std::max(fm.horizontalAdvance(TickText(h.Min, step)),
                    fm.horizontalAdvance(TickText(h.Max, step))) +
           fm.height();
  });
}

// A text measured and drawn from one shaping, where QFontMetrics and
// QPainter::drawText would shape it once each.
class TShapedText {
 public:
  // Always shaped left to right, whatever the widget's layout direction.
  TShapedText(const QString& text, const QFont& font)
      : layout_(LayOutLine(text, font, Qt::LeftToRight)) {}
  // Reuses a layout shaped elsewhere, such as the legend texts kept in textWidths_.
  explicit TShapedText(std::shared_ptr<QTextLayout> layout) : layout_(std::move(layout)) {}
  // As QFontMetrics::horizontalAdvance.
  int Width() const { return qRound(layout_->lineAt(0).horizontalAdvance()); }
  // As QPainter::drawText(x, baseline, text).
  void Draw(QPainter& p, qreal x, qreal baseline) const {
    const QTextLine line = layout_->lineAt(0);
    // QTextLine::draw takes the line's top-left corner, so the baseline is moved up by the ascent.
    line.draw(&p, QPointF(x, baseline - line.ascent()));
  }

 private:
  std::shared_ptr<QTextLayout> layout_;
};

// A paint box that leaves its painting to its owner.
class TPaintBox final : public QWidget {
 public:
  TPaintBox(QWidget* parent, std::function<void(QPainter&)> paint)
      : QWidget(parent), paint_(std::move(paint)) {
    // The box only paints. Presses and moves pass through to the chart beneath it, which does all
    // hit testing.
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

// One pivot handle: a fixed-size label with a flat background and the given resize cursor.
QLabel* MakePivot(QWidget* parent, int w, int h, Qt::CursorShape cursor) {
  auto* l = new QLabel(parent);
  l->setFixedSize(w, h);
  SetBackground(l, QColor(0x80, 0x80, 0xFF));
  l->setCursor(cursor);
  return l;
}

}  // namespace

// Example at (10, 10): an unselected marker gives the rectangle from (9, 9) to (11, 11). A
// selected one gives (9, 8) to (11, 11), plus the one-pixel column at x = 8 covering y = 9 and 10.
void AppendMarkerRects(QList<QRect>& out, QPoint pt, bool selected) {
  if (!selected) {
    // Outlined in one pixel: 3 x 3 pixels.
    out.append(QRect(pt.x() - 1, pt.y() - 1, 3, 3));
    return;
  }
  // Outlined in two pixels: a 4 x 4 square less the top and bottom pixels
  // of its left column.
  out.append(QRect(pt.x() - 1, pt.y() - 2, 3, 4));
  out.append(QRect(pt.x() - 2, pt.y() - 1, 1, 2));
}

// The strips send their painting back to PaintProfileH and PaintProfileV, and this widget filters
// the handles' mouse events. Mouse tracking lets button-less moves update the cursor.
TMapChart::TMapChart(QWidget* parent) : QWidget(parent) {
  setMouseTracking(true);
  pbProfileH = new TPaintBox(this, [this](QPainter& p) { PaintProfileH(p); });
  pbProfileV = new TPaintBox(this, [this](QPainter& p) { PaintProfileV(p); });
  lblPivotLeft = MakePivot(this, 10, 39, Qt::SizeVerCursor);
  lblPivotRight = MakePivot(this, 10, 39, Qt::SizeVerCursor);
  lblPivotCenter = MakePivot(this, 39, 10, Qt::SizeHorCursor);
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
  // Only the strips show the weights, so only the strips are repainted.
  pbProfileH->update();
  pbProfileV->update();
}

void TMapChart::SetValueTitle(const std::string& title) {
  valueTitle_ = title;
  update();
}

void TMapChart::Set3D(bool on) {
  // The early return keeps a repeated call from cancelling a drag that is under way.
  if (on == is3D_) return;
  is3D_ = on;
  // A drag begun in one view does not carry into the other, so its state is dropped and the cursor
  // is reset.
  ChartMouseUp();
  unsetCursor();
  // The handles and the column profile belong to the flat plot.
  for (QWidget* w : {static_cast<QWidget*>(lblPivotLeft), static_cast<QWidget*>(lblPivotRight),
                     static_cast<QWidget*>(lblPivotCenter), pbProfileH})
    w->setVisible(!on);
  update();
}

void TMapChart::SetView3D(const TChart3DView& view) {
  view3D_ = view;
  update();
}

TChartLayoutInput TMapChart::LayoutInput() const {
  const QFont f = font();
  // Measured again only when the texts or the font changed: the chart is
  // laid out more often than its texts change.
  bool same = textWidths_.Font == f && textWidths_.Titles.size() == geometry_.Series().size() + 1 &&
              textWidths_.Titles[0] == geometry_.LegendTitle();
  // Titles holds the legend heading first and then one title per series, so series k is compared
  // with Titles[k + 1].
  for (std::size_t k = 0; same && k < geometry_.Series().size(); ++k)
    same = textWidths_.Titles[k + 1] == geometry_.Series()[k].Title;
  if (!same) {
    const QFontMetrics fm(f);
    textWidths_.Font = f;
    textWidths_.Titles.assign(1, geometry_.LegendTitle());
    textWidths_.LineHeight = fm.height();
    // A fixed sample text sets the tick-label width, so the layout does not depend on the actual
    // tick values.
    textWidths_.TickLabel = fm.horizontalAdvance(QStringLiteral("-0000.0"));
    textWidths_.Layouts.clear();
    textWidths_.Layouts.push_back(
        LayOutLine(ToQString(geometry_.LegendTitle()), f, Qt::LeftToRight));
    // The heading may be up to 24 pixels wider than the widest series title without widening the
    // legend. Example: a 100-pixel heading and 70-pixel titles give a legend text width of 76.
    int legendWidth = TShapedText(textWidths_.Layouts.back()).Width() - 24;
    for (const auto& s : geometry_.Series()) {
      textWidths_.Titles.push_back(s.Title);
      // Kept for the legend's paint.
      textWidths_.Layouts.push_back(LayOutLine(ToQString(s.Title), f, Qt::LeftToRight));
      legendWidth = std::max(legendWidth, TShapedText(textWidths_.Layouts.back()).Width());
    }
    textWidths_.Legend = legendWidth;
  }
  TChartLayoutInput in;
  in.Width = width();
  in.Height = height();
  in.LineHeight = textWidths_.LineHeight;
  in.TickLabelWidth = textWidths_.TickLabel;
  in.LegendTextWidth = textWidths_.Legend;
  in.Rows = static_cast<std::int32_t>(geometry_.Series().size());
  return in;
}

QSize TMapChart::minimumSizeHint() const {
  // The layouts ask often; the answer changes only with a relayout.
  if (shownMinimum_.isValid()) return shownMinimum_;
  // shownMinimum_ stays invalid until the first Relayout, so until then the minimum is worked out
  // from the current texts.
  const TChartSize m = ChartMinimumSize(LayoutInput());
  return QSize(m.Width, m.Height);
}

void TMapChart::Relayout() {
  const TChartLayoutInput in = LayoutInput();
  layout_ = LayoutChart(in);
  geometry_.SetPlotRect(layout_.Plot);
  // Other series may need a wider legend: the window learns its new minimum.
  const TChartSize m = ChartMinimumSize(in);
  // updateGeometry runs only when the hint changed, so a resize that keeps the same minimum does
  // not stir the parent layout.
  if (const QSize hint(m.Width, m.Height); hint != shownMinimum_) {
    shownMinimum_ = hint;
    updateGeometry();
  }

  const TChartRect& h = layout_.ProfileH;
  const TChartRect& v = layout_.ProfileV;
  pbProfileH->setGeometry(h.Left, h.Top, h.Right - h.Left, h.Bottom - h.Top);
  pbProfileV->setGeometry(v.Left, v.Top, v.Right - v.Left, v.Bottom - v.Top);
  // A handle being dragged stays where the mouse put it; see PlacePivots.
  PlacePivots();
  update();
}

QPoint TMapChart::PivotHome(const QLabel* label) const {
  // Any label other than the centre and right handles is taken as the left handle.
  const TChartRect& r = label == lblPivotCenter  ? layout_.PivotCenter
                        : label == lblPivotRight ? layout_.PivotRight
                                                 : layout_.PivotLeft;
  return QPoint(r.Left, r.Top);
}

void TMapChart::PlacePivots() {
  // The handle under a drag is left alone, so a relayout in the middle of a drag does not pull it
  // out from under the mouse.
  for (QLabel* l : {lblPivotLeft, lblPivotRight, lblPivotCenter})
    if (l != pivotDown_) l->move(PivotHome(l));
}

void TMapChart::resizeEvent(QResizeEvent*) { Relayout(); }

void TMapChart::paintEvent(QPaintEvent*) {
  QPainter p(this);
  // A negative colour fills the chart white; see ChartColour.
  p.fillRect(rect(), ChartColour(colour_));
  const QFontMetrics fm(font());
  if (is3D_)
    PaintPlot3D(p, fm);
  else
    PaintPlot2D(p, fm);

  // The value-axis title, written upwards beside the tick texts, centred on
  // the plot as far as the chart's height lets it; cut short with an
  // ellipsis when even that is too low.
  const TChartRect& vt = layout_.ValueTitle;
  QString valueTitle = ToQString(valueTitle_);
  auto shaped = std::make_unique<TShapedText>(valueTitle, font());
  int titleWidth = shaped->Width();
  // The title is written upwards, so its width has to fit the widget's height less a 2-pixel
  // margin at each end.
  if (titleWidth > height() - 4) {
    valueTitle = fm.elidedText(valueTitle, Qt::ElideRight, std::max(height() - 4, 0));
    shaped = std::make_unique<TShapedText>(valueTitle, font());
    titleWidth = shaped->Width();
  }
  // Example: with a height of 300, a title 80 wide and a rectangle from 20 to 260, the title is
  // centred at (20 + 260 + 80) / 2 = 180. That lies within [82, 298], so the upward text keeps 2
  // pixels clear of both ends.
  const int titleBottom =
      std::clamp((vt.Top + vt.Bottom + titleWidth) / 2, 2 + titleWidth, std::max(height() - 2, 2));
  p.save();
  p.setPen(Qt::black);
  // After the -90 degree turn the text runs up the screen from titleBottom. Its glyph tops point
  // left, so shifting right by the ascent brings them to vt.Left.
  p.translate(vt.Left + fm.ascent(), titleBottom);
  p.rotate(-90);
  shaped->Draw(p, 0, 0);
  p.restore();
  PaintLegend(p);
}

double TMapChart::CachedColumnStep(const TChartRange& h, int pixels, const QFontMetrics& fm) {
  // Pixels starts at -1, so the first call with a real plot width works the step out.
  if (!(columnStep_.Range == h) || columnStep_.Pixels != pixels ||
      columnStep_.LineHeight != fm.height())
    columnStep_ = {h, pixels, fm.height(), ColumnStep(h, pixels, fm)};
  return columnStep_.Step;
}

void TMapChart::PaintPlot2D(QPainter& p, const QFontMetrics& fm) {
  const TChartRect& pr = geometry_.PlotRect();
  const QRect plot(pr.Left, pr.Top, pr.Right - pr.Left, pr.Bottom - pr.Top);

  // Axes with their ticks and titles.
  p.setPen(Qt::black);
  // Shrunk by one because a 1-pixel pen's drawRect covers one pixel past the right and bottom
  // edges.
  p.drawRect(plot.adjusted(0, 0, -1, -1));
  const TChartRange& v = geometry_.Vertical();
  const double vStep = ValueStep(v, plot.height(), fm);
  // The first tick is the first multiple of the step at or above Min. The step/1e6 slack keeps Max
  // itself when repeated addition lands just past it. Example: a range of 3 to 17 with step 5
  // gives ticks at 5, 10 and 15.
  for (double t = std::ceil(v.Min / vStep) * vStep; t <= v.Max + vStep / 1e6; t += vStep) {
    const int y = geometry_.YPixel(t);
    p.setPen(QColor(0xD0, 0xD0, 0xD0));
    p.drawLine(plot.left() + 1, y, plot.right() - 1, y);
    p.setPen(Qt::black);
    const TShapedText s(TickText(t, vStep), font());
    // Right-aligned against the tick-label column and lowered by half the ascent, so the digits
    // sit centred on the grid line.
    s.Draw(p, layout_.TickLabels.Right - s.Width(), y + fm.ascent() / 2);
  }
  const TChartRange& h = geometry_.Horizontal();
  const double hStep = CachedColumnStep(h, plot.width(), fm);
  for (double t = std::ceil(h.Min / hStep) * hStep; t <= h.Max + hStep / 1e6; t += hStep) {
    const int x = geometry_.XPixel(t);
    p.drawLine(x, plot.bottom(), x, plot.bottom() + 3);
    const TShapedText s(TickText(t, hStep), font());
    s.Draw(p, x - s.Width() / 2, plot.bottom() + 4 + fm.ascent());
  }
  const TShapedText title(ToQString(geometry_.ColumnTitle()), font());
  title.Draw(p, (plot.left() + plot.right() - title.Width()) / 2,
             plot.bottom() + 6 + fm.height() + fm.ascent());

  // The selection band, masking what lies under it, and its middle line.
  const TSelectionBand band = geometry_.SelectionBand(colFirst_, colLast_);
  p.save();
  // Clipped inside the frame, so neither the band nor thick series lines paint over the border.
  p.setClipRect(plot.adjusted(1, 1, -1, -1));
  if (band.Valid) {
    // The band's colour is ANDed into the pixels already drawn, so the grid lines under it show
    // through darkened. The series are drawn afterwards, on top of it.
    p.setCompositionMode(QPainter::RasterOp_SourceAndDestination);
    // In strips of a few rows: Qt shares a blended fill of many rows out to
    // its thread pool, whose start costs more than the whole fill.
    constexpr int kStripRows = 64;
    const QColor dark = ChartColour(DarkenColor(colour_));
    // Example: a plot from y = 10 to 209 is filled as strips of 64, 64, 64 and 8 rows.
    for (int y = plot.top(); y <= plot.bottom(); y += kStripRows)
      p.fillRect(
          QRect(band.Left, y, band.Right - band.Left, std::min(kStripRows, plot.bottom() + 1 - y)),
          dark);
    p.setCompositionMode(QPainter::CompositionMode_SourceOver);
    p.setPen(QPen(ChartColour(kChartMarkerLineColour), 1, Qt::DotLine));
    p.drawLine(band.Middle, plot.top(), band.Middle, plot.bottom());
  }
  // Series: the selected ones on top.
  const auto& series = geometry_.Series();
  QList<QRect> markers;
  // Pass 0 draws the unselected series and pass 1 the selected ones, so selected lines end up on
  // top.
  for (int pass = 0; pass < 2; ++pass) {
    for (const auto& s : series) {
      if (s.Selected != (pass == 1)) continue;
      p.setPen(QPen(ChartColour(s.Selected ? kChartSelectedSeriesColour : kChartSeriesColour),
                    s.Selected ? 2 : 1));
      QPolygon line;
      for (const auto& [x, y] : s.Points) line << QPoint(geometry_.XPixel(x), geometry_.YPixel(y));
      p.drawPolyline(line);
      // One batch of rectangles per series, filled in the pen's colour with no outline.
      markers.clear();
      for (const QPoint& pt : line) AppendMarkerRects(markers, pt, s.Selected);
      const QColor colour = p.pen().color();
      p.setPen(Qt::NoPen);
      p.setBrush(colour);
      p.drawRects(markers);
      p.setBrush(Qt::NoBrush);
      if (!s.Selected) continue;
      p.setPen(QPen(Qt::black, 1));
      // Outlines only the points whose index lies inside the column selection, from no lower than
      // 0 and only while the series has that many points. Point i of a series is taken as column
      // i.
      for (std::int32_t i = std::max(colFirst_, 0);
           i <= colLast_ && i < static_cast<std::int32_t>(line.size()); ++i) {
        const QPoint pt = line[i];
        p.drawRect(pt.x() - kChartMarkerHalf, pt.y() - kChartMarkerHalf, 2 * kChartMarkerHalf,
                   2 * kChartMarkerHalf);
      }
    }
  }
  p.restore();
}

void TMapChart::PaintPlot3D(QPainter& p, const QFontMetrics& fm) {
  const TChartRect& pr = geometry_.PlotRect();
  const auto& series = geometry_.Series();
  const auto count = static_cast<std::int32_t>(series.size());
  // The scene may use the room of the column profile and the flat plot's
  // tick texts, which are hidden.
  const TChartRect frame{layout_.TickLabels.Right, 6, layout_.ProfileV.Left - 8,
                         height() - 2 * fm.height() - 12};
  const TChart3DProjection proj(view3D_, pr, count, frame);
  // The depth of the farthest series. With no series it is the depth of index 0.
  const double back = proj.SeriesDepth(std::max(count - 1, 0));
  const auto at = [&](double x, double y, double z) {
    const TPointF q = proj.Project(x, y, z);
    return QPointF(q.X, q.Y);
  };
  // Right and bottom are the last pixels inside the plot, as in the flat plot's frame.
  const double l = pr.Left, r = pr.Right - 1, t = pr.Top, b = pr.Bottom - 1;

  p.save();
  p.setClipRect(QRect(0, 0, layout_.ProfileV.Left, height()));
  p.setRenderHint(QPainter::Antialiasing);
  // Back wall, floor and left wall, lighter than the lines.
  const QColor wall(0xF4, 0xF4, 0xF4), floor(0xE4, 0xE4, 0xE4);
  p.setPen(QColor(0x90, 0x90, 0x90));
  p.setBrush(wall);
  // The back wall lies at depth back, the left wall at x = l spans depth 0 to back, and the floor
  // below lies at y = b.
  p.drawPolygon(QPolygonF({at(l, t, back), at(r, t, back), at(r, b, back), at(l, b, back)}));
  p.drawPolygon(QPolygonF({at(l, t, 0), at(l, t, back), at(l, b, back), at(l, b, 0)}));
  p.setBrush(floor);
  p.drawPolygon(QPolygonF({at(l, b, 0), at(r, b, 0), at(r, b, back), at(l, b, back)}));
  p.setBrush(Qt::NoBrush);

  // Value ticks: lines on the walls, texts at the front left edge.
  const TChartRange& v = geometry_.Vertical();
  const double vStep = ValueStep(v, pr.Bottom - pr.Top, fm);
  for (double tv = std::ceil(v.Min / vStep) * vStep; tv <= v.Max + vStep / 1e6; tv += vStep) {
    const double y = geometry_.YPixel(tv);
    p.setPen(QColor(0xC8, 0xC8, 0xC8));
    p.drawPolyline(QPolygonF({at(l, y, 0), at(l, y, back), at(r, y, back)}));
    p.setPen(Qt::black);
    const QString s = TickText(tv, vStep);
    // Each label ends 4 pixels left of the wall's front edge at its height.
    const QPointF q = at(l, y, 0);
    p.drawText(QPointF(q.x() - fm.horizontalAdvance(s) - 4, q.y() + fm.ascent() / 2.0), s);
  }
  // Column ticks along the front edge of the floor.
  const TChartRange& h = geometry_.Horizontal();
  const double hStep = CachedColumnStep(h, pr.Right - pr.Left, fm);
  p.setPen(Qt::black);
  for (double tv = std::ceil(h.Min / hStep) * hStep; tv <= h.Max + hStep / 1e6; tv += hStep) {
    const QPointF q = at(geometry_.XPixel(tv), b, 0);
    p.drawLine(q, q + QPointF(0, 3));
    const QString s = TickText(tv, hStep);
    p.drawText(QPointF(q.x() - fm.horizontalAdvance(s) / 2.0, q.y() + 4 + fm.ascent()), s);
  }
  p.drawLine(at(l, b, 0), at(r, b, 0));

  // The series, the farthest first, each on its own depth.
  p.setClipRect(QRect(0, 0, layout_.ProfileV.Left, height()));
  // BackToFront gives the drawing order, so nearer lines overdraw farther ones.
  for (const std::int32_t k : proj.BackToFront()) {
    const TChartSeries& s = series[static_cast<std::size_t>(k)];
    const double z = proj.SeriesDepth(k);
    p.setPen(QPen(ChartColour(s.Selected ? kChartSelectedSeriesColour : kChartSeriesColour),
                  s.Selected ? 2 : 1));
    QPolygonF line;
    for (const auto& [x, y] : s.Points) {
      // The same pixels as the flat plot, kept inside it.
      const double py = std::clamp<double>(geometry_.YPixel(y), t, b);
      line << at(geometry_.XPixel(x), py, z);
    }
    p.drawPolyline(line);
  }
  p.restore();
  // The column title beyond the right end of the floor's front edge, clear
  // of the slanted tick texts.
  const QString title = ToQString(geometry_.ColumnTitle());
  const QPointF end = at(r, b, 0);
  p.setPen(Qt::black);
  // Placed 8 pixels past the floor's end, but pulled left where needed so that it ends 2 pixels
  // short of the row profile.
  p.drawText(
      QPointF(std::min(end.x() + 8, layout_.ProfileV.Left - 2.0 - fm.horizontalAdvance(title)),
              end.y() + 4 + 2 * fm.height()),
      title);
}

void TMapChart::PaintLegend(QPainter& p) {
  const TChartLegend& legend = layout_.Legend;
  const auto& series = geometry_.Series();
  p.setPen(Qt::black);
  // The texts LayoutInput shaped in the chart's font, while they are the
  // legend's.
  bool shaped = textWidths_.Font == font() && textWidths_.Titles.size() == series.size() + 1 &&
                textWidths_.Layouts.size() == series.size() + 1 &&
                textWidths_.Titles[0] == geometry_.LegendTitle();
  for (std::size_t k = 0; shaped && k < series.size(); ++k)
    shaped = textWidths_.Titles[k + 1] == series[k].Title;
  // When the kept layouts no longer match, the texts are drawn directly with drawText.
  if (shaped)
    TShapedText(textWidths_.Layouts[0]).Draw(p, legend.Left, layout_.LegendTitleBaseline);
  else
    p.drawText(legend.Left, layout_.LegendTitleBaseline, ToQString(geometry_.LegendTitle()));
  // Rows lower than a text line get a smaller font.
  QFont small = font();
  const double rowHeight = legend.RowHeight();
  const QFontMetrics normal(font());
  // Example: 6-pixel rows, a 16-pixel line height and a title on every third row give a pixel size
  // of 6 * 3 - 1 = 17. The size never goes below 6.
  if (rowHeight < normal.height())
    small.setPixelSize(std::max(static_cast<int>(rowHeight * layout_.LegendTextEvery) - 1, 6));
  p.save();
  p.setFont(small);
  const QFontMetrics fm(small);
  for (std::size_t k = 0; k < series.size(); ++k) {
    const int top = legend.RowTop(static_cast<std::int32_t>(k));
    const int mid = top + static_cast<int>(rowHeight / 2);
    const bool sel = series[k].Selected;
    p.setPen(QPen(ChartColour(sel ? kChartSelectedSeriesColour : kChartSeriesColour), sel ? 2 : 1));
    p.drawLine(legend.Left, mid, legend.Left + 16, mid);
    // Every row gets its line sample, but only every LegendTextEvery-th row gets a title, so
    // titles in a dense legend have room.
    if (k % static_cast<std::size_t>(layout_.LegendTextEvery) != 0) continue;
    p.setPen(Qt::black);
    // Puts the middle of the text, between ascent and descent, on the row's middle.
    const int baseline = mid + (fm.ascent() - fm.descent()) / 2;
    // The kept layouts are in the chart's font, so they serve only while the rows kept that font.
    if (shaped && small == font())
      TShapedText(textWidths_.Layouts[k + 1]).Draw(p, legend.Left + 20, baseline);
    else
      p.drawText(legend.Left + 20, baseline, ToQString(series[k].Title));
  }
  p.restore();
}

void TMapChart::PaintProfileH(QPainter& p) {
  const auto pts = ProfileHPoints(geometry_, columnWeights_);
  p.setPen(ChartColour(kChartProfileColour));
  p.setBrush(ChartColour(kChartProfileColour));
  // A filled 6 x 6 square at each point, joined in order by lines.
  for (std::size_t i = 0; i < pts.size(); ++i) {
    p.drawRect(pts[i].X - 3, pts[i].Y - 3, 6, 6);
    if (i > 0) p.drawLine(pts[i - 1].X, pts[i - 1].Y, pts[i].X, pts[i].Y);
  }
}

void TMapChart::PaintProfileV(QPainter& p) {
  const TChartLegend& legend = layout_.Legend;
  // The legend's bottom in the strip's own coordinates, since the strip is a child placed at
  // pbProfileV->y().
  const auto pts = ProfileVPoints(legend, legend.Bottom - pbProfileV->y(), rowWeights_);
  p.setPen(ChartColour(kChartProfileColour));
  p.setBrush(ChartColour(kChartProfileColour));
  for (std::size_t i = 0; i < pts.size(); ++i) {
    p.drawRect(pts[i].X - 3, pts[i].Y - 3, 6, 6);
    if (i > 0) p.drawLine(pts[i - 1].X, pts[i - 1].Y, pts[i].X, pts[i].Y);
  }
}

// --- Mouse ---

void TMapChart::ChartMouseDown(QPoint pos, Qt::KeyboardModifiers mods) {
  // Legend clicks come first and work in both views. In the flat plot, a press on a selected
  // series' point inside the column selection starts a point drag. Any other press there is
  // hit-tested against the band for a column drag.
  lastMouse_ = pos;
  const auto count = static_cast<std::int32_t>(geometry_.Series().size());
  if (layout_.Legend.Contains(pos.x(), pos.y())) {
    const std::int32_t r = layout_.Legend.RowAt(pos.y(), count);
    if (r < 0) return;
    // The current row selection is taken as the span from the first to the last selected series.
    // With none selected, the clicked row stands for it.
    std::int32_t first = -1, last = 0;
    for (std::int32_t k = 0; k < count; ++k) {
      if (!geometry_.Series()[static_cast<std::size_t>(k)].Selected) continue;
      if (first < 0) first = k;
      last = k;
    }
    if (first < 0) first = last = r;
    const TLegendPick pick = LegendClick(r, (mods & Qt::ShiftModifier) != 0, first, last);
    legendAnchor_ = pick.Anchor;
    legendDrag_ = true;
    if (OnRowSelection) OnRowSelection(pick.First, pick.Last);
    return;
  }
  if (is3D_) return;  // the flat plot's drags only
  std::int32_t s = -1, i = -1;
  if (geometry_.PointAt(pos.x(), pos.y(), s, i, true) && i >= colFirst_ && i <= colLast_ &&
      geometry_.Series()[static_cast<std::size_t>(s)].Selected) {
    draggedPoint_ = i;
    if (OnPointDragStart) OnPointDragStart(i);
    return;
  }
  // When HitTest finds nothing the mode is None, and later moves then change nothing.
  dragMode_ = geometry_.HitTest(pos.x(), pos.y(), geometry_.SelectionBand(colFirst_, colLast_));
}

void TMapChart::ChartMouseMove(QPoint pos, Qt::MouseButtons buttons) {
  lastMouse_ = pos;
  // Without the left button only the cursor follows the mouse: a resize arrow over the band and
  // its edges, and a pointing hand over the legend.
  if (!(buttons & Qt::LeftButton)) {
    const TChartDragMode mode =
        is3D_ ? TChartDragMode::None
              : geometry_.HitTest(pos.x(), pos.y(), geometry_.SelectionBand(colFirst_, colLast_));
    if (mode != TChartDragMode::None)
      setCursor(Qt::SizeHorCursor);
    else if (layout_.Legend.Contains(pos.x(), pos.y()))
      setCursor(Qt::PointingHandCursor);
    else
      unsetCursor();
    return;
  }
  // A press starts at most one of the three drags, so the first one found here is the only one
  // under way.
  if (draggedPoint_ >= 0) {
    if (OnPointDrag) OnPointDrag(geometry_.YValue(pos.y()));
    return;
  }
  if (legendDrag_) {
    const std::int32_t r =
        layout_.Legend.RowAt(pos.y(), static_cast<std::int32_t>(geometry_.Series().size()));
    if (r < 0) return;
    const TLegendPick pick = LegendDrag(legendAnchor_, r);
    if (OnRowSelection) OnRowSelection(pick.First, pick.Last);
    return;
  }
  if (dragMode_ == TChartDragMode::None) return;
  // The mouse x becomes a fractional index on the column axis, and DragSelection turns it into the
  // new first and last columns.
  const double f = AxisIndexOf(geometry_.ColumnValues(), geometry_.XValue(pos.x()));
  const auto lastIndex = static_cast<std::int32_t>(geometry_.ColumnValues().size()) - 1;
  const auto [first, last] =
      TMapChartGeometry::DragSelection(dragMode_, f, colFirst_, colLast_, lastIndex);
  // Only a change is reported, so the window is not asked to redo an unchanged selection.
  if ((first != colFirst_ || last != colLast_) && OnColumnSelection) OnColumnSelection(first, last);
}

// Set3D calls this too, so that a view change drops any drag.
void TMapChart::ChartMouseUp() {
  dragMode_ = TChartDragMode::None;
  legendDrag_ = false;
  draggedPoint_ = -1;
}

void TMapChart::mousePressEvent(QMouseEvent* event) {
  if (event->button() == Qt::LeftButton)
    ChartMouseDown(event->position().toPoint(), event->modifiers());
}

void TMapChart::mouseMoveEvent(QMouseEvent* event) {
  ChartMouseMove(event->position().toPoint(), event->buttons());
}

void TMapChart::mouseReleaseEvent(QMouseEvent*) { ChartMouseUp(); }

bool TMapChart::eventFilter(QObject* watched, QEvent* event) {
  // Only the three pivot labels have this filter installed, so any QLabel here is a handle.
  auto* label = qobject_cast<QLabel*>(watched);
  if (label == nullptr) return false;
  const TChartRect& plot = geometry_.PlotRect();
  switch (event->type()) {
    case QEvent::MouseButtonPress: {
      auto* me = static_cast<QMouseEvent*>(event);
      if (me->button() != Qt::LeftButton) return false;
      pivotDown_ = label;
      // Global positions are used because the label moves under the mouse, which would shift
      // positions given in the label's own coordinates.
      pivotStart_ = me->globalPosition().toPoint();
      pivotLabelStart_ = label->pos();
      // Ctrl held at the press makes the whole drag act on the row axis.
      pivotRowAxis_ = (me->modifiers() & Qt::ControlModifier) != 0;
      if (OnPivotStart) OnPivotStart();
      return true;
    }
    case QEvent::MouseMove: {
      if (pivotDown_ != label) return false;
      auto* me = static_cast<QMouseEvent*>(event);
      const QPoint d = me->globalPosition().toPoint() - pivotStart_;
      const QPoint home = PivotHome(label);
      // The centre handle moves only sideways and the side handles only up and down. The offset
      // from the rest position is reported with the plot's extent along that axis.
      if (label == lblPivotCenter) {
        label->move(pivotLabelStart_.x() + d.x(), label->y());
        const double extent = plot.Right - plot.Left;
        // No drag is reported while the plot has no extent.
        if (OnPivotDrag && extent > 0)
          OnPivotDrag(TPivotHandle::Centre, pivotRowAxis_, label->x() - home.x(), extent);
      } else {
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
      // A released handle springs back to where the layout puts it.
      label->move(PivotHome(label));
      return true;
    default:
      return false;
  }
}

}  // namespace ruz
