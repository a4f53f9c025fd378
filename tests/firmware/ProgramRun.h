#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "firmware/BootProtocol.h"
#include "firmware/HexParser.h"
#include "sim/HexFileBuilder.h"

namespace ruz::test {

// Distinct words for every row: the upper word of an instruction keeps 8 bits.
inline std::array<std::uint16_t, 128> RowData(std::uint32_t rowNumber) {
  std::array<std::uint16_t, 128> w{};
  for (std::uint32_t k = 0; k < 128; k += 2) {
    w[k] = static_cast<std::uint16_t>(rowNumber * 0x1357 + k * 0x0101 + 0x2468);
    w[k + 1] = static_cast<std::uint16_t>((rowNumber * 7 + k) & 0xFF);
  }
  return w;
}

// A HEX file holding RowData of each row.
inline std::vector<std::string> ImageLines(const std::vector<std::uint32_t>& rowNumbers) {
  sim::HexFileBuilder hex;
  for (std::uint32_t r : rowNumbers) hex.Row(r, RowData(r));
  return hex.Lines();
}

// A whole firmware update as the update window runs it, without the window:
// enter the boot loader (up to three tries of switch and identify), load the
// file, program every row, verify every row, switch back to the application.
// Returns the window's log text ("\r" starts a line).
inline std::string RunProgramming(ICommChannel& port, const std::vector<std::string>& lines,
                                  bool newConvention, const std::string& fileName = "fw.hex") {
  std::string log;
  std::string bootId;
  bool bootFound = false;
  bool programEnabled = true;
  const auto identify = [&] {
    try {
      BootDrainInput(port);
      bootId = BootIdentify(port);
      bootFound = IsBootLoaderId(bootId);
      programEnabled = true;
    } catch (const Exception&) {
      bootFound = false;
      programEnabled = false;
    }
  };

  BootDrainInput(port);
  port.SetTimeout(2000);
  identify();
  if (!bootFound) {
    log += "Connecting to ZVK BootLoader...";
    for (int attempt = 0; attempt < 3 && !bootFound; ++attempt) {
      if (programEnabled) BootUserBoot(port, newConvention);
      identify();
      if (bootFound) log += " Done\r";
    }
    if (!bootFound) return log + "\r Error: cannot enter BootLoader mode\r";
  }

  Tp33CodeRows image;
  image.SetEraseMode(bootId[3] - '0');
  log += "Programming...";
  try {
    image.LoadHexFile(lines);
    for (std::int32_t i = 0; i < image.RowCount(); ++i) image.ProgramRow(port, i);
    log += " Done\rVerifying...";
    for (std::int32_t i = 0; i < image.RowCount(); ++i) image.VerifyRow(port, i);
    log += " Done\r";
    log += "\rSuccessfully programmed unit with file \"" + fileName + "\"";
    log += "\rSwitching to user application...";
    BootUserBoot(port, newConvention);
    identify();
    log += " Done\r";
  } catch (const Exception& e) {
    log += "\rError: " + e.Message();
  }
  return log;
}

}  // namespace ruz::test
