/*
 * Carries bytes between a test's user thread and a SimEcu over an in-memory wire, with all state
 * under the one mutex m_. CommWrite queues bytes in tx_. A flushing write, or any read, hands them
 * to the ECU in FlushLocked, which stamps each answer byte with an arrival time in arrivals_.
 * CollectLocked moves due bytes into rx_, and reads take them one at a time under a per-byte
 * timeout. CheckUserLocked tracks which thread owns the open exchange and reports to the ECU when
 * another thread cuts in. Closing clears all three queues and the owner, and opening resets the
 * ECU's parser.
 */
#include "sim/SimChannel.h"

#include <algorithm>
#include <sstream>

namespace ruz::sim {

namespace {
// std::thread::id offers no to_string, so its stream operator supplies the text used in violation
// messages.
std::string ThreadName(std::thread::id id) {
  std::ostringstream s;
  s << id;
  return s.str();
}
}  // namespace

SimChannel::SimChannel(SimEcu& ecu, Clock& clock) : ecu_(ecu), clock_(clock) {}

void SimChannel::SetImplementor(std::string name) {
  std::lock_guard lk(m_);
  implementor_ = std::move(name);
}

void SimChannel::SetOpenFails(bool fails) {
  std::lock_guard lk(m_);
  openFails_ = fails;
}

void SimChannel::SetLatencyMs(std::int64_t ms) {
  std::lock_guard lk(m_);
  latencyMs_ = ms;
}

void SimChannel::InjectInput(std::span<const std::uint8_t> bytes) {
  {
    std::lock_guard lk(m_);
    rx_.insert(rx_.end(), bytes.begin(), bytes.end());
  }
  cv_.notify_all();
}

void SimChannel::Unplug() {
  {
    std::lock_guard lk(m_);
    plugged_ = false;
    CloseLocked();
  }
  // The ECU's half-received command is dropped after m_ is released, since ResetParser takes the
  // ECU's own lock; the notify then wakes blocked readers so they see the channel closed.
  ecu_.ResetParser();
  cv_.notify_all();
}

void SimChannel::Plug() {
  std::lock_guard lk(m_);
  plugged_ = true;
}

// Uses the current port name with the arguments the communication thread passes; an unplugged or
// failing channel throws from CommOpen.
void SimChannel::Open() { CommOpen(portName_, "", 0, 1024); }

std::vector<SimChannel::OpenCall> SimChannel::OpenCalls() const {
  std::lock_guard lk(m_);
  return openCalls_;
}

std::vector<SimChannel::WriteCall> SimChannel::Writes() const {
  std::lock_guard lk(m_);
  return writes_;
}

std::vector<std::uint8_t> SimChannel::Written() const {
  std::lock_guard lk(m_);
  std::vector<std::uint8_t> all;
  for (const WriteCall& w : writes_) all.insert(all.end(), w.Bytes.begin(), w.Bytes.end());
  return all;
}

void SimChannel::ClearWrites() {
  std::lock_guard lk(m_);
  writes_.clear();
}

std::int32_t SimChannel::TimeOutCount() const {
  std::lock_guard lk(m_);
  return timeOuts_;
}

std::vector<std::int32_t> SimChannel::TimeoutsSet() const {
  std::lock_guard lk(m_);
  return timeoutsSet_;
}

std::string SimChannel::GetImplementor() const {
  std::lock_guard lk(m_);
  return implementor_;
}

bool SimChannel::IsOpen() const {
  std::lock_guard lk(m_);
  return open_;
}

// Activation goes through Open and so is logged in OpenCalls. Deactivation closes and wakes any
// reader waiting in WaitByteLocked, which then throws instead of timing out.
void SimChannel::CommSetActive(bool active) {
  if (active) {
    Open();
    return;
  }
  {
    std::lock_guard lk(m_);
    CloseLocked();
  }
  cv_.notify_all();
}

std::string SimChannel::GetPortName() const {
  std::lock_guard lk(m_);
  return portName_;
}

void SimChannel::SetPortName(const std::string& name) {
  std::lock_guard lk(m_);
  portName_ = name;
}

std::int32_t SimChannel::GetAuxSetting() const {
  std::lock_guard lk(m_);
  return aux_;
}

std::int32_t SimChannel::GetTimeout() const {
  std::lock_guard lk(m_);
  return timeoutMs_;
}

std::string SimChannel::GetErrorText() const {
  std::lock_guard lk(m_);
  return errorText_;
}

void SimChannel::SetAuxSetting(std::int32_t value) {
  std::lock_guard lk(m_);
  aux_ = value;
}

void SimChannel::SetTimeout(std::int32_t ms) {
  std::lock_guard lk(m_);
  timeoutMs_ = ms;
  // Every call is recorded, so tests can check the sequence of timeouts requested and not just the
  // last one.
  timeoutsSet_.push_back(ms);
}

// Discards unsent bytes, answers in flight, unread bytes and the exchange owner, so a later open
// starts on an empty wire with no thread conflict.
void SimChannel::CloseLocked() {
  open_ = false;
  tx_.clear();
  rx_.clear();
  arrivals_.clear();
  exchangeOwner_.reset();
}

bool SimChannel::ExchangeOpenLocked() const {
  // An exchange stays open while bytes are unsent, in flight or unread, or while the ECU holds a
  // half-received command.
  return !tx_.empty() || !rx_.empty() || !arrivals_.empty() || ecu_.Busy();
}

void SimChannel::CheckUserLocked(const char* what) {
  const std::thread::id me = std::this_thread::get_id();
  // The first user becomes owner. A different thread conflicts only while the previous exchange is
  // still open; otherwise ownership passes to it silently.
  if (exchangeOwner_ && *exchangeOwner_ != me && ExchangeOpenLocked()) {
    ecu_.ReportViolation(std::string(what) + " by thread " + ThreadName(me) +
                         " inside an exchange of thread " + ThreadName(*exchangeOwner_));
  }
  exchangeOwner_ = me;
}

// Sends all queued bytes in one Feed and then schedules the answer byte by byte. Each report
// starts perReport ms after the previous one, and the last late.Bytes bytes get late.Ms more.
// Example: now 100, latency 5, perReport 2, reports {3, 2}, late {10, 2}: bytes 0 to 2 are due at
// 107, byte 3 at 109, and bytes 3 and 4 become 119.
void SimChannel::FlushLocked() {
  if (tx_.empty()) return;
  const std::vector<std::uint8_t> out = ecu_.Feed(tx_);
  tx_.clear();
  const SimEcu::ReplyDelay late = ecu_.TakeReplyDelay();
  const std::vector<std::size_t> reports = ecu_.TakeReportSizes();
  const std::int64_t perReport = ecu_.ReportDelayMs();
  const std::int64_t now = clock_.nowMs();
  // The min keeps the index from wrapping below zero when the ECU claims more late bytes than it
  // answered.
  const std::size_t lateFrom = out.size() - std::min(late.Bytes, out.size());
  // A report cannot overtake the one before it on the link.
  std::int64_t due = now + latencyMs_;
  if (perReport > 0) due = std::max(due, lastReportDueMs_);
  std::size_t left = 0;  // bytes left in the current report
  auto report = reports.begin();
  for (std::size_t i = 0; i < out.size(); ++i) {
    if (left == 0) {
      // Bytes beyond the listed report sizes are grouped into one final report.
      left = report != reports.end() ? *report++ : out.size() - i;
      due += perReport;
    }
    --left;
    const std::int64_t at = due + (i >= lateFrom ? late.Ms : 0);
    arrivals_.push_back({at, out[i]});
  }
  // Remembered so the first report of the next flush cannot be due before this one's last.
  if (perReport > 0) lastReportDueMs_ = due;
  cv_.notify_all();
}

void SimChannel::CollectLocked() {
  const std::int64_t now = clock_.nowMs();
  // Stops at the first byte not yet due, so a byte never overtakes one queued ahead of it, even if
  // its own time has passed.
  while (!arrivals_.empty() && arrivals_.front().AtMs <= now) {
    rx_.push_back(arrivals_.front().Byte);
    arrivals_.pop_front();
  }
}

bool SimChannel::WaitByteLocked(std::unique_lock<std::mutex>& lk, std::int64_t deadlineMs) {
  for (;;) {
    // open_ is rechecked on each pass, so a close from another thread ends the wait with an
    // exception rather than a timeout.
    if (!open_) throw Exception("No device connected");
    CollectLocked();
    if (!rx_.empty()) return true;
    const std::int64_t now = clock_.nowMs();
    if (now >= deadlineMs) return false;
    // Wake for the next answer that falls due, or for the deadline.
    const std::int64_t until =
        arrivals_.empty() ? deadlineMs : std::min(deadlineMs, arrivals_.front().AtMs);
    clock_.waitUntil(lk, cv_, until, [this] {
      if (!open_) return true;
      CollectLocked();
      return !rx_.empty();
    });
  }
}

std::uint8_t SimChannel::ReadByteLocked(std::unique_lock<std::mutex>& lk) {
  // The deadline restarts for each byte, so reading n bytes can take up to n timeouts in total.
  if (!WaitByteLocked(lk, clock_.nowMs() + timeoutMs_)) {
    ++timeOuts_;
    errorText_ = "Time out on " + portName_;
    throw ETimeOutError(errorText_);
  }
  const std::uint8_t b = rx_.front();
  rx_.pop_front();
  return b;
}

// Counts only bytes already due. Nothing is flushed here, so queued unsent bytes draw no answer
// yet.
std::int32_t SimChannel::CommAvailable() {
  std::lock_guard lk(m_);
  CollectLocked();
  return static_cast<std::int32_t>(rx_.size());
}

void SimChannel::CommRead(std::span<std::uint8_t> buf) {
  std::unique_lock lk(m_);
  if (!open_) throw Exception("No device connected");
  CheckUserLocked("read");
  // Flushing before reading sends any write made without flush, so its answer can arrive.
  FlushLocked();
  for (std::uint8_t& b : buf) b = ReadByteLocked(lk);
}

std::string SimChannel::CommReadLine() {
  std::unique_lock lk(m_);
  if (!open_) throw Exception("No device connected");
  CheckUserLocked("read");
  FlushLocked();
  std::string line;
  // Stops at a 0 byte, which is consumed but not returned, or after 1024 bytes, when the line
  // comes back without its terminator.
  for (int i = 0; i < 1024; ++i) {
    const std::uint8_t b = ReadByteLocked(lk);
    if (b == 0) break;
    line.push_back(static_cast<char>(b));
  }
  return line;
}

void SimChannel::CommWrite(std::span<const std::uint8_t> buf, bool flush) {
  std::lock_guard lk(m_);
  if (!open_) throw Exception("No device connected");
  CheckUserLocked("write");
  writes_.push_back({{buf.begin(), buf.end()}, flush});
  tx_.insert(tx_.end(), buf.begin(), buf.end());
  if (flush) FlushLocked();
}

void SimChannel::CommOpen(const std::string& name, const std::string& subName, std::int32_t param,
                          std::int32_t bufferSize) {
  {
    std::lock_guard lk(m_);
    // Every attempt is logged, failing ones included. The channel is closed first, so a failed
    // reopen leaves it closed with the wire cleared.
    openCalls_.push_back({name, subName, param, bufferSize, clock_.nowMs()});
    CloseLocked();
    if (!plugged_ || openFails_) {
      errorText_ = "No device found";
      throw Exception(errorText_);
    }
    open_ = true;
  }
  ecu_.ResetParser();
}

// Returns the number of readable bytes after waiting, or 0 when the channel is closed before or
// during the wait. A timeout here is not counted in TimeOutCount, and no thread check is made.
std::int32_t SimChannel::CommWaitAvailable(std::int32_t timeoutMs) {
  std::unique_lock lk(m_);
  if (!open_) return 0;
  FlushLocked();
  try {
    WaitByteLocked(lk, clock_.nowMs() + timeoutMs);
  } catch (const Exception&) {
    return 0;
  }
  return static_cast<std::int32_t>(rx_.size());
}

}  // namespace ruz::sim
