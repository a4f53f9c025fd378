#include "controls/memo/StyledMemoModel.h"

#include "controls/memo/StyledNavigator.h"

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
  navigators_.clear();
  owned_.clear();
}

TStyledNavigator& TStyledMemoModel::NewNavigator() {
  owned_.push_back(std::make_unique<TStyledNavigator>(this));
  return *owned_.back();
}

void TStyledMemoModel::FreeNavigator(TStyledNavigator& nav) {
  for (auto it = owned_.begin(); it != owned_.end(); ++it)
    if (it->get() == &nav) {
      std::unique_ptr<TStyledNavigator> gone = std::move(*it);
      owned_.erase(it);
      return;  // its destructor leaves the list and tells its owner
    }
  nav.SetMemo(nullptr);
}

}  // namespace ruz
