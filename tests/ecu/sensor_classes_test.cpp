/*
 * Checks how the sensor classes turn a raw input into a value and back. Volt sensors interpolate
 * between (raw, value) points, resistive sensors go through a pull-up conductance and a
 * temperature-resistance curve, and proportional sensors scale a raw range linearly. FakeOwner
 * supplies raw inputs by channel and counts change notices, so GetValue and SetRange can be
 * observed. Out-of-range inputs, degenerate curves and short streams must give NaN, infinity or an
 * exception, never an ordinary-looking number.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "ecu/model/ECUTypes.h"
#include "ecu/model/ZazSensors.h"

namespace ruz {
namespace {

// SensorInputCount is the size of raw, so a test leaves a channel undefined by keeping raw short.
struct FakeOwner : ISensorOwner {
  std::vector<std::uint16_t> raw;
  int changes = 0;
  int SensorInputCount() const override { return static_cast<int>(raw.size()); }
  std::uint16_t SensorRawInput(int i) const override { return raw.at(static_cast<size_t>(i)); }
  void SensorChanged() override { ++changes; }
};

constexpr float kInf = std::numeric_limits<float>::infinity();

TEST(SensorConvert, CatalogueSensorsAtTheirCorners) {
  FakeOwner owner;
  auto mcp = CreateSensorByName(&owner, "MCP9700", 15, 0);
  auto bat = CreateSensorByName(&owner, "BAT", 2, 0);
  ASSERT_TRUE(mcp && bat);
  // Raw 0 to 1024 now scales to 0 to 30, so raw 512 gives 15.
  static_cast<TProportionalSensor&>(*bat).SetRange(0, 1024, 30);
  // The last argument is the pull-up conductance: 1/2490 is a 2490-ohm pull-up, since
  // PullupResistance is its inverse.
  auto ntc = CreateSensorByName(&owner, "Bosch TMAP-T", 4, 1.0f / 2490);
  ASSERT_TRUE(ntc);

  struct Case {
    const TSensor* s;
    int raw;
    float want;  // NaN: expect NaN
  } cases[] = {
      {mcp.get(), 0, -50},    {mcp.get(), 256, 75},   {mcp.get(), 512, 200}, {mcp.get(), 600, kInf},
      {mcp.get(), 1024, NAN}, {mcp.get(), -1, NAN},   {bat.get(), 512, 15},  {bat.get(), 0, 0},
      {bat.get(), 1024, NAN}, {ntc.get(), 1024, NAN}, {ntc.get(), -5, NAN},
  };
  // The volt case is linear between its two points: raw 256 gives -50 + 250 × 256 / 512 = 75. Raw
  // 600 lies past the last point and gives +infinity, while raw 1024 and raw -1 give NaN, as the
  // top of the BAT range does.
  for (const auto& c : cases) {
    const float got = c.s->Convert(c.raw);
    if (std::isnan(c.want))
      EXPECT_TRUE(std::isnan(got)) << c.s->Name() << " " << c.raw;
    else
      EXPECT_FLOAT_EQ(got, c.want) << c.s->Name() << " " << c.raw;
  }
  // R = 2490 ohms lies between the 20 and 30 degree points of curve A.
  EXPECT_NEAR(ntc->Convert(512), 20.264, 0.001);
  // Below the first raw point of a volt curve: minus infinity.
  auto gm = CreateSensorByName(&owner, "GM MAP", 0, 0);
  EXPECT_EQ(gm->Convert(10), -kInf);
}

TEST(SensorConvert, ValueToRawRoundTripsPerClass) {
  FakeOwner owner;
  auto bat = CreateSensorByName(&owner, "BAT", 2, 0);
  static_cast<TProportionalSensor&>(*bat).SetRange(0, 1024, 30);
  // This inverts the linear scale: 15 is half of 30, so the raw value is half of 1024.
  EXPECT_FLOAT_EQ(bat->ValueToRaw(15), 512);

  auto wbo = CreateSensorByName(&owner, "AEM WBO2", 8, 0);
  // Round trips across the eight-point curve, including both end points, must agree within 0.01
  // raw.
  for (int raw : {102, 300, 555, 1008}) EXPECT_NEAR(wbo->ValueToRaw(wbo->Convert(raw)), raw, 1e-2);

  // The resistive inverse rounds the resistance to whole ohms first.
  auto ect = CreateSensorByName(&owner, "GM Temp sensor", 3, 1.0f / 2490);
  // Because of that rounding, the round trip is held to half a raw step, not to equality.
  for (int raw : {100, 400, 700, 950}) EXPECT_NEAR(ect->ValueToRaw(ect->Convert(raw)), raw, 0.5);
  // Without a pull-up there is no reading to speak of.
  auto open = CreateSensorByName(&owner, "GM Temp sensor", 3, 0);
  EXPECT_EQ(open->ValueToRaw(20), 100000000.0f);
  EXPECT_TRUE(std::isnan(open->Convert(500)));
}

TEST(SensorConvert, DegenerateCurvesGiveNaNNotGarbage) {
  TVoltSensor v(nullptr, "v", 0, 0);
  EXPECT_TRUE(std::isnan(v.ValueToRaw(1)));  // no points
  // With no points, Convert gives 0 while the inverse gives NaN.
  EXPECT_EQ(v.Convert(5), 0);
  v.VoltArray = {{300, 2.0f}};
  // With a single point, every value maps back to its raw and every raw maps to its value.
  EXPECT_EQ(v.ValueToRaw(1), 300);  // the only point
  EXPECT_EQ(v.Convert(5), 2.0f);
  v.VoltArray = {{100, 1.0f}, {200, 1.0f}};  // flat: no inverse
  EXPECT_TRUE(std::isnan(v.ValueToRaw(1)));
  // Two points at raw 100 make a zero-wide segment, so that raw has no single value.
  v.VoltArray = {{100, 1.0f}, {100, 2.0f}, {200, 3.0f}};  // vertical step
  EXPECT_TRUE(std::isnan(v.Convert(100)));

  TProportionalSensor p(nullptr, "p", 0, 0);
  // A zero-width raw range leaves nothing to divide by.
  p.SetRange(10, 10, 100);
  EXPECT_TRUE(std::isnan(p.Convert(10)));
  // A zero value range has no inverse.
  p.SetRange(0, 1024, 0);
  EXPECT_TRUE(std::isnan(p.ValueToRaw(5)));

  TResSensor r(nullptr, "r", 0.001f, 0);
  r.ResArray = {{1000, 20}, {500, 20}};
  // Both points share their second coordinate, and the inverse answers NaN instead of a quotient
  // by zero.
  EXPECT_TRUE(std::isnan(r.ValueToRaw(20)));
}

TEST(SensorConvert, ValueToRawPicksNearestSegmentAndExtrapolates) {
  TVoltSensor v(nullptr, "v", 0, 0);
  v.VoltArray = {{0, 0.0f}, {100, 1.0f}, {300, 2.0f}};
  // 0.5 lies on the first segment, 0 to 100, giving 50. 1.5 lies on the second segment, 100 to
  // 300, giving 200. 3.0 continues that segment at 200 raw per unit, giving 300 + 200 = 500.
  EXPECT_FLOAT_EQ(v.ValueToRaw(0.5f), 50);
  EXPECT_FLOAT_EQ(v.ValueToRaw(1.5f), 200);
  EXPECT_FLOAT_EQ(v.ValueToRaw(3.0f), 500);  // past the end, along the last segment
  // Resolution is the value span over the raw span, 2 / 300; the raw span runs from the first raw
  // point to the last.
  EXPECT_FLOAT_EQ(v.GetResolution(), 2.0f / 300);
  EXPECT_EQ(v.GetRawSpan(), 300);
}

TEST(SensorValue, ReadsOwnersInputOrRaisesUndefinedChannel) {
  FakeOwner owner;
  owner.raw = {0, 0, 512};
  auto bat = CreateSensorByName(&owner, "BAT", 2, 0);
  static_cast<TProportionalSensor&>(*bat).SetRange(0, 1024, 30);
  // Channel 2 reads owner.raw[2] = 512, which the 0-to-30 range turns into 15.
  EXPECT_FLOAT_EQ(bat->GetValue(), 15);

  // Both channel -1 and channel 3, which is one past the three inputs, raise the same error.
  for (int ch : {-1, 3}) {
    auto s = CreateSensorByName(&owner, "BAT", ch, 0);
    EXPECT_THROW(s->GetValue(), EUndefinedParam);
  }
  auto orphan = CreateSensorByName(nullptr, "BAT", 0, 0);
  try {
    orphan->GetValue();
    FAIL();
  } catch (const EUndefinedParam& e) {
    EXPECT_STREQ(e.what(), "Undefined channel");
  }
}

TEST(ProportionalSensor, SetRangeNotifiesOnlyOnChange) {
  FakeOwner owner;
  auto s = CreateSensorByName(&owner, "Potentiometer", 1, 0);
  EXPECT_EQ(owner.changes, 1);  // the catalogue's own SetRange(0, 1024, 100)
  auto& p = static_cast<TProportionalSensor&>(*s);
  // Setting the same range again sends no notice; only a changed range does.
  p.SetRange(0, 1024, 100);
  EXPECT_EQ(owner.changes, 1);
  p.SetRange(0, 1024, 30);
  EXPECT_EQ(owner.changes, 2);
  EXPECT_EQ(p.GetRawBase(), 0);
  EXPECT_EQ(p.GetRawSpan(), 1024);
}

TEST(ProportionalSensor, StreamForms) {
  TProportionalSensor p(nullptr, "p", 0, 0);
  p.SetRange(7, 900, 55.5f);

  std::vector<std::uint8_t> bytes;
  LeWriter w(bytes);
  // Limits 7 and 900 with range 55.5 must read back unchanged, and atEnd shows that the reader
  // consumed every byte written.
  p.WriteData(w);
  EXPECT_EQ(bytes, (std::vector<std::uint8_t>{0x07, 0x00, 0xFF, 0xFF, 0x84, 0x03, 0, 0, 0x00, 0x00,
                                              0x5E, 0x42}));
  TProportionalSensor q(nullptr, "q", 0, 0);
  LeReader r(bytes);
  q.ReadData(r);
  EXPECT_EQ(q.RawLow(), 7);
  EXPECT_EQ(q.RawHigh(), 900);
  EXPECT_EQ(q.Range(), 55.5f);
  EXPECT_TRUE(r.atEnd());

  // Old form: low and high only, the range becomes 100.
  std::vector<std::uint8_t> old;
  LeWriter ow(old);
  ow.i32(20);
  ow.i32(1000);
  LeReader orr(old);
  q.ReadData(orr);
  EXPECT_EQ(q.RawLow(), 20);
  EXPECT_EQ(q.RawHigh(), 1000);
  EXPECT_EQ(q.Range(), 100.0f);

  // Equal values keep the limits.
  std::vector<std::uint8_t> same;
  LeWriter sw(same);
  sw.i32(5);
  sw.i32(5);
  LeReader sr(same);
  q.ReadData(sr);
  EXPECT_EQ(q.RawLow(), 20);
  EXPECT_EQ(q.RawHigh(), 1000);

  // A short stream raises instead of reading past it.
  std::vector<std::uint8_t> shortForm = {0x07, 0x00, 0xFF, 0xFF, 1, 2};
  LeReader shr(shortForm);
  EXPECT_THROW(q.ReadData(shr), Exception);
}

TEST(SensorPullup, ResistanceFollowsPositiveConductanceOnly) {
  // A conductance of 0.0005 gives a 2000-ohm pull-up.
  TResSensor r(nullptr, "r", 0.0005f, 0);
  EXPECT_FLOAT_EQ(r.PullupResistance(), 2000);
  // Zero is stored as given, but the pull-up keeps its last value instead of being computed from a
  // zero conductance.
  r.SetConductance(0);
  EXPECT_EQ(r.Conductance(), 0);
  EXPECT_FLOAT_EQ(r.PullupResistance(), 2000);
}

}  // namespace
}  // namespace ruz
