#pragma once

// The parts of the main window that need no display: the run-state panel's
// table and label geometry, the window placement in the settings, the
// connection texts and status colours, the stop-engine rule and the pull-up
// input. The Qt window only applies what these compute.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/IniFile.h"
#include "ecu/model/ECUTypes.h"
#include "ui/WindowPlacement.h"

namespace ruz {

// Colours as 0xRRGGBB.
namespace MainColours {
constexpr std::uint32_t Status = 0x889FDD;               // status bar, all in order
constexpr std::uint32_t StatusFileDiffers = 0xFF8080;    // configuration differs from the file
constexpr std::uint32_t StatusAdjustDiffers = 0xFFFF00;  // adjustments differ from the ECU's
constexpr std::uint32_t Undefined = 0xA0A0A4;            // value label of a channel without value
constexpr std::uint32_t Defined = 0xFFFFFF;
constexpr std::uint32_t Bar = 0x6851E1;       // separators, group bars, the data-log strip
constexpr std::uint32_t Tools = 0x6251FD;     // tool panel
constexpr std::uint32_t RunState = 0x67A4FE;  // run-state panel
constexpr std::uint32_t Lamp = 0x00FF80;      // activity lamp
}  // namespace MainColours

namespace MainTexts {
constexpr std::string_view Caption = "RuzavedAz";
constexpr std::string_view Version = "1.8";
constexpr std::string_view NoPort = "No communication port defined";
constexpr std::string_view NoEcuOn = "No ECU on ";
constexpr std::string_view On = " on ";
constexpr std::string_view NoFile = "No file";
constexpr std::string_view BurnAgain =
    "Ecu is already burned with current settings.  Proceed anyway?";
constexpr std::string_view PullupCaption = "Brintel";
constexpr std::string_view PullupPrompt =
    "Enter pullup resistor values for each channel in Kohm, separated by semicolons (nothing "
    "if no pullup)";
constexpr std::string_view PullupNotPositive = "Pullup resistor values must be greater than 0";
// Why what was queued before the firmware window is not sent.
constexpr std::string_view RenewAfterFirmware =
    "the firmware update window had the ECU; it is identified and read again";
}  // namespace MainTexts

// Settings keys.
namespace MainKeys {
constexpr std::string_view Main = "Main";
constexpr std::string_view Panel = "Panel";
constexpr std::string_view AdvancedMap = "AdvancedMap";
}  // namespace MainKeys

// Client size of the window as designed, in pixels.
constexpr std::int32_t kMainDesignWidth = 752;
constexpr std::int32_t kMainDesignHeight = 295;

// --- Run-state panel ---

// Three groups: RPM and active map; ignition timing and battery; then TPS
// (advanced mode only) and the pickup amplitude.
TEcuPanel BuildRunStateTable(bool advanced);

struct TRunStateLayout {
  std::int32_t FontHeight = 0;                 // pixels; the name and value labels' height too
  std::vector<std::vector<TRect>> Names;       // [group][item]
  std::vector<std::vector<TRect>> Values;      // [group][item]
  std::vector<std::vector<TRect>> Separators;  // [group][0..items]; the last one closes the group
  std::vector<TRect> Bars;                     // [0..groups]
};

// Label rectangles for a panel client area of width x height. Nothing when
// there is nothing to lay out (no groups, or the largest group is empty).
// Sizes never go below 0, however small the panel.
std::optional<TRunStateLayout> LayoutRunState(std::int32_t width, std::int32_t height,
                                              const TEcuPanel& table);

// --- Window placement, section "Main" ---

// Where the window opens (ReadWindowPlacement). designWidth/Height: its size
// as built; screens: the available areas, the primary one first.
TPlacement ReadPlacement(const IniFile& settings, std::span<const TRect> screens,
                         std::int32_t designWidth, std::int32_t designHeight);
// normal: the window's restored bounds, whatever its state now.
void WritePlacement(IniFile& settings, const TRect& normal, TWindowState state);

// --- Status bar ---

// Panel 0: the connection. accessError: why the device could not be opened
// for lack of access rights, shown in place of "No ECU on" so that the user
// learns what to mend.
std::string ConnectionText(bool hasChannel, bool connected, std::string_view identity,
                           std::string_view port, std::string_view accessError = {});
// From the flags of the configuration read.
std::uint32_t StatusColour(bool sameAsFile, bool adjustmentsSame);

// --- Stop engine ---

// Whether the user may stop the engine at this run state: only while it is
// starting or running, and never on a QVIREN unit with firmware 1.01 or
// older. A run state that is not a number allows nothing.
bool StopAllowed(float runState, std::int32_t model, std::int32_t firmware);

// The stop request: set by the user, ended once the engine has stalled (the
// ignition is then restored) or when the connection changes.
class TStopControl {
 public:
  bool Requested() const { return requested_; }
  // The user stops the engine: true when StopEngine is to be sent (not
  // while a stop is already pending).
  bool Request();

  struct TLive {
    bool Checked = false;         // the action shows "stopped"
    bool RunEngine = false;       // restore the ignition now
    std::optional<bool> Enabled;  // set when the action's state is decided
  };
  TLive OnLiveData(float runState, std::int32_t model, std::int32_t firmware);
  // The connection changed: a pending stop is dropped. Returns true when the
  // ignition must be restored (connected with a stop pending).
  bool OnConnection(bool connected);
  // The window closes: nobody will see the stall any more. Returns true when
  // the restore must follow the kill to the ECU (connected with a stop
  // pending).
  bool OnClose(bool connected);

 private:
  bool requested_ = false;
};

// --- Maps ---

// Map ids of the two map actions.
std::uint8_t IgnitionMapId(std::int32_t model, bool setupByte1);
std::uint8_t AltIgnitionMapId(std::int32_t model, bool mapVariant);
// The editor slot of a map id, or nothing when it lies outside the 18 slots.
std::optional<std::size_t> MapEditorSlot(std::uint8_t mapId);

// --- Pull-ups ("Configuration 0") ---

// "4.7; ;10" -> conductances {0.001/4.7, 0, 0.001/10} (kilo-ohms in, siemens
// out; an empty field is no pull-up). An empty text gives an empty list.
// Raises EConvertError for a field that is not a number and Exception for a
// value of 0 or less, which has no conductance.
std::vector<double> ParsePullups(std::string_view text);

}  // namespace ruz
