#include "app/TApplication.h"

#include <sys/socket.h>
#include <unistd.h>

#include <QSocketNotifier>
#include <QTimer>
#include <QWidget>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <stdexcept>

#include "app/ProgramStyle.h"
#include "ui/qt/ExceptionGuard.h"
#include "ui/qt/ProgramIcon.h"

namespace ruz {

namespace {

// Written by the signal handler: a plain int that it may read.
std::atomic<int> gSignalWriteFd{-1};

extern "C" void OnTerminationSignal(int) {
  const int saved = errno;
  const char byte = 1;
  const int fd = gSignalWriteFd.load();
  // Nothing else is safe here; a full socket already holds a wake-up.
  if (fd >= 0) {
    const ssize_t n = ::write(fd, &byte, 1);
    static_cast<void>(n);
  }
  errno = saved;
}

}  // namespace

TApplication::TApplication(int& argc, char** argv) : QApplication(argc, argv) {
  setApplicationName(QStringLiteral("RuzavedAz"));
  // Before any widget exists, so that none is polished twice.
  setStyle(new TProgramStyle(style()->name()));
  // No display name: the toolkit would append it to every window's caption.
  setWindowIcon(ProgramIcon());
}

TApplication::~TApplication() {
  if (signalFds_[0] < 0) return;
  struct sigaction dfl {};
  dfl.sa_handler = SIG_DFL;
  for (const int sig : {SIGTERM, SIGINT, SIGHUP}) sigaction(sig, &dfl, nullptr);
  gSignalWriteFd = -1;
  ::close(signalFds_[0]);
  ::close(signalFds_[1]);
}

bool TApplication::notify(QObject* receiver, QEvent* event) {
  bool handled = false;
  Guarded(nullptr, [&] { handled = QApplication::notify(receiver, event); });
  return handled;
}

void TApplication::HandleTerminationSignals(std::function<void()> handler) {
  if (signalFds_[0] >= 0) throw std::logic_error("termination signals are handled already");
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0, signalFds_) != 0)
    return;  // the signals keep their default: the program ends as before
  onSignal_ = std::move(handler);
  gSignalWriteFd = signalFds_[1];
  auto* notifier = new QSocketNotifier(signalFds_[0], QSocketNotifier::Read, this);
  QObject::connect(notifier, &QSocketNotifier::activated, this, [this] {
    char buf[16];
    while (::read(signalFds_[0], buf, sizeof buf) > 0) {
    }
    Guarded(nullptr, onSignal_);
  });
  struct sigaction sa {};
  sa.sa_handler = OnTerminationSignal;
  sigemptyset(&sa.sa_mask);
  // The handler runs once; the next signal finds the default again.
  sa.sa_flags = SA_RESTART | SA_RESETHAND;
  for (const int sig : {SIGTERM, SIGINT, SIGHUP}) sigaction(sig, &sa, nullptr);
}

void ShowStartNotice(QWidget* window, const std::string& text) {
  if (text.empty()) return;
  // Dropped with the window, should it be gone before the loop runs.
  QTimer::singleShot(0, window, [window, text] { ShowErrorText(window, text); });
}

}  // namespace ruz
