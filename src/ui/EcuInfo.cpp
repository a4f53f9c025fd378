/*
 * Builds the ECU information window's text from a snapshot of the controller. EcuInfoSourceOf
 * copies what the text needs into a TEcuInfoSource, and the rest works only on that copy.
 * BuildEcuInfoLines turns it into memo paragraphs with inline formatting codes, removing control
 * bytes from texts that come from the ECU or the channel, and writes the load time through
 * DayCountParts and either the caller's formatter or IsoDateTimeText. BuildEcuInfoText joins those
 * paragraphs into one string.
 */
#include "ui/EcuInfo.h"

#include <chrono>
#include <cmath>
#include <cstdio>

#include "base/Rounding.h"
#include "controls/memo/MemoSupport.h"
#include "ecu/link/TController.h"

namespace ruz {

namespace {

constexpr std::int64_t kMsPerDay = 86400000;
// 0001-01-01 and the day after 9999-12-31, counted from 1899-12-30.
constexpr double kFirstDay = -693593;
constexpr double kPastLastDay = 2958466;

std::string Str(std::string_view s) { return std::string(s); }

// Puts the same code before and after the text: code c and "ab" give c, 'a', 'b', c.
std::string Enclosed(char code, std::string_view text) {
  std::string out(1, code);
  out += text;
  out += code;
  return out;
}

}  // namespace

TEcuInfoSource EcuInfoSourceOf(const TController& controller) {
  TEcuInfoSource s;
  s.IdentityLine = controller.GetIdentityLine();
  // PortName stays empty when the controller has no channel.
  if (const ICommChannelPtr& channel = controller.GetChannel()) s.PortName = channel->GetPortName();
  s.ConfigSameAsFile = controller.ConfigSameAsFile();
  s.MatchB = controller.GetMatch(1);
  s.MatchC = controller.GetMatch(2);
  s.Description = controller.BurnDescription();
  s.TimeStamp = controller.BurnTimeStamp();
  s.Burned = controller.Burned();
  return s;
}

std::string WithoutControls(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (const char ch : text) {
    const auto b = static_cast<unsigned char>(ch);
    // Bytes from 0x80 up pass unchanged, so multi-byte UTF-8 sequences stay whole; only bytes
    // below 0x20 and 0x7F go.
    if (b >= 0x20 && b != 0x7F) out += ch;
  }
  return out;
}

std::optional<TDateTimeParts> DayCountParts(double dayCount) {
  using namespace std::chrono;
  // NaN, infinities and counts outside the years 1 to 9999 are refused here, before any conversion
  // to an integer.
  if (!std::isfinite(dayCount) || dayCount < kFirstDay || dayCount >= kPastLastDay) return {};
  // The whole days count towards zero; the fraction is the time of day on
  // that date whatever the sign.
  auto day = TruncChecked<std::int64_t>(dayCount);
  // Example: -1.25 truncates to day -1, and the fraction 0.25 gives 21600000 ms, so the result is
  // 1899-12-29 06:00:00.
  auto ms = RoundHalfEven<std::int64_t>(std::abs(dayCount - static_cast<double>(day)) *
                                        static_cast<double>(kMsPerDay));
  // Rounding to the millisecond can reach a whole day, as with a fraction of 0.9999999999; that
  // becomes midnight of the next date.
  if (ms >= kMsPerDay) {
    ms -= kMsPerDay;
    ++day;
  }
  const year_month_day date{sys_days{year{1899} / December / 30} + days{day}};
  TDateTimeParts parts;
  parts.Year = static_cast<int>(date.year());
  // That carry can move the last accepted day into the year 10000, which is refused like any count
  // past the range.
  if (parts.Year > 9999) return {};
  parts.Month = static_cast<std::int32_t>(static_cast<unsigned>(date.month()));
  parts.Day = static_cast<std::int32_t>(static_cast<unsigned>(date.day()));
  // Only an exact midnight after rounding drops the time, so 0.5 shows 12:00:00 and 2.0 shows the
  // date alone.
  parts.HasTime = ms != 0;
  const auto secs = ms / 1000;
  parts.Hour = static_cast<std::int32_t>(secs / 3600);
  parts.Minute = static_cast<std::int32_t>(secs / 60 % 60);
  parts.Second = static_cast<std::int32_t>(secs % 60);
  return parts;
}

std::string IsoDateTimeText(const TDateTimeParts& parts) {
  char buf[48];
  int n = std::snprintf(buf, sizeof buf, "%04d-%02d-%02d", parts.Year, parts.Month, parts.Day);
  if (parts.HasTime)
    n += std::snprintf(buf + n, sizeof buf - static_cast<std::size_t>(n), " %02d:%02d:%02d",
                       parts.Hour, parts.Minute, parts.Second);
  return std::string(buf, static_cast<std::size_t>(n));
}

std::optional<std::string> FormatDayCount(double dayCount, const TDateTimeText& text) {
  const std::optional<TDateTimeParts> parts = DayCountParts(dayCount);
  if (!parts) return {};
  // An empty formatter falls back to IsoDateTimeText.
  return text ? text(*parts) : IsoDateTimeText(*parts);
}

std::vector<std::string> BuildEcuInfoLines(const TEcuInfoSource& source,
                                           const TDateTimeText& dateTime) {
  namespace T = EcuInfoTexts;
  std::vector<std::string> lines;
  lines.push_back(WithoutControls(source.IdentityLine) + Str(T::On) +
                  WithoutControls(source.PortName));
  lines.emplace_back();

  // An invalid date is not shown at all, like no date.
  const std::optional<std::string> stamp =
      source.TimeStamp != 0 ? FormatDayCount(source.TimeStamp, dateTime) : std::nullopt;
  // Adds the heading, the date and a blank paragraph, or nothing when there is no stamp.
  const auto addStamp = [&] {
    if (!stamp) return;
    lines.push_back(Str(T::LastLoaded));
    lines.push_back(*stamp);
    lines.emplace_back();
  };

  // When the configuration differs, the text ends after the source file and the stamp; the
  // adjustment and burn lines are left out.
  if (!source.ConfigSameAsFile) {
    lines.push_back(Enclosed(kCodeHighlight, T::Differs));
    lines.emplace_back();
    const std::string description = WithoutControls(source.Description);
    if (!description.empty()) {
      lines.push_back(Str(T::ComesFromFile));
      lines.push_back(Enclosed(kCodeAltFont, description));
    } else {
      lines.push_back(Str(T::NoFileInfo));
    }
    lines.emplace_back();
    addStamp();
    return lines;
  }

  lines.push_back(Str(T::Same));
  lines.emplace_back();
  addStamp();
  lines.emplace_back();
  // The bold "not the same" line appears when either match flag is false.
  if (!source.MatchB || !source.MatchC)
    lines.push_back(Str(T::Adjustments) + Enclosed(kCodeBold, T::NotTheSame) +
                    Str(T::AsCurrentFile));
  lines.push_back(Str(source.Burned ? T::Burned : T::NotBurned));
  return lines;
}

std::string BuildEcuInfoText(const TEcuInfoSource& source, const TDateTimeText& dateTime) {
  std::string text;
  const std::vector<std::string> lines = BuildEcuInfoLines(source, dateTime);
  for (std::size_t i = 0; i < lines.size(); ++i) {
    // Paragraphs are separated by CR LF, with none after the last.
    if (i > 0) text += "\r\n";
    text += lines[i];
  }
  return text;
}

}  // namespace ruz
