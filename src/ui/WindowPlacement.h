#pragma once

// Where a window opens from the bounds the settings keep. Stored numbers may
// come from another screen setup or a hand edit (INT_MIN, INT_MAX, sizes no
// screen has): every window that restores its bounds goes through
// FitToScreen, so that it opens whole on a screen. Plain C++, no Qt.

#include <cstdint>
#include <span>
#include <string_view>

namespace ruz {

class IniFile;

struct TRect {
  std::int32_t Left = 0;
  std::int32_t Top = 0;
  std::int32_t Width = 0;
  std::int32_t Height = 0;
  friend bool operator==(const TRect&, const TRect&) = default;
};

// Smaller than this a window is no use; a screen smaller still wins.
inline constexpr std::int32_t kMinWindowWidth = 160;
inline constexpr std::int32_t kMinWindowHeight = 120;

// wanted moved and shrunk to lie whole on one screen: the one it overlaps
// most, else the first. screens: the available areas (without panels), the
// primary one first; none leaves wanted's position and only bounds its size.
// Sizes grow to the minimum where the screen allows it.
TRect FitToScreen(const TRect& wanted, std::span<const TRect> screens,
                  std::int32_t minWidth = kMinWindowWidth,
                  std::int32_t minHeight = kMinWindowHeight);

// A window of that size centred on the first screen (with its offset).
TRect CentreOnScreen(std::int32_t width, std::int32_t height, std::span<const TRect> screens);

enum class TWindowState : std::int32_t { Normal = 0, Minimized = 1, Maximized = 2 };

struct TPlacement {
  TRect Bounds;
  TWindowState State = TWindowState::Normal;
};

// The bounds kept as "Width", "Height", "Left", "Top" and "State" in
// section. No size (0 or less): the design size, centred. A size without a
// position: centred. A stored minimised state opens normal. Always fitted.
TPlacement ReadWindowPlacement(const IniFile& settings, std::string_view section,
                               std::span<const TRect> screens, std::int32_t designWidth,
                               std::int32_t designHeight);
// normal: the window's restored bounds, whatever its state now.
void WriteWindowPlacement(IniFile& settings, std::string_view section, const TRect& normal,
                          TWindowState state);

// The first pane's size of a splitter total pixels long: stored kept within
// [minPane, total - minPane] (half of total when that is less than twice
// minPane).
std::int32_t FitSplit(std::int32_t stored, std::int32_t total, std::int32_t minPane);

}  // namespace ruz
