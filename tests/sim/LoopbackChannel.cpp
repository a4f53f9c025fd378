/*
 * Bytes written collect in tx_ and leave as reports through FlushReport, which records each
 * report, asks device_ for the answer on the spot and queues that answer in arrivals_ with the
 * time it crosses the link. Collect moves answers that are due into rx_, and every read path calls
 * it first. When nothing is due, reads sleep in WaitFor until the next arrival or their deadline.
 */
#include "sim/LoopbackChannel.h"

#include <algorithm>

namespace ruz::sim {

LoopbackChannel::LoopbackChannel(Device device, Clock& clock)
    : device_(std::move(device)), clock_(clock) {}

void LoopbackChannel::InjectInput(std::span<const std::uint8_t> bytes) {
  // Collecting first keeps answers that are already due ahead of the injected bytes in rx_.
  Collect();
  rx_.insert(rx_.end(), bytes.begin(), bytes.end());
}

void LoopbackChannel::Unplug() {
  open_ = false;
  tx_.clear();
  rx_.clear();
  arrivals_.clear();
}

void LoopbackChannel::SetTimeout(std::int32_t ms) {
  timeoutMs_ = ms;
  timeoutsSet_.push_back(ms);
}

void LoopbackChannel::CommOpen(const std::string& name, const std::string&, std::int32_t,
                               std::int32_t) {
  portName_ = name;
  open_ = true;
}

void LoopbackChannel::Collect() {
  const std::int64_t now = clock_.nowMs();
  while (!arrivals_.empty() && arrivals_.front().atMs <= now) {
    rx_.insert(rx_.end(), arrivals_.front().bytes.begin(), arrivals_.front().bytes.end());
    arrivals_.pop_front();
  }
}

// The predicate never holds, so only the time can end the wait; if that time has already come, the
// lock is not taken at all.
void LoopbackChannel::WaitFor(std::int64_t deadlineMs) {
  std::int64_t until = deadlineMs;
  if (!arrivals_.empty()) until = std::min(until, arrivals_.front().atMs);
  if (until <= clock_.nowMs()) return;
  std::unique_lock lock(m_);
  clock_.waitUntil(lock, cv_, until, [] { return false; });
}

std::int32_t LoopbackChannel::CommAvailable() {
  Collect();
  return static_cast<std::int32_t>(rx_.size());
}

std::int32_t LoopbackChannel::CommWaitAvailable(std::int32_t timeoutMs) {
  const std::int64_t deadline = clock_.nowMs() + timeoutMs;
  for (;;) {
    Collect();
    if (!rx_.empty() || clock_.nowMs() >= deadline) return static_cast<std::int32_t>(rx_.size());
    WaitFor(deadline);
  }
}

// Throws once closed, even with nothing to send. Reports queue on the link: with latency 10 at
// time 0, a first report arrives at 10 and a second one sent at 0 arrives at 20. An empty answer
// is not queued.
void LoopbackChannel::FlushReport() {
  if (!open_) throw Exception("No device connected");
  if (tx_.empty()) return;
  std::vector<std::uint8_t> payload;
  payload.swap(tx_);
  reports_.push_back(payload);
  const std::int64_t at = std::max(clock_.nowMs(), linkFreeAtMs_) + latencyMs_;
  linkFreeAtMs_ = at;
  std::vector<std::uint8_t> answer = device_(payload);
  if (!answer.empty()) arrivals_.push_back({at, std::move(answer)});
}

// A full report is sent only while more bytes remain, so 130 bytes with flush false send 63 and 63
// and leave 4 in tx_.
void LoopbackChannel::CommWrite(std::span<const std::uint8_t> buf, bool flush) {
  std::size_t done = 0;
  while (done < buf.size()) {
    const std::size_t n = std::min(buf.size() - done, kReportPayload - tx_.size());
    tx_.insert(tx_.end(), buf.begin() + static_cast<std::ptrdiff_t>(done),
               buf.begin() + static_cast<std::ptrdiff_t>(done + n));
    done += n;
    if (done < buf.size()) FlushReport();
  }
  if (flush && !tx_.empty()) FlushReport();
}

void LoopbackChannel::RaiseTimeOut() {
  ++timeOuts_;
  lastTimeOutMs_ = clock_.nowMs();
  errorText_ = "Time out on USB";
  throw ETimeOutError(errorText_);
}

// Each chunk received restarts the timeout. With 500 ms and no byte since 0, the wait runs to 501
// and the check then sees 501 - 0 > 500.
void LoopbackChannel::CommRead(std::span<std::uint8_t> buf) {
  FlushReport();
  std::size_t got = 0;
  std::int64_t start = clock_.nowMs();
  while (got < buf.size()) {
    Collect();
    if (!rx_.empty()) {
      const std::size_t n = std::min(buf.size() - got, rx_.size());
      std::copy_n(rx_.begin(), n, buf.begin() + static_cast<std::ptrdiff_t>(got));
      rx_.erase(rx_.begin(), rx_.begin() + static_cast<std::ptrdiff_t>(n));
      got += n;
      start = clock_.nowMs();
      continue;
    }
    if (clock_.nowMs() - start > timeoutMs_) RaiseTimeOut();
    WaitFor(start + timeoutMs_ + 1);
  }
}

// The terminating 0 byte is dropped. After 1024 bytes without one, the line ends anyway.
std::string LoopbackChannel::CommReadLine() {
  std::string line;
  for (int i = 0; i < 1024; ++i) {
    std::uint8_t b = 0;
    CommRead({&b, 1});
    if (b == 0) break;
    line.push_back(static_cast<char>(b));
  }
  return line;
}

}  // namespace ruz::sim
