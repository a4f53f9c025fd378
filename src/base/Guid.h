#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace ruz {

// A 16-byte identifier in the Windows field layout (Data1..Data4), which is
// how it is stored in records sent to the ECU.
struct Guid {
  std::uint32_t data1 = 0;
  std::uint16_t data2 = 0;
  std::uint16_t data3 = 0;
  std::array<std::uint8_t, 8> data4{};

  // A random (version 4) identifier from the kernel's random source.
  static Guid Create();
  // Data1, Data2, Data3 little-endian, then Data4.
  std::vector<std::uint8_t> ToBytes() const;
  static Guid FromBytes(const std::uint8_t* sixteen);
  // "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}"
  std::string ToString() const;
  bool IsNull() const;
  friend bool operator==(const Guid&, const Guid&) = default;
};

}  // namespace ruz
