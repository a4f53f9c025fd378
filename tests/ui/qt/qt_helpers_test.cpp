#include <gtest/gtest.h>

#include <QApplication>
#include <QFont>
#include <QFontMetrics>
#include <string>

#include "ui/qt/QtHelpers.h"

namespace ruz {
namespace {

// The line height read from a font's face at another size is the one a font
// of that size measures, for the windows' font and the toolkit's own, from
// sizes smaller than the font's to larger ones.
TEST(QtHelpers, LineHeightAtAnotherSizeIsWhatThatSizeMeasures) {
  for (const QFont& base : {DesignFont(14), DesignFont(15), QApplication::font()}) {
    for (int px = 1; px <= 96; ++px) {
      SCOPED_TRACE(base.family().toStdString() + " at " + std::to_string(px) + " px");
      QFont sized = base;
      sized.setPixelSize(px);
      EXPECT_EQ(LineHeightAt(base, px), QFontMetrics(sized).height());
    }
  }
}

}  // namespace
}  // namespace ruz
