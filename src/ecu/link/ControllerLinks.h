#pragma once

// The controller's links to its sensors and maps: only the controller's
// own files see them.

#include "ecu/link/TController.h"
#include "ecu/maps/DefaultMaps.h"
#include "ecu/maps/MapObject.h"
#include "ecu/model/ZazSensors.h"

namespace ruz {

// Lets the sensors reach the input records and the update.
class TController::TSensorLink final : public ISensorOwner {
 public:
  explicit TSensorLink(TController& c) : c_(c) {}
  int SensorInputCount() const override;
  std::uint16_t SensorRawInput(int index) const override;
  void SensorChanged() override;

 private:
  TController& c_;
};

// Lets the maps reach the controller.
class TController::TMapLink final : public IMapOwner {
 public:
  explicit TMapLink(TController& c) : c_(c) {}
  void WriteMap(TMapObject& map, TCommDone done) override { c_.WriteMap(map, std::move(done)); }
  void WriteMapRegion(TMapObject& map, const TMapRect& rect, TCommDone done) override {
    c_.WriteMapRegion(map, rect, std::move(done));
  }
  void ReadMap(TMapObject& map) override { c_.ReadMap(map); }
  void GetMapOperatingPoint(const TMapObject& map, float& x, float& y) override;
  void MapModified(TMapObject& map) override;

 private:
  TController& c_;
};

}  // namespace ruz
