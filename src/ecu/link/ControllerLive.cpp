// The controller's live data: the copy of each poll cycle and the 28 live
// channels as values and texts.

#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>
#include <optional>

#include "base/ByteOrder.h"
#include "ecu/link/TController.h"
#include "ecu/maps/DefaultMaps.h"
#include "ecu/maps/MapObject.h"
#include "ecu/model/FunctionMapper.h"
#include "ecu/model/LiveFormat.h"
#include "ecu/model/SyncMapper.h"
#include "ecu/model/ZazSensors.h"

namespace ruz {

namespace {

// "No value now": the quiet NaN with the sign bit set, bit for bit.
constexpr float kNoValue = std::bit_cast<float>(0xFFC00000u);
// The first bytes of the image that UpdateLiveData copies into liveRecord_; the supply words at 2
// and 4, the speed word at 6 and the gain byte at 12 all lie inside them.
constexpr std::size_t kLiveRecordSize = 14;
// Words and bytes of the live record.
constexpr std::size_t kSupplyAAt = 2;
constexpr std::size_t kSupplyBAt = 4;
constexpr std::size_t kSpeedCountAt = 6;
constexpr std::size_t kGainAt = 12;
// Offsets from here on index the whole memory image, not the 14-byte record.
constexpr std::size_t kPhaseCountAt = 30;
constexpr std::size_t kChargeCountAt = 42;
constexpr std::size_t kAltMapAt = 34;  // model 8: ECU address 0x1C
// Sixty-four two-byte slots from 290 end at byte 418, exactly the image size.
constexpr std::size_t kFunctionValuesAt = 290;
constexpr std::size_t kThrottleDriveAt = 322;
constexpr std::int32_t kFunctionValueSlots = 64;
// A raw input of 1024 reads as 5 V.
constexpr double kVoltsPerRaw = 1 / 204.8;

// A 32-bit float of a double; beyond the float range an infinity rather
// than an undefined conversion.
float ToSingle(double v) {
  // NaN and infinities fail isfinite and go through the plain cast unchanged; 1e40 becomes
  // +infinity.
  if (std::isfinite(v) && std::fabs(v) > std::numeric_limits<float>::max())
    return v > 0 ? std::numeric_limits<float>::infinity() : -std::numeric_limits<float>::infinity();
  return static_cast<float>(v);
}

// Into [-cycle/2, cycle/2], in whole cycles: the same result as adding or
// subtracting one cycle at a time, without a loop as long as the value.
double WrapHalfCycle(double a, double cycle) {
  // With cycle 720, half is 360: 1000 needs ceil(640/720) = 1 cycle and becomes 280; -1000
  // likewise becomes -280. A non-finite value or a cycle of zero or less comes back as it was.
  if (!std::isfinite(a) || cycle <= 0) return a;
  const double half = cycle / 2;
  if (a < -half) a += cycle * std::ceil((-half - a) / cycle);
  if (a > half) a -= cycle * std::ceil((a - half) / cycle);
  // Rounding may leave it a hair outside.
  if (a < -half) a += cycle;
  if (a > half) a -= cycle;
  return a;
}

// Subtracts whole cycles while the value lies above half a cycle.
double ReduceHalfCycle(double a, double cycle) {
  // Only values above half a cycle move; with cycle 720, -500 stays -500.
  if (!std::isfinite(a) || cycle <= 0) return a;
  const double half = cycle / 2;
  if (a > half) a -= cycle * std::ceil((a - half) / cycle);
  if (a > half) a -= cycle;
  return a;
}

// A signed word of the image, or nothing when it lies outside.
std::optional<std::int16_t> ImageWord(const std::array<std::uint8_t, kMemoryImageSize>& image,
                                      std::int64_t offset, bool bigEndian) {
  // Offset 417 of the 418-byte image leaves one byte, so it gives nothing.
  if (offset < 0 || offset + 2 > static_cast<std::int64_t>(image.size())) return std::nullopt;
  return static_cast<std::int16_t>(GetWord(image.data() + offset, bigEndian));
}

}  // namespace

// ------------------------------------------------------------- the copy

void TController::UpdateLiveData() {
  const bool be = EcuWordsBigEndian(model_);
  std::copy_n(liveImage_.begin(), kLiveRecordSize, liveRecord_.begin());
  // Offsets 30 and 42 lie inside the image, so these optionals are always filled.
  phaseCount_ = *ImageWord(liveImage_, kPhaseCountAt, be);
  chargeCount_ = static_cast<std::uint16_t>(*ImageWord(liveImage_, kChargeCountAt, be));
  // B: the sync mapper's first output, as published for the thread's reads.
  const std::int32_t b = PublishedSyncFirstOutput();
  // Without a sync mapper, with a negative output or with an offset outside the image, camCount_
  // keeps the previous cycle's value.
  if (syncMapper_ && b >= 0) {
    if (const auto cam = ImageWord(liveImage_, b * kImageOutputStride + kImageCamCountAt, be))
      camCount_ = *cam;
  }
  if (model_ == EcuModelQVIREN) altMapActive_ = liveImage_[kAltMapAt] != 0;
  if (functionMapper_) {
    // A slot outside 0 to 63 gives 0; otherwise raw 1024 gives 0 and raw 2048 gives 1. The largest
    // offset, 416, still lies inside the image.
    const auto value = [&](std::int32_t slot) -> float {
      if (slot < 0 || slot >= kFunctionValueSlots) return 0;
      return static_cast<float>(*ImageWord(liveImage_, kFunctionValuesAt + 2 * slot, be) / 1024.0 -
                                1);
    };
    // A failure of either input query clears both values.
    try {
      functionValues_ = {value(functionMapper_->IatCompensationInput()),
                         value(functionMapper_->EctCompensationInput())};
    } catch (const std::exception&) {
      // Shown by no channel; a configuration that does not compile must not
      // end the poll cycle.
      functionValues_ = {};
    }
  }
  for (std::size_t i = 0; i < anInputs_.size(); ++i) anInputs_[i].Raw = LiveInputWord(i);
  // Inside a BeginUpdate bracket the change is only recorded; the outermost EndUpdate reports it.
  AddChanges(ecLiveData);
  if (updateCount_ == 0) EndUpdate();
}

void TController::SetLiveImage(std::span<const std::uint8_t> image,
                               std::span<const std::uint8_t> inputWords) {
  // Zeroing first means a short image leaves zeros in the tail rather than the last cycle's bytes;
  // a longer one is cut to size.
  liveImage_.fill(0);
  std::copy_n(image.begin(), std::min(image.size(), liveImage_.size()), liveImage_.begin());
  liveInputWords_.fill(0);
  std::copy_n(inputWords.begin(), std::min(inputWords.size(), liveInputWords_.size()),
              liveInputWords_.begin());
}

// The offset must leave two bytes inside the 14-byte record; callers pass 2, 4 and 6.
std::uint16_t TController::LiveRecordWord(std::size_t offset) const {
  // As the record arrived: low byte first, whatever the model.
  return GetWord(liveRecord_.data() + offset, false);
}

std::uint16_t TController::GetRawInput(std::int32_t index) const {
  // The index is checked against the input count before anInputs_ is read.
  if (index < 0 || index >= InputCount()) throw EUndefinedParam("Undefined channel");
  return anInputs_[static_cast<std::size_t>(index)].Raw;
}

// The raw word is read as signed and centred on 512, so 512 gives 0 V. Raw 1024 with gain 0: v =
// 2.5, g = 10.06, and 2.5 × 26 / 10.53 gives about 6.17 V.
double TController::SupplyVoltage(std::uint16_t raw, std::uint8_t gain) {
  const double v = (static_cast<std::int16_t>(raw) - 512) * 5.0 / 1024;
  const double g = (256 - gain) / 256.0 * 10 + 0.06;
  return (0.47 + g + 15.47) * v / (0.47 + g);
}

// ------------------------------------------------------------- channels

float TController::GetChannelValue(std::uint8_t channel) {
  const double tf = timerFactor_;  // microseconds per ECU timer tick
  // A zero factor would divide by zero in the rpm and time channels, so every channel is refused.
  if (tf == 0) throw EUndefinedParam("Undefined parameter");
  // When the second identifier did not match, the timing channels show no value.
  const bool matchB = match_[1];
  const bool fourStroke = IsFourStroke();
  const double cycle = fourStroke ? 720 : 360;
  const double teeth = geometry_.Teeth;
  const double syncOffset = geometry_.SyncOffset;
  // Shift 4 gives a scale of 16 counts per tooth.
  const double positionScale = std::ldexp(1.0, geometry_.Shift);
  const bool be = EcuWordsBigEndian(model_);
  const double speed = LiveRecordWord(kSpeedCountAt);

  switch (channel) {
    case chState:
      return RunState();
    case chRpm: {
      // Speed 1000 with a factor of 1 gives 60000 / 8.388608, about 7153, doubled on a
      // four-stroke.
      const double rpm = speed * 60 / (8.388608 * tf);
      return ToSingle(fourStroke ? 2 * rpm : rpm);
    }
    case chIgnitionTiming: {
      if (!matchB) return kNoValue;
      if (model_ == EcuModelQVIREN) {
        // With sync offset 0.15555 and cam count 2048: 360 × (0.15555 - 0.5) gives about -124.
        if (speed == 0 || camCount_ == 0) return 0;
        return ToSingle(360 * (syncOffset - camCount_ / 4096.0));
      }
      if (teeth == 0) return 0;
      // Teeth are turned into degrees of the cycle; the result is reduced only from above and then
      // negated.
      const double a = (camCount_ / positionScale - syncOffset) * cycle / teeth;
      return ToSingle(-ReduceHalfCycle(a, cycle));
    }
    case chInjectionTime:
      if (!matchB) return kNoValue;
      return ToSingle(chargeCount_ / 1000.0 * tf);
    case chO2Compensation:
      return matchB ? 0.0f : kNoValue;
    case chSecondaryInjectionTime: {
      if (!matchB) return kNoValue;
      // It stays -1 without a sync mapper or when the mapper throws, and the channel shows 0.
      std::int32_t r = -1;
      try {
        if (TSyncMapper* sync = SyncMapperIfAny()) r = sync->SecondaryInjectorStart();
      } catch (const std::exception&) {
        // A description the mapper cannot compile has no secondary
        // injectors to show.
      }
      if (r < 0) return 0;
      // An output whose offset lies outside the image shows no value.
      const auto w = ImageWord(liveImage_, r * kImageOutputStride + kImageSecondaryTimeAt, be);
      return w ? ToSingle(*w / 1000.0 * tf) : kNoValue;
    }
    case chCamPhase: {
      // Cam phase does not depend on the identifier match, unlike ignition timing.
      if (teeth == 0) return 0;
      const double a = (phaseCount_ / positionScale - syncOffset) * cycle / teeth;
      return ToSingle(WrapHalfCycle(a, cycle));
    }
    case chThrottleDrive: {
      if (!functionMapper_) return kNoValue;
      const std::int32_t s = functionMapper_->TpsFunctionIndex();
      if (s < 0) return kNoValue;
      // The throttle words are read low byte first on every model.
      const auto w = ImageWord(liveImage_, kThrottleDriveAt + 2LL * s, false);
      const double fullScale = functionConfig_.ThrottleSpan;
      if (!w || fullScale == 0) return kNoValue;
      // A word of 512 with a span of 1024 gives 50 percent.
      return ToSingle(*w / fullScale * 100);
    }
    case chActiveMap:
      return altMapActive_ ? 1.0f : 0.0f;
    case chPickupAmplitude:
      return 0;
    default:
      // Every channel without its own case is read from its sensor.
      return SensorChannelValue(channel);
  }
}

float TController::SensorChannelValue(std::uint8_t channel) {
  const TSensor* sensor = FindInputDef(channel);
  if (!sensor) throw EUndefinedParam("Undefined parameter");
  // Battery and internal temperature are the interface's own readings.
  if (match_[0] || channel == chBatteryVolt || channel == chInternalTemp) return sensor->GetValue();
  return kNoValue;
}

float TController::GetDisplayValue(std::uint8_t channel, std::uint8_t unit) {
  // Channel numbers up to chState skip every unit conversion.
  if (channel <= chState) return GetChannelValue(channel);
  if (unit == euVolts) {
    const TSensor* sensor = FindInputDef(channel);
    // Volts come from the raw input word, not from the sensor's calibrated value.
    if (!sensor || sensor->Channel() < 0 || sensor->Channel() >= InputCount()) return kNoValue;
    return ToSingle(anInputs_[static_cast<std::size_t>(sensor->Channel())].Raw * kVoltsPerRaw);
  }
  const double v = GetChannelValue(channel);
  if (std::isnan(v)) return kNoValue;
  constexpr double kInfinity = std::numeric_limits<double>::infinity();
  double d = v;
  switch (unit) {
    case euDuty:
      // At 6000 rpm and 5 ms: 6000 × 5 / 600 gives 50 percent, 25 on a four-stroke.
      d = GetChannelValue(chRpm) * v / 600;
      if (IsFourStroke()) d /= 2;
      break;
    case euFahrenheit:
      d = v * 1.8 + 32;
      break;
    case euBarGauge:
      d = v - 1;
      break;
    case euPsi:
      d = v * 14.5;
      break;
    case euPsiGauge:
      d = (v - 1) * 14.5;
      break;
    case euAfr:
      // A value of 1.0 gives 14.7; zero or a negative value gives infinity rather than a division
      // by zero or a negative ratio.
      d = v <= 1e-10 ? kInfinity : 14.7 / v;
      break;
    case euLambda:
      d = v <= 1e-10 ? kInfinity : 1 / v;
      break;
    default:
      break;
  }
  return ToSingle(d);
}

std::string TController::GetChannelText(std::uint8_t channel, std::uint8_t unit) {
  switch (channel) {
    case chNone:
      return {};
    case chState: {
      const std::uint8_t state = RunState();
      // A state past the name table shows as its number.
      if (state < RunStateNames.size()) return std::string(RunStateNames[state]);
      return std::to_string(state);
    }
    case chActiveMap:
      return altMapActive_ ? "Alt." : "Main";
    case chPickupAmplitude: {
      // Firmware below 200 shows no amplitude text.
      if (firmwareVersion_ < 200) return {};
      double a = 0;
      double b = 0;
      // Below rsAcquiring both voltages show as 0.
      if (RunState() >= rsAcquiring) {
        const std::uint8_t gain = liveRecord_[kGainAt];
        a = SupplyVoltage(LiveRecordWord(kSupplyAAt), gain);
        b = SupplyVoltage(LiveRecordWord(kSupplyBAt), gain);
      }
      return FormatFloat(a, 5, 1) + ", + " + FormatFloat(b, 4, 1) + " V";
    }
    default:
      break;
  }
  if (unit == euVolts) {
    const TSensor* sensor = FindInputDef(channel);
    // An input that is not defined gives text rather than an exception.
    if (!sensor || sensor->Channel() < 0 || sensor->Channel() >= InputCount()) return "Not defined";
    return FormatFixed7(anInputs_[static_cast<std::size_t>(sensor->Channel())].Raw * kVoltsPerRaw,
                        3) +
           " V";
  }
  // The unit table has 16 rows; a unit past it has no decimals or suffix.
  if (unit >= EcuUnitDescr.size()) throw EUndefinedParam("Undefined parameter");
  const float v = GetDisplayValue(channel, unit);
  // A channel without a value shows as empty text.
  if (std::isnan(v)) return {};
  const TEcuUnitDescr& u = EcuUnitDescr[unit];
  return FormatFixed7(v, u.Decimals) + std::string(u.Suffix);
}

void TController::GetMapOperatingPoint(const TMapObject& map, float& x, float& y) {
  // The x value is always the engine speed, whatever the map.
  x = GetChannelValue(chRpm);
  int slot = -1;
  switch (map.GetMapId()) {
    case miFuelMap:
    case miIgnitionMap:
      slot = ssMap;
      break;
    case miFuelMapTps:
    case miMainIgnitionMap:
      slot = ssTps;
      break;
    case miFuelEnrichment:
    case miIdleRpm:
      slot = ssCoolantTemp;
      break;
    case miVTechFuelMap:
      // The second flag wins.
      if (FuelTpsBased()) slot = ssTps;
      // With both flags set, the MAP slot wins because it is assigned last.
      if (FuelMapBased()) slot = ssMap;
      break;
    default:
      break;
  }
  const TSensor* sensor = GetSensor(slot);
  // Without a sensor, y is 0.
  y = sensor ? sensor->GetValue() : 0.0f;
}

}  // namespace ruz
