#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "base/Dispatcher.h"
#include "ecu/link/TController.h"
#include "ecu/maps/DefaultMaps.h"
#include "ecu/maps/MapObject.h"
#include "sim/LocaleScope.h"
#include "sim/SimChannel.h"
#include "sim/SimEcu.h"

namespace ruz {
namespace {

using Bytes = std::vector<std::uint8_t>;

// The controller on the simulated ECU without a communication thread: the
// test hands over the image and input words as a poll cycle would.
struct Live : ::testing::Test {
  QueueDispatcher dispatcher;
  FakeClock clock;
  sim::SimEcu ecu{&clock};
  std::shared_ptr<sim::SimChannel> channel = std::make_shared<sim::SimChannel>(ecu, clock);
  TController c{dispatcher, clock};
  Bytes image = Bytes(kMemoryImageSize);
  Bytes inputs = Bytes(2 * 5);

  Live() {
    channel->Open();
    c.SetChannel(channel);
  }

  void Connect(const std::string& line = "QVIREN R3.02") {
    c.SetIdentityLine(line);
    c.ReadConfiguration();
    ASSERT_TRUE(c.Connected());
  }
  void Word(std::size_t at, std::uint16_t w) {
    image[at] = static_cast<std::uint8_t>(w);
    image[at + 1] = static_cast<std::uint8_t>(w >> 8);
  }
  void Input(std::size_t i, std::uint16_t raw) {
    inputs[2 * i] = static_cast<std::uint8_t>(raw);
    inputs[2 * i + 1] = static_cast<std::uint8_t>(raw >> 8);
  }
  void Update() {
    c.SetLiveImage(image, inputs);
    c.UpdateLiveData();
  }

  // A running engine at 7340 rtb counts (10500 rpm).
  void Running() {
    image[0] = 4;
    Word(2, 612);  // supply A
    Word(4, 512);  // supply B: 0 V
    Word(6, 7340);
    image[12] = 128;  // gain
    Word(30, 1);      // phase count
    image[34] = 1;    // alternate map active
    Word(36, 512);    // cam count: 1/8 tooth
    Word(42, 2000);   // charge count
    Input(0, 100);
    Input(1, 200);
    Input(2, 512);  // battery
    Input(4, 256);  // throttle
    Update();
  }
};

const float kNaN = std::numeric_limits<float>::quiet_NaN();

struct ChannelCase {
  std::uint8_t channel;
  std::uint8_t unit;
  float value;  // NaN: no value; checked within 0.01
  const char* text;
};

void Check(TController& c, const ChannelCase& k) {
  SCOPED_TRACE(std::to_string(k.channel) + "/" + std::to_string(k.unit));
  const float v = c.GetDisplayValue(k.channel, k.unit);
  if (std::isnan(k.value)) {
    EXPECT_EQ(std::bit_cast<std::uint32_t>(v), 0xFFC00000u) << v;
  } else {
    EXPECT_NEAR(v, k.value, 0.01);
  }
  EXPECT_EQ(c.GetChannelText(k.channel, k.unit), k.text);
}

TEST_F(Live, ChannelsInTheirUnits) {
  Connect();
  Running();
  const ChannelCase cases[] = {
      {1, 0, 4, "running"},
      {2, 1, 10499.95f, "10500"},
      {3, 2, 10.9998f, "11.0\u00B0"},  // 360 * (0.15555 - 512/4096)
      {6, 4, 10, "10.00 ms"},
      {6, 5, 175.0f, "175%"},  // duty: rpm * 10 ms / 600
      {11, 3, 25, "25.0%"},
      {11, 0, 1.25f, "1.250 V"},
      {12, 0, kNaN, "Not defined"},  // no sensor on the ignition unit
      {13, 0, kNaN, "Not defined"},
      {18, 15, 15, "15.0 V"},
      {18, 0, 2.5f, "2.500 V"},
      {19, 3, 0, "0.0%"},
      {22, 4, 0, "0.00 ms"},  // no secondary injectors
      {23, 2, -56.0f, "-56.0\u00B0"},
      {24, 3, kNaN, ""},  // no throttle drive on the ignition unit
      {26, 1, 1, "Alt."},
  };
  for (const ChannelCase& k : cases) Check(c, k);
  EXPECT_EQ(c.GetChannelValue(chPickupAmplitude), 0);
  EXPECT_EQ(c.GetChannelText(chPickupAmplitude, euVolts), "  1.9, +  0.0 V");
  EXPECT_EQ(c.GetChannelText(chNone, euPlain), "");
  for (const std::uint8_t ch : {0, 12, 13, 28, 200}) {
    SCOPED_TRACE(int{ch});
    EXPECT_THROW(c.GetChannelValue(ch), EUndefinedParam);
  }

  image[34] = 0;
  Update();
  EXPECT_EQ(c.GetChannelText(chActiveMap, euVolts), "Main");
  EXPECT_EQ(c.GetChannelValue(chActiveMap), 0);
}

// Without matching identifiers the ECU's configuration is not ours: only the
// interface's own readings and the speed-derived channels have values.
TEST_F(Live, ChannelsThatNeedMatchingIdentifiers) {
  Connect();
  Running();
  for (int i = 0; i < 3; ++i) c.SetMatch(i, false);
  const ChannelCase cases[] = {
      {2, 1, 10499.95f, "10500"}, {3, 2, kNaN, ""},          {6, 4, kNaN, ""},
      {11, 3, kNaN, ""},          {11, 0, 1.25f, "1.250 V"}, {18, 15, 15, "15.0 V"},
      {19, 3, kNaN, ""},          {22, 4, kNaN, ""},         {23, 2, -56.0f, "-56.0\u00B0"},
  };
  for (const ChannelCase& k : cases) Check(c, k);
}

TEST_F(Live, StoppedEngineAndUnusualStates) {
  Connect();
  Running();
  Word(6, 0);  // no speed
  image[0] = 7;
  Update();
  EXPECT_EQ(c.GetChannelValue(chRpm), 0);
  EXPECT_EQ(c.GetChannelValue(chIgnitionTiming), 0);  // whatever the cam count
  EXPECT_EQ(c.GetChannelText(chState, euVolts), "7");
  Word(6, 100);
  Word(36, 0);
  Update();
  EXPECT_EQ(c.GetChannelValue(chIgnitionTiming), 0);  // no cam count
  image[0] = 1;                                       // stalled: no supply readings shown
  Update();
  EXPECT_EQ(c.GetChannelText(chPickupAmplitude, euVolts), "  0.0, +  0.0 V");
  EXPECT_EQ(c.GetChannelText(chState, euVolts), "stalled");
}

TEST_F(Live, SupplyTextOnlyFromFirmware200) {
  Connect("QVIREN R1.99");
  Running();
  EXPECT_EQ(c.GetFirmwareVersion(), 199);
  EXPECT_EQ(c.GetChannelText(chPickupAmplitude, euVolts), "");
  Connect("QVIREN R2.00");
  Running();
  EXPECT_EQ(c.GetChannelText(chPickupAmplitude, euVolts), "  1.9, +  0.0 V");
  EXPECT_EQ(TController::SupplyVoltage(512, 0), 0);
  EXPECT_NEAR(TController::SupplyVoltage(612, 128), 21.0 * (100 * 5.0 / 1024) / 5.53, 1e-9);
  EXPECT_LT(TController::SupplyVoltage(0xFFFF, 0), 0);  // signed raw: below 512
}

TEST_F(Live, NoTimerFactorNoChannel) {
  Connect();
  Running();
  c.SetModelNumber(0);
  c.SetModel();
  for (int ch = 0; ch < kChannelCount; ++ch) {
    SCOPED_TRACE(ch);
    EXPECT_THROW(c.GetChannelValue(static_cast<std::uint8_t>(ch)), EUndefinedParam);
  }
  EXPECT_THROW(c.GetDisplayValue(chRpm, euPlain), EUndefinedParam);
}

TEST_F(Live, DisplayUnits) {
  Connect();
  Running();
  // TPS at 25 %.
  struct Case {
    std::uint8_t unit;
    float value;
  };
  const Case cases[] = {{3, 25},   {7, 77},      {9, 24},     {10, 362.5f},
                        {11, 348}, {12, 0.588f}, {13, 0.04f}, {14, 25}};
  for (const Case& k : cases) {
    SCOPED_TRACE(int{k.unit});
    EXPECT_NEAR(c.GetDisplayValue(chTps, k.unit), k.value, 1e-4);
  }
  // Channel 19 is 0: ratios of nothing are infinite.
  EXPECT_EQ(c.GetDisplayValue(chO2Compensation, euAfr), std::numeric_limits<float>::infinity());
  EXPECT_EQ(c.GetDisplayValue(chO2Compensation, euLambda), std::numeric_limits<float>::infinity());
  EXPECT_EQ(c.GetChannelText(chO2Compensation, euAfr), "INF A/F");
  // A unit past the table has no decimals or suffix to show.
  EXPECT_THROW(c.GetChannelText(chTps, 16), EUndefinedParam);

  // A four-stroke engine turns twice per cycle.
  c.Geometry().EngineType = 2;
  EXPECT_NEAR(c.GetChannelValue(chRpm), 2 * 10499.95f, 0.1);
  EXPECT_NEAR(c.GetDisplayValue(chInjectionTime, euDuty), 2 * 10499.95 * 10 / 600 / 2, 0.01);
}

// Whatever the count, the cam phase lies within half an engine cycle.
TEST_F(Live, CamPhaseStaysWithinHalfACycle) {
  Connect();
  struct Geometry {
    std::uint8_t type, teeth, shift;
    float offset;
  };
  const Geometry geometries[] = {{0, 1, 0, 0.15555f}, {2, 36, 4, 3.5f}, {0, 2, 12, 1.99f}};
  for (const Geometry& g : geometries) {
    c.Geometry().EngineType = g.type;
    c.Geometry().Teeth = g.teeth;
    c.Geometry().Shift = g.shift;
    c.Geometry().SyncOffset = g.offset;
    const double cycle = g.type == 2 ? 720 : 360;
    for (int count = -32768; count <= 32767; count += 61) {
      Word(30, static_cast<std::uint16_t>(count));
      Update();
      const double v = c.GetChannelValue(chCamPhase);
      const double a = (count / std::ldexp(1.0, g.shift) - g.offset) * cycle / g.teeth;
      ASSERT_LE(std::fabs(v), cycle / 2) << count;
      // Whole cycles away from the unwrapped angle.
      const double k = (a - v) / cycle;
      ASSERT_NEAR(k, std::round(k), 1e-3) << count;
    }
  }
  c.Geometry().Teeth = 0;
  EXPECT_EQ(c.GetChannelValue(chCamPhase), 0);
}

TEST_F(Live, IgnitionTimingOfOtherModels) {
  Connect();
  c.SetModelNumber(4);  // words big-endian
  c.SetModel();
  c.Geometry().EngineType = 0;
  c.Geometry().Teeth = 2;
  c.Geometry().Shift = 0;
  c.Geometry().SyncOffset = 0.5f;
  image[37] = 3;  // cam count 3, big-endian
  Word(6, 100);
  Update();
  // a = (3 - 0.5) * 360 / 2 = 450, less one cycle: 90.
  EXPECT_FLOAT_EQ(c.GetChannelValue(chIgnitionTiming), -90);
}

// Words that an index from the encoders would place past the image give no
// value instead of reading beyond it.
TEST_F(Live, WordsPastTheImageAreNoValue) {
  Connect();
  Running();
  const float timing = c.GetChannelValue(chIgnitionTiming);
  c.PublishSyncFirstOutput(30);  // 30 * 16 + 36 lies past the 418 bytes
  Word(36, 1024);
  Update();
  EXPECT_EQ(c.GetChannelValue(chIgnitionTiming), timing);  // the cam count stays as it was
}

TEST_F(Live, RawAccessors) {
  Connect();
  Running();
  EXPECT_EQ(c.InputCount(), 5);
  EXPECT_EQ(c.GetRawInput(4), 256);
  EXPECT_EQ(c.GetRawInput(2), 512);
  EXPECT_THROW(c.GetRawInput(5), EUndefinedParam);
  EXPECT_THROW(c.GetRawInput(-1), EUndefinedParam);
  const auto copy = c.GetMemoryImage();
  EXPECT_TRUE(std::equal(copy.begin(), copy.end(), image.begin()));
  EXPECT_EQ(c.GetInputIndexBase(), 0);
  c.SetModelNumber(5);
  EXPECT_EQ(c.GetInputIndexBase(), 6);
  c.SetModelNumber(8);

  // Only the low 7 bits of the index count; the table has 13 entries.
  c.SetOutputAssignment(ofFuelPump, 7);
  EXPECT_EQ(c.GetOutputAssignment(2), 7);
  EXPECT_EQ(c.GetOutputAssignment(0x80 | 2), 7);
  EXPECT_EQ(c.GetOutputAssignment(12), -1);
  for (const std::int32_t past : {13, 100, 127, 0x80 | 13}) {
    SCOPED_TRACE(past);
    EXPECT_EQ(c.GetOutputAssignment(past), -1);
  }
}

TEST_F(Live, MapOperatingPoint) {
  Connect();
  Running();
  struct Case {
    std::uint8_t map;
    float y;
  };
  // Map 9 reads the throttle (sensor 1); map 6 the MAP sensor, which the
  // ignition unit does not have.
  for (const Case& k : {Case{miMainIgnitionMap, 25}, Case{miIgnitionMap, 0}}) {
    SCOPED_TRACE(int{k.map});
    const auto map = c.GetMap(k.map);
    ASSERT_TRUE(map);
    float x = 0, y = 0;
    c.GetMapOperatingPoint(*map, x, y);
    EXPECT_NEAR(x, 10499.95f, 0.01);
    EXPECT_FLOAT_EQ(y, k.y);
    // The map asks the controller the same.
    TLivePoint p;
    map->GetLivePoint(p);
    EXPECT_EQ(p.X, x);
    EXPECT_EQ(p.Y, y);
  }
}

TEST_F(Live, TextsUseAPointInAGermanLocale) {
  sim::LocaleScope german;
  if (!german.ok()) GTEST_SKIP() << "no de_DE.UTF-8 locale";
  Connect();
  Running();
  EXPECT_EQ(c.GetChannelText(chBatteryVolt, euBatteryVolts), "15.0 V");
  EXPECT_EQ(c.GetChannelText(chTps, euVolts), "1.250 V");
  EXPECT_EQ(c.GetChannelText(chInjectionTime, euMs), "10.00 ms");
  EXPECT_EQ(c.GetChannelText(chPickupAmplitude, euVolts), "  1.9, +  0.0 V");
}

}  // namespace
}  // namespace ruz
