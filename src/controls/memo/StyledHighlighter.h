#pragma once

// A component that memos hand their highlighting to. Every hook is empty
// here; a highlighter overrides the ones it needs. The hooks run inside a
// parse or a change: they must not change the text. GUI thread only.

#include <cstdint>
#include <vector>

#include "controls/memo/Highlighter.h"

namespace ruz {

class TStyledMemoCore;
class TStyledMemoModel;

class TStyledHighlighter {
 public:
  TStyledHighlighter() = default;
  TStyledHighlighter(const TStyledHighlighter&) = delete;
  TStyledHighlighter& operator=(const TStyledHighlighter&) = delete;
  // Every memo that uses it is left without a highlighter.
  virtual ~TStyledHighlighter();

  // At the start of every keyword parse of a paragraph.
  virtual void KeywordHook(TStyledMemoModel& memo, std::int32_t paragraph,
                           std::int32_t keywordCount);
  // Asked where the memo's start-stop keys opened nothing (or are not
  // applied): may open a region through the cursor; returns whether it did.
  virtual bool StartHook(THighlightCursor& cursor, std::int32_t keyCount);
  // Asked while the innermost entry is not a start-stop key: may end it
  // through the cursor; returns whether it did.
  virtual bool RegionEndHook(THighlightCursor& cursor, std::int32_t keyCount);
  virtual void EmptyHook();
  // After every text change, with its start and stop.
  virtual void ChangeHook(TStyledNavigator& start, TStyledNavigator& stop, std::int32_t keyCount,
                          std::int32_t keywordCount);

  const std::vector<TStyledMemoCore*>& Memos() const { return memos_; }

 private:
  friend class TStyledMemoCore;
  void AddMemo(TStyledMemoCore* memo);
  void RemoveMemo(TStyledMemoCore* memo);

  std::vector<TStyledMemoCore*> memos_;  // not owned; each leaves when it goes
};

}  // namespace ruz
