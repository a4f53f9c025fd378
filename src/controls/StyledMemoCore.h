#pragma once

// The memo's text and selection without a window: every change of the text
// goes through SetSelText, and the window (when there is one) hears of it
// through the hooks. GUI thread only.

#include <cstdint>
#include <functional>
#include <istream>
#include <memory>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "controls/Highlighter.h"
#include "controls/StyledMemoModel.h"
#include "controls/StyledNavigator.h"

namespace ruz {

class TStyledMemoCore {
 public:
  explicit TStyledMemoCore(std::shared_ptr<const ITextMeasurer> measurer);
  TStyledMemoCore(const TStyledMemoCore&) = delete;
  TStyledMemoCore& operator=(const TStyledMemoCore&) = delete;

  TStyledMemoModel& Model() { return model_; }
  const TStyledMemoModel& Model() const { return model_; }

  // Whole text; breaks are written as LineBreak.
  void SetTextBuf(std::string_view text);
  std::string GetText();
  void Clear() { SetTextBuf({}); }
  // Replaces the whole text by the rest of the stream (up to a 0 byte).
  void LoadFromStream(std::istream& stream);
  void SaveToStream(std::ostream& stream);
  TParBreak LineBreak = TParBreak::pbCRLF;

  // Replaces the selection (inserts at the caret when it is empty), up to a
  // 0 byte of text; the caret ends after the new text.
  void SetSelText(std::string_view text);
  void SelectAll();
  int32_t SelStart() const;
  void SetSelStart(int32_t pos);
  // Signed: positive runs forward from the caret, negative back to it.
  int32_t SelLength() const { return selLength_; }
  void SetSelLength(int32_t length);
  std::string SelText();
  // Both ends clamped to the text.
  void SetSelection(int32_t anchor, int32_t caret);
  TStyledNavigator& Caret() { return selLength_ > 0 ? selStart_ : selEnd_; }
  TStyledNavigator& SelStartNav() { return selStart_; }
  TStyledNavigator& SelEndNav() { return selEnd_; }

  int32_t CharCount() const { return model_.Paragraphs().totalLength; }
  int32_t ParagraphCount() const { return model_.Paragraphs().Count(); }
  int32_t LineCount() const { return model_.Paragraphs().totalLines; }
  std::string GetParagraph(int32_t index) const;
  // Replaces paragraph index, growing the text when it lies beyond; the
  // caret keeps its place in the text around it.
  void SetParagraph(int32_t index, std::string_view text);
  // The text of display line index; empty beyond the last line.
  std::string GetLine(int32_t index);
  // The position where display line index starts.
  int32_t LineStart(int32_t index);

  // Undo and redo. Typing at the caret extends the last record; changes
  // inside one outermost BeginUpdate/EndUpdate pair undo in one step.
  void Undo();
  void Redo();
  bool CanUndo() const { return undoPos_ >= 1; }
  bool CanRedo() const { return undoPos_ < static_cast<int32_t>(undo_.size()); }
  void ClearUndo();
  int32_t UndoMaxLevel() const { return undoMaxLevel_; }
  // Records beyond n are dropped, the oldest first (a negative n: no limit).
  void SetUndoMaxLevel(int32_t n);
  int32_t UndoMaxSpace() const { return undoMaxSpace_; }
  // Bytes; records beyond it are dropped, redo records first.
  void SetUndoMaxSpace(int32_t n);
  int32_t UndoCount() const { return static_cast<int32_t>(undo_.size()); }
  // The next change starts a new undo record.
  void NewUndoRecord() { newRecord_ = true; }

  void BeginUpdate() {
    if (updateCount_++ == 0) ++updateGroup_;
  }
  void EndUpdate();
  int UpdateCount() const { return updateCount_; }
  // Formats what is pending and tells the window, unless inside an update.
  void CommitChange();
  void ScrollInView() {
    if (updateCount_ == 0 && OnScrollInView) OnScrollInView();
  }

  // Highlighting by keywords and start-stop keys. After changing the lists
  // or the switches, call ResetFormat.
  TKeywordList& Keywords() { return keywords_; }
  TStartStopKeyList& StartStopKeys() { return keys_; }
  bool ApplyKeyWords = true;
  bool ApplyStartStopKeys = true;
  TCharSet Separators = DefaultSeparators();
  // Parses every paragraph's highlighter state again and re-formats.
  void ResetFormat();

  // The window's part: repaint and scroll range after a committed change;
  // origins back to the top after a load; the caret into view.
  std::function<void()> OnCommit;
  std::function<void()> OnLoaded;
  std::function<void()> OnSelection;
  std::function<void()> OnScrollInView;
  std::function<void()> OnChange;

 private:
  void Change() {
    if (OnChange) OnChange();
  }

  bool Highlighting() const;
  THighlightSettings Settings();

  struct TUndoRecord {
    int32_t start = 0;
    int32_t end = 0;
    int32_t group = 0;  // 0: alone; else the update pair it was made in
    std::string removed;
    int64_t Size() const { return 12 + static_cast<int64_t>(removed.size()) + 1; }
  };
  // Returns the record that the coming change goes into, or -1.
  int32_t RecordChange();
  void DropUndo(size_t index);
  void TrimUndoSpace();
  // Swaps a record's text with the text it stands for.
  void ApplyUndo(TUndoRecord& r);

  std::vector<TUndoRecord> undo_;
  int32_t undoPos_ = 0;  // records below can be undone, from it on redone
  int64_t undoSize_ = 0;
  bool undoRunning_ = false;
  bool newRecord_ = true;
  int32_t undoMaxLevel_ = 65536;
  int32_t undoMaxSpace_ = 4194304;
  int32_t updateGroup_ = 0;

  TKeywordList keywords_;
  TStartStopKeyList keys_;
  TStyledMemoModel model_;
  TStyledNavigator selStart_;  // the lower end
  TStyledNavigator selEnd_;    // the upper end
  TStyledNavigator scratch_;
  int32_t selLength_ = 0;
  int updateCount_ = 0;
};

}  // namespace ruz
