#pragma once

// The memo's text and selection without a window: every change of the text
// goes through SetSelTextBuf, and the window (when there is one) hears of it
// through the hooks. GUI thread only.
//
// Text is UTF-8. Positions (SelStart, SelLength, navigator positions) count
// bytes, every paragraph break two (CR LF); the selection setters never leave
// an end inside a character's byte sequence.

#include <algorithm>
#include <climits>
#include <cstdint>
#include <deque>
#include <functional>
#include <istream>
#include <memory>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "controls/memo/Highlighter.h"
#include "controls/memo/StyledHighlighter.h"
#include "controls/memo/StyledMemoModel.h"
#include "controls/memo/StyledNavigator.h"

namespace ruz {

enum TStyledMemoOption : std::uint32_t {
  smoKeepColumnPos = 1u << 0,
  smoPutExtraSpaces = 1u << 1,
  smoWrapCaret = 1u << 2,
  smoInsertKeyActive = 1u << 3,
  smoWideOverwriteCaret = 1u << 4,
  smoLargeWordSelect = 1u << 5,
  smoAutoScrollBars = 1u << 6,
  smoNoDragnDrop = 1u << 7,
  smoAutoIndent = 1u << 8,
  smoBackIndent = 1u << 9,
  smoWindowsSelColors = 1u << 10,
  smoFullLineSelect = 1u << 11,
  smoDiscardTrailingSpaces = 1u << 12,
  smoNoFineScroll = 1u << 13,
  smoNoLineSelection = 1u << 14,
  smoNoDefaultPopup = 1u << 15,
  smoBlockSelection = 1u << 16,
  smoAutoLineBreak = 1u << 17,
  smoPlainClipboard = 1u << 18,
  smoPersistentBlocks = 1u << 19,
  smoNoOverwriteBlocks = 1u << 20,
  smoSmartTabs = 1u << 21,
  smoKeepParBackgnd = 1u << 22,
  smoFixedBackground = 1u << 23,
};
using TStyledMemoOptions = std::uint32_t;
inline constexpr TStyledMemoOptions kDefaultMemoOptions = smoPutExtraSpaces | smoWrapCaret |
                                                          smoInsertKeyActive |
                                                          smoWideOverwriteCaret | smoAutoScrollBars;

// Flags of the memo's notification lists.
enum TMemoNotifyFlag : std::uint16_t {
  mnTextChanged = 1,
  mnCaretMoved = 2,
  mnStyleChanged = 4,
  mnContextLeft = 8,
  mnContextRight = 16,
  mnBeforeMessage = 32,
  mnAfterMessage = 64,
  mnVScroll = 128,
  mnHScroll = 256,
  mnFontChanged = 512,
  mnBeforeChange = 1024,
  mnLoaded = 2048,
};

class TStyledMemoCore;

class IStyledMemoListener {
 public:
  virtual ~IStyledMemoListener() = default;
  virtual void MemoNotify(TStyledMemoCore& memo, std::uint16_t flags) = 0;
};

// A listener list: removing during a notification leaves a gap that is
// skipped, and the list is packed once the notification is over.
class TMemoListeners {
 public:
  void Add(IStyledMemoListener* l);
  void Remove(IStyledMemoListener* l);
  bool Empty() const;
  // Returns false when the memo was freed by a listener.
  bool Notify(TStyledMemoCore& memo, std::uint16_t flags, const std::weak_ptr<char>& life);

 private:
  std::vector<IStyledMemoListener*> list_;
  int notifying_ = 0;
};

class TStyledMemoCore {
 public:
  static constexpr std::string_view kVersionLabel = "[StyledMemo 1.0]";
  static constexpr std::int32_t kNoRememberedX = INT32_MIN;

  explicit TStyledMemoCore(std::shared_ptr<const ITextMeasurer> measurer);
  ~TStyledMemoCore();
  TStyledMemoCore(const TStyledMemoCore&) = delete;
  TStyledMemoCore& operator=(const TStyledMemoCore&) = delete;

  TStyledMemoModel& Model() { return model_; }
  const TStyledMemoModel& Model() const { return model_; }
  // Expires when the memo is destroyed: code that called out to a handler
  // checks it before touching the memo again.
  std::weak_ptr<char> Life() const { return life_; }

  // Whole text: the selection replaced by text, undoable.
  void SetTextBuf(std::string_view text);
  void SetAllText(std::string_view text) { SetTextBuf(text); }
  std::string GetText();
  // An empty load: the undo list is cleared.
  void Clear();
  // Replaces the whole text by the stream's contents (at most count bytes
  // when count is above 0), up to a 0 byte unless NullReplacement is set.
  // The undo list is cleared.
  void LoadFromStream(std::istream& stream, std::int64_t count = 0);
  // Writes the whole text with LineBreak between paragraphs.
  void SaveToStream(std::ostream& stream, std::int64_t count = 0);
  // The line break SaveToStream writes; with smoAutoLineBreak a load sets it.
  TParBreak LineBreak = TParBreak::pbCRLF;
  // The line break the last load met.
  TParBreak LoadedLineBreak() const { return loadedBreak_; }
  char NullReplacement = 0;
  std::int64_t ProgressInterval = 300;  // ms

  // The one path of every text change: replaces the selection by text (up to
  // its first 0 byte); the caret ends after the new text.
  void SetSelTextBuf(std::string_view text);
  // As SetSelTextBuf, with the pending spaces put before the text when
  // smoPutExtraSpaces is set.
  void SetSelText(std::string_view text);
  void ClearSelection() { SetSelText({}); }
  void SelectAll();
  std::int32_t SelStart() const;
  void SetSelStart(std::int32_t pos);
  // Signed: positive runs forward from the caret, negative back to it.
  std::int32_t SelLength() const { return selLength_; }
  void SetSelLength(std::int32_t length);
  std::string SelText();
  // Both ends clamped to the text.
  void SetSelection(std::int32_t anchor, std::int32_t caret);
  TStyledNavigator& Caret() { return caretApart_ ? caret_ : selLength_ > 0 ? selStart_ : selEnd_; }
  // The end a Shift move extends from: the selection's other end, or the
  // caret itself while the selection is kept apart from it.
  std::int32_t SelAnchor() const;
  // Persistent blocks: the caret alone goes to pos and the selection stays
  // where it is (an empty selection just moves with the caret). Any other
  // selection change, or a change of the selected text, joins them again.
  void MoveCaretApart(std::int32_t pos);
  bool CaretApart() const { return caretApart_; }
  // Runs edit at the caret with the selection set aside. With
  // smoPersistentBlocks the selection comes back afterwards where the text
  // moved it (text put at either of its ends stays outside) and the caret
  // stays apart where the edit left it; without, the selection is gone.
  void EditBesideSelection(const std::function<void()>& edit);
  TStyledNavigator& SelStartNav() { return selStart_; }
  TStyledNavigator& SelEndNav() { return selEnd_; }
  // The caret's paragraph, display line and column (the column counts the
  // pending spaces).
  std::int32_t SelPar();
  void SetSelPar(std::int32_t index);
  std::int32_t SelLine();
  void SetSelLine(std::int32_t index);
  std::int32_t SelCol();
  void SetSelCol(std::int32_t column);
  // Text that stands virtually between a line's end and the caret.
  const std::string& PendingSpaces() const { return pendingSpaces_; }
  void SetPendingSpaces(std::string spaces);
  std::int32_t RememberedX = kNoRememberedX;

  // Wraps code 0x01-0x04 or 0x15 around the selection (StaticFormat only).
  void ApplyStyleCode(char code);

  // Column block (WordWrap off only): the rows of paragraphs startPar to
  // stopPar between two display columns (tabs expanded, codes of no width).
  // The caret stands at stopCol of stopPar; any other selection change ends
  // the block.
  void SetBlockSelection(std::int32_t startCol, std::int32_t startPar, std::int32_t stopPar,
                         std::int32_t stopCol);
  bool BlockSelected() const { return blockMode_; }
  std::int32_t BlockLeftCol() const { return std::min(blockCol1_, blockCol2_); }
  std::int32_t BlockRightCol() const { return std::max(blockCol1_, blockCol2_); }
  // Each row of the block followed by CR LF, the last one too.
  std::string BlockText();
  // Inserts the lines of text at column on consecutive paragraphs from the
  // caret's on, padding short ones with spaces and adding paragraphs at the
  // end; one undo step.
  void PasteBlock(std::string_view text, std::int32_t column);
  // Display column of offset in paragraph par, and the offset where column
  // starts (the paragraph's length when it is shorter).
  std::int32_t OffsetToColumn(std::int32_t par, std::int32_t offset) const;
  std::int32_t ColumnToOffset(std::int32_t par, std::int32_t column) const;

  std::int32_t CharCount() const { return model_.Paragraphs().totalLength; }
  std::int32_t ParagraphCount() const { return model_.Paragraphs().Count(); }
  std::int32_t LineCount() const { return model_.Paragraphs().totalLines; }
  std::string GetParagraph(std::int32_t index) const;
  // Replaces paragraph index, growing the text when it lies beyond; the
  // caret keeps its place in the text around it.
  void SetParagraph(std::int32_t index, std::string_view text);
  // The text of display line index; empty beyond the last line.
  std::string GetLine(std::int32_t index);
  // The position where display line index starts.
  std::int32_t LineStart(std::int32_t index);

  bool Modified = false;
  TStyledMemoOptions Options() const { return options_; }
  void SetOptions(TStyledMemoOptions options);
  bool HasOption(TStyledMemoOption o) const { return (options_ & o) != 0; }
  // Equal codes with only codes between them are removed after each change
  // (StaticFormat only).
  bool TidyCodes = true;

  // Undo and redo. Typing at the caret extends the last record; changes
  // inside one outermost BeginUpdate/EndUpdate pair undo in one step.
  void Undo();
  void Redo();
  bool CanUndo() const { return undoPos_ >= (undoRunning_ ? 2 : 1); }
  bool CanRedo() const { return undoPos_ < static_cast<std::int32_t>(undo_.size()); }
  void ClearUndo();
  std::int32_t UndoMaxLevel() const { return undoMaxLevel_; }
  // Records beyond n are dropped, the oldest first (a negative n: no limit).
  void SetUndoMaxLevel(std::int32_t n);
  std::int32_t UndoMaxSpace() const { return undoMaxSpace_; }
  // Bytes; records beyond it are dropped, redo records first.
  void SetUndoMaxSpace(std::int32_t n);
  std::int32_t UndoCount() const { return static_cast<std::int32_t>(undo_.size()); }
  // Records below it can be undone.
  std::int32_t UndoPosition() const { return undoPos_; }
  // The next change starts a new undo record.
  void NewUndoRecord() { newRecord_ = true; }

  void BeginUpdate() {
    if (updateCount_++ == 0) NextGroup();
  }
  void EndUpdate();
  int UpdateCount() const { return updateCount_; }
  // Formats what is pending, tells the window and fires the change, unless
  // inside an update.
  void CommitChange();
  void ScrollInView() {
    if (updateCount_ == 0 && OnScrollInView) OnScrollInView();
  }
  // A mouse operation: OnSelMove fires once when the outermost one ends.
  void BeginMouseOperation() { ++mouseOp_; }
  void EndMouseOperation();

  // Navigators the memo owns: freed with the memo, or with their text when
  // freeWithText is set.
  TStyledNavigator& NewNavigator();

  // Raises Exception "Error n in <label>" at the first inconsistency of the
  // paragraph records.
  void CheckIntegrity();

  // Highlighting by keywords and start-stop keys. After changing the lists
  // or the switches, call ResetFormat.
  TKeywordList& Keywords() { return keywords_; }
  TStartStopKeyList& StartStopKeys() { return keys_; }
  bool ApplyKeyWords = true;
  bool ApplyStartStopKeys = true;
  TCharSet Separators = DefaultSeparators();
  // The separator set as a string in ascending code order; setting it
  // always keeps CR and LF.
  std::string SeparatorsString() const;
  void SetSeparatorsString(std::string_view chars);
  // Parses every paragraph's highlighter state again and re-formats.
  void ResetFormat();
  // How keywords and start-stop keys are upper-cased for matching.
  TsmUpperCase UpperCaseType() const { return keywords_.UpperCaseType(); }
  void SetUpperCaseType(TsmUpperCase t) {
    keywords_.SetUpperCaseType(t);
    keys_.SetUpperCaseType(t);
  }

  TMemoListeners& ChangeListeners() { return changeListeners_; }
  TMemoListeners& MessageListeners() { return messageListeners_; }

  // Events, in the order they fire around a change: OnBeforeChange, change
  // listeners (1024), OnParse, change listeners (1), OnChange, then the
  // caret's: listeners (2, 4), OnSelMove, OnStyleChange.
  std::function<void()> OnChange;
  std::function<void(std::string& text)> OnBeforeChange;
  // When set, OnBeforeChange is called only while it returns true: a window
  // that forwards the event to a handler of its own tells whether one is
  // there, so that a long text is not copied for nobody.
  std::function<bool()> BeforeChangeWanted;
  std::function<void(std::int32_t start, std::int32_t stop)> OnParse;
  std::function<void()> OnSelMove;
  std::function<void()> OnStyleChange;
  std::function<void()> OnProgress;

  // The highlighter this memo hands its highlighting to (not owned; it
  // clears itself here when it goes). Setting it highlights the text again.
  TStyledHighlighter* Highlighter() const { return highlighter_; }
  void SetHighlighter(TStyledHighlighter* highlighter);
  // A click on text in a keyword or region with a context value.
  std::function<void(std::int32_t context, std::int32_t start, std::int32_t stop)> OnContext;
  // Reports the context at pos through OnContext; returns whether there was one.
  bool ReportContext(std::int32_t pos);
  // The mouse cursor the state at pos asks for (0: the memo's own).
  std::int16_t StateCursorAt(std::int32_t pos);
  // Opens the collapsed region at pos; returns whether one was opened.
  bool ExpandRegion(std::int32_t pos);

  // The window's part: repaint and scroll range after a committed change;
  // origins back to the top after a load; the view back to the top after
  // the whole text was replaced; the caret moved; the caret into view; an
  // option changed (old and new set).
  std::function<void()> OnCommit;
  std::function<void()> OnLoaded;
  std::function<void()> OnScrollToTop;
  std::function<void()> OnSelection;
  std::function<void()> OnScrollInView;
  std::function<void(TStyledMemoOptions, TStyledMemoOptions)> OnOptionsChanged;

 private:
  // Undo group numbers go round; 0 stands for no group.
  std::int32_t NextGroup() {
    return updateGroup_ = updateGroup_ == INT32_MAX ? 1 : updateGroup_ + 1;
  }
  // Calls a handler; false when it freed the memo.
  template <class F>
  bool Fire(const F& fn) {
    const std::weak_ptr<char> life = life_;
    fn();
    return !life.expired();
  }
  bool Change();
  // After the caret moved or the text changed: listeners, OnSelMove and
  // OnStyleChange. False when a handler freed the memo.
  bool SelMoved();
  // Steps 6-8 of a change: undo record, replacement, registered navigators.
  // Returns the upper end of the new text.
  std::int32_t ReplaceRange(std::string_view text, bool keepStyle, std::int32_t group,
                            std::int32_t* recOut);
  // Removes pairs of equal codes in paragraphs first .. last.
  void TidyParagraphs(std::int32_t first, std::int32_t last, std::int32_t group);
  // An end between CR and LF goes back to its paragraph's end.
  void FixBreakEnds();
  std::int32_t SnapToChar(std::int32_t pos);
  // Step 4 of a change over a column block: the rows go, then text is
  // inserted at the caret, all in one undo step.
  void ReplaceBlock(std::string_view text);

  bool Highlighting() const;
  THighlightSettings Settings();
  // Tells the highlighter of a change and parses it now, or marks it for
  // the end of the outer update when deferred.
  void Reparse(std::int32_t lo, std::int32_t hi, bool deferred);

  struct TUndoRecord {
    std::int32_t start = 0;
    std::int32_t end = 0;
    std::int32_t group = 0;  // 0: alone; else the update pair it was made in
    std::string removed;
    std::int64_t Size() const { return 12 + static_cast<std::int64_t>(removed.size()) + 1; }
  };
  // Returns the record that the coming change goes into, or -1.
  std::int32_t RecordChange(std::int32_t group);
  void DropUndo(size_t index);
  void TrimUndoSpace();
  // Swaps a record's text with the text it stands for.
  void ApplyUndo(size_t index);

  std::shared_ptr<char> life_ = std::make_shared<char>(0);
  // Dropping the oldest record must not move all the others.
  std::deque<TUndoRecord> undo_;
  std::int32_t undoPos_ = 0;  // records below can be undone, from it on redone
  std::int64_t undoSize_ = 0;
  bool undoRunning_ = false;
  bool newRecord_ = true;
  std::int32_t undoMaxLevel_ = 65536;
  std::int32_t undoMaxSpace_ = 4194304;
  std::int32_t updateGroup_ = 0;

  TMemoListeners changeListeners_;
  TMemoListeners messageListeners_;
  TStyledMemoOptions options_ = kDefaultMemoOptions;
  TParBreak loadedBreak_ = TParBreak::pbCRLF;
  std::string pendingSpaces_;
  bool styleCommand_ = false;
  bool loading_ = false;
  int mouseOp_ = 0;
  bool selMovePending_ = false;
  std::uint8_t caretStyle_ = 0;

  TKeywordList keywords_;
  TStartStopKeyList keys_;
  TStyledHighlighter* highlighter_ = nullptr;
  TStyledMemoModel model_;
  TStyledNavigator selStart_;  // the lower end
  TStyledNavigator selEnd_;    // the upper end
  // The caret while it is apart from the selection (caretApart_).
  TStyledNavigator caret_;
  bool caretApart_ = false;
  // The selection's ends while an edit runs beside it; registered, so that
  // they follow the edit.
  TStyledNavigator asideLo_;
  TStyledNavigator asideHi_;
  TStyledNavigator scratch_;
  std::int32_t selLength_ = 0;
  int updateCount_ = 0;
  bool blockMode_ = false;
  std::int32_t blockCol1_ = 0;  // the anchor's column
  std::int32_t blockCol2_ = 0;  // the caret's column
};

}  // namespace ruz
