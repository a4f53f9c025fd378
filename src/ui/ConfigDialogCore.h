#pragma once

// The configuration dialog without a display: the mapping between its
// controls and the engine setup, and what a change does to the controller.
// The Qt dialog only shows the fields and passes the user's changes on.

#include <cstdint>
#include <string>
#include <string_view>

#include "ecu/link/EcuChanges.h"
#include "ecu/model/EngineSetup.h"

namespace ruz {

namespace ConfigTexts {
constexpr std::string_view Caption = "RuzavedAz - QVIREN configuration";
constexpr std::string_view SoftCutoff = "Soft Ignition Cutoff RPM (stock is 10500)";
constexpr std::string_view HardCutoffInc = "Hard cutoff +RPM (stock is 500)";
constexpr std::string_view Safety = "Shutdown on sidestand out while in gear";
constexpr std::string_view HotwireStart = "Use hotwiring protection";
constexpr std::string_view TPSMapped = "3D Main Ignition map";
constexpr std::string_view AltCutoff =
    "Use Alternate ignition cutoff with alternate map (with programming jumper on)";
constexpr std::string_view AltCutoffSpeed = "Alternate Soft Ignition Cutoff";
constexpr std::string_view NotConnected = "ECU not connected";
constexpr std::string_view ParamsUnread = "ECU parameters could not be read";
constexpr std::string_view Close = "Close";
constexpr std::string_view NeedsFirmware = "Requires firmware version 3.02 or later";
}  // namespace ConfigTexts

// Background of the "not connected" label, 0xRRGGBB.
constexpr std::uint32_t kNotConnectedColour = 0xFF6666;
// Client size of the dialog as designed, in pixels.
constexpr std::int32_t kConfigDesignWidth = 610;
constexpr std::int32_t kConfigDesignHeight = 261;
// The alternate cut-off needs firmware 3.02 (d*100+dd).
constexpr std::int32_t kAltCutoffFirmware = 302;

// Settings of one number field (rpm, no decimals).
struct TSpinSettings {
  double Min;
  double Max;
  double Increment;
  double Initial;
};
constexpr TSpinSettings kSoftCutoffSpin{2000, 20000, 100, 10500};
constexpr TSpinSettings kHardCutoffIncSpin{0, 5000, 100, 500};
constexpr TSpinSettings kAltCutoffSpin{2000, 20000, 100, 10500};

// The controls' values: the number fields as their integer view (rpm).
struct TConfigFields {
  std::int64_t SoftCutoff = 10500;
  std::int64_t HardCutoffInc = 500;
  std::int64_t AltCutoff = 10500;
  bool Safety = true;
  bool HotwireStart = true;
  bool TPSMapped = false;
  bool TPSMappedVisible = false;  // advanced mode only
  bool AltCutoffOn = false;
  bool AltPanelVisible = false;  // follows AltCutoffOn
  friend bool operator==(const TConfigFields&, const TConfigFields&) = default;
};

// Rounded half to even, then clamped to the field's range as the number
// field clamps it. A value that is not a number gives the minimum.
std::int64_t FieldValue(double value, const TSpinSettings& range);

// The controls for an engine setup. The increment is what the hard cut-off
// adds to the soft one after that one's clamping, itself clamped (a hard
// cut-off below the soft one gives 0).
TConfigFields FieldsFromSetup(const TEngineSetup& setup, bool tpsMappedVisible,
                              std::int32_t firmware);
// The engine setup for the controls; the fields the dialog does not edit
// are kept from old.
TEngineSetup SetupFromFields(const TEngineSetup& old, const TConfigFields& fields);

// The dialog's controls as the core sees them. GUI thread.
class IConfigView {
 public:
  virtual ~IConfigView() = default;
  virtual TConfigFields ReadFields() const = 0;
  // Sets every control, visibility included; fires no change of its own
  // that the core would not ignore (the core's loading flag is set).
  virtual void ShowFields(const TConfigFields& fields) = 0;
  virtual void SetAltCutoffChecked(bool checked) = 0;
  virtual void SetAltPanelVisible(bool visible) = 0;
  virtual void SetTPSMappedVisible(bool visible) = 0;
  virtual void SetNotConnectedVisible(bool visible) = 0;
  // Connected, but the ECU's parameters could not be read: the controls
  // hold no values of the ECU, and say so instead of taking changes.
  virtual void SetParamsUnreadVisible(bool visible) = 0;
  virtual void ShowMessage(const std::string& text) = 0;
};

// Listens to the controller and applies every change of the controls at
// once. GUI thread only; the controller must outlive it.
class TConfigDialogCore final : public IEcuListener {
 public:
  TConfigDialogCore(TController& controller, IConfigView& view, bool advanced);
  ~TConfigDialogCore() override;
  TConfigDialogCore(const TConfigDialogCore&) = delete;
  TConfigDialogCore& operator=(const TConfigDialogCore&) = delete;

  // Registers with the controller and shows its state.
  void FormCreate();
  void EcuChanged(TController& sender, TEcuChanges changes) override;
  // A control changed (ignored while the core fills them itself). Raises
  // what the write to the ECU raised, with the setup and controls restored;
  // once the parameter words reached the ECU and only a map write or the
  // burn after them failed, they keep the new setup, which the ECU works
  // with, not burned.
  void Modified();
  void LoadConfiguration();
  void StoreConfiguration();

  bool Loading() const { return loading_; }
  TController& Controller() { return controller_; }

 private:
  TController& controller_;
  IConfigView& view_;
  bool advanced_;
  bool loading_ = false;
  bool listening_ = false;
  bool paramsUnread_ = false;  // as last shown
  TConfigFields shown_;        // what the core last put in the controls
};

}  // namespace ruz
