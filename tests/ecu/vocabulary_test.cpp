#include <gtest/gtest.h>

#include "ecu/model/ECUTypes.h"

namespace ruz {
namespace {

std::vector<std::string_view> UnitSuffixes(int channel) {
  std::vector<std::string_view> out;
  for (int u = 0; u < kUnitCount; ++u)
    if (EcuParamDescr[channel].Units & (1u << u)) out.push_back(EcuUnitDescr[u].Suffix);
  return out;
}

TEST(Vocabulary, ChannelAndUnitRowsLineUp) {
  EXPECT_EQ(EcuParamDescr[0].Name, "None");
  EXPECT_EQ(EcuParamDescr[13].Name, "MAP");
  EXPECT_EQ(UnitSuffixes(13),
            (std::vector<std::string_view>{" V", " bar", " barg", " psi", " psig"}));
  EXPECT_EQ(UnitSuffixes(7), (std::vector<std::string_view>{"\u00B0C", "\u00B0F"}));
  EXPECT_EQ(EcuParamDescr[27].Name, "Pickup ampl.");
  EXPECT_EQ(UnitSuffixes(27), (std::vector<std::string_view>{" V"}));
  EXPECT_EQ(EcuParamDescr[23].Min, -360);
  struct Unit {
    int row;
    std::string_view suffix;
    int decimals;
  } units[] = {{0, " V", 3}, {3, "%", 1}, {5, "%", 0}, {15, " V", 1}, {2, "\u00B0", 1}, {1, "", 0}};
  for (const auto& u : units) {
    EXPECT_EQ(EcuUnitDescr[u.row].Suffix, u.suffix) << u.row;
    EXPECT_EQ(EcuUnitDescr[u.row].Decimals, u.decimals) << u.row;
  }
  // Every channel's unit set stays inside the unit table.
  for (const auto& p : EcuParamDescr) EXPECT_EQ(p.Units >> kUnitCount, 0) << p.Name;
}

TEST(Vocabulary, NamesAtBothEnds) {
  EXPECT_EQ(RunStateNames[0], "stopped");
  EXPECT_EQ(RunStateNames[4], "running");
  EXPECT_EQ(MapTitles[0], "");
  EXPECT_EQ(MapColours[0], 0u);
  EXPECT_EQ(MapTitles[6], "Ignition map - MAP");
  EXPECT_EQ(MapTitles[17], "VTech Fuel map");
  EXPECT_EQ(MapColours[17], 0xFEC9A5u);
  EXPECT_EQ(AnalogInputNames[15], "Internal temp");
  EXPECT_EQ(OutputFunctionNames[12], "Main Power Relay");
}

TEST(Vocabulary, PerModelTables) {
  struct Case {
    int model;
    std::size_t outputs;
    int analog;
    std::size_t pinRows;
    int digital;
  } cases[] = {{3, 14, 12, 12, 4}, {4, 14, 12, 12, 4}, {5, 6, 8, 9, 2},
               {6, 30, 16, 16, 6}, {7, 6, 9, 9, 3},    {8, 0, 5, 5, 4}};
  for (const auto& c : cases) {
    EXPECT_EQ(OutputDrivers(c.model).size(), c.outputs) << c.model;
    EXPECT_EQ(AnalogInputCount(c.model), c.analog) << c.model;
    EXPECT_EQ(AnalogInputPinTable(c.model).size(), c.pinRows) << c.model;
    EXPECT_EQ(DigitalInputCount(c.model), c.digital) << c.model;
    EXPECT_LE(static_cast<std::size_t>(c.digital), DigitalInputTable(c.model).size());
  }
  EXPECT_TRUE(OutputDrivers(2).empty());

  auto pins8 = AnalogInputPinTable(8);
  EXPECT_EQ(std::vector<std::string_view>(pins8.begin(), pins8.end()),
            (std::vector<std::string_view>{"", "", "", "2a", ""}));
  auto dig8 = DigitalInputTable(8);
  EXPECT_EQ(dig8[0].Name, "Crank +");
  EXPECT_EQ(dig8[1].Name, "Crank -");
  EXPECT_EQ(dig8[3].Pin, "3a");
  EXPECT_FALSE(dig8[2].Digital);

  EXPECT_EQ(OutputDrivers(5)[5].Link, 4);
  EXPECT_EQ(OutputDrivers(6)[27].Name, "HL5A4");
  EXPECT_EQ(OutputDrivers(6)[27].Link, 14);
  EXPECT_FALSE(OutputDrivers(6)[25].Flag2);    // HL5A2
  EXPECT_TRUE(OutputDrivers(6)[29].HighSide);  // Stepper
  EXPECT_EQ(OutputDrivers(3)[12].Name, "HB5A2");
  EXPECT_TRUE(OutputDrivers(3)[12].Flag2);
  EXPECT_EQ(AnalogInputPinTable(6)[13], "B19");
  EXPECT_EQ(DigitalInputTable(4)[1].Pin, "B15-16");
  EXPECT_TRUE(DigitalInputTable(4)[1].Sensor);
}

}  // namespace
}  // namespace ruz
