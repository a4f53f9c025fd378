#pragma once

#include <exception>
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

// The message of an exception, for passing on as text.
inline std::string ExceptionMessage(std::exception_ptr error) {
  try {
    std::rethrow_exception(error);
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
    return "Unknown error";
  }
}

}  // namespace ruz
