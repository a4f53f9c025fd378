// A whole firmware update, from the application through the boot loader and
// back, over the in-memory channel.
#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>
#include <string_view>

#include "firmware/ProgramRun.h"
#include "sim/LoopbackChannel.h"
#include "sim/SimBootLoader.h"

namespace ruz {
namespace {

using sim::SimBootLoader;
using test::RowData;
using test::RunProgramming;

const std::vector<std::uint32_t> kRows = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 0x20, 0xF000};

// Rig's members are built in order, so clock and boot exist before port, whose handler feeds boot.
// The old application is loaded only after all three are built.
struct Rig {
  Rig() { test::LoadOldApplication(boot, kRows); }
  FakeClock clock;
  SimBootLoader boot;
  // Each write to the channel goes into the boot loader, and its answer comes back as the
  // channel's input.
  sim::LoopbackChannel port{[this](std::span<const std::uint8_t> p) { return boot.Feed(p); },
                            clock};
};

void ExpectFlashIsImage(const SimBootLoader& boot) {
  for (std::uint32_t r : kRows) {
    if (r >= 0xF000) continue;
    EXPECT_EQ(boot.ReadRow(r << 7), test::ProgrammedRow(r)) << "row " << r;
  }
  EXPECT_TRUE(boot.Violations().empty());
  EXPECT_EQ(boot.WritesWithoutErase(), 0);
}

const std::string kSuccess =
    "Connecting to ZVK BootLoader... Done\rProgramming... Done\rVerifying... Done\r"
    "\rSuccessfully programmed unit with file \"fw.hex\"\rSwitching to user application... Done\r";

TEST(ProgramRun, FromTheApplicationAndBack) {
  struct Case {
    const char* identity;
    bool requireNew;
    std::int32_t ignoredIdentifies;
  };
  // AQC2 ignores one identify after the switch and the run still succeeds. Compare
  // NoBootLoaderAfterThreeTries, where two ignored identifies make it fail. AQC3 uses the old
  // convention.
  const Case cases[] = {{"AQC1", true, 0}, {"AQC2", true, 1}, {"AQC3", false, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.identity);
    Rig rig;
    rig.boot.SetIdentity(c.identity);
    rig.boot.SetRequireNewConvention(c.requireNew);
    rig.boot.SetIdentifiesIgnoredAfterSwitch(c.ignoredIdentifies);
    EXPECT_EQ(RunProgramming(rig.port, test::ImageLines(kRows), c.requireNew), kSuccess);
    ExpectFlashIsImage(rig.boot);
    EXPECT_EQ(rig.boot.GetMode(), SimBootLoader::Mode::Application);
    // The timeout is set exactly once in a successful run, to 2000.
    EXPECT_EQ(rig.port.TimeoutsSet(), std::vector<std::int32_t>{2000});
  }
}

TEST(ProgramRun, NoBootLoaderAfterThreeTries) {
  Rig stuck;
  stuck.boot.SetStuckInApplication(true);
  Rig slow;
  slow.boot.SetIdentifiesIgnoredAfterSwitch(2);
  // Only keyed gets false as the run's third argument (rig != &keyed), so it sends the single byte
  // to a unit that wants the key.
  Rig keyed;  // wants the new convention's key, gets the single byte
  keyed.boot.SetRequireNewConvention(true);
  for (Rig* rig : {&stuck, &slow, &keyed}) {
    EXPECT_EQ(RunProgramming(rig->port, test::ImageLines(kRows), rig != &keyed),
              "Connecting to ZVK BootLoader...\r Error: cannot enter BootLoader mode\r");
    // When the boot loader cannot be entered, the run erases nothing.
    EXPECT_TRUE(rig->boot.Erases().empty());
  }
}

TEST(ProgramRun, FailuresStopWithTheirMessageAndLeaveTheBootLoader) {
  using K = SimBootLoader::FaultKind;
  struct Case {
    const char* what;
    SimBootLoader::Fault fault;
    std::string error;
    std::string row;          // where the run stopped
    std::string_view notice;  // what the failure leaves in the unit
  };
  const auto written = RowData(0x20)[3];
  char diff[64];
  // Row 0x20 starts at 0x1000, and word 3, two address units per word, gives 1006. The fault sends
  // back the written value with its low bit flipped.
  std::snprintf(diff, sizeof diff, "Error at 1006: write %04X read %04X", written, written ^ 1);
  // Occurrences count from zero. Occurrence 4 of the write command is the fifth row written, row 4
  // at 0x200, which is where the wrong-echo case stops.
  const Case cases[] = {
      {"verify difference",
       {.command = 0x02, .kind = K::CorruptWord, .address = 0x1000, .arg = 3},
       diff,
       "1000",
       FlashTexts::LeftUnverified},
      {"wrong echo",
       {.command = 0x03, .kind = K::WrongEcho, .occurrence = 4},
       "Error",
       "0200",
       FlashTexts::LeftIncomplete},
      {"time-out",
       {.command = 0x04, .kind = K::NoReply, .occurrence = 1},
       "Time out on USB",
       "0080",
       FlashTexts::LeftIncomplete},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Rig rig;
    rig.boot.SetMode(SimBootLoader::Mode::BootLoader);
    rig.boot.SetIdentity("AQC2");
    rig.boot.AddFault(c.fault);
    const std::string log = RunProgramming(rig.port, test::ImageLines(kRows), true);
    const std::string tail =
        "\rError: " + c.error + "\rStopped at the row at " + c.row + "." + std::string(c.notice);
    EXPECT_TRUE(log.ends_with(tail)) << log;
    EXPECT_EQ(log.find("Successfully"), std::string::npos);
    EXPECT_EQ(rig.boot.GetMode(), SimBootLoader::Mode::BootLoader);
  }
}

// Whatever the unit answers wrongly, and wherever: either the run ends with
// the image in the flash and the unit back in its application, or the log's
// last words say what the unit is left with.
TEST(ProgramRun, AnyFaultEndsInTheImageOrSaysWhatIsLeft) {
  using K = SimBootLoader::FaultKind;
  const std::string_view endings[] = {FlashTexts::LeftIncomplete, FlashTexts::LeftUnverified,
                                      FlashTexts::CannotEnterBoot};
  int failed = 0;
  // The loops cover 4 commands × 4 kinds × 4 occurrences, which is 64 runs, each on a fresh rig in
  // its application with the old convention. The arg is the occurrence, so a corrupt word lands on
  // a different word in each run.
  for (const std::uint8_t command : {0x00, 0x02, 0x03, 0x04}) {
    for (const K kind : {K::WrongEcho, K::NoReply, K::TruncatedReply, K::CorruptWord}) {
      for (const std::int32_t occurrence : {0, 1, 5, 9}) {
        SCOPED_TRACE(testing::Message() << "command " << int{command} << " kind "
                                        << static_cast<int>(kind) << " occurrence " << occurrence);
        Rig rig;
        rig.boot.SetIdentity("AQC1");
        rig.boot.AddFault(
            {.command = command, .kind = kind, .occurrence = occurrence, .arg = occurrence});
        const std::string log = RunProgramming(rig.port, test::ImageLines(kRows), false);
        EXPECT_TRUE(rig.boot.Violations().empty());
        if (log.find("Successfully programmed") != std::string::npos) {
          EXPECT_TRUE(log.ends_with("Switching to user application... Done\r")) << log;
          for (std::uint32_t r : kRows) {
            if (r < 0xF000) {
              EXPECT_EQ(rig.boot.ReadRow(r << 7), test::ProgrammedRow(r)) << r;
            }
          }
          EXPECT_EQ(rig.boot.WritesWithoutErase(), 0);
          continue;
        }
        // A run that did not report success counts as a failure, and its log must end with one of
        // the three notices.
        ++failed;
        EXPECT_TRUE(std::any_of(std::begin(endings), std::end(endings), [&](std::string_view e) {
          return log.ends_with(e);
        })) << log;
        // Once anything has been erased, the log may not claim that the boot loader was never
        // entered.
        if (!rig.boot.Erases().empty()) {
          EXPECT_FALSE(log.ends_with(FlashTexts::CannotEnterBoot)) << log;
        }
      }
    }
  }
  // At least one of the combinations has to make the run fail, otherwise the loop would prove
  // nothing.
  EXPECT_GT(failed, 0);
}

TEST(ProgramRun, AMalformedFileTouchesNoRow) {
  Rig rig;
  std::vector<std::string> lines = test::ImageLines(kRows);
  // The middle line of the file has one character changed between '0' and '1', so its checksum no
  // longer matches.
  char& data = lines[lines.size() / 2][9];
  data = data == '0' ? '1' : '0';  // the checksum no longer matches
  const std::string log = RunProgramming(rig.port, lines, true);
  // Counted as an editor counts the file's lines.
  EXPECT_EQ(log, "\rError: Line " + std::to_string(lines.size() / 2 + 1) + ": checksum error" +
                     std::string(FlashTexts::NothingWritten));
  EXPECT_TRUE(rig.boot.Erases().empty());
  // The malformed line stops the run before any row is touched: there are no erases and no write
  // command (0x03) in the unit's log.
  for (const auto& cmd : rig.boot.Log()) EXPECT_NE(cmd.code, 0x03);
}

}  // namespace
}  // namespace ruz
