// ctest-labels: threaded
#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <thread>
#include <vector>

#include "MemoTestUtil.h"
#include "base/Clock.h"
#include "base/Dispatcher.h"
#include "controls/memo/LineFormatter.h"
#include "controls/memo/StyledNavigator.h"

namespace ruz {
namespace {

using memotest::MakeMemo;

// Client width so that the wrap width is exactly wrap pixels.
void SetWrap(TStyledMemoModel& m, std::int32_t wrap) {
  m.LeftMargin = m.RightMargin = 0;
  m.ClientWidth = wrap;
}

std::vector<std::string> LineTexts(TStyledMemoModel& m, std::int32_t p) {
  const ParInfo& par = m.Paragraphs().GetPtr(p);
  std::vector<std::string> out;
  for (std::int32_t i = 0; i < GetLineCount(par); ++i) {
    const LineInfo l = GetLineInfo(par, i);
    out.emplace_back(
        par.View().substr(static_cast<size_t>(l.start), static_cast<size_t>(l.stop - l.start)));
  }
  return out;
}

TEST(MemoFormat, WordWrapKeepsFirstLinesAndTotalsRight) {
  auto m = MakeMemo("aaa bbb ccc\r\nnext");
  SetWrap(*m, 70);  // 10 pixels a character: "aaa bbb" just fits
  EXPECT_TRUE(FormatPending(*m));
  EXPECT_EQ(LineTexts(*m, 0), (std::vector<std::string>{"aaa bbb ", "ccc"}));
  const ParInfo& p0 = m->Paragraphs().GetPtr(0);
  const LineInfo l0 = GetLineInfo(p0, 0);
  EXPECT_EQ(l0.width, 70);
  EXPECT_EQ(l0.fullWidth, 80);
  EXPECT_EQ(l0.stretchCount, 1);  // the trailing space does not stretch
  const LineInfo l1 = GetLineInfo(p0, 1);
  EXPECT_EQ(l1.width, 30);
  EXPECT_EQ(l1.stretchCount, 0);
  EXPECT_EQ(m->Paragraphs().GetPtr(1).firstLine, 2);
  EXPECT_EQ(m->Paragraphs().totalLines, 3);
  EXPECT_EQ(m->Paragraphs().visibleLines, 3);
  EXPECT_EQ(m->WidestLine, 80);

  // A navigator walks the new lines.
  TStyledNavigator nav(m.get());
  nav.SetDisplayLine(2);
  EXPECT_EQ(nav.GetParIndex(), 1);
  nav.SetPos(9);
  EXPECT_EQ(nav.GetDisplayLine(), 1);

  // Widening the client joins the lines again.
  SetWrap(*m, 200);
  m->Paragraphs().InvalidateFormatting();
  EXPECT_TRUE(FormatPending(*m));
  EXPECT_EQ(LineTexts(*m, 0), (std::vector<std::string>{"aaa bbb ccc"}));
  EXPECT_EQ(m->Paragraphs().GetPtr(1).firstLine, 1);
  EXPECT_EQ(m->Paragraphs().totalLines, 2);
}

TEST(MemoFormat, LongWordsBreakByCharacters) {
  struct Case {
    std::string text;
    std::int32_t wrap;
    std::vector<std::string> lines;
  };
  const std::vector<Case> cases = {
      {"abcdefghij", 35, {"abc", "def", "ghi", "j"}},
      {"abcdefghij", 5, {"a", "b", "c", "d", "e", "f", "g", "h", "i", "j"}},  // one each at least
      {"xy abcdefgh", 40, {"xy ", "abcd", "efgh"}},
      {"", 40, {""}},
      {"\xC3\xA9\xC3\xA9\xC3\xA9",
       35,
       {"\xC3\xA9", "\xC3\xA9", "\xC3\xA9"}},  // never inside a character
  };
  for (const auto& c : cases) {
    auto m = MakeMemo(c.text);
    SetWrap(*m, c.wrap);
    ASSERT_TRUE(FormatPending(*m));
    EXPECT_EQ(LineTexts(*m, 0), c.lines) << c.text << " / " << c.wrap;
    EXPECT_EQ(m->Paragraphs().totalLines, static_cast<std::int32_t>(c.lines.size()));
  }
}

TEST(MemoFormat, WrapWidthModes) {
  auto m = MakeMemo("the quick brown fox jumps over the lazy dog and keeps on running far away");
  // By columns, whatever the font: bold makes every character 12 pixels.
  m->ColumnWrap = 20;
  m->SetStaticFormat(true);
  SetStartStyle(m->Paragraphs().GetPtr(0), kStyleBold);
  ASSERT_TRUE(FormatPending(*m));
  const auto lines = LineTexts(*m, 0);
  EXPECT_GT(lines.size(), 3u);
  for (const auto& l : lines) {
    const auto w = l.find_last_not_of(' ');
    EXPECT_LE(w == std::string::npos ? 0 : w + 1, 20u) << l;
  }
  EXPECT_EQ(WrapWidth(*m, m->Paragraphs().GetPtr(0)), 20);

  // Negative: pixels.
  m->ColumnWrap = -55;
  EXPECT_EQ(WrapWidth(*m, m->Paragraphs().GetPtr(0)), 55);

  // Word wrap off with left alignment: never wraps.
  m->ColumnWrap = 0;
  m->WordWrap = false;
  SetWrap(*m, 30);
  m->Paragraphs().InvalidateFormatting();
  ASSERT_TRUE(FormatPending(*m));
  EXPECT_EQ(GetLineCount(m->Paragraphs().GetPtr(0)), 1);

  // A paragraph that never wraps, and a client narrower than the margins.
  m->WordWrap = true;
  m->Paragraphs().GetPtr(0).flags |= kParNoWrap;
  EXPECT_EQ(WrapWidth(*m, m->Paragraphs().GetPtr(0)), std::numeric_limits<std::int32_t>::max());
  m->Paragraphs().GetPtr(0).flags &= static_cast<std::uint8_t>(~kParNoWrap);
  m->LeftMargin = m->RightMargin = 8;
  m->ClientWidth = 10;
  EXPECT_EQ(WrapWidth(*m, m->Paragraphs().GetPtr(0)), 1);
}

TEST(MemoFormat, TabsCodesAndWrapCharacters) {
  // Only the spaces after the last tab stretch.
  auto m = MakeMemo("a b\tc d e");
  SetWrap(*m, 1000);
  m->TabStops = 8;  // 80 pixels
  ASSERT_TRUE(FormatPending(*m));
  LineInfo l = GetLineInfo(m->Paragraphs().GetPtr(0), 0);
  EXPECT_EQ(l.fullWidth, 80 + 50);
  // The paragraph's last line: its full width and nothing to stretch.
  EXPECT_EQ(l.stretchCount, 0);

  auto w = MakeMemo("a b\tc d e fff");
  SetWrap(*w, 125);
  w->TabStops = 8;
  ASSERT_TRUE(FormatPending(*w));
  EXPECT_EQ(LineTexts(*w, 0), (std::vector<std::string>{"a b\tc d ", "e fff"}));
  l = GetLineInfo(w->Paragraphs().GetPtr(0), 0);
  EXPECT_EQ(l.stretchCount, 1);  // between c and d; not before b, not the trailing one
  EXPECT_EQ(l.stretchStart, 4);
  EXPECT_EQ(l.width, 110);

  // A hyphen in the wrap characters lets a line break right after it.
  auto h = MakeMemo("well-known");
  SetWrap(*h, 70);
  h->WordWrapChars = "-";
  ASSERT_TRUE(FormatPending(*h));
  EXPECT_EQ(LineTexts(*h, 0), (std::vector<std::string>{"well-", "known"}));

  // Codes take no width; bold measures wider; the next line starts bold.
  auto c = MakeMemo(
      "ab \x02"
      "cd ef\x02 gh",
      true);
  SetWrap(*c, 80);
  ASSERT_TRUE(FormatPending(*c));
  EXPECT_EQ(LineTexts(*c, 0), (std::vector<std::string>{"ab \x02"
                                                        "cd ",
                                                        "ef\x02 gh"}));
  const ParInfo& cp = c->Paragraphs().GetPtr(0);
  EXPECT_EQ(GetLineInfo(cp, 0).width, 20 + 10 + 24);
  EXPECT_EQ(GetLineInfo(cp, 1).startStyle, kStyleBold);
  EXPECT_EQ(GetLineInfo(cp, 1).fullWidth, 24 + 10 + 20);

  // A highlight alone changes no width.
  auto plain = MakeMemo("abcdef", true);
  auto lit = MakeMemo(
      "abc\x03"
      "def",
      true);
  for (auto* mm : {plain.get(), lit.get()}) {
    SetWrap(*mm, 1000);
    ASSERT_TRUE(FormatPending(*mm));
  }
  EXPECT_EQ(GetLineInfo(plain->Paragraphs().GetPtr(0), 0).width,
            GetLineInfo(lit->Paragraphs().GetPtr(0), 0).width);
}

TEST(MemoFormat, PartialRedoKeepsMatchingLinesAndUnmeasuredIsOneLine) {
  auto m = MakeMemo("aa bb cc dd ee ff");
  SetWrap(*m, 60);
  ASSERT_TRUE(FormatPending(*m));
  const auto before = LineTexts(*m, 0);
  ASSERT_EQ(before, (std::vector<std::string>{"aa bb ", "cc dd ", "ee ff"}));
  std::int32_t first = 1, last = 1, delta = 0, count = 0;
  FormatParagraph(*m, true, 0, first, last, delta, count, false);
  EXPECT_EQ(delta, 0);
  EXPECT_EQ(count, 3);
  EXPECT_EQ(LineTexts(*m, 0), before);

  first = 0;
  last = -1;
  FormatParagraph(*m, false, 0, first, last, delta, count, true);
  EXPECT_EQ(count, 1);
  EXPECT_EQ(delta, -2);
  EXPECT_EQ(LineTexts(*m, 0), (std::vector<std::string>{"aa bb cc dd ee ff"}));
}

TEST(MemoFormat, BackgroundSlicesStopAtTheBudget) {
  std::string text;
  for (int i = 0; i < 50; ++i) text += "word word word\r\n";
  auto m = MakeMemo(text);
  SetWrap(*m, 50);
  // Time stands still: one slice does it all.
  FakeClock clock;
  clock.setAutoAdvance(false);
  EXPECT_TRUE(FormatPending(*m, &clock, 25));
  EXPECT_EQ(m->Paragraphs().totalLines, 50 * 3 + 1);
  EXPECT_EQ(m->Paragraphs().GetPtr(50).firstLine, 150);
  EXPECT_EQ(m->Paragraphs().formatTo, -1);

  // A spent budget hands back unfinished work that resumes where it stopped.
  auto m2 = MakeMemo(text);
  SetWrap(*m2, 50);
  // A budget already spent after the first paragraph.
  EXPECT_FALSE(FormatPending(*m2, &clock, 0));
  EXPECT_EQ(m2->Paragraphs().formatFrom, 1);
  EXPECT_TRUE(FormatPending(*m2));
  EXPECT_EQ(m2->Paragraphs().totalLines, 50 * 3 + 1);
}

// Lines of every paragraph as breaking all at once gives them.
std::vector<std::vector<std::string>> AllLines(const std::string& text, std::int32_t wrap) {
  auto m = MakeMemo(text);
  SetWrap(*m, wrap);
  EXPECT_TRUE(FormatPending(*m));
  std::vector<std::vector<std::string>> out;
  for (std::int32_t p = 0; p < m->Paragraphs().Count(); ++p) out.push_back(LineTexts(*m, p));
  return out;
}

TEST(MemoFormat, ALongParagraphIsFormattedInPiecesBetweenReadingsOfTheClock) {
  // One paragraph of 36 kB between two short ones.
  std::string big;
  for (int i = 0; i < 6000; ++i) big += "word" + std::to_string(i % 10) + " ";
  const std::string text = "first\r\n" + big + "\r\nlast";
  const auto expected = AllLines(text, 100);

  auto m = MakeMemo(text);
  SetWrap(*m, 100);
  TParagraphsList& L = m->Paragraphs();
  // Each reading of the clock is a millisecond later, and the budget is
  // spent at the first: every slice formats one piece and hands back.
  FakeClock clock;
  clock.setAutoAdvance(false);
  int slices = 0;
  std::int32_t resumedAt = 0;
  for (;;) {
    clock.advance(1);
    if (FormatPending(*m, &clock, 0)) break;
    ++slices;
    const ParInfo& par = L.GetPtr(1);
    if (!IsPartlyFormatted(par)) continue;
    // The lines before the unmeasured rest are exact; the rest is one line
    // to the paragraph's end, and the totals count it.
    const auto lines = LineTexts(*m, 1);
    const std::int32_t n = GetLineCount(par);
    for (std::int32_t i = 0; i + 1 < n; ++i)
      ASSERT_EQ(lines[static_cast<size_t>(i)], expected[1][i]);
    const LineInfo rest = GetLineInfo(par, n - 1);
    EXPECT_EQ(rest.stop, GetParLength(par));
    EXPECT_GT(rest.start, resumedAt);
    EXPECT_LE(rest.start - resumedAt, 4096 + 100);
    resumedAt = rest.start;
    EXPECT_EQ(L.GetPtr(2).firstLine, 1 + n);
    EXPECT_EQ(L.totalLines, 2 + n);
  }
  EXPECT_GE(slices, static_cast<int>(big.size()) / 4096);
  for (std::int32_t p = 0; p < 3; ++p)
    EXPECT_EQ(LineTexts(*m, p), expected[static_cast<size_t>(p)]);
  EXPECT_TRUE(IsFullyFormatted(L.GetPtr(1)));
  EXPECT_EQ(L.totalLines, 2 + static_cast<std::int32_t>(expected[1].size()));

  // A paragraph formatted in part and then changed starts again from its
  // beginning: none of its old lines is trusted.
  auto m2 = MakeMemo(text);
  SetWrap(*m2, 100);
  ASSERT_FALSE(FormatPending(*m2, &clock, 0));
  ASSERT_FALSE(FormatPending(*m2, &clock, 0));
  ASSERT_TRUE(IsPartlyFormatted(m2->Paragraphs().GetPtr(1)));
  SetWrap(*m2, 70);
  m2->Paragraphs().InvalidateFormatting();
  EXPECT_TRUE(FormatPending(*m2));
  const auto narrow = AllLines(text, 70);
  for (std::int32_t p = 0; p < 3; ++p) EXPECT_EQ(LineTexts(*m2, p), narrow[static_cast<size_t>(p)]);
}

TEST(MemoFormat, AViewFormatsItsOwnLinesAndNothingAboveThem) {
  std::string text;
  for (int i = 0; i < 1000; ++i) text += "aaa bbb ccc ddd\r\n";  // two lines each at 100 pixels
  std::string big;
  for (int i = 0; i < 3000; ++i) big += "eee ";
  text += big;  // the last paragraph: 12 kB, 1500 lines
  const auto expected = AllLines(text, 100);
  auto m = MakeMemo(text);
  SetWrap(*m, 100);
  TParagraphsList& L = m->Paragraphs();
  // Nothing is formatted yet: every paragraph counts one line, so line 990
  // is paragraph 990's. Formatted, each takes two: lines 990 .. 1000 are
  // paragraphs 990 .. 995.
  FormatView(*m, 990, 1000);
  EXPECT_FALSE(L.GetPtr(989).flags & kParFormatted);
  for (std::int32_t p = 990; p <= 995; ++p) {
    EXPECT_TRUE(IsFullyFormatted(L.GetPtr(p))) << p;
    EXPECT_EQ(LineTexts(*m, p), expected[static_cast<size_t>(p)]);
  }
  EXPECT_FALSE(L.GetPtr(996).flags & kParFormatted);
  // The view's first paragraph keeps its line; those below moved down.
  EXPECT_EQ(L.GetPtr(990).firstLine, 990);
  EXPECT_EQ(L.GetPtr(1000).firstLine, 1006);
  // The long last paragraph only as far as the view reaches.
  FormatView(*m, 1006, 1016);
  const ParInfo& last = L.GetPtr(1000);
  ASSERT_TRUE(IsPartlyFormatted(last));
  EXPECT_EQ(GetLineCount(last), 12);
  EXPECT_FALSE(L.GetPtr(999).flags & kParFormatted);
  const auto lines = LineTexts(*m, 1000);
  for (size_t i = 0; i + 1 < lines.size(); ++i) EXPECT_EQ(lines[i], expected[1000][i]);
  // Through an offset: the line that holds it and no further.
  FormatThrough(*m, 1000, 200);
  EXPECT_EQ(GetLineCount(last), 27);  // 8 characters a line: line 25 holds offset 200
  EXPECT_TRUE(IsPartlyFormatted(last));
  EXPECT_EQ(L.totalLines, 990 + 6 * 2 + 4 + 27);
  // The rest by the pending order, which skips what is done.
  EXPECT_TRUE(FormatPending(*m));
  for (std::int32_t p = 0; p <= 1000; ++p)
    ASSERT_EQ(LineTexts(*m, p), expected[static_cast<size_t>(p)]) << p;
  EXPECT_EQ(L.totalLines, 2000 + static_cast<std::int32_t>(expected[1000].size()));
  EXPECT_EQ(L.GetPtr(1000).firstLine, 2000);
}

TEST(MemoFormatThread, WakesOnTheGuiThreadOncePerSignalAndNeverAfterStop) {
  QueueDispatcher d;
  int wakes = 0;
  {
    TsmFormatThread t(d, [&] {
      EXPECT_TRUE(d.isMainThread());
      ++wakes;
    });
    t.Signal();
    d.serveWhileWaiting([&] { return wakes == 1; });
    EXPECT_EQ(wakes, 1);
    t.Signal();
    d.serveWhileWaiting([&] { return wakes == 2; });
    // A signal whose wake is still queued when the thread stops does nothing.
    t.Signal();
    t.Stop();
    d.processPending();
    EXPECT_LE(wakes, 2);
    t.Stop();  // twice is harmless
  }
  d.processPending();
  EXPECT_EQ(wakes, 2);

  // Two wakes queued at once: only the later one runs, so that one turn of
  // the event loop runs one slice.
  {
    int queuedWakes = 0;
    TsmFormatThread t(d, [&] { ++queuedWakes; });
    t.Signal();
    while (d.pendingCount() < 1) std::this_thread::yield();
    t.Signal();
    while (d.pendingCount() < 2) std::this_thread::yield();
    d.processPending();
    EXPECT_EQ(queuedWakes, 1);
    t.Signal();
    d.serveWhileWaiting([&] { return queuedWakes == 2; });
  }

  // Destroying a running thread that was never signalled ends it.
  {
    TsmFormatThread idle(d, [&] { ++wakes; });
  }
  EXPECT_EQ(wakes, 2);
}

}  // namespace
}  // namespace ruz
