#include <gtest/gtest.h>

#include <QTest>
#include <QWidget>
#include <stdexcept>
#include <string>
#include <vector>

#include "app/TApplication.h"
#include "base/Exception.h"
#include "ui/qt/ExceptionGuard.h"
#include "ui/qt/QtUserPrompts.h"

namespace ruz {
namespace {

class ErrorLog {
 public:
  ErrorLog() {
    old_ = SetErrorDisplay([this](QWidget*, const std::string& text) { Texts.push_back(text); });
  }
  ~ErrorLog() { SetErrorDisplay(std::move(old_)); }
  std::vector<std::string> Texts;

 private:
  ErrorDisplay old_;
};

class Throwing : public QWidget {
 public:
  int Presses = 0;

 protected:
  void mousePressEvent(QMouseEvent*) override {
    ++Presses;
    throw Exception("Time out on USB");
  }
};

TEST(Application, TitleIsTheProgramsName) {
  EXPECT_EQ(QApplication::applicationDisplayName(), QStringLiteral("Zorvo Brintel Jr"));
}

TEST(Application, AnExceptionInAHandlerEndsInOneMessage) {
  ErrorLog log;
  Throwing w;
  w.resize(50, 50);
  w.show();
  QTest::mouseClick(&w, Qt::LeftButton);
  QTest::mouseClick(&w, Qt::LeftButton);  // the loop goes on
  EXPECT_EQ(w.Presses, 2);
  EXPECT_EQ(log.Texts, (std::vector<std::string>{"Time out on USB", "Time out on USB"}));
}

TEST(Application, GuardAndPromptsShareTheDisplay) {
  ErrorLog log;
  Guarded(nullptr, [] { throw std::runtime_error("Write error"); });
  Guarded(nullptr, [] { throw 42; });
  Guarded(nullptr, [] {});
  TQtUserPrompts prompts;
  prompts.ShowError("No device found");
  EXPECT_EQ(log.Texts,
            (std::vector<std::string>{"Write error", "Unknown error", "No device found"}));
}

}  // namespace
}  // namespace ruz

int main(int argc, char** argv) {
  ruz::TApplication app(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
