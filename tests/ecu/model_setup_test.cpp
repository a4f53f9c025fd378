/*
 * Tests how a TController applies an ECU model number and reacts to setup edits: SetModelNumber
 * followed by SetModel loads each model's output drivers, analog and digital inputs, timer tick
 * and sensors, and the constructor itself applies model 8. The fixture registers a Recorder
 * listener in SetUp and removes it in TearDown, so every EcuChanged notification lands in rec.seen
 * for comparison. Tests clear rec.seen right before the step they check. BeginUpdate/EndUpdate
 * pairs show notifications being held and merged until the update ends. Other tests cover sync
 * offset wrapping, pull-up propagation, channel lookups, output assignments, identifiers and the
 * guard that refuses parameter writes before a read.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "base/Dispatcher.h"
#include "ecu/link/TController.h"
#include "ecu/maps/DefaultMaps.h"
#include "ecu/maps/MapObject.h"
#include "ecu/model/ZazSensors.h"

namespace ruz {
namespace {

struct Recorder : IEcuListener {
  // Keeps each mask in call order, so a test compares the whole sequence: one vector entry per
  // notification, and merged changes show up as a single entry.
  void EcuChanged(TController&, TEcuChanges changes) override { seen.push_back(changes); }
  std::vector<TEcuChanges> seen;
};

// rec is declared after c and is destroyed first, so the listener must be removed in TearDown or
// the controller would keep a pointer to a dead Recorder.
struct Model : ::testing::Test {
  QueueDispatcher dispatcher;
  TController c{dispatcher};
  Recorder rec;

  void SetUp() override { c.AddListener(&rec); }
  void TearDown() override { c.RemoveListener(&rec); }
  // Setting the number alone is not enough: SetModel rebuilds the tables from the stored number,
  // so the two calls must come in this order.
  void Apply(std::int32_t model) {
    c.SetModelNumber(model);
    c.SetModel();
  }
  // dynamic_cast yields null both for an empty slot and for a slot holding another sensor type, so
  // one ASSERT_TRUE on the result covers both cases.
  const TProportionalSensor* Proportional(int slot) const {
    return dynamic_cast<const TProportionalSensor*>(c.GetSensor(slot));
  }
};

TEST_F(Model, ConstructorAppliesModel8) {
  EXPECT_EQ(c.GetModel(), 8);
  EXPECT_FALSE(c.IsFourStroke());
  EXPECT_EQ(c.Geometry().Teeth, 1);
  EXPECT_EQ(c.GetCylinderCount(), 1);
  EXPECT_EQ(c.GetFiringOrder(), std::vector<std::int32_t>{0});
  EXPECT_EQ(c.GetTimerTick(), 5.0f);
  EXPECT_EQ(c.GetTimerFactor(), static_cast<float>(0.699050666666667));
  // 0.15555 × 360 = 55.998 degrees, inside the 0.01 tolerance.
  EXPECT_NEAR(c.GetSyncAngle(), 56.0, 0.01);  // 0.15555 of a 360-degree cycle
  EXPECT_EQ(c.GetSyncOffset(), 0.15555f);

  const auto* bat = Proportional(13);
  ASSERT_TRUE(bat);
  EXPECT_EQ(bat->Name(), "BAT");
  EXPECT_EQ(bat->Channel(), 2);
  EXPECT_EQ(bat->Range(), 30.0f);
  const auto* tps = Proportional(1);
  ASSERT_TRUE(tps);
  EXPECT_EQ(tps->Name(), "TPS");
  EXPECT_EQ(tps->Channel(), 4);
  EXPECT_EQ(tps->Range(), 100.0f);
  // Empty slots report nullptr instead of throwing.
  for (int slot : {0, 2, 3, 15}) EXPECT_EQ(c.GetSensor(slot), nullptr) << slot;

  const TEngineSetup& s = c.GetEngineSetup();
  EXPECT_FALSE(s.TpsMapped());
  EXPECT_FALSE(s.HotWire());
  EXPECT_TRUE(s.Sidestand());
  EXPECT_EQ(s.MaxRpm(), 12000);
  EXPECT_EQ(s.SoftCutoff(), 10500);
  EXPECT_EQ(s.HardCutoff(), 4.0f);  // replaced by the ECU's value when the parameters are read
  EXPECT_EQ(s.EngineParam(), 15.0f);
  EXPECT_FALSE(s.AltEnabled());
  EXPECT_EQ(s.AltCutoff(), 8000);

  EXPECT_EQ(c.AnInputs().size(), 5u);
  EXPECT_EQ(c.AnInputs()[3].Pin, "2a");
  EXPECT_TRUE(c.GetOutputDrivers().empty());
  EXPECT_EQ(c.GetDigitalInputs().size(), 4u);
}

TEST_F(Model, ModelTables) {
  struct Case {
    int model;
    std::size_t drivers, inputs, digital;
    float tick;
    int batChannel;
    float batRange;
  } cases[] = {
      {3, 14, 12, 4, 16.0f, 8, 15.0f}, {4, 14, 12, 4, 16.0f, 8, 15.0f},
      {5, 6, 8, 2, 6.4f, 8, 17.88f},   {6, 30, 16, 6, 6.4f, 14, 18.4f},
      {7, 6, 9, 3, 10.0f, 8, 18.4f},   {8, 0, 5, 4, 5.0f, 2, 30.0f},
  };
  // Every case reuses one controller, so each row also checks that the previous model's tables are
  // replaced, not appended to.
  for (const auto& k : cases) {
    Apply(k.model);
    EXPECT_EQ(c.GetOutputDrivers().size(), k.drivers) << k.model;
    EXPECT_EQ(c.AnInputs().size(), k.inputs) << k.model;
    EXPECT_EQ(c.GetDigitalInputs().size(), k.digital) << k.model;
    EXPECT_EQ(c.GetTimerTick(), k.tick) << k.model;
    const auto* bat = Proportional(13);
    ASSERT_TRUE(bat) << k.model;
    EXPECT_EQ(bat->Channel(), k.batChannel) << k.model;
    EXPECT_EQ(bat->Range(), k.batRange) << k.model;
    EXPECT_EQ(bat->Conductance(), 0) << k.model;
    // Only model 6 has record indices 28 and 29 and the MCP9700 internal temperature sensor; every
    // other listed model reports -1 and an empty slot.
    const bool six = k.model == 6;
    EXPECT_EQ(c.GetRecordIndex(0), six ? 28 : -1) << k.model;
    EXPECT_EQ(c.GetRecordIndex(1), six ? 29 : -1) << k.model;
    ASSERT_EQ(c.GetSensor(ssInternalTemp) != nullptr, six) << k.model;
    if (six) {
      EXPECT_EQ(c.GetSensor(ssInternalTemp)->Name(), "MCP9700");
      EXPECT_EQ(c.GetSensor(ssInternalTemp)->Channel(), 15);
    }
  }
  // A sensor change notifies and marks the controller modified.
  rec.seen.clear();
  c.SetModified(false);
  // const_cast is needed because Proportional returns a const pointer; the range change is
  // reported through the sensor's owner as one merged ecParams | ecSensors notification and also
  // sets the modified flag.
  const_cast<TProportionalSensor*>(Proportional(13))->SetRange(0, 1024, 12);
  EXPECT_EQ(rec.seen, std::vector<TEcuChanges>{ecParams | ecSensors});
  EXPECT_TRUE(c.Modified());

  // An unknown model number clears the tables, sets the tick to 0 and leaves the battery slot
  // empty.
  for (int unknown : {0, 2, 9}) {
    Apply(unknown);
    EXPECT_TRUE(c.GetOutputDrivers().empty()) << unknown;
    EXPECT_TRUE(c.AnInputs().empty()) << unknown;
    EXPECT_EQ(c.GetTimerTick(), 0) << unknown;
    EXPECT_EQ(c.GetSensor(ssBattery), nullptr) << unknown;
  }
}

TEST_F(Model, SetEngineSetupChangeBits) {
  struct Case {
    const char* what;
    void (*change)(TEngineSetup&);
    TEcuChanges want;
  } cases[] = {
      {"identical", [](TEngineSetup&) {}, 0},
      {"hot-wire", [](TEngineSetup& s) { s.SetHotWire(true); }, ecSendParams},
      {"alt enabled", [](TEngineSetup& s) { s.SetAltEnabled(true); }, ecSendParams},
      {"max rpm", [](TEngineSetup& s) { s.SetMaxRpm(9000); }, ecSendParams},
      {"soft", [](TEngineSetup& s) { s.SetSoftCutoff(9000); }, ecSendParams | ecParams},
      {"hard", [](TEngineSetup& s) { s.SetHardCutoff(9500); }, ecSendParams | ecParams},
      {"alt speed", [](TEngineSetup& s) { s.SetAltCutoff(7000); }, ecSendParams | ecParams},
      {"byte 3", [](TEngineSetup& s) { s.SetEngineParam(16); }, ecSendParams | ecParams},
      {"alt speed to 0", [](TEngineSetup& s) { s.SetAltCutoff(0); }, ecSendParams | ecParams},
      {"sidestand", [](TEngineSetup& s) { s.SetSidestand(false); }, ecSendParams | ecMapsInvalid},
      {"tps-mapped", [](TEngineSetup& s) { s.SetTpsMapped(true); }, ecSendParams | ecMapsInvalid},
  };
  for (const auto& k : cases) {
    // Each case starts from whatever the previous case stored, so every edit is checked against
    // the current setup rather than the defaults.
    TEngineSetup s = c.GetEngineSetup();
    k.change(s);
    rec.seen.clear();
    c.SetEngineSetup(s);
    if (k.want == 0)
      EXPECT_TRUE(rec.seen.empty()) << k.what;
    else
      EXPECT_EQ(rec.seen, std::vector<TEcuChanges>{k.want}) << k.what;
    // The controller stores exactly the setup it was given, whatever bits were reported.
    EXPECT_TRUE(c.GetEngineSetup() == s) << k.what;
  }
  // -0 after 0: the stored alternate speed is 0 now; -0 differs bitwise.
  TEngineSetup s = c.GetEngineSetup();
  s.SetAltCutoff(-0.0f);
  rec.seen.clear();
  c.SetEngineSetup(s);
  EXPECT_EQ(rec.seen, std::vector<TEcuChanges>{ecSendParams | ecParams});

  // Inside an open update nothing is notified until it ends.
  s.SetSoftCutoff(1234);
  rec.seen.clear();
  c.BeginUpdate();
  c.SetEngineSetup(s);
  EXPECT_TRUE(rec.seen.empty());
  c.EndUpdate();
  // The change held during the update is delivered once, with the same mask it would have had
  // outside.
  EXPECT_EQ(rec.seen, std::vector<TEcuChanges>{ecSendParams | ecParams});
}

TEST_F(Model, MainIgnitionMapFollowsTheTpsFlag) {
  TMapObject m;
  for (int i = 0; i < 25; ++i) {
    m.Info().Axes[0].push_back(500.0f * i);
    m.Rows().push_back({static_cast<float>(i)});
  }
  m.Info().Axes[1] = {0};
  // With the flag set, each one-column row grows to 16 columns, each a copy of its single cell.
  RebuildMainIgnitionMapAxis(m, true);
  ASSERT_EQ(m.YAxis().size(), 16u);
  EXPECT_EQ(m.YAxis()[15], 93.75f);
  ASSERT_EQ(m.Rows().size(), 25u);
  for (int i = 0; i < 25; ++i)
    EXPECT_EQ(m.Rows()[i], std::vector<float>(16, static_cast<float>(i))) << i;
  // The last column is marked so the next rebuild shows which column survives the shrink.
  for (auto& row : m.Rows()) row.back() = 7;
  RebuildMainIgnitionMapAxis(m, false);
  EXPECT_EQ(m.YAxis(), std::vector<float>{0});
  for (const auto& row : m.Rows()) EXPECT_EQ(row, std::vector<float>{7});
}

// Map 9 starts with 25 rows of one column each; rows are numbered so the reshaped cells can be
// traced.
TEST_F(Model, TpsFlagReshapesAnExistingMainIgnitionMap) {
  const auto map = c.GetMap(9);
  ASSERT_TRUE(map);
  ASSERT_EQ(map->Rows().size(), 25u);
  ASSERT_EQ(map->YAxis().size(), 1u);
  for (std::size_t i = 0; i < 25; ++i) map->Rows()[i] = {static_cast<float>(i)};

  rec.seen.clear();
  TEngineSetup s = c.GetEngineSetup();
  s.SetTpsMapped(true);
  c.SetEngineSetup(s);
  // Reshaping an existing map adds ecLayout to the bits a bare setup change reports.
  EXPECT_EQ(rec.seen, std::vector<TEcuChanges>{ecSendParams | ecMapsInvalid | ecLayout});
  ASSERT_EQ(map->YAxis().size(), 16u);
  EXPECT_EQ(map->Rows()[3], std::vector<float>(16, 3.0f));

  map->Rows()[3].back() = 9;
  rec.seen.clear();
  s.SetTpsMapped(false);
  c.SetEngineSetup(s);
  EXPECT_EQ(rec.seen, std::vector<TEcuChanges>{ecSendParams | ecMapsInvalid | ecLayout});
  // Going back to one column keeps the last cell of each row, here 9.
  EXPECT_EQ(map->Rows()[3], std::vector<float>{9});
  EXPECT_EQ(map->YAxis(), std::vector<float>{0});

  // A flag byte that changes but stays set keeps the throttle axis and the
  // user's cells.
  s.SetTpsMapped(true);
  c.SetEngineSetup(s);
  map->Rows()[3][15] = 11;
  rec.seen.clear();
  TEngineSetup still = s;
  // Byte value 2 is still non-zero, so the map keeps its throttle axis: the change reports no
  // ecLayout and the cell edited at 218 survives.
  still.SetByte(TEngineSetup::kTpsMapped, 2);
  c.SetEngineSetup(still);
  EXPECT_EQ(rec.seen, std::vector<TEcuChanges>{ecSendParams | ecMapsInvalid});
  ASSERT_EQ(map->YAxis().size(), 16u);
  EXPECT_EQ(map->Rows()[3][15], 11.0f);
}

TEST_F(Model, SyncOffsetWrapsIntoTheTeeth) {
  rec.seen.clear();
  c.SetModified(false);
  // -0.25 tooth wraps to 0.75 by adding one whole tooth; a change reports ecParams | ecSendParams
  // and sets the modified flag.
  c.SetSyncOffset(-0.25f);
  EXPECT_EQ(c.GetSyncOffset(), 0.75f);
  EXPECT_EQ(rec.seen, std::vector<TEcuChanges>{ecParams | ecSendParams});
  EXPECT_TRUE(c.Modified());

  rec.seen.clear();
  c.SetSyncOffset(0.75005f);  // within 0.0001
  EXPECT_EQ(c.GetSyncOffset(), 0.75f);
  EXPECT_TRUE(rec.seen.empty());

  c.SetSyncOffset(0.9f);
  // 0.9 × 360 = 324 degrees, reported as 324 - 360 = -36: angles past half a cycle come out
  // negative.
  EXPECT_NEAR(c.GetSyncAngle(), -36.0, 1e-4);
  c.SetSyncOffset(2.3f);  // beyond a whole tooth
  // 2.3 teeth drops its whole teeth and keeps 0.3.
  EXPECT_NEAR(c.GetSyncOffset(), 0.3, 1e-6);
  c.SetSyncOffset(-1e-9f);  // rounds to a whole tooth as a float
  EXPECT_GE(c.GetSyncOffset(), 0.0f);
  EXPECT_LT(c.GetSyncOffset(), 1.0f);
  c.SetSyncOffset(3e38f);  // ends, in range
  EXPECT_LT(c.GetSyncOffset(), 1.0f);

  rec.seen.clear();
  const float before = c.GetSyncOffset();
  // Infinity and NaN are ignored: the offset is unchanged and nothing is notified.
  for (float bad :
       {std::numeric_limits<float>::infinity(), std::numeric_limits<float>::quiet_NaN()})
    c.SetSyncOffset(bad);
  EXPECT_EQ(c.GetSyncOffset(), before);
  EXPECT_TRUE(rec.seen.empty());

  // Four-stroke: a 720-degree cycle.
  c.Geometry().EngineType = 2;
  c.Geometry().Teeth = 12;
  // The offset counts in teeth: 9 of 12 teeth × 720 = 540 degrees, shown as 540 - 720 = -180.
  c.SetSyncOffset(9);  // 540 degrees: -180
  EXPECT_TRUE(c.IsFourStroke());
  EXPECT_NEAR(c.GetSyncAngle(), -180, 1e-3);

  // No teeth: nothing to wrap into; the value is kept and the angle is 0.
  c.Geometry().Teeth = 0;
  // With zero teeth the offset is stored unwrapped.
  c.SetSyncOffset(5.5f);
  EXPECT_EQ(c.GetSyncOffset(), 5.5f);
  EXPECT_EQ(c.GetSyncAngle(), 0);
}

TEST_F(Model, PullupsReachSensorsAndWaitForTheNextUpdate) {
  rec.seen.clear();
  const std::vector<double> g = {1e-3, 2e-3, 3e-3, 4e-3, 5e-3, 6e-3};  // one too many
  // Model 8 has five analog inputs, so the sixth conductance is ignored.
  c.SetPullups(g);
  // Setting pull-ups notifies nothing; the change is held and reported when the next update ends.
  EXPECT_TRUE(rec.seen.empty());
  EXPECT_EQ(c.AnInputs()[4].Pullup, 5e-3f);
  // Each proportional sensor takes the pull-up of the input its channel names, so BAT on channel 2
  // gets g[2].
  EXPECT_EQ(c.GetSensor(ssBattery)->Conductance(), 3e-3f);  // BAT on input 2
  EXPECT_EQ(c.GetSensor(ssTps)->Conductance(), 5e-3f);      // TPS on input 4
  c.BeginUpdate();
  c.EndUpdate();
  // The empty BeginUpdate/EndUpdate pair is enough to release the held pull-up change as a single
  // notification.
  EXPECT_EQ(rec.seen, std::vector<TEcuChanges>{ecParams | ecSendParams | ecLayout | ecSensors});

  const std::vector<double> huge = {1e300, -1e300};
  // Doubles beyond float range become plus or minus infinity when stored, and a later update still
  // completes.
  c.SetPullups(huge);
  EXPECT_EQ(c.AnInputs()[0].Pullup, std::numeric_limits<float>::infinity());
  EXPECT_EQ(c.AnInputs()[1].Pullup, -std::numeric_limits<float>::infinity());
  c.BeginUpdate();
  c.EndUpdate();
}

TEST_F(Model, FindInputDefMapsLiveChannelsToSensorSlots) {
  // FindInputDef maps a live channel id to the sensor in the matching slot; ids with no mapping,
  // including 200, give nullptr.
  EXPECT_EQ(c.FindInputDef(chBatteryVolt), c.GetSensor(ssBattery));
  EXPECT_EQ(c.FindInputDef(chTps), c.GetSensor(ssTps));
  EXPECT_NE(c.FindInputDef(chBatteryVolt), nullptr);
  for (int ch : {0, 2, 7, 19, 22, 26, 27, 200}) EXPECT_EQ(c.FindInputDef(ch), nullptr) << ch;
  auto ect = CreateSensorByName(&c.SensorOwner(), "GM Temp sensor", 3, 0);
  TSensor* raw = ect.get();
  c.SetSensor(ssCoolantTemp, std::move(ect));
  // The lookup reads the slot at call time, so a sensor added later is found.
  EXPECT_EQ(c.FindInputDef(chCoolantTemp), raw);
}

TEST_F(Model, OutputAssignmentsAndIdentifiers) {
  // An unassigned function reports -1.
  EXPECT_EQ(c.GetOutputAssignment(12), -1);
  c.SetOutputAssignment(ofMainPowerRelay, 5);
  EXPECT_EQ(c.GetOutputAssignment(12), 5);
  EXPECT_EQ(c.GetOutputAssignment(12 + 128), 5);  // only the low 7 bits count
  EXPECT_EQ(c.GetOutputAssignment(100), -1);

  const Guid a = c.GetGuidA();
  const Guid b = c.GetGuidB();
  // The two identifiers are non-null, differ from each other and are stable across calls.
  EXPECT_FALSE(a.IsNull());
  EXPECT_NE(a, b);
  EXPECT_EQ(c.GetGuidA(), a);
  EXPECT_EQ(c.GetGuidB(), b);
  // The maps' layout changing makes a new identifier B.
  c.BeginUpdate();
  // AddChanges inside an open update is merged and acted on at EndUpdate: ecMapsInvalid renews
  // identifier B and leaves A alone.
  c.AddChanges(ecMapsInvalid);
  c.EndUpdate();
  EXPECT_NE(c.GetGuidB(), b);
  EXPECT_EQ(c.GetGuidA(), a);
}

TEST_F(Model, ParametersAreNotWritableBeforeTheyWereRead) {
  try {
    // Writing parameters is refused until they have been read from the ECU, so defaults are never
    // sent.
    c.CheckParamsWritable();
    FAIL() << "wrote defaults before reading the ECU's parameters";
  } catch (const Exception& e) {
    EXPECT_STREQ(e.what(), "Parameters have not been read from the ECU");
  }
  c.SetParamsRead(true);
  EXPECT_NO_THROW(c.CheckParamsWritable());
  // Applying a model, even the same one again, and renewing the function mapper each clear the
  // read flag.
  Apply(8);  // a (re)applied model forgets it
  EXPECT_THROW(c.CheckParamsWritable(), Exception);
  c.SetParamsRead(true);
  c.RenewFunctionMapper();  // so does a newly identified ECU
  EXPECT_THROW(c.CheckParamsWritable(), Exception);
}

}  // namespace
}  // namespace ruz
