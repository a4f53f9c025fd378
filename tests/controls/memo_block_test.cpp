/*
 * Tests rectangular block selection in the styled memo core: selecting columns across several
 * paragraphs, reading the block as text with one CR LF per row, deleting or replacing it as a
 * single undo step, pasting a block back in at a column, and refusing a block while word wrap is
 * on. Every test loads its text through the fixture, which sets a fixed client width, turns wrap
 * off and sets tab stops of 4 before any text arrives.
 */
#include <gtest/gtest.h>

#include <memory>
#include <sstream>
#include <string>

#include "MemoTestUtil.h"
#include "controls/StyledMemoCore.h"

namespace ruz {
namespace {

class MemoBlock : public ::testing::Test {
 protected:
  // Wrap must stay off here, since the last test shows a block request is refused while wrap is
  // on.
  MemoBlock() : memo(std::make_shared<memotest::FakeMeasurer>()) {
    memo.Model().ClientWidth = 400;
    memo.Model().WordWrap = false;
    memo.Model().TabStops = 4;
  }
  void Load(const std::string& text) {
    std::istringstream in(text);
    memo.LoadFromStream(in);
  }
  TStyledMemoCore memo;
};

TEST_F(MemoBlock, TextColumnsAndTabs) {
  Load("abcdef\r\n\tgh\r\nxy\r\nlmnopq");
  memo.SetBlockSelection(1, 0, 3, 4);
  ASSERT_TRUE(memo.BlockSelected());
  // The tab starts left of the block, so its row is empty; the third row is
  // shorter than the block.
  EXPECT_EQ(memo.SelText(), "bcd\r\n\r\ny\r\nmno\r\n");
  // The caret ends on the last row just past its last selected column; in "lmnopq" that is the
  // offset of 'p', right after "mno".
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
  // Undo puts back the removed columns of all three rows and drops the "Z" together, and Redo
  // repeats both.
  memo.Undo();
  EXPECT_EQ(memo.GetText(), text);
  memo.CheckIntegrity();
  memo.Redo();
  EXPECT_EQ(memo.GetText(), "adef\r\ngjkl\r\nmZ");
}

TEST_F(MemoBlock, PastePadsShortLinesAndAddsParagraphs) {
  Load("abcdef\r\nx");
  memo.SetSelStart(3);
  // Each pasted row goes in at column 3 of successive paragraphs: "x" is padded with two spaces to
  // reach it, and a new paragraph of three spaces is made for the third row; the trailing CR LF
  // adds no fourth row.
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
  // Deleting the block with empty text shrinks every row by the same two columns.
  memo.SetSelText({});
  EXPECT_EQ(memo.GetText(), "abef\r\nghkl\r\nmnqr");
  memo.SetSelStart(0);
  // Pasting at column 0 puts each saved row back at the start of its own paragraph, one row per
  // paragraph.
  memo.PasteBlock(block, 0);
  EXPECT_EQ(memo.GetText(), "cdabef\r\nijghkl\r\nopmnqr");
  memo.CheckIntegrity();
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
  // With static format the codes take no column, so the two-column block over "a\x02bc\x02d" takes
  // the code and "bc" while the next row gives just "fg".
  EXPECT_EQ(memo.SelText(),
            "\x02"
            "bc\r\nfg\r\n");
  memo.Model().WordWrap = true;
  memo.SetSelStart(0);
  memo.SetBlockSelection(1, 0, 1, 3);
  // With wrap on the same request leaves no block, even though the call succeeded before.
  EXPECT_FALSE(memo.BlockSelected());
}

}  // namespace
}  // namespace ruz
