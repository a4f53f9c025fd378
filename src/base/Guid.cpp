/*
 * Makes, stores and prints 16-byte identifiers. Create fills the bytes from getrandom and builds
 * the fields through FromBytes, and ToBytes writes them back in the same order, so the two
 * round-trip.
 */
#include "base/Guid.h"

#include <sys/random.h>

#include <cerrno>
#include <cstdio>

#include "base/ByteOrder.h"
#include "base/Exception.h"

namespace ruz {

Guid Guid::Create() {
  std::uint8_t raw[16];
  std::size_t got = 0;
  // getrandom may return fewer bytes than asked, so the loop runs until all 16 are filled.
  while (got < sizeof raw) {
    const ssize_t n = getrandom(raw + got, sizeof raw - got, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      throw Exception("Cannot create an identifier");
    }
    got += static_cast<std::size_t>(n);
  }
  // Byte 7 is the high byte of data3, because FromBytes reads bytes 6 and 7 little-endian.
  raw[7] = static_cast<std::uint8_t>((raw[7] & 0x0F) | 0x40);  // version 4 (Data3's high nibble)
  raw[8] = static_cast<std::uint8_t>((raw[8] & 0x3F) | 0x80);  // RFC 4122 variant
  return FromBytes(raw);
}

std::vector<std::uint8_t> Guid::ToBytes() const {
  std::vector<std::uint8_t> out;
  LeWriter w(out);
  w.u32(data1);
  w.u16(data2);
  w.u16(data3);
  w.bytes(data4);
  return out;
}

Guid Guid::FromBytes(const std::uint8_t* sixteen) {
  LeReader r({sixteen, 16});
  Guid g;
  g.data1 = r.u32();
  g.data2 = r.u16();
  g.data3 = r.u16();
  for (auto& b : g.data4) b = r.u8();
  return g;
}

std::string Guid::ToString() const {
  char buf[40];
  std::snprintf(buf, sizeof buf, "{%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}",
                static_cast<unsigned>(data1), data2, data3, data4[0], data4[1], data4[2], data4[3],
                data4[4], data4[5], data4[6], data4[7]);
  return buf;
}

// True only when every field is zero.
bool Guid::IsNull() const { return *this == Guid{}; }

}  // namespace ruz
