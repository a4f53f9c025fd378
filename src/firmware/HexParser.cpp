/*
 * Parses Intel HEX records into rows of 128 words keyed by row number, then erases, writes and
 * reads those rows back through the boot loader. LoadHexFile and ReadHexFile both hand their lines
 * to LoadLines; ReadHexFile reads the file in pieces and splits them with THexLineSplitter.
 * LoadLines fills rows through RowFor and leaves erased_ as long as rows_. ProgramRow erases a
 * row, or its whole page, before writing it, as eraseMode_ decides, and VerifyRow reads a row back
 * and compares it.
 */
#include "firmware/HexParser.h"

#include <algorithm>
#include <cstdio>

#include "base/FileRead.h"
#include "firmware/BootProtocol.h"

namespace ruz {

namespace {

constexpr std::int32_t kRecData = 0;
constexpr std::int32_t kRecEnd = 1;
constexpr std::int32_t kRecExtended = 4;

// Value of every byte as a hex digit, -1 where it is none.
constexpr std::array<std::int8_t, 256> kHexDigits = [] {
  // Every byte starts at -1, so a sign, a space or any other non-hex character fails the field.
  std::array<std::int8_t, 256> t{};
  t.fill(-1);
  for (int c = '0'; c <= '9'; ++c)
    t[static_cast<std::size_t>(c)] = static_cast<std::int8_t>(c - '0');
  for (int c = 'A'; c <= 'F'; ++c) {
    t[static_cast<std::size_t>(c)] = static_cast<std::int8_t>(c - 'A' + 10);
    // c + 'a' - 'A' is the lowercase letter, so 'c' reads as 12, the same as 'C'.
    t[static_cast<std::size_t>(c + 'a' - 'A')] = static_cast<std::int8_t>(c - 'A' + 10);
  }
  return t;
}();

bool IsBlank(std::string_view line) {
  return line.find_first_not_of(" \t\r") == std::string_view::npos;
}

// Adds the two low bytes of a 16-bit field, as the record checksum counts them: 0x1234 gives 0x12
// + 0x34 = 0x46.
std::uint32_t ByteSum(std::int32_t value) {
  const auto v = static_cast<std::uint32_t>(value);
  return (v >> 8 & 0xFF) + (v & 0xFF);
}

// Low byte first, as the boot loader takes a row address: 0x012380 goes out as 0x80, 0x23, 0x01.
void PutAddress(std::uint8_t* out, std::uint32_t address) {
  out[0] = static_cast<std::uint8_t>(address);
  out[1] = static_cast<std::uint8_t>(address >> 8);
  out[2] = static_cast<std::uint8_t>(address >> 16);
}

std::string Hex4(std::uint32_t v) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "%04X", static_cast<unsigned>(v));
  return buf;
}

}  // namespace

// Reads width hex digits from position and always advances position by width, even when the field
// is cut short, so later fields keep their places. For example, "1A" gives 26. An empty field or a
// non-hex character raises EConvertError, and so does a number too large for 32 bits.
std::int32_t ReadHexField(std::string_view line, std::int32_t& position, std::int32_t width) {
  // Like the runtime's copy: a field running past the end of the line is cut short.
  const std::size_t start =
      position < 0 ? 0 : std::min(static_cast<std::size_t>(position), line.size());
  const std::size_t count =
      width < 0 ? 0 : std::min(static_cast<std::size_t>(width), line.size() - start);
  const std::string_view field = line.substr(start, count);
  position += width;
  std::uint64_t value = 0;
  bool ok = !field.empty();
  for (char c : field) {
    const int d = kHexDigits[static_cast<unsigned char>(c)];
    // Checked before the shift: above 0xFFFFFFF, one more digit would no longer fit in 32 bits.
    if (d < 0 || value > 0xFFFFFFFu) {
      ok = false;
      break;
    }
    value = value << 4 | static_cast<std::uint64_t>(d);
  }
  if (!ok) throw EConvertError("'$" + std::string(field) + "' is not a valid integer value");
  return static_cast<std::int32_t>(static_cast<std::uint32_t>(value));
}

void RaiseHexFormatError(std::int32_t lineIndex, std::string_view reason) {
  throw EFormatError(HexLineText(lineIndex) + ": " + std::string(reason));
}

std::string HexLineText(std::int32_t lineIndex) {
  // As an editor numbers the lines.
  return "Line " + std::to_string(std::int64_t{lineIndex} + 1);
}

const Tp33Row& Tp33CodeRows::Row(std::int32_t index) const {
  // The message carries the bad index, for example "List index out of bounds (5)".
  if (index < 0 || index >= RowCount())
    throw Exception("List index out of bounds (" + std::to_string(index) + ")");
  return rows_[static_cast<std::size_t>(index)];
}

bool Tp33CodeRows::IsErased(std::int32_t index) const {
  Row(index);  // range check
  return erased_[static_cast<std::size_t>(index)];
}

// Returns the row with this number, creating it on first use. byNumber_ maps a number to its index
// in rows_, which only grows, so the indices stay valid. emplace_back can move earlier rows, so a
// reference from here holds only until the next call.
Tp33Row& Tp33CodeRows::RowFor(std::uint32_t rowNumber) {
  auto [it, added] = byNumber_.try_emplace(rowNumber, rows_.size());
  if (!added) return rows_[it->second];
  Tp33Row& row = rows_.emplace_back();
  row.Number = rowNumber;
  // Words[0] keeps the low 16 bits of the row number, and the data words are Words[1] to
  // Words[128].
  row.Words[0] = static_cast<std::uint16_t>(rowNumber);
  // An erased instruction: low word 0xFFFF, upper word 0x00FF (24 bits set).
  for (std::size_t k = 0; k < BootRowWords; ++k) row.Words[k + 1] = k % 2 == 0 ? 0xFFFF : 0x00FF;
  return row;
}

void Tp33CodeRows::LoadHexFile(std::span<const std::string> lines) {
  LoadLines([lines](const std::function<bool(std::string_view)>& take) {
    // take returns false after the end record, so the lines after it are never parsed.
    for (const std::string& line : lines)
      if (!take(line)) return;
  });
}

void Tp33CodeRows::ReadHexFile(const std::string& path) {
  LoadLines([&path](const std::function<bool(std::string_view)>& take) {
    // The splitter receives the file piece by piece, and Finish passes on a last line that has no
    // line end.
    THexLineSplitter split(take);
    ReadRegularFileChunks(path, kMaxHexFileBytes,
                          [&split](std::string_view piece) { return split.Feed(piece); });
    split.Finish();
  });
}

// feed calls take once per line, and take returns false once the end record is parsed.
// currentLine_ tracks the index of the line being parsed, so a caller can name it in an error.
void Tp33CodeRows::LoadLines(
    const std::function<void(const std::function<bool(std::string_view)>&)>& feed) {
  // Flags and rows must agree in number whatever happens below.
  struct SizeFlags {
    Tp33CodeRows& self;
    // Runs even when a parse error leaves early. Every flag starts false, so each row is erased
    // before its first write.
    ~SizeFlags() { self.erased_.assign(self.rows_.size(), false); }
  } sizeFlags{*this};

  std::uint32_t extended = 0;  // word offset of the last type-04 record
  Tp33Row* last = nullptr;     // most records continue the row of the one before
  std::array<std::uint16_t, 128> words{};
  std::int32_t index = 0;
  bool ended = false;
  feed([&](std::string_view line) {
    currentLine_ = index++;
    // Lines from LoadHexFile can still end in the CR of a CRLF pair; the splitter removes it
    // itself.
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (IsBlank(line)) return true;
    if (line[0] != ':') RaiseHexFormatError(currentLine_, HexReasons::NotARecord);
    // The shortest record is 11 characters: colon, count 2, address 4, type 2 and checksum 2.
    if (line.size() < 11) RaiseHexFormatError(currentLine_, HexReasons::TooShort);
    std::int32_t pos = 1;
    const std::int32_t count = ReadHexField(line, pos, 2);
    // Each data byte takes two characters, so a count of 0x10 needs 2 * 16 + 11 = 43 characters.
    if (line.size() != static_cast<std::size_t>(2 * count + 11))
      RaiseHexFormatError(currentLine_, HexReasons::LengthMismatch);
    // Data is taken as whole 16-bit words, so an odd byte count cannot be stored.
    if (count % 2 != 0) RaiseHexFormatError(currentLine_, HexReasons::OddCount);
    const std::int32_t byteAddress = ReadHexField(line, pos, 4);
    const std::int32_t type = ReadHexField(line, pos, 2);
    if (type != kRecData && type != kRecEnd && type != kRecExtended)
      RaiseHexFormatError(currentLine_, HexReasons::RecordType);
    // The record's bytes, including its checksum, must add up to 0 modulo 256.
    std::uint32_t sum = static_cast<std::uint32_t>(count + type) + ByteSum(byteAddress);
    std::uint32_t newExtended = extended;
    std::int32_t dataBytes = count;
    if (type == kRecExtended) {
      // A type-04 record must carry its two-byte upper address.
      if (count < 2) RaiseHexFormatError(currentLine_, HexReasons::NoExtendedAddress);
      const std::int32_t upper = ReadHexField(line, pos, 4);
      sum += ByteSum(upper);
      // The upper field counts 0x10000-byte units, and halving to words gives a shift of 15: an
      // upper value of 0x0001 is word offset 0x8000.
      newExtended = static_cast<std::uint32_t>(upper) << 15;
      // The address bytes are not data, so a type-04 record with a count of 2 stores no words.
      dataBytes -= 2;
    }
    const std::int32_t nWords = dataBytes / 2;
    for (std::int32_t j = 0; j < nWords; ++j) {
      const std::int32_t v = ReadHexField(line, pos, 4);
      sum += ByteSum(v);
      words[static_cast<std::size_t>(j)] = SwapBytes16(static_cast<std::uint16_t>(v));
    }
    sum += static_cast<std::uint32_t>(ReadHexField(line, pos, 2));
    // A corrupt line must never reach the flash.
    if ((sum & 0xFF) != 0) RaiseHexFormatError(currentLine_, HexReasons::Checksum);
    // Words are whole byte pairs: an odd address would shift every byte by one.
    if (nWords > 0 && byteAddress % 2 != 0)
      RaiseHexFormatError(currentLine_, HexReasons::OddAddress);

    // The extended offset and the rows change only after every check has passed, so nothing of a
    // rejected record is kept.
    extended = newExtended;
    // A byte address becomes a word address: byte 0x0100 under upper 0x0001 is word 0x80 + 0x8000
    // = 0x8080.
    const std::uint32_t address = static_cast<std::uint32_t>(byteAddress) / 2 + extended;
    for (std::int32_t j = 0; j < nWords; ++j) {
      const std::uint32_t w = address + static_cast<std::uint32_t>(j);
      // With 128 words per row, word 0x8080 is row 0x101, slot 0, which is Words[1].
      const std::uint32_t number = w >> 7;
      // Consecutive words mostly share a row, so the map is searched only when a record crosses
      // into another row.
      if (last == nullptr || last->Number != number) last = &RowFor(number);
      last->Words[1 + (w & 127)] = words[static_cast<std::size_t>(j)];
    }
    // An end record stops the feed, and ended then skips the missing-end error below.
    ended = type == kRecEnd;
    return !ended;
  });
  if (ended) return;
  // Without an end record the file may have been cut short: the record is
  // missing where the next line would be.
  currentLine_ = index;
  RaiseHexFormatError(currentLine_, HexReasons::NoEnd);
}

void Tp33CodeRows::ProgramRow(ICommChannel& port, std::int32_t index) {
  const Tp33Row& row = Row(index);
  const std::uint32_t address = BootRowAddress(row.Number);
  std::array<std::uint8_t, 4 + BootRowBytes> cmd{};
  PutAddress(&cmd[1], address);
  const auto i = static_cast<std::size_t>(index);
  if (!erased_[i]) {
    // A row at or above BootFirstUnprogrammable is skipped whole, with no erase and no write.
    if (address >= BootFirstUnprogrammable) return;
    cmd[0] = BootCmdErase;
    port.CommWrite({cmd.data(), 4}, false);
    std::uint8_t echo = 0;
    port.CommRead({&echo, 1});
    if (echo != BootCmdErase) RaiseBootError();
    // Below 2, one erase clears the whole 8-row page. Every loaded row of that page is marked
    // erased, so a later row is not erased again, which would wipe rows already written. For
    // example, row 0x13 marks rows 0x10 to 0x17.
    if (eraseMode_ < 2) {
      const std::uint32_t first = row.Number & ~std::uint32_t{BootPageRows - 1};
      for (std::uint32_t n = first; n < first + BootPageRows; ++n)
        if (auto it = byNumber_.find(n); it != byNumber_.end()) erased_[it->second] = true;
    } else {
      erased_[i] = true;
    }
  }
  if (address >= BootFirstUnprogrammable) return;
  cmd[0] = BootCmdWrite;
  // Packs each instruction into 3 bytes: the even word's low and high bytes, then only the odd
  // word's low byte. That makes 64 * 3 = 192 bytes.
  for (std::size_t k = 0; k < BootRowWords / 2; ++k) {
    const std::uint16_t even = row.Words[1 + 2 * k];
    const std::uint16_t odd = row.Words[2 + 2 * k];
    cmd[4 + 3 * k] = static_cast<std::uint8_t>(even);
    cmd[5 + 3 * k] = static_cast<std::uint8_t>(even >> 8);
    cmd[6 + 3 * k] = static_cast<std::uint8_t>(odd);
  }
  // The command is 4 + 192 bytes: the command byte, the 3-byte address and the row's data.
  port.CommWrite(cmd, false);
  std::uint8_t echo = 0;
  port.CommRead({&echo, 1});
  if (echo != BootCmdWrite) RaiseBootError();
}

void Tp33CodeRows::VerifyRow(ICommChannel& port, std::int32_t index) {
  const Tp33Row& row = Row(index);
  const std::uint32_t address = BootRowAddress(row.Number);
  if (address >= BootFirstUnprogrammable) return;
  std::array<std::uint8_t, 4> cmd{BootCmdRead};
  PutAddress(&cmd[1], address);
  port.CommWrite(cmd, false);
  std::array<std::uint8_t, BootRowBytes> data{};
  port.CommRead(data);
  std::uint8_t echo = 0;
  port.CommRead({&echo, 1});
  if (echo != BootCmdRead) RaiseBootError();
  // Undoes the packing: an even k takes two bytes, and an odd k takes only the third byte of its
  // group.
  for (std::size_t k = 0; k < BootRowWords; ++k) {
    const std::size_t b = 3 * (k / 2);
    const std::uint16_t read =
        k % 2 == 0 ? static_cast<std::uint16_t>(data[b] | data[b + 1] << 8) : data[b + 2];
    const std::uint16_t written = row.Words[1 + k];
    // The first five words of row 0 are never compared.
    if (read == written || (row.Number == 0 && k <= 4)) continue;
    // The address shown is address + 2k, so word 3 of row 1 reports 0x0086.
    throw Exception("Error at " + Hex4(address + 2 * static_cast<std::uint32_t>(k)) + ": write " +
                    Hex4(written) + " read " + Hex4(read));
  }
}

// Splits pieces at CR, LF or CRLF, even when a CRLF pair is split across two pieces. A line
// without its end waits in carry_. Once the sink has returned false, every further call returns
// false.
bool THexLineSplitter::Feed(std::string_view piece) {
  if (stopped_) return false;
  std::size_t p = 0;
  // The previous piece ended in CR, so a LF at the start of this one belongs to it and is not an
  // empty line.
  if (crEnded_ && !piece.empty()) {
    if (piece[0] == '\n') p = 1;
    crEnded_ = false;
  }
  while (p < piece.size()) {
    const std::size_t q = piece.find_first_of("\r\n", p);
    if (q == std::string_view::npos) {
      carry_.append(piece.substr(p));
      break;
    }
    bool more = true;
    // With nothing carried over, the line is passed as a view of the piece, without a copy.
    if (carry_.empty()) {
      more = sink_(piece.substr(p, q - p));
    } else {
      carry_.append(piece.substr(p, q - p));
      more = sink_(carry_);
      carry_.clear();
    }
    if (!more) {
      stopped_ = true;
      return false;
    }
    p = q + 1;
    if (piece[q] == '\r') {
      if (p == piece.size())
        crEnded_ = true;
      else if (piece[p] == '\n')
        ++p;
    }
  }
  return true;
}

void THexLineSplitter::Finish() {
  // An empty carry means the text ended with a line end, so no empty line is added.
  if (stopped_ || carry_.empty()) return;
  stopped_ = true;
  sink_(carry_);
  carry_.clear();
}

std::vector<std::string> SplitHexLines(std::string_view text) {
  std::vector<std::string> lines;
  // Only a guess for the reserve; the vector still grows as needed.
  lines.reserve(text.size() / 44 + 1);  // typical record length with its line end
  THexLineSplitter split([&lines](std::string_view line) {
    lines.emplace_back(line);
    return true;
  });
  split.Feed(text);
  split.Finish();
  return lines;
}

}  // namespace ruz
