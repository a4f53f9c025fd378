/*
 * Drives the low-level ignition window. It builds the payloads for manual timing, map control,
 * pulse, gain and diagnostics commands, turns the controller's memory image into label texts, and
 * keeps the window position and the advance in the settings. FormCreate fills the advance and TDC
 * angle with loading_ set, then registers TLowLevelCore as a controller listener. From then on it
 * reacts to connection, identity and live-data changes. FormClose unregisters, hands ignition back
 * to the map when controlled ignition is not down and the ECU is connected, and stores the
 * advance. Commands are written through the controller's command stream by SendPayload.
 */
#include "ui/LowLevelCore.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <exception>

#include "base/ByteOrder.h"
#include "base/Rounding.h"
#include "ecu/link/EcuCommand.h"
#include "ecu/link/TController.h"
#include "ecu/model/SyncMapper.h"

namespace ruz {

namespace {

// Offsets in the ECU's memory image.
constexpr std::size_t kPeakNegOffset = 2;
constexpr std::size_t kPeakPosOffset = 4;
constexpr std::size_t kNAnalogNegOffset = 10;
constexpr std::size_t kNAnalogPosOffset = 11;
constexpr std::size_t kCurrentGainOffset = 12;
constexpr std::size_t kNAutoAGCOffset = 13;
constexpr std::size_t kRTBOffset = 22;
// Raw trigger peaks are centred on half the ADC range.
constexpr std::int32_t kPeakZero = 512;

// Low byte first whatever the model's word order: 0x1234 becomes 34 12.
void PutLow16(std::uint8_t* p, std::uint16_t v) {
  p[0] = static_cast<std::uint8_t>(v & 0xFF);
  p[1] = static_cast<std::uint8_t>(v >> 8);
}

// Writes the payload into the command stream and sends it: queued while the
// communication thread runs, at once while it is paused.
void SendPayload(TController& c, std::uint8_t code, std::span<const std::uint8_t> payload) {
  TCommandStream& s = c.CommandStream();
  // Rewinds, so the payload is written from the start of the stream.
  s.SetPosition(0);
  s.Write(payload);
  c.SendCommand(code);
}

}  // namespace

std::array<std::uint8_t, 6> MapControlPayload(std::uint8_t outputIndex) {
  return {outputIndex, 0x01, 0xFF, 0xFF, 0xFF, 0xFF};
}

// Degrees become units of 4096 per turn. Example: sync angle 30 and advance 10 give 20 * 4096 /
// 360 = 227.56, which rounds to 228. An advance past the sync angle gives a negative value.
std::int16_t ManualTiming(double syncAngle, double advance) {
  return RoundHalfEven<std::int16_t>((syncAngle - advance) * 4096 / 360);
}

std::array<std::uint8_t, 6> ManualTimingPayload(std::int16_t timing) {
  std::array<std::uint8_t, 6> p{0x00, 0x01, 0, 0, 0x00, 0x00};
  // The timing goes into bytes 2 and 3 as a 16-bit two's complement value, so -1 is FF FF.
  PutLow16(&p[2], static_cast<std::uint16_t>(timing));
  return p;
}

std::array<std::uint8_t, 3> PulsePayload() { return {0x00, 0x01, 0x00}; }

std::array<std::uint8_t, 2> GainPayload(bool controlGain, double gain) {
  // Without gain control the automatic value is sent, and the gain field is ignored.
  std::uint16_t g = kAutomaticGain;
  if (controlGain) {
    // The field keeps 0..255; anything else is not a gain the ECU can take.
    const std::int64_t v = RoundHalfEven<std::int64_t>(gain);
    // Example: 255.5 rounds half to even to 256 and is then clamped to the field's maximum.
    g = static_cast<std::uint16_t>(std::clamp<std::int64_t>(v, kGainSpin.Min, kGainSpin.Max));
  }
  std::array<std::uint8_t, 2> p{};
  PutLow16(p.data(), g);
  return p;
}

std::string PadRight(std::int32_t value, std::int32_t width) {
  std::string s = std::to_string(value);
  // Pads with spaces on the right and never cuts: -12 at width 4 gives "-12 ", and a longer number
  // stays whole.
  if (static_cast<std::int64_t>(s.size()) < width) s.resize(static_cast<std::size_t>(width), ' ');
  return s;
}

std::string DiagnosticsText(std::span<const std::uint8_t, kDiagnosticsReplySize> reply) {
  std::array<unsigned, 6> w{};
  for (std::size_t i = 0; i < w.size(); ++i)
    w[i] = static_cast<unsigned>(reply[2 * i] | reply[2 * i + 1] << 8);
  char buf[128];
  // Fields are separated by CR, each in at least four hex digits.
  std::snprintf(buf, sizeof buf,
                "RCON: %.4x\rSR: %.4x\rCORCON: %.4x\rPC: %.4x\rSRPC: %.4x\rINTCON1: %.4x", w[0],
                w[1], w[2], w[3], w[4], w[5]);
  return buf;
}

TLowLevelLabels LiveLabels(const TController& controller) {
  const auto image = controller.GetMemoryImage();
  const bool big = EcuWordsBigEndian(controller.GetModel());
  auto signedWord = [&](std::size_t offset) {
    // Reads the word in the model's byte order and takes it as signed 16-bit.
    return static_cast<std::int32_t>(static_cast<std::int16_t>(GetWord(&image[offset], big)));
  };
  TLowLevelLabels l;
  l.CurrentGain = std::to_string(image[kCurrentGainOffset]);
  // Peaks are shown relative to kPeakZero: raw values 500 and 530 give "-12 , +18".
  l.Peaks = PadRight(signedWord(kPeakNegOffset) - kPeakZero, 4) + ", +" +
            std::to_string(signedWord(kPeakPosOffset) - kPeakZero);
  l.RTB = std::to_string(GetWord(&image[kRTBOffset], big));
  for (std::size_t i = 0; i < l.ADC.size(); ++i) {
    const auto index = static_cast<std::int32_t>(i);
    // ADC labels beyond the controller's input count stay empty.
    if (index < controller.InputCount()) l.ADC[i] = std::to_string(controller.GetRawInput(index));
  }
  l.NAnalogNeg = std::to_string(image[kNAnalogNegOffset]);
  l.NAnalogPos = std::to_string(image[kNAnalogPosOffset]);
  l.NAutoAGC = std::to_string(image[kNAutoAGCOffset]);
  return l;
}

// The left goes in the upper 16 bits and the top in the lower: left 100 and top 50 give 6553650.
// Unsigned arithmetic wraps modulo 2^32 instead of overflowing.
std::int32_t EncodePosition(std::int32_t left, std::int32_t top) {
  // Wraps like the 32-bit sum it always was, without overflowing.
  const std::uint32_t v =
      static_cast<std::uint32_t>(left) * 65536u + static_cast<std::uint32_t>(top);
  return static_cast<std::int32_t>(v);
}

TWindowPos DecodePosition(std::int32_t stored, std::int32_t screenWidth, std::int32_t screenHeight,
                          std::int32_t windowWidth, std::int32_t windowHeight) {
  // 0 means no stored position, and the window is centred on one screen of the given size.
  if (stored == 0) {
    const TRect screen[] = {{0, 0, screenWidth, screenHeight}};
    const TRect r = CentreOnScreen(windowWidth, windowHeight, screen);
    return {r.Left, r.Top};
  }
  // The low 16 bits are the top, read as signed. Subtracting it leaves an exact multiple of 65536,
  // so a negative top comes back: 655355 gives top -5 and left 10.
  const auto top = static_cast<std::int16_t>(static_cast<std::uint32_t>(stored) & 0xFFFF);
  const std::int64_t left = (static_cast<std::int64_t>(stored) - top) / 65536;
  return {static_cast<std::int32_t>(left), top};
}

TRect ReadLowLevelPlacement(const IniFile& settings, std::span<const TRect> screens,
                            std::int32_t windowWidth, std::int32_t windowHeight) {
  const std::int32_t stored =
      settings.ReadInteger(LowLevelKeys::WindowSection, LowLevelKeys::PositionKey, 0);
  if (stored == 0) return FitToScreen(CentreOnScreen(windowWidth, windowHeight, screens), screens);
  // The screen size is not read for a non-zero value, so zeros are passed.
  const TWindowPos p = DecodePosition(stored, 0, 0, windowWidth, windowHeight);
  return FitToScreen({p.Left, p.Top, windowWidth, windowHeight}, screens);
}

double TDCAngleOfOffset(float syncOffset) {
  // Turns the offset into degrees. Example: 0.75 gives 270, which becomes -90, and -0.75 gives
  // +90. fmod keeps the sign, hence both corrections.
  double a = static_cast<double>(syncOffset) * 360;
  if (!std::isfinite(a)) return 0;
  a = std::fmod(a, 360);
  if (a > 180) a -= 360;
  if (a < -180) a += 360;
  return a;
}

double StoredAdvance(const IniFile& settings) {
  const double v = settings.ReadFloat(LowLevelKeys::IgnitionSection, LowLevelKeys::AdvanceKey, 0);
  // A non-finite stored advance gives 0 instead of going through the clamp.
  if (!std::isfinite(v)) return 0;
  return std::clamp(v, kAdvanceSpin.Min, kAdvanceSpin.Max);
}

// ------------------------------------------------------------------ core

TLowLevelCore::TLowLevelCore(TController& controller, ILowLevelView& view)
    : controller_(controller), view_(view), model_(controller.GetModel()) {}

TLowLevelCore::~TLowLevelCore() {
  if (listening_) controller_.RemoveListener(this);
}

void TLowLevelCore::FormCreate(const IniFile& settings) {
  model_ = controller_.GetModel();
  // loading_ set keeps the change handlers from sending or writing back while the fields are
  // filled; it is cleared on an exception too, and the listener is added only after this.
  loading_ = true;
  try {
    view_.SetAdvance(StoredAdvance(settings));
    view_.SetTDCAngle(TDCAngleOfOffset(controller_.GetSyncOffset()));
  } catch (...) {
    loading_ = false;
    throw;
  }
  loading_ = false;
  controller_.AddListener(this);
  listening_ = true;
  // The first call with every relevant flag shows the connection state and, when connected, sends
  // the current control state.
  EcuChanged(controller_, ecConnection | ecParams | ecIdentity);
}

void TLowLevelCore::FormClose(IniFile& settings) {
  // A second close, or a close without FormCreate, does nothing.
  if (!listening_) return;
  controller_.RemoveListener(this);
  listening_ = false;
  if (!view_.ControlledDown()) {
    try {
      view_.SetControlledDown(true);
      // Sent while the thread is paused, so that the ECU has its map back
      // before the program can end and drop a queued command; the pause
      // sends what is queued first (a manual timing just set, say), so map
      // control is the last the ECU gets, even after a write that failed.
      if (controller_.Connected()) {
        TCommPause pause(controller_, TQueuedFailure::Show);
        btnControlledIgnitionClick();
      }
    } catch (...) {
      // The window closes all the same; the settings below are still written.
    }
  }
  // The advance is stored even when handing control back failed.
  settings.WriteFloat(LowLevelKeys::IgnitionSection, LowLevelKeys::AdvanceKey, view_.Advance());
}

void TLowLevelCore::EcuChanged(TController& sender, TEcuChanges changes) {
  // A different model closes the window: the label word order is chosen per model.
  if ((changes & ecIdentity) && sender.GetModel() != model_) {
    view_.CloseWindow();
    return;
  }
  if (changes & ecConnection) {
    if (sender.Connected()) {
      view_.SetNotConnectedVisible(false);
      // Reconnecting sends the manual timing again when tracking, then map control.
      if (view_.TrackDown()) btnWriteIgnitionClick();
      btnControlledIgnitionClick();
    } else {
      view_.SetNotConnectedVisible(true);
    }
  }
  if (changes & ecLiveData) view_.ShowLabels(LiveLabels(sender));
}

void TLowLevelCore::btnTrackIgnitionClick() {
  if (view_.TrackDown()) btnWriteIgnitionClick();
}

void TLowLevelCore::btnWriteIgnitionClick() {
  if (!controller_.Connected()) return;
  // A manual timing releases the controlled button, so a later btnControlledIgnitionClick sends no
  // map control.
  view_.SetControlledDown(false);
  const std::int16_t t = ManualTiming(controller_.GetSyncAngle(), view_.Advance());
  SendPayload(controller_, EcuCmd::IgnitionControl, ManualTimingPayload(t));
}

void TLowLevelCore::btnControlledIgnitionClick() {
  // When tracking, this writes the timing and releases the controlled button first, so map control
  // goes out only while not tracking.
  btnTrackIgnitionClick();
  if (view_.ControlledDown() && controller_.Connected()) SendMapControl();
}

void TLowLevelCore::SendMapControl() {
  TSyncMapper& mapper = controller_.GetSyncMapper();
  const std::int32_t count = mapper.OutputCount();
  for (std::int32_t i = 0; i < count; ++i) {
    const std::int32_t index = mapper.GetOutputIndex(i);
    SendPayload(controller_, EcuCmd::IgnitionControl,
                MapControlPayload(static_cast<std::uint8_t>(index)));
  }
}

void TLowLevelCore::btnIgnitionPulseClick() {
  if (!controller_.Connected()) return;
  // A pulse is refused while the run state is above rsStalled.
  if (controller_.RunState() > rsStalled) {
    view_.ShowMessage(std::string(LowLevelTexts::EngineRunning));
    return;
  }
  controller_.QueueCommand(EcuCmd::Pulse, PulsePayload());
}

void TLowLevelCore::edIgnitionAdvanceChange() {
  // An advance edit is sent at once only while tracking.
  if (loading_ || !view_.TrackDown()) return;
  btnWriteIgnitionClick();
}

void TLowLevelCore::edTDCAngleChange() {
  if (loading_) return;
  // The inverse of TDCAngleOfOffset: 90 degrees become 0.25.
  controller_.SetSyncOffset(static_cast<float>(view_.TDCAngle() / 360));
}

void TLowLevelCore::edGainChange(bool fromGainField) {
  // Gain field edits count only with gain control on. A change of the control switch itself always
  // sends, and when gain control is off that is the automatic value.
  if (fromGainField && !view_.ControlGain()) return;
  const auto payload = GainPayload(view_.ControlGain(), view_.GainValue());
  TCommPause pause(controller_);
  SendPayload(controller_, EcuCmd::Gain, payload);
}

void TLowLevelCore::panExtraMouseDown() {
  std::array<std::uint8_t, kDiagnosticsReplySize> reply{};
  {
    // The command and the read of its reply both happen inside one pause. Without a channel the
    // command has already been sent before the exception.
    TCommPause pause(controller_);
    controller_.CommandStream().SetPosition(0);
    controller_.SendCommand(EcuCmd::Diagnostics);
    const ICommChannelPtr& channel = controller_.GetChannel();
    if (!channel) throw Exception("No communication channel opened");
    channel->CommRead(reply);
  }
  view_.ShowMessage(DiagnosticsText(reply));
}

}  // namespace ruz
