#pragma once

#include <QApplication>
#include <functional>
#include <string>

namespace ruz {

// The application object: an exception that escapes an event handler is
// shown in a message box and the event loop goes on.
class TApplication : public QApplication {
 public:
  TApplication(int& argc, char** argv);
  ~TApplication() override;
  bool notify(QObject* receiver, QEvent* event) override;

  // SIGTERM, SIGINT and SIGHUP (a session that ends, Ctrl+C in a terminal)
  // run handler on the GUI thread instead of killing the process on the
  // spot, so that the program can end as closing its window ends it. A
  // second signal ends the process at once, should that shutdown hang.
  // Once per application object.
  void HandleTerminationSignals(std::function<void()> handler);

 private:
  std::function<void()> onSignal_;
  int signalFds_[2] = {-1, -1};
};

// Shows text, when there is one, in a message box over window as soon as the
// event loop runs, so that the window stands behind it.
void ShowStartNotice(QWidget* window, const std::string& text);

}  // namespace ruz
