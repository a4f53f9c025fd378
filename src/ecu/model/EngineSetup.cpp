#include "ecu/model/EngineSetup.h"

#include "ecu/maps/MapObject.h"

namespace ruz {

TEngineSetup::TEngineSetup() {
  SetTpsMapped(true);
  SetHotWire(false);
  SetSidestand(true);
  SetEngineParam(15.0f);
  SetMaxRpm(8000);
  SetMaxMap(1.1f);
  SetSoftCutoff(8000);
  SetHardCutoff(4.0f);
  SetAltEnabled(false);
  SetAltCutoff(8000);
}

TEngineSetup TEngineSetup::FromBytes(const Bytes& bytes) {
  TEngineSetup s;
  s.bytes_ = bytes;
  return s;
}

void RebuildMainIgnitionMapAxis(TMapObject& map, bool tpsMapped) {
  auto& y = map.Info().Axes[1];
  if (tpsMapped) {
    y.clear();
    for (int j = 0; j < 16; ++j) y.push_back(static_cast<float>(j * 6.25));
    for (auto& row : map.Rows()) row.assign(16, row.empty() ? 0.0f : row.front());
  } else {
    if (y.size() > 1) y.resize(1);
    for (auto& row : map.Rows()) row.assign(1, row.empty() ? 0.0f : row.back());
  }
}

}  // namespace ruz
