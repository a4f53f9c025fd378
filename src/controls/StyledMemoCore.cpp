/*
 * Keeps a memo's text in a paragraph model and its selection as a lower and an upper navigator
 * plus a signed length whose sign tells which end is the caret. Loading, paragraph edits and undo
 * steps all end in SetSelText, which records undo, replaces the text, re-parses highlighting for
 * the touched paragraphs and commits. Undo records sit in a vector split by undoPos_, and each
 * record swaps its saved text with the live text. Nested BeginUpdate/EndUpdate calls defer
 * CommitChange and give records one shared group number.
 */
#include "controls/StyledMemoCore.h"

#include <algorithm>
#include <sstream>

#include "controls/LineFormatter.h"

namespace ruz {

TStyledMemoCore::TStyledMemoCore(std::shared_ptr<const ITextMeasurer> measurer)
    : model_(std::move(measurer)), selStart_(&model_), selEnd_(&model_), scratch_(&model_) {}

void TStyledMemoCore::SetTextBuf(std::string_view text) {
  std::istringstream in{std::string(text)};
  LoadFromStream(in);
}

void TStyledMemoCore::LoadFromStream(std::istream& stream) {
  TParBreak kind{};
  model_.Paragraphs().ParseStream(stream, 0, nullptr, kind, false, 0);
  // Old positions refer to the replaced text, so every registered navigator is reset to the start.
  for (TStyledNavigator* nav : model_.Navigators()) {
    nav->Invalidate();
    nav->SetPos(0);
  }
  selLength_ = 0;
  model_.WidestLine = 0;
  // Old records describe the previous text and could not be applied to the new one.
  ClearUndo();
  if (Highlighting()) ParseRange(model_, Settings(), 0, model_.Paragraphs().Count() - 1);
  if (OnLoaded) OnLoaded();
  CommitChange();
  Change();
}

std::string TStyledMemoCore::GetText() {
  std::ostringstream out;
  SaveToStream(out);
  return out.str();
}

void TStyledMemoCore::SaveToStream(std::ostream& stream) {
  model_.Paragraphs().WriteStream(stream, 0, nullptr, LineBreak, false, false);
}

void TStyledMemoCore::SetSelText(std::string_view text) {
  // Only the text before the first 0 byte is used; with no 0 byte, find gives npos and the whole
  // text stays.
  const std::string buf(text.substr(0, text.find('\0')));
  if (selLength_ == 0 && buf.empty()) return;
  // The record is made before ReplaceText because it saves the text about to be removed. It gives
  // -1 while an undo or redo runs or when the level limit is 0.
  const int32_t rec = undoRunning_ || undoMaxLevel_ == 0 ? -1 : RecordChange();
  model_.Paragraphs().ReplaceText(buf, selStart_, selEnd_, false, false);
  const int32_t end = std::max(selStart_.GetPos(), selEnd_.GetPos());
  // Storing the record's end lets later typing at that position extend the same record.
  if (rec >= 0) undo_[static_cast<size_t>(rec)].end = end;
  if (Highlighting()) {
    // Re-parses from the paragraph holding the lower end to the one holding the end of the new
    // text.
    scratch_.SetPos(std::min(selStart_.GetPos(), selEnd_.GetPos()));
    const int32_t first = scratch_.GetParIndex();
    scratch_.SetPos(end);
    ParseRange(model_, Settings(), first, scratch_.GetParIndex());
  }
  SetSelection(end, end);
  // SetSelection has just set newRecord_, so this must come after it; otherwise typing could never
  // merge into the record.
  if (rec >= 0) newRecord_ = false;
  CommitChange();
  Change();
}

void TStyledMemoCore::SelectAll() { SetSelection(0, CharCount()); }

int32_t TStyledMemoCore::SelStart() const {
  // SetSelection(5, 2) gives length 3 and caret 2, while SetSelection(2, 5) gives length -3 and
  // caret 5.
  return selLength_ > 0 ? selStart_.GetPos() : selEnd_.GetPos();
}

void TStyledMemoCore::SetSelStart(int32_t pos) { SetSelection(pos, pos); }

void TStyledMemoCore::SetSelLength(int32_t length) {
  const int32_t caret = SelStart();
  // The 64-bit sum cannot overflow. With caret 8 and length -20, other clamps to 0 and selLength_
  // becomes -8.
  const int64_t other = std::clamp<int64_t>(int64_t{caret} + length, 0, CharCount());
  // The caret stays; the other end moves.
  selLength_ = static_cast<int32_t>(other - caret);
  newRecord_ = true;
  selStart_.SetPos(static_cast<int32_t>(std::min<int64_t>(caret, other)));
  selEnd_.SetPos(static_cast<int32_t>(std::max<int64_t>(caret, other)));
  if (OnSelection) OnSelection();
}

void TStyledMemoCore::SetSelection(int32_t anchor, int32_t caret) {
  anchor = std::clamp(anchor, 0, CharCount());
  caret = std::clamp(caret, 0, CharCount());
  selStart_.SetPos(std::min(anchor, caret));
  selEnd_.SetPos(std::max(anchor, caret));
  // The length is positive when the anchor lies above the caret, which puts the caret at the lower
  // end.
  selLength_ = anchor - caret;
  newRecord_ = true;
  if (OnSelection) OnSelection();
}

std::string TStyledMemoCore::SelText() {
  scratch_.SetPos(selStart_.GetPos());
  return scratch_.GetText(selEnd_.GetPos() - selStart_.GetPos());
}

std::string TStyledMemoCore::GetParagraph(int32_t index) const {
  return std::string(model_.Paragraphs().GetPtr(index).View());
}

void TStyledMemoCore::SetParagraph(int32_t index, std::string_view text) {
  // Only a negative index is refused; an index past the end grows the text instead.
  if (index < 0) throw ERangeError("List index out of bounds");
  const int32_t oldCaret = SelStart();
  const int32_t oldLength = selLength_;
  const int32_t caretPar = Caret().GetParIndex();
  BeginUpdate();
  try {
    if (index == caretPar) SetSelStart(model_.Paragraphs().GetPtr(index).start);
    // Appends breaks at the end until paragraph index exists.
    while (index >= ParagraphCount()) {
      SetSelStart(CharCount());
      SetSelText("\r\n");
    }
    const ParInfo& par = model_.Paragraphs().GetPtr(index);
    const int32_t start = par.start;
    const int32_t before = CharCount();
    SetSelection(start, start + GetParLength(par));
    SetSelText(text);
    // With the caret at 50 in paragraph 3, shrinking paragraph 1 from 10 to 4 characters gives a
    // delta of -6, so the caret moves to 44.
    const int32_t delta = CharCount() - before;
    SetSelStart(index < caretPar ? oldCaret + delta : oldCaret);
    // The old selection length is kept only when the caret's own paragraph was not replaced.
    if (index != caretPar) SetSelLength(oldLength);
  } catch (...) {
    EndUpdate();
    throw;
  }
  EndUpdate();
}

std::string TStyledMemoCore::GetLine(int32_t index) {
  if (index < 0 || index >= LineCount()) return {};
  // Pending formatting must be done first so that the display line numbers are current.
  FormatPending(model_);
  scratch_.SetDisplayLine(index);
  return scratch_.GetLineText();
}

int32_t TStyledMemoCore::LineStart(int32_t index) {
  FormatPending(model_);
  scratch_.SetDisplayLine(std::clamp(index, 0, std::max(LineCount() - 1, 0)));
  return scratch_.GetPos();
}

// ---------------------------------------------------------------------------
// Undo

int32_t TStyledMemoCore::RecordChange() {
  while (static_cast<int32_t>(undo_.size()) > undoPos_) DropUndo(undo_.size() - 1);
  const int32_t lo = selStart_.GetPos();
  const int32_t hi = selEnd_.GetPos();
  // The group is nonzero only inside an update pair.
  const int32_t group = updateCount_ > 0 ? updateGroup_ : 0;
  // Typing "a" at 10 makes a record from 10 to 11; typing "b" at 11 reuses it, and SetSelText then
  // sets its end to 12.
  if (lo == hi && !newRecord_ && !undo_.empty()) {
    const TUndoRecord& last = undo_.back();
    if (SelStart() == last.end && SelStart() != last.start && group == last.group)
      return static_cast<int32_t>(undo_.size()) - 1;
  }
  TUndoRecord r;
  r.start = r.end = lo;
  r.group = group;
  // The text about to be replaced is what an undo puts back.
  r.removed = SelText();
  // The oldest records go first.
  if (undoMaxLevel_ > 0)
    while (undoPos_ > undoMaxLevel_ && !undo_.empty()) DropUndo(0);
  undoSize_ += r.Size();
  undo_.push_back(std::move(r));
  undoPos_ = static_cast<int32_t>(undo_.size());
  // If the new record alone is over the space limit, trimming empties the list and -1 tells the
  // caller not to record.
  TrimUndoSpace();
  return undo_.empty() ? -1 : static_cast<int32_t>(undo_.size()) - 1;
}

void TStyledMemoCore::DropUndo(size_t index) {
  undoSize_ -= undo_[index].Size();
  undo_.erase(undo_.begin() + static_cast<std::ptrdiff_t>(index));
  // This keeps undoPos_ at the same split between undo and redo records.
  if (static_cast<int32_t>(index) < undoPos_) --undoPos_;
}

void TStyledMemoCore::TrimUndoSpace() {
  // A limit of 0 or less disables the space check.
  if (undoMaxSpace_ <= 0) return;
  while (undoSize_ > undoMaxSpace_ && static_cast<int32_t>(undo_.size()) > undoPos_)
    DropUndo(undo_.size() - 1);
  while (undoSize_ > undoMaxSpace_ && !undo_.empty()) DropUndo(0);
}

void TStyledMemoCore::ApplyUndo(TUndoRecord& r) {
  // Anchor at end and caret at start select the range the record covers.
  SetSelection(r.end, r.start);
  std::string current = SelText();
  std::string text = std::move(r.removed);
  undoSize_ += static_cast<int64_t>(current.size()) - static_cast<int64_t>(text.size());
  // Record 10..12 holding "" (typed "ab") becomes 10..10 holding "ab" on undo; a redo turns it
  // back into 10..12.
  r.end = r.start + static_cast<int32_t>(text.size());
  r.removed = std::move(current);
  // undoRunning_ is set, so this replacement records nothing.
  SetSelText(text);
}

namespace {

// Runs an undo or a redo as one update, flagged as running so that its own
// edits are not recorded; once it is done the next edit starts a new record.
template <class Step>
void RunUndoStep(TStyledMemoCore& memo, bool& running, Step step) {
  running = true;
  memo.BeginUpdate();
  try {
    step();
  } catch (...) {
    running = false;
    memo.EndUpdate();
    throw;
  }
  running = false;
  memo.NewUndoRecord();
  memo.EndUpdate();
}

}  // namespace

void TStyledMemoCore::Undo() {
  // Also refuses a call made while an undo or redo is already running.
  if (undoPos_ < 1 || undoRunning_) return;
  RunUndoStep(*this, undoRunning_, [this] {
    for (;;) {
      --undoPos_;
      TUndoRecord& r = undo_[static_cast<size_t>(undoPos_)];
      const int32_t group = r.group;
      ApplyUndo(r);
      // Keeps undoing while the previous record shares this nonzero group, so one update pair is
      // undone in a single step.
      if (group == 0 || undoPos_ == 0 || undo_[static_cast<size_t>(undoPos_ - 1)].group != group)
        break;
    }
  });
}

void TStyledMemoCore::Redo() {
  if (!CanRedo() || undoRunning_) return;
  RunUndoStep(*this, undoRunning_, [this] {
    for (;;) {
      TUndoRecord& r = undo_[static_cast<size_t>(undoPos_)];
      const int32_t group = r.group;
      ApplyUndo(r);
      ++undoPos_;
      // Keeps redoing while the next record shares the group.
      if (group == 0 || !CanRedo() || undo_[static_cast<size_t>(undoPos_)].group != group) break;
    }
  });
}

void TStyledMemoCore::ClearUndo() {
  undo_.clear();
  undoPos_ = 0;
  undoSize_ = 0;
}

void TStyledMemoCore::SetUndoMaxLevel(int32_t n) {
  // A limit of 0 drops every record; a negative limit drops none.
  if (n >= 0) {
    while (static_cast<int32_t>(undo_.size()) > std::max(undoPos_, n)) DropUndo(undo_.size() - 1);
    while (undoPos_ > n && !undo_.empty()) DropUndo(0);
    // Redo records beyond the limit go too.
    while (static_cast<int32_t>(undo_.size()) > n) DropUndo(undo_.size() - 1);
  }
  undoMaxLevel_ = n;
}

void TStyledMemoCore::SetUndoMaxSpace(int32_t n) {
  // A value of 0 or less is ignored and the old limit stays.
  if (n > 0) {
    undoMaxSpace_ = n;
    TrimUndoSpace();
  }
}

bool TStyledMemoCore::Highlighting() const {
  // Highlighting needs a switch turned on and a non-empty list for that switch.
  return (ApplyKeyWords && keywords_.Count() > 0) || (ApplyStartStopKeys && keys_.Count() > 0);
}

THighlightSettings TStyledMemoCore::Settings() {
  // Keys are prepared against the current separators before every parse.
  keys_.PrepareKeys(Separators);
  THighlightSettings st;
  // The settings point into this memo's lists, so they are only valid while the memo lives.
  st.keywords = &keywords_;
  st.keys = &keys_;
  st.applyKeyWords = ApplyKeyWords;
  st.applyStartStopKeys = ApplyStartStopKeys;
  st.separators = Separators;
  return st;
}

void TStyledMemoCore::ResetFormat() {
  TParagraphsList& L = model_.Paragraphs();
  for (int32_t p = 0; p < L.Count(); ++p) {
    ParInfo& par = L.GetPtr(p);
    // Clearing these flags and the saved state makes ParseRange redo every paragraph from scratch.
    par.flags &= static_cast<uint8_t>(~(kParStatesParsed | kParKeywordsParsed));
    if (par.extra) {
      par.extra->dynInfos.clear();
      par.extra->startState.reset();
    }
  }
  ParseRange(model_, Settings(), 0, L.Count() - 1);
  model_.WidestLine = 0;
  L.InvalidateFormatting();
  CommitChange();
}

void TStyledMemoCore::EndUpdate() {
  // An extra EndUpdate leaves the count at zero and still commits.
  if (updateCount_ > 0) --updateCount_;
  if (updateCount_ == 0) CommitChange();
}

void TStyledMemoCore::CommitChange() {
  // Inside an update the commit waits for the outermost EndUpdate.
  if (updateCount_ > 0) return;
  FormatPending(model_);
  if (OnCommit) OnCommit();
}

}  // namespace ruz
