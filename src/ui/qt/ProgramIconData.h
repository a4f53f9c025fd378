#pragma once

#include <array>
#include <cstdint>

#include "ui/qt/ProgramIconArt.h"

namespace ruz {

// The program's icon as the build painted it (PaintProgramIcon), one entry
// per size of kProgramIconSizes: starting the program then draws nothing.
struct TIconBitmap {
  int Size = 0;
  const std::uint32_t* Pixels = nullptr;  // premultiplied ARGB, Size * Size, rows top down
};
extern const std::array<TIconBitmap, kProgramIconSizes.size()> kProgramIconBitmaps;

}  // namespace ruz
