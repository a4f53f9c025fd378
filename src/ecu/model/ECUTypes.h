#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/Exception.h"

namespace ruz {

// A live channel or parameter the ECU model does not define.
class EUndefinedParam : public Exception {
 public:
  using Exception::Exception;
};

// One live-data channel: the units it may be shown in (bit u = row u of
// EcuUnitDescr) and its display range.
struct TEcuParamDescr {
  std::string_view Name;
  std::uint16_t Units;
  float Min;
  float Max;
};

struct TEcuUnitDescr {
  std::string_view Suffix;  // appended to the number, with its leading space where it has one
  std::int32_t Decimals;
};

// One output driver of an ECU model.
struct TOutputData {
  std::string_view Name;
  std::string_view Pin;
  bool HighSide;  // high-side and bridge drivers
  float Current;  // rating, A
  bool Flag2;
  std::int32_t Link;  // -1 when not linked
};

struct TDigitalInputData {
  std::string_view Name;
  std::string_view Pin;
  bool Digital;
  bool Sensor;  // takes a cam or crank sensor signal
};

// A model's drivers and digital inputs: views of the fixed tables below.
using TOutputDatas = std::span<const TOutputData>;
using TDigitalInputDatas = std::span<const TDigitalInputData>;

// One analogue input of the controller.
struct TEcuAnInput {
  std::uint16_t Raw = 0;  // live 10-bit ADC reading
  float Pullup = 0;       // pull-up conductance, S
  std::string Pin;
};
using TEcuAnInputs = std::vector<TEcuAnInput>;

struct TEcuPanelItem {
  std::uint8_t Channel;  // row of EcuParamDescr
  std::uint8_t Unit;     // row of EcuUnitDescr
};
using TEcuPanel = std::vector<std::vector<TEcuPanelItem>>;

// The ignition unit: the model whose ECU runs no function program.
constexpr std::int32_t EcuModelQVIREN = 8;

constexpr int kChannelCount = 28;
constexpr int kUnitCount = 16;
constexpr int kMapIdCount = 18;  // ids 0..17; 0 is no map
constexpr int kRunStateCount = 5;
constexpr int kSensorSlotCount = 16;  // one per analogue input
constexpr int kOutputFunctionCount = 13;

extern const std::array<TEcuParamDescr, kChannelCount> EcuParamDescr;
extern const std::array<TEcuUnitDescr, kUnitCount> EcuUnitDescr;
extern const std::array<std::string_view, kRunStateCount> RunStateNames;
extern const std::array<std::string_view, kMapIdCount> MapTitles;
extern const std::array<std::uint32_t, kMapIdCount> MapColours;  // 0x00BBGGRR colour values
extern const std::array<std::string_view, kSensorSlotCount> AnalogInputNames;
extern const std::array<std::string_view, kOutputFunctionCount> OutputFunctionNames;

// Live channels, by row of EcuParamDescr.
enum TEcuChannel : std::uint8_t {
  chNone = 0,
  chState = 1,
  chRpm = 2,
  chIgnitionTiming = 3,
  chIgnitionCharge = 4,
  chInjectionTiming = 5,
  chInjectionTime = 6,
  chCoolantTemp = 7,
  chOilTemp = 8,
  chIntakeTemp = 9,
  chExhaustTemp = 10,
  chTps = 11,
  chPps = 12,
  chMap = 13,
  chBoostPressure = 14,
  chBoostTemp = 15,
  chFuelPressure = 16,
  chOxygen = 17,
  chBatteryVolt = 18,
  chO2Compensation = 19,
  chFuelTemp = 20,
  chAtmPressure = 21,
  chSecondaryInjectionTime = 22,
  chCamPhase = 23,
  chThrottleDrive = 24,
  chInternalTemp = 25,
  chActiveMap = 26,
  chPickupAmplitude = 27,
};

// Display units, by row of EcuUnitDescr.
enum TEcuUnit : std::uint8_t {
  euVolts = 0,  // the input's raw reading as volts
  euPlain = 1,
  euDegrees = 2,
  euPercent = 3,
  euMs = 4,
  euDuty = 5,  // a time as its share of the engine cycle
  euCelsius = 6,
  euFahrenheit = 7,
  euBar = 8,
  euBarGauge = 9,
  euPsi = 10,
  euPsiGauge = 11,
  euAfr = 12,
  euLambda = 13,
  euPhi = 14,
  euBatteryVolts = 15,
};

// Engine run states, by row of RunStateNames.
enum TRunState : std::uint8_t {
  rsStopped = 0,
  rsStalled = 1,
  rsAcquiring = 2,
  rsStarting = 3,
  rsRunning = 4,
};

// The controller's sensor slots: one per analogue input, by row of
// AnalogInputNames.
enum TSensorSlot : std::uint8_t {
  ssMap = 0,
  ssTps = 1,
  ssPedal = 2,
  ssCoolantTemp = 3,
  ssIntakeAirTemp = 4,
  ssMst = 5,
  ssExhaustTemp = 6,
  ssOilTemp = 7,
  ssOxygen = 8,
  ssBoostPressure = 9,
  ssBoostTemp = 10,
  ssFuelPressure = 11,
  ssFuelTemp = 12,
  ssBattery = 13,
  ssAtmPressure = 14,
  ssInternalTemp = 15,
};

// Output functions, by row of OutputFunctionNames: the controller's output
// assignments are indexed by them.
enum TOutputFunction : std::uint8_t {
  ofIdleValve = 0,
  ofCoolingFan = 1,
  ofFuelPump = 2,
  ofOvertempIndicator = 3,
  ofVTech = 4,
  ofVanos = 5,
  ofUpshiftLight = 6,
  ofDownshiftLight = 7,
  ofTach = 8,
  ofThrottle = 9,
  ofTcClutch = 10,
  ofAcClutch = 11,
  ofMainPowerRelay = 12,
};

// Per ECU model (3..8); an unknown model has empty tables.
TOutputDatas OutputDrivers(int model);
// The model's pin table (it may hold unused trailing rows) and how many
// analogue inputs the model has.
std::span<const std::string_view> AnalogInputPinTable(int model);
int AnalogInputCount(int model);
// The model's digital input table and how many of its first rows are used.
TDigitalInputDatas DigitalInputTable(int model);
int DigitalInputCount(int model);

}  // namespace ruz
