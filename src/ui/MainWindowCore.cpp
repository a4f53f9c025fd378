/*
 * Computes what the main window shows without needing a display: the run-state table and its label
 * rectangles, status texts and colours, the map ids for the map actions, and pull-up conductances
 * parsed from user text. TStopControl holds the only state, a pending stop request. Request sets
 * it; a stall seen in live data, a connection change or closing clears it. The placement functions
 * only pass the section "Main" to the shared placement code.
 */
#include "ui/MainWindowCore.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>

#include "base/Exception.h"
#include "base/Rounding.h"
#include "ecu/maps/DefaultMaps.h"

namespace ruz {

// --- Run-state panel ---

TEcuPanel BuildRunStateTable(bool advanced) {
  TEcuPanel table(3);
  table[0] = {{chRpm, euPlain}, {chActiveMap, euVolts}};
  table[1] = {{chIgnitionTiming, euDegrees}, {chBatteryVolt, euBatteryVolts}};
  // TPS is pushed before the pickup amplitude, so in advanced mode it is the upper item of group
  // 2; the largest group stays at two items either way.
  if (advanced) table[2].push_back({chTps, euPercent});
  table[2].push_back({chPickupAmplitude, euVolts});
  return table;
}

std::optional<TRunStateLayout> LayoutRunState(std::int32_t width, std::int32_t height,
                                              const TEcuPanel& table) {
  const auto groups = static_cast<std::int32_t>(table.size());
  std::int32_t most = 0;
  for (const auto& g : table) most = std::max(most, static_cast<std::int32_t>(g.size()));
  // This early return also keeps the divisions below from dividing by zero.
  if (groups == 0 || most == 0) return std::nullopt;

  // Panel sizes are small; the arithmetic is done in 64 bits only so that no
  // caller-supplied size can overflow it.
  const std::int64_t cw = width;
  const std::int64_t ch = height;
  // The font height u is the smaller of two fits: seven units per column across the width less 5,
  // and three units per row down the height. Example: a 299 x 90 panel with 3 groups of at most 2
  // items gives 294/21 = 14 and 90/6 = 15, so u = 14.
  const std::int64_t u = std::max<std::int64_t>(
      0, std::min(RoundHalfEven<std::int64_t>(static_cast<double>(cw - 5) / (7.0 * groups)),
                  RoundHalfEven<std::int64_t>(static_cast<double>(ch) / (3.0 * most))));
  const std::int64_t w = 6 * u;
  const std::int64_t c = (cw - 10) / groups;
  const std::int64_t r = ch / most;
  // Each label is 6u wide, c is the column pitch and r the row pitch. x0 centres a label in its
  // column after a 5-pixel margin, and y0 is a quarter of a row's spare height. In the example w =
  // 84, c = 96, r = 45, x0 = 11 and y0 = 4.
  const std::int64_t x0 = 5 + (c - w) / 2;
  const std::int64_t y0 = (r - 2 * u) / 4;

  auto rect = [](std::int64_t l, std::int64_t t, std::int64_t rw, std::int64_t rh) {
    return TRect{static_cast<std::int32_t>(l), static_cast<std::int32_t>(t),
                 static_cast<std::int32_t>(std::max<std::int64_t>(0, rw)),
                 static_cast<std::int32_t>(std::max<std::int64_t>(0, rh))};
  };

  TRunStateLayout out;
  out.FontHeight = static_cast<std::int32_t>(u);
  out.Names.resize(table.size());
  out.Values.resize(table.size());
  out.Separators.resize(table.size());
  for (std::int64_t g = 0; g < groups; ++g) {
    const auto n = static_cast<std::int64_t>(table[static_cast<std::size_t>(g)].size());
    auto& names = out.Names[static_cast<std::size_t>(g)];
    auto& values = out.Values[static_cast<std::size_t>(g)];
    auto& seps = out.Separators[static_cast<std::size_t>(g)];
    const std::int64_t x = g * c + x0;
    for (std::int64_t i = 0; i < n; ++i) {
      names.push_back(rect(x, i * r + y0, w, u));
      values.push_back(rect(x, i * r + y0 + u, w, u));
      seps.push_back(rect(x, i * r + y0 - 4, w, 4));
    }
    // The closing separator is pulled up to stay inside the panel. With 2 items in the example, 90
    // + 4 - 4 = 90 becomes 86.
    seps.push_back(rect(x, std::min(n * r + y0 - 4, ch - 4), w, 4));
  }
  // There is one bar more than there are groups, so every column edge, including the rightmost,
  // gets a bar 3 pixels in.
  for (std::int64_t g = 0; g <= groups; ++g) out.Bars.push_back(rect(g * c + 3, y0, 4, 20));
  return out;
}

// --- Window placement ---

TPlacement ReadPlacement(const IniFile& settings, std::span<const TRect> screens,
                         std::int32_t designWidth, std::int32_t designHeight) {
  return ReadWindowPlacement(settings, MainKeys::Main, screens, designWidth, designHeight);
}

void WritePlacement(IniFile& settings, const TRect& normal, TWindowState state) {
  WriteWindowPlacement(settings, MainKeys::Main, normal, state);
}

// --- Status bar ---

std::string ConnectionText(bool hasChannel, bool connected, std::string_view identity,
                           std::string_view port, std::string_view accessError) {
  // Checks run in order: no channel, then an access error while disconnected, then no ECU. The
  // identity shows only when connected.
  if (!hasChannel) return std::string(MainTexts::NoPort);
  if (!connected && !accessError.empty()) return std::string(accessError);
  if (!connected) return std::string(MainTexts::NoEcuOn) + std::string(port);
  return std::string(identity) + std::string(MainTexts::On) + std::string(port);
}

std::uint32_t StatusColour(bool sameAsFile, bool adjustmentsSame) {
  if (!sameAsFile) return MainColours::StatusFileDiffers;
  if (!adjustmentsSame) return MainColours::StatusAdjustDiffers;
  return MainColours::Status;
}

// --- Stop engine ---

bool StopAllowed(float runState, std::int32_t model, std::int32_t firmware) {
  if (!(runState > static_cast<float>(rsAcquiring))) return false;  // also false for a NaN
  return !(model == EcuModelQVIREN && firmware <= 101);
}

bool TStopControl::Request() {
  // A second click while a stop is pending sends nothing. The flag stays set until a stall or a
  // connection change clears it.
  if (requested_) return false;
  requested_ = true;
  return true;
}

TStopControl::TLive TStopControl::OnLiveData(float runState, std::int32_t model,
                                             std::int32_t firmware) {
  TLive out;
  out.Checked = runState == static_cast<float>(rsStopped);
  if (requested_) {
    // A pending stop ends at the first sample at or below rsStalled. That sample asks for the
    // ignition restore once.
    if (runState <= static_cast<float>(rsStalled)) {
      requested_ = false;
      out.RunEngine = true;
    }
  } else {
    // While a stop is pending, Enabled stays unset, so the window leaves the action as it was.
    out.Enabled = StopAllowed(runState, model, firmware);
  }
  return out;
}

bool TStopControl::OnConnection(bool connected) {
  // The flag is cleared either way. The restore is asked for only when a link remains to carry it.
  const bool pending = requested_;
  requested_ = false;
  return connected && pending;
}

bool TStopControl::OnClose(bool connected) { return OnConnection(connected); }

// --- Maps ---

std::uint8_t IgnitionMapId(std::int32_t model, bool setupByte1) {
  if (model == EcuModelQVIREN) return miMainIgnitionMap;
  return setupByte1 ? miIgnitionMap : miMainIgnitionMap;
}

std::uint8_t AltIgnitionMapId(std::int32_t model, bool mapVariant) {
  if (model == EcuModelQVIREN) return miIgnitionMap;
  return mapVariant ? miFuelMap : miFuelMapTps;
}

std::optional<std::size_t> MapEditorSlot(std::uint8_t mapId) {
  // Bit 7 is masked off, so ids that differ only in it share a slot. For example, 0x85 and 0x05
  // both give slot 5 when 5 is below kMapIdCount.
  const std::size_t slot = mapId & 127u;
  if (slot >= static_cast<std::size_t>(kMapIdCount)) return std::nullopt;
  return slot;
}

// --- Pull-ups ---

namespace {

std::string_view Trim(std::string_view s) {
  const auto notBlank = [](char ch) { return ch != ' ' && ch != '\t'; };
  while (!s.empty() && !notBlank(s.front())) s.remove_prefix(1);
  while (!s.empty() && !notBlank(s.back())) s.remove_suffix(1);
  return s;
}

// Decimal number with '.' or ',' as the decimal point, whatever the process
// locale; nothing else around it.
double ParseKiloOhm(std::string_view field) {
  std::string text(field);
  // Both separators are normalised, so "4,7" reads as 4.7. std::from_chars ignores the locale and
  // rejects a leading '+', so one '+' is skipped.
  std::replace(text.begin(), text.end(), ',', '.');
  double v = 0;
  const char* first = text.data();
  const char* last = first + text.size();
  if (!text.empty() && *first == '+') ++first;
  const auto [ptr, ec] = std::from_chars(first, last, v);
  // The whole field must be consumed and be finite. "4.7k" stops early, and "inf" parses but is
  // not finite, so both raise.
  if (first == last || ec != std::errc() || ptr != last || !std::isfinite(v)) {
    throw EConvertError("'" + std::string(field) + "' is not a valid floating point value");
  }
  return v;
}

}  // namespace

std::vector<double> ParsePullups(std::string_view text) {
  std::vector<double> out;
  // Only a fully empty text gives an empty list. A text of blanks gives {0}, and "4.7;" gives
  // {0.001/4.7, 0}.
  if (text.empty()) return out;
  for (;;) {
    const std::size_t sep = text.find(';');
    const std::string_view field = Trim(text.substr(0, sep));
    if (field.empty()) {
      out.push_back(0);
    } else {
      const double kOhm = ParseKiloOhm(field);
      const double g = 0.001 / kOhm;
      // The conductance is kept as a 32-bit float: it must be a positive
      // number there too.
      if (!(kOhm > 0) || !(g <= std::numeric_limits<float>::max())) {
        throw Exception(std::string(MainTexts::PullupNotPositive));
      }
      out.push_back(g);
    }
    if (sep == std::string_view::npos) break;
    text.remove_prefix(sep + 1);
  }
  return out;
}

}  // namespace ruz
