/*
 * Edits a styled memo's text through its selection and caret, loads and saves it, keeps undo, and
 * commits highlighting and formatting. Each edit goes SetSelTextBuf, then ReplaceRange into the
 * paragraph list's ReplaceText, then Reparse and CommitChange; CommitChange parses highlighting,
 * formats the visible lines and fires the change and selection events. Nested
 * BeginUpdate/EndUpdate calls (updateCount_), and mouse operations, hold back the commit and the
 * selection report until the outermost one ends. Handlers and listeners may destroy the memo, so
 * every method that calls out keeps a weak pointer to life_ and stops once it expires. An undo
 * record swaps its saved text with the current one, so the same record serves for redo.
 */
#include "controls/memo/StyledMemoCore.h"

#include <algorithm>
#include <sstream>

#include "controls/memo/LineFormatter.h"

namespace ruz {

// ---------------------------------------------------------------------------
// Listener lists

void TMemoListeners::Add(IStyledMemoListener* l) {
  // Null and duplicate listeners are ignored, so each registered one hears a notification once.
  if (l && std::find(list_.begin(), list_.end(), l) == list_.end()) list_.push_back(l);
}

void TMemoListeners::Remove(IStyledMemoListener* l) {
  const auto it = std::find(list_.begin(), list_.end(), l);
  if (it == list_.end()) return;
  // While a notification runs, the entry is set to null rather than erased, so Notify's index loop
  // stays valid. The nulls are swept when the outermost Notify ends.
  if (notifying_ > 0)
    *it = nullptr;
  else
    list_.erase(it);
}

// Entries removed during a notification are null until the sweep, so they do not count.
bool TMemoListeners::Empty() const {
  return std::all_of(list_.begin(), list_.end(), [](auto* l) { return l == nullptr; });
}

// Returns false when a listener destroyed the memo; the caller must then return without touching
// it.
bool TMemoListeners::Notify(TStyledMemoCore& memo, std::uint16_t flags,
                            const std::weak_ptr<char>& life) {
  if (list_.empty()) return true;
  ++notifying_;
  for (size_t i = 0; i < list_.size(); ++i) {
    if (!list_[i]) continue;
    try {
      list_[i]->MemoNotify(memo, flags);
    } catch (...) {
      // The counter belongs to the memo's list, so it is lowered only while the memo still exists.
      if (!life.expired()) --notifying_;
      throw;
    }
    // The list died with the memo.
    if (life.expired()) return false;
  }
  // Only the outermost notification sweeps, since inner ones still walk the list by index.
  if (--notifying_ == 0) std::erase(list_, nullptr);
  return true;
}

// ---------------------------------------------------------------------------
// Text

TStyledMemoCore::TStyledMemoCore(std::shared_ptr<const ITextMeasurer> measurer)
    : model_(std::move(measurer)),
      selStart_(&model_),
      selEnd_(&model_),
      caret_(&model_),
      asideLo_(&model_),
      asideHi_(&model_),
      scratch_(&model_) {
  // Text put at either end of a selection set aside stays outside it.
  asideLo_.toUpperEnd = true;
  // The model calls this before it reads a paragraph's highlighting. Paragraphs below the frontier
  // were parsed by a commit, so only those from the frontier on are parsed here, up to p.
  model_.HighlightThrough = [this](std::int32_t p) {
    if (p >= model_.Paragraphs().parseFrontier && Highlighting())
      ParseThrough(model_, Settings(), p);
  };
}

// The highlighter keeps a plain pointer to each memo, so this one leaves its list.
TStyledMemoCore::~TStyledMemoCore() {
  if (highlighter_) highlighter_->RemoveMemo(this);
}

// Replaces the whole text through the normal edit path, so handlers run and the replacement is
// recorded as an edit; the caret then goes to 0.
void TStyledMemoCore::SetTextBuf(std::string_view text) {
  const std::weak_ptr<char> life = life_;
  SelectAll();
  if (life.expired()) return;
  SetSelTextBuf(text);
  if (life.expired()) return;
  SetSelStart(0);
  if (life.expired()) return;
  if (updateCount_ == 0 && OnScrollToTop) OnScrollToTop();
}

// Loading an empty stream also clears undo and resets every navigator to 0, just as a load does.
void TStyledMemoCore::Clear() {
  std::istringstream empty;
  LoadFromStream(empty, 0);
}

namespace {

// The paragraph list's progress passed on to the memo's handler, asked for
// each time as a handler may drop it; none when the memo has no handler.
TParagraphsList::ProgressHandler ForwardProgress(const std::function<void()>& onProgress) {
  // The returned function refers to onProgress by reference and must not outlive it. A handler
  // cleared during the load is then no longer called.
  if (!onProgress) return {};
  return [&onProgress](const TParagraphsList&) {
    if (onProgress) onProgress();
  };
}

}  // namespace

// A positive count limits the load: at most count bytes are read into a string first, fewer if the
// stream ends. clear() resets the stream's fail state after a short read.
void TStyledMemoCore::LoadFromStream(std::istream& stream, std::int64_t count) {
  const std::weak_ptr<char> life = life_;
  Modified = true;
  // Raised so the handlers called during the load do not commit; it is lowered after OnParse
  // below.
  ++updateCount_;
  loading_ = true;
  // Undo records hold positions in the old text, which the load replaces.
  ClearUndo();
  pendingSpaces_.clear();
  std::istringstream limited;
  std::istream* in = &stream;
  if (count > 0) {
    std::string head(static_cast<size_t>(count), '\0');
    stream.read(head.data(), static_cast<std::streamsize>(count));
    head.resize(static_cast<size_t>(std::max<std::streamsize>(stream.gcount(), 0)));
    stream.clear();
    limited.str(std::move(head));
    in = &limited;
  }
  const TParagraphsList::ProgressHandler progress = ForwardProgress(OnProgress);
  TParBreak kind = TParBreak::pbCRLF;
  try {
    model_.Paragraphs().ParseStream(*in, ProgressInterval, progress, kind,
                                    HasOption(smoDiscardTrailingSpaces), NullReplacement);
  } catch (...) {
    // The memo is gone, so there is nothing left to restore.
    if (life.expired()) throw;
    loading_ = false;
    --updateCount_;
    // The list may hold only part of the text, so every navigator's cached place is dropped.
    for (TStyledNavigator* nav : model_.Navigators()) {
      nav->Invalidate();
      nav->SetPos(0);
    }
    throw;
  }
  loadedBreak_ = kind;
  // With smoAutoLineBreak, saving writes the break kind found in the loaded text.
  if (HasOption(smoAutoLineBreak)) LineBreak = kind;
  loading_ = false;
  model_.WidestLine = 0;
  selLength_ = 0;
  caretApart_ = false;
  RememberedX = kNoRememberedX;
  // Navigators cache places in the old list, so each is invalidated and set to 0.
  for (TStyledNavigator* nav : model_.Navigators()) {
    nav->Invalidate();
    nav->SetPos(0);
  }
  if (highlighter_) {
    TStyledNavigator from(&model_), to(&model_);
    to.SetPos(CharCount());
    // The highlighter hears of a change that spans the whole new text.
    highlighter_->ChangeHook(from, to, keys_.Count(), keywords_.Count());
  }
  // Highlighting waits for the commit: in the background slices, ahead of
  // formatting, when a window shows the text.
  if (OnParse && !Fire([&] { OnParse(0, CharCount()); })) return;
  --updateCount_;
  if (OnLoaded) OnLoaded();
  if (OnProgress && !Fire(OnProgress)) return;
  if (updateCount_ == 0) {
    CommitChange();
    if (life.expired()) return;
    // Set after the commit, so that the caret report at the end comes after the load listeners
    // have heard mnLoaded.
    selMovePending_ = true;
  }
  if (!Change()) return;
  if (!changeListeners_.Notify(*this, mnLoaded, life)) return;
  if (updateCount_ == 0 && selMovePending_) SelMoved();
}

// Reads the whole text, breaks included, through the scratch navigator from position 0.
std::string TStyledMemoCore::GetText() {
  scratch_.SetPos(0);
  return scratch_.GetText(CharCount());
}

void TStyledMemoCore::SaveToStream(std::ostream& stream, std::int64_t count) {
  const TParagraphsList::ProgressHandler progress = ForwardProgress(OnProgress);
  TParagraphsList& L = model_.Paragraphs();
  const bool tidy = TidyCodes;
  // With no count the list writes straight to the stream.
  if (count <= 0) {
    L.WriteStream(stream, ProgressInterval, progress, LineBreak,
                  HasOption(smoDiscardTrailingSpaces), tidy);
    return;
  }
  // A limited save still writes the whole text into memory, then copies its first count bytes.
  std::ostringstream all;
  L.WriteStream(all, ProgressInterval, progress, LineBreak, HasOption(smoDiscardTrailingSpaces),
                tidy);
  const std::string s = all.str();
  stream.write(s.data(),
               static_cast<std::streamsize>(std::min<std::int64_t>(count, std::ssize(s))));
}

// Tells the change listeners first, then shows message listeners a before/after pair, then calls
// OnChange. It stops, returning false, as soon as the memo is gone.
bool TStyledMemoCore::Change() {
  const std::weak_ptr<char> life = life_;
  if (!changeListeners_.Notify(*this, mnTextChanged, life)) return false;
  // Message listeners see the text-changed message go by.
  if (!messageListeners_.Empty()) {
    if (!messageListeners_.Notify(*this, mnBeforeMessage, life)) return false;
    if (!messageListeners_.Notify(*this, mnAfterMessage, life)) return false;
  }
  if (OnChange && !Fire(OnChange)) return false;
  return true;
}

// During a mouse operation or an update this only marks itself pending; EndMouseOperation or
// CommitChange calls it again later. It returns false only when the memo died.
bool TStyledMemoCore::SelMoved() {
  if (mouseOp_ > 0 || updateCount_ > 0) {
    selMovePending_ = true;
    return true;
  }
  selMovePending_ = false;
  const std::weak_ptr<char> life = life_;
  std::uint16_t flags = mnCaretMoved;
  bool styleChanged = false;
  if (OnStyleChange || !changeListeners_.Empty()) {
    // The caret's style is only known in static format and is 0 otherwise. mnStyleChanged is added
    // when it differs from the last style reported.
    const std::uint8_t style = model_.StaticFormat() ? Caret().StyleAtPos() : 0;
    if (style != caretStyle_) {
      caretStyle_ = style;
      flags |= mnStyleChanged;
      styleChanged = true;
    }
  }
  if (!changeListeners_.Notify(*this, flags, life)) return false;
  if (OnSelMove && !Fire(OnSelMove)) return false;
  if (styleChanged && OnStyleChange && !Fire(OnStyleChange)) return false;
  return true;
}

void TStyledMemoCore::EndMouseOperation() {
  if (mouseOp_ > 0) --mouseOp_;
  // Only the outermost mouse operation reports, and only outside an update.
  if (mouseOp_ == 0 && selMovePending_ && updateCount_ == 0) SelMoved();
}

// Clamps pos into the text, then moves it back to the lead byte of a UTF-8 sequence. With a
// paragraph at 100 and a two-byte character at offsets 3 and 4, pos 104 gives 103. Paragraph
// starts and ends are returned as they are.
std::int32_t TStyledMemoCore::SnapToChar(std::int32_t pos) {
  pos = std::clamp(pos, 0, CharCount());
  scratch_.SetPos(pos);
  const std::string_view text = scratch_.GetPar().View();
  std::int32_t off = scratch_.GetParOffset();
  const std::int32_t n = static_cast<std::int32_t>(text.size());
  if (off <= 0 || off >= n) return pos;
  // Back to the lead byte of a UTF-8 sequence.
  while (off > 0 && IsUtf8Continuation(text[static_cast<size_t>(off)])) --off;
  return scratch_.GetPar().start + off;
}

// Each break takes two positions (see CheckIntegrity), so an end past its paragraph's length lies
// inside a break and is pulled back to the paragraph's end. The selection length is then
// recomputed, keeping its sign.
void TStyledMemoCore::FixBreakEnds() {
  for (TStyledNavigator* nav : {&selStart_, &selEnd_}) {
    const std::int32_t n = GetParLength(nav->GetPar());
    if (nav->GetParOffset() > n) nav->SetParOffset(n);
  }
  const std::int32_t span = selEnd_.GetPos() - selStart_.GetPos();
  selLength_ = selLength_ > 0 ? span : -span;
}

// Pending spaces go in front of the text only with smoPutExtraSpaces, and not when a block holds a
// selection. The text is cut at its first 0 byte.
void TStyledMemoCore::SetSelText(std::string_view text) {
  if (!pendingSpaces_.empty() && HasOption(smoPutExtraSpaces) &&
      (!blockMode_ || selStart_.GetPos() == selEnd_.GetPos())) {
    std::string s = pendingSpaces_;
    s.append(text.substr(0, text.find('\0')));
    SetSelTextBuf(s);
  } else {
    SetSelTextBuf(text);
  }
}

namespace {

// Keeps a counter raised for a scope, also when it is left by an exception,
// unless the memo holding it is gone by then.
struct CounterRaise {
  // Lowered in the destructor only while the memo lives, since the counter is the memo's own
  // member.
  CounterRaise(int& c, std::weak_ptr<char> life) : c_(c), life_(std::move(life)) { ++c_; }
  ~CounterRaise() {
    if (!life_.expired()) --c_;
  }
  CounterRaise(const CounterRaise&) = delete;
  CounterRaise& operator=(const CounterRaise&) = delete;
  int& c_;
  std::weak_ptr<char> life_;
};

}  // namespace

void TStyledMemoCore::SetSelTextBuf(std::string_view textIn) {
  const std::weak_ptr<char> life = life_;
  // The text ends at its first 0 byte.
  std::string_view text = textIn.substr(0, textIn.find('\0'));
  // A copy only when something may change the text or the memo before it
  // goes in: a long text (a whole load) is then copied once, into the
  // paragraphs. The paragraph list copes with a text that lies in its own
  // buffers.
  std::string copy;
  // OnBeforeChange runs only when BeforeChangeWanted is unset or returns true.
  const bool handled = OnBeforeChange && (!BeforeChangeWanted || BeforeChangeWanted());
  if (handled || !changeListeners_.Empty() || blockMode_) {
    copy.assign(text);
    if (handled) {
      OnBeforeChange(copy);
      if (life.expired()) return;
      // The handler's text is also cut at a 0 byte; with none, find gives npos and the size stays.
      copy.resize(std::min(copy.size(), copy.find('\0')));
    }
    text = copy;
  }
  if (!changeListeners_.Notify(*this, mnBeforeChange, life)) return;
  // The selected text is replaced wherever the caret stands; the caret ends
  // after the new text.
  caretApart_ = false;
  if (blockMode_) {
    // ReplaceBlock deletes the block's rows and inserts the text once; its own edits come back
    // here with blockMode_ cleared.
    ReplaceBlock(text);
    return;
  }
  FixBreakEnds();
  const std::int32_t lo = selStart_.GetPos();
  // An empty selection with an empty text changes nothing, and pending spaces are kept.
  if (lo == selEnd_.GetPos() && text.empty()) return;
  pendingSpaces_.clear();
  RememberedX = kNoRememberedX;
  Modified = true;
  // Inside an update, edits share the update's group so one undo takes them all; 0 means a record
  // of its own.
  std::int32_t group = updateCount_ > 0 ? updateGroup_ : 0;
  // Inside an outer update the highlighter state is parsed when it ends.
  const bool deferred = updateCount_ > 0;
  std::int32_t hi = 0;
  {
    // The raise keeps ReplaceRange, tidying and Reparse from committing midway. It is lowered when
    // this block ends, before the commit below.
    CounterRaise raise(updateCount_, life);
    std::int32_t rec = -1;
    // Undo and redo put back exactly the text they took.
    hi = ReplaceRange(text, !styleCommand_ && !undoRunning_, group, &rec);
    // In the paragraphs the change touched, a style code repeated after only other codes is
    // removed together with its repeat.
    if (!styleCommand_ && !undoRunning_ && TidyCodes && model_.StaticFormat()) {
      scratch_.SetPos(std::min(lo, hi));
      const std::int32_t first = scratch_.GetParIndex();
      scratch_.SetPos(hi);
      const std::int32_t last = scratch_.GetParIndex();
      // The tidying undoes together with the change that called for it.
      if (group == 0) group = NextGroup();
      const std::int32_t before = CharCount();
      const size_t records = undo_.size();
      TidyParagraphs(first, last, group);
      if (CharCount() != before) {
        // The record is regrouped only if tidying added records and the record still exists;
        // trimming may have dropped it.
        if (rec >= 0 && static_cast<size_t>(rec) < undo_.size() && undo_.size() > records)
          undo_[static_cast<size_t>(rec)].group = group;
        // Tidying removed codes, and TidyParagraphs moved the selection with them.
        hi = selEnd_.GetPos();
      }
    }
    // selStart_ may have moved back over dropped trailing blanks, so the parse starts from it, not
    // from lo.
    Reparse(std::min(selStart_.GetPos(), hi), hi, deferred);
    if (OnParse && !Fire([&] { OnParse(selStart_.GetPos(), hi); })) return;
    if (!styleCommand_) {
      // The caret stands after the new text.
      selStart_.Assign(selEnd_);
      selLength_ = 0;
      // The next typing may join this record only if it exists and is not grouped; otherwise it
      // starts a new one.
      newRecord_ = rec < 0 || undo_.empty() || undo_.back().group != 0;
      selMovePending_ = true;
    }
  }
  if (OnSelection) OnSelection();
  // Inside an outer update, the commit waits for the outermost EndUpdate.
  if (updateCount_ == 0) CommitChange();
}

// Replaces the selected range and returns the new text's end. Undo records and registered
// navigators are brought along with the change.
std::int32_t TStyledMemoCore::ReplaceRange(std::string_view text, bool keepStyle,
                                           std::int32_t group, std::int32_t* recOut) {
  const std::int32_t lo = selStart_.GetPos();
  const std::int32_t hi = selEnd_.GetPos();
  // Nothing is recorded while undoing, loading or with undo off (max level 0).
  const std::int32_t rec =
      undoRunning_ || loading_ || undoMaxLevel_ == 0 ? -1 : RecordChange(group);
  if (recOut) *recOut = rec;
  struct Saved {
    TStyledNavigator* nav;
    std::int32_t pos;
  };
  std::vector<Saved> saved;
  // Every other navigator's position is saved before the list changes; selStart_, selEnd_ and
  // scratch_ are moved by ReplaceText or by the callers.
  for (TStyledNavigator* nav : model_.Navigators())
    if (nav != &selStart_ && nav != &selEnd_ && nav != &scratch_)
      saved.push_back({nav, nav->GetPos()});
  // Dropping trailing blanks may take the ones before the range too; the
  // undo record must hold them.
  std::string blanks;
  if (HasOption(smoDiscardTrailingSpaces)) {
    const std::string_view t = selStart_.GetPar().View();
    size_t b = std::min(static_cast<size_t>(selStart_.GetParOffset()), t.size());
    const size_t e = b;
    while (b > 0 && (t[b - 1] == ' ' || t[b - 1] == '\t')) --b;
    blanks = std::string(t.substr(b, e - b));
  }
  model_.Paragraphs().ReplaceText(text, selStart_, selEnd_, keepStyle,
                                  HasOption(smoDiscardTrailingSpaces));
  const std::int32_t newLo = std::min(selStart_.GetPos(), lo);
  const std::int32_t newHi = selEnd_.GetPos();
  if (rec >= 0) {
    TUndoRecord& r = undo_[static_cast<size_t>(rec)];
    r.end = newHi;
    // Blanks dropped before the range belong to the record. With lo 10, two blanks dropped and
    // r.start 10: newLo 8, from 0, so "  " goes in front of removed and start becomes 8.
    if (newLo < r.start) {
      const size_t from = blanks.size() - static_cast<size_t>(lo - newLo);
      const std::string taken = blanks.substr(from, static_cast<size_t>(r.start - newLo));
      r.removed.insert(0, taken);
      undoSize_ += static_cast<std::int64_t>(taken.size());
      r.start = newLo;
    }
  }

  // Registered navigators keep their place in the text around the change.
  std::vector<TStyledNavigator*> gone;
  for (const Saved& s : saved) {
    const std::int32_t p = s.pos;
    const bool up = s.nav->toUpperEnd;
    // A navigator at the point of an empty range goes after the new text if toUpperEnd, else stays
    // before it: typing "ab" at 5 takes an upper-end navigator to 7.
    const bool insertPoint = p == newLo && p == hi;
    // Inside: past the start for one that moves to the start, before the
    // end for one that moves to the end.
    const bool inside = up ? (p >= newLo && p < hi) : (p > newLo && p <= hi);
    std::int32_t np = p;
    if (insertPoint) {
      np = up ? newHi : newLo;
    } else if (inside) {
      np = up ? newHi : newLo;
      // Navigators are freed after the loop, so none vanishes while saved is being walked.
      if (s.nav->freeWithText) gone.push_back(s.nav);
    } else if (p >= hi) {
      // Past the range, the shift is the length change: 10..15 replaced by two characters gives
      // newHi 12, so 20 becomes 17.
      np = p + (newHi - hi);
    }
    // The cached paragraph refers to the list before the change, so it is dropped before the new
    // position is set.
    s.nav->Invalidate();
    s.nav->SetPos(np);
  }
  for (TStyledNavigator* nav : gone) model_.FreeNavigator(*nav);
  return newHi;
}

// In each paragraph, a style code followed, with only other codes between, by the same code loses
// both copies: codes X Y X become Y. Each removal is its own recorded edit in group.
void TStyledMemoCore::TidyParagraphs(std::int32_t first, std::int32_t last, std::int32_t group) {
  TParagraphsList& L = model_.Paragraphs();
  for (std::int32_t p = first; p <= last && p < L.Count(); ++p) {
    std::int32_t i = 0;
    // The length is read on every pass because removals shorten the paragraph. After a removal i
    // stays, so the byte that now stands there is tested.
    while (i < GetParLength(L.GetPtr(p))) {
      const std::string_view t = L.GetPtr(p).View();
      const size_t n = t.size();
      const size_t at = static_cast<size_t>(i);
      if (!IsStyleCode(t[at])) {
        ++i;
        continue;
      }
      size_t j = at + 1;
      while (j < n && IsStyleCode(t[j]) && t[j] != t[at]) ++j;
      if (j >= n || t[j] != t[at]) {
        ++i;
        continue;
      }
      const std::int32_t start = L.GetPtr(p).start;
      // Each code goes as a one-character deletion; the later one first.
      for (const std::int32_t off : {static_cast<std::int32_t>(j), i}) {
        const std::int32_t caretLo = selStart_.GetPos();
        const std::int32_t caretHi = selEnd_.GetPos();
        selStart_.SetPos(start + off);
        selEnd_.SetPos(start + off + 1);
        newRecord_ = true;
        ReplaceRange({}, false, group, nullptr);
        // ReplaceRange works on selStart_ and selEnd_, so the selection is saved and put back, one
        // less past each removed byte.
        selStart_.SetPos(caretLo > start + off ? caretLo - 1 : caretLo);
        selEnd_.SetPos(caretHi > start + off ? caretHi - 1 : caretHi);
      }
    }
  }
}

// The caret stays at the end and the anchor goes to 0. The mouse operation makes the two steps one
// report.
void TStyledMemoCore::SelectAll() {
  BeginMouseOperation();
  SetSelStart(CharCount());
  SetSelLength(-CharCount());
  EndMouseOperation();
}

// Returns the caret. A positive selLength_ puts it at the lower end, else the upper one; a caret
// set apart from the selection has its own navigator.
std::int32_t TStyledMemoCore::SelStart() const {
  if (caretApart_) return caret_.GetPos();
  return selLength_ > 0 ? selStart_.GetPos() : selEnd_.GetPos();
}

std::int32_t TStyledMemoCore::SelAnchor() const {
  if (caretApart_) return caret_.GetPos();
  return selLength_ > 0 ? selEnd_.GetPos() : selStart_.GetPos();
}

void TStyledMemoCore::MoveCaretApart(std::int32_t pos) {
  // With no selection, the caret simply moves.
  if (selStart_.GetPos() == selEnd_.GetPos() && !blockMode_) {
    SetSelection(pos, pos);
    return;
  }
  // The selection stays as it is and only the caret moves.
  caret_.SetPos(SnapToChar(pos));
  caretApart_ = true;
  newRecord_ = true;
  if (OnSelection) OnSelection();
  SelMoved();
}

// Runs edit at the caret as if nothing were selected. asideLo_ and asideHi_ are registered
// navigators, so they follow the edit. With smoPersistentBlocks the selection, block columns
// included, is put back with the caret apart.
void TStyledMemoCore::EditBesideSelection(const std::function<void()>& edit) {
  if (selStart_.GetPos() == selEnd_.GetPos() && !blockMode_) {
    edit();
    return;
  }
  const std::weak_ptr<char> life = life_;
  const bool forward = selLength_ > 0;
  const bool block = blockMode_;
  const std::int32_t col1 = blockCol1_;
  const std::int32_t col2 = blockCol2_;
  asideLo_.SetPos(selStart_.GetPos());
  asideHi_.SetPos(selEnd_.GetPos());
  // The caret alone: the edit acts there. Pending spaces stay with it.
  const std::int32_t caret = SelStart();
  caretApart_ = false;
  blockMode_ = false;
  selStart_.SetPos(caret);
  selEnd_.SetPos(caret);
  selLength_ = 0;
  if (OnSelection) OnSelection();
  edit();
  if (life.expired() || !HasOption(smoPersistentBlocks)) return;
  const std::int32_t lo = asideLo_.GetPos();
  const std::int32_t hi = asideHi_.GetPos();
  // The edit took the whole selection: nothing to keep.
  if (lo >= hi || caretApart_ || selStart_.GetPos() != selEnd_.GetPos()) return;
  caret_.SetPos(selEnd_.GetPos());
  selStart_.SetPos(lo);
  selEnd_.SetPos(hi);
  selLength_ = forward ? hi - lo : lo - hi;
  blockMode_ = block;
  blockCol1_ = col1;
  blockCol2_ = col2;
  caretApart_ = true;
  if (OnSelection) OnSelection();
  SelMoved();
}

void TStyledMemoCore::SetSelStart(std::int32_t pos) {
  pendingSpaces_.clear();
  RememberedX = kNoRememberedX;
  SetSelection(pos, pos);
}

void TStyledMemoCore::SetSelLength(std::int32_t length) {
  // The same length with the caret in place only drops block mode.
  if (length == selLength_ && !caretApart_) {
    if (blockMode_) {
      blockMode_ = false;
      if (OnSelection) OnSelection();
    }
    return;
  }
  const std::int32_t caret = SelStart();
  // The sum is taken in 64 bits and clamped, so a huge length cannot overflow. With caret 10 and
  // length -4 the other end is 6, the selection 6..10 and selLength_ -4.
  const std::int64_t other = SnapToChar(static_cast<std::int32_t>(
      std::clamp<std::int64_t>(std::int64_t{caret} + length, 0, CharCount())));
  // The caret stays; the other end moves.
  selLength_ = static_cast<std::int32_t>(other - caret);
  caretApart_ = false;
  newRecord_ = true;
  blockMode_ = false;
  selStart_.SetPos(static_cast<std::int32_t>(std::min<std::int64_t>(caret, other)));
  selEnd_.SetPos(static_cast<std::int32_t>(std::max<std::int64_t>(caret, other)));
  if (OnSelection) OnSelection();
  SelMoved();
}

void TStyledMemoCore::SetSelection(std::int32_t anchor, std::int32_t caret) {
  anchor = SnapToChar(anchor);
  caret = SnapToChar(caret);
  selStart_.SetPos(std::min(anchor, caret));
  selEnd_.SetPos(std::max(anchor, caret));
  // Positive when the caret lies before the anchor: anchor 10 with caret 4 gives 4..10, selLength_
  // 6, and SelStart 4.
  selLength_ = anchor - caret;
  caretApart_ = false;
  newRecord_ = true;
  blockMode_ = false;
  if (OnSelection) OnSelection();
  SelMoved();
}

std::string TStyledMemoCore::SelText() {
  if (blockMode_) return BlockText();
  scratch_.SetPos(selStart_.GetPos());
  return scratch_.GetText(selEnd_.GetPos() - selStart_.GetPos());
}

std::int32_t TStyledMemoCore::SelPar() { return Caret().GetParIndex(); }

void TStyledMemoCore::SetSelPar(std::int32_t index) {
  // The index is clamped into the paragraphs, and the caret goes to that paragraph's start.
  const std::int32_t p = std::clamp(index, 0, ParagraphCount() - 1);
  SetSelStart(model_.Paragraphs().GetPtr(p).start);
}

std::int32_t TStyledMemoCore::SelLine() {
  // Display line numbers are current only once pending formatting is done.
  FormatPending(model_);
  return Caret().GetDisplayLine();
}

void TStyledMemoCore::SetSelLine(std::int32_t index) {
  if (model_.WordWrap) {
    FormatPending(model_);
    scratch_.SetDisplayLine(std::clamp(index, 0, std::max(LineCount() - 1, 0)));
  } else {
    // Without word wrap, the index is taken as a paragraph index.
    scratch_.SetParIndex(std::clamp(index, 0, ParagraphCount() - 1));
  }
  SetSelStart(scratch_.GetPos());
}

std::int32_t TStyledMemoCore::SelCol() {
  // A column within the caret's display line: only its paragraph must be
  // formatted.
  FormatThrough(model_, Caret().GetParIndex(), Caret().GetParOffset());
  // Pending spaces count as columns past the line's end.
  return Caret().GetLineColumn() + static_cast<std::int32_t>(pendingSpaces_.size());
}

void TStyledMemoCore::SetSelCol(std::int32_t column) {
  FormatThrough(model_, Caret().GetParIndex(), Caret().GetParOffset());
  scratch_.SetPos(SelStart());
  const LineInfo line = GetLineInfo(scratch_.GetPar(), scratch_.GetLineIndex());
  const std::int32_t length = line.stop - line.start;
  scratch_.SetLineColumn(std::max(column, 0));
  SetSelStart(SnapToChar(scratch_.GetPos()));
  if (HasOption(smoKeepColumnPos) && !model_.WordWrap && column > length)
    SetPendingSpaces(std::string(static_cast<size_t>(column - length), ' '));
}

void TStyledMemoCore::SetPendingSpaces(std::string spaces) {
  // SelMoved runs only when the spaces really change, so listeners see the new column.
  if (spaces == pendingSpaces_) return;
  pendingSpaces_ = std::move(spaces);
  SelMoved();
}

// Wraps the selection in code on both sides in one update. styleCommand_ keeps SetSelTextBuf from
// tidying and from moving the caret. The selection is then set again, one further on for the
// leading code, in its old direction. An empty selection leaves the caret between the two codes.
void TStyledMemoCore::ApplyStyleCode(char code) {
  if (!model_.StaticFormat() || !IsStyleCode(code)) return;
  const std::weak_ptr<char> life = life_;
  const std::int32_t lo = selStart_.GetPos();
  const std::int32_t hi = selEnd_.GetPos();
  const bool forward = selLength_ > 0;
  const std::string text = std::string(1, code) + SelText() + code;
  BeginUpdate();
  styleCommand_ = true;
  try {
    SetSelTextBuf(text);
  } catch (...) {
    if (!life.expired()) {
      styleCommand_ = false;
      EndUpdate();
    }
    throw;
  }
  if (life.expired()) return;
  styleCommand_ = false;
  if (lo == hi) {
    SetSelStart(lo + 1);
  } else if (forward) {
    SetSelection(hi + 1, lo + 1);
  } else {
    SetSelection(lo + 1, hi + 1);
  }
  if (life.expired()) return;
  EndUpdate();
}

std::string TStyledMemoCore::GetParagraph(std::int32_t index) const {
  return std::string(model_.Paragraphs().GetPtr(index).View());
}

void TStyledMemoCore::SetParagraph(std::int32_t index, std::string_view text) {
  // Only a negative index throws; a larger one appends paragraphs first.
  if (index < 0) throw ERangeError("List index out of bounds");
  const std::weak_ptr<char> life = life_;
  const std::int32_t oldCaret = SelStart();
  const std::int32_t oldLength = selLength_;
  const std::int32_t caretPar = Caret().GetParIndex();
  // A selection kept apart from the caret follows the text on its own.
  const bool apart = caretApart_;
  if (apart) {
    asideLo_.SetPos(selStart_.GetPos());
    asideHi_.SetPos(selEnd_.GetPos());
  }
  BeginUpdate();
  try {
    if (index == caretPar) SetSelStart(model_.Paragraphs().GetPtr(index).start);
    // Each appended CR LF makes one more paragraph, until index exists.
    while (index >= ParagraphCount()) {
      SetSelStart(CharCount());
      SetSelTextBuf("\r\n");
      if (life.expired()) return;
    }
    const ParInfo& par = model_.Paragraphs().GetPtr(index);
    const std::int32_t start = par.start;
    const std::int32_t before = CharCount();
    SetSelection(start, start + GetParLength(par));
    SetSelTextBuf(text);
    if (life.expired()) return;
    const std::int32_t delta = CharCount() - before;
    // A change in a paragraph before the caret's shifts the caret by the length change; otherwise
    // it keeps its old position.
    SetSelStart(index < caretPar ? oldCaret + delta : oldCaret);
    if (apart) {
      const std::int32_t lo = asideLo_.GetPos();
      const std::int32_t hi = asideHi_.GetPos();
      if (lo < hi) {
        caret_.SetPos(SelStart());
        selStart_.SetPos(lo);
        selEnd_.SetPos(hi);
        selLength_ = oldLength > 0 ? hi - lo : lo - hi;
        caretApart_ = true;
        if (OnSelection) OnSelection();
      }
    } else if (index != caretPar) {
      // The old selection length comes back only when the caret's paragraph was not the one
      // replaced.
      SetSelLength(oldLength);
    }
  } catch (...) {
    if (!life.expired()) EndUpdate();
    throw;
  }
  EndUpdate();
}

std::string TStyledMemoCore::GetLine(std::int32_t index) {
  // An index outside the lines gives an empty string.
  if (index < 0 || index >= LineCount()) return {};
  FormatPending(model_);
  scratch_.SetDisplayLine(index);
  return scratch_.GetLineText();
}

std::int32_t TStyledMemoCore::LineStart(std::int32_t index) {
  FormatPending(model_);
  scratch_.SetDisplayLine(std::clamp(index, 0, std::max(LineCount() - 1, 0)));
  return scratch_.GetPos();
}

void TStyledMemoCore::SetOptions(TStyledMemoOptions options) {
  if (options == options_) return;
  const TStyledMemoOptions old = options_;
  options_ = options;
  // Turning smoDiscardTrailingSpaces on saves the text and loads it back, and the load drops
  // trailing blanks. This load also clears undo, and Modified keeps its old value.
  if ((options & smoDiscardTrailingSpaces) && !(old & smoDiscardTrailingSpaces)) {
    // The reader drops the trailing blanks of every paragraph.
    const bool modified = Modified;
    const std::weak_ptr<char> life = life_;
    std::stringstream buf;
    SaveToStream(buf);
    buf.seekg(0);
    LoadFromStream(buf);
    if (life.expired()) return;
    Modified = modified;
  }
  if (OnOptionsChanged) OnOptionsChanged(old, options);
}

TStyledNavigator& TStyledMemoCore::NewNavigator() { return model_.NewNavigator(); }

std::string TStyledMemoCore::SeparatorsString() const {
  std::string s;
  for (size_t c = 0; c < Separators.size(); ++c)
    if (Separators.test(c)) s.push_back(static_cast<char>(c));
  return s;
}

void TStyledMemoCore::SetSeparatorsString(std::string_view chars) {
  TCharSet set = MakeCharSet(chars);
  // CR and LF are always separators, whatever chars holds.
  set.set('\n');
  set.set('\r');
  Separators = set;
}

// Rebuilds every paragraph's cached start, first line, line layout and start style from the start
// of the text and compares them. A break counts two positions, and the last paragraph has none, so
// totalLength + 2 must equal the sum.
void TStyledMemoCore::CheckIntegrity() {
  const TParagraphsList& L = model_.Paragraphs();
  const std::string label(kVersionLabel);
  auto fail = [&](std::string_view what) { throw Exception(std::string(what) + label); };
  std::int64_t offset = 0;
  std::int64_t lines = 0;
  std::int64_t shown = 0;
  std::uint8_t style = 0;
  for (std::int32_t p = 0; p < L.Count(); ++p) {
    const ParInfo& par = L.GetPtr(p);
    const std::int32_t n = GetParLength(par);
    const std::int32_t count = GetLineCount(par);
    // Hidden paragraphs add to totalLines but not to the visible lines that firstLine counts.
    if (par.firstLine != shown) fail("Error 1");
    if (par.start != offset) fail("Error 2 in ");
    if (model_.StaticFormat() && p > 0 && GetStartStyle(par) != style) fail("Error 7 in ");
    std::int32_t at = 0;
    for (std::int32_t i = 0; i < count; ++i) {
      const LineInfo line = GetLineInfo(par, i);
      if (line.start != at) fail("Error 3 in ");
      at = line.stop;
    }
    if (at != n) fail("Error 4 in ");
    style = ApplyCodesToStyle(GetStartStyle(par), par.View());
    offset += n + 2;
    lines += count;
    if (!(par.flags & kParHidden)) shown += count;
  }
  if (std::int64_t{L.totalLength} + 2 != offset) fail("Error 5 in ");
  if (L.visibleLines != shown) fail("Error 6 in ");
  if (L.totalLines != lines) fail("Error 6.01 in ");
}

// ---------------------------------------------------------------------------
// Undo

std::int32_t TStyledMemoCore::RecordChange(std::int32_t group) {
  while (static_cast<std::int32_t>(undo_.size()) > undoPos_) DropUndo(undo_.size() - 1);
  // Redo records go first. With an empty selection and newRecord_ unset, typing joins the last
  // record when the caret stands at its end, the record's range is not empty and the group
  // matches; ReplaceRange then moves its end.
  const std::int32_t lo = selStart_.GetPos();
  const std::int32_t hi = selEnd_.GetPos();
  if (lo == hi && !newRecord_ && !undo_.empty()) {
    const TUndoRecord& last = undo_.back();
    if (SelStart() == last.end && SelStart() != last.start && group == last.group)
      return static_cast<std::int32_t>(undo_.size()) - 1;
  }
  TUndoRecord r;
  r.start = r.end = lo;
  r.group = group;
  r.removed = SelText();
  // Oldest records are dropped while more than undoMaxLevel_ lie below the undo position.
  if (undoMaxLevel_ > 0)
    while (undoPos_ > undoMaxLevel_ && !undo_.empty()) DropUndo(0);
  undoSize_ += r.Size();
  undo_.push_back(std::move(r));
  undoPos_ = static_cast<std::int32_t>(undo_.size());
  TrimUndoSpace();
  // Trimming for space may drop the new record too; then -1 means no record.
  return undo_.empty() ? -1 : static_cast<std::int32_t>(undo_.size()) - 1;
}

void TStyledMemoCore::DropUndo(size_t index) {
  undoSize_ -= undo_[index].Size();
  undo_.erase(undo_.begin() + static_cast<std::ptrdiff_t>(index));
  if (static_cast<std::int32_t>(index) < undoPos_) --undoPos_;
}

// Redo records go first, then the oldest undo records, until the size fits.
void TStyledMemoCore::TrimUndoSpace() {
  if (undoMaxSpace_ <= 0) return;
  while (undoSize_ > undoMaxSpace_ && static_cast<std::int32_t>(undo_.size()) > undoPos_)
    DropUndo(undo_.size() - 1);
  while (undoSize_ > undoMaxSpace_ && !undo_.empty()) DropUndo(0);
}

// Swaps the record's text with the current text in its range. With start 5, end 8 and removed
// "xy", the "abc" at 5..8 becomes "xy", and the record becomes end 7 with removed "abc"; applying
// it again redoes.
void TStyledMemoCore::ApplyUndo(size_t index) {
  TUndoRecord& r = undo_[index];
  // The caret ends at the record's start.
  SetSelection(r.end, r.start);
  std::string current = SelText();
  std::string text = std::move(r.removed);
  undoSize_ += static_cast<std::int64_t>(current.size()) - static_cast<std::int64_t>(text.size());
  r.end = r.start + static_cast<std::int32_t>(text.size());
  r.removed = std::move(current);
  const std::weak_ptr<char> life = life_;
  SetSelTextBuf(text);
  // The redo takes back what was really put in (a handler may change it).
  if (!life.expired() && index < undo_.size()) undo_[index].end = selEnd_.GetPos();
}

namespace {

// Runs an undo or a redo as one update, flagged as running so that its own
// edits are not recorded; once it is done the next edit starts a new record.
template <class Step>
void RunUndoStep(TStyledMemoCore& memo, bool& running, Step step) {
  const std::weak_ptr<char> life = memo.Life();
  running = true;
  memo.BeginUpdate();
  try {
    step();
  } catch (...) {
    if (life.expired()) throw;
    running = false;
    memo.EndUpdate();
    throw;
  }
  if (life.expired()) return;
  running = false;
  memo.NewUndoRecord();
  memo.EndUpdate();
}

}  // namespace

// Steps back through records while the earlier one shares a nonzero group, so a grouped change
// undoes in one call.
void TStyledMemoCore::Undo() {
  if (undoPos_ < 1 || undoRunning_) return;
  RunUndoStep(*this, undoRunning_, [this] {
    const std::weak_ptr<char> life = life_;
    for (;;) {
      --undoPos_;
      const std::int32_t group = undo_[static_cast<size_t>(undoPos_)].group;
      ApplyUndo(static_cast<size_t>(undoPos_));
      if (life.expired()) return;
      if (group == 0 || undoPos_ == 0 || undo_[static_cast<size_t>(undoPos_ - 1)].group != group)
        break;
    }
  });
}

// Steps forward in the same way while the next record shares a nonzero group.
void TStyledMemoCore::Redo() {
  if (!CanRedo() || undoRunning_) return;
  RunUndoStep(*this, undoRunning_, [this] {
    const std::weak_ptr<char> life = life_;
    for (;;) {
      const std::int32_t group = undo_[static_cast<size_t>(undoPos_)].group;
      ApplyUndo(static_cast<size_t>(undoPos_));
      if (life.expired()) return;
      ++undoPos_;
      if (group == 0 || !CanRedo() || undo_[static_cast<size_t>(undoPos_)].group != group) break;
    }
  });
}

void TStyledMemoCore::ClearUndo() {
  undo_.clear();
  undoPos_ = 0;
  undoSize_ = 0;
}

void TStyledMemoCore::SetUndoMaxLevel(std::int32_t n) {
  // A negative n trims nothing and sets no limit; 0 stops recording. With 10 records, position 7
  // and n 5: redo goes down to 7 records, then the oldest go until 5 remain at position 5.
  if (n >= 0) {
    while (static_cast<std::int32_t>(undo_.size()) > std::max(undoPos_, n))
      DropUndo(undo_.size() - 1);
    while (undoPos_ > n && !undo_.empty()) DropUndo(0);
    // Redo records beyond the limit go too.
    while (static_cast<std::int32_t>(undo_.size()) > n) DropUndo(undo_.size() - 1);
  }
  undoMaxLevel_ = n;
}

void TStyledMemoCore::SetUndoMaxSpace(std::int32_t n) {
  // 0 or less: no limit.
  undoMaxSpace_ = n;
  TrimUndoSpace();
}

bool TStyledMemoCore::Highlighting() const {
  // True when applied keywords or applied start-stop keys exist, or a highlighter is set.
  return (ApplyKeyWords && keywords_.Count() > 0) || (ApplyStartStopKeys && keys_.Count() > 0) ||
         highlighter_ != nullptr;
}

THighlightSettings TStyledMemoCore::Settings() {
  // The keys are prepared on each call, so they follow changes to Separators.
  keys_.PrepareKeys(Separators);
  THighlightSettings st;
  st.keywords = &keywords_;
  st.keys = &keys_;
  st.applyKeyWords = ApplyKeyWords;
  st.applyStartStopKeys = ApplyStartStopKeys;
  st.separators = Separators;
  st.highlighter = highlighter_;
  return st;
}

// Clears every paragraph's parse flags and states, so parsing restarts at paragraph 0. The commit
// then starts highlighting and formatting again.
void TStyledMemoCore::ResetFormat() {
  TParagraphsList& L = model_.Paragraphs();
  for (std::int32_t p = 0; p < L.Count(); ++p) {
    ParInfo& par = L.GetPtr(p);
    par.flags &= static_cast<std::uint8_t>(~(kParStatesParsed | kParKeywordsParsed));
    if (par.extra) {
      par.extra->dynInfos.clear();
      par.extra->startState.reset();
    }
  }
  L.parsedUpTo = -1;
  L.parseFrontier = 0;
  model_.WidestLine = 0;
  L.InvalidateFormatting();
  CommitChange();
}

// The highlighter hears of every change. Outside an update the range is parsed now; inside one it
// is only marked unparsed, and parsedUpTo is lowered so the commit's parse starts there.
void TStyledMemoCore::Reparse(std::int32_t lo, std::int32_t hi, bool deferred) {
  if (highlighter_) {
    TStyledNavigator from(&model_), to(&model_);
    from.SetPos(lo);
    to.SetPos(hi);
    highlighter_->ChangeHook(from, to, keys_.Count(), keywords_.Count());
  }
  if (!Highlighting()) return;
  scratch_.SetPos(lo);
  const std::int32_t first = scratch_.GetParIndex();
  scratch_.SetPos(hi);
  const std::int32_t last = scratch_.GetParIndex();
  TParagraphsList& L = model_.Paragraphs();
  if (!deferred) {
    ParseRange(model_, Settings(), first, last);
    // Outside an update the last commit left every paragraph below the
    // frontier highlighted, and the change's own ones are done now: the
    // commit need not look at the paragraphs after them one by one.
    L.parsedUpTo = std::max(L.parsedUpTo, L.parseFrontier - 1);
    return;
  }
  for (std::int32_t p = first; p <= last; ++p)
    L.GetPtr(p).flags &= static_cast<std::uint8_t>(~kParStatesParsed);
  L.parsedUpTo = std::min(L.parsedUpTo, first - 1);
}

void TStyledMemoCore::SetHighlighter(TStyledHighlighter* highlighter) {
  if (highlighter == highlighter_) return;
  if (highlighter_) highlighter_->RemoveMemo(this);
  highlighter_ = highlighter;
  if (highlighter_) highlighter_->AddMemo(this);
  // States a former highlighter set would stay with no hook to end them.
  ResetFormat();
}

bool TStyledMemoCore::ReportContext(std::int32_t pos) {
  // Returns false when pos lies in no context, without calling OnContext.
  const TContextRange c = ContextAt(model_, std::clamp(pos, 0, CharCount()));
  if (c.context == 0) return false;
  if (OnContext) OnContext(c.context, c.start, c.stop);
  return true;
}

std::int16_t TStyledMemoCore::StateCursorAt(std::int32_t pos) {
  const DynInfo s = StateAtPos(model_, std::clamp(pos, 0, CharCount()));
  // Only a region state carries a cursor; otherwise 0.
  return (s.flags & kDynRegion) ? static_cast<std::int16_t>(s.cursor) : 0;
}

bool TStyledMemoCore::ExpandRegion(std::int32_t pos) {
  scratch_.SetPos(std::clamp(pos, 0, CharCount()));
  scratch_.SkipStatesHere();
  // The text's layout changes only when a region is expanded, so only then is there a commit.
  if (!scratch_.ExpandRegion()) return false;
  CommitChange();
  return true;
}

void TStyledMemoCore::EndUpdate() {
  // An EndUpdate without a matching BeginUpdate is ignored, but it still commits when no update is
  // open.
  if (updateCount_ > 0) --updateCount_;
  if (updateCount_ == 0) CommitChange();
}

void TStyledMemoCore::CommitChange() {
  if (updateCount_ > 0) return;
  if (Highlighting()) {
    // Highlighting comes before formatting, since formatting reads the styles it sets.
    ParseEdits(model_, Settings());
    // What lies beyond the frontier is parsed ahead of formatting: at once
    // without a window or in the immediate mode, else in the background
    // slices, which visit it all.
    TParagraphsList& L = model_.Paragraphs();
    if (L.parseFrontier < L.Count()) {
      if (model_.UpdateMode == TUpdateMode::umImmediate || model_.ClientHeight <= 0) {
        ParseThrough(model_, Settings(), L.Count() - 1);
      } else {
        L.MarkPending(L.parseFrontier);
        L.MarkPending(L.Count() - 1);
      }
    }
  }
  // What the window shows is formatted now, the rest as the update mode says
  // (on need, or in background slices that the window runs).
  if (model_.UpdateMode == TUpdateMode::umImmediate) {
    FormatPending(model_);
  } else if (model_.ClientHeight > 0) {
    // Only the window's lines: a view far down a text still pending must
    // not format everything above it.
    const std::int32_t lh = std::max(model_.LineHeight, 1);
    FormatView(model_, model_.TopOrigin / lh, (model_.TopOrigin + model_.ClientHeight) / lh);
  }
  if (OnCommit) OnCommit();
  TParagraphsList& L = model_.Paragraphs();
  if (L.changing) {
    // Cleared before Change, so an edit a handler makes sets it again and is reported on its own.
    L.changing = false;
    if (!Change()) return;
  }
  // A selection move held back during the update is reported last, after the text change.
  if (selMovePending_) SelMoved();
}

}  // namespace ruz
