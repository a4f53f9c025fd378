#pragma once

#include <QApplication>

namespace ruz {

// The application object: an exception that escapes an event handler is
// shown in a message box and the event loop goes on.
class TApplication : public QApplication {
 public:
  TApplication(int& argc, char** argv);
  bool notify(QObject* receiver, QEvent* event) override;
};

}  // namespace ruz
