#pragma once

// Numbers in live texts: always '.' as the decimal separator, whatever the
// process locale (the GUI sets it from the user's).

#include <string>

namespace ruz {

// Fixed notation with the given decimals, rounded to 7 significant digits
// first (digits beyond them show as 0). A value with more than 7 digits
// before the point is shown in scientific notation; infinities as "INF" and
// "-INF", a NaN as "NAN".
std::string FormatFixed7(double value, int decimals);
// printf's "%*.*f" in the C locale.
std::string FormatFloat(double value, int width, int decimals);

}  // namespace ruz
