#pragma once

// The memo's text store: one ParInfo per paragraph in fixed-size chunks, so
// records never move when the list grows and a huge text never needs one
// huge block. Used on the GUI thread only.

#include <algorithm>
#include <cstdint>
#include <functional>
#include <istream>
#include <memory>
#include <ostream>
#include <string_view>
#include <vector>

#include "controls/memo/MemoSupport.h"

namespace ruz {

class Clock;
class TStyledNavigator;

// Records in chunks of perChunk; the unused slots form one gap that moves
// to where records are inserted or removed, so that edits at one place cost
// the same whatever the count. Appending with the gap at the end never moves
// a record.
template <typename T>
class TDynArray2 {
 public:
  explicit TDynArray2(std::int32_t perChunk) : perChunk_(perChunk < 1 ? 1 : perChunk) {
    SetCapacity(0);
  }
  virtual ~TDynArray2() = default;
  TDynArray2(const TDynArray2&) = delete;
  TDynArray2& operator=(const TDynArray2&) = delete;

  std::int32_t Count() const { return count_; }
  std::int32_t Capacity() const { return static_cast<std::int32_t>(chunks_.size()) * perChunk_; }
  std::int32_t PerChunk() const { return perChunk_; }

  T& GetPtr(std::int32_t i) {
    CheckIndex(i);
    return At(i);
  }
  const T& GetPtr(std::int32_t i) const {
    CheckIndex(i);
    return const_cast<TDynArray2*>(this)->At(i);
  }

  // Keeps (n-1)/perChunk + 1 chunks, at least one.
  void SetCapacity(std::int32_t n) {
    const size_t want = n <= 0 ? 1 : static_cast<size_t>((n - 1) / perChunk_ + 1);
    // A chunk that holds live records is never released.
    const size_t keep = std::max(want, static_cast<size_t>((count_ + perChunk_ - 1) / perChunk_));
    if (keep == chunks_.size()) return;
    MoveGap(count_);
    while (chunks_.size() > keep) chunks_.pop_back();
    while (chunks_.size() < keep)
      chunks_.push_back(std::make_unique<T[]>(static_cast<size_t>(perChunk_)));
  }

  // A negative count is 0; the capacity only grows.
  void SetCount(std::int32_t n) {
    if (n < 0) n = 0;
    if (n > Capacity()) SetCapacity(n);
    MoveGap(count_);
    for (std::int32_t i = n; i < count_; ++i) Slot(i) = T{};
    count_ = n;
    gapStart_ = n;
  }

  std::int32_t Add(T rec) {
    SetCount(count_ + 1);
    At(count_ - 1) = std::move(rec);
    return count_ - 1;
  }
  void Get(std::int32_t i, T& out) const { out = GetPtr(i); }
  void Put(std::int32_t i, const T& rec) { GetPtr(i) = rec; }

 protected:
  void CheckIndex(std::int32_t i) const {
    if (i < 0 || i >= count_) throw ERangeError("List index out of bounds");
  }
  T& At(std::int32_t i) { return Slot(SlotOf(i)); }
  // Where record i lies: records keep their slot until the gap moves over
  // them.
  std::int32_t SlotOf(std::int32_t i) const {
    return i < gapStart_ ? i : i + (Capacity() - count_);
  }
  T& Slot(std::int32_t p) {
    return chunks_[static_cast<size_t>(p / perChunk_)][static_cast<size_t>(p % perChunk_)];
  }
  std::int32_t GapStart() const { return gapStart_; }
  std::int32_t GapEnd() const { return gapStart_ + Capacity() - count_; }
  // Called before records move out of slots lo .. hi-1, and before others
  // move into them (the gap passes them).
  virtual void BeforeMove(std::int32_t lo, std::int32_t hi) {
    (void)lo;
    (void)hi;
  }
  // Opens n empty records at index at (records from there move up).
  void InsertGap(std::int32_t at, std::int32_t n) {
    if (n <= 0) return;
    // Room for more than this insert, so that a run of them stays cheap.
    if (Capacity() - count_ < n) SetCapacity(count_ + n + count_ / 8);
    MoveGap(at);
    count_ += n;
    gapStart_ = at + n;
  }
  // Removes n records at index at (records after them move down).
  void RemoveRange(std::int32_t at, std::int32_t n) {
    if (n <= 0) return;
    MoveGap(at + n);
    for (std::int32_t i = at; i < at + n; ++i) Slot(i) = T{};
    count_ -= n;
    gapStart_ = at;
  }

 private:
  // Moves the gap so that it starts before record to; the slots it leaves
  // behind are empty records.
  void MoveGap(std::int32_t to) {
    const std::int32_t gap = Capacity() - count_;
    if (gap > 0 && gapStart_ != to) {
      const std::int32_t lo = std::min(to, gapStart_), hi = std::max(to, gapStart_);
      BeforeMove(lo, hi);
      BeforeMove(lo + gap, hi + gap);
      while (gapStart_ > to) {
        --gapStart_;
        Slot(gapStart_ + gap) = std::move(Slot(gapStart_));
        Slot(gapStart_) = T{};
      }
      while (gapStart_ < to) {
        Slot(gapStart_) = std::move(Slot(gapStart_ + gap));
        Slot(gapStart_ + gap) = T{};
        ++gapStart_;
      }
    }
    gapStart_ = to;
  }

  std::int32_t perChunk_;
  std::int32_t count_ = 0;
  std::int32_t gapStart_ = 0;  // records from here on lie after the gap
  std::vector<std::unique_ptr<T[]>> chunks_;
};

enum class TParBreak { pbCRLF, pbLFCR, pbCR, pbLF };

// One shared load buffer; the two values are kept for the memo's use.
struct TTextBlock {
  std::unique_ptr<char[]> buffer;
  std::int32_t size = 0;
  std::int32_t value1 = 0;
  std::int32_t value2 = 0;
};

struct TReplaceResult {
  bool stateChanged = false;  // removed highlighter state may affect the text after the range
  std::int32_t lineDelta = 0;
  std::int32_t lengthDelta = 0;
};

class TParagraphsList : public TDynArray2<ParInfo> {
 public:
  static constexpr std::int32_t kParsPerChunk = 1820;
  static constexpr std::int32_t kLoadBlockSize = 65500;
  // Paragraphs an edit highlights at once; beyond them (a long pasted
  // text, a region key that changes what follows) the background does.
  static constexpr std::int32_t kParseAtOnce = 256;

  using ProgressHandler = std::function<void(const TParagraphsList&)>;

  explicit TParagraphsList(Clock* clock = nullptr);
  ~TParagraphsList() override;

  // Records with their start and first line up to date.
  ParInfo& GetPtr(std::int32_t i) {
    CheckIndex(i);
    return At(i);
  }
  const ParInfo& GetPtr(std::int32_t i) const {
    return const_cast<TParagraphsList*>(this)->GetPtr(i);
  }
  std::int32_t Add(ParInfo rec) {
    FlushShift();
    return TDynArray2::Add(std::move(rec));
  }
  void SetCount(std::int32_t n) {
    FlushShift();
    TDynArray2::SetCount(n);
  }

  void Clear();
  // Replaces the whole text by the rest of stream. breakKind reports the last
  // line break seen (CR LF when there was none). A 0 byte ends the text when
  // nullReplacement is 0, leaving the stream just after it.
  void ParseStream(std::istream& stream, std::int64_t progressIntervalMs,
                   const ProgressHandler& progress, TParBreak& breakKind,
                   bool discardTrailingSpaces, char nullReplacement);
  void WriteStream(std::ostream& stream, std::int64_t progressIntervalMs,
                   const ProgressHandler& progress, TParBreak breakKind, bool discardTrailingSpaces,
                   bool stripRedundantCodes);
  // Replaces the text between the two navigators by text (up to its first 0
  // byte), which must not lie in this list's own buffers. The stop navigator
  // is left at the end of the new text.
  TReplaceResult ReplaceText(std::string_view text, TStyledNavigator& startNav,
                             TStyledNavigator& stopNav, bool keepStyle, bool discardTrailingSpaces);
  void MarkDirty(std::int32_t firstPar, std::int32_t lineOffset, std::int32_t lastPar);
  // Widens the pending format range (formatFrom .. formatTo) to take p.
  void MarkPending(std::int32_t p) {
    if (formatTo < 0) {
      formatFrom = formatTo = p;
    } else {
      formatFrom = std::min(formatFrom, p);
      formatTo = std::max(formatTo, p);
    }
  }
  void InvalidateFormatting();
  // The last paragraph whose first display line is at or above line, and
  // the last one that starts at or before pos (the one that holds it). A
  // binary search that reads the records without applying a pending shift.
  // Both try a proportional estimate and the records next to it first.
  std::int32_t ParAtLine(std::int32_t line) const;
  std::int32_t ParAtPos(std::int32_t pos) const;
  void ShiftStarts(std::int32_t from, std::int32_t delta);
  void ShiftLines(std::int32_t from, std::int32_t delta);
  void ShiftStartsAndLines(std::int32_t from, std::int32_t charDelta, std::int32_t lineDelta);
  bool CollapseLevel(std::int32_t p, int level, bool collapse);
  bool CollapseLevels(std::int32_t p, int fromLevel, bool collapse, int toLevel);

  const std::vector<TTextBlock>& TextBlocks() const { return blocks_; }

  bool staticFormat = false;
  bool changing = false;
  std::int32_t totalLength = 0;
  std::int32_t totalLines = 0;
  std::int32_t visibleLines = 0;
  std::int32_t dirtyFirstLine = 0;
  std::int32_t dirtyFirstPar = 0;
  std::int32_t dirtyLastPar = -1;
  std::int32_t lineAdjust = 0;
  std::int32_t parsedUpTo = -1;
  // Paragraphs from here on were not highlighted since the text was loaded
  // or its highlighting reset: they are parsed in order, ahead of
  // formatting, in the background slices (or when shown first).
  std::int32_t parseFrontier = 0;
  std::int32_t formatFrom = 0;
  std::int32_t formatTo = -1;
  std::int32_t dirtyExtra = 0;
  std::int64_t loadProgress = 0;
  std::int32_t saveProgress = 0;

 private:
  // The starts and first lines that the records of a chunk from slot from
  // on still lack. An edit shifts the records after it in its own chunk
  // when they are read, and every later chunk as a whole: its cost depends
  // neither on the text's length nor on where the records read next lie
  // (the view), and a run of edits or reads at one place moves a boundary
  // only a little.
  struct TChunkShift {
    std::int32_t from = 0;
    std::int32_t chars = 0;
    std::int32_t lines = 0;
    bool Empty() const { return chars == 0 && lines == 0; }
  };

  ParInfo& At(std::int32_t i) {
    const std::int32_t s = SlotOf(i);
    if (pending_ != 0) {
      const auto c = static_cast<size_t>(s / PerChunk());
      if (c < shifts_.size() && s >= shifts_[c].from && !shifts_[c].Empty()) ApplyShift(c, s + 1);
    }
    return Slot(s);
  }
  std::int32_t ChunkStart(size_t c) const { return static_cast<std::int32_t>(c) * PerChunk(); }
  // Paragraph i's start (lines: first line), read without applying a shift.
  std::int32_t ValueOf(std::int32_t i, bool lines) const;
  std::int32_t Estimate(std::int32_t value, std::int32_t total) const;
  // The last paragraph whose start (lines: first line) is at or below value;
  // paragraph hint and a few records on either side of it are tried first.
  std::int32_t LastAtOrBelow(std::int32_t value, bool lines, std::int32_t hint) const;
  void AddToRecords(std::int32_t lo, std::int32_t hi, std::int32_t chars, std::int32_t lines);
  // Applies chunk c's shift to its slots up to upTo.
  void ApplyShift(size_t c, std::int32_t upTo);
  // Moves chunk c's boundary to slot from, keeping every record's value.
  void MoveShiftTo(size_t c, std::int32_t from);
  void FlushShift();
  void BeforeMove(std::int32_t lo, std::int32_t hi) override;
  void InsertRecords(std::int32_t at, std::int32_t n) { InsertGap(at, n); }
  void RemoveRecords(std::int32_t at, std::int32_t n) { RemoveRange(at, n); }

  std::vector<TChunkShift> shifts_;  // by chunk; chunks beyond it have none
  // Chunks whose shift is not empty: while there is none, a record is
  // read as a plain array's.
  std::int32_t pending_ = 0;

  // The steps of ParseStream.
  struct TLoad;
  // Takes n bytes read from the stream, up to a 0 byte that ends the text.
  void LoadChunk(TLoad& ld, const char* data, size_t n);
  // A new load block that starts with the open paragraph's text.
  void GrowLoadBlock(TLoad& ld);
  void CloseLoadedPar(TLoad& ld, bool withBreak);

  // The steps of ReplaceText, in order.
  struct TReplacement;
  void ResolveRange(TReplacement& r, TStyledNavigator& sn, TStyledNavigator& en);
  void DropTrailingBlanks(TReplacement& r);
  void ScanRemovedRange(TReplacement& r);
  void ComposeTexts(TReplacement& r);
  void TakeStates(TReplacement& r);
  void ReplaceParagraphs(const TReplacement& r);
  void PlaceStates(TReplacement& r);
  void LayOutNewParagraphs(std::int32_t sp, std::int32_t newCount);
  std::int32_t CarryStartStyles(std::int32_t sp, std::int32_t newCount);
  void MoveDirtyAndFormatRanges(std::int32_t sp, std::int32_t ep, std::int32_t parDelta,
                                std::int32_t lastTouched);

  void FreePar(ParInfo& par);
  // Sets a paragraph's text to an own buffer holding text.
  void SetOwnText(ParInfo& par, std::string_view text);
  void ResetLines(ParInfo& par);

  Clock* clock_;
  std::vector<TTextBlock> blocks_;
};

}  // namespace ruz
