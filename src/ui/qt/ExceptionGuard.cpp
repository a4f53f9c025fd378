/*
 * Sends every error that reaches the user through one function: ShowErrorText uses the installed
 * ErrorDisplay when one is set, else a critical message box captioned with ApplicationTitle. Each
 * Guarded overload runs a callable and turns any exception into such a message, or into the
 * window's prompts.
 */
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
  // A function-local static, built on first use, so SetErrorDisplay works even during other static
  // initialisation.
  static ErrorDisplay display;
  return display;
}
}  // namespace

ErrorDisplay SetErrorDisplay(ErrorDisplay display) {
  // The current display is moved out before the new one moves in, so the caller gets back exactly
  // what was set.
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

void ShowException(QWidget* parent, std::exception_ptr error) {
  ShowErrorText(parent, ExceptionMessage(error));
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
    prompts.ShowError(ExceptionMessage(std::current_exception()));
  }
}

}  // namespace ruz
