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

constexpr int kChannelCount = 28;
constexpr int kUnitCount = 16;
constexpr int kMapIdCount = 18;  // ids 0..17; 0 is no map

extern const std::array<TEcuParamDescr, kChannelCount> EcuParamDescr;
extern const std::array<TEcuUnitDescr, kUnitCount> EcuUnitDescr;
extern const std::array<std::string_view, 5> RunStateNames;
extern const std::array<std::string_view, kMapIdCount> MapTitles;
extern const std::array<std::uint32_t, kMapIdCount> MapColours;  // 0x00BBGGRR colour values
extern const std::array<std::string_view, 16> AnalogInputNames;
extern const std::array<std::string_view, 13> OutputFunctionNames;

// Per ECU model (3..8); an unknown model has empty tables.
std::span<const TOutputData> OutputDrivers(int model);
// The model's pin table (it may hold unused trailing rows) and how many
// analogue inputs the model has.
std::span<const std::string_view> AnalogInputPinTable(int model);
int AnalogInputCount(int model);
// The model's digital input table and how many of its first rows are used.
std::span<const TDigitalInputData> DigitalInputTable(int model);
int DigitalInputCount(int model);

}  // namespace ruz
