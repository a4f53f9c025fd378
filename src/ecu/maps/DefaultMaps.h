#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "ecu/maps/MapObject.h"

namespace ruz {

class TSensor;

// Map ids.
enum TMapId : std::uint8_t {
  miFuelMap = 1,
  miFuelMapTps = 2,
  miInjectionPhase = 3,
  miFuelEnrichment = 4,
  miIdleRpm = 5,
  miIgnitionMap = 6,  // model 8: the alternate ignition map
  miThrottleLinearizer = 7,
  miGovernorExpander = 8,
  miMainIgnitionMap = 9,
  miIatCompensation = 10,
  miFuelPressureCompensation = 11,
  miStartupBatch = 12,
  miStartupEnrichment = 13,
  miIdleValve = 14,
  miStagingRatio = 15,
  miCamPhase = 16,
  miVTechFuelMap = 17,
};

// A temperature compensation input: its sensor (null: none), the
// temperature at which the correction is 1 and the correction per degree.
struct TCompensationInput {
  const TSensor* Sensor = nullptr;
  float Reference = 0;
  float Coefficient = 0;
};

// The controller values a new map's defaults depend on, read when the map
// is created.
struct TMapDefaultsConfig {
  std::int32_t Model = 8;
  bool FuelMapBased = false;  // fuel map over manifold pressure (map 1)
  bool FuelTpsBased = false;  // fuel map over throttle (map 2)
  std::int32_t FuelMaxRpm = 0;
  float FuelMaxMap = 0;  // bar
  // From the engine setup.
  bool TpsMapped = false;       // the main ignition map has a throttle axis
  bool MapMapped = false;       // models other than 8: table 1 is fed by map 6
  float MaxRpm = 0;             // end of the ignition maps' rpm axis
  float MaxMap = 0;             // bar, end of map 6's MAP axis
  TCompensationInput Iat;       // analogue input 4
  TCompensationInput FuelTemp;  // analogue input 12
};

// The ECU's tables hold at most 255 rows; an axis never gets more points.
inline constexpr std::int32_t kMaxAxisPoints = 255;

// Points 0, step, 2 step, ... up to max: round(max / step) + 1 of them
// (halves to even), at least 1 and at most kMaxAxisPoints; each i * step.
std::vector<float> StepAxis(double step, double max);
// 0, 200, ... with (max div 200) + 1 points; 21 points (0..4000) below 1.
std::vector<float> FuelRpmAxis(std::int32_t maxRpm);
// The compensation map (map 10, and the fuel-temperature map of table 2):
// X {0, 8000}, Y 0, 64, ..., 960, two rows of 16 cells
// round(((reference - S.Convert(64 j)) * coefficient + 1) * 1024), or 1024
// without a sensor or where the sensor has no value.
std::unique_ptr<TMapObject> CreateCompensationMap(const TCompensationInput& input,
                                                  std::uint8_t mapId);

// The controller's table of maps by id (0..17) with their defaults. Maps
// are shared: an editor may hold one after the controller let go of it, so
// every map the factory drops is detached from its owner. GUI thread only.
class TMapFactory {
 public:
  static constexpr std::size_t kSlots = 18;

  TMapFactory(IMapOwner* owner, std::function<TMapDefaultsConfig()> config);
  ~TMapFactory();
  TMapFactory(const TMapFactory&) = delete;
  TMapFactory& operator=(const TMapFactory&) = delete;

  // The map in slot id, created with its defaults on first use; null for
  // ids 0, 7 and above 17 and for maps the configuration does not have.
  std::shared_ptr<TMapObject> GetMap(std::uint8_t id);
  // The map in slot id when it exists; never creates.
  std::shared_ptr<TMapObject> FindMap(std::uint8_t id) const;
  // Empties slot id (every slot that holds the same map).
  void ReleaseMap(std::uint8_t id);
  void Clear();

  // The creation functions that the table transfer calls.
  // The fuel map: map 1 with the MAP-based flag, else map 2 with the
  // TPS-based flag, else null; kept in its slot.
  std::shared_ptr<TMapObject> FuelMap();
  // The map of ECU table 1 on models other than 8 (map 6 or 9); kept.
  std::shared_ptr<TMapObject> IgnitionMapForTable1();
  // Built afresh on every call, never kept.
  std::unique_ptr<TMapObject> IatCompensationMap();
  std::unique_ptr<TMapObject> FuelTempCompensationMap();

 private:
  std::shared_ptr<TMapObject> Create(std::uint8_t id, const TMapDefaultsConfig& cfg);
  std::shared_ptr<TMapObject> Keep(std::uint8_t id, std::unique_ptr<TMapObject> map);
  std::unique_ptr<TMapObject> NewMap(std::uint8_t id) const;
  std::unique_ptr<TMapObject> IgnitionMap(std::uint8_t id, const TMapDefaultsConfig& cfg) const;

  IMapOwner* owner_;
  std::function<TMapDefaultsConfig()> config_;
  std::array<std::shared_ptr<TMapObject>, kSlots> slots_;
};

// The main ignition map follows the TPS-mapped flag: switched on, its Y
// axis becomes 16 throttle points 0, 6.25, ..., 93.75 and every row 16
// copies of its first value; switched off, every row keeps its last value
// and the Y axis its first point.
void RebuildMainIgnitionMapAxis(TMapObject& map, bool tpsMapped);

}  // namespace ruz
