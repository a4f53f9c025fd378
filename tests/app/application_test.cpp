#include <gtest/gtest.h>

#include <QApplication>
#include <QCoreApplication>
#include <QEvent>
#include <QIcon>
#include <QImage>
#include <QMenuBar>
#include <QPainter>
#include <QProxyStyle>
#include <QStyle>
#include <QStyleFactory>
#include <QThread>
#include <QWidget>
#include <csignal>
#include <memory>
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

// An object whose handler raises on a custom event.
class Throwing : public QObject {
 public:
  int Handled = 0;
  static QEvent::Type Kind() {
    static const auto kind = static_cast<QEvent::Type>(QEvent::registerEventType());
    return kind;
  }

 protected:
  bool event(QEvent* e) override {
    if (e->type() != Kind()) return QObject::event(e);
    ++Handled;
    throw Exception("Time out on USB");
  }
};

TEST(Application, CaptionsStandAsTheyAreAndTheProgramHasItsIcon) {
  // The message boxes carry the program's title; no display name is set,
  // which the toolkit would append to every window caption.
  EXPECT_EQ(ApplicationTitle(), QStringLiteral("Zorvo Brintel Jr"));
  EXPECT_EQ(QApplication::applicationDisplayName(), QApplication::applicationName());
  const QIcon icon = QApplication::windowIcon();
  ASSERT_FALSE(icon.isNull());
  const QImage small = icon.pixmap(16, 16).toImage();
  EXPECT_EQ(small.size(), QSize(16, 16));
  EXPECT_NE(small.pixelColor(8, 8).alpha(), 0);
}

// Standard icons are read when first used, and then are those of the style
// that the user runs the program with.
TEST(Application, StandardIconsAreTheStylesOwn) {
  const auto* style = qobject_cast<QProxyStyle*>(QApplication::style());
  ASSERT_NE(style, nullptr);
  const std::unique_ptr<QStyle> plain(QStyleFactory::create(style->baseStyle()->name()));
  ASSERT_TRUE(plain);
  QMenuBar bar;  // asks for its extension button's icon
  for (const QStyle::StandardPixmap sp :
       {QStyle::SP_ToolBarHorizontalExtensionButton, QStyle::SP_MessageBoxWarning,
        QStyle::SP_DialogOpenButton, QStyle::SP_ArrowRight}) {
    const QIcon icon = QApplication::style()->standardIcon(sp, nullptr, &bar);
    const QIcon expected = plain->standardIcon(sp, nullptr, &bar);
    ASSERT_FALSE(icon.isNull()) << sp;
    EXPECT_EQ(icon.availableSizes(), expected.availableSizes()) << sp;
    EXPECT_EQ(icon.pixmap(16, 16).toImage(), expected.pixmap(16, 16).toImage()) << sp;
    QImage painted(24, 24, QImage::Format_ARGB32_Premultiplied);
    QImage expectedPainted = painted;
    painted.fill(Qt::transparent);
    expectedPainted.fill(Qt::transparent);
    {
      QPainter p(&painted);
      icon.paint(&p, painted.rect());
      QPainter q(&expectedPainted);
      expected.paint(&q, expectedPainted.rect());
    }
    EXPECT_EQ(painted, expectedPainted) << sp;
  }
}

TEST(Application, AnExceptionInAHandlerEndsInOneMessage) {
  ErrorLog log;
  Throwing target;
  QEvent e1(Throwing::Kind());
  EXPECT_FALSE(QCoreApplication::sendEvent(&target, &e1));
  // Posted events run from the loop, which goes on after the message.
  QCoreApplication::postEvent(&target, new QEvent(Throwing::Kind()));
  QCoreApplication::sendPostedEvents(&target);
  EXPECT_EQ(target.Handled, 2);
  EXPECT_EQ(log.Texts, (std::vector<std::string>{"Time out on USB", "Time out on USB"}));
}

TEST(Application, GuardAndPromptsShareTheDisplay) {
  ErrorLog log;
  Guarded(nullptr, [] { throw std::runtime_error("Write error"); });
  Guarded(nullptr, [] { throw 42; });
  Guarded(nullptr, [] {});
  TQtUserPrompts prompts;
  prompts.ShowError("No device found");
  // A window's handlers report through its prompts with the same texts.
  Guarded(prompts, [] { throw Exception("Time out on USB"); });
  Guarded(prompts, [] { throw 42; });
  Guarded(prompts, [] {});
  EXPECT_EQ(log.Texts, (std::vector<std::string>{"Write error", "Unknown error", "No device found",
                                                 "Time out on USB", "Unknown error"}));
}

// Where an unreadable settings file went is told once, when the window is
// up; nothing is shown when there is nothing to tell.
TEST(Application, StartNoticeIsShownOnceWhenTheLoopRuns) {
  ErrorLog log;
  QWidget window;
  ShowStartNotice(&window, "");
  ShowStartNotice(&window, "The settings file was moved to \"x.ini.bad\"");
  EXPECT_TRUE(log.Texts.empty());
  for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
  EXPECT_EQ(log.Texts, std::vector<std::string>{"The settings file was moved to \"x.ini.bad\""});
}

TEST(Application, TerminationSignalRunsTheHandlerOnTheGuiThreadOnce) {
  auto* app = static_cast<TApplication*>(QCoreApplication::instance());
  int runs = 0;
  bool onGuiThread = false;
  app->HandleTerminationSignals([&] {
    ++runs;
    onGuiThread = QThread::currentThread() == app->thread();
  });
  EXPECT_THROW(app->HandleTerminationSignals([] {}), std::logic_error);
  ASSERT_EQ(std::raise(SIGTERM), 0);
  // The handler only wrote a byte; the loop runs the rest.
  for (int i = 0; i < 100 && runs == 0; ++i) QCoreApplication::processEvents();
  EXPECT_EQ(runs, 1);
  EXPECT_TRUE(onGuiThread);
  // A second SIGTERM is no longer caught: a hung shutdown can still be ended.
  struct sigaction now {};
  ASSERT_EQ(sigaction(SIGTERM, nullptr, &now), 0);
  EXPECT_EQ(now.sa_handler, SIG_DFL);
  ASSERT_EQ(sigaction(SIGINT, nullptr, &now), 0);
  EXPECT_NE(now.sa_handler, SIG_DFL);
}

}  // namespace
}  // namespace ruz

int main(int argc, char** argv) {
  ruz::TApplication app(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
