#pragma once

#include <stdexcept>
#include <string>

namespace ruz {

// Root of every exception the program raises. what() is the exact English
// message the user sees.
class Exception : public std::runtime_error {
 public:
  explicit Exception(const std::string& message) : std::runtime_error(message) {}
  std::string Message() const { return what(); }
};

// Text that is not a valid number, with the runtime's own message
// ("'%s' is not a valid integer value").
class EConvertError : public Exception {
 public:
  using Exception::Exception;
};

}  // namespace ruz
