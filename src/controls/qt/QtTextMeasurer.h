#pragma once

#include <QFont>
#include <QFontMetrics>
#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "controls/MemoSupport.h"

namespace ruz {

// Widths in the memo's two fonts; a style's bits 0-3 switch the font's own
// bold, italic, underline and strike-out (so code-bold text in a bold font
// shows regular), bit 5 picks the alternate font, bit 4 changes nothing.
// GUI thread only.
class TQtTextMeasurer final : public ITextMeasurer {
 public:
  void SetFonts(const QFont& font, const QFont& alt);
  QFont FontFor(uint8_t style) const;
  const QFontMetrics& Metrics(uint8_t style) const;
  int32_t TextExtent(std::string_view text, uint8_t style) const override;
  int32_t AverageCharWidth() const override;
  // Long runs are measured in the pieces they are drawn in.
  void SetChunk(int32_t chunk);

 private:
  static constexpr size_t kCachedLength = 24;     // words; longer runs are measured each time
  static constexpr size_t kCacheEntries = 32768;  // then the cache starts afresh

  QFont font_;
  int32_t chunk_ = kUnmeasuredChunk;
  QFont alt_;
  // Filled on first use per font.
  mutable std::array<std::optional<QFontMetrics>, 64> metrics_;
  // Shaping text is costly and formatting measures the same words again and
  // again: widths of short runs by font style byte and text, in one open
  // table (a lookup allocates nothing and touches one or two cache lines).
  struct Slot {
    std::array<uint64_t, 3> key{};  // the text, zero-padded
    uint32_t hash = 0;              // 0: empty
    int32_t width = 0;
    uint16_t tag = 0;  // style << 8 | length
  };
  mutable std::vector<Slot> slots_;  // a power of two, at most half full
  mutable size_t used_ = 0;
  void Grow() const;
};

}  // namespace ruz
