#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "base/Exception.h"
#include "comm/ICommChannel.h"

namespace ruz {

// A malformed line of a firmware file: "Line n: " and why, the line counted
// from 1 as an editor shows it.
class EFormatError : public Exception {
 public:
  using Exception::Exception;
};

// Why a line is refused.
namespace HexReasons {
constexpr std::string_view NotARecord = "not a HEX record (it does not start with ':')";
constexpr std::string_view TooShort = "record too short";
constexpr std::string_view LengthMismatch = "record length does not match its byte count";
constexpr std::string_view OddCount = "odd byte count";
constexpr std::string_view RecordType = "record type not supported (only 00, 01 and 04)";
constexpr std::string_view NoExtendedAddress = "extended address record without its address";
constexpr std::string_view Checksum = "checksum error";
constexpr std::string_view OddAddress = "data at an odd address";
constexpr std::string_view NoEnd = "no end record (the file may be cut short)";
}  // namespace HexReasons

// One code row: 64 instructions of the controller, two words each.
struct Tp33Row {
  // Word address shr 7, kept whole: the 16 bits of Words[0] alone would fold
  // addresses from 0x800000 on onto low rows.
  std::uint32_t Number = 0;
  // [0] the low 16 bits of Number; [1..128] the data words of word addresses
  // Number * 128 + 0 to 127.
  std::array<std::uint16_t, 129> Words{};
};

// The firmware image read from an Intel HEX file (records 00, 01, 04), and
// the boot-loader operations that erase, write and read back its rows. The
// word address of a byte is the file's byte address divided by 2.
class Tp33CodeRows {
 public:
  // Appends the file's data to the rows, in the order the file first touches
  // them, then marks every row not erased. The whole file is checked: every
  // record's checksum, and an end record must come. Raises EFormatError
  // ("Line n: why") for a malformed line and EConvertError for a character
  // that is not a hex digit; rows filled before the error stay.
  void LoadHexFile(std::span<const std::string> lines);
  // The same for the file at path, read a piece at a time: only the rows are
  // held, never the file or its lines. A file that cannot be read raises
  // 'Cannot open file "path". reason' (ReadRegularFile's checks and limit,
  // kMaxHexFileBytes); nothing after the end record is read.
  void ReadHexFile(const std::string& path);

  std::int32_t RowCount() const { return static_cast<std::int32_t>(rows_.size()); }
  const Tp33Row& Row(std::int32_t index) const;
  // The word address of row index: its number shl 7.
  std::uint32_t RowAddress(std::int32_t index) const { return Row(index).Number << 7; }
  bool IsErased(std::int32_t index) const;

  // The boot loader's identity digit: below 2 an erase clears a page of 8
  // rows, from 2 up a single row.
  std::int32_t EraseMode() const { return eraseMode_; }
  void SetEraseMode(std::int32_t mode) { eraseMode_ = mode; }

  // Index of the line being read (or that failed), counted from 0.
  std::int32_t CurrentLine() const { return currentLine_; }

  // Erases row index unless it already is, then writes it. Rows from word
  // address 0x780000 on are skipped. A wrong echo raises "Error"; a missing
  // answer the channel's time-out. Catches nothing.
  void ProgramRow(ICommChannel& port, std::int32_t index);
  // Reads row index back and compares it with the image; the first five words
  // of row 0 belong to the boot loader and are not compared. A difference
  // raises "Error at AAAA: write WWWW read RRRR".
  void VerifyRow(ICommChannel& port, std::int32_t index);

 private:
  Tp33Row& RowFor(std::uint32_t rowNumber);
  // Calls feed with a function that takes the file's lines in order and
  // returns false once the reading is over.
  void LoadLines(const std::function<void(const std::function<bool(std::string_view)>&)>& feed);

  std::int32_t currentLine_ = 0;
  std::vector<Tp33Row> rows_;
  std::vector<bool> erased_;
  std::int32_t eraseMode_ = 0;
  std::unordered_map<std::uint32_t, std::size_t> byNumber_;  // row number -> index in rows_
};

// The width characters of line from position on (counted from 0) as a hex
// number; advances position by width. A character that is not a hex digit
// raises EConvertError "'$..' is not a valid integer value".
std::int32_t ReadHexField(std::string_view line, std::int32_t& position, std::int32_t width);

// The two bytes of value exchanged.
constexpr std::uint16_t SwapBytes16(std::uint16_t value) {
  return static_cast<std::uint16_t>(value << 8 | value >> 8);
}

// "Line n: reason", n = lineIndex + 1.
[[noreturn]] void RaiseHexFormatError(std::int32_t lineIndex, std::string_view reason);
// "Line n" for the line at lineIndex (from 0), counted from 1.
std::string HexLineText(std::int32_t lineIndex);

// Splits a file's text into lines the way a string list does: a line ends
// at CR, LF or CR LF, and a last line without an end still counts.
std::vector<std::string> SplitHexLines(std::string_view text);

// The same split for a text that comes in pieces (a CR LF may be cut between
// two of them): each line goes to the sink as soon as it is whole, Finish
// gives the last one. A sink that returns false ends the split.
class THexLineSplitter {
 public:
  using Sink = std::function<bool(std::string_view line)>;
  explicit THexLineSplitter(Sink sink) : sink_(std::move(sink)) {}
  // False once the sink has ended the split.
  bool Feed(std::string_view piece);
  void Finish();

 private:
  Sink sink_;
  std::string carry_;     // the start of a line cut by the end of a piece
  bool crEnded_ = false;  // the last piece ended a line with CR: skip one LF
  bool stopped_ = false;
};

// Far above any image of the controller's flash (under 2 MB of text).
inline constexpr std::size_t kMaxHexFileBytes = std::size_t{16} << 20;

}  // namespace ruz
