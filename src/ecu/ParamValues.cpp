/*
 * Turns engine setup and function configuration into the 16-bit parameter words sent to an ECU,
 * one word per id of the parameter list and in its order. GetParameterValues compiles the list
 * first, then uses Model8ParameterWords for EcuModelQVIREN and ParameterValuesOtherModels for
 * every other model. Engine speeds are scaled by RtbFactor, times become timer-tick counts, and
 * sensor thresholds become raw readings through TSensor::ValueToRaw, all rounded half to even. Ids
 * with no case give 0, and Div raises ERoundError on a zero divisor.
 */
#include "ecu/ParamValues.h"

#include <algorithm>
#include <cmath>

#include "base/Rounding.h"
#include "ecu/FunctionMapper.h"
#include "ecu/TController.h"
#include "ecu/ZazSensors.h"

namespace ruz {

// Four-stroke halves the factor: with f = tickUs * kTimerScale, a two-stroke gets f and a
// four-stroke f / 2.
double RtbFactor(double tickUs, bool fourStroke) {
  const double f = tickUs * kTimerScale;
  return fourStroke ? f / 2 : f;
}

// Rounds to 64 bits and keeps the low 16, so out-of-range results wrap: -1 gives 65535 and 65536
// gives 0.
std::uint16_t RoundWord(double x) {
  return static_cast<std::uint16_t>(static_cast<std::uint64_t>(RoundHalfEven<std::int64_t>(x)));
}

std::uint16_t RoundSpeedWord(double x) {
  // Finite values saturate instead of wrapping: 70000 gives 65535 and -5 gives 0.
  if (std::isfinite(x)) x = std::clamp(x, 0.0, 65535.0);
  return RoundHalfEven<std::uint16_t>(x);
}

// Each id yields exactly one word, so out matches ids in length and order.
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
      case 11:  // TDC position, 4096 per tooth
        // Example: syncOffset 1.5 gives 6144.
        w = RoundWord(static_cast<double>(syncOffset) * 256 * 16);
        break;
      case 10:
        // Bit 1 sidestand, 2 hot wire, 4 TPS mapped, 8 alt enabled; hot wire with alt gives 10.
        w = static_cast<std::uint16_t>((setup.Sidestand() ? 1 : 0) | (setup.HotWire() ? 2 : 0) |
                                       (setup.TpsMapped() ? 4 : 0) | (setup.AltEnabled() ? 8 : 0));
        break;
      case 9:
        w = RoundSpeedWord(soft * rtb);
        break;
      case 7:
        w = RoundSpeedWord(hard * rtb);
        break;
      case 86:
        // Stays 0 unless the alternate cut-off is enabled.
        if (setup.AltEnabled()) w = RoundSpeedWord(alt * rtb);
        break;
      case 87:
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
  // Only an exact zero raises; a tiny non-zero divisor still divides.
  if (den == 0) throw ERoundError("Floating point division by zero");
  return num / den;
}

}  // namespace

std::vector<std::uint16_t> TFunctionMapper::GetParameterValues() {
  // parameters_ is read only after EnsureCompiled.
  EnsureCompiled();
  const TController& c = owner_;
  if (c.GetModel() == EcuModelQVIREN)
    return Model8ParameterWords(parameters_, c.GetEngineSetup(), c.GetSyncOffset(),
                                RtbFactor(c.GetTimerTick(), c.IsFourStroke()));
  return ParameterValuesOtherModels();
}

std::vector<std::uint16_t> TFunctionMapper::ParameterValuesOtherModels() {
  const TController& c = owner_;
  const TEngineGeometry& g = c.Geometry();
  const TFunctionConfig& cfg = c.FunctionConfig();
  const double tick = c.GetTimerTick();
  const bool fourStroke = c.IsFourStroke();
  const double rtbFactor = RtbFactor(tick, fourStroke);
  const double cycle = fourStroke ? 720 : 360;
  // Positions are in teeth scaled by 2^Shift, e.g. Shift 8 gives 256 per tooth.
  const double positionScale = std::ldexp(1.0, g.Shift);
  const TSensor* tps = c.GetSensor(1);
  const TSensor* map = c.GetSensor(0);
  const TSensor* ect = c.GetSensor(3);
  const TSensor* baro = c.GetSensor(14);
  const TSensor* fuelPressure = c.GetSensor(11);

  const auto rtb = [&](double rpm) { return RoundWord(rpm * rtbFactor); };
  // Milliseconds to ticks: 1.5 ms at a 4 us tick gives 375; a zero tick raises.
  const auto tb = [&](double ms) { return RoundWord(Div(ms * 1000, tick)); };
  // Seconds in tenths (2.5 gives 25) and, below, in hundredths.
  const auto tenths = [](double s) { return RoundWord(s * 10); };
  const auto hundredths = [](double s) { return RoundWord(s / 0.01); };
  // A sensor that is not there gives no raw reading: 0.
  const auto rawOf = [](const TSensor* s, double v) -> std::int64_t {
    return s == nullptr ? 0 : RoundHalfEven<std::int64_t>(s->ValueToRaw(static_cast<float>(v)));
  };
  // Wraps a negative raw reading into 16 bits, as RoundWord does.
  const auto raw = [&](const TSensor* s, double v) {
    return static_cast<std::uint16_t>(static_cast<std::uint64_t>(rawOf(s, v)));
  };
  // Callers pass a percentage divided by 100. Without a TPS sensor, throttle mode 2 scales by
  // ThrottleFactor and any other mode gives 0.
  const auto tpsConversion = [&](double v) {
    if (tps != nullptr) return RoundWord(tps->ValueToRaw(static_cast<float>(v)));
    return cfg.ThrottleInputMode == 2 ? RoundWord(v * cfg.ThrottleFactor) : std::uint16_t{0};
  };
  const auto pumpTicks = [&] { return Div(static_cast<double>(cfg.PumpTimeMs) * 1000, tick); };
  // With IdleValveDrive a percentage becomes 1024ths (25 gives 256) and reversed polarity stores
  // 1024 - w (768); otherwise the throttle mode decides.
  const auto valve = [&](double v) -> std::uint16_t {
    if (cfg.IdleValveDrive) {
      const std::uint16_t w = RoundWord(v * 1024 / 100);
      return cfg.IdleValvePolarity ? w : static_cast<std::uint16_t>(1024 - w);
    }
    if (cfg.ThrottleInputMode == 3) return raw(tps, v);
    if (cfg.ThrottleInputMode == 2) return RoundWord(cfg.ThrottleSpan * v / 100);
    return 0;
  };

  std::vector<std::uint16_t> out;
  out.reserve(parameters_.size());
  // Counts the id-25 words met so far, so each gets the next cylinder.
  std::size_t trimOccurrence = 0;
  for (const std::int32_t id : parameters_) {
    std::uint16_t w = 0;
    switch (id) {
      case 0:
        w = raw(tps, 0);
        break;
      case 1:
        // Example: with a raw TPS span of 1024, 4194304 / 1024 = 4096, times 100 / 128 gives 3200.
        // Without a TPS sensor both raw readings are 0, so Div raises.
        if (directTps_)
          w = RoundWord(Div(1048576.0, cfg.ThrottleSpan) * 100 / 128);
        else
          w = RoundWord(Div(4194304.0, static_cast<double>(rawOf(tps, 100) - rawOf(tps, 0))) * 100 /
                        128);
        break;
      case 2:
        w = raw(map, 0);
        break;
      case 5:
        w = tb(cfg.InjectorDeadTimeMs);
        break;
      case 8:
        w = tb(cfg.IgnitionChargeTimeMs);
        break;
      case 6: {
        const double teeth = g.Teeth;
        // The phase in cycle degrees becomes teeth, shifted half a cycle for four-stroke, then
        // wrapped into 0..teeth. Example: 36 teeth, four-stroke, phase 360 gives 18 + 18 = 36,
        // which wraps to 0.
        double a = cfg.InjectionPhase / cycle * teeth + (fourStroke ? teeth / 2 : 0);
        if (teeth > 0) {
          a = std::fmod(a, teeth);
          if (a < 0) a += teeth;
        }
        w = RoundWord(a * positionScale);
        break;
      }
      case 7:
        w = rtb(cfg.FuelCutoffRpm);
        break;
      case 9:
        w = rtb(c.GetEngineSetup().SoftCutoff());
        break;
      case 10:
      case 11:
        // Ids 10 and 11 both carry the geometry's sync offset.
        w = RoundWord(static_cast<double>(g.SyncOffset) * positionScale);
        break;
      case 12:
        w = rtb(cfg.VTechEngage);
        break;
      case 13:
        w = rtb(cfg.VTechDisengage);
        break;
      case 14:
        w = rtb(cfg.UpshiftEngage);
        break;
      case 15:
        w = rtb(cfg.UpshiftDisengage);
        break;
      case 16:
        w = rtb(cfg.DownshiftEngage);
        break;
      case 17:
        w = rtb(cfg.DownshiftDisengage);
        break;
      case 21:
        w = rtb(cfg.IdleServoRpmThreshold);
        break;
      case 34:
        w = rtb(cfg.GovernorSetpoint);
        break;
      case 18: {
        // The assignment is read as a signed byte. A non-negative one with IdleDriveOption gives
        // 512; otherwise the TPS threshold is used, and 0 when there is no TPS.
        const auto idleOutput = static_cast<std::int8_t>(c.GetOutputAssignment(0));
        if (idleOutput >= 0 && cfg.IdleDriveOption)
          w = 512;
        else if (tps != nullptr)
          w = raw(tps, cfg.IdleServoTpsThreshold);
        break;
      }
      case 19: {
        const double range = cfg.IdleAccumulatorRange;
        // A range of magnitude 0.001 or less leaves the word 0 rather than dividing.
        if (std::fabs(range) <= 0.001) break;
        const double v = 100000 * rtbFactor / std::fabs(range) / 2;
        const std::int64_t limit =
            cfg.IdleServoRpmThreshold > 0
                ? 0x7FFF - static_cast<std::int64_t>(
                               RoundHalfEven<std::int64_t>(cfg.IdleServoRpmThreshold * rtbFactor))
                : 0x3FFF;
        // Example: rtbFactor 1, range 10 and no threshold give v = 5000 under limit 16383;
        // reversed polarity then stores 60536.
        const std::int64_t x =
            v > static_cast<double>(limit) ? limit : RoundHalfEven<std::int64_t>(v);
        // Negated in 16 bits: the ECU reads the polarity from the sign.
        w = static_cast<std::uint16_t>(static_cast<std::uint64_t>(cfg.IdleValvePolarity ? -x : x));
        break;
      }
      case 20:
        w = rtb(800);
        break;
      case 22:
        w = tenths(cfg.IdleServoEngageDelayS);
        break;
      case 28:
        w = tenths(cfg.StartupEnrichmentTimeS);
        break;
      case 30:
        w = tenths(cfg.StartupBatchStallTimeS);
        break;
      case 54:
        w = tenths(cfg.FuelPumpPrimeTimeS);
        break;
      case 59:
        w = tenths(cfg.TccEngageDelayS);
        break;
      case 23:
        // 65536 over the barometric sensor's raw change from 0 to 1, times AtmCompRate; an absent
        // sensor gives a zero span and raises.
        w = RoundWord(Div(65536.0, static_cast<double>(rawOf(baro, 1) - rawOf(baro, 0))) *
                      cfg.AtmCompRate);
        break;
      case 24:
        w = raw(baro, cfg.AtmCompReference);
        break;
      case 25: {
        // The k-th trim word belongs to the k-th cylinder in firing order.
        const std::size_t k = trimOccurrence++;
        w = 1024;
        if (g.Cylinders > 0 && !g.FiringOrder.empty()) {
          // k wraps by cylinder count. FiringOrder holds 1-based cylinders, and entries with no
          // trim keep 1024; a trim of 0.05 gives 1075.
          const std::size_t pos = k % g.Cylinders;
          const int cyl = pos < g.FiringOrder.size() ? g.FiringOrder[pos] - 1 : -1;
          if (cyl >= 0 && static_cast<std::size_t>(cyl) < cfg.CylinderTrims.size())
            w = RoundWord((1 + static_cast<double>(cfg.CylinderTrims[cyl])) * 1024);
        }
        break;
      }
      case 26: {
        // The pump scales against the TPS or MAP raw span; an absent sensor leaves 0.
        const TSensor* s = cfg.PumpOnThrottle ? tps : map;
        if (s != nullptr) w = RoundWord(Div(pumpTicks() * 1024, s->GetRawSpan()));
        break;
      }
      case 27:
        // Example: PumpTimeMs 10 at a 4 us tick is 2500 ticks, and PumpValue 5 gives 2500 / 5 /
        // 100 = 5. A PumpValue of 0.01 or less uses the ticks directly.
        w = cfg.PumpValue > 0.01f ? RoundWord(pumpTicks() / cfg.PumpValue / 100)
                                  : RoundWord(pumpTicks());
        break;
      case 29:
        w = raw(tps, cfg.StartupTpsCutoff);
        break;
      case 57:
        w = raw(tps, cfg.TccEngageTps);
        break;
      case 60:
        w = raw(tps, cfg.TccDisengageTps);
        break;
      case 82:
        w = raw(tps, cfg.AcTpsDisengage);
        break;
      case 83:
        w = raw(tps, cfg.AcTpsReEngage);
        break;
      case 84:
        w = raw(tps, 95);
        break;
      case 45:
        w = valve(cfg.IvRunning);
        break;
      case 46:
        w = valve(cfg.IvStalled);
        break;
      case 47:
        w = valve(cfg.IvStarting);
        break;
      case 32:
        w = raw(ect, cfg.FanStart);
        break;
      case 33:
        w = raw(ect, cfg.FanStop);
        break;
      case 55:
        w = raw(ect, cfg.OvertempStart);
        break;
      case 56:
        w = raw(ect, cfg.OvertempStop);
        break;
      case 35:
        w = hundredths(cfg.GovernorDeltaTS);
        break;
      case 44:
        w = hundredths(cfg.TGovernorDeltaTS);
        break;
      case 51:
        w = hundredths(cfg.GovernorWarmupTimeS);
        break;
      case 36:
        w = rtb(static_cast<double>(cfg.GovernorEngagePct) / 100 * cfg.GovernorSetpoint);
        break;
      case 37:
        // Divided by rtbFactor and then by tick, so either being zero raises.
        w = RoundWord(Div(Div(cfg.GovernorPropGain, rtbFactor) * 1000, tick) * 256);
        break;
      case 39:
        w = RoundWord(Div(static_cast<double>(cfg.GovernorAccumulatorCenter) * 1000, tick) / 2);
        break;
      case 40:
        // Ratios are stored in 256ths.
        w = RoundWord(256.0 * cfg.GovernorMinRatio);
        break;
      case 41:
        w = RoundWord(256.0 * cfg.GovernorMaxRatio);
        break;
      case 42:
        w = tpsConversion(cfg.TGovernorMaxTps / 100.0);
        break;
      case 52:
        w = tpsConversion(cfg.GovernorIdleTps / 100.0);
        break;
      case 53:
        w = tpsConversion(cfg.GovernorStartingTps / 100.0);
        break;
      case 50:
        // Example: a gain of 0.05 gives 512.
        w = RoundWord(Div(0.1, cfg.IdleLearningGain) * 256);
        break;
      case 58:
        w = raw(map, cfg.TccEngageMap);
        break;
      case 61:
        w = raw(map, cfg.TccDisengageMap);
        break;
      case 69:
        w = raw(map, cfg.MapFuelCutoffPressure);
        break;
      case 63:
        w = 100;
        break;
      case 67:
        // Fractions are stored in 1024ths; forward compensation below is halved first.
        w = RoundWord(1024.0 * cfg.VanosMinOutput);
        break;
      case 68:
        w = RoundWord(1024.0 * cfg.VanosMaxOutput);
        break;
      case 75:
        w = RoundWord(1024.0 * cfg.FuelPumpMaxDrive);
        break;
      case 76:
        w = RoundWord(1024.0 * cfg.FuelPumpMinDrive);
        break;
      case 72:
        if (fuelPressure != nullptr) w = raw(fuelPressure, cfg.FuelPressureSetpoint);
        break;
      case 77:
        w = RoundWord(1024.0 * cfg.FuelPumpForwardComp / 2);
        break;
      case 78:
        w = rtb(cfg.AcLowReEngage);
        break;
      case 79:
        w = rtb(cfg.AcHighReEngage);
        break;
      case 80:
        w = rtb(cfg.AcLowDisengage);
        break;
      case 81:
        w = rtb(cfg.AcHighDisengage);
        break;
      default:
        // 4, 31 and every id above 85 are 0; so are the ids that have no
        // conversion (3, 38, 43, 48, 49, 62, 64 to 66, 70, 71, 73, 74, 85).
        break;
    }
    out.push_back(w);
  }
  return out;
}

}  // namespace ruz
