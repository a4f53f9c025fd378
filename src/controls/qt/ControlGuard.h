#pragma once

// The exception guard of the controls' event handlers. The program's own
// guard lives in ui, a layer above the controls.

#include <QPointer>
#include <QWidget>
#include <exception>
#include <functional>
#include <string>

#include "base/Exception.h"

namespace ruz {

// A control's error in a message box over parent (none: a box of its own).
void ShowControlError(QWidget* parent, const std::string& message);

// Runs fn, a handler of control's events: an exception ends here instead of
// unwinding into the Qt event loop. Its message goes to the control's
// OnError when one is set, else to a message box over its window. A control
// that fn freed (a handler closed its window) is not touched.
template <class Control>
void GuardControl(Control& control, const std::function<void()>& fn) {
  const QPointer<QWidget> alive(&control);
  std::string message;
  try {
    fn();
    return;
  } catch (...) {
    message = ExceptionMessage(std::current_exception());
  }
  if (!alive)
    ShowControlError(nullptr, message);
  else if (control.OnError)
    control.OnError(control, message);
  else
    ShowControlError(control.window(), message);
}

}  // namespace ruz
