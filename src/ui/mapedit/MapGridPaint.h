#pragma once

// Everything the grid's painter needs to draw one cell, decided here so that
// the painter only draws: its text, colours, alignment and focus mark. Also
// the window-side sizes of the grid's neighbours. GUI thread only.

#include <cstdint>
#include <string_view>

#include "ui/mapedit/MapEditCore.h"
#include "ui/mapedit/MapGridFormat.h"
#include "ui/mapedit/MapGridGeometry.h"
#include "ui/mapedit/MapGridInput.h"

namespace ruz {

struct TGridCellLook {
  std::string_view Text;  // valid until the geometry's texts change
  TGridColours Colours;
  bool Centred = false;  // headers are centred; data texts start at the left (already padded)
  bool Focus = false;    // a focus rectangle one pixel inside the cell
};

// The look of grid cell (col, row). The marks of a data cell come from the
// edit core's cell status; without a core no cell is marked.
TGridCellLook GridCellLook(const TMapGridGeometry& geometry, const TMapGridSelection& selection,
                           const TMapEditCore* core, std::int32_t col, std::int32_t row);

// Font colour of the grid tool bar while "Track" (follow the live point) is
// checked, and while it is not.
inline constexpr std::int32_t kGridTrackOnColour = 0x031CF8;
inline constexpr std::int32_t kGridTrackOffColour = 0x804000;

// panMainResize: the chart's height after the panel went from previousHeight
// to panelHeight: scaled with the panel, then kept at most panel height -
// grid tool bar height - 10 when that is positive. Unchanged when the
// previous height is not above 0 or did not change.
std::int32_t ResizedChartHeight(std::int32_t chartHeight, std::int32_t previousHeight,
                                std::int32_t panelHeight, std::int32_t gridToolBarHeight);

}  // namespace ruz
