#pragma once

#include <QFont>
#include <QFontMetrics>
#include <QFontMetricsF>
#include <array>
#include <climits>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "controls/memo/MemoSupport.h"

namespace ruz {

// Widths in the memo's two fonts; a style's bits 0-3 switch the font's own
// bold, italic, underline and strike-out (so code-bold text in a bold font
// shows regular), bit 5 picks the alternate font, bit 4 changes nothing.
// GUI thread only.
class TQtTextMeasurer final : public ITextMeasurer {
 public:
  void SetFonts(const QFont& font, const QFont& alt);
  QFont FontFor(std::uint8_t style) const;
  const QFontMetrics& Metrics(std::uint8_t style) const;
  std::int32_t TextExtent(std::string_view text, std::uint8_t style) const override;
  std::int32_t AverageCharWidth() const override;
  std::int64_t RunAdvance(std::string_view text, std::uint8_t style) const override;
  void RunPositions(std::string_view text, std::uint8_t style,
                    std::vector<std::int64_t>& at) const override;
  std::int64_t JoinAdvance(std::string_view before, std::string_view after,
                           std::uint8_t style) const override;

 private:
  static constexpr size_t kCachedLength = 24;  // bytes; longer runs are summed from parts
  // Then the cache starts afresh. Its table (twice as many slots of 32
  // bytes) stays within the core's own cache: a text of many distinct
  // words (numbered lines) would otherwise make every lookup of a common
  // word a miss to main memory.
  static constexpr size_t kCacheEntries = 8192;

  QFont font_;
  QFont alt_;
  // Filled on first use per font.
  mutable std::array<std::optional<QFontMetrics>, 64> metrics_;
  mutable std::array<std::optional<QFontMetricsF>, 64> metricsF_;
  const QFontMetricsF& MetricsF(std::uint8_t style) const;
  // Shaping text is costly and formatting measures the same words again and
  // again: widths of short runs by font style byte and text, in one open
  // table (a lookup allocates nothing and touches one cache line).
  struct alignas(32) Slot {
    std::array<std::uint64_t, 3> key{};  // the text, zero-padded
    std::int32_t advance = 0;            // 1/kSubPixels pixel
    std::uint16_t tag = 0;               // style << 8 | length; 0: empty
  };
  mutable std::vector<Slot> slots_;  // a power of two, at most half full
  mutable size_t used_ = 0;
  void Grow() const;
  // The advance of at most kCachedLength bytes, measured once.
  std::int64_t Short(std::string_view text, std::uint8_t style) const;
  // Whether the text's advance is the sum of its characters' and of what
  // each pair of them changes.
  static bool Additive(std::string_view text);
  // A miss: measures the text and keeps its advance.
  std::int64_t ShortMeasured(std::string_view text, const std::array<std::uint64_t, 3>& key,
                             std::uint16_t tag, std::uint32_t hash) const;
  // Shapes the text: what a cache miss costs.
  std::int64_t Measure(std::string_view text, std::uint8_t style) const;
  mutable QString buffer_;  // the text measured last, kept for its capacity
  // Where the part of a long run that starts at i ends.
  static size_t PartEnd(std::string_view text, size_t i);
  // A join not in the table: measured, and kept there when both are ASCII.
  std::int64_t JoinMeasured(std::string_view before, std::string_view after,
                            std::uint8_t style) const;
  // What joining the characters before and at `at` into one run changes.
  std::int64_t Join(std::string_view text, size_t at, std::uint8_t style) const;
  // Joins of two ASCII characters by font style, filled on first use: every
  // word of a line meets a space on each side. kNoJoin: not measured yet.
  static constexpr std::int32_t kNoJoin = INT32_MIN;
  mutable std::array<std::vector<std::int32_t>, 64> joins_;
};

}  // namespace ruz
