#pragma once

// The ECU's table store and its three table commands, installed into a
// SimEcu: whole-table write 0x24, table read 0x25 and cell write 0x34.
//
// A table is kept as it arrived: the 8-byte header (slot, rows N, row shift
// k, bit 7 of byte 3 for 16-bit cells, rpm step, operand, 6) followed by
// N * 2^k cells in the ECU's byte order. An empty slot holds nothing.
//
// The object must outlive every feed of the SimEcu it was installed in (its
// handlers point back to it); its destructor removes them. Thread-safe like
// SimEcu.

#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "sim/SimEcu.h"

namespace ruz::sim {

class SimEcuTables {
 public:
  static constexpr std::size_t kSlots = 16;  // QVIREN: 0 main map, 1 alternate map

  explicit SimEcuTables(SimEcu& ecu);
  ~SimEcuTables();
  SimEcuTables(const SimEcuTables&) = delete;
  SimEcuTables& operator=(const SimEcuTables&) = delete;

  // Header and cells as the ECU would store them, burned too; empty clears
  // the slot.
  void SetTable(std::uint8_t slot, std::vector<std::uint8_t> bytes);
  // The working table; a burn (0x28) makes the working tables permanent, a
  // power cycle (SimEcu::PowerCycle) brings the permanent ones back.
  std::vector<std::uint8_t> Table(std::uint8_t slot) const;
  // The table a fresh model-8 ECU holds: 25 rows (0..12000 rpm in steps of
  // 500 at timer factor 5), one cell each, all 0.
  static std::vector<std::uint8_t> Default25x1(std::uint8_t slot);
  // Cell (i, j) of a stored table, signed for 16-bit cells.
  std::int32_t Cell(std::uint8_t slot, std::size_t i, std::size_t j) const;

  // Reads answer with a header of 0 rows, whatever the slot holds (a unit
  // that lost its tables, or a garbled exchange); the tables stay as stored.
  void SetEmptyReplies(bool on);

  // Runs on the writing thread after each whole-table write is stored, under
  // the ECU's lock (so it must not wait for a thread that asks the ECU).
  void SetWriteHook(std::function<void(std::uint8_t slot)> hook);

  // What the ECU would reject: a slot out of range, a malformed header, a
  // cell write outside its table. A test that expects none checks it is
  // empty.
  std::vector<std::string> Errors() const;
  void ClearErrors();

 private:
  std::vector<std::uint8_t> Write(std::span<const std::uint8_t> payload);
  std::vector<std::uint8_t> Read(std::span<const std::uint8_t> payload);
  std::vector<std::uint8_t> WriteCells(std::span<const std::uint8_t> payload);
  std::size_t CellSize(std::uint8_t slot) const;

  SimEcu& ecu_;
  mutable std::mutex m_;  // guards tables_ and errors_
  std::vector<std::vector<std::uint8_t>> tables_;
  std::vector<std::vector<std::uint8_t>> burned_;
  std::vector<std::string> errors_;
  bool emptyReplies_ = false;
  std::function<void(std::uint8_t)> writeHook_;  // guarded by m_, run outside it
};

}  // namespace ruz::sim
