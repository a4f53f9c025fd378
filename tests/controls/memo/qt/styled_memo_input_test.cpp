/*
 * Drives a TStyledMemo widget through Qt's test helpers (key presses, typed text, mouse clicks and
 * drags, drag-and-drop events, wheel events, the clipboard and the built-in popup menu) and checks
 * the resulting text, caret, selection, pending spaces and, in the last fixture, a few rendered
 * pixels. States are written in a marked-text notation: Parse splits a marked string into plain
 * text plus caret, anchor and kept-block offsets, the fixture's Load puts that state into the
 * memo, and Show renders the memo's state back into the same notation, so one string comparison
 * checks text and selection together. The MemoInput fixture builds one shown, fixed-font,
 * unwrapped memo per test and collects OnError reports, which its destructor turns into a failure.
 * KeyMap replays a table of KeyRow cases against one memo, resetting its mode flags between rows.
 * MemoCaretPixels adds a black-on-white palette and a one-pixel caret so exact pixel colours can
 * be compared.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QClipboard>
#include <QFontDatabase>
#include <QMenu>
#include <QMimeData>
#include <QScrollBar>
#include <QTest>
#include <memory>
#include <string>
#include <vector>

#include "base/Clock.h"
#include "base/Dispatcher.h"
#include "base/Exception.h"
#include "controls/memo/qt/MemoGoesFirst.h"
#include "controls/memo/qt/StyledMemo.h"

namespace ruz {
namespace {

// Text with the caret as '|' and the selection's other end as '^'; a
// selection kept apart from the caret (persistent blocks) as '[' and ']';
// "\n" stands for a paragraph break.
struct Marked {
  // Plain text as the memo stores it, with every "\n" of the marked form already widened to
  // "\r\n".
  std::string text;
  // Offset of the caret in text; with '\r\n' breaks a paragraph break counts as two positions, so
  // in "ab\n|cd" the caret is 4.
  std::int32_t caret = 0;
  // Other end of the ordinary selection; equal to caret when the marked text has no '^'.
  std::int32_t anchor = 0;
  // Ends of a kept block given by '[' and ']'; -1 when the marked text has none.
  std::int32_t blockLo = -1;
  std::int32_t blockHi = -1;
};

// Builds a Marked by walking the string once: marker characters record the current length of text
// and are not copied, so they never take a position themselves. Example: "a^b|c" gives text "abc",
// anchor 1 and caret 2; "ab\n|cd" gives "ab\r\ncd" with caret 4. Markers that appear twice keep
// the last position seen.
Marked Parse(const std::string& marked) {
  Marked m;
  // Kept separate from m.anchor so that a missing '^' can be told apart from an anchor at offset
  // 0.
  int anchor = -1;
  for (char c : marked) {
    if (c == '|') {
      m.caret = static_cast<std::int32_t>(m.text.size());
    } else if (c == '^') {
      anchor = static_cast<std::int32_t>(m.text.size());
    } else if (c == '[') {
      m.blockLo = static_cast<std::int32_t>(m.text.size());
    } else if (c == ']') {
      m.blockHi = static_cast<std::int32_t>(m.text.size());
    } else if (c == '\n') {
      // The memo stores paragraph breaks as "\r\n" (GetText returns them so), and Show drops the
      // '\r' again, so both directions agree on "\n".
      m.text += "\r\n";
    } else {
      m.text += c;
    }
  }
  // No '^' means an empty selection: the anchor sits on the caret.
  m.anchor = anchor < 0 ? m.caret : anchor;
  return m;
}

// Renders the memo's current state in the notation Parse reads, so a test can compare it with an
// expected marked string. The caret is SelStart and the other selection end is SelStart plus the
// signed SelLength; a selection kept apart from the caret is read from the core's two navigators
// instead and printed as '[' and ']'.
std::string Show(TStyledMemo& memo) {
  std::string text = memo.GetText();
  const std::int32_t caret = memo.SelStart();
  // With the caret apart, the selection the memo reports is not drawn as '^': anchor is set to
  // caret so no '^' appears and the block is shown through lo and hi instead.
  const bool apart = memo.Core().CaretApart();
  // SelLength may be negative: for "a|bc^" SelStart is 1 and SelLength is 2, so the anchor lands
  // at 3.
  const std::int32_t anchor = apart ? caret : caret + memo.SelLength();
  const std::int32_t lo = apart ? memo.Core().SelStartNav().GetPos() : -1;
  const std::int32_t hi = apart ? memo.Core().SelEndNav().GetPos() : -1;
  std::string out;
  // Runs one step past the last character so markers at the very end of the text are printed; the
  // break below stops before indexing past the end.
  for (std::int32_t i = 0; i <= static_cast<std::int32_t>(text.size()); ++i) {
    // Markers at one offset are written in a fixed order (']' then '^' then '|' then '['), which
    // is why a block ending at the caret reads "[ab]|cd" and a block around the caret reads "[ |
    // ]".
    if (i == hi) out += ']';
    if (i == anchor && anchor != caret) out += '^';
    if (i == caret) out += '|';
    if (i == lo) out += '[';
    if (i == static_cast<std::int32_t>(text.size())) break;
    // Each "\r\n" is printed as "\n" so the output matches the form Parse accepts; the '\r' still
    // counts as a position for the markers.
    if (text[static_cast<size_t>(i)] == '\r') continue;
    out += text[static_cast<size_t>(i)];
  }
  return out;
}

// Fixture that gives every test a fresh memo and fails the test if the memo reported any error
// through OnError.
class MemoInput : public ::testing::Test {
 protected:
  MemoInput() {
    // Owned through unique_ptr so a test can destroy the memo early with reset(), before locals it
    // was handed.
    memo = std::make_unique<TStyledMemo>();
    // A fixed-pitch font makes character columns line up, which the column-block, smart-tab and
    // pixel tests depend on.
    memo->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
    memo->resize(400, 200);
    memo->SetWordWrap(false);
    // Shown so the memo has a real viewport size for scrolling, paging and mouse positions.
    memo->show();
    // Errors raised inside the memo's handlers are collected here; a test that provokes one on
    // purpose must clear the vector before it ends.
    memo->OnError = [this](TStyledMemo&, const std::string& e) { errors.push_back(e); };
  }
  // The streamed message is only evaluated when the expectation fails, so errors.front() is never
  // read on an empty vector.
  ~MemoInput() override { EXPECT_TRUE(errors.empty()) << errors.front(); }

  // Replaces the whole text with a parsed marked string and sets caret, anchor and an optional
  // kept block. The undo history is cleared so the loaded text is not an undo step; tests that
  // press Ctrl+Z expect to land back on exactly this state, and CanUndo to be false.
  void Load(const std::string& marked) {
    const Marked m = Parse(marked);
    memo->SetAllText(m.text);
    memo->ClearUndo();
    // The anchor is set first and the length second, hoping the length call moves the caret end;
    // the check below repairs the case where it moved the other end.
    memo->SetSelStart(m.anchor);
    memo->SetSelLength(m.caret - m.anchor);
    // SetSelLength moves the other end; put the caret where it belongs.
    if (memo->SelStart() != m.caret) {
      // Redoing it from the caret side leaves SelStart at the caret and SelStart plus SelLength at
      // the anchor, the form Show reads back.
      memo->SetSelStart(m.caret);
      memo->SetSelLength(m.anchor - m.caret);
    }
    // A kept block is laid on top of the ordinary selection: the core selection is set to the
    // block ends and then the caret is moved away from it.
    if (m.blockLo >= 0) {
      memo->Core().SetSelection(m.blockLo, m.blockHi);
      memo->Core().MoveCaretApart(m.caret);
    }
  }

  std::unique_ptr<TStyledMemo> memo;
  std::vector<std::string> errors;
};

// One input step of a KeyRow: either a key with modifiers, or, when text is set, a run of typed
// characters with key left at 0.
struct Key {
  int key;
  Qt::KeyboardModifiers mods = Qt::NoModifier;
  const char* text = nullptr;  // typed characters instead of a key
};

// One KeyMap case: options and modes to set, the marked state before, the input steps, and the
// marked state and pending-space count expected after.
struct KeyRow {
  const char* name;
  // Replaces the memo's options whole, so a row giving a bare flag such as smoKeepColumnPos runs
  // with every default option off; the row with 0 shows the Insert key doing nothing then.
  TStyledMemoOptions options;
  // Passed to SetStaticFormat; rows that use the \x02 code character turn it on.
  bool staticFormat;
  // Applied only after the before-state is loaded, so read-only rows can still be set up.
  bool readOnly;
  const char* before;
  std::vector<Key> keys;
  const char* after;
  int pending;  // spaces held after the caret
};

constexpr auto kNone = Qt::NoModifier;
constexpr auto kShift = Qt::ShiftModifier;
constexpr auto kCtrl = Qt::ControlModifier;
const Qt::KeyboardModifiers kCtrlShift = Qt::ControlModifier | Qt::ShiftModifier;
// The default options, and two sets adding persistent blocks and then also typing beside the block
// instead of over it.
const TStyledMemoOptions kDef = kDefaultMemoOptions;
const TStyledMemoOptions kKeep = kDefaultMemoOptions | smoPersistentBlocks;
const TStyledMemoOptions kKeepBeside = kKeep | smoNoOverwriteBlocks;

// clang-format off
const std::vector<KeyRow>& KeyRows() {
  // Each row reads as: name, options, static format, read-only, marked text before, steps, marked
  // text after, pending spaces. Example: "ShiftLeftTwice" starts at "abc|" (caret 3, no
  // selection); two Shift+Left presses move the caret to 1 and leave the anchor at 3, shown
  // "a|bc^". "RightIntoVirtualSpace" with smoKeepColumnPos presses Right twice at a line end: the
  // caret offset stays 2 and two pending spaces are held instead. "KeptRight" shows a plain Right
  // under persistent blocks leaving "ab" as a block while the caret moves on to 3.
  static const std::vector<KeyRow> rows = {
      {"Right", kDef, false, false, "a|bc", {{Qt::Key_Right}}, "ab|c", 0},
      {"Left", kDef, false, false, "ab|c", {{Qt::Key_Left}}, "a|bc", 0},
      {"ShiftRight", kDef, false, false, "a|bc", {{Qt::Key_Right, kShift}}, "a^b|c", 0},
      {"ShiftLeftTwice", kDef, false, false, "abc|", {{Qt::Key_Left, kShift}, {Qt::Key_Left, kShift}}, "a|bc^", 0},
      {"RightCollapses", kDef, false, false, "^ab|c", {{Qt::Key_Right}}, "abc|", 0},
      {"RightOverBreak", kDef, false, false, "ab|\ncd", {{Qt::Key_Right}}, "ab\n|cd", 0},
      {"LeftOverBreak", kDef, false, false, "ab\n|cd", {{Qt::Key_Left}}, "ab|\ncd", 0},
      {"RightAtTextEnd", kDef, false, false, "ab|", {{Qt::Key_Right}}, "ab|", 0},
      {"RightIntoVirtualSpace", smoKeepColumnPos, false, false, "ab|\ncd", {{Qt::Key_Right}, {Qt::Key_Right}}, "ab|\ncd", 2},
      {"LeftTakesVirtualSpaceFirst", smoKeepColumnPos, false, false, "ab|", {{Qt::Key_Right}, {Qt::Key_Right}, {Qt::Key_Left}}, "ab|", 1},
      {"RightPassesCodes", kDef, true, false, "a|\x02" "b\x02" "c", {{Qt::Key_Right}}, "a\x02" "b\x02|" "c", 0},
      {"LeftPassesCodes", kDef, true, false, "a\x02" "b\x02|" "c", {{Qt::Key_Left}}, "a|\x02" "b\x02" "c", 0},
      {"CtrlRight", kDef, false, false, "|ab cd", {{Qt::Key_Right, kCtrl}}, "ab |cd", 0},
      {"CtrlLeft", kDef, false, false, "ab cd|", {{Qt::Key_Left, kCtrl}}, "ab |cd", 0},
      {"CtrlShiftRightStopsAtWordEnd", kDef, false, false, "|ab cd", {{Qt::Key_Right, kCtrlShift}}, "^ab| cd", 0},
      {"CtrlShiftRightLargeWords", smoLargeWordSelect, false, false, "|ab cd", {{Qt::Key_Right, kCtrlShift}}, "^ab |cd", 0},
      {"Home", kDef, false, false, "ab\ncd|e", {{Qt::Key_Home}}, "ab\n|cde", 0},
      {"End", kDef, false, false, "ab\n|cde\nf", {{Qt::Key_End}}, "ab\ncde|\nf", 0},
      {"ShiftEnd", kDef, false, false, "ab\n|cde", {{Qt::Key_End, kShift}}, "ab\n^cde|", 0},
      {"CtrlHome", kDef, false, false, "ab\ncd|e", {{Qt::Key_Home, kCtrl}}, "|ab\ncde", 0},
      {"CtrlShiftEnd", kDef, false, false, "a|b\ncde", {{Qt::Key_End, kCtrlShift}}, "a^b\ncde|", 0},
      {"Down", kDef, false, false, "a|bc\ndef", {{Qt::Key_Down}}, "abc\nd|ef", 0},
      {"Up", kDef, false, false, "abc\nde|f", {{Qt::Key_Up}}, "ab|c\ndef", 0},
      {"ShiftDown", kDef, false, false, "a|bc\ndef", {{Qt::Key_Down, kShift}}, "a^bc\nd|ef", 0},
      {"DownRemembersX", kDef, false, false, "abc|\nd\nefgh", {{Qt::Key_Down}, {Qt::Key_Down}}, "abc\nd\nefg|h", 0},
      {"DownKeepsColumn", smoKeepColumnPos, false, false, "abc|\nd", {{Qt::Key_Down}}, "abc\nd|", 2},
      {"DownOnLastLineStays", kDef, false, false, "abc\nd|ef", {{Qt::Key_Down}}, "abc\nd|ef", 0},
      {"Backspace", kDef, false, false, "ab|c", {{Qt::Key_Backspace}}, "a|c", 0},
      {"BackspaceJoins", kDef, false, false, "ab\n|c", {{Qt::Key_Backspace}}, "ab|c", 0},
      {"BackspaceSelection", kDef, false, false, "a^bc|", {{Qt::Key_Backspace}}, "a|", 0},
      {"CtrlBackspace", kDef, false, false, "ab cd|", {{Qt::Key_Backspace, kCtrl}}, "ab |", 0},
      {"BackIndent", smoBackIndent, false, false, "ab\n  cd\n    |ef", {{Qt::Key_Backspace}}, "ab\n  cd\n  |ef", 0},
      {"BackspaceTakesVirtualSpace", smoKeepColumnPos, false, false, "ab|", {{Qt::Key_Right}, {Qt::Key_Right}, {Qt::Key_Backspace}}, "ab|", 1},
      {"BackspaceKeepsColumn", smoKeepColumnPos, false, false, "abc|", {{Qt::Key_Backspace}}, "ab|", 1},
      {"ParkedBackspace", smoNoOverwriteBlocks | smoPersistentBlocks, false, false, "a^bc|d", {{Qt::Key_Backspace}}, "a[b]|d", 0},
      {"ParkedBackspaceAtLowerEnd", smoNoOverwriteBlocks | smoPersistentBlocks, false, false, "a|bc^d", {{Qt::Key_Backspace}}, "|[bc]d", 0},
      {"ParkedTypingAtLowerEnd", smoNoOverwriteBlocks | smoPersistentBlocks, false, false, "a|bc^d", {{0, kNone, "x"}}, "ax|[bc]d", 0},
      {"Delete", kDef, false, false, "a|bc", {{Qt::Key_Delete}}, "a|c", 0},
      {"DeleteJoins", kDef, false, false, "ab|\nc", {{Qt::Key_Delete}}, "ab|c", 0},
      {"CtrlDelete", kDef, false, false, "a|bc\nd", {{Qt::Key_Delete, kCtrl}}, "a|\nd", 0},
      {"Type", kDef, false, false, "a|b", {{0, kNone, "xy"}}, "axy|b", 0},
      {"TypeOverSelection", kDef, false, false, "^ab|c", {{0, kNone, "x"}}, "x|c", 0},
      {"Overwrite", kDef, false, false, "a|bc", {{Qt::Key_Insert}, {0, kNone, "x"}}, "ax|c", 0},
      {"OverwriteAtEndAppends", kDef, false, false, "ab|", {{Qt::Key_Insert}, {0, kNone, "x"}}, "abx|", 0},
      {"InsertKeyInactive", 0, false, false, "a|bc", {{Qt::Key_Insert}, {0, kNone, "x"}}, "ax|bc", 0},
      {"OverwriteEnterMovesDown", kDef, false, false, "a|bc\ndef", {{Qt::Key_Insert}, {Qt::Key_Return}}, "abc\n|def", 0},
      {"Enter", kDef, false, false, "ab|c", {{Qt::Key_Return}}, "ab\n|c", 0},
      {"AutoIndent", smoAutoIndent, false, false, "\t  ab|", {{Qt::Key_Return}}, "\t  ab\n\t  |", 0},
      {"AutoIndentFromLineAbove", smoAutoIndent, false, false, "  ab\n|", {{Qt::Key_Return}}, "  ab\n\n|", 0},
      {"AutoIndentInVirtualSpace", smoAutoIndent | smoKeepColumnPos | smoPutExtraSpaces, false, false, "  ab\n|", {{Qt::Key_Right}, {Qt::Key_Right}, {Qt::Key_Right}, {Qt::Key_Return}}, "  ab\n   \n  |", 0},
      {"AutoIndentHeldBack", smoAutoIndent | smoDiscardTrailingSpaces, false, false, "  ab|", {{Qt::Key_Return}}, "  ab\n|", 2},
      {"Tab", kDef, false, false, "a|", {{Qt::Key_Tab}}, "a\t|", 0},
      {"SmartTab", smoSmartTabs, false, false, "ab  cd\nx|", {{Qt::Key_Tab}}, "ab  cd\nx   |", 0},
      {"HeldBackBlank", smoDiscardTrailingSpaces | smoPutExtraSpaces, false, false, "ab|", {{0, kNone, " "}}, "ab|", 1},
      {"HeldBackBlankThenWord", smoDiscardTrailingSpaces | smoPutExtraSpaces, false, false, "ab|", {{0, kNone, " x"}}, "ab x|", 0},
      {"CtrlB", kDef, true, false, "^ab|", {{Qt::Key_B, kCtrl}}, "\x02^ab|\x02", 0},
      {"CtrlT", kDef, false, false, "a|", {{Qt::Key_T, kCtrl}}, "a\t|", 0},
      {"CtrlP", kDef, false, false, "a|", {{Qt::Key_P, kCtrl}}, "a\n\f|", 0},
      {"CtrlZ", kDef, false, false, "a|", {{0, kNone, "bc"}, {Qt::Key_Z, kCtrl}}, "a|", 0},
      {"CtrlShiftZ", kDef, false, false, "a|", {{0, kNone, "bc"}, {Qt::Key_Z, kCtrl}, {Qt::Key_Z, kCtrlShift}}, "abc|", 0},
      {"CtrlA", kDef, false, false, "a|b", {{Qt::Key_A, kCtrl}}, "^ab|", 0},
      {"ParkedSelection", smoNoOverwriteBlocks, false, false, "^ab|c", {{0, kNone, "x"}}, "abx|c", 0},
      {"ParkedPersistent", smoNoOverwriteBlocks | smoPersistentBlocks, false, false, "^ab|c", {{0, kNone, "x"}}, "[ab]x|c", 0},
      {"ReadOnlyTyping", kDef, false, true, "a|b", {{0, kNone, "x"}, {Qt::Key_Backspace}, {Qt::Key_Delete}, {Qt::Key_Return}}, "a|b", 0},
      {"ReadOnlyMoves", kDef, false, true, "a|b", {{Qt::Key_Right, kShift}}, "a^b|", 0},
      {"KeptRight", kKeep, false, false, "^ab|c", {{Qt::Key_Right}}, "[ab]c|", 0},
      {"KeptLeftFromLowerEnd", kKeep, false, false, "a|bc^d", {{Qt::Key_Left}}, "|a[bc]d", 0},
      {"KeptDown", kKeep, false, false, "^ab|c\ndef", {{Qt::Key_Down}}, "[ab]c\nde|f", 0},
      {"KeptEnd", kKeep, false, false, "^a|b\ncd", {{Qt::Key_End}}, "[a]b|\ncd", 0},
      {"KeptCtrlHome", kKeep, false, false, "ab\nc^d|", {{Qt::Key_Home, kCtrl}}, "|ab\nc[d]", 0},
      {"KeptCtrlRight", kKeep, false, false, "^ab| cd", {{Qt::Key_Right, kCtrl}}, "[ab] |cd", 0},
      {"KeptTwoMoves", kKeep, false, false, "^ab|cd", {{Qt::Key_Right}, {Qt::Key_Right}}, "[ab]cd|", 0},
      {"KeptBackToItsEnd", kKeep, false, false, "^ab|cd", {{Qt::Key_Right}, {Qt::Key_Left}}, "[ab]|cd", 0},
      {"KeptShiftStartsAtCaret", kKeep, false, false, "^ab|cd", {{Qt::Key_Right}, {Qt::Key_Right, kShift}}, "abc^d|", 0},
      {"KeptTypingReplacesIt", kKeep, false, false, "^ab|cd", {{Qt::Key_Right}, {0, kNone, "x"}}, "x|cd", 0},
      {"KeptDeleteTakesIt", kKeep, false, false, "^ab|cd", {{Qt::Key_Right}, {Qt::Key_Delete}}, "|cd", 0},
      {"KeptTypingBeside", kKeepBeside, false, false, "^ab|cd", {{Qt::Key_Right}, {0, kNone, "xy"}}, "[ab]cxy|d", 0},
      {"KeptEnterBeside", kKeepBeside, false, false, "^ab|cd", {{Qt::Key_Right}, {Qt::Key_Return}}, "[ab]c\n|d", 0},
      {"KeptBackspaceBeside", kKeepBeside, false, false, "^ab|cd", {{Qt::Key_Right}, {Qt::Key_Backspace}}, "[ab]|d", 0},
      {"KeptDeleteBesideTakesItsStart", kKeepBeside, false, false, "^ab|cd", {{Qt::Key_Left}, {Qt::Key_Left}, {Qt::Key_Delete}}, "|[b]cd", 0},
      {"KeptBackspaceEmptiesIt", kKeepBeside, false, false, "^a|bc", {{Qt::Key_Backspace}}, "|bc", 0},
      {"KeptTypingUndoesInOneStep", kKeepBeside, false, false, "^ab|cd", {{Qt::Key_Right}, {0, kNone, "xy"}, {Qt::Key_Z, kCtrl}}, "abc|d", 0},
      {"KeptPendingSpacesBeside", smoPersistentBlocks | smoNoOverwriteBlocks | smoKeepColumnPos | smoPutExtraSpaces, false, false, "^ab|\ncd", {{Qt::Key_Right}, {Qt::Key_Right}, {0, kNone, "x"}}, "[ab]  x|\ncd", 0},
  };
  return rows;
}
// clang-format on

TEST_F(MemoInput, KeyMap) {
  // One memo serves every row, so each row first puts back every mode an earlier row may have
  // changed.
  for (const KeyRow& row : KeyRows()) {
    // Failures inside the loop name the row, since all rows share one test.
    SCOPED_TRACE(row.name);
    // Read-only and overwrite are cleared before Load: Load edits the text, and an overwrite mode
    // left from an earlier row would change how this row's typing works.
    memo->SetReadOnly(false);
    memo->SetOverwrite(false);
    memo->SetOptions(row.options);
    memo->SetStaticFormat(row.staticFormat);
    Load(row.before);
    // Set after Load so a read-only row starts from its loaded text.
    memo->SetReadOnly(row.readOnly);
    for (const Key& k : row.keys) {
      // Typed text goes through keyClicks as Latin-1, so control characters such as "\x02" are not
      // used in typed steps; everything else is a single key click with its modifiers.
      if (k.text)
        QTest::keyClicks(memo.get(), QString::fromLatin1(k.text));
      else
        QTest::keyClick(memo.get(), static_cast<Qt::Key>(k.key), k.mods);
    }
    EXPECT_EQ(Show(*memo), row.after);
    // PendingSpaces holds the spaces that exist only as caret column beyond the line end; the
    // row's count checks that virtual space was taken or released as expected.
    EXPECT_EQ(static_cast<int>(memo->Core().PendingSpaces().size()), row.pending);
    // The core's own consistency check must pass after every row, not only the final state string.
    EXPECT_NO_THROW(memo->Core().CheckIntegrity());
  }
}

// With static format on, the \x02 code characters sit in the text but arrow keys step over them
// together with the neighbouring letter.
TEST_F(MemoInput, ArrowsCrossCodesAsIfTheyWereNotThere) {
  memo->SetStaticFormat(true);
  // Five positions in all: three letters and two codes.
  Load(
      "|a\x02"
      "b\x02"
      "c");
  for (int i = 0; i < 3; ++i) QTest::keyClick(memo.get(), Qt::Key_Right);
  // Three presses cover all five positions when codes are passed over.
  EXPECT_EQ(memo->SelStart(), 5);
  for (int i = 0; i < 3; ++i) QTest::keyClick(memo.get(), Qt::Key_Left);
  EXPECT_EQ(memo->SelStart(), 0);
  // Without PassOverCodes every code takes a press.
  memo->SetPassOverCodes(false);
  for (int i = 0; i < 3; ++i) QTest::keyClick(memo.get(), Qt::Key_Right);
  // Each code now costs a press of its own, so three presses stop at offset 3 instead of 5.
  EXPECT_EQ(memo->SelStart(), 3);
}

// Checks that PageDown and PageUp move the caret by the same number of lines the view scrolls, the
// page the vertical scroll bar uses.
TEST_F(MemoInput, PageDownTakesTheCaretWithTheView) {
  std::string text;
  // One hundred short paragraphs, enough to scroll many pages.
  for (int i = 0; i < 100; ++i) text += "line " + std::to_string(i) + "\r\n";
  memo->SetAllText(text);
  memo->SetSelStart(0);
  const std::int32_t lh = memo->LineHeight();
  // The visible lines (a partly shown one included) less one, as the
  // scroll bar's page.
  const std::int32_t page = (memo->viewport()->height() / lh + 1) - 1;
  // The scroll bar's own page step is the reference the key must agree with.
  memo->verticalScrollBar()->triggerAction(QAbstractSlider::SliderPageStepAdd);
  EXPECT_EQ(memo->TopOrigin(), page * lh);
  // Back to the top so the key starts from the same place the scroll bar did.
  memo->SetTopOrigin(0);
  QTest::keyClick(memo.get(), Qt::Key_PageDown);
  EXPECT_EQ(memo->SelLine(), page);
  // The view scrolled by the same page as the caret.
  EXPECT_EQ(memo->TopOrigin(), page * lh);
  const std::int32_t top = memo->TopOrigin();
  QTest::keyClick(memo.get(), Qt::Key_Down);
  EXPECT_EQ(memo->SelLine(), page + 1);
  // A Down press one line past the page may scroll further but never back.
  EXPECT_GE(memo->TopOrigin(), top);
  QTest::keyClick(memo.get(), Qt::Key_PageUp);
  EXPECT_EQ(memo->SelLine(), 1);
  QTest::keyClick(memo.get(), Qt::Key_PageDown, Qt::ShiftModifier);
  EXPECT_EQ(memo->SelLine(), page + 1);
  EXPECT_EQ(memo->SelLength(), memo->Core().LineStart(1) - memo->SelStart());
  // Called directly: a throw here fails the test.
  memo->Core().CheckIntegrity();
}

// A long text still formatting in the background: arrows, page keys and
// clicks format only up to the line they reach, and land where they would
// on the text formatted whole.
TEST_F(MemoInput, MovesAndClicksFormatOnlyUpToTheLineTheyReach) {
  // A fake clock and a dispatcher that is never run mean the background formatting never advances;
  // only the formatting a move triggers itself can happen.
  FakeClock clock;
  QueueDispatcher dispatcher;  // never served: no background slice runs
  memo->SetTimeSources(clock, dispatcher);
  // A reference memo of the same size and font that formats everything at once, giving the
  // positions the moves must reach on fully formatted text.
  TStyledMemo whole;
  whole.setFont(memo->font());
  whole.resize(memo->size());
  whole.show();
  whole.SetUpdateMode(TUpdateMode::umImmediate);
  std::string text;
  // Three thousand paragraphs, each long enough to wrap at this width, so the formatted text has
  // more than 6000 lines (asserted below).
  for (int i = 0; i < 3000; ++i)
    text += "paragraph " + std::to_string(i) + " is long enough to wrap in this window, twice\r\n";
  for (TStyledMemo* m : {memo.get(), &whole}) {
    m->SetWordWrap(true);
    m->SetAllText(text);
    m->SetSelStart(0);
  }
  TParagraphsList& L = memo->Core().Model().Paragraphs();
  // Before any move the last paragraph is still unformatted in the memo under test; each step
  // below keeps it that way.
  ASSERT_FALSE(L.GetPtr(2999).flags & kParFormatted);
  ASSERT_GT(whole.LineCount(), 6000);
  // Runs one action on both memos, requires the same selection in each, and checks the move
  // formatted only up to where it went, never to the last paragraph.
  auto both = [&](auto&& act) {
    act(*memo);
    act(whole);
    EXPECT_EQ(memo->SelStart(), whole.SelStart());
    EXPECT_EQ(memo->SelLength(), whole.SelLength());
    EXPECT_FALSE(L.GetPtr(2999).flags & kParFormatted);
  };
  for (int i = 0; i < 3; ++i) both([](TStyledMemo& m) { QTest::keyClick(&m, Qt::Key_Down); });
  both([](TStyledMemo& m) { QTest::keyClick(&m, Qt::Key_PageDown); });
  both([](TStyledMemo& m) { QTest::keyClick(&m, Qt::Key_PageDown, Qt::ShiftModifier); });
  both([](TStyledMemo& m) { QTest::keyClick(&m, Qt::Key_Up); });
  const std::int32_t lh = memo->LineHeight();
  both([&](TStyledMemo& m) {
    // Clicks in the middle of the fifth visible row (row 4 counting from 0).
    QTest::mouseClick(m.viewport(), Qt::LeftButton, Qt::NoModifier, QPoint(40, 4 * lh + lh / 2));
  });
  // Far down, past lines formatted so far: the caret's paragraph is reached
  // in order, the text after it is left to the background.
  both([](TStyledMemo& m) {
    // Jumps to three characters into paragraph 1500, far beyond what earlier moves formatted, and
    // then moves down from there.
    m.SetSelStart(m.Core().Model().Paragraphs().GetPtr(1500).start + 3);
    QTest::keyClick(&m, Qt::Key_Down);
  });
  memo->Core().CheckIntegrity();
  // The format thread posts to the local dispatcher: the memo goes first.
  memo.reset();
}

// A display-only memo treats navigation keys as scrolling only, ignores typing, and offers nothing
// to copy.
TEST_F(MemoInput, DisplayOnlyKeysOnlyScroll) {
  std::string text;
  // Lines of 80 characters, wider than the viewport, so End has something to scroll horizontally.
  for (int i = 0; i < 100; ++i) text += std::string(80, 'x') + "\r\n";
  memo->SetAllText(text);
  memo->SetDisplayOnly(true);
  QTest::keyClick(memo.get(), Qt::Key_End);
  // End scrolls sideways to the line end but leaves the vertical position alone.
  EXPECT_GT(memo->Core().Model().LeftOrigin, 0);
  EXPECT_EQ(memo->TopOrigin(), 0);
  QTest::keyClick(memo.get(), Qt::Key_Home);
  EXPECT_EQ(memo->Core().Model().LeftOrigin, 0);
  // A page of whole lines, as the scroll bar's page.
  QTest::keyClick(memo.get(), Qt::Key_PageDown);
  const int lh = memo->LineHeight();
  // The page is whole lines only: viewport height divided by line height, rounded down, times line
  // height.
  EXPECT_EQ(memo->TopOrigin(), memo->viewport()->height() / lh * lh);
  QTest::keyClick(memo.get(), Qt::Key_End, Qt::ControlModifier);
  // Ctrl+End scrolls to the bottom, the vertical scroll bar's maximum.
  EXPECT_EQ(memo->TopOrigin(), memo->verticalScrollBar()->maximum());
  QTest::keyClick(memo.get(), Qt::Key_PageUp, Qt::ControlModifier);
  EXPECT_EQ(memo->TopOrigin(), 0);
  QTest::keyClicks(memo.get(), "abc");
  // Typed characters are dropped and the caret does not move.
  EXPECT_EQ(memo->GetText(), text);
  EXPECT_EQ(memo->SelStart(), 0);
  // Nothing to copy in a display-only memo, whatever is selected.
  QApplication::clipboard()->setText("before");
  memo->SelectAll();
  QTest::keyClick(memo.get(), Qt::Key_C, Qt::ControlModifier);
  QTest::keyClick(memo.get(), Qt::Key_Insert, Qt::ControlModifier);
  // Ctrl+C and Ctrl+Insert both leave the clipboard as set above.
  EXPECT_EQ(QApplication::clipboard()->text().toStdString(), "before");
  EXPECT_FALSE(memo->CanCopy());
}

// The Insert key toggles overwrite mode and tells OnStyleChange once per toggle.
TEST_F(MemoInput, InsertKeyTogglesOverwriteAndTellsTheStyleListener) {
  int styleChanges = 0;
  memo->OnStyleChange = [&](TStyledMemo&) { ++styleChanges; };
  QTest::keyClick(memo.get(), Qt::Key_Insert);
  EXPECT_TRUE(memo->Overwrite());
  EXPECT_EQ(styleChanges, 1);
  QTest::keyClick(memo.get(), Qt::Key_Insert);
  EXPECT_FALSE(memo->Overwrite());
}

// Ctrl+B, which wraps a selection in formatting codes when static format is on, changes nothing
// while hot keys are off or the memo is read-only.
TEST_F(MemoInput, HotKeysOffOrReadOnlyLeaveTheTextAlone) {
  memo->SetStaticFormat(true);
  Load("^ab|");
  memo->SetEnableHotKeys(false);
  QTest::keyClick(memo.get(), Qt::Key_B, Qt::ControlModifier);
  EXPECT_EQ(memo->GetText(), "ab");
  memo->SetEnableHotKeys(true);
  memo->SetReadOnly(true);
  QTest::keyClick(memo.get(), Qt::Key_B, Qt::ControlModifier);
  EXPECT_EQ(memo->GetText(), "ab");
}

// With WantTabs off the memo does not take the Tab key, so no tab character is inserted.
TEST_F(MemoInput, WantTabsOffPassesTabOn) {
  memo->SetWantTabs(false);
  Load("a|");
  QTest::keyClick(memo.get(), Qt::Key_Tab);
  EXPECT_EQ(memo->GetText(), "a");
}

// ---------------------------------------------------------------------------
// Clipboard

TEST_F(MemoInput, ClipboardRoundTripKeepsTextAndCodes) {
  memo->SetStaticFormat(true);
  // Selects from the start up to the "z" that follows "y": five positions, two of them codes.
  Load(
      "^x\x02"
      "b\x02"
      "y|z");
  QTest::keyClick(memo.get(), Qt::Key_C, Qt::ControlModifier);
  const QMimeData* clip = QApplication::clipboard()->mimeData();
  ASSERT_NE(clip, nullptr);
  EXPECT_EQ(clip->text().toStdString(),
            "x\x02"
            "b\x02"
            "y");
  // An ordinary selection is not marked as a column block on the clipboard.
  EXPECT_FALSE(clip->hasFormat(TStyledMemo::RegisterBlockClipboardFormat()));
  QTest::keyClick(memo.get(), Qt::Key_End);
  // End moves to the end of the single line, so the paste appends after "z".
  QTest::keyClick(memo.get(), Qt::Key_V, Qt::ControlModifier);
  EXPECT_EQ(memo->GetText(),
            "x\x02"
            "b\x02"
            "yzx\x02"
            "b\x02"
            "y");
  // With smoPlainClipboard the codes stay behind.
  memo->SetOptions(kDefaultMemoOptions | smoPlainClipboard);
  memo->SelectAll();
  QTest::keyClick(memo.get(), Qt::Key_X, Qt::ControlModifier);
  EXPECT_EQ(QApplication::clipboard()->text().toStdString(), "xbyzxby");
  EXPECT_EQ(memo->GetText(), "");
  // One undo step per paste and per cut.
  memo->Undo();
  EXPECT_EQ(memo->GetText(),
            "x\x02"
            "b\x02"
            "yzx\x02"
            "b\x02"
            "y");
  memo->Undo();
  EXPECT_EQ(memo->GetText(),
            "x\x02"
            "b\x02"
            "yz");
  memo->Core().CheckIntegrity();
}

// With an empty selection, every way of cutting leaves the text, the clipboard and the undo
// history as they were, even while the caret sits in virtual space.
TEST_F(MemoInput, CuttingNothingLeavesTextAndClipboardAlone) {
  // Without smoWrapCaret, Right at a line end stays on the line; with smoKeepColumnPos it goes
  // past the end into virtual space.
  memo->SetOptions((kDefaultMemoOptions & ~smoWrapCaret) | smoKeepColumnPos);
  Load("ab|\ncd");
  // The caret beyond the line's end: two pending spaces.
  QTest::keyClick(memo.get(), Qt::Key_Right);
  QTest::keyClick(memo.get(), Qt::Key_Right);
  ASSERT_EQ(memo->Core().PendingSpaces(), "  ");
  QApplication::clipboard()->setText("kept");
  // The unary plus turns each capture-less lambda into a plain function pointer, so the braced
  // list has a single element type to loop over.
  for (auto cut :
       {+[](TStyledMemo& m) { m.CutToClipboard(); },
        +[](TStyledMemo& m) { QTest::keyClick(&m, Qt::Key_X, Qt::ControlModifier); },
        +[](TStyledMemo& m) { QTest::keyClick(&m, Qt::Key_Delete, Qt::ShiftModifier); }}) {
    cut(*memo);
    EXPECT_EQ(memo->GetText(), "ab\r\ncd");
    EXPECT_EQ(QApplication::clipboard()->text().toStdString(), "kept");
    // Not even an empty undo step is recorded.
    EXPECT_FALSE(memo->CanUndo());
  }
}

// LF, CR and CRLF in pasted text each become one paragraph break.
TEST_F(MemoInput, PasteTurnsAnyLineBreakIntoParagraphs) {
  Load("|");
  QApplication::clipboard()->setText("a\nb\rc\r\nd");
  // Shift+Insert is the paste key here.
  QTest::keyClick(memo.get(), Qt::Key_Insert, Qt::ShiftModifier);
  EXPECT_EQ(memo->GetText(), "a\r\nb\r\nc\r\nd");
  memo->Core().CheckIntegrity();
}

// Puts text on the clipboard with a column block marker of the given value
// (2 marks a block).
void SetMarkedClipboard(const char* text, char marker) {
  auto mime = std::make_unique<QMimeData>();
  mime->setText(text);
  mime->setData(TStyledMemo::RegisterBlockClipboardFormat(), QByteArray(1, marker));
  QApplication::clipboard()->setMimeData(mime.release());
}

// Column blocks: made with Shift+Alt and the arrows, copied with a marker byte, cut column-wise
// and pasted back as rows at the caret's column, with undo and the cases where the marker is
// ignored.
TEST_F(MemoInput, ColumnBlockRoundTripsThroughTheClipboard) {
  memo->SetOptions(kDefaultMemoOptions | smoBlockSelection);
  Load("|abcd\nefgh\nijkl\nm");
  // Shift+Alt with arrows makes the block.
  for (int key : {Qt::Key_Right, Qt::Key_Right, Qt::Key_Down, Qt::Key_Down})
    QTest::keyClick(memo.get(), static_cast<Qt::Key>(key), Qt::ShiftModifier | Qt::AltModifier);
  ASSERT_TRUE(memo->BlockSelected());
  QTest::keyClick(memo.get(), Qt::Key_Insert, Qt::ControlModifier);
  const QMimeData* clip = QApplication::clipboard()->mimeData();
  ASSERT_NE(clip, nullptr);
  // Each row of the block is followed by a paragraph break, the last one too.
  EXPECT_EQ(clip->text().toStdString(), "ab\r\nef\r\nij\r\n");
  EXPECT_EQ(clip->data(TStyledMemo::RegisterBlockClipboardFormat()), QByteArray(1, 2));
  // Cut takes the rows out, paste at another column puts them back as rows,
  // padding the short last line.
  QTest::keyClick(memo.get(), Qt::Key_Delete, Qt::ShiftModifier);
  // Shift+Delete cuts only the two columns from each of the three rows.
  EXPECT_EQ(memo->GetText(), "cd\r\ngh\r\nkl\r\nm");
  // Puts the caret before "d", column 1 of the first row.
  memo->SetSelStart(memo->GetText().find('d'));
  QTest::keyClick(memo.get(), Qt::Key_V, Qt::ControlModifier);
  // The rows land in column 1 of three consecutive lines: "c"+"ab"+"d", "g"+"ef"+"h",
  // "k"+"ij"+"l".
  EXPECT_EQ(memo->GetText(), "cabd\r\ngefh\r\nkijl\r\nm");
  memo->Core().CheckIntegrity();
  // Two undo steps: the paste, then the cut.
  memo->Undo();
  EXPECT_EQ(memo->GetText(), "cd\r\ngh\r\nkl\r\nm");
  memo->Undo();
  EXPECT_EQ(memo->GetText(), "abcd\r\nefgh\r\nijkl\r\nm");
  // Without the option a marked text pastes as plain text.
  memo->SetOptions(kDefaultMemoOptions);
  memo->SetSelStart(0);
  memo->PasteFromClipboard();
  // Without smoBlockSelection the same clipboard inserts its text as is, trailing break included,
  // at offset 0.
  EXPECT_EQ(memo->GetText(), "ab\r\nef\r\nij\r\nabcd\r\nefgh\r\nijkl\r\nm");
  // A marker of another value is no block.
  memo->SetOptions(kDefaultMemoOptions | smoBlockSelection);
  SetMarkedClipboard("1\r\n2\r\n", 3);
  memo->SetAllText("ab\r\ncd");
  memo->SetSelStart(1);
  memo->PasteFromClipboard();
  // A marker byte of 3 is not read as a block, so the text is inserted plainly after "a".
  EXPECT_EQ(memo->GetText(), "a1\r\n2\r\nb\r\ncd");
  memo->Core().CheckIntegrity();
  // A block pastes as rows into a wrapped memo too (only making a block
  // needs the wrapping off).
  memo->SetWordWrap(true);
  SetMarkedClipboard("1\r\n2\r\n3\r\n", 2);
  memo->SetAllText("abc\r\nd");
  memo->SetSelStart(2);
  memo->PasteFromClipboard();
  // Rows land at column 2: "ab1c"; "d" is shorter, so it is padded with a space before "2"; and
  // the third row becomes a new line "  3" padded to column 2.
  EXPECT_EQ(memo->GetText(), "ab1c\r\nd 2\r\n  3");
  memo->Core().CheckIntegrity();
}

// With blocks kept and not overwritten, a paste goes in at the caret and the selection survives
// beside it as a kept block.
TEST_F(MemoInput, NoOverwriteBlocksPasteKeepsTheSelection) {
  memo->SetOptions(kDefaultMemoOptions | smoNoOverwriteBlocks | smoPersistentBlocks);
  QApplication::clipboard()->setText("X");
  Load("ab|c^d");
  QTest::keyClick(memo.get(), Qt::Key_V, Qt::ControlModifier);
  // Before: caret at 2 and anchor at 3 around "c"; after: "X" inserted at 2, caret after it, and
  // "c" kept as a block.
  EXPECT_EQ(Show(*memo), "abX|[c]d");
}

// ---------------------------------------------------------------------------
// Mouse

QPoint PointOf(TStyledMemo& memo, std::int32_t pos) {
  const std::int32_t keep = memo.SelStart();
  const std::int32_t keepLength = memo.SelLength();
  memo.Core().BeginMouseOperation();
  memo.Core().SetSelection(pos, pos);
  const TMemoPoint p = memo.CaretPos();
  // keep + keepLength is the old anchor and keep the old caret, so the previous selection is set
  // back from both of its ends.
  memo.Core().SetSelection(keep + keepLength, keep);
  memo.Core().EndMouseOperation();
  return QPoint(p.x + 1, p.y + memo.LineHeight() / 2);
}

// Plain click, Shift+click, double click with and without smoLargeWordSelect, and a click below
// the last line.
TEST_F(MemoInput, ClicksDoubleClicksAndShiftClicks) {
  memo->SetAllText("alpha beta, gamma\r\nsecond line");
  QWidget* vp = memo->viewport();
  int afterDown = 0;
  memo->OnAfterMouseDown = [&](TStyledMemo&, QMouseEvent&) { ++afterDown; };
  QTest::mouseClick(vp, Qt::LeftButton, Qt::NoModifier, PointOf(*memo, 2));
  EXPECT_EQ(Show(*memo), "al|pha beta, gamma\nsecond line");
  // OnAfterMouseDown fires once for a single click.
  EXPECT_EQ(afterDown, 1);
  QTest::mouseClick(vp, Qt::LeftButton, Qt::ShiftModifier, PointOf(*memo, 8));
  // Shift+click extends from the anchor at 2 to the clicked offset 8.
  EXPECT_EQ(Show(*memo), "al^pha be|ta, gamma\nsecond line");
  QTest::mouseDClick(vp, Qt::LeftButton, Qt::NoModifier, PointOf(*memo, 7));
  // A double click inside "beta" selects just the word, offsets 6 to 10.
  EXPECT_EQ(Show(*memo), "alpha ^beta|, gamma\nsecond line");
  memo->SetOptions(kDefaultMemoOptions | smoLargeWordSelect);
  QTest::mouseDClick(vp, Qt::LeftButton, Qt::NoModifier, PointOf(*memo, 7));
  // With smoLargeWordSelect the word takes the following ", " as well, up to the start of "gamma".
  EXPECT_EQ(Show(*memo), "alpha ^beta, |gamma\nsecond line");
  // Below the text: the text's end.
  QTest::mouseClick(vp, Qt::LeftButton, Qt::NoModifier, QPoint(5, vp->height() - 2));
  // A click under the text puts the caret at the very end, CharCount.
  EXPECT_EQ(memo->SelStart(), memo->CharCount());
  memo->Core().CheckIntegrity();
}

// One mouse action fires OnSelMove once even when it changes caret and pending spaces together,
// and an exception from the handler does not stop later notifications.
TEST_F(MemoInput, AMouseActionMovesTheSelectionOnce) {
  memo->SetOptions(kDefaultMemoOptions | smoKeepColumnPos);
  memo->SetAllText("alpha beta\r\nx");
  QWidget* vp = memo->viewport();
  // Beyond the short line's end: caret and pending spaces change together.
  const QPoint far(vp->width() - 20, PointOf(*memo, 13).y());
  const QPoint word = PointOf(*memo, 7);
  const QPoint first = PointOf(*memo, 1);
  int moves = 0;
  memo->OnSelMove = [&](TStyledMemo&) { ++moves; };
  QTest::mousePress(vp, Qt::LeftButton, Qt::NoModifier, far);
  EXPECT_EQ(moves, 1);
  EXPECT_FALSE(memo->Core().PendingSpaces().empty());
  QTest::mouseRelease(vp, Qt::LeftButton, Qt::NoModifier, far);
  moves = 0;
  QTest::mouseDClick(vp, Qt::LeftButton, Qt::NoModifier, word);
  EXPECT_EQ(memo->SelText(), "beta");
  // A double click may report the second press and then the word selection, but no more.
  EXPECT_LE(moves, 2);  // the press of the second click, then the word
  // A handler that throws in the middle of a mouse action leaves the memo
  // telling of later moves.
  memo->OnSelMove = [&](TStyledMemo&) {
    ++moves;
    throw Exception("handler failed");
  };
  QTest::mouseClick(vp, Qt::LeftButton, Qt::NoModifier, first);
  // The exception surfaced through OnError; clearing the list keeps the fixture destructor from
  // failing the test.
  ASSERT_FALSE(errors.empty());
  errors.clear();
  moves = 0;
  memo->OnSelMove = [&](TStyledMemo&) { ++moves; };
  memo->SetSelStart(3);
  // A plain SetSelStart after the failed action still reports exactly one move.
  EXPECT_EQ(moves, 1);
}

// Clicking in the left margin selects a whole paragraph, break included, unless smoNoLineSelection
// is set.
TEST_F(MemoInput, TheMarginSelectsWholeLines) {
  memo->SetLeftMargin(20);
  memo->SetAllText("first\r\nsecond\r\nthird");
  const std::int32_t lh = memo->LineHeight();
  const QPoint margin(3, lh + lh / 2);
  // A hover in the margin of the second line, sent directly so no button is held.
  QMouseEvent hover(QEvent::MouseMove, margin, memo->viewport()->mapToGlobal(margin), Qt::NoButton,
                    Qt::NoButton, Qt::NoModifier);
  QApplication::sendEvent(memo->viewport(), &hover);
  // The margin shows a bitmap cursor instead of one of Qt's standard shapes.
  EXPECT_EQ(memo->viewport()->cursor().shape(), Qt::BitmapCursor);
  QTest::mouseClick(memo->viewport(), Qt::LeftButton, Qt::NoModifier, QPoint(3, lh + lh / 2));
  EXPECT_EQ(memo->SelText(), "second\r\n");
  memo->SetOptions(kDefaultMemoOptions | smoNoLineSelection);
  QTest::mouseClick(memo->viewport(), Qt::LeftButton, Qt::NoModifier, QPoint(3, lh + lh / 2));
  // With smoNoLineSelection the same click leaves nothing selected.
  EXPECT_EQ(memo->SelLength(), 0);
}

// An Alt drag in a memo with smoBlockSelection selects a rectangle of columns across rows; Delete
// then removes just those columns.
TEST_F(MemoInput, AltDragMakesAColumnBlock) {
  memo->SetOptions(kDefaultMemoOptions | smoBlockSelection);
  memo->SetAllText("abcd\r\nefgh\r\nijkl");
  QWidget* vp = memo->viewport();
  const QPoint from = PointOf(*memo, 1);
  // Each line is four letters plus "\r\n", six positions, so offset 12 starts row 2 and 12 + 3 is
  // column 3 there.
  const QPoint to = PointOf(*memo, 12 + 3);  // row 2, column 3
  QTest::mousePress(vp, Qt::LeftButton, Qt::AltModifier, from);
  QTest::mouseMove(vp, to);
  // Sent by hand so the move carries the held left button and Alt, which the memo needs in order
  // to treat it as a drag.
  QMouseEvent move(QEvent::MouseMove, to, vp->mapToGlobal(to), Qt::NoButton, Qt::LeftButton,
                   Qt::AltModifier);
  QApplication::sendEvent(vp, &move);
  QTest::mouseRelease(vp, Qt::LeftButton, Qt::AltModifier, to);
  ASSERT_TRUE(memo->BlockSelected());
  // Columns 1 to 3 of rows 0 to 2, each row followed by a break.
  EXPECT_EQ(memo->SelText(), "bc\r\nfg\r\njk\r\n");
  QTest::keyClick(memo.get(), Qt::Key_Delete);
  EXPECT_EQ(memo->GetText(), "ad\r\neh\r\nil");
  memo->Core().CheckIntegrity();
}

// One press, one move with the left button held, one release; mods go on the move and release
// only, where they choose between moving and copying a dragged selection.
void Drag(QWidget* vp, QPoint from, QPoint to, Qt::KeyboardModifiers mods) {
  QTest::mousePress(vp, Qt::LeftButton, Qt::NoModifier, from);
  QMouseEvent move(QEvent::MouseMove, to, vp->mapToGlobal(to), Qt::NoButton, Qt::LeftButton, mods);
  QApplication::sendEvent(vp, &move);
  QTest::mouseRelease(vp, Qt::LeftButton, mods, to);
}

// Dragging from inside the selection moves it, or copies it with Ctrl; a drop inside the selection
// only places the caret; Escape cancels; smoNoDragnDrop turns the press into a new selection.
TEST_F(MemoInput, DraggingTheSelectionMovesOrCopiesIt) {
  memo->SetAllText("one two three");
  QWidget* vp = memo->viewport();
  memo->SetSelStart(4);
  memo->SetSelLength(4);  // "two "
  // "two " (offsets 4 to 8) is dragged to the end, offset 13.
  Drag(vp, PointOf(*memo, 5), PointOf(*memo, 13), Qt::NoModifier);
  // The moved text stays selected with the caret after it; "one three" is what is left in front.
  EXPECT_EQ(Show(*memo), "one three^two |");
  memo->Undo();
  EXPECT_EQ(memo->GetText(), "one two three");
  // With Ctrl the text is copied.
  memo->SetSelStart(0);
  memo->SetSelLength(4);
  Drag(vp, PointOf(*memo, 1), PointOf(*memo, 13), Qt::ControlModifier);
  // With Ctrl the text stays in place and a copy of "one " is added at the end and selected.
  EXPECT_EQ(Show(*memo), "one two three^one |");
  // A drop inside the selection only moves the caret.
  memo->SetSelStart(0);
  memo->SetSelLength(3);
  Drag(vp, PointOf(*memo, 1), PointOf(*memo, 2), Qt::NoModifier);
  // Dropping at offset 2, inside "one", moves nothing and leaves just a caret there.
  EXPECT_EQ(Show(*memo), "on|e two threeone ");
  // Escape drops the drag: nothing moves.
  memo->SetSelStart(0);
  memo->SetSelLength(3);
  const QPoint to = PointOf(*memo, 10);
  QTest::mousePress(vp, Qt::LeftButton, Qt::NoModifier, PointOf(*memo, 1));
  QMouseEvent drag(QEvent::MouseMove, to, vp->mapToGlobal(to), Qt::NoButton, Qt::LeftButton,
                   Qt::NoModifier);
  QApplication::sendEvent(vp, &drag);
  // DropPos shows where the text would land while the drag is going on.
  EXPECT_EQ(memo->DropPos(), 10);
  QTest::keyClick(memo.get(), Qt::Key_Escape);
  QTest::mouseRelease(vp, Qt::LeftButton, Qt::NoModifier, to);
  // After Escape the selection is as it was, caret at 0 and anchor at 3, and DropPos is back to
  // -1.
  EXPECT_EQ(Show(*memo), "|one^ two threeone ");
  EXPECT_EQ(memo->DropPos(), -1);
  // smoNoDragnDrop: the press starts a new selection instead.
  memo->SetOptions(kDefaultMemoOptions | smoNoDragnDrop);
  memo->SetSelStart(0);
  memo->SetSelLength(3);
  Drag(vp, PointOf(*memo, 1), PointOf(*memo, 5), Qt::NoModifier);
  EXPECT_EQ(memo->GetText(), "one two threeone ");
  // With drag and drop off, the press at 1 and release at 5 select that range instead.
  EXPECT_EQ(Show(*memo), "o^ne t|wo threeone ");
  memo->Core().CheckIntegrity();
}

// Drops from outside: accepted on entry, DropPos follows the drag and is reset on leave, the
// dropped text is inserted and selected as one undo step, a marked block lands as rows, and
// entries are refused with smoNoDragnDrop or read-only.
TEST_F(MemoInput, DropsFromOtherProgramsAndMemos) {
  memo->SetAllText("abc");
  QWidget* vp = memo->viewport();
  QMimeData mime;
  mime.setText("XY\nZ");
  const QPoint at = PointOf(*memo, 1);
  QDragEnterEvent enter(at, Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(vp, &enter);
  // The memo accepts a text drag on entry.
  EXPECT_TRUE(enter.isAccepted());
  QDragMoveEvent over(at, Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(vp, &over);
  EXPECT_EQ(memo->DropPos(), 1);
  QDragLeaveEvent leave;
  QApplication::sendEvent(vp, &leave);
  EXPECT_EQ(memo->DropPos(), -1);
  EXPECT_EQ(memo->GetText(), "abc");
  // The same entry event is sent again so the drop that follows has a drag in progress.
  QApplication::sendEvent(vp, &enter);
  QDropEvent drop(QPointF(at), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(vp, &drop);
  // The dropped text is selected, anchor before it and caret after.
  EXPECT_EQ(Show(*memo), "a^XY\nZ|bc");
  memo->Undo();
  EXPECT_EQ(memo->GetText(), "abc");
  // A column block dropped from another memo lands as rows.
  memo->SetOptions(kDefaultMemoOptions | smoBlockSelection);
  memo->SetAllText("abc\r\ndef");
  QMimeData block;
  block.setText("1\r\n2\r\n");
  block.setData(TStyledMemo::RegisterBlockClipboardFormat(), QByteArray(1, 2));
  QDragEnterEvent enterBlock(PointOf(*memo, 1), Qt::CopyAction, &block, Qt::LeftButton,
                             Qt::NoModifier);
  QApplication::sendEvent(vp, &enterBlock);
  QDropEvent dropBlock(QPointF(PointOf(*memo, 1)), Qt::CopyAction, &block, Qt::LeftButton,
                       Qt::NoModifier);
  QApplication::sendEvent(vp, &dropBlock);
  // Rows "1" and "2" go into column 1 of the two lines.
  EXPECT_EQ(memo->GetText(), "a1bc\r\nd2ef");
  // No drops with smoNoDragnDrop or read-only.
  memo->SetOptions(kDefaultMemoOptions | smoNoDragnDrop);
  QDragEnterEvent refused(at, Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(vp, &refused);
  EXPECT_FALSE(refused.isAccepted());
  memo->SetOptions(kDefaultMemoOptions);
  memo->SetReadOnly(true);
  QDragEnterEvent refusedReadOnly(at, Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(vp, &refusedReadOnly);
  EXPECT_FALSE(refusedReadOnly.isAccepted());
  QDropEvent dropReadOnly(QPointF(at), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(vp, &dropReadOnly);
  // The drop event on a read-only memo leaves the text as it was.
  EXPECT_EQ(memo->GetText(), "a1bc\r\nd2ef");
  memo->Core().CheckIntegrity();
}

// Dragging a selection below the viewport starts auto-scrolling; each timer tick scrolls and
// extends the selection while the anchor stays put.
TEST_F(MemoInput, SelectingBeyondTheBottomScrollsByTheTimer) {
  std::string text;
  for (int i = 0; i < 60; ++i) text += "line\r\n";
  memo->SetAllText(text);
  QWidget* vp = memo->viewport();
  QTest::mousePress(vp, Qt::LeftButton, Qt::NoModifier, QPoint(2, 2));
  // Forty pixels below the viewport's bottom edge, with the left button held as sent below.
  const QPoint below(20, vp->height() + 40);
  QMouseEvent move(QEvent::MouseMove, below, vp->mapToGlobal(below), Qt::NoButton, Qt::LeftButton,
                   Qt::NoModifier);
  QApplication::sendEvent(vp, &move);
  ASSERT_TRUE(memo->AutoScrolling());
  const std::int32_t line = memo->SelLine();
  // The ticks are called directly instead of waiting for the timer.
  memo->AutoScrollTick();
  memo->AutoScrollTick();
  // Two ticks scroll two lines.
  EXPECT_EQ(memo->TopOrigin(), 2 * memo->LineHeight());
  EXPECT_GT(memo->SelLine(), line);
  // SelStart plus SelLength is the anchor, still at offset 0 where the press was.
  EXPECT_EQ(memo->SelStart() + memo->SelLength(), 0);  // the anchor stays
  QTest::mouseRelease(vp, Qt::LeftButton, Qt::NoModifier, below);
  EXPECT_FALSE(memo->AutoScrolling());
  memo->Core().CheckIntegrity();
}

// The wheel scrolls factor lines per 120-unit notch at once, adds up partial notches, and stops at
// the top.
TEST_F(MemoInput, WheelScrollsByTheFactor) {
  std::string text;
  for (int i = 0; i < 60; ++i) text += "line\r\n";
  memo->SetAllText(text);
  FakeClock clock;
  QueueDispatcher dispatcher;
  // Declared after the clock and dispatcher, so it is destroyed before them.
  const MemoGoesFirst memoFirst(memo);
  memo->SetTimeSources(clock, dispatcher);
  memo->SetMouseWheelFactor(5);
  const QPointF at(10, 10);
  QWheelEvent down(at, memo->viewport()->mapToGlobal(at), QPoint(), QPoint(0, -120), Qt::NoButton,
                   Qt::NoModifier, Qt::NoScrollPhase, false);
  const std::int64_t before = clock.nowMs();
  QApplication::sendEvent(memo->viewport(), &down);
  EXPECT_EQ(memo->TopLine(), 5);
  EXPECT_EQ(memo->verticalScrollBar()->value(), memo->TopOrigin());
  // The fake clock did not move, so the scroll was applied at once.
  EXPECT_EQ(clock.nowMs(), before);  // at once, not animated
  // Half notches add up.
  QWheelEvent half(at, memo->viewport()->mapToGlobal(at), QPoint(), QPoint(0, 12), Qt::NoButton,
                   Qt::NoModifier, Qt::NoScrollPhase, false);
  QApplication::sendEvent(memo->viewport(), &half);
  // The first half line is held back, so the top line is still 5.
  EXPECT_EQ(memo->TopLine(), 5);
  QApplication::sendEvent(memo->viewport(), &half);
  EXPECT_EQ(memo->TopLine(), 4);
  // At the top it stops.
  memo->SetMouseWheelFactor(50);
  QApplication::sendEvent(memo->viewport(), &half);
  QApplication::sendEvent(memo->viewport(), &half);
  EXPECT_EQ(memo->TopLine(), 0);
}

// Clicking inside a region bounded by a start/stop key pair reports the region's context and its
// bounds through OnContext.
TEST_F(MemoInput, ContextUnderTheMouseIsReported) {
  memo->StartStopKeys().AddStartStopKey("<", ">", false, -1, -1, 0, 42, 0, 0);
  // ResetFormat is needed before the new key pair affects the text set next.
  memo->ResetFormat();
  memo->SetAllText("ab <cd> ef");
  std::int32_t context = 0, start = -1, stop = -1;
  memo->OnContext = [&](TStyledMemo&, std::int32_t c, std::int32_t a, std::int32_t b) {
    context = c;
    start = a;
    stop = b;
  };
  QTest::mouseClick(memo->viewport(), Qt::LeftButton, Qt::NoModifier, PointOf(*memo, 5));
  EXPECT_EQ(context, 42);
  // "<" is at offset 3, so the region's state starts at 4.
  EXPECT_EQ(start, 4);  // the region's state starts after its start key
  // ">" is at offset 6, so the state ends at 7.
  EXPECT_EQ(stop, 7);   // and ends after its stop key
  context = 0;
  QTest::mouseClick(memo->viewport(), Qt::LeftButton, Qt::NoModifier, PointOf(*memo, 1));
  // Outside the region the reported context is not 42; it was reset to 0 before the click so a
  // stale value cannot pass.
  EXPECT_EQ(context, 0);
}

// ---------------------------------------------------------------------------
// Popup menu

TEST_F(MemoInput, PopupItemsFollowTheStateAndAct) {
  QMenu& menu = memo->InternalPopupMenu();
  std::vector<std::string> texts;
  for (QAction* a : menu.actions())
    texts.push_back(a->isSeparator() ? "-" : a->text().toStdString());
  EXPECT_EQ(texts, (std::vector<std::string>{"&Undo", "&Redo", "-", "Cu&t", "&Copy", "&Paste", "-",
                                             "&Select all"}));
  // Finds an item by the integer stored in its data; nullptr when no item has that tag.
  auto item = [&](int tag) {
    for (QAction* a : menu.actions())
      if (a->data().toInt() == tag) return a;
    return static_cast<QAction*>(nullptr);
  };
  QMenu* seen = nullptr;
  memo->OnInternalPopup = [&](TStyledMemo&, QMenu& m) { seen = &m; };
  // A memo the user may not edit, with something to undo and to redo (a
  // window fills it from code): no item changes its text; Copy and Select
  // all still work.
  struct Lock {
    const char* name;
    bool readOnly, displayOnly;
  };
  for (const Lock& lock : {Lock{"read-only", true, false}, Lock{"display-only", false, true},
                           Lock{"both", true, true}}) {
    // Each lock is checked from a fresh state inside the same test.
    SCOPED_TRACE(lock.name);
    Load("|");
    for (const char* line : {"one", "\r\ntwo", "\r\nthree"}) {
      // Moving the caret between insertions keeps them as separate undo steps.
      memo->SetSelStart(memo->CharCount());  // each a step of its own
      memo->SetSelText(line);
    }
    memo->Undo();  // leaves a redo step
    ASSERT_TRUE(memo->CanUndo());
    ASSERT_TRUE(memo->CanRedo());
    const std::string text = memo->GetText();
    memo->SetSelStart(0);
    memo->SetSelLength(3);
    QApplication::clipboard()->setText("clip");
    // The lock is applied only after the setup, which itself edits the text.
    memo->SetReadOnly(lock.readOnly);
    memo->SetDisplayOnly(lock.displayOnly);
    // Passing the menu itself prepares it as if it were opening, updating which items are enabled
    // and calling OnInternalPopup.
    memo->InternalPopupClick(&menu);
    EXPECT_EQ(seen, &menu);
    // Tags 100, 101, 102 and 104 are the items the rest of this test shows undoing, redoing,
    // cutting and pasting; each must be disabled and change nothing.
    for (int tag : {100, 101, 102, 104}) {
      SCOPED_TRACE(tag);
      EXPECT_FALSE(item(tag)->isEnabled());
      item(tag)->trigger();
      EXPECT_EQ(memo->GetText(), text);
      // Qt drops the trigger of a disabled item; reached anyway (a stale
      // menu), the memo itself refuses it.
      memo->InternalPopupClick(item(tag));
      EXPECT_EQ(memo->GetText(), text);
    }
    EXPECT_TRUE(item(103)->isEnabled());
    EXPECT_TRUE(item(105)->isEnabled());
    item(105)->trigger();
    // Tag 105 selects all even under the lock.
    EXPECT_EQ(memo->SelText(), text);
    item(103)->trigger();
    // Tag 103 copies the selection, here the whole text, to the clipboard.
    EXPECT_EQ(QApplication::clipboard()->text().toStdString(), text);
    // Unlocked again so the next lock's Load can edit the text.
    memo->SetReadOnly(false);
    memo->SetDisplayOnly(false);
  }
  QApplication::clipboard()->setText("clip");
  Load("ab^cd|");
  memo->InternalPopupClick(&menu);
  EXPECT_TRUE(item(102)->isEnabled());
  EXPECT_TRUE(item(104)->isEnabled());
  // The cut removes "cd" and puts it on the clipboard.
  memo->InternalPopupClick(item(102));
  EXPECT_EQ(memo->GetText(), "ab");
  EXPECT_EQ(QApplication::clipboard()->text().toStdString(), "cd");
  memo->InternalPopupClick(&menu);
  EXPECT_TRUE(item(100)->isEnabled());
  // After the cut there is something to undo and nothing to redo.
  EXPECT_FALSE(item(101)->isEnabled());
  memo->InternalPopupClick(item(100));
  EXPECT_EQ(memo->GetText(), "abcd");
  memo->InternalPopupClick(item(101));
  EXPECT_EQ(memo->GetText(), "ab");
  // Pasting "cd" back at the caret.
  memo->InternalPopupClick(item(104));
  EXPECT_EQ(memo->GetText(), "abcd");
  memo->InternalPopupClick(item(105));
  EXPECT_EQ(memo->SelText(), "abcd");
  // Nothing selected: cut and copy are off.
  memo->SetSelStart(0);
  memo->InternalPopupClick(&menu);
  EXPECT_FALSE(item(102)->isEnabled());
  EXPECT_FALSE(item(103)->isEnabled());
}

// A right click or the Menu key shows the built-in popup; smoNoDefaultPopup stops the right click
// from showing it.
TEST_F(MemoInput, RightClickOpensThePopupUnlessSwitchedOff) {
  memo->SetAllText("abc");
  QTest::mouseClick(memo->viewport(), Qt::RightButton, Qt::NoModifier, QPoint(5, 5));
  QMenu& menu = memo->InternalPopupMenu();
  EXPECT_TRUE(menu.isVisible());
  // Hidden between checks so each check sees only the latest opening.
  menu.hide();
  QTest::keyClick(memo.get(), Qt::Key_Menu);
  EXPECT_TRUE(menu.isVisible());
  menu.hide();
  memo->SetOptions(kDefaultMemoOptions | smoNoDefaultPopup);
  QTest::mouseClick(memo->viewport(), Qt::RightButton, Qt::NoModifier, QPoint(5, 5));
  EXPECT_FALSE(menu.isVisible());
}

// ---------------------------------------------------------------------------
// Carets and the kept block on screen: a few pixels where they must be.

class MemoCaretPixels : public MemoInput {
 protected:
  // Black text on a white base and a one-pixel caret make every pixel either plain background,
  // text or caret, so exact colour comparisons work.
  MemoCaretPixels() {
    QPalette pal = memo->palette();
    pal.setColor(QPalette::Base, Qt::white);
    pal.setColor(QPalette::Text, Qt::black);
    memo->setPalette(pal);
    memo->SetCaretWidth(1);
  }
  // The caret is drawn only with focus, so each pixel test waits for the window to be exposed and
  // for the memo to hold focus.
  void Focus() {
    ASSERT_TRUE(QTest::qWaitForWindowExposed(memo.get()));
    memo->activateWindow();
    memo->setFocus();
    QTRY_VERIFY(memo->hasFocus());
  }
  // Grabs the viewport anew on each call, so the colour reflects what was painted last.
  QColor At(int x, int y) { return memo->viewport()->grab().toImage().pixelColor(x, y); }
  // The caret's pixel position at pos; the selection stays as it is.
  QPoint XY(std::int32_t pos) {
    // Called for its side effect: pending formatting is done before positions are read.
    memo->CaretPos();  // formats what is pending
    TStyledNavigator nav(&memo->Core().Model());
    nav.SetPos(pos);
    const TMemoPoint p = nav.GetXY();
    return QPoint(p.x, p.y);
  }
  // Half a line height, a y offset into the middle of a row.
  int Mid() const { return memo->LineHeight() / 2; }
};

// With smoPersistentBlocks the selection stays marked as a block while the caret moves away;
// Shift+click then selects from the caret and a plain click ends the block.
TEST_F(MemoCaretPixels, AKeptBlockStaysMarkedWhileTheCaretMovesOn) {
  memo->SetOptions(kDefaultMemoOptions | smoPersistentBlocks);
  // Two letters then six spaces: eight positions, enough room for the caret to move clear of the
  // block.
  Load("^ab|      ");
  Focus();
  QTest::keyClick(memo.get(), Qt::Key_Right);
  QTest::keyClick(memo.get(), Qt::Key_Right);
  QTest::keyClick(memo.get(), Qt::Key_Right);
  // Three Rights from offset 2 put the caret at 5, three spaces past the block.
  ASSERT_EQ(Show(*memo), "[ab]   |   ");
  const QPoint caret = XY(5);
  EXPECT_EQ(At(caret.x(), caret.y() + Mid()), QColor(Qt::black));
  // The block: marked at its top row, where no glyph reaches.
  EXPECT_NE(At(XY(1).x(), XY(1).y()), QColor(Qt::white));
  // Between the block and the caret nothing is marked.
  EXPECT_EQ(At(XY(3).x() + 1, XY(3).y() + Mid()), QColor(Qt::white));
  // A Shift+click selects from the caret; a click ends the block.
  ASSERT_TRUE(memo->Core().CaretApart());
  QTest::mouseClick(memo->viewport(), Qt::LeftButton, Qt::ShiftModifier, XY(7) + QPoint(1, Mid()));
  // The Shift+click selects from the caret at 5 to 7 and the kept block is gone.
  EXPECT_EQ(Show(*memo), "ab   ^  | ");
  QTest::keyClick(memo.get(), Qt::Key_Left);
  // Left keeps the 5 to 7 selection as a block and moves the caret inside it, to 6.
  ASSERT_EQ(Show(*memo), "ab   [ | ] ");
  QTest::mouseClick(memo->viewport(), Qt::LeftButton, Qt::NoModifier, XY(7) + QPoint(1, Mid()));
  EXPECT_EQ(Show(*memo), "ab     | ");
  // A plain click dropped the block, so its first row is white again.
  EXPECT_EQ(At(XY(1).x(), XY(1).y()), QColor(Qt::white));
  memo->Core().CheckIntegrity();
}

// In overwrite mode with smoWideOverwriteCaret the caret covers the character under it: a tab's
// full width, a space's width at a paragraph end, and one pixel without the option or over a
// selection, unless typing would go beside the selection.
TEST_F(MemoCaretPixels, OverwritingTheCaretIsAsWideAsTheCharacterUnderIt) {
  Load("a|\t\tb");
  Focus();
  const QPoint at = XY(1);
  // The width of the first tab in pixels, more than three so the caret's inner pixels can be
  // tested apart from its edges.
  const int tab = XY(2).x() - at.x();
  ASSERT_GT(tab, 3);
  const int y = at.y() + Mid();
  EXPECT_EQ(At(at.x(), y), QColor(Qt::black));
  // In insert mode the caret is one pixel wide, so two pixels to the right is background.
  EXPECT_EQ(At(at.x() + 2, y), QColor(Qt::white));
  QTest::keyClick(memo.get(), Qt::Key_Insert);
  ASSERT_TRUE(memo->Overwrite());
  EXPECT_EQ(memo->CaretRect().width(), tab);
  EXPECT_EQ(At(at.x() + 2, y), QColor(Qt::black));
  EXPECT_EQ(At(at.x() + tab - 1, y), QColor(Qt::black));
  // The caret ends where the tab ends; one pixel past it is background.
  EXPECT_EQ(At(at.x() + tab + 1, y), QColor(Qt::white));
  // At the end of a paragraph: a space's width.
  QTest::keyClick(memo.get(), Qt::Key_End);
  const int space = QFontMetrics(memo->font()).horizontalAdvance(' ');
  // No character under the caret at a paragraph end, so the caret takes a space's width.
  EXPECT_EQ(memo->CaretRect().width(), space);
  // Without smoWideOverwriteCaret, or with a selection, the usual width.
  QTest::keyClick(memo.get(), Qt::Key_Home);
  // Caret back at offset 1, before the first tab.
  QTest::keyClick(memo.get(), Qt::Key_Right);
  memo->SetOptions(kDefaultMemoOptions & ~smoWideOverwriteCaret);
  EXPECT_EQ(memo->CaretRect().width(), 1);
  memo->SetOptions(kDefaultMemoOptions);
  QTest::keyClick(memo.get(), Qt::Key_Right, Qt::ShiftModifier);
  // With a selection the caret is one pixel wide again, overwrite mode or not.
  EXPECT_EQ(memo->CaretRect().width(), 1);
  // Unless typing goes beside the selection: then it overwrites at the caret.
  memo->SetOptions(kDefaultMemoOptions | smoNoOverwriteBlocks);
  // With smoNoOverwriteBlocks typing goes in at the caret, now at offset 2 after Shift+Right, so
  // the caret covers the second tab.
  EXPECT_EQ(memo->CaretRect().width(), XY(3).x() - XY(2).x());
  QTest::keyClicks(memo.get(), "x");
  // The typed "x" replaced the second tab and the selected first tab was left in place.
  EXPECT_EQ(memo->GetText(), "a\txb");
}

// During a drag over the memo the caret is drawn at the drop position, returns to its place when
// the drag leaves, and is drawn for a drag even when the memo has no focus.
TEST_F(MemoCaretPixels, ADragOverTheMemoShowsTheCaretWhereTheTextWouldLand) {
  // The caret at offset 8, the end; offset 3 lies among the spaces, where no glyph pixel is.
  Load("a    b  |");
  Focus();
  const QPoint end = XY(8);
  const QPoint drop = XY(3);
  const int y = drop.y() + Mid();
  EXPECT_EQ(At(drop.x(), y), QColor(Qt::white));
  QMimeData mime;
  mime.setText("X");
  QWidget* vp = memo->viewport();
  QDragEnterEvent enter(PointOf(*memo, 3), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(vp, &enter);
  QDragMoveEvent over(PointOf(*memo, 3), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(vp, &over);
  ASSERT_EQ(memo->DropPos(), 3);
  // The caret rectangle moves to the drop position.
  EXPECT_EQ(memo->CaretRect().topLeft(), drop);
  EXPECT_EQ(At(drop.x(), y), QColor(Qt::black));
  // The caret at the end is not drawn while the drag is over the memo.
  EXPECT_EQ(At(end.x(), y), QColor(Qt::white));
  // Left again: the caret is back at its place.
  QDragLeaveEvent leave;
  QApplication::sendEvent(vp, &leave);
  EXPECT_EQ(At(drop.x(), y), QColor(Qt::white));
  EXPECT_EQ(At(end.x(), y), QColor(Qt::black));
  // A drag from another program shows its caret without the focus too.
  memo->clearFocus();
  QTRY_VERIFY(!memo->hasFocus());
  // Without focus no caret is drawn at all.
  EXPECT_TRUE(memo->CaretRect().isEmpty());
  // The same entry and move events are sent again, now to the memo without focus.
  QApplication::sendEvent(vp, &enter);
  QApplication::sendEvent(vp, &over);
  EXPECT_EQ(At(drop.x(), y), QColor(Qt::black));
  // No drop event was sent, so the text is unchanged.
  EXPECT_EQ(memo->GetText(), "a    b  ");
}

}  // namespace
}  // namespace ruz
