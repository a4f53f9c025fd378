/*
 * Keeps the memos that use a collapse handler and hands region opening to the memo's core. A memo
 * joins or leaves the list through AttachMemo. The destructor detaches the memos one at a time,
 * starting from the back, and PaintLine draws nothing.
 */
#include "controls/memo/qt/CollapseHandler.h"

#include <algorithm>

#include "controls/memo/qt/StyledMemo.h"

namespace ruz {

TsmsCollapseHandler::~TsmsCollapseHandler() {
  // SetCollapseHandler(nullptr) detaches the memo, which leaves the list.
  while (!memos_.empty()) {
    TStyledMemo* memo = memos_.back();
    memo->SetCollapseHandler(nullptr);
    // The erase here also drops a memo that did not leave through AttachMemo, so the loop always
    // ends.
    memos_.erase(std::remove(memos_.begin(), memos_.end(), memo), memos_.end());
  }
}

void TsmsCollapseHandler::AttachMemo(TStyledMemo& memo, bool attach) {
  memos_.erase(std::remove(memos_.begin(), memos_.end(), &memo), memos_.end());
  if (attach) memos_.push_back(&memo);
}

void TsmsCollapseHandler::PaintLine(TStyledMemo&, QPainter&, const DynInfo&, std::int32_t,
                                    std::int32_t) {}

bool TsmsCollapseHandler::ExpandRegion(TStyledMemo& memo, std::int32_t pos) {
  return memo.Core().ExpandRegion(pos);
}

}  // namespace ruz
