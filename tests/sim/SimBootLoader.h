#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <set>
#include <span>
#include <string>
#include <vector>

namespace ruz::sim {

// The ECU's boot loader (and just enough of its application to switch into
// it), as a byte-stream state machine: Feed() takes the bytes of one output
// report, or any chunk of the stream, and returns what the unit answers.
// Commands may be split over several feeds or joined in one.
//
// Boot loader: 0x00 identity "AQC" and a digit + 0; 0x02 A[3] -> 192 bytes +
// 0x02; 0x03 A[3] D[192] -> 0x03 (flash := flash AND data); 0x04 A[3] -> 0x04
// (erases the 8-row page around A when the identity digit is 0 or 1, else
// the row); 0x09 -> 8 id bytes + 0x09; 0x12 -> 0x12 + 7 words; 0x0A -> the
// application. Application: 0x00 -> its identity line + 0; 0x0A -> the boot
// loader. With the new convention a switch is 0x0A 0x13 0x7A.
//
// A switch reboots the unit: the rest of the report is dropped, and the next
// K identify requests go unanswered while it starts.
class SimBootLoader {
 public:
  enum class Mode { Application, BootLoader };

  enum class FaultKind {
    WrongEcho,       // the echo byte (trailer; leading byte of diags) is inverted
    NoReply,         // the command takes effect, nothing is answered
    TruncatedReply,  // only the first arg bytes of the answer are sent
    CorruptWord,     // a read answers word arg of the row with its lowest bit flipped
  };

  // Matches a command by code, by its occurrence among commands of that code
  // (counted from 0) and by row address; -1 matches any.
  struct Fault {
    std::uint8_t command = 0;
    FaultKind kind = FaultKind::WrongEcho;
    std::int32_t occurrence = -1;
    std::int64_t address = -1;
    std::int32_t arg = 0;
    bool once = true;
  };

  struct Command {
    std::uint8_t code = 0;
    std::uint32_t address = 0;  // row address of 0x02, 0x03, 0x04; else 0
    Mode mode = Mode::Application;
  };

  using Words = std::array<std::uint16_t, 128>;

  // Words 0 to 4 of row 0 hold the boot loader's own jump; a read always
  // answers these, whatever was written.
  static constexpr std::array<std::uint16_t, 5> kLoaderWords = {0x0200, 0x0004, 0x0000, 0x0000,
                                                                0x1234};

  SimBootLoader();

  std::vector<std::uint8_t> Feed(std::span<const std::uint8_t> bytes);

  // Set-up.
  void SetMode(Mode mode) { mode_ = mode; }
  void SetApplicationLine(std::string line) { appLine_ = std::move(line); }
  // The boot loader's identity line; its digit 0 or 1 selects page erase.
  void SetIdentity(std::string line);
  void SetRequireNewConvention(bool on) { requireNewConvention_ = on; }
  void SetStuckInApplication(bool on) { stuckInApplication_ = on; }
  void SetRebootDropsReport(bool on) { rebootDropsReport_ = on; }
  void SetIdentifiesIgnoredAfterSwitch(std::int32_t k) { ignoredAfterSwitch_ = k; }
  void SetUnitId(const std::array<std::uint8_t, 8>& id) { unitId_ = id; }
  void SetDiags(const std::array<std::uint16_t, 7>& words) { diags_ = words; }
  void AddFault(const Fault& fault) { faults_.push_back(fault); }
  // Sent ahead of the next answer, as if left over from earlier.
  void QueueStaleBytes(std::span<const std::uint8_t> bytes);
  // Preloads a row (an old application): it counts as written.
  void LoadRow(std::uint32_t address, const Words& words);
  // Bytes the application gets other than its identify and the switch;
  // returns its answer. Without a handler they are ignored.
  void SetApplicationHandler(std::function<std::vector<std::uint8_t>(std::uint8_t)> handler) {
    appHandler_ = std::move(handler);
  }

  // Observation.
  Mode GetMode() const { return mode_; }
  const std::vector<Command>& Log() const { return log_; }
  // Row address of every erase command, in order.
  const std::vector<std::uint32_t>& Erases() const { return erases_; }
  // What a read of the row at address answers.
  Words ReadRow(std::uint32_t address) const;
  // Every row ever erased or written (words as stored, loader words not applied).
  const std::map<std::uint32_t, Words>& Flash() const { return flash_; }
  // Writes to a row that had been written since its last erase.
  std::int32_t WritesWithoutErase() const { return writesWithoutErase_; }
  std::int32_t Switches() const { return switches_; }
  // Protocol misuse a real unit would punish: a misaligned row address, or
  // one at 0x780000 or above. A test that sees any has failed.
  const std::vector<std::string>& Violations() const { return violations_; }

 private:
  std::vector<std::uint8_t> Execute();
  void Switch();
  bool CheckAddress(std::uint8_t code, std::uint32_t address);
  void Erase(std::uint32_t address);
  static Words ErasedRow();

  Mode mode_ = Mode::Application;
  std::string appLine_ = "QVIREN 8 Ignition R3.02";
  std::string identity_ = "AQC1";
  bool pageErase_ = true;
  bool requireNewConvention_ = false;
  bool stuckInApplication_ = false;
  bool rebootDropsReport_ = true;
  std::int32_t ignoredAfterSwitch_ = 0;
  std::int32_t identifiesToIgnore_ = 0;
  std::array<std::uint8_t, 8> unitId_ = {0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08};
  std::array<std::uint16_t, 7> diags_ = {0x0003, 0x0100, 0x0020, 0x1A2C, 0x0000, 0x0000, 0x0000};
  std::vector<Fault> faults_;
  std::vector<std::uint8_t> stale_;
  std::function<std::vector<std::uint8_t>(std::uint8_t)> appHandler_;

  std::vector<std::uint8_t> pending_;  // the command being received
  std::size_t pendingNeed_ = 0;        // its total length once complete
  std::map<std::uint8_t, std::int32_t> occurrences_;

  std::map<std::uint32_t, Words> flash_;
  std::set<std::uint32_t> dirty_;  // rows written since their last erase
  std::vector<Command> log_;
  std::vector<std::uint32_t> erases_;
  std::int32_t writesWithoutErase_ = 0;
  std::int32_t switches_ = 0;
  std::vector<std::string> violations_;
};

}  // namespace ruz::sim
