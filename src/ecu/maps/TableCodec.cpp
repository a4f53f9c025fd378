#include "ecu/maps/TableCodec.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include "base/ByteOrder.h"
#include "base/Exception.h"
#include "base/Rounding.h"
#include "ecu/model/EngineSetup.h"
#include "ecu/model/FunctionMapper.h"
#include "ecu/model/ZazSensors.h"

namespace ruz {

namespace {

// Model 8 advance below idle: the ECU takes this fixed angle (teeth) for
// every row up to 500 rpm.
constexpr double kModel8IdleAdvance = -0.008333334;
constexpr double kModel8PositionScale = 4096;  // sync position units per tooth
constexpr std::size_t kMaxEcuRows = 255;
constexpr std::size_t kMaxEcuRowLength = 255;

double FuelTime(double v, const TTableParams& p) {
  return p.Model == 1 ? v * 10 : v / (0.001 * p.TimerTick);
}

// An angle a in teeth, wrapped into [0, teeth), as position units. Rounded
// here: a value just below the whole cycle rounds up to it, and that is the
// cycle's start, as teeth * 2^shift is no position.
double Position(double a, const TTableParams& p) {
  const double full = std::ldexp(static_cast<double>(p.Teeth), p.Shift);
  const double u = std::nearbyint(std::ldexp(Wrap(a, 0, p.Teeth), p.Shift));
  return full > 0 && u >= full ? u - full : u;
}

double IgnitionOther(double v, const TTableParams& p) {
  return Position(v / p.Cycle() * p.Teeth, p);
}

// Coolant rpm is stored per engine cycle's timer scale.
double CoolantRpmScale(const TTableParams& p) {
  return p.FourStroke ? p.TimerScale / 2.0 : p.TimerScale;
}

bool IsCoolantTable(std::uint8_t id) {
  return id == tiFuelEctCompensation || id == tiIdleRpm || id == tiStartupBatch ||
         id == tiStartupEnrichment || id == tiIdleValve;
}

// Cell (i, j) of table id converted to the ECU's unit; v is the map's cell
// (padded), used by the tables that are not resampled on the raw grid.
double ConvertCell(std::uint8_t id, std::size_t i, std::size_t j, double v, const TMapObject* map,
                   const TTableParams& p) {
  if (IsCoolantTable(id) && map && p.Coolant) {
    // Cell j stands for the raw reading 16 j; the map is looked up at that
    // temperature, counted from the start of its Y axis.
    const double t = p.Coolant->Convert(static_cast<int>(16 * j));
    const double y0 = map->YAxis().empty() ? 0.0 : map->YAxis()[0];
    switch (id) {
      case tiFuelEctCompensation:
      case tiStartupEnrichment:
        return (map->LookupMap(0, static_cast<float>(t - y0)) / 100.0 + 1) * 1024;
      case tiIdleRpm:
        return map->LookupMap(0, static_cast<float>(t + 40)) * CoolantRpmScale(p);
      case tiStartupBatch:
        return map->LookupMap(0, static_cast<float>(t - y0)) / (0.001 * p.TimerTick);
      case tiIdleValve: {
        const double pos = map->LookupMap(0, static_cast<float>(t + 40));
        if (!p.IdleValveDrive && p.IdleDriveKind == TFunctionConfig::kThrottleByTps)
          return p.Throttle ? p.Throttle->ValueToRaw(static_cast<float>(pos)) : 0.0;
        const double q = pos / 100 * 1024;
        return p.IdleValvePolarity ? q : 1024 - q;
      }
    }
  }
  switch (id) {
    case tiFuelMap:
    case tiVTechFuelMap:
      return FuelTime(v, p);
    case tiIgnitionMap:
    case tiAltIgnitionMap:
      if (p.Model == EcuModelQVIREN) {
        double a = v / p.Cycle() * p.Teeth;
        if (map && i < map->XAxis().size() && map->XAxis()[i] <= 500) a = kModel8IdleAdvance;
        return a * kModel8PositionScale;
      }
      return IgnitionOther(v, p);
    case tiInjectionPhase:
      return Position((v + 360) / p.Cycle() * p.Teeth, p);
    case tiCamPhase:
      return Position(v / p.Cycle() * p.Teeth + p.SyncOffset, p);
    case tiStagingRatio:
      return 1024 - 10.24 * v;
    default:
      // Compensation tables and the coolant tables without a sensor go as
      // they are.
      return v;
  }
}

void PutCell(std::vector<std::uint8_t>& out, double v, const TTableParams& p) {
  const std::int16_t c = CellToInt(v);
  if (p.WordCells())
    PutWord(out, static_cast<std::uint16_t>(c), p.BigEndian());
  else
    out.push_back(static_cast<std::uint8_t>(c));
}

// rows[i][j], a row padded with its last value; 0 where the map has none.
double Source(const TMapObject& map, std::size_t i, std::size_t j) {
  if (i >= map.Rows().size()) return 0;
  const auto& row = map.Rows()[i];
  if (row.empty()) return 0;
  const std::size_t y = map.YAxis().size();
  std::size_t idx = y == 0 ? 0 : std::min(j, y - 1);
  idx = std::min(idx, row.size() - 1);
  return row[idx];
}

}  // namespace

std::array<std::uint8_t, TTableHeader::kSize> TTableHeader::ToBytes(bool bigEndian) const {
  std::vector<std::uint8_t> w;
  PutWord(w, RpmStep, bigEndian);
  return {
      Slot, Rows, RowShift, static_cast<std::uint8_t>((WordCells ? 0x80 : 0) | (RpmShift & 0x7F)),
      w[0], w[1], Operand,  6};
}

TTableHeader TTableHeader::FromBytes(std::span<const std::uint8_t, kSize> b, bool bigEndian) {
  TTableHeader h;
  h.Slot = b[0];
  h.Rows = b[1];
  h.RowShift = b[2];
  h.RpmShift = b[3] & 0x7F;
  h.WordCells = (b[3] & 0x80) != 0;
  h.RpmStep = GetWord(b.data() + 4, bigEndian);
  h.Operand = b[6];
  return h;
}

TRpmStep ComputeRpmStep(double timerTick, double x1, bool fourStroke) {
  double period = 1000000.0 / (timerTick * x1) * 60;
  if (fourStroke) period *= 2;
  if (!std::isfinite(period) || period < 0) throw ERoundError("Invalid floating point operation");
  int s = 23;
  while (period > 65535 && s > 0) {
    period /= 2;
    --s;
  }
  return {RoundHalfEven<std::uint16_t>(period), static_cast<std::uint8_t>(s)};
}

std::int16_t CellToInt(double v) {
  if (!std::isfinite(v)) throw ERoundError("Invalid floating point operation");
  // Saturate before converting: the ECU's cells are 16 bits.
  return RoundHalfEven<std::int16_t>(std::clamp(v, -32768.0, 32767.0));
}

double Wrap(double v, double lo, double period) {
  if (!std::isfinite(v) || !(period > 0) || !std::isfinite(period)) return v;
  double r = std::fmod(v - lo, period);
  if (r < 0) r += period;
  if (r >= period) r = 0;
  return lo + r;
}

std::vector<std::uint8_t> EncodeTable(std::uint8_t tableId, std::uint8_t slot, std::uint8_t operand,
                                      const TMapObject* map, const TTableParams& p) {
  TTableHeader h;
  h.Slot = slot;
  h.Operand = operand;
  h.WordCells = p.WordCells();
  std::size_t yCount = 0;
  if (map) {
    const std::size_t n = map->XAxis().size();
    yCount = map->YAxis().size();
    if (n > kMaxEcuRows || yCount > kMaxEcuRowLength)
      throw Exception("Map too large for an ECU table");
    h.Rows = static_cast<std::uint8_t>(n);
    while ((std::size_t{1} << h.RowShift) < yCount) ++h.RowShift;
    if (n >= 2) {
      const TRpmStep step = ComputeRpmStep(p.TimerTick, map->XAxis()[1], p.FourStroke);
      h.RpmStep = step.R;
      h.RpmShift = step.S;
    }
  } else {
    h.Rows = 1;
    h.RowShift = 4;
  }

  std::vector<std::uint8_t> out;
  const auto head = h.ToBytes(p.BigEndian());
  out.assign(head.begin(), head.end());
  const double noMapValue = tableId == tiInjectionPhase ? p.InjectionPhase : 0.0;
  for (std::size_t i = 0; i < h.Rows; ++i)
    for (std::size_t j = 0; j < h.RowLength(); ++j) {
      const double v = map ? Source(*map, i, j) : noMapValue;
      PutCell(out, (map || tableId == tiInjectionPhase) ? ConvertCell(tableId, i, j, v, map, p) : v,
              p);
    }
  return out;
}

std::vector<std::uint8_t> EncodeCells(std::uint8_t tableId, std::uint8_t slot,
                                      const TMapObject& map, TMapRect rect, const TTableParams& p) {
  if (tableId != tiFuelMap && tableId != tiIgnitionMap) return {};
  const auto lastRow =
      static_cast<std::int32_t>(std::min(map.Rows().size(), map.XAxis().size())) - 1;
  const auto lastValue = static_cast<std::int32_t>(map.YAxis().size()) - 1;
  rect.Left = std::max(rect.Left, 0);
  rect.Top = std::max(rect.Top, 0);
  rect.Right = std::min(rect.Right, lastRow);
  rect.Bottom = std::min(rect.Bottom, lastValue);
  if (rect.Right < rect.Left || rect.Bottom < rect.Top) return {};

  std::vector<std::uint8_t> out{
      slot, static_cast<std::uint8_t>(rect.Left), static_cast<std::uint8_t>(rect.Right),
      static_cast<std::uint8_t>(rect.Top), static_cast<std::uint8_t>(rect.Bottom)};
  for (std::int32_t i = rect.Left; i <= rect.Right; ++i)
    for (std::int32_t j = rect.Top; j <= rect.Bottom; ++j) {
      const double v = Source(map, static_cast<std::size_t>(i), static_cast<std::size_t>(j));
      PutCell(out, tableId == tiFuelMap ? FuelTime(v, p) : IgnitionOther(v, p), p);
    }
  return out;
}

void DecodeTable(std::uint8_t tableId, const TTableHeader& h, std::span<const std::uint8_t> cells,
                 TMapObject& map, const TTableParams& p) {
  if (h.RowShift > kMaxTableRowShift) return;
  const std::size_t count = std::min(h.CellCount(), cells.size() / (h.WordCells ? 2 : 1));
  if (count == 0) return;
  const auto cell = [&](std::size_t idx) -> double {
    if (h.WordCells)
      return static_cast<std::int16_t>(GetWord(cells.data() + 2 * idx, p.BigEndian()));
    return cells[idx];
  };
  auto& rows = map.Rows();
  const std::size_t rowLen = h.RowLength();
  const std::size_t nRows = std::min<std::size_t>(rows.size(), h.Rows);
  const double cycle = p.Cycle();
  // Staged: a reply is taken whole or not at all.
  std::vector<std::pair<float*, double>> decoded;
  const auto store = [&decoded](float& dst, double v) {
    if (std::isfinite(v)) decoded.emplace_back(&dst, v);
  };
  // One step of the ECU's grid for this table, in the map's unit: what
  // rounding there may move a cell past a limit.
  const auto gridStep = [&]() -> double {
    const double teethStep = p.Teeth > 0 ? std::ldexp(cycle / p.Teeth, -p.Shift) : 0;
    switch (tableId) {
      case tiFuelMap:
        return p.Model >= 2 ? 0.001 * p.TimerTick : 0.1;
      case tiIgnitionMap:
      case tiAltIgnitionMap:
        return p.Model == EcuModelQVIREN ? 360 / kModel8PositionScale : teethStep;
      case tiCamPhase:
        return teethStep;
      case tiIdleRpm:
        return CoolantRpmScale(p) != 0 ? 1 / std::abs(CoolantRpmScale(p)) : 0;
      default:
        return 0;
    }
  };

  switch (tableId) {
    case tiFuelMap:
    case tiIgnitionMap:
    case tiAltIgnitionMap:
      for (std::size_t i = 0; i < nRows; ++i)
        for (std::size_t j = 0; j < rows[i].size() && j < rowLen; ++j) {
          const std::size_t idx = i * rowLen + j;
          if (idx >= count) break;
          const double c = cell(idx);
          double v;
          if (tableId == tiFuelMap) {
            v = p.Model >= 2 ? c * 0.001 * p.TimerTick : c / 10;
          } else {
            if (p.Model == EcuModelQVIREN)
              v = 360 * c / kModel8PositionScale;
            else if (h.WordCells)
              v = std::ldexp(c, -p.Shift) * cycle / p.Teeth;
            else
              v = (-std::ldexp(c, -p.Shift) + p.SyncOffset) * cycle / p.Teeth;
            v = Wrap(v, -cycle / 2, cycle);
          }
          store(rows[i][j], v);
        }
      break;
    case tiCamPhase:
      // Row i starts at cell i * 2^k, as the write lays it out; cell i would
      // be row 0's padding once a reply has longer rows.
      for (std::size_t i = 0; i < nRows && i * rowLen < count; ++i) {
        if (rows[i].empty()) continue;
        const double c = cell(i * rowLen);
        const double v = (std::ldexp(c, -p.Shift) - p.SyncOffset) * cycle / p.Teeth;
        store(rows[i][0], Wrap(v, -cycle / 2, cycle));
      }
      break;
    case tiIdleRpm:
    case tiIdleValve: {
      // Without a coolant sensor the raw grid has no temperatures: kept.
      if (!p.Coolant || rows.empty()) break;
      // A valve that is the throttle was written as the throttle sensor's
      // raw readings: read back through that sensor, as the complement
      // would turn 30 % into 70 % for the next write. Without the sensor
      // nothing of the map was sent.
      const bool throttleRaw = tableId == tiIdleValve && !p.IdleValveDrive &&
                               p.IdleDriveKind == TFunctionConfig::kThrottleByTps;
      if (throttleRaw && !p.Throttle) break;
      const auto value = [&](std::size_t idx) -> double {
        if (!throttleRaw) return cell(idx);
        return TableRawToValue(*p.Throttle, cell(idx));
      };
      const std::size_t last = count - 1;
      const int points = tableId == tiIdleRpm ? 15 : 17;
      for (int k = 0; k < points && static_cast<std::size_t>(k) < rows[0].size(); ++k) {
        const double r = p.Coolant->ValueToRaw(static_cast<float>(-40 + 10 * k));
        if (std::isnan(r)) continue;
        // Clamped in floating point before the index is taken.
        const double f = std::clamp(r / 16, 0.0, static_cast<double>(last));
        const auto n = static_cast<std::size_t>(f);
        double v = n < last ? value(n) + (f - static_cast<double>(n)) * (value(n + 1) - value(n))
                            : value(last);
        if (throttleRaw) {
          store(rows[0][static_cast<std::size_t>(k)], v);
        } else if (tableId == tiIdleRpm) {
          // The same scale as the write, so a four-stroke engine reads back
          // what it sent.
          store(rows[0][static_cast<std::size_t>(k)], v / CoolantRpmScale(p));
        } else {
          if (!p.IdleValvePolarity) v = 1024 - v;
          store(rows[0][static_cast<std::size_t>(k)], v / 1024 * 100);
        }
      }
      break;
    }
    default:
      break;
  }

  const TMapHLInfo& info = map.Info();
  if (std::isfinite(info.ValueMin) && std::isfinite(info.ValueMax) &&
      info.ValueMin < info.ValueMax) {
    const double span = static_cast<double>(info.ValueMax) - info.ValueMin;
    const double slack = std::max(span / 100, gridStep());
    for (const auto& [dst, v] : decoded)
      if (v < info.ValueMin - slack || v > info.ValueMax + slack)
        throw Exception("Invalid table reply");
  }
  for (const auto& [dst, v] : decoded) *dst = static_cast<float>(v);
}

}  // namespace ruz
