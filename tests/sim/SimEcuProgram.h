#pragma once

// The ECU's program store and its four program commands, installed into a
// SimEcu: program bracket 0x3A (0 begin, 1 end), sync setup 0x20 (length word
// in ECU order, then that many bytes), function record 0x26 (17 bytes) and
// instruction block 0x35 (128 bytes). None of them replies.
//
// The object must outlive every feed of the SimEcu it was installed in; its
// destructor removes the handlers (0x3A goes back to the plain default).
// Thread-safe like SimEcu.

#include <array>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "sim/SimEcu.h"

namespace ruz::sim {

class SimEcuProgram {
 public:
  using Bytes = std::vector<std::uint8_t>;
  static constexpr std::size_t kFunctionPayload = 17;
  static constexpr std::size_t kBlockSize = 128;
  static constexpr std::size_t kMaxFunctions = 48;

  explicit SimEcuProgram(SimEcu& ecu);
  ~SimEcuProgram();
  SimEcuProgram(const SimEcuProgram&) = delete;
  SimEcuProgram& operator=(const SimEcuProgram&) = delete;

  // Between a begin and an end marker.
  bool InProgram() const;
  std::int32_t Begins() const;
  std::int32_t Ends() const;
  // The last sync setup, without its length word; empty before any.
  Bytes SyncSetup() const;
  // Function records by index, the 16 bytes after the index as they came.
  std::map<std::uint8_t, Bytes> Functions() const;
  // Every 0x35 block in the order received.
  std::vector<Bytes> Blocks() const;

  // What the ECU would reject: a bracket byte other than 0 and 1, a sync
  // setup whose length word disagrees with its output count, a function
  // index above 47. A test that expects none checks it is empty.
  std::vector<std::string> Errors() const;

 private:
  Bytes Bracket(std::span<const std::uint8_t> p);
  Bytes Sync(std::span<const std::uint8_t> p, bool bigEndian);
  Bytes Function(std::span<const std::uint8_t> p);
  Bytes Block(std::span<const std::uint8_t> p);

  SimEcu& ecu_;
  mutable std::mutex m_;  // guards everything below
  bool inProgram_ = false;
  std::int32_t begins_ = 0;
  std::int32_t ends_ = 0;
  Bytes sync_;
  std::map<std::uint8_t, Bytes> functions_;
  std::vector<Bytes> blocks_;
  std::vector<std::string> errors_;
};

}  // namespace ruz::sim
