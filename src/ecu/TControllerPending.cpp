// Minimal forms of operations that later issues build in full. Each one
// leaves this file when its issue lands.
#include <cmath>
#include <limits>

#include "ecu/ECUTypes.h"
#include "ecu/TController.h"

namespace ruz {

// Issue 8 builds the configuration read (0x32, burn record, pull-ups).
void TController::ReadConfiguration() {
  const bool wasConnected = connected_;
  const std::int32_t oldModel = model_;
  try {
    connected_ = false;
    const bool qviren = identityLine_.compare(0, 6, "QVIREN") == 0;
    model_ = qviren ? EcuModelQVIREN : 0;
    if (model_ != oldModel) SetModel();
    connected_ = true;
  } catch (const std::exception&) {
  }
  try {
    if (connected_ != wasConnected) AddChanges(ecConnection);
    if (model_ != oldModel) AddChanges(ecIdentity);
    if (changes_ != 0 && updateCount_ == 0) EndUpdate();
  } catch (const std::exception&) {
  }
}

// Issue 8 builds the live channels.
void TController::UpdateLiveData() {
  AddChanges(ecLiveData);
  if (updateCount_ == 0) EndUpdate();
}

// Issue 8 builds the parameter write.
void TController::WriteParams(bool /*resendMaps*/) { throw Exception("Not implemented"); }

// Issue 8 builds the live channels; channel 1 is the run state.
float TController::GetChannelValue(std::uint8_t channel) {
  if (channel == 1) return liveImage_[0];
  throw EUndefinedParam("Undefined parameter");
}

// Issue 8 gives the live-data accessors.
std::int32_t TController::InputCount() const { return static_cast<std::int32_t>(anInputs_.size()); }

}  // namespace ruz
