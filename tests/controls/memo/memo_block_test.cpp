#include <gtest/gtest.h>

#include <memory>
#include <sstream>
#include <string>

#include "MemoTestUtil.h"
#include "controls/memo/StyledMemoCore.h"

namespace ruz {
namespace {

class MemoBlock : public memotest::CoreTest {
 protected:
  MemoBlock() {
    memo.Model().WordWrap = false;
    memo.Model().TabStops = 4;
  }
};

TEST_F(MemoBlock, TextColumnsAndTabs) {
  Load("abcdef\r\n\tgh\r\nxy\r\nlmnopq");
  memo.SetBlockSelection(1, 0, 3, 4);
  ASSERT_TRUE(memo.BlockSelected());
  // The tab starts left of the block, so its row is empty; the third row is
  // shorter than the block.
  EXPECT_EQ(memo.SelText(), "bcd\r\n\r\ny\r\nmno\r\n");
  EXPECT_EQ(memo.SelStart(), memo.GetText().rfind('p'));
  memo.CheckIntegrity();
  // Any other selection ends the block.
  memo.SetSelStart(0);
  EXPECT_FALSE(memo.BlockSelected());
}

TEST_F(MemoBlock, DeleteAndReplaceAreOneUndoStep) {
  const std::string text = "abcdef\r\nghijkl\r\nmn";
  Load(text);
  memo.SetBlockSelection(1, 0, 2, 3);
  memo.SetSelText("Z");
  // The rows go, the text goes where the caret's row met the left edge.
  EXPECT_EQ(memo.GetText(), "adef\r\ngjkl\r\nmZ");
  EXPECT_FALSE(memo.BlockSelected());
  memo.CheckIntegrity();
  memo.Undo();
  EXPECT_EQ(memo.GetText(), text);
  memo.CheckIntegrity();
  memo.Redo();
  EXPECT_EQ(memo.GetText(), "adef\r\ngjkl\r\nmZ");
}

TEST_F(MemoBlock, PastePadsShortLinesAndAddsParagraphs) {
  Load("abcdef\r\nx");
  memo.SetSelStart(3);
  memo.PasteBlock("12\r\n34\r\n56\r\n", 3);
  EXPECT_EQ(memo.GetText(), "abc12def\r\nx  34\r\n   56");
  memo.CheckIntegrity();
  memo.Undo();
  EXPECT_EQ(memo.GetText(), "abcdef\r\nx");
  memo.CheckIntegrity();
}

TEST_F(MemoBlock, BlockTextRoundTripsThroughPaste) {
  Load("abcdef\r\nghijkl\r\nmnopqr");
  memo.SetBlockSelection(2, 0, 2, 4);
  const std::string block = memo.SelText();
  EXPECT_EQ(block, "cd\r\nij\r\nop\r\n");
  memo.SetSelText({});
  EXPECT_EQ(memo.GetText(), "abef\r\nghkl\r\nmnqr");
  memo.SetSelStart(0);
  memo.PasteBlock(block, 0);
  EXPECT_EQ(memo.GetText(), "cdabef\r\nijghkl\r\nopmnqr");
  memo.CheckIntegrity();
}

TEST_F(MemoBlock, ASelectionKeptApartFromTheCaret) {
  Load("abcdef\r\nghijkl");
  memo.SetOptions(memo.Options() | smoPersistentBlocks);
  int moves = 0;
  memo.OnSelMove = [&] { ++moves; };
  memo.SetSelection(1, 3);
  memo.MoveCaretApart(10);
  EXPECT_TRUE(memo.CaretApart());
  EXPECT_EQ(memo.SelStart(), 10);
  EXPECT_EQ(memo.SelAnchor(), 10);
  EXPECT_EQ(memo.SelText(), "bc");
  EXPECT_EQ(memo.SelPar(), 1);
  EXPECT_EQ(moves, 2);
  // An edit beside it pushes it along; the caret stays apart after the edit.
  memo.MoveCaretApart(1);
  memo.EditBesideSelection([&] { memo.SetSelText("XY"); });
  EXPECT_EQ(memo.GetText(), "aXYbcdef\r\nghijkl");
  EXPECT_EQ(memo.SelText(), "bc");
  EXPECT_TRUE(memo.CaretApart());
  EXPECT_EQ(memo.SelStart(), 3);
  memo.CheckIntegrity();
  // Replacing the selection joins the caret again, after the new text.
  memo.SetSelText("Z");
  EXPECT_EQ(memo.GetText(), "aXYZdef\r\nghijkl");
  EXPECT_FALSE(memo.CaretApart());
  EXPECT_EQ(memo.SelStart(), 4);
  EXPECT_EQ(memo.SelLength(), 0);
  memo.Undo();
  memo.Undo();
  EXPECT_EQ(memo.GetText(), "abcdef\r\nghijkl");

  // A column block beside an edit keeps its columns on the rows it moved to.
  memo.SetBlockSelection(1, 0, 1, 3);
  memo.MoveCaretApart(0);
  memo.EditBesideSelection([&] { memo.SetSelText("\r\n"); });
  EXPECT_TRUE(memo.BlockSelected());
  EXPECT_TRUE(memo.CaretApart());
  EXPECT_EQ(memo.SelText(), "bc\r\nhi\r\n");
  // Any other selection change joins them: the length counts from the caret.
  memo.SetSelLength(2);
  EXPECT_FALSE(memo.CaretApart());
  EXPECT_FALSE(memo.BlockSelected());
  EXPECT_EQ(memo.SelText(), "ab");
  memo.CheckIntegrity();

  // Without persistent blocks the selection is gone after the edit.
  memo.SetOptions(memo.Options() & ~smoPersistentBlocks);
  memo.SetSelection(2, 3);
  memo.EditBesideSelection([&] { memo.SetSelText("Q"); });
  EXPECT_FALSE(memo.CaretApart());
  EXPECT_EQ(memo.SelLength(), 0);
  EXPECT_EQ(memo.SelStart(), 4);
  // Replacing another paragraph from code keeps the selection apart and in
  // its text.
  ASSERT_EQ(memo.GetText(), "\r\naQbcdef\r\nghijkl");
  memo.SetSelection(11, 13);
  memo.MoveCaretApart(3);
  memo.SetParagraph(0, "longer first");
  EXPECT_TRUE(memo.CaretApart());
  EXPECT_EQ(memo.SelText(), "gh");
  EXPECT_EQ(memo.SelStart(), 15);
  // A load joins them too.
  memo.SetOptions(memo.Options() | smoPersistentBlocks);
  memo.SetSelection(0, 1);
  memo.MoveCaretApart(2);
  Load("new");
  EXPECT_FALSE(memo.CaretApart());
  EXPECT_EQ(memo.SelStart(), 0);
}

TEST_F(MemoBlock, WordWrapRefusesABlockAndCodesHaveNoWidth) {
  Load(
      "a\x02"
      "bc\x02"
      "d\r\nefgh");
  memo.Model().SetStaticFormat(true);
  Load(
      "a\x02"
      "bc\x02"
      "d\r\nefgh");
  memo.SetBlockSelection(1, 0, 1, 3);
  EXPECT_EQ(memo.SelText(),
            "\x02"
            "bc\r\nfg\r\n");
  memo.Model().WordWrap = true;
  memo.SetSelStart(0);
  memo.SetBlockSelection(1, 0, 1, 3);
  EXPECT_FALSE(memo.BlockSelected());
}

}  // namespace
}  // namespace ruz
