#pragma once

// Encoders of the sync setup (0x20) and of the function program (0x26,
// 0x35), apart from the controller so that their bytes can be checked alone.

#include <array>
#include <cstdint>
#include <span>
#include <vector>

#include "ecu/model/FunctionMapper.h"
#include "ecu/model/SyncMapper.h"

namespace ruz {

// The controller's sync record, host order. Bytes 0, 1, 3, 4, 5 and 17 come
// from the model setup; byte 2, the five words and byte 16 are computed by
// the sync setup.
struct TSyncRecord {
  static constexpr std::size_t kSize = 18;

  std::uint8_t EngineType = 0;     // byte 0
  std::uint8_t Teeth = 0;          // byte 1
  std::int8_t TypeOffset = 0;      // byte 2: signed engine-type offset
  std::uint8_t PeriodShift = 0;    // byte 3
  std::uint8_t PositionShift = 0;  // byte 4
  std::uint8_t Byte5 = 0;          // byte 5, as stored
  // Words 6, 8, 10, 12 and 14: 200 us in ticks (shifted), ticks per cycle at
  // speed A, tooth and cycle period at speed B (1/100 s), and the length of
  // 65536 ticks (1/100 s).
  std::array<std::uint16_t, 5> Words{};
  std::uint8_t OutputCount = 0;  // byte 16
  std::uint8_t Byte17 = 0;       // byte 17, as stored

  // The words in the ECU's order; everything else as it stands.
  std::array<std::uint8_t, kSize> ToBytes(bool bigEndian) const;
  friend bool operator==(const TSyncRecord&, const TSyncRecord&) = default;
};

// What the sync setup derives the record's words from.
struct TSyncTiming {
  double TickUs = 0;        // microseconds per ECU timer tick
  std::int32_t SpeedA = 0;  // rpm
  std::int32_t SpeedB = 0;  // rpm
  std::uint8_t OffsetX = 0;
  std::uint8_t OffsetY = 0;
  bool FourStroke = false;  // an engine cycle of two revolutions
};

// Completes record (byte 2, the words, byte 16) and returns the 0x20
// payload: the length word 18 + 20n, the record, the n output records.
// Raises before touching record for a tick, speed or tooth count that is not
// above 0 (each would divide by zero) and for more outputs than byte 16 can
// count.
std::vector<std::uint8_t> BuildSyncSetup(TSyncRecord& record, const TSyncTiming& timing,
                                         const TSOArray& outputs, bool bigEndian);

// The 0x26 payload of function record index.
std::array<std::uint8_t, 17> FunctionRecordPayload(std::uint8_t index, const TFunctionRecord& rec,
                                                   bool bigEndian);

constexpr std::size_t kInstructionBlockSize = 128;
// The 0x35 payload: the low byte of every instruction entry; 0xFF where the
// array has no entry. Empty instructions give the empty block (all 0xFF).
std::array<std::uint8_t, kInstructionBlockSize> InstructionBlock(
    std::span<const std::uint32_t> instructions);

}  // namespace ruz
