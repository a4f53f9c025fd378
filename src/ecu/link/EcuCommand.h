#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <limits>
#include <optional>
#include <shared_mutex>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "comm/ICommChannel.h"
#include "ecu/link/CommDone.h"

namespace ruz {

// Command bytes of the ECU protocol.
namespace EcuCmd {
constexpr std::uint8_t Identify = 0x00;
constexpr std::uint8_t Diagnostics = 0x12;
constexpr std::uint8_t SyncSetup = 0x20;
constexpr std::uint8_t WriteTable = 0x24;
constexpr std::uint8_t ReadTable = 0x25;
constexpr std::uint8_t FunctionRecord = 0x26;
constexpr std::uint8_t Burn = 0x28;
constexpr std::uint8_t Pulse = 0x2A;
constexpr std::uint8_t Stop = 0x2B;
constexpr std::uint8_t Run = 0x2C;
constexpr std::uint8_t ReadMemory = 0x2D;
constexpr std::uint8_t ReadInputs = 0x2E;
constexpr std::uint8_t IgnitionControl = 0x30;
constexpr std::uint8_t WriteParams = 0x31;
constexpr std::uint8_t ReadConfig = 0x32;
constexpr std::uint8_t ReadParams = 0x33;
constexpr std::uint8_t WriteCells = 0x34;
constexpr std::uint8_t FunctionProgram = 0x35;
constexpr std::uint8_t Gain = 0x39;
constexpr std::uint8_t ProgramBracket = 0x3A;
}  // namespace EcuCmd

// The payload under construction on the GUI thread. The payload is always
// bytes [0, Position()), not the whole buffer; whoever takes it sets the
// position back to 0.
class TCommandStream {
 public:
  TCommandStream() : data_(1024) {}

  std::size_t Position() const { return pos_; }
  void SetPosition(std::size_t pos);
  std::size_t Size() const { return data_.size(); }

  void Write(std::span<const std::uint8_t> bytes);
  void WriteByte(std::uint8_t b) { Write(std::span<const std::uint8_t>(&b, 1)); }
  // Low byte first, as the word lies in memory; ECU order is the caller's
  // business (TController::SwapWord).
  void WriteWord(std::uint16_t w);

  std::span<const std::uint8_t> Payload() const { return {data_.data(), pos_}; }

 private:
  std::vector<std::uint8_t> data_;  // grows when a payload outgrows it
  std::size_t pos_ = 0;
};

// One queued ECU request.
struct TCommRecord {
  std::vector<std::uint8_t> Payload;
  std::uint8_t Code = 0;
  // Channel time-out (ms) the exchange runs under; 0 for the channel's own.
  // Carried with the request because the GUI thread's time-out would be
  // restored long before the thread sends it.
  std::int32_t TimeoutMs = 0;
  // Who waits for the outcome; may be empty.
  TCommDone Done = nullptr;
  // The request on the wire; who waits does not count.
  friend bool operator==(const TCommRecord& a, const TCommRecord& b) {
    return a.Payload == b.Payload && a.Code == b.Code && a.TimeoutMs == b.TimeoutMs;
  }
};

// Requests queued by the GUI thread for the communication thread, oldest
// first. Unbounded: a lost connection and the identification of an ECU
// empty it, repeated cell writes of one table region and whole-table writes
// of one table replace each other, and the other senders queue one request
// per user action.
class TCommandQueue {
 public:
  // GUI thread. A cell write (0x34) whose first 5 payload bytes (table and
  // cell region) equal those of a cell write at the end of the queue
  // replaces that one. A whole-table write (0x24) removes every queued one
  // of the same slot (payload byte 0) and is appended. Everything else is
  // appended. timeoutMs: as TCommRecord::TimeoutMs. A replaced request's
  // done goes with the one that replaced it: what it would have written
  // lands with that one.
  void Enqueue(std::uint8_t code, std::span<const std::uint8_t> payload, std::int32_t timeoutMs = 0,
               TCommDone done = {});
  // Communication thread. Takes the oldest request off the queue before it
  // is sent, so a later replacement can never hit a request in flight.
  std::optional<TCommRecord> PopFront();
  // Empties the queue; returns the dropped requests' dones (the empty ones
  // left out), oldest first, for the caller to settle outside the lock.
  // cleared, when given, hears how many requests there were.
  std::vector<TCommDone> Clear(std::size_t* cleared = nullptr);
  std::size_t Count() const;
  // The requests as they stand, without their dones.
  std::vector<TCommRecord> Snapshot() const;

 private:
  mutable std::shared_mutex lock_;  // guards items_
  std::deque<TCommRecord> items_;
};

// What stopping the communication thread does with the requests still
// queued.
enum class TQueuedAtStop {
  Drop,         // dropped with "No device connected"
  DropAndTell,  // the same, shown to the user too when anyone waited
  Send,         // sent while the ECU is connected (the program closing)
};

// What a GUI thread that waits for the queue is told once it has waited
// kQueueWaitQuietMs, and then at least every kQueueWaitTickMs, so that its
// window can say what it waits for.
struct TQueueWaitState {
  std::size_t Left = 0;    // requests not yet acknowledged, the one on the wire included
  std::int32_t Code = -1;  // command code of the one on the wire; -1 between two
  std::int64_t WaitedMs = 0;
  // The last word, once the wait the view was told of is over (all sent, or
  // ended): the window closes its progress. Its answer does not count.
  bool Over = false;
};
// GUI thread. Returns false when the user ends the wait: what is not yet on
// the wire is dropped, and its waiters and the user are told. The view is
// still told while the request on the wire finishes.
using TQueueWaitView = std::function<bool(const TQueueWaitState&)>;
constexpr std::int64_t kQueueWaitQuietMs = 1000;
constexpr std::int64_t kQueueWaitTickMs = 50;
// How the cause of a request dropped unsent begins.
inline constexpr std::string_view kNotSentPrefix = "Not sent to the ECU: ";
// The error of requests dropped because the user ended the wait.
constexpr const char* kQueueEndedByUser = "Not sent to the ECU: the wait was ended";

// Requests dropped instead of sent, and why (the first cause).
struct TNotSent {
  std::size_t Count = 0;
  std::string Why;
};
// "3 requests queued for the ECU were not sent: why"; empty when none were.
std::string NotSentText(const TNotSent& notSent);

// What a pause does when a request queued before it failed on its way out
// (the rest dropped with it): what the pauser was about to send or read
// would otherwise follow a write that never landed.
enum class TQueuedFailure {
  Raise,  // the pause is undone and the error raised to the pauser
  Show,   // the error is shown to the user and the pause holds
};

// Sets a channel's time-out for its lifetime (ms above 0; otherwise leaves
// it alone) and restores the old one, also when the exchange in between
// raises. On the thread that uses the channel.
class TTimeoutScope {
 public:
  TTimeoutScope(ICommChannel& channel, std::int32_t ms);
  ~TTimeoutScope();
  TTimeoutScope(const TTimeoutScope&) = delete;
  TTimeoutScope& operator=(const TTimeoutScope&) = delete;

 private:
  ICommChannel* channel_ = nullptr;  // null when nothing was changed
  std::int32_t saved_ = 0;
};

// Moves every byte the channel already holds out of the way, so that an old
// byte is never taken for an echo or a reply; at most limit bytes, so that a
// device that keeps sending cannot hold the caller. Returns how many were
// dropped.
std::size_t DrainInput(ICommChannel& channel,
                       std::size_t limit = std::numeric_limits<std::size_t>::max());

// Most bytes that may arrive while waiting for one echo before the request
// counts as unanswered: a device that streams other bytes forever must not
// hold the caller for ever.
constexpr std::size_t kMaxStrayBytesPerEcho = 1024;

// Frames one request: the command byte, then the payload in pieces of at
// most 8 bytes, each acknowledged by the ECU's echo of the command byte
// before the next goes out. Bytes other than the echo are dropped. A missing
// echo raises the channel's ETimeOutError. Any reply is left to the caller;
// a command that takes none (TakesReply) must have nothing more waiting
// after its last echo, as CheckReplyEnd says.
void SendFramed(ICommChannel& channel, std::uint8_t code, std::span<const std::uint8_t> payload);

// Whether the ECU answers the command with bytes after its last echo.
// Unknown codes count as answered: they are never checked for bytes after
// the echo.
bool TakesReply(std::uint8_t code);

// Raised when an exchange ends with bytes still waiting: the byte stream is
// out of step (a byte duplicated on a serial line, say), so every value of
// the reply may be shifted, or the ECU took the request's last byte for a
// command of its own. It fails the exchange as a time-out does.
inline constexpr const char* kInvalidEcho = "Invalid echo";
inline constexpr const char* kInvalidReply = "Invalid reply";
inline constexpr const char* kInvalidParameterReply = "Invalid parameter reply";
inline constexpr const char* kInvalidTableReply = "Invalid table reply";

// Most bytes CheckReplyEnd drops: more than the largest reply (a table).
constexpr std::size_t kMaxDroppedAfterReply = std::size_t{1} << 17;

// After the last byte an exchange expects: when bytes wait already, drops
// them and raises Exception(message). Only what has arrived is looked at:
// nothing more ever comes after a good reply, however slow the link, so a
// good exchange never fails here.
void CheckReplyEnd(ICommChannel& channel, const char* message);

// How many echoes a payload of the given length gets.
constexpr std::size_t EchoCount(std::size_t payloadLength) {
  return payloadLength == 0 ? 1 : (payloadLength + 7) / 8;
}

}  // namespace ruz
