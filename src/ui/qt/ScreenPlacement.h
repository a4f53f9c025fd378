#pragma once

#include <QMargins>
#include <vector>

#include "ui/WindowPlacement.h"

class QWidget;

namespace ruz {

// The available areas of the screens (without panels), the primary one
// first; one 1024 x 768 area when Qt knows no screen. GUI thread.
std::vector<TRect> AvailableScreens();

// The margins of window's frame, as far as the platform knows them before
// the window is shown (on X11 not before it is mapped: none). Creates the
// platform window.
QMargins FrameMargins(QWidget& window);

// The areas that window's client area may take so that its frame stays on
// the screen: AvailableScreens less FrameMargins.
std::vector<TRect> ClientAreas(QWidget& window);

// Moves and sizes a top-level window's client area to the placement's
// bounds, then maximises it if the placement says so.
void SetWindowPlacement(QWidget& window, const TPlacement& placement);
// At a window's first showing, when the platform window exists: places it
// again where the placement, read against ClientAreas, differs from where
// it stands. The bounds are the restored ones, also for a maximised window.
void RefitWindowPlacement(QWidget& window, const TPlacement& placement);
// What the settings keep of a top-level window: its state and its restored
// bounds, whatever its state now.
TPlacement WindowPlacementOf(const QWidget& window);

}  // namespace ruz
