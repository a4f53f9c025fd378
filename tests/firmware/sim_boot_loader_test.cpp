/*
 * Checks the simulated boot loader on its own, byte for byte: commands fed in produce the same
 * reply bytes however the stream is split. It covers switching between application and boot loader
 * under either convention, flash writes that AND into memory, and erases that clear a page or a
 * row depending on the identity. Bad addresses become recorded violations, and injected faults are
 * matched by occurrence, address and command. It also covers the simulated ECU handing over to its
 * boot loader and restarting with new firmware. Helpers build the byte sequences: a command code
 * followed by a three-byte address with the low byte first, and writes that carry 192 data bytes.
 */
#include <gtest/gtest.h>

#include "sim/SimBootLoader.h"
#include "sim/SimEcu.h"
#include "sim/SimEcuTables.h"

namespace ruz {
namespace {

using sim::SimBootLoader;
using Bytes = std::vector<std::uint8_t>;
using Mode = SimBootLoader::Mode;

// Identity replies are text ended by a zero byte, so "AQC2" gives 5 bytes.
Bytes Line(const std::string& s) {
  Bytes b(s.begin(), s.end());
  b.push_back(0);
  return b;
}

Bytes Cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// A write command is 196 bytes: code 0x03, three address bytes with the low byte first, then 192
// data bytes all equal to fill.
Bytes WriteCommand(std::uint32_t address, std::uint8_t fill) {
  Bytes cmd = {0x03, static_cast<std::uint8_t>(address), static_cast<std::uint8_t>(address >> 8),
               static_cast<std::uint8_t>(address >> 16)};
  cmd.resize(4 + 192, fill);
  return cmd;
}

Bytes Addressed(std::uint8_t code, std::uint32_t address) {
  return {code, static_cast<std::uint8_t>(address), static_cast<std::uint8_t>(address >> 8),
          static_cast<std::uint8_t>(address >> 16)};
}

SimBootLoader Loader(const std::string& identity = "AQC2") {
  SimBootLoader s;
  s.SetMode(Mode::BootLoader);
  s.SetIdentity(identity);
  return s;
}

TEST(SimBootLoader, SplitOrJoinedCommandsGiveTheSameAnswers) {
  const Bytes stream = Cat({{0x00},
                            Addressed(0x04, 0x100),
                            WriteCommand(0x100, 0x5A),
                            Addressed(0x02, 0x100),
                            {0x09, 0x12}});
  SimBootLoader whole = Loader();
  const Bytes expected = whole.Feed(stream);

  // Chunks of 1, 2, 5 and 63 bytes all cut the 196-byte write, so a command spread over many feeds
  // must be put back together before it is answered.
  for (std::size_t chunk : {1u, 2u, 5u, 63u}) {
    SimBootLoader split = Loader();
    Bytes answers;
    for (std::size_t i = 0; i < stream.size(); i += chunk) {
      const auto n = std::min(chunk, stream.size() - i);
      const Bytes a = split.Feed(std::span(stream).subspan(i, n));
      answers.insert(answers.end(), a.begin(), a.end());
    }
    EXPECT_EQ(answers, expected) << "chunks of " << chunk;
    EXPECT_EQ(split.ReadRow(0x100), whole.ReadRow(0x100));
  }
  // identify, erase echo, write echo, 192 + echo, 8 + echo, 1 + 14
  ASSERT_EQ(expected.size(), 5u + 1 + 1 + 193 + 9 + 15);
  EXPECT_EQ(Bytes(expected.begin(), expected.begin() + 7), Cat({Line("AQC2"), {0x04, 0x03}}));
  // The read's data starts at index 7, after the 5-byte identity and the erase and write echoes.
  EXPECT_EQ(expected[7], 0x5A);
  EXPECT_EQ(expected[8], 0x5A);
  EXPECT_EQ(expected[9], 0x5A);
  EXPECT_EQ(expected[10], 0x5A);               // next instruction's low byte
  EXPECT_EQ(whole.ReadRow(0x100)[1], 0x005A);  // the upper word keeps 8 bits
}

TEST(SimBootLoader, SwitchBetweenApplicationAndBootLoader) {
  struct Case {
    const char* what;
    bool requireNew;
    std::vector<Bytes> feeds;
    Mode after;
  };
  // Without the requirement, the key's extra bytes are accepted as well. With it, the key works
  // even when split over three reports, and a wrong last byte leaves the unit in its application.
  const Case cases[] = {
      {"old convention", false, {{0x0A}}, Mode::BootLoader},
      {"new convention accepted anyway", false, {{0x0A, 0x13, 0x7A}}, Mode::BootLoader},
      {"key required", true, {{0x0A}}, Mode::Application},
      {"key given", true, {{0x0A, 0x13, 0x7A}}, Mode::BootLoader},
      {"key split over reports", true, {{0x0A}, {0x13}, {0x7A}}, Mode::BootLoader},
      {"wrong key", true, {{0x0A, 0x13, 0x7B}}, Mode::Application},
  };
  for (const Case& c : cases) {
    SimBootLoader s;
    s.SetRequireNewConvention(c.requireNew);
    for (const Bytes& f : c.feeds) s.Feed(f);
    EXPECT_EQ(s.GetMode(), c.after) << c.what;
  }

  SimBootLoader stuck;
  stuck.SetStuckInApplication(true);
  stuck.Feed(Bytes{0x0A});
  EXPECT_EQ(stuck.GetMode(), Mode::Application);
  // The stuck unit ignored the switch and still answers an identify as its application.
  EXPECT_EQ(stuck.Feed(Bytes{0x00}), Line("QVIREN 8 Ignition R3.02"));
}

TEST(SimBootLoader, RebootDropsTheRestOfTheReportAndIgnoresIdentifies) {
  SimBootLoader s;
  s.SetRequireNewConvention(true);
  s.SetIdentifiesIgnoredAfterSwitch(1);
  // The switch reboots the unit, and the identify later in the same report is lost. The next
  // identify is ignored too, because one identify is ignored after a switch.
  EXPECT_TRUE(s.Feed(Bytes{0x0A, 0x13, 0x7A, 0x00}).empty());  // the identify goes with the reboot
  EXPECT_TRUE(s.Feed(Bytes{0x00}).empty());                    // still starting
  EXPECT_EQ(s.Feed(Bytes{0x00}), Line("AQC1"));
  // The key sent to the boot loader hands back to the application. That is two switches in total.
  EXPECT_EQ(s.Feed(Bytes{0x0A, 0x13, 0x7A}), Bytes{});
  EXPECT_EQ(s.GetMode(), Mode::Application);
  EXPECT_EQ(s.Switches(), 2);

  SimBootLoader keep;
  // With the rest of the report kept, the identify that follows the switch in the same report is
  // answered by the boot loader.
  keep.SetRebootDropsReport(false);
  EXPECT_EQ(keep.Feed(Bytes{0x0A, 0x00}), Line("AQC1"));
}

// The ECU with its boot loader: its application takes the switch only whole
// and between commands, and starts anew (its burned tables, new firmware's
// identity) when the boot loader hands back.
TEST(SimBootLoader, AnEcuEntersItAndRestartsFromIt) {
  sim::SimEcu ecu;
  sim::SimEcuTables tables(ecu);
  SimBootLoader boot;
  boot.SetRequireNewConvention(true);
  ecu.AttachBootLoader(&boot);
  ecu.SetIdentityAfterUpdate("QVIREN R3.10");
  tables.SetTable(0, sim::SimEcuTables::Default25x1(0));
  Bytes applied = sim::SimEcuTables::Default25x1(0);
  // Table cells holding the switch bytes go in as table data and do not switch the unit.
  applied[8] = 0x0A;  // a cell holding the switch byte is no switch
  applied[9] = 0x13;
  const Bytes write = Cat({{0x24}, applied});
  ecu.Feed(write);
  EXPECT_EQ(tables.Table(0), applied);
  EXPECT_FALSE(ecu.InBootLoader());

  // The old convention's single byte, then an identify: still the application.
  EXPECT_EQ(ecu.Feed(Bytes{0x0A, 0x00}), Line("QVIREN R3.02"));
  // The key whole: the unit restarts, the identify behind it is lost.
  EXPECT_TRUE(ecu.Feed(Bytes{0x0A, 0x13, 0x7A, 0x00}).empty());
  EXPECT_TRUE(ecu.InBootLoader());
  EXPECT_EQ(ecu.Feed(Bytes{0x00}), Line("AQC1"));
  EXPECT_EQ(ecu.Feed(Bytes{0x0A, 0x13, 0x7A}), Bytes{});
  // Nothing written: the same firmware starts, with its burned tables.
  EXPECT_EQ(ecu.Feed(Bytes{0x00}), Line("QVIREN R3.02"));
  EXPECT_EQ(tables.Table(0), sim::SimEcuTables::Default25x1(0));
  // Leaving the boot loader without writing anything still restarts the unit once.
  EXPECT_EQ(ecu.Restarts(), 1u);

  // Entering, erasing and writing row 0x80, then leaving, starts the new firmware under its new
  // identity. That is the second restart.
  ecu.Feed(Bytes{0x0A, 0x13, 0x7A});
  ecu.Feed(Addressed(0x04, 0x80));
  ecu.Feed(WriteCommand(0x80, 0x55));
  ecu.Feed(Bytes{0x0A, 0x13, 0x7A});
  EXPECT_EQ(ecu.Feed(Bytes{0x00}), Line("QVIREN R3.10"));
  EXPECT_EQ(ecu.Restarts(), 2u);
  EXPECT_TRUE(boot.Violations().empty());
  EXPECT_TRUE(tables.Errors().empty());
}

TEST(SimBootLoader, FlashWritesAndErases) {
  SimBootLoader s = Loader("AQC1");
  // Write ANDs into the flash; a second write without an erase is counted.
  s.Feed(WriteCommand(0x480, 0xF0));
  s.Feed(WriteCommand(0x480, 0x3C));
  // 0xF0 AND 0x3C is 0x30 in each byte, so the word reads 0x3030.
  EXPECT_EQ(s.ReadRow(0x480)[0], 0x3030);
  EXPECT_EQ(s.WritesWithoutErase(), 1);
  s.Feed(WriteCommand(0x800, 0x00));
  // Page erase: the 8 rows of 1024 words around the address, not the next page.
  s.Feed(Addressed(0x04, 0x480));
  // The erased upper word reads 0x00FF because it keeps only 8 bits.
  EXPECT_EQ(s.ReadRow(0x480)[0], 0xFFFF);
  EXPECT_EQ(s.ReadRow(0x480)[1], 0x00FF);
  EXPECT_EQ(s.ReadRow(0x800)[0], 0x0000);
  EXPECT_EQ(s.Flash().size(), 9u);  // 0x400..0x780 and 0x800
  // The erase is logged at the address it was given, 0x480, not at the start of its page.
  EXPECT_EQ(s.Erases(), std::vector<std::uint32_t>{0x480});

  // Under identity AQC2 the same erase command clears only the row it names: row 0x400 keeps its
  // zeros.
  SimBootLoader row = Loader("AQC2");
  row.Feed(WriteCommand(0x400, 0x00));
  row.Feed(WriteCommand(0x480, 0x00));
  row.Feed(Addressed(0x04, 0x480));
  EXPECT_EQ(row.ReadRow(0x400)[0], 0x0000);
  EXPECT_EQ(row.ReadRow(0x480)[0], 0xFFFF);

  // The loader's own words of row 0 survive everything.
  row.Feed(WriteCommand(0x000, 0x00));
  const auto w = row.ReadRow(0);
  EXPECT_TRUE(std::equal(SimBootLoader::kLoaderWords.begin(), SimBootLoader::kLoaderWords.end(),
                         w.begin()));
  // A word of row 0 past the loader's own words takes the write, and no violation is recorded.
  EXPECT_EQ(w[5], 0x0000);
  EXPECT_TRUE(row.Violations().empty());
}

TEST(SimBootLoader, BadAddressesAreViolations) {
  SimBootLoader s = Loader();
  // Row addresses come in steps of 0x80, so 0x040 is not a row.
  s.Feed(Addressed(0x04, 0x040));
  s.Feed(WriteCommand(0x780000, 0x00));
  s.Feed(Addressed(0x02, 0x7FFF80));
  ASSERT_EQ(s.Violations().size(), 3u);
  EXPECT_EQ(s.Violations()[0], "command 04 at bad row address 000040");
  EXPECT_TRUE(s.Flash().empty());
}

TEST(SimBootLoader, FaultsMatchByOccurrenceAndAddress) {
  SimBootLoader s = Loader();
  // Occurrence 1 hits the second erase only, and the third erase answers normally again. The read
  // fault at 0x80 truncates to 5 bytes only the first time. The 0x09 fault is kept (once = false),
  // so both 0x09 commands go unanswered.
  s.AddFault({.command = 0x04, .kind = SimBootLoader::FaultKind::WrongEcho, .occurrence = 1});
  s.AddFault({.command = 0x02,
              .kind = SimBootLoader::FaultKind::TruncatedReply,
              .address = 0x80,
              .arg = 5});
  s.AddFault({.command = 0x09, .kind = SimBootLoader::FaultKind::NoReply, .once = false});
  EXPECT_EQ(s.Feed(Addressed(0x04, 0x000)), Bytes{0x04});
  EXPECT_EQ(s.Feed(Addressed(0x04, 0x080)), Bytes{0xFB});
  EXPECT_EQ(s.Feed(Addressed(0x04, 0x100)), Bytes{0x04});
  EXPECT_EQ(s.Feed(Addressed(0x02, 0x000)).size(), 193u);
  EXPECT_EQ(s.Feed(Addressed(0x02, 0x080)).size(), 5u);
  EXPECT_EQ(s.Feed(Addressed(0x02, 0x080)).size(), 193u);
  EXPECT_TRUE(s.Feed(Bytes{0x09}).empty());
  EXPECT_TRUE(s.Feed(Bytes{0x09}).empty());

  const Bytes stale = {0xEE, 0x01};
  s.QueueStaleBytes(stale);
  // Stale bytes come out in front of the next reply.
  EXPECT_EQ(s.Feed(Bytes{0x00}), Cat({stale, Line("AQC2")}));
  EXPECT_EQ(s.Log().back().code, 0x00);
  // Nine commands were logged: three erases, three reads, two 0x09 and the identify.
  EXPECT_EQ(s.Log().size(), 9u);
}

}  // namespace
}  // namespace ruz
