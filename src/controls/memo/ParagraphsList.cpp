#include "controls/memo/ParagraphsList.h"

#include <array>
#include <cstring>
#include <limits>
#include <string>

#include "base/Clock.h"
#include "controls/memo/StyledMemoModel.h"
#include "controls/memo/StyledNavigator.h"

namespace ruz {

namespace {

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

std::string_view TrimTrailingBlanks(std::string_view s) {
  while (!s.empty() && IsBlank(s.back())) s.remove_suffix(1);
  return s;
}

// Removes every code whose next code (after only other codes) is the same
// byte, together with that second one: the pair has no effect.
std::string StripRedundantCodes(std::string_view in) {
  std::string s(in);
  size_t i = 0;
  while (i < s.size()) {
    if (!IsStyleCode(s[i])) {
      ++i;
      continue;
    }
    size_t j = i + 1;
    while (j < s.size() && IsStyleCode(s[j]) && s[j] != s[i]) ++j;
    if (j < s.size() && s[j] == s[i]) {
      s.erase(j, 1);
      s.erase(i, 1);
    } else {
      ++i;
    }
  }
  return s;
}

// False when none of the 8 bytes at p is 0, CR or LF (a word at a time).
bool MayHoldBreakOrNull(const char* p) {
  constexpr std::uint64_t kOnes = 0x0101010101010101ull;
  constexpr std::uint64_t kHighs = 0x8080808080808080ull;
  std::uint64_t v;
  std::memcpy(&v, p, 8);
  auto zeroByte = [](std::uint64_t x) { return (x - kOnes) & ~x & kHighs; };
  return (zeroByte(v) | zeroByte(v ^ (kOnes * '\r')) | zeroByte(v ^ (kOnes * '\n'))) != 0;
}

void CheckSize(std::int64_t length) {
  if (length + length / 64 + 1 > std::numeric_limits<std::int32_t>::max())
    throw Exception("Text too long");
}

}  // namespace

TParagraphsList::TParagraphsList(Clock* clock)
    : TDynArray2<ParInfo>(kParsPerChunk), clock_(clock ? clock : &systemClock()) {}

TParagraphsList::~TParagraphsList() = default;

void TParagraphsList::FreePar(ParInfo& par) { par = ParInfo{}; }

void TParagraphsList::SetOwnText(ParInfo& par, std::string_view text) {
  const std::int64_t n = static_cast<std::int64_t>(text.size());
  CheckSize(n);
  if (n == 0) {
    par.ownText.reset();
    par.ownSize = 0;
    par.text = nullptr;
  } else {
    const std::int32_t size = static_cast<std::int32_t>(n + n / 64 + 1);
    // The spare room after the terminator is never read.
    auto buf = std::make_unique_for_overwrite<char[]>(static_cast<size_t>(size));
    std::memcpy(buf.get(), text.data(), text.size());
    buf[text.size()] = 0;
    par.ownText = std::move(buf);
    par.ownSize = size;
    par.text = par.ownText.get();
  }
  par.flags |= kParOwnText;
  SetParLength(par, static_cast<std::int32_t>(n));
}

void TParagraphsList::ResetLines(ParInfo& par) {
  const std::int32_t n = GetParLength(par);
  par.flags &= static_cast<std::uint8_t>(~kParFormatted);
  if (par.extra) {
    par.extra->lines.clear();
    LineInfo& l = par.extra->firstLineInfo;
    const std::uint8_t style = l.startStyle;
    l = LineInfo{};
    l.stop = l.reserved = l.stretchStart = n;
    l.startStyle = style;
  } else {
    par.shortWidth = 0;
  }
}

void TParagraphsList::Clear() {
  shifts_.clear();
  pending_ = 0;
  for (std::int32_t i = 0; i < Count(); ++i) FreePar(At(i));
  totalLength = totalLines = visibleLines = 0;
  SetCount(0);
  SetCapacity(1);
  blocks_.clear();
  formatTo = -1;
  parseFrontier = 0;
}

// ---------------------------------------------------------------------------
// Loading

// One ParseStream: the load block being filled, where the open paragraph
// starts in it, and what has been read so far.
struct TParagraphsList::TLoad {
  const ProgressHandler& progress;
  std::int64_t progressIntervalMs = 0;
  TParBreak& breakKind;
  bool discardTrailingSpaces = false;
  char nullReplacement = 0;
  std::streampos startPos;
  // Bytes that need a look of their own; the runs between them are copied
  // whole.
  std::array<bool, 256> special{};
  char* buf = nullptr;
  std::int32_t cap = kLoadBlockSize;  // bytes of buf for text; one more is kept for a terminator
  std::int32_t used = 0;
  std::int32_t parStart = 0;
  std::int32_t firstParOfBlock = 0;
  std::uint8_t style = 0;
  std::uint8_t parStyle = 0;
  char prevBreak = 0;
  std::int64_t total = 0;
  std::int64_t consumed = 0;
  bool stoppedAtNull = false;
  std::int64_t due = 0;
};

void TParagraphsList::ParseStream(std::istream& stream, std::int64_t progressIntervalMs,
                                  const ProgressHandler& progress, TParBreak& breakKind,
                                  bool discardTrailingSpaces, char nullReplacement) {
  Clear();
  breakKind = TParBreak::pbCRLF;
  TLoad ld{progress,        progressIntervalMs, breakKind, discardTrailingSpaces,
           nullReplacement, stream.tellg()};

  blocks_.push_back(
      {std::make_unique_for_overwrite<char[]>(kLoadBlockSize + 1), kLoadBlockSize + 1, 0, 0});
  ld.buf = blocks_.back().buffer.get();
  ld.due = progress ? clock_->nowMs() + progressIntervalMs : 0;

  ld.special[0] = ld.special['\r'] = ld.special['\n'] = true;
  if (staticFormat)
    for (int c = 0; c < 256; ++c)
      if (IsStyleCode(static_cast<char>(c))) ld.special[static_cast<size_t>(c)] = true;

  std::vector<char> in(65536);
  while (!ld.stoppedAtNull) {
    stream.read(in.data(), static_cast<std::streamsize>(in.size()));
    const std::streamsize got = stream.gcount();
    if (got <= 0) break;
    LoadChunk(ld, in.data(), static_cast<size_t>(got));
  }
  if (ld.used > ld.cap) GrowLoadBlock(ld);
  CloseLoadedPar(ld, false);
  if (ld.total > std::numeric_limits<std::int32_t>::max()) throw Exception("Text too long");
  totalLength = static_cast<std::int32_t>(ld.total);

  stream.clear();
  // Leave the stream just after the 0 byte that ended the text.
  if (ld.stoppedAtNull && ld.startPos != std::streampos(-1))
    stream.seekg(ld.startPos + std::streamoff(ld.consumed));

  changing = false;
  dirtyFirstLine = dirtyFirstPar = 0;
  dirtyLastPar = Count() - 1;
  lineAdjust = 0;
  parsedUpTo = -1;
  parseFrontier = 0;
  formatFrom = 0;
  formatTo = Count();
  totalLines = visibleLines = Count();
}

void TParagraphsList::LoadChunk(TLoad& ld, const char* data, size_t n) {
  size_t k = 0;
  while (k < n) {
    size_t j = k;
    if (!staticFormat)
      while (j + 8 <= n && !MayHoldBreakOrNull(data + j)) j += 8;
    while (j < n && !ld.special[static_cast<unsigned char>(data[j])]) ++j;
    if (j > k) {
      ld.prevBreak = 0;
      ld.consumed += static_cast<std::int64_t>(j - k);
      while (k < j) {
        if (ld.used >= ld.cap) GrowLoadBlock(ld);
        const size_t take = std::min(j - k, static_cast<size_t>(ld.cap - ld.used));
        std::memcpy(ld.buf + ld.used, data + k, take);
        ld.used += static_cast<std::int32_t>(take);
        k += take;
      }
      continue;
    }
    char c = data[k++];
    ++ld.consumed;
    if (c == 0) {
      if (ld.nullReplacement == 0) {
        ld.stoppedAtNull = true;
        return;
      }
      c = ld.nullReplacement;
    }
    if (c == '\r' || c == '\n') {
      if (ld.used == ld.parStart && ld.prevBreak != 0 && ld.prevBreak != c) {
        ld.breakKind = ld.prevBreak == '\r' ? TParBreak::pbCRLF : TParBreak::pbLFCR;
        ld.prevBreak = 0;
        continue;
      }
      ld.breakKind = c == '\r' ? TParBreak::pbCR : TParBreak::pbLF;
      if (ld.used >= ld.cap) GrowLoadBlock(ld);
      CloseLoadedPar(ld, true);
      ld.prevBreak = c;
      continue;
    }
    ld.prevBreak = 0;
    if (staticFormat) ApplyCodeToStyle(ld.style, c);
    if (ld.used >= ld.cap) GrowLoadBlock(ld);
    ld.buf[ld.used++] = c;
  }
}

void TParagraphsList::GrowLoadBlock(TLoad& ld) {
  const std::int64_t unfinished = ld.used - ld.parStart;
  CheckSize(unfinished + kLoadBlockSize);
  const std::int32_t newCap = static_cast<std::int32_t>(unfinished + kLoadBlockSize);
  TTextBlock nb{std::make_unique_for_overwrite<char[]>(static_cast<size_t>(newCap) + 1), newCap + 1,
                0, 0};
  std::memcpy(nb.buffer.get(), ld.buf + ld.parStart, static_cast<size_t>(unfinished));
  if (Count() > ld.firstParOfBlock) {
    if (ld.parStart < 57313) {
      // Give the finished paragraphs an exact-size block.
      auto exact = std::make_unique_for_overwrite<char[]>(static_cast<size_t>(ld.parStart));
      std::memcpy(exact.get(), ld.buf, static_cast<size_t>(ld.parStart));
      for (std::int32_t i = ld.firstParOfBlock; i < Count(); ++i) {
        ParInfo& p = At(i);
        if (p.text) p.text = exact.get() + (p.text - ld.buf);
      }
      blocks_.back().buffer = std::move(exact);
      blocks_.back().size = ld.parStart;
    }
    blocks_.push_back(std::move(nb));
  } else {
    blocks_.back() = std::move(nb);
  }
  ld.buf = blocks_.back().buffer.get();
  ld.cap = newCap;
  ld.used = static_cast<std::int32_t>(unfinished);
  ld.parStart = 0;
  ld.firstParOfBlock = Count();
}

void TParagraphsList::CloseLoadedPar(TLoad& ld, bool withBreak) {
  const std::int32_t raw = ld.used - ld.parStart;
  std::string_view t(ld.buf + ld.parStart, static_cast<size_t>(raw));
  if (ld.discardTrailingSpaces) t = TrimTrailingBlanks(t);
  const std::int32_t len = static_cast<std::int32_t>(t.size());
  ld.buf[ld.parStart + len] = 0;
  ld.buf[ld.used] = 0;
  ParInfo par;
  par.text = len > 0 ? ld.buf + ld.parStart : nullptr;
  if (ld.total > std::numeric_limits<std::int32_t>::max()) throw Exception("Text too long");
  par.start = static_cast<std::int32_t>(ld.total);
  par.firstLine = Count();
  SetParLength(par, len);
  LineInfo li;
  li.stop = li.reserved = li.stretchStart = len;
  li.startStyle = ld.parStyle;
  SetFirstLineInfo(par, li);
  Add(std::move(par));
  ld.total += len + (withBreak ? 2 : 0);
  ld.used += 1;
  ld.parStart = ld.used;
  ld.parStyle = ld.style;
  if (ld.progress && Count() % 16 == 0 && clock_->nowMs() >= ld.due) {
    loadProgress =
        (ld.startPos == std::streampos(-1) ? 0 : static_cast<std::int64_t>(ld.startPos)) +
        ld.consumed;
    ld.due = clock_->nowMs() + ld.progressIntervalMs;
    ld.progress(*this);
  }
}

// ---------------------------------------------------------------------------
// Saving

void TParagraphsList::WriteStream(std::ostream& stream, std::int64_t progressIntervalMs,
                                  const ProgressHandler& progress, TParBreak breakKind,
                                  bool discardTrailingSpaces, bool stripRedundantCodes) {
  std::string_view br;
  switch (breakKind) {
    case TParBreak::pbCRLF:
      br = "\r\n";
      break;
    case TParBreak::pbLFCR:
      br = "\n\r";
      break;
    case TParBreak::pbCR:
      br = "\r";
      break;
    case TParBreak::pbLF:
      br = "\n";
      break;
  }
  std::int64_t last = progress ? clock_->nowMs() : 0;
  for (std::int32_t i = 0; i < Count(); ++i) {
    std::string_view t = At(i).View();
    std::string tmp;
    if (staticFormat && stripRedundantCodes) {
      tmp = StripRedundantCodes(t);
      t = tmp;
    }
    if (discardTrailingSpaces) t = TrimTrailingBlanks(t);
    stream.write(t.data(), static_cast<std::streamsize>(t.size()));
    if (i < Count() - 1) stream.write(br.data(), static_cast<std::streamsize>(br.size()));
    if (progress && clock_->nowMs() - last > progressIntervalMs) {
      saveProgress = i;
      last = clock_->nowMs();
      progress(*this);
    }
  }
  if (progress) {
    saveProgress = Count();
    progress(*this);
  }
}

// ---------------------------------------------------------------------------
// Dirty range and shifts

void TParagraphsList::MarkDirty(std::int32_t firstPar, std::int32_t lineOffset,
                                std::int32_t lastPar) {
  if (dirtyLastPar < dirtyFirstPar) {
    dirtyFirstPar = Count();
    dirtyFirstLine = totalLines;
  }
  if (firstPar <= dirtyFirstPar) dirtyFirstPar = firstPar;
  if (firstPar >= 0 && firstPar < Count()) {
    const std::int32_t line = At(firstPar).firstLine + lineOffset;
    if (line < dirtyFirstLine) dirtyFirstLine = line;
  }
  dirtyLastPar = std::max(dirtyLastPar, lastPar);
  parsedUpTo = std::min(parsedUpTo, firstPar - 1);
  dirtyExtra = 0;
}

void TParagraphsList::InvalidateFormatting() {
  for (std::int32_t i = 0; i < Count(); ++i)
    At(i).flags &= static_cast<std::uint8_t>(~kParFormatted);
  formatFrom = 0;
  formatTo = Count() - 1;
}

void TParagraphsList::ShiftStarts(std::int32_t from, std::int32_t delta) {
  ShiftStartsAndLines(from, delta, 0);
}

void TParagraphsList::ShiftLines(std::int32_t from, std::int32_t delta) {
  ShiftStartsAndLines(from, 0, delta);
}

std::int32_t TParagraphsList::ParAtLine(std::int32_t line) const {
  return LastAtOrBelow(line, true, Estimate(line, totalLines));
}

std::int32_t TParagraphsList::ParAtPos(std::int32_t pos) const {
  return LastAtOrBelow(pos, false, Estimate(pos, totalLength));
}

// Where value would lie were the paragraphs alike: right for a run of edits
// at the top or the end, and for a text of even lines.
std::int32_t TParagraphsList::Estimate(std::int32_t value, std::int32_t total) const {
  if (total <= 0 || value <= 0) return 0;
  const std::int64_t p = static_cast<std::int64_t>(value) * (Count() - 1) / total;
  return static_cast<std::int32_t>(std::min<std::int64_t>(p, Count() - 1));
}

std::int32_t TParagraphsList::ValueOf(std::int32_t i, bool lines) const {
  const std::int32_t s = SlotOf(i);
  const ParInfo& p = const_cast<TParagraphsList&>(*this).Slot(s);
  if (pending_ == 0) return lines ? p.firstLine : p.start;
  const auto c = static_cast<size_t>(s / PerChunk());
  const bool lacks = c < shifts_.size() && s >= shifts_[c].from;
  return lines ? p.firstLine + (lacks ? shifts_[c].lines : 0)
               : p.start + (lacks ? shifts_[c].chars : 0);
}

std::int32_t TParagraphsList::LastAtOrBelow(std::int32_t value, bool lines,
                                            std::int32_t hint) const {
  // A missed estimate is mostly off by a few records (edits in the middle
  // of a growing text): they are walked before the search.
  constexpr std::int32_t kWalk = 8;
  const std::int32_t n = Count();
  if (n <= 0) return 0;
  std::int32_t i = std::clamp(hint, 0, n - 1);
  std::int32_t lo = 0, hi = n - 1;
  if (ValueOf(i, lines) <= value) {
    for (std::int32_t k = 0; k < kWalk && i < n - 1; ++k, ++i)
      if (ValueOf(i + 1, lines) > value) return i;
    if (i == n - 1) return i;
    lo = i;
  } else {
    for (std::int32_t k = 0; k < kWalk && i > 0; ++k)
      if (ValueOf(--i, lines) <= value) return i;
    if (i == 0) return 0;
    hi = i - 1;
  }
  while (lo < hi) {
    const std::int32_t mid = lo + (hi - lo + 1) / 2;
    if (ValueOf(mid, lines) <= value)
      lo = mid;
    else
      hi = mid - 1;
  }
  return lo;
}

void TParagraphsList::ShiftStartsAndLines(std::int32_t from, std::int32_t charDelta,
                                          std::int32_t lineDelta) {
  if (charDelta == 0 && lineDelta == 0) return;
  from = std::max(from, 0);
  if (from >= Count()) return;
  const auto chunks = static_cast<size_t>(Capacity() / PerChunk());
  for (size_t c = chunks; c < shifts_.size(); ++c)
    if (!shifts_[c].Empty()) --pending_;
  shifts_.resize(chunks);
  const std::int32_t s = SlotOf(from);
  const auto first = static_cast<size_t>(s / PerChunk());
  for (size_t c = first; c < shifts_.size(); ++c) {
    // A chunk lacks the shift from its first record on: slots of the gap
    // hold none, and a boundary in them would make records that the gap
    // passes later shift the whole chunk.
    std::int32_t begin = std::max(s, ChunkStart(c));
    if (begin >= GapStart() && begin < GapEnd()) begin = GapEnd();
    if (begin >= ChunkStart(c + 1)) continue;
    TChunkShift& sh = shifts_[c];
    if (sh.from != begin) MoveShiftTo(c, begin);
    const bool was = !sh.Empty();
    sh.chars += charDelta;
    sh.lines += lineDelta;
    pending_ += static_cast<std::int32_t>(!sh.Empty()) - static_cast<std::int32_t>(was);
  }
}

// Slots of the gap are skipped: they hold no record.
void TParagraphsList::AddToRecords(std::int32_t lo, std::int32_t hi, std::int32_t chars,
                                   std::int32_t lines) {
  auto add = [&](std::int32_t a, std::int32_t b) {
    for (std::int32_t s = a; s < b; ++s) {
      ParInfo& p = Slot(s);
      p.start += chars;
      p.firstLine += lines;
    }
  };
  add(lo, std::min(hi, GapStart()));
  add(std::max(lo, GapEnd()), hi);
}

void TParagraphsList::ApplyShift(size_t c, std::int32_t upTo) {
  TChunkShift& sh = shifts_[c];
  const std::int32_t end = ChunkStart(c + 1);
  upTo = std::min(upTo, end);
  if (!sh.Empty()) AddToRecords(sh.from, upTo, sh.chars, sh.lines);
  sh.from = std::max(sh.from, upTo);
  if (sh.from >= end) {
    if (!sh.Empty()) --pending_;
    sh = TChunkShift{ChunkStart(c)};
  }
}

void TParagraphsList::MoveShiftTo(size_t c, std::int32_t from) {
  TChunkShift& sh = shifts_[c];
  if (sh.Empty()) {
    sh.from = from;
  } else if (from >= sh.from) {
    ApplyShift(c, from);
    if (sh.Empty()) sh.from = from;
  } else {
    // Slots from..sh.from join the ones still to be shifted.
    AddToRecords(from, sh.from, -sh.chars, -sh.lines);
    sh.from = from;
  }
}

void TParagraphsList::FlushShift() {
  if (pending_ == 0) return;
  for (size_t c = 0; c < shifts_.size(); ++c) ApplyShift(c, ChunkStart(c + 1));
}

// Records that move take their values whole: a chunk whose shift some of
// the slots they leave or enter still lack has none left.
void TParagraphsList::BeforeMove(std::int32_t lo, std::int32_t hi) {
  const auto last = std::min(static_cast<size_t>((hi - 1) / PerChunk()) + 1, shifts_.size());
  for (auto c = static_cast<size_t>(lo / PerChunk()); c < last; ++c) {
    if (shifts_[c].Empty() || std::min(hi, ChunkStart(c + 1)) <= shifts_[c].from) continue;
    // A chunk inside the gap holds no record.
    if (ChunkStart(c) >= GapStart() && ChunkStart(c + 1) <= GapEnd()) {
      shifts_[c] = TChunkShift{ChunkStart(c)};
      --pending_;
    } else {
      ApplyShift(c, ChunkStart(c + 1));
    }
  }
}

// ---------------------------------------------------------------------------
// Outline collapse

bool TParagraphsList::CollapseLevel(std::int32_t p, int level, bool collapse) {
  ParInfo& head = GetPtr(p);
  if (GetShownLevel(head) >= level) return false;
  const int lv = std::min(level, head.level & kLevelMask);
  if (lv < 1) return false;
  SetLevelCollapsed(head, lv, collapse);
  bool changed = false;
  std::int32_t delta = 0;
  std::int32_t q = p + 1;
  for (; q < Count(); ++q) {
    ParInfo& c = At(q);
    if (GetShownLevel2(c) < level) break;
    SetLevelCollapsed(c, lv, collapse);
    const std::int32_t lc = GetLineCount(c);
    if (collapse) {
      if (!(c.flags & kParHidden)) {
        c.flags |= kParHidden;
        delta -= lc;
        changed = true;
      }
    } else if ((c.flags & kParHidden) && !IsCollapsedUpTo(c, GetShownLevel2(c))) {
      c.flags &= static_cast<std::uint8_t>(~kParHidden);
      delta += lc;
      changed = true;
    }
  }
  // Hidden paragraphs take the first line of what follows them.
  for (std::int32_t r = p + 1; r < q; ++r) {
    const ParInfo& prev = At(r - 1);
    At(r).firstLine = prev.firstLine + ((prev.flags & kParHidden) ? 0 : GetLineCount(prev));
  }
  ShiftLines(q, delta);
  visibleLines += delta;
  lineAdjust += delta;
  MarkDirty(p, 0, q - 1);
  return changed;
}

bool TParagraphsList::CollapseLevels(std::int32_t p, int fromLevel, bool collapse, int toLevel) {
  bool changed = false;
  const int top = std::min(GetPtr(p).level & kLevelMask, toLevel);
  for (int lv = std::max(1, fromLevel); lv <= top; ++lv) {
    std::int32_t q = p;
    while (q > 0 && GetShownLevel(At(q)) >= lv) --q;
    changed = CollapseLevel(q, lv, collapse) || changed;
  }
  return changed;
}

// ---------------------------------------------------------------------------
// Replacement

// What one step of a replacement hands on to the next.
struct TParagraphsList::TReplacement {
  std::int32_t sp = 0, so = 0;  // start: paragraph, offset in it
  std::int32_t ep = 0, eo = 0;  // stop: paragraph, offset in it
  std::int32_t startLine = 0;   // the start's display line inside its paragraph
  DynInfoPtr startState;        // highlighter state at the start
  // The new text between its line breaks, as views into it: a long paste is
  // copied only into the paragraphs' own buffers.
  std::vector<std::string_view> pieces;
  std::string restore;                  // codes that follow the last piece
  std::uint8_t diff = 0;                // style bits the new text and the removed range change
  bool stateChanged = false;            // the removed range held highlighter state
  std::vector<std::string_view> texts;  // the resulting paragraphs
  std::string firstText, lastText;      // those that join old text, held here
  std::int32_t lastPieceEnd = 0;        // where the new text ends in the last of them
  std::int64_t startPos = 0;            // characters
  std::int64_t newChars = 0;
  std::int64_t lengthDelta = 0;
  // Highlighter records: the start side keeps those before the start, the
  // last new paragraph takes the stop side's, moved to the new position.
  std::vector<DynInfo> keptStates, stopStates;

  // The whole text is replaced: nothing refers to the load blocks after it.
  bool whole = false;

  std::int32_t NewCount() const { return static_cast<std::int32_t>(pieces.size()); }
};

namespace {

// CR LF, LF CR, a lone CR and a lone LF are one break each. The next CR
// and LF are each found by a fast search of its own.
std::vector<std::string_view> SplitAtBreaks(std::string_view text) {
  std::vector<std::string_view> pieces;
  size_t from = 0;
  size_t cr = text.find('\r');
  size_t lf = text.find('\n');
  for (;;) {
    size_t i = std::min(cr, lf);
    if (i == std::string_view::npos) break;
    const char c = text[i];
    pieces.push_back(text.substr(from, i - from));
    if (i + 1 < text.size() && (text[i + 1] == '\r' || text[i + 1] == '\n') && text[i + 1] != c)
      ++i;
    from = i + 1;
    if (cr < from) cr = text.find('\r', from);
    if (lf < from) lf = text.find('\n', from);
  }
  pieces.push_back(text.substr(std::min(from, text.size())));
  return pieces;
}

// The codes that give back the style in force after the removed range.
void AppendRestoringCodes(std::string& codes, std::uint8_t diff) {
  static constexpr std::pair<std::uint8_t, char> kRestore[] = {{kStyleUnderline, kCodeUnderline},
                                                               {kStyleItalic, kCodeItalic},
                                                               {kStyleBold, kCodeBold},
                                                               {kStyleHighlight, kCodeHighlight},
                                                               {kStyleAltFont, kCodeAltFont}};
  for (const auto& [mask, code] : kRestore)
    if (diff & mask) codes.push_back(code);
}

}  // namespace

TReplaceResult TParagraphsList::ReplaceText(std::string_view text, TStyledNavigator& startNav,
                                            TStyledNavigator& stopNav, bool keepStyle,
                                            bool discardTrailingSpaces) {
  TStyledMemoModel* memo = startNav.Memo();
  if (!memo || &memo->Paragraphs() != this || stopNav.Memo() != memo)
    throw Exception("Internal StyledMemo error");
  TStyledNavigator* sn = &startNav;
  TStyledNavigator* en = &stopNav;
  if (sn->GetPos() > en->GetPos()) std::swap(sn, en);
  if (const size_t z = text.find('\0'); z != std::string_view::npos) text = text.substr(0, z);

  changing = true;
  TReplacement r;
  ResolveRange(r, *sn, *en);
  r.pieces = SplitAtBreaks(text);
  r.diff = staticFormat ? ApplyCodesToStyle(0, text) : 0;
  if (discardTrailingSpaces) DropTrailingBlanks(r);
  ScanRemovedRange(r);
  if (keepStyle && r.diff != 0) AppendRestoringCodes(r.restore, r.diff);
  // Throws before anything has changed.
  ComposeTexts(r);

  MarkDirty(r.sp, r.startLine, r.ep);
  std::int32_t oldLines = 0, oldVisible = 0;
  for (std::int32_t p = r.sp; p <= r.ep; ++p) {
    const std::int32_t lc = GetLineCount(At(p));
    oldLines += lc;
    if (!(At(p).flags & kParHidden)) oldVisible += lc;
  }
  const bool hidden = (At(r.sp).flags & kParHidden) != 0;
  const std::int32_t newCount = r.NewCount();
  const std::int32_t parDelta = newCount - (r.ep - r.sp + 1);

  TakeStates(r);
  ReplaceParagraphs(r);
  PlaceStates(r);

  LayOutNewParagraphs(r.sp, newCount);
  const std::int32_t newVisible = hidden ? 0 : newCount;
  const std::int32_t lineDelta = newCount - oldLines;
  const std::int32_t visibleDelta = newVisible - oldVisible;
  ShiftStartsAndLines(r.sp + newCount, static_cast<std::int32_t>(r.lengthDelta), visibleDelta);
  totalLength += static_cast<std::int32_t>(r.lengthDelta);
  totalLines += lineDelta;
  visibleLines += visibleDelta;
  lineAdjust += visibleDelta;

  const std::int32_t lastTouched = CarryStartStyles(r.sp, newCount);
  MoveDirtyAndFormatRanges(r.sp, r.ep, parDelta, lastTouched);
  if (newCount > kParseAtOnce) {
    for (std::int32_t p = r.sp + 1; p < r.sp + newCount; ++p)
      At(p).flags &= static_cast<std::uint8_t>(~(kParStatesParsed | kParKeywordsParsed));
    parseFrontier = std::min(parseFrontier, r.sp + 1);
  }
  parsedUpTo = std::min(parsedUpTo, parseFrontier - 1);
  // The frontier skips a paragraph still marked parsed: one this change
  // wrote beyond it is not.
  for (std::int32_t p = std::max(r.sp, parseFrontier); p < r.sp + newCount; ++p)
    At(p).flags &= static_cast<std::uint8_t>(~(kParStatesParsed | kParKeywordsParsed));

  // Cached paragraphs and lines of every navigator are stale now.
  for (TStyledNavigator* nav : memo->Navigators()) nav->Invalidate();
  sn->SetPos(static_cast<std::int32_t>(r.startPos));
  en->SetPos(static_cast<std::int32_t>(r.startPos + r.newChars));

  TReplaceResult result;
  result.stateChanged = r.stateChanged;
  result.lineDelta = lineDelta;
  result.lengthDelta = static_cast<std::int32_t>(r.lengthDelta);
  return result;
}

void TParagraphsList::ResolveRange(TReplacement& r, TStyledNavigator& sn, TStyledNavigator& en) {
  r.sp = sn.GetParIndex();
  r.so = std::min(sn.GetParOffset(), GetParLength(At(r.sp)));
  r.ep = en.GetParIndex();
  r.eo = en.GetParOffset();
  // A stop between CR and LF takes the whole break.
  if (r.eo > GetParLength(At(r.ep))) {
    if (r.ep < Count() - 1) {
      ++r.ep;
      r.eo = 0;
    } else {
      r.eo = GetParLength(At(r.ep));
    }
  }
  r.startLine = sn.GetLineIndex();
  r.startState = sn.CurrentStatePtr();
  r.whole = r.sp == 0 && r.so == 0 && r.ep == Count() - 1 && r.eo == GetParLength(At(r.ep));
}

// Lines the new text ends lose their trailing blanks; when its first line
// is blank, so do the blanks before the start.
void TParagraphsList::DropTrailingBlanks(TReplacement& r) {
  const size_t k = r.pieces.size();
  if (k <= 1) return;
  for (size_t i = 0; i + 1 < k; ++i) r.pieces[i] = TrimTrailingBlanks(r.pieces[i]);
  if (!r.pieces[0].empty()) return;
  const std::string_view startText = At(r.sp).View();
  while (r.so > 0 && IsBlank(startText[static_cast<size_t>(r.so - 1)])) --r.so;
}

// The codes of the removed range, and whether it held highlighter state.
void TParagraphsList::ScanRemovedRange(TReplacement& r) {
  for (std::int32_t p = r.sp; p <= r.ep; ++p) {
    const ParInfo& par = At(p);
    const std::int32_t a = p == r.sp ? r.so : 0;
    const std::int32_t b = p == r.ep ? r.eo : GetParLength(par);
    if (staticFormat && b > a)
      r.diff ^= ApplyCodesToStyle(
          0, par.View().substr(static_cast<size_t>(a), static_cast<size_t>(b - a)));
    if (p > r.sp && (GetStartState(par).flags & kDynRegion)) r.stateChanged = true;
    for (std::int32_t j = 0; j < GetDynInfoCount(par); ++j) {
      const std::int32_t off = par.extra->dynInfos[static_cast<size_t>(j)].offset;
      if ((p > r.sp || off >= a) && (p < r.ep || off < b)) r.stateChanged = true;
    }
  }
}

// The texts of the resulting paragraphs and the length change; a text or a
// total too long for the list throws here.
void TParagraphsList::ComposeTexts(TReplacement& r) {
  const std::vector<std::string_view>& pieces = r.pieces;
  const size_t k = pieces.size();
  const std::string_view prefix = At(r.sp).View().substr(0, static_cast<size_t>(r.so));
  const std::string_view suffix = At(r.ep).View().substr(static_cast<size_t>(r.eo));
  // The pieces between the first and the last are the paragraphs' texts.
  r.texts.assign(pieces.begin(), pieces.end());
  r.firstText.assign(prefix).append(pieces[0]);
  if (k == 1) {
    r.firstText.append(r.restore).append(suffix);
  } else {
    r.lastText.assign(pieces.back()).append(r.restore).append(suffix);
    r.texts.back() = r.lastText;
  }
  r.texts[0] = r.firstText;
  r.lastPieceEnd = static_cast<std::int32_t>(
      (k == 1 ? prefix.size() + pieces[0].size() : pieces.back().size()) + r.restore.size());
  r.newChars = 2 * static_cast<std::int64_t>(k - 1) + static_cast<std::int64_t>(r.restore.size());
  for (const std::string_view piece : pieces) r.newChars += static_cast<std::int64_t>(piece.size());
  for (const std::string_view t : r.texts) CheckSize(static_cast<std::int64_t>(t.size()));
  r.startPos = static_cast<std::int64_t>(At(r.sp).start) + r.so;
  const std::int64_t removed = static_cast<std::int64_t>(At(r.ep).start) + r.eo - r.startPos;
  r.lengthDelta = r.newChars - removed;
  if (totalLength + r.lengthDelta > std::numeric_limits<std::int32_t>::max())
    throw Exception("Text too long");
}

void TParagraphsList::TakeStates(TReplacement& r) {
  const ParInfo& s = At(r.sp);
  for (std::int32_t j = 0; j < GetDynInfoCount(s); ++j)
    if (s.extra->dynInfos[static_cast<size_t>(j)].offset < r.so)
      r.keptStates.push_back(s.extra->dynInfos[static_cast<size_t>(j)]);
  const ParInfo& e = At(r.ep);
  for (std::int32_t j = 0; j < GetDynInfoCount(e); ++j) {
    DynInfo d = e.extra->dynInfos[static_cast<size_t>(j)];
    if (d.offset >= r.eo) {
      d.offset += r.lastPieceEnd - r.eo;
      r.stopStates.push_back(d);
    }
  }
}

// The start paragraph takes the first text, the removed ones go, and the
// new ones follow it with its level, flags and the start's state.
void TParagraphsList::ReplaceParagraphs(const TReplacement& r) {
  const std::int32_t newCount = r.NewCount();
  ParInfo& S = At(r.sp);
  const std::string_view first = r.texts[0];
  const auto size = static_cast<std::int64_t>(first.size());
  if (newCount == 1 && r.sp == r.ep && (S.flags & kParOwnText) && size < S.ownSize &&
      size + size / 8 > S.ownSize) {
    // Edit in place: the buffer is neither too small nor much too large.
    std::memcpy(S.ownText.get(), first.data(), first.size());
    S.ownText[first.size()] = 0;
    S.text = S.ownText.get();
    SetParLength(S, static_cast<std::int32_t>(first.size()));
  } else {
    SetOwnText(S, first);
  }
  for (std::int32_t p = r.sp + 1; p <= r.ep; ++p) FreePar(At(p));
  RemoveRecords(r.sp + 1, r.ep - r.sp);
  InsertRecords(r.sp + 1, newCount - 1);

  // A new whole text goes into load blocks, as a load puts it: a copy per
  // block rather than an allocation per paragraph. The old blocks are no
  // longer used then.
  // The new text cannot lie in them: the texts that join old text are
  // copies, and the others hold line breaks, which no paragraph does.
  if (r.whole) blocks_.clear();
  char* block = nullptr;
  std::int32_t room = 0;
  ParInfo& head = At(r.sp);
  const int shown = GetShownLevel(head);
  const bool regionStart = r.startState && (r.startState->flags & kDynRegion);
  for (std::int32_t i = 1; i < newCount; ++i) {
    ParInfo& P = At(r.sp + i);
    const std::string_view t = r.texts[static_cast<size_t>(i)];
    if (r.whole) {
      const auto need = static_cast<std::int32_t>(t.size()) + 1;
      if (need > room) {
        room = std::max(need, kLoadBlockSize);
        blocks_.push_back(
            {std::make_unique_for_overwrite<char[]>(static_cast<size_t>(room)), room, 0, 0});
        block = blocks_.back().buffer.get();
      }
      std::memcpy(block, t.data(), t.size());
      block[t.size()] = 0;
      P.text = t.empty() ? nullptr : block;
      P.flags &= static_cast<std::uint8_t>(~kParOwnText);
      SetParLength(P, need - 1);
      block += need;
      room -= need;
    } else {
      SetOwnText(P, t);
    }
    P.flags |= static_cast<std::uint8_t>(head.flags &
                                         (kParStatesParsed | kParKeywordsParsed | kParHidden));
    P.level = static_cast<std::uint8_t>(head.level & ~kLevelCut2);
    if (P.level & kLevelCut) NeedExtraInfo(P).levelCut = head.extra ? head.extra->levelCut : 0;
    // Collapse flags above the shown level are cleared (levels 2-33 are
    // bits 0-31).
    if (shown < 1) P.level &= static_cast<std::uint8_t>(~kLevel1Collapsed);
    if (P.extra && shown < 33) {
      const int from = std::max(shown + 1, 2) - 2;
      P.extra->collapsed &= from == 0 ? 0u : (1u << from) - 1;
    }
    SetStartState(P, r.startState, regionStart);
  }
}

void TParagraphsList::PlaceStates(TReplacement& r) {
  const std::int32_t newCount = r.NewCount();
  std::vector<DynInfo>& kept = r.keptStates;
  std::vector<DynInfo>& stop = r.stopStates;
  ParInfo& head = At(r.sp);
  if (head.extra || !kept.empty()) {
    if (newCount == 1) kept.insert(kept.end(), stop.begin(), stop.end());
    SetDynInfoCount(head, 0);
    if (!kept.empty()) NeedExtraInfo(head).dynInfos = kept;
  } else if (newCount == 1 && !stop.empty()) {
    NeedExtraInfo(head).dynInfos = stop;
  }
  if (newCount > 1 && !stop.empty())
    NeedExtraInfo(At(r.sp + newCount - 1)).dynInfos = std::move(stop);
}

// Starts, first lines and lines of the new paragraphs.
void TParagraphsList::LayOutNewParagraphs(std::int32_t sp, std::int32_t newCount) {
  for (std::int32_t i = 0; i < newCount; ++i) {
    ParInfo& P = At(sp + i);
    ResetLines(P);
    if (i > 0) {
      const ParInfo& prev = At(sp + i - 1);
      P.start = prev.start + GetParLength(prev) + 2;
      P.firstLine = prev.firstLine + ((prev.flags & kParHidden) ? 0 : GetLineCount(prev));
    }
  }
}

// The style at a paragraph's end carries into the next one. Returns the
// last paragraph whose start style or text changed.
std::int32_t TParagraphsList::CarryStartStyles(std::int32_t sp, std::int32_t newCount) {
  std::int32_t lastTouched = sp + newCount - 1;
  if (!staticFormat) return lastTouched;
  for (std::int32_t p = sp + 1; p < Count(); ++p) {
    const ParInfo& prev = At(p - 1);
    const std::uint8_t style = ApplyCodesToStyle(GetStartStyle(prev), prev.View());
    if (p >= sp + newCount && GetStartStyle(At(p)) == style) break;
    SetStartStyle(At(p), style);
    lastTouched = std::max(lastTouched, p);
  }
  return lastTouched;
}

void TParagraphsList::MoveDirtyAndFormatRanges(std::int32_t sp, std::int32_t ep,
                                               std::int32_t parDelta, std::int32_t lastTouched) {
  if (parseFrontier > ep)
    parseFrontier += parDelta;
  else
    parseFrontier = std::min(parseFrontier, sp);
  if (dirtyLastPar > ep) dirtyLastPar += parDelta;
  dirtyLastPar = std::min(std::max(dirtyLastPar, lastTouched), Count() - 1);
  if (formatTo < 0) {
    formatFrom = sp;
    formatTo = lastTouched;
  } else {
    if (formatFrom > ep) formatFrom += parDelta;
    if (formatTo >= ep) formatTo += parDelta;
    formatFrom = std::min(formatFrom, sp);
    formatTo = std::max(formatTo, lastTouched);
  }
}

}  // namespace ruz
