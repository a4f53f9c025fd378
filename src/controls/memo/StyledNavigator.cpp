/*
 * Keeps a cursor into the memo's paragraphs: a flat text position plus cached paragraph index,
 * offset in the paragraph, highlighter-state index and wrapped-line index, where -1 marks a cache
 * as stale. Resolve rebuilds paragraph and offset from the position when needed; line and state
 * indexes are computed on demand, and SetPos advances them in place when moving forward inside the
 * same paragraph. A navigator joins the memo's navigator list when it is built or attached and
 * leaves it when destroyed; every access through M throws once it is detached. On this rest word
 * motion, walking and editing the per-paragraph state records, region expansion, and conversion to
 * and from pixels through a line layout.
 */
#include "controls/memo/StyledNavigator.h"

#include <algorithm>
#include <tuple>

#include "controls/memo/ParagraphsList.h"
#include "controls/memo/StyledMemoModel.h"

namespace ruz {

// Casting to unsigned char keeps bytes above 127 from indexing the bitset with a negative value.
TCharSet MakeCharSet(std::string_view chars) {
  TCharSet set;
  for (char c : chars) set.set(static_cast<unsigned char>(c));
  return set;
}

namespace {

// Carriage return and line feed always count as delimiters, so word motion stops at paragraph
// breaks even with an empty set.
bool IsDelim(const TCharSet& delims, char c) {
  return c == '\r' || c == '\n' || delims.test(static_cast<unsigned char>(c));
}

std::int32_t FloorDiv(std::int32_t a, std::int32_t b) {
  const std::int32_t q = a / b;
  return (a % b != 0 && (a < 0) != (b < 0)) ? q - 1 : q;
}

// Where display line `line` starts (hidden paragraphs take no lines):
// paragraph index, offset, position, state index and line index, in the
// navigator's own fields' order.
std::tuple<std::int32_t, std::int32_t, std::int32_t, std::int32_t, std::int32_t> FindDisplayLine(
    TParagraphsList& L, std::int32_t line) {
  const std::int32_t n = L.Count();
  // ParAtLine is only a first guess; stepping back fixes an overshoot, and stepping forward skips
  // hidden paragraphs and those whose lines end at or before the wanted line, stopping at the last
  // paragraph whatever its count.
  std::int32_t p = L.ParAtLine(line);
  while (p > 0 && L.GetPtr(p).firstLine > line) --p;
  while (p < n - 1) {
    const ParInfo& par = L.GetPtr(p);
    const std::int32_t lines = (par.flags & kParHidden) ? 0 : GetLineCount(par);
    if (lines > 0 && par.firstLine + lines > line) break;
    ++p;
  }
  const ParInfo& par = L.GetPtr(p);
  const std::int32_t li = std::clamp(line - par.firstLine, 0, GetLineCount(par) - 1);
  const LineInfo info = GetLineInfo(par, li);
  const std::int32_t offset = std::clamp(info.start, 0, GetParLength(par));
  return {p, offset, par.start + offset, std::clamp(info.stateIndex, 0, GetDynInfoCount(par)), li};
}

}  // namespace

// Registering here lets the memo detach this navigator when the memo is destroyed first.
TStyledNavigator::TStyledNavigator(TStyledMemoModel* memo) : memo_(memo) {
  if (memo_) memo_->navigators_.push_back(this);
}

// memo_ is already null if the memo went first, so only a live memo's list is touched; the
// callback runs after leaving the list.
TStyledNavigator::~TStyledNavigator() {
  if (memo_) std::erase(memo_->navigators_, this);
  if (onDestroy) onDestroy(*this);
}

// The cached indexes refer to the old memo's paragraphs, so all are dropped; pos_ stays and is
// clamped on the next Resolve.
void TStyledNavigator::SetMemo(TStyledMemoModel* memo) {
  if (memo == memo_) return;
  if (memo_) std::erase(memo_->navigators_, this);
  memo_ = memo;
  if (memo_) memo_->navigators_.push_back(this);
  Invalidate();
}

TStyledMemoModel& TStyledNavigator::M() const {
  if (!memo_) throw Exception("Internal StyledMemo error");
  return *memo_;
}

// Copies position and caches only, not the memo or callback; the copied indexes are only
// meaningful when both navigators walk the same memo.
void TStyledNavigator::Assign(const TStyledNavigator& other) {
  pos_ = other.pos_;
  parIndex_ = other.parIndex_;
  offset_ = other.offset_;
  stateIndex_ = other.stateIndex_;
  line_ = other.line_;
}

// pos_ is kept, so the next Resolve rebuilds the paragraph and offset from it.
void TStyledNavigator::Invalidate() { parIndex_ = offset_ = stateIndex_ = line_ = -1; }

// ---------------------------------------------------------------------------
// Positions

void TStyledNavigator::Resolve() {
  TParagraphsList& L = M().Paragraphs();
  const std::int32_t n = L.Count();
  if (n == 0) throw ERangeError("List index out of bounds");
  pos_ = std::clamp(pos_, 0, std::max(L.totalLength, 0));
  // A cached paragraph index in range is trusted as is, so code that moves pos_ without updating
  // parIndex_ must invalidate first.
  if (parIndex_ >= 0 && parIndex_ < n) return;
  std::int32_t p = L.ParAtPos(pos_);
  while (p < n - 1) {
    const ParInfo& par = L.GetPtr(p);
    // A paragraph owns positions from its start through start + length + 1, its two break
    // characters: with start 10 and length 5, positions 10 to 16 stay here and 17 moves on.
    if (par.start + GetParLength(par) + 1 >= pos_) break;
    ++p;
  }
  while (p > 0 && L.GetPtr(p).start > pos_) --p;
  parIndex_ = p;
  // The offset may be length or length + 1, standing on the CR or LF of the break.
  offset_ = std::clamp(pos_ - L.GetPtr(p).start, 0, GetParLength(L.GetPtr(p)) + 1);
  stateIndex_ = line_ = -1;
}

void TStyledNavigator::SetPos(std::int32_t pos) {
  // Fast path while the cached paragraph still holds the new position: the caches are updated
  // rather than rebuilt.
  if (memo_ && parIndex_ >= 0 && parIndex_ < M().Paragraphs().Count()) {
    const ParInfo& par = M().Paragraphs().GetPtr(parIndex_);
    const std::int32_t n = GetParLength(par);
    pos = std::clamp(pos, 0, std::max(M().Paragraphs().totalLength, 0));
    if (pos >= par.start && pos <= par.start + n + 1) {
      const std::int32_t off = pos - par.start;
      // Both scans only move forward, so a backward move drops the caches instead. Example: lines
      // stopping at 20 and 40, line_ 0, new offset 25: the first line stops at or before 25, so
      // line_ becomes 1.
      if (off >= offset_) {
        if (stateIndex_ >= 0) {
          const std::int32_t cnt = GetDynInfoCount(par);
          while (stateIndex_ < cnt && par.extra->dynInfos[stateIndex_].offset < off) ++stateIndex_;
        }
        if (line_ >= 0) {
          const std::int32_t lc = GetLineCount(par);
          while (line_ < lc - 1 && GetLineInfo(par, line_).stop <= off) ++line_;
        }
      } else {
        stateIndex_ = line_ = -1;
      }
      offset_ = off;
      pos_ = pos;
      return;
    }
  }
  // Outside the cached paragraph everything is dropped; Resolve finds the paragraph on next use.
  Invalidate();
  pos_ = pos;
}

std::int32_t TStyledNavigator::GetParIndex() {
  Resolve();
  return parIndex_;
}

ParInfo& TStyledNavigator::GetPar() {
  Resolve();
  return M().Paragraphs().GetPtr(parIndex_);
}

std::int32_t TStyledNavigator::GetParOffset() {
  Resolve();
  return offset_;
}

void TStyledNavigator::SetParIndex(std::int32_t i) {
  const ParInfo& par = M().Paragraphs().GetPtr(i);
  pos_ = par.start;
  parIndex_ = i;
  // At offset 0 no record lies strictly before the position, so state index 0 is exact.
  offset_ = stateIndex_ = line_ = 0;
}

// Unlike SetPos, this clamps to the text length, so it never lands on the break characters; only
// caches that were live are recomputed.
void TStyledNavigator::SetParOffset(std::int32_t n) {
  Resolve();
  const ParInfo& par = GetPar();
  const bool hadState = stateIndex_ >= 0, hadLine = line_ >= 0;
  offset_ = std::clamp(n, 0, GetParLength(par));
  pos_ = par.start + offset_;
  stateIndex_ = hadState ? ComputeStateIndex(par, offset_) : -1;
  line_ = hadLine ? ComputeLineIndex(par, offset_) : -1;
}

char TStyledNavigator::GetChar() {
  const ParInfo& par = GetPar();
  const std::int32_t n = GetParLength(par);
  if (offset_ < n) return par.text[offset_];
  // Offset length reads the break's CR and length + 1 its LF, in the last paragraph as well.
  return offset_ == n ? '\r' : '\n';
}

// The CR LF between paragraphs counts toward count: three characters from offset 4 of "hello" with
// a paragraph after it give "o\r\n".
std::string TStyledNavigator::GetText(std::int32_t count) {
  std::string out;
  if (count <= 0) return out;
  TParagraphsList& L = M().Paragraphs();
  std::int32_t p = GetParIndex();
  std::int32_t off = offset_;
  while (count > 0 && p < L.Count()) {
    const ParInfo& par = L.GetPtr(p);
    const std::string_view text = par.View();
    const std::int32_t n = static_cast<std::int32_t>(text.size());
    if (off < n) {
      const std::int32_t take = std::min(count, n - off);
      out.append(text.substr(static_cast<size_t>(off), static_cast<size_t>(take)));
      count -= take;
      off += take;
    }
    if (p == L.Count() - 1) break;  // the last paragraph has no break
    if (count > 0 && off == n) {
      out.push_back('\r');
      --count;
      ++off;
    }
    if (count > 0 && off == n + 1) {
      out.push_back('\n');
      --count;
    }
    ++p;
    off = 0;
  }
  return out;
}

// Counts records strictly before offset, so records sitting at offset come after the index:
// offsets 2, 5, 5 and offset 5 give 1.
std::int32_t TStyledNavigator::ComputeStateIndex(const ParInfo& par, std::int32_t offset) const {
  std::int32_t i = 0;
  const std::int32_t cnt = GetDynInfoCount(par);
  while (i < cnt && par.extra->dynInfos[static_cast<size_t>(i)].offset < offset) ++i;
  return i;
}

std::int32_t TStyledNavigator::ComputeLineIndex(const ParInfo& par, std::int32_t offset) const {
  const std::int32_t lc = GetLineCount(par);
  for (std::int32_t i = 0; i < lc; ++i)
    if (GetLineInfo(par, i).stop > offset) return i;
  return lc - 1;
}

// ---------------------------------------------------------------------------
// Lines

std::int32_t TStyledNavigator::GetLineIndex() {
  Resolve();
  if (line_ < 0) line_ = ComputeLineIndex(GetPar(), offset_);
  return line_;
}

std::int32_t TStyledNavigator::GetDisplayLine() {
  // Without wrapping each paragraph is one display line, so the paragraph index serves directly.
  if (!M().WordWrap) return GetParIndex();
  const std::int32_t li = GetLineIndex();
  return GetPar().firstLine + li;
}

void TStyledNavigator::SetDisplayLine(std::int32_t line) {
  TParagraphsList& L = M().Paragraphs();
  const std::int32_t n = L.Count();
  // Only a left-aligned memo without wrapping takes the paragraph index as the line; other layouts
  // search by each paragraph's first line.
  if (!M().WordWrap && M().Alignment == TAlignment::taLeftJustify) {
    SetParIndex(std::clamp(line, 0, n - 1));
    return;
  }
  std::tie(parIndex_, offset_, pos_, stateIndex_, line_) = FindDisplayLine(L, line);
}

std::int32_t TStyledNavigator::GetVisibleLine() {
  const ParInfo& par = GetPar();
  // A hidden paragraph takes no lines and reports the first line it would start on.
  if (par.flags & kParHidden) return par.firstLine;
  return par.firstLine + GetLineIndex();
}

std::int32_t TStyledNavigator::SetVisibleLine(std::int32_t line) {
  std::tie(parIndex_, offset_, pos_, stateIndex_, line_) = FindDisplayLine(M().Paragraphs(), line);
  return pos_;
}

LineInfo TStyledNavigator::CurrentLine() { return GetLineInfo(GetPar(), GetLineIndex()); }

std::int32_t TStyledNavigator::GetLineColumn() {
  const LineInfo line = CurrentLine();
  // On the break characters the offset lies past the line's stop, so the column can exceed the
  // line's length.
  return offset_ - line.start;
}

void TStyledNavigator::SetLineColumn(std::int32_t n) {
  const std::int32_t li = GetLineIndex();
  const ParInfo& par = GetPar();
  const LineInfo line = GetLineInfo(par, li);
  const std::int32_t len = std::max(line.stop - line.start, 0);
  // The column is clamped to the line's length and the offset to the text; the line index stays
  // valid, the state index does not.
  offset_ = std::clamp(line.start + std::clamp(n, 0, len), 0, GetParLength(par));
  pos_ = par.start + offset_;
  stateIndex_ = -1;
  line_ = li;
}

std::string TStyledNavigator::GetLineText() {
  const LineInfo line = CurrentLine();
  const std::string_view text = GetPar().View();
  // Clamping guards against line bounds that run past the text.
  const std::int32_t a = std::clamp(line.start, 0, static_cast<std::int32_t>(text.size()));
  const std::int32_t b = std::clamp(line.stop, a, static_cast<std::int32_t>(text.size()));
  return std::string(text.substr(static_cast<size_t>(a), static_cast<size_t>(b - a)));
}

// ---------------------------------------------------------------------------
// Words

void TStyledNavigator::WordLeft(const TCharSet& delims) {
  // Each step repositions one back and reads that character, so the scan crosses paragraph breaks;
  // it skips delimiters, then the word: at position 5 of "ab cd" it stops at 3.
  std::int32_t p = GetPos();
  auto before = [&](std::int32_t q) {
    SetPos(q - 1);
    return GetChar();
  };
  while (p > 0 && IsDelim(delims, before(p))) --p;
  while (p > 0 && !IsDelim(delims, before(p))) --p;
  SetPos(p);
}

void TStyledNavigator::WordRight(const TCharSet& delims) {
  const ParInfo& par = GetPar();
  const std::string_view text = par.View();
  const std::int32_t n = static_cast<std::int32_t>(text.size());
  // At or past the text end the move goes to the start of the next paragraph, and nowhere on the
  // last.
  if (offset_ >= n) {
    if (parIndex_ < M().Paragraphs().Count() - 1) SetParIndex(parIndex_ + 1);
    return;
  }
  // Skips the rest of the word, then the delimiters after it, staying in this paragraph: from
  // offset 0 of "ab cd" it stops at 3.
  std::int32_t off = offset_;
  while (off < n && !IsDelim(delims, text[static_cast<size_t>(off)])) ++off;
  while (off < n && IsDelim(delims, text[static_cast<size_t>(off)])) ++off;
  SetParOffset(off);
}

void TStyledNavigator::WordEnd(const TCharSet& delims) {
  const std::string_view text = GetPar().View();
  const std::int32_t n = static_cast<std::int32_t>(text.size());
  // On a delimiter the offset stays put; otherwise it goes to the first delimiter or the text end.
  std::int32_t off = std::min(offset_, n);
  while (off < n && !IsDelim(delims, text[static_cast<size_t>(off)])) ++off;
  SetParOffset(off);
}

void TStyledNavigator::WordStart(const TCharSet& delims) {
  const std::string_view text = GetPar().View();
  // Skips delimiters before the offset, then the word, without leaving the paragraph.
  std::int32_t off = std::min(offset_, static_cast<std::int32_t>(text.size()));
  while (off > 0 && IsDelim(delims, text[static_cast<size_t>(off - 1)])) --off;
  while (off > 0 && !IsDelim(delims, text[static_cast<size_t>(off - 1)])) --off;
  SetParOffset(off);
}

// ---------------------------------------------------------------------------
// Highlighter state

std::int32_t TStyledNavigator::GetStateIndex() {
  Resolve();
  if (stateIndex_ < 0) stateIndex_ = ComputeStateIndex(GetPar(), offset_);
  return stateIndex_;
}

void TStyledNavigator::SetStateIndex(std::int32_t i) {
  const ParInfo& par = GetPar();
  i = std::clamp(i, 0, GetDynInfoCount(par));
  // Index i places the navigator at record i - 1's offset, so that record is the one in force;
  // index 0 means the paragraph start.
  offset_ = i == 0 ? 0 : par.extra->dynInfos[static_cast<size_t>(i - 1)].offset;
  offset_ = std::clamp(offset_, 0, GetParLength(par));
  pos_ = par.start + offset_;
  stateIndex_ = i;
  line_ = -1;
}

const DynInfo& TStyledNavigator::CurrentState() {
  const std::int32_t si = GetStateIndex();
  const ParInfo& par = GetPar();
  // Index 0 means no record precedes the position in this paragraph, so the paragraph's start
  // state applies.
  return si > 0 ? par.extra->dynInfos[static_cast<size_t>(si - 1)] : GetStartState(par);
}

DynInfoPtr TStyledNavigator::CurrentStatePtr() {
  const std::int32_t si = GetStateIndex();
  const ParInfo& par = GetPar();
  if (si > 0) return std::make_shared<DynInfo>(par.extra->dynInfos[static_cast<size_t>(si - 1)]);
  return GetStartStatePtr(par);
}

void TStyledNavigator::CopyState(DynInfo& out) { out = CurrentState(); }

void TStyledNavigator::InsertState(const DynInfo& info) {
  const std::int32_t si = GetStateIndex();
  ParInfo& par = GetPar();
  DynInfo rec = info;
  // The record is stamped with the current offset and inserted at the state index, ahead of
  // records at or after the position; the index then moves past it.
  rec.offset = offset_;
  auto& v = NeedExtraInfo(par).dynInfos;
  v.insert(v.begin() + si, rec);
  stateIndex_ = si + 1;
}

void TStyledNavigator::DeleteState() {
  const std::int32_t si = GetStateIndex();
  ParInfo& par = GetPar();
  // Only a record at exactly the current offset may be deleted; the count check runs first so no
  // record past the end is read.
  if (si >= GetDynInfoCount(par) || par.extra->dynInfos[static_cast<size_t>(si)].offset != offset_)
    throw Exception("Internal StyledMemo error");
  par.extra->dynInfos.erase(par.extra->dynInfos.begin() + si);
  line_ = -1;
}

void TStyledNavigator::SkipStatesHere() {
  std::int32_t si = GetStateIndex();
  const ParInfo& par = GetPar();
  const std::int32_t cnt = GetDynInfoCount(par);
  while (si < cnt && par.extra->dynInfos[static_cast<size_t>(si)].offset <= offset_) ++si;
  stateIndex_ = si;
}

bool TStyledNavigator::PrevState(std::int32_t limit) {
  TParagraphsList& L = M().Paragraphs();
  std::int32_t p = GetParIndex();
  // Records strictly before the position in this paragraph.
  std::int32_t j = ComputeStateIndex(L.GetPtr(p), offset_) - 1;
  while (j < 0 && p > 0) {
    --p;
    j = GetDynInfoCount(L.GetPtr(p)) - 1;
  }
  if (j < 0) return false;
  const ParInfo& par = L.GetPtr(p);
  if (par.start + par.extra->dynInfos[static_cast<size_t>(j)].offset < limit) return false;
  // parIndex_ is set before SetStateIndex because Resolve trusts an in-range cached index, so the
  // state is read from the paragraph just found.
  parIndex_ = p;
  SetStateIndex(j + 1);
  return true;
}

bool TStyledNavigator::NextState(std::int32_t limit) {
  TParagraphsList& L = M().Paragraphs();
  std::int32_t p = GetParIndex();
  std::int32_t j = GetStateIndex();
  // Paragraphs with no further records are skipped while their starts do not pass limit; a record
  // past limit also ends the search.
  while (j >= GetDynInfoCount(L.GetPtr(p))) {
    if (p == L.Count() - 1 || L.GetPtr(p + 1).start > limit) return false;
    ++p;
    j = 0;
  }
  const ParInfo& par = L.GetPtr(p);
  if (par.start + par.extra->dynInfos[static_cast<size_t>(j)].offset > limit) return false;
  parIndex_ = p;
  SetStateIndex(j + 1);
  return true;
}

std::uint8_t TStyledNavigator::StyleAtPos() {
  // Without static formatting there is no inline style, so 0; otherwise the codes from line start
  // up to the offset are applied to the line's starting style.
  if (!M().StaticFormat()) return 0;
  const LineInfo line = CurrentLine();
  const std::string_view text = GetPar().View();
  const std::int32_t a = std::clamp(line.start, 0, static_cast<std::int32_t>(text.size()));
  const std::int32_t b = std::clamp(offset_, a, static_cast<std::int32_t>(text.size()));
  return ApplyCodesToStyle(line.startStyle,
                           text.substr(static_cast<size_t>(a), static_cast<size_t>(b - a)));
}

bool TStyledNavigator::ExpandRegion() {
  const DynInfo& cur = CurrentState();
  // Acts only on a collapsed region record; it opens records at that depth and walks forward while
  // records are regions at that depth or deeper.
  if (!(cur.flags & kDynRegion) || !(cur.regionFlags & kRegionCollapsed)) return false;
  const int depth = cur.depth;
  TParagraphsList& L = M().Paragraphs();
  const std::int32_t first = GetParIndex();
  const std::int32_t si = GetStateIndex();
  auto inside = [&](const DynInfo& s) { return (s.flags & kDynRegion) && s.depth >= depth; };
  auto open = [&](DynInfo& s) {
    if (s.depth == depth) s.regionFlags &= static_cast<std::uint8_t>(~kRegionCollapsed);
  };
  std::int32_t last = first;
  bool ended = false;
  for (std::int32_t p = first; p < L.Count() && !ended; ++p) {
    ParInfo& par = L.GetPtr(p);
    std::int32_t j = 0;
    if (p == first) {
      // Starts at the record in force, index si - 1; with index 0 the paragraph's start state is
      // the one opened.
      j = si > 0 ? si - 1 : 0;
      if (si == 0 && par.extra && par.extra->startState) open(*par.extra->startState);
    } else {
      // A later paragraph belongs to the region only if its start state is inside it; on joining
      // it is unhidden and its lines are added to the visible counts.
      if (!inside(GetStartState(par))) break;
      if (par.extra && par.extra->startState) open(*par.extra->startState);
      if (par.flags & kParHidden) {
        par.flags &= static_cast<std::uint8_t>(~kParHidden);
        L.visibleLines += GetLineCount(par);
        L.lineAdjust += GetLineCount(par);
      }
      last = p;
    }
    for (; j < GetDynInfoCount(par); ++j) {
      DynInfo& s = par.extra->dynInfos[static_cast<size_t>(j)];
      if (!inside(s)) {
        ended = true;
        break;
      }
      open(s);
    }
  }
  // Visible numbering of the first lines after the opened paragraphs.
  for (std::int32_t p = first + 1; p < L.Count(); ++p) {
    const ParInfo& prev = L.GetPtr(p - 1);
    L.GetPtr(p).firstLine = prev.firstLine + ((prev.flags & kParHidden) ? 0 : GetLineCount(prev));
  }
  L.MarkDirty(first, 0, last);
  line_ = -1;
  return true;
}

void TStyledNavigator::ExpandRegions() {
  // Calls ExpandRegion until it reports nothing opened, at most 16 times.
  for (int i = 0; i < 16 && ExpandRegion(); ++i) {
  }
}

// ---------------------------------------------------------------------------
// Pixels

const TLineLayout& TStyledNavigator::LaidOutLine() {
  // One layout shared by every navigator: each use lays the line out anew,
  // and nothing keeps it across calls.
  thread_local TLineLayout layout;
  // The line is laid out on each call, so the result holds only until the next use by any
  // navigator on this thread.
  layout.Layout(M(), GetPar(), CurrentLine());
  return layout;
}

std::int32_t TStyledNavigator::GetPixelY() {
  const TStyledMemoModel& m = M();
  return GetVisibleLine() * m.LineHeight - m.TopOrigin + m.TopMargin;
}

std::int32_t TStyledNavigator::GetPixelX() {
  const std::int32_t offset = GetParOffset();
  return PixelsOf(LaidOutLine().XAt(offset)) - M().LeftOrigin;
}

void TStyledNavigator::SetPixelX(std::int32_t x) {
  const TLineLayout& layout = LaidOutLine();
  const std::int32_t start = std::clamp(CurrentLine().start, 0, GetParLength(GetPar()));
  // The layout gives a paragraph offset; subtracting the line's start turns it into the column
  // SetLineColumn expects.
  SetLineColumn(layout.OffsetAt(x + M().LeftOrigin) - start);
}

TMemoPoint TStyledNavigator::GetXY() { return {GetPixelX(), GetPixelY()}; }

void TStyledNavigator::SetXY(TMemoPoint pt) {
  const TStyledMemoModel& m = M();
  const std::int32_t lh = std::max(m.LineHeight, 1);
  const std::int32_t line = FloorDiv(m.TopOrigin + pt.y - m.TopMargin, lh);
  // Points below the last visible line put the navigator at the end of the text; negative lines
  // clamp to the first.
  if (line < m.Paragraphs().visibleLines) {
    SetVisibleLine(std::max(line, 0));
    SetPixelX(pt.x);
  } else {
    SetPos(m.Paragraphs().totalLength);
  }
}

std::int32_t TStyledNavigator::GetCharWidth() {
  const std::int32_t offset = GetParOffset();
  const TLineLayout& layout = LaidOutLine();
  // The width is measured between the converted left and right edges rather than by converting the
  // width alone.
  return PixelsOf(layout.XAt(offset) + layout.CharWidthAt(offset)) - PixelsOf(layout.XAt(offset));
}

}  // namespace ruz
