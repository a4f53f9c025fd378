/*
 * Tracks which memos use this highlighter, holding each at most once, and detaches every one of
 * them when the highlighter is destroyed. The hooks here do nothing: they change no state, and the
 * two that return a flag report false.
 */
#include "controls/StyledHighlighter.h"

#include <algorithm>

#include "controls/StyledMemoCore.h"

namespace ruz {

TStyledHighlighter::~TStyledHighlighter() {
  // SetHighlighter(nullptr) removes the memo from the list.
  while (!memos_.empty()) memos_.back()->SetHighlighter(nullptr);
}

void TStyledHighlighter::KeywordHook(TStyledMemoModel&, int32_t, int32_t) {}
bool TStyledHighlighter::StartHook(THighlightCursor&, int32_t) { return false; }
bool TStyledHighlighter::RegionEndHook(THighlightCursor&, int32_t) { return false; }
void TStyledHighlighter::EmptyHook() {}
void TStyledHighlighter::ChangeHook(TStyledNavigator&, TStyledNavigator&, int32_t, int32_t) {}

void TStyledHighlighter::AddMemo(TStyledMemoCore* memo) {
  // Adding a memo that is already listed does nothing, so a memo appears in the list at most once.
  if (std::find(memos_.begin(), memos_.end(), memo) == memos_.end()) memos_.push_back(memo);
}

void TStyledHighlighter::RemoveMemo(TStyledMemoCore* memo) {
  memos_.erase(std::remove(memos_.begin(), memos_.end(), memo), memos_.end());
}

}  // namespace ruz
