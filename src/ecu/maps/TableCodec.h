#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <vector>

#include "ecu/maps/MapObject.h"
#include "ecu/model/ECUTypes.h"

namespace ruz {

class TSensor;

// What the ECU table conversions read of the controller.
struct TTableParams {
  std::int32_t Model = EcuModelQVIREN;
  float TimerTick = 5;   // the model's timer factor
  float TimerScale = 0;  // GetTimerFactor: 2^23 / 60e6 * TimerTick
  std::uint8_t Teeth = 1;
  std::uint8_t Shift = 0;          // angle shift
  float SyncOffset = 0;            // teeth
  bool FourStroke = false;         // cycle 720 degrees, else 360
  float InjectionPhase = 0;        // degrees, sent when the phase table has no map
  bool IdleValveDrive = false;     // first idle-valve flag
  bool IdleValvePolarity = false;  // second idle-valve flag
  // TFunctionConfig::kThrottleByTps: the valve is the throttle, set by its
  // raw reading.
  std::uint8_t IdleDriveKind = 0;
  const TSensor* Coolant = nullptr;   // sensor slot ssCoolantTemp
  const TSensor* Throttle = nullptr;  // sensor slot ssTps

  double Cycle() const { return FourStroke ? 720.0 : 360.0; }
  bool BigEndian() const { return Model < 5; }
  bool WordCells() const { return Model > 1; }
};

// The longest ECU row holds 2^8 cells; a reply that says more is garbled.
inline constexpr std::uint8_t kMaxTableRowShift = 8;

// The 8-byte header of an ECU table (0x24 payload, 0x25 reply).
struct TTableHeader {
  static constexpr std::size_t kSize = 8;
  std::uint8_t Slot = 0;
  std::uint8_t Rows = 0;      // N
  std::uint8_t RowShift = 0;  // k: each row holds 2^k cells
  std::uint8_t RpmShift = 0;  // s
  bool WordCells = false;     // 16-bit cells
  std::uint16_t RpmStep = 0;  // R
  std::uint8_t Operand = 0;   // the table record's byte 6

  std::size_t RowLength() const { return std::size_t{1} << RowShift; }
  std::size_t CellCount() const { return Rows * RowLength(); }
  std::size_t CellBytes() const { return CellCount() * (WordCells ? 2 : 1); }
  std::array<std::uint8_t, kSize> ToBytes(bool bigEndian) const;
  static TTableHeader FromBytes(std::span<const std::uint8_t, kSize> b, bool bigEndian);
};

// The rpm step word R and shift s for a table whose rows are X[1] rpm
// apart. Raises ERoundError where no step exists (timer factor 0, an axis
// that does not ascend).
struct TRpmStep {
  std::uint16_t R = 0;
  std::uint8_t S = 0;
};
TRpmStep ComputeRpmStep(double timerTick, double x1, bool fourStroke);

// A converted cell as the ECU stores it: rounded half to even and saturated
// to 16 bits. Raises ERoundError for a value that is not a number.
std::int16_t CellToInt(double v);

// Periodic wrap into [lo, lo + period); a value that is not finite, or a
// period that is not positive, comes back unchanged.
double Wrap(double v, double lo, double period);

// The whole table of tableId for the 0x24 payload: header, then the cells of
// map (null: no map; N = 1, k = 4, zeros or the default phase) converted.
// Raises ERoundError for a cell that converts to no number (nothing is
// built) and Exception for a map larger than an ECU table.
std::vector<std::uint8_t> EncodeTable(std::uint8_t tableId, std::uint8_t slot, std::uint8_t operand,
                                      const TMapObject* map, const TTableParams& p);
// The 0x34 payload: slot, Left, Right, Top, Bottom, then the cells of the
// rectangle (tables 0 and 1 only), rectangle clamped to the map's cells.
// Empty when nothing is left to send.
std::vector<std::uint8_t> EncodeCells(std::uint8_t tableId, std::uint8_t slot,
                                      const TMapObject& map, TMapRect rect, const TTableParams& p);
// Decodes the cells of a 0x25 reply into map. Only cells the reply holds
// are taken; the others keep their values. A cell beyond the map's value
// limits (by more than their rounding on the ECU's grid) is no cell the ECU
// was given: the reply is garbled, and Exception "Invalid table reply" is
// raised with the map untouched.
void DecodeTable(std::uint8_t tableId, const TTableHeader& header,
                 std::span<const std::uint8_t> cells, TMapObject& map, const TTableParams& p);

}  // namespace ruz
