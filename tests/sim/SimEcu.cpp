/*
 * Simulates the ECU's command protocol on a byte stream. Identify (0x00) is answered with the
 * identity line and a 0 byte, without an echo. Other codes are looked up in table_, where each has
 * a payload length function and a handler that builds the reply. Their payload is collected until
 * the length is known and reached. The code is echoed after every 8 payload bytes and once more
 * before the reply. Injected faults, matched by code and occurrence, alter the echoes and replies.
 * Report ends and a one-off reply delay are recorded for the channel's pacing. With a boot loader
 * attached, the switch sequence hands the stream to it until it returns to the application.
 */
#include "sim/SimEcu.h"

#include <algorithm>
#include <array>
#include <sstream>
#include <utility>

#include "sim/SimBootLoader.h"

namespace ruz::sim {

namespace {
// Two bytes from off; big-endian puts the high byte first. Example: 0x12 0x34 reads as 0x1234
// big-endian and 0x3412 otherwise.
std::uint16_t WordAt(std::span<const std::uint8_t> p, std::size_t off, bool bigEndian) {
  return bigEndian ? static_cast<std::uint16_t>(p[off] << 8 | p[off + 1])
                   : static_cast<std::uint16_t>(p[off + 1] << 8 | p[off]);
}

void PutWordTo(std::vector<std::uint8_t>& out, std::uint16_t w, bool bigEndian) {
  if (bigEndian) {
    out.push_back(static_cast<std::uint8_t>(w >> 8));
    out.push_back(static_cast<std::uint8_t>(w));
  } else {
    out.push_back(static_cast<std::uint8_t>(w));
    out.push_back(static_cast<std::uint8_t>(w >> 8));
  }
}

// Two uppercase hex digits of a byte, for violation messages.
std::string Hex(std::uint8_t b) {
  static const char* digits = "0123456789ABCDEF";
  return std::string{digits[b >> 4], digits[b & 15]};
}
}  // namespace

// clock may be null; then Feed skips the idle reset entirely.
SimEcu::SimEcu(Clock* clock) : clock_(clock) {
  // Magic and a null identifier A: a model 8 record. Sized before the magic
  // goes in (growing a 4-byte vector trips GCC 12's bounds check at -O3).
  configRecord_ = std::vector<std::uint8_t>(20, 0);
  std::copy(kConfigMagic.begin(), kConfigMagic.end(), configRecord_.begin());
  InstallDefaults();
  InstallParamCommands();
}

void SimEcu::InstallDefaults() {
  // Read memory: address and count, ECU order.
  SetHandler(0x2D, 4, [](SimEcu& e, std::span<const std::uint8_t> p) {
    const std::uint16_t addr = WordAt(p, 0, e.BigEndian());
    // Memory zero-fills any part of the count that runs past kMemorySize.
    const std::uint16_t count = WordAt(p, 2, e.BigEndian());
    return e.Memory(addr, count);
  });
  // Read inputs: 0, n; n raw words in ECU order.
  SetHandler(0x2E, 2, [](SimEcu& e, std::span<const std::uint8_t> p) {
    std::vector<std::uint8_t> out;
    // p[1] gives the word count and p[0] is not used; inputs beyond the stored ones read as 0.
    for (std::size_t i = 0; i < p[1]; ++i) PutWordTo(out, e.Input(i), e.BigEndian());
    return out;
  });
  // Read configuration: length word (ECU order), then the stored record.
  SetHandler(0x32, 0, [](SimEcu& e, std::span<const std::uint8_t>) {
    const std::vector<std::uint8_t> rec = e.ConfigRecord();
    std::vector<std::uint8_t> out;
    PutWordTo(out, static_cast<std::uint16_t>(rec.size()), e.BigEndian());
    out.insert(out.end(), rec.begin(), rec.end());
    return out;
  });
  const Handler none = [](SimEcu&, std::span<const std::uint8_t>) {
    return std::vector<std::uint8_t>{};
  };
  SetHandler(0x2B, 0, none);  // stop
  SetHandler(0x2C, 0, none);  // run
  SetHandler(0x2A, 3, none);  // ignition pulse
  SetHandler(0x30, 6, none);  // controlled ignition
  SetHandler(0x39, 2, none);  // gain
  SetHandler(0x3A, 1, none);  // program bracket
  // Diagnostics: six registers, low byte first.
  SetHandler(0x12, 0, [](SimEcu&, std::span<const std::uint8_t>) {
    return std::vector<std::uint8_t>{0x03, 0x00, 0x00, 0x01, 0x20, 0x00,
                                     0x2C, 0x1A, 0x00, 0x00, 0x00, 0x00};
  });
}

// A half-received command is dropped when more than idleResetMs_ has passed since the previous
// feed. Example: idle limit 50 and last feed at 100: a feed at 151 resets, one at 150 does not.
std::vector<std::uint8_t> SimEcu::Feed(std::span<const std::uint8_t> bytes) {
  std::lock_guard lk(m_);
  if (clock_) {
    const std::int64_t now = clock_->nowMs();
    if (inCommand_ && idleResetMs_ > 0 && now - lastFeedMs_ > idleResetMs_) ResetParser();
    lastFeedMs_ = now;
  }
  return FeedLocked(bytes);
}

std::vector<std::uint8_t> SimEcu::FeedLocked(std::span<const std::uint8_t> bytes) {
  std::vector<std::uint8_t> out;
  // Cleared on each feed, so TakeReplyDelay and TakeReportSizes describe only this feed's answer.
  replyDelay_ = {};
  reportEnds_.clear();
  // While the boot loader runs, the whole chunk goes to it and none of this parser applies.
  if (inBoot_) return FeedBootLocked(bytes);
  // A byte that arrives twice is put back into what follows.
  std::vector<std::uint8_t> input(bytes.begin(), bytes.end());
  for (std::size_t k = 0; k < input.size(); ++k) {
    const std::uint8_t b = input[k];
    if (silent_) {
      // Silence drops every byte and clears any partial command, so nothing survives to be
      // completed later.
      ResetParser();
      continue;
    }
    // The switch sequence is recognized only between commands; payload bytes equal to it are never
    // taken for it.
    if (!inCommand_ && boot_ && TakeSwitchByte(b)) {
      // Restarting, the unit loses the rest of what came.
      if (inBoot_) return out;
      continue;
    }
    if (!inCommand_) {
      if (b == 0x00) {
        // Identify: no echo; the identity line and a 0 byte.
        const std::optional<Fault> f = FaultFor(0x00, occurrences_[0x00]++);
        if (f && f->Kind == FaultKind::Ignore) {
          ++ignored_;
          continue;
        }
        log_.push_back({0x00, {}, std::this_thread::get_id()});
        std::vector<std::uint8_t> line(identity_.begin(), identity_.end());
        line.push_back(0);
        if (f && f->Kind == FaultKind::NoReply) line.clear();
        if (f && f->Kind == FaultKind::ShortReply) {
          // A negative Arg is treated as 0 and sends nothing.
          line.resize(std::min(line.size(), static_cast<std::size_t>(std::max(0, f->Arg))));
        }
        if (f && f->Kind == FaultKind::LateReply) replyDelay_ = {f->Arg, line.size()};
        out.insert(out.end(), line.begin(), line.end());
        EndReport(out);
        continue;
      }
      auto it = table_.find(b);
      // Unknown codes are counted and skipped one byte at a time, so parsing picks up again at the
      // next known code.
      if (it == table_.end()) {
        ++ignored_;
        continue;
      }
      fault_ = FaultFor(b, occurrences_[b]++);
      inCommand_ = true;
      code_ = b;
      payload_.clear();
      sinceEcho_ = 0;
      writer_ = std::this_thread::get_id();
      // Asked first with an empty payload. nullopt means the length depends on payload bytes, and
      // it is asked again after each byte until it is known.
      need_ = it->second.Length(payload_);
      if (fault_ && fault_->Kind == FaultKind::Ignore) {
        ++ignored_;
        // A zero-length command that is ignored ends at once; otherwise its later bytes are
        // swallowed by the branch below.
        if (need_ && *need_ == 0) ResetParser();
        continue;
      }
      // Zero-length commands complete on the code byte alone.
      if (need_ && *need_ == 0) Complete(out);
      continue;
    }
    if (std::this_thread::get_id() != writer_) {
      ReportViolation("command 0x" + Hex(code_) + " continued by another thread");
    }
    if (fault_ && fault_->Kind == FaultKind::Ignore) {
      // The command is lost whole: what the PC sends of it before it waits
      // for the echo that never comes (its first piece) goes with it, and
      // none of it is read as commands.
      payload_.push_back(b);
      ++sinceEcho_;
      if (!need_) need_ = table_.at(code_).Length(payload_);
      ++ignored_;
      // Ignoring ends at the full length or after 8 payload bytes, whichever comes first. For a
      // 20-byte payload the first 8 bytes are dropped, and whatever follows is parsed afresh as
      // commands.
      if ((need_ && payload_.size() >= *need_) || sinceEcho_ == 8) ResetParser();
      continue;
    }
    if (fault_ && fault_->Kind == FaultKind::DuplicateReceived && fault_->Arg >= 0 &&
        payload_.size() == static_cast<std::size_t>(fault_->Arg)) {
      input.insert(input.begin() + static_cast<std::ptrdiff_t>(k) + 1, b);
      fault_->Arg = -1;  // once
    }
    TakePayloadByte(b, out);
  }
  return out;
}

// Echoes mid-command after every 8 bytes, each echo as its own report. Example: a 20-byte payload
// echoes after bytes 8 and 16, and Complete answers at 20. An 8-byte payload completes without a
// mid echo.
void SimEcu::TakePayloadByte(std::uint8_t b, std::vector<std::uint8_t>& out) {
  payload_.push_back(b);
  ++sinceEcho_;
  if (!need_) need_ = table_.at(code_).Length(payload_);
  if (need_ && payload_.size() >= *need_) {
    Complete(out);
  } else if (sinceEcho_ == 8) {
    Echo(out);
    EndReport(out);
    sinceEcho_ = 0;
  }
}

bool SimEcu::TakeSwitchByte(std::uint8_t b) {
  static constexpr std::array<std::uint8_t, 3> kSwitch = {0x0A, 0x13, 0x7A};
  // On a mismatch the sequence restarts, and the byte is checked again as a first byte, so 0x0A
  // 0x0A 0x13 0x7A still matches. A matching byte is consumed and never parsed as a command, even
  // if the sequence later breaks off.
  if (switchAt_ > 0 && b != kSwitch[switchAt_]) switchAt_ = 0;
  if (b != kSwitch[switchAt_]) return false;
  // The boot loader's own model of the switch decides (its convention, a
  // unit stuck in its application).
  boot_->Feed(std::span(&b, 1));
  switchAt_ = (switchAt_ + 1) % kSwitch.size();
  if (boot_->GetMode() == SimBootLoader::Mode::BootLoader) {
    switchAt_ = 0;
    inBoot_ = true;
    // Counts the boot loader's 0x03 writes so far, so that on exit FeedBootLocked can tell whether
    // this visit wrote any rows.
    writesAtEntry_ = static_cast<std::size_t>(
        std::count_if(boot_->Log().begin(), boot_->Log().end(),
                      [](const SimBootLoader::Command& c) { return c.code == 0x03; }));
    inCommand_ = false;
    payload_.clear();
    need_.reset();
    fault_.reset();
  }
  return true;
}

// The boot loader's answer to each chunk is sent as one report. On return to the application,
// identity_ is replaced only if this visit wrote rows and a replacement line was set.
std::vector<std::uint8_t> SimEcu::FeedBootLocked(std::span<const std::uint8_t> bytes) {
  std::vector<std::uint8_t> out = boot_->Feed(bytes);
  EndReport(out);
  if (boot_->GetMode() == SimBootLoader::Mode::Application) {
    inBoot_ = false;
    const auto writes = static_cast<std::size_t>(
        std::count_if(boot_->Log().begin(), boot_->Log().end(),
                      [](const SimBootLoader::Command& c) { return c.code == 0x03; }));
    if (writes > writesAtEntry_ && !identityAfterUpdate_.empty()) identity_ = identityAfterUpdate_;
    RestartLocked();
  }
  return out;
}

void SimEcu::AttachBootLoader(SimBootLoader* boot) {
  std::lock_guard lk(m_);
  boot_ = boot;
  // Starts in boot mode when the attached loader is already in it; a null boot loader turns the
  // switch off.
  inBoot_ = boot_ && boot_->GetMode() == SimBootLoader::Mode::BootLoader;
  switchAt_ = 0;
}

bool SimEcu::InBootLoader() const {
  std::lock_guard lk(m_);
  return inBoot_;
}

// fn runs while m_ is held, and only when a boot loader is attached.
void SimEcu::InspectBootLoader(const std::function<void(const SimBootLoader&)>& fn) const {
  std::lock_guard lk(m_);
  if (boot_) fn(*boot_);
}

void SimEcu::SetIdentityAfterUpdate(std::string line) {
  std::lock_guard lk(m_);
  identityAfterUpdate_ = std::move(line);
}

int SimEcu::AddStore(std::function<void()> onBurn, std::function<void()> onRestart) {
  std::lock_guard lk(m_);
  // Keys only ever increase, so removing a store never lets its key be reused.
  const int key = nextStore_++;
  stores_[key] = Store{std::move(onBurn), std::move(onRestart)};
  return key;
}

void SimEcu::RemoveStore(int key) {
  std::lock_guard lk(m_);
  stores_.erase(key);
}

std::size_t SimEcu::Restarts() const {
  std::lock_guard lk(m_);
  return restarts_;
}

// Also used for mid-command echoes, so an echo fault affects those too. NoEcho sends nothing, and
// WrongEcho sends the inverted code (0x2D gives 0xD2). StrayBytes puts Arg bytes of 0xA5 ahead of
// the correct echo.
void SimEcu::Echo(std::vector<std::uint8_t>& out) {
  if (fault_) {
    switch (fault_->Kind) {
      case FaultKind::NoEcho:
        return;
      case FaultKind::WrongEcho:
        out.push_back(static_cast<std::uint8_t>(code_ ^ 0xFF));
        return;
      case FaultKind::StrayBytes:
        out.insert(out.end(), static_cast<std::size_t>(std::max(0, fault_->Arg)), 0xA5);
        break;
      default:
        break;
    }
  }
  out.push_back(code_);
}

// Logs the command and runs its handler on the full payload. The echo and the reply go out as
// separate reports. fault_ is cleared afterwards, so a matched fault affects one command even when
// it is not Once. The observer sees the command only after the answer is built.
void SimEcu::Complete(std::vector<std::uint8_t>& out) {
  inCommand_ = false;
  const Command done{code_, payload_, writer_};
  log_.push_back(done);
  std::vector<std::uint8_t> reply = table_.at(code_).Run(*this, payload_);
  Echo(out);
  EndReport(out);
  if (fault_) {
    switch (fault_->Kind) {
      case FaultKind::NoReply:
        reply.clear();
        break;
      case FaultKind::ShortReply:
        reply.resize(std::min(reply.size(), static_cast<std::size_t>(std::max(0, fault_->Arg))));
        break;
      case FaultKind::LateReply:
        // LateReply delays only the reply bytes. LateAck also delays the echo just before them
        // (reply size + 1 bytes from the end).
        replyDelay_ = {fault_->Arg, reply.size()};
        break;
      case FaultKind::LateAck:
        replyDelay_ = {fault_->Arg, reply.size() + 1};
        break;
      case FaultKind::DuplicateByte:
        // Sends the reply byte at Arg twice; an Arg out of range leaves the reply unchanged.
        if (fault_->Arg >= 0 && static_cast<std::size_t>(fault_->Arg) < reply.size()) {
          const auto at = reply.begin() + fault_->Arg;
          reply.insert(at, *at);
        }
        break;
      default:
        break;
    }
  }
  out.insert(out.end(), reply.begin(), reply.end());
  EndReport(out);
  fault_.reset();
  if (observer_) observer_(done);
}

void SimEcu::EndReport(const std::vector<std::uint8_t>& out) {
  // A report end is added only if bytes were added since the previous end, so no empty report is
  // ever recorded.
  const std::size_t last = reportEnds_.empty() ? 0 : reportEnds_.back();
  if (out.size() > last) reportEnds_.push_back(out.size());
}

std::optional<SimEcu::Fault> SimEcu::FaultFor(std::uint8_t code, std::int32_t occurrence) {
  // The first matching fault in insertion order wins; an Occurrence of -1 matches any occurrence,
  // and a Once fault is removed when it matches.
  for (auto it = faults_.begin(); it != faults_.end(); ++it) {
    if (it->Code != code) continue;
    if (it->Occurrence >= 0 && it->Occurrence != occurrence) continue;
    Fault f = *it;
    if (f.Once) faults_.erase(it);
    return f;
  }
  return std::nullopt;
}

void SimEcu::ResetParser() {
  std::lock_guard lk(m_);
  inCommand_ = false;
  payload_.clear();
  need_.reset();
  fault_.reset();
}

// True while a command is half received.
bool SimEcu::Busy() const {
  std::lock_guard lk(m_);
  return inCommand_;
}

void SimEcu::SetHandler(std::uint8_t code, std::size_t payloadLength, Handler handler) {
  SetHandler(
      code,
      [payloadLength](std::span<const std::uint8_t>) -> std::optional<std::size_t> {
        return payloadLength;
      },
      std::move(handler));
}

void SimEcu::SetHandler(std::uint8_t code, LengthFn length, Handler handler) {
  std::lock_guard lk(m_);
  // A later call for the same code replaces the earlier entry.
  table_[code] = Entry{std::move(length), std::move(handler)};
}

void SimEcu::RemoveHandler(std::uint8_t code) {
  std::lock_guard lk(m_);
  table_.erase(code);
}

bool SimEcu::HasHandler(std::uint8_t code) const {
  std::lock_guard lk(m_);
  return table_.count(code) > 0;
}

SimEcu::LengthFn SimEcu::LengthWordPlus(std::size_t offset, std::size_t extra) const {
  // Total payload length = offset + 2 + length word + extra, unknown until the word has arrived.
  // Example: offset 1, extra 0, big-endian payload 00 00 05 gives 8. The function captures this
  // and must not outlive the ECU.
  return [this, offset, extra](std::span<const std::uint8_t> p) -> std::optional<std::size_t> {
    if (p.size() < offset + 2) return std::nullopt;
    return offset + 2 + WordAt(p, offset, BigEndian()) + extra;
  };
}

void SimEcu::SetIdentity(std::string line) {
  std::lock_guard lk(m_);
  identity_ = std::move(line);
}

std::string SimEcu::Identity() const {
  std::lock_guard lk(m_);
  return identity_;
}

void SimEcu::SetModel(std::int32_t model) {
  std::lock_guard lk(m_);
  model_ = model;
}

std::int32_t SimEcu::Model() const {
  std::lock_guard lk(m_);
  return model_;
}

bool SimEcu::BigEndian() const {
  std::lock_guard lk(m_);
  // Models below 5 use big-endian words.
  return model_ < 5;
}

void SimEcu::SetMemory(std::uint16_t address, std::span<const std::uint8_t> bytes) {
  std::lock_guard lk(m_);
  // Bytes that would land at or beyond kMemorySize are dropped without notice.
  for (std::size_t i = 0; i < bytes.size() && address + i < kMemorySize; ++i) {
    memory_[address + i] = bytes[i];
  }
}

std::vector<std::uint8_t> SimEcu::Memory(std::uint16_t address, std::size_t count) const {
  std::lock_guard lk(m_);
  std::vector<std::uint8_t> out(count, 0);
  for (std::size_t i = 0; i < count && address + i < kMemorySize; ++i)
    out[i] = memory_[address + i];
  return out;
}

void SimEcu::SetMemoryWord(std::uint16_t address, std::uint16_t value) {
  std::lock_guard lk(m_);
  std::vector<std::uint8_t> w;
  PutWordTo(w, value, model_ < 5);
  SetMemory(address, w);
}

void SimEcu::SetRunState(std::uint8_t state) {
  std::lock_guard lk(m_);
  memory_[0] = state;
}

void SimEcu::SetInput(std::size_t index, std::uint16_t raw) {
  std::lock_guard lk(m_);
  // An index out of range is ignored.
  if (index < inputs_.size()) inputs_[index] = raw;
}

std::uint16_t SimEcu::Input(std::size_t index) const {
  std::lock_guard lk(m_);
  return index < inputs_.size() ? inputs_[index] : 0;
}

void SimEcu::SetConfigRecord(std::vector<std::uint8_t> record) {
  std::lock_guard lk(m_);
  configRecord_ = std::move(record);
}

std::vector<std::uint8_t> SimEcu::ConfigRecord() const {
  std::lock_guard lk(m_);
  return configRecord_;
}

void SimEcu::SetSilent(bool silent) {
  std::lock_guard lk(m_);
  silent_ = silent;
}

void SimEcu::SetIdleResetMs(std::int64_t ms) {
  std::lock_guard lk(m_);
  idleResetMs_ = ms;
}

void SimEcu::AddFault(const Fault& fault) {
  std::lock_guard lk(m_);
  faults_.push_back(fault);
}

void SimEcu::ClearFaults() {
  std::lock_guard lk(m_);
  faults_.clear();
}

void SimEcu::SetReportDelayMs(std::int64_t ms) {
  std::lock_guard lk(m_);
  reportDelayMs_ = ms;
}

std::int64_t SimEcu::ReportDelayMs() const {
  std::lock_guard lk(m_);
  return reportDelayMs_;
}

// Turns report end offsets into sizes and splits any report larger than kReportPayload. Example: a
// report of kReportPayload + 2 bytes yields the sizes kReportPayload and 2.
std::vector<std::size_t> SimEcu::TakeReportSizes() {
  std::lock_guard lk(m_);
  std::vector<std::size_t> sizes;
  std::size_t from = 0;
  for (const std::size_t end : reportEnds_) {
    for (std::size_t n = end - from; n > 0;) {
      const std::size_t piece = std::min(n, kReportPayload);
      sizes.push_back(piece);
      n -= piece;
    }
    from = end;
  }
  reportEnds_.clear();
  return sizes;
}

SimEcu::ReplyDelay SimEcu::TakeReplyDelay() {
  std::lock_guard lk(m_);
  // Returned and cleared, so a delay applies to one answer only.
  return std::exchange(replyDelay_, {});
}

std::vector<SimEcu::Command> SimEcu::Log() const {
  std::lock_guard lk(m_);
  return log_;
}

std::vector<std::uint8_t> SimEcu::LoggedCodes() const {
  std::lock_guard lk(m_);
  std::vector<std::uint8_t> codes;
  for (const Command& c : log_) codes.push_back(c.Code);
  return codes;
}

std::size_t SimEcu::CountOf(std::uint8_t code) const {
  std::lock_guard lk(m_);
  return static_cast<std::size_t>(
      std::count_if(log_.begin(), log_.end(), [code](const Command& c) { return c.Code == code; }));
}

std::vector<std::vector<std::uint8_t>> SimEcu::PayloadsOf(std::uint8_t code) const {
  std::lock_guard lk(m_);
  std::vector<std::vector<std::uint8_t>> out;
  for (const Command& c : log_)
    if (c.Code == code) out.push_back(c.Payload);
  return out;
}

void SimEcu::ClearLog() {
  std::lock_guard lk(m_);
  log_.clear();
}

void SimEcu::SetObserver(std::function<void(const Command&)> observer) {
  std::lock_guard lk(m_);
  observer_ = std::move(observer);
}

std::size_t SimEcu::IgnoredBytes() const {
  std::lock_guard lk(m_);
  return ignored_;
}

std::vector<std::string> SimEcu::Violations() const {
  std::lock_guard lk(m_);
  return violations_;
}

void SimEcu::ReportViolation(std::string what) {
  std::lock_guard lk(m_);
  violations_.push_back(std::move(what));
}

}  // namespace ruz::sim
