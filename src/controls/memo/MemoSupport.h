#pragma once

// The memo's paragraph record, its formatting codes and styles, columns with
// tab stops, and the low-level measuring and drawing routines. Plain records
// and free routines; nothing here owns a window.

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/Exception.h"

namespace ruz {

// An index outside a list ("List index out of bounds").
class ERangeError : public Exception {
 public:
  using Exception::Exception;
};

// ---------------------------------------------------------------------------
// Style byte and in-text codes

inline constexpr std::uint8_t kStyleBold = 0x01;
inline constexpr std::uint8_t kStyleItalic = 0x02;
inline constexpr std::uint8_t kStyleUnderline = 0x04;
inline constexpr std::uint8_t kStyleStrikeOut = 0x08;
inline constexpr std::uint8_t kStyleHighlight = 0x10;
inline constexpr std::uint8_t kStyleAltFont = 0x20;

inline constexpr char kCodeBold = '\x02';
inline constexpr char kCodeItalic = '\x01';
inline constexpr char kCodeUnderline = '\x15';
inline constexpr char kCodeHighlight = '\x03';
inline constexpr char kCodeAltFont = '\x04';

// True for the five bytes that toggle a style bit.
constexpr bool IsStyleCode(char c) {
  return c == kCodeBold || c == kCodeItalic || c == kCodeUnderline || c == kCodeHighlight ||
         c == kCodeAltFont;
}
// A UTF-8 continuation byte: never the start of a character.
constexpr bool IsUtf8Continuation(char c) { return (static_cast<std::uint8_t>(c) & 0xC0) == 0x80; }
// The style bit mask a code toggles; 0 for any other byte.
std::uint8_t StyleCodeMask(char c);
std::uint8_t ToggleStyleBit(std::uint8_t style, int bit);
void ApplyCodeToStyle(std::uint8_t& style, char code);
// The style after applying every code of text to style.
std::uint8_t ApplyCodesToStyle(std::uint8_t style, std::string_view text);
std::string StripCodes(std::string_view text);

// ---------------------------------------------------------------------------
// Records

// One display line of a paragraph.
struct LineInfo {
  std::int32_t start = 0;
  std::int32_t stop = 0;
  std::int32_t width = 0;  // pixels (characters when wrapping by columns), without trailing spaces
  std::int32_t fullWidth = 0;  // with trailing spaces
  std::int32_t reserved = 0;
  std::int32_t stretchCount = 0;  // spaces that stretch when justified
  std::int32_t stretchStart = 0;  // offset from which spaces stretch
  std::int32_t stateIndex =
      0;  // DynInfo in force at the line start (records exactly there not counted)
  // The bytes last: a paragraph's lines take 36 bytes each, not 40.
  std::uint8_t startStyle = 0;
  std::uint8_t spare = 0;
  bool operator==(const LineInfo&) const = default;
};

inline constexpr std::uint8_t kDynRegion = 0x80;      // a keyword or region is in force
inline constexpr std::uint8_t kDynStackValid = 0x40;  // the stack entry at the depth is valid
inline constexpr std::uint8_t kRegionCanCollapse = 0x01;
inline constexpr std::uint8_t kRegionCollapsed = 0x02;

// The highlighter's state from an offset on.
struct DynInfo {
  std::int32_t offset = 0;  // offset in the paragraph
  std::uint8_t flags = 0;   // bits 0-5 style, bit 6 stack entry valid, bit 7 region in force
  std::int8_t depth = 0;
  std::int8_t level = 0;
  std::uint8_t regionFlags = 0;
  std::int32_t colour = -1;
  std::int32_t backColour = -1;
  std::int32_t context = 0;
  std::uint16_t cursor = 0;
  std::array<std::uint16_t, 16> stack{};
  std::array<std::uint16_t, 2> extra{};
  bool operator==(const DynInfo&) const = default;
};

// The state in force where a paragraph has no start state of its own.
const DynInfo& DefaultDynInfo();
int GetRegionDepth(const DynInfo& info);
int GetRegionLevel(const DynInfo& info);

using DynInfoPtr = std::shared_ptr<DynInfo>;

// Every wrapped paragraph has one: the fields are ordered to leave no gaps.
struct ParExtraInfo {
  std::int32_t colour = -1;
  std::int32_t backColour = -1;
  std::int32_t length = 0;
  std::uint32_t collapsed = 0;  // bit i-2 for level i, levels 2 .. 33
  LineInfo firstLineInfo;
  std::uint8_t levelCut = 0;
  std::uint8_t levelCut2 = 0;
  DynInfoPtr startState;          // shared between paragraphs; null = the default
  std::vector<LineInfo> lines;    // display lines 1 .. n-1
  std::vector<DynInfo> dynInfos;  // ascending by offset
  intptr_t object = 0;
};

// Paragraph flag bits.
inline constexpr std::uint8_t kParExtra = 0x01;
inline constexpr std::uint8_t kParOwnText = 0x02;
inline constexpr std::uint8_t kParFormatted = 0x04;
inline constexpr std::uint8_t kParStatesParsed = 0x08;
inline constexpr std::uint8_t kParKeywordsParsed = 0x10;
// With kParFormatted: the lines before the last are current, the last one
// holds the rest of the text unmeasured (a long paragraph formatted in
// pieces). Clearing kParFormatted ends it.
inline constexpr std::uint8_t kParPartial = 0x20;
inline constexpr std::uint8_t kParNoWrap = 0x40;
inline constexpr std::uint8_t kParHidden = 0x80;

// Level byte bits.
inline constexpr std::uint8_t kLevelMask = 0x1F;
inline constexpr std::uint8_t kLevel1Collapsed = 0x20;
inline constexpr std::uint8_t kLevelCut2 = 0x40;
inline constexpr std::uint8_t kLevelCut = 0x80;

// One paragraph. text is zero-terminated (null when empty) and points either
// into ownText (flag bit 1) or into a load block of the paragraph list. The
// short form (length, width) is used while extra is null.
struct ParInfo {
  char* text = nullptr;
  std::int32_t start = 0;
  std::int32_t firstLine = 0;
  std::uint8_t flags = 0;
  std::uint8_t level = 0;
  std::uint16_t shortLength = 0;
  std::uint16_t shortWidth = 0;
  std::unique_ptr<ParExtraInfo> extra;
  std::unique_ptr<char[]> ownText;
  std::int32_t ownSize = 0;  // bytes allocated in ownText

  std::string_view View() const;
};

std::int32_t GetParLength(const ParInfo& par);
void SetParLength(ParInfo& par, std::int32_t length);
void MakeTextPrivate(ParInfo& par);
ParExtraInfo& NeedExtraInfo(ParInfo& par);
std::int32_t GetLineCount(const ParInfo& par);
LineInfo GetFirstLineInfo(const ParInfo& par);
void SetFirstLineInfo(ParInfo& par, const LineInfo& line);
// Line i of the paragraph, 0 .. GetLineCount - 1.
LineInfo GetLineInfo(const ParInfo& par, std::int32_t i);
std::uint8_t GetStartStyle(const ParInfo& par);
void SetStartStyle(ParInfo& par, std::uint8_t style);
std::int32_t GetDynInfoCount(const ParInfo& par);
void SetDynInfoCount(ParInfo& par, std::int32_t count);
const DynInfo& GetStartState(const ParInfo& par);
// The shared record, or null for the default.
DynInfoPtr GetStartStatePtr(const ParInfo& par);
void SetStartState(ParInfo& par, const DynInfoPtr& state, bool copy);
std::int32_t GetColour(const ParInfo& par);
std::int32_t GetBackColour(const ParInfo& par);
bool GetLevelCollapsed(const ParInfo& par, int level);
void SetLevelCollapsed(ParInfo& par, int level, bool on);
bool IsCollapsedUpTo(const ParInfo& par, int level);
int GetShownLevel(const ParInfo& par);
int GetShownLevel2(const ParInfo& par);
void SetShownLevelLimit(ParInfo& par, int limit);
void SetShownLevelLimit2(ParInfo& par, int limit);

// ---------------------------------------------------------------------------
// Columns

std::int32_t OffsetToColumn(std::string_view text, std::int32_t offset, std::int32_t tabSize,
                            bool codes);
std::int32_t ColumnToOffset(std::string_view text, std::int32_t column, std::int32_t tabSize,
                            bool codes);
std::int32_t ColumnExcess(std::string_view text, std::int32_t column, std::int32_t tabSize,
                          bool codes);
inline std::int32_t OffsetToColumn(const ParInfo& p, std::int32_t offset, std::int32_t tabSize,
                                   bool codes) {
  return OffsetToColumn(p.View(), offset, tabSize, codes);
}
inline std::int32_t ColumnToOffset(const ParInfo& p, std::int32_t column, std::int32_t tabSize,
                                   bool codes) {
  return ColumnToOffset(p.View(), column, tabSize, codes);
}
inline std::int32_t ColumnExcess(const ParInfo& p, std::int32_t column, std::int32_t tabSize,
                                 bool codes) {
  return ColumnExcess(p.View(), column, tabSize, codes);
}

// ---------------------------------------------------------------------------
// Measuring and drawing

struct TMemoPoint {
  std::int32_t x = 0;
  std::int32_t y = 0;
  bool operator==(const TMemoPoint&) const = default;
};

struct TMemoRect {
  std::int32_t left = 0, top = 0, right = 0, bottom = 0;
  bool operator==(const TMemoRect&) const = default;
};

// Text widths in the memo's fonts. The style picks the font: the alternate
// font with bit 5, the font styles from bits 0-3; bit 4 never changes metrics.
class ITextMeasurer {
 public:
  virtual ~ITextMeasurer() = default;
  virtual std::int32_t TextExtent(std::string_view text, std::uint8_t style) const = 0;
  virtual std::int32_t AverageCharWidth() const = 0;
  // The exact advance of text drawn as one run, in 1/kSubPixels pixel.
  // Glyphs advance by fractions of a pixel: a line's positions are sums of
  // these, rounded once, never sums of rounded widths.
  virtual std::int64_t RunAdvance(std::string_view text, std::uint8_t style) const;
  // Where each byte's character begins when text is drawn as one run (the
  // bytes of one character share its start), in 1/kSubPixels pixel from the
  // run's start; at gets text.size() + 1 entries, the last the advance.
  virtual void RunPositions(std::string_view text, std::uint8_t style,
                            std::vector<std::int64_t>& at) const;
  // What drawing two characters (one UTF-8 sequence each) in one run
  // changes against drawing them apart: kerning, ligatures.
  virtual std::int64_t JoinAdvance(std::string_view before, std::string_view after,
                                   std::uint8_t style) const;
};

inline constexpr std::int64_t kSubPixels = 64;
// The pixel nearest to a sub-pixel position, halves up.
inline std::int32_t PixelsOf(std::int64_t sub) {
  const std::int64_t q = sub + kSubPixels / 2;
  return static_cast<std::int32_t>(q >= 0 ? q / kSubPixels : -((-q + kSubPixels - 1) / kSubPixels));
}

// A drawing surface with one font selected.
class IMemoCanvas {
 public:
  virtual ~IMemoCanvas() = default;
  virtual std::int32_t TextExtent(std::string_view text) = 0;
  virtual void TextOut(std::int32_t x, std::int32_t y, std::string_view text) = 0;
  virtual void Polyline(const std::vector<TMemoPoint>& points) = 0;
};

// Where text sits in a line of the given height, from the font's metrics.
// The baseline centres the text; a line too low for that keeps the glyphs'
// bodies and lets accents and descenders be cut.
std::int32_t BaselineOffset(std::int32_t lineHeight, std::int32_t textHeight, std::int32_t descent,
                            std::int32_t internalLeading);
// The longest run handed to one text output call.
inline constexpr std::int32_t kUnmeasuredChunk = 4096;
std::int32_t ChunkLength(std::int32_t maxCharWidth);

// The middle dot that stands for a space when spaces are shown.
inline constexpr std::string_view kSpaceDot = "\xC2\xB7";

// Bytes of the next chunk of rest: at most chunk, ending on a character.
size_t NextChunk(std::string_view rest, std::int32_t chunk);
std::int32_t TextExtentChunked(IMemoCanvas& dc, std::string_view text, std::int32_t chunk);
// Draws text from pos (moved to the end of what was drawn or measured).
void ClippedTextOut(IMemoCanvas& dc, TMemoPoint& pos, std::string_view text, std::int32_t chunk,
                    std::int32_t clipRight, bool showSpaces, std::int32_t dotExtra, bool upperCase);
void DrawZigzag(IMemoCanvas& dc, std::int32_t x1, std::int32_t x2, std::int32_t step,
                std::int32_t y);
void ClampRect16(TMemoRect& rect);

}  // namespace ruz
