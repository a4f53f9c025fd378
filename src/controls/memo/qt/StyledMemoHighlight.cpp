// The memo's side of highlighting: the mouse cursor a state asks for, the
// context of a clicked keyword or region, and the collapse handler.

#include <QCursor>
#include <QPainter>

#include "controls/memo/qt/CollapseHandler.h"
#include "controls/memo/qt/StyledMemo.h"

namespace ruz {

namespace {

Qt::CursorShape StateCursorShape(std::int16_t cursor) {
  // The stored numbers of the cursors a key or keyword may name.
  switch (cursor) {
    case -2:
      return Qt::ArrowCursor;
    case -3:
      return Qt::CrossCursor;
    case -4:
      return Qt::IBeamCursor;
    case -6:
      return Qt::SizeBDiagCursor;
    case -7:
      return Qt::SizeVerCursor;
    case -8:
      return Qt::SizeFDiagCursor;
    case -9:
      return Qt::SizeHorCursor;
    case -10:
      return Qt::UpArrowCursor;
    case -11:
    case -17:
      return Qt::WaitCursor;
    case -12:
    case -16:
      return Qt::DragMoveCursor;
    case -13:
    case -18:
      return Qt::ForbiddenCursor;
    case -14:
      return Qt::SplitHCursor;
    case -15:
      return Qt::SplitVCursor;
    case -19:
      return Qt::BusyCursor;
    case -20:
      return Qt::WhatsThisCursor;
    case -21:
      return Qt::PointingHandCursor;
    case -22:
      return Qt::SizeAllCursor;
    case -1:
      return Qt::BlankCursor;
    default:
      return Qt::IBeamCursor;  // 0 and unknown numbers: the memo's own
  }
}

}  // namespace

void TStyledMemo::UpdateStateCursor(const QPoint& pt) {
  if (core_.CharCount() == 0) {
    viewport()->setCursor(Qt::IBeamCursor);
    return;
  }
  viewport()->setCursor(StateCursorShape(core_.StateCursorAt(PosAt(pt))));
}

void TStyledMemo::SetCollapseHandler(TsmsCollapseHandler* handler) {
  if (handler == collapseHandler_) return;
  if (collapseIntf_) collapseIntf_->AttachMemo(*this, false);
  collapseHandler_ = handler;
  collapseIntf_ = handler;
  if (collapseIntf_) collapseIntf_->AttachMemo(*this, true);
  viewport()->update();
}

void TStyledMemo::PaintCollapseMark(QPainter& p, std::int32_t visibleLine, std::int32_t y) {
  if (!collapseIntf_) return;
  scratch_.SetVisibleLine(visibleLine);
  const DynInfo state = StateAtPos(model_, scratch_.GetPos());
  p.save();
  p.translate(0, y);
  collapseIntf_->PaintLine(*this, p, state, model_.LineHeight, model_.LeftOrigin);
  p.restore();
}

}  // namespace ruz
