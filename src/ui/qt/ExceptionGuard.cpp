#include "ui/qt/ExceptionGuard.h"

#include <QApplication>
#include <QMessageBox>
#include <QString>

namespace ruz {

void ShowException(QWidget* parent, std::exception_ptr error) {
  QString text;
  try {
    std::rethrow_exception(error);
  } catch (const std::exception& e) {
    text = QString::fromUtf8(e.what());
  } catch (...) {
    text = QStringLiteral("Unknown error");
  }
  QMessageBox::critical(parent, QApplication::applicationDisplayName(), text);
}

void Guarded(QWidget* parent, const std::function<void()>& fn) {
  try {
    fn();
  } catch (...) {
    ShowException(parent, std::current_exception());
  }
}

}  // namespace ruz
