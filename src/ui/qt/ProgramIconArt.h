#pragma once

#include <QImage>
#include <array>

namespace ruz {

// The sizes the program's icon is made in: what window managers and menus
// ask for.
inline constexpr std::array<int, 6> kProgramIconSizes = {16, 24, 32, 48, 64, 128};

// The program's icon at one size (premultiplied ARGB): an advance curve over
// a spark on the program's blue. Needs no application object, so that the
// build can paint it too.
QImage PaintProgramIcon(int size);

}  // namespace ruz
