#pragma once

#include <cstdint>
#include <vector>

#include "ecu/model/EngineSetup.h"

namespace ruz {

class ISyncLayout;
class TSensor;

// What the function and sync mappers and the parameter rules read of the
// ECU's configuration; the controller is it.
class IMapperOwner {
 public:
  virtual std::int32_t GetModel() const = 0;
  virtual const TEngineGeometry& Geometry() const = 0;
  virtual const TFunctionConfig& FunctionConfig() const = 0;
  virtual const TEngineSetup& GetEngineSetup() const = 0;
  virtual bool FuelTpsBased() const = 0;
  virtual bool FuelMapBased() const = 0;
  virtual bool IsFourStroke() const = 0;
  // Microseconds per ECU timer tick.
  virtual float GetTimerTick() const = 0;
  virtual float GetSyncOffset() const = 0;
  virtual std::vector<std::int32_t> GetFiringOrder() const = 0;
  virtual TSensor* GetSensor(std::int32_t slot) const = 0;
  // The analogue input records.
  virtual std::int32_t InputCount() const = 0;
  virtual std::int16_t GetOutputAssignment(std::int32_t index) const = 0;
  // What the function mapper needs of the sync mapper.
  virtual ISyncLayout* GetSyncLayout() = 0;
  // The sync mapper's first output, for the communication thread.
  virtual void PublishSyncFirstOutput(std::int32_t index) = 0;

 protected:
  ~IMapperOwner() = default;
};

}  // namespace ruz
