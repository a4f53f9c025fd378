#pragma once

#include <QIcon>

namespace ruz {

// The program's icon: an advance curve over a spark on the program's blue,
// painted at the sizes windows and menus ask for.
QIcon ProgramIcon();
// One size of it, as the desktop entry's file is made from.
QPixmap ProgramIconPixmap(int size);

}  // namespace ruz
