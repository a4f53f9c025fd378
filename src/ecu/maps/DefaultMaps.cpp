/*
 * Builds the default contents of ECU maps: the axes, titles, value and chart limits, colour and
 * cells, all shaped by a configuration that is read from the config callback each time a map is
 * built. TMapFactory caches maps as shared pointers in slots indexed by map id. GetMap returns the
 * cached map or builds one through Create and stores it. The fuel and table-1 ignition builders
 * pick their own id from the configuration and store under it, so the slot for the other fuel id
 * can end up holding the same map. ReleaseMap and Clear detach maps from the owner before dropping
 * them.
 */
#include "ecu/maps/DefaultMaps.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>

#include "ecu/model/ECUTypes.h"
#include "ecu/model/ZazSensors.h"

namespace ruz {

namespace {

constexpr std::int32_t kModelQviren = 8;
constexpr const char* kIgnitionTitle = "Ignition advance (deg.)";

// Range axis lo, lo + step, ..., hi (each point lo + i * step).
std::vector<float> RangeAxis(int lo, int step, int hi) {
  std::vector<float> a;
  for (int v = lo; v <= hi; v += step) a.push_back(static_cast<float>(v));
  return a;
}

// Bundles a map's display settings so that each table in Create can set them with one Apply call.
struct Layout {
  const char* titleX;
  const char* titleY;
  const char* titleValue;
  float limits[4];  // value min, value max, chart min, chart max
  std::int32_t decimals;
  std::int32_t colour;
};

// Overwrites all three titles. Builders that need a different second title set Titles[1] after
// this call.
void Apply(TMapObject& m, const Layout& l) {
  auto& info = m.Info();
  info.Titles = {l.titleX, l.titleY, l.titleValue};
  info.ValueMin = l.limits[0];
  info.ValueMax = l.limits[1];
  info.ChartMin = l.limits[2];
  info.ChartMax = l.limits[3];
  info.Decimals = l.decimals;
  info.Colour = l.colour;
}

// Fills every cell with f(i, j), computed in double and stored as float; a
// finite value beyond the float range is held at its end (converted as it
// stands it would be undefined, in practice an infinity that no table takes).
template <typename F>
void Fill(TMapObject& m, F f) {
  constexpr double kMax = std::numeric_limits<float>::max();
  // Every builder sets Axes before calling Fill. The loop visits only the rows and cells that
  // exist once NormaliseRows has run. NaN and infinities pass through the clamp unchanged.
  m.NormaliseRows();
  auto& rows = m.Rows();
  for (std::size_t i = 0; i < rows.size(); ++i)
    for (std::size_t j = 0; j < rows[i].size(); ++j) {
      double v = f(static_cast<double>(i), static_cast<double>(j));
      if (std::isfinite(v)) v = std::clamp(v, -kMax, kMax);
      rows[i][j] = static_cast<float>(v);
    }
}

// Looks up MapColours directly by id, with no bounds check here.
std::int32_t Colour(std::uint8_t id) { return static_cast<std::int32_t>(MapColours[id]); }

// Advance grows with the rpm index i and shrinks with the load index j. For example, i = 10 and j
// = 16 give 15 / 2 + 5 = 12.5, and i = 0 gives 5 at every load.
double IgnitionCell(double i, double j) { return i * 1.5 / (j / 16 + 1) + 5; }

// Leaves Titles[1] as the builder set it. The selection ends are set to 2 on both axes.
void IgnitionCommon(TMapObject& m, std::int32_t colour) {
  auto& info = m.Info();
  info.Titles[0] = "rpm";
  info.Titles[2] = kIgnitionTitle;
  info.ValueMin = -40;
  info.ValueMax = 120;
  info.ChartMin = 0;
  info.ChartMax = 40;
  info.Decimals = 1;
  info.Colour = colour;
  info.Selection[0].End = 2;
  info.Selection[1].End = 2;
}

std::vector<float> TpsAxis() { return RangeAxis(0, 4, 100); }  // 26 points

}  // namespace

// Points run from 0 in steps of step, with max / step rounded and one point added for the zero.
// StepAxis(0.1, 1.8) gives 19 points, 0 to 1.8, and StepAxis(500, 7000) gives 15. A zero step, a
// maximum of zero or less, or a NaN gives the single point {0}. The count never exceeds
// kMaxAxisPoints.
std::vector<float> StepAxis(double step, double max) {
  std::int32_t n = 1;
  const double q = max / step;
  if (std::isfinite(q) && q > 0) {
    // Clamp before converting: a huge maximum is no reason for a huge axis.
    const double r = std::nearbyint(std::min(q, static_cast<double>(kMaxAxisPoints)));
    n = std::clamp(static_cast<std::int32_t>(r) + 1, 1, kMaxAxisPoints);
  }
  std::vector<float> a(static_cast<std::size_t>(n));
  for (std::int32_t i = 0; i < n; ++i)
    a[static_cast<std::size_t>(i)] = static_cast<float>(i * step);
  return a;
}

// One point every 200 rpm. A maxRpm of 6000 gives 31 points, 0 to 6000. A maxRpm below 1 falls
// back to 21 points, 0 to 4000.
std::vector<float> FuelRpmAxis(std::int32_t maxRpm) {
  const std::int32_t n = maxRpm >= 1 ? std::min(maxRpm / 200 + 1, kMaxAxisPoints) : 21;
  std::vector<float> a(static_cast<std::size_t>(n));
  for (std::int32_t i = 0; i < n; ++i) a[static_cast<std::size_t>(i)] = static_cast<float>(200 * i);
  return a;
}

// The y axis holds raw sensor readings 0, 64, ..., 960 (16 points), and column j converts reading
// 64 * j. A cell is 1024 when the converted value equals Reference. With Reference 20, a converted
// 30 and Coefficient 0.002, the cell is 0.98 * 1024 = 1003.52, rounded to 1004. The map gets no
// owner here, so callers must set it.
std::unique_ptr<TMapObject> CreateCompensationMap(const TCompensationInput& input,
                                                  std::uint8_t mapId) {
  auto m = std::make_unique<TMapObject>();
  m->SetMapId(mapId);
  auto& info = m->Info();
  info.Axes[0] = {0, 8000};
  info.Axes[1] = RangeAxis(0, 64, 960);
  info.ValueMin = info.ValueMax = info.ChartMin = info.ChartMax = 0;
  Fill(*m, [&](double, double j) {
    if (!input.Sensor) return 1024.0;
    const double t = input.Sensor->Convert(static_cast<int>(64 * j));
    const double v = ((input.Reference - t) * input.Coefficient + 1) * 1024;
    // A sensor without a value there (a thermistor without pull-up gives
    // NaN, a curve's end gives infinity) counts as no sensor.
    return std::isfinite(v) ? std::nearbyint(v) : 1024.0;
  });
  return m;
}

TMapFactory::TMapFactory(IMapOwner* owner, std::function<TMapDefaultsConfig()> config)
    : owner_(owner), config_(std::move(config)) {}

TMapFactory::~TMapFactory() { Clear(); }

std::shared_ptr<TMapObject> TMapFactory::FindMap(std::uint8_t id) const {
  // An id outside the slots simply yields nullptr.
  return id < kSlots ? slots_[id] : nullptr;
}

void TMapFactory::ReleaseMap(std::uint8_t id) {
  if (id >= kSlots || !slots_[id]) return;
  const std::shared_ptr<TMapObject> map = slots_[id];
  // An editor may still hold it: it must not reach back to the owner.
  map->SetOwner(nullptr);
  // Clears every slot holding this map, because the same map can sit under two ids (see FuelMap
  // through GetMap).
  for (auto& s : slots_)
    if (s == map) s.reset();
}

void TMapFactory::Clear() {
  for (std::uint8_t id = 0; id < kSlots; ++id) ReleaseMap(id);
}

std::shared_ptr<TMapObject> TMapFactory::GetMap(std::uint8_t id) {
  // Id 0 and the throttle linearizer are never built or cached here.
  if (id >= kSlots || id == 0 || id == miThrottleLinearizer) return nullptr;
  if (slots_[id]) return slots_[id];
  // The configuration is fetched per creation, so a cached map keeps the settings it was built
  // with until it is released.
  auto m = Create(id, config_());
  slots_[id] = m;
  return m;
}

// Replaces whatever the slot held. The id must be below kSlots, which is not checked here.
std::shared_ptr<TMapObject> TMapFactory::Keep(std::uint8_t id, std::unique_ptr<TMapObject> map) {
  std::shared_ptr<TMapObject> s = std::move(map);
  slots_[id] = s;
  return s;
}

std::unique_ptr<TMapObject> TMapFactory::NewMap(std::uint8_t id) const {
  auto m = std::make_unique<TMapObject>();
  m->SetMapId(id);
  m->SetOwner(owner_);
  return m;
}

// MAP-based fuelling wins when both flags are set. With neither flag set, no fuel map exists and
// nullptr is returned.
std::shared_ptr<TMapObject> TMapFactory::FuelMap() {
  const TMapDefaultsConfig cfg = config_();
  std::uint8_t id;
  if (cfg.FuelMapBased)
    id = miFuelMap;
  else if (cfg.FuelTpsBased)
    id = miFuelMapTps;
  else
    return nullptr;
  if (slots_[id]) return slots_[id];

  auto m = NewMap(id);
  auto& info = m->Info();
  info.Axes[0] = FuelRpmAxis(cfg.FuelMaxRpm);
  const Layout common{"rpm", "", "Injection time (ms)", {0, 200, 0, 30}, 2, 0xFAFEA5};
  Apply(*m, common);
  if (id == miFuelMap) {
    m->SetName("Fuel Map - MAP");
    // 1.8 bar itself still gets the fine step.
    info.Axes[1] =
        StepAxis(static_cast<double>(cfg.FuelMaxMap) <= 1.8 ? 0.05 : 0.1, cfg.FuelMaxMap);
    info.Titles[1] = "Bar (absolute)";
    // Injection time rises 0.6 ms per load column, independent of rpm.
    Fill(*m, [](double, double j) { return 0.6 * j; });
  } else {
    m->SetName("Fuel Map - TPS");
    info.Axes[1] = TpsAxis();
    info.Titles[1] = "% throttle";
    // Longer at wide throttle and shorter as rpm grows. At i = 0 and j = 25 the cell is 12.5 + 2.5
    // = 15. At i = 50 every cell is 2.5.
    Fill(*m, [](double i, double j) { return j / 2 * (50 - i) / 50 + 2.5; });
  }
  return Keep(id, std::move(m));
}

std::unique_ptr<TMapObject> TMapFactory::IgnitionMap(std::uint8_t id,
                                                     const TMapDefaultsConfig& cfg) const {
  auto m = NewMap(id);
  auto& info = m->Info();
  // The Qviren model uses 500 rpm steps and zero cells. Its main map gets a 16-point throttle
  // axis, 0 to 93.75, only when TpsMapped is set; otherwise it is a one-dimensional curve.
  if (cfg.Model == kModelQviren) {
    m->SetName(id == miMainIgnitionMap ? "Main Ignition map" : "Alt. Ignition map");
    info.Axes[0] = StepAxis(500, cfg.MaxRpm);
    if (id == miMainIgnitionMap && cfg.TpsMapped) {
      for (int j = 0; j < 16; ++j) info.Axes[1].push_back(static_cast<float>(j * 6.25));
    } else {
      info.Axes[1] = {0};
    }
    Fill(*m, [](double, double) { return 0.0; });
  } else {
    info.Axes[0] = StepAxis(200, cfg.MaxRpm);
    if (id == miMainIgnitionMap) {
      m->SetName("Ignition Map - TPS");
      info.Axes[1] = TpsAxis();
      info.Titles[1] = "% throttle";
    } else {
      m->SetName("Ignition Map - MAP");
      info.Axes[1] = StepAxis(0.1, cfg.MaxMap);
      info.Titles[1] = "MAP bar";
    }
    Fill(*m, IgnitionCell);
  }
  IgnitionCommon(*m, Colour(id));
  return m;
}

std::shared_ptr<TMapObject> TMapFactory::IgnitionMapForTable1() {
  const TMapDefaultsConfig cfg = config_();
  // A non-Qviren model with MapMapped gets the MAP-based map; every other case uses the main
  // ignition id. The colour is fixed here rather than taken from Colour(id).
  const bool other = cfg.Model != kModelQviren;
  const std::uint8_t id = other && cfg.MapMapped ? miIgnitionMap : miMainIgnitionMap;
  if (slots_[id]) return slots_[id];

  auto m = NewMap(id);
  auto& info = m->Info();
  info.Axes[0] = StepAxis(other ? 200 : 500, cfg.MaxRpm);
  if (id == miIgnitionMap) {
    m->SetName("Ignition Map - MAP");
    info.Axes[1] = StepAxis(0.1, cfg.MaxMap);
    info.Titles[1] = "MAP bar";
    Fill(*m, IgnitionCell);
  } else if (other && cfg.TpsMapped) {
    m->SetName("Ignition Map - TPS");
    info.Axes[1] = TpsAxis();
    info.Titles[1] = "% throttle";
    Fill(*m, IgnitionCell);
  } else {
    m->SetName("Ignition Map");
    info.Axes[1] = {0};
    // The single column gives the same rpm slope as IgnitionCell at zero load.
    Fill(*m, [](double i, double) { return i * 1.5 + 5; });
  }
  IgnitionCommon(*m, 0xD8FEFD);
  return Keep(id, std::move(m));
}

std::unique_ptr<TMapObject> TMapFactory::IatCompensationMap() {
  auto m = CreateCompensationMap(config_().Iat, miIatCompensation);
  m->SetOwner(owner_);
  return m;
}

std::unique_ptr<TMapObject> TMapFactory::FuelTempCompensationMap() {
  // Built under map id 0, which GetMap never serves, so this map is never cached in a slot.
  auto m = CreateCompensationMap(config_().FuelTemp, 0);
  m->SetOwner(owner_);
  return m;
}

std::shared_ptr<TMapObject> TMapFactory::Create(std::uint8_t id, const TMapDefaultsConfig& cfg) {
  switch (id) {
    case miFuelMap:
    case miFuelMapTps:
      // Returns the map for whichever fuel id the configuration selects, not necessarily the
      // requested id, or nullptr.
      return FuelMap();
    case miIgnitionMap:
    case miMainIgnitionMap:
      return Keep(id, IgnitionMap(id, cfg));
    case miIatCompensation:
      return IatCompensationMap();
    // Copies the current fuel map's settings and cells into a separate map. If there is no fuel
    // map, there is no VTech map either.
    case miVTechFuelMap: {
      const auto fuel = FuelMap();
      if (!fuel) return nullptr;
      auto m = NewMap(id);
      m->SetName(std::string(MapTitles[id]));
      m->Info() = fuel->Info();
      m->Rows() = fuel->Rows();
      return m;
    }
    default:
      break;
  }

  auto m = NewMap(id);
  auto& info = m->Info();
  // A single-point axis that makes the table a one-dimensional curve along the other axis.
  const std::vector<float> one{0};
  switch (id) {
    case miInjectionPhase:
      m->SetName("Fuel Phase Map");
      info.Axes = {RangeAxis(0, 200, 6400), one};
      Apply(*m, {"Rpm", "", "Injection Phase (\u00b0ATDC)", {-360, 360, -45, 90}, 1, 0xFFDEDF});
      Fill(*m, [](double i, double) { return 2 * i; });
      break;
    case miFuelEnrichment:
      m->SetName("Fuel Enrichment Table");
      info.Axes = {one, RangeAxis(-40, 10, 120)};
      Apply(*m, {"", "Coolant Temp (C)", "% Enrichment", {-20, 200, -10, 30}, 0, 0xDEFFD2});
      // The enrichment falls one percent per coolant step. For example, j = 0 (-40 C) gives 13,
      // and j = 16 (120 C) gives -3.
      Fill(*m, [](double, double j) { return 13 - j; });
      break;
    case miIdleRpm:
      m->SetName(std::string(MapTitles[id]));
      info.Axes = {one, RangeAxis(-40, 10, 100)};
      Apply(*m, {"rpm", "Coolant Temp (C)", "rpm", {0, 10000, 0, 2000}, 0, Colour(id)});
      Fill(*m, [](double, double) { return 800.0; });
      info.Selection[0].End = 1;
      info.Selection[1].End = 2;
      break;
    case miGovernorExpander:
      m->SetName(std::string(MapTitles[id]));
      info.Axes = {one, RangeAxis(0, 20, 280)};
      Apply(*m, {"rpm", "Delta rpm", "Injection time (ms)", {0, 100, 0, 10}, 2, Colour(id)});
      Fill(*m, [](double, double j) { return j / 2; });
      info.Selection[0].End = 1;
      info.Selection[1].End = 2;
      break;
    case miFuelPressureCompensation:
      m->SetName("Fuel Pressure Compensation Table");
      info.Axes = {one, RangeAxis(-20, 10, 130)};
      Apply(*m, {"",
                 "Fuel pressure (psi)",
                 "% Injection time increase",
                 {-50, 200, -20, 50},
                 0,
                 0xDEFFD2});
      Fill(*m, [](double, double j) { return 13 - j; });
      break;
    case miStartupBatch:
      m->SetName(std::string(MapTitles[id]));
      info.Axes = {one, RangeAxis(-40, 10, 120)};
      Apply(*m, {"", "Coolant Temp (C)", "Batch injection (ms)", {0, 500, 0, 40}, 1, Colour(id)});
      // Batch time falls from 32 ms at -40 C to 0 at 120 C (j = 16).
      Fill(*m, [](double, double j) { return 32 - 2 * j; });
      break;
    case miStartupEnrichment:
      m->SetName(std::string(MapTitles[id]));
      info.Axes = {one, RangeAxis(-40, 10, 120)};
      Apply(*m, {"", "Coolant Temp (C)", "% Enrichment", {-20, 200, -10, 30}, 1, Colour(id)});
      Fill(*m, [](double, double j) { return 13 - j; });
      break;
    case miIdleValve:
      m->SetName(std::string(MapTitles[id]));
      info.Axes = {one, RangeAxis(-40, 10, 120)};
      Apply(*m,
            {"", "Coolant Temp (C)", "Idle Valve Position (%)", {0, 100, 0, 100}, 1, Colour(id)});
      Fill(*m, [](double, double) { return 50.0; });
      break;
    case miStagingRatio:
      m->SetName(std::string(MapTitles[id]));
      info.Axes = {FuelRpmAxis(cfg.FuelMaxRpm), one};
      Apply(*m, {"Rpm", "", "Staged Injection ratio (%)", {0, 120, 0, 100}, 1, Colour(id)});
      Fill(*m, [](double, double) { return 0.0; });
      break;
    case miCamPhase:
      m->SetName(std::string(MapTitles[id]));
      info.Axes = {FuelRpmAxis(cfg.FuelMaxRpm), one};
      Apply(*m, {"Rpm", "", "Cam Phase Index (degrees)", {-400, 400, -100, 100}, 0, Colour(id)});
      Fill(*m, [](double, double) { return 0.0; });
      break;
    default:
      return nullptr;
  }
  return m;
}

// Switches the main ignition map between a 16-point throttle axis and a single point while keeping
// some of its values. Expanding fills each row with its first cell. Collapsing keeps each row's
// last cell. An empty row gets 0.
void RebuildMainIgnitionMapAxis(TMapObject& map, bool tpsMapped) {
  auto& y = map.Info().Axes[1];
  if (tpsMapped) {
    y.clear();
    for (int j = 0; j < 16; ++j) y.push_back(static_cast<float>(j * 6.25));
    for (auto& row : map.Rows()) row.assign(16, row.empty() ? 0.0f : row.front());
  } else {
    if (y.size() > 1) y.resize(1);
    for (auto& row : map.Rows()) row.assign(1, row.empty() ? 0.0f : row.back());
  }
}

}  // namespace ruz
