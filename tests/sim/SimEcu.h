#pragma once

// The ECU behind the byte channel, as a byte-stream state machine: Feed()
// takes any piece of the stream the PC writes and returns what the ECU
// answers (echoes and replies), so any transport can carry it (SimChannel,
// the simulated HID device, a pty).
//
// Framing: a command byte, then its payload; the ECU echoes the command byte
// after every 8 payload bytes and after the last one (once for an empty
// payload), then sends the reply. Identify (0x00) has no echo: its reply is
// the identity line and a 0 byte. An unknown command byte is ignored.
//
// Commands are a table keyed by command byte: each entry knows its payload
// length (fixed, or decided from the first bytes) and a handler that gets the
// whole payload and returns the reply. A test can replace or add a command
// with SetHandler.
//
// Thread-safe: feeds, set-up and observation may come from different
// threads. Handlers run under the ECU's lock and may call its methods; one
// that waits for another thread must not let that thread need the ECU.

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "base/Clock.h"

namespace ruz::sim {

class SimEcu {
 public:
  // Payload length of a command from the payload bytes received so far;
  // nullopt while more bytes are needed to decide.
  using LengthFn = std::function<std::optional<std::size_t>(std::span<const std::uint8_t>)>;
  // Runs when the payload is complete; returns the reply (after the echo).
  using Handler = std::function<std::vector<std::uint8_t>(SimEcu&, std::span<const std::uint8_t>)>;

  struct Command {
    std::uint8_t Code = 0;
    std::vector<std::uint8_t> Payload;
    std::thread::id Writer;  // thread that sent the command byte
  };

  enum class FaultKind {
    NoEcho,      // the echoes of the command are not sent (the command still takes effect)
    WrongEcho,   // every echo byte is inverted
    StrayBytes,  // arg bytes 0xA5 go out before every echo
    NoReply,     // echoes go out, the reply does not
    ShortReply,  // only the first arg bytes of the reply go out
    LateReply,   // the reply becomes readable arg ms late (the transport's job: TakeReplyDelay)
    LateAck,     // the last echo and the reply: arg ms late (stored first, then acknowledged)
    Ignore,      // the command byte is not even recognised: no echo, no effect
  };

  // Matches a command by code and by its occurrence among commands of that
  // code (counted from 0, -1 any).
  struct Fault {
    std::uint8_t Code = 0;
    FaultKind Kind = FaultKind::NoEcho;
    std::int32_t Occurrence = -1;
    std::int32_t Arg = 0;
    bool Once = false;
  };

  static constexpr std::size_t kMemorySize = 1024;
  static constexpr std::array<std::uint8_t, 4> kConfigMagic = {0x9A, 0x5D, 0x0A, 0x00};

  // clock: for the idle-gap parser reset (a half-received command followed
  // by a silence of IdleResetMs is dropped); nullptr disables it.
  explicit SimEcu(Clock* clock = nullptr);

  // Bytes in, bytes out.
  std::vector<std::uint8_t> Feed(std::span<const std::uint8_t> bytes);
  // Drops a half-received command.
  void ResetParser();
  // True while a command is half received.
  bool Busy() const;

  // --- The command table ---
  void SetHandler(std::uint8_t code, std::size_t payloadLength, Handler handler);
  void SetHandler(std::uint8_t code, LengthFn length, Handler handler);
  void RemoveHandler(std::uint8_t code);
  bool HasHandler(std::uint8_t code) const;

  // --- State ---
  void SetIdentity(std::string line);
  std::string Identity() const;
  // Below 5 the ECU's words are big-endian.
  void SetModel(std::int32_t model);
  std::int32_t Model() const;
  bool BigEndian() const;
  void SetMemory(std::uint16_t address, std::span<const std::uint8_t> bytes);
  std::vector<std::uint8_t> Memory(std::uint16_t address, std::size_t count) const;
  // A 16-bit word in the ECU's byte order.
  void SetMemoryWord(std::uint16_t address, std::uint16_t value);
  void SetRunState(std::uint8_t state);
  void SetInput(std::size_t index, std::uint16_t raw);
  std::uint16_t Input(std::size_t index) const;
  // The stored burn record: the bytes after the length word of the 0x32 reply.
  void SetConfigRecord(std::vector<std::uint8_t> record);
  std::vector<std::uint8_t> ConfigRecord() const;
  // Parameter words (host order): the working set that 0x31 writes and 0x33
  // reads, and the burned set that a burn (0x28) copies it to. A power cycle
  // brings the burned set back into work.
  void SetParams(std::vector<std::uint16_t> words);  // both sets
  std::vector<std::uint16_t> Params() const;
  std::vector<std::uint16_t> BurnedParams() const;
  void PowerCycle();
  std::size_t BurnCount() const;
  // Run under the ECU's lock when a burn makes the working values permanent
  // and when a power cycle brings the permanent ones back (SimEcuTables keeps
  // its tables so); empty ones remove them.
  void SetStoreHooks(std::function<void()> onBurn, std::function<void()> onPowerCycle);
  // Answers nothing at all (powered off behind a live interface).
  void SetSilent(bool silent);
  // A slow link (a serial adapter, a busy hub): the answer travels in
  // reports, each echo one and a reply or identity line in pieces of at most
  // kReportPayload bytes, and each report arrives this many ms after the one
  // before it (or after the request, whichever is later). The transports
  // apply it on their clock; 0 (the default) is a link without delay.
  void SetReportDelayMs(std::int64_t ms);
  std::int64_t ReportDelayMs() const;
  static constexpr std::size_t kReportPayload = 63;
  // The sizes of the reports that the last feed's answer falls into, in
  // order. Reading clears them.
  std::vector<std::size_t> TakeReportSizes();
  void SetIdleResetMs(std::int64_t ms);

  // --- Faults ---
  void AddFault(const Fault& fault);
  void ClearFaults();
  // A LateReply fault of the last feed: its last Bytes output bytes are due
  // Ms later. Reading clears it.
  struct ReplyDelay {
    std::int64_t Ms = 0;
    std::size_t Bytes = 0;
  };
  ReplyDelay TakeReplyDelay();

  // --- Observation ---
  std::vector<Command> Log() const;
  std::vector<std::uint8_t> LoggedCodes() const;
  std::size_t CountOf(std::uint8_t code) const;
  // The payloads of the logged commands with this code, in order.
  std::vector<std::vector<std::uint8_t>> PayloadsOf(std::uint8_t code) const;
  void ClearLog();
  // Bytes received that started no known command.
  std::size_t IgnoredBytes() const;
  // Two users on the wire at once (a command started or continued by one
  // thread while another's was still in progress). A test that sees any has
  // failed.
  std::vector<std::string> Violations() const;
  void ReportViolation(std::string what);

  // Payload-length helpers for handlers of variable-length commands.
  // Length word (ECU order) at offset, then that many bytes.
  LengthFn LengthWordPlus(std::size_t offset, std::size_t extra) const;

 private:
  struct Entry {
    LengthFn Length;
    Handler Run;
  };

  std::vector<std::uint8_t> FeedLocked(std::span<const std::uint8_t> bytes);
  void Complete(std::vector<std::uint8_t>& out);
  void Echo(std::vector<std::uint8_t>& out);
  // What out holds beyond the last report's end is one piece of the answer.
  void EndReport(const std::vector<std::uint8_t>& out);
  std::optional<Fault> FaultFor(std::uint8_t code, std::int32_t occurrence);
  void InstallDefaults();
  // 0x31, 0x33 and 0x28 (SimEcuParams.cpp).
  void InstallParamCommands();

  mutable std::recursive_mutex m_;
  Clock* clock_;
  std::int64_t idleResetMs_ = 300;
  std::int64_t lastFeedMs_ = 0;

  std::map<std::uint8_t, Entry> table_;
  std::string identity_ = "QVIREN R3.02";
  std::int32_t model_ = 8;
  std::array<std::uint8_t, kMemorySize> memory_{};
  std::array<std::uint16_t, 16> inputs_{};
  std::vector<std::uint8_t> configRecord_;
  std::vector<std::uint16_t> params_;
  std::vector<std::uint16_t> burnedParams_;
  std::size_t burns_ = 0;
  std::function<void()> onBurn_;
  std::function<void()> onPowerCycle_;
  bool silent_ = false;
  std::vector<Fault> faults_;
  std::map<std::uint8_t, std::int32_t> occurrences_;
  ReplyDelay replyDelay_;
  std::int64_t reportDelayMs_ = 0;
  std::vector<std::size_t> reportEnds_;  // ends of the last feed's pieces in its output

  // The command being received.
  bool inCommand_ = false;
  std::uint8_t code_ = 0;
  std::vector<std::uint8_t> payload_;
  std::optional<std::size_t> need_;
  std::size_t sinceEcho_ = 0;
  std::optional<Fault> fault_;
  std::thread::id writer_;

  std::vector<Command> log_;
  std::size_t ignored_ = 0;
  std::vector<std::string> violations_;
};

}  // namespace ruz::sim
