#pragma once

// What a memo asks of the object that collapses and opens its regions: to
// be told when the memo takes it on or lets it go, and to draw into a line
// (a fold mark, say). GUI thread only.

#include <cstdint>
#include <vector>

#include "controls/memo/MemoSupport.h"

class QPainter;

namespace ruz {

class TStyledMemo;

class IsmCollapseHandler {
 public:
  virtual ~IsmCollapseHandler() = default;
  virtual void AttachMemo(TStyledMemo& memo, bool attach) = 0;
  // Called for every painted line with the state at its start; the line
  // lies at y 0 .. lineHeight in the painter's coordinates.
  virtual void PaintLine(TStyledMemo& memo, QPainter& painter, const DynInfo& state,
                         std::int32_t lineHeight, std::int32_t leftOrigin) = 0;
};

// Keeps the memos that use it; draws nothing by itself.
class TsmsCollapseHandler : public IsmCollapseHandler {
 public:
  TsmsCollapseHandler() = default;
  TsmsCollapseHandler(const TsmsCollapseHandler&) = delete;
  TsmsCollapseHandler& operator=(const TsmsCollapseHandler&) = delete;
  // Every memo that uses it is left without a collapse handler.
  ~TsmsCollapseHandler() override;

  void AttachMemo(TStyledMemo& memo, bool attach) override;
  void PaintLine(TStyledMemo& memo, QPainter& painter, const DynInfo& state,
                 std::int32_t lineHeight, std::int32_t leftOrigin) override;
  // Opens the collapsed region at pos of memo; returns whether one was.
  bool ExpandRegion(TStyledMemo& memo, std::int32_t pos);

  const std::vector<TStyledMemo*>& Memos() const { return memos_; }

 private:
  std::vector<TStyledMemo*> memos_;  // not owned; each leaves when it goes
};

}  // namespace ruz
