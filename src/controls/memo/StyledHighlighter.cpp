#include "controls/memo/StyledHighlighter.h"

#include <algorithm>

#include "controls/memo/StyledMemoCore.h"

namespace ruz {

TStyledHighlighter::~TStyledHighlighter() {
  while (!memos_.empty()) {
    TStyledMemoCore* memo = memos_.back();
    try {
      memo->SetHighlighter(nullptr);
    } catch (...) {
      // Only highlighting it again failed (out of memory): the memo is
      // detached all the same, and nothing may leave a destructor.
    }
    RemoveMemo(memo);
  }
}

void TStyledHighlighter::KeywordHook(TStyledMemoModel&, std::int32_t, std::int32_t) {}
bool TStyledHighlighter::StartHook(THighlightCursor&, std::int32_t) { return false; }
bool TStyledHighlighter::RegionEndHook(THighlightCursor&, std::int32_t) { return false; }
void TStyledHighlighter::EmptyHook() {}
void TStyledHighlighter::ChangeHook(TStyledNavigator&, TStyledNavigator&, std::int32_t,
                                    std::int32_t) {}

void TStyledHighlighter::AddMemo(TStyledMemoCore* memo) {
  if (std::find(memos_.begin(), memos_.end(), memo) == memos_.end()) memos_.push_back(memo);
}

void TStyledHighlighter::RemoveMemo(TStyledMemoCore* memo) {
  memos_.erase(std::remove(memos_.begin(), memos_.end(), memo), memos_.end());
}

}  // namespace ruz
