#pragma once

#include <memory>

#include "controls/memo/qt/StyledMemo.h"

namespace ruz {

// The memo's format thread posts to the dispatcher the memo was given: a
// test's own clock and dispatcher must outlive the memo. Declared after
// them, this destroys the memo first, also when an assertion ends the test.
class MemoGoesFirst {
 public:
  explicit MemoGoesFirst(std::unique_ptr<TStyledMemo>& memo) : memo_(memo) {}
  ~MemoGoesFirst() { memo_.reset(); }
  MemoGoesFirst(const MemoGoesFirst&) = delete;
  MemoGoesFirst& operator=(const MemoGoesFirst&) = delete;

 private:
  std::unique_ptr<TStyledMemo>& memo_;
};

}  // namespace ruz
