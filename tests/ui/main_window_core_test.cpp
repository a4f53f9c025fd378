#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "base/Exception.h"
#include "ui/MainWindowCore.h"

namespace ruz {
namespace {

// --- Run-state table and layout ---

TEST(RunStateTable, GroupTwoGainsTpsOnlyInAdvancedMode) {
  const TEcuPanel normal = BuildRunStateTable(false);
  ASSERT_EQ(normal.size(), 3u);
  ASSERT_EQ(normal[0].size(), 2u);
  EXPECT_EQ(normal[0][0].Channel, 2);
  EXPECT_EQ(normal[0][0].Unit, 1);
  EXPECT_EQ(normal[0][1].Channel, 26);
  EXPECT_EQ(normal[1][0].Channel, 3);
  EXPECT_EQ(normal[1][0].Unit, 2);
  EXPECT_EQ(normal[1][1].Channel, 18);
  EXPECT_EQ(normal[1][1].Unit, 15);
  ASSERT_EQ(normal[2].size(), 1u);
  EXPECT_EQ(normal[2][0].Channel, 27);

  const TEcuPanel advanced = BuildRunStateTable(true);
  ASSERT_EQ(advanced[2].size(), 2u);
  EXPECT_EQ(advanced[2][0].Channel, 11);
  EXPECT_EQ(advanced[2][0].Unit, 3);
  EXPECT_EQ(advanced[2][1].Channel, 27);
}

TEST(RunStateLayout, RectanglesOfEveryLabel) {
  // 750 x 240, three groups of at most two: U = min(round(745/21), round(240/6)) = 35,
  // W = 210, C = 246, R = 120, X0 = 23, Y0 = 12.
  const auto l = LayoutRunState(750, 240, BuildRunStateTable(false));
  ASSERT_TRUE(l);
  EXPECT_EQ(l->FontHeight, 35);
  EXPECT_EQ(l->Names[0][0], (TRect{23, 12, 210, 35}));
  EXPECT_EQ(l->Values[0][0], (TRect{23, 47, 210, 35}));
  EXPECT_EQ(l->Names[1][1], (TRect{269, 132, 210, 35}));
  EXPECT_EQ(l->Values[1][1], (TRect{269, 167, 210, 35}));
  EXPECT_EQ(l->Separators[1][0], (TRect{269, 8, 210, 4}));
  EXPECT_EQ(l->Separators[1][1], (TRect{269, 128, 210, 4}));
  // Closing separators: group 1 below its second item, group 2 below its only one.
  EXPECT_EQ(l->Separators[1][2], (TRect{269, 236, 210, 4}));
  ASSERT_EQ(l->Separators[2].size(), 2u);
  EXPECT_EQ(l->Separators[2][1], (TRect{515, 128, 210, 4}));
  ASSERT_EQ(l->Bars.size(), 4u);
  EXPECT_EQ(l->Bars[0], (TRect{3, 12, 4, 20}));
  EXPECT_EQ(l->Bars[3], (TRect{741, 12, 4, 20}));
}

TEST(RunStateLayout, UnitRoundsHalfToEven) {
  // Width large enough that the height decides: 183 / 6 = 30.5 -> 30, 189 / 6 = 31.5 -> 32.
  EXPECT_EQ(LayoutRunState(2000, 183, BuildRunStateTable(false))->FontHeight, 30);
  EXPECT_EQ(LayoutRunState(2000, 189, BuildRunStateTable(false))->FontHeight, 32);
}

TEST(RunStateLayout, ClosingSeparatorStaysInsideThePanel) {
  // Group 0 of two items in a short panel: 2*R + Y0 - 4 would pass CH - 4.
  const auto l = LayoutRunState(750, 61, BuildRunStateTable(false));
  ASSERT_TRUE(l);
  EXPECT_EQ(l->Separators[0][2].Top, 57);
}

TEST(RunStateLayout, NothingToLayOutAndTinyPanels) {
  EXPECT_FALSE(LayoutRunState(750, 240, TEcuPanel{}));
  EXPECT_FALSE(LayoutRunState(750, 240, TEcuPanel(3)));
  // A panel squeezed to nothing gives empty, never negative, sizes.
  for (int w : {0, 3, 12}) {
    const auto l = LayoutRunState(w, 0, BuildRunStateTable(true));
    ASSERT_TRUE(l);
    EXPECT_GE(l->FontHeight, 0);
    for (const auto& g : l->Names) {
      for (const TRect& r : g) {
        EXPECT_GE(r.Width, 0);
        EXPECT_GE(r.Height, 0);
      }
    }
  }
}

// --- Placement ---

const TRect kScreens[] = {{0, 0, 1920, 1080}};

TEST(Placement, ReadFromSettings) {
  struct Case {
    const char* ini;
    TRect bounds;
    TWindowState state;
  };
  const Case cases[] = {
      // No keys: centred at the design size.
      {"", {560, 340, 800, 400}, TWindowState::Normal},
      // A zero height counts as no size.
      {"[Main]\nWidth=900\nHeight=0\nLeft=5\nTop=6\n", {560, 340, 800, 400}, TWindowState::Normal},
      // Size without position: centred at that size.
      {"[Main]\nWidth=1000\nHeight=500\n", {460, 290, 1000, 500}, TWindowState::Normal},
      {"[Main]\nWidth=1000\nHeight=500\nLeft=20\nTop=30\nState=2\n",
       {20, 30, 1000, 500},
       TWindowState::Maximized},
      // A minimised window is never restored minimised.
      {"[Main]\nWidth=1000\nHeight=500\nLeft=10\nTop=30\nState=1\n",
       {10, 30, 1000, 500},
       TWindowState::Normal},
      {"[Main]\nWidth=1000\nHeight=500\nLeft=10\nTop=30\nState=7\n",
       {10, 30, 1000, 500},
       TWindowState::Normal},
      // Larger than the screen: it fills the screen.
      {"[Main]\nWidth=1925\nHeight=1081\n", {0, 0, 1920, 1080}, TWindowState::Normal},
  };
  for (const Case& c : cases) {
    IniFile ini;
    ini.SetText(c.ini);
    const TPlacement p = ReadPlacement(ini, kScreens, 800, 400);
    EXPECT_EQ(p.Bounds, c.bounds) << c.ini;
    EXPECT_EQ(p.State, c.state) << c.ini;
  }
}

TEST(Placement, WrittenPlacementReadsBack) {
  IniFile ini;
  WritePlacement(ini, {12, 34, 1000, 600}, TWindowState::Minimized);
  EXPECT_EQ(ini.ReadInteger("Main", "Width", 0), 1000);
  EXPECT_EQ(ini.ReadInteger("Main", "Height", 0), 600);
  EXPECT_EQ(ini.ReadInteger("Main", "State", -1), 1);
  EXPECT_EQ(ini.ReadInteger("Main", "Left", 0), 12);
  EXPECT_EQ(ini.ReadInteger("Main", "Top", 0), 34);
  const TPlacement p = ReadPlacement(ini, kScreens, 800, 400);
  EXPECT_EQ(p.Bounds, (TRect{12, 34, 1000, 600}));
  EXPECT_EQ(p.State, TWindowState::Normal);
}

// --- Status bar ---

TEST(StatusBar, ConnectionTexts) {
  EXPECT_EQ(ConnectionText(false, false, "", ""), "No communication port defined");
  EXPECT_EQ(ConnectionText(true, false, "QVIREN R3.02", "USB"), "No ECU on USB");
  EXPECT_EQ(ConnectionText(true, true, "QVIREN R3.02", "USB"), "QVIREN R3.02 on USB");
  // A device the user may not open says so until an ECU answers.
  EXPECT_EQ(ConnectionText(true, false, "", "USB", "Permission denied on /dev/hidraw3: x"),
            "Permission denied on /dev/hidraw3: x");
  EXPECT_EQ(ConnectionText(true, true, "QVIREN R3.02", "USB", "Permission denied"),
            "QVIREN R3.02 on USB");
  EXPECT_EQ(ConnectionText(false, false, "", "", "Permission denied"),
            "No communication port defined");
}

TEST(StatusBar, ColourFollowsTheConfigurationFlags) {
  EXPECT_EQ(StatusColour(false, false), 0xFF8080u);
  EXPECT_EQ(StatusColour(false, true), 0xFF8080u);
  EXPECT_EQ(StatusColour(true, false), 0xFFFF00u);
  EXPECT_EQ(StatusColour(true, true), 0x889FDDu);
}

// --- Stop engine ---

TEST(StopEngine, AllowedOverFirmwareAndRunState) {
  // Run states 0..4 for model 8 with firmware 1.01 and 1.02, and another model.
  const bool fw101[] = {false, false, false, false, false};
  const bool fw102[] = {false, false, false, true, true};
  for (int s = 0; s <= 4; ++s) {
    const auto state = static_cast<float>(s);
    EXPECT_EQ(StopAllowed(state, 8, 101), fw101[s]) << s;
    EXPECT_EQ(StopAllowed(state, 8, 100), fw101[s]) << s;
    EXPECT_EQ(StopAllowed(state, 8, 102), fw102[s]) << s;
    EXPECT_EQ(StopAllowed(state, 4, 0), fw102[s]) << s;
  }
  EXPECT_FALSE(StopAllowed(std::numeric_limits<float>::quiet_NaN(), 8, 302));
}

TEST(StopEngine, RequestEndsWhenTheEngineHasStalled) {
  TStopControl stop;
  auto live = stop.OnLiveData(4, 8, 302);
  EXPECT_FALSE(live.Checked);
  EXPECT_FALSE(live.RunEngine);
  EXPECT_EQ(live.Enabled, true);

  EXPECT_TRUE(stop.Request());
  EXPECT_FALSE(stop.Request());  // one StopEngine per request
  live = stop.OnLiveData(3, 8, 302);
  EXPECT_FALSE(live.RunEngine);
  EXPECT_FALSE(live.Enabled.has_value());  // left as it is while stopping
  live = stop.OnLiveData(2, 8, 302);
  EXPECT_FALSE(live.RunEngine);
  live = stop.OnLiveData(1, 8, 302);
  EXPECT_TRUE(live.RunEngine);
  EXPECT_FALSE(stop.Requested());
  live = stop.OnLiveData(0, 8, 302);
  EXPECT_FALSE(live.RunEngine);  // exactly one run command
  EXPECT_TRUE(live.Checked);
  EXPECT_EQ(live.Enabled, false);
}

TEST(StopEngine, ConnectionChangeDropsTheRequest) {
  TStopControl stop;
  stop.Request();
  EXPECT_FALSE(stop.OnConnection(false));
  EXPECT_FALSE(stop.Requested());
  stop.Request();
  EXPECT_TRUE(stop.OnConnection(true));  // reconnected with a stop pending: restore the ignition
  EXPECT_FALSE(stop.Requested());
  EXPECT_FALSE(stop.OnConnection(true));
}

// --- Maps ---

TEST(MapSelection, ByModel) {
  EXPECT_EQ(IgnitionMapId(8, true), 9);
  EXPECT_EQ(IgnitionMapId(8, false), 9);
  EXPECT_EQ(IgnitionMapId(4, true), 6);
  EXPECT_EQ(IgnitionMapId(4, false), 9);
  EXPECT_EQ(AltIgnitionMapId(8, true), 6);
  EXPECT_EQ(AltIgnitionMapId(4, true), 1);
  EXPECT_EQ(AltIgnitionMapId(4, false), 2);
  EXPECT_EQ(MapEditorSlot(9), 9u);
  EXPECT_EQ(MapEditorSlot(128 + 6), 6u);
  EXPECT_EQ(MapEditorSlot(17), 17u);
  EXPECT_FALSE(MapEditorSlot(18));
  EXPECT_FALSE(MapEditorSlot(127));
}

// --- Pull-ups ---

TEST(Pullups, FieldsBecomeConductances) {
  const auto g = ParsePullups("4.7; ;10");
  ASSERT_EQ(g.size(), 3u);
  EXPECT_DOUBLE_EQ(g[0], 0.001 / 4.7);
  EXPECT_EQ(g[1], 0.0);
  EXPECT_DOUBLE_EQ(g[2], 0.0001);
  EXPECT_TRUE(ParsePullups("").empty());
  // A decimal comma is taken as well, whatever the locale.
  const auto c = ParsePullups(" 2,5 ;");
  ASSERT_EQ(c.size(), 2u);
  EXPECT_DOUBLE_EQ(c[0], 0.0004);
  EXPECT_EQ(c[1], 0.0);
}

TEST(Pullups, BadFieldsAreRefused) {
  for (const char* text : {"abc", "4.7;x", "1.2.3", "5k", "nan", "inf"}) {
    EXPECT_THROW(ParsePullups(text), EConvertError) << text;
  }
  // No conductance exists for these: refused rather than divided by.
  for (const char* text : {"0", "4.7;0", "-2", "-0", "1e-300"}) {
    try {
      ParsePullups(text);
      ADD_FAILURE() << text;
    } catch (const EConvertError&) {
      ADD_FAILURE() << text;
    } catch (const Exception& e) {
      EXPECT_STREQ(e.what(), "Pullup resistor values must be greater than 0") << text;
    }
  }
}

}  // namespace
}  // namespace ruz
