/*
 * Keeps windows on screen. FitToScreen picks the screen a rectangle overlaps most and clamps size
 * and position into it, while CentreOnScreen places a size on the first screen. The read/write
 * pair stores bounds and state under one settings section, falling back to the centred design
 * size. FitSplit clamps a splitter so both panes keep a minimum.
 */
#include "ui/WindowPlacement.h"

#include <algorithm>

#include "base/IniFile.h"

namespace ruz {

namespace {
using i64 = std::int64_t;

// Gives the length where two spans intersect, or 0 when they are apart.
i64 Overlap(i64 a0, i64 aSize, i64 b0, i64 bSize) {
  return std::max<i64>(0, std::min(a0 + aSize, b0 + bSize) - std::max(a0, b0));
}

// size within [min(minSize, room), room]; then start so that it lies within
// [origin, origin + room). All in 64 bits: every int32 operand fits.
void Fit(i64 origin, i64 room, i64 minSize, i64& start, i64& size) {
  // Room and minimum are at least 1, and the minimum never exceeds room, so the clamp bounds stay
  // ordered. Example: room 1920, size 2000 and start 1800 give size 1920 and start 0.
  room = std::max<i64>(room, 1);
  size = std::clamp(size, std::min(std::max<i64>(minSize, 1), room), room);
  start = std::clamp(start, origin, origin + room - size);
}
}  // namespace

TRect FitToScreen(const TRect& wanted, std::span<const TRect> screens, std::int32_t minWidth,
                  std::int32_t minHeight) {
  i64 left = wanted.Left;
  i64 top = wanted.Top;
  i64 width = wanted.Width;
  i64 height = wanted.Height;
  if (screens.empty()) {
    // Without screens, only the size is enforced and the position is kept as wanted.
    width = std::clamp<i64>(width, std::max(minWidth, 1), INT32_MAX);
    height = std::clamp<i64>(height, std::max(minHeight, 1), INT32_MAX);
    return {wanted.Left, wanted.Top, static_cast<std::int32_t>(width),
            static_cast<std::int32_t>(height)};
  }
  const TRect* best = &screens.front();
  i64 bestArea = 0;
  // Only a strictly larger area wins, so ties keep the earlier screen and a window on no screen
  // falls to the first one.
  for (const TRect& s : screens) {
    const i64 area = Overlap(left, std::max<i64>(width, 0), s.Left, s.Width) *
                     Overlap(top, std::max<i64>(height, 0), s.Top, s.Height);
    if (area > bestArea) {
      bestArea = area;
      best = &s;
    }
  }
  Fit(best->Left, best->Width, minWidth, left, width);
  Fit(best->Top, best->Height, minHeight, top, height);
  return {static_cast<std::int32_t>(left), static_cast<std::int32_t>(top),
          static_cast<std::int32_t>(width), static_cast<std::int32_t>(height)};
}

TRect CentreOnScreen(std::int32_t width, std::int32_t height, std::span<const TRect> screens) {
  const TRect s = screens.empty() ? TRect{} : screens.front();
  // The offset of a window larger than the screen rounds toward zero.
  const auto centre = [](i64 origin, i64 room, i64 size) {
    return static_cast<std::int32_t>(
        std::clamp<i64>(origin + (room - size) / 2, INT32_MIN, INT32_MAX));
  };
  return {centre(s.Left, s.Width, width), centre(s.Top, s.Height, height), width, height};
}

TPlacement ReadWindowPlacement(const IniFile& settings, std::string_view section,
                               std::span<const TRect> screens, std::int32_t designWidth,
                               std::int32_t designHeight) {
  const std::int32_t w = settings.ReadInteger(section, "Width", 0);
  const std::int32_t h = settings.ReadInteger(section, "Height", 0);
  const std::int32_t state = settings.ReadInteger(section, "State", 0);
  TPlacement p;
  // A stored size of 0 or less cannot be a window: start as designed.
  if (w <= 0 || h <= 0) {
    p.Bounds = FitToScreen(CentreOnScreen(designWidth, designHeight, screens), screens);
    return p;
  }
  const TRect centred = CentreOnScreen(w, h, screens);
  // Left and Top fall back to the centred position when they are missing.
  p.Bounds = FitToScreen({settings.ReadInteger(section, "Left", centred.Left),
                          settings.ReadInteger(section, "Top", centred.Top), w, h},
                         screens);
  // Minimised is never restored; an unknown state opens normal.
  p.State = state == 2 ? TWindowState::Maximized : TWindowState::Normal;
  return p;
}

void WriteWindowPlacement(IniFile& settings, std::string_view section, const TRect& normal,
                          TWindowState state) {
  settings.WriteInteger(section, "Width", normal.Width);
  settings.WriteInteger(section, "Height", normal.Height);
  settings.WriteInteger(section, "State", static_cast<std::int32_t>(state));
  settings.WriteInteger(section, "Left", normal.Left);
  settings.WriteInteger(section, "Top", normal.Top);
}

std::int32_t FitSplit(std::int32_t stored, std::int32_t total, std::int32_t minPane) {
  const i64 t = std::max<i64>(total, 0);
  const i64 m = std::max<i64>(minPane, 0);
  // If two minimum panes don't fit, the split goes to the middle: total 150 with minimum 100 gives
  // 75. Otherwise total 500, minimum 100 and stored 450 give 400.
  if (t < 2 * m) return static_cast<std::int32_t>(t / 2);
  return static_cast<std::int32_t>(std::clamp<i64>(stored, m, t - m));
}

}  // namespace ruz
