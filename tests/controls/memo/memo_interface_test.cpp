/*
 * Checks the public editing interface of TStyledMemoCore, mostly through the CoreTest fixture's
 * memo and its Load helper. The first group covers stream loading (0 bytes, byte counts,
 * line-break adoption), trailing-blank removal and its undo, caret placement by paragraph, line
 * and column, UTF-8 snapping, separators, style codes, change listeners and the paragraph-string
 * views. The second namespace drives TDynArray2 and the whole core with seeded random edits
 * against a vector or string model, and checks how many paragraphs each update mode formats after
 * one change. Each test sets options or geometry first, then edits, then compares text, selection,
 * undo state and CheckIntegrity.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "MemoTestUtil.h"
#include "controls/memo/StyledMemoCore.h"
#include "controls/memo/StyledStrings.h"

namespace ruz {
namespace {

// An empty subclass, so every MemoInterface test gets CoreTest's memo and Load.
class MemoInterface : public memotest::CoreTest {};

// Each case loads into a fresh core that already holds "old" with a navigator at 2. The checks
// therefore show that loading replaces the text, leaves nothing to undo, moves navigators to 0 and
// fires OnProgress at least once.
TEST_F(MemoInterface, LoadFromStreamArguments) {
  struct Case {
    const char* name;
    std::string bytes;
    std::int64_t count;
    char nullReplacement;
    TStyledMemoOptions options;
    std::string text;
    TParBreak lineBreak;  // LineBreak afterwards (it starts as CR LF)
  };
  // A count of 0 reads the whole stream; 3 keeps "abc". With smoDiscardTrailingSpaces, "a \t\nb  "
  // loses " \t" before the LF and the final two spaces. Because LineBreak stays pbCRLF, it saves
  // as "a\r\nb".
  const std::vector<Case> cases = {
      {"a 0 byte ends the text", std::string("ab\0cd", 5), 0, 0, 0, "ab", TParBreak::pbCRLF},
      {"a 0 byte replaced", std::string("ab\0cd", 5), 0, '?', 0, "ab?cd", TParBreak::pbCRLF},
      {"count limits the bytes", "abcdef", 3, 0, 0, "abc", TParBreak::pbCRLF},
      {"trailing blanks dropped", "a \t\nb  ", 0, 0, smoDiscardTrailingSpaces, "a\r\nb",
       TParBreak::pbCRLF},
      {"line break kept without the option", "a\nb", 0, 0, 0, "a\r\nb", TParBreak::pbCRLF},
      {"line break adopted", "a\nb", 0, 0, smoAutoLineBreak, "a\nb", TParBreak::pbLF},
      {"LF CR adopted", "a\n\rb", 0, 0, smoAutoLineBreak, "a\n\rb", TParBreak::pbLFCR},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case gets a fresh core, so options, the null replacement and the navigator from one
    // case never reach the next.
    TStyledMemoCore m(std::make_shared<memotest::FakeMeasurer>());
    m.SetSelText("old");
    TStyledNavigator& nav = m.NewNavigator();
    nav.SetPos(2);
    m.NullReplacement = c.nullReplacement;
    m.SetOptions(c.options);
    int progress = 0;
    m.OnProgress = [&] { ++progress; };
    std::istringstream in(c.bytes);
    m.LoadFromStream(in, c.count);
    EXPECT_EQ(m.LineBreak, c.lineBreak);
    std::ostringstream out;
    // SaveToStream writes breaks in the memo's LineBreak, so the adopted cases save LF or LF CR
    // again, not CR LF.
    m.SaveToStream(out);
    EXPECT_EQ(out.str(), c.text);
    EXPECT_FALSE(m.CanUndo());
    EXPECT_EQ(nav.GetPos(), 0);
    EXPECT_GE(progress, 1);
  }
  // The stream is left just after the 0 byte.
  std::istringstream in(std::string("ab\0cd", 5));
  // Uses the fixture memo with the default count. The 0 byte sits at index 2, so tellg reports 3,
  // the byte after it.
  memo.LoadFromStream(in);
  EXPECT_EQ(in.tellg(), 3);
}

TEST_F(MemoInterface, OptionsAndTrailingBlanks) {
  EXPECT_EQ(memo.Options(), kDefaultMemoOptions);
  Load("a  \r\nb\t");
  memo.SetSelText("x");
  memo.Modified = false;
  int changes = 0;
  memo.OnChange = [&] { ++changes; };
  // Switching the option on removes every trailing blank at once.
  memo.SetOptions(memo.Options() | smoDiscardTrailingSpaces);
  // "x" went in at 0, "a  " lost its two spaces and "b\t" its tab.
  EXPECT_EQ(memo.GetText(), "xa\r\nb");
  // Turning the option on is not an edit: Modified stays false, nothing can be undone, and
  // OnChange fires exactly once.
  EXPECT_FALSE(memo.Modified);
  EXPECT_FALSE(memo.CanUndo());
  EXPECT_EQ(changes, 1);
  // Switching it off changes nothing.
  memo.SetSelStart(memo.CharCount());
  memo.SetSelText("  ");
  memo.SetOptions(memo.Options() & ~smoDiscardTrailingSpaces);
  EXPECT_EQ(memo.GetText(), "xa\r\nb  ");
}

// Trace: "a" becomes "a \t "; NewUndoRecord makes the next insert its own step. Inserting "\r\nb"
// at 2 gives "a \r\nb\t ". The blank left before the new break is dropped, while "\t " at the text
// end stays because the edit does not reach it.
TEST_F(MemoInterface, BlanksDroppedBeforeABreakComeBackWithUndo) {
  memo.SetOptions(memo.Options() | smoDiscardTrailingSpaces);
  Load("a");
  memo.SetSelStart(1);
  memo.SetSelText(" \t ");
  memo.NewUndoRecord();
  memo.SetSelStart(2);  // between the blanks
  memo.SetSelText("\r\nb");
  EXPECT_EQ(memo.GetText(), "a\r\nb\t ");
  // Undo brings back the dropped space together with removing the insert, and Redo drops it again.
  memo.Undo();
  EXPECT_EQ(memo.GetText(), "a \t ");
  memo.Redo();
  EXPECT_EQ(memo.GetText(), "a\r\nb\t ");
  memo.CheckIntegrity();
}

TEST_F(MemoInterface, CaretByParagraphLineAndColumn) {
  // Without wrapping, each paragraph is one display line, so line and paragraph numbers agree.
  memo.Model().WordWrap = false;
  Load("abc\r\ndefgh\r\ni");
  // Paragraph 1 starts after "abc" and its two-byte break, at 3 + 2 = 5.
  memo.SetSelPar(1);
  EXPECT_EQ(memo.SelStart(), 5);
  EXPECT_EQ(memo.SelPar(), 1);
  // 9 is past the last paragraph, so the caret goes to the start of paragraph 2: 3 + 2 + 5 + 2 =
  // 12.
  memo.SetSelPar(9);
  EXPECT_EQ(memo.SelStart(), 12);
  memo.SetSelLine(0);
  EXPECT_EQ(memo.SelStart(), 0);
  memo.SetSelLine(1);
  EXPECT_EQ(memo.SelLine(), 1);
  memo.SetSelCol(2);
  EXPECT_EQ(memo.SelStart(), 7);
  EXPECT_EQ(memo.SelCol(), 2);
  // Beyond the line's end the column stays only with smoKeepColumnPos.
  memo.SetSelCol(8);
  // "defgh" has 5 characters, so column 8 clamps to the line end, 5 + 5 = 10, and SelCol reports
  // 5.
  EXPECT_EQ(memo.SelStart(), 10);
  EXPECT_EQ(memo.SelCol(), 5);
  memo.SetOptions(memo.Options() | smoKeepColumnPos);
  memo.SetSelCol(8);
  EXPECT_EQ(memo.SelStart(), 10);
  // The caret is still at byte 10, but the requested column 8 is kept.
  EXPECT_EQ(memo.SelCol(), 8);
  memo.SetSelText("x");  // the pending spaces come first
  // Three spaces fill columns 5 to 7 before "x", which leaves the caret at column 9.
  EXPECT_EQ(memo.GetParagraph(1), "defgh   x");
  EXPECT_EQ(memo.SelCol(), 9);
}

TEST_F(MemoInterface, PositionsNeverSplitACharacter) {
  Load(
      "a\xC3\xA9\xE2\x82\xAC"
      "b");  // a, e acute (2 bytes), euro sign (3 bytes), b
  // A position inside a multibyte sequence moves back to its first byte: 2 lies inside the e acute
  // at 1..2, giving 1; 4 and 5 lie inside the euro sign at 3..5, giving 3.
  for (const auto& [pos, snapped] : std::vector<std::pair<std::int32_t, std::int32_t>>{
           {1, 1}, {2, 1}, {3, 3}, {4, 3}, {5, 3}, {6, 6}, {7, 7}}) {
    memo.SetSelStart(pos);
    EXPECT_EQ(memo.SelStart(), snapped) << pos;
  }
  memo.SetSelStart(0);
  memo.SetSelLength(5);
  // Length 5 from 0 would end inside the euro sign, so the end snaps back to 3 and the selection
  // covers "a" and the e acute.
  EXPECT_EQ(memo.SelLength(), 3);
  EXPECT_EQ(memo.SelText(), "a\xC3\xA9");
}

TEST_F(MemoInterface, SeparatorsAsAString) {
  // The string lists the set in byte order.
  EXPECT_EQ(memo.SeparatorsString(), "\t\n\r $%&,./:;<=>");
  memo.SetSeparatorsString("ba");
  // Setting "ba" comes back sorted, with CR and LF still in the set.
  EXPECT_EQ(memo.SeparatorsString(), "\n\rab");
}

TEST_F(MemoInterface, StyleCodesWrapTheSelection) {
  // StaticFormat must be on, or ApplyStyleCode inserts no codes.
  memo.Model().SetStaticFormat(true);
  Load("one two");
  memo.SetSelStart(4);
  memo.SetSelLength(3);
  memo.ApplyStyleCode(kCodeBold);
  // "two" (4..7) is wrapped in a pair of codes, and the selection shifts by one so it still covers
  // exactly "two".
  EXPECT_EQ(memo.GetText(), "one \x02two\x02");
  EXPECT_EQ(memo.SelStart(), 5);
  EXPECT_EQ(memo.SelLength(), 3);
  // Backwards, and then at an empty selection: the caret after the code.
  memo.SetSelStart(3);
  // A negative length selects backwards from 3 to 0. After wrapping, the selection is still
  // backwards: it starts at 4, after the opening code, with length -3.
  memo.SetSelLength(-3);
  memo.ApplyStyleCode(kCodeItalic);
  EXPECT_EQ(memo.GetText(), "\x01one\x01 \x02two\x02");
  EXPECT_EQ(memo.SelStart(), 4);
  EXPECT_EQ(memo.SelLength(), -3);
  memo.SetSelStart(0);
  memo.ApplyStyleCode(kCodeUnderline);
  // With an empty selection, a code pair goes in at the caret and the caret ends between the two
  // codes, at 1.
  EXPECT_EQ(memo.GetText(), "\x15\x15\x01one\x01 \x02two\x02");
  EXPECT_EQ(memo.SelStart(), 1);
  // Each is one undo step; codes are ignored without StaticFormat.
  memo.Undo();
  memo.Undo();
  // Two undos remove the underline pair and then the italic pair, so each application was one undo
  // step.
  EXPECT_EQ(memo.GetText(), "one \x02two\x02");
  memo.ApplyStyleCode('x');
  // Applying 'x' leaves the text as it was.
  EXPECT_EQ(memo.GetText(), "one \x02two\x02");
}

TEST_F(MemoInterface, ListenersMayLeaveWhileNotified) {
  // The listener removes itself from the list inside its own notification, so the list must cope
  // with removal while it is being walked.
  struct Listener final : IStyledMemoListener {
    TMemoListeners* list = nullptr;
    int calls = 0;
    void MemoNotify(TStyledMemoCore&, std::uint16_t) override {
      ++calls;
      list->Remove(this);
    }
  } a, b;
  a.list = b.list = &memo.ChangeListeners();
  memo.ChangeListeners().Add(&a);
  memo.ChangeListeners().Add(&b);
  memo.ChangeListeners().Add(&a);  // once only
  memo.SetSelText("x");
  // The first change calls a and b once each, and each removes itself, so this second change
  // reaches no one.
  memo.SetSelText("y");
  EXPECT_EQ(a.calls, 1);
  EXPECT_EQ(b.calls, 1);
  EXPECT_TRUE(memo.ChangeListeners().Empty());
}

TEST_F(MemoInterface, PlainListsBringTheirLineBreak) {
  TStyledParaStrings view(memo);
  // Assign with an explicit break kind also sets the memo's LineBreak.
  view.Assign({"a", "b"}, TParBreak::pbLF);
  EXPECT_EQ(memo.LineBreak, TParBreak::pbLF);
  EXPECT_EQ(memo.GetParagraph(1), "b");
  std::ostringstream out;
  memo.SaveToStream(out);
  // The saved text ends with a break after "b", as a list of lines would.
  EXPECT_EQ(out.str(), "a\nb\n");
  // Assign without a break kind puts LineBreak back to CR LF.
  view.Assign({"c"});
  EXPECT_EQ(memo.LineBreak, TParBreak::pbCRLF);
}

TEST_F(MemoInterface, WideStringViews) {
  TStyledParaStrings view(memo);
  Load("\xC3\xA9t\xC3\xA9\r\nx\xFFy");
  // GetWide decodes each paragraph's UTF-8 into UTF-16.
  EXPECT_EQ(view.GetWide(0), u"\u00E9t\u00E9");
  EXPECT_EQ(view.GetWide(1), u"x\uFFFDy");  // a byte that is no UTF-8
  // PutWide encodes the surrogate pair for U+1F600 as four UTF-8 bytes.
  view.PutWide(1, u"\U0001F600!");
  EXPECT_EQ(memo.GetParagraph(1), "\xF0\x9F\x98\x80!");
  view.InsertWide(0, std::u16string(1, char16_t{0xD800}) + u"z");  // unpaired surrogate
  // The lone high surrogate is written as U+FFFD (EF BF BD).
  EXPECT_EQ(memo.GetParagraph(0), "\xEF\xBF\xBDz");
}

}  // namespace
}  // namespace ruz

namespace ruz {
namespace {

// The record store against a vector: inserts, removals and appends at random
// places, across chunk boundaries, with the gap moving between them.
class OpenArray : public TDynArray2<int> {
 public:
  using TDynArray2::InsertGap;
  using TDynArray2::RemoveRange;
  using TDynArray2::TDynArray2;
};

// The fixed seed makes all 2000 steps repeatable, so a failure's step number always points at the
// same operation.
TEST(MemoDynArray, GapMovesKeepTheRecordsInOrder) {
  std::mt19937 rng(7);
  OpenArray a(5);
  std::vector<int> model;
  int next = 1;
  for (int step = 0; step < 2000; ++step) {
    // 0 appends, 1 opens a gap, and 2 or 3 remove, so removals are twice as likely as either other
    // choice.
    const int what = std::uniform_int_distribution<int>(0, 3)(rng);
    const std::int32_t at = std::uniform_int_distribution<std::int32_t>(
        0, static_cast<std::int32_t>(model.size()))(rng);
    // An empty model can only grow, so it always takes the append branch.
    if (what == 0 || model.empty()) {
      a.Add(next);
      model.push_back(next++);
    } else if (what == 1) {
      const std::int32_t n = std::uniform_int_distribution<std::int32_t>(1, 7)(rng);
      a.InsertGap(at, n);
      for (std::int32_t i = 0; i < n; ++i) {
        // Every record that InsertGap opens must read 0 before it is filled.
        EXPECT_EQ(a.GetPtr(at + i), 0);  // opened records are empty
        a.Put(at + i, next);
        model.insert(model.begin() + at + i, next++);
      }
    } else {
      // The count is clamped to the records after at. When at equals the size, n is 0 and nothing
      // is removed.
      const std::int32_t n =
          std::min<std::int32_t>(std::uniform_int_distribution<std::int32_t>(1, 6)(rng),
                                 static_cast<std::int32_t>(model.size()) - at);
      a.RemoveRange(at, n);
      model.erase(model.begin() + at, model.begin() + at + n);
    }
    // After every step, the count and all records are compared with the vector, so a fault is
    // caught at the step that caused it.
    ASSERT_EQ(a.Count(), static_cast<std::int32_t>(model.size())) << step;
    for (std::int32_t i = 0; i < a.Count(); ++i)
      ASSERT_EQ(a.GetPtr(i), model[static_cast<size_t>(i)]);
  }
  // Shrinking to 3 and growing back to 6 must not revive old values beyond the new count, while
  // record 2 keeps its own.
  a.SetCount(3);
  a.SetCount(6);  // records beyond the old count come back empty
  EXPECT_EQ(a.GetPtr(5), 0);
  EXPECT_EQ(a.GetPtr(2), model[2]);
}

// Line inserts and deletes all over a text of thousands of paragraphs (more
// than one chunk), against a string model.
TEST(MemoRandomEdits, LongTextFollowsTheStringModel) {
  // Setting a client size gives the core a window to format against while paragraphs move.
  TStyledMemoCore memo(std::make_shared<memotest::FakeMeasurer>());
  memo.Model().ClientWidth = 300;
  memo.Model().ClientHeight = 100;
  std::vector<std::string> lines;
  std::string text;
  for (int i = 0; i < 4000; ++i) lines.push_back("line " + std::to_string(i));
  auto join = [&] {
    std::string s;
    // Lines are joined by CR LF with no break after the last, which matches how the core stores
    // paragraphs.
    for (size_t i = 0; i < lines.size(); ++i) s += (i ? "\r\n" : "") + lines[i];
    return s;
  };
  std::istringstream in(join());
  memo.LoadFromStream(in);
  std::mt19937 rng(11);
  for (int step = 0; step < 400; ++step) {
    const std::int32_t p = std::uniform_int_distribution<std::int32_t>(
        0, static_cast<std::int32_t>(lines.size()) - 1)(rng);
    // The edit position is read from the model's own paragraph list, not computed from the string
    // model.
    const std::int32_t start = memo.Model().Paragraphs().GetPtr(p).start;
    // Every third step deletes a paragraph, provided more than one remains.
    if (step % 3 == 2 && lines.size() > 1) {
      memo.SetSelStart(start);
      // Selects the paragraph plus the CR LF that follows it.
      memo.SetSelLength(static_cast<std::int32_t>(lines[static_cast<size_t>(p)].size()) + 2);
      // The last paragraph has no break after it, so the selection starts at the CR LF before it
      // instead.
      if (p + 1 == static_cast<std::int32_t>(lines.size())) {
        memo.SetSelStart(start - 2);
        memo.SetSelLength(static_cast<std::int32_t>(lines[static_cast<size_t>(p)].size()) + 2);
      }
      memo.SetSelText({});
      lines.erase(lines.begin() + p);
    } else {
      memo.SetSelStart(start);
      // Inserting "new N" plus a break at a paragraph start makes it paragraph p and pushes the
      // old one down.
      memo.SetSelText("new " + std::to_string(step) + "\r\n");
      lines.insert(lines.begin() + p, "new " + std::to_string(step));
    }
    // The full text is compared only every 40th step, which keeps 400 steps over 4000 lines fast.
    if (step % 40 == 0) {
      ASSERT_NO_THROW(memo.CheckIntegrity()) << step;
      ASSERT_EQ(memo.GetText(), join()) << step;
    }
  }
  EXPECT_EQ(memo.GetText(), join());
  EXPECT_EQ(memo.ParagraphCount(), static_cast<std::int32_t>(lines.size()));
  memo.CheckIntegrity();
  while (memo.CanUndo()) memo.Undo();
  EXPECT_EQ(memo.ParagraphCount(), 4000);
  memo.CheckIntegrity();
}

TEST(MemoUpdateMode, AChangeFormatsWhatTheWindowShows) {
  struct Case {
    TUpdateMode mode;
    std::int32_t clientHeight;
    std::int32_t formatted;  // paragraphs formatted after the change
  };
  // The text has 51 paragraphs: 50 "paragraph" plus "end". Immediate mode formats all 51 even with
  // no height. Background and on-need modes format only the 6 expected here for a window 80 high
  // with lines of 16, and background mode with no height formats none.
  const Case cases[] = {{TUpdateMode::umImmediate, 0, 51},
                        {TUpdateMode::umImmediate, 80, 51},
                        {TUpdateMode::umBackground, 80, 6},
                        {TUpdateMode::umOnNeed, 80, 6},
                        {TUpdateMode::umBackground, 0, 0}};
  for (const Case& c : cases) {
    // Mode and height are packed into one number, so a failure names its case.
    SCOPED_TRACE(static_cast<int>(c.mode) * 1000 + c.clientHeight);
    TStyledMemoCore memo(std::make_shared<memotest::FakeMeasurer>());
    memo.Model().ClientWidth = 300;
    memo.Model().LineHeight = 16;
    memo.Model().ClientHeight = c.clientHeight;
    memo.Model().UpdateMode = c.mode;
    std::string text;
    for (int i = 0; i < 50; ++i) text += "paragraph\r\n";
    text += "end";
    memo.SetSelText(text);
    std::int32_t formatted = 0;
    for (std::int32_t p = 0; p < memo.ParagraphCount(); ++p)
      if (memo.Model().Paragraphs().GetPtr(p).flags & kParFormatted) ++formatted;
    EXPECT_EQ(formatted, c.formatted);
    // Asking for a line formats what it needs.
    EXPECT_EQ(memo.GetLine(45), "paragraph");
    memo.CheckIntegrity();
  }
}

}  // namespace
}  // namespace ruz
