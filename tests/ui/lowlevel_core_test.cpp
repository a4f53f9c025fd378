/*
 * Tests the low-level ignition window's logic. Free helpers are checked first: they build command
 * payloads, register texts and window positions, and read stored values. Then TLowLevelCore is
 * driven through a fake view against a controller on the simulated ECU. The LowLevel fixture
 * creates the core only in Open, which links the view to it before FormCreate reads the ini.
 * SetLive pushes a run state and memory bytes through the controller's live-data update. Results
 * are checked through the payloads the simulated ECU logged for each command code and through the
 * fields of the fake view.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "base/Dispatcher.h"
#include "base/IniFile.h"
#include "base/Rounding.h"
#include "ecu/link/EcuCommand.h"
#include "ecu/link/TController.h"
#include "ecu/model/SyncMapper.h"
#include "sim/SimChannel.h"
#include "sim/SimEcu.h"
#include "ui/LowLevelCore.h"
#include "ui/LowLevelRig.h"

namespace ruz {
namespace {

using test::B;
using test::Bytes;

// ------------------------------------------------------------ payloads

TEST(LowLevelPayloads, ManualTimingIsTheAngleInTurnsOver4096RoundedHalfToEven) {
  struct Case {
    double sync, advance;
    std::int16_t timing;
  };
  // The timing is (sync − advance) / 360 × 4096. For sync −36 and advance 14 that is −50/360 ×
  // 4096 = −568.89, giving −569. The last two cases land exactly on 0.5 and 1.5, so ties go to the
  // even integer.
  const Case cases[] = {
      {0, 0, 0},
      {0, 10, -114},    // -113.78
      {-36, 14, -569},  // -568.89
      {90, 0, 1024},
      {45, 50, -57},         // -56.89
      {360, 0, 4096},        // four-stroke angles reach half the cycle
      {-360, 50, -4665},     // -4664.89
      {0.0439453125, 0, 0},  // exactly 0.5: to even
      {0.1318359375, 0, 2},  // exactly 1.5: to even
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(testing::Message() << k.sync << " - " << k.advance);
    EXPECT_EQ(ManualTiming(k.sync, k.advance), k.timing);
  }
  // A NaN angle, or one whose word leaves the 16-bit range (1e6 degrees is over eleven million),
  // raises ERoundError rather than giving a wrapped value.
  EXPECT_THROW(ManualTiming(std::numeric_limits<double>::quiet_NaN(), 0), ERoundError);
  EXPECT_THROW(ManualTiming(1e6, 0), ERoundError);

  // The timing word is sent little-endian after 0x00 0x01: −569 is 0xFDC7, sent as C7 FD, and 1024
  // as 00 04.
  EXPECT_EQ(B(ManualTimingPayload(-569)), (Bytes{0x00, 0x01, 0xC7, 0xFD, 0x00, 0x00}));
  EXPECT_EQ(B(ManualTimingPayload(1024)), (Bytes{0x00, 0x01, 0x00, 0x04, 0x00, 0x00}));
  // The argument 3 goes in the first byte, and the four bytes after 0x01 are all 0xFF.
  EXPECT_EQ(B(MapControlPayload(3)), (Bytes{0x03, 0x01, 0xFF, 0xFF, 0xFF, 0xFF}));
  EXPECT_EQ(B(PulsePayload()), (Bytes{0x00, 0x01, 0x00}));
}

TEST(LowLevelPayloads, GainIsRoundedWhenControlledElseAutomatic) {
  struct Case {
    bool control;
    double gain;
    Bytes payload;
  };
  // Without control the word is 0x7FFF whatever the gain. With control the gain is rounded half to
  // even (12.5 gives 12, 13.5 gives 14) and held at 255 in the low byte, with the high byte zero.
  const Case cases[] = {
      {false, 120, {0xFF, 0x7F}}, {true, 0, {0x00, 0x00}},
      {true, 12.5, {0x0C, 0x00}}, {true, 13.5, {0x0E, 0x00}},
      {true, 255, {0xFF, 0x00}},  {true, 300, {0xFF, 0x00}},  // never more than a gain byte
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.gain);
    EXPECT_EQ(B(GainPayload(k.control, k.gain)), k.payload);
  }
}

TEST(LowLevelTexts, PadRightAndTheRegisterDump) {
  // PadRight pads with spaces to the width but never cuts a longer number: −512 fills four exactly
  // and 123456 stays whole.
  EXPECT_EQ(PadRight(5, 4), "5   ");
  EXPECT_EQ(PadRight(-12, 4), "-12 ");
  EXPECT_EQ(PadRight(-512, 4), "-512");
  EXPECT_EQ(PadRight(123456, 4), "123456");
  EXPECT_EQ(PadRight(7, 0), "7");

  // Six little-endian words are shown under fixed register names as four lowercase hex digits,
  // separated by carriage returns: bytes 2C 1A give PC 1a2c.
  const std::array<std::uint8_t, 12> reply{0x03, 0x00, 0x00, 0x01, 0x20, 0x00,
                                           0x2C, 0x1A, 0xFF, 0xFF, 0x00, 0x00};
  EXPECT_EQ(DiagnosticsText(reply),
            "RCON: 0003\rSR: 0100\rCORCON: 0020\rPC: 1a2c\rSRPC: ffff\rINTCON1: 0000");
}

TEST(LowLevelPosition, StoredPositionComesBackAndZeroCentres) {
  // 0 centres with truncating division.
  EXPECT_EQ(DecodePosition(0, 1920, 1080, 351, 270), (TWindowPos{784, 405}));
  struct Case {
    std::int32_t left, top;
  };
  const Case cases[] = {{100, 200}, {0, 5},     {-1, -5},    {1, -5},
                        {-100, 50}, {-1920, 0}, {3000, 2000}};
  for (const Case& k : cases) {
    SCOPED_TRACE(testing::Message() << k.left << "," << k.top);
    // Left goes in the high half and top in the low half, as left × 65536 + top, so a negative top
    // borrows from left: (1, −5) packs to 65531 and must still decode to 1 and −5.
    const std::int32_t p = EncodePosition(k.left, k.top);
    EXPECT_EQ(static_cast<std::int64_t>(p), static_cast<std::int64_t>(k.left) * 65536 + k.top);
    EXPECT_EQ(DecodePosition(p, 1920, 1080, 351, 270), (TWindowPos{k.left, k.top}));
  }
  // Values other programs or hand edits left behind decode without fault.
  EXPECT_EQ(DecodePosition(std::numeric_limits<std::int32_t>::min(), 1, 1, 1, 1),
            (TWindowPos{-32768, 0}));
  // The low half 0xFFFF reads as top −1, and left becomes 32768 so that left × 65536 + top still
  // equals the stored value; the minimum likewise gives −32768 and 0.
  EXPECT_EQ(DecodePosition(std::numeric_limits<std::int32_t>::max(), 1, 1, 1, 1),
            (TWindowPos{32768, -1}));
}

TEST(LowLevelPosition, TDCAngleOfTheSyncOffsetLiesWithinTheField) {
  struct Case {
    float offset;
    double angle;
  };
  // The offset is a fraction of a turn, and the angle is folded into (−180, 180]. So 0.75 is 270
  // and shows as −90, 1.25 is 450 and shows as 90, 0.5 stays 180, and NaN gives 0.
  const Case cases[] = {{0, 0},
                        {0.15555f, 55.998},
                        {0.5f, 180},
                        {0.75f, -90},
                        {1.25f, 90},
                        {-0.25f, -90},
                        {std::numeric_limits<float>::quiet_NaN(), 0}};
  for (const Case& k : cases) {
    SCOPED_TRACE(k.offset);
    EXPECT_NEAR(TDCAngleOfOffset(k.offset), k.angle, 1e-3);
  }
}

TEST(LowLevelPosition, StoredAdvanceStaysInTheFieldsRange) {
  struct Case {
    const char* stored;
    double value;
  };
  // StoredAdvance reads Ignition1/Pos and keeps it within 0 to 50: 60 is held at 50, while
  // negative, NaN, infinite, unreadable or missing values give 0.
  const Case cases[] = {{nullptr, 0}, {"12.5", 12.5}, {"60", 50}, {"-3", 0},
                        {"nan", 0},   {"inf", 0},     {"junk", 0}};
  for (const Case& k : cases) {
    SCOPED_TRACE(k.stored ? k.stored : "missing");
    IniFile ini;
    if (k.stored) ini.WriteString("Ignition1", "Pos", k.stored);
    EXPECT_EQ(StoredAdvance(ini), k.value);
  }
}

// ------------------------------------------------------------ the core

class LowLevel : public ::testing::Test, protected test::DirectLowLevelBench {
 protected:
  // The core is released here, while the bench's controller and simulated ECU are still fully in
  // place.
  void TearDown() override { core.reset(); }

  // view.core is set before FormCreate, so the fake view's clicks and edits reach the core from
  // the start.
  void Open() {
    core = std::make_unique<TLowLevelCore>(c, view);
    view.core = core.get();
    core->FormCreate(ini);
  }
  // The image is zeros with the run state in byte 0 and the given bytes copied from offset. Bytes
  // copied at offset 0 overwrite the run state.
  void SetLive(std::uint8_t runState, const Bytes& at = {}, std::size_t offset = 0) {
    Bytes image(kMemoryImageSize);
    image[0] = runState;
    std::copy(at.begin(), at.end(), image.begin() + static_cast<std::ptrdiff_t>(offset));
    c.SetLiveImage(image, inputs);
    c.UpdateLiveData();
  }

  IniFile ini;
  Bytes inputs;
  test::FakeLowLevelView view;
  std::unique_ptr<TLowLevelCore> core;
};

TEST_F(LowLevel, OpeningFillsTheFieldsQuietlyAndSendsMapControlWhenConnected) {
  ini.WriteFloat("Ignition1", "Pos", 12.5);
  Open();
  EXPECT_EQ(view.advance, 12.5);
  EXPECT_TRUE(view.notConnected);
  // Filling the field from the ini shows 12.5 but sends nothing, because no ECU is connected yet.
  EXPECT_TRUE(ecu.Log().empty());
  const float offset = c.GetSyncOffset();
  EXPECT_FALSE(core->Loading());

  Connect();
  EXPECT_FALSE(view.notConnected);
  ASSERT_GT(c.GetSyncMapper().OutputCount(), 0);
  // The connection alone makes the open window send map control.
  EXPECT_EQ(Sent(EcuCmd::IgnitionControl), MapControlAll());
  // Filling the TDC field while loading left the controller's offset alone.
  EXPECT_EQ(c.GetSyncOffset(), offset);

  // A second window opened while connected sends map control at once.
  ecu.ClearLog();
  test::FakeLowLevelView second;
  TLowLevelCore other(c, second);
  second.core = &other;
  other.FormCreate(ini);
  EXPECT_FALSE(second.notConnected);
  EXPECT_EQ(Sent(EcuCmd::IgnitionControl), MapControlAll());
  other.FormClose(ini);
}

TEST_F(LowLevel, OverrideSendsTheManualTimingAndNormalControlHandsEveryOutputBack) {
  Open();
  // Not connected: the buttons move, nothing is sent.
  view.ClickTrack();
  EXPECT_TRUE(ecu.Log().empty());
  view.ClickControlled();

  Connect();
  ecu.ClearLog();
  view.advance = 14;
  view.ClickTrack();
  // Track releases Controlled, and exactly one manual-timing command goes out, carrying the
  // current advance of 14.
  EXPECT_FALSE(view.controlled);
  EXPECT_EQ(Sent(EcuCmd::IgnitionControl), (std::vector<Bytes>{Manual(14)}));

  // Every change of the advance while overriding sends it again.
  view.SetAdvance(50);
  view.SetAdvance(0);
  EXPECT_EQ(Sent(EcuCmd::IgnitionControl), (std::vector<Bytes>{Manual(14), Manual(50), Manual(0)}));

  ecu.ClearLog();
  view.ClickControlled();
  EXPECT_EQ(Sent(EcuCmd::IgnitionControl), MapControlAll());
  // Not overriding: the advance is only kept.
  ecu.ClearLog();
  view.SetAdvance(20);
  EXPECT_TRUE(ecu.Log().empty());

  // Both buttons up (the group allows it): nothing is sent.
  view.ClickControlled();
  EXPECT_FALSE(view.track || view.controlled);
  EXPECT_TRUE(ecu.Log().empty());
  EXPECT_TRUE(ecu.Violations().empty());
}

TEST_F(LowLevel, ReconnectionResendsTheCurrentTiming) {
  Open();
  Connect();
  view.advance = 30;
  view.ClickTrack();
  Disconnect();
  EXPECT_TRUE(view.notConnected);

  ecu.ClearLog();
  Connect();
  EXPECT_FALSE(view.notConnected);
  const auto sent = Sent(EcuCmd::IgnitionControl);
  ASSERT_FALSE(sent.empty());
  // After reconnecting, every timing command is the manual timing for 30 and none is map control,
  // so the override survives the drop.
  for (const Bytes& p : sent) EXPECT_EQ(p, Manual(30));
  EXPECT_TRUE(view.track);
}

TEST_F(LowLevel, ClosingHandsTheTimingBackAndKeepsTheAdvance) {
  Open();
  Connect();
  view.advance = 33.3;
  view.ClickTrack();
  ecu.ClearLog();
  // FormClose sends map control, puts the buttons back on Controlled and stores the advance under
  // Ignition1/Pos.
  core->FormClose(ini);
  EXPECT_TRUE(view.controlled);
  EXPECT_FALSE(view.track);
  EXPECT_EQ(Sent(EcuCmd::IgnitionControl), MapControlAll());
  EXPECT_DOUBLE_EQ(ini.ReadFloat("Ignition1", "Pos", 0), 33.3);

  // No longer listening: a new connection reaches the window no more.
  ecu.ClearLog();
  Connect();
  EXPECT_TRUE(Sent(EcuCmd::IgnitionControl).empty());
}

TEST_F(LowLevel, ClosingWithoutTheEcuStillWritesTheSettings) {
  Open();
  Connect();
  view.advance = 7;
  view.ClickTrack();
  ecu.SetSilent(true);  // the map-control command gets no echo
  // FormClose returns normally, resets the buttons and stores the advance even though the
  // map-control command gets no echo.
  core->FormClose(ini);
  EXPECT_TRUE(view.controlled);
  EXPECT_EQ(ini.ReadFloat("Ignition1", "Pos", 0), 7);
}

TEST_F(LowLevel, PulseOnlyWhenConnectedAndTheEngineStands) {
  Open();
  core->btnIgnitionPulseClick();
  EXPECT_EQ(ecu.CountOf(EcuCmd::Pulse), 0u);

  Connect();
  // Run states 2, 3 and 4 count as a running engine: each click only adds the message. States 0
  // and 1 count as standing, and each click sends a pulse.
  for (std::uint8_t state : {2, 3, 4}) {
    SetLive(state);
    core->btnIgnitionPulseClick();
  }
  EXPECT_EQ(ecu.CountOf(EcuCmd::Pulse), 0u);
  EXPECT_EQ(view.messages, std::vector<std::string>(3, "Not allowed while engine is running"));

  for (std::uint8_t state : {0, 1}) {
    SetLive(state);
    core->btnIgnitionPulseClick();
  }
  EXPECT_EQ(Sent(EcuCmd::Pulse), (std::vector<Bytes>(2, Bytes{0x00, 0x01, 0x00})));
}

TEST_F(LowLevel, GainIsSentOnlyWhenControlledByHandOrTheBoxChanges) {
  Open();
  Connect();
  ecu.ClearLog();
  view.gain = 40;
  core->edGainChange(true);  // box unticked
  EXPECT_TRUE(ecu.Log().empty());

  view.controlGain = true;
  core->edGainChange(false);  // ticking it
  view.gain = 41;
  core->edGainChange(true);
  view.controlGain = false;
  core->edGainChange(false);  // unticking it
  // Ticking sends 40 (0x28), the edit while ticked sends 41 (0x29), and unticking sends the
  // automatic word 0x7FFF; the edit made while unticked sent nothing.
  EXPECT_EQ(Sent(EcuCmd::Gain), (std::vector<Bytes>{{0x28, 0x00}, {0x29, 0x00}, {0xFF, 0x7F}}));

  // A failed exchange raises.
  ecu.SetSilent(true);
  view.controlGain = true;
  EXPECT_THROW(core->edGainChange(true), Exception);
}

TEST_F(LowLevel, RegisterDumpShowsTheSixWords) {
  Open();
  Connect();
  core->panExtraMouseDown();
  ASSERT_EQ(view.messages.size(), 1u);
  EXPECT_EQ(view.messages[0],
            "RCON: 0003\rSR: 0100\rCORCON: 0020\rPC: 1a2c\rSRPC: 0000\rINTCON1: 0000");
  // The dump request carries an empty payload.
  EXPECT_EQ(Sent(EcuCmd::Diagnostics), (std::vector<Bytes>{Bytes{}}));

  // A reply cut short times out and shows nothing.
  ecu.AddFault({EcuCmd::Diagnostics, sim::SimEcu::FaultKind::ShortReply, -1, 5});
  EXPECT_THROW(core->panExtraMouseDown(), ETimeOutError);
  EXPECT_EQ(view.messages.size(), 1u);
}

TEST_F(LowLevel, LiveLabelsShowTheRawDiagnostics) {
  // The raw inputs are little-endian words 1, 1023, 2, 0x1234 and 7; the second is checked as
  // ADC[1] below.
  inputs = {0x01, 0x00, 0xFF, 0x03, 0x00, 0x02, 0x34, 0x12, 0x07, 0x00};
  Open();
  Connect();
  // Peaks -512+300 and +512+40, counts 10, 11, gain 12, AGC 13, word at 22.
  Bytes head{0, 0, 0x2C, 0x01, 0x28, 0x02, 0, 0, 0, 0, 10, 11, 12, 13};
  Bytes image(24);
  std::copy(head.begin(), head.end(), image.begin());
  // Bytes 22 and 23 form the little-endian word 0xC010 = 49168, shown as the RTB label.
  image[22] = 0x10;
  image[23] = 0xC0;
  // Offset 0 copies the whole image, so byte 0 gives run state 0, a standing engine.
  SetLive(0, image);
  EXPECT_EQ(view.labels.CurrentGain, "12");
  EXPECT_EQ(view.labels.Peaks, "-212, +40");
  EXPECT_EQ(view.labels.RTB, "49168");
  EXPECT_EQ(view.labels.NAnalogNeg, "10");
  EXPECT_EQ(view.labels.NAnalogPos, "11");
  EXPECT_EQ(view.labels.NAutoAGC, "13");
  // Labels past the controller's input count stay empty; the others show GetRawInput in decimal.
  for (std::int32_t i = 0; i < 5; ++i) {
    SCOPED_TRACE(i);
    const std::string expected = i < c.InputCount() ? std::to_string(c.GetRawInput(i)) : "";
    EXPECT_EQ(view.labels.ADC[static_cast<std::size_t>(i)], expected);
  }
  ASSERT_GT(c.InputCount(), 1);
  EXPECT_EQ(view.labels.ADC[1], "1023");
}

TEST_F(LowLevel, AnotherModelClosesTheWindowAndTDCAngleMovesTheSyncOffset) {
  Open();
  Connect();
  c.ReadParamWords();
  view.tdc = -90;
  core->edTDCAngleChange();
  // An angle of −90 sets the sync offset to 0.75, the inverse of TDCAngleOfOffset(0.75) = −90.
  EXPECT_FLOAT_EQ(c.GetSyncOffset(), 0.75f);
  // A window opened later shows the angle that was entered.
  test::FakeLowLevelView second;
  TLowLevelCore other(c, second);
  other.FormCreate(ini);
  EXPECT_DOUBLE_EQ(second.tdc, -90);
  other.FormClose(ini);
  EXPECT_EQ(view.closeRequests, 0);

  // The same model identified again keeps the window.
  c.NotifyListeners(ecIdentity);
  EXPECT_EQ(view.closeRequests, 0);
  c.SetModelNumber(5);
  // A different model number with an identity notification makes the core ask the view to close,
  // once.
  c.NotifyListeners(ecIdentity | ecConnection);
  EXPECT_EQ(view.closeRequests, 1);
}

}  // namespace
}  // namespace ruz
