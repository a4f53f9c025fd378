#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "MemoTestUtil.h"
#include "controls/memo/ParagraphsList.h"
#include "controls/memo/StyledNavigator.h"

namespace ruz {
namespace {

using memotest::MakeMemo;

// Gives paragraph p a first line and the widths formatting would give it.
void SetWidth(TStyledMemoModel& m, std::int32_t p, std::int32_t width, std::int32_t stretch = 0) {
  ParInfo& par = m.Paragraphs().GetPtr(p);
  LineInfo l = GetFirstLineInfo(par);
  l.width = l.fullWidth = width;
  l.stretchCount = stretch;
  // With no stretch points, stretchStart is set to the line's stop.
  l.stretchStart = stretch ? 0 : l.stop;
  SetFirstLineInfo(par, l);
}

// Byte map: a0 b1 CR2 LF3 c4 d5 CR6 LF7, an empty paragraph CR8 LF9, then l10..t13 and the end at
// 14.
TEST(MemoNavigator, PositionsAroundParagraphBreaks) {
  auto m = MakeMemo("ab\r\ncd\r\n\r\nlast");
  TStyledNavigator nav(m.get());
  struct Case {
    std::int32_t pos, par, offset;
    char ch;
  };
  // Both bytes of a break belong to the paragraph before it, at offsets 2 and 3. The text end
  // reads as '\r', and 99 clamps to 14.
  const std::vector<Case> cases = {
      {0, 0, 0, 'a'},  {2, 0, 2, '\r'}, {3, 0, 3, '\n'},  {4, 1, 0, 'c'},   {7, 1, 3, '\n'},
      {8, 2, 0, '\r'}, {10, 3, 0, 'l'}, {14, 3, 4, '\r'}, {99, 3, 4, '\r'},  // clamped to the end
  };
  for (const auto& c : cases) {
    nav.SetPos(c.pos);
    EXPECT_EQ(nav.GetParIndex(), c.par) << c.pos;
    EXPECT_EQ(nav.GetParOffset(), c.offset) << c.pos;
    EXPECT_EQ(nav.GetChar(), c.ch) << c.pos;
  }
  // Walking backwards from the end finds every paragraph too.
  for (const auto& c : std::vector<Case>(cases.rbegin(), cases.rend())) {
    nav.SetPos(c.pos);
    EXPECT_EQ(nav.GetParIndex(), c.par) << c.pos;
  }
  nav.SetPos(1);
  // GetText(5) from 1 includes the break bytes, and 100 clamps to the end of the text.
  EXPECT_EQ(nav.GetText(5), "b\r\ncd");
  EXPECT_EQ(nav.GetText(100), "b\r\ncd\r\n\r\nlast");
  nav.SetParIndex(1);
  nav.SetParOffset(99);
  // Offset 99 clamps to the length of "cd", giving 4 + 2 = 6.
  EXPECT_EQ(nav.GetPos(), 6);
  EXPECT_EQ(nav.GetParOffset(), 2);

  TStyledNavigator other(m.get());
  // Assign copies both the position and the paragraph index.
  other.Assign(nav);
  EXPECT_EQ(other.GetPos(), 6);
  EXPECT_EQ(other.GetParIndex(), 1);
}

TEST(MemoNavigator, DisplayAndVisibleLines) {
  auto m = MakeMemo("p0\r\nwrapped para\r\np2");
  m->WordWrap = false;
  TStyledNavigator nav(m.get());
  for (std::int32_t line : {0, 1, 2}) {
    nav.SetDisplayLine(line);
    EXPECT_EQ(nav.GetParIndex(), line);
    EXPECT_EQ(nav.GetDisplayLine(), line);
  }
  nav.SetDisplayLine(9);
  EXPECT_EQ(nav.GetParIndex(), 2);

  // Paragraph 1 wraps after "wrapped ".
  auto& l = m->Paragraphs();
  ParInfo& p1 = l.GetPtr(1);
  LineInfo first = GetFirstLineInfo(p1);
  first.stop = 8;
  SetFirstLineInfo(p1, first);
  LineInfo second;
  second.start = 8;
  second.stop = 12;
  NeedExtraInfo(p1).lines.push_back(second);
  l.GetPtr(2).firstLine = 3;
  l.totalLines = l.visibleLines = 4;
  m->WordWrap = true;

  nav.SetDisplayLine(2);
  EXPECT_EQ(nav.GetParIndex(), 1);
  EXPECT_EQ(nav.GetParOffset(), 8);
  EXPECT_EQ(nav.GetLineText(), "para");
  EXPECT_EQ(nav.GetDisplayLine(), 2);
  nav.SetLineColumn(99);
  // Column 99 clamps to the line end, offset 12, which is column 4 of that line.
  EXPECT_EQ(nav.GetParOffset(), 12);
  EXPECT_EQ(nav.GetLineColumn(), 4);
  nav.SetDisplayLine(3);
  EXPECT_EQ(nav.GetParIndex(), 2);
  // Paragraph 1 starts at 4 ("p0" plus the break), so 6 is offset 2.
  nav.SetPos(6);  // "wr|apped": the first line of paragraph 1
  EXPECT_EQ(nav.GetLineIndex(), 0);
  nav.SetPos(14);  // the line cache follows a forward move
  // 14 is offset 10, which lies in the second line (8..12).
  EXPECT_EQ(nav.GetLineIndex(), 1);
  EXPECT_EQ(nav.GetVisibleLine(), 2);
  // SetVisibleLine returns the position it moved to: 4 for paragraph 1's start, and 18 (4 + 12 +
  // 2) for paragraph 2.
  EXPECT_EQ(nav.SetVisibleLine(1), 4);
  EXPECT_EQ(nav.SetVisibleLine(3), 18);
}

TEST(MemoNavigator, PixelsFollowAlignment) {
  auto m = MakeMemo("abc\r\na b c\r\na\tb");
  m->ClientWidth = 200;
  SetWidth(*m, 0, 30);
  TStyledNavigator nav(m.get());
  struct Case {
    TAlignment align;
    std::int32_t offset, x;
  };
  // Left: 8 + 10 per character. Right: 200 - 8 - 30 = 162. Centre: 8 + (200 - 16 - 30) / 2 = 8 +
  // 77 = 85.
  const std::vector<Case> cases = {
      {TAlignment::taLeftJustify, 0, 8},  {TAlignment::taLeftJustify, 2, 28},
      {TAlignment::taLeftJustify, 3, 38}, {TAlignment::taRightJustify, 0, 162},
      {TAlignment::taCenter, 0, 85},      {TAlignment::taCenter, 1, 95},
  };
  for (const auto& c : cases) {
    m->Alignment = c.align;
    nav.SetParIndex(0);
    nav.SetParOffset(c.offset);
    EXPECT_EQ(nav.GetPixelX(), c.x) << c.offset;
  }
  m->Alignment = TAlignment::taLeftJustify;
  m->LeftOrigin = 5;
  nav.SetParOffset(2);
  // LeftOrigin shifts everything left: 28 - 5 = 23.
  EXPECT_EQ(nav.GetPixelX(), 23);
  m->LeftOrigin = 0;

  // Justified: 134 free pixels over two spaces; with 135 the odd pixel goes
  // to the second space.
  m->Justified = true;
  // 50 pixels of text in 200 - 16 leaves 134, or 67 extra for each space. Each 77 is a 10-pixel
  // space plus its share.
  SetWidth(*m, 1, 50, 2);
  nav.SetParIndex(1);
  nav.SetParOffset(4);
  EXPECT_EQ(nav.GetPixelX(), 8 + 10 + 77 + 10 + 77);
  m->ClientWidth = 201;
  EXPECT_EQ(nav.GetPixelX(), 8 + 10 + 77 + 10 + 78);
  nav.SetParOffset(2);
  EXPECT_EQ(nav.GetPixelX(), 8 + 10 + 77);
  m->Justified = false;

  // A tab goes to the next multiple of 8 average characters from the margin.
  nav.SetParIndex(2);
  nav.SetParOffset(2);
  // "a" ends at 18, and the tab runs to 8 + 80 = 88.
  EXPECT_EQ(nav.GetPixelX(), 88);
  nav.SetParOffset(1);
  // The tab's width is 88 - 18 = 70.
  EXPECT_EQ(nav.GetCharWidth(), 70);
  m->TabStops = -25;
  // With -25 the expectation matches stops every 25 pixels from the margin: 10 past the margin to
  // 25 gives 15.
  EXPECT_EQ(nav.GetCharWidth(), 15);
}

TEST(MemoNavigator, CodesAreZeroWidthAndStyleTheText) {
  auto m = MakeMemo(
      "\x02"
      "ab\x02"
      "c",
      true);
  TStyledNavigator nav(m.get());
  nav.SetPos(3);
  // The code at 0 is zero-width and "a" and "b" are bold at 12 each, so position 3 is at 8 + 24.
  EXPECT_EQ(nav.GetPixelX(), 8 + 12 + 12);
  // The closing code at 3 still reports bold, and only position 4, after it, is plain.
  EXPECT_EQ(nav.StyleAtPos(), kStyleBold);
  nav.SetPos(4);
  EXPECT_EQ(nav.StyleAtPos(), 0);
  EXPECT_EQ(nav.GetCharWidth(), 10);
  nav.SetPos(1);
  EXPECT_EQ(nav.GetCharWidth(), 12);
  nav.SetPos(5);
  EXPECT_EQ(nav.GetCharWidth(), 0);  // paragraph end
  m->SetStaticFormat(false);
  nav.SetPos(3);
  EXPECT_EQ(nav.StyleAtPos(), 0);
  // Without StaticFormat, the code byte at 0 counts as a plain 10-pixel character, so position 3
  // is at 8 + 30.
  EXPECT_EQ(nav.GetPixelX(), 8 + 30);
}

TEST(MemoNavigator, PointToPosition) {
  auto m = MakeMemo("abcd\r\nef\r\ngh");
  m->ClientWidth = 300;
  TStyledNavigator nav(m.get());
  struct Case {
    TMemoPoint pt;
    std::int32_t pos;
  };
  // "a" spans 8..18 and "b" 18..28. A point at or beyond a character's middle goes after it. Y 17
  // is in paragraph 1 (start 6), and x 14 passes the middle of "e". Negative points clamp to 0.
  const std::vector<Case> cases = {
      {{0, 0}, 0},    {{22, 2}, 1},  {{23, 2}, 2},  // the middle of "b" is at x 23
      {{500, 0}, 4},  {{14, 17}, 7}, {{-40, -30}, 0},
      {{10, 48}, 12},  // below the last line: the end of the text
  };
  for (const auto& c : cases) {
    nav.SetXY(c.pt);
    EXPECT_EQ(nav.GetPos(), c.pos) << c.pt.x << "," << c.pt.y;
  }
  // Scrolling by one 16-pixel line makes y 0 hit paragraph 1, at 6.
  m->TopOrigin = 16;
  nav.SetXY({8, 0});
  EXPECT_EQ(nav.GetPos(), 6);
  EXPECT_EQ(nav.GetPixelY(), 0);
  EXPECT_EQ(nav.GetXY(), (TMemoPoint{8, 0}));
}

TEST(MemoNavigator, Words) {
  auto m = MakeMemo("one two  three\r\nnext");
  const TCharSet delims = MakeCharSet(" ");
  TStyledNavigator nav(m.get());
  struct Case {
    std::int32_t from;
    void (TStyledNavigator::*move)(const TCharSet&);
    std::int32_t to;
  };
  // Positions: "one" 0..3, "two" 4..7, "three" 9..14, "next" at 16. WordRight from 14 and WordLeft
  // from 16 cross the paragraph break. WordStart at 9, itself a word start, goes back to 4.
  const std::vector<Case> cases = {
      {0, &TStyledNavigator::WordRight, 4},   {4, &TStyledNavigator::WordRight, 9},
      {9, &TStyledNavigator::WordRight, 14},  {14, &TStyledNavigator::WordRight, 16},
      {9, &TStyledNavigator::WordLeft, 4},    {4, &TStyledNavigator::WordLeft, 0},
      {16, &TStyledNavigator::WordLeft, 9},   {5, &TStyledNavigator::WordEnd, 7},
      {6, &TStyledNavigator::WordStart, 4},   {9, &TStyledNavigator::WordStart, 4},
      {20, &TStyledNavigator::WordRight, 20},  // the end of the text stays
  };
  for (const auto& c : cases) {
    nav.SetPos(c.from);
    (nav.*c.move)(delims);
    EXPECT_EQ(nav.GetPos(), c.to) << c.from;
  }
}

TEST(MemoNavigator, HighlighterStates) {
  auto m = MakeMemo("abcdef\r\nxy\r\nz");
  TStyledNavigator nav(m.get());
  // Inserts records with contexts 1, 2 and 3 at positions 2, 4 and 13, the last in paragraph 2.
  DynInfo s;
  s.context = 1;
  nav.SetPos(2);
  nav.InsertState(s);
  s.context = 2;
  nav.SetPos(4);
  nav.InsertState(s);
  s.context = 3;
  nav.SetPos(13);  // "z"
  nav.InsertState(s);

  nav.SetPos(3);
  // At 3 the index is 1 and the state is the record at 2, which is in force after it.
  EXPECT_EQ(nav.GetStateIndex(), 1);
  EXPECT_EQ(nav.CurrentState().context, 1);
  nav.SetPos(5);  // the cached index follows a forward move
  EXPECT_EQ(nav.GetStateIndex(), 2);
  EXPECT_EQ(nav.CurrentState().context, 2);
  nav.SetPos(0);
  // Before the first record, the default state applies.
  EXPECT_EQ(nav.CurrentState(), DefaultDynInfo());

  nav.SetPos(3);
  // There is no record at 3, so DeleteState must throw the internal error.
  try {
    nav.DeleteState();
    FAIL();
  } catch (const Exception& e) {
    EXPECT_STREQ(e.what(), "Internal StyledMemo error");
  }
  nav.SetPos(2);
  // At a record's own position the index is 0 until SkipStatesHere moves past the record there.
  EXPECT_EQ(nav.GetStateIndex(), 0);
  nav.SkipStatesHere();
  EXPECT_EQ(nav.GetStateIndex(), 1);

  nav.SetPos(10);
  ASSERT_TRUE(nav.PrevState(0));
  EXPECT_EQ(nav.GetPos(), 4);
  EXPECT_EQ(nav.CurrentState().context, 2);
  // From 4 the previous record is at 2, below the limit 3, so nothing moves.
  EXPECT_FALSE(nav.PrevState(3));  // the record at 2 lies before the limit
  EXPECT_TRUE(nav.StepBackState());
  EXPECT_EQ(nav.GetPos(), 2);
  // No record lies before 2, so this step back fails.
  EXPECT_FALSE(nav.StepBackState());
  EXPECT_TRUE(nav.NextState(100));
  EXPECT_EQ(nav.GetPos(), 4);
  // The record after 4 is at 13, beyond the limit 12.
  EXPECT_FALSE(nav.NextState(12));  // the next one, in "z", lies beyond
  EXPECT_TRUE(nav.NextState(13));
  EXPECT_EQ(nav.CurrentState().context, 3);
  EXPECT_EQ(nav.GetParIndex(), 2);

  nav.SetPos(4);
  nav.DeleteState();
  nav.SetPos(5);
  // With the record at 4 gone, the record at 2 governs 5.
  EXPECT_EQ(nav.CurrentState().context, 1);
  nav.SetStateIndex(0);
  // Index 0 leads to position 0, and index 1 to the first record, at 2.
  EXPECT_EQ(nav.GetPos(), 0);
  nav.SetStateIndex(1);
  EXPECT_EQ(nav.GetPos(), 2);
}

TEST(MemoNavigator, ExpandRegionShowsHiddenParagraphs) {
  auto m = MakeMemo("head{\r\nbody\r\n}\r\nafter");
  auto& l = m->Paragraphs();
  DynInfo region;
  region.flags = kDynRegion | kDynStackValid;
  region.regionFlags = kRegionCanCollapse | kRegionCollapsed;
  region.offset = 4;
  NeedExtraInfo(l.GetPtr(0)).dynInfos.push_back(region);
  auto inside = std::make_shared<DynInfo>(region);
  SetStartState(l.GetPtr(1), inside, false);
  SetStartState(l.GetPtr(2), inside, false);
  DynInfo closed;  // the region ends after "}"
  closed.offset = 1;
  NeedExtraInfo(l.GetPtr(2)).dynInfos.push_back(closed);
  l.GetPtr(1).flags |= kParHidden;
  l.GetPtr(2).flags |= kParHidden;
  l.GetPtr(2).firstLine = l.GetPtr(3).firstLine = 1;
  l.visibleLines = 2;
  l.dirtyLastPar = -1;

  TStyledNavigator nav(m.get());
  nav.SetPos(1);
  // Position 1 is before the region's opening record.
  EXPECT_FALSE(nav.ExpandRegion());  // no region here
  nav.SetPos(5);
  // Position 5 is just after "{", inside the collapsed region.
  EXPECT_TRUE(nav.ExpandRegion());
  EXPECT_FALSE(l.GetPtr(0).extra->dynInfos[0].regionFlags & kRegionCollapsed);
  EXPECT_FALSE(inside->regionFlags & kRegionCollapsed);
  EXPECT_FALSE(l.GetPtr(1).flags & kParHidden);
  EXPECT_FALSE(l.GetPtr(2).flags & kParHidden);
  EXPECT_EQ(l.visibleLines, 4);
  EXPECT_EQ(l.GetPtr(3).firstLine, 3);
  EXPECT_EQ(l.dirtyFirstPar, 0);
  EXPECT_EQ(l.dirtyLastPar, 2);
  EXPECT_FALSE(nav.ExpandRegion());  // already open
}

TEST(MemoNavigator, BelongsToItsMemoUntilEitherGoes) {
  auto m = MakeMemo("text");
  int destroyed = 0;
  {
    // Constructing with a memo registers the navigator.
    TStyledNavigator nav(m.get());
    nav.onDestroy = [&](TStyledNavigator&) { ++destroyed; };
    EXPECT_EQ(m->Navigators().size(), 1u);
    TStyledNavigator scratch(nullptr);
    // A navigator made without a memo joins one later through SetMemo.
    scratch.SetMemo(m.get());
    EXPECT_EQ(m->Navigators().size(), 2u);
  }
  // Both navigators unregistered when they left the scope, and only nav had an onDestroy handler.
  EXPECT_EQ(destroyed, 1);
  EXPECT_TRUE(m->Navigators().empty());

  auto nav = std::make_unique<TStyledNavigator>(m.get());
  // When the memo goes first, the navigator is detached and its paragraph queries throw.
  m.reset();
  EXPECT_EQ(nav->Memo(), nullptr);
  EXPECT_THROW(nav->GetParIndex(), Exception);
}

}  // namespace
}  // namespace ruz
