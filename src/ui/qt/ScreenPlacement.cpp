/*
 * Bridges Qt's screens and window geometry to the settings' TRect and TPlacement. It lists the
 * usable screen areas, shrinks them by the window frame, and applies or reads a window's state and
 * restored bounds. RefitWindowPlacement reads the current placement through WindowPlacementOf and
 * applies the new one through SetWindowPlacement only when they differ.
 */
#include "ui/qt/ScreenPlacement.h"

#include <QGuiApplication>
#include <QScreen>
#include <QWidget>
#include <QWindow>

namespace ruz {

namespace {
TRect ToRect(const QRect& r) { return {r.left(), r.top(), r.width(), r.height()}; }
}  // namespace

std::vector<TRect> AvailableScreens() {
  std::vector<TRect> out;
  const QScreen* primary = QGuiApplication::primaryScreen();
  if (primary) out.push_back(ToRect(primary->availableGeometry()));
  for (const QScreen* s : QGuiApplication::screens())
    if (s != primary) out.push_back(ToRect(s->availableGeometry()));
  // Screens reporting an empty available area are dropped; if none remain, the fixed 1024 x 768
  // area is returned.
  std::erase_if(out, [](const TRect& r) { return r.Width <= 0 || r.Height <= 0; });
  if (out.empty()) out.push_back({0, 0, 1024, 768});
  return out;
}

QMargins FrameMargins(QWidget& window) {
  // winId creates the native window, without which windowHandle is null and no margins can be
  // read.
  window.winId();
  const QWindow* w = window.windowHandle();
  return w ? w->frameMargins() : QMargins();
}

std::vector<TRect> ClientAreas(QWidget& window) {
  const QMargins m = FrameMargins(window);
  std::vector<TRect> out = AvailableScreens();
  for (TRect& r : out) {
    r.Left += m.left();
    r.Top += m.top();
    // Example: a 1920 x 1040 area with margins 4, 30, 4, 4 becomes 1912 x 1006 at left + 4, top +
    // 30. max keeps each side at least 1 when the frame is larger than the area.
    r.Width = std::max(1, r.Width - m.left() - m.right());
    r.Height = std::max(1, r.Height - m.top() - m.bottom());
  }
  return out;
}

void SetWindowPlacement(QWidget& window, const TPlacement& placement) {
  const TRect& b = placement.Bounds;
  window.setGeometry(b.Left, b.Top, b.Width, b.Height);
  // The geometry is set before maximising, so these bounds are the ones the window keeps as its
  // restored size.
  if (placement.State == TWindowState::Maximized) window.setWindowState(Qt::WindowMaximized);
}

void RefitWindowPlacement(QWidget& window, const TPlacement& placement) {
  const TPlacement now = WindowPlacementOf(window);
  const bool maximized = placement.State == TWindowState::Maximized;
  // Nothing is done when both the bounds and the maximised state already match.
  if (now.Bounds == placement.Bounds && maximized == window.isMaximized()) return;
  // Leaves the maximised state first so that the new bounds apply to a normal window;
  // SetWindowPlacement maximises again when asked.
  if (window.isMaximized()) window.setWindowState(window.windowState() & ~Qt::WindowMaximized);
  SetWindowPlacement(window, placement);
}

TPlacement WindowPlacementOf(const QWidget& window) {
  TPlacement p;
  if (window.isMinimized())
    p.State = TWindowState::Minimized;
  else if (window.isMaximized())
    p.State = TWindowState::Maximized;
  // Falls back to the current geometry when Qt holds no valid normal geometry.
  const QRect normal =
      window.normalGeometry().isValid() ? window.normalGeometry() : window.geometry();
  p.Bounds = ToRect(normal);
  return p;
}

}  // namespace ruz
