/*
 * Static lookup tables for the ECU: channel descriptions with unit bit masks, unit labels, and
 * names for run states, maps, analog inputs and output functions. Per-model tables list output
 * drivers, analog input pin labels and digital inputs. Several of the name tables are indexed by
 * header enumerations, whose last members are tied to the table sizes by static_asserts. Each
 * per-model function picks one fixed array by model number and gives an empty result for a model
 * without one.
 */
#include "ecu/model/ECUTypes.h"

namespace ruz {

namespace {
// Packs the listed bit numbers into a 16-bit mask at compile time: U({4, 5}) is 0x0030 and U({0,
// 3}) is 0x0009. Bit numbers must stay within 0 to 15 to fit the mask.
constexpr std::uint16_t U(std::initializer_list<int> bits) {
  std::uint16_t set = 0;
  for (int b : bits) set = static_cast<std::uint16_t>(set | (1u << b));
  return set;
}
}  // namespace

// One row per channel, in the order of the channel enumeration, ending at chPickupAmplitude. The
// mask bit numbers used here run 0 to 15, the same range as the rows of EcuUnitDescr, and the None
// and State rows carry an empty mask. A std::array initializer shorter than kChannelCount still
// compiles and value-initializes the trailing rows, so a new channel needs a row here as well as
// an enumerator.
const std::array<TEcuParamDescr, kChannelCount> EcuParamDescr = {{
    {"None", 0, 0, 0},
    {"State", 0, 0, 4},
    {"RPM", U({1}), 0, 10000},
    {"Ignition timing", U({2}), -20, 90},
    {"Ignition charge", U({4, 5}), 0, 10},
    {"Injection timing", U({2}), -180, 180},
    {"Injection time", U({4, 5}), 0, 20},
    {"Coolant temp.", U({6, 7}), 0, 125},
    {"Oil temp.", U({6, 7}), 0, 125},
    {"Intake temp.", U({6, 7}), 0, 100},
    {"Exhaust temp.", U({6, 7}), 0, 500},
    {"TPS", U({0, 3}), 0, 100},
    {"PPS", U({0, 3}), 0, 100},
    {"MAP", U({0, 8, 9, 10, 11}), 0, 5},
    {"Boost pressure", U({0, 8, 9, 10, 11}), 0, 5},
    {"Boost temp.", U({6, 7}), 0, 100},
    {"Fuel pressure", U({0, 8, 9, 10, 11}), 0, 100},
    {"Oxygen", U({0, 12, 13, 14}), 0, 1000},
    {"Battery Volt.", U({15}), 0, 16},
    {"O2 compensat.", U({3}), -20, 20},
    {"Fuel temp.", U({6, 7}), -40, 150},
    {"Atm. Pressure", U({0, 8, 10}), 0, 2},
    {"Sec. Inj. time", U({4, 5}), 0, 20},
    {"Cam phase", U({2}), -360, 360},
    {"Throttle drive", U({3}), 0, 100},
    {"Internal temp.", U({6, 7}), -40, 100},
    {"Active map", U({12}), 0, 1},
    {"Pickup ampl.", U({0}), 0, 100},
}};

// Rows follow the unit enumeration ending at euBatteryVolts. The first and last rows share the
// label " V" but differ in their number, so only the index tells them apart.
const std::array<TEcuUnitDescr, kUnitCount> EcuUnitDescr = {{
    {" V", 3},
    {"", 0},
    {"\u00B0", 1},
    {"%", 1},
    {" ms", 2},
    {"%", 0},
    {"\u00B0C", 0},
    {"\u00B0F", 0},
    {" bar", 3},
    {" barg", 3},
    {" psi", 1},
    {" psig", 1},
    {" A/F", 1},
    {" lamb", 2},
    {" phi", 2},
    {" V", 1},
}};

// Ordered as the run-state enumeration, with rsRunning last.
const std::array<std::string_view, kRunStateCount> RunStateNames = {
    "stopped", "stalled", "acquiring", "starting", "running"};

// Indexed by map id, with entry 0 an empty title. Unlike the channel and unit tables, no
// static_assert here checks this order, so titles must be kept in the order of the map ids by
// hand.
const std::array<std::string_view, kMapIdCount> MapTitles = {
    "",
    "Fuel map - MAP",
    "Fuel map - TPS",
    "Injection phase",
    "Fuel enrichment vs Coolant Temp",
    "Idle vs Coolant Temp",
    "Ignition map - MAP",
    "Throttle linearizer",
    "Governor expander",
    "Ignition map - TPS",
    "IAT Fuel Compensation",
    "Fuel Pressure Compensation",
    "Startup Batch Injection",
    "Startup Fuel Enrichment",
    "Idle Valve Position vs Coolant Temp",
    "Injection Stage ratio",
    "Cam Phase Index",
    "VTech Fuel map",
};

// Parallel to MapTitles, one value per map id; entries 0 and 10 are 0.
const std::array<std::uint32_t, kMapIdCount> MapColours = {
    0x000000, 0xFAFEA5, 0xFAFEA5, 0xFFDEDF, 0xDEFFD2, 0xDF7E62, 0xD9D9FD, 0xFFFFF9, 0xFFFFF9,
    0xD8FEFD, 0x000000, 0xDEFFD2, 0xDEFFD2, 0xDEFFD2, 0xDA8072, 0xFAFEA5, 0xEFB4B8, 0xFEC9A5,
};

// Indexed by sensor slot; the last name matches ssInternalTemp, the last slot the static_assert
// below checks.
const std::array<std::string_view, kSensorSlotCount> AnalogInputNames = {
    "MAP",           "TPS",           "Pedal Pos.", "Coolant Temp.", "Intake air temp.",
    "MST",           "Exhaust temp.", "Oil Temp.",  "Oxygen",        "Boost pres.",
    "Boost temp.",   "Fuel pressure", "Fuel temp.", "Battery",       "Atm pressure",
    "Internal temp",
};

// Indexed by output function, ending at ofMainPowerRelay.
const std::array<std::string_view, kOutputFunctionCount> OutputFunctionNames = {
    "Idle valve",
    "Cooling fan",
    "Fuel pump",
    "Coolant overtemp indicator",
    "VTech",
    "Vanos",
    "Upshift light",
    "Downshift light",
    "Tach",
    "Throttle",
    "TC Clutch",
    "AC Clutch",
    "Main Power Relay",
};

// The enumerations in the header name the rows of the tables above.
static_assert(chPickupAmplitude + 1 == kChannelCount);
static_assert(euBatteryVolts + 1 == kUnitCount);
static_assert(rsRunning + 1 == kRunStateCount);
static_assert(ssInternalTemp + 1 == kSensorSlotCount);
static_assert(ofMainPowerRelay + 1 == kOutputFunctionCount);

namespace {
// Output drivers shared by models 3 and 4. In every per-model output table the last field is -1,
// except for HB5A2 of model 5, which holds 4, and HL5A4 of model 6, which holds 14.
constexpr TOutputData kOutputs34[] = {
    {"HL0", "A19", true, 0.5f, false, -1},  {"HL1", "A20", true, 0.5f, false, -1},
    {"LS0", "B25", false, 0.5f, false, -1}, {"LS1", "B26", false, 0.5f, false, -1},
    {"LS2", "B27", false, 0.5f, false, -1}, {"LS3", "B28", false, 0.5f, false, -1},
    {"LS4", "A21", false, 0.5f, false, -1}, {"LS5", "A22", false, 0.5f, false, -1},
    {"LS6", "A23", false, 0.5f, false, -1}, {"LS7", "A24", false, 0.5f, false, -1},
    {"HB5A0", "A30", true, 5.0f, true, -1}, {"HB5A1", "A29", true, 5.0f, false, -1},
    {"HB5A2", "A32", true, 5.0f, true, -1}, {"HB5A3", "A31", true, 5.0f, false, -1},
};

constexpr TOutputData kOutputs5[] = {
    {"LS1", "31", false, 0.5f, true, -1},  {"LS2", "30", false, 0.5f, true, -1},
    {"LS3", "29", false, 0.5f, true, -1},  {"LS4", "28", false, 0.5f, true, -1},
    {"HB5A1", "33", true, 5.0f, true, -1}, {"HB5A2", "32", true, 5.0f, true, 4},
};

// Model 6 has 30 drivers, and the last two carry the pin text "--".
constexpr TOutputData kOutputs6[] = {
    {"Inj1", "A1", false, 5.0f, true, -1},   {"Inj2", "A2", false, 5.0f, true, -1},
    {"Inj3", "A3", false, 5.0f, true, -1},   {"Inj4", "A4", false, 5.0f, true, -1},
    {"Inj5", "A5", false, 5.0f, true, -1},   {"Inj6", "A6", false, 5.0f, true, -1},
    {"Inj7", "A13", false, 5.0f, true, -1},  {"Inj8", "A14", false, 5.0f, true, -1},
    {"Inj9", "A15", false, 5.0f, true, -1},  {"Inj10", "A16", false, 5.0f, true, -1},
    {"Inj11", "A17", false, 5.0f, true, -1}, {"Inj12", "A18", false, 5.0f, true, -1},
    {"LS1", "B25", false, 0.5f, true, -1},   {"LS2", "B26", false, 0.5f, true, -1},
    {"LS3", "B27", false, 0.5f, true, -1},   {"LS4", "B28", false, 0.5f, true, -1},
    {"LS5", "A24", false, 0.5f, false, -1},  {"LS6", "A33", false, 0.5f, false, -1},
    {"LS7", "B20", false, 0.5f, false, -1},  {"LS8", "B33", false, 0.5f, false, -1},
    {"HL1A1", "A19", true, 0.5f, false, -1}, {"HL1A2", "A20", true, 0.5f, true, -1},
    {"HL1A3", "A7", true, 0.5f, true, -1},   {"HL1A4", "A8", true, 0.5f, true, -1},
    {"HL5A1", "A29", true, 5.0f, true, -1},  {"HL5A2", "A30", true, 5.0f, false, -1},
    {"HL5A3", "A31", true, 5.0f, true, -1},  {"HL5A4", "A32", true, 5.0f, true, 14},
    {"MFS", "--", true, 5.0f, true, -1},     {"Stepper", "--", true, 5.0f, true, -1},
};

constexpr TOutputData kOutputs7[] = {
    {"INJ", "7", false, 8.0f, true, -1}, {"PWM_LS", "8", false, 8.0f, true, -1},
    {"LS1", "1", false, 0.5f, true, -1}, {"LS2", "2", false, 0.5f, true, -1},
    {"LS3", "3", false, 0.5f, true, -1}, {"LS4", "4", false, 0.5f, true, -1},
};

// Analog pin labels by input index for models 3 and 4. An entry may be empty, as index 8 is here,
// and one label may cover a range, as "B10-11" does.
constexpr std::string_view kPins34[] = {"B1", "B2", "B3", "B4",     "B5",  "B6",
                                        "B7", "B8", "",   "B10-11", "B12", "B13"};
constexpr std::string_view kPins5[] = {"23", "22", "21", "20", "19", "18", "17", "16", ""};
constexpr std::string_view kPins6[] = {"B1", "B2",  "B3",  "B4",  "B5",  "B6",  "B7", "B8",
                                       "B9", "B10", "B11", "B12", "B13", "B19", "",   ""};
constexpr std::string_view kPins7[] = {"16", "17", "18", "19", "20", "21", "12", "13", ""};
// Model 8 has five analog entries, and only index 3 carries a label.
constexpr std::string_view kPins8[] = {"", "", "", "2a", ""};

// Digital inputs for models 3 and 4, eight rows in all.
constexpr TDigitalInputData kDigital34[] = {
    {"Dig. Cam", "B19", true, false},   {"An. Cam", "B15-16", false, true},
    {"Dig. Crank", "B20", true, false}, {"An. Crank", "B17-18", false, true},
    {"Trigger1", "B21", false, false},  {"Trigger2", "B22", false, false},
    {"Start", "B23", false, false},     {"SwitchOn", "B24", false, false},
};
constexpr TDigitalInputData kDigital5[] = {
    {"Cam sensor", "15", true, true},
    {"Crank sensor", "14", true, true},
    {"Dig1", "27", true, false},
    {"Dig2", "26", true, false},
};
constexpr TDigitalInputData kDigital6[] = {
    {"Cam sensor", "B15", true, true}, {"Crank sensor", "B17", true, true},
    {"Dig1", "B21", true, false},      {"Dig2", "B22", true, false},
    {"Dig3", "B23", true, false},      {"Dig4", "B24", true, false},
};
constexpr TDigitalInputData kDigital7[] = {
    {"Crank sensor", "9", true, true},
    {"Dig1", "10", true, false},
    {"Dig2", "11", true, false},
};
// Model 8 lists "Crank +" and "Crank -" with the same pin text "8".
constexpr TDigitalInputData kDigital8[] = {
    {"Crank +", "8", true, false},
    {"Crank -", "8", true, false},
    {"Enable*", "6", false, false},
    {"EStop*", "3a", false, false},
};
}  // namespace

// Models 3 and 4 share one table. Model 8 and any unknown model get an empty list, even though
// model 8 has analog pin and digital-input tables.
TOutputDatas OutputDrivers(int model) {
  switch (model) {
    case 3:
    case 4:
      return kOutputs34;
    case 5:
      return kOutputs5;
    case 6:
      return kOutputs6;
    case 7:
      return kOutputs7;
    default:
      return {};
  }
}

// Returns a span over a static array, so the view stays valid after the call. Models outside 3 to
// 8 get an empty span.
std::span<const std::string_view> AnalogInputPinTable(int model) {
  switch (model) {
    case 3:
    case 4:
      return kPins34;
    case 5:
      return kPins5;
    case 6:
      return kPins6;
    case 7:
      return kPins7;
    case 8:
      return kPins8;
    default:
      return {};
  }
}

// Returns 0 for the same models that get an empty span from AnalogInputPinTable.
int AnalogInputCount(int model) {
  switch (model) {
    case 3:
    case 4:
      return 12;
    case 5:
      return 8;
    case 6:
      return 16;
    case 7:
      return 9;
    case 8:
      return 5;
    default:
      return 0;
  }
}

TDigitalInputDatas DigitalInputTable(int model) {
  switch (model) {
    case 3:
    case 4:
      return kDigital34;
    case 5:
      return kDigital5;
    case 6:
      return kDigital6;
    case 7:
      return kDigital7;
    case 8:
      return kDigital8;
    default:
      return {};
  }
}

// These counts are not the table lengths for models 3 to 5. kDigital34 has 8 rows against a count
// of 4, and kDigital5 has 4 rows against 2, so the count cannot stand in for the size of
// DigitalInputTable.
int DigitalInputCount(int model) {
  switch (model) {
    case 3:
    case 4:
      return 4;
    case 5:
      return 2;
    case 6:
      return 6;
    case 7:
      return 3;
    case 8:
      return 4;
    default:
      return 0;
  }
}

}  // namespace ruz
