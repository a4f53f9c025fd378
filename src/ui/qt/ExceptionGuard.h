#pragma once

#include <exception>
#include <functional>
#include <string>

class QString;
class QWidget;

namespace ruz {

class IUserPrompts;

// The application's title: the caption of its message boxes. Windows carry
// their own captions as they stand, so it is not the toolkit's display name
// (which would be appended to every caption).
QString ApplicationTitle();

// Shows the message of an exception in a message box, as the program's one
// place for errors that reach the user.
void ShowException(QWidget* parent, std::exception_ptr error);
// The same for a message already taken from its exception.
void ShowErrorText(QWidget* parent, const std::string& text);

// Runs fn; an exception ends in the message box instead of unwinding into
// the Qt event loop. Every slot and event handler goes through it.
void Guarded(QWidget* parent, const std::function<void()>& fn);
// The same for a window whose messages go through its prompts (which tests
// script).
void Guarded(IUserPrompts& prompts, const std::function<void()>& fn);

// Where the messages go instead of a message box (tests, which must not
// block in a modal box); an empty function restores the box. Returns the
// display that was set. GUI thread only.
using ErrorDisplay = std::function<void(QWidget* parent, const std::string& text)>;
ErrorDisplay SetErrorDisplay(ErrorDisplay display);

}  // namespace ruz
