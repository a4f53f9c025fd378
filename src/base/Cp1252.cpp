/*
 * Converts between Windows-1252 and UTF-8. Bytes 0x80..0x9F go through the kHigh table and every
 * other byte is its own code point. NextCodePoint validates UTF-8, which lets the mixed decoder
 * keep valid sequences and reinterpret stray bytes one at a time.
 */
#include "base/Cp1252.h"

#include <array>
#include <cstdint>

namespace ruz {

namespace {
// Code points of 0x80..0x9F; the undefined five map to themselves.
constexpr std::array<char32_t, 32> kHigh = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};

// Emits at most three bytes, so c must stay below 0x10000. For 0xE9 it writes 0xC3 0xA9.
void AppendUtf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

// Decodes one UTF-8 sequence at s[i]; returns U+FFFD for invalid input and
// always advances i by at least one byte. valid tells a real U+FFFD apart.
char32_t NextCodePoint(std::string_view s, std::size_t& i, bool& valid) {
  valid = false;
  const auto b0 = static_cast<std::uint8_t>(s[i++]);
  if (b0 < 0x80) {
    valid = true;
    return b0;
  }
  int extra = 0;
  char32_t c = 0;
  char32_t minimum = 0;
  if ((b0 & 0xE0) == 0xC0) {
    extra = 1, c = b0 & 0x1F, minimum = 0x80;
  } else if ((b0 & 0xF0) == 0xE0) {
    extra = 2, c = b0 & 0x0F, minimum = 0x800;
  } else if ((b0 & 0xF8) == 0xF0) {
    extra = 3, c = b0 & 0x07, minimum = 0x10000;
  } else {
    return 0xFFFD;
  }
  // For C3 A9, the lead byte leaves c = 0x03 and the continuation gives (0x03 << 6) | 0x29 = 0xE9.
  // A sequence that is cut short or broken returns here, with i past the bytes already read.
  for (int k = 0; k < extra; ++k) {
    if (i >= s.size()) return 0xFFFD;
    const auto b = static_cast<std::uint8_t>(s[i]);
    if ((b & 0xC0) != 0x80) return 0xFFFD;
    c = (c << 6) | (b & 0x3F);
    ++i;
  }
  // Rejects overlong forms (C0 80 gives c = 0, below the minimum 0x80), values beyond Unicode and
  // UTF-16 surrogates.
  if (c < minimum || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) return 0xFFFD;
  valid = true;
  return c;
}

char32_t FromCp1252(char ch) {
  const auto b = static_cast<std::uint8_t>(ch);
  return b >= 0x80 && b < 0xA0 ? kHigh[b - 0x80] : char32_t{b};
}
}  // namespace

std::string Cp1252ToUtf8(std::string_view cp1252) {
  std::string out;
  out.reserve(cp1252.size());
  for (char ch : cp1252) AppendUtf8(out, FromCp1252(ch));
  return out;
}

std::string Utf8OrCp1252ToUtf8(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  std::size_t i = 0;
  while (i < text.size()) {
    const std::size_t start = i;
    bool valid = false;
    NextCodePoint(text, i, valid);
    if (valid) {
      out.append(text.substr(start, i - start));
    } else {
      // Only the first byte is reread as Windows-1252. Bytes that NextCodePoint consumed after it
      // are examined again, so C3 41 yields the UTF-8 of 0xC3 followed by A.
      i = start + 1;
      AppendUtf8(out, FromCp1252(text[start]));
    }
  }
  return out;
}

std::string Utf8ToCp1252(std::string_view utf8) {
  std::string out;
  out.reserve(utf8.size());
  std::size_t i = 0;
  while (i < utf8.size()) {
    bool valid = false;
    const char32_t c = NextCodePoint(utf8, i, valid);
    // Code points below 0x80 and from 0xA0 to 0xFF equal their Windows-1252 byte. Every other code
    // point is searched for by value in kHigh.
    if (c < 0x80 || (c >= 0xA0 && c <= 0xFF)) {
      out += static_cast<char>(c);
      continue;
    }
    char mapped = '?';
    for (std::size_t k = 0; k < kHigh.size(); ++k) {
      if (kHigh[k] == c) {
        mapped = static_cast<char>(0x80 + k);
        break;
      }
    }
    out += mapped;
  }
  return out;
}

}  // namespace ruz
