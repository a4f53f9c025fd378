#include "ecu/link/EcuCommand.h"

#include <algorithm>
#include <array>
#include <mutex>

namespace ruz {

void TCommandStream::SetPosition(std::size_t pos) {
  if (pos > data_.size()) data_.resize(pos);
  pos_ = pos;
}

void TCommandStream::Write(std::span<const std::uint8_t> bytes) {
  if (pos_ + bytes.size() > data_.size()) data_.resize(pos_ + bytes.size());
  std::copy(bytes.begin(), bytes.end(), data_.begin() + static_cast<std::ptrdiff_t>(pos_));
  pos_ += bytes.size();
}

void TCommandStream::WriteWord(std::uint16_t w) {
  const std::array<std::uint8_t, 2> b{static_cast<std::uint8_t>(w),
                                      static_cast<std::uint8_t>(w >> 8)};
  Write(b);
}

std::string NotSentText(const TNotSent& notSent) {
  if (notSent.Count == 0) return {};
  // The drop's own text says "not sent" already.
  std::string why = notSent.Why;
  if (why.starts_with(kNotSentPrefix)) why.erase(0, kNotSentPrefix.size());
  return std::to_string(notSent.Count) +
         (notSent.Count == 1 ? " request queued for the ECU was"
                             : " requests queued for the ECU were") +
         " not sent: " + why;
}

TCommDone ChainDone(TCommDone a, TCommDone b) {
  if (!a) return b;
  if (!b) return a;
  return [a = std::move(a), b = std::move(b)](std::exception_ptr e) {
    a(e);
    b(e);
  };
}

void TCommandQueue::Enqueue(std::uint8_t code, std::span<const std::uint8_t> payload,
                            std::int32_t timeoutMs, TCommDone done) {
  constexpr std::size_t kPrefix = 5;       // table slot and cell region of a cell write
  constexpr std::size_t kTableHeader = 8;  // a whole-table write's header, slot first
  std::unique_lock lk(lock_);
  if (code == EcuCmd::WriteTable && payload.size() >= kTableHeader) {
    // Every cell of the table is in the new write, so a queued one of the
    // same slot is stale: without this, tracked edits (a whole table per
    // edit) pile up seconds behind the user. The new one goes to the end,
    // behind any cell write of that table queued meanwhile.
    std::erase_if(items_, [&](TCommRecord& r) {
      const bool stale = r.Code == EcuCmd::WriteTable && r.Payload.size() >= kTableHeader &&
                         r.Payload[0] == payload[0];
      if (stale) done = ChainDone(std::move(r.Done), std::move(done));
      return stale;
    });
  }
  if (!items_.empty() && code == EcuCmd::WriteCells && payload.size() > kPrefix) {
    TCommRecord& last = items_.back();
    if (last.Code == EcuCmd::WriteCells && last.Payload.size() >= kPrefix &&
        std::equal(payload.begin(), payload.begin() + kPrefix, last.Payload.begin())) {
      last.Payload.assign(payload.begin(), payload.end());
      last.TimeoutMs = timeoutMs;
      last.Done = ChainDone(std::move(last.Done), std::move(done));
      return;
    }
  }
  items_.push_back(TCommRecord{{payload.begin(), payload.end()}, code, timeoutMs, std::move(done)});
}

std::optional<TCommRecord> TCommandQueue::PopFront() {
  std::unique_lock lk(lock_);
  if (items_.empty()) return std::nullopt;
  TCommRecord r = std::move(items_.front());
  items_.pop_front();
  return r;
}

std::vector<TCommDone> TCommandQueue::Clear(std::size_t* cleared) {
  std::vector<TCommDone> dropped;
  std::unique_lock lk(lock_);
  if (cleared) *cleared = items_.size();
  for (TCommRecord& r : items_)
    if (r.Done) dropped.push_back(std::move(r.Done));
  items_.clear();
  return dropped;
}

std::size_t TCommandQueue::Count() const {
  std::shared_lock lk(lock_);
  return items_.size();
}

std::vector<TCommRecord> TCommandQueue::Snapshot() const {
  std::vector<TCommRecord> out;
  std::shared_lock lk(lock_);
  // Without the dones: only the thread may settle a request.
  for (const TCommRecord& r : items_) out.push_back({r.Payload, r.Code, r.TimeoutMs, {}});
  return out;
}

TTimeoutScope::TTimeoutScope(ICommChannel& channel, std::int32_t ms) {
  if (ms <= 0) return;
  saved_ = channel.GetTimeout();
  channel.SetTimeout(ms);
  channel_ = &channel;
}

TTimeoutScope::~TTimeoutScope() {
  if (channel_) channel_->SetTimeout(saved_);
}

std::size_t DrainInput(ICommChannel& channel, std::size_t limit) {
  std::size_t dropped = 0;
  std::array<std::uint8_t, 256> sink{};
  while (dropped < limit) {
    const std::int32_t n = channel.CommAvailable();
    if (n <= 0) break;
    const std::size_t take = std::min({static_cast<std::size_t>(n), sink.size(), limit - dropped});
    channel.CommRead(std::span(sink.data(), take));
    dropped += take;
  }
  return dropped;
}

bool TakesReply(std::uint8_t code) {
  switch (code) {
    case EcuCmd::SyncSetup:
    case EcuCmd::WriteTable:
    case EcuCmd::FunctionRecord:
    case EcuCmd::Pulse:
    case EcuCmd::Stop:
    case EcuCmd::Run:
    case EcuCmd::IgnitionControl:
    case EcuCmd::WriteParams:
    case EcuCmd::WriteCells:
    case EcuCmd::FunctionProgram:
    case EcuCmd::Gain:
    case EcuCmd::ProgramBracket:
      return false;
    default:
      return true;
  }
}

void CheckReplyEnd(ICommChannel& channel, const char* message) {
  if (channel.CommAvailable() <= 0) return;
  // Dropped now, so none of it passes for the next echo; bounded, so a
  // device that keeps sending cannot hold the caller.
  DrainInput(channel, kMaxDroppedAfterReply);
  throw Exception(message);
}

void SendFramed(ICommChannel& channel, std::uint8_t code, std::span<const std::uint8_t> payload) {
  DrainInput(channel);
  channel.CommWrite(std::span<const std::uint8_t>(&code, 1), false);
  std::size_t pos = 0;
  do {
    const std::size_t n = std::min<std::size_t>(payload.size() - pos, 8);
    if (n > 0) channel.CommWrite(payload.subspan(pos, n), false);
    pos += n;
    std::size_t stray = 0;
    for (;;) {
      std::uint8_t b = 0;
      channel.CommRead(std::span(&b, 1));
      if (b == code) break;
      if (++stray > kMaxStrayBytesPerEcho) throw ETimeOutError("Time out");
    }
  } while (pos < payload.size());
  // A write is acknowledged only by an echo that ends the exchange: a byte
  // after it is the ECU answering what it took for another command (a
  // request byte duplicated on the way shifts its count, and it finishes
  // early), and what it stored is not what was sent.
  if (!TakesReply(code)) CheckReplyEnd(channel, kInvalidEcho);
}

}  // namespace ruz
