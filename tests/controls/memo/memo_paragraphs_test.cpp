/*
 * Checks TParagraphsList and its TDynArray2 record store directly. ParseStream splits bytes into
 * paragraphs by break kind, handles 0 bytes and trailing blanks, and records start styles and
 * progress; WriteStream handles break kinds and code stripping. ReplaceText joins and splits
 * paragraphs and moves navigators, state records and dirty ranges, and CollapseLevel hides and
 * shows paragraphs. Pars snapshots the paragraph texts, and ExpectConsistent recomputes starts,
 * first lines and totals from lengths and line counts, so most tests end by checking that these
 * derived fields still agree. ParseStream's fifth argument drops trailing blanks and its last
 * replaces 0 bytes; ReplaceText's fourth keeps styles and its fifth drops blanks.
 */
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "MemoTestUtil.h"
#include "base/Clock.h"
#include "controls/memo/ParagraphsList.h"
#include "controls/memo/StyledNavigator.h"

namespace ruz {
namespace {

using memotest::AllText;
using memotest::MakeMemo;

std::vector<std::string> Pars(const TParagraphsList& l) {
  std::vector<std::string> out;
  for (std::int32_t i = 0; i < l.Count(); ++i) out.emplace_back(l.GetPtr(i).View());
  return out;
}

// Starts and first lines follow from the lengths and line counts.
void ExpectConsistent(const TParagraphsList& l) {
  // Each paragraph is followed by two bytes of break, except the last.
  std::int32_t start = 0, line = 0, lines = 0;
  for (std::int32_t i = 0; i < l.Count(); ++i) {
    const ParInfo& p = l.GetPtr(i);
    EXPECT_EQ(p.start, start) << "paragraph " << i;
    EXPECT_EQ(p.firstLine, line) << "paragraph " << i;
    const std::int32_t n = GetParLength(p);
    if (n > 0) {
      // A non-empty paragraph's text is followed by a 0 byte.
      EXPECT_EQ(p.text[n], 0);
    }
    EXPECT_EQ(p.View().find('\0'), std::string_view::npos);
    start += n + 2;
    line += GetLineCount(p);
    lines += GetLineCount(p);
  }
  // Removes the break that was counted after the last paragraph. For "a\r\nb", start ends at 6 and
  // the total is 4.
  EXPECT_EQ(l.totalLength, start - 2);
  EXPECT_EQ(l.totalLines, lines);
}

TEST(MemoDynArray, CountCapacityAndStableRecords) {
  TDynArray2<int> a(4);
  // A negative count clamps to 0, and the initial capacity stays.
  a.SetCount(-5);
  EXPECT_EQ(a.Count(), 0);
  EXPECT_EQ(a.Capacity(), 4);
  EXPECT_THROW(a.GetPtr(0), ERangeError);
  for (int i = 0; i < 5; ++i) EXPECT_EQ(a.Add(i * 10), i);
  // The fifth Add grows the capacity from 4 to 8.
  EXPECT_EQ(a.Capacity(), 8);
  int* third = &a.GetPtr(2);
  for (int i = 0; i < 20; ++i) a.Add(i);
  EXPECT_EQ(third, &a.GetPtr(2));  // records never move when the list grows
  a.Put(3, 77);
  int v = 0;
  a.Get(3, v);
  EXPECT_EQ(v, 77);
  try {
    // Count() is one past the last record, so it is out of range.
    a.GetPtr(a.Count());
    FAIL();
  } catch (const ERangeError& e) {
    EXPECT_STREQ(e.what(), "List index out of bounds");
  }
  a.SetCount(2);
  a.SetCapacity(0);  // never drops live records
  EXPECT_EQ(a.GetPtr(1), 10);
}

TEST(MemoLoad, LineBreakKinds) {
  struct Case {
    std::string in;
    std::vector<std::string> pars;
    TParBreak kind;
    std::int32_t total;
  };
  // totalLength counts every break as two bytes whatever its kind: "a\nb" is 4 and "a\r\rb" is 6.
  // Two equal breaks in a row make an empty paragraph. Empty input gives one empty paragraph and
  // reports CR LF.
  const std::vector<Case> cases = {
      {"a\r\nb", {"a", "b"}, TParBreak::pbCRLF, 4},
      {"a\n\rb", {"a", "b"}, TParBreak::pbLFCR, 4},
      {"a\r\rb", {"a", "", "b"}, TParBreak::pbCR, 6},
      {"a\nb", {"a", "b"}, TParBreak::pbLF, 4},
      {"a\r\n\r\nb", {"a", "", "b"}, TParBreak::pbCRLF, 6},
      {"a\n\r\nb", {"a", "", "b"}, TParBreak::pbLF, 6},
      {"", {""}, TParBreak::pbCRLF, 0},
      {"x\r\n", {"x", ""}, TParBreak::pbCRLF, 3},
  };
  for (const auto& c : cases) {
    auto m = MakeMemo("");
    std::istringstream in(c.in);
    TParBreak kind{};
    m->Paragraphs().ParseStream(in, 0, nullptr, kind, false, 0);
    EXPECT_EQ(Pars(m->Paragraphs()), c.pars);
    EXPECT_EQ(kind, c.kind);
    EXPECT_EQ(m->Paragraphs().totalLength, c.total);
    ExpectConsistent(m->Paragraphs());
  }
}

TEST(MemoLoad, NullByteEndsTextOrIsReplaced) {
  auto m = MakeMemo("");
  std::istringstream in(std::string("skip|ab\0cd", 10));
  // Loading starts at 5. The 0 byte is at 7, so the stream is left at 8, and ">>" then reads "cd".
  in.seekg(5);
  TParBreak kind{};
  m->Paragraphs().ParseStream(in, 0, nullptr, kind, false, 0);
  EXPECT_EQ(Pars(m->Paragraphs()), std::vector<std::string>{"ab"});
  // The stream stands after the 0 byte, counted from where loading began.
  EXPECT_EQ(in.tellg(), std::streampos(8));
  std::string rest;
  in >> rest;
  EXPECT_EQ(rest, "cd");

  std::istringstream in2(std::string("ab\0cd", 5));
  // With '.' as the replacement, the 0 byte no longer ends the text.
  m->Paragraphs().ParseStream(in2, 0, nullptr, kind, false, '.');
  EXPECT_EQ(Pars(m->Paragraphs()), std::vector<std::string>{"ab.cd"});
}

TEST(MemoLoad, TrailingBlanksAndStartStyles) {
  auto m = MakeMemo("", true);
  std::istringstream in(
      "a \t\r\n\x02"
      "b\r\nc\x02 \r\nd");
  TParBreak kind{};
  // With blank removal on, "a \t" becomes "a", and "c\x02 " keeps its code but loses the space.
  m->Paragraphs().ParseStream(in, 0, nullptr, kind, true, 0);
  auto& l = m->Paragraphs();
  EXPECT_EQ(Pars(l), (std::vector<std::string>{"a",
                                               "\x02"
                                               "b",
                                               "c\x02", "d"}));
  EXPECT_EQ(GetStartStyle(l.GetPtr(0)), 0);
  EXPECT_EQ(GetStartStyle(l.GetPtr(1)), 0);
  // Paragraph 1 opens bold and leaves it open, so paragraph 2 starts bold. Paragraph 2's code
  // closes it, so paragraph 3 starts plain.
  EXPECT_EQ(GetStartStyle(l.GetPtr(2)), kStyleBold);
  EXPECT_EQ(GetStartStyle(l.GetPtr(3)), 0);
  ExpectConsistent(l);
  // Loading marks every paragraph for formatting and leaves highlighting unparsed (-1).
  EXPECT_EQ(l.formatFrom, 0);
  EXPECT_EQ(l.formatTo, 4);
  EXPECT_EQ(l.dirtyLastPar, 3);
  EXPECT_EQ(l.parsedUpTo, -1);
}

TEST(MemoLoad, LargeTextSpansSeveralBlocks) {
  // Many short paragraphs, then one longer than a load block.
  std::string text;
  std::vector<std::string> want;
  for (int i = 0; i < 12000; ++i) {
    want.push_back("line " + std::to_string(i));
    text += want.back() + "\r\n";
  }
  want.push_back(std::string(70000, 'x'));
  text += want.back() + "\r\nend";
  want.push_back("end");
  auto m = MakeMemo(text);
  auto& l = m->Paragraphs();
  // The 70000-byte paragraph must survive whole, however the loader's reads split it.
  EXPECT_EQ(Pars(l), want);
  EXPECT_GE(l.TextBlocks().size(), 2u);
  EXPECT_TRUE(l.GetPtr(12000).extra);  // a length beyond the short form
  ExpectConsistent(l);
  // Reading back with CR LF reproduces the input byte for byte.
  EXPECT_EQ(AllText(l), text);
}

// Random texts of breaks, 0 bytes, codes and plain runs, long enough to
// cross the reads and the load blocks, against a byte-by-byte reading.
TEST(MemoLoad, RandomTextsMatchAPlainReading) {
  std::uint32_t seed = 12345;
  // A fixed-seed linear congruential generator, so every run builds the same texts.
  auto next = [&] { return seed = seed * 1664525u + 1013904223u; };
  const std::string alphabet = std::string("\r\n\0\x02\x03 ab", 9);
  for (int round = 0; round < 6; ++round) {
    // Odd rounds turn codes on, so start styles are checked with and without StaticFormat.
    const bool codes = round % 2 == 1;
    std::string text;
    while (text.size() < 150000) {
      // One draw in four picks a single byte from the nine-byte alphabet, 0 included. The rest
      // append a run of 0..39 copies of a letter from 'c' to 'v'.
      const std::uint32_t r = next() >> 8;
      if (r % 4 == 0)
        text += alphabet[(r >> 4) % alphabet.size()];
      else
        text.append((r >> 4) % 40, static_cast<char>('c' + r % 20));
    }
    // The reading as the format says: 0 stands for '.', a CR or LF that
    // starts a paragraph right after the other one of the pair completes
    // that break; codes set the style the next paragraph starts in.
    std::vector<std::string> want(1);
    std::vector<std::uint8_t> styles(1, 0);
    std::uint8_t style = 0;
    char prev = 0;
    for (char c : text) {
      if (c == 0) c = '.';
      if (c == '\r' || c == '\n') {
        // Trace: in "a\r\nb" the CR opens a paragraph, and the LF then finds it empty after a CR,
        // so it is swallowed. In "a\r\rb" the second CR equals prev and opens another paragraph.
        if (want.back().empty() && prev != 0 && prev != c) {
          prev = 0;
          continue;
        }
        want.emplace_back();
        // A new paragraph starts in the style left by all codes read so far.
        styles.push_back(style);
        prev = c;
        continue;
      }
      prev = 0;
      if (codes) ApplyCodeToStyle(style, c);
      want.back() += c;
    }
    TParagraphsList l;
    // The list is built without a memo, so the code setting is made on it directly.
    l.staticFormat = codes;
    std::istringstream in(text);
    TParBreak kind{};
    l.ParseStream(in, 0, nullptr, kind, false, '.');
    ASSERT_EQ(Pars(l), want) << "round " << round;
    for (std::int32_t i = 0; i < l.Count(); ++i)
      ASSERT_EQ(GetStartStyle(l.GetPtr(i)), styles[static_cast<size_t>(i)]) << i;
    ExpectConsistent(l);
  }
}

TEST(MemoLoad, ProgressAtMostOncePerInterval) {
  FakeClock clock;
  TParagraphsList l(&clock);
  std::string text;
  for (int i = 0; i < 100; ++i) text += "p\n";
  std::istringstream in(text);
  int calls = 0;
  TParBreak kind{};
  l.ParseStream(
      in, 50,
      [&](const TParagraphsList& list) {
        ++calls;
        EXPECT_GT(list.loadProgress, 0);
        clock.advance(10);
      },
      kind, false, 0);
  EXPECT_EQ(calls, 0);  // time never passed the first due time
  clock.set(1000);
  std::istringstream in2(text);
  l.ParseStream(
      in2, 50,
      [&](const TParagraphsList&) {
        ++calls;
        clock.advance(60);
      },
      kind, false, 0);
  EXPECT_EQ(calls, 0);
  // With time running, every 16th paragraph checks the clock.
  struct Ticking : Clock {
    // Each nowMs call advances 100, so every check finds its due time passed.
    mutable std::int64_t t = 0;
    std::int64_t nowMs() const override { return t += 100; }
    void sleepMs(std::int64_t) override {}
    bool waitUntil(std::unique_lock<std::mutex>&, std::condition_variable&, std::int64_t,
                   const std::function<bool()>& p) override {
      return p();
    }
  } ticking;
  TParagraphsList l2(&ticking);
  std::istringstream in3(text);
  l2.ParseStream(
      in3, 50, [&](const TParagraphsList&) { ++calls; }, kind, false, 0);
  // 100 "p\n" pairs give 101 paragraphs, one check every 16, so 6 calls.
  EXPECT_EQ(calls, 101 / 16);
}

TEST(MemoSave, BreakKindsAndRedundantCodes) {
  auto m = MakeMemo("x\x02\x02y \r\nb\x01\x03\x01z\r\n\x02\x04\x01");
  auto& l = m->Paragraphs();
  // AllText writes each break in the kind asked for, whatever the text was loaded with.
  EXPECT_EQ(AllText(l, TParBreak::pbLF), "x\x02\x02y \nb\x01\x03\x01z\n\x02\x04\x01");
  EXPECT_EQ(AllText(l, TParBreak::pbLFCR), "x\x02\x02y \n\rb\x01\x03\x01z\n\r\x02\x04\x01");
  EXPECT_EQ(AllText(l, TParBreak::pbCR), "x\x02\x02y \rb\x01\x03\x01z\r\x02\x04\x01");
  std::ostringstream out;
  // StaticFormat is off here, so codes are plain bytes. The fifth argument drops the trailing
  // blank after "y".
  l.WriteStream(out, 0, nullptr, TParBreak::pbCRLF, true, true);
  // Codes off: nothing is stripped but the trailing blank.
  EXPECT_EQ(out.str(), "x\x02\x02y\r\nb\x01\x03\x01z\r\n\x02\x04\x01");
  l.staticFormat = true;
  std::ostringstream out2;
  // With codes on, a code pair with nothing between it goes ("\x02\x02", and the "\x01" pair
  // around "\x03"). The fifth argument false keeps the blank after "y".
  l.WriteStream(out2, 0, nullptr, TParBreak::pbCRLF, false, true);
  EXPECT_EQ(out2.str(), "xy \r\nb\x03z\r\n\x02\x04\x01");
}

TEST(MemoSave, ProgressReportsEndCount) {
  FakeClock clock;
  TParagraphsList l(&clock);
  std::istringstream in("a\nb\nc");
  TParBreak kind{};
  l.ParseStream(in, 0, nullptr, kind, false, 0);
  std::vector<std::int32_t> seen;
  std::ostringstream out;
  l.WriteStream(
      out, 5,
      [&](const TParagraphsList& list) {
        seen.push_back(list.saveProgress);
        clock.advance(3);
      },
      kind, false, false);
  // Three paragraphs are written, and the one progress call reports 3.
  EXPECT_EQ(seen, std::vector<std::int32_t>{3});
}

struct Replace {
  std::string before;
  std::int32_t from, to;
  std::string with;
  std::vector<std::string> after;
  // After the edit, the larger of the two navigator positions.
  std::int32_t stop;  // where the stop navigator ends
};

TEST(MemoReplace, EditsJoinsAndSplits) {
  // Between CR and LF, the stop takes the whole break. "1\r\n2\n3\r4" makes three breaks, giving
  // "a1\r\n2\r\n3\r\n4b", where 11 is just after the inserted text. The navigators may be given in
  // either order.
  const std::vector<Replace> cases = {
      {"hello", 1, 4, "EY", {"hEYo"}, 3},
      {"hello", 5, 5, " you", {"hello you"}, 9},
      {"ab\r\ncd", 1, 5, "", {"ad"}, 1},    // join across a break
      {"ab\r\ncd", 2, 4, "", {"abcd"}, 2},  // delete just the break
      {"ab\r\ncd", 2, 3, "", {"abcd"}, 2},  // a stop between CR and LF takes the break
      {"ab", 1, 1, "1\r\n2\n3\r4", {"a1", "2", "3", "4b"}, 11},
      {"a\r\nb\r\nc\r\nd", 1, 9, "X", {"aXd"}, 2},
      {"a\r\nb\r\nc", 0, 7, "", {""}, 0},
      {"abc", 3, 0, "Z", {"Z"}, 1},  // navigators given in reverse order
      {"", 0, 0, "\r\n", {"", ""}, 2},
  };
  for (const auto& c : cases) {
    auto m = MakeMemo(c.before);
    TStyledNavigator a(m.get()), b(m.get());
    a.SetPos(c.from);
    b.SetPos(c.to);
    const std::int32_t oldLen = m->Paragraphs().totalLength;
    const TReplaceResult r = m->Paragraphs().ReplaceText(c.with, a, b, false, false);
    EXPECT_EQ(Pars(m->Paragraphs()), c.after) << c.before << " / " << c.with;
    ExpectConsistent(m->Paragraphs());
    // lengthDelta must equal the change in totalLength, breaks counted as two bytes.
    EXPECT_EQ(r.lengthDelta, m->Paragraphs().totalLength - oldLen);
    // Nothing is hidden, so visible and total lines stay equal after every edit.
    EXPECT_EQ(m->Paragraphs().visibleLines, m->Paragraphs().totalLines);
    EXPECT_EQ(std::max(a.GetPos(), b.GetPos()), c.stop) << c.before << " / " << c.with;
  }
}

TEST(MemoReplace, EditedBufferIsReusedOrShrunk) {
  auto m = MakeMemo(std::string(40, 'a'));
  auto& l = m->Paragraphs();
  TStyledNavigator a(m.get()), b(m.get());
  a.SetPos(0);
  b.SetPos(1);
  l.ReplaceText("b", a, b, false, false);  // leaves the load block for an own buffer
  const ParInfo& p = l.GetPtr(0);
  ASSERT_TRUE(p.flags & kParOwnText);
  // The expected size is the length plus length/64 plus 1: 40 + 0 + 1 = 41.
  EXPECT_EQ(p.ownSize, 40 + 40 / 64 + 1);
  const char* buffer = p.text;
  a.SetPos(5);
  b.SetPos(7);
  // Two bytes become one, so the edit fits the existing buffer.
  l.ReplaceText("X", a, b, false, false);  // one shorter: edited in place
  EXPECT_EQ(p.text, buffer);
  EXPECT_EQ(p.View(), "b" + std::string(4, 'a') + "X" + std::string(33, 'a'));
  a.SetPos(0);
  b.SetPos(30);
  l.ReplaceText("", a, b, false, false);  // far too large now: a new buffer
  EXPECT_EQ(p.View(), std::string(9, 'a'));
  // 39 bytes minus 30 leaves 9, and the formula gives 9 + 0 + 1 = 10.
  EXPECT_EQ(p.ownSize, 10);
  ExpectConsistent(l);
}

TEST(MemoReplace, KeepStyleRestoresTheStyleAfterTheRange) {
  auto m = MakeMemo(
      "a\x02"
      "bold\x02"
      "c",
      true);
  TStyledNavigator a(m.get()), b(m.get());
  a.SetPos(1);
  b.SetPos(4);  // removes the opening code and "bo"
  // The range removes the opening code and "bo". Keeping style puts a bold code back after "x", so
  // "ld" stays bold.
  m->Paragraphs().ReplaceText("x", a, b, true, false);
  EXPECT_EQ(Pars(m->Paragraphs()), std::vector<std::string>{"ax\x02ld\x02"
                                                            "c"});

  auto plain = MakeMemo(
      "a\x02"
      "bold\x02"
      "c",
      true);
  TStyledNavigator c(plain.get()), d(plain.get());
  c.SetPos(1);
  d.SetPos(4);
  plain->Paragraphs().ReplaceText("x", c, d, false, false);
  // Without it, "ld" turns plain and the old closing code is left alone.
  EXPECT_EQ(Pars(plain->Paragraphs()), std::vector<std::string>{"axld\x02"
                                                                "c"});
}

TEST(MemoReplace, StartStylesFollowTheCodes) {
  auto m = MakeMemo(
      "a\x02"
      "b\r\nc\r\nd\x02\r\ne",
      true);
  auto& l = m->Paragraphs();
  ASSERT_EQ(GetStartStyle(l.GetPtr(1)), kStyleBold);
  ASSERT_EQ(GetStartStyle(l.GetPtr(3)), 0);
  TStyledNavigator a(m.get()), b(m.get());
  a.SetPos(1);
  b.SetPos(2);
  // Paragraph 1 no longer starts bold.
  l.ReplaceText("", a, b, false, false);  // the bold code goes
  EXPECT_EQ(GetStartStyle(l.GetPtr(1)), 0);
  EXPECT_EQ(GetStartStyle(l.GetPtr(2)), 0);
  // The code that closed bold now opens it, for the paragraph after it.
  EXPECT_EQ(GetStartStyle(l.GetPtr(3)), kStyleBold);
  // A split inside bold text starts the new paragraph bold.
  auto n = MakeMemo(
      "\x02"
      "abcd",
      true);
  TStyledNavigator c(n.get()), d(n.get());
  c.SetPos(3);
  d.SetPos(3);
  // Splitting at 3, after "\x02ab", gives a paragraph "cd" that starts inside the open bold.
  n->Paragraphs().ReplaceText("\r\n", c, d, false, false);
  EXPECT_EQ(GetStartStyle(n->Paragraphs().GetPtr(1)), kStyleBold);
}

TEST(MemoReplace, DiscardTrailingBlanks) {
  auto m = MakeMemo("ab  cd");
  TStyledNavigator a(m.get()), b(m.get());
  a.SetPos(4);
  b.SetPos(4);
  // Blanks before each inserted break go, including the "  " that was already before the insertion
  // point: "ab  " + " \t" becomes "ab", and "x  " becomes "x".
  m->Paragraphs().ReplaceText(" \t\r\nx  \r\ny", a, b, false, true);
  EXPECT_EQ(Pars(m->Paragraphs()), (std::vector<std::string>{"ab", "x", "ycd"}));
  ExpectConsistent(m->Paragraphs());
}

TEST(MemoReplace, StatesMoveWithTheText) {
  auto m = MakeMemo("abcdef\r\nxyz");
  auto& l = m->Paragraphs();
  DynInfo s;
  s.flags = kDynRegion;
  auto& dyn = NeedExtraInfo(l.GetPtr(0)).dynInfos;
  for (std::int32_t off : {1, 3, 5}) {
    s.offset = off;
    dyn.push_back(s);
  }
  TStyledNavigator a(m.get()), b(m.get());
  a.SetPos(2);
  b.SetPos(2);
  // Records at 3 and 5 shift by the two inserted bytes, and the one at 1, before the insert,
  // stays.
  TReplaceResult r = l.ReplaceText("12", a, b, false, false);
  // No record was removed, so stateChanged stays false.
  EXPECT_FALSE(r.stateChanged);
  auto offsets = [&](std::int32_t p) {
    std::vector<std::int32_t> v;
    for (std::int32_t i = 0; i < GetDynInfoCount(l.GetPtr(p)); ++i)
      v.push_back(l.GetPtr(p).extra->dynInfos[i].offset);
    return v;
  };
  EXPECT_EQ(offsets(0), (std::vector<std::int32_t>{1, 5, 7}));

  a.SetPos(3);
  b.SetPos(6);  // "2cd" goes with the record at 5
  // In "ab12cdef" the range 3..6 covers "2cd" and the record at 5. The record at 7 ("f") moves
  // into "Qef" at offset 2.
  r = l.ReplaceText("\r\nQ", a, b, false, false);
  // The removed record makes stateChanged true.
  EXPECT_TRUE(r.stateChanged);
  EXPECT_EQ(Pars(l), (std::vector<std::string>{"ab1", "Qef", "xyz"}));
  EXPECT_EQ(offsets(0), (std::vector<std::int32_t>{1}));
  EXPECT_EQ(offsets(1), (std::vector<std::int32_t>{2}));  // was 7 in "ab12cdef"
  // The new paragraph starts in the state in force at the split.
  EXPECT_EQ(GetStartState(l.GetPtr(1)).flags & kDynRegion, kDynRegion);
  ExpectConsistent(l);
}

TEST(MemoReplace, RangesAndNavigators) {
  auto m = MakeMemo("p0\r\np1\r\np2\r\np3\r\np4");
  auto& l = m->Paragraphs();
  for (std::int32_t i = 0; i < l.Count(); ++i) l.GetPtr(i).flags |= kParFormatted;
  // Sets ranges as if formatting were pending only for paragraphs 3..4 and all highlighting were
  // done.
  l.formatFrom = 3;
  l.formatTo = 4;
  l.dirtyLastPar = -1;
  l.dirtyFirstPar = 0;
  l.parsedUpTo = 4;
  l.parseFrontier = 5;  // all highlighted
  TStyledNavigator watcher(m.get());
  // 13 is offset 1 of "p3".
  watcher.SetPos(13);
  ASSERT_EQ(watcher.GetParIndex(), 3);
  TStyledNavigator a(m.get()), b(m.get());
  a.SetPos(4);
  b.SetPos(8);  // p1 and its break
  // Removes "p1" and its break (4..8), so every later paragraph index drops by one.
  l.ReplaceText("", a, b, false, false);
  EXPECT_EQ(Pars(l), (std::vector<std::string>{"p0", "p2", "p3", "p4"}));
  // The format range widens to include the edit (1) and its end shifts down (4 to 3).
  EXPECT_EQ(l.formatFrom, 1);
  EXPECT_EQ(l.formatTo, 3);
  EXPECT_EQ(l.dirtyFirstPar, 1);
  // Highlighting stays valid only for paragraph 0, before the edit.
  EXPECT_EQ(l.parsedUpTo, 0);
  // The cached paragraph is dropped and looked up again from the position.
  EXPECT_EQ(watcher.GetParIndex(), 3);
  // The paragraph at the edit point lost its formatted flag.
  EXPECT_EQ(l.GetPtr(1).flags & kParFormatted, 0);
}

TEST(MemoCollapse, HidesAndShowsTheBody) {
  auto m = MakeMemo("h\r\nb1\r\nb2\r\nnext");
  auto& l = m->Paragraphs();
  l.GetPtr(0).level = 1;
  l.GetPtr(1).level = 2;
  l.GetPtr(2).level = 3;
  l.GetPtr(3).level = 1;
  EXPECT_TRUE(l.CollapseLevel(0, 2, true));
  EXPECT_TRUE(l.GetPtr(1).flags & kParHidden);
  EXPECT_TRUE(l.GetPtr(2).flags & kParHidden);
  EXPECT_FALSE(l.GetPtr(3).flags & kParHidden);
  EXPECT_EQ(l.visibleLines, 2);
  EXPECT_EQ(l.GetPtr(3).firstLine, 1);
  EXPECT_FALSE(l.CollapseLevel(0, 1, true));  // level not above the heading's
  EXPECT_TRUE(l.CollapseLevel(0, 2, false));
  EXPECT_EQ(l.visibleLines, 4);
  EXPECT_EQ(l.GetPtr(3).firstLine, 3);
  ExpectConsistent(l);
}

}  // namespace
}  // namespace ruz
