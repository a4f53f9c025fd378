// The controller's ECU model: model tables, engine setup and geometry,
// sensors and pull-ups, and the function mapper's ownership.

#include <cmath>
#include <limits>

#include "base/Rounding.h"
#include "ecu/link/ControllerLinks.h"
#include "ecu/link/TController.h"
#include "ecu/model/FunctionMapper.h"
#include "ecu/model/ParamValues.h"
#include "ecu/model/SyncMapper.h"

namespace ruz {

namespace {

// Per-model constants picked by ModelRow. SetModel copies TimerFactor into timerFactor_, and uses
// BatteryChannel and BatteryRange to build the battery sensor.
struct TModelRow {
  float TimerFactor;  // microseconds per ECU timer tick
  std::int32_t BatteryChannel;
  float BatteryRange;  // volts at raw 1024
};

// Models 3 and 4 share one row. Any model not listed falls to the default row.
TModelRow ModelRow(std::int32_t model) {
  switch (model) {
    case 3:
    case 4:
      return {16.0f, 8, 15.0f};
    case 5:
      return {6.4f, 8, 17.88f};
    case 6:
      return {6.4f, 14, 18.4f};
    case 7:
      return {10.0f, 8, 18.4f};
    default:
      return {5.0f, 2, 30.0f};
  }
}

// Input records hold 32-bit floats; a double outside their range must not
// be converted as it stands.
float ToSingle(double v) {
  // Only finite values beyond float's largest magnitude are mapped here, to an infinity of the
  // same sign (1e39 becomes +infinity). NaN, infinities and in-range values go straight to the
  // cast.
  if (std::isfinite(v) && std::fabs(v) > std::numeric_limits<float>::max())
    return v > 0 ? std::numeric_limits<float>::infinity() : -std::numeric_limits<float>::infinity();
  return static_cast<float>(v);
}

}  // namespace

// --------------------------------------------------------- sensor owner

ISensorOwner& TController::SensorOwner() { return *sensorLink_; }

// SetModel sizes anInputs_ per model and clears it for models outside 3..8, so the count is 0
// there.
int TController::TSensorLink::SensorInputCount() const {
  return static_cast<int>(c_.anInputs_.size());
}

std::uint16_t TController::TSensorLink::SensorRawInput(int index) const {
  // at() throws std::out_of_range for an index past the inputs. A negative index converts to a
  // huge size_t and throws too.
  return c_.anInputs_.at(static_cast<std::size_t>(index)).Raw;
}

void TController::TSensorLink::SensorChanged() {
  // The bracket publishes the change bits and the modified flag together in one update.
  c_.BeginUpdate();
  c_.AddChanges(ecParams | ecSensors);
  c_.modified_ = true;
  c_.EndUpdate();
}

// ------------------------------------------------------------- SetModel

void TController::SetModel() {
  // These two slots are rebuilt for every model. The other slots are kept, except for
  // EcuModelQVIREN, which drops them all below.
  sensors_[ssBattery].reset();
  sensors_[ssInternalTemp].reset();
  // Only model 6 sets real record indices (28, 29). Every other model keeps -1.
  recordIndices_ = {-1, -1};
  // A new model's parameters have not been read from its ECU yet.
  paramsRead_ = false;

  const std::int32_t model = model_;
  // Unknown models return before the battery sensor is built, so they are left with empty tables,
  // a zero timer factor and an empty battery slot.
  if (model < 3 || model > 8) {
    outputDrivers_ = {};
    digitalInputs_ = {};
    anInputs_.clear();
    timerFactor_ = 0;
    return;
  }

  // For EcuModelQVIREN, every slot is cleared, so the sensors created below are the only ones it
  // has.
  if (model == EcuModelQVIREN)
    for (auto& s : sensors_) s.reset();

  outputDrivers_ = ruz::OutputDrivers(model);
  digitalInputs_ =
      DigitalInputTable(model).first(static_cast<std::size_t>(DigitalInputCount(model)));
  const auto pins = AnalogInputPinTable(model);
  anInputs_.assign(static_cast<std::size_t>(AnalogInputCount(model)), TEcuAnInput{});
  // The pin table and the input count may differ, so the loop stops at the shorter. Inputs without
  // a pin entry, and "-" entries, keep an empty Pin.
  for (std::size_t i = 0; i < anInputs_.size() && i < pins.size(); ++i)
    anInputs_[i].Pin = pins[i] == "-" ? std::string() : std::string(pins[i]);

  const TModelRow row = ModelRow(model);
  timerFactor_ = row.TimerFactor;

  auto battery =
      std::make_unique<TProportionalSensor>(sensorLink_.get(), "BAT", 0.0f, row.BatteryChannel);
  // The reference is taken before the move empties the unique_ptr. The object itself stays alive
  // in the slot.
  TProportionalSensor& bat = *battery;
  sensors_[ssBattery] = std::move(battery);
  // Raw 1024 reads as BatteryRange volts, for example 17.88 for model 5 and 30 for the default
  // row.
  bat.SetRange(0, 1024, row.BatteryRange);

  // Only model 6 gets the internal temperature sensor. Other models leave that slot empty after
  // the reset above.
  if (model == 6) {
    recordIndices_ = {28, 29};
    sensors_[ssInternalTemp] =
        CreateSensorByName(sensorLink_.get(), "MCP9700", ssInternalTemp, 0.0f);
  }

  if (model == EcuModelQVIREN) {
    auto tps = std::make_unique<TProportionalSensor>(sensorLink_.get(), "TPS", 0.0f, 4);
    TProportionalSensor& t = *tps;
    sensors_[ssTps] = std::move(tps);
    t.SetRange(0, 1024, 100);

    // Resetting first makes fields not set here take their defaults rather than the previous
    // model's values.
    geometry_ = TEngineGeometry{};
    geometry_.EngineType = 0;  // 360-degree cycle
    geometry_.Teeth = 1;
    geometry_.Shift = 0;
    geometry_.Cylinders = 1;
    geometry_.FiringOrder = {0};
    // The offset is in teeth. With 1 tooth and a 360-degree cycle, GetSyncAngle gives 0.15555 *
    // 360 ≈ 56 degrees.
    geometry_.SyncOffset = 0.15555f;
    // The geometry block's three further configuration bytes.
    geometry_.PeriodShift = 10;
    geometry_.IgnitionMode = 1;
    geometry_.SyncByte5 = 1;

    // These setters bypass SetEngineSetup, so no change bits are raised and no map axis is
    // rebuilt.
    engineSetup_.SetTpsMapped(false);
    engineSetup_.SetHotWire(false);
    engineSetup_.SetMaxRpm(12000);
    engineSetup_.SetSoftCutoff(10500);
    // The configuration flag that the function mapper reads: the ignition
    // map takes its load axis from the engine setup.
    functionConfig_.IgnitionLoad = true;
  }
}

// ------------------------------------------------------ engine setup

void TController::SetEngineSetup(const TEngineSetup& setup) {
  // An identical setup adds no bits and never reaches EndUpdate.
  if (setup == engineSetup_) return;
  // Any difference sends parameters. ecParams is added only when one of the four float fields
  // differs.
  TEcuChanges bits = ecSendParams;
  using S = TEngineSetup;
  if (setup.FloatDiffers(engineSetup_, S::kEngineParam) ||
      setup.FloatDiffers(engineSetup_, S::kHardCutoff) ||
      setup.FloatDiffers(engineSetup_, S::kSoftCutoff) ||
      setup.FloatDiffers(engineSetup_, S::kAltCutoff))
    bits |= ecParams;
  if (setup.Byte(S::kSidestand) != engineSetup_.Byte(S::kSidestand)) bits |= ecMapsInvalid;
  if (setup.Byte(S::kTpsMapped) != engineSetup_.Byte(S::kTpsMapped)) {
    bits |= ecMapsInvalid;
    // Reshaping a map whose flag stays set (1 -> 2) would flatten its rows.
    const auto main =
        setup.TpsMapped() != engineSetup_.TpsMapped() ? maps_->FindMap(miMainIgnitionMap) : nullptr;
    if (main) {
      RebuildMainIgnitionMapAxis(*main, setup.TpsMapped());
      bits |= ecLayout;
    }
  }
  // Inside an open update, the bits wait for the caller's EndUpdate.
  AddChanges(bits);
  engineSetup_ = setup;
  if (updateCount_ == 0) EndUpdate();
}

// Only these engine types use a 720-degree cycle in GetSyncAngle. All others, 0 included, use 360.
bool TController::IsFourStroke() const {
  switch (geometry_.EngineType) {
    case 2:
    case 3:
    case 5:
    case 6:
    case 7:
    case 8:
      return true;
    default:
      return false;
  }
}

float TController::GetTimerFactor() const {
  // Computed in double, then narrowed. The timer factor is 0 for unknown models, so this returns
  // 0.
  return static_cast<float>(kTimerScale * static_cast<double>(timerFactor_));
}

void TController::StoreTimerFactorByte() {
  // For example, 6.4 stores 6 and 16.0 stores 16.
  timerFactorByte_ = static_cast<std::uint8_t>(RoundHalfEven<std::int64_t>(timerFactor_));
}

// --------------------------------------------------------- sync offset

float TController::GetSyncAngle() const {
  // Zero teeth yields 0 instead of a division by zero.
  if (geometry_.Teeth == 0) return 0;
  const double cycle = IsFourStroke() ? 720 : 360;
  // Teeth are converted to degrees. For example, offset 1.5 of 4 teeth on a four-stroke gives 1.5
  // / 4 * 720 = 270.
  double a = static_cast<double>(geometry_.SyncOffset) / geometry_.Teeth * cycle;
  if (!std::isfinite(a)) return std::numeric_limits<float>::quiet_NaN();
  // One step instead of a loop: an offset far outside the cycle must not
  // take forever.
  a = std::fmod(a, cycle);
  // fmod keeps the sign, so the result is folded into about ±half a cycle. For example, 500 in a
  // 720-degree cycle becomes -220.
  if (a > cycle / 2) a -= cycle;
  if (a < -cycle / 2) a += cycle;
  return static_cast<float>(a);
}

void TController::SetSyncOffset(float value) {
  // A non-finite value changes nothing and raises no bits.
  if (!std::isfinite(value)) return;
  if (const float teeth = geometry_.Teeth; teeth > 0) {
    // Wraps the value into [0, teeth). For example, -0.5 with 4 teeth gives 3.5.
    double v = std::fmod(static_cast<double>(value), static_cast<double>(teeth));
    if (v < 0) v += teeth;
    value = static_cast<float>(v);
    // A tiny negative value rounds up to a whole tooth as a float.
    if (value >= teeth) value -= teeth;
  }
  // With no teeth there is nothing to wrap into: the value is kept as given.
  if (std::fabs(static_cast<double>(value) - geometry_.SyncOffset) > 0.0001) {
    // Differences of 0.0001 or less are ignored, so float noise neither marks the controller
    // modified nor resends parameters.
    geometry_.SyncOffset = value;
    modified_ = true;
    AddChanges(ecParams | ecSendParams);
    // Inside an open update, the bits wait for its EndUpdate.
    if (updateCount_ == 0) EndUpdate();
  }
}

std::vector<std::int32_t> TController::GetFiringOrder() const {
  // The result always has Cylinders entries. Missing entries are padded with 0 and extra ones
  // dropped: 4 cylinders with order {0,2} gives {0,2,0,0}.
  std::vector<std::int32_t> order(geometry_.Cylinders, 0);
  for (std::size_t i = 0; i < order.size() && i < geometry_.FiringOrder.size(); ++i)
    order[i] = geometry_.FiringOrder[i];
  return order;
}

void TController::SetFuelStrategy(bool tpsBased, bool mapBased) {
  // Each flag is stored independently as 0 or 1, so both may be set. No change bits are raised
  // here.
  funcConfig1_.Set<std::uint8_t>(FuncConfig1::kFuelTpsBased, tpsBased ? 1 : 0);
  funcConfig1_.Set<std::uint8_t>(FuncConfig1::kFuelMapBased, mapBased ? 1 : 0);
}

// ------------------------------------------------------ inputs, sensors

void TController::SetPullups(std::span<const double> conductances) {
  // Conductances beyond the inputs are ignored. Inputs beyond the span keep their old pull-up.
  for (std::size_t i = 0; i < conductances.size() && i < anInputs_.size(); ++i)
    anInputs_[i].Pullup = ToSingle(conductances[i]);
  const auto n = static_cast<std::int32_t>(anInputs_.size());
  // Only sensors whose channel indexes a real input take that input's pull-up. The rest are left
  // as they were.
  for (auto& s : sensors_)
    if (s && s->Channel() >= 0 && s->Channel() < n)
      s->SetConductance(anInputs_[static_cast<std::size_t>(s->Channel())].Pullup);
  // Left for the next EndUpdate: the caller is inside an update.
  AddChanges(ecParams | ecSendParams | ecLayout | ecSensors);
}

// An unmapped channel gives null. A mapped slot that is empty also gives null.
TSensor* TController::FindInputDef(std::int32_t channel) const {
  TSensorSlot slot;
  switch (channel) {
    case chCoolantTemp:
      slot = ssCoolantTemp;
      break;
    case chOilTemp:
      slot = ssOilTemp;
      break;
    case chIntakeTemp:
      slot = ssIntakeAirTemp;
      break;
    case chExhaustTemp:
      slot = ssExhaustTemp;
      break;
    case chTps:
      slot = ssTps;
      break;
    case chPps:
      slot = ssPedal;
      break;
    case chMap:
      slot = ssMap;
      break;
    case chBoostPressure:
      slot = ssBoostPressure;
      break;
    case chBoostTemp:
      slot = ssBoostTemp;
      break;
    case chFuelPressure:
      slot = ssFuelPressure;
      break;
    case chOxygen:
      slot = ssOxygen;
      break;
    case chBatteryVolt:
      slot = ssBattery;
      break;
    case chFuelTemp:
      slot = ssFuelTemp;
      break;
    case chAtmPressure:
      slot = ssAtmPressure;
      break;
    case chInternalTemp:
      slot = ssInternalTemp;
      break;
    default:
      return nullptr;
  }
  return sensors_[slot].get();
}

TSensor* TController::GetSensor(std::int32_t slot) const {
  // Reading an out-of-range slot gives null, whereas SetSensor throws for it.
  if (slot < 0 || slot >= static_cast<std::int32_t>(sensors_.size())) return nullptr;
  return sensors_[static_cast<std::size_t>(slot)].get();
}

void TController::SetSensor(std::int32_t slot, std::unique_ptr<TSensor> sensor) {
  if (slot < 0 || slot >= static_cast<std::int32_t>(sensors_.size()))
    throw EUndefinedParam("Undefined parameter");
  // The assignment destroys the slot's previous sensor. Passing null empties the slot.
  sensors_[static_cast<std::size_t>(slot)] = std::move(sensor);
}

std::int16_t TController::GetOutputAssignment(std::int32_t index) const {
  // Only the low 7 bits are used, so 130 reads entry 2. An index beyond the table reads -1.
  const auto i = static_cast<std::size_t>(index & 0x7F);
  return i < outputAssignments_.size() ? outputAssignments_[i] : std::int16_t{-1};
}

void TController::SetOutputAssignment(std::int32_t index, std::int16_t output) {
  // Unlike the getter, the index is not masked, and at() throws when it is out of range.
  outputAssignments_.at(static_cast<std::size_t>(index)) = output;
}

Guid TController::GetGuidA() {
  // Each GUID is created once and then returned unchanged while its flag stays set.
  if (!guidValid_[0]) {
    guids_[0] = NewGuid();
    guidValid_[0] = true;
  }
  return guids_[0];
}

Guid TController::GetGuidB() {
  if (!guidValid_[1]) {
    guids_[1] = NewGuid();
    guidValid_[1] = true;
  }
  return guids_[1];
}

// ------------------------------------------------------------ encoders

TFunctionMapper& TController::GetFunctionMapper() {
  // Created on first use. The reference stays valid until FreeFunctionMapper or
  // RenewFunctionMapper replaces the mapper.
  if (!functionMapper_) functionMapper_ = std::make_unique<TFunctionMapper>(*this);
  return *functionMapper_;
}

void TController::FreeFunctionMapper() { functionMapper_.reset(); }

void TController::RenewFunctionMapper() {
  // The parameters are marked unread, so CheckParamsWritable refuses for EcuModelQVIREN until they
  // are read again.
  functionMapper_ = std::make_unique<TFunctionMapper>(*this);
  paramsRead_ = false;
}

ISyncLayout* TController::GetSyncLayout() { return &GetSyncMapper(); }

void TController::InvalidateEncoders(TEcuChanges word) {
  // ecIdentity invalidates both mappers, while ecMapsInvalid invalidates only the function mapper.
  // Mappers not yet created are skipped.
  if ((word & (ecMapsInvalid | ecIdentity)) && functionMapper_) functionMapper_->Invalidate();
  if ((word & ecIdentity) && syncMapper_) syncMapper_->Invalidate();
}

void TController::CheckParamsWritable() const {
  // Only EcuModelQVIREN requires the parameters to have been read. Other models always pass.
  if (model_ == EcuModelQVIREN && !paramsRead_)
    throw Exception("Parameters have not been read from the ECU");
}

}  // namespace ruz
