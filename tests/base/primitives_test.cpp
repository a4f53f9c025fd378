/*
 * Tests the base primitives: half-to-even rounding with range checks, ECU word order, the
 * little-endian writer and reader, Windows-1252/UTF-8 conversion, GUID creation and layout, and a
 * fake clock whose timed waits jump straight to their deadline.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <set>

#include "base/ByteOrder.h"
#include "base/Clock.h"
#include "base/Cp1252.h"
#include "base/Guid.h"
#include "base/Rounding.h"

namespace ruz {
namespace {

// Ties go to the even neighbour, so 2.5 gives 2 and -1.5 gives -2. 1e15 + 0.5 is an exact double
// (the spacing there is 0.125), so it is a true tie and rounds to 1e15.
TEST(Rounding, HalvesGoToEven) {
  struct Case {
    double in;
    std::int64_t out;
  } cases[] = {{0.5, 0},   {1.5, 2},    {2.5, 2},    {-0.5, 0},  {-1.5, -2},
               {-2.5, -2}, {2.4999, 2}, {2.5001, 3}, {-7.0, -7}, {1e15 + 0.5, 1000000000000000}};
  for (const auto& c : cases) EXPECT_EQ(RoundHalfEven(c.in), c.out) << c.in;
}

TEST(Rounding, NonFiniteAndOverflowRaise) {
  EXPECT_THROW(RoundHalfEven(std::nan("")), ERoundError);
  EXPECT_THROW(RoundHalfEven(INFINITY), ERoundError);
  // 32767.6 rounds to 32768, one past the int16 maximum, while -32768.4 lands exactly on the
  // minimum. -0.6 rounds to -1, below uint16 range, and 9.3e18 exceeds the int64 maximum of about
  // 9.22e18.
  EXPECT_THROW(RoundHalfEven<std::int16_t>(32767.6), ERoundError);
  EXPECT_EQ(RoundHalfEven<std::int16_t>(-32768.4), -32768);
  EXPECT_THROW(RoundHalfEven<std::uint16_t>(-0.6), ERoundError);
  EXPECT_EQ(RoundHalfEven<std::uint16_t>(65535.4), 65535);
  EXPECT_THROW(RoundHalfEven<std::int64_t>(9.3e18), ERoundError);
  // TruncChecked cuts toward zero, so -2.9 gives -2, and 2^31 is one past the int32 maximum.
  EXPECT_THROW(TruncChecked<std::int32_t>(2147483648.0), ERoundError);
  EXPECT_EQ(TruncChecked<std::int32_t>(-2.9), -2);
}

TEST(ByteOrder, EcuWordOrderFollowsTheModel) {
  std::vector<std::uint8_t> out;
  // Model 4 writes the high byte first (12 34) and model 5 the low byte first (34 12); GetWord's
  // flag reads each order back.
  PutWord(out, 0x1234, EcuWordsBigEndian(4));
  PutWord(out, 0x1234, EcuWordsBigEndian(5));
  EXPECT_EQ(out, (std::vector<std::uint8_t>{0x12, 0x34, 0x34, 0x12}));
  EXPECT_EQ(GetWord(out.data(), true), 0x1234);
  EXPECT_EQ(GetWord(out.data() + 2, false), 0x1234);
}

TEST(ByteOrder, LittleEndianRoundTripAndShortReadRaises) {
  std::vector<std::uint8_t> buf;
  LeWriter w(buf);
  w.u8(7);
  w.i16(-2);
  w.i32(-123456);
  w.f32(1.5f);
  w.f64(-0.25);
  // Fields are packed with no padding, 19 bytes in all; -2 as a little-endian int16 is FE FF.
  EXPECT_EQ(buf.size(), 1u + 2 + 4 + 4 + 8);
  EXPECT_EQ(buf[1], 0xFE);
  EXPECT_EQ(buf[2], 0xFF);
  LeReader r(buf, "Invalid stream format");
  EXPECT_EQ(r.u8(), 7);
  EXPECT_EQ(r.i16(), -2);
  EXPECT_EQ(r.i32(), -123456);
  EXPECT_EQ(r.f32(), 1.5f);
  EXPECT_EQ(r.f64(), -0.25);
  EXPECT_TRUE(r.atEnd());
  // Reading past the end raises an Exception carrying the text given to the reader's constructor.
  try {
    r.u8();
    FAIL();
  } catch (const Exception& e) {
    EXPECT_STREQ(e.what(), "Invalid stream format");
  }
}

TEST(Cp1252, RoundTripsEveryByteAndMapsTheSpecials) {
  std::string all;
  // Every byte except 0 must survive a trip to UTF-8 and back.
  for (int b = 1; b < 256; ++b) all += static_cast<char>(b);
  EXPECT_EQ(Utf8ToCp1252(Cp1252ToUtf8(all)), all);
  EXPECT_EQ(Cp1252ToUtf8("\xB0"
                         "C"),
            "\u00B0C");
  EXPECT_EQ(Cp1252ToUtf8("\x80"), "\u20AC");
  EXPECT_EQ(Utf8ToCp1252("\u20AC \u00E9"), "\x80 \xE9");
  // A character with no Windows-1252 byte, or a cut-off sequence, becomes '?'.
  EXPECT_EQ(Utf8ToCp1252("\u4E2D"), "?");
  EXPECT_EQ(Utf8ToCp1252("a\xC3"), "a?");  // cut-off sequence
}

// A settings file with a hand-edited byte: what is UTF-8 stays, every other
// byte is read as Windows-1252.
TEST(Cp1252, MixedTextKeepsItsUtf8AndReadsTheRestAsWindows1252) {
  const std::pair<std::string, std::string> cases[] = {
      {"caf\u00E9 \u4E2D \U0001F600", "caf\u00E9 \u4E2D \U0001F600"},
      {"M\xFCller \x80 5", "M\u00FCller \u20AC 5"},
      {"a\xC3", "a\u00C3"},                    // cut-off sequence
      {"\xC0\x80", "\u00C0\u20AC"},            // overlong
      {"\xED\xA0\x80", "\u00ED\u00A0\u20AC"},  // surrogate
      {"\xC3\xA9\xE9", "\u00E9\u00E9"},        // both kinds side by side
  };
  for (const auto& [in, out] : cases) {
    EXPECT_EQ(Utf8OrCp1252ToUtf8(in), out) << in;
    // Feeding each output back in must leave it unchanged.
    EXPECT_EQ(Utf8OrCp1252ToUtf8(out), out) << in;
  }
}

TEST(Guid, RandomVersion4WithWindowsByteLayout) {
  std::set<std::string> seen;
  for (int i = 0; i < 20; ++i) {
    Guid g = Guid::Create();
    // The top nibble of data3 holds the version 4, and the top two bits of data4[0] must be 10.
    EXPECT_EQ(g.data3 >> 12, 4);
    EXPECT_EQ(g.data4[0] & 0xC0, 0x80);
    EXPECT_EQ(Guid::FromBytes(g.ToBytes().data()), g);
    seen.insert(g.ToString());
  }
  EXPECT_EQ(seen.size(), 20u);
  Guid g;
  g.data1 = 0xC4CE2445;
  g.data2 = 0xD241;
  g.data3 = 0x4F3D;
  g.data4 = {0xAB, 0xBA, 0x19, 0x03, 0xD6, 0xD1, 0xCF, 0x2A};
  EXPECT_EQ(g.ToString(), "{C4CE2445-D241-4F3D-ABBA-1903D6D1CF2A}");
  // ToBytes stores data1 and data2 low byte first: byte 0 is 0x45 and byte 4 is 0x41.
  EXPECT_EQ(g.ToBytes()[0], 0x45);
  EXPECT_EQ(g.ToBytes()[4], 0x41);
}

TEST(FakeClock, TimeOutsHappenAtOnceAndExactly) {
  FakeClock clock(500);
  std::mutex m;
  std::condition_variable cv;
  std::unique_lock lk(m);
  // With a false predicate, the wait moves time straight to 850 and returns false; a true
  // predicate returns at once without moving time.
  EXPECT_FALSE(clock.waitUntil(lk, cv, 850, [] { return false; }));
  EXPECT_EQ(clock.nowMs(), 850);
  EXPECT_TRUE(clock.waitUntil(lk, cv, 9999, [] { return true; }));
  EXPECT_EQ(clock.nowMs(), 850);
  clock.sleepMs(200);
  EXPECT_EQ(clock.nowMs(), 1050);
}

}  // namespace
}  // namespace ruz
