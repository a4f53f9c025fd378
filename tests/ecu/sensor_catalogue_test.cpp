/*
 * Checks the built-in sensor catalogue against a hand-written expected list, entry by entry: name,
 * input-kind bitmask, sensor class and the volt or resistance curve points. CheckCatalogue
 * compares by position, so the catalogue's order is part of what is tested. The same check runs on
 * the catalogue text parsed under a decimal-comma locale, so number parsing must not follow the
 * process locale. The last test covers lookup by name, class and kind parsing, incomplete lines
 * that still count as entries, and the exceptions raised by malformed curve text.
 */
#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/Exception.h"
#include "ecu/model/ZazSensors.h"
#include "sim/LocaleScope.h"

namespace ruz {
namespace {

// Sets bit k of the mask for each listed kind. A repeated kind sets its bit once, and an empty
// list gives 0; for example, kinds 0 and 2 give 0b101, which is 5.
TInputKinds Kinds(std::initializer_list<int> kinds) {
  TInputKinds set = 0;
  for (int k : kinds) set = static_cast<TInputKinds>(set | (1u << k));
  return set;
}

// Every entry with every point, as the sensors' data sheets give them:
// (raw, value) for a volt curve, (degrees Celsius, ohms) for a thermistor.
struct Entry {
  std::string_view name;
  TInputKinds kinds;
  TSensorClass cls;
  // Filled only for Volt entries; CheckCatalogue compares it with VoltCurve as (Raw, Value) pairs.
  std::vector<std::pair<int, float>> volt;
  // Filled only for Res entries; compared with ResCurve as (Temperature, Resistance) pairs.
  std::vector<std::pair<float, float>> res;
};

std::vector<Entry> Expected() {
  using C = TSensorClass;
  // Shared by three resistive entries, so one edit here changes what all three expect; resistance
  // falls as temperature rises, from 48153 ohms at -40 to 85.45 at 130.
  const std::vector<std::pair<float, float>> curveA = {
      {-40, 48153}, {-30, 26855},  {-20, 15614},  {-10, 9426},    {0, 5887},      {10, 3791},
      {20, 2511},   {30, 1715.4f}, {40, 1199.6f}, {50, 851.1f},   {60, 612.3f},   {70, 446.3f},
      {80, 329.5f}, {90, 246.2f},  {100, 186},    {110, 142.08f}, {120, 109.65f}, {130, 85.45f}};
  // Entries that accept only some of these kinds spell out their own set with Kinds.
  const TInputKinds temps = Kinds({ikECT, ikIAT, ikMST, ikFuelTemp, ikBoostTemp});
  const TInputKinds pressures = Kinds({ikMAP, ikBoostPressure, ikAtmPressure});
  // Position i here must match position i of the catalogue. Values such as 1.34f are compared as
  // exact floats, so the parser must produce the same float the compiler does.
  return {
      {"Ford EF-F6AF", temps, C::Res, {}, {{-40, 925021}, {-30, 496051}, {-20, 276959},
                                           {-10, 160313}, {0, 95851},    {10, 58987},
                                           {20, 37340},   {30, 24253},   {40, 16113},
                                           {50, 10926},   {60, 7548},    {70, 5335},
                                           {80, 3837},    {90, 2804},    {100, 2080},
                                           {110, 1364},   {120, 1191},   {130, 918},
                                           {140, 715},    {150, 563}}},
      {"Denso TN079800", pressures, C::Volt, {{32, 0}, {800, 1.34f}}, {}},
      {"GM MAP", Kinds({ikMAP, ikAtmPressure}), C::Volt, {{32, 0}, {1023, 1.029f}}, {}},
      {"GM MAP 3bar", pressures, C::Volt, {{0, -0.0345f}, {1023, 3.069f}}, {}},
      {"GM MAP 2bar", pressures, C::Volt, {{4, 0.014f}, {1004, 1.917f}}, {}},
      {"Potentiometer", Kinds({ikTPS, ikPPS}), C::Proportional, {}, {}},
      {"Bosch Throttle Body", Kinds({ikTPS}), C::Volt, {{0, -12}, {1024, 108.5f}}, {}},
      {"Bosch TMAP-P", pressures, C::Volt, {{82, 0.2f}, {953, 2.5f}}, {}},
      {"Bosch TMAP-P1Bar", Kinds({ikMAP, ikAtmPressure}), C::Volt, {{82, 0.1f}, {952, 1.15f}}, {}},
      {"Bosch TMAP-T", Kinds({ikIAT, ikBoostTemp}), C::Res, {}, curveA},
      {"Ford F8AF",
       Kinds({ikBoostPressure, ikFuelPressure, ikAtmPressure}),
       C::Volt,
       {{0, -0.29f}, {1024, 12.63f}},
       {}},
      {"EControls UEGO", Kinds({ikO2}), C::Volt, {{10, 1.0f}, {921, 0}}, {}},
      {"Haltech-GM ECT", temps, C::Res, {}, curveA},
      {"Honda Temp", Kinds({ikIAT, ikECT, ikFuelTemp, ikBoostTemp}), C::Res, {}, curveA},
      {"BAT", Kinds({ikBatVolt}), C::Proportional, {}, {}},
      {"Volks VR6",
       temps,
       C::Res,
       {},
       {{-40, 21250},
        {-20, 10412},
        {0, 5102},
        {20, 2500},
        {30, 1750},
        {40, 1250},
        {50, 900},
        {60, 600},
        {70, 434},
        {80, 325},
        {90, 250},
        {100, 175},
        {110, 122},
        {120, 86}}},
      {"GM Temp sensor",
       temps,
       C::Res,
       {},
       {{-40, 109400},
        {-30, 54472},
        {-20, 28651},
        {-10, 15824},
        {0, 9129},
        {10, 5475},
        {20, 3400},
        {30, 2179},
        {40, 1436},
        {50, 972},
        {60, 673},
        {70, 476.4f},
        {80, 343.8f},
        {90, 252.6f},
        {100, 188.69f},
        {110, 143.11f},
        {120, 110.08f},
        {130, 85.78f}}},
      {"AEM 100psi",
       Kinds({ikFuelPressure, ikAtmPressure}),
       C::Volt,
       {{0, -0.85f}, {1023, 7.645f}},
       {}},
      {"TQ9M",
       Kinds({ikECT, ikIAT, ikMST, ikBoostTemp}),
       C::Res,
       {},
       {{-40, 44657},
        {-30, 25388},
        {-20, 14961},
        {-10, 9133},
        {0, 5716},
        {10, 3682},
        {20, 2437},
        {30, 1651},
        {40, 1143},
        {50, 807},
        {60, 582},
        {70, 426},
        {80, 318},
        {90, 240},
        {100, 183},
        {110, 142},
        {120, 111}}},
      {"MCP9700", Kinds({ikInternalTemp}), C::Volt, {{0, -50}, {512, 200}}, {}},
      {"AEM WBO2",
       Kinds({ikO2}),
       C::Volt,
       {{102, 1.729f},
        {232, 1.47f},
        {361, 1.28f},
        {490, 1.13f},
        {620, 1.014f},
        {749, 0.912f},
        {878, 0.84f},
        {1008, 0.774f}},
       {}},
  };
}

void CheckCatalogue(const std::vector<SensorInfo>& cat) {
  const std::vector<Entry> expected = Expected();
  // ASSERT rather than EXPECT stops the helper before the indexed loop could read past the shorter
  // vector.
  ASSERT_EQ(cat.size(), expected.size());
  for (std::size_t i = 0; i < cat.size(); ++i) {
    const Entry& e = expected[i];
    SCOPED_TRACE(e.name);
    EXPECT_EQ(cat[i].Name, e.name);
    EXPECT_EQ(cat[i].Kinds, e.kinds);
    EXPECT_EQ(cat[i].Class, e.cls);
    std::vector<std::pair<int, float>> volt;
    // Curves are flattened to plain pairs, so a whole curve compares in one EXPECT_EQ and a
    // failure prints both lists.
    for (const TVoltPoint& p : cat[i].VoltCurve) volt.emplace_back(p.Raw, p.Value);
    EXPECT_EQ(volt, e.volt);
    std::vector<std::pair<float, float>> res;
    for (const TResPoint& p : cat[i].ResCurve) res.emplace_back(p.Temperature, p.Resistance);
    EXPECT_EQ(res, e.res);
  }
}

TEST(SensorCatalogue, BuiltInCatalogueParses) { CheckCatalogue(SensorCatalogue()); }

TEST(SensorCatalogue, ParsesTheSameUnderADecimalCommaLocale) {
  std::vector<SensorInfo> cat;
  {
    // The locale is switched only for the parse; the scope closes before CheckCatalogue, so only
    // the loading sees decimal commas.
    sim::LocaleScope german;
    if (!german.ok()) GTEST_SKIP() << "no de_DE locale on this machine";
    // The same embedded text is parsed again; a float parse that followed this locale would stop
    // at the point in values like 1.34 or fail outright.
    cat = LoadSensorCatalogue(kSensorCatalogueText);
  }
  CheckCatalogue(cat);
}

TEST(SensorCatalogue, LookupAndParserRules) {
  // An unknown name gives nullptr rather than raising.
  EXPECT_EQ(CreateSensorByName(nullptr, "No such sensor", 0, 0), nullptr);
  EXPECT_EQ(CreateSensorByName(nullptr, "bat", 0, 0), nullptr);  // names are case-sensitive
  auto tps = CreateSensorByName(nullptr, "Bosch Throttle Body", 1, 0);
  ASSERT_TRUE(tps);
  EXPECT_EQ(tps->Name(), "Bosch Throttle Body");
  EXPECT_EQ(tps->Channel(), 1);
  // A Volt-class entry is built as a TVoltSensor.
  EXPECT_TRUE(dynamic_cast<TVoltSensor*>(tps.get()));

  // Class names match regardless of letter case; an unknown class gives None rather than an error.
  EXPECT_EQ(FindSensorClass("tresSENSOR"), TSensorClass::Res);
  EXPECT_EQ(FindSensorClass("TFooSensor"), TSensorClass::None);
  // Unknown tokens are dropped, and kind names also match regardless of case, so ECT and ect set
  // the same single bit.
  EXPECT_EQ(ParseInputKinds("ECT,bogus,ect,O2"), (1 << ikECT) | (1 << ikO2));

  // Lines whose class is unknown or whose curve is missing still count.
  const auto cat = LoadSensorCatalogue("A\\MAP\\Nope\\\rB\\TPS\rC");
  // Entries are split at carriage returns and fields at backslashes. A has an unknown class and an
  // empty curve, B ends after its kinds, and C is a name alone; all three are kept.
  ASSERT_EQ(cat.size(), 3u);
  EXPECT_EQ(cat[0].Class, TSensorClass::None);
  EXPECT_EQ(cat[1].Kinds, 1 << ikTPS);
  EXPECT_EQ(cat[2].Name, "C");
  // Nope appears only in the class field, so it is not taken for a name.
  EXPECT_EQ(CreateSensorByName(nullptr, "Nope", 0, 0), nullptr);

  // Malformed curves raise instead of reading past the text.
  for (const char* bad : {"V3,1,2,3,4", "V2,1,2,x,4", "V2,1,2,3,99999", "V", "Vx,1"})
    EXPECT_THROW(ParseVoltCurve(bad), Exception) << bad;
  // A non-numeric field raises EConvertError specifically; the loop above also catches it as
  // Exception.
  EXPECT_THROW(ParseVoltCurve("V2,1,2,x,4"), EConvertError);
  // 1e60 does not fit in a float, and that too is a conversion error.
  EXPECT_THROW(ParseResCurve("R1,1e60,5"), EConvertError);
  // A count of two with only one pair of numbers raises.
  EXPECT_THROW(ParseResCurve("R2,1,2"), Exception);
  // The leading letter must match the parser, so a resistance curve is refused by the volt parser.
  EXPECT_THROW(ParseVoltCurve("R2,1,2,3,4"), Exception);
  // Spaces around a number are accepted; the pair reads as 20 degrees and 2500 ohms.
  EXPECT_EQ(ParseResCurve("R1, 20 ,2500")[0].Resistance, 2500);
}

}  // namespace
}  // namespace ruz
