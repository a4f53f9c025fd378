/*
 * Checks the memo's support routines: style-code toggling, column and offset conversion with tabs,
 * the short and extended forms of paragraph records, and the drawing helpers. A recording canvas
 * captures each extent call, text output and polyline, so the drawing tests can compare exact x
 * positions and drawn pieces. Each test builds its own ParInfo or canvas, so the tests share no
 * state.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "controls/memo/MemoSupport.h"

namespace ruz {
namespace {

// Records what is drawn; every character is 10 pixels, the middle dot 4.
class RecordingCanvas final : public IMemoCanvas {
 public:
  // Width is 10 per byte, not per character, so a two-byte UTF-8 character measures 20; only the
  // exact kSpaceDot string measures 4.
  std::int32_t TextExtent(std::string_view text) override {
    ++measured;
    return text == kSpaceDot ? 4 : static_cast<std::int32_t>(text.size()) * 10;
  }
  void TextOut(std::int32_t x, std::int32_t, std::string_view text) override {
    drawn.push_back({x, std::string(text)});
  }
  void Polyline(const std::vector<TMemoPoint>& pts) override { lines.push_back(pts); }

  struct Out {
    std::int32_t x;
    std::string text;
    bool operator==(const Out&) const = default;
  };
  std::vector<Out> drawn;
  std::vector<std::vector<TMemoPoint>> lines;
  int measured = 0;
};

// ApplyCodesToStyle over the whole string and ApplyCodeToStyle applied one byte at a time must
// agree. For example, "\x02\x02" starting from italic toggles bold on and off again, leaving
// italic.
TEST(MemoStyles, CodesToggleTheirBits) {
  struct Case {
    std::string text;
    std::uint8_t start, style;
  };
  const std::vector<Case> cases = {
      {"\x02", 0, kStyleBold},
      {"\x01", 0, kStyleItalic},
      {"\x15", 0, kStyleUnderline},
      {"\x03", 0, kStyleHighlight},
      {"\x04", 0, kStyleAltFont},
      {"\x01word\x01", 0, 0},                      // a pair around a word ends where it began
      {"\x02\x02", kStyleItalic, kStyleItalic},    // an empty pair has no effect
      {"a\x05\x09\x08z", kStyleBold, kStyleBold},  // other control bytes are text
      {"\x02\x01\x04", 0, kStyleBold | kStyleItalic | kStyleAltFont},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ApplyCodesToStyle(c.start, c.text), c.style) << c.text;
    std::uint8_t s = c.start;
    for (char ch : c.text) ApplyCodeToStyle(s, ch);
    EXPECT_EQ(s, c.style);
  }
  // Bit 4 is 0x10, so toggling it on 0x10 clears it; toggling bit 3 on 0 gives kStyleStrikeOut.
  EXPECT_EQ(ToggleStyleBit(0x10, 4), 0);
  EXPECT_EQ(ToggleStyleBit(0, 3), kStyleStrikeOut);
  // Only the five style codes are removed; \x05 and \x09 stay as text.
  EXPECT_EQ(StripCodes("a\x01\x02\x03\x04\x15\x05\x09z"), "a\x05\x09z");
}

TEST(MemoColumns, TabsAndCodes) {
  struct Case {
    std::string text;
    std::int32_t offset, tab;
    bool codes;
    std::int32_t column;
  };
  // "ab\tc" at offset 3 with tab size 8: the tab at column 2 jumps to the next multiple of 8, so
  // the column is 8; "\t\t" with tab size 4 reaches 8.
  const std::vector<Case> cases = {
      {"ab\tc", 3, 8, false, 8},
      {"ab\tc", 4, 8, false, 9},
      {"ab\tc", 3, 0, false, 3},  // tab size 0: a tab is one column
      {"a\x02"
       "b",
       3, 8, false, 3},  // codes off: the code is a character
      {"a\x02"
       "b",
       3, 8, true, 2},
      {"\t\t", 2, 4, false, 8},
      {"abc", 99, 8, false, 3},  // offset beyond the end
  };
  for (const auto& c : cases)
    EXPECT_EQ(OffsetToColumn(c.text, c.offset, c.tab, c.codes), c.column) << c.text;

  // A tab that would carry past the target is not consumed.
  EXPECT_EQ(ColumnToOffset("ab\tc", 5, 8, false), 2);
  // Column 5 lies inside the tab spanning columns 2 to 8, so the offset stops before the tab at 2
  // and reports 5 - 2 = 3 columns left over.
  EXPECT_EQ(ColumnExcess("ab\tc", 5, 8, false), 3);
  EXPECT_EQ(ColumnToOffset("ab\tc", 8, 8, false), 3);
  EXPECT_EQ(ColumnExcess("ab\tc", 8, 8, false), 0);
  // A column past the end clamps to the text length, 4.
  EXPECT_EQ(ColumnToOffset("ab\tc", 50, 8, false), 4);
  EXPECT_EQ(ColumnToOffset("a\x02"
                           "b",
                           1, 8, true),
            2);  // zero-width code is passed
}

// 65535 no longer fits the short form, so the extended record is created and kParExtra is set.
TEST(MemoParagraph, ShortFormUntilLengthReaches65535) {
  ParInfo p;
  SetParLength(p, 65534);
  EXPECT_FALSE(p.extra);
  EXPECT_EQ(GetParLength(p), 65534);
  SetParLength(p, 65535);
  ASSERT_TRUE(p.extra);
  EXPECT_TRUE(p.flags & kParExtra);
  EXPECT_EQ(GetParLength(p), 65535);
  // The moved short form becomes the first line.
  EXPECT_EQ(GetFirstLineInfo(p).stop, 65534);
}

// The first line stays in the short form only when its stop and stretchStart equal the paragraph
// length, width equals fullWidth and is small enough, and it has no start style and no stretch
// count. The short form then reads reserved back as that length, 5.
TEST(MemoParagraph, FirstLineKeepsShortFormOnlyWhenNothingIsLost) {
  ParInfo p;
  SetParLength(p, 5);
  LineInfo l;
  l.stop = l.stretchStart = 5;
  l.width = l.fullWidth = 300;
  SetFirstLineInfo(p, l);
  EXPECT_FALSE(p.extra);
  EXPECT_EQ(GetFirstLineInfo(p).width, 300);
  EXPECT_EQ(GetFirstLineInfo(p).reserved, 5);

  // Each entry differs from l in a single field, which forces the extended record; reading it back
  // must return the line unchanged.
  std::vector<LineInfo> lossy(5, l);
  lossy[0].width = lossy[0].fullWidth = 70000;
  lossy[1].fullWidth = 320;  // trailing spaces
  lossy[2].startStyle = kStyleBold;
  lossy[3].stop = 4;
  lossy[4].stretchCount = 2;
  for (const LineInfo& li : lossy) {
    ParInfo q;
    SetParLength(q, 5);
    SetFirstLineInfo(q, li);
    ASSERT_TRUE(q.extra);
    EXPECT_EQ(GetFirstLineInfo(q), li);
  }
}

// After the copy, writes to the shared buffer no longer show, and the copy ends with a 0 byte
// after its five characters.
TEST(MemoParagraph, MakeTextPrivateCopiesSharedText) {
  char shared[] = "hello\0world";
  ParInfo p;
  p.text = shared;
  SetParLength(p, 5);
  MakeTextPrivate(p);
  EXPECT_TRUE(p.flags & kParOwnText);
  EXPECT_NE(p.text, shared);
  shared[0] = 'J';
  EXPECT_EQ(p.View(), "hello");
  EXPECT_EQ(p.text[5], 0);
  const char* own = p.text;
  MakeTextPrivate(p);  // already private: unchanged
  EXPECT_EQ(p.text, own);

  // A paragraph with null text is still marked as owning its text, and its pointer stays null.
  ParInfo empty;
  MakeTextPrivate(empty);
  EXPECT_EQ(empty.text, nullptr);
  EXPECT_TRUE(empty.flags & kParOwnText);
}

// Without an extended record the getters return defaults: one line, style 0, colours -1. Setting
// these default values does not allocate the record; only a nonzero dyn info count does.
TEST(MemoParagraph, ExtendedRecordOnDemand) {
  ParInfo p;
  EXPECT_EQ(GetLineCount(p), 1);
  EXPECT_EQ(GetStartStyle(p), 0);
  EXPECT_EQ(GetColour(p), -1);
  EXPECT_EQ(GetBackColour(p), -1);
  SetStartStyle(p, 0);
  SetDynInfoCount(p, 0);
  SetLevelCollapsed(p, 5, false);
  EXPECT_FALSE(p.extra);

  SetDynInfoCount(p, 2);
  ASSERT_TRUE(p.extra);
  EXPECT_EQ(GetDynInfoCount(p), 2);
  EXPECT_EQ(GetRegionDepth(DefaultDynInfo()), -1);
  EXPECT_EQ(DefaultDynInfo().colour, -1);
}

// With the copy flag off, the region pointer is shared, so use_count becomes 2 (the local plus a);
// with it on, b gets an equal but separate object.
TEST(MemoParagraph, StartStatesShareOrCopyRegionsOnly) {
  auto region = std::make_shared<DynInfo>();
  region->flags = kDynRegion | kDynStackValid;
  region->depth = 2;
  region->level = 3;
  EXPECT_EQ(GetRegionDepth(*region), 2);
  EXPECT_EQ(GetRegionLevel(*region), 3);

  ParInfo a, b;
  SetStartState(a, region, false);
  SetStartState(b, region, true);
  EXPECT_EQ(GetStartStatePtr(a), region);  // shared
  EXPECT_NE(GetStartStatePtr(b), region);  // own copy
  EXPECT_EQ(GetStartState(b), *region);
  EXPECT_EQ(region.use_count(), 2);

  // A DynInfo without kDynRegion is stored as null. Replacing a's region this way drops a's
  // reference, so use_count falls back to 1.
  auto plain = std::make_shared<DynInfo>();
  plain->depth = 1;
  SetStartState(a, plain, false);  // not a region: stored as the default
  EXPECT_EQ(GetStartStatePtr(a), nullptr);
  EXPECT_EQ(region.use_count(), 1);
  ParInfo c;
  SetStartState(c, plain, false);
  EXPECT_FALSE(c.extra);
}

// Levels 0 and 1 fit in the level field's own bits, so no extended record is needed; level 33
// creates one. Once level 1 is cleared, IsCollapsedUpTo turns true only when its limit reaches 33.
TEST(MemoParagraph, LevelsCollapseAndShownLevels) {
  ParInfo p;
  p.level = 4;
  EXPECT_FALSE(GetLevelCollapsed(p, 0));
  SetLevelCollapsed(p, 0, true);
  SetLevelCollapsed(p, 1, true);
  EXPECT_TRUE(p.level & kLevel1Collapsed);
  EXPECT_FALSE(p.extra);
  SetLevelCollapsed(p, 33, true);
  EXPECT_TRUE(GetLevelCollapsed(p, 33));
  EXPECT_FALSE(GetLevelCollapsed(p, 34));
  SetLevelCollapsed(p, 1, false);
  EXPECT_FALSE(IsCollapsedUpTo(p, 32));
  EXPECT_TRUE(IsCollapsedUpTo(p, 33));

  // The two shown-level limits are independent. A limit above the paragraph's level reads as the
  // level itself, as with 9 on level 5.
  ParInfo q;
  q.level = 5;
  SetShownLevelLimit(q, 2);
  EXPECT_EQ(GetShownLevel(q), 2);
  EXPECT_EQ(GetShownLevel2(q), 5);
  SetShownLevelLimit2(q, 1);
  EXPECT_EQ(GetShownLevel2(q), 1);
  SetShownLevelLimit(q, 9);
  EXPECT_EQ(GetShownLevel(q), 5);
  ParInfo one;
  one.level = 1;
  SetShownLevelLimit(one, 0);
  EXPECT_EQ(GetShownLevel(one), 0);
  // A flag set without a stored reduction reads as no reduction.
  ParInfo bare;
  bare.level = 3 | kLevelCut;
  EXPECT_EQ(GetShownLevel(bare), 3);
}

// Example with lh 30, h 17, descent 4, leading 3: the ascent is 13, half the spare height (13 / 2)
// truncates to 6, and the result is 13 + 6 = 19. With lh 14 and h 20, giving up the leading of 1
// yields 14 - 1 = 13.
TEST(MemoDrawing, BaselineCentresTheTextOrKeepsTheGlyphBodies) {
  struct Case {
    std::int32_t lh, h, descent, leading, want;
  };
  const Case cases[] = {
      {18, 17, 4, 3, 13},   // automatic height: the font's ascent
      {30, 17, 4, 3, 19},   // a high line: centred, rounding toward zero
      {14, 20, 6, 1, 13},   // too low: the internal leading is given up
      {10, 17, 4, 3, 10},   // lower still: the baseline at the line's bottom
      {12, 17, 4, -2, 12},  // a negative leading counts as none
  };
  for (const Case& c : cases)
    EXPECT_EQ(BaselineOffset(c.lh, c.h, c.descent, c.leading), c.want) << c.lh << " " << c.h;
  EXPECT_EQ(ChunkLength(8), 2048);
  EXPECT_EQ(ChunkLength(0), 256);
  EXPECT_EQ(ChunkLength(20000), 0);
}

TEST(MemoDrawing, ChunksEndOnWholeCharacters) {
  // "a" then three two-byte and one three-byte character.
  const std::string text = "a\xC3\xA9\xC3\xA9\xC3\xA9\xE2\x82\xAC";
  // With a limit of 2, taking the first byte of the first two-byte character would split it, so
  // the chunk backs off to 1 byte.
  EXPECT_EQ(NextChunk(text, 2), 1u);
  EXPECT_EQ(NextChunk(text, 3), 3u);
  EXPECT_EQ(NextChunk(std::string_view(text).substr(7), 2), 3u);  // one character is the least
  EXPECT_EQ(NextChunk(text, 0), text.size());
  EXPECT_EQ(NextChunk(text, 100), text.size());
  RecordingCanvas dc;
  TMemoPoint pos{0, 0};
  // With chunks of 4 bytes, "a" plus the first two-byte character is 3 bytes, because a fourth
  // byte would split the next character. Each piece starts at the previous x plus 10 per byte.
  ClippedTextOut(dc, pos, text, 4, 1000, false, 0, false);
  const std::vector<RecordingCanvas::Out> want = {
      {0, "a\xC3\xA9"}, {30, "\xC3\xA9\xC3\xA9"}, {70, "\xE2\x82\xAC"}};
  EXPECT_EQ(dc.drawn, want);
}

TEST(MemoDrawing, ClippedTextOutMeasuresFarLeftAndStopsAtClip) {
  RecordingCanvas dc;
  TMemoPoint pos{-16400, 5};
  // The first two-byte piece is only measured, moving x by 20; the text after it is drawn from
  // -16380. pos still advances by the whole text, 8 × 10.
  ClippedTextOut(dc, pos, "abcdefgh", 2, 1000000, false, 0, false);
  // The first piece only moves x (to -16380), then drawing starts.
  ASSERT_FALSE(dc.drawn.empty());
  EXPECT_EQ(dc.drawn.front(), (RecordingCanvas::Out{-16380, "cd"}));
  EXPECT_EQ(pos.x, -16400 + 80);

  RecordingCanvas clip;
  TMemoPoint p2{0, 0};
  // Once x reaches 30, which is past the clip at 25, nothing more is drawn and pos stops at 30.
  ClippedTextOut(clip, p2, "abcdefgh", 3, 25, false, 0, false);
  EXPECT_EQ(clip.drawn, (std::vector<RecordingCanvas::Out>{{0, "abc"}}));
  EXPECT_EQ(p2.x, 30);
}

TEST(MemoDrawing, ShownSpacesAndUpperCase) {
  RecordingCanvas dc;
  TMemoPoint pos{0, 0};
  // Letters are upper-cased; \xe9 is left as it is. The space is drawn as the dot at x 20, yet the
  // next piece starts at 30, so the advance uses the space's own width; pos ends at 5 bytes × 10.
  ClippedTextOut(dc, pos, "ab c\xe9", 100, 1000, true, 6, true);
  const std::vector<RecordingCanvas::Out> want = {
      {0, "AB"}, {20, std::string(kSpaceDot)}, {30, "C\xe9"}};
  EXPECT_EQ(dc.drawn, want);
  EXPECT_EQ(pos.x, 50);
  // A chunk below 1 still finishes.
  RecordingCanvas dc2;
  TMemoPoint p2{0, 0};
  // A chunk length of 0 still draws the whole text.
  ClippedTextOut(dc2, p2, "abc", 0, 1000, false, 0, false);
  EXPECT_EQ(p2.x, 30);
  // TextExtentChunked adds up the widths of its 2-byte pieces: 20 + 20 + 10 = 50.
  EXPECT_EQ(TextExtentChunked(dc2, "abcde", 2), 50);
}

TEST(MemoDrawing, ZigzagAndRectClamp) {
  RecordingCanvas dc;
  // The points alternate between y 100 and 104 every 4 pixels, and the last point is cut off at
  // the end x, 10.
  DrawZigzag(dc, 0, 10, 4, 100);
  ASSERT_EQ(dc.lines.size(), 1u);
  const std::vector<TMemoPoint> want = {{0, 100}, {4, 104}, {8, 100}, {10, 104}};
  EXPECT_EQ(dc.lines[0], want);

  RecordingCanvas wide;
  // The x range is clamped to the 16-bit range, -32768 to 32767, and a zero step still finishes
  // with one polyline.
  DrawZigzag(wide, -2000000000, 2000000000, 0, 0);  // bounded and never stuck
  ASSERT_EQ(wide.lines.size(), 1u);
  EXPECT_EQ(wide.lines[0].front().x, -32768);
  EXPECT_EQ(wide.lines[0].back().x, 32767);

  TMemoRect r{-100000, 1, 100000, 2};
  // Each coordinate is clamped separately to the 16-bit range; values already inside it stay
  // unchanged.
  ClampRect16(r);
  EXPECT_EQ(r, (TMemoRect{-32768, 1, 32767, 2}));
}

}  // namespace
}  // namespace ruz
