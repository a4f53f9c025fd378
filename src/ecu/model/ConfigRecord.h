#pragma once

// The burn record the controller sends with 0x28 and the ECU hands back in
// its 0x32 reply, and the identity line's firmware version.

#include <chrono>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/Guid.h"

namespace ruz {

constexpr std::uint32_t kBurnRecordMagic = 679322;  // 0x000A5D9A
// Longest description a burn record carries.
constexpr std::size_t kBurnDescriptionMax = 40;

// What a 0x32 reply held. A field the reply did not carry stays empty.
struct TConfigReply {
  bool MagicRead = false;  // present and 679322
  std::optional<Guid> IdA;
  bool CountRead = false;  // the count field came, whether or not its values did
  std::optional<std::vector<float>> Conductances;  // S, one per input record
  std::optional<Guid> IdB;
  std::optional<Guid> IdC;
  std::optional<double> TimeStamp;         // days since 1899-12-30
  std::optional<std::string> Description;  // as stored (Windows-1252 bytes)
};

// Parses the L bytes that follow the reply's length word. A field is taken
// only when its whole size remains (the magic when more than its size
// remains); the first one that does not fit, and a wrong magic, end the
// parse. Never reads outside body.
TConfigReply ParseConfigReply(std::span<const std::uint8_t> body);

// The fields of a burn record after its length word.
struct TBurnRecordFields {
  Guid IdA;
  bool Full = false;  // models other than 8: everything below too
  std::vector<float> Conductances;
  Guid IdB;
  Guid IdC;
  double TimeStamp = 0;
  std::string Description;  // cut to kBurnDescriptionMax bytes
};

// The whole record: the length word (bigEndian: ECU order of models below
// 5), the fields, and a pad byte (= the description length) when the
// record would be odd.
std::vector<std::uint8_t> EncodeBurnRecord(const TBurnRecordFields& fields, bool bigEndian);

// "R" followed by d.dd after the six-character prefix gives d*100+dd; 0
// when fewer than three characters follow the R or there is no R.
std::int32_t FirmwareVersionOf(std::string_view identityLine);

// Days since 1899-12-30 with the time of day (ms since midnight) as the
// fraction.
double DayCount(std::chrono::year_month_day date, std::int64_t msOfDay);
// The local date and time now, as DayCount gives it.
double LocalDayCountNow();

}  // namespace ruz
