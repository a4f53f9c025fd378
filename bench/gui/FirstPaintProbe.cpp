// Loaded with LD_PRELOAD into a Qt program that startup_bench starts: at the
// first paint of a window, once that paint is done, it writes the time
// (CLOCK_MONOTONIC, ns, as text) to the file descriptor named by
// RUZ_FIRST_PAINT_FD and ends the process at once (nothing is saved). The
// program and its anchors are measured by this same probe.
#include <time.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QEvent>
#include <QTimer>
#include <QWidget>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

void WriteTimeAndExit() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  const long long ns = static_cast<long long>(ts.tv_sec) * 1000000000LL + ts.tv_nsec;
  const char* fdText = std::getenv("RUZ_FIRST_PAINT_FD");
  if (fdText != nullptr) {
    const std::string text = std::to_string(ns) + "\n";
    const ssize_t n = ::write(std::atoi(fdText), text.data(), text.size());
    static_cast<void>(n);
  }
  ::_exit(0);
}

class FirstPaint : public QObject {
 protected:
  bool eventFilter(QObject* o, QEvent* e) override {
    if (!seen_ && e->type() == QEvent::Paint && o->isWidgetType()) {
      seen_ = true;
      // Runs after the paint that is under way and its flush.
      QTimer::singleShot(0, &WriteTimeAndExit);
    }
    return QObject::eventFilter(o, e);
  }

 private:
  bool seen_ = false;
};

void Install() {
  if (std::getenv("RUZ_FIRST_PAINT_FD") == nullptr) return;
  QCoreApplication::instance()->installEventFilter(new FirstPaint);
}

}  // namespace

Q_COREAPP_STARTUP_FUNCTION(Install)
