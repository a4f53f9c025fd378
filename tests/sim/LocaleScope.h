#pragma once

#include <clocale>
#include <initializer_list>
#include <string>

namespace ruz::sim {

// Switches the process to the first of the given locales that exists and
// restores the old one when the scope ends (also when the test fails).
class LocaleScope {
 public:
  explicit LocaleScope(std::initializer_list<const char*> names = {"de_DE.UTF-8", "de_DE.utf8"})
      : saved_(std::setlocale(LC_ALL, nullptr)) {
    for (const char* name : names) {
      if (std::setlocale(LC_ALL, name) != nullptr) {
        ok_ = true;
        break;
      }
    }
  }
  ~LocaleScope() { std::setlocale(LC_ALL, saved_.c_str()); }
  LocaleScope(const LocaleScope&) = delete;
  LocaleScope& operator=(const LocaleScope&) = delete;
  // Whether a decimal-comma locale is in force.
  bool ok() const { return ok_; }

 private:
  std::string saved_;
  bool ok_ = false;
};

}  // namespace ruz::sim
