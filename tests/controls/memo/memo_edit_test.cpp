/*
 * Tests of the memo's edit path. Table-driven cases cover edits around CR LF and style codes,
 * navigators that follow edits, handlers that destroy the memo, the order of events, text read
 * from the memo's own buffers and the message for each integrity fault. Seeded random edits are
 * checked against a plain string model, against a per-character style model, across a large text,
 * and against a fresh memo's full parse and format. NewMemo builds every memo. Styled and
 * ApplyCodesToStyle form the style model, and Take with FirstDifference compares parse and line
 * state.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "MemoTestUtil.h"
#include "controls/memo/LineFormatter.h"
#include "controls/memo/StyledMemoCore.h"

namespace ruz {
namespace {

// SetStaticFormat is set before LoadFromStream, so the text is loaded under that mode; the cases
// pass their codes flag here.
std::unique_ptr<TStyledMemoCore> NewMemo(const std::string& text, bool staticFormat) {
  auto memo = std::make_unique<TStyledMemoCore>(std::make_shared<memotest::FakeMeasurer>());
  memo->Model().ClientWidth = 200;
  memo->Model().SetStaticFormat(staticFormat);
  std::istringstream in(text);
  memo->LoadFromStream(in);
  return memo;
}

// Every character with the style it is drawn in; codes leave no character.
std::vector<std::pair<char, std::uint8_t>> Styled(std::string_view text, std::uint8_t style = 0) {
  // The running style starts at the given value and each code only updates it. CR and LF are
  // recorded with style 0, so line breaks compare equal whatever style surrounds them. For
  // example, "a" then a code then "b" gives 'a' with style 0 and 'b' with whatever
  // ApplyCodeToStyle made of 0.
  std::vector<std::pair<char, std::uint8_t>> out;
  for (char c : text) {
    if (IsStyleCode(c))
      ApplyCodeToStyle(style, c);
    else
      out.emplace_back(c, (c == '\r' || c == '\n') ? 0 : style);
  }
  return out;
}

// Each case loads a text, selects anchor..caret, replaces the selection and checks the result. It
// then checks that one Undo restores the text completely and that Redo brings the result back.
TEST(MemoEditPath, ChangesKeepBreaksStylesAndUndo) {
  struct Case {
    const char* name;
    std::string text;
    bool codes;
    std::int32_t anchor, caret;
    std::string insert;
    std::string expected;
  };
  // Trace of "replace from between CR and LF": anchor 3 falls between CR and LF in "ab\r\ncd", so
  // it goes back to 2. The range 2..5 ("\r\nc") becomes "Z", giving "abZd".
  const std::vector<Case> cases = {
      // An end between CR and LF goes back to the paragraph's end.
      {"insert between CR and LF", "ab\r\ncd", false, 3, 3, "x", "abx\r\ncd"},
      {"delete up to between CR and LF", "ab\r\ncd", false, 1, 3, "", "a\r\ncd"},
      {"replace from between CR and LF", "ab\r\ncd", false, 3, 5, "Z", "abZd"},
      // The styles after the change stay as they were.
      {"delete a code",
       "a\x02"
       "b\x02"
       "c",
       true, 0, 2, "",
       "\x02"
       "b\x02"
       "c"},
      {"replace over a code",
       "\x02"
       "bold text\x02 plain",
       true, 0, 5, "new", "new\x02 text\x02 plain"},
      // Equal codes side by side disappear, in the same undo step.
      {"two equal codes", "xy", true, 1, 1, "\x02\x02", "xy"},
      {"a lone code is closed", "xy", true, 1, 1, "\x02", "xy"},
      {"twins with a code between", "xy", true, 1, 1, "\x02\x01\x02", "xy"},
      {"twins already in the paragraph", "x\x02\x02y", true, 0, 0, "a", "axy"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto memo = NewMemo(c.text, c.codes);
    // Taken from the original text before the edit, so the deletion check below compares against
    // the styles as they were first drawn.
    const auto stylesBefore = Styled(c.text);
    memo->SetSelection(c.anchor, c.caret);
    memo->SetSelText(c.insert);
    EXPECT_EQ(memo->GetText(), c.expected);
    EXPECT_NO_THROW(memo->CheckIntegrity());
    // The only coded deletion selects "a" and a code (0..2). The code is kept, giving
    // "\x02b\x02c", so exactly the 'a' entry leaves the styled list and every other character
    // keeps its style.
    if (c.codes && c.insert.empty()) {
      // What was left of the range keeps its style.
      auto expected = stylesBefore;
      expected.erase(expected.begin(), expected.begin() + 1);
      EXPECT_EQ(Styled(memo->GetText()), expected);
    }
    // CanUndo being false proves the edit, including any tidying of twin or lone codes, was
    // recorded as a single undo step.
    memo->Undo();
    EXPECT_EQ(memo->GetText(), c.text);
    EXPECT_FALSE(memo->CanUndo());
    memo->Redo();
    EXPECT_EQ(memo->GetText(), c.expected);
    EXPECT_NO_THROW(memo->CheckIntegrity());
  }
}

// Worked rules from the table. A navigator after the range shifts by inserted minus deleted length
// (10+3=13). One inside a deleted range goes to its start (3), or with toUpperEnd to the end of
// the new text (3+2=5). A navigator at a boundary of a deleted range survives freeWithText only if
// it sits at the side it would move to.
TEST(MemoEditPath, RegisteredNavigatorsMoveWithTheText) {
  struct Case {
    const char* name;
    std::int32_t pos;
    bool toUpperEnd, freeWithText;
    std::int32_t anchor, caret;
    std::string insert;
    std::int32_t expected;  // -1: freed
  };
  const std::vector<Case> cases = {
      {"after an insert", 10, false, false, 0, 0, "XYZ", 13},
      {"inside, to the start", 5, false, false, 3, 7, "Q", 3},
      {"inside, to the end", 5, true, false, 3, 7, "QQ", 5},
      {"at an insert, staying", 3, false, false, 3, 3, "AB", 3},
      {"at an insert, to the end", 3, true, false, 3, 3, "AB", 5},
      {"at the end of a deleted range", 7, false, false, 3, 7, "", 3},
      {"after a break inserted", 5, false, false, 2, 2, "\r\n", 7},
      {"freed inside", 5, false, true, 3, 7, "", -1},
      {"not freed at the start", 3, false, true, 3, 7, "", 3},
      {"freed at the start when moving to the end", 3, true, true, 3, 7, "", -1},
      {"not freed at the end when moving to the end", 7, true, true, 3, 7, "", 3},
      {"freed at the end when moving to the start", 7, false, true, 3, 7, "", -1},
      {"never freed by an insert", 3, false, true, 3, 3, "AB", 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto memo = NewMemo("0123456789abc", false);
    // The navigator is owned by the memo and registered in Model().Navigators(), so freeing it
    // must also shrink that list.
    TStyledNavigator& nav = memo->NewNavigator();
    nav.toUpperEnd = c.toUpperEnd;
    nav.freeWithText = c.freeWithText;
    bool freed = false;
    nav.onDestroy = [&](TStyledNavigator&) { freed = true; };
    nav.SetPos(c.pos);
    // Counted after the navigator exists, so a freed navigator shows as exactly one fewer.
    const size_t registered = memo->Model().Navigators().size();
    memo->SetSelection(c.anchor, c.caret);
    memo->SetSelText(c.insert);
    if (c.expected < 0) {
      EXPECT_TRUE(freed);
      EXPECT_EQ(memo->Model().Navigators().size(), registered - 1);
    } else {
      ASSERT_FALSE(freed);
      EXPECT_EQ(nav.GetPos(), c.expected);
      // Only the inserted break at position 2 puts the navigator (5 to 7) into the second
      // paragraph.
      EXPECT_EQ(nav.GetParIndex(), c.insert == "\r\n" ? 1 : 0);
    }
  }
  // A navigator still alive when the memo goes is freed with it.
  bool freed = false;
  {
    // Leaving this scope destroys the memo, which must call onDestroy for the navigator it still
    // holds.
    auto memo = NewMemo("x", false);
    memo->NewNavigator().onDestroy = [&](TStyledNavigator&) { freed = true; };
  }
  EXPECT_TRUE(freed);
}

// A handler that frees the memo must not leave the memo's code running on
// freed memory (AddressSanitizer checks it).
TEST(MemoEditPath, HandlersMayFreeTheMemo) {
  // Resets the test's owning pointer, destroying the memo from inside its own notification, when
  // any flag in `on` is present.
  struct Listener final : IStyledMemoListener {
    std::unique_ptr<TStyledMemoCore>* owner = nullptr;
    std::uint16_t on = 0;
    void MemoNotify(TStyledMemoCore&, std::uint16_t flags) override {
      if (flags & on) owner->reset();
    }
  };
  using Arm = void (*)(std::unique_ptr<TStyledMemoCore>&, Listener&);
  using Act = void (*)(TStyledMemoCore&);
  // Each arm installs one handler that destroys the memo. The lambdas capture the unique_ptr by
  // reference, so reset also nulls the test's pointer and the check below can tell.
  const std::vector<std::pair<Arm, const char*>> arms = {
      {[](auto& m, Listener&) { m->OnChange = [&m] { m.reset(); }; }, "OnChange"},
      {[](auto& m, Listener&) { m->OnSelMove = [&m] { m.reset(); }; }, "OnSelMove"},
      {[](auto& m, Listener&) { m->OnParse = [&m](std::int32_t, std::int32_t) { m.reset(); }; },
       "OnParse"},
      {[](auto& m, Listener&) { m->OnBeforeChange = [&m](std::string&) { m.reset(); }; },
       "OnBeforeChange"},
      {[](auto& m, Listener& l) {
         l.owner = &m;
         l.on = mnTextChanged;
         m->ChangeListeners().Add(&l);
       },
       "change listener"},
  };
  // Each action runs through a different edit or load path, so that every handler is hit from each
  // of them.
  const std::vector<std::pair<Act, const char*>> acts = {
      {[](TStyledMemoCore& m) { m.SetSelText("k"); }, "typing"},
      {[](TStyledMemoCore& m) { m.Undo(); }, "undo"},
      {[](TStyledMemoCore& m) { m.SetTextBuf("new"); }, "SetTextBuf"},
      {[](TStyledMemoCore& m) { m.SetParagraph(3, "p"); }, "SetParagraph"},
      {[](TStyledMemoCore& m) { m.Clear(); }, "Clear"},
      {[](TStyledMemoCore& m) { m.ApplyStyleCode(kCodeBold); }, "style code"},
  };
  // Every arm is paired with every action, and each pair gets a new memo.
  for (const auto& [arm, armName] : arms)
    for (const auto& [act, actName] : acts) {
      SCOPED_TRACE(std::string(armName) + " / " + actName);
      auto memo = NewMemo("ab\x02x\x02", true);
      // Gives the memo an undo step, so the "undo" action has something to undo.
      memo->SetSelText("z");
      // A non-empty selection, so the style code action has a range to work on.
      memo->SetSelection(0, 1);
      Listener listener;
      arm(memo, listener);
      act(*memo);
      // The memo is null when a handler destroyed it; integrity is checked only when it survived.
      if (memo) memo->CheckIntegrity();
    }
}

TEST(MemoEditPath, EventsFireInTheirOrder) {
  auto memo = NewMemo("ab\x02x\x02", true);
  std::vector<std::string> log;
  struct Listener final : IStyledMemoListener {
    std::vector<std::string>* log = nullptr;
    void MemoNotify(TStyledMemoCore&, std::uint16_t flags) override {
      log->push_back("flags " + std::to_string(flags));
    }
  } listener;
  listener.log = &log;
  memo->ChangeListeners().Add(&listener);
  memo->OnBeforeChange = [&](std::string& text) {
    log.push_back("before " + text);
    if (text == "q") text = "Q";  // the handler may replace the text
  };
  memo->OnParse = [&](std::int32_t a, std::int32_t b) {
    log.push_back("parse " + std::to_string(a) + " " + std::to_string(b));
  };
  memo->OnChange = [&] { log.push_back("change"); };
  memo->OnSelMove = [&] { log.push_back("selmove"); };
  memo->OnStyleChange = [&] { log.push_back("style"); };
  // The expected order shows the listener's flags 2 before OnSelMove, flags 1024 after
  // OnBeforeChange and before the edit, and then a parse with 1 and 2 for the one character
  // inserted at position 1. Flags 1 and OnChange come next, followed by the selection-move pair
  // for the caret after "Q".
  memo->SetSelStart(1);
  memo->SetSelText("q");
  EXPECT_EQ(memo->GetText(), "aQb\x02x\x02");
  EXPECT_EQ(log,
            (std::vector<std::string>{"flags 2", "selmove", "before q", "flags 1024", "parse 1 2",
                                      "flags 1", "change", "flags 2", "selmove"}));
  // Into bold text: the style at the caret changed.
  log.clear();
  // Position 4 in "aQb\x02x\x02" lies just past a code, so the caret's style differs. The flags
  // come as 6 (2 plus 4) and OnStyleChange follows OnSelMove.
  memo->SetSelStart(4);
  EXPECT_EQ(log, (std::vector<std::string>{"flags 6", "selmove", "style"}));

  // A load: parse, change, loaded; the caret back at 0.
  log.clear();
  memo->OnProgress = [&] { log.push_back("progress"); };
  // Clear behaves as a load: parse 0 0, progress, change, 2048, and then a caret reset that also
  // changes the style, since the caret left the coded position.
  memo->Clear();
  EXPECT_EQ(log, (std::vector<std::string>{"parse 0 0", "progress", "flags 1", "change",
                                           "flags 2048", "flags 6", "selmove", "style"}));

  // Nothing to change: no event after the before-change ones.
  log.clear();
  // An empty insert over an empty selection still runs the before-change handler and the 1024
  // notification, but nothing after them.
  memo->SetSelText("");
  EXPECT_EQ(log, (std::vector<std::string>{"before ", "flags 1024"}));

  // A mouse operation moves the selection many times and reports once.
  log.clear();
  // Removed so the handler no longer appends "!" or logs when SetTextBuf sets up the text for the
  // next check.
  memo->OnBeforeChange = nullptr;
  memo->SetTextBuf("hello");
  log.clear();
  memo->SelectAll();
  EXPECT_EQ(log, (std::vector<std::string>{"flags 2", "selmove"}));
  // The listener is declared after the memo and so is destroyed first; removing it keeps the memo
  // from holding a pointer to a destroyed listener.
  memo->ChangeListeners().Remove(&listener);
}

TEST(MemoEditPath, UndoFollowsWhatAHandlerReallyInserted) {
  auto memo = NewMemo("xy", false);
  // The empty-text guard leaves deletions unchanged, so only inserts gain a "!".
  memo->OnBeforeChange = [](std::string& text) {
    if (!text.empty()) text += "!";
  };
  memo->SetSelStart(1);
  memo->SetSelText("a");
  EXPECT_EQ(memo->GetText(), "xa!y");
  // Undo removes the two characters actually inserted ("a!"), not only the one typed.
  memo->Undo();
  EXPECT_EQ(memo->GetText(), "xy");
  // Redo passes its text through the handler again, which appends a second "!" to "a!".
  memo->Redo();  // the handler adds to the text again
  EXPECT_EQ(memo->GetText(), "xa!!y");
  memo->Undo();
  EXPECT_EQ(memo->GetText(), "xy");
  memo->CheckIntegrity();
}

TEST(MemoEditPath, ATextLyingInTheMemosOwnBuffersReplacesThem) {
  // The new text is read straight from the paragraphs it replaces: an
  // edited one (a buffer of its own) and loaded ones (in a load block, which
  // a whole new text lets go).
  auto memo = NewMemo("alpha\r\nbeta\r\ngamma\r\ndelta", false);
  // Replacing "beta" (7..11) gives paragraph 1 a buffer of its own, which the assertion below
  // relies on.
  memo->SetSelection(7, 11);
  memo->SetSelTextBuf("BETA, longer");
  const ParInfo& beta = memo->Model().Paragraphs().GetPtr(1);
  ASSERT_TRUE(beta.flags & kParOwnText);
  // The range 7..26 runs from the start of "BETA, longer" through the end of "gamma" (7+12+2+5).
  // The inserted text is a view of the first four characters of the very buffer being deleted.
  memo->SetSelection(7, 26);
  memo->SetSelTextBuf(std::string_view(beta.text, 4));
  EXPECT_EQ(memo->GetText(), "alpha\r\nBETA\r\ndelta");

  // A freshly loaded memo keeps its paragraphs in load blocks, so paragraph 1 has no kParOwnText.
  auto loaded = NewMemo("one\r\ntwo\r\nthree", false);
  const ParInfo& two = loaded->Model().Paragraphs().GetPtr(1);
  ASSERT_FALSE(two.flags & kParOwnText);
  // The view points into the load block that the whole new text releases, and the block list is
  // empty afterwards.
  loaded->SetTextBuf(std::string_view(two.text, 3));
  EXPECT_EQ(loaded->GetText(), "two");
  EXPECT_TRUE(loaded->Model().Paragraphs().TextBlocks().empty());
  // A whole new text goes into load blocks, and edits still work on it.
  loaded->SetTextBuf("a\r\nb\r\nc");
  EXPECT_EQ(loaded->Model().Paragraphs().TextBlocks().size(), 1u);
  // Selects "b" (3..4), an edit inside text that came from a load block.
  loaded->SetSelection(3, 4);
  loaded->SetSelTextBuf("bee");
  EXPECT_EQ(loaded->GetText(), "a\r\nbee\r\nc");
  loaded->CheckIntegrity();
}

TEST(MemoIntegrity, EachInconsistencyHasItsMessage) {
  struct Case {
    const char* name;
    // Each spoil damages one field of the paragraph list, and CheckIntegrity must report that
    // fault's own message.
    void (*spoil)(TParagraphsList&);
    std::string message;
  };
  const std::vector<Case> cases = {
      {"first line", [](TParagraphsList& L) { L.GetPtr(1).firstLine = 5; }, "Error 1"},
      {"start", [](TParagraphsList& L) { L.GetPtr(2).start += 1; }, "Error 2 in "},
      {"start style", [](TParagraphsList& L) { SetStartStyle(L.GetPtr(2), kStyleItalic); },
       "Error 7 in "},
      {"line gap",
       [](TParagraphsList& L) {
         // Splits paragraph 0 into two display lines that leave a gap: line one stops at 1 and
         // line two starts at 2. The totals and later firstLine values are raised to match, so
         // only the gap is inconsistent.
         ParExtraInfo& x = NeedExtraInfo(L.GetPtr(0));
         x.firstLineInfo.stop = 1;
         LineInfo second;
         second.start = 2;
         second.stop = GetParLength(L.GetPtr(0));
         x.lines = {second};
         L.totalLines += 1;
         L.visibleLines += 1;
         for (std::int32_t p = 1; p < L.Count(); ++p) L.GetPtr(p).firstLine += 1;
       },
       "Error 3 in "},
      {"last line short",
       [](TParagraphsList& L) { NeedExtraInfo(L.GetPtr(1)).firstLineInfo.stop = 1; },
       "Error 4 in "},
      {"total length", [](TParagraphsList& L) { L.totalLength += 3; }, "Error 5 in "},
      {"shown lines", [](TParagraphsList& L) { L.visibleLines -= 1; }, "Error 6 in "},
      {"all lines", [](TParagraphsList& L) { L.totalLines += 1; }, "Error 6.01 in "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto memo = NewMemo(
        "a\x02"
        "bc\r\ndef\r\ngh",
        true);
    EXPECT_NO_THROW(memo->CheckIntegrity());
    // Spoiled only after a clean check passed, so the exception comes from this one change.
    c.spoil(memo->Model().Paragraphs());
    try {
      memo->CheckIntegrity();
      ADD_FAILURE() << "no exception";
    } catch (const Exception& e) {
      EXPECT_EQ(std::string(e.what()), c.message + std::string(TStyledMemoCore::kVersionLabel));
    }
  }
}

// ---------------------------------------------------------------------------
// Random edits against a plain model. A failing seed is printed; set
// RUZ_MEMO_SEED to replay it alone.

std::vector<std::uint32_t> Seeds() {
  // A set RUZ_MEMO_SEED replaces the default seeds with that single decimal seed.
  if (const char* s = std::getenv("RUZ_MEMO_SEED"))
    return {static_cast<std::uint32_t>(std::strtoul(s, nullptr, 10))};
  return {1, 2, 3, 4, 5, 6, 7, 8};
}

// Every kind of break becomes CR LF in the memo.
std::string Normalized(std::string_view s) {
  // A CR or LF followed by the other kind counts as one break. "\n\r" gives one CR LF, while
  // "\r\r" gives two.
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    const char c = s[i];
    if (c == '\r' || c == '\n') {
      if (i + 1 < s.size() && (s[i + 1] == '\r' || s[i + 1] == '\n') && s[i + 1] != c) ++i;
      out += "\r\n";
    } else {
      out += c;
    }
  }
  return out;
}

// A position that is not between CR and LF.
std::int32_t PickPos(std::mt19937& rng, const std::string& text) {
  // Draws uniformly from 0..size inclusive and retries when the draw falls between CR and LF. The
  // ends 0 and size are accepted before any character is read, so an empty text returns 0.
  for (;;) {
    const std::int32_t p =
        std::uniform_int_distribution<std::int32_t>(0, static_cast<std::int32_t>(text.size()))(rng);
    if (p == 0 || p == static_cast<std::int32_t>(text.size()) ||
        !(text[static_cast<size_t>(p - 1)] == '\r' && text[static_cast<size_t>(p)] == '\n'))
      return p;
  }
}

// Pieces of text, with the start and stop keys of KeysForRegions among them
// when regions is set.
std::string RandomText(std::mt19937& rng, bool codes, bool regions = false) {
  // Each kind of line break is among the pieces, so the memo's conversion to CR LF gets exercised.
  static const std::vector<std::string> plain = {"a",    "bc", " ",  "\t",   "word ",
                                                 "\r\n", "\n", "\r", "\n\r", "xyz"};
  static const std::vector<std::string> keyed = {"a",  "bc", " ", "word ", "\r\n", "\n", "(",  ")",
                                                 "<<", ">>", "#", "end ",  "[[",   "]]", "end"};
  static const std::vector<std::string> codePieces = {"\x02", "\x01", "\x15", "\x03", "\x04"};
  const std::vector<std::string>& pieces = regions ? keyed : plain;
  std::string s;
  // Zero pieces is possible, which makes some edits pure deletions.
  const int n = std::uniform_int_distribution<int>(0, 4)(rng);
  for (int i = 0; i < n; ++i) {
    if (codes && std::uniform_int_distribution<int>(0, 3)(rng) == 0)
      s += codePieces[std::uniform_int_distribution<size_t>(0, codePieces.size() - 1)(rng)];
    else
      s += pieces[std::uniform_int_distribution<size_t>(0, pieces.size() - 1)(rng)];
  }
  return s;
}

// done holds the text after each recorded undo step, and moving `at` mirrors Undo and Redo. Each
// step checks that the memo's text equals done[at].
void RunRandomEdits(std::uint32_t seed, bool codes) {
  SCOPED_TRACE("seed " + std::to_string(seed) + (codes ? " with codes" : ""));
  std::mt19937 rng(seed);
  auto memo = NewMemo(codes ? "one \x02two\x02\r\nthree" : "one two\r\nthree", codes);
  memo->Model().ClientWidth = 90;  // wraps after a few characters
  std::vector<std::string> done{memo->GetText()};
  size_t at = 0;  // done[at] is the current text
  for (int step = 0; step < 300; ++step) {
    SCOPED_TRACE("step " + std::to_string(step));
    const std::string before = memo->GetText();
    ASSERT_EQ(before, done[at]);
    // 0 undoes and 1 redoes when that is possible, 2 to 4 insert at a caret, and 5 to 9 replace a
    // range. An undo or redo that is not possible falls through to an insert at a caret.
    const int what = std::uniform_int_distribution<int>(0, 9)(rng);
    if (what == 0 && at > 0) {
      memo->Undo();
      --at;
    } else if (what == 1 && at + 1 < done.size()) {
      memo->Redo();
      ++at;
    } else {
      const std::int32_t a = PickPos(rng, before);
      const std::int32_t b = what < 5 ? a : PickPos(rng, before);
      const std::string ins = RandomText(rng, codes);
      // Starts a new undo record, so this edit is not merged with the one before it, and one Undo
      // reverses exactly one edit.
      memo->NewUndoRecord();
      const std::int32_t undoBefore = memo->UndoPosition();
      memo->SetSelection(a, b);
      memo->SetSelText(ins);
      const size_t lo = static_cast<size_t>(std::min(a, b));
      const size_t hi = static_cast<size_t>(std::max(a, b));
      const std::string after = memo->GetText();
      if (!codes) {
        ASSERT_EQ(after, before.substr(0, lo) + Normalized(ins) + before.substr(hi));
        // Plain edits leave the caret just after the normalized inserted text.
        ASSERT_EQ(memo->SelStart(), static_cast<std::int32_t>(lo + Normalized(ins).size()));
      } else {
        // Characters before and after the range keep their styles; the new
        // ones take the style in force at the start of the range.
        const auto head = Styled(before.substr(0, lo));
        // New characters take the style in force at lo, and the tail resumes with the style in
        // force at hi in the old text.
        const auto mid = Styled(Normalized(ins), ApplyCodesToStyle(0, before.substr(0, lo)));
        const auto tail = Styled(before.substr(hi), ApplyCodesToStyle(0, before.substr(0, hi)));
        auto expected = head;
        expected.insert(expected.end(), mid.begin(), mid.end());
        expected.insert(expected.end(), tail.begin(), tail.end());
        ASSERT_EQ(Styled(after), expected);
      }
      // A change is one undo step, also one that the tidying undid.
      if (memo->UndoPosition() != undoBefore) {
        done.resize(at + 1);
        done.push_back(after);
        ++at;
      }
    }
    ASSERT_EQ(memo->GetText(), done[at]);
    ASSERT_NO_THROW(memo->CheckIntegrity());
  }
  // Undoing everything gives the first text back.
  while (memo->CanUndo()) memo->Undo();
  EXPECT_EQ(memo->GetText(), done[0]);
  EXPECT_NO_THROW(memo->CheckIntegrity());
}

TEST(MemoRandomEdits, PlainTextFollowsTheStringModel) {
  for (std::uint32_t seed : Seeds()) RunRandomEdits(seed, false);
}

TEST(MemoRandomEdits, CodedTextKeepsEveryCharactersStyle) {
  for (std::uint32_t seed : Seeds()) RunRandomEdits(seed, true);
}

// Where each paragraph of a text starts.
std::vector<std::int32_t> ParStarts(const std::string& text) {
  // Normalized text holds only CR LF pairs, so each paragraph after the first starts two past a
  // CR.
  std::vector<std::int32_t> starts{0};
  for (size_t i = 0; i + 1 < text.size(); ++i)
    if (text[i] == '\r' && text[i + 1] == '\n') starts.push_back(static_cast<std::int32_t>(i + 2));
  return starts;
}

// Edits scattered over a text of many chunks, with reads elsewhere in
// between (as a view far from the edits reads its lines): every paragraph's
// start and first line stay what the text gives, whatever was read before.
TEST(MemoRandomEdits, StartsAndLinesHoldAcrossChunks) {
  for (std::uint32_t seed : Seeds()) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 rng(seed);
    auto pick = [&](std::int32_t lo, std::int32_t hi) {
      return std::uniform_int_distribution<std::int32_t>(lo, hi)(rng);
    };
    std::string model;
    // The 6000 lines, with 0 to 36 extra characters each, spread the text over many chunks, and
    // some of them wrap at width 150.
    for (int i = 0; i < 6000; ++i)
      model += "line " + std::to_string(i) + std::string(static_cast<size_t>(i % 37), 'x') + "\r\n";
    auto memo = std::make_unique<TStyledMemoCore>(std::make_shared<memotest::FakeMeasurer>());
    memo->Model().ClientWidth = 150;  // the longer lines wrap
    memo->Model().UpdateMode = TUpdateMode::umImmediate;
    std::istringstream in(model);
    memo->LoadFromStream(in);
    TParagraphsList& L = memo->Model().Paragraphs();
    for (int step = 0; step < 150; ++step) {
      SCOPED_TRACE("step " + std::to_string(step));
      const int what = pick(0, 9);
      // 0 to 7 edit: 0 to 4 insert at a caret, 5 pastes, 6 cuts and 7 replaces a short range. 8
      // and 9 only read.
      if (what < 8) {
        std::int32_t a = PickPos(rng, model), b = a;
        std::string ins = RandomText(rng, false);
        if (what == 5) {  // a long paste
          ins.clear();
          for (int i = pick(1, 2500); i > 0; --i) ins += "pasted " + std::to_string(i) + "\r\n";
        } else if (what == 6) {  // a long cut, across chunks
          const std::int32_t n = static_cast<std::int32_t>(model.size());
          b = std::min(n, a + pick(0, 60000));
          // Normalized text has LF after every CR, so an end just after a CR is stepped past the
          // LF.
          if (b < n && b > 0 && model[static_cast<size_t>(b - 1)] == '\r') ++b;
        } else if (what == 7) {
          b = PickPos(rng, model);
          // A range over 400 characters collapses to an insert, which keeps step 7 a short edit.
          if (std::abs(b - a) > 400) b = a;
        }
        memo->SetSelection(a, b);
        memo->SetSelText(ins);
        const auto lo = static_cast<size_t>(std::min(a, b));
        const auto hi = static_cast<size_t>(std::max(a, b));
        model = model.substr(0, lo) + Normalized(ins) + model.substr(hi);
      }
      // Reads somewhere, then the starts of other places and the paragraphs
      // at their first lines.
      for (int r = pick(0, 30); r > 0; --r) (void)L.GetPtr(pick(0, L.Count() - 1)).start;
      const std::vector<std::int32_t> starts = ParStarts(model);
      ASSERT_EQ(L.Count(), static_cast<std::int32_t>(starts.size()));
      for (int k = 0; k < 20; ++k) {
        const std::int32_t p = pick(0, L.Count() - 1);
        // The paragraph found at a paragraph's own first line must be that paragraph.
        ASSERT_EQ(L.ParAtLine(L.GetPtr(p).firstLine), p);
        const auto next = static_cast<size_t>(p) + 1;
        // starts[next]-1 is the LF, so positions up to the one between CR and LF must map to p.
        // For the last paragraph the range ends at the text's length.
        const std::int32_t end =
            next < starts.size() ? starts[next] - 1 : static_cast<std::int32_t>(model.size());
        ASSERT_EQ(L.ParAtPos(pick(starts[static_cast<size_t>(p)], end)), p);
        (void)L.GetPtr(pick(0, L.Count() - 1)).start;
        ASSERT_EQ(L.GetPtr(p).start, starts[static_cast<size_t>(p)]) << p;
      }
      // The whole-text compare and the integrity check are costly, so they run every thirtieth
      // step.
      if (step % 30 == 29) {
        ASSERT_EQ(memo->GetText(), model);
        ASSERT_NO_THROW(memo->CheckIntegrity());
      }
    }
    EXPECT_NO_THROW(memo->CheckIntegrity());
  }
}

// The state records and display lines of every paragraph.
struct Snapshot {
  std::vector<std::vector<DynInfo>> states;
  std::vector<std::vector<LineInfo>> lines;
  std::vector<std::int32_t> firstLines;
  // The defaulted comparison needs DynInfo and LineInfo to have equality operators.
  bool operator==(const Snapshot&) const = default;
};

std::string Describe(const DynInfo& d) {
  std::string s = std::to_string(d.offset) + ":" + std::to_string(d.flags) + "/" +
                  std::to_string(d.depth) + "/" + std::to_string(d.level) + "/" +
                  std::to_string(d.regionFlags) + " c" + std::to_string(d.context) + " [";
  // Prints the stack up to and including depth, capped at 16 entries.
  for (int i = 0; i <= d.depth && i < 16; ++i)
    s += std::to_string(d.stack[static_cast<size_t>(i)]) + " ";
  return s + "]";
}

// Where two snapshots part, for the failure message.
std::string FirstDifference(const Snapshot& a, const Snapshot& b) {
  // Over the paragraphs both snapshots share, it reports states first, then lines, then first
  // lines. It returns "paragraph count" only when all shared paragraphs match but the counts
  // differ.
  for (size_t p = 0; p < std::min(a.states.size(), b.states.size()); ++p) {
    if (a.states[p] != b.states[p]) {
      std::string s = "states of paragraph " + std::to_string(p) + ":\n";
      for (const DynInfo& d : a.states[p]) s += "  " + Describe(d) + "\n";
      s += "against\n";
      for (const DynInfo& d : b.states[p]) s += "  " + Describe(d) + "\n";
      return s;
    }
    if (a.lines[p] != b.lines[p]) {
      std::string s = "lines of paragraph " + std::to_string(p) + ":\n";
      for (const auto* lines : {&a.lines[p], &b.lines[p]}) {
        for (const LineInfo& l : *lines)
          s += "  " + std::to_string(l.start) + "-" + std::to_string(l.stop) + " w" +
               std::to_string(l.width) + "/" + std::to_string(l.fullWidth) + " st" +
               std::to_string(l.stateIndex) + " style" + std::to_string(l.startStyle) + "\n";
        s += "against\n";
      }
      return s;
    }
    if (a.firstLines[p] != b.firstLines[p]) return "first line of paragraph " + std::to_string(p);
  }
  return a.states.size() == b.states.size() ? "none" : "paragraph count";
}

Snapshot Take(TStyledMemoModel& m) {
  Snapshot s;
  TParagraphsList& L = m.Paragraphs();
  for (std::int32_t p = 0; p < L.Count(); ++p) {
    const ParInfo& par = L.GetPtr(p);
    // A paragraph with no extra info counts as having no state records.
    s.states.push_back(par.extra ? par.extra->dynInfos : std::vector<DynInfo>{});
    std::vector<LineInfo> lines;
    for (std::int32_t i = 0; i < GetLineCount(par); ++i) lines.push_back(GetLineInfo(par, i));
    s.lines.push_back(lines);
    s.firstLines.push_back(par.firstLine);
  }
  return s;
}

// Keywords and start-stop regions: nested ones, one that ends at the line
// end, one that goes on as another where it stops.
void KeysForRegions(TStyledMemoCore& memo) {
  memo.Keywords().AddKeyword("word", 0, kStyleBold, 1, 0, 255, -1);
  memo.Keywords().AddKeyword("end", 0, kStyleAltFont, 1, 0, 255, -1);
  TStartStopKeyList& keys = memo.StartStopKeys();
  keys.AddStartStopKey("(", ")", false, 1, 2, 0, 7, kStyleItalic, 0);
  keys.AddStartStopKey("#", "", true, 3, 4, 0, 8, kStyleBold, 0);
  keys.AddStartStopKey("<<", ">>", false, 5, 6, 0, 9, kStyleAltFont, 0);
  keys.AddStartStopKey("<<", "end", false, 5, 6, 0, 10, kStyleUnderline, 0);
  keys.AddStartStopKey("[[", "]]", false, 7, 8, 0, 11, kStyleItalic, 0);
}

// Edits parsed and formatted step by step end as a fresh memo given the
// same text: the same states and the same lines.
TEST(MemoRandomEdits, IncrementalParseAndFormatEqualAFullRun) {
  for (std::uint32_t seed : Seeds()) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 rng(seed);
    auto memo = NewMemo("begin word end\r\n(plain <<x\r\ny>> # z\r\n[[ ( ]]", true);
    memo->Model().ClientWidth = 120;
    KeysForRegions(*memo);
    // Reformats after the keys were added, so the loaded text is parsed with them.
    memo->ResetFormat();
    for (int step = 0; step < 60; ++step) {
      const std::string text = memo->GetText();
      const std::int32_t a = PickPos(rng, text);
      // Every third step replaces a range; the others insert at a caret.
      const std::int32_t b = step % 3 == 0 ? PickPos(rng, text) : a;
      memo->SetSelection(a, b);
      memo->SetSelText(RandomText(rng, true, true));
      // Finishes any pending formatting, so the snapshot compares finished states and not work
      // still queued.
      FormatPending(memo->Model());
      // The fresh memo gets the same width and keys, so any difference comes only from the
      // step-by-step parse and format.
      auto fresh = NewMemo(memo->GetText(), true);
      fresh->Model().ClientWidth = 120;
      KeysForRegions(*fresh);
      fresh->ResetFormat();
      FormatPending(fresh->Model());
      ASSERT_EQ(fresh->GetText(), memo->GetText()) << "step " << step;
      const Snapshot incremental = Take(memo->Model()), whole = Take(fresh->Model());
      ASSERT_TRUE(incremental == whole)
          << "step " << step << " text " << ::testing::PrintToString(memo->GetText()) << "\n"
          << FirstDifference(incremental, whole);
    }
  }
}

}  // namespace
}  // namespace ruz
