/*
 * Converts the configuration into the 16-bit parameter words the ECU takes, one word per listed
 * id, in list order. The ignition-unit model builds its words from the engine setup alone in
 * Model8ParameterWords. Every other model looks up a rule per id in a 128-entry table. Each rule
 * reads one TParamContext, which caches the owner's geometry, function config, timer tick, stroke
 * and sensors. Each list gets one fresh context, because the cylinder-trim rule counts its calls
 * in it. Words round half to even, and a zero divisor raises ERoundError instead of producing a
 * word.
 */
#include "ecu/model/ParamValues.h"

#include <algorithm>
#include <array>
#include <cmath>

#include "base/Rounding.h"
#include "ecu/model/FunctionMapper.h"
#include "ecu/model/MapperOwner.h"
#include "ecu/model/ZazSensors.h"

namespace ruz {

// Example: a 1 µs tick gives 8388608 / 60000000 ≈ 0.1398 words per rpm, and half that, ≈ 0.0699,
// on a four-stroke.
double RtbFactor(double tickUs, bool fourStroke) {
  const double f = tickUs * kTimerScale;
  return fourStroke ? f / 2 : f;
}

std::uint16_t RoundWord(double x) {
  // The value is rounded to 64 bits first and then wrapped, so -1 gives 65535 and 70000 gives
  // 4464.
  return static_cast<std::uint16_t>(static_cast<std::uint64_t>(RoundHalfEven<std::int64_t>(x)));
}

std::uint16_t RoundSpeedWord(double x) {
  // Only finite values are clamped, so a NaN or an infinity still reaches RoundHalfEven and raises
  // there. For example, -300 gives 0 and 70000 gives 65535.
  if (std::isfinite(x)) x = std::clamp(x, 0.0, 65535.0);
  return RoundHalfEven<std::uint16_t>(x);
}

bool CutoffsWithinFields(double soft, double hard, bool altEnabled, double alt) {
  const auto field = [](double v) { return std::nearbyint(v); };  // half to even
  const auto speed = [&](double v) {
    return std::isfinite(v) && field(v) >= kCutoffMinRpm && field(v) <= kCutoffMaxRpm;
  };
  // Hard only has to be finite here, because its range follows from the increment check below.
  if (!speed(soft) || !std::isfinite(hard)) return false;
  const double increment = field(hard) - field(soft);
  // Example: soft 10500 and hard 11000 give an increment of 500, which passes. Hard 16000 gives
  // 5500, which fails, and hard 10000 gives -500, which also fails.
  if (increment < 0 || increment > kHardCutoffMaxIncrementRpm) return false;
  // The alternate speed is only checked when the alternate cut-off is on.
  return !altEnabled || speed(alt);
}

namespace {

// A sync position of full units a cycle, rounded. A value just short of the
// whole cycle rounds up to it, and that is the cycle's start: full is no
// position.
std::uint16_t PositionWord(double units, double full) {
  double u = std::nearbyint(units);
  // Example: with full 4096, a value of 4095.6 rounds to 4096 and becomes 0. A full of 0 or less
  // skips the wrap.
  if (full > 0 && u == full) u = 0;
  return RoundWord(u);
}

}  // namespace

// Gives one word per id, in the order of ids. An id that is not handled here stays 0. The rtb
// argument is already the rtb factor, not a speed.
std::vector<std::uint16_t> Model8ParameterWords(std::span<const std::int32_t> ids,
                                                const TEngineSetup& setup, float syncOffset,
                                                double rtb) {
  const double soft = setup.SoftCutoff();
  const double hard = setup.HardCutoff();
  const double alt = setup.AltCutoff();
  std::vector<std::uint16_t> out;
  out.reserve(ids.size());
  for (const std::int32_t id : ids) {
    std::uint16_t w = 0;
    switch (id) {
      case piTdcPosition:  // 4096 per tooth
        // The sync offset is in teeth. Example: 0.5 gives 2048, and 0.99995 gives 4095.8, which
        // rounds to 4096 and wraps to 0.
        w = PositionWord(static_cast<double>(syncOffset) * 256 * 16, 256 * 16);
        break;
      case piIgnitionAdvance:  // model 8: the setup's flags
        w = static_cast<std::uint16_t>(
            (setup.Sidestand() ? kFlagSidestand : 0) | (setup.HotWire() ? kFlagHotWire : 0) |
            (setup.TpsMapped() ? kFlagTpsMapped : 0) | (setup.AltEnabled() ? kFlagAltCutoff : 0));
        break;
      case piIgnitionCutoff:
        // Example: soft 10500 with the four-stroke factor at a 1 µs tick gives 10500 × 0.069905 ≈
        // 734.
        w = RoundSpeedWord(soft * rtb);
        break;
      case piRpmFuelCutoff:
        w = RoundSpeedWord(hard * rtb);
        break;
      case piAltSoftCutoff:
        // The word stays 0 while the alternate cut-off is off.
        if (setup.AltEnabled()) w = RoundSpeedWord(alt * rtb);
        break;
      case piAltHardCutoff:
        // The alternate hard cut-off keeps the main pair's increment, also
        // a negative one (an ECU may report hard below soft); only the sum
        // saturates at 0.
        if (setup.AltEnabled() && alt > 0) w = RoundSpeedWord((alt + hard - soft) * rtb);
        break;
      default:
        break;
    }
    out.push_back(w);
  }
  return out;
}

}  // namespace ruz

// ------------------------------------------------- TFunctionMapper's words

namespace ruz {

namespace {

// A divisor of zero in the configuration (a sensor without span, a zero
// gain or tick) raises instead of yielding an infinity.
double Div(double num, double den) {
  if (den == 0) throw ERoundError("Floating point division by zero");
  return num / den;
}

}  // namespace

std::vector<std::uint16_t> TFunctionMapper::GetParameterValues() {
  // EnsureCompiled runs before parameters_ is read by either path.
  EnsureCompiled();
  const IMapperOwner& c = owner_;
  // Only this model builds its words from the engine setup and sync offset. Every other model goes
  // through the rule table.
  if (c.GetModel() == EcuModelQVIREN)
    return Model8ParameterWords(parameters_, c.GetEngineSetup(), c.GetSyncOffset(),
                                RtbFactor(c.GetTimerTick(), c.IsFourStroke()));
  return ParameterValuesOtherModels();
}

namespace {

// What the parameter rules read: the controller's configuration and the
// conversions of the parameter units (tb, rtb, sspos).
struct TParamContext {
  // Every reference and sensor pointer is taken once per list. Any sensor pointer may be null, and
  // the rules below turn a missing sensor into 0 or a raised division. positionScale is 2^Shift
  // position units per tooth, so a Shift of 12 gives 4096.
  TParamContext(const IMapperOwner& owner, bool directTpsFlag)
      : c(owner),
        g(owner.Geometry()),
        cfg(owner.FunctionConfig()),
        tick(owner.GetTimerTick()),
        fourStroke(owner.IsFourStroke()),
        rtbFactor(RtbFactor(tick, fourStroke)),
        cycle(fourStroke ? 720 : 360),
        positionScale(std::ldexp(1.0, g.Shift)),
        tps(owner.GetSensor(ssTps)),
        map(owner.GetSensor(ssMap)),
        ect(owner.GetSensor(ssCoolantTemp)),
        baro(owner.GetSensor(ssAtmPressure)),
        fuelPressure(owner.GetSensor(ssFuelPressure)),
        directTps(directTpsFlag) {}

  const IMapperOwner& c;
  const TEngineGeometry& g;
  const TFunctionConfig& cfg;
  const double tick;  // microseconds
  const bool fourStroke;
  const double rtbFactor;
  const double cycle;  // degrees
  const double positionScale;
  const TSensor* const tps;
  const TSensor* const map;
  const TSensor* const ect;
  const TSensor* const baro;
  const TSensor* const fuelPressure;
  const bool directTps;
  std::size_t trimOccurrence = 0;  // cylinder trim words met so far

  std::uint16_t rtb(double rpm) const { return RoundWord(rpm * rtbFactor); }
  // Converts milliseconds to timer ticks. Example: 1.5 ms at a 4 µs tick gives 375. A zero tick
  // raises.
  std::uint16_t tb(double ms) const { return RoundWord(Div(ms * 1000, tick)); }
  static std::uint16_t tenths(double s) { return RoundWord(s * 10); }
  static std::uint16_t hundredths(double s) { return RoundWord(s / 0.01); }
  // A sensor that is not there gives no raw reading: 0.
  static std::int64_t rawOf(const TSensor* s, double v) {
    // ValueToRaw takes a float, so v loses precision to float before the conversion.
    return s == nullptr ? 0 : RoundHalfEven<std::int64_t>(s->ValueToRaw(static_cast<float>(v)));
  }
  // raw(s, hi) - raw(s, lo), in double: two readings far apart on a steep
  // curve must not overflow their difference.
  static double rawSpan(const TSensor* s, double lo, double hi) {
    return static_cast<double>(rawOf(s, hi)) - static_cast<double>(rawOf(s, lo));
  }
  static std::uint16_t raw(const TSensor* s, double v) {
    // Wraps like RoundWord, so a negative raw reading becomes a high word.
    return static_cast<std::uint16_t>(static_cast<std::uint64_t>(rawOf(s, v)));
  }
  std::uint16_t tpsConversion(double v) const {
    // A TPS sensor takes priority over the throttle mode. Without one, only direct mode scales by
    // ThrottleFactor, and every other mode gives 0.
    if (tps != nullptr) return RoundWord(tps->ValueToRaw(static_cast<float>(v)));
    return cfg.ThrottleInputMode == TFunctionConfig::kThrottleDirect
               ? RoundWord(v * cfg.ThrottleFactor)
               : std::uint16_t{0};
  }
  // The accelerator pump time in timer ticks.
  double pumpTicks() const { return Div(static_cast<double>(cfg.PumpTimeMs) * 1000, tick); }
  // An idle valve position in percent.
  std::uint16_t valve(double v) const {
    if (cfg.IdleValveDrive) {
      // Maps 0–100 % onto 0–1024. With the polarity off, the word is mirrored: 25 % gives 256 with
      // polarity on and 768 with it off.
      const std::uint16_t w = RoundWord(v * 1024 / 100);
      return cfg.IdleValvePolarity ? w : static_cast<std::uint16_t>(1024 - w);
    }
    if (cfg.ThrottleInputMode == TFunctionConfig::kThrottleByTps) return raw(tps, v);
    if (cfg.ThrottleInputMode == TFunctionConfig::kThrottleDirect)
      return RoundWord(cfg.ThrottleSpan * v / 100);
    return 0;
  }
};

using TParamRule = std::uint16_t (*)(TParamContext& x);

std::uint16_t TpsScale(TParamContext& x) {
  // Example: a TPS raw span of 800 from 0 to 100 gives 4194304 / 800 × 100 / 128 = 4096. Without a
  // TPS sensor the span is 0 and Div raises.
  if (x.directTps) return RoundWord(Div(1048576.0, x.cfg.ThrottleSpan) * 100 / 128);
  return RoundWord(Div(4194304.0, x.rawSpan(x.tps, 0, 100)) * 100 / 128);
}

// The phase angle as teeth of the cycle, wrapped into one cycle.
std::uint16_t InjectionPhase(TParamContext& x) {
  const double teeth = x.g.Teeth;
  // Degrees become teeth, offset by half the teeth on a four-stroke. Example: 60 teeth and a phase
  // of 360° give 30 + 30 = 60, which wraps to 0.
  double a = x.cfg.InjectionPhase / x.cycle * teeth + (x.fourStroke ? teeth / 2 : 0);
  // With no teeth the wrap is skipped, since fmod by zero would give NaN.
  if (teeth > 0) {
    a = std::fmod(a, teeth);
    if (a < 0) a += teeth;
  }
  // Passing the whole cycle as full turns a value just short of it into 0.
  return PositionWord(a * x.positionScale, teeth * x.positionScale);
}

// The sync offset in position units.
std::uint16_t SyncOffsetPosition(TParamContext& x) {
  return PositionWord(static_cast<double>(x.g.SyncOffset) * x.positionScale,
                      x.g.Teeth * x.positionScale);
}

std::uint16_t IdleServoTpsThreshold(TParamContext& x) {
  // The assignment's low byte is read as signed. A value from 0 to 127 together with
  // IdleDriveOption gives the fixed 512.
  const auto idleOutput = static_cast<std::int8_t>(x.c.GetOutputAssignment(ofIdleValve));
  if (idleOutput >= 0 && x.cfg.IdleDriveOption) return 512;
  if (x.tps != nullptr) return x.raw(x.tps, x.cfg.IdleServoTpsThreshold);
  return 0;
}

std::uint16_t IdleServoAccumulatorRange(TParamContext& x) {
  const double range = x.cfg.IdleAccumulatorRange;
  // A range within 0.001 of zero gives 0, which also keeps the division below away from zero.
  if (std::fabs(range) <= 0.001) return 0;
  const double v = 100000 * x.rtbFactor / std::fabs(range) / 2;
  // The cap leaves room above the RPM threshold's rtb word. Example: a threshold word of 56 gives
  // a cap of 32711. With no threshold the cap is 0x3FFF.
  const std::int64_t limit = x.cfg.IdleServoRpmThreshold > 0
                                 ? 0x7FFF - static_cast<std::int64_t>(RoundHalfEven<std::int64_t>(
                                                x.cfg.IdleServoRpmThreshold * x.rtbFactor))
                                 : 0x3FFF;
  // v is never negative, since the range enters through fabs, so only the upper bound needs
  // clamping.
  const std::int64_t w = v > static_cast<double>(limit) ? limit : RoundHalfEven<std::int64_t>(v);
  // Negated in 16 bits: the ECU reads the polarity from the sign.
  return static_cast<std::uint16_t>(static_cast<std::uint64_t>(x.cfg.IdleValvePolarity ? -w : w));
}

// The k-th trim word belongs to the k-th cylinder in firing order.
std::uint16_t CylinderTrim(TParamContext& x) {
  // The counter advances on every call, including calls that end in 1024. Example: with 4
  // cylinders firing 1, 3, 4, 2, the fifth trim word has k = 4, which maps to position 0 and so to
  // cylinder 1 (index 0).
  const std::size_t k = x.trimOccurrence++;
  const TEngineGeometry& g = x.g;
  if (g.Cylinders == 0 || g.FiringOrder.empty()) return 1024;
  const std::size_t pos = k % g.Cylinders;
  const int cyl = pos < g.FiringOrder.size() ? g.FiringOrder[pos] - 1 : -1;
  if (cyl < 0 || static_cast<std::size_t>(cyl) >= x.cfg.CylinderTrims.size()) return 1024;
  // A trim of 0 gives 1024, the same word as the fallbacks. A trim of 0.05 gives 1075.2, which
  // rounds to 1075.
  return RoundWord((1 + static_cast<double>(x.cfg.CylinderTrims[cyl])) * 1024);
}

std::uint16_t PumpValueFactor(TParamContext& x) {
  // PumpOnThrottle chooses TPS or MAP. If that sensor is missing the word is 0, and a sensor with
  // zero raw span raises.
  const TSensor* s = x.cfg.PumpOnThrottle ? x.tps : x.map;
  if (s == nullptr) return 0;
  return RoundWord(Div(x.pumpTicks() * 1024, s->GetRawSpan()));
}

struct TParamRuleRow {
  TParameterId id;
  TParamRule rule;
};

// The word of each parameter id. An id without a row is 0: 4, 31, every id
// above 85, and the ids that have no conversion (3, 38, 43, 48, 49, 62, 64
// to 66, 70, 71, 73, 74, 85).
constexpr TParamRuleRow kParamRules[] = {
    {piTpsOffset, [](TParamContext& x) { return x.raw(x.tps, 0); }},
    {piTpsScale, TpsScale},
    {piMapOffset, [](TParamContext& x) { return x.raw(x.map, 0); }},
    {piInjectorDeadTime, [](TParamContext& x) { return x.tb(x.cfg.InjectorDeadTimeMs); }},
    {piInjectionPhase, InjectionPhase},
    {piRpmFuelCutoff, [](TParamContext& x) { return x.rtb(x.cfg.FuelCutoffRpm); }},
    {piIgnitionCharge, [](TParamContext& x) { return x.tb(x.cfg.IgnitionChargeTimeMs); }},
    {piIgnitionCutoff, [](TParamContext& x) { return x.rtb(x.c.GetEngineSetup().SoftCutoff()); }},
    {piIgnitionAdvance, SyncOffsetPosition},
    {piTdcPosition, SyncOffsetPosition},
    {piVTechEngage, [](TParamContext& x) { return x.rtb(x.cfg.VTechEngage); }},
    {piVTechDisengage, [](TParamContext& x) { return x.rtb(x.cfg.VTechDisengage); }},
    {piUpshiftEngage, [](TParamContext& x) { return x.rtb(x.cfg.UpshiftEngage); }},
    {piUpshiftDisengage, [](TParamContext& x) { return x.rtb(x.cfg.UpshiftDisengage); }},
    {piDownshiftEngage, [](TParamContext& x) { return x.rtb(x.cfg.DownshiftEngage); }},
    {piDownshiftDisengage, [](TParamContext& x) { return x.rtb(x.cfg.DownshiftDisengage); }},
    {piIdleServoTpsThreshold, IdleServoTpsThreshold},
    {piIdleServoAccumulatorRange, IdleServoAccumulatorRange},
    {piIdleServoRtb, [](TParamContext& x) { return x.rtb(800); }},
    {piIdleServoRpmThreshold, [](TParamContext& x) { return x.rtb(x.cfg.IdleServoRpmThreshold); }},
    {piIdleServoEngageDelay,
     [](TParamContext& x) { return x.tenths(x.cfg.IdleServoEngageDelayS); }},
    {piAtmCompRate,
     [](TParamContext& x) {
       // Divides 65536 by the barometric sensor's raw change from 0 to 1, then scales by the rate.
       // Without the sensor the span is 0 and Div raises.
       return RoundWord(Div(65536.0, x.rawSpan(x.baro, 0, 1)) * x.cfg.AtmCompRate);
     }},
    {piAtmCompReference, [](TParamContext& x) { return x.raw(x.baro, x.cfg.AtmCompReference); }},
    {piCylinderTrim, CylinderTrim},
    {piPumpValueFactor, PumpValueFactor},
    {piPumpRechargeQuanta,
     [](TParamContext& x) {
       // A pump value of 0.01 or less is not used as a divisor; the word is the whole pump time in
       // ticks instead.
       return x.cfg.PumpValue > 0.01f ? RoundWord(x.pumpTicks() / x.cfg.PumpValue / 100)
                                      : RoundWord(x.pumpTicks());
     }},
    {piStartupEnrichmentTime,
     [](TParamContext& x) { return x.tenths(x.cfg.StartupEnrichmentTimeS); }},
    {piStartupTpsCutoff, [](TParamContext& x) { return x.raw(x.tps, x.cfg.StartupTpsCutoff); }},
    {piStartupBatchStallTime,
     [](TParamContext& x) { return x.tenths(x.cfg.StartupBatchStallTimeS); }},
    {piFanStart, [](TParamContext& x) { return x.raw(x.ect, x.cfg.FanStart); }},
    {piFanStop, [](TParamContext& x) { return x.raw(x.ect, x.cfg.FanStop); }},
    {piGovernorSetpoint, [](TParamContext& x) { return x.rtb(x.cfg.GovernorSetpoint); }},
    {piFGovernorDeltaT, [](TParamContext& x) { return x.hundredths(x.cfg.GovernorDeltaTS); }},
    {piGovernorEngage,
     [](TParamContext& x) {
       // Example: 90 % of a 1500 rpm setpoint gives the rtb word for 1350 rpm.
       return x.rtb(static_cast<double>(x.cfg.GovernorEngagePct) / 100 * x.cfg.GovernorSetpoint);
     }},
    {piFGovernorPropGain,
     [](TParamContext& x) {
       // The gain is taken per rtb unit, then per tick of one millisecond, and scaled by 256. A
       // zero factor or tick raises.
       return RoundWord(Div(Div(x.cfg.GovernorPropGain, x.rtbFactor) * 1000, x.tick) * 256);
     }},
    {piFGovernorAccumulatorCenter,
     [](TParamContext& x) {
       // The centre goes from milliseconds to ticks and is halved.
       return RoundWord(Div(static_cast<double>(x.cfg.GovernorAccumulatorCenter) * 1000, x.tick) /
                        2);
     }},
    {piFGovernorMinRatio,
     [](TParamContext& x) { return RoundWord(256.0 * x.cfg.GovernorMinRatio); }},
    {piFGovernorMaxRatio,
     [](TParamContext& x) { return RoundWord(256.0 * x.cfg.GovernorMaxRatio); }},
    {piTGovernorMaxTps,
     [](TParamContext& x) { return x.tpsConversion(x.cfg.TGovernorMaxTps / 100.0); }},
    {piTGovernorDeltaT, [](TParamContext& x) { return x.hundredths(x.cfg.TGovernorDeltaTS); }},
    {piIvRunning, [](TParamContext& x) { return x.valve(x.cfg.IvRunning); }},
    {piIvStalled, [](TParamContext& x) { return x.valve(x.cfg.IvStalled); }},
    {piIvStarting, [](TParamContext& x) { return x.valve(x.cfg.IvStarting); }},
    {piIdleLearningGain,
     [](TParamContext& x) { return RoundWord(Div(0.1, x.cfg.IdleLearningGain) * 256); }},
    {piGovernorWarmupTime,
     [](TParamContext& x) { return x.hundredths(x.cfg.GovernorWarmupTimeS); }},
    {piGovernorIdleTps,
     [](TParamContext& x) { return x.tpsConversion(x.cfg.GovernorIdleTps / 100.0); }},
    {piGovernorStartingTps,
     [](TParamContext& x) { return x.tpsConversion(x.cfg.GovernorStartingTps / 100.0); }},
    {piFuelPumpPrimeTime, [](TParamContext& x) { return x.tenths(x.cfg.FuelPumpPrimeTimeS); }},
    {piOvertempStart, [](TParamContext& x) { return x.raw(x.ect, x.cfg.OvertempStart); }},
    {piOvertempStop, [](TParamContext& x) { return x.raw(x.ect, x.cfg.OvertempStop); }},
    {piTccEngageTps, [](TParamContext& x) { return x.raw(x.tps, x.cfg.TccEngageTps); }},
    {piTccEngageMap, [](TParamContext& x) { return x.raw(x.map, x.cfg.TccEngageMap); }},
    {piTccEngageDelay, [](TParamContext& x) { return x.tenths(x.cfg.TccEngageDelayS); }},
    {piTccDisengageTps, [](TParamContext& x) { return x.raw(x.tps, x.cfg.TccDisengageTps); }},
    {piTccDisengageMap, [](TParamContext& x) { return x.raw(x.map, x.cfg.TccDisengageMap); }},
    {piVanosMinRtb, [](TParamContext&) { return std::uint16_t{100}; }},
    {piVanosMinOutput, [](TParamContext& x) { return RoundWord(1024.0 * x.cfg.VanosMinOutput); }},
    {piVanosMaxOutput, [](TParamContext& x) { return RoundWord(1024.0 * x.cfg.VanosMaxOutput); }},
    {piMapFuelCutoff, [](TParamContext& x) { return x.raw(x.map, x.cfg.MapFuelCutoffPressure); }},
    {piFuelPressureSetpoint,
     [](TParamContext& x) {
       if (x.fuelPressure == nullptr) return std::uint16_t{0};
       return x.raw(x.fuelPressure, x.cfg.FuelPressureSetpoint);
     }},
    {piFuelPumpMaxDrive,
     [](TParamContext& x) { return RoundWord(1024.0 * x.cfg.FuelPumpMaxDrive); }},
    {piFuelPumpMinDrive,
     [](TParamContext& x) { return RoundWord(1024.0 * x.cfg.FuelPumpMinDrive); }},
    {piFuelPumpForwardComp,
     [](TParamContext& x) { return RoundWord(1024.0 * x.cfg.FuelPumpForwardComp / 2); }},
    {piAcLowReEngage, [](TParamContext& x) { return x.rtb(x.cfg.AcLowReEngage); }},
    {piAcHighReEngage, [](TParamContext& x) { return x.rtb(x.cfg.AcHighReEngage); }},
    {piAcLowDisengage, [](TParamContext& x) { return x.rtb(x.cfg.AcLowDisengage); }},
    {piAcHighDisengage, [](TParamContext& x) { return x.rtb(x.cfg.AcHighDisengage); }},
    {piAcTpsDisengage, [](TParamContext& x) { return x.raw(x.tps, x.cfg.AcTpsDisengage); }},
    {piAcTpsReEngage, [](TParamContext& x) { return x.raw(x.tps, x.cfg.AcTpsReEngage); }},
    {piMaxThrottle, [](TParamContext& x) { return x.raw(x.tps, 95); }},
};

// The rules by id; a list keeps seven bits of an id.
constexpr std::array<TParamRule, 128> kRuleById = [] {
  // All 128 entries start null, so an id without a row looks up as null and gives the word 0.
  std::array<TParamRule, 128> byId{};
  for (const TParamRuleRow& row : kParamRules) {
    // Two rows for one id do not compile.
    if (byId[row.id] != nullptr) throw "two rules for one parameter id";
    byId[row.id] = row.rule;
  }
  return byId;
}();

}  // namespace

std::vector<std::uint16_t> TFunctionMapper::ParameterValuesOtherModels() {
  // A fresh context per list restarts the cylinder-trim counter at the first trim word.
  TParamContext context(owner_, directTps_);
  std::vector<std::uint16_t> out;
  out.reserve(parameters_.size());
  for (const std::int32_t id : parameters_) {
    const auto index = static_cast<std::size_t>(id);
    // A negative id converts to a huge size_t, so it fails the bound check like an id of 128 or
    // more and gives 0.
    const TParamRule rule = index < kRuleById.size() ? kRuleById[index] : nullptr;
    out.push_back(rule != nullptr ? rule(context) : std::uint16_t{0});
  }
  return out;
}

}  // namespace ruz
