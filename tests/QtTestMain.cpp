#include <gtest/gtest.h>

#include <QApplication>
#include <QLocale>

// The main() of every widget test: one application object for the whole
// run, no display needed, and numbers shown the same whatever the user's
// locale.
int main(int argc, char** argv) {
  if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QLocale::setDefault(QLocale::c());
  QApplication app(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
