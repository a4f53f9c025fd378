#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "MemoTestUtil.h"
#include "controls/memo/StyledMemoCore.h"
#include "controls/memo/StyledStrings.h"

namespace ruz {
namespace {

class MemoStrings : public ::testing::Test {
 protected:
  MemoStrings() : memo(std::make_shared<memotest::FakeMeasurer>()), pars(memo), lines(memo) {
    memo.Model().LeftMargin = memo.Model().RightMargin = 0;
    memo.Model().ClientWidth = 100;  // ten characters a line
    memo.OnChange = [this] { ++changes; };
  }
  TStyledMemoCore memo;
  TStyledParaStrings pars;
  TStyledLinesStrings lines;
  int changes = 0;
};

TEST_F(MemoStrings, CoreSelectionAndParagraphReplace) {
  memo.SetTextBuf("one\r\ntwo\r\nthree");
  EXPECT_EQ(changes, 1);
  memo.SetSelStart(3);
  memo.SetSelLength(-5);
  EXPECT_EQ(memo.SelLength(), -3);
  EXPECT_EQ(memo.SelStart(), 3);
  memo.SetSelText("");
  EXPECT_EQ(memo.GetText(), "\r\ntwo\r\nthree");
  memo.SetSelText("");  // nothing selected, nothing to insert
  EXPECT_EQ(changes, 2);

  // Replacing a paragraph before the caret's shifts the caret with it.
  memo.SetTextBuf("one\r\ntwo\r\nthree");
  memo.SetSelStart(11);  // "th|ree"
  memo.SetParagraph(0, "first");
  EXPECT_EQ(memo.GetText(), "first\r\ntwo\r\nthree");
  EXPECT_EQ(memo.SelStart(), 13);
  // Any other paragraph: the caret keeps its position (here the new end).
  memo.SetParagraph(2, "3");
  EXPECT_EQ(memo.GetText(), "first\r\ntwo\r\n3");
  EXPECT_EQ(memo.SelStart(), 13);
  // Beyond the text: it grows.
  memo.SetParagraph(5, "six");
  EXPECT_EQ(memo.GetText(), "first\r\ntwo\r\n3\r\n\r\n\r\nsix");
  EXPECT_EQ(memo.UpdateCount(), 0);
  EXPECT_THROW(memo.SetParagraph(-1, "x"), ERangeError);

  std::stringstream out;
  memo.LineBreak = TParBreak::pbLF;
  memo.SaveToStream(out);
  EXPECT_EQ(out.str(), "first\ntwo\n3\n\n\nsix");
}

TEST_F(MemoStrings, ParagraphViewAddInsertDelete) {
  memo.SetTextBuf("a\r\n");
  EXPECT_EQ(pars.Count(), 1);
  EXPECT_EQ(pars.Add("b"), 1);
  EXPECT_EQ(memo.GetText(), "a\r\nb\r\n");
  pars.Insert(0, "top");
  pars.Insert(9, "end");  // at or beyond the count: appended
  EXPECT_EQ(memo.GetText(), "top\r\na\r\nb\r\n\r\nend");
  pars.Delete(4);  // the last paragraph: no break after it to remove
  EXPECT_EQ(memo.GetText(), "top\r\na\r\nb\r\n\r\n");
  pars.Delete(0);
  EXPECT_EQ(memo.GetText(), "a\r\nb\r\n\r\n");
  EXPECT_THROW(pars.Delete(7), ERangeError);
  pars.Put(1, "B");
  EXPECT_EQ(pars.Get(1), "B");

  EXPECT_EQ(pars.GetObject(0), 0);
  pars.PutObject(0, 42);
  EXPECT_EQ(pars.GetObject(0), 42);

  memo.SetTextBuf("x");
  EXPECT_EQ(pars.Add("y"), 1);  // no trailing empty paragraph: a new one after the last
  EXPECT_EQ(memo.GetText(), "x\r\ny");
  EXPECT_EQ(pars.GetTextStr(), "x\r\ny");
}

TEST_F(MemoStrings, LineViewFollowsTheWrappedLines) {
  memo.SetTextBuf("a\r\n");
  EXPECT_EQ(lines.Count(), 1);
  lines.Add("b");
  EXPECT_EQ(memo.GetText(), "a\r\nb\r\n");
  EXPECT_EQ(memo.SelStart(), memo.CharCount());

  // "aaaa bbbb cccc" wraps after "aaaa bbbb " at ten characters.
  memo.SetTextBuf("aaaa bbbb cccc\r\nz");
  ASSERT_EQ(lines.Count(), 3);
  EXPECT_EQ(lines.Get(0), "aaaa bbbb ");
  EXPECT_EQ(lines.Get(1), "cccc");
  lines.Put(1, "CC");
  EXPECT_EQ(memo.GetText(), "aaaa bbbb CC\r\nz");
  lines.Delete(1);  // ends its paragraph: the break goes too
  EXPECT_EQ(memo.GetText(), "aaaa bbbb z");
  lines.Insert(0, "new");
  EXPECT_EQ(memo.GetText(), "new\r\naaaa bbbb z");
  lines.Insert(lines.Count(), "last");  // at the count: appended
  EXPECT_EQ(memo.GetText(), "new\r\naaaa bbbb z\r\nlast");
  lines.Delete(99);  // beyond the lines: ignored
  lines.Put(99, "x");
  lines.Insert(99, "x");
  EXPECT_EQ(memo.GetText(), "new\r\naaaa bbbb z\r\nlast");
}

TEST_F(MemoStrings, AssignGoesThroughAStream) {
  memo.SetTextBuf("old");
  lines.Assign(std::vector<std::string>{"first", "second"});
  EXPECT_EQ(memo.GetText(), "first\r\nsecond\r\n");

  TStyledMemoCore other(std::make_shared<memotest::FakeMeasurer>());
  other.SetTextBuf("x\ny\n");
  TStyledParaStrings otherPars(other);
  other.LineBreak = TParBreak::pbLF;
  pars.Assign(otherPars);
  EXPECT_EQ(memo.GetText(), "x\r\ny\r\n");

  pars.BeginUpdate();
  pars.SetTextStr("in an update");
  EXPECT_EQ(memo.UpdateCount(), 1);
  pars.EndUpdate();
  pars.Clear();
  EXPECT_EQ(memo.CharCount(), 0);
  EXPECT_EQ(pars.Count(), 0);
}

TEST_F(MemoStrings, StoredAsAStringsPropertyOfParagraphs) {
  // An empty memo stores nothing.
  TFormWriter none;
  lines.DefineProperties(none);
  EXPECT_TRUE(none.Bytes().empty());

  memo.SetTextBuf(
      "one two three four\r\n\x02"
      "b\x02\r\n");
  TFormWriter w;
  lines.DefineProperties(w);
  {
    TFormReader r(w.Bytes());
    EXPECT_EQ(r.ReadProperty(), "Strings");
    r.ReadListBegin();
    std::vector<std::string> strings;
    while (!r.EndOfList()) strings.push_back(r.ReadString());
    r.ReadListEnd();
    // Paragraphs, not the wrapped lines; no empty string for the last break.
    EXPECT_EQ(strings, (std::vector<std::string>{"one two three four",
                                                 "\x02"
                                                 "b\x02"}));
  }

  TStyledMemoCore other(std::make_shared<memotest::FakeMeasurer>());
  TStyledParaStrings otherPars(other);
  other.SetTextBuf("old text");
  TFormReader r(w.Bytes());
  const std::string name = r.ReadProperty();
  EXPECT_FALSE(otherPars.ReadProperty("Lines", r));
  EXPECT_TRUE(otherPars.ReadProperty(name, r));
  EXPECT_EQ(other.GetText(),
            "one two three four\r\n\x02"
            "b\x02\r\n");
  EXPECT_EQ(other.UpdateCount(), 0);

  // A 0 byte ends its string, not the text.
  TFormWriter nul;
  nul.WriteListBegin();
  nul.WriteString(std::string("x\0y", 3));
  nul.WriteString("z");
  nul.WriteListEnd();
  TFormReader nr(nul.Bytes());
  EXPECT_TRUE(otherPars.ReadProperty("Strings", nr));
  EXPECT_EQ(other.GetText(), "x\r\nz\r\n");
  other.SetTextBuf(
      "one two three four\r\n\x02"
      "b\x02\r\n");

  // A garbled value leaves the text as it was.
  std::vector<std::uint8_t> cut = w.Bytes();
  cut.resize(cut.size() - 4);
  TFormReader bad(cut);
  EXPECT_THROW(otherPars.ReadProperty(bad.ReadProperty(), bad), EReadError);
  EXPECT_EQ(other.GetText(),
            "one two three four\r\n\x02"
            "b\x02\r\n");
  EXPECT_EQ(other.UpdateCount(), 0);
}

TEST(MemoLinesList, ReadsAndWritesAParagraphsLines) {
  ParInfo par;
  TLinesList list;
  EXPECT_EQ(list.GetCount(), 0);
  EXPECT_THROW(list.GetLineInfo(0), ERangeError);
  list.par = &par;
  EXPECT_EQ(list.GetCount(), 1);
  list.SetCount(3);
  EXPECT_EQ(list.GetCount(), 3);
  LineInfo l;
  l.start = 4;
  l.stop = 9;
  list.Put(2, l);
  LineInfo back;
  list.Get(2, back);
  EXPECT_EQ(back, l);
  EXPECT_THROW(list.GetLineInfo(3), ERangeError);
  EXPECT_THROW(list.Put(-1, l), ERangeError);
  list.SetCount(0);
  EXPECT_EQ(list.GetCount(), 1);
}

}  // namespace
}  // namespace ruz
