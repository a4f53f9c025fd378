#pragma once

#include <string>
#include <string_view>

namespace ruz {

// Map files carry Windows-1252 strings; the program works in UTF-8.
// Bytes that Windows-1252 leaves undefined map to the C1 controls of the
// same value, so every byte string survives a round trip.
std::string Cp1252ToUtf8(std::string_view cp1252);
// Text meant to be UTF-8 that a hand edit or a copy may have mixed: every
// valid UTF-8 sequence is kept, every other byte is read as Windows-1252.
std::string Utf8OrCp1252ToUtf8(std::string_view text);
// Characters that Windows-1252 cannot represent (and invalid UTF-8) become '?'.
std::string Utf8ToCp1252(std::string_view utf8);

}  // namespace ruz
