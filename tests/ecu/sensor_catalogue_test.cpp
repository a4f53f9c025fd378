#include <gtest/gtest.h>

#include <string>

#include "base/Exception.h"
#include "ecu/model/ZazSensors.h"
#include "sim/LocaleScope.h"

namespace ruz {
namespace {

const SensorInfo* Find(const std::vector<SensorInfo>& cat, std::string_view name) {
  for (const auto& s : cat)
    if (s.Name == name) return &s;
  return nullptr;
}

void CheckCatalogue(const std::vector<SensorInfo>& cat) {
  ASSERT_EQ(cat.size(), 21u);
  EXPECT_EQ(cat.front().Name, "Ford EF-F6AF");
  EXPECT_EQ(cat.back().Name, "AEM WBO2");

  const auto* ford = Find(cat, "Ford EF-F6AF");
  ASSERT_TRUE(ford);
  EXPECT_EQ(ford->Class, TSensorClass::Res);
  EXPECT_EQ(ford->Kinds,
            (1 << ikECT) | (1 << ikIAT) | (1 << ikMST) | (1 << ikFuelTemp) | (1 << ikBoostTemp));
  ASSERT_EQ(ford->ResCurve.size(), 20u);
  EXPECT_EQ(ford->ResCurve.front().Temperature, -40);
  EXPECT_EQ(ford->ResCurve.front().Resistance, 925021);
  EXPECT_EQ(ford->ResCurve.back().Temperature, 150);
  EXPECT_EQ(ford->ResCurve.back().Resistance, 563);

  // Text order is value, raw; the record holds raw, value.
  const auto* mcp = Find(cat, "MCP9700");
  ASSERT_TRUE(mcp);
  EXPECT_EQ(mcp->Kinds, 1 << ikInternalTemp);
  ASSERT_EQ(mcp->VoltCurve.size(), 2u);
  EXPECT_EQ(mcp->VoltCurve[0].Raw, 0);
  EXPECT_EQ(mcp->VoltCurve[0].Value, -50);
  EXPECT_EQ(mcp->VoltCurve[1].Raw, 512);
  EXPECT_EQ(mcp->VoltCurve[1].Value, 200);

  const auto* gm3 = Find(cat, "GM MAP 3bar");
  ASSERT_TRUE(gm3);
  EXPECT_EQ(gm3->VoltCurve[0].Value, -0.0345f);
  EXPECT_EQ(gm3->VoltCurve[1].Value, 3.069f);

  const auto* wbo = Find(cat, "AEM WBO2");
  ASSERT_EQ(wbo->VoltCurve.size(), 8u);
  EXPECT_EQ(wbo->VoltCurve[7].Raw, 1008);
  EXPECT_EQ(wbo->VoltCurve[7].Value, 0.774f);

  const auto* bat = Find(cat, "BAT");
  ASSERT_TRUE(bat);
  EXPECT_EQ(bat->Class, TSensorClass::Proportional);
  EXPECT_EQ(bat->Kinds, 1 << ikBatVolt);
  EXPECT_TRUE(bat->VoltCurve.empty() && bat->ResCurve.empty());

  // Curve A is shared by three thermistors.
  for (auto name : {"Bosch TMAP-T", "Haltech-GM ECT", "Honda Temp"}) {
    const auto* s = Find(cat, name);
    ASSERT_TRUE(s) << name;
    ASSERT_EQ(s->ResCurve.size(), 18u) << name;
    EXPECT_EQ(s->ResCurve[7].Resistance, 1715.4f) << name;
    EXPECT_EQ(s->ResCurve[17].Temperature, 130) << name;
  }
  const auto* gmt = Find(cat, "GM Temp sensor");
  EXPECT_EQ(gmt->ResCurve.size(), 18u);
  EXPECT_EQ(gmt->ResCurve[14].Resistance, 188.69f);
  EXPECT_EQ(Find(cat, "Volks VR6")->ResCurve.size(), 14u);
  EXPECT_EQ(Find(cat, "TQ9M")->ResCurve.size(), 17u);
  EXPECT_EQ(Find(cat, "Potentiometer")->Kinds, (1 << ikTPS) | (1 << ikPPS));
}

TEST(SensorCatalogue, BuiltInCatalogueParses) { CheckCatalogue(SensorCatalogue()); }

TEST(SensorCatalogue, ParsesTheSameUnderADecimalCommaLocale) {
  std::vector<SensorInfo> cat;
  {
    sim::LocaleScope german;
    if (!german.ok()) GTEST_SKIP() << "no de_DE locale on this machine";
    cat = LoadSensorCatalogue(kSensorCatalogueText);
  }
  CheckCatalogue(cat);
}

TEST(SensorCatalogue, LookupAndParserRules) {
  EXPECT_EQ(CreateSensorByName(nullptr, "No such sensor", 0, 0), nullptr);
  EXPECT_EQ(CreateSensorByName(nullptr, "bat", 0, 0), nullptr);  // names are case-sensitive
  auto tps = CreateSensorByName(nullptr, "Bosch Throttle Body", 1, 0);
  ASSERT_TRUE(tps);
  EXPECT_EQ(tps->Name(), "Bosch Throttle Body");
  EXPECT_EQ(tps->Channel(), 1);
  EXPECT_TRUE(dynamic_cast<TVoltSensor*>(tps.get()));

  EXPECT_EQ(FindSensorClass("tresSENSOR"), TSensorClass::Res);
  EXPECT_EQ(FindSensorClass("TFooSensor"), TSensorClass::None);
  EXPECT_EQ(ParseInputKinds("ECT,bogus,ect,O2"), (1 << ikECT) | (1 << ikO2));

  // Lines whose class is unknown or whose curve is missing still count.
  const auto cat = LoadSensorCatalogue("A\\MAP\\Nope\\\rB\\TPS\rC");
  ASSERT_EQ(cat.size(), 3u);
  EXPECT_EQ(cat[0].Class, TSensorClass::None);
  EXPECT_EQ(cat[1].Kinds, 1 << ikTPS);
  EXPECT_EQ(cat[2].Name, "C");
  EXPECT_EQ(CreateSensorByName(nullptr, "Nope", 0, 0), nullptr);

  // Malformed curves raise instead of reading past the text.
  for (const char* bad : {"V3,1,2,3,4", "V2,1,2,x,4", "V2,1,2,3,99999", "V", "Vx,1"})
    EXPECT_THROW(ParseVoltCurve(bad), Exception) << bad;
  EXPECT_THROW(ParseVoltCurve("V2,1,2,x,4"), EConvertError);
  EXPECT_THROW(ParseResCurve("R1,1e60,5"), EConvertError);
  EXPECT_THROW(ParseResCurve("R2,1,2"), Exception);
  EXPECT_THROW(ParseVoltCurve("R2,1,2,3,4"), Exception);
  EXPECT_EQ(ParseResCurve("R1, 20 ,2500")[0].Resistance, 2500);
}

}  // namespace
}  // namespace ruz
