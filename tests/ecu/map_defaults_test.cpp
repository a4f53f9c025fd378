/*
 * Tests TMapFactory's default maps: which slots a TMapDefaultsConfig yields, their axes, sample
 * cells, limits, titles and colours, as well as the FuelRpmAxis and StepAxis helpers. It also
 * covers how slots are created, shared, aliased and released, how compensation maps are derived
 * from sensors, and that every default map survives a save and load as map file bytes. The factory
 * fetches its config through the callable it is given, so a test that changes the captured config
 * later sees the change in maps built afterwards. NullOwner stands in for the controller, so maps
 * can be built and edited without one.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <string>

#include "ecu/maps/DefaultMaps.h"
#include "ecu/model/ECUTypes.h"
#include "ecu/model/ZazSensors.h"

namespace ruz {
namespace {

using ::testing::ElementsAre;

// A model 8 config: 12000 rpm and 1.1 bar. With tpsMapped, the main ignition map gains a 16-point
// throttle axis.
TMapDefaultsConfig Model8(bool tpsMapped = false) {
  TMapDefaultsConfig c;
  c.Model = 8;
  c.TpsMapped = tpsMapped;
  c.MaxRpm = 12000;
  c.MaxMap = 1.1f;
  return c;
}

// A config for other models with a TPS-based fuel map, 8000 rpm limits for fuel and ignition, and
// 1.1 bar maximum MAP.
TMapDefaultsConfig OtherModel(int model = 4) {
  TMapDefaultsConfig c;
  c.Model = model;
  c.FuelTpsBased = true;
  c.FuelMaxRpm = 8000;
  c.FuelMaxMap = 1.1f;
  c.MaxRpm = 8000;
  c.MaxMap = 1.1f;
  return c;
}

// An owner whose callbacks do nothing, so maps can be created, modified and sent with no
// controller behind them.
class NullOwner : public IMapOwner {
 public:
  void WriteMap(TMapObject&, TCommDone) override {}
  void WriteMapRegion(TMapObject&, const TMapRect&, TCommDone) override {}
  void ReadMap(TMapObject&) override {}
  void GetMapOperatingPoint(const TMapObject&, float&, float&) override {}
  void MapModified(TMapObject&) override {}
};

TEST(MapDefaults, Axes) {
  // A fuel rpm maximum of zero falls back to a 21-point axis ending at 4000 rpm.
  EXPECT_EQ(FuelRpmAxis(0).size(), 21u);
  EXPECT_EQ(FuelRpmAxis(0).back(), 4000.0f);
  // 8000 rpm in 200 rpm steps gives 8000 / 200 + 1 = 41 points; 8199 still gives 41 because the
  // division truncates.
  EXPECT_EQ(FuelRpmAxis(8000).size(), 41u);
  EXPECT_EQ(FuelRpmAxis(8199).size(), 41u);  // div, not round
  EXPECT_EQ(FuelRpmAxis(-5).size(), 21u);
  // A huge maximum stops at 255 points, the most an ECU table can hold.
  EXPECT_EQ(FuelRpmAxis(std::numeric_limits<std::int32_t>::max()).size(), 255u);

  // 12000 / 500 = 24 steps, plus the zero point, gives 25 points.
  EXPECT_EQ(StepAxis(500, 12000).size(), 25u);
  EXPECT_EQ(StepAxis(200, 8100).size(), 41u);  // 40.5 rounds to even: 40 + 1
  EXPECT_EQ(StepAxis(200, 8300).size(), 43u);  // 41.5 rounds to 42
  // Points are i * step, not accumulated.
  EXPECT_EQ(StepAxis(0.05, 1.8f)[36], static_cast<float>(36 * 0.05));
  // A maximum that is not positive or not a number still gives one point;
  // a huge one stops at what an ECU table can hold.
  for (double bad : {0.0, -100.0, std::nan(""), -std::numeric_limits<double>::infinity()})
    EXPECT_THAT(StepAxis(200, bad), ElementsAre(0.0f)) << bad;
  // Finite huge maxima are capped at 255 points, but infinity gives the single zero point, as NaN
  // does.
  EXPECT_EQ(StepAxis(200, 1e30).size(), 255u);
  EXPECT_EQ(StepAxis(200, std::numeric_limits<double>::infinity()).size(), 1u);
}

// One expected default map. The cell at Rows()[ci][cj] is sampled, and the limits are in the order
// ValueMin, ValueMax, ChartMin, ChartMax.
struct MapCase {
  const char* what;
  TMapDefaultsConfig cfg;
  std::uint8_t id;
  const char* name;
  std::size_t xCount, yCount;
  float xLast, yLast;
  std::size_t ci, cj;  // a sample cell
  float cell;
  float limits[4];
  std::int32_t decimals;
  std::int32_t colour;
};

TEST(MapDefaults, FactoryTable) {
  auto mapBased = [](float maxMap) {
    TMapDefaultsConfig c = OtherModel();
    c.FuelMapBased = true;
    c.FuelMaxMap = maxMap;
    return c;
  };
  auto fuelRpm = [](std::int32_t rpm) {
    TMapDefaultsConfig c = OtherModel();
    c.FuelMaxRpm = rpm;
    return c;
  };
  auto mapMapped = [] {
    TMapDefaultsConfig c = OtherModel();
    c.MapMapped = true;
    return c;
  };
  // Worked sizes: MAP 1.8 in 0.05 steps is 36 + 1 = 37 points, while MAP 2.5 switches to 0.1
  // steps, giving 26. The model 8 main map without a TPS axis has a single Y point at 0; with it,
  // 16 points up to 15 * 6.25 = 93.75. Map 10 without an IAT sensor has no name, all-zero limits
  // and cells of 1024.
  const MapCase cases[] = {
      {"fuel rpm max 0",
       fuelRpm(0),
       2,
       "Fuel Map - TPS",
       21,
       26,
       4000,
       100,
       10,
       20,
       10.5f,
       {0, 200, 0, 30},
       2,
       0xFAFEA5},
      {"fuel rpm max 8000",
       fuelRpm(8000),
       2,
       "Fuel Map - TPS",
       41,
       26,
       8000,
       100,
       0,
       25,
       15,
       {0, 200, 0, 30},
       2,
       0xFAFEA5},
      {"MAP 1.8: step 0.05",
       mapBased(1.8f),
       1,
       "Fuel Map - MAP",
       41,
       37,
       8000,
       1.8f,
       3,
       36,
       21.6f,
       {0, 200, 0, 30},
       2,
       0xFAFEA5},
      {"MAP 2.5: step 0.1",
       mapBased(2.5f),
       1,
       "Fuel Map - MAP",
       41,
       26,
       8000,
       2.5f,
       0,
       25,
       15,
       {0, 200, 0, 30},
       2,
       0xFAFEA5},
      {"model 8 main",
       Model8(),
       9,
       "Main Ignition map",
       25,
       1,
       12000,
       0,
       24,
       0,
       0,
       {-40, 120, 0, 40},
       1,
       0xD8FEFD},
      {"model 8 main TPS-mapped",
       Model8(true),
       9,
       "Main Ignition map",
       25,
       16,
       12000,
       93.75f,
       3,
       15,
       0,
       {-40, 120, 0, 40},
       1,
       0xD8FEFD},
      {"model 8 alternate",
       Model8(true),
       6,
       "Alt. Ignition map",
       25,
       1,
       12000,
       0,
       1,
       0,
       0,
       {-40, 120, 0, 40},
       1,
       0xD9D9FD},
      {"other TPS ignition",
       OtherModel(),
       9,
       "Ignition Map - TPS",
       41,
       26,
       8000,
       100,
       4,
       16,
       8,
       {-40, 120, 0, 40},
       1,
       0xD8FEFD},
      {"other MAP ignition",
       OtherModel(),
       6,
       "Ignition Map - MAP",
       41,
       12,
       8000,
       1.1f,
       2,
       8,
       7,
       {-40, 120, 0, 40},
       1,
       0xD9D9FD},
      {"phase",
       OtherModel(),
       3,
       "Fuel Phase Map",
       33,
       1,
       6400,
       0,
       32,
       0,
       64,
       {-360, 360, -45, 90},
       1,
       0xFFDEDF},
      {"enrichment",
       OtherModel(),
       4,
       "Fuel Enrichment Table",
       1,
       17,
       0,
       120,
       0,
       16,
       -3,
       {-20, 200, -10, 30},
       0,
       0xDEFFD2},
      {"idle rpm",
       OtherModel(),
       5,
       "Idle vs Coolant Temp",
       1,
       15,
       0,
       100,
       0,
       3,
       800,
       {0, 10000, 0, 2000},
       0,
       0xDF7E62},
      {"governor",
       OtherModel(),
       8,
       "Governor expander",
       1,
       15,
       0,
       280,
       0,
       5,
       2.5f,
       {0, 100, 0, 10},
       2,
       0xFFFFF9},
      {"pressure",
       OtherModel(),
       11,
       "Fuel Pressure Compensation Table",
       1,
       16,
       0,
       130,
       0,
       15,
       -2,
       {-50, 200, -20, 50},
       0,
       0xDEFFD2},
      {"batch",
       OtherModel(),
       12,
       "Startup Batch Injection",
       1,
       17,
       0,
       120,
       0,
       16,
       0,
       {0, 500, 0, 40},
       1,
       0xDEFFD2},
      {"startup",
       OtherModel(),
       13,
       "Startup Fuel Enrichment",
       1,
       17,
       0,
       120,
       0,
       1,
       12,
       {-20, 200, -10, 30},
       1,
       0xDEFFD2},
      {"idle valve",
       OtherModel(),
       14,
       "Idle Valve Position vs Coolant Temp",
       1,
       17,
       0,
       120,
       0,
       9,
       50,
       {0, 100, 0, 100},
       1,
       0xDA8072},
      {"staging",
       OtherModel(),
       15,
       "Injection Stage ratio",
       41,
       1,
       8000,
       0,
       40,
       0,
       0,
       {0, 120, 0, 100},
       1,
       0xFAFEA5},
      {"cam",
       OtherModel(),
       16,
       "Cam Phase Index",
       41,
       1,
       8000,
       0,
       7,
       0,
       0,
       {-400, 400, -100, 100},
       0,
       0xEFB4B8},
      {"IAT compensation without sensor",
       OtherModel(),
       10,
       "",
       2,
       16,
       8000,
       960,
       1,
       15,
       1024,
       {0, 0, 0, 0},
       0,
       0},
      {"MAP-mapped table 1 map",
       mapMapped(),
       6,
       "Ignition Map - MAP",
       41,
       12,
       8000,
       1.1f,
       2,
       8,
       7,
       {-40, 120, 0, 40},
       1,
       0xD9D9FD},
  };
  NullOwner owner;
  for (const auto& c : cases) {
    // A fresh factory for each case, so no slot created by one case is reused in the next.
    TMapFactory f(&owner, [&] { return c.cfg; });
    const auto m = f.GetMap(c.id);
    ASSERT_TRUE(m) << c.what;
    EXPECT_EQ(m->GetMapId(), c.id) << c.what;
    EXPECT_EQ(m->GetOwner(), &owner) << c.what;
    EXPECT_EQ(m->GetName(), c.name) << c.what;
    // The axis sizes are asserted before any row is indexed, so a wrong size stops the case
    // instead of reading past the rows.
    ASSERT_EQ(m->XAxis().size(), c.xCount) << c.what;
    ASSERT_EQ(m->YAxis().size(), c.yCount) << c.what;
    EXPECT_FLOAT_EQ(m->XAxis().back(), c.xLast) << c.what;
    EXPECT_FLOAT_EQ(m->YAxis().back(), c.yLast) << c.what;
    // Rows run along X and cells along Y: there is one row per X point, each with one cell per Y
    // point.
    ASSERT_EQ(m->Rows().size(), c.xCount) << c.what;
    for (const auto& row : m->Rows()) ASSERT_EQ(row.size(), c.yCount) << c.what;
    EXPECT_FLOAT_EQ(m->Rows()[c.ci][c.cj], c.cell) << c.what;
    const auto& info = m->Info();
    EXPECT_EQ(info.ValueMin, c.limits[0]) << c.what;
    EXPECT_EQ(info.ValueMax, c.limits[1]) << c.what;
    EXPECT_EQ(info.ChartMin, c.limits[2]) << c.what;
    EXPECT_EQ(info.ChartMax, c.limits[3]) << c.what;
    EXPECT_EQ(info.Decimals, c.decimals) << c.what;
    EXPECT_EQ(info.Colour, c.colour) << c.what;
  }
}

TEST(MapDefaults, TitlesAndSelections) {
  NullOwner owner;
  TMapFactory f(&owner, [] { return OtherModel(); });
  // The three titles are, in order, the X axis, the Y axis and the value.
  auto titles = [&](std::uint8_t id) { return f.GetMap(id)->Info().Titles; };
  EXPECT_EQ(titles(2), (std::array<std::string, 3>{"rpm", "% throttle", "Injection time (ms)"}));
  EXPECT_EQ(titles(3), (std::array<std::string, 3>{"Rpm", "", "Injection Phase (\u00b0ATDC)"}));
  EXPECT_EQ(titles(4), (std::array<std::string, 3>{"", "Coolant Temp (C)", "% Enrichment"}));
  EXPECT_EQ(titles(6), (std::array<std::string, 3>{"rpm", "MAP bar", "Ignition advance (deg.)"}));
  EXPECT_EQ(titles(10), (std::array<std::string, 3>{}));
  EXPECT_EQ(titles(16), (std::array<std::string, 3>{"Rpm", "", "Cam Phase Index (degrees)"}));

  // Stored as given, even past the one-point X axis.
  EXPECT_EQ(f.GetMap(5)->Info().Selection[0], (TMapSelection{0, 1, 0}));
  // Map 5 has a one-point X axis, yet its selection keeps the given index 2.
  EXPECT_EQ(f.GetMap(5)->Info().Selection[1], (TMapSelection{0, 2, 0}));
  EXPECT_EQ(f.GetMap(8)->Info().Selection[0], (TMapSelection{0, 1, 0}));
  EXPECT_EQ(f.GetMap(9)->Info().Selection[0], (TMapSelection{0, 2, 0}));
  EXPECT_EQ(f.GetMap(9)->Info().Selection[1], (TMapSelection{0, 2, 0}));
  // Map 3 has no selection, so it holds a default-constructed one.
  EXPECT_EQ(f.GetMap(3)->Info().Selection[0], (TMapSelection{}));

  TMapFactory f8(&owner, [] { return Model8(); });
  // Without a TPS axis, the model 8 main ignition map has no Y title.
  EXPECT_EQ(f8.GetMap(9)->Info().Titles,
            (std::array<std::string, 3>{"rpm", "", "Ignition advance (deg.)"}));
}

TEST(MapDefaults, SlotsAndLifetime) {
  NullOwner owner;
  TMapDefaultsConfig cfg = OtherModel();
  TMapFactory f(&owner, [&] { return cfg; });
  // Ids without a default map give null every time, and FindMap never creates a map.
  for (int id : {0, 7, 18, 255}) {
    EXPECT_EQ(f.GetMap(static_cast<std::uint8_t>(id)), nullptr) << id;
    EXPECT_EQ(f.GetMap(static_cast<std::uint8_t>(id)), nullptr) << id;
    EXPECT_EQ(f.FindMap(static_cast<std::uint8_t>(id)), nullptr) << id;
  }

  // Created once, then the same object.
  const auto m3 = f.GetMap(3);
  EXPECT_EQ(f.GetMap(3), m3);
  EXPECT_EQ(f.FindMap(3), m3);
  EXPECT_EQ(f.FindMap(4), nullptr);

  // Map 17 copies the fuel map, creating it first.
  EXPECT_EQ(f.FindMap(2), nullptr);
  // Asking for map 17 creates fuel map 2 first. It then makes a distinct copy with the same info
  // and cells, but with its own id and name.
  const auto m17 = f.GetMap(17);
  ASSERT_TRUE(m17);
  const auto fuel = f.FindMap(2);
  ASSERT_TRUE(fuel);
  EXPECT_EQ(m17->GetName(), "VTech Fuel map");
  EXPECT_EQ(m17->GetMapId(), 17);
  EXPECT_EQ(m17->Info(), fuel->Info());
  EXPECT_EQ(m17->Rows(), fuel->Rows());
  EXPECT_NE(m17, fuel);

  // Released maps outlive the factory safely but no longer reach the owner.
  std::shared_ptr<TMapObject> held;
  {
    TMapFactory g(&owner, [&] { return cfg; });
    held = g.GetMap(9);
    EXPECT_EQ(held->GetOwner(), &owner);
  }
  // Destroying the factory detaches the maps it made: the owner becomes null, and modifying or
  // sending a held map does not throw.
  EXPECT_EQ(held->GetOwner(), nullptr);
  EXPECT_NO_THROW(held->SetModified(true));
  EXPECT_NO_THROW(held->SendToEcu());
}

TEST(MapDefaults, FuelMapFlags) {
  NullOwner owner;
  TMapDefaultsConfig cfg = OtherModel();
  cfg.FuelTpsBased = false;
  {
    // Neither flag: no fuel map, and no map 17 to copy it into.
    TMapFactory f(&owner, [&] { return cfg; });
    // With neither fuel flag set, slots 1, 2 and 17 stay empty and FuelMap is null.
    EXPECT_EQ(f.GetMap(1), nullptr);
    EXPECT_EQ(f.GetMap(2), nullptr);
    EXPECT_EQ(f.GetMap(17), nullptr);
    EXPECT_EQ(f.FuelMap(), nullptr);
  }
  {
    // Both flags: the MAP-based map in both slots, freed once (ASan).
    cfg.FuelMapBased = cfg.FuelTpsBased = true;
    TMapFactory f(&owner, [&] { return cfg; });
    const auto m2 = f.GetMap(2);
    ASSERT_TRUE(m2);
    // With both flags set, the MAP-based map 1 also fills slot 2, and FuelMap returns it.
    EXPECT_EQ(m2->GetMapId(), 1);
    EXPECT_EQ(f.GetMap(1), m2);
    EXPECT_EQ(f.FuelMap(), m2);
    // Releasing slot 2 clears slot 1 as well, since both held the same map.
    f.ReleaseMap(2);
    EXPECT_EQ(f.FindMap(1), nullptr);  // the alias went with it
  }
}

TEST(MapDefaults, IgnitionMapForTable1) {
  NullOwner owner;
  TMapDefaultsConfig cfg = OtherModel();
  {
    TMapFactory f(&owner, [&] { return cfg; });
    // With neither TpsMapped nor MapMapped, table 1 gets map 9 with a one-point Y axis and cells i
    // * 1.5 + 5, so row 4 holds 11. It is put in slot 9 and returned again on later calls.
    const auto m = f.IgnitionMapForTable1();
    EXPECT_EQ(m->GetMapId(), 9);
    EXPECT_EQ(m->GetName(), "Ignition Map");
    EXPECT_EQ(m->Info().Colour, 0xD8FEFD);
    EXPECT_THAT(m->YAxis(), ElementsAre(0.0f));
    EXPECT_FLOAT_EQ(m->Rows()[4][0], 11);  // i * 1.5 + 5
    EXPECT_EQ(f.FindMap(9), m);
    EXPECT_EQ(f.IgnitionMapForTable1(), m);
  }
  {
    cfg.TpsMapped = true;
    TMapFactory f(&owner, [&] { return cfg; });
    const auto m = f.IgnitionMapForTable1();
    EXPECT_EQ(m->GetName(), "Ignition Map - TPS");
    EXPECT_EQ(m->YAxis().size(), 26u);
    // At i = 4 and j = 16: 4 * 1.5 / (16 / 16 + 1) + 5 = 3 + 5 = 8.
    EXPECT_FLOAT_EQ(m->Rows()[4][16], 8);  // i * 1.5 / (j / 16 + 1) + 5
  }
  {
    cfg.MapMapped = true;
    TMapFactory f(&owner, [&] { return cfg; });
    const auto m = f.IgnitionMapForTable1();
    EXPECT_EQ(m->GetMapId(), 6);
    // With MapMapped set, slot 6 is used but keeps table 1's colour rather than the 0xD9D9FD that
    // GetMap(6) gives map 6.
    EXPECT_EQ(m->Info().Colour, 0xD8FEFD);  // whatever the id
    EXPECT_EQ(f.GetMap(6), m);
  }
  {
    // An existing map in the slot is used as it is.
    cfg.MapMapped = false;
    // TpsMapped is still set from the block before, so map 9 is the TPS version, and table 1 takes
    // it unchanged.
    TMapFactory f(&owner, [&] { return cfg; });
    const auto m9 = f.GetMap(9);
    EXPECT_EQ(f.IgnitionMapForTable1(), m9);
    EXPECT_EQ(m9->GetName(), "Ignition Map - TPS");
  }
}

TEST(MapDefaults, CompensationMaps) {
  // Linear sensor: 0 at raw 0, 100 at raw 1024, so raw 64 j reads 6.25 j.
  TProportionalSensor linear(nullptr, "TPS", 0, 4);
  linear.SetRange(0, 1024, 100);
  TMapDefaultsConfig cfg = OtherModel();
  // The IAT entry gives the sensor, 25 and a 0.01 factor. Each cell is round(((25 - reading) *
  // 0.01 + 1) * 1024); at j = 0 that is 1.25 * 1024 = 1280, and at j = 4 the reading is 25, giving
  // 1024.
  cfg.Iat = {&linear, 25, 0.01f};
  // A thermistor without pull-up converts to NaN: treated as no sensor.
  auto thermistor = CreateSensorByName(nullptr, "Ford EF-F6AF", 12, 0);
  ASSERT_TRUE(thermistor);
  cfg.FuelTemp = {thermistor.get(), 25, 0.01f};
  NullOwner owner;
  // The lambda captures cfg by reference, so changing cfg.Iat later alters the next compensation
  // map built.
  TMapFactory f(&owner, [&] { return cfg; });

  const auto iat = f.IatCompensationMap();
  ASSERT_EQ(iat->Rows().size(), 2u);
  for (const auto& row : iat->Rows()) {
    ASSERT_EQ(row.size(), 16u);
    for (std::size_t j = 0; j < 16; ++j) {
      const double expected = std::nearbyint(((25 - 6.25 * j) * 0.01 + 1) * 1024);
      EXPECT_FLOAT_EQ(row[j], static_cast<float>(expected)) << j;
    }
  }
  // Built afresh: edits of map 10 never reach the table's map.
  const auto m10 = f.GetMap(10);
  m10->Rows()[0][0] = -1;
  EXPECT_EQ(f.IatCompensationMap()->Rows()[0][0], iat->Rows()[0][0]);
  EXPECT_NE(f.IatCompensationMap().get(), f.IatCompensationMap().get());

  // A sensor reading NaN gives a neutral map: id 0, no name, every cell 1024, and nothing stored
  // in slot 0.
  const auto fuelTemp = f.FuelTempCompensationMap();
  EXPECT_EQ(fuelTemp->GetMapId(), 0);
  EXPECT_EQ(fuelTemp->GetName(), "");
  for (const auto& row : fuelTemp->Rows())
    for (float v : row) EXPECT_EQ(v, 1024.0f);
  EXPECT_EQ(f.FindMap(0), nullptr);

  // A correction beyond what a float holds stays the largest one, not inf.
  cfg.Iat = {&linear, 3e38f, 3e38f};
  const auto huge = f.IatCompensationMap();
  EXPECT_EQ(huge->Rows()[0][0], std::numeric_limits<float>::max());
  cfg.Iat = {&linear, -3e38f, 3e38f};
  EXPECT_EQ(f.IatCompensationMap()->Rows()[1][15], -std::numeric_limits<float>::max());
}

TEST(MapDefaults, EveryFactoryMapSurvivesAMapFile) {
  NullOwner owner;
  for (const TMapDefaultsConfig& cfg : {Model8(true), OtherModel()}) {
    TMapFactory f(&owner, [&] { return cfg; });
    // Every slot the factory fills, for both a model 8 and another model, is saved to bytes and
    // loaded into a fresh TMapObject. All cells must arrive, and the name, id, info and rows must
    // match.
    for (std::uint8_t id = 1; id < TMapFactory::kSlots; ++id) {
      const auto m = f.GetMap(id);
      if (!m) continue;
      TMapObject back;
      const auto res = back.LoadFromStream(m->SaveToBytes());
      EXPECT_TRUE(res.CellsComplete) << int(id);
      EXPECT_EQ(back.GetName(), m->GetName()) << int(id);
      EXPECT_EQ(back.GetMapId(), m->GetMapId()) << int(id);
      EXPECT_EQ(back.Info(), m->Info()) << int(id);
      EXPECT_EQ(back.Rows(), m->Rows()) << int(id);
    }
  }
}

}  // namespace
}  // namespace ruz
