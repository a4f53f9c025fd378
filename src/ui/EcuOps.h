#pragma once

// The controller operations that the main window calls beyond the core ones
// (live texts, configuration flags, burn, parameters, sync setup, pull-ups). They reach TController
// with the work on configuration, live data, the engine model and the encoders; until an operation
// is there, its stand-in below says so: a command raises "Not implemented", a query gives the
// neutral answer. Each forwards as soon as the controller has it.

#include <cstdint>
#include <string>
#include <vector>

#include "base/Exception.h"
#include "ecu/TController.h"
#include "ui/MainWindowCore.h"
#include "ui/UserPrompts.h"

namespace ruz::ecuops {

[[noreturn]] inline void NotImplemented() { throw Exception("Not implemented"); }

template <class C = TController>
std::string ChannelText(C& c, std::uint8_t channel, std::uint8_t unit) {
  if constexpr (requires(std::string s) { c.GetChannelText(channel, unit, s); }) {
    std::string text;
    c.GetChannelText(channel, unit, text);
    return text;
  } else if constexpr (requires { std::string(c.GetChannelText(channel, unit)); }) {
    return std::string(c.GetChannelText(channel, unit));
  } else {
    // Without the live channels the run state is all there is to show.
    if (channel == 1) {
      const float v = c.GetChannelValue(1);
      const auto s = static_cast<std::size_t>(v);
      if (v >= 0 && v < static_cast<float>(RunStateNames.size()))
        return std::string(RunStateNames[s]);
    }
    return {};
  }
}

template <class C = TController>
bool Burned(C& c) {
  if constexpr (requires { bool(c.Burned()); })
    return c.Burned();
  else
    return false;
}

template <class C = TController>
void Burn(C& c) {
  if constexpr (requires { c.Burn(); })
    c.Burn();
  else
    NotImplemented();
}

template <class C = TController>
void ReadParamWords(C& c) {
  if constexpr (requires { c.ReadParamWords(); }) c.ReadParamWords();
}

template <class C = TController>
void ValidateProgram(C& c) {
  if constexpr (requires { c.ValidateProgram(); }) c.ValidateProgram();
}

template <class C = TController>
void DownloadProgram(C& c) {
  if constexpr (requires { c.DownloadProgram(); })
    c.DownloadProgram();
  else
    NotImplemented();
}

template <class C = TController>
void SetupSync(C& c) {
  // Sends nothing on the QVIREN unit; only other models need it.
  if constexpr (requires { c.SetupSync(); })
    c.SetupSync();
  else if (c.GetModel() != EcuModelQVIREN)
    NotImplemented();
}

template <class C = TController>
void SetPullups(C& c, const std::vector<double>& conductances) {
  if constexpr (requires { c.SetPullups(conductances); })
    c.SetPullups(conductances);
  else
    NotImplemented();
}

// The configuration read's flags; true (nothing differs) until it reports them.
template <class C = TController>
bool ConfigSameAsFile(C& c) {
  if constexpr (requires { bool(c.ConfigSameAsFile()); })
    return c.ConfigSameAsFile();
  else
    return true;
}

template <class C = TController>
bool AdjustmentsSame(C& c) {
  if constexpr (requires { bool(c.AdjustmentsSame()); })
    return c.AdjustmentsSame();
  else
    return true;
}

// Whether to burn: an ECU that holds the current settings already is burned
// again only when the user confirms.
template <class C = TController>
bool BurnConfirmed(C& c, IUserPrompts& prompts) {
  return !Burned(c) || prompts.Confirm(std::string(MainTexts::BurnAgain));
}

}  // namespace ruz::ecuops
