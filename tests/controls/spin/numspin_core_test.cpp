/*
 * Tests the number-spin control: free functions that format and parse numbers in bases 2 to 20
 * with a fixed count of decimals and raise on values they cannot show, the core holding value,
 * range, base, decimals, a cursor digit position and layout, and the auto-repeat that turns a held
 * button into steps. Digit positions count places from the units: 0 is the units, positive values
 * go left and negative values are decimals. Core tests share a fixture that counts OnChange and
 * OnSetIncrement calls and sets 8 by 16 digit cells and a 200 by 20 client size before each test.
 * Repeat tests drive a fake clock that advances only when told.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "base/Clock.h"
#include "base/Exception.h"
#include "base/Rounding.h"
#include "controls/spin/NumSpinCore.h"

namespace ruz {
namespace {

// One placeholder character, as shown in places left of the leading digit.
const std::string P1(1, kPlaceholder);

// ---------------------------------------------------------------------------
// Number text

TEST(NumberText, FormatsInEveryBase) {
  struct Case {
    int decimals, base;
    double v;
    std::string text;
  };
  // Rounding is half to even: 0.125 gives 0.12 and 0.375 gives 0.38, a carry can run through every
  // digit as in 19999.96 to 20000.0, and in base 20 "JJ" is 19 * 20 + 19 = 399.
  const std::vector<Case> cases = {
      {0, 10, 0, "0"},
      {2, 10, 0, "0.00"},
      {2, 10, 1234.5, "1234.50"},
      {2, 10, -3.25, "-3.25"},
      {2, 10, -0.001, "-0.00"},  // the sign stays on a value that rounds to 0
      {2, 10, 0.125, "0.12"},    // half to even
      {2, 10, 0.375, "0.38"},
      {0, 16, 255, "FF"},
      {0, 2, 5, "101"},
      {2, 16, 10.5, "A.80"},
      {0, 20, 399, "JJ"},
      {0, 10, 1099511627776.0, "1099511627776"},  // beyond 32 bits stays exact
      {9, 10, 1.5, "1.500000000"},
      {1, 10, 19999.96, "20000.0"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(FloatToStrBase(c.decimals, c.base, c.v), c.text)
        << c.v << " base " << c.base << " decimals " << c.decimals;
  // An optional last argument replaces the decimal point character.
  EXPECT_EQ(FloatToStrBase(2, 10, 1.5, ','), "1,50");
}

TEST(NumberText, ValuesThatCannotBeShownRaise) {
  EXPECT_THROW(FloatToStrBase(2, 10, std::nan("")), ERoundError);
  EXPECT_THROW(FloatToStrBase(2, 10, std::numeric_limits<double>::infinity()), ERoundError);
  EXPECT_THROW(FloatToStrBase(2, 10, 1e300), ERoundError);
  // base^decimals beyond 64 bits
  EXPECT_THROW(FloatToStrBase(18, 20, 1), ERoundError);
  EXPECT_EQ(FloatToStrBase(18, 10, 1), "1.000000000000000000");
}

TEST(NumberText, ParsesInEveryBase) {
  struct Case {
    std::string text;
    int base;
    double v;
  };
  // Empty text parses as 0, leading zeros and a missing integer part are accepted, and letter
  // digits may be either case.
  const std::vector<Case> cases = {
      {"", 10, 0},     {"0", 10, 0},    {"123", 10, 123}, {"1.25", 10, 1.25}, {"-1.25", 10, -1.25},
      {"FF", 16, 255}, {"ff", 16, 255}, {"fA", 16, 250},  {"101", 2, 5},      {"A.8", 16, 10.5},
      {"JJ", 20, 399}, {".5", 10, 0.5}, {"0012", 10, 12},
  };
  for (const auto& c : cases) EXPECT_DOUBLE_EQ(StrToFloatBase(c.text, c.base), c.v) << c.text;
  EXPECT_DOUBLE_EQ(StrToFloatBase("1,5", 10, ','), 1.5);
}

TEST(NumberText, InvalidTextRaisesNotAValidNumber) {
  for (const std::string text : {"1.2.3", "G", "2", "-", "1-", "1 2", "+1", "\x01"}) {
    // "2" is checked in base 2, where its digit is not below the base; the rest are checked in
    // base 16, where 'G' is outside too and '+' is refused as a sign.
    const int base = text == "2" ? 2 : 16;
    try {
      StrToFloatBase(text, base);
      ADD_FAILURE() << "accepted '" << text << "'";
    } catch (const EConvertError& e) {
      EXPECT_STREQ(e.what(), "Not a valid number");
    }
  }
}

TEST(NumberText, DigitValuesAndCounts) {
  EXPECT_EQ(DigitValue('0'), 0);
  EXPECT_EQ(DigitValue('9'), 9);
  EXPECT_EQ(DigitValue('a'), 10);
  EXPECT_EQ(DigitValue('A'), 10);
  EXPECT_EQ(DigitValue('z'), 35);
  EXPECT_EQ(DigitValue('Z'), 35);
  EXPECT_LT(DigitValue('-'), 0);
  EXPECT_LT(DigitValue(' '), 0);
  // A non-ASCII byte gets a value of at least 20, so no base up to 20 accepts it.
  EXPECT_GE(DigitValue('\xE9'), 20);  // no digit of any base

  struct Case {
    int base;
    double v;
    int n;
  };
  // The expected counts are the integer part's characters, a minus sign counted, less one but
  // never below 1: 999 gives 2, -180 gives 3, and 255 in base 2, eight ones, gives 7.
  const std::vector<Case> cases = {{10, 0, 1},     {10, 1, 1},    {10, 9, 1},     {10, 99, 1},
                                   {10, 100, 2},   {10, 999, 2},  {10, 1000, 3},  {10, 20000, 4},
                                   {10, 50000, 4}, {10, -180, 3}, {16, 255, 1},   {16, 256, 2},
                                   {2, 255, 7},    {10, 0.5, 1},  {10, -20000, 5}};
  for (const auto& c : cases) EXPECT_EQ(DigitCount(c.base, c.v), c.n) << c.v << " base " << c.base;
  EXPECT_DOUBLE_EQ(PowerOf(10, 3), 1000);
  EXPECT_DOUBLE_EQ(PowerOf(2, -2), 0.25);
}

// ---------------------------------------------------------------------------
// The control's core

// A core laid out as a control 200 x 20 with 8 x 16 digit cells.
struct Fixture : ::testing::Test {
  // The setup itself fires no OnChange, since a later test expects exactly one after the first
  // SetValue.
  Fixture() {
    core.OnChange = [this] { ++changes; };
    core.OnSetIncrement = [this] { ++incrementMoves; };
    core.SetMetrics({8, 16, {}});
    core.SetClientSize(200, 20);
  }
  TNumSpinCore core;
  int changes = 0;
  int incrementMoves = 0;
};

using SpinCore = Fixture;

TEST_F(SpinCore, StartsAtZeroWithTwoDecimalsOnTheUnits) {
  EXPECT_EQ(core.Value(), 0);
  EXPECT_EQ(core.Text(), "0.00");
  EXPECT_EQ(core.Increment(), 1.0);
  EXPECT_EQ(core.DigitPos(), 0);
  // CursorIndex is 1-based in Text(): index 1 is the units '0' of "0.00".
  EXPECT_EQ(core.CursorIndex(), 1);
  EXPECT_EQ(core.Base(), 10);
  EXPECT_TRUE(core.TrackSpin());
  EXPECT_TRUE(core.EditorEnabled());
}

TEST_F(SpinCore, EqualBoundsDoNotClamp) {
  core.SetValue(-12345);
  EXPECT_EQ(core.Value(), -12345);
  core.SetMinValue(5);
  core.SetMaxValue(5);
  core.SetValue(99999);
  // Equal bounds mean no range, so any value is kept.
  EXPECT_EQ(core.Value(), 99999);
}

TEST_F(SpinCore, RangeClampsAndStepsOnTheIncrementDigit) {
  core.SetDecimals(0);
  core.SetIncrement(100);
  core.SetMinValue(2000);
  EXPECT_EQ(core.Value(), 0);  // no range yet: max is still 0, so min>max clamps to max
  core.SetMaxValue(20000);
  EXPECT_EQ(core.Value(), 2000);
  // An increment of 100 puts the cursor on the hundreds place.
  EXPECT_EQ(core.DigitPos(), 2);
  EXPECT_EQ(core.Text().at(static_cast<std::size_t>(core.CursorIndex() - 1)), '0');
  core.SetValue(19950);
  core.Step(TSpinDirection::Up);
  EXPECT_EQ(core.Value(), 20000);
  core.SetValue(2050);
  core.Step(TSpinDirection::Down);
  // 2050 - 100 = 1950 is below the minimum and clamps to 2000.
  EXPECT_EQ(core.Value(), 2000);
  core.SetValue(1e9);
  EXPECT_EQ(core.Value(), 20000);
  // A narrower range re-clamps and tells.
  const int before = changes;
  core.SetMaxValue(15000);
  EXPECT_EQ(core.Value(), 15000);
  EXPECT_EQ(changes, before + 1);
}

TEST_F(SpinCore, ChangeFiresOnlyWhenTheValueChanges) {
  core.SetValue(1);
  core.SetValue(1);
  EXPECT_EQ(changes, 1);
  core.SetDecimals(3);
  core.SetBase(16);
  // Changing decimals or base only reformats the text; the value stays and no event fires.
  EXPECT_EQ(changes, 1);
}

TEST_F(SpinCore, UnshowableValuesChangeNothing) {
  core.SetValue(42);
  const int before = changes;
  EXPECT_THROW(core.SetValue(std::nan("")), ERoundError);
  EXPECT_THROW(core.SetValue(std::numeric_limits<double>::infinity()), ERoundError);
  EXPECT_THROW(core.SetValue(1e300), ERoundError);
  EXPECT_THROW(core.SetMaxValue(1e300),
               ERoundError);  // clamping 42 would be fine, but 1e300 as max
  EXPECT_EQ(core.Value(), 42);
  EXPECT_EQ(core.Text(), "42.00");
  EXPECT_EQ(changes, before);
  // Too many decimals for the value keeps the old ones.
  core.SetValue(1e8);
  // 1e8 cannot be shown with 18 decimals, so the call throws and the two old decimals stay.
  EXPECT_THROW(core.SetDecimals(18), ERoundError);
  EXPECT_EQ(core.Decimals(), 2);
  EXPECT_EQ(core.Text(), "100000000.00");
}

TEST_F(SpinCore, AsIntegerRoundsHalfToEven) {
  core.SetValue(2.5);
  EXPECT_EQ(core.AsInteger(), 2);
  core.SetValue(-1.5);
  // -1.5 lies between -2 and -1 and rounds to the even -2.
  EXPECT_EQ(core.AsInteger(), -2);
  core.SetAsInteger(-7);
  EXPECT_EQ(core.Value(), -7);
}

TEST_F(SpinCore, HexadecimalShowsAndTypesLetters) {
  core.SetDecimals(0);
  core.SetBase(16);
  core.SetValue(255);
  EXPECT_EQ(core.Text(), "FF");
  core.TypeChar('A');
  // The cursor is on the units, so 'A' replaces that F: 0xFA is 250.
  EXPECT_EQ(core.Value(), 250);
  core.TypeChar('g');  // no hexadecimal digit
  core.TypeChar('-');
  EXPECT_EQ(core.Value(), 250);
  core.MoveLeft();
  EXPECT_EQ(core.Increment(), 16);
  core.TypeChar('1');
  // Now the 16s place is replaced: F becomes 1, giving 0x1A.
  EXPECT_EQ(core.Value(), 0x1A);
}

TEST_F(SpinCore, BaseAndDecimalsStayWithinWhatCanBeShown) {
  core.SetBase(1);
  EXPECT_EQ(core.Base(), 2);
  core.SetBase(36);
  // The base clamps to 2 through 20.
  EXPECT_EQ(core.Base(), 20);
  EXPECT_THROW(core.SetDecimals(18), ERoundError);  // 20^18 does not fit 64 bits
  EXPECT_EQ(core.Decimals(), 2);
  core.SetBase(10);
  core.SetDecimals(-1);
  EXPECT_EQ(core.Decimals(), 0);
  core.SetDecimals(40);
  // Decimals clamp to 0 through 18, and 18 decimals fit in base 10.
  EXPECT_EQ(core.Decimals(), 18);
}

TEST_F(SpinCore, GroupsDigitsWithTheSeparator) {
  core.SetThousandSeparator(',');
  core.SetValue(1234567.5);
  EXPECT_EQ(core.Text(), "1,234,567.50");
  core.SetValue(-123456);
  EXPECT_EQ(core.Text(), "-123,456.00");
  core.SetDecimals(4);
  core.SetValue(0.1234);
  // Decimals are grouped too, in threes counted from the point.
  EXPECT_EQ(core.Text(), "0.123,4");
  core.SetDecimals(0);
  core.SetBase(16);
  core.SetValue(0x12345);
  // Base 16 groups in fours.
  EXPECT_EQ(core.Text(), "1,2345");
  // Characters that would read as part of the number group as a blank.
  for (char c : {'5', '-', '+', 'x', 'Q', '.'}) {
    core.SetThousandSeparator(c);
    EXPECT_EQ(core.GroupChar(), ' ') << c;
    EXPECT_EQ(core.Text(), "1 2345");
  }
  // A 0 character turns grouping off.
  core.SetThousandSeparator('\0');
  EXPECT_EQ(core.Text(), "12345");
}

TEST_F(SpinCore, CursorFindsItsDigitInGroupedText) {
  core.SetThousandSeparator(',');
  core.SetValue(1234567.5);  // 1,234,567.50
  struct Case {
    int p;
    char digit;
  };
  for (const auto& c :
       std::vector<Case>{{-2, '0'}, {-1, '5'}, {0, '7'}, {2, '5'}, {3, '4'}, {6, '1'}}) {
    core.SetDigitPos(c.p);
    ASSERT_TRUE(core.CursorInText()) << c.p;
    EXPECT_EQ(core.Text()[static_cast<std::size_t>(core.CursorIndex() - 1)], c.digit) << c.p;
  }
}

TEST_F(SpinCore, PlacesLeftOfTheLeadingDigitShowPlaceholders) {
  core.SetDecimals(0);
  core.SetValue(5);
  // Two moves left from the units of "5" reach the hundreds place, which shows as a placeholder
  // like the tens.
  core.MoveLeft();
  core.MoveLeft();
  EXPECT_EQ(core.DigitPos(), 2);
  EXPECT_EQ(core.Text(), P1 + P1 + "5");
  EXPECT_EQ(core.CursorIndex(), 1);
  core.TypeChar('3');
  EXPECT_EQ(core.Value(), 305);
  // Typing sets the hundreds digit, so 5 becomes 305, and the cursor moves one place right.
  EXPECT_EQ(core.DigitPos(), 1);
  EXPECT_EQ(core.Text(), "305");
  core.MoveRight();
  core.MoveRight();  // units is the last place with no decimals
  EXPECT_EQ(core.DigitPos(), 0);
}

TEST_F(SpinCore, PlaceholdersInGroupedTextAddSeparatorsAtGroupBoundaries) {
  core.SetDecimals(0);
  core.SetThousandSeparator(',');
  core.SetValue(1234);
  core.SetDigitPos(6);
  // Places 4 to 6 are placeholders, and a separator is placed between places 6 and 5 just as
  // between digits.
  EXPECT_EQ(core.Text(), P1 + "," + P1 + P1 + "1,234");
  EXPECT_EQ(core.CursorIndex(), 1);
  core.SetDigitPos(5);
  EXPECT_EQ(core.Text(), P1 + P1 + "1,234");
  core.SetDigitPos(3);
  EXPECT_EQ(core.Text(), "1,234");
  core.SetDigitPos(6);
  core.TypeChar('9');
  // 9 at place 6 adds 9,000,000 to 1234.
  EXPECT_EQ(core.Value(), 9001234);
  EXPECT_EQ(core.Text(), "9,001,234");
}

TEST_F(SpinCore, TypingLeftOfANegativeNumberKeepsItNegative) {
  core.SetDecimals(0);
  core.SetValue(-5);
  core.SetDigitPos(1);
  EXPECT_EQ(core.Text(), "-" + P1 + "5");
  // The placeholder comes after the minus sign, so the cursor is at index 2.
  EXPECT_EQ(core.CursorIndex(), 2);
  core.TypeChar('3');
  // Digits typed into a negative number set its magnitude, giving -35 rather than 25.
  EXPECT_EQ(core.Value(), -35);
  core.SetDigitPos(3);
  EXPECT_EQ(core.Text(), "-" + P1 + P1 + "35");
  core.TypeChar('1');
  EXPECT_EQ(core.Value(), -1035);
}

TEST_F(SpinCore, TypedDigitsOverwriteAndMoveRight) {
  core.SetValue(12.34);
  core.SetDigitPos(1);
  core.TypeChar('7');
  EXPECT_DOUBLE_EQ(core.Value(), 72.34);
  // 7 replaces the tens digit 1, and the cursor moves to the units.
  EXPECT_EQ(core.DigitPos(), 0);
  core.TypeChar('0');
  core.TypeChar('9');
  core.TypeChar('9');
  EXPECT_DOUBLE_EQ(core.Value(), 70.99);
  EXPECT_EQ(core.DigitPos(), -2);  // stays on the last decimal
  core.TypeChar('1');
  EXPECT_DOUBLE_EQ(core.Value(), 70.91);
  core.SetEditorEnabled(false);
  core.TypeChar('5');
  // With the editor disabled typed digits are ignored.
  EXPECT_DOUBLE_EQ(core.Value(), 70.91);
}

TEST_F(SpinCore, IncrementPutsTheCursorOnItsDigit) {
  struct Case {
    double inc;
    int p;
  };
  for (const auto& c :
       std::vector<Case>{{100, 2}, {0.01, -2}, {1, 0}, {1000, 3}, {-10, 1}, {5, 0}, {50, 1}}) {
    core.SetIncrement(c.inc);
    EXPECT_EQ(core.DigitPos(), c.p) << c.inc;
    EXPECT_DOUBLE_EQ(core.Increment(), std::fabs(c.inc));
  }
  // A step of 5 stays 5 until the cursor moves.
  core.SetIncrement(5);
  core.SetValue(10);
  core.Step(TSpinDirection::Up);
  EXPECT_EQ(core.Value(), 15);
  const int moves = incrementMoves;
  core.SetDigitPos(0);
  EXPECT_EQ(core.Increment(), 1);
  // Moving the cursor replaces the increment with the place value, 1 at the units, and fires
  // OnSetIncrement.
  EXPECT_EQ(incrementMoves, moves + 1);
}

TEST_F(SpinCore, CursorRightOfTheLastDecimalTypesNothing) {
  core.SetValue(1.25);
  core.SetIncrement(0.001);  // finer than the two decimals shown
  EXPECT_FALSE(core.CursorInText());
  core.TypeChar('9');
  EXPECT_EQ(core.Value(), 1.25);
  core.SetIncrement(0);
  // An increment of 0 leaves the cursor at -3, where 0.001 put it.
  EXPECT_EQ(core.DigitPos(), -3);
  core.TypeChar('9');
  EXPECT_EQ(core.Value(), 1.25);
  core.MoveRight();
  // MoveRight cannot go past -3, and MoveLeft lands on the last shown decimal at -2.
  EXPECT_EQ(core.DigitPos(), -3);
  core.MoveLeft();  // back onto the last decimal
  EXPECT_EQ(core.DigitPos(), -2);
  EXPECT_TRUE(core.CursorInText());
}

TEST_F(SpinCore, DigitPositionIsBoundedByDecimalsAndRange) {
  core.SetDecimals(1);
  core.SetDigitPos(-5);
  EXPECT_EQ(core.DigitPos(), -1);
  core.SetMinValue(-180);
  core.SetMaxValue(180);
  core.SetDigitPos(9);
  EXPECT_EQ(core.DigitPos(), 4);  // DigitCount(-180) = 3, one more place
  EXPECT_DOUBLE_EQ(core.Increment(), 10000);
  // Without a range a place far left is bounded all the same.
  core.SetMaxValue(-180);
  core.SetDigitPos(1 << 30);
  // Setting max to -180 makes the bounds equal, which means no range, yet the place still clamps
  // to 64 and the text stays short.
  EXPECT_EQ(core.DigitPos(), 64);
  EXPECT_LT(core.Text().size(), 100u);
}

TEST_F(SpinCore, TrackSpinOffFiresOnceWhenSteppingEnds) {
  core.SetTrackSpin(false);
  core.BeginStepping();
  for (int i = 0; i < 10; ++i) core.Step(TSpinDirection::Up);
  EXPECT_EQ(core.Value(), 10);
  EXPECT_EQ(changes, 0);
  core.EndStepping();
  // With TrackSpin off, the steps between Begin and EndStepping fire nothing until the end, which
  // fires once; a second EndStepping fires nothing.
  EXPECT_EQ(changes, 1);
  core.EndStepping();
  EXPECT_EQ(changes, 1);
  // Stepping that changed nothing fires nothing.
  core.SetMinValue(0);
  core.SetMaxValue(10);
  core.BeginStepping();
  // The value is already at the maximum 10, so this step changes nothing.
  core.Step(TSpinDirection::Up);
  core.EndStepping();
  EXPECT_EQ(changes, 1);
  // Outside stepping every change fires.
  core.Step(TSpinDirection::Down);
  EXPECT_EQ(changes, 2);
}

TEST_F(SpinCore, WheelStepsPerFullNotch) {
  // The cases fit a notch of 120 with the remainder kept between calls: 60 + 60 is one step, 360
  // three, and -119 then -1 one step down.
  core.Wheel(60);
  EXPECT_EQ(core.Value(), 0);
  core.Wheel(60);
  EXPECT_EQ(core.Value(), 1);
  core.Wheel(360);
  EXPECT_EQ(core.Value(), 4);
  core.Wheel(-119);
  EXPECT_EQ(core.Value(), 4);
  core.Wheel(-1);
  EXPECT_EQ(core.Value(), 3);
  EXPECT_FALSE(core.Stepping());
}

TEST_F(SpinCore, TruncationZeroesDigitsRightOfTheCursor) {
  struct Case {
    int base, decimals;
    double v;
    int p;
    double result;
  };
  const std::vector<Case> cases = {
      {10, 2, 1234.56, 2, 1200},     {10, 2, 1234.56, -1, 1234.5}, {10, 2, 1234.56, 0, 1234},
      {10, 2, 1234.56, -2, 1234.56}, {10, 0, -57, 1, -50},         {10, 0, -5, 2, 0},
      {16, 0, 255, 1, 240},          {10, 0, 1234, 3, 1000},
  };
  for (const auto& c : cases) {
    core.SetBase(c.base);
    core.SetDecimals(c.decimals);
    core.SetValue(c.v);
    core.SetDigitPos(c.p);
    core.TruncateToDigit();
    EXPECT_DOUBLE_EQ(core.Value(), c.result) << c.v << " at " << c.p;
  }
}

TEST_F(SpinCore, ClickPicksTheDigitUnderIt) {
  core.SetValue(12.34);  // "12.34", 8 px a character
  const int left = core.TextLeft();
  EXPECT_EQ(left, core.TextRight() - 5 * 8);
  struct Case {
    int x;
    int p;
  };
  // Each 8 px cell maps to one character of "12.34": x 12 is in '2', the units; x 17 is in the
  // point, which also gives the units; x 100 clamps to the last decimal, and left of the text
  // gives one place past the leading digit.
  for (const auto& c : std::vector<Case>{{left + 1, 1},
                                         {left + 12, 0},
                                         {left + 17, 0},
                                         {left + 25, -1},
                                         {left + 39, -2},
                                         {left + 100, -2},
                                         {left - 3, 2}}) {
    core.ClickAt(c.x);
    EXPECT_EQ(core.DigitPos(), c.p) << "x " << c.x - left;
  }
}

TEST_F(SpinCore, LeftStopsWhenTheTextReachesTheEdge) {
  core.SetClientSize(60, 20);  // buttons 10 wide: text right edge at 47
  core.SetDecimals(0);
  for (int i = 0; i < 20; ++i) core.MoveLeft();
  // The last move is allowed while the cell starts right of x 6.
  EXPECT_EQ(core.DigitPos(), 5);
  // Place 5 is the sixth cell left of the right edge: 47 - 6 * 8 = -1; place 4 started at 7, so
  // the move to 5 was allowed and none after.
  EXPECT_EQ(core.CursorCell().left, -1);
}

TEST_F(SpinCore, GeometryOfButtonsTextAndCursor) {
  core.SetClientSize(100, 21);
  // min(8 + 4 + 4, 10) = 10
  EXPECT_EQ(core.UpButton(), (TSpinRect{91, 0, 10, 11}));
  // Both buttons start at x = client width - button width + 1: 100 - 10 + 1 = 91, and 100 - 16 + 1
  // = 85 below.
  EXPECT_EQ(core.DownButton(), (TSpinRect{91, 11, 10, 11}));
  EXPECT_EQ(core.TextRight(), 87);
  EXPECT_EQ(core.TextTop(), 2);
  EXPECT_EQ(core.GlyphSize(), 6);  // Round(1.3 * 10^0.75) - 2 = 5, made even
  core.SetClientSize(100, 60);
  EXPECT_EQ(core.UpButton().width, 16);
  EXPECT_EQ(core.DownButton(), (TSpinRect{85, 31, 16, 30}));
  core.SetValue(3.5);  // "3.50", cursor on the 3
  // "3.50" is four cells, so the cursor cell on the '3' starts 4 * 8 = 32 px left of TextRight.
  EXPECT_EQ(core.CursorCell(), (TSpinRect{core.TextRight() - 32, core.TextTop(), 8, 16}));
}

TEST_F(SpinCore, AutoSizeFollowsFontAndRange) {
  auto e = core.AutoSizeExtent();
  EXPECT_EQ(e.height, 21);  // 16 + 5, odd
  // Without a range there is no width to suggest.
  EXPECT_FALSE(e.width);
  core.SetMetrics({7, 15, {}});
  EXPECT_EQ(core.AutoSizeExtent().height, 21);  // 15 + 5 = 20, made odd
  core.SetDecimals(0);
  core.SetMinValue(-180);
  core.SetMaxValue(99);
  e = core.AutoSizeExtent();
  ASSERT_TRUE(e.width);
  // With decimals 0 the wider bound "-180" sets the width, four 7 px cells plus 21.
  EXPECT_EQ(*e.width, 4 * 7 + 21);  // "-180"
}

// ---------------------------------------------------------------------------
// Auto-repeat

TEST(SpinRepeat, StepsAfterTheDelayThenEveryInterval) {
  FakeClock clock;
  clock.setAutoAdvance(false);
  TSpinRepeat repeat(clock, {400, 50});
  // With no button pressed Tick yields nothing.
  EXPECT_FALSE(repeat.Tick());
  repeat.Press(TSpinDirection::Down);
  EXPECT_EQ(repeat.MsUntilNext(), 400);
  clock.advance(399);
  EXPECT_FALSE(repeat.Tick());
  clock.advance(1);
  EXPECT_EQ(repeat.Tick(), TSpinDirection::Down);
  EXPECT_EQ(repeat.MsUntilNext(), 50);
  clock.advance(500);  // a late timer gives one step, not ten
  EXPECT_EQ(repeat.Tick(), TSpinDirection::Down);
  // After the late step nothing more is due until the next interval.
  EXPECT_FALSE(repeat.Tick());
  repeat.Release();
  clock.advance(1000);
  EXPECT_FALSE(repeat.Tick());
}

TEST(SpinRepeat, TimingFromThePlatform) {
  // The cases fit an interval of 1000 divided by the second argument, 1000 / 25 = 40, with 0 or
  // NaN giving 33 and the result never below 1 ms; a first delay of 0 gives 500.
  EXPECT_EQ(RepeatTimingFrom(660, 25).intervalMs, 40);
  EXPECT_EQ(RepeatTimingFrom(660, 25).firstDelayMs, 660);
  EXPECT_EQ(RepeatTimingFrom(0, 0).firstDelayMs, 500);
  EXPECT_EQ(RepeatTimingFrom(0, 0).intervalMs, 33);
  EXPECT_EQ(RepeatTimingFrom(0, std::nan("")).intervalMs, 33);
  EXPECT_EQ(RepeatTimingFrom(0, 1e9).intervalMs, 1);
}

}  // namespace
}  // namespace ruz
