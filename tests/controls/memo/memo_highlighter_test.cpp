#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include "MemoTestUtil.h"
#include "controls/memo/FormStream.h"
#include "controls/memo/Highlighter.h"
#include "controls/memo/StyledHighlighter.h"
#include "controls/memo/StyledMemoCore.h"

namespace ruz {
namespace {

using memotest::FakeMeasurer;
using memotest::MakeMemo;

const std::vector<DynInfo>& Records(const ParInfo& par) {
  static const std::vector<DynInfo> none;
  return par.extra ? par.extra->dynInfos : none;
}

bool InRegion(const DynInfo& d) { return (d.flags & kDynRegion) != 0; }

// Opens a region of its own after every "(" and ends the innermost one
// after the next ")"; records what it is told.
class ParenHighlighter : public TStyledHighlighter {
 public:
  static constexpr std::int32_t kColour = 100;

  bool StartHook(THighlightCursor& c, std::int32_t) override {
    for (std::int32_t at = c.Offset(); at < c.Limit(); ++at)
      if (c.Text()[static_cast<size_t>(at)] == '(') {
        DynInfo look;
        look.flags = kStyleBold;
        look.colour = kColour;
        look.context = 3;
        look.regionFlags = kRegionCanCollapse;
        return c.OpenRegion(at, at + 1, 1, look);
      }
    return false;
  }
  bool RegionEndHook(THighlightCursor& c, std::int32_t) override {
    const size_t at = c.Text().find(')', static_cast<size_t>(c.Offset()));
    return at != std::string_view::npos && c.CloseRegion(static_cast<std::int32_t>(at) + 1);
  }
  void KeywordHook(TStyledMemoModel&, std::int32_t par, std::int32_t count) override {
    keywordCalls.emplace_back(par, count);
  }
  void ChangeHook(TStyledNavigator& start, TStyledNavigator& stop, std::int32_t keys,
                  std::int32_t words) override {
    changes.push_back({start.GetPos(), stop.GetPos(), keys, words});
  }

  std::vector<std::pair<std::int32_t, std::int32_t>> keywordCalls;
  std::vector<std::array<std::int32_t, 4>> changes;
};

class HighlighterParse : public memotest::ParseTest {
 protected:
  HighlighterParse() { settings.highlighter = &hl; }
  ParenHighlighter hl;
};

TEST_F(HighlighterParse, SeventeenNestedKeysOpenSixteenRegions) {
  const std::string text = std::string(17, '(') + "x" + std::string(17, ')');
  auto m = MakeMemo(text);
  Parse(*m);
  const std::vector<DynInfo>& recs = Records(m->Paragraphs().GetPtr(0));
  ASSERT_EQ(recs.size(), 32u);
  for (int k = 0; k < 16; ++k) {
    const DynInfo& open = recs[static_cast<size_t>(k)];
    EXPECT_EQ(open.offset, k + 1);  // after its key
    EXPECT_EQ(open.depth, k);
    EXPECT_EQ(open.level, k + 1);  // each one can collapse
    EXPECT_EQ(open.stack[static_cast<size_t>(k)], 1);
    EXPECT_EQ(open.colour, ParenHighlighter::kColour);
  }
  // The seventeenth "(" stays text of the innermost region; sixteen ")"
  // close the sixteen regions, each back to the one around it.
  EXPECT_EQ(StateAtPos(*m, 17).depth, 15);
  for (int k = 0; k < 16; ++k) {
    const DynInfo& close = recs[static_cast<size_t>(16 + k)];
    EXPECT_EQ(close.offset, 19 + k);
    if (k < 15) {
      EXPECT_EQ(close.depth, 14 - k);
      EXPECT_EQ(close.level, 15 - k);
    }
  }
  EXPECT_FALSE(InRegion(recs.back()));
  EXPECT_FALSE(InRegion(StateAtPos(*m, 35)));
}

TEST_F(HighlighterParse, KeyRegionInsideAHookRegionReturnsToIt) {
  keys.AddStartStopKey("/*", "*/", false, 5, -1, 0, 0, kStyleItalic, 0);
  auto m = MakeMemo("( a /* b\r\nc */ d ) e");
  Parse(*m);
  // "(" opens at 1, "/*" at 6 inside it.
  const DynInfo inKey = StateAtPos(*m, 7);
  EXPECT_EQ(inKey.depth, 1);
  EXPECT_EQ(inKey.stack[1], 0x8000);
  EXPECT_EQ(inKey.colour, 5);
  EXPECT_EQ(inKey.level, 1);  // the key's region cannot collapse itself
  // In the next paragraph the stop key returns to the state of the "(".
  const std::int32_t par1 = m->Paragraphs().GetPtr(1).start;
  const DynInfo back = StateAtPos(*m, par1 + 4);
  EXPECT_EQ(back.depth, 0);
  EXPECT_EQ(back.colour, ParenHighlighter::kColour);
  EXPECT_EQ(back.flags & 0x3F, kStyleBold);
  EXPECT_FALSE(InRegion(StateAtPos(*m, par1 + 8)));  // after ")"
  // The keyword hook hears of every paragraph's keyword pass.
  EXPECT_EQ(hl.keywordCalls, (std::vector<std::pair<std::int32_t, std::int32_t>>{{0, 0}, {1, 0}}));

  // With the keys not applied the hook alone decides.
  settings.applyStartStopKeys = false;
  ParseRange(*m, settings, 0, 1);
  EXPECT_EQ(StateAtPos(*m, 7).depth, 0);
  EXPECT_EQ(StateAtPos(*m, 7).colour, ParenHighlighter::kColour);
  EXPECT_FALSE(InRegion(StateAtPos(*m, par1 + 8)));
}

TEST(MemoHighlighter, AttachedToMemosAndToldOfChanges) {
  auto memo = std::make_unique<TStyledMemoCore>(std::make_shared<FakeMeasurer>());
  memo->Model().ClientWidth = 1000;
  memo->Model().UpdateMode = TUpdateMode::umImmediate;
  std::vector<std::pair<std::int32_t, std::int32_t>> parsed;
  memo->OnParse = [&](std::int32_t a, std::int32_t b) { parsed.emplace_back(a, b); };
  memo->Keywords().AddKeyword("go", 0, kStyleBold, 1, 0, 0, 0);
  memo->SetTextBuf("(a) go");
  EXPECT_EQ(parsed, (std::vector<std::pair<std::int32_t, std::int32_t>>{{0, 6}}));
  const ParInfo& par = memo->Model().Paragraphs().GetPtr(0);
  EXPECT_EQ(Records(par).size(), 2u);  // the keyword and the state after it

  auto hl = std::make_unique<ParenHighlighter>();
  memo->SetHighlighter(hl.get());
  EXPECT_EQ(hl->Memos(), std::vector<TStyledMemoCore*>{memo.get()});
  EXPECT_EQ(StateAtPos(memo->Model(), 1).colour, ParenHighlighter::kColour);
  EXPECT_EQ(GetLineInfo(par, 0).width, 10 + 2 * 12 + 10 + 2 * 12);  // "a)" and "go" bold
  EXPECT_EQ(hl->keywordCalls.back(), std::make_pair(0, 1));

  // An edit: the hook hears its range, OnParse too, and the states follow.
  memo->SetSelStart(6);
  memo->SetSelText(" (b)");
  ASSERT_FALSE(hl->changes.empty());
  EXPECT_EQ(hl->changes.back(), (std::array<std::int32_t, 4>{6, 10, 0, 1}));
  EXPECT_EQ(parsed.back(), std::make_pair(6, 10));
  EXPECT_EQ(StateAtPos(memo->Model(), 8).colour, ParenHighlighter::kColour);

  // Inside an update the text is parsed once, when it ends.
  memo->BeginUpdate();
  memo->SetSelStart(0);
  memo->SetSelText("go ");
  EXPECT_FALSE(InRegion(StateAtPos(memo->Model(), 0)));
  memo->EndUpdate();
  EXPECT_EQ(StateAtPos(memo->Model(), 0).context, 1);
  EXPECT_EQ(StateAtPos(memo->Model(), 4).colour, ParenHighlighter::kColour);

  // A highlighter that goes leaves the memo, and its regions with it.
  hl.reset();
  EXPECT_EQ(memo->Highlighter(), nullptr);
  EXPECT_FALSE(InRegion(StateAtPos(memo->Model(), 4)));
  EXPECT_EQ(StateAtPos(memo->Model(), 0).context, 1);

  // A memo that goes leaves the highlighter's list.
  ParenHighlighter other;
  memo->SetHighlighter(&other);
  auto second = std::make_unique<TStyledMemoCore>(std::make_shared<FakeMeasurer>());
  second->SetHighlighter(&other);
  EXPECT_EQ(other.Memos().size(), 2u);
  memo.reset();
  EXPECT_EQ(other.Memos(), std::vector<TStyledMemoCore*>{second.get()});
  second->SetHighlighter(nullptr);
  EXPECT_TRUE(other.Memos().empty());
}

TEST(MemoHighlighter, ContextsAndCursorsOfTheStateUnderAPosition) {
  TStyledMemoCore memo(std::make_shared<FakeMeasurer>());
  memo.StartStopKeys().AddStartStopKey("<", ">", false, 1, -1, static_cast<std::uint16_t>(-21), 7,
                                       0, 0);
  memo.Keywords().AddKeyword("go", 0, 0, 3, 0, 0, 0);
  memo.SetTextBuf("x <a\r\nb> go");
  std::vector<std::array<std::int32_t, 3>> got;
  memo.OnContext = [&](std::int32_t c, std::int32_t a, std::int32_t b) {
    got.push_back({c, a, b});
  };
  // Positions: "<" 2, region from 3 across the break to after ">" (8); "go" 9-10.
  struct Case {
    std::int32_t pos;
    bool reported;
    std::array<std::int32_t, 3> expect;
  };
  for (const Case& c :
       {Case{3, true, {7, 3, 8}}, Case{7, true, {7, 3, 8}}, Case{6, true, {7, 3, 8}},
        Case{9, true, {3, 9, 11}}, Case{0, false, {}}, Case{8, false, {}}, Case{99, false, {}}}) {
    got.clear();
    EXPECT_EQ(memo.ReportContext(c.pos), c.reported) << c.pos;
    if (c.reported)
      EXPECT_EQ(got, (std::vector<std::array<std::int32_t, 3>>{c.expect})) << c.pos;
    else
      EXPECT_TRUE(got.empty()) << c.pos;
  }
  EXPECT_EQ(memo.StateCursorAt(4), -21);
  EXPECT_EQ(memo.StateCursorAt(1), 0);
  EXPECT_EQ(memo.StateCursorAt(9), 0);  // the keyword's own cursor
}

TEST(MemoHighlighter, ApplyStateSetsLevelsAndRestoresTheStateAfter) {
  auto m = MakeMemo("aaaa\r\nbbbb\r\ncccc");  // paragraphs start at 0, 6, 12
  TParagraphsList& L = m->Paragraphs();
  for (std::int32_t p = 0; p < L.Count(); ++p) L.GetPtr(p).flags |= kParFormatted;
  TStyledNavigator a(m.get()), b(m.get());
  DynInfo look;
  look.flags = kStyleBold;
  look.colour = 9;
  look.stack[0] = 5;
  look.regionFlags = kRegionCanCollapse | kRegionCollapsed;
  a.SetPos(2);
  b.SetPos(14);
  ApplyState(*m, a, b, true, true, look);
  for (std::int32_t p = 0; p < L.Count(); ++p) EXPECT_EQ(L.GetPtr(p).flags & kParFormatted, 0) << p;
  const DynInfo outer = StateAtPos(*m, 2);
  EXPECT_TRUE(InRegion(outer));
  EXPECT_EQ(outer.level, 1);
  EXPECT_EQ(outer.regionFlags, kRegionCanCollapse);  // never collapsed when set
  EXPECT_FALSE(InRegion(StateAtPos(*m, 1)));
  EXPECT_EQ(GetStartState(L.GetPtr(1)).colour, 9);
  EXPECT_EQ(GetStartState(L.GetPtr(2)).colour, 9);
  EXPECT_FALSE(InRegion(StateAtPos(*m, 14)));  // the plain text after it is restored
  EXPECT_LE(L.dirtyFirstPar, 0);
  EXPECT_GE(L.dirtyLastPar, 2);

  // A collapsible state inside it is one level deeper; the outer one comes back after it.
  DynInfo inner = look;
  inner.colour = 4;
  inner.depth = 1;
  a.SetPos(7);
  b.SetPos(8);
  ApplyState(*m, a, b, false, true, inner);
  EXPECT_EQ(StateAtPos(*m, 7).level, 2);
  EXPECT_EQ(StateAtPos(*m, 7).colour, 4);
  EXPECT_EQ(StateAtPos(*m, 8).colour, 9);
  EXPECT_EQ(StateAtPos(*m, 8).level, 1);

  // Not opening makes the range plain, and the region goes on after it.
  a.SetPos(6);
  b.SetPos(10);
  ApplyState(*m, a, b, false, false, look);
  EXPECT_FALSE(InRegion(StateAtPos(*m, 6)));
  EXPECT_FALSE(InRegion(StateAtPos(*m, 9)));
  EXPECT_EQ(StateAtPos(*m, 10).colour, 9);
}

// Hides the paragraphs after first up to last as a collapsed region does.
void CollapseRegion(TStyledMemoModel& m, std::int32_t first, std::int32_t last) {
  TParagraphsList& L = m.Paragraphs();
  for (DynInfo& d : L.GetPtr(first).extra->dynInfos)
    if (InRegion(d)) d.regionFlags |= kRegionCollapsed;
  for (std::int32_t p = first + 1; p <= last; ++p) {
    ParInfo& par = L.GetPtr(p);
    auto own = std::make_shared<DynInfo>(GetStartState(par));
    own->regionFlags |= kRegionCollapsed;
    SetStartState(par, own, false);
    for (DynInfo& d : NeedExtraInfo(par).dynInfos)
      if (InRegion(d)) d.regionFlags |= kRegionCollapsed;
    par.flags |= kParHidden;
    L.visibleLines -= GetLineCount(par);
  }
}

TEST(MemoHighlighter, CollapsedRegionsOpenWhenAskedOrWhenTheyGo) {
  TStyledMemoCore memo(std::make_shared<FakeMeasurer>());
  memo.Model().ClientWidth = 1000;
  memo.Model().UpdateMode = TUpdateMode::umImmediate;
  memo.StartStopKeys().AddStartStopKey("{", "}", false, 1, -1, 0, 0, 0, 0);
  memo.SetTextBuf("a {\r\nb\r\nc }\r\nd");
  TParagraphsList& L = memo.Model().Paragraphs();
  ASSERT_EQ(L.visibleLines, 4);
  auto hidden = [&] {
    std::vector<bool> out;
    for (std::int32_t p = 0; p < L.Count(); ++p)
      out.push_back((L.GetPtr(p).flags & kParHidden) != 0);
    return out;
  };
  const std::vector<bool> shown(4, false);
  const std::vector<bool> folded{false, true, true, false};

  CollapseRegion(memo.Model(), 0, 2);
  EXPECT_FALSE(memo.ExpandRegion(1));  // no region there
  EXPECT_TRUE(memo.ExpandRegion(3));
  EXPECT_EQ(hidden(), shown);
  EXPECT_EQ(L.visibleLines, 4);
  EXPECT_EQ(StateAtPos(memo.Model(), 3).regionFlags & kRegionCollapsed, 0);

  // Typing before the region keeps it collapsed.
  CollapseRegion(memo.Model(), 0, 2);
  memo.SetSelStart(0);
  memo.SetSelText("x");
  EXPECT_EQ(hidden(), folded);
  EXPECT_NE(StateAtPos(memo.Model(), 4).regionFlags & kRegionCollapsed, 0);

  // Deleting its start key opens it: nothing may stay hidden for a region
  // that is gone.
  memo.SetSelection(3, 4);
  ASSERT_EQ(memo.SelText(), "{");
  memo.SetSelText("");
  EXPECT_EQ(hidden(), shown);
  EXPECT_EQ(L.visibleLines, 4);
  EXPECT_FALSE(InRegion(StateAtPos(memo.Model(), L.GetPtr(1).start)));
}

TEST(MemoKeywordStreams, StringsAndKeysInBothForms) {
  TFormWriter w;
  w.WriteProperty("Strings");
  w.WriteListBegin();
  // Older form: no bit 7, the first two further values present or not.
  w.WriteString("begin");
  for (std::int32_t v : {2, 1, 5, 0, 255, -1, 11, 12}) w.WriteInteger(v);
  w.WriteString("end");
  for (std::int32_t v : {1, 0, 1, 0, 0, 0}) w.WriteInteger(v);
  // Current form.
  w.WriteString("loop");
  for (std::int32_t v : {0x80 | 0x0D, 3, 4, 5, 6, 7, 21, 22, 23}) w.WriteInteger(v);
  w.WriteListEnd();

  TKeywordList words;
  TFormReader r(w.Bytes());
  ASSERT_EQ(r.ReadProperty(), "Strings");
  words.ReadStrings(r);
  EXPECT_TRUE(r.AtEnd());
  const std::vector<std::string> text{"begin=2,1,5,0,255,-1,11,12,", "end=1,0,1,0,0,0,0,0,",
                                      "loop=13,3,4,5,6,7,21,22,"};
  EXPECT_EQ(words.SaveToStrings(), text);
  EXPECT_EQ(words.Info(2).further, (std::array<std::int32_t, 3>{21, 22, 23}));
  EXPECT_EQ(words.Info(0).matchForm, "BEGIN");  // prepared after reading
  EXPECT_EQ(words.Flags(), 0x0C);

  // Written and read back whole, among other properties.
  TFormWriter both;
  words.DefineProperties(both);
  both.WriteProperty("Other");
  both.WriteInteger(5);
  TStartStopKeyList none;
  none.DefineProperties(both);
  TKeywordList copy;
  TStartStopKeyList noneBack;
  noneBack.AddStartStopKey("a", "b", false, 0, 0, 0, 0, 0, 0);
  TFormReader r2(both.Bytes());
  std::vector<std::string> skipped;
  while (!r2.AtEnd()) {
    const std::string name = r2.ReadProperty();
    if (!copy.ReadProperty(name, r2) && !noneBack.ReadProperty(name, r2)) {
      skipped.push_back(name);
      r2.SkipValue();
    }
  }
  EXPECT_EQ(skipped, std::vector<std::string>{"Other"});
  EXPECT_EQ(copy.SaveToStrings(), text);
  EXPECT_EQ(copy.Info(2).further[2], 23);
  EXPECT_EQ(noneBack.Count(), 0);
  TFormWriter again;
  words.WriteStrings(again);

  // Keys: the older form with and without the two values, then the boolean.
  TFormWriter k;
  k.WriteListBegin();
  k.WriteString("/*");
  k.WriteString("*/");
  for (std::int32_t v : {0, 1, 2, 3, 4, 5, 31, 32}) k.WriteInteger(v);
  k.WriteBoolean(false);
  k.WriteString("//");
  k.WriteString("");
  for (std::int32_t v : {1, 0, 0, 0, 0, 0}) k.WriteInteger(v);
  k.WriteBoolean(true);
  k.WriteListEnd();
  TStartStopKeyList keys;
  TFormReader rk(k.Bytes());
  keys.ReadKeys(rk);
  ASSERT_EQ(keys.Count(), 2);
  EXPECT_EQ(keys.GetPtr(0).value1, 31);
  EXPECT_EQ(keys.GetPtr(0).value2, 32);
  EXPECT_EQ(keys.GetPtr(0).keyFlags, 0);
  EXPECT_EQ(keys.GetPtr(1).keyFlags, kKeyEndsAtLineEnd);
  EXPECT_EQ(keys.LongestStop(), 2);

  // The combined integer carries the flags and the value kept above them.
  keys.LoadFromStrings({"<a|b>=0,0,0,0,0,0,35,11,12", "rem=1,0,9,0,-1,-1,1"});
  TFormWriter kw;
  keys.WriteKeys(kw);
  TStartStopKeyList back;
  TFormReader rb(kw.Bytes());
  back.ReadKeys(rb);
  EXPECT_EQ(back.SaveToStrings(), keys.SaveToStrings());
  EXPECT_EQ(back.GetPtr(0).keyFlags, 3);
  EXPECT_EQ(back.GetPtr(0).kept, 2);
  EXPECT_EQ(back.GetPtr(1).keyFlags, kKeyEndsAtLineEnd);

  // A cut or garbled stream raises and keeps the lists.
  std::vector<std::uint8_t> cut = kw.Bytes();
  cut.resize(cut.size() - 3);
  TFormReader rc(cut);
  EXPECT_THROW(back.ReadKeys(rc), EReadError);
  EXPECT_EQ(back.Count(), 2);
  TFormReader wrong(again.Bytes());  // keywords where keys are expected
  EXPECT_THROW(back.ReadKeys(wrong), EReadError);
  EXPECT_EQ(back.Count(), 2);
  std::vector<std::uint8_t> huge = again.Bytes();
  huge[3] = 0xFF;  // a string length far past the end
  TFormReader rh(huge);
  EXPECT_THROW(copy.ReadStrings(rh), EReadError);
  EXPECT_EQ(copy.Count(), 3);
}

TEST(MemoKeywordStreams, PreparedWhenTheOutermostUpdateEnds) {
  TKeywordList words;
  words.BeginUpdate();
  words.AddKeyword("abc", 0, 0, 1, 0, 0, 0);
  words.BeginUpdate();
  words.AddKeyword("defgh", 1, 0, 1, 0, 0, 0);
  words.EndUpdate();
  EXPECT_EQ(words.LongestLength(), 0);
  EXPECT_EQ(words.Info(0).matchForm, "");
  words.EndUpdate();
  EXPECT_EQ(words.LongestLength(), 5);
  EXPECT_EQ(words.Info(0).matchForm, "ABC");
  EXPECT_EQ(words.Flags(), 0);
}

}  // namespace
}  // namespace ruz
