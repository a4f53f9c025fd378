#pragma once

#include <array>
#include <cstdint>
#include <cstring>
#include <vector>

namespace ruz {

// The engine setup that the configuration dialog edits: a 28-byte record in
// host order, compared and copied whole. It never goes to the ECU as it
// stands (the parameter words are computed from it), so it is kept as bytes
// with typed accessors rather than a packed struct.
class TEngineSetup {
 public:
  static constexpr std::size_t kSize = 28;
  using Bytes = std::array<std::uint8_t, kSize>;

  // Byte offsets.
  static constexpr std::size_t kTpsMapped = 0;
  static constexpr std::size_t kByte1 = 1;  // model 8: hot-wire protection; else MAP-mapped
  static constexpr std::size_t kSidestand = 2;
  static constexpr std::size_t kEngineParam = 3;
  static constexpr std::size_t kMaxRpm = 7;
  static constexpr std::size_t kMaxMap = 11;
  static constexpr std::size_t kSoftCutoff = 15;
  static constexpr std::size_t kHardCutoff = 19;
  static constexpr std::size_t kAltEnabled = 23;
  static constexpr std::size_t kAltCutoff = 24;

  // The controller's initial values.
  TEngineSetup();
  static TEngineSetup FromBytes(const Bytes& bytes);
  const Bytes& GetBytes() const { return bytes_; }

  std::uint8_t Byte(std::size_t offset) const { return bytes_[offset]; }
  float Float(std::size_t offset) const {
    float f;
    std::memcpy(&f, bytes_.data() + offset, sizeof f);
    return f;
  }
  void SetByte(std::size_t offset, std::uint8_t v) { bytes_[offset] = v; }
  void SetFloat(std::size_t offset, float v) { std::memcpy(bytes_.data() + offset, &v, sizeof v); }
  // Bitwise, like the whole-record comparison: -0 differs from 0, and a NaN
  // equals itself.
  bool FloatDiffers(const TEngineSetup& other, std::size_t offset) const {
    return std::memcmp(bytes_.data() + offset, other.bytes_.data() + offset, sizeof(float)) != 0;
  }

  bool TpsMapped() const { return bytes_[kTpsMapped] != 0; }
  void SetTpsMapped(bool v) { bytes_[kTpsMapped] = v; }
  bool HotWire() const { return bytes_[kByte1] != 0; }
  void SetHotWire(bool v) { bytes_[kByte1] = v; }
  bool MapMapped() const { return bytes_[kByte1] != 0; }
  void SetMapMapped(bool v) { bytes_[kByte1] = v; }
  bool Sidestand() const { return bytes_[kSidestand] != 0; }
  void SetSidestand(bool v) { bytes_[kSidestand] = v; }
  float EngineParam() const { return Float(kEngineParam); }
  void SetEngineParam(float v) { SetFloat(kEngineParam, v); }
  float MaxRpm() const { return Float(kMaxRpm); }
  void SetMaxRpm(float v) { SetFloat(kMaxRpm, v); }
  float MaxMap() const { return Float(kMaxMap); }  // bar
  void SetMaxMap(float v) { SetFloat(kMaxMap, v); }
  float SoftCutoff() const { return Float(kSoftCutoff); }  // rpm
  void SetSoftCutoff(float v) { SetFloat(kSoftCutoff, v); }
  float HardCutoff() const { return Float(kHardCutoff); }  // rpm
  void SetHardCutoff(float v) { SetFloat(kHardCutoff, v); }
  bool AltEnabled() const { return bytes_[kAltEnabled] != 0; }
  void SetAltEnabled(bool v) { bytes_[kAltEnabled] = v; }
  float AltCutoff() const { return Float(kAltCutoff); }  // rpm
  void SetAltCutoff(float v) { SetFloat(kAltCutoff, v); }

  friend bool operator==(const TEngineSetup& a, const TEngineSetup& b) {
    return std::memcmp(a.bytes_.data(), b.bytes_.data(), kSize) == 0;
  }

 private:
  Bytes bytes_{};
};

// The engine geometry and sync description that the model tables set and
// the encoders read (the firing order, the sync record's fixed bytes, the
// output options of the sync mapper).
struct TEngineGeometry {
  static constexpr std::uint8_t kNoIgnitionOutputs = 4;  // IgnitionMode

  std::uint8_t EngineType = 0;   // sync record byte 0; four-stroke: 2, 3, 5, 6, 7, 8
  std::uint8_t Teeth = 0;        // sync record byte 1
  std::uint8_t PeriodShift = 0;  // sync record byte 3
  std::uint8_t Shift = 0;        // position shift, sync record byte 4
  std::uint8_t SyncByte5 = 0;    // sync record byte 5, sent as stored
  std::uint8_t SyncByte17 = 0;   // sync record byte 17, sent as stored
  std::uint8_t Cylinders = 0;
  std::uint8_t InjectorSetting = 0;  // 0 none, 1 one per two cylinders, 2C staged, else one each
  std::uint8_t IgnitionMode = 0;     // kNoIgnitionOutputs: none
  std::vector<std::uint8_t> FiringOrder;  // cylinder numbers 1..Cylinders in firing order
  float SyncOffset = 0;                   // teeth
  std::int32_t SpeedA = 0;                // rpm
  std::int32_t SpeedB = 0;                // rpm
  std::uint8_t OffsetX = 0;
  std::uint8_t OffsetY = 0;
  std::uint16_t FirstIgnitionChannel = 0;  // 0: no override
  std::int16_t TachChannel = -1;           // negative: no tachometer
  std::int16_t TachCount = 0;
  std::uint8_t InjectorOption1 = 0;
  std::uint8_t InjectorOption2 = 0;
  std::uint8_t IgnitionOption1 = 0;
  std::uint8_t IgnitionOption2 = 0;
};

// Byte offsets in the controller's first function-configuration block
// (97 bytes, host order) of the fields whose meaning the program uses.
namespace FuncConfig1 {
constexpr std::size_t kFuelTpsBased = 0;          // byte: the fuel map has a throttle axis
constexpr std::size_t kFuelMapBased = 1;          // byte: the fuel map has a MAP axis; wins
constexpr std::size_t kFuelMaxRpm = 6;            // 32-bit integer: end of the fuel rpm axis
constexpr std::size_t kFuelMaxMap = 10;           // single, bar: end of the fuel MAP axis
constexpr std::size_t kIatReference = 34;         // single: temperature of correction 1
constexpr std::size_t kFuelTempReference = 51;    // single: temperature of correction 1
constexpr std::size_t kIatCoefficient = 55;       // single: correction per degree
constexpr std::size_t kFuelTempCoefficient = 59;  // single: correction per degree
}  // namespace FuncConfig1

// The configuration values that the program generation and the parameter
// words read on models other than 8 (never reached on the ignition unit).
// Units as named; speeds in rpm, times in the unit of their name.
struct TFunctionConfig {
  // Fuel load and throttle input.
  static constexpr std::uint8_t kThrottleDirect = 2;  // ThrottleInputMode: input read directly
  static constexpr std::uint8_t kThrottleByTps = 3;   // ThrottleInputMode: through the TPS
  std::uint8_t ThrottleInputMode = 0;
  std::int32_t ThrottleInput = -1;  // input channel of the direct throttle
  std::int32_t ThrottleSpan = 0;    // raw counts of the direct throttle input
  float ThrottleFactor = 1.0f;      // raw per percent without a TPS sensor (mode 2)
  bool AltFuelMap = false;
  bool EctCompensation = false;
  bool IatCompensation = false;
  bool AtmCompensation = false;
  float AtmCompRate = 0;
  float AtmCompReference = 1.0f;  // bar
  bool FuelGovernor = false;
  bool ThrottleGovernor = false;
  bool MapFuelCutoff = false;
  float MapFuelCutoffPressure = 2.5f;  // bar
  float FuelCutoffRpm = 8000;
  bool StartupFuel = false;
  float StartupEnrichmentTimeS = 0;
  float StartupTpsCutoff = 25;  // %
  bool StartupBatch = false;
  float StartupBatchStallTimeS = 10;
  bool InjectionPhaseMap = false;
  float InjectionPhase = 45;  // degrees, the default when no map is enabled
  float InjectorDeadTimeMs = 1.5f;
  std::vector<float> CylinderTrims;  // per cylinder, 0 = none
  bool AccelPump = false;
  bool PumpOnThrottle = false;
  float PumpTimeMs = 30;
  float PumpValue = 0.1f;
  // Ignition.
  bool IgnitionLoad = false;  // the ignition map has a load axis
  float IgnitionChargeTimeMs = 5.0f;
  // Shift lights.
  float VTechEngage = 5000;
  float VTechDisengage = 4500;
  float UpshiftEngage = 0;
  float UpshiftDisengage = 0;
  float DownshiftEngage = 0;
  float DownshiftDisengage = 0;
  // Idle.
  bool IdleDriveOption = false;
  bool IdleValveDrive = false;
  bool IdleValvePolarity = true;
  float IdleServoTpsThreshold = 25;  // %
  float IdleAccumulatorRange = -0.001f;
  float IdleServoRpmThreshold = 700;
  float IdleServoEngageDelayS = 1.0f;
  float IvRunning = 0;  // %
  float IvStalled = 0;
  float IvStarting = 0;
  float IdleLearningGain = 0.001f;
  // Governors.
  float GovernorSetpoint = 0;
  float GovernorDeltaTS = 0.03f;
  float GovernorEngagePct = 50;
  float GovernorPropGain = 2;
  float GovernorAccumulatorCenter = 0;
  float GovernorMinRatio = 1;
  float GovernorMaxRatio = 1;
  float TGovernorMaxTps = 25;
  float TGovernorDeltaTS = 0.03f;
  float GovernorWarmupTimeS = 0;
  float GovernorIdleTps = 0;
  float GovernorStartingTps = 0;
  // Auxiliary outputs.
  float FuelPumpPrimeTimeS = 1.0f;
  bool FuelPumpServo = false;
  float FuelPressureSetpoint = 3;
  float FuelPumpMaxDrive = 1;
  float FuelPumpMinDrive = 0;
  float FuelPumpForwardComp = 0;
  float FanStart = 90;  // degrees C
  float FanStop = 80;
  float OvertempStart = 100;
  float OvertempStop = 95;
  float TccEngageTps = 20;
  float TccEngageMap = 0;
  float TccEngageDelayS = 0;
  float TccDisengageTps = 30;
  float TccDisengageMap = 0;
  float VanosMinOutput = 0;
  float VanosMaxOutput = 1;
  float AcLowReEngage = 700;
  float AcHighReEngage = 0;
  float AcLowDisengage = 500;
  float AcHighDisengage = 0;
  float AcTpsDisengage = 75;
  float AcTpsReEngage = 50;
  std::int32_t RelayInput = -1;  // input channel of the main relay switch; -1: none
};

}  // namespace ruz
