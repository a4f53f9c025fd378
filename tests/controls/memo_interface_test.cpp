/*
 * Exercises the memo core's outward interface on a fixture memo with a fixed client width. Loading
 * is checked for its count, 0-byte handling, trailing-blank trimming and line-break detection, and
 * for leaving no undo history and resetting navigators. Other tests cover switching options,
 * placing the caret by paragraph, line and column, keeping positions on UTF-8 character starts,
 * the separator set as a string, wrapping a selection in style codes, and listeners that remove
 * themselves while being notified. The paragraph-list view is tested for adopting a line break and
 * for converting between UTF-8 and UTF-16.
 */
#include <gtest/gtest.h>

#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "MemoTestUtil.h"
#include "controls/StyledMemoCore.h"
#include "controls/StyledStrings.h"

namespace ruz {
namespace {

class MemoInterface : public ::testing::Test {
 protected:
  MemoInterface() : memo(std::make_shared<memotest::FakeMeasurer>()) {
    memo.Model().ClientWidth = 400;
  }
  void Load(const std::string& text) {
    std::istringstream in(text);
    memo.LoadFromStream(in);
  }
  TStyledMemoCore memo;
};

TEST_F(MemoInterface, LoadFromStreamArguments) {
  struct Case {
    const char* name;
    std::string bytes;
    int64_t count;
    char nullReplacement;
    TStyledMemoOptions options;
    std::string text;
    TParBreak lineBreak;  // LineBreak afterwards (it starts as CR LF)
  };
  // A count of 0 reads the whole stream, and a null replacement of 0 lets the first 0 byte end the
  // text instead of being replaced.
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
    TStyledMemoCore m(std::make_shared<memotest::FakeMeasurer>());
    // The memo starts with text and a navigator at 2, so each case can see that loading drops the
    // old text and undo history and moves the navigator back to 0.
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
    m.SaveToStream(out);
    EXPECT_EQ(out.str(), c.text);
    EXPECT_FALSE(m.CanUndo());
    EXPECT_EQ(nav.GetPos(), 0);
    // OnProgress must fire at least once per load, even for a few bytes.
    EXPECT_GE(progress, 1);
  }
  // The stream is left just after the 0 byte.
  std::istringstream in(std::string("ab\0cd", 5));
  memo.LoadFromStream(in);
  // The 0 byte at offset 2 is consumed, so the next read starts at offset 3.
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
  EXPECT_EQ(memo.GetText(), "xa\r\nb");
  // The trim done by switching the option on neither marks the memo modified nor leaves an undo
  // step, and OnChange fires once for it.
  EXPECT_FALSE(memo.Modified);
  EXPECT_FALSE(memo.CanUndo());
  EXPECT_EQ(changes, 1);
  // Switching it off changes nothing.
  memo.SetSelStart(memo.CharCount());
  memo.SetSelText("  ");
  memo.SetOptions(memo.Options() & ~smoDiscardTrailingSpaces);
  EXPECT_EQ(memo.GetText(), "xa\r\nb  ");
}

TEST_F(MemoInterface, CaretByParagraphLineAndColumn) {
  memo.Model().WordWrap = false;
  Load("abc\r\ndefgh\r\ni");
  memo.SetSelPar(1);
  // Paragraph 1 starts after "abc\r\n", at offset 5.
  EXPECT_EQ(memo.SelStart(), 5);
  EXPECT_EQ(memo.SelPar(), 1);
  memo.SetSelPar(9);
  // A paragraph past the last clamps to the last one, which starts at 5 + 7 = 12.
  EXPECT_EQ(memo.SelStart(), 12);
  memo.SetSelLine(0);
  EXPECT_EQ(memo.SelStart(), 0);
  memo.SetSelLine(1);
  EXPECT_EQ(memo.SelLine(), 1);
  memo.SetSelCol(2);
  // Column 2 of the line starting at 5 is offset 7.
  EXPECT_EQ(memo.SelStart(), 7);
  EXPECT_EQ(memo.SelCol(), 2);
  // Beyond the line's end the column stays only with smoKeepColumnPos.
  memo.SetSelCol(8);
  // Column 8 on "defgh" clamps to the line's end, offset 10, and SelCol reports the real column 5.
  EXPECT_EQ(memo.SelStart(), 10);
  EXPECT_EQ(memo.SelCol(), 5);
  memo.SetOptions(memo.Options() | smoKeepColumnPos);
  memo.SetSelCol(8);
  EXPECT_EQ(memo.SelStart(), 10);
  // The offset stays 10 but the wanted column 8 is kept, three places past the text.
  EXPECT_EQ(memo.SelCol(), 8);
  memo.SetSelText("x");  // the pending spaces come first
  EXPECT_EQ(memo.GetParagraph(1), "defgh   x");
  EXPECT_EQ(memo.SelCol(), 9);
}

TEST_F(MemoInterface, PositionsNeverSplitACharacter) {
  Load(
      "a\xC3\xA9\xE2\x82\xAC"
      "b");  // a, e acute (2 bytes), euro sign (3 bytes), b
  // The bytes sit at a 0, e acute 1 to 2, euro 3 to 5, b 6 and end 7; a position inside a
  // character moves back to its first byte, so 2 gives 1 and 4 or 5 give 3.
  for (const auto& [pos, snapped] : std::vector<std::pair<int32_t, int32_t>>{
           {1, 1}, {2, 1}, {3, 3}, {4, 3}, {5, 3}, {6, 6}, {7, 7}}) {
    memo.SetSelStart(pos);
    EXPECT_EQ(memo.SelStart(), snapped) << pos;
  }
  memo.SetSelStart(0);
  memo.SetSelLength(5);
  // A length of 5 would end inside the euro sign, so it shrinks back to 3.
  EXPECT_EQ(memo.SelLength(), 3);
  EXPECT_EQ(memo.SelText(), "a\xC3\xA9");
}

TEST_F(MemoInterface, SeparatorsAsAString) {
  EXPECT_EQ(memo.SeparatorsString(), "\t\n\r $%&,./:;<=>");
  memo.SetSeparatorsString("ba");
  // The string comes back sorted by byte value, and line feed and carriage return stay in the set
  // although they were not given.
  EXPECT_EQ(memo.SeparatorsString(), "\n\rab");
}

TEST_F(MemoInterface, StyleCodesWrapTheSelection) {
  memo.Model().SetStaticFormat(true);
  Load("one two");
  memo.SetSelStart(4);
  memo.SetSelLength(3);
  memo.ApplyStyleCode(kCodeBold);
  // The code goes before and after the selected text, and the selection moves one place right so
  // it still covers "two".
  EXPECT_EQ(memo.GetText(), "one \x02two\x02");
  EXPECT_EQ(memo.SelStart(), 5);
  EXPECT_EQ(memo.SelLength(), 3);
  // Backwards, and then at an empty selection: the caret after the code.
  memo.SetSelStart(3);
  memo.SetSelLength(-3);
  memo.ApplyStyleCode(kCodeItalic);
  EXPECT_EQ(memo.GetText(), "\x01one\x01 \x02two\x02");
  // A backwards selection keeps its direction: the caret end moves past the inserted code from 3
  // to 4 and the length stays -3.
  EXPECT_EQ(memo.SelStart(), 4);
  EXPECT_EQ(memo.SelLength(), -3);
  memo.SetSelStart(0);
  memo.ApplyStyleCode(kCodeUnderline);
  EXPECT_EQ(memo.GetText(), "\x15\x15\x01one\x01 \x02two\x02");
  // At an empty selection both codes are inserted together and the caret sits between them.
  EXPECT_EQ(memo.SelStart(), 1);
  // Each is one undo step; codes are ignored without StaticFormat.
  memo.Undo();
  memo.Undo();
  EXPECT_EQ(memo.GetText(), "one \x02two\x02");
  memo.ApplyStyleCode('x');
  // A character that is not a style code inserts nothing.
  EXPECT_EQ(memo.GetText(), "one \x02two\x02");
}

TEST_F(MemoInterface, ListenersMayLeaveWhileNotified) {
  struct Listener final : IStyledMemoListener {
    TMemoListeners* list = nullptr;
    int calls = 0;
    void MemoNotify(TStyledMemoCore&, uint16_t) override {
      ++calls;
      // Each listener removes itself on its first call, so the second SetSelText reaches none.
      list->Remove(this);
    }
  } a, b;
  a.list = b.list = &memo.ChangeListeners();
  memo.ChangeListeners().Add(&a);
  memo.ChangeListeners().Add(&b);
  memo.ChangeListeners().Add(&a);  // once only
  memo.SetSelText("x");
  memo.SetSelText("y");
  // Removing a listener during notification neither skips the next one nor calls the removed one
  // again.
  EXPECT_EQ(a.calls, 1);
  EXPECT_EQ(b.calls, 1);
  EXPECT_TRUE(memo.ChangeListeners().Empty());
}

TEST_F(MemoInterface, PlainListsBringTheirLineBreak) {
  TStyledParaStrings view(memo);
  view.Assign({"a", "b"}, TParBreak::pbLF);
  EXPECT_EQ(memo.LineBreak, TParBreak::pbLF);
  EXPECT_EQ(memo.GetParagraph(1), "b");
  std::ostringstream out;
  memo.SaveToStream(out);
  // With pbLF every paragraph, the last included, is followed by a single LF when saved.
  EXPECT_EQ(out.str(), "a\nb\n");
  view.Assign({"c"});
  // Assigning without a break sets LineBreak back to CR LF.
  EXPECT_EQ(memo.LineBreak, TParBreak::pbCRLF);
}

TEST_F(MemoInterface, WideStringViews) {
  TStyledParaStrings view(memo);
  Load("\xC3\xA9t\xC3\xA9\r\nx\xFFy");
  EXPECT_EQ(view.GetWide(0), u"\u00E9t\u00E9");
  // A byte that is not valid UTF-8 reads as U+FFFD in the wide view.
  EXPECT_EQ(view.GetWide(1), u"x\uFFFDy");  // a byte that is no UTF-8
  view.PutWide(1, u"\U0001F600!");
  // A character outside the 16-bit range, given as a surrogate pair, is stored as its four UTF-8
  // bytes.
  EXPECT_EQ(memo.GetParagraph(1), "\xF0\x9F\x98\x80!");
  view.InsertWide(0, std::u16string(1, char16_t{0xD800}) + u"z");  // unpaired surrogate
  EXPECT_EQ(memo.GetParagraph(0), "\xEF\xBF\xBDz");
}

}  // namespace
}  // namespace ruz
