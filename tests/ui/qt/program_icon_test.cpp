#include <gtest/gtest.h>

#include <QIcon>
#include <QImage>
#include <QPixmap>
#include <QSize>
#include <string>

#include "ui/qt/ProgramIcon.h"
#include "ui/qt/ProgramIconArt.h"

namespace ruz {
namespace {

QImage Premultiplied(const QImage& image) {
  return image.convertToFormat(QImage::Format_ARGB32_Premultiplied);
}

// The icon the program shows is the one the build painted: every size, every
// pixel the same as painting it now.
TEST(ProgramIcon, EverySizeIsThePaintedIcon) {
  const QIcon icon = ProgramIcon();
  QList<QSize> sizes = icon.availableSizes();
  ASSERT_EQ(sizes.size(), static_cast<qsizetype>(kProgramIconSizes.size()));
  for (const int size : kProgramIconSizes) {
    SCOPED_TRACE("size " + std::to_string(size));
    EXPECT_TRUE(sizes.contains(QSize(size, size)));
    const QImage painted = PaintProgramIcon(size);
    EXPECT_EQ(Premultiplied(icon.pixmap(size, size).toImage()), painted);
    EXPECT_EQ(Premultiplied(ProgramIconPixmap(size).toImage()), painted);
  }
  // The centre is opaque blue; the corners, outside the rounded square, are
  // see-through.
  const QImage big = PaintProgramIcon(128);
  EXPECT_EQ(big.pixelColor(0, 0).alpha(), 0);
  EXPECT_EQ(big.pixelColor(100, 100).alpha(), 255);
}

// A size the build did not make is painted when asked for.
TEST(ProgramIcon, OtherSizesArePaintedOnRequest) {
  const QPixmap pm = ProgramIconPixmap(20);
  EXPECT_EQ(pm.size(), QSize(20, 20));
  EXPECT_EQ(Premultiplied(pm.toImage()), PaintProgramIcon(20));
}

}  // namespace
}  // namespace ruz
