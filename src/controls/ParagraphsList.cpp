/*
 * Holds a text as a list of paragraph records and keeps their starts, first lines, styles and
 * highlighter records consistent through loading, saving, collapsing and replacing. ParseStream
 * reads a stream into large shared blocks that the records point into, while edited paragraphs get
 * a buffer of their own with spare room. Starts count two characters per break, whatever the break
 * kind. A shift of starts and first lines for everything after an edit stays pending from
 * shiftFrom_ on and is added to the records later. Edits widen a dirty range and a format range
 * that later parsing and formatting consume.
 */
#include "controls/ParagraphsList.h"

#include <cstring>
#include <limits>
#include <string>

#include "base/Clock.h"
#include "controls/StyledMemoModel.h"
#include "controls/StyledNavigator.h"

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

// Checks that an own-text buffer for length bytes, with its 1/64 spare plus a terminator, fits in
// int32; for example 640 bytes need 640 + 10 + 1 = 651.
void CheckSize(int64_t length) {
  if (length + length / 64 + 1 > std::numeric_limits<int32_t>::max())
    throw Exception("Text too long");
}

}  // namespace

TParagraphsList::TParagraphsList(Clock* clock)
    : TDynArray2<ParInfo>(kParsPerChunk), clock_(clock ? clock : &systemClock()) {}

TParagraphsList::~TParagraphsList() = default;

void TParagraphsList::FreePar(ParInfo& par) { par = ParInfo{}; }

void TParagraphsList::SetOwnText(ParInfo& par, std::string_view text) {
  const int64_t n = static_cast<int64_t>(text.size());
  CheckSize(n);
  // An empty paragraph owns no buffer and has a null text.
  if (n == 0) {
    par.ownText.reset();
    par.ownSize = 0;
    par.text = nullptr;
  } else {
    // The spare lets ReplaceText edit in place as long as the new text stays below this size.
    const int32_t size = static_cast<int32_t>(n + n / 64 + 1);
    auto buf = std::make_unique<char[]>(static_cast<size_t>(size));
    std::memcpy(buf.get(), text.data(), text.size());
    buf[text.size()] = 0;
    par.ownText = std::move(buf);
    par.ownSize = size;
    par.text = par.ownText.get();
  }
  par.flags |= kParOwnText;
  SetParLength(par, static_cast<int32_t>(n));
}

// Drops the paragraph's line layout and marks it unformatted, leaving one line over the whole
// paragraph; the start style is kept.
void TParagraphsList::ResetLines(ParInfo& par) {
  const int32_t n = GetParLength(par);
  par.flags &= static_cast<uint8_t>(~kParFormatted);
  if (par.extra) {
    par.extra->lines.clear();
    LineInfo& l = par.extra->firstLineInfo;
    const uint8_t style = l.startStyle;
    l = LineInfo{};
    l.stop = l.reserved = l.stretchStart = n;
    l.startStyle = style;
  } else {
    par.shortWidth = 0;
  }
}

void TParagraphsList::Clear() {
  shiftChars_ = shiftLines_ = shiftFrom_ = 0;
  for (int32_t i = 0; i < Count(); ++i) FreePar(At(i));
  totalLength = totalLines = visibleLines = 0;
  SetCount(0);
  SetCapacity(1);
  blocks_.clear();
  // formatTo -1 means that no range waits to be formatted.
  formatTo = -1;
}

// ---------------------------------------------------------------------------
// Loading

void TParagraphsList::ParseStream(std::istream& stream, int64_t progressIntervalMs,
                                  const ProgressHandler& progress, TParBreak& breakKind,
                                  bool discardTrailingSpaces, char nullReplacement) {
  Clear();
  breakKind = TParBreak::pbCRLF;
  const std::streampos startPos = stream.tellg();

  blocks_.push_back({std::make_unique<char[]>(kLoadBlockSize + 1), kLoadBlockSize + 1, 0, 0});
  char* buf = blocks_.back().buffer.get();
  int32_t cap = kLoadBlockSize;  // bytes of buf for text; one more is kept for a terminator
  int32_t used = 0;
  int32_t parStart = 0;
  int32_t firstParOfBlock = 0;
  uint8_t style = 0;
  uint8_t parStyle = 0;
  char prevBreak = 0;
  int64_t total = 0;
  int64_t consumed = 0;
  bool stoppedAtNull = false;
  int64_t due = progress ? clock_->nowMs() + progressIntervalMs : 0;

  // Moves the paragraph being read (bytes parStart to used) to the front of a new block with
  // kLoadBlockSize free bytes after it. A block that holds finished paragraphs is kept and the new
  // block is appended; a block that holds only the unfinished paragraph is replaced, so a
  // paragraph longer than a block ends up in one buffer sized for it.
  auto grow = [&] {
    const int64_t unfinished = used - parStart;
    CheckSize(unfinished + kLoadBlockSize);
    const int32_t newCap = static_cast<int32_t>(unfinished + kLoadBlockSize);
    TTextBlock nb{std::make_unique<char[]>(static_cast<size_t>(newCap) + 1), newCap + 1, 0, 0};
    std::memcpy(nb.buffer.get(), buf + parStart, static_cast<size_t>(unfinished));
    if (Count() > firstParOfBlock) {
      // Only below this size is the used part copied to a buffer of exactly parStart bytes, with
      // the text pointers of the block's paragraphs moved into the copy; larger blocks keep their
      // spare bytes.
      if (parStart < 57313) {
        // Give the finished paragraphs an exact-size block.
        auto exact = std::make_unique<char[]>(static_cast<size_t>(parStart));
        std::memcpy(exact.get(), buf, static_cast<size_t>(parStart));
        for (int32_t i = firstParOfBlock; i < Count(); ++i) {
          ParInfo& p = At(i);
          if (p.text) p.text = exact.get() + (p.text - buf);
        }
        blocks_.back().buffer = std::move(exact);
        blocks_.back().size = parStart;
      }
      blocks_.push_back(std::move(nb));
    } else {
      blocks_.back() = std::move(nb);
    }
    buf = blocks_.back().buffer.get();
    cap = newCap;
    used = static_cast<int32_t>(unfinished);
    parStart = 0;
    firstParOfBlock = Count();
  };

  // Ends the paragraph at used: writes a terminator after its text (trimmed if asked) and at the
  // break position, which then counts as used, and records its start, length and a single line in
  // the style it began with. total counts two per break whatever the kind: for "ab\r\ncd" the
  // starts are 0 and 4 and totalLength is 6.
  auto closePar = [&](bool withBreak) {
    const int32_t raw = used - parStart;
    std::string_view t(buf + parStart, static_cast<size_t>(raw));
    if (discardTrailingSpaces) t = TrimTrailingBlanks(t);
    const int32_t len = static_cast<int32_t>(t.size());
    buf[parStart + len] = 0;
    buf[used] = 0;
    ParInfo par;
    par.text = len > 0 ? buf + parStart : nullptr;
    if (total > std::numeric_limits<int32_t>::max()) throw Exception("Text too long");
    par.start = static_cast<int32_t>(total);
    par.firstLine = Count();
    SetParLength(par, len);
    LineInfo li;
    li.stop = li.reserved = li.stretchStart = len;
    li.startStyle = parStyle;
    SetFirstLineInfo(par, li);
    Add(std::move(par));
    total += len + (withBreak ? 2 : 0);
    used += 1;
    parStart = used;
    // The next paragraph starts in the style this one's codes left.
    parStyle = style;
    // The clock is read only every 16 paragraphs; loadProgress is the stream position reached.
    if (progress && Count() % 16 == 0 && clock_->nowMs() >= due) {
      loadProgress =
          (startPos == std::streampos(-1) ? 0 : static_cast<int64_t>(startPos)) + consumed;
      due = clock_->nowMs() + progressIntervalMs;
      progress(*this);
    }
  };

  std::vector<char> in(65536);
  while (!stoppedAtNull) {
    stream.read(in.data(), static_cast<std::streamsize>(in.size()));
    const std::streamsize got = stream.gcount();
    if (got <= 0) break;
    for (std::streamsize k = 0; k < got; ++k) {
      char c = in[static_cast<size_t>(k)];
      ++consumed;
      // consumed already counts this 0 byte, so the seek at the end lands just after it.
      if (c == 0) {
        if (nullReplacement == 0) {
          stoppedAtNull = true;
          break;
        }
        c = nullReplacement;
      }
      if (c == '\r' || c == '\n') {
        // A break right after a different break, with nothing between, is the second byte of a CR
        // LF or LF CR pair and makes no paragraph: "a\r\nb" gives two paragraphs and pbCRLF,
        // "a\r\rb" gives three with an empty middle one. breakKind ends as the kind of the last
        // break.
        if (used == parStart && prevBreak != 0 && prevBreak != c) {
          breakKind = prevBreak == '\r' ? TParBreak::pbCRLF : TParBreak::pbLFCR;
          prevBreak = 0;
          continue;
        }
        breakKind = c == '\r' ? TParBreak::pbCR : TParBreak::pbLF;
        if (used >= cap) grow();
        closePar(true);
        prevBreak = c;
        continue;
      }
      prevBreak = 0;
      // style follows the codes so that closePar can give the next paragraph its start style.
      if (staticFormat) ApplyCodeToStyle(style, c);
      if (used >= cap) grow();
      buf[used++] = c;
    }
  }
  if (used > cap) grow();
  closePar(false);
  if (total > std::numeric_limits<int32_t>::max()) throw Exception("Text too long");
  totalLength = static_cast<int32_t>(total);

  // The read that reached the end left eof and fail set, which would make the seek below fail.
  stream.clear();
  // Leave the stream just after the 0 byte that ended the text.
  if (stoppedAtNull && startPos != std::streampos(-1))
    stream.seekg(startPos + std::streamoff(consumed));

  // Everything is dirty and unparsed, and each paragraph counts as one line until it is formatted.
  changing = false;
  dirtyFirstLine = dirtyFirstPar = 0;
  dirtyLastPar = Count() - 1;
  lineAdjust = 0;
  parsedUpTo = -1;
  formatFrom = 0;
  formatTo = Count();
  totalLines = visibleLines = Count();
}

// ---------------------------------------------------------------------------
// Saving

void TParagraphsList::WriteStream(std::ostream& stream, int64_t progressIntervalMs,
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
  int64_t last = progress ? clock_->nowMs() : 0;
  for (int32_t i = 0; i < Count(); ++i) {
    std::string_view t = At(i).View();
    std::string tmp;
    if (staticFormat && stripRedundantCodes) {
      tmp = StripRedundantCodes(t);
      t = tmp;
    }
    if (discardTrailingSpaces) t = TrimTrailingBlanks(t);
    stream.write(t.data(), static_cast<std::streamsize>(t.size()));
    // Breaks go between paragraphs only, none after the last one.
    if (i < Count() - 1) stream.write(br.data(), static_cast<std::streamsize>(br.size()));
    // saveProgress is the index of the paragraph just written; the final call reports Count().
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

void TParagraphsList::MarkDirty(int32_t firstPar, int32_t lineOffset, int32_t lastPar) {
  // An empty dirty range (last below first) is first set to the end, so the minimums below take
  // the new start.
  if (dirtyLastPar < dirtyFirstPar) {
    dirtyFirstPar = Count();
    dirtyFirstLine = totalLines;
  }
  if (firstPar <= dirtyFirstPar) dirtyFirstPar = firstPar;
  if (firstPar >= 0 && firstPar < Count()) {
    const int32_t line = At(firstPar).firstLine + lineOffset;
    if (line < dirtyFirstLine) dirtyFirstLine = line;
  }
  dirtyLastPar = std::max(dirtyLastPar, lastPar);
  // Highlighter parsing has to start again before the first dirty paragraph.
  parsedUpTo = std::min(parsedUpTo, firstPar - 1);
  dirtyExtra = 0;
}

void TParagraphsList::InvalidateFormatting() {
  for (int32_t i = 0; i < Count(); ++i) At(i).flags &= static_cast<uint8_t>(~kParFormatted);
  formatFrom = 0;
  formatTo = Count() - 1;
}

void TParagraphsList::ShiftStarts(int32_t from, int32_t delta) {
  ShiftStartsAndLines(from, delta, 0);
}

void TParagraphsList::ShiftLines(int32_t from, int32_t delta) {
  ShiftStartsAndLines(from, 0, delta);
}

// Records a shift for every record from 'from' on; nothing happens when both deltas are 0 or from
// is past the end.
void TParagraphsList::ShiftStartsAndLines(int32_t from, int32_t charDelta, int32_t lineDelta) {
  if (charDelta == 0 && lineDelta == 0) return;
  from = std::max(from, 0);
  if (from >= Count()) return;
  MoveShiftTo(from);
  shiftChars_ += charDelta;
  shiftLines_ += lineDelta;
}

// Adds the pending deltas to records shiftFrom_ to upTo - 1 and moves shiftFrom_ past them; once
// it reaches the end nothing is pending.
void TParagraphsList::ApplyShift(int32_t upTo) {
  upTo = std::min(upTo, Count());
  if (shiftChars_ != 0 || shiftLines_ != 0)
    for (int32_t i = shiftFrom_; i < upTo; ++i) {
      ParInfo& p = TDynArray2::At(i);
      p.start += shiftChars_;
      p.firstLine += shiftLines_;
    }
  shiftFrom_ = std::max(shiftFrom_, upTo);
  if (shiftFrom_ >= Count()) {
    shiftChars_ = shiftLines_ = 0;
    shiftFrom_ = Count();
  }
}

// Makes the pending region begin at from so that a new delta from there can join it. Records
// before from in the region get the deltas now; records from to shiftFrom_ - 1 get them
// subtracted, so adding them later leaves those records unchanged. Example: +5 pending from 10,
// then +3 from 4: records 4 to 9 get -5 and +8 is pending from 4, so 4 to 9 end at +3 and 10 on at
// +8.
void TParagraphsList::MoveShiftTo(int32_t from) {
  if (shiftChars_ == 0 && shiftLines_ == 0) {
    shiftFrom_ = from;
    return;
  }
  if (from >= shiftFrom_) {
    ApplyShift(from);
    // When applying reached the end, the region is empty and may start at from.
    if (shiftChars_ == 0 && shiftLines_ == 0) shiftFrom_ = from;
    return;
  }
  // Records from..shiftFrom_ join the ones still to be shifted.
  for (int32_t i = from; i < shiftFrom_; ++i) {
    ParInfo& p = TDynArray2::At(i);
    p.start -= shiftChars_;
    p.firstLine -= shiftLines_;
  }
  shiftFrom_ = from;
}

void TParagraphsList::InsertRecords(int32_t at, int32_t n) {
  if (n <= 0) return;
  MoveShiftTo(at);
  InsertGap(at, n);
  // The new records are written exactly by the caller.
  shiftFrom_ = at + n;
}

void TParagraphsList::RemoveRecords(int32_t at, int32_t n) {
  if (n <= 0) return;
  MoveShiftTo(at);
  RemoveRange(at, n);
}

// ---------------------------------------------------------------------------
// Outline collapse

bool TParagraphsList::CollapseLevel(int32_t p, int level, bool collapse) {
  // Collapses or expands the block under head p at level: the paragraphs after p whose shown level
  // is at least level are hidden, or shown again unless IsCollapsedUpTo still finds them collapsed
  // up to their shown level. Returns whether any hidden flag changed.
  ParInfo& head = GetPtr(p);
  // A paragraph whose shown level is already level or more is not a head at that level.
  if (GetShownLevel(head) >= level) return false;
  const int lv = std::min(level, head.level & kLevelMask);
  if (lv < 1) return false;
  SetLevelCollapsed(head, lv, collapse);
  bool changed = false;
  int32_t delta = 0;
  int32_t q = p + 1;
  for (; q < Count(); ++q) {
    ParInfo& c = At(q);
    if (GetShownLevel2(c) < level) break;
    SetLevelCollapsed(c, lv, collapse);
    const int32_t lc = GetLineCount(c);
    if (collapse) {
      if (!(c.flags & kParHidden)) {
        c.flags |= kParHidden;
        delta -= lc;
        changed = true;
      }
    } else if ((c.flags & kParHidden) && !IsCollapsedUpTo(c, GetShownLevel2(c))) {
      c.flags &= static_cast<uint8_t>(~kParHidden);
      delta += lc;
      changed = true;
    }
  }
  // Hidden paragraphs take the first line of what follows them.
  for (int32_t r = p + 1; r < q; ++r) {
    const ParInfo& prev = At(r - 1);
    // A hidden paragraph adds no lines, so it has the first line of the paragraph after it.
    At(r).firstLine = prev.firstLine + ((prev.flags & kParHidden) ? 0 : GetLineCount(prev));
  }
  // Paragraphs after the block move by the lines hidden or shown.
  ShiftLines(q, delta);
  visibleLines += delta;
  lineAdjust += delta;
  MarkDirty(p, 0, q - 1);
  return changed;
}

bool TParagraphsList::CollapseLevels(int32_t p, int fromLevel, bool collapse, int toLevel) {
  bool changed = false;
  const int top = std::min(GetPtr(p).level & kLevelMask, toLevel);
  for (int lv = std::max(1, fromLevel); lv <= top; ++lv) {
    int32_t q = p;
    while (q > 0 && GetShownLevel(At(q)) >= lv) --q;
    // The call stands before || so that it runs for every level even once changed is true.
    changed = CollapseLevel(q, lv, collapse) || changed;
  }
  return changed;
}

// ---------------------------------------------------------------------------
// Replacement

TReplaceResult TParagraphsList::ReplaceText(std::string_view text, TStyledNavigator& startNav,
                                            TStyledNavigator& stopNav, bool keepStyle,
                                            bool discardTrailingSpaces) {
  TStyledMemoModel* memo = startNav.Memo();
  // Both navigators must belong to the memo that owns this list.
  if (!memo || &memo->Paragraphs() != this || stopNav.Memo() != memo)
    throw Exception("Internal StyledMemo error");
  TStyledNavigator* sn = &startNav;
  TStyledNavigator* en = &stopNav;
  if (sn->GetPos() > en->GetPos()) std::swap(sn, en);
  if (const size_t z = text.find('\0'); z != std::string_view::npos) text = text.substr(0, z);

  changing = true;
  int32_t sp = sn->GetParIndex();
  int32_t so = std::min(sn->GetParOffset(), GetParLength(At(sp)));
  int32_t ep = en->GetParIndex();
  int32_t eo = en->GetParOffset();
  // A stop between CR and LF takes the whole break.
  if (eo > GetParLength(At(ep))) {
    if (ep < Count() - 1) {
      ++ep;
      eo = 0;
    } else {
      eo = GetParLength(At(ep));
    }
  }
  const int32_t startLine = sn->GetLineIndex();
  const DynInfoPtr startState = sn->CurrentStatePtr();

  // The new text in pieces between line breaks.
  std::vector<std::string> pieces(1);
  // Splits the text at breaks, a CR LF or LF CR pair being one break: "a\r\nb" gives "a" and "b",
  // "a\r\rb" gives "a", "" and "b". Each piece becomes one paragraph.
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '\r' || c == '\n') {
      if (i + 1 < text.size() && (text[i + 1] == '\r' || text[i + 1] == '\n') && text[i + 1] != c)
        ++i;
      pieces.emplace_back();
    } else {
      pieces.back().push_back(c);
    }
  }
  const size_t k = pieces.size();
  // diff collects, as an XOR of style toggles, the inserted text and below the removed range: the
  // styles that would differ after the edit.
  uint8_t diff = staticFormat ? ApplyCodesToStyle(0, text) : 0;

  const std::string_view startText = At(sp).View();
  // Pieces that end a paragraph lose their trailing blanks; when the first piece is empty, the
  // blanks before the start go too, since they then end the start paragraph.
  if (discardTrailingSpaces && k > 1) {
    for (size_t i = 0; i + 1 < k; ++i) pieces[i].resize(TrimTrailingBlanks(pieces[i]).size());
    if (pieces[0].empty())
      while (so > 0 && IsBlank(startText[static_cast<size_t>(so - 1)])) --so;
  }

  // Codes of the removed range, and whether it held highlighter state.
  bool stateChanged = false;
  for (int32_t p = sp; p <= ep; ++p) {
    const ParInfo& par = At(p);
    const int32_t a = p == sp ? so : 0;
    const int32_t b = p == ep ? eo : GetParLength(par);
    if (staticFormat && b > a)
      diff ^= ApplyCodesToStyle(
          0, par.View().substr(static_cast<size_t>(a), static_cast<size_t>(b - a)));
    // The removed range held highlighter state if a later paragraph in it starts in a region or a
    // state record lies inside it.
    if (p > sp && (GetStartState(par).flags & kDynRegion)) stateChanged = true;
    for (int32_t j = 0; j < GetDynInfoCount(par); ++j) {
      const int32_t off = par.extra->dynInfos[static_cast<size_t>(j)].offset;
      if ((p > sp || off >= a) && (p < ep || off < b)) stateChanged = true;
    }
  }
  // One code for each differing style, at the end of the last piece, gives the text after the
  // range its old style: removing a range with one bold code and inserting plain text appends a
  // bold code.
  if (keepStyle && diff != 0) {
    static constexpr std::pair<uint8_t, char> kRestore[] = {{kStyleUnderline, kCodeUnderline},
                                                            {kStyleItalic, kCodeItalic},
                                                            {kStyleBold, kCodeBold},
                                                            {kStyleHighlight, kCodeHighlight},
                                                            {kStyleAltFont, kCodeAltFont}};
    for (const auto& [mask, code] : kRestore)
      if (diff & mask) pieces.back().push_back(code);
  }

  // The texts of the resulting paragraphs.
  const std::string prefix(startText.substr(0, static_cast<size_t>(so)));
  const std::string suffix(At(ep).View().substr(static_cast<size_t>(eo)));
  std::vector<std::string> texts;
  if (k == 1) {
    texts.push_back(prefix + pieces[0] + suffix);
  } else {
    texts.push_back(prefix + pieces[0]);
    for (size_t i = 1; i + 1 < k; ++i) texts.push_back(pieces[i]);
    texts.push_back(pieces.back() + suffix);
  }
  // The offset in the last new paragraph where the old suffix begins.
  const int32_t lastPieceEnd =
      static_cast<int32_t>(k == 1 ? prefix.size() + pieces[0].size() : pieces.back().size());
  // Two per break, as the starts count them: "x\r\ny" adds 4.
  int64_t newChars = 2 * static_cast<int64_t>(k - 1);
  for (const std::string& piece : pieces) newChars += static_cast<int64_t>(piece.size());
  for (const std::string& t : texts) CheckSize(static_cast<int64_t>(t.size()));
  const int64_t startPos = static_cast<int64_t>(At(sp).start) + so;
  // Measured on starts, so each removed break counts two as well.
  const int64_t removed = static_cast<int64_t>(At(ep).start) + eo - startPos;
  const int64_t lengthDelta = newChars - removed;
  if (totalLength + lengthDelta > std::numeric_limits<int32_t>::max())
    throw Exception("Text too long");

  MarkDirty(sp, startLine, ep);

  // The old paragraphs' lines are counted before their records go.
  int32_t oldLines = 0, oldVisible = 0;
  for (int32_t p = sp; p <= ep; ++p) {
    const int32_t lc = GetLineCount(At(p));
    oldLines += lc;
    if (!(At(p).flags & kParHidden)) oldVisible += lc;
  }

  // Highlighter records: the start side keeps those before the start, the
  // last new paragraph takes the stop side's, moved to the new position.
  std::vector<DynInfo> keptStates, stopStates;
  {
    const ParInfo& s = At(sp);
    for (int32_t j = 0; j < GetDynInfoCount(s); ++j)
      if (s.extra->dynInfos[static_cast<size_t>(j)].offset < so)
        keptStates.push_back(s.extra->dynInfos[static_cast<size_t>(j)]);
    const ParInfo& e = At(ep);
    for (int32_t j = 0; j < GetDynInfoCount(e); ++j) {
      DynInfo d = e.extra->dynInfos[static_cast<size_t>(j)];
      if (d.offset >= eo) {
        // With eo 10 and lastPieceEnd 4, a record at 12 moves to 6.
        d.offset += lastPieceEnd - eo;
        stopStates.push_back(d);
      }
    }
  }

  const int32_t newCount = static_cast<int32_t>(k);
  const int32_t parDelta = newCount - (ep - sp + 1);
  ParInfo& S = At(sp);
  const bool hidden = (S.flags & kParHidden) != 0;
  // Only one paragraph edited into one stays in place, when the new text is shorter than its
  // buffer and the buffer is less than an eighth larger: with ownSize 651, 600 bytes stay (600 +
  // 75 > 651) and 570 bytes get a new buffer (570 + 71 < 651).
  if (k == 1 && sp == ep && (S.flags & kParOwnText) &&
      static_cast<int64_t>(texts[0].size()) < S.ownSize &&
      static_cast<int64_t>(texts[0].size()) + static_cast<int64_t>(texts[0].size()) / 8 >
          S.ownSize) {
    // Edit in place: the buffer is neither too small nor much too large.
    std::memcpy(S.ownText.get(), texts[0].data(), texts[0].size());
    S.ownText[texts[0].size()] = 0;
    S.text = S.ownText.get();
    SetParLength(S, static_cast<int32_t>(texts[0].size()));
  } else {
    SetOwnText(S, texts[0]);
  }
  for (int32_t p = sp + 1; p <= ep; ++p) FreePar(At(p));
  // Removing, then inserting at sp + 1 keeps the pending shift on the records after the range.
  RemoveRecords(sp + 1, ep - sp);
  InsertRecords(sp + 1, newCount - 1);

  ParInfo& head = At(sp);
  const int shown = GetShownLevel(head);
  const bool regionStart = startState && (startState->flags & kDynRegion);
  for (int32_t i = 1; i < newCount; ++i) {
    ParInfo& P = At(sp + i);
    SetOwnText(P, texts[static_cast<size_t>(i)]);
    // New paragraphs take the head's parse and hidden flags and its level, are expanded above its
    // shown level and start in the state found at the start navigator.
    P.flags |=
        static_cast<uint8_t>(head.flags & (kParStatesParsed | kParKeywordsParsed | kParHidden));
    P.level = static_cast<uint8_t>(head.level & ~kLevelCut2);
    if (P.level & kLevelCut) NeedExtraInfo(P).levelCut = head.extra ? head.extra->levelCut : 0;
    for (int lv = shown + 1; lv <= 33; ++lv) SetLevelCollapsed(P, lv, false);
    SetStartState(P, startState, regionStart);
  }
  // The head keeps the records before the start, plus the moved stop-side records when it is the
  // only new paragraph; otherwise the last new paragraph takes those.
  if (head.extra || !keptStates.empty()) {
    if (newCount == 1) keptStates.insert(keptStates.end(), stopStates.begin(), stopStates.end());
    SetDynInfoCount(head, 0);
    if (!keptStates.empty()) NeedExtraInfo(head).dynInfos = keptStates;
  } else if (newCount == 1 && !stopStates.empty()) {
    NeedExtraInfo(head).dynInfos = stopStates;
  }
  if (newCount > 1 && !stopStates.empty())
    NeedExtraInfo(At(sp + newCount - 1)).dynInfos = std::move(stopStates);

  // Starts, first lines, lines and start styles of the new paragraphs.
  for (int32_t i = 0; i < newCount; ++i) {
    ParInfo& P = At(sp + i);
    // After ResetLines every new paragraph has one line, which lineDelta below relies on.
    ResetLines(P);
    if (i > 0) {
      const ParInfo& prev = At(sp + i - 1);
      P.start = prev.start + GetParLength(prev) + 2;
      P.firstLine = prev.firstLine + ((prev.flags & kParHidden) ? 0 : GetLineCount(prev));
    }
  }
  // First lines count visible lines only, so later paragraphs shift by the visible change while
  // totalLines takes all lines.
  const int32_t newVisible = hidden ? 0 : newCount;
  const int32_t lineDelta = newCount - oldLines;
  const int32_t visibleDelta = newVisible - oldVisible;
  ShiftStartsAndLines(sp + newCount, static_cast<int32_t>(lengthDelta), visibleDelta);
  totalLength += static_cast<int32_t>(lengthDelta);
  totalLines += lineDelta;
  visibleLines += visibleDelta;
  lineAdjust += visibleDelta;

  // The style at a paragraph's end carries into the next one.
  int32_t lastTouched = sp + newCount - 1;
  // Start styles follow from each previous paragraph's end; past the new paragraphs the walk stops
  // at the first start style that already matches, since later ones depend only on it.
  if (staticFormat) {
    for (int32_t p = sp + 1; p < Count(); ++p) {
      const ParInfo& prev = At(p - 1);
      const uint8_t style = ApplyCodesToStyle(GetStartStyle(prev), prev.View());
      if (p >= sp + newCount && GetStartStyle(At(p)) == style) break;
      SetStartStyle(At(p), style);
      lastTouched = std::max(lastTouched, p);
    }
  }

  // The dirty and format ranges move with the records removed and inserted after ep and widen to
  // the touched paragraphs.
  if (dirtyLastPar > ep) dirtyLastPar += parDelta;
  dirtyLastPar = std::min(std::max(dirtyLastPar, lastTouched), Count() - 1);
  // formatTo below 0 means no format range was pending.
  if (formatTo < 0) {
    formatFrom = sp;
    formatTo = lastTouched;
  } else {
    if (formatFrom > ep) formatFrom += parDelta;
    if (formatTo >= ep) formatTo += parDelta;
    formatFrom = std::min(formatFrom, sp);
    formatTo = std::max(formatTo, lastTouched);
  }

  // Cached paragraphs and lines of every navigator are stale now.
  for (TStyledNavigator* nav : memo->Navigators()) nav->Invalidate();
  // The start navigator goes before the new text and the stop navigator after it.
  sn->SetPos(static_cast<int32_t>(startPos));
  en->SetPos(static_cast<int32_t>(startPos + newChars));

  TReplaceResult r;
  r.stateChanged = stateChanged;
  r.lineDelta = lineDelta;
  r.lengthDelta = static_cast<int32_t>(lengthDelta);
  return r;
}

}  // namespace ruz
