/*
 * Checks how Tp33CodeRows turns Intel HEX text into rows of 128 words, and how its helpers split
 * lines, read hex fields and report errors. Data records land by word address (byte address / 2),
 * and type 04 records move the base to their value << 15. Each row keeps the position in the image
 * where the file first touched it. Errors come either as EFormatError, worded with a one-based
 * line number, or as EConvertError for a field that is not hex. LoadError feeds the same lines
 * both as a list and as a file, so the two paths must agree; file reads are also refused by size
 * and file type.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <functional>

#include "firmware/HexParser.h"
#include "sim/HexFileBuilder.h"

namespace ruz {
namespace {

// One Intel HEX record with a correct checksum.
std::string Record(std::uint16_t address, std::uint8_t type, std::vector<std::uint8_t> data) {
  return sim::HexFileBuilder::Record(address, type, data);
}

// End record: zero bytes, type 01, checksum FF.
const std::string kEnd = ":00000001FF";

// The value an unwritten data position k holds: 0xFFFF at even k and 0x00FF at odd k, as the row
// tests expect.
std::uint16_t ErasedWord(std::size_t k) { return k % 2 == 0 ? 0xFFFF : 0x00FF; }

// A file of its own, removed at the end of the scope.
struct TempFile {
  std::string path;
  TempFile() {
    // mkstemp replaces the XXXXXX with a unique name and creates the file; the descriptor is
    // closed at once because the file is later written by name.
    char p[] = "/tmp/ruz_hex_XXXXXX";
    const int fd = mkstemp(p);
    if (fd >= 0) close(fd);
    path = p;
  }
  explicit TempFile(const std::string& text) : TempFile() {
    // Binary mode keeps the CR LF line ends exactly as given.
    std::ofstream(path, std::ios::binary) << text;
  }
  // Copying is deleted so that only one object unlinks the file.
  ~TempFile() { unlink(path.c_str()); }
  TempFile(const TempFile&) = delete;
  TempFile& operator=(const TempFile&) = delete;
};

// Runs the load on a fresh image and returns the error class and message, or an empty string when
// nothing is thrown; any other exception passes through.
std::string ErrorOf(const std::function<void(Tp33CodeRows&)>& load) {
  Tp33CodeRows image;
  try {
    load(image);
  } catch (const EFormatError& e) {
    return "EFormatError: " + e.Message();
  } catch (const EConvertError& e) {
    return "EConvertError: " + e.Message();
  }
  return "";
}

// The error of the lines, the same whether they come as a list or as a
// file (CR LF line ends) read a piece at a time.
std::string LoadError(const std::vector<std::string>& lines) {
  const std::string fromList = ErrorOf([&](Tp33CodeRows& image) { image.LoadHexFile(lines); });
  std::string text;
  for (const std::string& line : lines) text += line + "\r\n";
  const TempFile file(text);
  const std::string fromFile = ErrorOf([&](Tp33CodeRows& image) { image.ReadHexFile(file.path); });
  // When the two paths disagree both results are returned, so the mismatch shows in the failure
  // message.
  return fromList == fromFile ? fromList : "list: " + fromList + ", file: " + fromFile;
}

TEST(HexParser, ReferenceRecordsFillRowZero) {
  Tp33CodeRows image;
  // ":04000000AABBCCDDEE" carries bytes AA BB CC DD at byte address 0; each pair is read low byte
  // first.
  image.LoadHexFile(std::vector<std::string>{":020000040000FA", ":04000000AABBCCDDEE", kEnd});
  ASSERT_EQ(image.RowCount(), 1);
  const Tp33Row& row = image.Row(0);
  EXPECT_EQ(row.Number, 0u);
  // Words[0] holds the row number's low 16 bits, here 0; data word k sits at Words[k + 1].
  EXPECT_EQ(row.Words[0], 0);
  EXPECT_EQ(row.Words[1], 0xBBAA);
  EXPECT_EQ(row.Words[2], 0xDDCC);
  // Data words 2 to 127 were never written and keep the erased pattern.
  for (std::size_t k = 2; k < 128; ++k) EXPECT_EQ(row.Words[k + 1], ErasedWord(k)) << k;
  // A row that has only been loaded is not yet marked erased.
  EXPECT_FALSE(image.IsErased(0));
}

TEST(HexParser, ExtendedAddressIsWordOffsetShl15) {
  // 0x01F0 shl 15 = word address 0xF80000: the configuration words.
  Tp33CodeRows image;
  // The type 04 record carries 0x01F0: 0x01F0 << 15 = 0xF80000, which is row 0xF80000 >> 7 =
  // 0x1F000.
  image.LoadHexFile(std::vector<std::string>{":0200000401F009", Record(0, 0, {1, 2, 3, 4}), kEnd});
  ASSERT_EQ(image.RowCount(), 1);
  EXPECT_EQ(image.Row(0).Number, 0x1F000u);
  // Words[0] keeps only 0xF000, the low 16 bits of 0x1F000, while Number and RowAddress keep the
  // full value.
  EXPECT_EQ(image.Row(0).Words[0], 0xF000);
  EXPECT_EQ(image.RowAddress(0), 0xF80000u);
  EXPECT_EQ(image.Row(0).Words[1], 0x0201);
  EXPECT_EQ(image.Row(0).Words[2], 0x0403);
}

TEST(HexParser, AddressesBeyondSixteenBitRowsAreNotFoldedOntoLowRows) {
  // Word address 0x800000 is row 0x10000, whose low 16 bits are row 0's.
  Tp33CodeRows image;
  // After the type 04 record with 0x0100 the base is 0x0100 << 15 = 0x800000, so the same offset 0
  // opens row 0x10000 as a second row.
  image.LoadHexFile(std::vector<std::string>{Record(0, 0, {0x11, 0x22}), Record(0, 4, {0x01, 0x00}),
                                             Record(0, 0, {0x33, 0x44}), kEnd});
  ASSERT_EQ(image.RowCount(), 2);
  EXPECT_EQ(image.Row(0).Words[1], 0x2211);
  EXPECT_EQ(image.Row(1).Number, 0x10000u);
  EXPECT_EQ(image.RowAddress(1), 0x800000u);
  EXPECT_EQ(image.Row(1).Words[1], 0x4433);
}

TEST(HexParser, WordsLandInRowsByWordAddress) {
  Tp33CodeRows image;
  image.LoadHexFile(std::vector<std::string>{
      Record(0x0100, 0, {0xA0, 0xA1}),  // byte 0x100 = word 0x80: row 1, position 0
      // words 0x7E to 0x81: the end of row 0 and the start of row 1
      Record(0x00FC, 0, {1, 2, 3, 4, 5, 6, 7, 8}), kEnd});
  // Byte 0xFC is word 0x7E: the 8 bytes fill words 0x7E and 0x7F at the end of row 0 (Words[127]
  // and Words[128]) and words 0x80 and 0x81 at the start of row 1.
  ASSERT_EQ(image.RowCount(), 2);
  EXPECT_EQ(image.Row(0).Number, 1u);  // first touched
  EXPECT_EQ(image.Row(1).Number, 0u);
  EXPECT_EQ(image.Row(1).Words[127], 0x0201);
  EXPECT_EQ(image.Row(1).Words[128], 0x0403);
  // The later record overwrites the A0 A1 word written first at word 0x80.
  EXPECT_EQ(image.Row(0).Words[1], 0x0605);
  EXPECT_EQ(image.Row(0).Words[2], 0x0807);
  // Positions 2 and 3 were never written: the even one holds 0xFFFF and the odd one 0x00FF.
  EXPECT_EQ(image.Row(0).Words[3], 0xFFFF);
  EXPECT_EQ(image.Row(0).Words[4], 0x00FF);
}

TEST(HexParser, RowsKeepTheOrderOfFirstTouch) {
  Tp33CodeRows image;
  // Byte 0x200 is word 0x100, row 2; byte 0x204 is word 0x102, row 2 position 2 (Words[3]); byte
  // 0x100 is word 0x80, row 1.
  image.LoadHexFile(std::vector<std::string>{Record(0x0200, 0, {1, 0}), Record(0x0000, 0, {2, 0}),
                                             Record(0x0204, 0, {3, 0}), Record(0x0100, 0, {4, 0}),
                                             kEnd});
  ASSERT_EQ(image.RowCount(), 3);
  EXPECT_EQ(image.Row(0).Number, 2u);
  EXPECT_EQ(image.Row(1).Number, 0u);
  EXPECT_EQ(image.Row(2).Number, 1u);
  EXPECT_EQ(image.Row(0).Words[1], 0x0001);
  EXPECT_EQ(image.Row(0).Words[3], 0x0003);
}

TEST(HexParser, BlankLinesAndLineEndsAreAccepted) {
  Tp33CodeRows image;
  // A trailing CR is dropped, and empty or whitespace-only lines are skipped.
  image.LoadHexFile(std::vector<std::string>{Record(0, 0, {1, 0}) + "\r", "", "  \t",
                                             Record(0x0100, 0, {2, 0}) + "\r", "\r", kEnd + "\r"});
  ASSERT_EQ(image.RowCount(), 2);
  EXPECT_EQ(image.Row(1).Words[1], 0x0002);

  // CR LF, LF and a lone CR each end a line; the empty line between two LFs is kept, and the final
  // CR LF adds no empty line.
  const auto lines = SplitHexLines(":A\r\n:B\n\n:C\r:D\r\n");
  EXPECT_EQ(lines, (std::vector<std::string>{":A", ":B", "", ":C", ":D"}));
  // A last line without a line end is still returned.
  EXPECT_EQ(SplitHexLines(":A\n:B"), (std::vector<std::string>{":A", ":B"}));
}

// A file comes in pieces that may cut a line, or a CR LF, anywhere.
TEST(HexParser, LinesCutBetweenPiecesAreWhole) {
  const std::string text = ":A\r\n:BB\n\n:C\r:D\r\n\r\r\n:EEEE";
  // The CR LF after ":D" counts once; the following "\r" and "\r\n" give two empty lines; ":EEEE"
  // has no line end and comes out only from Finish.
  const std::vector<std::string> expected = {":A", ":BB", "", ":C", ":D", "", "", ":EEEE"};
  // Every piece size from 1 upward is tried, so every cut position is covered, including the one
  // between CR and LF.
  for (std::size_t size = 1; size <= text.size(); ++size) {
    std::vector<std::string> lines;
    THexLineSplitter split([&lines](std::string_view line) {
      lines.emplace_back(line);
      return true;
    });
    for (std::size_t at = 0; at < text.size(); at += size) split.Feed(text.substr(at, size));
    split.Finish();
    EXPECT_EQ(lines, expected) << "pieces of " << size;
  }
  // The sink ends the split: nothing more is taken.
  std::vector<std::string> lines;
  THexLineSplitter split([&lines](std::string_view line) {
    lines.emplace_back(line);
    // Returning false after the second line tells the splitter to stop.
    return lines.size() < 2;
  });
  // Feed reports the stop by returning false; ":C" is never handed on, not even by Finish.
  EXPECT_FALSE(split.Feed(":A\n:B\n:C"));
  split.Finish();
  EXPECT_EQ(lines, (std::vector<std::string>{":A", ":B"}));
}

TEST(HexParser, MalformedLinesNameTheirLine) {
  const std::string good = Record(0, 0, {1, 2});
  struct Case {
    const char* what;
    std::vector<std::string> lines;
    std::string error;
  };
  // The line number counts blank lines and is one past the last line when there is no end record.
  // Conversion errors name the field that was read: four digits of data, or two of the count or
  // checksum. ":04000000AABBCC11" holds only three data bytes and a checksum for a count of 4.
  const Case cases[] = {
      {"short line", {good, ":0000000"}, "EFormatError: Line 2: record too short"},
      {"no colon",
       {"0200000401F009F"},
       "EFormatError: Line 1: not a HEX record (it does not start with ':')"},
      {"text",
       {good, "hello", kEnd},
       "EFormatError: Line 2: not a HEX record (it does not "
       "start with ':')"},
      {"one character too many",
       {good + "0", kEnd},
       "EFormatError: Line 1: record length does not match its byte count"},
      {"trailing blank",
       {good + " ", kEnd},
       "EFormatError: Line 1: record length does not match its byte count"},
      {"count does not fit",
       {":04000000AABBCC11", kEnd},
       "EFormatError: Line 1: record length does not match its byte count"},
      {"odd count", {":03000000AABBCCDD", kEnd}, "EFormatError: Line 1: odd byte count"},
      {"record type 02",
       {Record(0, 2, {0x10, 0x00}), kEnd},
       "EFormatError: Line 1: record type not supported (only 00, 01 and 04)"},
      {"type 04 without its value",
       {good, Record(0, 4, {}), kEnd},
       "EFormatError: Line 2: extended address record without its address"},
      {"wrong checksum",
       {good, good, good, good, ":04000000AABBCCDDEF", kEnd},
       "EFormatError: Line 5: checksum error"},
      {"odd byte address",
       {Record(1, 0, {1, 2}), kEnd},
       "EFormatError: Line 1: data at an odd "
       "address"},
      {"no end record",
       {good, good},
       "EFormatError: Line 3: no end record (the file may be cut short)"},
      {"empty file", {}, "EFormatError: Line 1: no end record (the file may be cut short)"},
      {"blank third line, no end",
       {good, good, ""},
       "EFormatError: Line 4: no end record (the file may be cut short)"},
      {"non-hex in data",
       {":04000000AABBCGDDEE", kEnd},
       "EConvertError: '$CGDD' is not a valid integer value"},
      {"non-hex in count",
       {":0x000000AABBCCDDEE", kEnd},
       "EConvertError: '$0x' is not a valid integer value"},
      {"non-hex in checksum",
       {":04000000AABBCCDDE-", kEnd},
       "EConvertError: '$E-' is not a valid integer value"},
  };
  // Each case must give the same error from the list and from the file.
  for (const Case& c : cases) EXPECT_EQ(LoadError(c.lines), c.error) << c.what;
}

TEST(HexParser, RowsBeforeAnErrorStayAndLinesAfterTheEndAreIgnored) {
  Tp33CodeRows image;
  // The second line fails after the first has already filled row 0.
  EXPECT_THROW(image.LoadHexFile(std::vector<std::string>{Record(0, 0, {1, 0}), ":garbage"}),
               EFormatError);
  EXPECT_EQ(image.CurrentLine(), 1);
  EXPECT_EQ(image.RowCount(), 1);
  EXPECT_FALSE(image.IsErased(0));

  Tp33CodeRows other;
  // Lines after the end record are not parsed.
  other.LoadHexFile(std::vector<std::string>{Record(0, 0, {1, 0}), kEnd, "anything at all"});
  EXPECT_EQ(other.RowCount(), 1);
}

TEST(HexParser, HexFieldsAndByteSwap) {
  std::int32_t pos = 1;
  // pos indexes the line, with the colon at 0; each read advances it by the count.
  EXPECT_EQ(ReadHexField(":1aF0", pos, 2), 0x1A);
  EXPECT_EQ(pos, 3);
  EXPECT_EQ(ReadHexField(":1aF0", pos, 2), 0xF0);
  pos = 3;
  // Near the end of the line fewer digits are read, so "F" alone gives 0xF, yet pos still moves by
  // the full count: 3 + 4 = 7.
  EXPECT_EQ(ReadHexField(":1aF", pos, 4), 0xF);  // cut short at the end of the line
  EXPECT_EQ(pos, 7);
  pos = 9;
  try {
    // Starting past the end reads no digits, and the empty field fails to convert.
    ReadHexField(":1a", pos, 2);
    FAIL();
  } catch (const EConvertError& e) {
    EXPECT_STREQ(e.what(), "'$' is not a valid integer value");
  }
  EXPECT_EQ(SwapBytes16(0xAABB), 0xBBAA);
  try {
    RaiseHexFormatError(7, "why");
    FAIL();
  } catch (const EFormatError& e) {
    EXPECT_EQ(e.Message(), "Line 8: why");
  }
}

TEST(HexParser, ReadsAFile) {
  // Reading stops at the end record, so the text after it is never parsed.
  const TempFile file(Record(0, 0, {0x34, 0x12}) + "\r\n" + kEnd + "\r\n" + "not read");
  Tp33CodeRows image;
  image.ReadHexFile(file.path);
  ASSERT_EQ(image.RowCount(), 1);
  EXPECT_EQ(image.Row(0).Words[1], 0x1234);
  EXPECT_FALSE(image.IsErased(0));

  try {
    image.ReadHexFile("/nonexistent/x.hex");
    FAIL();
  } catch (const Exception& e) {
    // The message adds the system's reason for the failed open.
    EXPECT_EQ(e.Message(), "Cannot open file \"/nonexistent/x.hex\". No such file or directory");
  }
}

// A 207 MB file took 0.79 GB, and /dev/zero was read until memory ran out.
TEST(HexParser, FilesLargerThanAnyImageAreRefusedUnread) {
  const TempFile file;
  // truncate makes sparse files, one byte over the limit and 2^40 bytes; both must be refused from
  // their size alone.
  for (const std::size_t size : {kMaxHexFileBytes + 1, std::size_t{1} << 40}) {
    ASSERT_EQ(truncate(file.path.c_str(), static_cast<off_t>(size)), 0);
    Tp33CodeRows image;
    try {
      image.ReadHexFile(file.path);
      ADD_FAILURE() << size << " bytes read";
    } catch (const Exception& e) {
      EXPECT_EQ(e.Message(), "Cannot open file \"" + file.path + "\". File too large");
    }
    // A refused file leaves the image empty.
    EXPECT_EQ(image.RowCount(), 0);
  }
  // Up to the limit a file is read whole: without an end record, the error
  // names the line after the last.
  ASSERT_EQ(truncate(file.path.c_str(), 0), 0);
  const std::string line = Record(0, 0, {0x34, 0x12}) + "\n";
  {
    std::ofstream out(file.path, std::ios::binary);
    // Whole lines are written while the total stays within kMaxHexFileBytes, which gives
    // kMaxHexFileBytes / line.size() lines.
    for (std::size_t n = line.size(); n <= kMaxHexFileBytes; n += line.size()) out << line;
  }
  // Every one of those lines is parsed, so the missing end record is reported on the line after
  // them.
  EXPECT_EQ(ErrorOf([&](Tp33CodeRows& image) { image.ReadHexFile(file.path); }),
            "EFormatError: Line " + std::to_string(kMaxHexFileBytes / line.size() + 1) +
                ": no end record (the file may be cut short)");
}

// A pipe without a writer held the window for good; a device never ends.
TEST(HexParser, WhatIsNoFileIsRefusedAtOnce) {
  // The process id keeps the names used by concurrent runs apart.
  const std::string fifo = "/tmp/ruz_hex_fifo_" + std::to_string(::getpid());
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  // Opening a FIFO with no writer for reading blocks, and /dev/zero never ends, so both must be
  // refused by their file type before any read.
  for (const std::string& p : {fifo, std::string("/dev/zero")}) {
    try {
      Tp33CodeRows image;
      image.ReadHexFile(p);
      ADD_FAILURE() << p << " read";
    } catch (const Exception& e) {
      EXPECT_EQ(e.Message(), "Cannot open file \"" + p + "\". Not a regular file");
    }
  }
  ::unlink(fifo.c_str());
}

}  // namespace
}  // namespace ruz
