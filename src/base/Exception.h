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

}  // namespace ruz
