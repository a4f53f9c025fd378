/*
 * Tests TStyledMemo, a Qt scroll-area text widget, through whole-text and selection setters, word
 * wrap, scrolling, inline style bytes, mouse and key input, edit-command availability, line
 * height, listeners, update modes, style fonts, animated scrolling and alignment. The fixture
 * gives each test a fresh 300 by 200 memo, counts its OnChange calls and collects OnError
 * messages, and the fixture's destructor fails the test if any error arrived. Tests drive the memo
 * through its setters or through Qt events sent with QTest or QApplication::sendEvent, then read
 * back text, selection and scroll state. Tests that depend on real viewport geometry show the
 * widget and wait until it is exposed.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QClipboard>
#include <QFontMetrics>
#include <QImage>
#include <QKeyEvent>
#include <QLocale>
#include <QScrollBar>
#include <QTest>
#include <algorithm>
#include <functional>
#include <memory>
#include <string>

#include "base/Clock.h"
#include "base/Dispatcher.h"
#include "controls/memo/qt/MemoGoesFirst.h"
#include "controls/memo/qt/StyledMemo.h"

namespace ruz {
namespace {

// Fixture shared by every test; Google Test builds a new instance per test, so counters and the
// memo never carry over between tests.
class StyledMemoTest : public ::testing::Test {
 protected:
  StyledMemoTest() {
    memo = std::make_unique<TStyledMemo>();
    memo->resize(300, 200);
    // Each OnChange must name the fixture's own memo; the counter lets tests check that one edit
    // gives exactly one change.
    memo->OnChange = [this](TStyledMemo& m) {
      EXPECT_EQ(&m, memo.get());
      ++changes;
    };
    memo->OnError = [this](TStyledMemo&, const std::string& e) { errors.push_back(e); };
  }
  // The streamed errors.front() is evaluated only when the expectation fails, so it is never read
  // from an empty vector.
  ~StyledMemoTest() override { EXPECT_TRUE(errors.empty()) << errors.front(); }

  // Height of the visible text area, which the tests compare with the scroll range and the caret
  // position.
  int ViewHeight() const { return memo->viewport()->height(); }

  std::unique_ptr<TStyledMemo> memo;
  int changes = 0;
  std::vector<std::string> errors;
};

TEST_F(StyledMemoTest, WholeTextParagraphsAndLines) {
  // Breaks are stored as two characters, so CharCount is 5 + 2 + 6 + 2 = 15, and the trailing
  // break opens a third, empty paragraph.
  memo->SetAllText("first\r\nsecond\r\n");
  EXPECT_EQ(changes, 1);
  EXPECT_EQ(memo->ParagraphCount(), 3);  // the text ends with an empty paragraph
  EXPECT_EQ(memo->GetText(), "first\r\nsecond\r\n");
  EXPECT_EQ(memo->CharCount(), 15);
  EXPECT_EQ(memo->GetParagraph(1), "second");
  EXPECT_EQ(memo->LineCount(), 3);
  EXPECT_EQ(memo->GetLine(1), "second");
  // Out-of-range line indexes give an empty string, while an out-of-range paragraph index below
  // throws ERangeError.
  EXPECT_EQ(memo->GetLine(7), "");
  EXPECT_EQ(memo->GetLine(-1), "");
  EXPECT_THROW(memo->GetParagraph(3), ERangeError);
  EXPECT_EQ(memo->SelStart(), 0);

  memo->Clear();
  EXPECT_EQ(changes, 2);
  EXPECT_EQ(memo->ParagraphCount(), 1);
  EXPECT_EQ(memo->CharCount(), 0);
  EXPECT_EQ(memo->LineCount(), 1);
  EXPECT_EQ(memo->SelStart(), 0);
  EXPECT_EQ(memo->TopOrigin(), 0);
  EXPECT_EQ(memo->GetText(), "");
}

TEST_F(StyledMemoTest, SelTextAppendsAtTheCaretLikeALog) {
  memo->Clear();
  changes = 0;
  // Each insert leaves the caret after the new text, so the second call lands after the first.
  memo->SetSelText("Erasing...\r\n");
  memo->SetSelText("Writing row 1\r\n");
  EXPECT_EQ(memo->GetText(), "Erasing...\r\nWriting row 1\r\n");
  EXPECT_EQ(memo->SelStart(), memo->CharCount());
  EXPECT_EQ(changes, 2);
  // Nothing selected and nothing to insert: no change at all.
  memo->SetSelText("");
  EXPECT_EQ(changes, 2);

  // Selection rules: the caret stays, the length is clamped and signed.
  memo->SetSelStart(3);
  // Only three characters lie before the caret at 3, so a length of -5 is clamped to -3; a
  // negative length extends backwards from the caret.
  memo->SetSelLength(-5);
  EXPECT_EQ(memo->SelLength(), -3);
  EXPECT_EQ(memo->SelStart(), 3);
  // From 3 forward four characters of "Erasing" are positions 3 to 6, "sing"; replacing them with
  // "XX" leaves the caret at 3 + 2 = 5.
  memo->SetSelLength(4);
  EXPECT_EQ(memo->SelText(), "sing");
  memo->SetSelText("XX");
  EXPECT_EQ(memo->GetText(), "EraXX...\r\nWriting row 1\r\n");
  EXPECT_EQ(memo->SelStart(), 5);
  // A negative caret position is clamped to 0.
  memo->SetSelStart(-9);
  EXPECT_EQ(memo->SelStart(), 0);

  // SelectAll puts the caret at the end with a negative length covering everything; here 8 + 2 +
  // 13 + 2 = 25 characters, so the length is -25.
  memo->SelectAll();
  EXPECT_EQ(memo->SelLength(), -memo->CharCount());
  EXPECT_EQ(memo->SelStart(), memo->CharCount());
  memo->SetSelText("new");
  EXPECT_EQ(memo->GetText(), "new");
  EXPECT_EQ(memo->SelStart(), 3);

  // Everything up to a 0 byte, as from a zero-terminated buffer.
  memo->SetSelText(std::string("ab\0cd", 5));
  EXPECT_EQ(memo->GetText(), "newab");
}

TEST_F(StyledMemoTest, WrapsByTheFontAndFollowsResizes) {
  std::string para;
  // Forty words "word0 " to "word39 ", one paragraph with a trailing space, long enough to wrap at
  // width 300.
  for (int i = 0; i < 40; ++i) para += "word" + std::to_string(i) + " ";
  memo->show();
  // Wrapping depends on the viewport's real width, so the window must be exposed first.
  ASSERT_TRUE(QTest::qWaitForWindowExposed(memo.get()));
  memo->SetAllText(para);
  ASSERT_GT(memo->LineCount(), 2);
  const QFontMetrics fm(memo->font());
  // The width left for text once both margins are taken from the viewport.
  const int textWidth = memo->viewport()->width() - memo->LeftMargin() - memo->RightMargin();
  std::string joined;
  for (int i = 0; i < memo->LineCount(); ++i) {
    const std::string line = memo->GetLine(i);
    // Spaces at a break stay at the end of the line and may overhang, so they are not measured; an
    // all-space line gives npos + 1 = 0 and an empty string.
    std::string trimmed = line.substr(0, line.find_last_not_of(' ') + 1);
    EXPECT_LE(fm.horizontalAdvance(QString::fromStdString(trimmed)), textWidth) << line;
    joined += line;
  }
  // Joining the lines must give back the paragraph exactly, so wrapping neither drops nor adds
  // characters.
  EXPECT_EQ(joined, para);

  const int narrow = memo->LineCount();
  // Doubling the width must cut the line count with no event loop run in between.
  memo->resize(600, 200);
  EXPECT_LT(memo->LineCount(), narrow);
  memo->SetWordWrap(false);
  // With wrap off the whole paragraph is a single line, and turning wrap back on splits it again.
  EXPECT_EQ(memo->LineCount(), 1);
  memo->SetWordWrap(true);
  EXPECT_GT(memo->LineCount(), 1);
  memo->hide();
}

TEST_F(StyledMemoTest, ScrollInViewBringsTheCaretIntoTheWindow) {
  std::string text;
  // One hundred lines each ending in a break make 101 paragraphs, the last empty, hence 101 line
  // heights of content.
  for (int i = 0; i < 100; ++i) text += "line " + std::to_string(i) + "\r\n";
  memo->SetAllText(text);
  QScrollBar* bar = memo->verticalScrollBar();
  EXPECT_EQ(bar->maximum(), 101 * memo->LineHeight() - ViewHeight());
  EXPECT_EQ(memo->TopOrigin(), 0);

  // The caret goes onto the final empty paragraph, below the first screenful.
  memo->SetSelStart(memo->CharCount());
  memo->ScrollInView();
  EXPECT_GT(memo->TopOrigin(), 0);
  TMemoPoint c = memo->CaretPos();
  EXPECT_GE(c.y, 0);
  // The whole caret line must lie inside the viewport, not just its top.
  EXPECT_LE(c.y + memo->LineHeight(), ViewHeight());

  // The bar and the origin move together.
  bar->setValue(memo->LineHeight() * 10);
  EXPECT_EQ(memo->TopOrigin(), memo->LineHeight() * 10);
  EXPECT_EQ(memo->TopLine(), 10);

  memo->SetSelStart(0);
  memo->ScrollInView();
  EXPECT_EQ(memo->TopOrigin(), 0);

  // Inside an update nothing scrolls; the end commits the change.
  memo->BeginUpdate();
  memo->SetSelStart(memo->CharCount());
  memo->ScrollInView();
  EXPECT_EQ(memo->TopOrigin(), 0);
  memo->EndUpdate();

  // Appending while scrolled to the end, then scrolling, keeps the newest line shown.
  memo->SetSelText("one more\r\n");
  memo->ScrollInView();
  c = memo->CaretPos();
  EXPECT_LE(c.y + memo->LineHeight(), ViewHeight());
  EXPECT_EQ(bar->value(), memo->TopOrigin());

  // A shorter text pulls the origin back into range.
  memo->SetAllText("short");
  EXPECT_EQ(memo->TopOrigin(), 0);
  // Content now fits the view, so the scroll range collapses to 0 and the origin is pulled back to
  // it.
  EXPECT_EQ(bar->maximum(), 0);
}

// Counts pixels that exactly match the colour, so anti-aliased edges in other shades are not
// counted.
int CountColour(const QImage& img, const QColor& c) {
  int n = 0;
  for (int y = 0; y < img.height(); ++y)
    for (int x = 0; x < img.width(); ++x)
      if (img.pixelColor(x, y) == c) ++n;
  return n;
}

TEST_F(StyledMemoTest, CodesStyleTheTextWithoutShowingThemselves) {
  const QColor back(255, 255, 0);
  memo->SetHighlightBackgnd(back);
  memo->SetStaticFormat(true);
  // With static format on, the 0x03 bytes bracket a run drawn on the highlight background and are
  // not shown themselves.
  memo->SetAllText("plain \x03highlighted\x03 plain");
  memo->show();
  const QImage lit = memo->viewport()->grab().toImage();
  EXPECT_GT(CountColour(lit, back), 0);

  memo->SetAllText("plain highlighted plain");
  EXPECT_EQ(CountColour(memo->viewport()->grab().toImage(), back), 0);

  // Keyword colours, given as 0x00BBGGRR.
  memo->Keywords().AddKeyword("plain", 0, 0, 1, 0, 0xFF0000, 0x00FFFF);
  // Keyword changes take effect only after ResetFormat reformats the text.
  memo->ResetFormat();
  const QImage kw = memo->viewport()->grab().toImage();
  EXPECT_GT(CountColour(kw, back), 0);
  memo->Keywords().Clear();
  memo->ResetFormat();
  EXPECT_EQ(CountColour(memo->viewport()->grab().toImage(), back), 0);

  // Bold and the alternate font change the measured width, and so the wrap.
  QFont alt = memo->font();
  // A font three times the size makes any text drawn with it visibly wider.
  alt.setPointSize(alt.pointSize() * 3);
  memo->SetAltFont(alt);
  std::string words;
  for (int i = 0; i < 6; ++i) words += "word ";
  memo->SetAllText(words);
  const int plainLines = memo->LineCount();
  // Bracketing the same words in 0x04 codes makes them wrap onto more lines, while the paragraph
  // still holds the codes as bytes.
  memo->SetAllText("\x04" + words + "\x04");
  EXPECT_GT(memo->LineCount(), plainLines);
  EXPECT_EQ(memo->GetParagraph(0), "\x04" + words + "\x04");

  // Switching codes off reloads the text: they become plain characters.
  const int before = changes;
  // Turning codes off reloads the text, which counts as exactly one change; the 0x04 bytes become
  // ordinary characters and the line count matches the plain text again.
  memo->SetStaticFormat(false);
  EXPECT_EQ(changes, before + 1);
  EXPECT_EQ(memo->LineCount(), plainLines);
  memo->hide();
}

TEST_F(StyledMemoTest, MouseSelectsAndCopiesTextWithoutCodes) {
  memo->SetStaticFormat(true);
  // The 0x02 bytes are style codes, kept in the text but not drawn.
  memo->SetAllText(
      "ab\x02"
      "cd\x02"
      "ef");
  memo->show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(memo.get()));
  const int y = memo->LineHeight() / 2;
  // A click at the left margin of the first line puts the caret at 0.
  QTest::mouseClick(memo->viewport(), Qt::LeftButton, {}, QPoint(memo->LeftMargin(), y));
  EXPECT_EQ(memo->SelStart(), 0);
  // A shift-click near the right edge extends the selection to the end, leaving the caret there
  // with a negative length.
  QTest::mouseClick(memo->viewport(), Qt::LeftButton, Qt::ShiftModifier,
                    QPoint(memo->viewport()->width() - 5, y));
  EXPECT_EQ(memo->SelStart(), memo->CharCount());
  EXPECT_EQ(memo->SelLength(), -memo->CharCount());
  // Codes travel with the text unless the clipboard is to be plain.
  memo->CopyToClipboard();
  EXPECT_EQ(QApplication::clipboard()->text().toStdString(),
            "ab\x02"
            "cd\x02"
            "ef");
  memo->SetOptions(memo->Options() | smoPlainClipboard);
  memo->CopyToClipboard();
  EXPECT_EQ(QApplication::clipboard()->text().toStdString(), "abcdef");

  // A display-only memo keeps its selection under the mouse.
  memo->SetSelStart(2);
  // In display-only mode a click does not move the caret, and copying is refused.
  memo->SetDisplayOnly(true);
  QTest::mouseClick(memo->viewport(), Qt::LeftButton, {}, QPoint(memo->LeftMargin(), y));
  EXPECT_EQ(memo->SelStart(), 2);
  EXPECT_FALSE(memo->CanCopy());
  memo->hide();
}

TEST_F(StyledMemoTest, KeysTypeMoveAndDelete) {
  memo->show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(memo.get()));
  // Return inserts a two-character break, so after "abc", the break and "d" the caret is at 3 + 2
  // + 1 = 6.
  QTest::keyClicks(memo.get(), "abc");
  QTest::keyClick(memo.get(), Qt::Key_Return);
  QTest::keyClicks(memo.get(), "d");
  EXPECT_EQ(memo->GetText(), "abc\r\nd");
  EXPECT_EQ(memo->SelStart(), 6);

  // A paragraph break is one step for the arrows and for Backspace.
  QTest::keyClick(memo.get(), Qt::Key_Left);
  QTest::keyClick(memo.get(), Qt::Key_Backspace);
  EXPECT_EQ(memo->GetText(), "abcd");
  EXPECT_EQ(memo->SelStart(), 3);
  // Two shift-lefts from 3 select backwards to 1, that is "bc"; Delete removes them, so End then
  // lands at 2.
  QTest::keyClick(memo.get(), Qt::Key_Left, Qt::ShiftModifier);
  QTest::keyClick(memo.get(), Qt::Key_Left, Qt::ShiftModifier);
  EXPECT_EQ(memo->SelText(), "bc");
  QTest::keyClick(memo.get(), Qt::Key_Delete);
  EXPECT_EQ(memo->GetText(), "ad");
  QTest::keyClick(memo.get(), Qt::Key_End);
  EXPECT_EQ(memo->SelStart(), 2);
  QTest::keyClick(memo.get(), Qt::Key_Home);
  EXPECT_EQ(memo->SelStart(), 0);
  QTest::keyClick(memo.get(), Qt::Key_Backspace);  // nothing before the start
  EXPECT_EQ(memo->GetText(), "ad");

  // A character is all of its bytes.
  memo->SetSelStart(memo->CharCount());
  // The key code is 0 and only the text is given; the two UTF-8 bytes of "é" go in together and
  // one Backspace removes both.
  QKeyEvent typed(QEvent::KeyPress, 0, Qt::NoModifier, QString::fromUtf8("\xC3\xA9"));
  QApplication::sendEvent(memo.get(), &typed);
  EXPECT_EQ(memo->GetText(), "ad\xC3\xA9");
  QTest::keyClick(memo.get(), Qt::Key_Backspace);
  EXPECT_EQ(memo->GetText(), "ad");

  // Up and down keep to the lines.
  memo->SetAllText("one\r\ntwo\r\nthree");
  memo->SetSelStart(0);
  // Down from the start of "one" goes to 5, the start of "two"; shift-Down then selects "two" with
  // its break.
  QTest::keyClick(memo.get(), Qt::Key_Down);
  EXPECT_EQ(memo->SelStart(), 5);
  QTest::keyClick(memo.get(), Qt::Key_Down, Qt::ShiftModifier);
  EXPECT_EQ(memo->SelText(), "two\r\n");
  QTest::keyClick(memo.get(), Qt::Key_Up);
  QTest::keyClick(memo.get(), Qt::Key_Up);
  EXPECT_EQ(memo->SelStart(), 0);

  // Pasted breaks of every kind become paragraph breaks.
  QApplication::clipboard()->setText("x\ny\rz");
  memo->SetSelStart(0);
  QTest::keyClick(memo.get(), Qt::Key_V, Qt::ControlModifier);
  EXPECT_EQ(memo->GetParagraph(0), "x");
  EXPECT_EQ(memo->GetParagraph(1), "y");
  EXPECT_EQ(memo->GetParagraph(2), "zone");

  // Undo takes the paste back; redo brings it again.
  QTest::keyClick(memo.get(), Qt::Key_Z, Qt::ControlModifier);
  EXPECT_EQ(memo->GetParagraph(0), "one");
  QTest::keyClick(memo.get(), Qt::Key_Z, Qt::ControlModifier | Qt::ShiftModifier);
  EXPECT_EQ(memo->GetParagraph(0), "x");

  // Read-only refuses typing and cutting; copying still works.
  memo->SetReadOnly(true);
  memo->SelectAll();
  QTest::keyClicks(memo.get(), "q");
  QTest::keyClick(memo.get(), Qt::Key_X, Qt::ControlModifier);
  QTest::keyClick(memo.get(), Qt::Key_Delete);
  EXPECT_EQ(memo->GetParagraph(0), "x");
  QTest::keyClick(memo.get(), Qt::Key_C, Qt::ControlModifier);
  EXPECT_EQ(QApplication::clipboard()->text().toStdString(), "x\r\ny\r\nzone\r\ntwo\r\nthree");
  memo->hide();
}

TEST_F(StyledMemoTest, AMemoFreedByItsOwnHandlerIsLeftAlone) {
  // Typing, deleting, pasting and undoing each end in OnChange, which frees
  // the memo; the key's handling must not touch it afterwards.
  struct Case {
    const char* name;
    int key;
    Qt::KeyboardModifiers mods;
    QString text;
  };
  const Case cases[] = {{"letter", Qt::Key_A, Qt::NoModifier, "a"},
                        {"backspace", Qt::Key_Backspace, Qt::NoModifier, ""},
                        {"enter", Qt::Key_Return, Qt::NoModifier, "\r"},
                        {"paste", Qt::Key_V, Qt::ControlModifier, ""},
                        {"undo", Qt::Key_Z, Qt::ControlModifier, ""}};
  QApplication::clipboard()->setText("pasted");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh memo per case, since the previous case freed the last one.
    memo = std::make_unique<TStyledMemo>();
    memo->SetAllText("text");
    memo->SetSelStart(4);
    memo->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(memo.get()));
    // The freeing handler is set only after setup, so SetAllText and SetSelStart do not free the
    // memo early.
    memo->OnChange = [this](TStyledMemo&) { memo.reset(); };
    QKeyEvent press(QEvent::KeyPress, c.key, c.mods, c.text);
    QApplication::sendEvent(memo.get(), &press);
    EXPECT_EQ(memo, nullptr);
  }
  // Also from the selection handler, on a caret move.
  memo = std::make_unique<TStyledMemo>();
  memo->SetAllText("text");
  memo->OnSelMove = [this](TStyledMemo&) { memo.reset(); };
  QKeyEvent right(QEvent::KeyPress, Qt::Key_Right, Qt::NoModifier);
  QApplication::sendEvent(memo.get(), &right);
  EXPECT_EQ(memo, nullptr);
}

TEST_F(StyledMemoTest, EditCommandsFollowTheModesAndTheSelection) {
  struct Case {
    bool readOnly, displayOnly, selected;
    bool cut, copy, paste, selectAll, undoRedo;
  };
  // Rows: nothing selected, two characters selected, read-only with a selection, and display-only
  // with a selection, where every command is off.
  const Case cases[] = {
      {false, false, false, false, false, true, true, true},
      {false, false, true, true, true, true, true, true},
      {true, false, true, false, true, false, true, false},
      {false, true, true, false, false, false, false, false},
  };
  memo->SetAllText("abc");
  memo->SetSelStart(3);
  // Insert then undo, so both an undo step and a redo step exist for every row.
  memo->SetSelText("d");
  // The memo is reached through its IsmEditCommands interface, as a host's Edit menu would reach
  // it.
  IsmEditCommands& commands = *memo;
  commands.Undo();  // something to undo and to redo
  ASSERT_EQ(memo->GetText(), "abc");
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.readOnly) + std::to_string(c.displayOnly) +
                 std::to_string(c.selected));
    memo->SetReadOnly(c.readOnly);
    memo->SetDisplayOnly(c.displayOnly);
    memo->SetSelStart(0);
    // Caret at 0 with length 2 selects "ab".
    if (c.selected) memo->SetSelLength(2);
    EXPECT_EQ(commands.CanCut(), c.cut);
    EXPECT_EQ(commands.CanDelete(), c.cut);
    EXPECT_EQ(commands.CanCopy(), c.copy);
    EXPECT_EQ(commands.CanPaste(), c.paste);
    EXPECT_EQ(commands.CanSelectAll(), c.selectAll);
    EXPECT_EQ(commands.CanUndo(), c.undoRedo);
    EXPECT_EQ(commands.CanRedo(), c.undoRedo);
  }
  // A host's Edit menu reached anyway (a shortcut, a stale menu) leaves the
  // text of a memo the user may not edit alone, as its popup does; copying
  // still works, and code still writes.
  for (const bool displayOnly : {false, true}) {
    SCOPED_TRACE(displayOnly ? "display-only" : "read-only");
    memo->SetReadOnly(!displayOnly);
    memo->SetDisplayOnly(displayOnly);
    QApplication::clipboard()->setText("zz");
    memo->SetSelStart(0);
    memo->SetSelLength(2);
    commands.CutToClipboard();
    commands.PasteFromClipboard();
    commands.ClearSelection();
    commands.Undo();
    commands.Redo();
    // None of the commands above may change the text in either locked mode.
    EXPECT_EQ(memo->GetText(), "abc");
  }
  memo->SetDisplayOnly(false);
  memo->SetReadOnly(true);
  memo->SetSelStart(0);
  memo->SetSelLength(2);
  commands.CopyToClipboard();
  EXPECT_EQ(QApplication::clipboard()->text().toStdString(), "ab");
  // SetSelText from code still edits a read-only memo, and Core().Undo takes that edit back.
  memo->SetSelText("x");
  EXPECT_EQ(memo->GetText(), "xc");
  memo->Core().Undo();
  EXPECT_EQ(memo->GetText(), "abc");
  memo->SetReadOnly(false);
  commands.SelectAll();
  // Once editable, clearing an all-text selection empties the memo.
  commands.ClearSelection();
  EXPECT_EQ(memo->GetText(), "");
}

TEST_F(StyledMemoTest, StaticFormatReloadsTheText) {
  memo->SetAllText(
      "a\x02"
      "b");
  ASSERT_TRUE(memo->CanUndo());
  const int before = changes;
  memo->SetStaticFormat(true);
  // Reloading keeps the same bytes but clears the undo history and counts one change.
  EXPECT_EQ(memo->GetText(),
            "a\x02"
            "b");
  EXPECT_FALSE(memo->CanUndo());
  EXPECT_EQ(changes, before + 1);
  // The stored paragraph still holds the raw 0x02 byte.
  EXPECT_EQ(memo->Core().Model().Paragraphs().GetPtr(0).View(),
            "a\x02"
            "b");
}

TEST_F(StyledMemoTest, LineHeightTopLineAndMessageListeners) {
  std::string text;
  for (int i = 0; i < 100; ++i) text += "line " + std::to_string(i) + "\r\n";
  memo->SetAllText(text);
  memo->show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(memo.get()));
  const std::int32_t automatic = memo->LineHeight();
  // The automatic line height is the font's height plus one pixel.
  EXPECT_EQ(automatic, QFontMetrics(memo->font()).height() + 1);
  memo->SetTopLine(10);
  EXPECT_EQ(memo->TopLine(), 10);
  // A fixed height keeps the same line at the top, at once and told once.
  int vscrolls = 0;
  memo->OnVScroll = [&](TStyledMemo&) { ++vscrolls; };
  memo->SetLineHeight(automatic + 7);
  EXPECT_EQ(memo->LineHeight(), automatic + 7);
  EXPECT_EQ(memo->TopLine(), 10);
  EXPECT_EQ(memo->TopOrigin(), 10 * (automatic + 7));
  EXPECT_EQ(memo->verticalScrollBar()->value(), memo->TopOrigin());
  EXPECT_EQ(vscrolls, 1);
  // Zero goes back to the automatic height, scrolling once more.
  memo->SetLineHeight(0);
  EXPECT_EQ(memo->LineHeight(), automatic);
  EXPECT_EQ(vscrolls, 2);
  memo->OnVScroll = nullptr;
  memo->SetLineHeight(100000);
  // Heights above 65535 are clamped to 65535.
  EXPECT_EQ(memo->LineHeight(), 65535);
  memo->SetLineHeight(-1);

  // Message listeners hear of every event before and after it; change
  // listeners of the scroll.
  struct Listener final : IStyledMemoListener {
    std::vector<std::uint16_t> flags;
    void MemoNotify(TStyledMemoCore&, std::uint16_t f) override { flags.push_back(f); }
  } messages, notices;
  memo->Core().MessageListeners().Add(&messages);
  memo->Core().ChangeListeners().Add(&notices);
  QKeyEvent key(QEvent::KeyPress, Qt::Key_PageDown, Qt::NoModifier);
  QApplication::sendEvent(memo.get(), &key);
  ASSERT_GE(messages.flags.size(), 2u);
  EXPECT_EQ(messages.flags.front(), mnBeforeMessage);
  EXPECT_EQ(messages.flags.back(), mnAfterMessage);
  // PageDown scrolls, so change listeners must see mnVScroll among their flags.
  EXPECT_NE(std::find(notices.flags.begin(), notices.flags.end(), mnVScroll), notices.flags.end());
  // The listeners are locals registered by address while the memo lives on in the fixture, so they
  // are removed before the test body returns.
  memo->Core().MessageListeners().Remove(&messages);
  memo->Core().ChangeListeners().Remove(&notices);
  memo->hide();
}

TEST_F(StyledMemoTest, ImmediateModeFormatsWhatIsPending) {
  memo->show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(memo.get()));
  std::string text;
  // Three hundred paragraphs, far more than one screen shows.
  for (int i = 0; i < 300; ++i) text += "a paragraph that may wrap in a narrow window\r\n";
  memo->SetAllText(text);
  TParagraphsList& L = memo->Core().Model().Paragraphs();
  // Only paragraphs on screen have been formatted so far.
  EXPECT_FALSE(L.GetPtr(299).flags & kParFormatted);  // not shown yet
  memo->SetUpdateMode(TUpdateMode::umImmediate);
  // Switching to immediate mode formats every pending paragraph at once, leaving formatTo at -1
  // and a model that passes CheckIntegrity.
  EXPECT_TRUE(L.GetPtr(299).flags & kParFormatted);
  EXPECT_EQ(L.formatTo, -1);
  memo->Core().CheckIntegrity();
  memo->hide();
}

TEST_F(StyledMemoTest, AStyleByteGivesItsFont) {
  QFont base(QStringLiteral("Arial"));
  base.setPixelSize(14);
  // The base font is bold, yet style 0x00 must come out regular, because only the style bits set
  // bold.
  base.setBold(true);  // the bits alone decide: a bold font shows regular without bit 0
  memo->setFont(base);
  QFont alt(QStringLiteral("Courier New"));
  alt.setPixelSize(20);
  alt.setItalic(true);
  memo->SetAltFont(alt);
  struct Row {
    std::uint8_t style;
    int pixelSize;
    bool bold, italic, underline, strikeOut;
  };
  // Bits 0x01 to 0x08 give bold, italic, underline and strike-out; 0x20 takes the alternate font's
  // family and size but not its italic; 0x10 changes none of these; 0x2F combines 0x20 with the
  // four low bits.
  const Row rows[] = {
      {0x00, 14, false, false, false, false}, {0x01, 14, true, false, false, false},
      {0x02, 14, false, true, false, false},  {0x04, 14, false, false, true, false},
      {0x08, 14, false, false, false, true},  {0x10, 14, false, false, false, false},
      {0x20, 20, false, false, false, false}, {0x2F, 20, true, true, true, true},
  };
  for (const Row& r : rows) {
    // A default font, so every checked attribute must come from AssignStyleFont.
    QFont f;
    memo->AssignStyleFont(f, r.style);
    EXPECT_EQ(f.pixelSize(), r.pixelSize) << int(r.style);
    EXPECT_EQ(f.family(), (r.style & 0x20 ? alt : base).family()) << int(r.style);
    EXPECT_EQ(f.bold(), r.bold) << int(r.style);
    EXPECT_EQ(f.italic(), r.italic) << int(r.style);
    EXPECT_EQ(f.underline(), r.underline) << int(r.style);
    EXPECT_EQ(f.strikeOut(), r.strikeOut) << int(r.style);
  }
}

TEST_F(StyledMemoTest, ReplacingTheWholeTextScrollsBackToTheTop) {
  FakeClock clock;
  QueueDispatcher dispatcher;
  const MemoGoesFirst memoFirst(memo);
  // The fake clock and queued dispatcher drive the scroll animation, so the time it takes can be
  // measured exactly.
  memo->SetTimeSources(clock, dispatcher);
  auto lines = [](const char* word) {
    std::string text;
    for (int i = 0; i < 200; ++i) text += std::string(word) + std::to_string(i) + "\r\n";
    return text;
  };
  memo->SetAllText(lines("old "));
  memo->show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(memo.get()));
  memo->ScrollTo(memo->verticalScrollBar()->maximum(), 0, 0);
  ASSERT_GT(memo->TopOrigin(), 0);
  const std::int64_t start = clock.nowMs();
  // Replacing the text scrolls back to the top before the call returns, with the fake clock
  // advanced by at least 100 and at most ScrollTime + 10 milliseconds.
  memo->SetAllText(lines("new "));
  // Back at the top of the new text, scrolled there in about ScrollTime.
  EXPECT_EQ(memo->TopOrigin(), 0);
  EXPECT_EQ(memo->verticalScrollBar()->value(), 0);
  EXPECT_EQ(memo->SelStart(), 0);
  EXPECT_GE(clock.nowMs() - start, 100);
  EXPECT_LE(clock.nowMs() - start, memo->ScrollTime() + 10);
  // With no scroll time it goes at once.
  memo->ScrollTo(memo->verticalScrollBar()->maximum(), 0, 0);
  // A scroll time of 0 jumps at once, so the fake clock does not move.
  memo->SetScrollTime(0);
  const std::int64_t again = clock.nowMs();
  memo->SetAllText(lines("third "));
  EXPECT_EQ(memo->TopOrigin(), 0);
  EXPECT_EQ(clock.nowMs(), again);
}

TEST_F(StyledMemoTest, AlignmentAndJustifiedTakeTheViewBackToTheLeft) {
  memo->SetWordWrap(false);
  memo->SetScrollTime(0);
  // Wrap is off, so a 300-character line makes the text wide enough to scroll sideways.
  memo->SetAllText(std::string(300, 'x') + "\r\nshort");
  memo->show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(memo.get()));
  int hscrolls = 0;
  memo->OnHScroll = [&](TStyledMemo&) { ++hscrolls; };
  for (const auto& change :
       {std::function<void()>([&] { memo->SetJustified(true); }),
        std::function<void()>([&] { memo->SetAlignment(TAlignment::taCenter); })}) {
    // Each pass starts left-aligned, unjustified and scrolled 100 pixels right.
    memo->SetAlignment(TAlignment::taLeftJustify);
    memo->SetJustified(false);
    memo->SetLeftOrigin(100);
    ASSERT_EQ(memo->LeftOrigin(), 100);
    hscrolls = 0;
    // Either justification or centring must bring the view back to the left edge, with one
    // OnHScroll.
    change();
    EXPECT_EQ(memo->LeftOrigin(), 0);
    EXPECT_EQ(memo->horizontalScrollBar()->value(), 0);
    EXPECT_EQ(hscrolls, 1);
  }
}

}  // namespace
}  // namespace ruz
