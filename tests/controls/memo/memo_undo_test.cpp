#include <gtest/gtest.h>

#include <memory>
#include <sstream>
#include <string>

#include "MemoTestUtil.h"
#include "controls/memo/StyledMemoCore.h"

namespace ruz {
namespace {

class MemoUndo : public memotest::CoreTest {
 protected:
  void Type(const std::string& chars) {
    for (char c : chars) memo.SetSelText(std::string(1, c));
  }
};

TEST_F(MemoUndo, TypingMakesOneRecordUntilTheCaretMoves) {
  Load("xy");
  memo.SetSelStart(1);
  Type("abc");
  EXPECT_EQ(memo.GetText(), "xabcy");
  EXPECT_EQ(memo.UndoCount(), 1);
  memo.Undo();
  EXPECT_EQ(memo.GetText(), "xy");
  EXPECT_FALSE(memo.CanUndo());
  ASSERT_TRUE(memo.CanRedo());
  memo.Redo();
  EXPECT_EQ(memo.GetText(), "xabcy");
  EXPECT_EQ(memo.SelStart(), 4);

  // After a redo, and after a caret move, typing starts a new record.
  Type("d");
  memo.SetSelStart(0);
  Type("e");
  EXPECT_EQ(memo.GetText(), "exabcdy");
  EXPECT_EQ(memo.UndoCount(), 3);
  memo.Undo();
  EXPECT_EQ(memo.GetText(), "xabcdy");
  // Typing after an undo drops the redo part.
  Type("f");
  EXPECT_FALSE(memo.CanRedo());

  // Replacing a selection records the text it removed.
  memo.SetSelStart(1);
  memo.SetSelLength(4);
  memo.SetSelText("Z");
  EXPECT_EQ(memo.GetText(), "fZdy");
  memo.Undo();
  EXPECT_EQ(memo.GetText(), "fxabcdy");
  EXPECT_EQ(memo.SelStart(), 5);                                  // after the restored text
  for (const char* expected : {"xabcdy", "xabcy", "xy", "xy"}) {  // the last: nothing left
    memo.Undo();
    EXPECT_EQ(memo.GetText(), expected);
  }

  // A load starts a new history.
  Load("new");
  EXPECT_FALSE(memo.CanUndo());
  EXPECT_FALSE(memo.CanRedo());
}

TEST_F(MemoUndo, UpdatePairsUndoAsOneStepEach) {
  memo.SetTextBuf("a\r\nb\r\nc");
  memo.BeginUpdate();
  memo.SetParagraph(0, "A");
  memo.SetParagraph(2, "C");
  memo.EndUpdate();
  memo.BeginUpdate();
  memo.SetParagraph(1, "B");
  memo.EndUpdate();
  EXPECT_EQ(memo.GetText(), "A\r\nB\r\nC");
  // Two separate pairs are two steps, though both ran at the same depth.
  memo.Undo();
  EXPECT_EQ(memo.GetText(), "A\r\nb\r\nC");
  memo.Undo();
  EXPECT_EQ(memo.GetText(), "a\r\nb\r\nc");
  memo.Redo();
  EXPECT_EQ(memo.GetText(), "A\r\nb\r\nC");
  EXPECT_EQ(memo.UpdateCount(), 0);
}

TEST_F(MemoUndo, LevelAndSpaceLimits) {
  memo.SetUndoMaxLevel(2);
  for (int i = 0; i < 4; ++i) {
    memo.SetSelStart(0);
    memo.SetSelText(std::to_string(i));
  }
  EXPECT_EQ(memo.UndoCount(), 3);  // checked before the append
  memo.SetUndoMaxLevel(2);
  EXPECT_EQ(memo.UndoCount(), 2);
  memo.Undo();
  memo.Undo();
  EXPECT_EQ(memo.GetText(), "10");

  memo.SetUndoMaxLevel(0);  // no undo at all
  EXPECT_EQ(memo.UndoCount(), 0);
  memo.SetSelText("x");
  EXPECT_EQ(memo.UndoCount(), 0);

  memo.SetUndoMaxLevel(100);
  memo.ClearUndo();
  memo.SetUndoMaxSpace(20);  // one record of 13 bytes plus its text
  memo.SelectAll();
  memo.SetSelText("big");  // removes "x10": 16 bytes
  EXPECT_EQ(memo.UndoCount(), 1);
  memo.SelectAll();
  memo.SetSelText("");  // removes "big": 16 more, the older one goes
  EXPECT_EQ(memo.UndoCount(), 1);
  memo.SetTextBuf(std::string(40, 'w'));
  memo.SelectAll();
  memo.SetSelText("");  // larger than the limit on its own
  EXPECT_FALSE(memo.CanUndo());
  // 0 lifts the limit again.
  memo.SetUndoMaxSpace(0);
  EXPECT_EQ(memo.UndoMaxSpace(), 0);
  memo.SetTextBuf(std::string(40, 'w'));
  memo.SelectAll();
  memo.SetSelText("");
  ASSERT_TRUE(memo.CanUndo());
  memo.Undo();
  EXPECT_EQ(memo.GetText(), std::string(40, 'w'));
}

}  // namespace
}  // namespace ruz
