#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "comm/ICommChannel.h"

// The ECU boot loader's wire format: one command byte, fixed-length answers,
// multi-byte values low byte first. Every command is written with flush
// false; on the HID channel it leaves with the next read.
namespace ruz {

constexpr std::uint8_t BootCmdIdentify = 0x00;
constexpr std::uint8_t BootCmdRead = 0x02;
constexpr std::uint8_t BootCmdWrite = 0x03;
constexpr std::uint8_t BootCmdErase = 0x04;
constexpr std::uint8_t BootCmdReadId = 0x09;
constexpr std::uint8_t BootCmdUserBoot = 0x0A;
constexpr std::uint8_t BootCmdDiags = 0x12;

// The two bytes that follow BootCmdUserBoot under the new command convention.
constexpr std::uint8_t BootUserBootKey1 = 0x13;
constexpr std::uint8_t BootUserBootKey2 = 0x7A;

// A row is 64 instructions of two words each; an erase page is 8 rows.
constexpr int BootRowWords = 128;
constexpr int BootRowBytes = 192;  // on the wire: per instruction even lo, even hi, odd lo
constexpr int BootPageRows = 8;
// Word addresses from here on (configuration words and beyond) are never
// erased, written or read.
constexpr std::uint32_t BootFirstUnprogrammable = 0x780000;

// The word address of a row, sent as 3 bytes.
constexpr std::uint32_t BootRowAddress(std::uint32_t rowNumber) { return rowNumber << 7; }

// "AQC" and exactly one digit 1 to 9: the line a boot loader answers to
// identify with. The digit is its erase mode.
bool IsBootLoaderId(std::string_view line);

// A reply byte did not echo its command.
[[noreturn]] void RaiseBootError();

// Drops every byte that is waiting, so a stale byte is not taken for an answer.
void BootDrainInput(ICommChannel& port);

// Writes 0x00 and reads the 0-terminated identity line.
std::string BootIdentify(ICommChannel& port);

// Switches between application and boot loader; nothing is answered.
void BootUserBoot(ICommChannel& port, bool newConvention);

// RCON, SR, CORCON, PC, SRPC, INTCON1, RCOUNT; a wrong echo raises
// "Invalid diags response".
std::array<std::uint16_t, 7> BootReadDiags(ICommChannel& port);

// The unit's 8 identifier bytes as one number, first byte lowest. id is set
// before the trailing echo is checked, so a caller can still show it when
// that check raises "Error".
void BootReadId(ICommChannel& port, std::uint64_t& id);

}  // namespace ruz
