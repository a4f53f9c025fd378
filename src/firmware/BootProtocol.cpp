/*
 * Implements the boot loader's one-byte commands over an ICommChannel. Each helper writes its
 * command with flush false, reads a fixed-length answer and, where one is expected, checks the
 * echoed command byte. The diags echo comes before the data, while the identifier's echo comes
 * after it. BootDrainInput empties the input beforehand, so a stale byte is not read as an answer.
 */
#include "firmware/BootProtocol.h"

#include <vector>

namespace ruz {

bool IsBootLoaderId(std::string_view line) {
  return line.size() == 4 && line.substr(0, 3) == "AQC" && line[3] >= '1' && line[3] <= '9';
}

void RaiseBootError() { throw Exception("Error"); }

void BootDrainInput(ICommChannel& port) {
  std::vector<std::uint8_t> junk;
  // Asks again after each read, because bytes can keep arriving while the previous batch is taken.
  for (std::int32_t n = port.CommAvailable(); n > 0; n = port.CommAvailable()) {
    junk.resize(static_cast<std::size_t>(n));
    port.CommRead(junk);
  }
}

std::string BootIdentify(ICommChannel& port) {
  const std::uint8_t cmd = BootCmdIdentify;
  port.CommWrite({&cmd, 1}, false);
  return port.CommReadLine();
}

void BootUserBoot(ICommChannel& port, bool newConvention) {
  const std::uint8_t cmd[] = {BootCmdUserBoot, BootUserBootKey1, BootUserBootKey2};
  port.CommWrite({cmd, newConvention ? 3u : 1u}, false);
}

std::array<std::uint16_t, 7> BootReadDiags(ICommChannel& port) {
  const std::uint8_t cmd = BootCmdDiags;
  port.CommWrite({&cmd, 1}, false);
  std::uint8_t echo = 0;
  port.CommRead({&echo, 1});
  if (echo != BootCmdDiags) throw Exception("Invalid diags response");
  std::array<std::uint8_t, 14> raw{};
  port.CommRead(raw);
  std::array<std::uint16_t, 7> words{};
  for (std::size_t i = 0; i < words.size(); ++i)
    words[i] = static_cast<std::uint16_t>(raw[2 * i] | raw[2 * i + 1] << 8);
  return words;
}

void BootReadId(ICommChannel& port, std::uint64_t& id) {
  const std::uint8_t cmd = BootCmdReadId;
  port.CommWrite({&cmd, 1}, false);
  std::array<std::uint8_t, 8> raw{};
  port.CommRead(raw);
  id = 0;
  for (std::size_t i = 0; i < raw.size(); ++i) id |= std::uint64_t{raw[i]} << (8 * i);
  std::uint8_t echo = 0;
  port.CommRead({&echo, 1});
  if (echo != BootCmdReadId) RaiseBootError();
}

}  // namespace ruz
