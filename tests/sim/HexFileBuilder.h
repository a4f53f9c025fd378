#pragma once

#include <array>
#include <cstdint>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

namespace ruz::sim {

// Writes Intel HEX for a word-addressed image the way the controller's tool
// chain does: word w is two bytes, low first, at byte address 2 w; a type-04
// record precedes every 64 KiB byte segment; an end record closes the file.
class HexFileBuilder {
 public:
  void Word(std::uint32_t wordAddress, std::uint16_t value) { words_[wordAddress] = value; }
  void Row(std::uint32_t rowNumber, const std::array<std::uint16_t, 128>& words) {
    for (std::uint32_t k = 0; k < 128; ++k) Word(rowNumber * 128 + k, words[k]);
  }

  std::vector<std::string> Lines(std::size_t bytesPerRecord = 16) const {
    std::vector<std::string> lines;
    std::uint32_t segment = 0xFFFFFFFF;
    auto it = words_.begin();
    while (it != words_.end()) {
      const std::uint32_t first = it->first;
      const std::uint32_t byteAddress = 2 * first;
      if (byteAddress >> 16 != segment) {
        segment = byteAddress >> 16;
        lines.push_back(Record(
            0, 4, {static_cast<std::uint8_t>(segment >> 8), static_cast<std::uint8_t>(segment)}));
      }
      std::vector<std::uint8_t> data;
      std::uint32_t next = first;
      // A run of consecutive words that stays inside the segment.
      while (it != words_.end() && it->first == next && data.size() + 2 <= bytesPerRecord &&
             (2 * next) >> 16 == segment) {
        data.push_back(static_cast<std::uint8_t>(it->second));
        data.push_back(static_cast<std::uint8_t>(it->second >> 8));
        ++it;
        ++next;
      }
      lines.push_back(Record(static_cast<std::uint16_t>(byteAddress), 0, data));
    }
    lines.push_back(":00000001FF");
    return lines;
  }

  static std::string Record(std::uint16_t address, std::uint8_t type,
                            const std::vector<std::uint8_t>& data) {
    std::vector<std::uint8_t> bytes = {static_cast<std::uint8_t>(data.size()),
                                       static_cast<std::uint8_t>(address >> 8),
                                       static_cast<std::uint8_t>(address), type};
    bytes.insert(bytes.end(), data.begin(), data.end());
    unsigned sum = 0;
    for (auto b : bytes) sum += b;
    bytes.push_back(static_cast<std::uint8_t>(0x100 - (sum & 0xFF)));
    std::string line = ":";
    char hex[3];
    for (auto b : bytes) {
      std::snprintf(hex, sizeof hex, "%02X", b);
      line += hex;
    }
    return line;
  }

 private:
  std::map<std::uint32_t, std::uint16_t> words_;
};

}  // namespace ruz::sim
