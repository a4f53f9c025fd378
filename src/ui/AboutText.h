#pragma once

// The about box's texts without a display: the version label and the
// version history with the memo's in-text formatting codes.

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace ruz {

namespace AboutTexts {
constexpr std::string_view Caption = "Zorvo Brintel - About";
constexpr std::string_view Product = "Brintel Jr";
constexpr std::string_view Close = "Close";
}  // namespace AboutTexts

// Background of the box and of its product panel, 0xRRGGBB.
constexpr std::uint32_t kAboutColour = 0xBCE7E4;
constexpr std::uint32_t kAboutPanelColour = 0x67A4FE;
// Client size as designed, in pixels.
constexpr std::int32_t kAboutDesignWidth = 396;
constexpr std::int32_t kAboutDesignHeight = 338;

// One release of the history.
struct TReleaseNote {
  std::string_view Version;
  std::string_view Date;  // as released; empty where it is not known
  std::vector<std::string_view> Changes;
};

// "Version " and the program's version.
std::string AboutVersionLabel();
// The program's releases, newest first.
std::span<const TReleaseNote> ReleaseHistory();
// Whether a line of the history fits the width it is shown in.
using HistoryLineFits = std::function<bool(std::string_view)>;

// The memo's paragraphs: for each release a heading (version and date) in
// bold italic, then its changes indented. With fits, a change too long for
// one line goes on in further paragraphs indented as its first: the memo's
// own wrapping would start them at the margin.
std::vector<std::string> BuildHistoryLines(std::span<const TReleaseNote> history,
                                           const HistoryLineFits& fits = {});
// The paragraphs joined with the memo's line break.
std::string BuildHistoryText(std::span<const TReleaseNote> history,
                             const HistoryLineFits& fits = {});

}  // namespace ruz
