/*
 * Tests the pure helpers around the configuration record and the live display, with no controller
 * or channel. ParseConfigReply takes the fields after the length word one at a time and stops at
 * the first one that does not fit. EncodeBurnRecord builds the record a burn stores, and parsing
 * it gives the fields back. Further cases cover firmware-version parsing, day counts and number
 * formatting that ignores the locale. RecordBuilder lays out record bytes field by field, low byte
 * first.
 */
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "base/ByteOrder.h"
#include "ecu/model/ConfigRecord.h"
#include "ecu/model/LiveFormat.h"
#include "sim/LocaleScope.h"

namespace ruz {
namespace {

using Bytes = std::vector<std::uint8_t>;
using namespace std::chrono;

// Builds a Guid whose 16 bytes count up from first, giving distinct identifiers.
Guid Numbered(std::uint8_t first) {
  Bytes b(16);
  for (std::size_t i = 0; i < b.size(); ++i) b[i] = static_cast<std::uint8_t>(first + i);
  return Guid::FromBytes(b.data());
}

// The fields after the length word, as the ECU stores them.
struct RecordBuilder {
  // Each method appends one field to b through a fresh LeWriter and returns *this, so calls chain
  // in record order.
  Bytes b;
  // The default is the valid magic; any other value gives a record the parser rejects.
  RecordBuilder& Magic(std::uint32_t m = kBurnRecordMagic) {
    LeWriter(b).u32(m);
    return *this;
  }
  RecordBuilder& Id(const Guid& g) {
    LeWriter(b).bytes(g.ToBytes());
    return *this;
  }
  RecordBuilder& Count(std::int16_t n) {
    LeWriter(b).i16(n);
    return *this;
  }
  RecordBuilder& Float(float f) {
    LeWriter(b).f32(f);
    return *this;
  }
  RecordBuilder& Stamp(double d) {
    LeWriter(b).f64(d);
    return *this;
  }
  // Appends bytes as they are: description bytes, trailing junk or a partial field.
  RecordBuilder& Raw(Bytes more) {
    b.insert(b.end(), more.begin(), more.end());
    return *this;
  }
};

TEST(ConfigReply, FieldsAreTakenOnlyWhileTheyFit) {
  const Guid a = Numbered(0x10), bId = Numbered(0x40), c = Numbered(0x70);
  // Offsets in full: magic 0–3, A 4–19, count 20–21, floats 22–33, B 34–49, C 50–65, stamp 66–73,
  // description length at 74 and its text at 75–78, 79 bytes in all.
  const Bytes full = RecordBuilder{}
                         .Magic()
                         .Id(a)
                         .Count(3)
                         .Float(1e-3f)
                         .Float(2e-3f)
                         .Float(3e-3f)
                         .Id(bId)
                         .Id(c)
                         .Stamp(45000.5)
                         .Raw({4, 'a', 'b', 'c', 'd'})
                         .b;
  // cut(n) keeps the first n bytes of full, the way a short reply ends partway through a field.
  const auto cut = [&](std::size_t n) { return Bytes(full.begin(), full.begin() + n); };

  struct Case {
    const char* name;
    Bytes body;
    bool magic;
    bool idA;
    bool conductances;
    bool idB, idC, stamp;
    std::optional<std::string> description;
  };
  // Magic counts as read only with at least one byte after it (cut(4) against cut(5)); a negative
  // count, or one whose floats overrun the reply, stops parsing there, so B and later fields are
  // dropped even when their bytes follow.
  const Case cases[] = {
      {"empty", {}, false, false, false, false, false, false, {}},
      {"magic alone (L=4)", cut(4), false, false, false, false, false, false, {}},
      {"magic and one byte", cut(5), true, false, false, false, false, false, {}},
      {"model 8 record (L=20)", cut(20), true, true, false, false, false, false, {}},
      {"count without its floats", cut(24), true, true, false, false, false, false, {}},
      {"up to identifier B", cut(52), true, true, true, true, false, false, {}},
      {"time stamp cut", cut(73), true, true, true, true, true, false, {}},
      {"description cut to what remains", cut(77), true, true, true, true, true, true, "ab"},
      {"whole record", full, true, true, true, true, true, true, "abcd"},
      {"bytes beyond the last field", RecordBuilder{full}.Raw({9, 9, 9}).b, true, true, true, true,
       true, true, "abcd"},
      {"wrong magic drops the rest",
       RecordBuilder{}.Magic(679321).Id(a).b,
       false,
       false,
       false,
       false,
       false,
       false,
       {}},
      {"negative count",
       RecordBuilder{}.Magic().Id(a).Count(-1).Id(bId).b,
       true,
       true,
       false,
       false,
       false,
       false,
       {}},
      {"count beyond the reply",
       RecordBuilder{}.Magic().Id(a).Count(0x7FFF).Float(1).b,
       true,
       true,
       false,
       false,
       false,
       false,
       {}},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    const TConfigReply r = ParseConfigReply(k.body);
    EXPECT_EQ(r.MagicRead, k.magic);
    EXPECT_EQ(r.IdA.has_value(), k.idA);
    if (k.idA) {
      EXPECT_EQ(*r.IdA, a);
    }
    EXPECT_EQ(r.Conductances.has_value(), k.conductances);
    if (k.conductances) {
      EXPECT_EQ(*r.Conductances, (std::vector<float>{1e-3f, 2e-3f, 3e-3f}));
    }
    EXPECT_EQ(r.IdB.has_value(), k.idB);
    if (k.idB) {
      EXPECT_EQ(*r.IdB, bId);
    }
    EXPECT_EQ(r.IdC.has_value(), k.idC);
    if (k.idC) {
      EXPECT_EQ(*r.IdC, c);
    }
    EXPECT_EQ(r.TimeStamp.has_value(), k.stamp);
    if (k.stamp) {
      EXPECT_EQ(*r.TimeStamp, 45000.5);
    }
    // Compared as an optional, so an absent description differs from an empty one.
    EXPECT_EQ(r.Description, k.description);
  }
}

TEST(BurnRecord, Model8IsMagicAndIdentifierA) {
  const Guid a = Numbered(0xA0);
  TBurnRecordFields f;
  f.IdA = a;
  // Length 20, low byte first, then the magic bytes and A's 16 bytes; with Full unset, nothing
  // else follows.
  Bytes expected = {0x14, 0x00, 0x9A, 0x5D, 0x0A, 0x00};
  const Bytes id = a.ToBytes();
  expected.insert(expected.end(), id.begin(), id.end());
  EXPECT_EQ(EncodeBurnRecord(f, false), expected);
}

TEST(BurnRecord, OtherModelsCarryEverythingAndAreEven) {
  TBurnRecordFields f;
  f.IdA = Numbered(0x10);
  f.Full = true;
  f.Conductances = {0.5f, 0.25f, 0.125f};
  f.IdB = Numbered(0x40);
  f.IdC = Numbered(0x70);
  f.TimeStamp = 46000.25;

  // 2+4+16+2+12+16+16+8+1 = 77: one pad byte, its value the description
  // length.
  const Bytes be = EncodeBurnRecord(f, true);
  ASSERT_EQ(be.size(), 78u);
  EXPECT_EQ(be[0], 0x00);
  EXPECT_EQ(be[1], 76);
  EXPECT_EQ(be[76], 0);  // t
  EXPECT_EQ(be[77], 0);  // pad = t
  const Bytes le = EncodeBurnRecord(f, false);
  EXPECT_EQ(le[0], 76);
  EXPECT_EQ(le[1], 0x00);
  // What a burn stores is what the configuration read gets back.
  const TConfigReply back = ParseConfigReply(std::span(le).subspan(2));
  EXPECT_EQ(*back.IdA, f.IdA);
  EXPECT_EQ(*back.Conductances, f.Conductances);
  EXPECT_EQ(*back.IdB, f.IdB);
  EXPECT_EQ(*back.IdC, f.IdC);
  EXPECT_EQ(*back.TimeStamp, f.TimeStamp);
  EXPECT_EQ(*back.Description, "");

  // An odd description length makes the record even already; longer ones
  // are cut to 40 bytes.
  f.Description = "x";
  // Description "x": 77 + 1 = 78, already even, so no pad byte is added.
  EXPECT_EQ(EncodeBurnRecord(f, false).size(), 78u);
  f.Description = std::string(50, 'd');
  const Bytes cutRecord = EncodeBurnRecord(f, false);
  // 50 characters are cut to 40: 77 + 40 = 117 is odd, so one pad byte follows, and both the
  // length byte at 76 and the pad hold 40.
  EXPECT_EQ(cutRecord.size(), 77u + 40 + 1);
  EXPECT_EQ(cutRecord[76], 40);
  EXPECT_EQ(cutRecord.back(), 40);
}

TEST(FirmwareVersion, DigitPointTwoDigitsAfterTheFirstRPastThePrefix) {
  struct Case {
    const char* line;
    std::int32_t version;
  };
  // R3.02 gives 302, while R3 and R3. give 0, a line without R gives 0, and in xR2.00R9 the first
  // R after the prefix is used, giving 200.
  const Case cases[] = {
      {"QVIREN R3.02", 302},   {"QVIREN R3", 0},         {"QVIREN R3.", 0}, {"QVIREN R3.0", 300},
      {"QVIREN R2.1x", 200},   {"QVIRENR1.05", 105},     {"QVIREN", 0},     {"QVIREN 3.02", 0},
      {"QVIREN R1.01By", 101}, {"QVIREN xR2.00R9", 200},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.line);
    EXPECT_EQ(FirmwareVersionOf(k.line), k.version);
  }
}

TEST(DayCount, DaysSince18991230WithTheTimeAsFraction) {
  EXPECT_EQ(DayCount(year{1899} / December / 30, 0), 0.0);
  EXPECT_EQ(DayCount(year{1900} / January / 1, 0), 2.0);
  // The second argument is milliseconds into the day, so 12 * 3600 * 1000 adds 0.5.
  EXPECT_EQ(DayCount(year{2000} / January / 1, 12 * 3600 * 1000), 36526.5);
  // The current local count is only checked against a plausible window.
  const double now = LocalDayCountNow();
  EXPECT_GT(now, 45000);  // after 2023
  EXPECT_LT(now, 80000);
}

TEST(LiveFormat, SevenSignificantDigitsWithAPointInAnyLocale) {
  // Switches to a German locale, whose decimal comma would show if formatting followed the locale;
  // the test is skipped when that locale is missing.
  sim::LocaleScope german;
  if (!german.ok()) GTEST_SKIP() << "no de_DE.UTF-8 locale";
  struct Case {
    double v;
    int decimals;
    const char* text;
  };
  const Case cases[] = {
      {15.0, 1, "15.0"},
      {2.5, 3, "2.500"},
      {10499.95, 0, "10500"},
      {123456.78, 2, "123456.80"},  // digits past the seventh show as 0
      {-0.04, 1, "0.0"},            // no sign on a rounded zero
      {-12.25, 1, "-12.2"},         // halves as the double lies: 12.25 is exact, to even
      {0.000123456789, 3, "0.000"},
      {12345678.0, 0, "1.234568E+07"},
      {std::numeric_limits<double>::infinity(), 1, "INF"},
      {-std::numeric_limits<double>::infinity(), 1, "-INF"},
      {std::numeric_limits<double>::quiet_NaN(), 1, "NAN"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.text);
    EXPECT_EQ(FormatFixed7(k.v, k.decimals), k.text);
  }
  // FormatFloat pads on the left to the given width and never cuts a longer result; 123456.0 needs
  // 8 characters for width 4.
  EXPECT_EQ(FormatFloat(1.85, 5, 1), "  1.9");
  EXPECT_EQ(FormatFloat(-12.34, 4, 1), "-12.3");
  EXPECT_EQ(FormatFloat(123456.0, 4, 1), "123456.0");
}

}  // namespace
}  // namespace ruz
