#pragma once

#include <cmath>
#include <concepts>
#include <cstdint>
#include <limits>
#include <string>

#include "base/Exception.h"

namespace ruz {

// Raised instead of undefined behaviour when a value to be rounded is NaN or
// infinite, or does not fit the target type.
class ERoundError : public Exception {
 public:
  using Exception::Exception;
};

// Round half to even (the rounding of every ECU conversion), into the integer
// type T, checked.
template <std::integral T = std::int64_t>
T RoundHalfEven(double v) {
  if (!std::isfinite(v)) throw ERoundError("Invalid floating point operation");
  const double r = std::nearbyint(v);  // default rounding mode: to nearest, ties to even
  // Compare in double against the exclusive bound 2^digits: the limits of
  // 64-bit types are not exact in double.
  constexpr double hi =
      static_cast<double>(std::uint64_t{1} << (std::numeric_limits<T>::digits - 1)) * 2.0;
  constexpr double lo = std::numeric_limits<T>::is_signed ? -hi : 0.0;
  if (r < lo || r >= hi) throw ERoundError("Value out of range: " + std::to_string(v));
  return static_cast<T>(r);
}

// Checked truncation toward zero (the conversions that the ECU tables take
// without rounding).
template <std::integral T = std::int64_t>
T TruncChecked(double v) {
  if (!std::isfinite(v)) throw ERoundError("Invalid floating point operation");
  const double r = std::trunc(v);
  constexpr double hi =
      static_cast<double>(std::uint64_t{1} << (std::numeric_limits<T>::digits - 1)) * 2.0;
  constexpr double lo = std::numeric_limits<T>::is_signed ? -hi : 0.0;
  if (r < lo || r >= hi) throw ERoundError("Value out of range: " + std::to_string(v));
  return static_cast<T>(r);
}

}  // namespace ruz
