/*
 * Lays out one display line of a paragraph as pieces (style codes, tabs, text runs and stretching
 * spaces), each with a start x and a width in sub-pixels. Layout sets the start x from the
 * alignment, or widens stretching spaces when justifying. XAt, CharWidthAt and OffsetAt then map
 * between byte offsets and x using only those pieces. Layout must run before any query, since it
 * sets the measurer and text they read.
 */
#include "controls/memo/LineLayout.h"

#include <algorithm>

#include "controls/memo/LineFormatter.h"
#include "controls/memo/StyledMemoModel.h"

namespace ruz {

namespace {

// Rounds toward negative infinity: -7 / 2 gives q = -3 and a nonzero remainder with differing
// signs, so -4; a tab left of the margin still steps to the next stop.
std::int64_t FloorDiv64(std::int64_t a, std::int64_t b) {
  const std::int64_t q = a / b;
  return (a % b != 0 && (a < 0) != (b < 0)) ? q - 1 : q;
}

}  // namespace

void TLineLayout::Layout(const TStyledMemoModel& m, const ParInfo& par, const LineInfo& line) {
  meas_ = &m.Measurer();
  text_ = par.View();
  pieces_.clear();
  const auto n = static_cast<std::int32_t>(text_.size());
  stop_ = std::clamp(line.stop, 0, n);
  const std::int32_t from = std::clamp(line.start, 0, stop_);

  // Where the line starts, and how its stretching spaces widen.
  const std::int32_t free = m.ClientWidth - m.RightMargin - line.width - m.LeftMargin;
  // free is the room left beside the line's width; it is negative when the line is wider than the
  // client area, so right or centred lines then start left of the margin.
  std::int32_t lx = m.LeftMargin;
  std::int32_t spaces = 0, extra = 0, remainder = 0;
  if (m.Justified && line.stretchCount > 0) {
    spaces = line.stretchCount;
    if (free > 0) {
      extra = free / spaces;
      remainder = free % spaces;
    }
  } else if (m.Alignment == TAlignment::taRightJustify) {
    lx += free;
  } else if (m.Alignment == TAlignment::taCenter) {
    lx += free / 2;
  }
  // Spreads the remainder over the stretching spaces: with free 10 and 3 spaces, extra is 3 and
  // remainder 1; acc goes 1, 2, 3, then 4 > 3, so only the third space gets 4, and the total is
  // 10.
  std::int32_t acc = spaces / 2;
  start_ = std::int64_t{lx} * kSubPixels;

  // A positive TabStops counts average character widths, a negative one gives pixels; zero leaves
  // tabs at zero width.
  const std::int64_t tabStep =
      (m.TabStops > 0 ? std::int64_t{m.TabStops} * m.Measurer().AverageCharWidth()
                      : -std::int64_t{m.TabStops}) *
      kSubPixels;
  const bool codes = m.StaticFormat();
  const std::int32_t chunk = std::max(m.ExtentChunk, 1);
  const std::vector<DynInfo>* states = par.extra ? &par.extra->dynInfos : nullptr;
  const DynInfo* state = &GetStartState(par);
  size_t next = 0;  // the first state record not yet in force
  std::uint8_t style = line.startStyle;
  std::int64_t x = start_;
  std::int32_t i = from;
  while (i < stop_) {
    // Moves to the last state record at or before i; stateEnd keeps a text run from crossing the
    // next state change.
    while (states && next < states->size() && (*states)[next].offset <= i)
      state = &(*states)[next++];
    const std::int32_t stateEnd =
        states && next < states->size() ? std::min((*states)[next].offset, stop_) : stop_;
    TLinePiece p;
    p.start = i;
    p.x = x;
    p.state = state;
    const char c = text_[static_cast<size_t>(i)];
    if (codes && IsStyleCode(c)) {
      p.kind = TLinePiece::Kind::Code;
      p.stop = i + 1;
      p.style = ShownStyle(style, state);
      ApplyCodeToStyle(style, c);
    } else if (c == '\t') {
      p.kind = TLinePiece::Kind::Tab;
      p.stop = i + 1;
      p.style = ShownStyle(style, state);
      if (tabStep > 0) {
        const std::int64_t rel = x - std::int64_t{m.LeftMargin} * kSubPixels;
        // Width to the next stop measured from the left margin: with tabStep 32 and rel 40, (1 +
        // 1) * 32 - 40 = 24.
        p.width = (FloorDiv64(rel, tabStep) + 1) * tabStep - rel;
      }
    } else {
      p.style = ShownStyle(style, state);
      auto stretching = [&](std::int32_t k) {
        return spaces > 0 && k >= line.stretchStart && text_[static_cast<size_t>(k)] == ' ';
      };
      std::int32_t j = i + 1;
      // A stretching space is a piece of its own, so that only its width grows.
      if (stretching(i)) {
        p.stretch = true;
      } else {
        while (j < stateEnd) {
          const char d = text_[static_cast<size_t>(j)];
          if (d == '\t' || (codes && IsStyleCode(d)) || stretching(j)) break;
          ++j;
        }
        // Long runs are measured and drawn in pieces of the chunk length.
        j = i + static_cast<std::int32_t>(NextChunk(
                    text_.substr(static_cast<size_t>(i), static_cast<size_t>(j - i)), chunk));
      }
      while (j < stop_ && IsUtf8Continuation(text_[static_cast<size_t>(j)])) ++j;
      // The stop was moved past any UTF-8 continuation bytes, so a chunk cut never splits a
      // character.
      p.stop = j;
      p.width = meas_->RunAdvance(text_.substr(static_cast<size_t>(i), static_cast<size_t>(j - i)),
                                  p.style);
      if (p.stretch) {
        std::int32_t add = extra;
        acc += remainder;
        if (acc > spaces) {
          ++add;
          acc -= spaces;
        }
        p.width += std::int64_t{add} * kSubPixels;
      }
    }
    x += p.width;
    i = p.stop;
    pieces_.push_back(p);
  }
  end_ = x;
}

void TLineLayout::Positions(const TLinePiece& p, std::vector<std::int64_t>& at) const {
  const auto len = static_cast<size_t>(p.stop - p.start);
  // Tabs, codes, stretching spaces and one-byte pieces have no inner positions: every inner offset
  // maps to the piece's x.
  if (p.kind != TLinePiece::Kind::Text || p.stretch || len == 1) {
    at.assign(len + 1, p.x);
    at[len] = p.x + p.width;
    return;
  }
  meas_->RunPositions(text_.substr(static_cast<size_t>(p.start), len), p.style, at);
  for (std::int64_t& v : at) v += p.x;
  // The run's end as it was laid out.
  at[len] = p.x + p.width;
}

namespace {

// The last piece starting at or before offset; callers first check that offset is not before the
// first piece.
size_t PieceAt(const std::vector<TLinePiece>& pieces, std::int32_t offset) {
  const auto it = std::upper_bound(pieces.begin(), pieces.end(), offset,
                                   [](std::int32_t o, const TLinePiece& p) { return o < p.start; });
  return static_cast<size_t>(it - pieces.begin()) - 1;
}

}  // namespace

std::int64_t TLineLayout::XAt(std::int32_t offset) const {
  if (pieces_.empty() || offset <= pieces_.front().start) return start_;
  if (offset >= stop_) return end_;
  const TLinePiece& p = pieces_[PieceAt(pieces_, offset)];
  if (offset == p.start) return p.x;
  Positions(p, scratch_);
  return scratch_[static_cast<size_t>(offset - p.start)];
}

std::int64_t TLineLayout::CharWidthAt(std::int32_t offset) const {
  if (pieces_.empty() || offset < pieces_.front().start || offset >= stop_) return 0;
  const TLinePiece& p = pieces_[PieceAt(pieces_, offset)];
  Positions(p, scratch_);
  auto k = static_cast<size_t>(offset - p.start);
  // The width spans the whole UTF-8 sequence that starts at offset.
  const std::int64_t left = scratch_[k];
  for (++k; k + 1 < scratch_.size() && IsUtf8Continuation(text_[static_cast<size_t>(p.start) + k]);)
    ++k;
  return scratch_[k] - left;
}

std::int32_t TLineLayout::OffsetAt(std::int32_t x) const {
  for (const TLinePiece& p : pieces_) {
    // Every character of a piece that ends left of x is passed.
    if (PixelsOf(p.x + p.width) <= x) continue;
    Positions(p, scratch_);
    const auto len = static_cast<size_t>(p.stop - p.start);
    for (size_t k = 0; k < len;) {
      size_t e = k + 1;
      while (e < len && IsUtf8Continuation(text_[static_cast<size_t>(p.start) + e])) ++e;
      const std::int32_t left = PixelsOf(scratch_[k]);
      const std::int32_t right = PixelsOf(scratch_[e]);
      // Returns the first character whose midpoint lies right of x, so x in a character's left
      // half lands before it; past every piece the result is stop_.
      if (left + (right - left) / 2 > x) return p.start + static_cast<std::int32_t>(k);
      k = e;
    }
  }
  return stop_;
}

}  // namespace ruz
