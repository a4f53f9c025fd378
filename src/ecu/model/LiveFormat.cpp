/*
 * Turns doubles into text with std::to_chars, which writes '.' whatever the locale. FormatFixed7
 * first rounds the value to 7 significant digits by printing it in scientific notation and reading
 * it back. It then prints fixed notation, or upper-case scientific from 1e7 up. FormatFloat prints
 * fixed notation and pads on the left with spaces to the width. Both give "NAN", "INF" or "-INF"
 * for a value that is not finite.
 */
#include "ecu/model/LiveFormat.h"

#include <algorithm>
#include <charconv>
#include <cmath>

namespace ruz {

namespace {

constexpr int kSignificant = 7;

std::string NonFinite(double v) {
  if (std::isnan(v)) return "NAN";
  return v < 0 ? "-INF" : "INF";
}

std::string ToChars(double v, std::chars_format format, int precision) {
  char buf[400];  // holds any double with up to 60 decimals in fixed notation
  const auto r = std::to_chars(buf, buf + sizeof buf, v, format, precision);
  if (r.ec != std::errc()) return NonFinite(v);
  return std::string(buf, r.ptr);
}

// "-0.0" reads as a value below zero; a rounded zero has no sign.
void DropNegativeZero(std::string& s) {
  if (!s.empty() && s[0] == '-' && s.find_first_not_of("0.", 1) == std::string::npos) s.erase(0, 1);
}

}  // namespace

std::string FormatFixed7(double value, int decimals) {
  if (!std::isfinite(value)) return NonFinite(value);
  // More than 18 decimals are cut to 18, and a negative count becomes 0.
  decimals = std::clamp(decimals, 0, 18);
  const std::string sci = ToChars(value, std::chars_format::scientific, kSignificant - 1);
  double rounded = value;
  // Example: 1234567.89 prints as "1.234568e+06" and reads back as 1234568, so 2 decimals give
  // "1234568.00".
  std::from_chars(sci.data(), sci.data() + sci.size(), rounded);
  // The test runs after rounding: 9999999.7 becomes 1.000000e+07 and so goes out as
  // "1.000000E+07".
  if (std::fabs(rounded) >= 1e7) {
    std::string s = ToChars(rounded, std::chars_format::scientific, kSignificant - 1);
    std::transform(s.begin(), s.end(), s.begin(), [](char c) { return c == 'e' ? 'E' : c; });
    return s;
  }
  std::string s = ToChars(rounded, std::chars_format::fixed, decimals);
  DropNegativeZero(s);
  return s;
}

std::string FormatFloat(double value, int width, int decimals) {
  std::string s = std::isfinite(value)
                      ? ToChars(value, std::chars_format::fixed, std::clamp(decimals, 0, 18))
                      : NonFinite(value);
  if (static_cast<int>(s.size()) < width)
    s.insert(0, static_cast<std::size_t>(width) - s.size(), ' ');
  return s;
}

}  // namespace ruz
