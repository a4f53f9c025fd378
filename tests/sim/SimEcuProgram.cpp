/*
 * Registers four handlers on a SimEcu in the constructor. Each one hands the completed payload to
 * a member that records it under this object's own mutex and returns an empty reply, so the ECU
 * sends only echoes. Bad input is not rejected; it is noted in errors_ and, except for an
 * out-of-range function index, still stored. The accessors copy the recorded state out under the
 * same mutex. The destructor takes the handlers back out, so later feeds no longer reach this
 * object.
 */
#include "sim/SimEcuProgram.h"

namespace ruz::sim {

SimEcuProgram::SimEcuProgram(SimEcu& ecu) : ecu_(ecu) {
  // Every handler captures this, so each registered entry points back into this object.
  ecu_.SetHandler(0x3A, 1, [this](SimEcu&, std::span<const std::uint8_t> p) { return Bracket(p); });
  ecu_.SetHandler(
      0x20, ecu_.LengthWordPlus(0, 0),
      [this](SimEcu& e, std::span<const std::uint8_t> p) { return Sync(p, e.BigEndian()); });
  ecu_.SetHandler(0x26, kFunctionPayload,
                  [this](SimEcu&, std::span<const std::uint8_t> p) { return Function(p); });
  ecu_.SetHandler(0x35, kBlockSize,
                  [this](SimEcu&, std::span<const std::uint8_t> p) { return Block(p); });
}

SimEcuProgram::~SimEcuProgram() {
  ecu_.RemoveHandler(0x20);
  ecu_.RemoveHandler(0x26);
  ecu_.RemoveHandler(0x35);
  ecu_.SetHandler(
      0x3A, 1, [](SimEcu&, std::span<const std::uint8_t>) { return std::vector<std::uint8_t>{}; });
}

SimEcuProgram::Bytes SimEcuProgram::Bracket(std::span<const std::uint8_t> p) {
  std::lock_guard lk(m_);
  if (p[0] == 0) {
    inProgram_ = true;
    ++begins_;
  } else if (p[0] == 1) {
    inProgram_ = false;
    ++ends_;
  } else {
    errors_.push_back("0x3A with " + std::to_string(p[0]));
  }
  return {};
}

SimEcuProgram::Bytes SimEcuProgram::Sync(std::span<const std::uint8_t> p, bool bigEndian) {
  std::lock_guard lk(m_);
  // Example: bytes 0x00, 0x3A give 58 on a big-endian model; 58 = 18 + 20 * 2 matches a record
  // whose p[18] is 2. On a little-endian model the same bytes give 0x3A00.
  const std::size_t length = bigEndian ? static_cast<std::size_t>(p[0] << 8 | p[1])
                                       : static_cast<std::size_t>(p[1] << 8 | p[0]);
  // The record's byte 16 (payload offset 18) counts the 20-byte outputs.
  if (p.size() < 20 || length != 18 + 20 * static_cast<std::size_t>(p[18]))
    errors_.push_back("0x20 of length " + std::to_string(length));
  // The setup is stored even when the check failed, so SyncSetup shows what actually arrived.
  sync_.assign(p.begin() + 2, p.end());
  return {};
}

SimEcuProgram::Bytes SimEcuProgram::Function(std::span<const std::uint8_t> p) {
  std::lock_guard lk(m_);
  // An out-of-range index is logged and its record dropped, so functions_ only ever has keys below
  // kMaxFunctions.
  if (p[0] >= kMaxFunctions) {
    errors_.push_back("0x26 with index " + std::to_string(p[0]));
    return {};
  }
  // A repeated index overwrites the earlier record.
  functions_[p[0]].assign(p.begin() + 1, p.end());
  return {};
}

SimEcuProgram::Bytes SimEcuProgram::Block(std::span<const std::uint8_t> p) {
  std::lock_guard lk(m_);
  // Blocks are neither merged nor deduplicated; a resent block appears twice.
  blocks_.emplace_back(p.begin(), p.end());
  return {};
}

bool SimEcuProgram::InProgram() const {
  std::lock_guard lk(m_);
  return inProgram_;
}

std::int32_t SimEcuProgram::Begins() const {
  std::lock_guard lk(m_);
  return begins_;
}

std::int32_t SimEcuProgram::Ends() const {
  std::lock_guard lk(m_);
  return ends_;
}

SimEcuProgram::Bytes SimEcuProgram::SyncSetup() const {
  std::lock_guard lk(m_);
  return sync_;
}

std::map<std::uint8_t, SimEcuProgram::Bytes> SimEcuProgram::Functions() const {
  std::lock_guard lk(m_);
  return functions_;
}

std::vector<SimEcuProgram::Bytes> SimEcuProgram::Blocks() const {
  std::lock_guard lk(m_);
  return blocks_;
}

std::vector<std::string> SimEcuProgram::Errors() const {
  std::lock_guard lk(m_);
  return errors_;
}

}  // namespace ruz::sim
