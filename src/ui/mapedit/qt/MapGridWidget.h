#pragma once

#include <QFont>
#include <QString>
#include <QWidget>
#include <functional>
#include <memory>

#include "ui/mapedit/MapGridGeometry.h"
#include "ui/mapedit/MapGridInput.h"
#include "ui/mapedit/qt/MapCellText.h"

class QPainter;
class QScrollBar;

namespace ruz {

class TMapEditCore;

// Measures grid texts in the grid's font family at a given pixel height.
class TQtGridMeasurer final : public IGridTextMeasurer {
 public:
  explicit TQtGridMeasurer(QFont font) : font_(std::move(font)) {}
  std::int32_t TextWidth(std::string_view text, std::int32_t fontHeight) const override;
  QFont FontAt(std::int32_t fontHeight) const;

 private:
  QFont font_;
};

// The map editor's grid: the geometry lays it out, the selection controller
// takes the mouse, and the painter draws what GridCellLook says. GUI thread
// only.
class TrcSG final : public QWidget {
 public:
  explicit TrcSG(QWidget* parent);

  TMapGridGeometry& Geometry() { return geometry_; }
  TMapGridSelection& Selection() { return selection_; }
  const TQtGridMeasurer& Measurer() const { return measurer_; }
  // The edit core whose marks the cells show; may be null.
  void SetCore(const TMapEditCore* core) { core_ = core; }

  // At least three rows of cells stay in view.
  QSize minimumSizeHint() const override;

  // The grid's font follows the geometry's font height.
  void SyncFont();
  // The scroll bars follow the geometry (sizes, scroll position); call after
  // anything that scrolls or resizes the cells.
  void SyncScrollBars();
  // Repaints the cells and headers but not the scroll bars, which repaint
  // themselves when they change (their gradients are the costly part).
  void UpdateCells();
  QScrollBar* HorizontalBar() const { return hBar_; }
  QScrollBar* VerticalBar() const { return vBar_; }
  void InvalidateCells(const TGridRect& cells);
  void InvalidateStrips(const THeaderStrips& strips);
  void InvalidatePixels(const TPixelRect& r);

  // A selection made with the mouse; the window takes it over (posted).
  std::function<void()> OnSelectionChanged;
  std::function<void(QKeyEvent*)> OnKeyPress;
  std::function<void(QPoint globalPos)> OnContextMenu;
  // The client area was resized.
  std::function<void()> OnResized;
  // The user scrolled with a bar or the wheel.
  std::function<void()> OnUserScroll;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void wheelEvent(QWheelEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void contextMenuEvent(QContextMenuEvent* event) override;

 private:
  QSize MinimumSize() const;
  void UpdateCursor(std::int32_t col, std::int32_t row);
  void SyncScrollValues();

  TQtGridMeasurer measurer_;
  TCellTextPainter cellText_;
  TMapGridGeometry geometry_;
  TMapGridSelection selection_;
  const TMapEditCore* core_ = nullptr;
  QScrollBar* hBar_ = nullptr;  // first visible column
  QScrollBar* vBar_ = nullptr;  // first visible row
  bool syncing_ = false;
  QSize shownMinimum_;  // the minimum size the window last learnt
};

}  // namespace ruz
