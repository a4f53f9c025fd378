/*
 * Converts raw ECU analog readings (0 to 1023) into physical values and back, for three sensor
 * kinds: a linear proportional sensor, a piecewise-linear voltage curve, and a resistive sensor
 * read through a pull-up conductance against a resistance-to-temperature curve. TSensor holds the
 * owner, the channel and the conductance, and GetValue passes the owner's raw input to the
 * subclass's Convert. A built-in text catalogue is parsed once, on first use, into SensorInfo
 * records. Each record is one CR-separated line with backslash fields: name, input kinds, class
 * and curve. CreateSensorByName builds a configured sensor from one record. NaN marks raw values
 * outside 0..1023 and zero divisors, while infinities mark readings beyond a voltage curve's ends.
 */
#include "ecu/model/ZazSensors.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <limits>
#include <utility>

#include "base/Exception.h"
#include "ecu/model/ECUTypes.h"

namespace ruz {

namespace {

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();

// A division whose divisor may be zero: NaN instead of an infinity that
// would look like a reading outside the curve.
double Ratio(double num, double den) {
  // Only an exact zero divisor gives NaN, so Ratio(1, 0) is NaN and Ratio(1, 1e-30) is a huge
  // finite number.
  return den == 0 ? std::numeric_limits<double>::quiet_NaN() : num / den;
}

// The index i of the segment (points i-1, i) whose mid value lies nearest v,
// walking from the first segment while the next one is nearer.
template <typename Points, typename Get>
std::size_t NearestSegment(const Points& pts, double v, Get get) {
  // Needs at least two points because pts[1] is read unconditionally; both callers return early
  // for smaller arrays. Example: values 5, 15, 25, 35 and v = 22 give mids 10, 20, 30 with
  // distances 12, 2, 8, so the walk stops at i = 2, the segment 15..25.
  std::size_t i = 1;
  double best = std::fabs((get(pts[0]) + get(pts[1])) / 2.0 - v);
  while (i + 1 < pts.size()) {
    const double d = std::fabs((get(pts[i]) + get(pts[i + 1])) / 2.0 - v);
    // Stops at the first distance that does not improve, including a NaN distance. With mids that
    // are not monotonic this can miss a nearer segment further on.
    if (!(d < best)) break;
    best = d;
    ++i;
  }
  return i;
}

// NaN and infinities pass through the cast unchanged. Only finite values beyond float range are
// mapped to a signed infinity here.
float ToFloat(double d) {
  // A double beyond the float range does not convert to float defined.
  if (std::isfinite(d) && std::fabs(d) > std::numeric_limits<float>::max())
    return d > 0 ? kInf : -kInf;
  return static_cast<float>(d);
}

}  // namespace

// ---------------------------------------------------------------- TSensor

TSensor::TSensor(ISensorOwner* owner, std::string name, float conductance, std::int32_t channel)
    : owner_(owner), channel_(channel), name_(std::move(name)) {
  SetConductance(conductance);
}

void TSensor::SetConductance(float conductance) {
  conductance_ = conductance;
  // A zero or negative conductance leaves resistance_ as it was.
  if (conductance > 0) resistance_ = ToFloat(1.0 / conductance);
}

// Throws EUndefinedParam when there is no owner or the channel is outside the owner's input count.
// Otherwise the subclass's Convert decides the value.
float TSensor::GetValue() const {
  if (owner_ == nullptr || channel_ < 0 || channel_ >= owner_->SensorInputCount())
    throw EUndefinedParam("Undefined channel");
  return Convert(owner_->SensorRawInput(channel_));
}

float TSensor::GetResolution() const {
  // The unsigned raw limits are reinterpreted as signed 16-bit values, so limits above 32767 count
  // as negative. The result is the value change per raw step across the whole raw range, and equal
  // limits give NaN.
  const int hi = static_cast<std::int16_t>(GetRawMax());
  const int lo = static_cast<std::int16_t>(GetRawMin());
  return ToFloat(Ratio(static_cast<double>(Convert(hi)) - Convert(lo), hi - lo));
}

// The base sensor stores nothing in the stream; subclasses with settings override these.
void TSensor::ReadData(LeReader&) {}
void TSensor::WriteData(LeWriter&) const {}

// Does nothing when no owner is set.
void TSensor::Changed() {
  if (owner_ != nullptr) owner_->SensorChanged();
}

// Clamps raw into [base, base + span] and converts the floored value while it is below 1024. Past
// 1023 it extrapolates with the slope from 1022 to 1023, so r = 1030.5 gives Convert(1023) +
// (Convert(1023) - Convert(1022)) * 7.5.
float TableRawToValue(const TSensor& sensor, double raw) {
  if (std::isnan(raw)) return kNaN;
  const double base = sensor.GetRawBase();
  const double end = base + sensor.GetRawSpan();
  const double r = std::clamp(raw, base, end);
  if (r < 1024) return sensor.Convert(static_cast<int>(std::floor(r)));
  const double last = sensor.Convert(1023);
  return ToFloat(last + (last - sensor.Convert(1022)) * (r - 1023));
}

// ---------------------------------------------------- TProportionalSensor

float TProportionalSensor::Convert(int raw) const {
  // Computes (raw - low) * range / (high - low). With low 0, high 1024 and range 100, raw 512
  // gives 50. Equal limits give NaN.
  if (raw < 0 || raw >= 1024) return kNaN;
  return ToFloat(
      Ratio((static_cast<double>(raw) - low_) * range_, static_cast<double>(high_) - low_));
}

float TProportionalSensor::ValueToRaw(float value) const {
  // This is the inverse of Convert: 50 with the same limits gives 512. A zero range gives NaN.
  return ToFloat(Ratio(value, range_) * (static_cast<double>(high_) - low_) + low_);
}

std::uint16_t TProportionalSensor::GetRawBase() const { return static_cast<std::uint16_t>(low_); }

std::uint16_t TProportionalSensor::GetRawSpan() const {
  // The difference is taken modulo 2^32 and then cut to 16 bits, so high below low wraps: low 10
  // and high 5 give 65531.
  return static_cast<std::uint16_t>(static_cast<std::uint32_t>(high_) -
                                    static_cast<std::uint32_t>(low_));
}

void TProportionalSensor::SetRange(std::int32_t rawLow, std::int32_t rawHigh, float range) {
  // Unchanged settings return without calling Changed, so the owner is not notified.
  if (rawLow == low_ && rawHigh == high_ && range == range_) return;
  low_ = rawLow;
  high_ = rawHigh;
  range_ = range;
  Changed();
}

// Old form: low, high (range 100). New form: low with the upper 16 bits set,
// high, range. Equal low and high in the stream keep the current limits.
void TProportionalSensor::ReadData(LeReader& in) {
  // WriteData sets the upper 16 bits of low, which makes the stored word negative; masking then
  // restores low. For example, low 20 is written as 0xFFFF0014 and read back as 20. A low value
  // wider than 16 bits does not survive this round trip.
  std::int32_t a = in.i32();
  const bool newForm = a < 0;
  if (newForm) a &= 0xFFFF;
  const std::int32_t b = in.i32();
  // Equal values keep the current limits, but in the new form the range is still read after them.
  if (b != a) {
    low_ = a;
    high_ = b;
  }
  // The old form has no range field, so 100 is assumed and nothing more is read.
  range_ = newForm ? in.f32() : 100.0f;
}

void TProportionalSensor::WriteData(LeWriter& out) const {
  out.u32(static_cast<std::uint32_t>(low_) | 0xFFFF0000u);
  out.i32(high_);
  out.f32(range_);
}

// ------------------------------------------------------------ TVoltSensor

float TVoltSensor::Convert(int raw) const {
  // Expects points in ascending raw order. An empty curve reads 0 and a single point reads
  // constant. Example from the curve value 0 at raw 32 and 1.34 at raw 800: raw 416 gives 384 *
  // 1.34 / 768 = 0.67. Two adjacent points with the same raw give NaN.
  if (raw < 0 || raw >= 1024) return kNaN;
  const auto& p = VoltArray;
  if (p.empty()) return 0;
  if (p.size() == 1) return p[0].Value;
  if (raw < p.front().Raw) return -kInf;
  if (raw > p.back().Raw) return kInf;
  std::size_t i = 1;
  while (p[i].Raw < raw) ++i;  // stops at the last point at the latest
  const double slope =
      Ratio(static_cast<double>(p[i].Value) - p[i - 1].Value, p[i].Raw - p[i - 1].Raw);
  return ToFloat(p[i - 1].Value + (raw - p[i - 1].Raw) * slope);
}

// No clamping is applied: values beyond the curve extrapolate along the nearest segment. With the
// curve above, 0.67 gives 32 + 0.67 * 768 / 1.34 = 416.
float TVoltSensor::ValueToRaw(float value) const {
  const auto& p = VoltArray;
  if (p.empty()) return kNaN;
  if (p.size() == 1) return p[0].Raw;
  const std::size_t i = NearestSegment(p, value, [](const TVoltPoint& q) { return q.Value; });
  const double slope = Ratio(static_cast<double>(p[i].Raw) - p[i - 1].Raw,
                             static_cast<double>(p[i].Value) - p[i - 1].Value);
  return ToFloat(p[i - 1].Raw + (static_cast<double>(value) - p[i - 1].Value) * slope);
}

std::uint16_t TVoltSensor::GetRawBase() const { return GetRawMin(); }

std::uint16_t TVoltSensor::GetRawSpan() const {
  if (VoltArray.empty()) return 0;
  // The difference between the last and first raw is cut to 16 bits, so a curve whose last raw is
  // below its first wraps.
  return static_cast<std::uint16_t>(VoltArray.back().Raw - VoltArray.front().Raw);
}

std::uint16_t TVoltSensor::GetRawMin() const {
  return VoltArray.empty() ? 0 : static_cast<std::uint16_t>(VoltArray.front().Raw);
}

std::uint16_t TVoltSensor::GetRawMax() const {
  return VoltArray.empty() ? 0 : static_cast<std::uint16_t>(VoltArray.back().Raw);
}

// ------------------------------------------------------------- TResSensor

float TResSensor::Convert(int raw) const {
  // The input is a divider with the pull-up conductance g, so the sensor resistance is r = f / ((1
  // - f) * g). With g = 1/2000 and raw 512, f = 0.5 and r = 2000 ohms.
  const double g = Conductance();
  if (raw < 0 || raw >= 1024 || g == 0) return kNaN;
  const auto& p = ResArray;
  if (p.empty()) return kNaN;
  if (p.size() == 1) return p[0].Temperature;
  const double f = raw / 1024.0;
  const double r = f / ((1 - f) * g);
  // Expects resistance to fall as temperature rises. The loop stops at the last segment, so r
  // beyond either end extrapolates. Example: r = 2000 lands between 2511 ohms at 20 degrees and
  // 1715.4 ohms at 30 degrees, giving 20 + (2000 - 2511) * 10 / -795.6, about 26.4 degrees.
  std::size_t i = 1;
  while (i + 1 < p.size() && p[i].Resistance > r) ++i;
  const double slope = Ratio(static_cast<double>(p[i].Temperature) - p[i - 1].Temperature,
                             static_cast<double>(p[i].Resistance) - p[i - 1].Resistance);
  return ToFloat(p[i - 1].Temperature + (r - p[i - 1].Resistance) * slope);
}

float TResSensor::ValueToRaw(float value) const {
  // A negative conductance also takes this early return.
  if (Conductance() < 0.00000001f) return 100000000.0f;  // no pull-up
  const auto& p = ResArray;
  if (p.empty()) return kNaN;
  double r;
  if (p.size() == 1) {
    r = p[0].Resistance;
  } else {
    // Chooses the segment by temperature, then interpolates or extrapolates the resistance along
    // it.
    const std::size_t i =
        NearestSegment(p, value, [](const TResPoint& q) { return q.Temperature; });
    const double slope = Ratio(static_cast<double>(p[i].Resistance) - p[i - 1].Resistance,
                               static_cast<double>(p[i].Temperature) - p[i - 1].Temperature);
    r = p[i - 1].Resistance + (static_cast<double>(value) - p[i - 1].Temperature) * slope;
  }
  // Whole ohms, halves to even; kept in double so no conversion can overflow.
  r = std::nearbyint(r);
  // Inverts Convert's divider: r = 2000 ohms with a 2000-ohm pull-up gives 1024 * 2000 / 4000 =
  // 512.
  return ToFloat(1024.0 * r / (1.0 / Conductance() + r));
}

// -------------------------------------------------------------- catalogue

const std::string_view kSensorCatalogueText =
    "Ford EF-F6AF\\ECT,IAT,MST,FuelTemp,BoostTemp\\TResSensor\\R20,-40,925021,-30,496051,"
    "-20,276959,-10,160313,0,95851,10,58987,20,37340,30,24253,40,16113,50,10926,60,7548,"
    "70,5335,80,3837,90,2804,100,2080,110,1364,120,1191,130,918,140,715,150,563\r"
    "Denso TN079800\\MAP,BoostPressure,AtmPressure\\TVoltSensor\\V2,0,32,1.34,800\r"
    "GM MAP\\MAP,AtmPressure\\TVoltSensor\\V2,0,32,1.029,1023\r"
    "GM MAP 3bar\\MAP,BoostPressure,AtmPressure\\TVoltSensor\\V2,-0.0345,0,3.069,1023\r"
    "GM MAP 2bar\\MAP,BoostPressure,AtmPressure\\TVoltSensor\\V2,0.014,4,1.917,1004\r"
    "Potentiometer\\TPS,PPS\\TProportionalSensor\\\r"
    "Bosch Throttle Body\\TPS\\TVoltSensor\\V2,-12,0,108.5,1024\r"
    "Bosch TMAP-P\\MAP,BoostPressure,AtmPressure\\TVoltSensor\\V2,0.2,82,2.5,953\r"
    "Bosch TMAP-P1Bar\\MAP,AtmPressure\\TVoltSensor\\V2,0.1,82,1.15,952\r"
    "Bosch TMAP-T\\IAT,BoostTemp\\TResSensor\\R18,-40,48153,-30,26855,-20,15614,-10,9426,"
    "0,5887,10,3791,20,2511,30,1715.4,40,1199.6,50,851.1,60,612.3,70,446.3,80,329.5,"
    "90,246.2,100,186,110,142.08,120,109.65,130,85.45\r"
    "Ford F8AF\\BoostPressure,FuelPressure,AtmPressure\\TVoltSensor\\V2,-0.29,0,12.63,1024\r"
    "EControls UEGO\\O2\\TVoltSensor\\V2,1.0,10,0,921\r"
    "Haltech-GM ECT\\ECT,IAT,MST,FuelTemp,BoostTemp\\TResSensor\\R18,-40,48153,-30,26855,"
    "-20,15614,-10,9426,0,5887,10,3791,20,2511,30,1715.4,40,1199.6,50,851.1,60,612.3,"
    "70,446.3,80,329.5,90,246.2,100,186,110,142.08,120,109.65,130,85.45\r"
    "Honda Temp\\IAT,ECT,FuelTemp,BoostTemp\\TResSensor\\R18,-40,48153,-30,26855,-20,15614,"
    "-10,9426,0,5887,10,3791,20,2511,30,1715.4,40,1199.6,50,851.1,60,612.3,70,446.3,"
    "80,329.5,90,246.2,100,186,110,142.08,120,109.65,130,85.45\r"
    "BAT\\BatVolt\\TProportionalSensor\\\r"
    "Volks VR6\\ECT,IAT,MST,FuelTemp,BoostTemp\\TResSensor\\R14,-40,21250,-20,10412,0,5102,"
    "20,2500,30,1750,40,1250,50,900,60,600,70,434,80,325,90,250,100,175,110,122,120,86\r"
    "GM Temp sensor\\ECT,IAT,MST,FuelTemp,BoostTemp\\TResSensor\\R18,-40,109400,-30,54472,"
    "-20,28651,-10,15824,0,9129,10,5475,20,3400,30,2179,40,1436,50,972,60,673,70,476.4,"
    "80,343.8,90,252.6,100,188.69,110,143.11,120,110.08,130,85.78\r"
    "AEM 100psi\\FuelPressure,AtmPressure\\TVoltSensor\\V2,-0.85,0,7.645,1023\r"
    "TQ9M\\ECT,IAT,MST,BoostTemp\\TResSensor\\R17,-40,44657,-30,25388,-20,14961,-10,9133,"
    "0,5716,10,3682,20,2437,30,1651,40,1143,50,807,60,582,70,426,80,318,90,240,100,183,"
    "110,142,120,111\r"
    "MCP9700\\InternalTemp\\TVoltSensor\\V2,-50,0,200,512\r"
    "AEM WBO2\\O2\\TVoltSensor\\V8,1.729,102,1.47,232,1.28,361,1.13,490,1.014,620,0.912,749,"
    "0.84,878,0.774,1008";

namespace {

// Bit b of TInputKinds stands for the name at index b; ParseInputKinds sets these bits.
constexpr std::array<std::string_view, 16> kInputKindNames = {
    "MAP",         "TPS",     "PPS",         "ECT",           "IAT",       "MST",
    "ExhaustTemp", "OilTemp", "O2",          "BoostPressure", "BoostTemp", "FuelPressure",
    "FuelTemp",    "BatVolt", "AtmPressure", "InternalTemp"};

std::string_view Trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  // A newline is stripped only at the end. CR is not stripped here because catalogue lines are
  // already split on it.
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\n'))
    s.remove_suffix(1);
  return s;
}

// Comma-separated tokens, each running to the next comma or the end.
class Tokens {
 public:
  explicit Tokens(std::string_view s) : rest_(s) {}
  bool Done() const { return done_; }
  // "a," yields "a", then an empty token, then Done. An empty string yields one empty token.
  // Calling Next after the last token throws, which is how a curve with too few values is
  // reported.
  std::string_view Next() {
    if (done_) throw Exception("Curve has fewer values than points");
    const auto comma = rest_.find(',');
    std::string_view tok = rest_.substr(0, comma);
    if (comma == std::string_view::npos) {
      done_ = true;
    } else {
      rest_.remove_prefix(comma + 1);
    }
    return Trim(tok);
  }

 private:
  std::string_view rest_;
  bool done_ = false;
};

double ParseFloat(std::string_view tok) {
  double v = 0;
  const auto [end, ec] = std::from_chars(tok.data(), tok.data() + tok.size(), v);
  // Rejects empty tokens, trailing characters, non-finite values and magnitudes beyond float
  // range, so the later float casts are defined.
  if (tok.empty() || ec != std::errc() || end != tok.data() + tok.size() || !std::isfinite(v) ||
      std::fabs(v) > std::numeric_limits<float>::max())
    throw EConvertError("'" + std::string(tok) + "' is not a valid floating point value");
  return v;
}

long long ParseInt(std::string_view tok, long long lo, long long hi) {
  long long v = 0;
  const auto [end, ec] = std::from_chars(tok.data(), tok.data() + tok.size(), v);
  if (tok.empty() || ec != std::errc() || end != tok.data() + tok.size() || v < lo || v > hi)
    throw EConvertError("'" + std::string(tok) + "' is not a valid integer value");
  return v;
}

// The point count after the curve letter; each point takes two tokens.
std::size_t PointCount(Tokens& t, char letter) {
  // A head such as "V2" gives 2 points, and the count is capped at 1024. Tokens after the n points
  // are ignored.
  std::string_view head = t.Next();
  if (head.empty() || head.front() != letter) throw Exception("Invalid curve");
  head.remove_prefix(1);
  return static_cast<std::size_t>(ParseInt(Trim(head), 0, 1024));
}

}  // namespace

// Unknown words are ignored, and repeated words just set the same bit again. An empty string gives
// no kinds.
TInputKinds ParseInputKinds(std::string_view csv) {
  TInputKinds kinds = 0;
  Tokens t(csv);
  while (!t.Done()) {
    const std::string_view word = t.Next();
    for (std::size_t b = 0; b < kInputKindNames.size(); ++b)
      if (word == kInputKindNames[b]) kinds = static_cast<TInputKinds>(kinds | (1u << b));
  }
  return kinds;
}

namespace {

// A curve's text: its point count, then each point's fields as readPoint takes them.
template <class Array, class ReadPoint>
Array ParseCurve(std::string_view curve, char letter, ReadPoint readPoint) {
  Array out;
  // A blank curve gives an empty array rather than an error.
  if (Trim(curve).empty()) return out;
  Tokens t(curve);
  const std::size_t n = PointCount(t, letter);
  for (std::size_t i = 0; i < n; ++i) out.push_back(readPoint(t));
  return out;
}

}  // namespace

TVoltArray ParseVoltCurve(std::string_view curve) {
  // In the text each voltage point is the value first, then a raw value that must fit 16 signed
  // bits.
  return ParseCurve<TVoltArray>(curve, 'V', [](Tokens& t) {
    const double value = ParseFloat(t.Next());
    const auto raw = static_cast<std::int16_t>(ParseInt(t.Next(), -32768, 32767));
    return TVoltPoint{raw, static_cast<float>(value)};
  });
}

TResArray ParseResCurve(std::string_view curve) {
  // The text gives temperature first, while the point stores resistance first.
  return ParseCurve<TResArray>(curve, 'R', [](Tokens& t) {
    const double temperature = ParseFloat(t.Next());
    const double resistance = ParseFloat(t.Next());
    return TResPoint{static_cast<float>(resistance), static_cast<float>(temperature)};
  });
}

TSensorClass FindSensorClass(std::string_view className) {
  // Compares with ASCII case folding only.
  auto same = [](std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
      auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c; };
      if (lower(a[i]) != lower(b[i])) return false;
    }
    return true;
  };
  const std::string_view name = Trim(className);
  if (same(name, "TVoltSensor")) return TSensorClass::Volt;
  if (same(name, "TResSensor")) return TSensorClass::Res;
  if (same(name, "TProportionalSensor")) return TSensorClass::Proportional;
  return TSensorClass::None;
}

std::vector<SensorInfo> LoadSensorCatalogue(std::string_view text) {
  std::vector<SensorInfo> out;
  while (!text.empty()) {
    const auto cr = text.find('\r');
    std::string_view line = text.substr(0, cr);
    // A last line without a trailing CR is still processed.
    text.remove_prefix(cr == std::string_view::npos ? text.size() : cr + 1);
    if (Trim(line).empty()) continue;
    std::array<std::string_view, 4> field{};
    // At most four fields are taken; missing fields stay empty, and text after a fourth backslash
    // is dropped.
    for (std::size_t f = 0; f < field.size(); ++f) {
      const auto bs = line.find('\\');
      field[f] = line.substr(0, bs);
      if (bs == std::string_view::npos) break;
      line.remove_prefix(bs + 1);
    }
    SensorInfo info;
    info.Name = std::string(field[0]);
    info.Kinds = ParseInputKinds(field[1]);
    info.Class = FindSensorClass(field[2]);
    const std::string_view curve = Trim(field[3]);
    // The curve's leading letter, not the class field, picks the parser. A class that does not
    // match its curve letter therefore leaves that class's curve empty.
    if (!curve.empty() && curve.front() == 'V') info.VoltCurve = ParseVoltCurve(curve);
    if (!curve.empty() && curve.front() == 'R') info.ResCurve = ParseResCurve(curve);
    out.push_back(std::move(info));
  }
  return out;
}

const std::vector<SensorInfo>& SensorCatalogue() {
  // The catalogue text is parsed on the first call only, and later calls return the same vector.
  static const std::vector<SensorInfo> catalogue = LoadSensorCatalogue(kSensorCatalogueText);
  return catalogue;
}

std::unique_ptr<TSensor> CreateSensorByName(ISensorOwner* owner, std::string_view name,
                                            std::int32_t channel, float conductance) {
  // The name must match exactly, case included, and the first matching entry wins. No match, or a
  // matching entry of class None, returns nullptr.
  for (const SensorInfo& info : SensorCatalogue()) {
    if (info.Name != name) continue;
    switch (info.Class) {
      case TSensorClass::Volt: {
        auto s = std::make_unique<TVoltSensor>(owner, info.Name, conductance, channel);
        s->VoltArray = info.VoltCurve;
        return s;
      }
      case TSensorClass::Res: {
        auto s = std::make_unique<TResSensor>(owner, info.Name, conductance, channel);
        s->ResArray = info.ResCurve;
        return s;
      }
      case TSensorClass::Proportional: {
        auto s = std::make_unique<TProportionalSensor>(owner, info.Name, conductance, channel);
        // Maps raw 0..1024 onto 0..100, so the reading is a percentage of full scale.
        s->SetRange(0, 1024, 100);
        return s;
      }
      case TSensorClass::None:
        return nullptr;
    }
  }
  return nullptr;
}

}  // namespace ruz
