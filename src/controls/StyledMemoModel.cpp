#include "controls/StyledMemoModel.h"

#include "controls/StyledNavigator.h"

namespace ruz {

TStyledMemoModel::TStyledMemoModel(std::shared_ptr<const ITextMeasurer> measurer)
    : measurer_(std::move(measurer)) {
  if (!measurer_) throw Exception("Internal StyledMemo error");
  // A memo always holds at least one (empty) paragraph.
  paragraphs_.Add(ParInfo{});
  paragraphs_.totalLines = paragraphs_.visibleLines = 1;
}

TStyledMemoModel::~TStyledMemoModel() {
  // Navigators may outlive the memo; they must not reach back into it.
  for (TStyledNavigator* nav : navigators_) nav->memo_ = nullptr;
}

}  // namespace ruz
