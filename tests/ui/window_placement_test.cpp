#include <gtest/gtest.h>

#include <climits>
#include <string>
#include <vector>

#include "base/IniFile.h"
#include "ui/LowLevelCore.h"
#include "ui/MainWindowCore.h"
#include "ui/WindowPlacement.h"

namespace ruz {
namespace {

// The laptop's screen with a panel above, and a second one to its right.
const std::vector<TRect> kOneScreen = {{0, 32, 1366, 736}};
const std::vector<TRect> kTwoScreens = {{0, 32, 1366, 736}, {1366, 0, 1920, 1080}};

bool Within(const TRect& r, const TRect& s) {
  return r.Left >= s.Left && r.Top >= s.Top &&
         static_cast<std::int64_t>(r.Left) + r.Width <=
             static_cast<std::int64_t>(s.Left) + s.Width &&
         static_cast<std::int64_t>(r.Top) + r.Height <= static_cast<std::int64_t>(s.Top) + s.Height;
}

bool OnSomeScreen(const TRect& r, const std::vector<TRect>& screens) {
  for (const TRect& s : screens)
    if (Within(r, s) && r.Width >= std::min(kMinWindowWidth, s.Width) &&
        r.Height >= std::min(kMinWindowHeight, s.Height))
      return true;
  return false;
}

std::string Text(const TRect& r) {
  return std::to_string(r.Left) + "," + std::to_string(r.Top) + " " + std::to_string(r.Width) +
         "x" + std::to_string(r.Height);
}

// Whatever the settings hold, each window that restores its bounds opens
// whole on a screen, and the map editor's split leaves both panes their room.
// Runs in the sanitizer build too, where any overflow on the way fails it.
TEST(WindowPlacement, AbsurdStoredBoundsOpenEveryWindowOnScreen) {
  const std::string big = std::to_string(INT_MAX);
  const std::string small = std::to_string(INT_MIN);
  struct Case {
    std::string width, height, left, top, split, position;
  };
  const Case cases[] = {
      {big, big, big, big, big, big},
      {small, small, small, small, small, small},
      {big, "400", small, big, small, "-1"},
      {"100000", "100000", "0", "0", "100000", "100000"},
      {"1000", "600", "-32767", "-32767", "-32767", std::to_string(-32767 * 65536 - 32767)},
      {"1000", "600", "32767", "32767", "-2", std::to_string(32767 * 65536 + 32767)},
      {"1", "1", "5000", "-5000", "0", std::to_string(INT_MIN + 1)},
      {"-5", "600", "10", "10", "10", "65536"},
      {"0x7FFFFFFF", "$80000000", "$FFFFFFFF", "-0", "$7FFFFFFF", "$80000000"},
  };
  for (const std::vector<TRect>* screens : {&kOneScreen, &kTwoScreens}) {
    for (const Case& c : cases) {
      IniFile ini;
      for (const char* section : {"Main", "Ignition map"}) {
        ini.WriteString(section, "Width", c.width);
        ini.WriteString(section, "Height", c.height);
        ini.WriteString(section, "Left", c.left);
        ini.WriteString(section, "Top", c.top);
        ini.WriteString(section, "State", c.split);
      }
      ini.WriteString("Ignition map", "Split", c.split);
      ini.WriteString("Monitor1", "Position", c.position);
      SCOPED_TRACE(ini.ToText());

      const TPlacement main = ReadPlacement(ini, *screens, 752, 320);
      EXPECT_TRUE(OnSomeScreen(main.Bounds, *screens)) << "main " << Text(main.Bounds);

      const TPlacement editor = ReadWindowPlacement(ini, "Ignition map", *screens, 760, 560);
      EXPECT_TRUE(OnSomeScreen(editor.Bounds, *screens)) << "editor " << Text(editor.Bounds);
      const std::int32_t split =
          FitSplit(ini.ReadInteger("Ignition map", "Split", 280), editor.Bounds.Height, 40);
      EXPECT_GE(split, 40);
      EXPECT_GE(editor.Bounds.Height - split, 40);

      const TRect low = ReadLowLevelPlacement(ini, *screens, 351, 270);
      EXPECT_TRUE(OnSomeScreen(low, *screens)) << "low level " << Text(low);
      EXPECT_EQ(low.Width, 351);
      EXPECT_EQ(low.Height, 270);
    }
  }
}

TEST(WindowPlacement, FittingMovesAndShrinksOnlyWhatLiesOffTheScreen) {
  struct Case {
    TRect wanted, fitted;
  };
  const Case cases[] = {
      // On the first screen or on the second: kept.
      {{100, 100, 800, 500}, {100, 100, 800, 500}},
      {{2000, 50, 1000, 700}, {2000, 50, 1000, 700}},
      // Larger than the screen it is on: that screen's size.
      {{1400, 0, 100000, 100000}, {1366, 0, 1920, 1080}},
      {{0, 100, 1300, 100000}, {0, 32, 1300, 736}},
      {{0, 0, 100000, 600}, {1366, 0, 1920, 600}},
      // Partly off: moved in, onto the screen it overlaps most.
      {{-32767, 100, 800, 500}, {0, 100, 800, 500}},
      {{1000, 100, 800, 500}, {1366, 100, 800, 500}},
      {{3200, 900, 400, 400}, {2886, 680, 400, 400}},
      // On no screen: onto the primary one.
      {{INT_MIN, INT_MIN, 800, 500}, {0, 32, 800, 500}},
      {{INT_MAX, INT_MAX, INT_MAX, INT_MAX}, {0, 32, 1366, 736}},
      // Too small to use: the minimum.
      {{10, 40, 1, -7}, {10, 40, kMinWindowWidth, kMinWindowHeight}},
  };
  for (const Case& c : cases)
    EXPECT_EQ(FitToScreen(c.wanted, kTwoScreens), c.fitted) << Text(c.wanted);
  // A screen smaller than the minimum: the screen's size.
  const TRect tiny[] = {{0, 0, 100, 50}};
  EXPECT_EQ(FitToScreen({0, 0, 400, 400}, tiny), (TRect{0, 0, 100, 50}));
}

TEST(WindowPlacement, CentredWithTheScreensOffsetAndSplitWithinItsPanes) {
  EXPECT_EQ(CentreOnScreen(800, 400, kOneScreen), (TRect{283, 200, 800, 400}));
  // No size stored: the design size, centred on the primary screen.
  IniFile ini;
  EXPECT_EQ(ReadWindowPlacement(ini, "Ignition map", kTwoScreens, 760, 560).Bounds,
            (TRect{303, 120, 760, 560}));
  ini.WriteInteger("Monitor1", "Position", 0);
  EXPECT_EQ(ReadLowLevelPlacement(ini, kOneScreen, 351, 270), (TRect{507, 265, 351, 270}));
  ini.WriteInteger("Monitor1", "Position", EncodePosition(1500, 200));
  EXPECT_EQ(ReadLowLevelPlacement(ini, kTwoScreens, 351, 270), (TRect{1500, 200, 351, 270}));

  EXPECT_EQ(FitSplit(300, 560, 40), 300);
  EXPECT_EQ(FitSplit(INT_MIN, 560, 40), 40);
  EXPECT_EQ(FitSplit(INT_MAX, 560, 40), 520);
  EXPECT_EQ(FitSplit(300, 60, 40), 30);
  EXPECT_EQ(FitSplit(300, INT_MIN, 40), 0);
}

}  // namespace
}  // namespace ruz
