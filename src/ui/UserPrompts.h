#pragma once

#include <memory>
#include <string>

namespace ruz {

// Every message box and input box of the windows goes through this, so that
// tests can script the answers. GUI thread only.
class IUserPrompts {
 public:
  virtual ~IUserPrompts() = default;

  // A confirmation box with the buttons Yes and No; true only for Yes.
  virtual bool Confirm(const std::string& text) = 0;
  // An input box starting with value; false when the user cancelled, and
  // value is then left as it was.
  virtual bool InputQuery(const std::string& caption, const std::string& prompt,
                          std::string& value) = 0;
  // An error message (the exception display).
  virtual void ShowError(const std::string& text) = 0;
  // A plain message that is no error; where a window has no box of its own
  // for it, the error display shows it.
  virtual void ShowMessage(const std::string& text) { ShowError(text); }
};

using IUserPromptsPtr = std::shared_ptr<IUserPrompts>;

}  // namespace ruz
