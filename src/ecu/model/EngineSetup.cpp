/*
 * Sets the controller's initial engine setup through the typed setters, or wraps a raw 28-byte
 * record as it stands without checking any field.
 */
#include "ecu/model/EngineSetup.h"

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

}  // namespace ruz
