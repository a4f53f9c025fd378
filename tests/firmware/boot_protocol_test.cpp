/*
 * Drives row programming and the single-command exchanges of the boot protocol against a simulated
 * boot loader, and checks what reaches flash, which erases happen and the exact report bytes. Each
 * test builds a Rig, whose loopback channel hands every outgoing report to the simulator's Feed
 * and runs on a fake clock. It then loads an image from generated HEX lines, programs rows with
 * ProgramRow and checks them with VerifyRow, in that order. Faults set on a command code make the
 * simulator echo wrongly, stay silent, cut an answer short or corrupt a word, so the error text
 * and the state left behind can be asserted.
 */
#include <gtest/gtest.h>

#include <cstdio>

#include "firmware/BootProtocol.h"
#include "firmware/HexParser.h"
#include "firmware/ProgramRun.h"
#include "sim/HexFileBuilder.h"
#include "sim/LoopbackChannel.h"
#include "sim/SimBootLoader.h"

namespace ruz {
namespace {

using sim::SimBootLoader;
using Bytes = std::vector<std::uint8_t>;

using test::ImageLines;
using test::RowData;

// The boot loader behind an in-memory channel, on a fake clock: a missing
// answer times out at once.
struct Rig {
  // The default identity ends in 2; tests that need page erase pass "AQC1".
  explicit Rig(const std::string& identity = "AQC2") {
    boot.SetMode(SimBootLoader::Mode::BootLoader);
    boot.SetIdentity(identity);
  }
  FakeClock clock;
  SimBootLoader boot;
  // The port is declared after clock and boot because its initializer captures this for boot and
  // takes the clock, so both must already be constructed.
  sim::LoopbackChannel port{[this](std::span<const std::uint8_t> p) { return boot.Feed(p); },
                            clock};
};

// Sets the erase mode, then loads the generated lines for the given row numbers; the erase lists
// below show mode 1 erasing whole pages and mode 2 erasing every row.
Tp33CodeRows Image(const std::vector<std::uint32_t>& rowNumbers, std::int32_t eraseMode) {
  Tp33CodeRows image;
  image.SetEraseMode(eraseMode);
  image.LoadHexFile(ImageLines(rowNumbers));
  return image;
}

// Formats a value as at least four uppercase hex digits, zero-padded, to match the addresses and
// words in verify errors: 0x86 gives "0086".
std::string Hex4(unsigned v) {
  char buf[8];
  std::snprintf(buf, sizeof buf, "%04X", v);
  return buf;
}

// Only "AQC" followed by one digit from 1 to 9 counts as a boot loader line; lowercase, a leading
// space, a zero digit, a second digit, no digit and an empty line all fail.
TEST(BootProtocol, IdentityLines) {
  const std::pair<const char*, bool> cases[] = {
      {"AQC1", true},  {"AQC2", true}, {"AQC9", true},  {"AQC0", false},  {"AQC12", false},
      {"AQCx", false}, {"AQC", false}, {"aqc1", false}, {" AQC1", false}, {"", false},
  };
  for (auto [line, boot] : cases) EXPECT_EQ(IsBootLoaderId(line), boot) << line;
}

TEST(BootProtocol, ProgramAndVerifyLeaveTheFlashEqualToTheImage) {
  // Rows 0 to 9 hold an old application; the row at 0x780000 is configuration.
  struct Case {
    const char* identity;
    std::vector<std::uint32_t> erases;
  };
  // Page erase hits only the first row of each 8-row page (0x400 words = 8 rows of 0x80), while
  // row erase hits each of rows 0 to 9; the configuration row is erased in neither case.
  const Case cases[] = {
      {"AQC1", {0x000, 0x400}},  // page erase: rows 0 and 8 only
      {"AQC2", {0x000, 0x080, 0x100, 0x180, 0x200, 0x280, 0x300, 0x380, 0x400, 0x480}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.identity);
    Rig rig(c.identity);
    SimBootLoader::Words old{};
    old.fill(0x0F0F);
    // Row r starts at word address r << 7, with 128 words per row; the 0x0F0F fill makes any row
    // written without an erase differ from its image.
    for (std::uint32_t r = 0; r < 10; ++r) rig.boot.LoadRow(r << 7, old);
    std::vector<std::uint32_t> rows = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 0xF000};
    // The fourth identity character gives the erase mode: '1' - '0' = 1 and '2' - '0' = 2.
    Tp33CodeRows image = Image(rows, c.identity[3] - '0');
    // Ten program rows plus row 0xF000, whose address 0xF000 << 7 is 0x780000.
    ASSERT_EQ(image.RowCount(), 11);

    // All rows are programmed before any is verified, so an erase for a later row that wiped an
    // earlier one would show up in the verify.
    for (std::int32_t i = 0; i < image.RowCount(); ++i) image.ProgramRow(rig.port, i);
    for (std::int32_t i = 0; i < image.RowCount(); ++i) image.VerifyRow(rig.port, i);

    EXPECT_EQ(rig.boot.Erases(), c.erases);
    EXPECT_EQ(rig.boot.WritesWithoutErase(), 0);
    EXPECT_TRUE(rig.boot.Violations().empty());
    for (std::uint32_t r = 0; r < 10; ++r) {
      EXPECT_EQ(rig.boot.ReadRow(r << 7), test::ProgrammedRow(r)) << "row " << r;
    }
    // No command addresses the configuration row or anything above it: that row stays in the image
    // but is skipped on the wire.
    for (const auto& cmd : rig.boot.Log()) EXPECT_LT(cmd.address, 0x780000u);
  }
}

TEST(BootProtocol, PageEraseWithRowsOutOfOrderNeverErasesAWrittenRow) {
  // The file touches row 3 before rows 0 to 2 of the same page: erasing the
  // page again for row 0 would wipe row 3.
  Rig rig("AQC1");
  SimBootLoader::Words old{};
  old.fill(0x0F0F);
  std::vector<std::string> lines;
  // Row 3 comes before rows 0 to 2 of page 0, and row 9 before row 8 of page 1.
  const std::vector<std::uint32_t> order = {3, 0, 9, 1, 8, 2};
  for (std::uint32_t r : order) {
    rig.boot.LoadRow(r << 7, old);
    std::vector<std::string> part = ImageLines({r});
    // Each row's lines end in an end record; dropping it lets the parser go on to the later rows,
    // and a single end record is added after the loop.
    lines.insert(lines.end(), part.begin(), part.end() - 1);  // without its end record
  }
  lines.push_back(":00000001FF");
  Tp33CodeRows image;
  image.SetEraseMode(1);
  image.LoadHexFile(lines);
  ASSERT_EQ(image.RowCount(), 6);
  // Rows keep the order in which the file first touches them, so row 3 is programmed first.
  ASSERT_EQ(image.Row(0).Number, 3u);

  for (std::int32_t i = 0; i < image.RowCount(); ++i) image.ProgramRow(rig.port, i);
  for (std::int32_t i = 0; i < image.RowCount(); ++i) image.VerifyRow(rig.port, i);

  // Each page is erased once, at the address of its first programmed row: 3 << 7 = 0x180 and 9 <<
  // 7 = 0x480.
  EXPECT_EQ(rig.boot.Erases(), (std::vector<std::uint32_t>{0x180, 0x480}));
  EXPECT_EQ(rig.boot.WritesWithoutErase(), 0);
  EXPECT_EQ(rig.boot.ReadRow(3 << 7), RowData(3));
}

TEST(BootProtocol, RowBytesOnTheWire) {
  Rig rig;
  // One row in row-erase mode, so a single erase, write and read go out.
  Tp33CodeRows image = Image({1}, 2);
  image.ProgramRow(rig.port, 0);
  image.VerifyRow(rig.port, 0);
  const auto& reports = rig.port.Reports();
  // Erase (answered before the write goes out), the write in reports of 63
  // bytes, then the read.
  ASSERT_EQ(reports.size(), 6u);
  // The command code, then the word address in three bytes, low byte first: row 1 starts at 0x80.
  EXPECT_EQ(reports[0], (Bytes{0x04, 0x80, 0x00, 0x00}));
  EXPECT_EQ(reports[1].size(), 63u);
  EXPECT_EQ(reports[4].size(), 7u);
  Bytes write;
  for (int i = 1; i <= 4; ++i) write.insert(write.end(), reports[i].begin(), reports[i].end());
  // 196 bytes = a 4-byte header plus 64 groups of 3; the three 63-byte reports carry 189 of them
  // and the last report carries the 7 left.
  ASSERT_EQ(write.size(), 196u);
  const auto words = RowData(1);
  EXPECT_EQ(Bytes(write.begin(), write.begin() + 4), (Bytes{0x03, 0x80, 0x00, 0x00}));
  // Each pair of words 2k and 2k + 1 goes out as three bytes: both bytes of the even word, low
  // byte first, then only the low byte of the odd word.
  for (std::size_t k = 0; k < 64; ++k) {
    EXPECT_EQ(write[4 + 3 * k], words[2 * k] & 0xFF);
    EXPECT_EQ(write[5 + 3 * k], words[2 * k] >> 8);
    EXPECT_EQ(write[6 + 3 * k], words[2 * k + 1] & 0xFF);
  }
  EXPECT_EQ(reports[5], (Bytes{0x02, 0x80, 0x00, 0x00}));
}

TEST(BootProtocol, EveryReportCrossesTheLinkInTurn) {
  // The round-trip bound the program benchmark measures against: one latency
  // per report, the answer readable when the last report of a command is in.
  Rig rig;
  // At one millisecond per report, the clock's advance counts the reports sent.
  rig.port.SetReportLatencyMs(1);
  // Row 2 stays unprogrammed; only index 0 is used.
  Tp33CodeRows image = Image({1, 2}, 2);
  const std::int64_t start = rig.clock.nowMs();
  image.ProgramRow(rig.port, 0);
  EXPECT_EQ(rig.clock.nowMs() - start, 5);  // erase, then the write in 4 reports
  image.VerifyRow(rig.port, 0);
  EXPECT_EQ(rig.clock.nowMs() - start, 6);
  EXPECT_EQ(rig.port.Reports().size(), 6u);
}

TEST(BootProtocol, RowsBeyondTheProgramSpaceAreSkipped) {
  // 0x780000 (configuration) and 0x800000, whose 16-bit row number is row 0's.
  Rig rig;
  std::vector<std::string> lines = ImageLines({0xF000});
  // Inserted before the end record: a type 04 record with 0x0100 moves the base to word address
  // 0x0100 << 15 = 0x800000, and a data record at offset 0 then opens row 0x800000 >> 7 = 0x10000.
  lines.insert(lines.end() - 1, {sim::HexFileBuilder::Record(0, 4, {0x01, 0x00}),
                                 sim::HexFileBuilder::Record(0, 0, {0x00, 0x00})});
  Tp33CodeRows image;
  image.LoadHexFile(lines);
  ASSERT_EQ(image.RowCount(), 2);
  for (std::int32_t i = 0; i < 2; ++i) {
    image.ProgramRow(rig.port, i);
    image.VerifyRow(rig.port, i);
  }
  // Neither row produces a report, so both are filtered out before any erase, write or read; a row
  // taken by its low 16 bits would have reached row 0.
  EXPECT_TRUE(rig.port.Reports().empty());
  EXPECT_TRUE(rig.boot.Flash().empty());
}

TEST(BootProtocol, VerifyReportsTheFirstDifference) {
  struct Case {
    std::uint32_t address;  // row read with one corrupt word
    std::int32_t word;
    bool accepted;
    unsigned reported;
  };
  const Case cases[] = {
      {0x000, 3, true, 0},                                   // the boot loader's own words of row 0
      {0x000, 4, true, 0},       {0x000, 5, false, 0x000A},  // A + 2 k
      {0x080, 0, false, 0x0080}, {0x080, 3, false, 0x0086}, {0x100, 127, false, 0x01FE},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.address << " word " << c.word);
    Rig rig;
    Tp33CodeRows image = Image({0, 1, 2}, 2);
    for (std::int32_t i = 0; i < 3; ++i) image.ProgramRow(rig.port, i);
    // The fault corrupts the read answer for the row at address, at word index arg; the expected
    // read value shows that bit 0 is flipped.
    rig.boot.AddFault({.command = 0x02,
                       .kind = SimBootLoader::FaultKind::CorruptWord,
                       .address = c.address,
                       .arg = c.word});
    // Rows 0, 1 and 2 were loaded in that order, so the row index is the address >> 7.
    const std::int32_t index = static_cast<std::int32_t>(c.address >> 7);
    // Words 3 and 4 of row 0 pass the verify even when they differ.
    if (c.accepted) {
      EXPECT_NO_THROW(image.VerifyRow(rig.port, index));
      continue;
    }
    const unsigned written = RowData(index)[static_cast<std::size_t>(c.word)];
    try {
      image.VerifyRow(rig.port, index);
      ADD_FAILURE() << "no difference reported";
    } catch (const Exception& e) {
      // The address in the message is the row address plus twice the word index: 0x080 with word 3
      // gives 0x0086.
      EXPECT_EQ(e.Message(), "Error at " + Hex4(c.reported) + ": write " + Hex4(written) +
                                 " read " + Hex4(written ^ 1));
    }
  }
}

TEST(BootProtocol, BadAnswersStopTheRow) {
  struct Case {
    const char* what;
    std::uint8_t command;
    SimBootLoader::FaultKind kind;
    std::int32_t arg;
    const char* message;
    bool timeOut;
  };
  using K = SimBootLoader::FaultKind;
  // A wrong echo on erase, write or read raises a plain "Error"; silence, or a read answer cut
  // short, raises a time-out.
  const Case cases[] = {
      {"erase echo", 0x04, K::WrongEcho, 0, "Error", false},
      {"write echo", 0x03, K::WrongEcho, 0, "Error", false},
      {"read echo", 0x02, K::WrongEcho, 0, "Error", false},
      {"erase silent", 0x04, K::NoReply, 0, "Time out on USB", true},
      {"write silent", 0x03, K::NoReply, 0, "Time out on USB", true},
      {"read silent", 0x02, K::NoReply, 0, "Time out on USB", true},
      {"read cut short", 0x02, K::TruncatedReply, 150, "Time out on USB", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Rig rig;
    Tp33CodeRows image = Image({3}, 2);
    rig.boot.AddFault({.command = c.command, .kind = c.kind, .arg = c.arg});
    // ProgramRow and VerifyRow together send all three commands, so the one carrying the fault
    // throws.
    try {
      image.ProgramRow(rig.port, 0);
      image.VerifyRow(rig.port, 0);
      ADD_FAILURE() << "no error";
    } catch (const ETimeOutError& e) {
      EXPECT_TRUE(c.timeOut);
      EXPECT_EQ(e.Message(), c.message);
    } catch (const Exception& e) {
      EXPECT_FALSE(c.timeOut);
      EXPECT_EQ(e.Message(), c.message);
    }
  }
}

TEST(BootProtocol, AFailedEraseLeavesTheRowNotErased) {
  Rig rig;
  // In page-erase mode rows 0 and 1 lie in the same page.
  Tp33CodeRows image = Image({0, 1}, 1);
  rig.boot.AddFault({.command = 0x04, .kind = SimBootLoader::FaultKind::WrongEcho});
  // The fault applies to one erase only; the retry below succeeds.
  EXPECT_THROW(image.ProgramRow(rig.port, 0), Exception);
  // A failed erase leaves the page unmarked, so the retry erases again instead of writing over old
  // contents.
  EXPECT_FALSE(image.IsErased(0));
  EXPECT_FALSE(image.IsErased(1));
  image.ProgramRow(rig.port, 0);
  // The erase done for row 0 marks the whole page, so row 1 gets no erase of its own.
  EXPECT_TRUE(image.IsErased(1));  // the same page
  // Index 2 is past the two rows and throws.
  EXPECT_THROW(image.ProgramRow(rig.port, 2), Exception);
}

TEST(BootProtocol, SingleExchanges) {
  Rig rig("AQC1");
  EXPECT_EQ(BootIdentify(rig.port), "AQC1");

  // The seven diag words come back in the order they were set.
  rig.boot.SetDiags({0x0001, 0x0203, 0xA0B0, 0xFFFF, 0x1000, 0x0020, 0x7FFF});
  EXPECT_EQ(BootReadDiags(rig.port),
            (std::array<std::uint16_t, 7>{0x0001, 0x0203, 0xA0B0, 0xFFFF, 0x1000, 0x0020, 0x7FFF}));

  std::uint64_t id = 0;
  BootReadId(rig.port, id);
  // The default unit id, assembled with its first byte as the lowest.
  EXPECT_EQ(id, 0x0807060504030201u);

  // Command 0x12 is the diag read, as its error text shows.
  rig.boot.AddFault({.command = 0x12, .kind = SimBootLoader::FaultKind::WrongEcho});
  try {
    BootReadDiags(rig.port);
    ADD_FAILURE();
  } catch (const Exception& e) {
    EXPECT_EQ(e.Message(), "Invalid diags response");
  }
  // The wrong echo leaves the rest of that answer in the channel; draining it here lets the next
  // exchange start on its own echo.
  BootDrainInput(rig.port);  // the 14 words after the wrong echo
  rig.boot.AddFault({.command = 0x09, .kind = SimBootLoader::FaultKind::WrongEcho});
  id = 0;
  try {
    BootReadId(rig.port, id);
    ADD_FAILURE();
  } catch (const Exception& e) {
    EXPECT_EQ(e.Message(), "Error");
  }
  // The id is filled in before the echo check fails.
  EXPECT_EQ(id, 0x0807060504030201u);  // there to show even so
}

TEST(BootProtocol, UserBootSwitchGoesOutWithTheNextIdentify) {
  for (bool newConvention : {true, false}) {
    Rig rig;
    rig.boot.SetRebootDropsReport(false);
    // The switch is not sent on its own: it goes out in front of the next read.
    BootUserBoot(rig.port, newConvention);
    EXPECT_TRUE(rig.port.Reports().empty());  // held back until a read
    // The identity read after the switch is the application's.
    EXPECT_EQ(BootIdentify(rig.port), "QVIREN 8 Ignition R3.02");
    const Bytes sent = newConvention ? Bytes{0x0A, 0x13, 0x7A, 0x00} : Bytes{0x0A, 0x00};
    EXPECT_EQ(rig.port.Reports(), std::vector<Bytes>{sent});
  }
}

TEST(BootProtocol, DrainDropsStaleBytes) {
  Rig rig;
  Tp33CodeRows image = Image({1}, 2);
  const Bytes stale = {0x04, 0x41, 0x00};
  // A stray byte ahead of the erase answer is read as its echo, so the erase fails.
  rig.port.InjectInput(Bytes{0x55});
  EXPECT_THROW(image.ProgramRow(rig.port, 0), Exception);  // 0x55 taken for the echo

  Rig clean;
  // The drain empties the channel, after which the same row programs without error.
  clean.port.InjectInput(stale);
  BootDrainInput(clean.port);
  EXPECT_EQ(clean.port.CommAvailable(), 0);
  image = Image({1}, 2);
  EXPECT_NO_THROW(image.ProgramRow(clean.port, 0));
}

TEST(BootProtocol, RowIndexOutOfRange) {
  Rig rig;
  Tp33CodeRows image = Image({1}, 2);
  // Index 1 with one row, and index -1, both throw before anything reaches the channel.
  EXPECT_THROW(image.ProgramRow(rig.port, 1), Exception);
  EXPECT_THROW(image.VerifyRow(rig.port, -1), Exception);
  EXPECT_TRUE(rig.port.Reports().empty());
}

}  // namespace
}  // namespace ruz
