#pragma once

// The low-level controls window without a display: the ignition test and
// diagnostic commands it sends, the texts it shows and when it does what.
// The Qt window only lays out the controls and passes the user's actions on.

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "base/IniFile.h"
#include "ecu/link/EcuChanges.h"
#include "ui/WindowPlacement.h"

namespace ruz {

namespace LowLevelTexts {
constexpr std::string_view Caption = "RuzavedAz - Low level";
constexpr std::string_view Ignition = " Ignition ";
constexpr std::string_view AdvanceLabel = "Timing adv. (degrees)";
constexpr std::string_view AdvanceHint = "Manual control of timing advance";
constexpr std::string_view Override = "Override";
constexpr std::string_view OverrideHint = "Manual control of timing advance";
constexpr std::string_view Controlled = "Normally controlled";
constexpr std::string_view ControlledHint = "Normal, ignition map controlled timing advance";
constexpr std::string_view Pulse = "Pulse";
constexpr std::string_view PulseHint = "Produce one ignition pulse for testing the ignition system";
constexpr std::string_view TDCAngle = "TDC angle";
constexpr std::string_view Gain = "Trigger chain gain";
constexpr std::string_view NotConnected = "ECU not connected";
constexpr std::string_view Close = "Close";
constexpr std::string_view EngineRunning = "Not allowed while engine is running";
}  // namespace LowLevelTexts

// Background of the "not connected" label, 0xRRGGBB.
constexpr std::uint32_t kLowLevelNotConnectedColour = 0xFF6666;
// Client size of the window as designed, in pixels.
constexpr std::int32_t kLowLevelDesignWidth = 346;
constexpr std::int32_t kLowLevelDesignHeight = 241;

// Settings of one number field.
struct TLowLevelSpin {
  int Decimals;
  double Increment;
  double Min;
  double Max;
};
constexpr TLowLevelSpin kAdvanceSpin{1, 1, 0, 50};       // degrees before TDC
constexpr TLowLevelSpin kTDCAngleSpin{1, 1, -180, 180};  // degrees
constexpr TLowLevelSpin kGainSpin{0, 1, 0, 255};

// The gain word that leaves the trigger chain to the ECU's own control.
constexpr std::uint16_t kAutomaticGain = 0x7FFF;
// Bytes of the register dump's reply: six words.
constexpr std::size_t kDiagnosticsReplySize = 12;

// Settings sections and keys.
namespace LowLevelKeys {
constexpr std::string_view IgnitionSection = "Ignition1";
constexpr std::string_view AdvanceKey = "Pos";
constexpr std::string_view WindowSection = "Monitor1";
constexpr std::string_view PositionKey = "Position";
}  // namespace LowLevelKeys

// --- Command payloads (16-bit values low byte first) ---

// 0x30 handing one output back to the ignition map.
std::array<std::uint8_t, 6> MapControlPayload(std::uint8_t outputIndex);
// The timing in 1/4096 of a turn for a manual advance (degrees), rounded
// half to even; raises ERoundError when it cannot be represented.
std::int16_t ManualTiming(double syncAngle, double advance);
// 0x30 with a manual timing.
std::array<std::uint8_t, 6> ManualTimingPayload(std::int16_t timing);
// 0x2A: one test pulse.
std::array<std::uint8_t, 3> PulsePayload();
// 0x39: the gain rounded when controlled by hand, else automatic.
std::array<std::uint8_t, 2> GainPayload(bool controlGain, double gain);

// --- Texts ---

// The decimal text of value, blanks added on the right up to width; never cut.
std::string PadRight(std::int32_t value, std::int32_t width);
// The register dump's message for its 12 reply bytes.
std::string DiagnosticsText(std::span<const std::uint8_t, kDiagnosticsReplySize> reply);

// The live diagnostic labels.
struct TLowLevelLabels {
  std::string CurrentGain;
  std::string Peaks;
  std::string RTB;
  std::array<std::string, 5> ADC;
  std::string NAnalogNeg;
  std::string NAnalogPos;
  std::string NAutoAGC;
  friend bool operator==(const TLowLevelLabels&, const TLowLevelLabels&) = default;
};
// From the controller's live fields; an input the model lacks shows nothing.
TLowLevelLabels LiveLabels(const TController& controller);

// --- Window position ---

// Left * 65536 + Top, as the settings keep it.
std::int32_t EncodePosition(std::int32_t left, std::int32_t top);
struct TWindowPos {
  std::int32_t Left;
  std::int32_t Top;
  friend bool operator==(const TWindowPos&, const TWindowPos&) = default;
};
// 0: centred in the screen. Top is the low 16 bits as a signed number, so
// that every position EncodePosition made comes back, negative ones too.
TWindowPos DecodePosition(std::int32_t stored, std::int32_t screenWidth, std::int32_t screenHeight,
                          std::int32_t windowWidth, std::int32_t windowHeight);
// Where the window of that size opens from the stored position: decoded,
// or centred on the first screen for 0, then fitted on a screen.
TRect ReadLowLevelPlacement(const IniFile& settings, std::span<const TRect> screens,
                            std::int32_t windowWidth, std::int32_t windowHeight);
// The TDC field's angle for a sync offset in turns (one tooth). The
// controller keeps the offset in [0, 1): an angle entered as -90 comes back
// as -90, not as 270 clamped to the field's 180.
double TDCAngleOfOffset(float syncOffset);
// The stored manual advance, within the field's range; 0 when it is no number.
double StoredAdvance(const IniFile& settings);

// The window's controls as the core sees them. GUI thread.
class ILowLevelView {
 public:
  virtual ~ILowLevelView() = default;
  virtual double Advance() const = 0;
  virtual double TDCAngle() const = 0;
  virtual double GainValue() const = 0;
  virtual bool ControlGain() const = 0;
  virtual bool TrackDown() const = 0;
  virtual bool ControlledDown() const = 0;
  // The two buttons of one group: at most one is down.
  virtual void SetControlledDown(bool down) = 0;
  // Fills the number fields (the core's loading flag is set).
  virtual void SetAdvance(double value) = 0;
  virtual void SetTDCAngle(double value) = 0;
  virtual void SetNotConnectedVisible(bool visible) = 0;
  virtual void ShowLabels(const TLowLevelLabels& labels) = 0;
  virtual void ShowMessage(const std::string& text) = 0;
  // Closes the window later, never from inside the current call.
  virtual void CloseWindow() = 0;
};

// Listens to the controller and sends what the controls ask for. GUI
// thread only; the controller must outlive it.
class TLowLevelCore final : public IEcuListener {
 public:
  TLowLevelCore(TController& controller, ILowLevelView& view);
  ~TLowLevelCore() override;
  TLowLevelCore(const TLowLevelCore&) = delete;
  TLowLevelCore& operator=(const TLowLevelCore&) = delete;

  // Fills the fields from the settings and the controller, registers and
  // shows the controller's state.
  void FormCreate(const IniFile& settings);
  // Unregisters, hands the timing back to the map and writes the advance.
  // The position is the window's business. Runs once.
  void FormClose(IniFile& settings);
  void EcuChanged(TController& sender, TEcuChanges changes) override;

  void btnTrackIgnitionClick();
  void btnControlledIgnitionClick();
  void btnWriteIgnitionClick();
  void btnIgnitionPulseClick();
  void edIgnitionAdvanceChange();
  void edTDCAngleChange();
  // fromGainField: the gain field changed (not the check box).
  void edGainChange(bool fromGainField);
  // The register dump; raises what the exchange raised, after resuming.
  void panExtraMouseDown();

  bool Loading() const { return loading_; }

 private:
  void SendMapControl();

  TController& controller_;
  ILowLevelView& view_;
  std::int32_t model_;
  bool loading_ = false;
  bool listening_ = false;
};

}  // namespace ruz
