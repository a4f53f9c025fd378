/*
 * Checks the ECU vocabulary tables against values written out by hand: channel descriptions, unit
 * suffixes and decimal counts, name lists, map titles and colours, and, for each model, the output
 * drivers, analogue input pins and digital inputs. Each test builds its expected rows locally,
 * walks the real table by index or by iteration, and compares field by field. The index or model
 * number goes to the failure message, so a changed entry points at its row. Tables that hold
 * structs are flattened into tuples or string_view vectors, so a whole table compares in one
 * assertion and prints on failure.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "ecu/model/ECUTypes.h"

namespace ruz {
namespace {

using Names = std::vector<std::string_view>;

// Every entry of every table, written down from the ECU family's
// documentation, not from the tables themselves.

std::uint16_t UnitSet(std::initializer_list<int> units) {
  // Sets bit u for each index in the list; for example {6, 7} gives 0x00C0. An index of 16 or more
  // shifts past 16 bits and is lost in the cast.
  std::uint16_t set = 0;
  for (int u : units) set = static_cast<std::uint16_t>(set | (1u << u));
  return set;
}

TEST(Vocabulary, EveryChannel) {
  struct Row {
    std::string_view name;
    std::uint16_t units;
    float min, max;
  };
  // The array has kChannelCount elements, so extra rows fail to compile; missing rows would be
  // empty and would fail the name check.
  const Row rows[kChannelCount] = {
      {"None", 0, 0, 0},
      {"State", 0, 0, 4},
      {"RPM", UnitSet({1}), 0, 10000},
      {"Ignition timing", UnitSet({2}), -20, 90},
      {"Ignition charge", UnitSet({4, 5}), 0, 10},
      {"Injection timing", UnitSet({2}), -180, 180},
      {"Injection time", UnitSet({4, 5}), 0, 20},
      {"Coolant temp.", UnitSet({6, 7}), 0, 125},
      {"Oil temp.", UnitSet({6, 7}), 0, 125},
      {"Intake temp.", UnitSet({6, 7}), 0, 100},
      {"Exhaust temp.", UnitSet({6, 7}), 0, 500},
      {"TPS", UnitSet({0, 3}), 0, 100},
      {"PPS", UnitSet({0, 3}), 0, 100},
      {"MAP", UnitSet({0, 8, 9, 10, 11}), 0, 5},
      {"Boost pressure", UnitSet({0, 8, 9, 10, 11}), 0, 5},
      {"Boost temp.", UnitSet({6, 7}), 0, 100},
      {"Fuel pressure", UnitSet({0, 8, 9, 10, 11}), 0, 100},
      {"Oxygen", UnitSet({0, 12, 13, 14}), 0, 1000},
      {"Battery Volt.", UnitSet({15}), 0, 16},
      {"O2 compensat.", UnitSet({3}), -20, 20},
      {"Fuel temp.", UnitSet({6, 7}), -40, 150},
      {"Atm. Pressure", UnitSet({0, 8, 10}), 0, 2},
      {"Sec. Inj. time", UnitSet({4, 5}), 0, 20},
      {"Cam phase", UnitSet({2}), -360, 360},
      {"Throttle drive", UnitSet({3}), 0, 100},
      {"Internal temp.", UnitSet({6, 7}), -40, 100},
      {"Active map", UnitSet({12}), 0, 1},
      {"Pickup ampl.", UnitSet({0}), 0, 100},
  };
  // SCOPED_TRACE adds the channel index to all four checks in one pass instead of streaming it
  // into each.
  for (int i = 0; i < kChannelCount; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(EcuParamDescr[i].Name, rows[i].name);
    EXPECT_EQ(EcuParamDescr[i].Units, rows[i].units);
    // Exact float equality holds because both sides come from the same decimal literals.
    EXPECT_EQ(EcuParamDescr[i].Min, rows[i].min);
    EXPECT_EQ(EcuParamDescr[i].Max, rows[i].max);
  }
}

TEST(Vocabulary, EveryUnit) {
  // Each pair is a suffix and its decimal count; entries 0 and 15 share the suffix " V" but use 3
  // and 1 decimals.
  const std::pair<std::string_view, int> rows[kUnitCount] = {
      {" V", 3},      {"", 0},        {"\u00B0", 1}, {"%", 1},     {" ms", 2},  {"%", 0},
      {"\u00B0C", 0}, {"\u00B0F", 0}, {" bar", 3},   {" barg", 3}, {" psi", 1}, {" psig", 1},
      {" A/F", 1},    {" lamb", 2},   {" phi", 2},   {" V", 1},
  };
  for (int u = 0; u < kUnitCount; ++u) {
    EXPECT_EQ(EcuUnitDescr[u].Suffix, rows[u].first) << u;
    EXPECT_EQ(EcuUnitDescr[u].Decimals, rows[u].second) << u;
  }
}

TEST(Vocabulary, EveryName) {
  // Comparing as vectors checks order and count as well as each name.
  EXPECT_EQ(Names(RunStateNames.begin(), RunStateNames.end()),
            (Names{"stopped", "stalled", "acquiring", "starting", "running"}));
  EXPECT_EQ(Names(AnalogInputNames.begin(), AnalogInputNames.end()),
            (Names{"MAP", "TPS", "Pedal Pos.", "Coolant Temp.", "Intake air temp.", "MST",
                   "Exhaust temp.", "Oil Temp.", "Oxygen", "Boost pres.", "Boost temp.",
                   "Fuel pressure", "Fuel temp.", "Battery", "Atm pressure", "Internal temp"}));
  EXPECT_EQ(Names(OutputFunctionNames.begin(), OutputFunctionNames.end()),
            (Names{"Idle valve", "Cooling fan", "Fuel pump", "Coolant overtemp indicator", "VTech",
                   "Vanos", "Upshift light", "Downshift light", "Tach", "Throttle", "TC Clutch",
                   "AC Clutch", "Main Power Relay"}));
}

TEST(Vocabulary, EveryMapTitleAndColour) {
  // Index 0 has an empty title and colour 0; entry 10 also has colour 0 with a non-empty title.
  const std::pair<std::string_view, std::uint32_t> rows[kMapIdCount] = {
      {"", 0x000000},
      {"Fuel map - MAP", 0xFAFEA5},
      {"Fuel map - TPS", 0xFAFEA5},
      {"Injection phase", 0xFFDEDF},
      {"Fuel enrichment vs Coolant Temp", 0xDEFFD2},
      {"Idle vs Coolant Temp", 0xDF7E62},
      {"Ignition map - MAP", 0xD9D9FD},
      {"Throttle linearizer", 0xFFFFF9},
      {"Governor expander", 0xFFFFF9},
      {"Ignition map - TPS", 0xD8FEFD},
      {"IAT Fuel Compensation", 0x000000},
      {"Fuel Pressure Compensation", 0xDEFFD2},
      {"Startup Batch Injection", 0xDEFFD2},
      {"Startup Fuel Enrichment", 0xDEFFD2},
      {"Idle Valve Position vs Coolant Temp", 0xDA8072},
      {"Injection Stage ratio", 0xFAFEA5},
      {"Cam Phase Index", 0xEFB4B8},
      {"VTech Fuel map", 0xFEC9A5},
  };
  for (int id = 0; id < kMapIdCount; ++id) {
    EXPECT_EQ(MapTitles[id], rows[id].first) << id;
    EXPECT_EQ(MapColours[id], rows[id].second) << id;
  }
}

using Driver = std::tuple<std::string_view, std::string_view, bool, float, bool, std::int32_t>;

// Each TOutputData becomes a tuple of name, pin, side, current, Flag2 and Link, so a model's whole
// driver list compares and prints at once.
std::vector<Driver> DriversOf(int model) {
  std::vector<Driver> out;
  for (const TOutputData& d : OutputDrivers(model))
    out.emplace_back(d.Name, d.Pin, d.HighSide, d.Current, d.Flag2, d.Link);
  return out;
}

TEST(Vocabulary, EveryModelsOutputDrivers) {
  // H and L only make the table rows shorter; they stand for the HighSide flag.
  constexpr bool H = true;   // high-side or bridge
  constexpr bool L = false;  // low-side or injector
  // Models 3 and 4 must give the very same driver list.
  const std::vector<Driver> models34 = {
      {"HL0", "A19", H, 0.5f, false, -1},  {"HL1", "A20", H, 0.5f, false, -1},
      {"LS0", "B25", L, 0.5f, false, -1},  {"LS1", "B26", L, 0.5f, false, -1},
      {"LS2", "B27", L, 0.5f, false, -1},  {"LS3", "B28", L, 0.5f, false, -1},
      {"LS4", "A21", L, 0.5f, false, -1},  {"LS5", "A22", L, 0.5f, false, -1},
      {"LS6", "A23", L, 0.5f, false, -1},  {"LS7", "A24", L, 0.5f, false, -1},
      {"HB5A0", "A30", H, 5.0f, true, -1}, {"HB5A1", "A29", H, 5.0f, false, -1},
      {"HB5A2", "A32", H, 5.0f, true, -1}, {"HB5A3", "A31", H, 5.0f, false, -1},
  };
  EXPECT_EQ(DriversOf(3), models34);
  EXPECT_EQ(DriversOf(4), models34);
  // In model 5 only HB5A2 has a Link (4); every other row uses -1.
  EXPECT_EQ(DriversOf(5), (std::vector<Driver>{
                              {"LS1", "31", L, 0.5f, true, -1},
                              {"LS2", "30", L, 0.5f, true, -1},
                              {"LS3", "29", L, 0.5f, true, -1},
                              {"LS4", "28", L, 0.5f, true, -1},
                              {"HB5A1", "33", H, 5.0f, true, -1},
                              {"HB5A2", "32", H, 5.0f, true, 4},
                          }));
  // Model 6 has 30 drivers; the last two have pin "--", and HL5A4 is the only one with a Link
  // (14).
  EXPECT_EQ(DriversOf(6),
            (std::vector<Driver>{
                {"Inj1", "A1", L, 5.0f, true, -1},    {"Inj2", "A2", L, 5.0f, true, -1},
                {"Inj3", "A3", L, 5.0f, true, -1},    {"Inj4", "A4", L, 5.0f, true, -1},
                {"Inj5", "A5", L, 5.0f, true, -1},    {"Inj6", "A6", L, 5.0f, true, -1},
                {"Inj7", "A13", L, 5.0f, true, -1},   {"Inj8", "A14", L, 5.0f, true, -1},
                {"Inj9", "A15", L, 5.0f, true, -1},   {"Inj10", "A16", L, 5.0f, true, -1},
                {"Inj11", "A17", L, 5.0f, true, -1},  {"Inj12", "A18", L, 5.0f, true, -1},
                {"LS1", "B25", L, 0.5f, true, -1},    {"LS2", "B26", L, 0.5f, true, -1},
                {"LS3", "B27", L, 0.5f, true, -1},    {"LS4", "B28", L, 0.5f, true, -1},
                {"LS5", "A24", L, 0.5f, false, -1},   {"LS6", "A33", L, 0.5f, false, -1},
                {"LS7", "B20", L, 0.5f, false, -1},   {"LS8", "B33", L, 0.5f, false, -1},
                {"HL1A1", "A19", H, 0.5f, false, -1}, {"HL1A2", "A20", H, 0.5f, true, -1},
                {"HL1A3", "A7", H, 0.5f, true, -1},   {"HL1A4", "A8", H, 0.5f, true, -1},
                {"HL5A1", "A29", H, 5.0f, true, -1},  {"HL5A2", "A30", H, 5.0f, false, -1},
                {"HL5A3", "A31", H, 5.0f, true, -1},  {"HL5A4", "A32", H, 5.0f, true, 14},
                {"MFS", "--", H, 5.0f, true, -1},     {"Stepper", "--", H, 5.0f, true, -1},
            }));
  // Model 7 has 8 A for INJ and PWM_LS and 0.5 A for the four LS outputs.
  EXPECT_EQ(DriversOf(7), (std::vector<Driver>{
                              {"INJ", "7", L, 8.0f, true, -1},
                              {"PWM_LS", "8", L, 8.0f, true, -1},
                              {"LS1", "1", L, 0.5f, true, -1},
                              {"LS2", "2", L, 0.5f, true, -1},
                              {"LS3", "3", L, 0.5f, true, -1},
                              {"LS4", "4", L, 0.5f, true, -1},
                          }));
  // Models 2 and 8 have no output drivers at all.
  for (int model : {2, 8}) EXPECT_TRUE(DriversOf(model).empty()) << model;
}

TEST(Vocabulary, EveryModelsAnalogueInputPins) {
  struct Case {
    int model;
    int count;
    Names pins;  // the whole table, unused trailing rows too
  };
  // The count can be smaller than the table: model 5 lists 9 pins but counts 8, model 8 lists 5
  // and counts 5, and model 3 has an empty name at index 8 among its 12.
  const Case cases[] = {
      {3, 12, {"B1", "B2", "B3", "B4", "B5", "B6", "B7", "B8", "", "B10-11", "B12", "B13"}},
      {4, 12, {"B1", "B2", "B3", "B4", "B5", "B6", "B7", "B8", "", "B10-11", "B12", "B13"}},
      {5, 8, {"23", "22", "21", "20", "19", "18", "17", "16", ""}},
      {6,
       16,
       {"B1", "B2", "B3", "B4", "B5", "B6", "B7", "B8", "B9", "B10", "B11", "B12", "B13", "B19", "",
        ""}},
      {7, 9, {"16", "17", "18", "19", "20", "21", "12", "13", ""}},
      {8, 5, {"", "", "", "2a", ""}},
  };
  for (const Case& c : cases) {
    // The whole pin table is compared, trailing empty rows included, not only the first count
    // entries.
    const auto pins = AnalogInputPinTable(c.model);
    EXPECT_EQ(Names(pins.begin(), pins.end()), c.pins) << c.model;
    EXPECT_EQ(AnalogInputCount(c.model), c.count) << c.model;
  }
}

using Digital = std::tuple<std::string_view, std::string_view, bool, bool>;

TEST(Vocabulary, EveryModelsDigitalInputs) {
  struct Case {
    int model;
    int used;
    std::vector<Digital> rows;  // the whole table, unused rows too
  };
  // Models 3 and 4 share these eight rows, with digital and analogue cam and crank inputs listed
  // on separate rows.
  const std::vector<Digital> models34 = {
      {"Dig. Cam", "B19", true, false},   {"An. Cam", "B15-16", false, true},
      {"Dig. Crank", "B20", true, false}, {"An. Crank", "B17-18", false, true},
      {"Trigger1", "B21", false, false},  {"Trigger2", "B22", false, false},
      {"Start", "B23", false, false},     {"SwitchOn", "B24", false, false},
  };
  // The used count is separate from the row count: models 3 and 4 list eight rows but use 4, model
  // 5 uses 2 of 4, and model 8 uses all 4.
  const Case cases[] = {
      {3, 4, models34},
      {4, 4, models34},
      {5,
       2,
       {{"Cam sensor", "15", true, true},
        {"Crank sensor", "14", true, true},
        {"Dig1", "27", true, false},
        {"Dig2", "26", true, false}}},
      {6,
       6,
       {{"Cam sensor", "B15", true, true},
        {"Crank sensor", "B17", true, true},
        {"Dig1", "B21", true, false},
        {"Dig2", "B22", true, false},
        {"Dig3", "B23", true, false},
        {"Dig4", "B24", true, false}}},
      {7,
       3,
       {{"Crank sensor", "9", true, true},
        {"Dig1", "10", true, false},
        {"Dig2", "11", true, false}}},
      {8,
       4,
       {{"Crank +", "8", true, false},
        {"Crank -", "8", true, false},
        {"Enable*", "6", false, false},
        {"EStop*", "3a", false, false}}},
  };
  for (const Case& c : cases) {
    std::vector<Digital> rows;
    // Name, pin and the Digital and Sensor flags go into a tuple, so the table compares row by row
    // with readable output.
    for (const TDigitalInputData& d : DigitalInputTable(c.model))
      rows.emplace_back(d.Name, d.Pin, d.Digital, d.Sensor);
    EXPECT_EQ(rows, c.rows) << c.model;
    EXPECT_EQ(DigitalInputCount(c.model), c.used) << c.model;
  }
}

}  // namespace
}  // namespace ruz
