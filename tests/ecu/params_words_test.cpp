/*
 * Checks the 16-bit parameter words the function mapper builds, first for model 8, the
 * controller's default, then for model 6 through the ListMapper fixture, which returns words for
 * whatever ids it is given. Model 8 words come from the sync offset, a flag word and rpm limits
 * scaled by the rtb factor. Tests edit a copy of TEngineSetup or the geometry and function
 * configuration, and read the words after the change is applied. Payload shows the bytes sent to
 * the ECU, in the byte order EcuWordsBigEndian picks for the model. Rounding is half to even;
 * speed words saturate at 0 and 65535, while non-finite results and zero divisors throw
 * ERoundError.
 */
#include <gtest/gtest.h>

#include <vector>

#include "base/ByteOrder.h"
#include "base/Dispatcher.h"
#include "base/Rounding.h"
#include "ecu/link/TController.h"
#include "ecu/model/FunctionMapper.h"
#include "ecu/model/ParamValues.h"
#include "ecu/model/ZazSensors.h"
#include "fixtures/ListMapper.h"

namespace ruz {
namespace {

using Words = std::vector<std::uint16_t>;

struct Params : ::testing::Test {
  QueueDispatcher dispatcher;
  TController c{dispatcher};

  Words WordsNow() { return c.GetFunctionMapper().GetParameterValues(); }
  // The payload of the parameter write: byte 0, the count, the words in the
  // ECU's order.
  std::vector<std::uint8_t> Payload(const Words& w) {
    // Byte 0, then the word count as one byte; this limits the list to 255 words.
    std::vector<std::uint8_t> out{0, static_cast<std::uint8_t>(w.size())};
    // For model 8 the low byte comes first: 637 = 0x027D is sent as 0x7D, 0x02.
    for (std::uint16_t x : w) PutWord(out, x, EcuWordsBigEndian(c.GetModel()));
    return out;
  }
  // Edits start from the current setup, so values set by an earlier Setup call in the same test
  // carry over.
  void Setup(void (*edit)(TEngineSetup&)) {
    TEngineSetup s = c.GetEngineSetup();
    edit(s);
    c.SetEngineSetup(s);
  }
};

TEST_F(Params, Model8Defaults) {
  const Words w = WordsNow();
  // Words in order: sync offset, flags, soft, hard, alternate soft, alternate hard. Soft: 10500 ×
  // 0.69905 = 7340.0; the default hard cut-off 4.0 gives 2.8, rounded to 3; alternate words are 0
  // while disabled.
  EXPECT_EQ(w, (Words{637, 1, 7340, 3, 0, 0}));
  EXPECT_EQ(Payload(w), (std::vector<std::uint8_t>{0x00, 0x06, 0x7D, 0x02, 0x01, 0x00, 0xAC, 0x1C,
                                                   0x03, 0x00, 0x00, 0x00, 0x00, 0x00}));
}

TEST_F(Params, Model8ConfigurationDialogValues) {
  Setup([](TEngineSetup& s) {
    s.SetSoftCutoff(10500);
    s.SetHardCutoff(11000);
    s.SetSidestand(true);
    s.SetHotWire(true);
    s.SetTpsMapped(false);
    s.SetAltEnabled(true);
    s.SetAltCutoff(9000);
  });
  const Words w = WordsNow();
  // Flags 1 + 2 + 8 = 11; 11000 × 0.69905 = 7689.6, rounded to 7690; 9000 × 0.69905 = 6291.5,
  // rounded to 6291.
  EXPECT_EQ(w, (Words{637, 11, 7340, 7690, 6291, 6641}));
  EXPECT_EQ(Payload(w), (std::vector<std::uint8_t>{0x00, 0x06, 0x7D, 0x02, 0x0B, 0x00, 0xAC, 0x1C,
                                                   0x0A, 0x1E, 0x93, 0x18, 0xF1, 0x19}));
}

TEST_F(Params, Model8FlagsAndAlternateCutoff) {
  struct Case {
    const char* what;
    void (*edit)(TEngineSetup&);
    std::uint16_t flags;
  } cases[] = {
      {"none", [](TEngineSetup& s) { s.SetSidestand(false); }, 0},
      {"sidestand", [](TEngineSetup& s) { s.SetSidestand(true); }, 1},
      {"hot-wire",
       [](TEngineSetup& s) {
         s.SetSidestand(false);
         s.SetHotWire(true);
       },
       2},
      {"tps-mapped",
       [](TEngineSetup& s) {
         s.SetSidestand(false);
         s.SetTpsMapped(true);
       },
       4},
      {"alternate",
       [](TEngineSetup& s) {
         s.SetSidestand(false);
         s.SetAltEnabled(true);
       },
       8},
  };
  for (const auto& k : cases) {
    // A default-built setup rather than the controller's, with the other flags cleared, so each
    // case shows exactly one flag bit.
    TEngineSetup s;  // the constructor's values, then the edit
    s.SetHotWire(false);
    s.SetTpsMapped(false);
    s.SetAltEnabled(false);
    k.edit(s);
    c.SetEngineSetup(s);
    EXPECT_EQ(WordsNow()[1], k.flags) << k.what;
  }

  // Disabled: no alternate words whatever the speed.
  Setup([](TEngineSetup& s) {
    s.SetAltEnabled(false);
    s.SetAltCutoff(9000);
  });
  EXPECT_EQ(WordsNow()[4], 0);
  EXPECT_EQ(WordsNow()[5], 0);
  // Enabled at speed 0: no alternate hard cut-off.
  Setup([](TEngineSetup& s) {
    s.SetAltEnabled(true);
    s.SetAltCutoff(0);
  });
  EXPECT_EQ(WordsNow()[4], 0);
  EXPECT_EQ(WordsNow()[5], 0);
}

TEST_F(Params, Model8AlternateHardCutoffKeepsTheMainIncrement) {
  // alternate + hard - soft, rtb factor 0.699 (four-stroke, tick 10 us); an
  // ECU may report its hard cut-off below the soft one.
  struct Case {
    float soft, hard, alt;
    std::uint16_t word;
  };
  // Second row: 11346 + 2730.4 - 5901 = 8175.4, × 0.69905 = 5715.0.
  const Case cases[] = {
      {10500, 11000, 9000, 6641},    // increment 500
      {5901, 2730.4f, 11346, 5715},  // increment -3170.6
      {10500, 2000, 3000, 0},        // a negative sum saturates, no wrap to 61691
      {10500, 2000, 8500, 0},        // exactly 0
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.alt);
    TEngineSetup s = c.GetEngineSetup();
    s.SetSoftCutoff(k.soft);
    s.SetHardCutoff(k.hard);
    s.SetAltEnabled(true);
    s.SetAltCutoff(k.alt);
    c.SetEngineSetup(s);
    EXPECT_EQ(WordsNow()[5], k.word);
  }
}

TEST_F(Params, Model8SpeedWordsSaturateInsteadOfWrapping) {
  Setup([](TEngineSetup& s) {
    s.SetSoftCutoff(10500);
    s.SetHardCutoff(2000);
  });
  // 2000 × 0.69905 = 1398.1, rounded to 1398.
  EXPECT_EQ(WordsNow()[3], 1398);  // 2000 rpm
  Setup([](TEngineSetup& s) {
    s.SetSoftCutoff(200000);
    s.SetHardCutoff(-50);
  });
  const Words w = WordsNow();
  // 200000 rpm scales past 65535 and saturates; -50 rpm clamps to 0.
  EXPECT_EQ(w[2], 65535);
  EXPECT_EQ(w[3], 0);
  Setup([](TEngineSetup& s) { s.SetSoftCutoff(std::numeric_limits<float>::quiet_NaN()); });
  // NaN cannot be rounded, so reading the words throws instead of sending a value.
  EXPECT_THROW(WordsNow(), ERoundError);
}

TEST_F(Params, SyncOffsetWordRoundsHalfToEven) {
  struct Case {
    float offset;
    std::uint16_t word;
  } cases[] = {{2.5f / 4096, 2}, {3.5f / 4096, 4}, {0.09722f, 398}, {0.15555f, 637},
               {0, 0},           {0.99995f, 0}};  // 4095.8: the tooth's start, not 4096
  for (const auto& k : cases) {
    c.Geometry().SyncOffset = k.offset;
    EXPECT_EQ(WordsNow()[0], k.word) << k.offset;
  }
}

// Reading a word and writing it back must give the same word: the decode
// divides by the float timer factor, the encode multiplies by the exact one.
TEST_F(Params, SpeedWordsRoundTripThroughTheDecode) {
  const float f = c.GetTimerFactor();
  const double rtb = RtbFactor(c.GetTimerTick(), c.IsFourStroke());
  TEngineSetup s;
  s.SetAltEnabled(true);
  const std::int32_t ids[] = {9, 7, 86};
  int failures = 0;
  // Covers every non-negative 16-bit signed word, each decoded as w divided by the float factor,
  // as a read would.
  for (int w = 0; w <= 32767; ++w) {
    const float speed = static_cast<float>(w / static_cast<double>(f));
    s.SetSoftCutoff(speed);
    s.SetHardCutoff(speed);
    s.SetAltCutoff(speed);
    const Words out = Model8ParameterWords(ids, s, 0, rtb);
    // All three speeds are set to the same value, so each returned word must equal w.
    if (out[0] != w || out[1] != w || out[2] != w) ++failures;
  }
  EXPECT_EQ(failures, 0);
}

TEST_F(Params, FourStrokeHalvesTheRtbFactor) {
  // 5 × 8388608 / 60000000 = 0.69905, halved to 0.34953 for a four-stroke engine.
  EXPECT_DOUBLE_EQ(RtbFactor(5, true), 5 * 8388608.0 / 60000000.0 / 2);
  c.Geometry().EngineType = 2;
  Setup([](TEngineSetup& s) { s.SetSoftCutoff(10000); });
  // 10000 × 0.34953 = 3495.3, rounded to 3495.
  EXPECT_EQ(WordsNow()[2], 3495);
}

TEST(RoundWords, HalvesToEvenAndRefuseWhatIsNoNumber) {
  EXPECT_EQ(RoundWord(2.5), 2);
  EXPECT_EQ(RoundWord(3.5), 4);
  // RoundWord keeps the low 16 bits, so -2 becomes 65534 and 65543 becomes 7, but it throws for
  // non-finite values and for magnitudes too large to convert, such as 1e19.
  EXPECT_EQ(RoundWord(-2.5), 65534);  // kept to 16 bits
  EXPECT_EQ(RoundWord(65536.0 + 7), 7);
  EXPECT_THROW(RoundWord(std::numeric_limits<double>::infinity()), ERoundError);
  EXPECT_THROW(RoundWord(std::numeric_limits<double>::quiet_NaN()), ERoundError);
  EXPECT_THROW(RoundWord(1e19), ERoundError);
  // RoundSpeedWord clamps to 0..65535 instead, with the same half-to-even rule: 0.5 gives 0 and
  // 1.5 gives 2.
  EXPECT_EQ(RoundSpeedWord(65535.4), 65535);
  EXPECT_EQ(RoundSpeedWord(1e12), 65535);
  EXPECT_EQ(RoundSpeedWord(-3), 0);
  EXPECT_EQ(RoundSpeedWord(0.5), 0);
  EXPECT_EQ(RoundSpeedWord(1.5), 2);
}

// ------------------------------------------------------ other models

using test::ListMapper;

struct OtherParams : ::testing::Test {
  QueueDispatcher dispatcher;
  TController c{dispatcher};
  ListMapper m{c};
  void SetUp() override {
    c.SetModelNumber(6);  // tick 6.4 us, two-stroke
    c.SetModel();
  }
  // Replaces the fixture's id list and returns one word per id, in the same order.
  Words For(std::vector<std::int32_t> ids) {
    m.ids = std::move(ids);
    return m.GetParameterValues();
  }
};

TEST_F(OtherParams, TableRows) {
  c.Geometry().Shift = 4;
  c.Geometry().SyncOffset = 2.5f;
  TFunctionConfig& cfg = c.FunctionConfig();
  cfg.InjectorDeadTimeMs = 1.5f;
  cfg.IgnitionChargeTimeMs = 5.0f;
  cfg.IdleServoEngageDelayS = 1.25f;
  cfg.GovernorDeltaTS = 0.03f;
  cfg.VTechEngage = 5000;
  // 6.4 × 8388608 / 60000000 = 0.89478 for the two-stroke model 6.
  const double rtb = 6.4 * 8388608.0 / 60000000.0;
  struct Row {
    std::int32_t id;
    std::uint16_t want;
  } rows[] = {
      {4, 0},
      {31, 0},
      {86, 0},
      {87, 0},
      {3, 0},  // no conversion
      {63, 100},
      {20, static_cast<std::uint16_t>(RoundHalfEven<int>(800 * rtb))},
      {12, static_cast<std::uint16_t>(RoundHalfEven<int>(5000 * rtb))},
      {10, 40},
      {11, 40},
      {5, 234},  // 1.5 ms in 6.4 us ticks
      {8, 781},  // 5 ms
      {22, 12},  // tenths, 12.5 to even
      {35, 3},   // hundredths
  };
  std::vector<std::int32_t> ids;
  for (const auto& r : rows) ids.push_back(r.id);
  const Words w = For(ids);
  ASSERT_EQ(w.size(), std::size(rows));
  for (std::size_t i = 0; i < w.size(); ++i) EXPECT_EQ(w[i], rows[i].want) << rows[i].id;
}

// The phase and the sync offset lie within the teeth; one that rounds up to
// a whole cycle is the cycle's start, not one position past the last.
TEST_F(OtherParams, PositionsStayWithinTheCycle) {
  c.Geometry().Teeth = 12;
  // Shift 4 gives 16 positions per tooth; 90 degrees is 192 × 90 / 360 = 48, and -90 wraps to 144.
  c.Geometry().Shift = 4;  // 192 positions in a 360-degree cycle
  const struct {
    float phase;
    std::uint16_t want;
  } cases[] = {{90, 48}, {-90, 144}, {359.9f, 0}, {-0.1f, 0}, {719.9f, 0}};
  for (const auto& k : cases) {
    c.FunctionConfig().InjectionPhase = k.phase;
    EXPECT_EQ(For({piInjectionPhase}), Words{k.want}) << k.phase;
  }
  const struct {
    float offset;  // teeth
    std::uint16_t want;
  } offsets[] = {{2.5f, 40}, {11.99f, 0}};  // 191.84
  for (const auto& k : offsets) {
    c.Geometry().SyncOffset = k.offset;
    EXPECT_EQ(For({piIgnitionAdvance, piTdcPosition}), (Words{k.want, k.want})) << k.offset;
  }
}

TEST_F(OtherParams, CylinderTrimsFollowTheFiringOrder) {
  c.Geometry().Cylinders = 3;
  c.Geometry().FiringOrder = {1, 3, 2};
  c.FunctionConfig().CylinderTrims = {0.1f, 0.5f};  // cylinder 3 has none
  // Each trim word is 1024 × (1 + trim), taken in firing order 1, 3, 2 and wrapping back to
  // cylinder 1: 0.1 gives 1126.4, so 1126; cylinder 3 has no trim and gets 1024; 0.5 gives 1536.
  EXPECT_EQ(For({25, 25, 25, 25}), (Words{1126, 1024, 1536, 1126}));
}

TEST_F(OtherParams, IdleAccumulatorLimitAndPolarity) {
  TFunctionConfig& cfg = c.FunctionConfig();
  cfg.IdleAccumulatorRange = 1.0f;
  cfg.IdleServoRpmThreshold = 700;
  cfg.IdleValvePolarity = true;
  // With the polarity set the word is negated: 65536 - 32141 = 33395.
  EXPECT_EQ(For({19}), Words{33395});  // -(0x7FFF - 626) in 16 bits
  cfg.IdleValvePolarity = false;
  EXPECT_EQ(For({19}), Words{32141});
  cfg.IdleAccumulatorRange = 0.0005f;
  // A range this small gives a word of 0.
  EXPECT_EQ(For({19}), Words{0});
}

TEST_F(OtherParams, ZeroDivisorsRaiseInsteadOfSendingGarbage) {
  TFunctionConfig& cfg = c.FunctionConfig();
  cfg.IdleLearningGain = 0;
  // A zero learning gain is a zero divisor and throws instead of producing a word.
  EXPECT_THROW(For({50}), ERoundError);
  cfg.IdleLearningGain = 0.001f;
  EXPECT_EQ(For({50}), Words{25600});

  // A TPS whose raw span is 0.
  auto tps = std::make_unique<TProportionalSensor>(&c.SensorOwner(), "TPS", 0.0f, 1);
  // Equal raw ends give a zero span.
  tps->SetRange(100, 100, 100);
  c.SetSensor(1, std::move(tps));
  cfg.PumpOnThrottle = true;
  EXPECT_THROW(For({26}), ERoundError);
  EXPECT_THROW(For({1}), ERoundError);  // its scale factor divides by that span

  c.Geometry().EngineType = 0;
  c.SetModelNumber(0);
  // With tick 0 every time conversion divides by zero, so id 5 throws.
  c.SetModel();  // unknown model: tick 0
  EXPECT_THROW(For({5}), ERoundError);
}

// A sensor whose readings lie anywhere a conversion can put them.
struct FixedRawSensor : TSensor {
  // Reports raw0 for a value of 0, raw1 for 1 and raw100 for any other value, so a test can place
  // both readings of a conversion anywhere, even beyond 64-bit integer range.
  FixedRawSensor(ISensorOwner* owner, std::int32_t channel, double at0, double at1, double at100)
      : TSensor(owner, "fixed", 0.0f, channel), raw0(at0), raw1(at1), raw100(at100) {}
  float Convert(int) const override { return 0; }
  float ValueToRaw(float v) const override {
    return static_cast<float>(v == 0 ? raw0 : v == 1 ? raw1 : raw100);
  }
  double raw0, raw1, raw100;
};

TEST_F(OtherParams, ReadingsFarApartGiveAWordNotAnOverflow) {
  // raw(100) - raw(0) and raw(1) - raw(0) exceed 64 bits.
  c.SetSensor(1, std::make_unique<FixedRawSensor>(&c.SensorOwner(), 1, -5e18, 5e18, 5e18));
  c.SetSensor(14, std::make_unique<FixedRawSensor>(&c.SensorOwner(), 14, -5e18, 5e18, 5e18));
  c.FunctionConfig().AtmCompRate = 1;
  // Differences of 1e19 do not overflow into an undefined result; both words come out as 0.
  EXPECT_EQ(For({1, 23}), (Words{0, 0}));
  // Equal readings still divide by zero.
  c.SetSensor(1, std::make_unique<FixedRawSensor>(&c.SensorOwner(), 1, 7, 7, 7));
  // Equal readings make a zero span, so the conversion still throws.
  EXPECT_THROW(For({1}), ERoundError);
}

}  // namespace
}  // namespace ruz
