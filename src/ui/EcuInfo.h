#pragma once

// The ECU information window's text without a display: what the window
// tells about the ECU online, built from the controller as a snapshot, with
// the memo's in-text formatting codes.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ruz {

class TController;

namespace EcuInfoTexts {
constexpr std::string_view Caption = "Brintel - Ecu info";
constexpr std::string_view Close = "Close";
constexpr std::string_view On = " on ";
constexpr std::string_view Differs = "Ecu configuration differs from file configuration";
constexpr std::string_view ComesFromFile = "Ecu configuration comes from file";
constexpr std::string_view NoFileInfo = "No file information retrieved from Ecu";
constexpr std::string_view LastLoaded = "Ecu configuration/adjustments were last loaded on";
constexpr std::string_view Same = "Ecu configuration is same as current file configuration";
constexpr std::string_view Adjustments = "Ecu adjustments";
constexpr std::string_view NotTheSame = " are not the same";
constexpr std::string_view AsCurrentFile = " as current file";
constexpr std::string_view Burned = "Current Ecu adjustments are permanent (burned)";
constexpr std::string_view NotBurned = "Current Ecu adjustments are not permanent (not burned)";
}  // namespace EcuInfoTexts

// Background of the window, 0xRRGGBB.
constexpr std::uint32_t kEcuInfoColour = 0x67A4FE;
// Client size as designed, in pixels.
constexpr std::int32_t kEcuInfoDesignWidth = 406;
constexpr std::int32_t kEcuInfoDesignHeight = 309;

// What the text reads of the controller.
struct TEcuInfoSource {
  std::string IdentityLine;
  std::string PortName;  // empty without a channel
  bool ConfigSameAsFile = false;
  bool MatchB = false;
  bool MatchC = false;
  std::string Description;  // UTF-8
  double TimeStamp = 0;     // days since 1899-12-30, 0: none
  bool Burned = false;
};

// A date, and its time of day unless that is exactly midnight (to the
// millisecond).
struct TDateTimeParts {
  std::int32_t Year = 1;
  std::int32_t Month = 1;
  std::int32_t Day = 1;
  std::int32_t Hour = 0;
  std::int32_t Minute = 0;
  std::int32_t Second = 0;
  bool HasTime = false;
  bool operator==(const TDateTimeParts&) const = default;
};
// How a date and time is written; the window writes them in the user's
// locale, which the core does not know.
using TDateTimeText = std::function<std::string(const TDateTimeParts&)>;

// A date and time given in days since 1899-12-30, the time of day as the
// fraction. Nothing for a value that is no date of the years 1 to 9999.
std::optional<TDateTimeParts> DayCountParts(double dayCount);
// "YYYY-MM-DD hh:mm:ss", or "YYYY-MM-DD" without a time.
std::string IsoDateTimeText(const TDateTimeParts& parts);
// The day count written by text (IsoDateTimeText when empty).
std::optional<std::string> FormatDayCount(double dayCount, const TDateTimeText& text = {});

// GUI thread (the controller's thread).
TEcuInfoSource EcuInfoSourceOf(const TController& controller);

// The memo's paragraphs in order, formatting codes inline. Texts that come
// from the ECU or the channel carry no control bytes: a stray formatting
// code would restyle the lines after it, a line break would split them.
// The load time is written by dateTime (IsoDateTimeText when empty).
std::vector<std::string> BuildEcuInfoLines(const TEcuInfoSource& source,
                                           const TDateTimeText& dateTime = {});
// The paragraphs joined with the memo's line break.
std::string BuildEcuInfoText(const TEcuInfoSource& source, const TDateTimeText& dateTime = {});

// Control bytes (below 0x20 and 0x7F) removed.
std::string WithoutControls(std::string_view text);

}  // namespace ruz
