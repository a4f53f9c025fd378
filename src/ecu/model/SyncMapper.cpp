#include "ecu/model/SyncMapper.h"

#include <algorithm>
#include <cmath>
#include <string>

#include "base/Exception.h"
#include "base/Rounding.h"
#include "ecu/model/MapperOwner.h"

namespace ruz {

// ------------------------------------------------------------ the record

void TSyncOutput::SetName(std::string_view name) {
  name = name.substr(0, kMaxName);
  Name.fill(0);
  Name[0] = static_cast<std::uint8_t>(name.size());
  std::copy(name.begin(), name.end(), Name.begin() + 1);
}

std::string_view TSyncOutput::GetName() const {
  const std::size_t n = std::min<std::size_t>(Name[0], kMaxName);
  return {reinterpret_cast<const char*>(Name.data() + 1), n};
}

std::array<std::uint8_t, TSyncOutput::kSize> TSyncOutput::ToBytes() const {
  std::array<std::uint8_t, kSize> b{};
  b[0] = Channel;
  b[1] = Marker;
  std::copy(Name.begin(), Name.end(), b.begin() + 2);
  b[18] = Flags;
  b[19] = Reserved;
  return b;
}

// ------------------------------------------------------------ the mapper

namespace {

struct TLayoutCounts {
  std::int32_t Injectors = 0;  // P
  std::int32_t Secondary = 0;  // S
};

// Injector setting J: 0 none, 1 one injector for two cylinders (two-stroke
// only), 2C staged primary and secondary injectors, anything else one each.
TLayoutCounts Counts(std::int32_t cylinders, std::int32_t j, bool fourStroke) {
  TLayoutCounts n;
  if (j == 0)
    n.Injectors = 0;
  else if (j == 1 && cylinders > 1 && !fourStroke)
    n.Injectors = cylinders / 2;
  else
    n.Injectors = cylinders;
  // No cylinders means nothing to stage, whatever J says.
  if (cylinders > 0 && j == 2 * cylinders) n.Secondary = cylinders;
  return n;
}

std::string Numbered(const char* kind, std::int32_t i) { return kind + std::to_string(i); }

}  // namespace

TSyncMapper::TSyncMapper(IMapperOwner& owner) : owner_(owner) {}

std::int32_t TSyncMapper::FirstOutputOf(const IMapperOwner& owner) {
  const TEngineGeometry& g = owner.Geometry();
  const TLayoutCounts n = Counts(g.Cylinders, g.InjectorSetting, owner.IsFourStroke());
  return n.Injectors + n.Secondary;
}

void TSyncMapper::Invalidate() {
  compiled_ = false;
  owner_.PublishSyncFirstOutput(FirstOutputOf(owner_));
}

void TSyncMapper::Compile() {
  const IMapperOwner& c = owner_;
  const TEngineGeometry& g = c.Geometry();
  const std::int32_t cylinders = g.Cylinders;
  const bool fourStroke = c.IsFourStroke();
  const std::int32_t mode = g.IgnitionMode;
  // Cylinder numbers 1..C in firing order, padded with 0 to C entries.
  const std::vector<std::int32_t> order = c.GetFiringOrder();
  // Sync positions per engine cycle: a two-stroke cycle sees the teeth twice.
  const std::int32_t perCycle = fourStroke ? g.Teeth : 2 * g.Teeth;
  // 2^shift in double, defined for any byte; a phase that does not fit its
  // 32 bits raises in the checked rounding.
  const double scale = std::ldexp(1.0, g.Shift);

  // 0-based position of cylinder i in the firing order; a cylinder the order
  // does not name counts as position 1.
  const auto position = [&](std::int32_t i) -> std::int32_t {
    const auto it = std::find(order.begin(), order.end(), i + 1);
    return it == order.end() ? 1 : static_cast<std::int32_t>(it - order.begin());
  };
  // The cylinder half a firing order away from i, or -1 when the order names
  // none there.
  const auto companion = [&](std::int32_t i) -> std::int32_t {
    const std::int32_t p = position(i);
    const std::int32_t half = cylinders / 2;
    const std::int32_t q = p < half ? p + half : p - half;
    if (q < 0 || q >= cylinders) return -1;
    const std::int32_t other = order[static_cast<std::size_t>(q)] - 1;
    return other >= 0 && other < cylinders ? other : -1;
  };
  const auto phase = [](double v) { return RoundHalfEven<std::int32_t>(v); };

  const TLayoutCounts n = Counts(cylinders, g.InjectorSetting, fourStroke);
  const std::int32_t p = n.Injectors;
  const std::int32_t s = n.Secondary;
  // Shared injectors pair cylinder i with cylinder i + P: an odd cylinder
  // would get an injector past the injectors (an ignition output's index).
  if (g.InjectorSetting == 1 && p > 0 && p < cylinders && cylinders % 2 != 0)
    throw Exception("One injector for two cylinders needs an even number of cylinders");
  std::vector<std::int32_t> injector(static_cast<std::size_t>(cylinders), -1);
  std::vector<std::int32_t> ignition(static_cast<std::size_t>(cylinders), 0);
  for (std::int32_t i = 0; i < cylinders; ++i) {
    if (p > 0) injector[i] = i < p ? i : i - p;
    ignition[i] = p + s + i;
  }

  std::int32_t ignitions = mode == TEngineGeometry::kNoIgnitionOutputs ? 0 : cylinders;
  if (ignitions % 2 == 0 && (mode == 0 || mode == 1) && !fourStroke) {
    // Wasted spark: each cylinder of the second half fires with its
    // companion. A firing order whose companions do not fall on the first
    // half's outputs would point past the list: refused.
    ignitions /= 2;
    for (std::int32_t i = ignitions; i < cylinders; ++i) {
      const std::int32_t other = companion(i);
      if (other < 0 || ignition[other] >= p + s + ignitions)
        throw Exception("Firing order does not pair cylinder " + std::to_string(i + 1) +
                        " with an ignition output");
      ignition[i] = ignition[other];
    }
  }

  const std::int32_t tachs = g.TachChannel < 0 ? 0 : std::max<std::int32_t>(0, g.TachCount);
  const std::int32_t total = p + s + ignitions + tachs;
  TSOArray outputs(static_cast<std::size_t>(total));
  std::vector<std::int32_t> phases(static_cast<std::size_t>(total), 0);

  std::uint8_t injectorFlags = kSyncFlagInjector;
  if (g.InjectorOption1) injectorFlags |= kSyncFlagInjectorOpt1;
  if (g.InjectorOption1 && g.InjectorOption2) injectorFlags |= kSyncFlagInjectorOpt12;
  std::uint8_t ignitionFlags = g.IgnitionOption1 ? 0 : kSyncFlagIgnition;
  if (g.IgnitionOption2) ignitionFlags |= kSyncFlagIgnitionOpt2;

  // Channels are 8 bits on the ECU: a channel above 255 wraps.
  const auto channel = [](std::int32_t v) { return static_cast<std::uint8_t>(v & 0xFF); };

  for (std::int32_t i = 0; i < p; ++i) {
    TSyncOutput& o = outputs[i];
    o.Channel = channel(g.InjectorSetting == 1 ? 0 : i);
    o.SetName(Numbered("INJ", i));
    o.Flags = injectorFlags;
    phases[i] = phase(static_cast<double>(position(i)) * perCycle * scale / cylinders);
  }
  for (std::int32_t i = 0; i < s; ++i) {
    TSyncOutput& o = outputs[p + i];
    o.Channel = channel(p + i);
    o.SetName(Numbered("SINJ", i));
    o.Flags = injectorFlags;
    phases[p + i] = phase(static_cast<double>(position(i)) * perCycle * scale / cylinders);
  }

  std::int32_t base = c.GetModel() == 4 ? 8 : c.GetModel() == 5 ? 7 : 0;
  if (g.FirstIgnitionChannel > 0) base = g.FirstIgnitionChannel - 1;
  if (base < p + s) base = p + s;
  for (std::int32_t i = 0; i < ignitions; ++i) {
    std::int32_t pos = position(i);
    std::int32_t ch = base + i;
    if (mode == 1 && fourStroke && i >= ignitions / 2) {
      const std::int32_t other = companion(i);
      if (other < 0)
        throw Exception("Firing order gives cylinder " + std::to_string(i + 1) + " no companion");
      ch = base + other;
    } else if (mode != 1 && mode != 2) {
      ch = base;
      pos = i;
    }
    TSyncOutput& o = outputs[p + s + i];
    o.Channel = channel(ch);
    o.SetName(Numbered("IGN", i));
    o.Flags = ignitionFlags;
    phases[p + s + i] = phase(static_cast<double>(perCycle) * pos * scale / cylinders);
  }

  // The model's first auxiliary channel plus the low byte of the setting.
  const std::int32_t aux = c.GetModel() == 5 ? 6 : 0;
  for (std::int32_t i = 0; i < tachs; ++i) {
    TSyncOutput& o = outputs[p + s + ignitions + i];
    o.Channel = channel(aux + (g.TachChannel & 0xFF));
    o.SetName(Numbered("TACH", i));
    o.Flags = kSyncFlagTach;
    // Here the teeth, not the positions per cycle; i / Q first.
    phases[p + s + ignitions + i] =
        phase(static_cast<double>(i) / tachs * static_cast<double>(g.Teeth) * scale);
  }

  // Nothing changes until every step succeeded.
  cylinderInjector_ = std::move(injector);
  cylinderIgnition_ = std::move(ignition);
  secondaryStart_ = s > 0 ? s : -1;
  outputCount_ = ignitions;
  firstOutput_ = p + s;
  tachCount_ = tachs;
  firstTach_ = p + s + ignitions;
  outputs_ = std::move(outputs);
  phases_ = std::move(phases);
  compiled_ = true;
  owner_.PublishSyncFirstOutput(firstOutput_);
}

TSOArray TSyncMapper::GetOutputs() {
  EnsureCompiled();
  return outputs_;
}

std::int32_t TSyncMapper::FirstOutput() {
  EnsureCompiled();
  return firstOutput_;
}

std::int32_t TSyncMapper::GetOutputIndex(std::int32_t i) {
  EnsureCompiled();
  if (i < 0 || i >= outputCount_) return -1;
  return firstOutput_ + i;
}

std::int32_t TSyncMapper::OutputCount() {
  EnsureCompiled();
  return outputCount_;
}

std::int32_t TSyncMapper::SecondaryInjectorStart() {
  EnsureCompiled();
  return secondaryStart_;
}

std::int32_t TSyncMapper::FirstTachOutput() {
  EnsureCompiled();
  return firstTach_;
}

std::int32_t TSyncMapper::TachOutputCount() {
  EnsureCompiled();
  return tachCount_;
}

std::int32_t TSyncMapper::CylinderInjector(std::int32_t cylinder) {
  if (cylinder < 0 || cylinder >= static_cast<std::int32_t>(cylinderInjector_.size())) return -1;
  return cylinderInjector_[static_cast<std::size_t>(cylinder)];
}

std::int32_t TSyncMapper::CylinderIgnition(std::int32_t cylinder) {
  if (cylinder < 0 || cylinder >= static_cast<std::int32_t>(cylinderIgnition_.size())) return -1;
  return cylinderIgnition_[static_cast<std::size_t>(cylinder)];
}

std::vector<std::int32_t> TSyncMapper::Phases() {
  EnsureCompiled();
  return phases_;
}

}  // namespace ruz
