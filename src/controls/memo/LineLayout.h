#pragma once

// Where the characters of one display line stand, as painting draws them:
// the line is cut into runs at codes, tabs, style and highlighter-state
// changes and stretching spaces, and each run is measured whole, so the
// caret, clicks and selection edges meet the drawn glyphs however long the
// line. GUI thread only.

#include <cstdint>
#include <string_view>
#include <vector>

#include "controls/memo/MemoSupport.h"

namespace ruz {

class TStyledMemoModel;

struct TLinePiece {
  enum class Kind : std::uint8_t { Text, Tab, Code };
  Kind kind = Kind::Text;
  std::int32_t start = 0;  // paragraph offsets
  std::int32_t stop = 0;
  std::int64_t x = 0;      // text coordinates (LeftOrigin not applied), 1/kSubPixels pixel
  std::int64_t width = 0;  // 1/kSubPixels pixel
  std::uint8_t style = 0;  // the style the run shows in
  const DynInfo* state = nullptr;
  bool stretch = false;  // a stretching space of a justified line
};

class TLineLayout {
 public:
  // The text, states and line stay valid while the layout is used.
  void Layout(const TStyledMemoModel& m, const ParInfo& par, const LineInfo& line);

  const std::vector<TLinePiece>& Pieces() const { return pieces_; }
  std::string_view Text() const { return text_; }
  std::int64_t Start() const { return start_; }
  std::int64_t End() const { return end_; }
  // x where the character at offset begins; offsets from the line's stop on
  // give End().
  std::int64_t XAt(std::int32_t offset) const;
  // Width of the character at offset; 0 at and past the stop.
  std::int64_t CharWidthAt(std::int32_t offset) const;
  // The offset of the character boundary nearest to pixel x (text
  // coordinates): a character is passed when x reaches its middle.
  std::int32_t OffsetAt(std::int32_t x) const;
  // Where each byte of the piece begins (the piece's stop included), in
  // text coordinates.
  void Positions(const TLinePiece& piece, std::vector<std::int64_t>& at) const;

 private:
  const ITextMeasurer* meas_ = nullptr;
  std::string_view text_;
  std::int32_t stop_ = 0;
  std::int64_t start_ = 0;
  std::int64_t end_ = 0;
  std::vector<TLinePiece> pieces_;
  mutable std::vector<std::int64_t> scratch_;
};

}  // namespace ruz
