#include "controls/memo/MemoSupport.h"

#include <algorithm>
#include <cstring>

namespace ruz {

// kStyleStrikeOut has no code here, so no byte yields 0x08.
std::uint8_t StyleCodeMask(char c) {
  switch (c) {
    case kCodeBold:
      return kStyleBold;
    case kCodeItalic:
      return kStyleItalic;
    case kCodeUnderline:
      return kStyleUnderline;
    case kCodeHighlight:
      return kStyleHighlight;
    case kCodeAltFont:
      return kStyleAltFont;
    default:
      return 0;
  }
}

// A bit outside 0..7 leaves the style unchanged; for example, style 0x01 with bit 4 gives 0x11.
std::uint8_t ToggleStyleBit(std::uint8_t style, int bit) {
  if (bit < 0 || bit > 7) return style;
  return static_cast<std::uint8_t>(style ^ (1u << bit));
}

// Codes toggle by XOR, so a code that appears twice cancels out: bold code, text, bold code leaves
// the style as it was.
void ApplyCodeToStyle(std::uint8_t& style, char code) { style ^= StyleCodeMask(code); }

std::uint8_t ApplyCodesToStyle(std::uint8_t style, std::string_view text) {
  for (char c : text) style ^= StyleCodeMask(c);
  return style;
}

// Only the five style codes are removed; tabs and every other control byte are kept.
std::string StripCodes(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text)
    if (!IsStyleCode(c)) out.push_back(c);
  return out;
}

// ---------------------------------------------------------------------------

const DynInfo& DefaultDynInfo() {
  // Built once with every field at its default, so flags is 0 and no region is in force.
  static const DynInfo info;
  return info;
}

// Reports a depth only when both the region bit and the stack-valid bit are set; any other case
// gives -1.
int GetRegionDepth(const DynInfo& info) {
  return (info.flags & (kDynRegion | kDynStackValid)) == (kDynRegion | kDynStackValid) ? info.depth
                                                                                       : -1;
}

int GetRegionLevel(const DynInfo& info) { return (info.flags & kDynRegion) ? info.level : 0; }

// The view is empty for null text or a length of 0 or less; otherwise it holds exactly the length,
// without the terminator.
std::string_view ParInfo::View() const {
  const std::int32_t n = GetParLength(*this);
  if (text == nullptr || n <= 0) return {};
  return {text, static_cast<size_t>(n)};
}

std::int32_t GetParLength(const ParInfo& par) {
  return par.extra ? par.extra->length : par.shortLength;
}

void SetParLength(ParInfo& par, std::int32_t length) {
  length = std::max(length, 0);
  // At 65535 or more the length no longer goes to the 16-bit field; the extended record is
  // created, and shortLength is no longer updated after that.
  if (!par.extra && length >= 65535) NeedExtraInfo(par);
  if (par.extra)
    par.extra->length = length;
  else
    par.shortLength = static_cast<std::uint16_t>(length);
}

void MakeTextPrivate(ParInfo& par) {
  // Text the paragraph already owns returns at once; borrowed text is copied into a buffer of
  // exactly n + 1 bytes.
  if (par.flags & kParOwnText) return;
  const std::int32_t n = GetParLength(par);
  if (n == 0 || par.text == nullptr) {
    par.text = nullptr;
    par.ownText.reset();
    par.ownSize = 0;
  } else {
    auto buf = std::make_unique<char[]>(static_cast<size_t>(n) + 1);
    std::memcpy(buf.get(), par.text, static_cast<size_t>(n));
    buf[static_cast<size_t>(n)] = 0;
    par.ownText = std::move(buf);
    par.ownSize = n + 1;
    par.text = par.ownText.get();
  }
  par.flags |= kParOwnText;
}

ParExtraInfo& NeedExtraInfo(ParInfo& par) {
  if (!par.extra) {
    auto x = std::make_unique<ParExtraInfo>();
    x->length = par.shortLength;
    // Must run while par.extra is still null, so that GetFirstLineInfo builds the line from the
    // short fields rather than reading the new empty record.
    x->firstLineInfo = GetFirstLineInfo(par);
    par.extra = std::move(x);
    par.flags |= kParExtra;
  }
  return *par.extra;
}

std::int32_t GetLineCount(const ParInfo& par) {
  // The short form always has exactly one line; the extended form has firstLineInfo plus the
  // entries in lines.
  return par.extra ? static_cast<std::int32_t>(par.extra->lines.size()) + 1 : 1;
}

LineInfo GetFirstLineInfo(const ParInfo& par) {
  if (par.extra) return par.extra->firstLineInfo;
  // The built line has stop, reserved and stretchStart at the length, fullWidth equal to width,
  // and no stretch or start style.
  LineInfo l;
  l.stop = par.shortLength;
  l.width = l.fullWidth = par.shortWidth;
  l.reserved = par.shortLength;
  l.stretchStart = par.shortLength;
  return l;
}

void SetFirstLineInfo(ParInfo& par, const LineInfo& line) {
  if (!par.extra) {
    // The short form keeps one width; anything it would lose needs the
    // extended record.
    const std::int32_t n = par.shortLength;
    // Only a line that the short form reproduces field for field stays short; its width must also
    // fit in 16 bits.
    if (line.start == 0 && line.stop == n && line.width >= 0 && line.width < 65536 &&
        line.fullWidth == line.width && line.stretchCount == 0 && line.stretchStart >= n &&
        line.startStyle == 0 && line.stateIndex == 0) {
      par.shortWidth = static_cast<std::uint16_t>(line.width);
      return;
    }
    NeedExtraInfo(par);
  }
  par.extra->firstLineInfo = line;
}

LineInfo GetLineInfo(const ParInfo& par, std::int32_t i) {
  if (i == 0) return GetFirstLineInfo(par);
  if (i < 0 || i >= GetLineCount(par)) throw ERangeError("List index out of bounds");
  return par.extra->lines[static_cast<size_t>(i - 1)];
}

std::uint8_t GetStartStyle(const ParInfo& par) {
  return par.extra ? par.extra->firstLineInfo.startStyle : 0;
}

void SetStartStyle(ParInfo& par, std::uint8_t style) {
  // Style 0 on the short form is already what GetStartStyle reports, so no record is created.
  if (!par.extra && style == 0) return;
  NeedExtraInfo(par).firstLineInfo.startStyle = style;
}

std::int32_t GetDynInfoCount(const ParInfo& par) {
  return par.extra ? static_cast<std::int32_t>(par.extra->dynInfos.size()) : 0;
}

void SetDynInfoCount(ParInfo& par, std::int32_t count) {
  if (!par.extra && count <= 0) return;
  // A negative count with an extended record is clamped to 0, which empties the list.
  NeedExtraInfo(par).dynInfos.resize(static_cast<size_t>(std::max(count, 0)));
}

const DynInfo& GetStartState(const ParInfo& par) {
  return par.extra && par.extra->startState ? *par.extra->startState : DefaultDynInfo();
}

DynInfoPtr GetStartStatePtr(const ParInfo& par) {
  return par.extra ? par.extra->startState : nullptr;
}

void SetStartState(ParInfo& par, const DynInfoPtr& state, bool copy) {
  // A null state or one with no region drops the start state, so GetStartState gives the default;
  // with copy, the paragraph gets its own record instead of the shared one.
  if (!state || !(state->flags & kDynRegion)) {
    if (par.extra) par.extra->startState.reset();
    return;
  }
  NeedExtraInfo(par).startState = copy ? std::make_shared<DynInfo>(*state) : state;
}

std::int32_t GetColour(const ParInfo& par) { return par.extra ? par.extra->colour : -1; }
std::int32_t GetBackColour(const ParInfo& par) { return par.extra ? par.extra->backColour : -1; }

bool GetLevelCollapsed(const ParInfo& par, int level) {
  // Level 1 is a bit of the level byte; levels 2..33 are bit level-2 of collapsed, so level 5 is
  // bit 3. Any other level reads as not collapsed.
  if (level == 1) return (par.level & kLevel1Collapsed) != 0;
  if (level < 2 || level > 33 || !par.extra) return false;
  return (par.extra->collapsed >> (level - 2)) & 1u;
}

void SetLevelCollapsed(ParInfo& par, int level, bool on) {
  if (level == 1) {
    par.level = on ? (par.level | kLevel1Collapsed) : (par.level & ~kLevel1Collapsed);
    return;
  }
  if (level < 2 || level > 33) return;
  // Clearing a bit on the short form is a no-op, so no extended record is created.
  if (!par.extra && !on) return;
  auto& x = NeedExtraInfo(par);
  const std::uint32_t bit = 1u << (level - 2);
  x.collapsed = on ? (x.collapsed | bit) : (x.collapsed & ~bit);
}

bool IsCollapsedUpTo(const ParInfo& par, int level) {
  // Levels above 33 are capped, since nothing can record them.
  for (int l = 1; l <= std::min(level, 33); ++l)
    if (GetLevelCollapsed(par, l)) return true;
  return false;
}

namespace {

// Without the flag, the raw level is shown. With the flag, level 1 becomes 0 whatever the cut, and
// other levels drop by the cut, never below 0: level 4 with cut 3 shows 1.
int ShownLevel(const ParInfo& par, std::uint8_t flag, std::uint8_t cut) {
  const int lvl = par.level & kLevelMask;
  if (!(par.level & flag)) return lvl;
  if (lvl == 1) return 0;
  return std::max(lvl - cut, 0);
}

}  // namespace

int GetShownLevel(const ParInfo& par) {
  return ShownLevel(par, kLevelCut, par.extra ? par.extra->levelCut : 0);
}

int GetShownLevel2(const ParInfo& par) {
  return ShownLevel(par, kLevelCut2, par.extra ? par.extra->levelCut2 : 0);
}

namespace {

// One level limit: its flag in the paragraph, its reduction in the extended
// record, so setting one creates it: a flag without its reduction would show
// the level unreduced.
void SetLevelLimit(ParInfo& par, int limit, std::uint8_t flag, std::uint8_t ParExtraInfo::*cut) {
  const int lvl = par.level & kLevelMask;
  // Level 5 with limit 2 sets the flag and a cut of 3, so it shows 2. A negative limit counts as
  // 0, which makes the cut the whole level.
  if (lvl > limit) {
    par.level |= flag;
    NeedExtraInfo(par).*cut = static_cast<std::uint8_t>(lvl - std::max(limit, 0));
  } else {
    par.level &= ~flag;
    if (par.extra) (*par.extra).*cut = 0;
  }
}

}  // namespace

void SetShownLevelLimit(ParInfo& par, int limit) {
  SetLevelLimit(par, limit, kLevelCut, &ParExtraInfo::levelCut);
}

void SetShownLevelLimit2(ParInfo& par, int limit) {
  SetLevelLimit(par, limit, kLevelCut2, &ParExtraInfo::levelCut2);
}

// ---------------------------------------------------------------------------

namespace {

std::int32_t NextColumn(std::int32_t col, char c, std::int32_t tabSize, bool codes) {
  // A tab moves to the next multiple of tabSize: with size 4, columns 4 and 5 both go to 8. With
  // tabSize 0 or less, a tab takes one column; codes take none when codes is true.
  if (c == '\t') return tabSize > 0 ? (col / tabSize + 1) * tabSize : col + 1;
  if (codes && IsStyleCode(c)) return col;
  return col + 1;
}

// Offset and column reached by ColumnToOffset's walk.
std::pair<std::int32_t, std::int32_t> WalkToColumn(std::string_view text, std::int32_t column,
                                                   std::int32_t tabSize, bool codes) {
  std::int32_t col = 0;
  std::int32_t i = 0;
  for (; i < static_cast<std::int32_t>(text.size()); ++i) {
    const std::int32_t next = NextColumn(col, text[static_cast<size_t>(i)], tabSize, codes);
    // The walk stops before a character that would cross the column. With tab size 8 and "a\tb",
    // column 4 stops at offset 1, column 1, so ColumnExcess is 3.
    if (next > column) break;
    col = next;
  }
  return {i, col};
}

}  // namespace

std::int32_t OffsetToColumn(std::string_view text, std::int32_t offset, std::int32_t tabSize,
                            bool codes) {
  const std::int32_t n = std::clamp(offset, 0, static_cast<std::int32_t>(text.size()));
  std::int32_t col = 0;
  for (std::int32_t i = 0; i < n; ++i)
    col = NextColumn(col, text[static_cast<size_t>(i)], tabSize, codes);
  return col;
}

std::int32_t ColumnToOffset(std::string_view text, std::int32_t column, std::int32_t tabSize,
                            bool codes) {
  return WalkToColumn(text, column, tabSize, codes).first;
}

std::int32_t ColumnExcess(std::string_view text, std::int32_t column, std::int32_t tabSize,
                          bool codes) {
  return column - WalkToColumn(text, column, tabSize, codes).second;
}

std::int32_t BaselineOffset(std::int32_t lineHeight, std::int32_t textHeight, std::int32_t descent,
                            std::int32_t internalLeading) {
  const std::int32_t leading = std::max(internalLeading, 0);
  const std::int32_t body = textHeight - leading - descent;
  std::int32_t base = (lineHeight - descent) - ((lineHeight - textHeight + 1) / 2);
  if (base < body) base = lineHeight - leading;
  if (base < body) base = lineHeight;
  return base;
}

std::int64_t ITextMeasurer::RunAdvance(std::string_view text, std::uint8_t style) const {
  // The default scales a whole-pixel extent, so it never has a fractional part.
  return std::int64_t{TextExtent(text, style)} * kSubPixels;
}

void ITextMeasurer::RunPositions(std::string_view text, std::uint8_t style,
                                 std::vector<std::int64_t>& at) const {
  at.assign(text.size() + 1, 0);
  std::int64_t x = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    // Each character start re-measures the whole prefix, so the cost grows with the square of the
    // run's length; continuation bytes repeat their character's start.
    if (!IsUtf8Continuation(text[i]) && i > 0) x = RunAdvance(text.substr(0, i), style);
    at[i] = x;
  }
  at[text.size()] = RunAdvance(text, style);
}

std::int64_t ITextMeasurer::JoinAdvance(std::string_view before, std::string_view after,
                                        std::uint8_t style) const {
  std::string pair(before);
  pair += after;
  // Measures the pair against its two parts; the result is 0 when joining changes nothing.
  return RunAdvance(pair, style) - RunAdvance(before, style) - RunAdvance(after, style);
}

std::int32_t ChunkLength(std::int32_t maxCharWidth) {
  // A chunk spans at most about 16384 pixels: a widest character of 20 pixels gives 819 bytes; a
  // width below 1 gives 256.
  return maxCharWidth < 1 ? 256 : 16384 / maxCharWidth;
}

// ---------------------------------------------------------------------------

size_t NextChunk(std::string_view rest, std::int32_t chunk) {
  // A chunk below 1 would never advance; it means "no chunking".
  if (chunk < 1 || rest.size() <= static_cast<size_t>(chunk)) return rest.size();
  // A character split in two would draw as two wrong ones.
  auto inside = [&](size_t n) { return IsUtf8Continuation(rest[n]); };
  size_t n = static_cast<size_t>(chunk);
  while (n > 0 && inside(n)) --n;
  if (n == 0)
    for (n = 1; n < rest.size() && inside(n);) ++n;
  return n;
}

std::int32_t TextExtentChunked(IMemoCanvas& dc, std::string_view text, std::int32_t chunk) {
  std::int32_t sum = 0;
  for (size_t i = 0; i < text.size();) {
    const size_t n = NextChunk(text.substr(i), chunk);
    // Each chunk is measured alone, and the widths are summed.
    sum += dc.TextExtent(text.substr(i, n));
    i += n;
  }
  return sum;
}

void ClippedTextOut(IMemoCanvas& dc, TMemoPoint& pos, std::string_view text, std::int32_t chunk,
                    std::int32_t clipRight, bool showSpaces, std::int32_t dotExtra,
                    bool upperCase) {
  std::string upper;
  if (upperCase) {
    upper.assign(text);
    // Only ASCII a-z change; upper keeps the copy alive while text views it.
    for (char& c : upper)
      if (c >= 'a' && c <= 'z') c = static_cast<char>(c & ~0x20);
    text = upper;
  }
  size_t i = 0;
  // Far left of the view only the advance matters.
  while (i < text.size() && pos.x < -16384) {
    const size_t n = NextChunk(text.substr(i), chunk);
    pos.x += dc.TextExtent(text.substr(i, n));
    i += n;
  }
  // The piece that crosses clipRight is drawn whole; the loop stops only once pos.x reaches it.
  while (i < text.size() && pos.x < clipRight) {
    size_t n = NextChunk(text.substr(i), chunk);
    if (showSpaces) {
      const size_t sp = text.substr(i, n).find(' ');
      // A space at the piece's start gives n = 0, so only the dot is drawn for that turn.
      if (sp != std::string_view::npos) n = sp;
    }
    if (n > 0) {
      const std::string_view piece = text.substr(i, n);
      dc.TextOut(pos.x, pos.y, piece);
      pos.x += dc.TextExtent(piece);
      i += n;
    }
    if (showSpaces && i < text.size() && text[i] == ' ' && pos.x < clipRight) {
      dc.TextOut(pos.x, pos.y, kSpaceDot);
      // dotExtra widens each dot's advance beyond the glyph itself.
      pos.x += dc.TextExtent(kSpaceDot) + dotExtra;
      ++i;
    }
  }
}

void DrawZigzag(IMemoCanvas& dc, std::int32_t x1, std::int32_t x2, std::int32_t step,
                std::int32_t y) {
  x1 = std::clamp(x1, -32768, 32767);
  x2 = std::clamp(x2, -32768, 32767);
  if (step < 1) step = 1;
  std::vector<TMemoPoint> pts;
  bool down = false;
  // Points alternate between y and y + step: 0..10 with step 4 gives (0,y), (4,y+4), (8,y),
  // (10,y+4). When x1 is at or past x2, only one point is made and nothing is drawn.
  for (std::int32_t x = x1; x < x2; x += step) {
    pts.push_back({x, down ? y + step : y});
    down = !down;
  }
  pts.push_back({x2, down ? y + step : y});
  if (pts.size() > 1) dc.Polyline(pts);
}

void ClampRect16(TMemoRect& rect) {
  // Only left and right are clamped; top and bottom are left unchanged.
  rect.left = std::clamp(rect.left, -32768, 32767);
  rect.right = std::clamp(rect.right, -32768, 32767);
}

}  // namespace ruz
