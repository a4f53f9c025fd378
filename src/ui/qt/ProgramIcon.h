#pragma once

#include <QIcon>

namespace ruz {

// The program's icon, at the sizes windows and menus ask for (as the build
// painted them: see ProgramIconArt.h).
QIcon ProgramIcon();
// One size of it, as the desktop entry's file is made from.
QPixmap ProgramIconPixmap(int size);

}  // namespace ruz
