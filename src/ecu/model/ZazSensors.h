#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/ByteOrder.h"

namespace ruz {

// What a sensor needs of the controller that owns it. The controller
// implements it; tests use a small fake. GUI thread only.
class ISensorOwner {
 public:
  // Number of analogue input records and the live raw ADC word of one.
  virtual int SensorInputCount() const = 0;
  virtual std::uint16_t SensorRawInput(int index) const = 0;
  // A sensor's conversion changed: the owner opens an update, adds
  // ecParams and ecSensors, sets its modified flag and ends the update.
  virtual void SensorChanged() = 0;

 protected:
  ~ISensorOwner() = default;
};

// Input kinds, by bit, as spelled in the catalogue text.
enum TInputKind : int {
  ikMAP,
  ikTPS,
  ikPPS,
  ikECT,
  ikIAT,
  ikMST,
  ikExhaustTemp,
  ikOilTemp,
  ikO2,
  ikBoostPressure,
  ikBoostTemp,
  ikFuelPressure,
  ikFuelTemp,
  ikBatVolt,
  ikAtmPressure,
  ikInternalTemp,
};
using TInputKinds = std::uint16_t;

struct TVoltPoint {
  std::int16_t Raw;  // raw ADC reading
  float Value;
};
using TVoltArray = std::vector<TVoltPoint>;

struct TResPoint {
  float Resistance;   // ohms, falling as the temperature rises
  float Temperature;  // degrees Celsius
};
using TResArray = std::vector<TResPoint>;

// Converts a raw 10-bit ADC reading (0..1023) of one analogue input to a
// physical value and back.
class TSensor {
 public:
  TSensor(ISensorOwner* owner, std::string name, float conductance, std::int32_t channel);
  virtual ~TSensor() = default;
  TSensor(const TSensor&) = delete;
  TSensor& operator=(const TSensor&) = delete;

  // The value of the owner's input record now; "Undefined channel" when
  // there is no owner or no such record.
  float GetValue() const;
  virtual float Convert(int raw) const = 0;
  virtual std::uint16_t GetRawBase() const { return 0; }
  virtual std::uint16_t GetRawSpan() const { return 1024; }
  virtual std::uint16_t GetRawMin() const { return 0; }
  virtual std::uint16_t GetRawMax() const { return 1023; }
  virtual float GetResolution() const;
  // Not rounded; NaN where no conversion exists.
  virtual float ValueToRaw(float value) const = 0;
  virtual void ReadData(LeReader& in);
  virtual void WriteData(LeWriter& out) const;

  void Changed();

  ISensorOwner* Owner() const { return owner_; }
  std::int32_t Channel() const { return channel_; }
  const std::string& Name() const { return name_; }
  float Conductance() const { return conductance_; }      // siemens
  float PullupResistance() const { return resistance_; }  // ohms; 0 until a conductance > 0
  // The resistance follows only a conductance above 0.
  void SetConductance(float conductance);

 private:
  ISensorOwner* owner_;  // not owned; may be null
  std::int32_t channel_;
  float resistance_ = 0;
  float conductance_ = 0;
  std::string name_;
};

// Linear: 0 at raw low, range at raw high.
class TProportionalSensor : public TSensor {
 public:
  using TSensor::TSensor;
  float Convert(int raw) const override;
  float ValueToRaw(float value) const override;
  std::uint16_t GetRawBase() const override;
  std::uint16_t GetRawSpan() const override;
  void ReadData(LeReader& in) override;
  void WriteData(LeWriter& out) const override;

  // Notifies the owner only when something differs.
  void SetRange(std::int32_t rawLow, std::int32_t rawHigh, float range);
  std::int32_t RawLow() const { return low_; }
  std::int32_t RawHigh() const { return high_; }
  float Range() const { return range_; }

 private:
  std::int32_t low_ = 0;
  std::int32_t high_ = 0;
  float range_ = 0;
};

// Piecewise linear over (raw, value) points ascending in raw.
class TVoltSensor : public TSensor {
 public:
  using TSensor::TSensor;
  float Convert(int raw) const override;
  float ValueToRaw(float value) const override;
  std::uint16_t GetRawBase() const override;
  std::uint16_t GetRawSpan() const override;
  std::uint16_t GetRawMin() const override;
  std::uint16_t GetRawMax() const override;

  TVoltArray VoltArray;
};

// A thermistor to ground under a pull-up of conductance G to the ADC
// reference: R = f / ((1 - f) G) with f = raw / 1024.
class TResSensor : public TSensor {
 public:
  using TSensor::TSensor;
  float Convert(int raw) const override;
  float ValueToRaw(float value) const override;

  TResArray ResArray;
};

// A raw value that the ECU holds in a table, not a reading of the ADC: it
// lies within the sensor's raw range (base .. base + span), an end or beyond
// reading as that end. An end on the ADC's limit (1024, which Convert
// refuses) continues the last readings' slope.
float TableRawToValue(const TSensor& sensor, double raw);

enum class TSensorClass { None, Volt, Res, Proportional };

// One catalogue entry.
struct SensorInfo {
  std::string Name;
  TInputKinds Kinds = 0;
  TSensorClass Class = TSensorClass::None;
  TVoltArray VoltCurve;
  TResArray ResCurve;
};

// The built-in catalogue text: lines "name\kinds\ClassName\curve" separated
// by carriage returns.
extern const std::string_view kSensorCatalogueText;

// Parsers of the catalogue text. Numbers always use '.', whatever the
// process locale; a malformed number raises Exception.
TInputKinds ParseInputKinds(std::string_view csv);
TVoltArray ParseVoltCurve(std::string_view curve);
TResArray ParseResCurve(std::string_view curve);
TSensorClass FindSensorClass(std::string_view className);
std::vector<SensorInfo> LoadSensorCatalogue(std::string_view text);

// The built-in catalogue, parsed on first use.
const std::vector<SensorInfo>& SensorCatalogue();

// A sensor of the catalogue entry with exactly this name, or null.
std::unique_ptr<TSensor> CreateSensorByName(ISensorOwner* owner, std::string_view name,
                                            std::int32_t channel, float conductance);

}  // namespace ruz
