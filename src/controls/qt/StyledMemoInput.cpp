// The memo's keyboard and mouse input.

#include <QKeyEvent>
#include <QMouseEvent>
#include <QScrollBar>
#include <algorithm>

#include "controls/LineFormatter.h"
#include "controls/qt/StyledMemo.h"

namespace ruz {

int32_t TStyledMemo::StepPos(int32_t pos, int dir) {
  scratch_.SetPos(pos);
  const ParInfo& par = scratch_.GetPar();
  const std::string_view text = par.View();
  int32_t off = scratch_.GetParOffset();
  if (dir > 0) {
    // At a paragraph's end, the step crosses its CR LF pair, but never past the text's end.
    if (off >= static_cast<int32_t>(text.size())) return std::min(pos + 2, core_.CharCount());
    // A character is a whole UTF-8 sequence.
    do ++off;
    // Continuation bytes (10xxxxxx) are skipped: from the start of C3 A9, one step moves two
    // bytes.
    while (off < static_cast<int32_t>(text.size()) &&
           (static_cast<unsigned char>(text[static_cast<size_t>(off)]) & 0xC0) == 0x80);
  } else {
    // At a paragraph's start, the step goes back over the preceding break, but never below 0.
    if (off == 0) return std::max(pos - 2, 0);
    do --off;
    while (off > 0 && (static_cast<unsigned char>(text[static_cast<size_t>(off)]) & 0xC0) == 0x80);
  }
  return par.start + off;
}

void TStyledMemo::MoveCaret(int32_t pos, bool extend) {
  const std::weak_ptr<char> life = core_.Life();
  // The selection's far end, SelStart plus the signed SelLength, is kept as the anchor when
  // extending.
  const int32_t anchor = core_.SelStart() + core_.SelLength();
  core_.SetSelection(extend ? anchor : pos, pos);
  // SetSelection can run handlers that delete the memo.
  if (!life.expired()) ScrollInView();
}

void TStyledMemo::keyPressEvent(QKeyEvent* event) {
  Guard([&] {
    // A handler may delete the memo; after each change look before going on.
    const std::weak_ptr<char> life = core_.Life();
    auto inView = [&] {
      if (!life.expired()) ScrollInView();
    };
    QScrollBar* bar = verticalScrollBar();
    const bool shift = (event->modifiers() & Qt::ShiftModifier) != 0;
    const bool ctrl = (event->modifiers() & Qt::ControlModifier) != 0;
    const bool caret = !displayOnly_;
    const bool edit = caret && !readOnly_;
    const int key = event->key();
    const int32_t pos = core_.SelStart();
    const int32_t lh = std::max(model_.LineHeight, 1);
    // Standard shortcuts are matched before single keys, so the platform's bindings win over the
    // plain key branches below.
    if (event->matches(QKeySequence::Copy)) {
      CopyToClipboard();
    } else if (event->matches(QKeySequence::SelectAll) && caret) {
      SelectAll();
    } else if (event->matches(QKeySequence::Cut) && edit) {
      CutToClipboard();
    } else if (event->matches(QKeySequence::Paste) && edit) {
      PasteFromClipboard();
      inView();
    } else if (event->matches(QKeySequence::Undo) && edit) {
      core_.Undo();
      inView();
    } else if (event->matches(QKeySequence::Redo) && edit) {
      core_.Redo();
      inView();
    } else if (!caret && (key == Qt::Key_Up || key == Qt::Key_Down)) {
      bar->triggerAction(key == Qt::Key_Up ? QAbstractSlider::SliderSingleStepSub
                                           : QAbstractSlider::SliderSingleStepAdd);
    } else if (key == Qt::Key_PageUp || key == Qt::Key_PageDown) {
      bar->triggerAction(key == Qt::Key_PageUp ? QAbstractSlider::SliderPageStepSub
                                               : QAbstractSlider::SliderPageStepAdd);
    } else if (!caret && (key == Qt::Key_Home || key == Qt::Key_End)) {
      bar->setValue(key == Qt::Key_Home ? 0 : bar->maximum());
    } else if (key == Qt::Key_Left || key == Qt::Key_Right) {
      MoveCaret(StepPos(pos, key == Qt::Key_Right ? 1 : -1), shift);
    } else if (key == Qt::Key_Up || key == Qt::Key_Down) {
      // Up and Down keep the caret's x and hit-test one line height above or below; on the first
      // or last line nothing moves.
      FormatPending(model_);
      const TMemoPoint c = core_.Caret().GetXY();
      const int32_t line = core_.Caret().GetVisibleLine() + (key == Qt::Key_Up ? -1 : 1);
      if (line >= 0 && line < model_.Paragraphs().visibleLines) {
        scratch_.SetXY({c.x, c.y + (key == Qt::Key_Up ? -lh : lh)});
        MoveCaret(scratch_.GetPos(), shift);
      }
    } else if ((key == Qt::Key_Home || key == Qt::Key_End) && ctrl) {
      MoveCaret(key == Qt::Key_Home ? 0 : core_.CharCount(), shift);
    } else if (key == Qt::Key_Home || key == Qt::Key_End) {
      const int32_t line = core_.Caret().GetDisplayLine();
      const int32_t start = core_.LineStart(line);
      int32_t end = start + static_cast<int32_t>(core_.GetLine(line).size());
      // A wrapped line's end is the next line's start: stay on this line.
      if (line + 1 < core_.LineCount() && core_.LineStart(line + 1) == end && end > start)
        end = StepPos(end, -1);
      MoveCaret(key == Qt::Key_Home ? start : end, shift);
    } else if (edit && (key == Qt::Key_Backspace || key == Qt::Key_Delete)) {
      // With no selection, the character beside the caret is selected and then replaced by
      // nothing; at the text's edge StepPos returns pos and the key does nothing.
      if (core_.SelLength() == 0) {
        const int32_t other = StepPos(pos, key == Qt::Key_Delete ? 1 : -1);
        if (other == pos) return;
        core_.SetSelection(other, pos);
        if (life.expired()) return;
      }
      SetSelText({});
      inView();
    } else if (edit && (key == Qt::Key_Return || key == Qt::Key_Enter)) {
      // A paragraph break is typed as CR LF, matching how positions count breaks.
      SetSelText("\r\n");
      inView();
    } else if (edit && key == Qt::Key_Tab && !ctrl) {
      SetSelText("\t");
      inView();
    } else if (edit && !ctrl && !event->text().isEmpty() && event->text().at(0).isPrint()) {
      SetSelText(event->text().toStdString());
      inView();
    } else {
      QAbstractScrollArea::keyPressEvent(event);
    }
  });
}

bool TStyledMemo::focusNextPrevChild(bool next) {
  // Tab is typed into the text while it can be edited.
  if (!displayOnly_ && !readOnly_) return false;
  return QAbstractScrollArea::focusNextPrevChild(next);
}

int32_t TStyledMemo::PosAt(const QPoint& pt) {
  // Formatting is brought up to date, so the hit test sees the current lines.
  FormatPending(model_);
  scratch_.SetXY({pt.x(), pt.y()});
  return scratch_.GetPos();
}

void TStyledMemo::mousePressEvent(QMouseEvent* event) {
  Guard([&] {
    if (displayOnly_ || event->button() != Qt::LeftButton) return;
    const int32_t pos = PosAt(event->position().toPoint());
    // Shift extends from the anchor of the last plain press; only a plain press moves the anchor.
    if (event->modifiers() & Qt::ShiftModifier) {
      core_.SetSelection(mouseAnchor_, pos);
    } else {
      mouseAnchor_ = pos;
      core_.SetSelection(pos, pos);
    }
  });
}

void TStyledMemo::mouseMoveEvent(QMouseEvent* event) {
  Guard([&] {
    // Mouse tracking also delivers moves with no button held; only a drag with the left button
    // selects.
    if (displayOnly_ || !(event->buttons() & Qt::LeftButton)) return;
    core_.SetSelection(mouseAnchor_, PosAt(event->position().toPoint()));
  });
}

// Accepted, so the release does not pass on to the parent widget.
void TStyledMemo::mouseReleaseEvent(QMouseEvent* event) { event->accept(); }

}  // namespace ruz
