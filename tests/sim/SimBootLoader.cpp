/*
 * Feed gathers bytes into pending_ until a command of the length its code and mode_ call for is
 * complete, then Execute runs it. Execute logs the command, picks an injected fault, and acts on
 * flash_, a sparse map of rows in which missing rows read as erased. dirty_ marks rows written
 * since their last erase, so a second write counts in writesWithoutErase_. kUserBoot toggles mode_
 * through Switch, and bytes queued in stale_ lead the next answer.
 */
#include "sim/SimBootLoader.h"

#include <algorithm>
#include <cstdio>

namespace ruz::sim {

namespace {

constexpr std::uint8_t kIdentify = 0x00;
constexpr std::uint8_t kRead = 0x02;
constexpr std::uint8_t kWrite = 0x03;
constexpr std::uint8_t kErase = 0x04;
constexpr std::uint8_t kReadId = 0x09;
constexpr std::uint8_t kUserBoot = 0x0A;
constexpr std::uint8_t kDiags = 0x12;
constexpr std::uint8_t kKey1 = 0x13;
constexpr std::uint8_t kKey2 = 0x7A;
constexpr std::uint32_t kRowWords = 128;
constexpr std::uint32_t kPageWords = 8 * kRowWords;
constexpr std::uint32_t kFirstUnprogrammable = 0x780000;

void AppendLine(std::vector<std::uint8_t>& out, const std::string& line) {
  out.insert(out.end(), line.begin(), line.end());
  out.push_back(0);
}

}  // namespace

SimBootLoader::SimBootLoader() = default;

// Odd words keep only their low byte, matching writes that AND odd words with a single byte.
SimBootLoader::Words SimBootLoader::ErasedRow() {
  Words w{};
  for (std::size_t k = 0; k < w.size(); ++k) w[k] = k % 2 == 0 ? 0xFFFF : 0x00FF;
  return w;
}

void SimBootLoader::SetIdentity(std::string line) {
  // An identity shorter than four characters selects row erase.
  pageErase_ = line.size() >= 4 && (line[3] == '0' || line[3] == '1');
  identity_ = std::move(line);
}

void SimBootLoader::QueueStaleBytes(std::span<const std::uint8_t> bytes) {
  stale_.insert(stale_.end(), bytes.begin(), bytes.end());
}

void SimBootLoader::LoadRow(std::uint32_t address, const Words& words) {
  flash_[address] = words;
  dirty_.insert(address);
}

// Row 0 always shows kLoaderWords at its start, whatever was stored or erased there.
SimBootLoader::Words SimBootLoader::ReadRow(std::uint32_t address) const {
  const auto it = flash_.find(address);
  Words w = it == flash_.end() ? ErasedRow() : it->second;
  if (address == 0) std::copy(kLoaderWords.begin(), kLoaderWords.end(), w.begin());
  return w;
}

// A command may span Feed calls, because pending_ persists. Write needs 4 + 192 bytes: code, a
// 3-byte address and 128 words packed 3 bytes per pair. When rebootDropsReport_ is set, a mode
// change drops the rest of this call's bytes.
std::vector<std::uint8_t> SimBootLoader::Feed(std::span<const std::uint8_t> bytes) {
  std::vector<std::uint8_t> out;
  out.swap(stale_);
  std::size_t i = 0;
  while (i < bytes.size()) {
    const std::uint8_t b = bytes[i];
    if (pending_.empty()) {
      pendingNeed_ = 1;
      if (b == kUserBoot && requireNewConvention_) pendingNeed_ = 3;
      if (mode_ == Mode::BootLoader && (b == kRead || b == kErase)) pendingNeed_ = 4;
      if (mode_ == Mode::BootLoader && b == kWrite) pendingNeed_ = 4 + 192;
    } else if (pending_[0] == kUserBoot) {
      // Under the new convention only the full key switches; any other byte
      // abandons it and is taken as a command of its own.
      if (b != (pending_.size() == 1 ? kKey1 : kKey2)) {
        // i is not advanced, so the same byte is read again as a new command.
        pending_.clear();
        continue;
      }
    }
    pending_.push_back(b);
    ++i;
    if (pending_.size() < pendingNeed_) continue;
    const Mode before = mode_;
    const std::vector<std::uint8_t> answer = Execute();
    out.insert(out.end(), answer.begin(), answer.end());
    if (mode_ != before && rebootDropsReport_) break;
  }
  return out;
}

bool SimBootLoader::CheckAddress(std::uint8_t code, std::uint32_t address) {
  if (address % kRowWords == 0 && address < kFirstUnprogrammable) return true;
  char text[64];
  std::snprintf(text, sizeof text, "command %02X at bad row address %06X", code, address);
  violations_.emplace_back(text);
  return false;
}

void SimBootLoader::Erase(std::uint32_t address) {
  // With page erase, address 1280 clears the 8 rows from 1024 to 2047; row erase clears only its
  // own row.
  const std::uint32_t first = pageErase_ ? address - address % kPageWords : address;
  const std::uint32_t end = pageErase_ ? first + kPageWords : first + kRowWords;
  for (std::uint32_t a = first; a < end; a += kRowWords) {
    flash_[a] = ErasedRow();
    dirty_.erase(a);
  }
}

void SimBootLoader::Switch() {
  mode_ = mode_ == Mode::Application ? Mode::BootLoader : Mode::Application;
  ++switches_;
  identifiesToIgnore_ = ignoredAfterSwitch_;
}

std::vector<std::uint8_t> SimBootLoader::Execute() {
  const std::vector<std::uint8_t> cmd = std::move(pending_);
  pending_.clear();
  const std::uint8_t code = cmd[0];
  const std::uint32_t address =
      cmd.size() >= 4 && code != kUserBoot
          ? static_cast<std::uint32_t>(cmd[1] | cmd[2] << 8 | cmd[3] << 16)
          : 0;
  log_.push_back({code, address, mode_});
  // occurrence counts from 0 per code. The first matching fault in faults_ order wins, with a
  // negative occurrence or address matching any. It is copied before a once-only fault is erased,
  // since erasing invalidates found.
  const std::int32_t occurrence = occurrences_[code]++;

  const Fault* fault = nullptr;
  auto found = std::find_if(faults_.begin(), faults_.end(), [&](const Fault& f) {
    return f.command == code && (f.occurrence < 0 || f.occurrence == occurrence) &&
           (f.address < 0 || f.address == address);
  });
  Fault applied;
  if (found != faults_.end()) {
    applied = *found;
    fault = &applied;
    if (found->once) faults_.erase(found);
  }

  std::vector<std::uint8_t> out;
  if (code == kIdentify) {
    // Ignored and switching commands return early, so no fault touches them.
    if (identifiesToIgnore_ > 0) {
      --identifiesToIgnore_;
      return out;
    }
    AppendLine(out, mode_ == Mode::BootLoader ? identity_ : appLine_);
  } else if (code == kUserBoot) {
    if (mode_ == Mode::BootLoader || !stuckInApplication_) Switch();
    return out;
  } else if (mode_ == Mode::Application) {
    if (appHandler_) out = appHandler_(code);
  } else if (code == kRead) {
    // A bad address reads as an erased row. The echo follows the 192 data bytes.
    Words w = CheckAddress(code, address) ? ReadRow(address) : ErasedRow();
    if (fault && fault->kind == FaultKind::CorruptWord)
      w[static_cast<std::size_t>(fault->arg) % w.size()] ^= 0x0001;
    for (std::size_t k = 0; k < w.size(); k += 2) {
      out.push_back(static_cast<std::uint8_t>(w[k]));
      out.push_back(static_cast<std::uint8_t>(w[k] >> 8));
      out.push_back(static_cast<std::uint8_t>(w[k + 1]));
    }
    out.push_back(kRead);
  } else if (code == kWrite) {
    if (CheckAddress(code, address)) {
      // ANDing means a write can only clear bits. The echo comes even when the address is
      // rejected.
      auto [it, added] = flash_.try_emplace(address, ErasedRow());
      if (dirty_.count(address) != 0) ++writesWithoutErase_;
      dirty_.insert(address);
      Words& w = it->second;
      for (std::size_t k = 0; k < w.size(); k += 2) {
        const std::size_t b = 4 + 3 * (k / 2);
        w[k] &= static_cast<std::uint16_t>(cmd[b] | cmd[b + 1] << 8);
        w[k + 1] &= cmd[b + 2];
      }
    }
    out.push_back(kWrite);
  } else if (code == kErase) {
    erases_.push_back(address);
    if (CheckAddress(code, address)) Erase(address);
    out.push_back(kErase);
  } else if (code == kReadId) {
    out.assign(unitId_.begin(), unitId_.end());
    out.push_back(kReadId);
  } else if (code == kDiags) {
    out.push_back(kDiags);
    for (std::uint16_t w : diags_) {
      out.push_back(static_cast<std::uint8_t>(w));
      out.push_back(static_cast<std::uint8_t>(w >> 8));
    }
  }

  // Faults act only on non-empty replies. TruncatedReply keeps at most arg bytes, and a negative
  // arg keeps none. CorruptWord already acted on the read.
  if (fault && !out.empty()) {
    switch (fault->kind) {
      case FaultKind::WrongEcho:
        if (code == kDiags)
          out.front() ^= 0xFF;
        else
          out.back() ^= 0xFF;
        break;
      case FaultKind::NoReply:
        out.clear();
        break;
      case FaultKind::TruncatedReply:
        out.resize(std::min(out.size(), static_cast<std::size_t>(std::max(fault->arg, 0))));
        break;
      case FaultKind::CorruptWord:
        break;
    }
  }
  return out;
}

}  // namespace ruz::sim
