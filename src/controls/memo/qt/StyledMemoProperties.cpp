// The memo's properties and edit commands. Painting and scrolling are in
// StyledMemo.cpp; input, clipboard and the popup menu in StyledMemoInput.cpp.

#include <QApplication>
#include <QClipboard>
#include <QScrollBar>
#include <algorithm>
#include <sstream>

#include "base/Dispatcher.h"
#include "controls/memo/LineFormatter.h"
#include "controls/memo/qt/StyledMemo.h"

namespace ruz {

// ---------------------------------------------------------------------------
// Edit commands and clipboard

bool TStyledMemo::CanCut() const { return !readOnly_ && !displayOnly_ && core_.SelLength() != 0; }
// Copy needs no write access, so unlike cut it ignores readOnly_; display-only mode blocks all
// four commands, and select all also needs at least one character.
bool TStyledMemo::CanCopy() const { return !displayOnly_ && core_.SelLength() != 0; }
bool TStyledMemo::CanPaste() const { return !readOnly_ && !displayOnly_; }
bool TStyledMemo::CanSelectAll() const { return !displayOnly_ && core_.CharCount() > 0; }

// ---------------------------------------------------------------------------
// Properties

void TStyledMemo::AssignStyleFont(QFont& target, std::uint8_t style) const {
  // The alternate-font bit only picks the base face; each other style bit then sets or clears its
  // attribute, so the base font's own bold, italic, underline and strike-out are overwritten, not
  // merged.
  target = (style & kStyleAltFont) ? altFont_ : font();
  target.setBold((style & kStyleBold) != 0);
  target.setItalic((style & kStyleItalic) != 0);
  target.setUnderline((style & kStyleUnderline) != 0);
  target.setStrikeOut((style & kStyleStrikeOut) != 0);
}

void TStyledMemo::SetStaticFormat(bool on) {
  if (on == model_.StaticFormat()) return;
  // With no characters there is nothing to re-read, so only the flag flips.
  if (core_.CharCount() == 0) {
    model_.SetStaticFormat(on);
    return;
  }
  // Saved as the old setting reads it, loaded as the new one does.
  std::stringstream buf;
  core_.SaveToStream(buf);
  model_.SetStaticFormat(on);
  // Rewinds the read position to the start of what was just written.
  buf.seekg(0);
  core_.LoadFromStream(buf);
}

void TStyledMemo::SetWordWrap(bool on) {
  if (on == model_.WordWrap) return;
  model_.WordWrap = on;
  // Turning wrap on or off changes every line break, so all paragraphs are reformatted before
  // Refresh clamps the top line to the new line count.
  ReformatAll();
  Refresh();
}

void TStyledMemo::SetLeftMargin(std::int32_t px) {
  model_.LeftMargin = px;
  // Margins only move line breaks when wrapping; otherwise a repaint is enough.
  if (model_.WordWrap) ReformatAll();
  Refresh();
}

void TStyledMemo::SetRightMargin(std::int32_t px) {
  model_.RightMargin = px;
  if (model_.WordWrap) ReformatAll();
  Refresh();
}

void TStyledMemo::SetTabStops(std::int32_t n) {
  model_.TabStops = n;
  if (model_.WordWrap) ReformatAll();
  Refresh();
}

void TStyledMemo::SetAlignment(TAlignment a) {
  if (a == model_.Alignment) return;
  model_.Alignment = a;
  // Through the bar, so that it and OnHScroll follow.
  SetOrigins(model_.TopOrigin, 0);
  // Every paragraph is laid out again, then only the viewport is repainted, without Refresh's
  // top-line clamp.
  ReformatAll();
  viewport()->update();
}

void TStyledMemo::SetColumnWrap(std::int32_t n) {
  if (n == model_.ColumnWrap) return;
  model_.ColumnWrap = n;
  // Without word wrap the column value is only stored, with no reformat or repaint.
  if (model_.WordWrap) {
    ReformatAll();
    Refresh();
  }
}

void TStyledMemo::SetJustified(bool on) {
  if (on == model_.Justified) return;
  model_.Justified = on;
  SetOrigins(model_.TopOrigin, 0);
  viewport()->update();
}

void TStyledMemo::SetWordWrapChars(const std::string& chars) {
  model_.WordWrapChars = chars;
  if (model_.WordWrap) ReformatAll();
}

void TStyledMemo::SetDisplayOnly(bool on) {
  displayOnly_ = on;
  UpdateCaret(true);
}

void TStyledMemo::SetAltFont(const QFont& font) {
  altFont_ = font;
  // FontChanged runs first so that Refresh works from the model state it leaves.
  FontChanged();
  Refresh();
}

void TStyledMemo::SetHighlightColor(const QColor& c) {
  highlightColor_ = c;
  viewport()->update();
}

void TStyledMemo::SetHighlightBackgnd(const QColor& c) {
  highlightBackgnd_ = c;
  viewport()->update();
}

void TStyledMemo::SetLineHeight(std::int32_t px) {
  // Values below 1 give 0 and large ones are capped, e.g. -5 gives 0 and 70000 gives 65535.
  fixedLineHeight_ = px >= 1 ? std::min(px, 65535) : 0;
  // Floors of 1 keep the divisions below from dividing by zero.
  const std::int32_t oldHeight = std::max(model_.LineHeight, 1);
  const std::int32_t oldTop = model_.TopOrigin;
  FontChanged();
  const std::int32_t lh = std::max(model_.LineHeight, 1);
  if (lh == oldHeight) return;
  // The same line stays at the top, at once (no animation).
  UpdateVertScrollBar();
  const std::int32_t top = std::clamp(oldTop / oldHeight * lh + oldTop % oldHeight, 0,
                                      std::max(verticalScrollBar()->maximum(), 0));
  if (top != model_.TopOrigin) {
    SetOrigins(top, model_.LeftOrigin);  // the bar and OnVScroll follow
  } else {
    // SetOrigins returns at once when nothing moved, so the repaint and OnVScroll happen here
    // instead.
    viewport()->update();
    if (OnVScroll) OnVScroll(*this);
  }
}

void TStyledMemo::SetTopLine(std::int32_t index) {
  FormatPending(model_);
  // Negative indices map to 0; index 7 with line height 18 gives origin 126.
  SetTopOrigin(std::max(index, 0) * std::max(model_.LineHeight, 1));
}

void TStyledMemo::Refresh() {
  const std::int32_t lh = std::max(model_.LineHeight, 1);
  const std::int32_t visible = std::max(viewport()->height() / lh, 1);
  // With 100 lines, a 180 px viewport and 18 px lines, 10 lines fit and the top line is capped at
  // 91, i.e. origin 1638.
  const std::int32_t maxTop = std::max(model_.Paragraphs().visibleLines - visible + 1, 0);
  if (TopLine() > maxTop) SetTopOrigin(maxTop * lh);
  viewport()->update();
}

void TStyledMemo::SetHideSelection(bool on) {
  hideSelection_ = on;
  // Repaints only when the change can show: no focus and a non-empty selection.
  if (!hasFocus() && core_.SelLength() != 0) viewport()->update();
}

void TStyledMemo::SetShowNonPrintChars(std::uint8_t set) {
  showNonPrint_ = set;
  viewport()->update();
}

void TStyledMemo::SetSelBackColor(const QColor& c) {
  selBackColor_ = c;
  if (core_.SelLength() != 0) viewport()->update();
}

void TStyledMemo::SetSelTextColor(const QColor& c) {
  selTextColor_ = c;
  if (core_.SelLength() != 0) viewport()->update();
}

void TStyledMemo::SetEndOfTextMark(const QPen& pen) {
  endOfTextMark_ = pen;
  viewport()->update();
}

void TStyledMemo::SetRightLinePen(const QPen& pen) {
  rightLinePen_ = pen;
  viewport()->update();
}

void TStyledMemo::SetRightLinePos(std::int32_t px) {
  rightLinePos_ = px;
  viewport()->update();
}

void TStyledMemo::SetSpecUnderline(const QPen& pen) {
  specUnderline_ = pen;
  viewport()->update();
}

void TStyledMemo::SetBackgroundBmp(const QPixmap& picture) {
  backgroundBmp_ = picture;
  viewport()->update();
}

void TStyledMemo::SetScrollBars(TScrollStyle bars) {
  if (bars == scrollBars_) return;
  const bool vertBefore =
      scrollBars_ == TScrollStyle::ssVertical || scrollBars_ == TScrollStyle::ssBoth;
  scrollBars_ = bars;
  const bool vert = bars == TScrollStyle::ssVertical || bars == TScrollStyle::ssBoth;
  ApplyScrollBarPolicy();
  // Adding or removing the vertical bar changes the wrapping width, so wrapped text is reformatted
  // only then.
  if (vert != vertBefore && model_.WordWrap) ReformatAll();
}

void TStyledMemo::SetUpdateMode(TUpdateMode mode) {
  // The thread is dropped before the mode changes; WakeFormatThread then starts and signals a new
  // one only in background mode with formatting still pending.
  formatThread_.reset();
  model_.UpdateMode = mode;
  if (mode == TUpdateMode::umImmediate) core_.CommitChange();
  if (mode == TUpdateMode::umBackground) StartFormatThread();
  WakeFormatThread();
}

void TStyledMemo::SetParColors(std::int32_t index, std::int32_t colour, std::int32_t backColour) {
  ParInfo& par = model_.Paragraphs().GetPtr(index);
  // Colours live in the paragraph's extra info, which NeedExtraInfo supplies when the paragraph
  // needs it.
  ParExtraInfo& x = NeedExtraInfo(par);
  x.colour = colour;
  x.backColour = backColour;
  viewport()->update();
}

void TStyledMemo::SetBorderStyle(TBorderStyle style) {
  borderStyle_ = style;
  // Only bsSingle gets a frame; any other style shows none.
  setFrameShape(style == TBorderStyle::bsSingle ? QFrame::StyledPanel : QFrame::NoFrame);
}

}  // namespace ruz
