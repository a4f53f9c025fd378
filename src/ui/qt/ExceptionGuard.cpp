#include "ui/qt/ExceptionGuard.h"

#include <QApplication>
#include <QMessageBox>
#include <QString>

#include "base/Exception.h"
#include "ui/UserPrompts.h"

namespace ruz {

QString ApplicationTitle() { return QStringLiteral("Zorvo Brintel Jr"); }

namespace {
ErrorDisplay& Display() {
  static ErrorDisplay display;
  return display;
}
}  // namespace

ErrorDisplay SetErrorDisplay(ErrorDisplay display) {
  ErrorDisplay old = std::move(Display());
  Display() = std::move(display);
  return old;
}

void ShowErrorText(QWidget* parent, const std::string& text) {
  if (Display()) {
    Display()(parent, text);
    return;
  }
  QMessageBox::critical(parent, ApplicationTitle(), QString::fromStdString(text));
}

std::string ExceptionText(std::exception_ptr error) { return ExceptionMessage(error); }

void ShowException(QWidget* parent, std::exception_ptr error) {
  ShowErrorText(parent, ExceptionText(error));
}

void Guarded(QWidget* parent, const std::function<void()>& fn) {
  try {
    fn();
  } catch (...) {
    ShowException(parent, std::current_exception());
  }
}

void Guarded(IUserPrompts& prompts, const std::function<void()>& fn) {
  try {
    fn();
  } catch (...) {
    prompts.ShowError(ExceptionText(std::current_exception()));
  }
}

}  // namespace ruz
