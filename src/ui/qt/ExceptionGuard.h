#pragma once

#include <exception>
#include <functional>

class QWidget;

namespace ruz {

// Shows the message of an exception in a message box, as the program's one
// place for errors that reach the user.
void ShowException(QWidget* parent, std::exception_ptr error);

// Runs fn; an exception ends in the message box instead of unwinding into
// the Qt event loop. Every slot and event handler goes through it.
void Guarded(QWidget* parent, const std::function<void()>& fn);

}  // namespace ruz
