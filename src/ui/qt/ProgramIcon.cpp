#include "ui/qt/ProgramIcon.h"

#include <QPixmap>

#include "ui/qt/ProgramIconArt.h"
#include "ui/qt/ProgramIconData.h"

namespace ruz {

namespace {

QPixmap FromBitmap(const TIconBitmap& b) {
  // The image only borrows the built pixels; the pixmap takes a copy.
  const QImage image(reinterpret_cast<const uchar*>(b.Pixels), b.Size, b.Size,
                     static_cast<qsizetype>(b.Size) * 4, QImage::Format_ARGB32_Premultiplied);
  return QPixmap::fromImage(image);
}

}  // namespace

QPixmap ProgramIconPixmap(int size) {
  for (const TIconBitmap& b : kProgramIconBitmaps)
    if (b.Size == size) return FromBitmap(b);
  return QPixmap::fromImage(PaintProgramIcon(size));
}

QIcon ProgramIcon() {
  QIcon icon;
  for (const TIconBitmap& b : kProgramIconBitmaps) icon.addPixmap(FromBitmap(b));
  return icon;
}

}  // namespace ruz
