#include "ui/mapedit/qt/MapGridWidget.h"

#include <QBitmap>
#include <QContextMenuEvent>
#include <QCursor>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPixmap>
#include <QScrollBar>
#include <QStyle>
#include <QStyleOptionSlider>
#include <QWheelEvent>

#include "ui/mapedit/MapGridPaint.h"
#include "ui/qt/QtHelpers.h"

namespace ruz {

namespace {

QRect ToQRect(const TPixelRect& r) {
  return QRect(r.Left, r.Top, r.Right - r.Left, r.Bottom - r.Top);
}

// A scroll bar painted as QScrollBar paints it, under a clip: unclipped,
// Qt hands the style's translucent outlines to its thread pool a few hundred
// pixels at a time, and starting the pool costs far more than the whole
// bar. The clip cuts nothing, so every pixel stays as Qt's own. Under the
// mouse or while a button is down it leaves the painting to QScrollBar,
// which alone knows the part hovered or pressed.
class TClippedScrollBar final : public QScrollBar {
 public:
  using QScrollBar::QScrollBar;

 protected:
  void paintEvent(QPaintEvent* event) override {
    if (underMouse() || isSliderDown() || QGuiApplication::mouseButtons() != Qt::NoButton) {
      QScrollBar::paintEvent(event);
      return;
    }
    QStyleOptionSlider opt;
    initStyleOption(&opt);
    opt.subControls = QStyle::SC_All;
    opt.activeSubControls = QStyle::SC_None;
    QPainter p(this);
    p.setClipRect(rect());
    style()->drawComplexControl(QStyle::CC_ScrollBar, &opt, &p, this);
  }
};

// The three header cursors: arrows pointing down, right and down-right.
QCursor ArrowCursor(TGridCursor kind) {
  QPixmap pix(16, 16);
  pix.fill(Qt::transparent);
  {
    QPainter p(&pix);
    p.setRenderHint(QPainter::Antialiasing, false);
    p.setPen(QPen(Qt::white, 1));
    p.setBrush(Qt::black);
    QPolygon arrow;
    switch (kind) {
      case TGridCursor::ColumnHeader:
        arrow << QPoint(6, 0) << QPoint(9, 0) << QPoint(9, 9) << QPoint(13, 9) << QPoint(7, 15)
              << QPoint(2, 9) << QPoint(6, 9);
        break;
      case TGridCursor::RowHeader:
        arrow << QPoint(0, 6) << QPoint(9, 6) << QPoint(9, 2) << QPoint(15, 7) << QPoint(9, 13)
              << QPoint(9, 9) << QPoint(0, 9);
        break;
      default:
        arrow << QPoint(0, 2) << QPoint(2, 0) << QPoint(11, 9) << QPoint(13, 6) << QPoint(15, 15)
              << QPoint(6, 13) << QPoint(9, 11);
        break;
    }
    p.drawPolygon(arrow);
  }
  const int hx = kind == TGridCursor::RowHeader ? 15 : kind == TGridCursor::Corner ? 15 : 7;
  const int hy = kind == TGridCursor::ColumnHeader ? 15 : kind == TGridCursor::Corner ? 15 : 7;
  return QCursor(pix, hx, hy);
}

}  // namespace

std::int32_t TQtGridMeasurer::TextWidth(std::string_view text, std::int32_t fontHeight) const {
  const QFontMetrics fm(FontAt(fontHeight));
  return fm.horizontalAdvance(ToQString(text));
}

QFont TQtGridMeasurer::FontAt(std::int32_t fontHeight) const {
  QFont f = font_;
  f.setPixelSize(std::max(fontHeight, 1));
  return f;
}

TrcSG::TrcSG(QWidget* parent)
    : QWidget(parent), measurer_(QFont(QStringLiteral("Arial"))), geometry_(measurer_) {
  // The owner-drawn cells cover the whole grid: nothing to erase first.
  setAttribute(Qt::WA_OpaquePaintEvent);
  setFocusPolicy(Qt::StrongFocus);
  setMouseTracking(true);
  hBar_ = new TClippedScrollBar(Qt::Horizontal, this);
  vBar_ = new TClippedScrollBar(Qt::Vertical, this);
  hBar_->hide();
  vBar_->hide();
  connect(hBar_, &QScrollBar::valueChanged, this, [this](int v) {
    if (syncing_) return;
    geometry_.SetLeftCol(v);
    UpdateCells();
    if (OnUserScroll) OnUserScroll();
  });
  connect(vBar_, &QScrollBar::valueChanged, this, [this](int v) {
    if (syncing_) return;
    geometry_.SetTopRow(v);
    UpdateCells();
    if (OnUserScroll) OnUserScroll();
  });
  SyncFont();
}

QSize TrcSG::minimumSizeHint() const {
  // The layouts ask often; the answer changes only with the cell texts.
  if (shownMinimum_.isValid()) return shownMinimum_;
  return MinimumSize();
}

QSize TrcSG::MinimumSize() const {
  // The header and three rows of cells at the design size, two columns
  // beside the header, and the scroll bars that a grid this small needs.
  const int thickness = style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, this);
  const int rowPitch = TMapGridGeometry::kDesignRowHeight + geometry_.LineWidth();
  const int colPitch =
      measurer_.TextWidth(std::string(static_cast<std::size_t>(geometry_.CellTextWidth()), '0'),
                          TMapGridGeometry::kDesignFontHeight) +
      geometry_.LineWidth();
  return QSize(3 * colPitch + thickness + 2, 4 * rowPitch + thickness + 2);
}

void TrcSG::SyncFont() {
  setFont(measurer_.FontAt(geometry_.FontHeight()));
  // Wider cell texts after a rebuild: the window learns its new minimum.
  if (const QSize hint = MinimumSize(); hint != shownMinimum_) {
    shownMinimum_ = hint;
    updateGeometry();
  }
  SyncScrollBars();
}

void TrcSG::SyncScrollBars() {
  if (syncing_) return;
  syncing_ = true;
  const int thickness = style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, this);
  const TMapGridGeometry::TScrollBars bars = geometry_.FitScrollBars(width(), height(), thickness);
  const int cw = geometry_.ClientWidth();
  const int ch = geometry_.ClientHeight();
  hBar_->setGeometry(0, ch, cw, thickness);
  vBar_->setGeometry(cw, 0, thickness, ch);
  hBar_->setVisible(bars.Horizontal);
  vBar_->setVisible(bars.Vertical);
  syncing_ = false;
  SyncScrollValues();
  update();
}

void TrcSG::SyncScrollValues() {
  syncing_ = true;
  hBar_->setRange(1, geometry_.MaxLeftCol());
  hBar_->setPageStep(geometry_.VisibleCols());
  hBar_->setValue(geometry_.LeftCol());
  vBar_->setRange(1, geometry_.MaxTopRow());
  vBar_->setPageStep(geometry_.VisibleRows());
  vBar_->setValue(geometry_.TopRow());
  syncing_ = false;
}

void TrcSG::UpdateCells() { update(0, 0, geometry_.ClientWidth(), geometry_.ClientHeight()); }

void TrcSG::InvalidateCells(const TGridRect& cells) {
  if (cells.Empty()) return;
  const TPixelRect a = geometry_.CellRect(cells.Left, cells.Top);
  const TPixelRect b = geometry_.CellRect(cells.Right, cells.Bottom);
  if (a.Empty() || b.Empty()) {
    UpdateCells();  // partly scrolled out: the whole view is cheap enough
    return;
  }
  update(QRect(QPoint(a.Left, a.Top), QPoint(b.Right, b.Bottom)));
}

void TrcSG::InvalidateStrips(const THeaderStrips& s) {
  if (s.ColLast >= s.ColFirst) InvalidateCells({s.ColFirst, 0, s.ColLast, 0});
  if (s.RowLast >= s.RowFirst) InvalidateCells({0, s.RowFirst, 0, s.RowLast});
  // A header scrolled out of view has nothing to repaint; one partly out
  // repaints the whole view above.
}

void TrcSG::InvalidatePixels(const TPixelRect& r) {
  if (!r.Empty()) update(ToQRect(r));
}

void TrcSG::paintEvent(QPaintEvent* event) {
  // Whatever scrolled the cells, the bars show where they are.
  SyncScrollValues();
  QPainter p(this);
  const QRect dirty = event->rect();
  p.fillRect(dirty, palette().color(QPalette::Base));
  const int lw = geometry_.LineWidth();
  const QFont cellFont = measurer_.FontAt(geometry_.FontHeight());
  p.setFont(cellFont);
  const TPixelRect colBand = geometry_.LiveColumnBand();
  const TPixelRect rowBand = geometry_.LiveRowBand();

  const auto drawCell = [&](std::int32_t col, std::int32_t row) {
    const TPixelRect pr = geometry_.CellRect(col, row);
    if (pr.Empty()) return;
    const QRect r = ToQRect(pr);
    if (!r.intersects(dirty)) return;
    const TGridCellLook look = GridCellLook(geometry_, selection_, core_, col, row);
    // The grid line right of and below the cell.
    if (lw > 0) p.fillRect(r.adjusted(0, 0, lw, lw), QColor(0xA0, 0xA0, 0xA0));
    // Each cell sets its own clip: cheaper than saving and restoring the
    // painter around every cell.
    p.setClipRect(r);
    p.fillRect(r, FromTColor(look.Colours.Background));
    p.setPen(FromTColor(look.Colours.Text));
    const QString text = ToQString(look.Text);
    const QRect textRect = r.adjusted(2, 0, -2, 0);
    cellText_.Draw(p, textRect, look.Centred, text);
    // The live bands mask what lies under them.
    if (!rowBand.Empty() || !colBand.Empty()) {
      p.setCompositionMode(QPainter::RasterOp_SourceAndDestination);
      if (!rowBand.Empty())
        p.fillRect(ToQRect(rowBand).intersected(r), FromTColor(kGridLiveRowBandColour));
      if (!colBand.Empty())
        p.fillRect(ToQRect(colBand).intersected(r), FromTColor(kGridLiveColumnBandColour));
      p.setCompositionMode(QPainter::CompositionMode_SourceOver);
    }
    if (look.Focus) {
      p.setPen(QPen(Qt::black, 1, Qt::DotLine));
      p.drawRect(r.adjusted(1, 1, -2, -2));
    }
    p.setClipping(false);
  };

  for (std::int32_t row = 0; row < geometry_.RowCount(); ++row) {
    for (std::int32_t col = 0; col < geometry_.ColCount(); ++col) drawCell(col, row);
  }
  // The corner between the two bars belongs to neither.
  if (hBar_->isVisible() && vBar_->isVisible())
    p.fillRect(QRect(vBar_->x(), hBar_->y(), vBar_->width(), hBar_->height()),
               palette().color(QPalette::Window));
}

void TrcSG::mousePressEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton) return;
  setFocus();
  std::int32_t col = 0, row = 0;
  const QPoint pos = event->position().toPoint();
  if (!geometry_.CellAt(pos.x(), pos.y(), col, row)) return;
  if (selection_.MouseDown(col, row)) {
    UpdateCells();
    if (OnSelectionChanged) OnSelectionChanged();
  }
}

void TrcSG::mouseMoveEvent(QMouseEvent* event) {
  std::int32_t col = 0, row = 0;
  const QPoint pos = event->position().toPoint();
  const bool inside = geometry_.CellAt(pos.x(), pos.y(), col, row);
  if (!selection_.Dragging()) {
    if (inside)
      UpdateCursor(col, row);
    else
      unsetCursor();
    return;
  }
  if (inside && selection_.MouseMove(col, row)) {
    UpdateCells();
    if (OnSelectionChanged) OnSelectionChanged();
  }
}

void TrcSG::mouseReleaseEvent(QMouseEvent*) { selection_.MouseUp(); }

void TrcSG::UpdateCursor(std::int32_t col, std::int32_t row) {
  const TGridCursor kind = selection_.CursorAt(col, row);
  if (kind == TGridCursor::Default)
    unsetCursor();
  else
    setCursor(ArrowCursor(kind));
}

void TrcSG::wheelEvent(QWheelEvent* event) {
  const int steps = event->angleDelta().y() / 120;
  if (steps == 0) return;
  if (event->modifiers() & Qt::ShiftModifier)
    geometry_.SetLeftCol(geometry_.LeftCol() - steps);
  else
    geometry_.SetTopRow(geometry_.TopRow() - steps);
  SyncScrollValues();
  UpdateCells();
  event->accept();
  if (OnUserScroll) OnUserScroll();
}

void TrcSG::keyPressEvent(QKeyEvent* event) {
  if (OnKeyPress) OnKeyPress(event);
}

void TrcSG::resizeEvent(QResizeEvent*) {
  SyncScrollBars();
  if (OnResized) OnResized();
}

void TrcSG::contextMenuEvent(QContextMenuEvent* event) {
  if (OnContextMenu) OnContextMenu(event->globalPos());
}

}  // namespace ruz
