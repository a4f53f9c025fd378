#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "MemoTestUtil.h"
#include "controls/memo/Highlighter.h"
#include "controls/memo/LineFormatter.h"
#include "controls/memo/StyledMemoCore.h"

namespace ruz {
namespace {

using memotest::MakeMemo;

std::vector<std::int32_t> Offsets(const ParInfo& par) {
  std::vector<std::int32_t> out;
  if (par.extra)
    for (const DynInfo& d : par.extra->dynInfos) out.push_back(d.offset);
  return out;
}

bool InRegion(const DynInfo& d) { return (d.flags & kDynRegion) != 0; }

TEST(MemoKeywords, TextFormAndPreparedMatchForms) {
  TKeywordList list;
  list.LoadFromStrings(
      {"begin=2,1,5,0,255,-1", "==1,0,1,0,0,0", "no equals sign here", "End=5,2,3,4,5,6"});
  ASSERT_EQ(list.Count(), 3);
  EXPECT_EQ(list.Get(0), "begin");
  EXPECT_EQ(list.Get(1), "=");  // a line starting with two equals signs
  EXPECT_EQ(list.Info(0).matchForm, "BEGIN");
  EXPECT_EQ(list.Info(1).matchForm, "=");
  EXPECT_EQ(list.Info(2).matchForm, "End");  // case sensitive
  EXPECT_EQ(list.Info(2).cursor, 4);
  EXPECT_EQ(list.Flags(), 0x04);  // not all case sensitive; option bit 2 collected
  EXPECT_EQ(list.LongestLength(), 5);
  EXPECT_EQ(list.SaveToStrings(),
            (std::vector<std::string>{"begin=2,1,5,0,255,-1,0,0,", "==1,0,1,0,0,0,0,0,",
                                      "End=5,2,3,4,5,6,0,0,"}));

  // A bad or missing number raises and keeps the list.
  for (const std::string bad : {"x=1,2,3,4,5", "x=1,2,three,4,5,6", "x=1,,3,4,5,6"})
    EXPECT_THROW(list.LoadFromStrings({bad}), EConvertError) << bad;
  EXPECT_EQ(list.Count(), 3);

  // By its text alone: no colours and no context.
  list.Add("loop");
  EXPECT_EQ(list.Info(3).colour, kClNone);
  EXPECT_EQ(list.Info(3).context, 0);
  list.BeginUpdate();
  list.Delete(0);
  list.SetUpperCaseType(TsmUpperCase::smuAnsi);
  list.EndUpdate();
  EXPECT_EQ(list.Get(0), "=");
  EXPECT_THROW(list.Delete(9), ERangeError);

  EXPECT_EQ(UpperCaseBy(TsmUpperCase::smuAscii, "\xC3\xA9t\xC3\xA9"), "\xC3\xA9T\xC3\xA9");
  EXPECT_EQ(UpperCaseBy(TsmUpperCase::smuAnsi, "\xC3\xA9t\xC3\xA9\xC3\xB7"),
            "\xC3\x89T\xC3\x89\xC3\xB7");
  // A user routine that changes the length cannot be used for offsets.
  SetUserUpperCase([](std::string_view s) { return std::string(s) + "!"; });
  EXPECT_EQ(UpperCaseBy(TsmUpperCase::smuUserDefined, "ab"), "AB");
  SetUserUpperCase(nullptr);
}

TEST(MemoKeywords, StartStopKeysChainsAndTextForm) {
  TStartStopKeyList keys;
  keys.AddStartStopKey("/*", "*/", false, 1, 2, 0, 7, kStyleItalic, 0);
  keys.AddStartStopKey("//", "", true, 3, 4, 0, 7, 0, 0);
  keys.AddStartStopKey("/*", "**/", false, 1, 2, 0, 7, 0, 0);
  keys.AddStartStopKey("/**", "*/", false, 1, 2, 0, 7, 0, 0);
  EXPECT_EQ(keys.GetPtr(2).chain, 0);
  EXPECT_EQ(keys.GetPtr(1).chain, -1);
  EXPECT_EQ(keys.GetPtr(0).longestStart, 3);
  EXPECT_EQ(keys.LongestStart(), 3);
  EXPECT_EQ(keys.LongestStop(), 3);
  EXPECT_THROW(keys.GetPtr(4), ERangeError);

  TStartStopKeyList loaded;
  loaded.LoadFromStrings(
      {"rem=1,0,9,0,-1,-1,1", "<a|b>=0,0,0,0,0,0,35,11,12,", "=|x=0,0,0,0,0,0,0"});
  ASSERT_EQ(loaded.Count(), 3);
  EXPECT_EQ(loaded.GetPtr(0).startKey, "rem");
  EXPECT_EQ(loaded.GetPtr(0).stopKey, "");
  EXPECT_EQ(loaded.GetPtr(0).keyFlags, kKeyEndsAtLineEnd);
  EXPECT_EQ(loaded.LongestStop(), 2);       // a line-end key counts the break
  EXPECT_EQ(loaded.GetPtr(1).keyFlags, 3);  // combined: flags in the low four bits
  EXPECT_EQ(loaded.GetPtr(1).kept, 2);      // and the kept value above them
  EXPECT_EQ(loaded.GetPtr(1).value1, 11);
  EXPECT_EQ(loaded.GetPtr(2).startKey, "=");
  EXPECT_EQ(loaded.GetPtr(2).stopKey, "x");
  EXPECT_EQ(loaded.SaveToStrings()[1], "<a|b>=0,0,0,0,0,0,35,11,12,");
  EXPECT_THROW(loaded.LoadFromStrings({"a|b=1,2"}), EConvertError);
  EXPECT_EQ(loaded.Count(), 3);
  loaded.Clear();
  EXPECT_EQ(loaded.Count(), 0);
}

class MemoParse : public memotest::ParseTest {};

TEST_F(MemoParse, KeywordsMatchByCaseAndWholeWords) {
  words.AddKeyword("begin", kKeyWholeWords, kStyleBold, 1, 0, 255, -1);
  words.AddKeyword("x", kKeyCaseSensitive, 0, 0, 0, 0, 0);  // context 0: never searched
  auto m = MakeMemo("Begin x BEGIN begins");
  Parse(*m);
  const ParInfo& par = m->Paragraphs().GetPtr(0);
  EXPECT_EQ(Offsets(par), (std::vector<std::int32_t>{0, 5, 8, 13}));
  const DynInfo& kw = par.extra->dynInfos[0];
  EXPECT_TRUE(InRegion(kw));
  EXPECT_EQ(kw.flags & 0x3F, kStyleBold);
  EXPECT_EQ(kw.colour, 255);
  EXPECT_EQ(kw.context, 1);
  EXPECT_FALSE(InRegion(par.extra->dynInfos[1]));

  // The keyword's style reaches the line widths (bold is 12 pixels a character).
  m->ClientWidth = 1000;
  ASSERT_TRUE(FormatPending(*m));
  EXPECT_EQ(GetLineInfo(par, 0).width, 5 * 12 + 3 * 10 + 5 * 12 + 7 * 10);
}

TEST_F(MemoParse, RegionsSpanParagraphsAndEndWhereTheyShould) {
  keys.AddStartStopKey("/*", "*/", false, 1, 2, 0, 7, kStyleItalic, 0);
  keys.AddStartStopKey("rem", "", true, 3, 4, 0, 8, 0, 0);
  words.AddKeyword("if", 0, kStyleBold, 1, 0, 0, 0);
  auto m = MakeMemo("if /* if\r\nstill */ if\r\nREM if\r\nif");
  Parse(*m);
  TParagraphsList& L = m->Paragraphs();
  // Keywords stay out of a region that carries a context; the region's
  // state starts after its start key.
  EXPECT_EQ(Offsets(L.GetPtr(0)), (std::vector<std::int32_t>{0, 2, 5}));
  EXPECT_TRUE(InRegion(GetStartState(L.GetPtr(1))));
  EXPECT_EQ(GetStartState(L.GetPtr(1)).context, 7);
  EXPECT_EQ(Offsets(L.GetPtr(1)), (std::vector<std::int32_t>{8, 9, 11}));
  EXPECT_FALSE(InRegion(L.GetPtr(1).extra->dynInfos[0]));  // closed after the stop key
  // Upper-case start key, closed by the end of its line.
  EXPECT_EQ(Offsets(L.GetPtr(2)), (std::vector<std::int32_t>{3, 6}));
  EXPECT_FALSE(InRegion(GetStartState(L.GetPtr(3))));
  EXPECT_EQ(Offsets(L.GetPtr(3)), (std::vector<std::int32_t>{0, 2}));

  // Removing the stop key carries the open region on to the end of the text.
  TStyledNavigator a(m.get()), b(m.get());
  a.SetPos(16);
  b.SetPos(18);
  ASSERT_EQ(a.GetText(2), "*/");
  L.ReplaceText("", a, b, false, false);
  ParseRange(*m, settings, 1, 1);
  EXPECT_TRUE(InRegion(GetStartState(L.GetPtr(2))));
  EXPECT_TRUE(InRegion(GetStartState(L.GetPtr(3))));
  EXPECT_TRUE(Offsets(L.GetPtr(3)).empty());
  EXPECT_EQ(L.GetPtr(3).flags & kParFormatted, 0);

  // Putting it back closes it again.
  a.SetPos(16);
  b.SetPos(16);
  L.ReplaceText("*/", a, b, false, false);
  ParseRange(*m, settings, 1, 1);
  EXPECT_FALSE(InRegion(GetStartState(L.GetPtr(2))));
  EXPECT_FALSE(InRegion(GetStartState(L.GetPtr(3))));
}

TEST_F(MemoParse, KeywordsApplyInRegionsWithoutContext) {
  keys.AddStartStopKey("\"", "\"", false, 1, 2, 0, 0, 0, 0);
  words.AddKeyword("x", 0, kStyleBold, 1, 0, 0, 0);
  auto m = MakeMemo("\"x\" x");
  Parse(*m);
  const ParInfo& par = m->Paragraphs().GetPtr(0);
  ASSERT_EQ(Offsets(par), (std::vector<std::int32_t>{1, 2, 3, 4, 5}));
  const DynInfo& inner = par.extra->dynInfos[0];
  EXPECT_EQ(inner.depth, 1);  // a keyword inside the region
  EXPECT_EQ(inner.stack[0], 0x8000);
  EXPECT_EQ(inner.stack[1], 0);
  EXPECT_EQ(par.extra->dynInfos[1].depth, 0);  // back in the region
}

TEST(MemoCoreHighlight, LoadsAndEditsKeepStatesCurrent) {
  TStyledMemoCore memo(std::make_shared<memotest::FakeMeasurer>());
  memo.Model().ClientWidth = 1000;
  memo.Model().UpdateMode = TUpdateMode::umImmediate;
  memo.Keywords().AddKeyword("go", 0, kStyleBold, 1, 0, 255, -1);
  memo.SetTextBuf("go on\r\nand GO");
  TParagraphsList& L = memo.Model().Paragraphs();
  EXPECT_EQ(Offsets(L.GetPtr(0)), (std::vector<std::int32_t>{0, 2}));
  EXPECT_EQ(Offsets(L.GetPtr(1)), (std::vector<std::int32_t>{4, 6}));
  EXPECT_EQ(GetLineInfo(L.GetPtr(0), 0).width, 2 * 12 + 3 * 10);

  // Typing into a paragraph parses it again and re-measures it.
  memo.SetSelStart(5);
  memo.SetSelText(" go");
  EXPECT_EQ(Offsets(L.GetPtr(0)), (std::vector<std::int32_t>{0, 2, 6, 8}));
  EXPECT_EQ(GetLineInfo(L.GetPtr(0), 0).width, 2 * 12 + 4 * 10 + 2 * 12);

  // Switching keywords off and resetting drops every state.
  memo.ApplyKeyWords = false;
  memo.ResetFormat();
  EXPECT_TRUE(Offsets(L.GetPtr(0)).empty());
  EXPECT_EQ(GetLineInfo(L.GetPtr(0), 0).width, 8 * 10);
}

}  // namespace
}  // namespace ruz
