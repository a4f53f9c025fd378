#pragma once

#include <string>
#include <string_view>

namespace ruz {

// Map files carry Windows-1252 strings; the program works in UTF-8.
// Bytes that Windows-1252 leaves undefined map to the C1 controls of the
// same value, so every byte string survives a round trip.
std::string Cp1252ToUtf8(std::string_view cp1252);
// Characters that Windows-1252 cannot represent (and invalid UTF-8) become '?'.
std::string Utf8ToCp1252(std::string_view utf8);

}  // namespace ruz
