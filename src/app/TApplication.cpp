#include "app/TApplication.h"

#include "ui/qt/ExceptionGuard.h"

namespace ruz {

TApplication::TApplication(int& argc, char** argv) : QApplication(argc, argv) {
  setApplicationName(QStringLiteral("RuzavedAz"));
  setApplicationDisplayName(QStringLiteral("Zorvo Brintel Jr"));
}

bool TApplication::notify(QObject* receiver, QEvent* event) {
  try {
    return QApplication::notify(receiver, event);
  } catch (...) {
    ShowException(nullptr, std::current_exception());
    return false;
  }
}

}  // namespace ruz
