#include <gtest/gtest.h>

#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/ByteOrder.h"
#include "base/Dispatcher.h"
#include "controls/memo/MemoSupport.h"
#include "ecu/link/EcuCommand.h"
#include "ecu/link/TController.h"
#include "ecu/maps/DefaultMaps.h"
#include "ecu/maps/MapObject.h"
#include "sim/SimChannel.h"
#include "sim/SimEcu.h"
#include "sim/SimEcuTables.h"
#include "ui/AboutText.h"
#include "ui/EcuInfo.h"

namespace ruz {
namespace {

using Bytes = std::vector<std::uint8_t>;
using Lines = std::vector<std::string>;
using sim::SimEcu;
namespace T = EcuInfoTexts;

std::string S(std::string_view s) { return std::string(s); }

Guid Numbered(std::uint8_t first) {
  Bytes b(16);
  for (std::size_t i = 0; i < b.size(); ++i) b[i] = static_cast<std::uint8_t>(first + i);
  return Guid::FromBytes(b.data());
}

// The record after the 0x32 reply's length word, with every field.
Bytes FullRecord(const Guid& a, const Guid& b, const Guid& c, double stamp, std::string text) {
  Bytes out(SimEcu::kConfigMagic.begin(), SimEcu::kConfigMagic.end());
  LeWriter w(out);
  w.bytes(a.ToBytes());
  w.i16(0);
  w.bytes(b.ToBytes());
  w.bytes(c.ToBytes());
  w.f64(stamp);
  w.u8(static_cast<std::uint8_t>(text.size()));
  w.bytes(Bytes(text.begin(), text.end()));
  return out;
}

// The controller on the simulated ECU, connected by the configuration read
// the communication thread would run.
struct Rig {
  QueueDispatcher dispatcher;
  FakeClock clock;
  SimEcu ecu{&clock};
  std::shared_ptr<sim::SimChannel> channel = std::make_shared<sim::SimChannel>(ecu, clock);
  TController c{dispatcher, clock};

  Rig() {
    channel->Open();
    c.SetChannel(channel);
    c.SetDateTimeSource([] { return 45000.25; });
  }
  void Connect(const std::string& line, Bytes record) {
    ecu.SetConfigRecord(std::move(record));
    c.SetIdentityLine(line);
    c.ReadConfiguration();
    ASSERT_TRUE(c.Connected());
  }
  // Another family than the ignition unit: the identifiers decide the flags.
  void ConnectOther(bool sameA, bool sameB, bool sameC, double stamp, std::string text) {
    const Guid a = sameA ? c.GetGuidA() : Numbered(1);
    const Guid b = sameB ? c.GetGuidB() : Numbered(2);
    const Guid id = sameC ? c.GetGUID() : Numbered(3);
    ecu.SetModel(4);  // a family with big-endian words
    Connect("ZX OTHER R1.00", FullRecord(a, b, id, stamp, std::move(text)));
  }
  Lines Info() const { return BuildEcuInfoLines(EcuInfoSourceOf(c)); }
};

TEST(EcuInfoText, IgnitionUnitSameAsFile) {
  Rig r;
  r.Connect("QVIREN R3.02", Bytes(SimEcu::kConfigMagic.begin(), SimEcu::kConfigMagic.end()));
  const Lines fresh = {"QVIREN R3.02 on USB", "", S(T::Same), "", "", S(T::Burned)};
  EXPECT_EQ(r.Info(), fresh);

  // The ignition unit's record has no date: a burn's own time shows.
  r.c.Burn();
  const Lines burned = {"QVIREN R3.02 on USB", "", S(T::Same), "",          S(T::LastLoaded),
                        "2023-03-15 06:00:00", "", "",         S(T::Burned)};
  EXPECT_EQ(r.Info(), burned);

  // A table write leaves the working values unburned.
  r.c.SetBurned(false);
  EXPECT_EQ(r.Info().back(), T::NotBurned);
}

// "Burned" is what the ECU holds permanently. A link that drops and comes
// back (an unplug, a lost echo) leaves the ECU running what was applied;
// the program cannot tell that from a restart, which brings the burned
// values back, so only an acknowledged burn makes it "burned" again.
TEST(EcuInfoText, NotBurnedHoldsAcrossReconnectsUntilABurn) {
  enum Step { Apply, FailedBurn, Burn, Reconnect, Restart };
  struct Case {
    const char* name;
    std::vector<Step> steps;
    bool burned;
  };
  const Case cases[] = {
      {"reconnect", {Reconnect}, true},
      {"apply, reconnect", {Apply, Reconnect}, false},
      {"apply, restart", {Apply, Restart, Reconnect}, false},
      {"apply, failed burn, reconnect", {Apply, FailedBurn, Reconnect}, false},
      {"apply, failed burn, restart", {Apply, FailedBurn, Restart, Reconnect}, false},
      {"apply, burn, reconnect", {Apply, Burn, Reconnect}, true},
      {"apply, burn, restart", {Apply, Burn, Restart, Reconnect}, true},
      {"apply, reconnect, burn, reconnect", {Apply, Reconnect, Burn, Reconnect}, true},
      {"burn, apply, reconnect", {Burn, Apply, Reconnect}, false},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    Rig r;
    sim::SimEcuTables tables(r.ecu);
    tables.SetTable(0, sim::SimEcuTables::Default25x1(0));
    const Bytes record(SimEcu::kConfigMagic.begin(), SimEcu::kConfigMagic.end());
    r.Connect("QVIREN R3.02", record);
    ASSERT_TRUE(r.c.Burned());
    const std::shared_ptr<TMapObject> map = r.c.GetMap(miMainIgnitionMap);
    ASSERT_TRUE(map);
    map->ReadFromEcu();
    for (const Step step : k.steps) {
      switch (step) {
        case Apply:
          map->Rows()[4][0] += 1.5f;
          map->SendToEcu();
          break;
        case FailedBurn:
          r.ecu.AddFault({EcuCmd::Burn, SimEcu::FaultKind::NoReply, -1, 0, true});
          EXPECT_THROW(r.c.Burn(), ETimeOutError);
          break;
        case Burn:
          r.c.Burn();
          break;
        case Reconnect:
          r.c.ReadConfiguration();
          ASSERT_TRUE(r.c.Connected());
          break;
        case Restart:
          r.ecu.PowerCycle();
          break;
      }
    }
    EXPECT_EQ(r.c.Burned(), k.burned);
    EXPECT_EQ(r.Info().back(), k.burned ? T::Burned : T::NotBurned);
  }
}

TEST(EcuInfoText, ConfigurationDiffersFromFile) {
  const std::string head = "ZX OTHER R1.00 on /dev/ttyUSB0";
  const std::string differs = std::string(1, kCodeHighlight) + S(T::Differs) + kCodeHighlight;
  struct Case {
    const char* name;
    double stamp;
    std::string description;
    Lines expected;
  };
  const Case cases[] = {
      {"description and date",
       45000.25,
       "Track day.map",
       {head, "", differs, "", S(T::ComesFromFile), "\x04Track day.map\x04", "", S(T::LastLoaded),
        "2023-03-15 06:00:00", ""}},
      {"neither", 0, "", {head, "", differs, "", S(T::NoFileInfo), ""}},
      {"date at midnight",
       45000,
       "",
       {head, "", differs, "", S(T::NoFileInfo), "", S(T::LastLoaded), "2023-03-15", ""}},
      // Control bytes from the ECU would restyle or split the lines after them.
      {"control bytes",
       0,
       "a\x02"
       "b\r\nc\x04",
       {head, "", differs, "", S(T::ComesFromFile),
        "\x04"
        "abc\x04",
        ""}},
      {"nothing but control bytes", 0, "\x03\x03", {head, "", differs, "", S(T::NoFileInfo), ""}},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    Rig r;
    r.channel->SetPortName("/dev/ttyUSB0");
    r.ConnectOther(false, true, true, k.stamp, k.description);
    EXPECT_FALSE(r.c.ConfigSameAsFile());
    // Never a word on burning.
    EXPECT_EQ(r.Info(), k.expected);
  }
}

TEST(EcuInfoText, AdjustmentsLineWhenIdentifierBOrCDiffers) {
  const std::string adjustments =
      S(T::Adjustments) + kCodeBold + S(T::NotTheSame) + kCodeBold + S(T::AsCurrentFile);
  struct Case {
    bool sameB, sameC;
    bool shown;
  };
  for (const Case k : {Case{true, true, false}, Case{false, true, true}, Case{true, false, true},
                       Case{false, false, true}}) {
    SCOPED_TRACE(::testing::Message() << "B " << k.sameB << " C " << k.sameC);
    Rig r;
    r.ConnectOther(true, k.sameB, k.sameC, 45000.25, "ignored when the same");
    ASSERT_TRUE(r.c.ConfigSameAsFile());
    Lines expected = {"ZX OTHER R1.00 on USB", "", S(T::Same), "", S(T::LastLoaded),
                      "2023-03-15 06:00:00",   "", ""};
    if (k.shown) expected.push_back(adjustments);
    expected.push_back(S(T::Burned));
    EXPECT_EQ(r.Info(), expected);
  }
}

TEST(EcuInfoText, SnapshotWithoutChannelAndWithInvalidDate) {
  QueueDispatcher dispatcher;
  FakeClock clock;
  TController c{dispatcher, clock};
  TEcuInfoSource s = EcuInfoSourceOf(c);
  EXPECT_EQ(s.PortName, "");
  s.IdentityLine = "QVIREN R3.02";
  s.ConfigSameAsFile = s.MatchB = s.MatchC = s.Burned = true;
  // A date outside the calendar counts as none rather than a wrong one.
  for (const double stamp : {1e300, -1e9, std::numeric_limits<double>::quiet_NaN()}) {
    s.TimeStamp = stamp;
    EXPECT_EQ(BuildEcuInfoLines(s),
              (Lines{"QVIREN R3.02 on ", "", S(T::Same), "", "", S(T::Burned)}));
  }
  EXPECT_EQ(BuildEcuInfoText(s),
            "QVIREN R3.02 on \r\n\r\n" + S(T::Same) + "\r\n\r\n\r\n" + S(T::Burned));
}

TEST(EcuInfoText, DayCountsAsDateAndTime) {
  struct Case {
    double days;
    std::optional<std::string> text;
  };
  const Case cases[] = {
      {0, "1899-12-30"},
      {45000, "2023-03-15"},
      {45000.25, "2023-03-15 06:00:00"},
      {45000 + 3723.9 / 86400, "2023-03-15 01:02:03"},  // seconds are not rounded up
      {45000 + 0.4 / 86400000, "2023-03-15"},           // midnight to the millisecond
      {45000 + 1.0 / 86400000, "2023-03-15 00:00:00"},
      {45000.9999999999, "2023-03-16"},  // rounds to the next midnight
      {-1.25, "1899-12-29 06:00:00"},    // the fraction is the time also before the epoch
      {-693593, "0001-01-01"},
      {2958465.5, "9999-12-31 12:00:00"},
      {2958465.9999999999, std::nullopt},
      {2958466, std::nullopt},
      {-693594, std::nullopt},
      {std::numeric_limits<double>::infinity(), std::nullopt},
      {std::numeric_limits<double>::quiet_NaN(), std::nullopt},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.days);
    EXPECT_EQ(FormatDayCount(k.days), k.text);
  }
}

// The window writes the load time in the user's locale: the lines take
// the writer they are given, and at midnight it gets no time.
TEST(EcuInfoText, LoadTimeIsWrittenByTheGivenWriter) {
  TEcuInfoSource s;
  s.IdentityLine = "QVIREN R3.02";
  s.ConfigSameAsFile = s.MatchB = s.MatchC = s.Burned = true;
  std::vector<TDateTimeParts> seen;
  const TDateTimeText writer = [&seen](const TDateTimeParts& p) {
    seen.push_back(p);
    return std::string("written");
  };
  s.TimeStamp = 45000 + (3600.0 * 13 + 60 * 4 + 5) / 86400;
  EXPECT_EQ(BuildEcuInfoLines(s, writer)[5], "written");
  s.TimeStamp = 45000;
  EXPECT_EQ(BuildEcuInfoLines(s, writer)[5], "written");
  EXPECT_EQ(seen, (std::vector<TDateTimeParts>{{2023, 3, 15, 13, 4, 5, true},
                                               {2023, 3, 15, 0, 0, 0, false}}));
}

TEST(AboutText, VersionAndHistory) {
  EXPECT_EQ(AboutVersionLabel(), "Version 1.8");
  const TReleaseNote history[] = {{"2.0", "2024-05-01", {"New", "Newer"}}, {"1.9", "", {"Old"}}};
  const Lines expected = {"\x02\x01Version 2.0 - 2024-05-01\x01\x02", "    New", "    Newer",
                          "\x02\x01Version 1.9\x01\x02", "    Old"};
  EXPECT_EQ(BuildHistoryLines(history), expected);
  EXPECT_EQ(BuildHistoryText(std::span(history).first(1)),
            "\x02\x01Version 2.0 - 2024-05-01\x01\x02\r\n    New\r\n    Newer");

  // The program's own history starts with its version, and every heading
  // leaves the style as it found it.
  const std::span<const TReleaseNote> own = ReleaseHistory();
  ASSERT_FALSE(own.empty());
  EXPECT_EQ(own.front().Version, "1.8");
  EXPECT_FALSE(own.front().Date.empty());
  for (const std::string& line : BuildHistoryLines(own))
    EXPECT_EQ(ApplyCodesToStyle(0, line), 0) << line;
}

TEST(AboutTextTest, LongChangesGoOnIndentedInLinesThatFit) {
  const TReleaseNote history[] = {{"2.0", "", {"one two three four five", "tiny", "unbreakable"}}};
  // At most 14 characters a line.
  const auto fits = [](std::string_view line) { return line.size() <= 14; };
  const Lines expected = {"\x02\x01Version 2.0\x01\x02",
                          "    one two",
                          "    three four",
                          "    five",
                          "    tiny",
                          "    unbreakable"};
  EXPECT_EQ(BuildHistoryLines(history, fits), expected);
}

}  // namespace
}  // namespace ruz
