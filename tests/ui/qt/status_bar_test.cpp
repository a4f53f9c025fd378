#include <gtest/gtest.h>

#include <QFont>
#include <QFontMetrics>
#include <QString>

#include "ui/qt/EcuStatusBar.h"
#include "ui/qt/QtHelpers.h"

namespace ruz {
namespace {

// A panel's width follows its text in the bar's font: after a new text and
// after a new font alike, never the width of what it showed before.
TEST(EcuStatusBar, PanelsWidenForTheirTextInTheCurrentFont) {
  TEcuStatusBar bar;
  bar.setFont(DesignFont(15));
  bar.SetPanels({20, 50});
  const auto needed = [&bar](const QString& text) {
    return QFontMetrics(bar.font()).horizontalAdvance(text) + 7;
  };
  const QString first = QStringLiteral("No communication port defined");
  bar.SetPanelText(0, first);
  EXPECT_EQ(bar.PanelRect(0).width(), needed(first));
  EXPECT_EQ(bar.PanelRect(1).left(), needed(first));

  const QString longer = first + QStringLiteral(" (and more)");
  bar.SetPanelText(0, longer);
  EXPECT_EQ(bar.PanelRect(0).width(), needed(longer));

  bar.setFont(DesignFont(30));
  ASSERT_GT(needed(longer), QFontMetrics(DesignFont(15)).horizontalAdvance(longer) + 7);
  EXPECT_EQ(bar.PanelRect(0).width(), needed(longer));
  EXPECT_EQ(bar.PanelRect(1).left(), needed(longer));
  EXPECT_EQ(bar.sizeHint().width(), needed(longer) + 50);
}

}  // namespace
}  // namespace ruz
