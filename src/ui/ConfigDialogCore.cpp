#include "ui/ConfigDialogCore.h"

#include <algorithm>
#include <cmath>
#include <exception>

#include "base/Rounding.h"
#include "ecu/link/TController.h"

namespace ruz {

namespace {

// Sets the loading flag for a scope and restores what it was.
class TLoading {
 public:
  explicit TLoading(bool& flag) : flag_(flag), was_(flag) { flag_ = true; }
  ~TLoading() { flag_ = was_; }
  TLoading(const TLoading&) = delete;
  TLoading& operator=(const TLoading&) = delete;

 private:
  bool& flag_;
  bool was_;
};

}  // namespace

std::int64_t FieldValue(double value, const TSpinSettings& range) {
  if (std::isnan(value)) return RoundHalfEven(range.Min);
  // Clamped first: an infinite or huge setup value must not reach the
  // integer conversion.
  return RoundHalfEven(std::clamp(value, range.Min, range.Max));
}

TConfigFields FieldsFromSetup(const TEngineSetup& setup, bool tpsMappedVisible,
                              std::int32_t firmware) {
  TConfigFields f;
  f.SoftCutoff = FieldValue(setup.SoftCutoff(), kSoftCutoffSpin);
  // Clamping the hard cut-off to soft + the increment's range is the same as
  // clamping the increment.
  const auto soft = static_cast<double>(f.SoftCutoff);
  const TSpinSettings hard{soft + kHardCutoffIncSpin.Min, soft + kHardCutoffIncSpin.Max, 0, 0};
  f.HardCutoffInc = FieldValue(setup.HardCutoff(), hard) - f.SoftCutoff;
  f.Safety = setup.Sidestand();
  f.HotwireStart = setup.HotWire();
  f.TPSMappedVisible = tpsMappedVisible;
  f.TPSMapped = tpsMappedVisible && setup.TpsMapped();
  f.AltCutoffOn = firmware >= kAltCutoffFirmware && setup.AltEnabled();
  f.AltPanelVisible = f.AltCutoffOn;
  f.AltCutoff = FieldValue(setup.AltCutoff(), kAltCutoffSpin);
  return f;
}

TEngineSetup SetupFromFields(const TEngineSetup& old, const TConfigFields& f) {
  TEngineSetup s = old;
  const std::int64_t soft = f.SoftCutoff;
  s.SetSoftCutoff(static_cast<float>(soft));
  s.SetAltCutoff(static_cast<float>(f.AltPanelVisible ? f.AltCutoff : soft));
  s.SetHardCutoff(static_cast<float>(f.HardCutoffInc + soft));
  s.SetSidestand(f.Safety);
  s.SetHotWire(f.HotwireStart);
  s.SetTpsMapped(f.TPSMapped && f.TPSMappedVisible);
  s.SetAltEnabled(f.AltCutoffOn && f.AltCutoff > 0);
  return s;
}

TConfigDialogCore::TConfigDialogCore(TController& controller, IConfigView& view, bool advanced)
    : controller_(controller), view_(view), advanced_(advanced) {}

TConfigDialogCore::~TConfigDialogCore() {
  if (listening_) controller_.RemoveListener(this);
}

void TConfigDialogCore::FormCreate() {
  if (!listening_) {
    controller_.AddListener(this);
    listening_ = true;
  }
  view_.SetTPSMappedVisible(advanced_);
  shown_ = view_.ReadFields();
  EcuChanged(controller_, ecConnection);
}

void TConfigDialogCore::EcuChanged(TController& sender, TEcuChanges changes) {
  // A parameter read that comes later than the connection ends the unread
  // state too.
  if (!(changes & ecConnection) && !(paramsUnread_ && (changes & ecParams))) return;
  const bool connected = sender.Connected();
  paramsUnread_ = connected && !sender.ParamsRead();
  view_.SetNotConnectedVisible(!connected);
  view_.SetParamsUnreadVisible(paramsUnread_);
  if (connected && !paramsUnread_) LoadConfiguration();
}

void TConfigDialogCore::LoadConfiguration() {
  TLoading loading(loading_);
  shown_ =
      FieldsFromSetup(controller_.GetEngineSetup(), advanced_, controller_.GetFirmwareVersion());
  view_.ShowFields(shown_);
}

void TConfigDialogCore::Modified() {
  if (loading_) return;
  const TConfigFields f = view_.ReadFields();
  if (controller_.Connected() && f.AltCutoffOn &&
      controller_.GetFirmwareVersion() < kAltCutoffFirmware) {
    view_.ShowMessage(std::string(ConfigTexts::NeedsFirmware));
    TLoading loading(loading_);
    view_.SetAltCutoffChecked(false);
    view_.SetAltPanelVisible(false);
    return;
  }
  view_.SetAltPanelVisible(f.AltCutoffOn);
  StoreConfiguration();
}

void TConfigDialogCore::StoreConfiguration() {
  TController& c = controller_;
  c.BeginUpdate();
  const TEngineSetup old = c.GetEngineSetup();
  std::exception_ptr failure;
  bool wordsSent = false;
  try {
    const TEngineSetup next = SetupFromFields(old, view_.ReadFields());
    // A map that the new layout reshapes takes the ECU's cells into it, not
    // cells the ECU never gave.
    if (c.Connected() && next.TpsMapped() != old.TpsMapped()) c.ReadUnknownMaps();
    c.SetEngineSetup(next);
    if (c.Connected()) {
      // One write, with the maps when their layout changed: left in the
      // change word, the request would make EndUpdate write and burn the
      // same words a second time.
      const bool resend = (c.Changes() & (ecLayout | ecSensors)) != 0;
      {
        TCommPause pause(c);
        c.WriteParamWords(false);
        wordsSent = true;
        c.RemoveChanges(ecSendParams);
        if (resend) c.ResendMaps();
      }
      c.BurnParams();
    }
  } catch (...) {
    failure = std::current_exception();
  }
  if (failure && wordsSent) {
    // The words reached the ECU and a map write or the burn after them
    // failed: the ECU works with the new setup, not burned, and the maps not
    // written wait for a resend. The dialog keeps showing what the ECU works
    // with.
    try {
      c.EndUpdate();
    } catch (...) {
      c.ShowException(std::current_exception());
    }
    std::rethrow_exception(failure);
  }
  if (failure) {
    // Every step runs whatever the one before did: the update must close.
    // A later failure still reaches the screen; the first one is the one
    // the caller shows.
    try {
      c.SetEngineSetup(old);
    } catch (...) {
      c.ShowException(std::current_exception());
    }
    // The ECU keeps what it had: EndUpdate must not try the refused write
    // again (it would raise a second time and leave the listeners
    // unnotified).
    c.RemoveChanges(ecSendParams);
    try {
      if (paramsUnread_) {
        // Nothing of the ECU to show: the controls go back as they were.
        TLoading loading(loading_);
        view_.ShowFields(shown_);
      } else {
        LoadConfiguration();
      }
    } catch (...) {
      c.ShowException(std::current_exception());
    }
    try {
      c.EndUpdate();
    } catch (...) {
      c.ShowException(std::current_exception());
    }
    std::rethrow_exception(failure);
  }
  c.EndUpdate();
}

}  // namespace ruz
