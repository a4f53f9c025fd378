#pragma once

#include <cstdint>

namespace ruz {

class TController;

// What changed during an update; handed to the listeners when it ends.
using TEcuChanges = std::uint16_t;
constexpr TEcuChanges ecConnection = 0x0001;
constexpr TEcuChanges ecLiveData = 0x0002;
constexpr TEcuChanges ecParams = 0x0004;
constexpr TEcuChanges ecSendParams = 0x0008;
constexpr TEcuChanges ecLayout = 0x0010;
constexpr TEcuChanges ecSensors = 0x0020;
constexpr TEcuChanges ecIdentity = 0x0040;
constexpr TEcuChanges ecFileState = 0x0080;
constexpr TEcuChanges ecMapsInvalid = 0x0100;

// Implemented by the windows. Called on the GUI thread.
class IEcuListener {
 public:
  virtual ~IEcuListener() = default;
  virtual void EcuChanged(TController& sender, TEcuChanges changes) = 0;
};

}  // namespace ruz
