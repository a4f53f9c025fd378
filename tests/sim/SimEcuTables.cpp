/*
 * Keeps a working and a burned byte vector per slot and serves the table commands through handlers
 * registered on a SimEcu. A whole-table write stores the payload as received, a read returns the
 * stored bytes or an 8-byte empty header, and a cell write patches cells in place using the stored
 * header's shape. The ECU's burn and power-cycle hooks copy working to burned and back. Locks go
 * in one order, the ECU's first and m_ second, so methods that need ECU state read it before
 * taking m_.
 */
#include "sim/SimEcuTables.h"

#include <optional>

namespace ruz::sim {

namespace {
constexpr std::size_t kHeader = 8;
// No ECU row holds more than 2^8 cells; a larger shift is a garbled header.
constexpr std::uint8_t kMaxRowShift = 8;

// Rows times 2^shift: 25 rows with shift 0 give 25 cells, 4 rows with shift 3 give 32. A shift
// above kMaxRowShift yields 0, so a garbled header ends a 0x24 payload right after the header
// instead of demanding a huge length.
std::size_t CellCount(std::span<const std::uint8_t> header) {
  if (header[2] > kMaxRowShift) return 0;
  return static_cast<std::size_t>(header[1]) << header[2];
}
std::size_t CellBytes(std::span<const std::uint8_t> header) {
  // Bit 7 of header byte 3 doubles the byte count: Default25x1's 0x97 with 25 cells needs 50
  // bytes.
  return CellCount(header) * ((header[3] & 0x80) ? 2 : 1);
}
}  // namespace

// Both stores start with kSlots empty slots, so every slot reads as empty until it is written or
// set.
SimEcuTables::SimEcuTables(SimEcu& ecu) : ecu_(ecu), tables_(kSlots), burned_(kSlots) {
  // Both run under the ECU's lock, which is always taken before ours.
  ecu_.SetStoreHooks(
      [this] {
        std::lock_guard lk(m_);
        // The burn copies every slot, empty ones included.
        burned_ = tables_;
      },
      [this] {
        std::lock_guard lk(m_);
        tables_ = burned_;
      });
  // 0x24: the first 8 payload bytes are the header; the cells follow.
  ecu_.SetHandler(
      0x24,
      [](std::span<const std::uint8_t> p) -> std::optional<std::size_t> {
        // Until the header is in, the length is undecided; after that the header alone fixes the
        // total.
        if (p.size() < kHeader) return std::nullopt;
        return kHeader + CellBytes(p);
      },
      [this](SimEcu&, std::span<const std::uint8_t> p) { return Write(p); });
  ecu_.SetHandler(0x25, 1, [this](SimEcu&, std::span<const std::uint8_t> p) { return Read(p); });
  // 0x34: slot, L, R, T, B, then the rectangle's cells in the stored size.
  ecu_.SetHandler(
      0x34,
      [this](std::span<const std::uint8_t> p) -> std::optional<std::size_t> {
        if (p.size() < 5) return std::nullopt;
        const int cols = p[2] - p[1] + 1;
        const int rows = p[4] - p[3] + 1;
        // Example: L=2, R=4, T=0, B=1 gives 3 by 2 = 6 cells, so 5 + 6 * 2 = 17 bytes with 16-bit
        // cells. A reversed bound means no cells, so the payload ends after the five coordinates
        // and WriteCells loops zero times.
        if (cols <= 0 || rows <= 0) return 5;
        // The cell size comes from the slot's stored header, read under m_ while the ECU's lock is
        // already held.
        return 5 + static_cast<std::size_t>(cols * rows) * CellSize(p[0]);
      },
      [this](SimEcu&, std::span<const std::uint8_t> p) { return WriteCells(p); });
}

SimEcuTables::~SimEcuTables() {
  // The hooks are cleared too, so a later burn or power cycle no longer reaches this object.
  ecu_.SetStoreHooks(nullptr, nullptr);
  ecu_.RemoveHandler(0x24);
  ecu_.RemoveHandler(0x25);
  ecu_.RemoveHandler(0x34);
}

std::size_t SimEcuTables::CellSize(std::uint8_t slot) const {
  // The ECU's lock is never taken while holding ours.
  const std::size_t byModel = ecu_.Model() > 1 ? 2 : 1;
  std::lock_guard lk(m_);
  if (slot < kSlots && tables_[slot].size() >= kHeader) return (tables_[slot][3] & 0x80) ? 2 : 1;
  return byModel;
}

void SimEcuTables::SetEmptyReplies(bool on) {
  std::lock_guard lk(m_);
  emptyReplies_ = on;
}

void SimEcuTables::SetWriteHook(std::function<void(std::uint8_t)> hook) {
  std::lock_guard lk(m_);
  writeHook_ = std::move(hook);
}

std::vector<std::uint8_t> SimEcuTables::Write(std::span<const std::uint8_t> p) {
  // The hook is copied out under m_ and called after it is released, so a hook can call back into
  // this object without deadlocking on the non-recursive mutex.
  std::function<void(std::uint8_t)> hook;
  {
    std::lock_guard lk(m_);
    if (p[0] >= kSlots) {
      errors_.push_back("0x24 to slot " + std::to_string(p[0]));
      return {};
    }
    // With such a shift the length function counted no cells, so the slot is left untouched rather
    // than stored with an unusable header.
    if (p[2] > kMaxRowShift) {
      errors_.push_back("0x24 row shift " + std::to_string(p[2]));
      return {};
    }
    // A wrong byte 7 is reported, but the table is still stored.
    if (p[7] != 6) errors_.push_back("0x24 header byte 7 is " + std::to_string(p[7]));
    tables_[p[0]].assign(p.begin(), p.end());
    hook = writeHook_;
  }
  if (hook) hook(p[0]);
  return {};  // no reply after the last echo
}

std::vector<std::uint8_t> SimEcuTables::Read(std::span<const std::uint8_t> p) {
  std::lock_guard lk(m_);
  const std::uint8_t slot = p[0];
  // Out-of-range, unwritten and forced-empty reads all get a header with 0 rows, the asked slot
  // and the closing 6.
  if (slot >= kSlots || tables_[slot].empty() || emptyReplies_) return {slot, 0, 0, 0, 0, 0, 0, 6};
  return tables_[slot];
}

std::vector<std::uint8_t> SimEcuTables::WriteCells(std::span<const std::uint8_t> p) {
  std::lock_guard lk(m_);
  const std::uint8_t slot = p[0];
  if (slot >= kSlots || tables_[slot].size() < kHeader || tables_[slot][2] > kMaxRowShift) {
    errors_.push_back("0x34 to empty slot " + std::to_string(slot));
    return {};
  }
  auto& t = tables_[slot];
  const std::size_t rows = t[1];
  const std::size_t rowLen = std::size_t{1} << t[2];
  const std::size_t size = (t[3] & 0x80) ? 2 : 1;
  // Cell data begins after the slot and four bounds. at advances for every cell of the rectangle,
  // including cells outside the table, so later cells keep their place in the payload.
  std::size_t at = 5;
  for (std::size_t i = p[1]; i <= p[2]; ++i)
    for (std::size_t j = p[3]; j <= p[4]; ++j, at += size) {
      // Example: a table of 25 rows with shift 0 has rowLen 1, so cell (3, 1) is logged as outside
      // while the rest of the rectangle is still written.
      if (i >= rows || j >= rowLen) {
        errors_.push_back("0x34 cell (" + std::to_string(i) + ", " + std::to_string(j) +
                          ") outside slot " + std::to_string(slot));
        continue;
      }
      // Row-major layout: in a 16-bit table with rowLen 1, cell (3, 0) starts at 8 + 3 * 2 = 14.
      const std::size_t pos = kHeader + (i * rowLen + j) * size;
      // Bytes are copied as received, so stored cells keep the ECU's byte order.
      for (std::size_t b = 0; b < size; ++b) t[pos + b] = p[at + b];
    }
  return {};
}

void SimEcuTables::SetTable(std::uint8_t slot, std::vector<std::uint8_t> bytes) {
  std::lock_guard lk(m_);
  // The burned copy is set too, so a power cycle returns to this table; at() throws for a slot at
  // or above kSlots.
  burned_.at(slot) = bytes;
  tables_.at(slot) = std::move(bytes);
}

std::vector<std::uint8_t> SimEcuTables::Table(std::uint8_t slot) const {
  std::lock_guard lk(m_);
  return tables_.at(slot);
}

std::vector<std::uint8_t> SimEcuTables::Default25x1(std::uint8_t slot) {
  // R = 24000 (0x5DC0) little-endian, s = 23, 16-bit cells.
  std::vector<std::uint8_t> t{slot, 25, 0, 0x97, 0xC0, 0x5D, 0, 6};
  t.resize(kHeader + 25 * 2, 0);
  return t;
}

std::int32_t SimEcuTables::Cell(std::uint8_t slot, std::size_t i, std::size_t j) const {
  // The byte order is read before m_, keeping the lock order.
  const bool be = ecu_.BigEndian();
  std::lock_guard lk(m_);
  const auto& t = tables_.at(slot);
  const std::size_t rowLen = std::size_t{1} << t.at(2);
  // 8-bit cells come back as 0..255; 16-bit cells pass through int16_t, so 0xFFFF becomes -1. at()
  // throws on an index past the stored bytes.
  if (!(t.at(3) & 0x80)) return t.at(kHeader + i * rowLen + j);
  const std::size_t pos = kHeader + (i * rowLen + j) * 2;
  const auto w = be ? static_cast<std::uint16_t>(t.at(pos) << 8 | t.at(pos + 1))
                    : static_cast<std::uint16_t>(t.at(pos + 1) << 8 | t.at(pos));
  return static_cast<std::int16_t>(w);
}

std::vector<std::string> SimEcuTables::Errors() const {
  std::lock_guard lk(m_);
  return errors_;
}

void SimEcuTables::ClearErrors() {
  std::lock_guard lk(m_);
  errors_.clear();
}

}  // namespace ruz::sim
