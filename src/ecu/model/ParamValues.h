#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "ecu/model/EngineSetup.h"

namespace ruz {

// 2^23 / 60 000 000: timer ticks of one microsecond scaled to the ECU's
// reciprocal time base.
constexpr double kTimerScale = 8388608.0 / 60000000.0;

// The rtb factor: rtb words per rpm for a timer tick in microseconds,
// halved on a four-stroke engine (two revolutions per cycle).
double RtbFactor(double tickUs, bool fourStroke);

// Rounded half to even and kept to the low 16 bits. A value that is not
// finite or does not fit 64 bits raises ERoundError: that is a division by
// zero in the configuration, never a word for the ECU.
std::uint16_t RoundWord(double x);
// Rounded half to even and held within 0..65535 (speed words, where a wrap
// would turn a negative speed into a near-infinite one). Raises like
// RoundWord for a value that is not finite.
std::uint16_t RoundSpeedWord(double x);

// Bits of the ignition unit's flag word, its piIgnitionAdvance parameter.
constexpr std::uint16_t kFlagSidestand = 1;
constexpr std::uint16_t kFlagHotWire = 2;
constexpr std::uint16_t kFlagTpsMapped = 4;
constexpr std::uint16_t kFlagAltCutoff = 8;

// The ranges of the configuration's speed fields (rpm). The ECU holds only
// what was written through them (or its stock 10500 and +500), so words
// that decode outside them are a garbled reply, not its setting: shown
// clamped, they would be written back and burned.
inline constexpr double kCutoffMinRpm = 2000;
inline constexpr double kCutoffMaxRpm = 20000;
inline constexpr double kHardCutoffMaxIncrementRpm = 5000;

// Whether decoded cut-off speeds lie within those ranges, as the fields
// round them: soft and (when the alternate cut-off is on) alternate within
// the speed range, hard from soft up to soft plus the largest increment.
// Nothing that is not a number lies within them.
bool CutoffsWithinFields(double soft, double hard, bool altEnabled, double alt);

// The words of the ignition unit (model 8) for the listed parameter ids.
std::vector<std::uint16_t> Model8ParameterWords(std::span<const std::int32_t> ids,
                                                const TEngineSetup& setup, float syncOffset,
                                                double rtbFactor);

}  // namespace ruz
