// The memo's keyboard and mouse input, drag and drop, clipboard and popup
// menu. Every text change goes through the core's SetSelText.

#include <QApplication>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QDrag>
#include <QKeyEvent>
#include <QMenu>
#include <QMimeData>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollBar>
#include <QTimer>
#include <QWheelEvent>
#include <algorithm>

#include "controls/memo/LineFormatter.h"
#include "controls/memo/ParagraphsList.h"
#include "controls/memo/qt/QtTextMeasurer.h"
#include "controls/memo/qt/StyledMemo.h"

namespace ruz {

namespace {

// Where the display line at nav's place starts, and where the next display
// line starts (the text's end after the last). Only nav's paragraph must be
// formatted: a long text still pending is not formatted above it.
struct TLineSpan {
  // Absolute position of the display line's first character: the paragraph's start plus the line's
  // own start offset within that paragraph.
  std::int32_t start = 0;
  // For a paragraph's last display line this skips the two-character break, so it lands on the
  // first line of the next paragraph. It is capped at the text's length, because the final
  // paragraph has no break after it.
  std::int32_t next = 0;
  bool wrapped = false;  // the next line continues the same paragraph
};
TLineSpan LineSpanAt(TStyledNavigator& nav, std::int32_t textLength) {
  const ParInfo& par = nav.GetPar();
  const std::int32_t li = nav.GetLineIndex();
  const LineInfo line = GetLineInfo(par, li);
  TLineSpan s;
  s.start = par.start + line.start;
  s.wrapped = li + 1 < GetLineCount(par);
  // Example for a last line: a paragraph at 100 of length 30 gives next = 132 (30 characters plus
  // the \r\n pair), or the text length when that is smaller.
  if (s.wrapped)
    s.next = par.start + GetLineInfo(par, li + 1).start;
  else
    s.next = std::min(par.start + GetParLength(par) + 2, textLength);
  return s;
}

// The byte length is passed explicitly, so a string_view that does not end in a zero byte is read
// only up to its size.
QString ToQ(std::string_view s) {
  return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size()));
}

// Each popup action carries its tag as its data. In the menu table 0 marks a separator, so no item
// may use the tag 0.
constexpr int kTagUndo = 100;
constexpr int kTagRedo = 101;
constexpr int kTagCut = 102;
constexpr int kTagCopy = 103;
constexpr int kTagPaste = 104;
constexpr int kTagSelectAll = 105;

// The popup items that change the text, which a memo the user may not edit
// neither offers nor runs.
bool ChangesText(int tag) {
  // Copy and Select all are left out, so they stay available in a memo that cannot be edited.
  return tag == kTagUndo || tag == kTagRedo || tag == kTagCut || tag == kTagPaste;
}

// Wait before each automatic scroll step by speed level (ms).
int AutoScrollInterval(int level) {
  // The index is the speed level that MouseMove computes as beyond / 3. Level 0, and anything
  // above 7, gives a wait of 0. Example: a mouse 15 px past the edge gives level 5, so the timer
  // waits 78 ms per step.
  static constexpr int kWait[] = {0, 400, 300, 200, 130, 78, 48, 30};
  return level >= 1 && level <= 7 ? kWait[level] : 0;
}

// The cursor over the line-selection margin: an arrow pointing right.
const QCursor& RightArrowCursor() {
  // The cursor is built once, on first use, in a function-local static and kept for the rest of
  // the run.
  static const QCursor cursor = [] {
    QPixmap pm(16, 16);
    pm.fill(Qt::transparent);
    QPainter p(&pm);
    p.setRenderHint(QPainter::Antialiasing);
    // Vertices in pixmap coordinates. The tip at (15, 1) is also the hot spot handed to QCursor
    // below.
    const QPointF arrow[] = {{15, 1}, {3, 13}, {7, 9}, {3, 15}, {5, 15}, {9, 10}, {10, 14}};
    p.setPen(Qt::white);
    p.setBrush(Qt::black);
    p.drawPolygon(arrow, 7);
    // The painter is ended before the pixmap is turned into a cursor, so the cursor is built from
    // the finished drawing.
    p.end();
    return QCursor(pm, 15, 1);
  }();
  return cursor;
}

// Every kind of line break becomes the memo's paragraph break.
std::string NormalizeBreaks(const std::string& text) {
  // The output can only grow, by one byte for each lone \r or \n, so the input size is a lower
  // bound for the reserve.
  std::string norm;
  norm.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    // A \r\n pair stays a single break because the \n after the \r is skipped. Example:
    // "a\rb\nc\r\nd" becomes "a\r\nb\r\nc\r\nd".
    if (text[i] == '\r') {
      if (i + 1 < text.size() && text[i + 1] == '\n') ++i;
      norm += "\r\n";
    } else if (text[i] == '\n') {
      norm += "\r\n";
    } else {
      norm += text[i];
    }
  }
  return norm;
}

// A null mime gives false. Otherwise this is true only when the data under the block format is
// exactly the one byte that MakeMimeData writes for a block selection.
bool IsBlockMarked(const QMimeData* data) {
  if (!data) return false;
  const QByteArray marker = data->data(TStyledMemo::RegisterBlockClipboardFormat());
  return marker.size() == 1 && marker[0] == 2;
}

// Only space and tab count as blanks when indentation is measured in Backspace, Enter and
// SmartTabText.
bool IsBlank(char c) { return c == ' ' || c == '\t'; }

// Runs one mouse event's work so that OnSelMove fires once at its end, also
// when the work was cut short by an exception.
template <class F>
void AsMouseOperation(TStyledMemoCore& core, const F& work) {
  // The life token expires when the core ends. Work done in an event handler can end the memo, so
  // the core is only touched again while the token is alive.
  const std::weak_ptr<char> life = core.Life();
  core.BeginMouseOperation();
  try {
    work();
  } catch (...) {
    // EndMouseOperation runs before the rethrow, so each BeginMouseOperation is paired with an End
    // even when the work fails.
    if (!life.expired()) core.EndMouseOperation();
    throw;
  }
  if (!life.expired()) core.EndMouseOperation();
}

}  // namespace

QString TStyledMemo::RegisterBlockClipboardFormat() {
  // The format name under which the block marker is stored. MakeMimeData writes it and
  // IsBlockMarked reads it, so the clipboard and drags agree on it.
  return QStringLiteral("application/x-column-block-type");
}

// ---------------------------------------------------------------------------
// Clipboard

QMimeData* TStyledMemo::MakeMimeData() {
  std::string text = core_.SelText();
  // With smoPlainClipboard the formatting codes are removed, so the receiver gets only the
  // characters.
  if (core_.HasOption(smoPlainClipboard)) text = StripCodes(text);
  auto mime = std::make_unique<QMimeData>();
  mime->setText(ToQ(text));
  // The marker lets a paste or drop into a memo with smoBlockSelection insert the text as a column
  // block rather than as a stream.
  if (core_.BlockSelected())
    mime->setData(RegisterBlockClipboardFormat(), QByteArray(1, static_cast<char>(2)));
  // Until the release, the unique_ptr frees the data if anything above throws.
  return mime.release();  // the clipboard or the drag takes it
}

void TStyledMemo::CopyToClipboard() {
  // With an empty selection the clipboard keeps its previous contents.
  if (core_.SelLength() == 0) return;
  QApplication::clipboard()->setMimeData(MakeMimeData());
}

void TStyledMemo::CutToClipboard() {
  // Nothing to copy, nothing to cut: clearing an empty selection would put
  // the pending spaces into the text.
  if (!Editable() || core_.SelLength() == 0) return;
  // The copy is made before the text is removed; in the other order there would be nothing left to
  // copy.
  CopyToClipboard();
  core_.ClearSelection();
}

void TStyledMemo::PasteFromClipboard() {
  if (!Editable()) return;
  const QMimeData* clip = QApplication::clipboard()->mimeData();
  // Clipboard contents without text are ignored.
  if (!clip || !clip->hasText()) return;
  // The text is taken as UTF-8 and every line break becomes \r\n before the core sees it.
  const std::string text = NormalizeBreaks(clip->text().toStdString());
  if (text.empty()) return;
  // The text is pasted as a column block only when the memo allows block selection and the data
  // carries the marker. Otherwise even marked text goes in as a stream.
  const bool block = core_.HasOption(smoBlockSelection) && IsBlockMarked(clip);
  // The paste can run code that ends the memo, so the closing NewUndoRecord is called only while
  // the core is still alive.
  const std::weak_ptr<char> life = core_.Life();
  RunParked([&] {
    core_.NewUndoRecord();
    if (block) {
      const std::int32_t par = core_.Caret().GetParIndex();
      // Pending spaces stand for virtual columns past the paragraph's end, so they are added to
      // the caret's column. Example: a caret at column 4 with 3 pending spaces pastes the block at
      // column 7.
      const std::int32_t col = core_.OffsetToColumn(par, core_.Caret().GetParOffset()) +
                               static_cast<std::int32_t>(core_.PendingSpaces().size());
      core_.PasteBlock(text, col);
    } else {
      core_.SetSelText(text);
    }
    if (!life.expired()) core_.NewUndoRecord();
  });
}

// The editing paths here that may meet a selection go through this: paste, Backspace, Delete and
// the typing keys of KeyPress. With smoNoOverwriteBlocks the action goes to the core's
// EditBesideSelection.
void TStyledMemo::RunParked(const std::function<void()>& action) {
  if (core_.HasOption(smoNoOverwriteBlocks))
    core_.EditBesideSelection(action);
  else
    action();
}

// ---------------------------------------------------------------------------
// Caret movement

std::int32_t TStyledMemo::StepPos(std::int32_t pos, int dir) {
  // Steps one character from pos. At a paragraph's end, forward jumps over the two-character
  // break; at its start, backward jumps over the break before it.
  scratch_.SetPos(pos);
  const ParInfo& par = scratch_.GetPar();
  const std::string_view text = par.View();
  std::int32_t off = scratch_.GetParOffset();
  if (dir > 0) {
    // At the paragraph's end the step skips the \r\n pair. It is capped at CharCount for the last
    // paragraph, which has no break.
    if (off >= static_cast<std::int32_t>(text.size())) return std::min(pos + 2, core_.CharCount());
    // A character is a whole UTF-8 sequence.
    do ++off;
    // UTF-8 continuation bytes have the form 10xxxxxx and are passed over. Example: in "é" (two
    // bytes) at offset 1, one step forward goes to offset 3.
    while (off < static_cast<std::int32_t>(text.size()) &&
           (static_cast<unsigned char>(text[static_cast<size_t>(off)]) & 0xC0) == 0x80);
  } else {
    // At offset 0 the step goes back over the break into the previous paragraph, and no further
    // than 0 in the first one.
    if (off == 0) return std::max(pos - 2, 0);
    // Going back stops on a lead byte, which does not match the continuation pattern, so the caret
    // never lands inside a sequence.
    do --off;
    while (off > 0 && (static_cast<unsigned char>(text[static_cast<size_t>(off)]) & 0xC0) == 0x80);
  }
  return par.start + off;
}

namespace {

// Skips the formatting codes next to pos inside its paragraph: after it
// (dir 1) or before it (-1).
std::int32_t SkipCodes(TStyledNavigator& nav, std::int32_t pos, int dir) {
  // The skip never leaves pos's paragraph. Going forward tests the byte at the offset; going
  // backward tests the byte before it.
  nav.SetPos(pos);
  const std::string_view text = nav.GetPar().View();
  const std::int32_t start = nav.GetPar().start;
  std::int32_t off = nav.GetParOffset();
  // Example: with two codes just after pos, dir 1 returns pos + 2, and dir -1 returns pos
  // unchanged when no code comes before it.
  if (dir > 0)
    while (off < static_cast<std::int32_t>(text.size()) &&
           IsStyleCode(text[static_cast<size_t>(off)]))
      ++off;
  else
    while (off > 0 && IsStyleCode(text[static_cast<size_t>(off - 1)])) --off;
  return start + off;
}

}  // namespace

void TStyledMemo::MoveCaret(std::int32_t pos, bool extend) {
  const std::weak_ptr<char> life = core_.Life();
  // The anchor is read first, before the pending spaces are dropped.
  const std::int32_t anchor = core_.SelAnchor();
  // Every caret move drops the pending spaces. The life check after it keeps an ended core from
  // being used.
  core_.SetPendingSpaces({});
  if (life.expired()) return;
  // Extending keeps the anchor. With smoPersistentBlocks the caret moves away and the selection
  // stays; otherwise the selection collapses to pos.
  if (extend)
    core_.SetSelection(anchor, pos);
  else if (core_.HasOption(smoPersistentBlocks))
    core_.MoveCaretApart(pos);
  else
    core_.SetSelection(pos, pos);
  if (!life.expired()) ScrollInView();
}

// The width is at least 1, so PadToX and the block-column sums can divide by it without dividing
// by zero.
std::int32_t TStyledMemo::SpaceWidth() const { return std::max(measurer_->TextExtent(" ", 0), 1); }

void TStyledMemo::PadToX(std::int32_t x) {
  TStyledNavigator& caret = core_.Caret();
  // Pending spaces exist only past a paragraph's end, so with the caret inside the text nothing is
  // padded.
  if (caret.GetParOffset() < GetParLength(caret.GetPar())) return;
  const std::int32_t gap = x - caret.GetXY().x;
  // Only whole spaces are added. Example: a gap of 25 px with a 7 px space gives 3 pending spaces.
  // A gap under one space width adds none.
  if (gap >= SpaceWidth())
    core_.SetPendingSpaces(std::string(static_cast<size_t>(gap / SpaceWidth()), ' '));
}

void TStyledMemo::VerticalMove(std::int32_t lines, bool extend, bool scroll) {
  const std::weak_ptr<char> life = core_.Life();
  // The line height is kept at least 1, so the page sum below is never made with a zero or
  // negative height.
  const std::int32_t lh = std::max(model_.LineHeight, 1);
  TStyledNavigator& caret = core_.Caret();
  // Only the lines moved over are formatted: a long text still pending
  // must not hold the GUI thread. Lines formatted above the caret move it
  // down, so the line moved to is found again until nothing moves.
  FormatThrough(model_, caret.GetParIndex(), caret.GetParOffset());
  if (lines >= 0) {
    // Moving down formats only from the caret's line through the target line.
    FormatView(model_, caret.GetVisibleLine(), caret.GetVisibleLine() + lines);
  } else {
    // The paragraphs between the target line and the caret are formatted. If that adds wrapped
    // lines above, the caret's visible line changes and the target is looked up again, until a
    // pass moves nothing.
    for (;;) {
      const std::int32_t at = caret.GetVisibleLine();
      scratch_.SetVisibleLine(std::max(at + lines, 0));
      FormatParagraphs(model_, scratch_.GetParIndex(), caret.GetParIndex() - 1);
      if (caret.GetVisibleLine() == at) break;
    }
  }
  const std::int32_t from = caret.GetVisibleLine();
  const std::int32_t count = model_.Paragraphs().visibleLines;
  const std::int32_t to = std::clamp(from + lines, 0, std::max(count - 1, 0));
  // Up on the first line and Down on the last leave the caret alone.
  if (to == from && !scroll) return;
  // The first Up or Down of a run stores the caret's x in document pixels (LeftOrigin added), plus
  // the width of the pending spaces. Example: x 40, LeftOrigin 100 and 2 spaces of 7 px give 154.
  if (core_.RememberedX == TStyledMemoCore::kNoRememberedX)
    core_.RememberedX = caret.GetXY().x + model_.LeftOrigin +
                        static_cast<std::int32_t>(core_.PendingSpaces().size()) * SpaceWidth();
  const std::int32_t rememberedX = core_.RememberedX;
  scratch_.SetVisibleLine(to);
  // The target is the position nearest the remembered x on the target line, with x turned back
  // into view coordinates.
  scratch_.SetPixelX(rememberedX - model_.LeftOrigin);
  const std::int32_t pos = scratch_.GetPos();
  // A page key moves the view with the caret, so that the caret keeps its
  // place on the screen.
  if (scroll && to != from) SetTopOrigin(model_.TopOrigin + (to - from) * lh);
  MoveCaret(pos, extend);
  if (life.expired()) return;
  // The remembered x is kept in a local and written back after the move, so the next Up or Down
  // keeps aiming at the same column.
  core_.RememberedX = rememberedX;
  // Where the target line is shorter, pending spaces carry the caret out to the remembered x. This
  // happens only with smoKeepColumnPos and no word wrap.
  if (core_.HasOption(smoKeepColumnPos) && !model_.WordWrap)
    PadToX(rememberedX - model_.LeftOrigin);
}

void TStyledMemo::HorizontalMove(int dir, bool extend, bool ctrl) {
  const std::int32_t pos = core_.SelStart();
  // Every horizontal move forgets the remembered x, so the next vertical move measures a new one.
  core_.RememberedX = TStyledMemoCore::kNoRememberedX;
  if (ctrl) {
    scratch_.SetPos(pos);
    // Ctrl+Left goes to the previous word start. Ctrl+Shift+Right goes to the word's end unless
    // smoLargeWordSelect is set; plain Ctrl+Right goes to the next word.
    if (dir < 0)
      scratch_.WordLeft(core_.Separators);
    else if (extend && !core_.HasOption(smoLargeWordSelect))
      scratch_.WordEnd(core_.Separators);
    else
      scratch_.WordRight(core_.Separators);
    // Ctrl+Shift+Right at a word's end goes on to the next one.
    if (dir > 0 && scratch_.GetPos() == pos) scratch_.WordRight(core_.Separators);
    MoveCaret(scratch_.GetPos(), extend);
    return;
  }
  const std::string& pending = core_.PendingSpaces();
  // Left with pending spaces removes one space. The caret moves back on screen while its place in
  // the text stays the same.
  if (dir < 0 && !pending.empty()) {
    core_.SetPendingSpaces(pending.substr(1));
    return;
  }
  // With passOverCodes_ on static formatting, the codes on both sides of the step are skipped, so
  // the caret never rests between codes.
  const bool codes = passOverCodes_ && model_.StaticFormat();
  std::int32_t p = codes ? SkipCodes(scratch_, pos, dir) : pos;
  if (dir > 0) {
    scratch_.SetPos(p);
    const bool atEnd = scratch_.GetParOffset() >= GetParLength(scratch_.GetPar());
    // At a paragraph's end, with smoKeepColumnPos, without smoWrapCaret and without word wrap,
    // Right adds a pending space instead of moving on to the next paragraph.
    if (atEnd && core_.HasOption(smoKeepColumnPos) && !core_.HasOption(smoWrapCaret) &&
        !model_.WordWrap) {
      const std::weak_ptr<char> life = core_.Life();
      // A selection is collapsed at pos first, unless the move extends it or the caret is apart.
      if (core_.SelLength() != 0 && !extend && !core_.CaretApart()) MoveCaret(pos, false);
      if (life.expired()) return;
      core_.SetPendingSpaces(pending + ' ');
      return;
    }
  }
  // The step comes after the codes on the near side are skipped; the codes on the far side are
  // skipped next.
  p = StepPos(p, dir);
  if (codes) p = SkipCodes(scratch_, p, dir);
  MoveCaret(p, extend);
}

// ---------------------------------------------------------------------------
// Keyboard

void TStyledMemo::keyPressEvent(QKeyEvent* event) {
  Guard([&] {
    // While the core's update count is above zero, keys do nothing.
    if (core_.UpdateCount() > 0) return;
    // During an internal text drag only Escape acts: it ends the drag, hides the drop caret and
    // resets the cursor. Every other key is swallowed.
    if (draggingText_) {
      if (event->key() == Qt::Key_Escape) {
        draggingText_ = false;
        dropPos_ = -1;
        viewport()->setCursor(Qt::IBeamCursor);
        leftDown_ = false;
        viewport()->update();
      }
      return;
    }
    if (displayOnly_) {
      DisplayOnlyKey(*event);
      return;
    }
    // KeyDown handles the key map first, and KeyPress runs only when no group took the key.
    if (!KeyDown(*event)) KeyPress(*event);
  });
}

void TStyledMemo::keyReleaseEvent(QKeyEvent* event) {
  // Releasing Ctrl during a drag sets the move cursor again, as MouseMove shows the copy cursor
  // only while Ctrl is held.
  if (draggingText_ && event->key() == Qt::Key_Control) viewport()->setCursor(Qt::DragMoveCursor);
  QAbstractScrollArea::keyReleaseEvent(event);
}

void TStyledMemo::DisplayOnlyKey(QKeyEvent& event) {
  QScrollBar* bar = verticalScrollBar();
  const bool ctrl = (event.modifiers() & Qt::ControlModifier) != 0;
  const std::int32_t width = viewport()->width();
  // The width of the content: the widest line plus both margins, never negative.
  const std::int32_t widest =
      std::max(model_.WidestLine + model_.LeftMargin + model_.RightMargin, 0);
  auto setLeft = [&](std::int32_t x) {
    // The left origin is kept within [0, widest - width]. Example: widest 900 and width 600 allow
    // 0 to 300.
    x = std::clamp(x, 0, std::max(widest - width, 0));
    ScrollTo(model_.TopOrigin, x, 0);
  };
  switch (event.key()) {
    case Qt::Key_Up:
      bar->triggerAction(QAbstractSlider::SliderSingleStepSub);
      break;
    case Qt::Key_Down:
      bar->triggerAction(QAbstractSlider::SliderSingleStepAdd);
      break;
    case Qt::Key_PageUp:
      if (ctrl)
        bar->setValue(0);
      else
        bar->triggerAction(QAbstractSlider::SliderPageStepSub);
      break;
    case Qt::Key_PageDown:
      if (ctrl)
        bar->setValue(bar->maximum());
      else
        bar->triggerAction(QAbstractSlider::SliderPageStepAdd);
      break;
    case Qt::Key_Left:
      // Left and Right scroll by a twentieth of the view. Example: a 600 px view scrolls by 30 px.
      setLeft(model_.LeftOrigin - width / 20);
      break;
    case Qt::Key_Right:
      setLeft(model_.LeftOrigin + width / 20);
      break;
    case Qt::Key_Home:
      if (ctrl)
        bar->setValue(0);
      else
        setLeft(0);
      break;
    case Qt::Key_End:
      if (ctrl)
        bar->setValue(bar->maximum());
      else
        setLeft(widest);
      break;
    default:
      // Display only: nothing to copy either (CanCopy is false).
      event.ignore();
  }
}

// The key map has four groups, tried in this order: hot keys, caret moves,
// deletions, editing keys. False leaves the key to KeyPress.
bool TStyledMemo::KeyDown(QKeyEvent& event) {
  if (HotKeyDown(event)) return true;
  const int key = event.key();
  if (key == Qt::Key_Left || key == Qt::Key_Right || key == Qt::Key_Up || key == Qt::Key_Down ||
      key == Qt::Key_Home || key == Qt::Key_End || key == Qt::Key_PageUp || key == Qt::Key_PageDown)
    return CaretMoveKeyDown(event);
  if (DeletionKeyDown(event)) return true;
  return EditingKeyDown(event);
}

bool TStyledMemo::HotKeyDown(QKeyEvent& event) {
  // The inView lambda scrolls only while the core lives, since undo or a style change can run code
  // that ends it.
  const std::weak_ptr<char> life = core_.Life();
  auto inView = [&] {
    if (!life.expired()) ScrollInView();
  };
  const Qt::KeyboardModifiers mods = event.modifiers();
  const bool shift = (mods & Qt::ShiftModifier) != 0;
  const bool ctrl = (mods & Qt::ControlModifier) != 0;
  const bool alt = (mods & Qt::AltModifier) != 0;
  const int key = event.key();

  // The style hot keys need Ctrl without Alt, enabled hot keys and a memo that is not read-only.
  if (ctrl && !alt && enableHotKeys_ && !readOnly_) {
    char code = 0;
    switch (key) {
      case Qt::Key_B:
        code = kCodeBold;
        break;
      case Qt::Key_J:
        code = kCodeItalic;
        break;
      case Qt::Key_U:
        code = kCodeUnderline;
        break;
      case Qt::Key_H:
        code = kCodeHighlight;
        break;
      case Qt::Key_F:
        code = kCodeAltFont;
        break;
      default:
        break;
    }
    bool done = true;
    // Ctrl+P inserts a paragraph break followed by a form feed, and Ctrl+T inserts a tab.
    if (code != 0)
      core_.ApplyStyleCode(code);
    else if (key == Qt::Key_P)
      core_.SetSelText("\r\n\f");
    else if (key == Qt::Key_T)
      core_.SetSelText("\t");
    else if (key == Qt::Key_Z && shift)
      core_.Redo();
    else if (key == Qt::Key_Z)
      core_.Undo();
    else
      done = false;
    // Only a handled Ctrl key stops here. Other Ctrl keys fall through to the menu and undo checks
    // below.
    if (done) {
      inView();
      return true;
    }
  }
  // The menu key opens the popup just below the caret.
  if (key == Qt::Key_Menu) {
    ShowPopup(viewport()->mapToGlobal(QPoint(CaretPos().x, CaretPos().y + model_.LineHeight)));
    return true;
  }
  // The platform's undo and redo sequences are reported as handled even in a read-only memo, so
  // they never reach KeyPress to be typed.
  if (event.matches(QKeySequence::Undo) || event.matches(QKeySequence::Redo)) {
    if (!readOnly_) {
      if (event.matches(QKeySequence::Undo))
        core_.Undo();
      else
        core_.Redo();
      inView();
    }
    return true;
  }
  return false;
}

bool TStyledMemo::CaretMoveKeyDown(QKeyEvent& event) {
  const Qt::KeyboardModifiers mods = event.modifiers();
  const bool shift = (mods & Qt::ShiftModifier) != 0;
  const bool ctrl = (mods & Qt::ControlModifier) != 0;
  const bool alt = (mods & Qt::AltModifier) != 0;
  const int key = event.key();
  const bool arrow =
      key == Qt::Key_Left || key == Qt::Key_Right || key == Qt::Key_Up || key == Qt::Key_Down;

  // Shift+Alt with an arrow makes or grows a column block by columns and
  // paragraphs.
  if (arrow && shift && alt && core_.HasOption(smoBlockSelection) && !model_.WordWrap) {
    const std::weak_ptr<char> life = core_.Life();
    TStyledNavigator& caret = core_.Caret();
    const std::int32_t par = caret.GetParIndex();
    // The column counts the pending spaces, so a block can start past the paragraph's end.
    const std::int32_t col = core_.OffsetToColumn(par, caret.GetParOffset()) +
                             static_cast<std::int32_t>(core_.PendingSpaces().size());
    // A new anchor is taken when there is no block yet, or when the caret is apart. Otherwise the
    // stored anchor stays, so repeated presses grow the same block.
    if (!core_.BlockSelected() || core_.CaretApart()) {
      blockAnchorPar_ = par;
      blockAnchorCol_ = col;
    }
    std::int32_t toPar = par;
    std::int32_t toCol = col;
    // Left stops at column 0 and Right has no upper bound, since columns past a paragraph's end
    // are allowed. Up and Down stay within the paragraphs that exist.
    if (key == Qt::Key_Left) toCol = std::max(col - 1, 0);
    if (key == Qt::Key_Right) toCol = col + 1;
    if (key == Qt::Key_Up) toPar = std::max(par - 1, 0);
    if (key == Qt::Key_Down) toPar = std::min(par + 1, core_.ParagraphCount() - 1);
    core_.SetBlockSelection(blockAnchorCol_, blockAnchorPar_, toPar, toCol);
    if (!life.expired()) ScrollInView();
    return true;
  }
  // Alt with a move key and no block selection returns false to KeyDown.
  if (alt && !core_.BlockSelected()) return false;
  const std::int32_t lh = std::max(model_.LineHeight, 1);
  // The visible lines (the partly shown one included) less one: the
  // scroll bar's page.
  const std::int32_t page = std::max(viewport()->height() / lh, 1);
  switch (key) {
    case Qt::Key_Left:
      HorizontalMove(-1, shift, ctrl);
      break;
    case Qt::Key_Right:
      HorizontalMove(1, shift, ctrl);
      break;
    case Qt::Key_Up:
      VerticalMove(-1, shift, false);
      break;
    case Qt::Key_Down:
      VerticalMove(1, shift, false);
      break;
    case Qt::Key_PageUp:
      VerticalMove(-page, shift, true);
      break;
    case Qt::Key_PageDown:
      VerticalMove(page, shift, true);
      break;
    default: {
      // Home and End forget the remembered x. With Ctrl they go to the start or the end of the
      // whole text.
      core_.RememberedX = TStyledMemoCore::kNoRememberedX;
      if (ctrl) {
        MoveCaret(key == Qt::Key_Home ? 0 : core_.CharCount(), shift);
        break;
      }
      TStyledNavigator& caret = core_.Caret();
      // The caret's paragraph is formatted first, because the line bounds below come from its
      // formatting.
      FormatThrough(model_, caret.GetParIndex(), caret.GetParOffset());
      const TLineSpan span = LineSpanAt(caret, core_.CharCount());
      const LineInfo line = GetLineInfo(caret.GetPar(), caret.GetLineIndex());
      const std::int32_t start = span.start;
      std::int32_t end = caret.GetPar().start + line.stop;
      // A wrapped line's end is the next line's start: stay on this line.
      if (span.wrapped && end > start) end = StepPos(end, -1);
      MoveCaret(key == Qt::Key_Home ? start : end, shift);
    }
  }
  return true;
}

// Backspace and Delete are always reported as handled, also when read-only, so KeyPress never sees
// them.
bool TStyledMemo::DeletionKeyDown(QKeyEvent& event) {
  const std::weak_ptr<char> life = core_.Life();
  const bool shift = (event.modifiers() & Qt::ShiftModifier) != 0;
  const bool ctrl = (event.modifiers() & Qt::ControlModifier) != 0;
  switch (event.key()) {
    case Qt::Key_Backspace:
      if (!readOnly_) {
        RunParked([&] { Backspace(ctrl); });
        if (!life.expired()) ScrollInView();
      }
      return true;
    case Qt::Key_Delete:
      if (readOnly_) return true;
      if (shift)
        CutToClipboard();
      else
        RunParked([&] { DeleteKey(ctrl); });
      if (!life.expired()) ScrollInView();
      return true;
    default:
      return false;
  }
}

bool TStyledMemo::EditingKeyDown(QKeyEvent& event) {
  const std::weak_ptr<char> life = core_.Life();
  const bool shift = (event.modifiers() & Qt::ShiftModifier) != 0;
  const bool ctrl = (event.modifiers() & Qt::ControlModifier) != 0;
  const bool alt = (event.modifiers() & Qt::AltModifier) != 0;
  switch (event.key()) {
    case Qt::Key_Insert:
      // Shift+Insert pastes and Ctrl+Insert copies. Plain Insert switches overwrite only with
      // smoInsertKeyActive, and then OnStyleChange reports it.
      if (shift && !readOnly_) {
        PasteFromClipboard();
        if (!life.expired()) ScrollInView();
      } else if (ctrl) {
        CopyToClipboard();
      } else if (!shift && core_.HasOption(smoInsertKeyActive)) {
        SetOverwrite(!overwrite_);
        if (OnStyleChange) OnStyleChange(*this);
      }
      return true;
    case Qt::Key_Tab:
      // Alt+Tab is ignored but reported as handled, so KeyPress does not type a tab. Tab without
      // Alt goes on to KeyPress.
      if (alt) {
        event.ignore();
        return true;
      }
      return false;
    default:
      return false;
  }
}

void TStyledMemo::Backspace(bool ctrl) {
  const std::weak_ptr<char> life = core_.Life();
  // The caret's paragraph is formatted because its display line and x are read below.
  FormatThrough(model_, core_.Caret().GetParIndex(), core_.Caret().GetParOffset());
  // A selection is deleted as a whole, unless smoNoOverwriteBlocks is set.
  if (core_.SelLength() != 0 && !core_.HasOption(smoNoOverwriteBlocks)) {
    core_.ClearSelection();
    return;
  }
  TStyledNavigator& caret = core_.Caret();
  const std::int32_t pos = caret.GetPos();
  const std::int32_t par = caret.GetParIndex();
  const std::int32_t off = caret.GetParOffset();
  const std::int32_t line = caret.GetDisplayLine();
  // The old x includes the pending spaces, so PadToX can put the caret back at the same place
  // after the delete.
  const std::int32_t oldX =
      caret.GetXY().x + static_cast<std::int32_t>(core_.PendingSpaces().size()) * SpaceWidth();
  const std::string& pending = core_.PendingSpaces();
  std::int32_t from = pos;
  if (ctrl) {
    scratch_.SetPos(pos);
    scratch_.WordLeft(core_.Separators);
    from = scratch_.GetPos();
  } else if (off == 0 && pending.empty()) {
    from = std::max(pos - 2, 0);
  } else if (core_.HasOption(smoBackIndent) && pending.empty()) {
    const std::string text = core_.GetParagraph(par);
    size_t indent = 0;
    while (indent < text.size() && IsBlank(text[indent])) ++indent;
    if (static_cast<std::int32_t>(indent) == off) {
      const std::int32_t col = core_.OffsetToColumn(par, off);
      std::int32_t target = 0;
      for (std::int32_t p = par - 1; p >= 0; --p) {
        const std::string above = core_.GetParagraph(p);
        size_t n = 0;
        while (n < above.size() && IsBlank(above[n])) ++n;
        if (n == above.size()) continue;  // blank lines have no indentation
        const std::int32_t c = core_.OffsetToColumn(p, static_cast<std::int32_t>(n));
        if (c < col) {
          target = c;
          break;
        }
      }
      from = caret.GetPar().start + core_.ColumnToOffset(par, target);
    } else {
      from = StepPos(pos, -1);
    }
  } else if (!pending.empty()) {
    core_.SetPendingSpaces(pending.substr(1));
    return;
  } else {
    from = StepPos(pos, -1);
  }
  // Nothing to delete (the text's start, or an empty step) leaves everything as it is.
  if (from == pos) return;
  core_.SetSelection(from, pos);
  if (life.expired()) return;
  core_.SetSelText({});
  if (life.expired()) return;
  // With smoKeepColumnPos, if the caret is still on the same display line it is padded back to its
  // old x, so it keeps its place on screen.
  if (core_.HasOption(smoKeepColumnPos) && !model_.WordWrap) {
    FormatThrough(model_, core_.Caret().GetParIndex(), core_.Caret().GetParOffset());
    if (core_.Caret().GetDisplayLine() == line) PadToX(oldX);
  }
}

void TStyledMemo::DeleteKey(bool ctrl) {
  const std::weak_ptr<char> life = core_.Life();
  if (core_.SelLength() != 0 && !core_.HasOption(smoNoOverwriteBlocks)) {
    core_.ClearSelection();
    return;
  }
  const std::int32_t pos = core_.SelStart();
  std::int32_t to = pos;
  if (ctrl) {
    // To the end of the caret's display line (of a wrapped line, where the
    // next begins).
    TStyledNavigator& caret = core_.Caret();
    FormatThrough(model_, caret.GetParIndex(), caret.GetParOffset());
    // Ctrl+Delete deletes to the stop of the caret's display line.
    to = caret.GetPar().start + GetLineInfo(caret.GetPar(), caret.GetLineIndex()).stop;
  } else {
    // One character forward. At a paragraph's end this is the break, which joins the next
    // paragraph.
    to = StepPos(pos, 1);
  }
  // At the text's end StepPos returns pos, so nothing is deleted.
  if (to <= pos) return;
  core_.SetSelection(pos, to);
  if (life.expired()) return;
  core_.SetSelText({});
}

std::string TStyledMemo::SmartTabText() {
  // With word wrap, columns do not line up, so a plain tab is used.
  if (model_.WordWrap) return "\t";
  TStyledNavigator& caret = core_.Caret();
  const std::int32_t par = caret.GetParIndex();
  const std::int32_t col = core_.OffsetToColumn(par, caret.GetParOffset()) +
                           static_cast<std::int32_t>(core_.PendingSpaces().size());
  // The search goes up to the nearest paragraph that reaches past the caret's column. From that
  // column it skips the rest of the word there, then the blanks, and aims at the next word's
  // column. Example: "int  value" above and caret column 2 give 3 spaces.
  for (std::int32_t p = par - 1; p >= 0; --p) {
    const std::string text = core_.GetParagraph(p);
    if (core_.OffsetToColumn(p, static_cast<std::int32_t>(text.size())) <= col) continue;
    size_t i = static_cast<size_t>(core_.ColumnToOffset(p, col));
    while (i < text.size() && !IsBlank(text[i])) ++i;
    while (i < text.size() && IsBlank(text[i])) ++i;
    // If that paragraph has no further word, the key falls back to a plain tab.
    if (i >= text.size()) return "\t";
    const std::int32_t target = core_.OffsetToColumn(p, static_cast<std::int32_t>(i));
    // At least one space is returned, even when the target column is not past the caret.
    return std::string(static_cast<size_t>(std::max(target - col, 1)), ' ');
  }
  return "\t";
}

void TStyledMemo::TypeText(const std::string& text) {
  const std::weak_ptr<char> life = core_.Life();
  TStyledNavigator& caret = core_.Caret();
  const bool empty = core_.SelLength() == 0;
  const bool atEnd = caret.GetParOffset() >= GetParLength(caret.GetPar());
  // In overwrite mode with no selection, the next character is selected so the typed text replaces
  // it. At a paragraph's end there is nothing to replace, so the text is inserted.
  if (overwrite_ && empty && !atEnd) {
    const std::int32_t pos = core_.SelStart();
    core_.SetSelection(pos, StepPos(pos, 1));
    if (life.expired()) return;
  } else if (empty && atEnd && core_.HasOption(smoDiscardTrailingSpaces) &&
             (text == " " || (text == "\t" && !core_.HasOption(smoSmartTabs)))) {
    core_.SetPendingSpaces(core_.PendingSpaces() + text);
    return;
  }
  core_.SetSelText(text);
}

void TStyledMemo::Enter() {
  const std::weak_ptr<char> life = core_.Life();
  TStyledNavigator& caret = core_.Caret();
  FormatThrough(model_, caret.GetParIndex(), caret.GetParOffset());
  // In overwrite mode with no selection, Enter moves to the next display line instead of
  // splitting. Only on the text's last line does it go to the end and add a break.
  if (overwrite_ && core_.SelLength() == 0) {
    const TLineSpan span = LineSpanAt(caret, core_.CharCount());
    const bool lastLine = !span.wrapped && caret.GetParIndex() + 1 >= core_.ParagraphCount();
    if (!lastLine) {
      MoveCaret(span.next, false);
    } else {
      MoveCaret(core_.CharCount(), false);
      if (!life.expired()) core_.SetSelText("\r\n");
    }
    return;
  }
  // Without auto-indent, or with a selection to replace, a plain break is typed.
  if (!core_.HasOption(smoAutoIndent) || core_.SelLength() != 0) {
    core_.SetSelText("\r\n");
    return;
  }
  const std::int32_t par = caret.GetParIndex();
  const std::int32_t off = caret.GetParOffset();
  // The caret's line, or when it is empty the nearest line above with text.
  std::string indent;
  // A paragraph made only of blanks is not empty here, so all of its blanks become the indent.
  for (std::int32_t p = par; p >= 0; --p) {
    const std::string text = core_.GetParagraph(p);
    if (text.empty()) continue;
    size_t n = 0;
    while (n < text.size() && IsBlank(text[n])) ++n;
    indent = text.substr(0, n);
    break;
  }
  // No further than the caret's column.
  const std::int32_t col =
      core_.OffsetToColumn(par, off) + static_cast<std::int32_t>(core_.PendingSpaces().size());
  // The indent is cut from its end until its width in columns fits the caret's column. A tab
  // advances to the next multiple of TabStops. Example: TabStops 4, indent "\t  " and caret column
  // 5 give "\t ".
  while (!indent.empty()) {
    std::int32_t c = 0;
    for (char ch : indent)
      c = ch == '\t' && model_.TabStops >= 1 ? (c / model_.TabStops + 1) * model_.TabStops : c + 1;
    if (c <= col) break;
    indent.pop_back();
  }
  // At a paragraph's end with smoDiscardTrailingSpaces, the indent becomes pending spaces instead
  // of text, with each tab counted as TabStops spaces.
  if (core_.HasOption(smoDiscardTrailingSpaces) && off >= GetParLength(caret.GetPar())) {
    std::string spaces;
    for (char ch : indent)
      spaces.append(ch == '\t' && model_.TabStops >= 1 ? static_cast<size_t>(model_.TabStops) : 1,
                    ' ');
    core_.SetSelText("\r\n");
    if (!life.expired()) core_.SetPendingSpaces(spaces);
    return;
  }
  core_.SetSelText("\r\n" + indent);
}

void TStyledMemo::KeyPress(QKeyEvent& event) {
  const std::weak_ptr<char> life = core_.Life();
  const QString qtext = event.text();
  const int key = event.key();
  const bool ctrl = (event.modifiers() & Qt::ControlModifier) != 0;
  const bool alt = (event.modifiers() & Qt::AltModifier) != 0;
  char c = 0;
  // The key is turned into one code. Return and Enter give '\r', Tab '\t', and Ctrl+letter gives 1
  // to 26 (Ctrl+A is 1, Ctrl+C is 3). A printable key gives ' ' only as a marker; the typed text
  // comes from qtext.
  if (key == Qt::Key_Return || key == Qt::Key_Enter) {
    c = '\r';
  } else if (key == Qt::Key_Tab && !ctrl) {
    c = '\t';
  } else if (ctrl && key >= Qt::Key_A && key <= Qt::Key_Z) {
    c = static_cast<char>(key - Qt::Key_A + 1);
  } else if (!qtext.isEmpty() && qtext.at(0).isPrint() && !ctrl && !alt) {
    c = ' ';  // any printable character
  } else {
    event.ignore();
    return;
  }
  // Ctrl+C copies also in a read-only memo, since it is checked before readOnly_.
  if (c == 3) {
    CopyToClipboard();
    return;
  }
  if (readOnly_) return;
  // A tab is typed only when wantTabs_ is set. Otherwise the key is ignored and left to the window
  // around.
  if (c == '\t' && !wantTabs_) {
    event.ignore();
    return;
  }
  // The clipboard keys and select-all work on the selection itself.
  const bool park = c != 22 && c != 24 && c != 1 && c != 5;
  const auto act = [&] {
    switch (c) {
      case 1:
        SelectAll();
        break;
      case 5:
        viewport()->update();
        core_.CheckIntegrity();
        break;
      case 22:
        PasteFromClipboard();
        break;
      case 24:
        CutToClipboard();
        break;
      case '\r':
        Enter();
        break;
      case '\t':
        if (core_.HasOption(smoSmartTabs)) {
          const std::string tab = SmartTabText();
          // With a block selection the tab text replaces the block. Otherwise the selected text is
          // kept and the tab text is added after it.
          core_.SetSelText(core_.BlockSelected() ? tab : core_.SelText() + tab);
        } else {
          TypeText("\t");
        }
        break;
      default:
        // Other control characters belong to the window around.
        if (c >= ' ')
          TypeText(qtext.toStdString());
        else
          event.ignore();
        break;
    }
  };
  if (park)
    RunParked(act);
  else
    act();
  // The action may have ended the memo, so the scroll needs a live core.
  if (life.expired()) return;
  ScrollInView();
}

bool TStyledMemo::focusNextPrevChild(bool next) {
  // Tab is typed into the text while it can be edited.
  if (!displayOnly_ && !readOnly_ && wantTabs_) return false;
  return QAbstractScrollArea::focusNextPrevChild(next);
}

// ---------------------------------------------------------------------------
// Mouse

std::int32_t TStyledMemo::PosAt(const QPoint& pt) {
  // The line under the mouse, formatted as painting formats it.
  const std::int32_t lh = std::max(model_.LineHeight, 1);
  // The document line under y. Example: TopOrigin 320, y 50, TopMargin 2 and lh 16 give (320 + 50
  // - 2) / 16 = 23.
  const std::int32_t line = std::max(model_.TopOrigin + pt.y() - model_.TopMargin, 0) / lh;
  FormatView(model_, line, line);
  scratch_.SetXY({pt.x(), pt.y()});
  return scratch_.GetPos();
}

void TStyledMemo::mousePressEvent(QMouseEvent* event) {
  Guard([&] { AsMouseOperation(core_, [&] { MouseDown(*event); }); });
}

void TStyledMemo::MouseDown(QMouseEvent& event) {
  const std::weak_ptr<char> life = core_.Life();
  if (!displayOnly_ && event.button() == Qt::LeftButton) {
    const QPoint pt = event.position().toPoint();
    const std::int32_t lh = std::max(model_.LineHeight, 1);
    // The view's y below the last line. A click there puts the caret at the text's end. Example:
    // 40 lines of 16 px with TopOrigin 320 give 320.
    const std::int32_t textBottom = model_.Paragraphs().visibleLines * lh - model_.TopOrigin;
    const std::int32_t pos = pt.y() >= textBottom ? core_.CharCount() : PosAt(pt);
    core_.RememberedX = TStyledMemoCore::kNoRememberedX;
    leftDown_ = true;
    pressPos_ = pt;
    lastMouse_ = pt;
    const std::int32_t lo = core_.SelStartNav().GetPos();
    const std::int32_t hi = core_.SelEndNav().GetPos();
    // The range is half-open: a click on the selection's end is not inside it.
    const bool inSelection = lo != hi && pos >= lo && pos < hi;
    const bool shift = (event.modifiers() & Qt::ShiftModifier) != 0;
    // A press inside a stream selection starts an internal drag. It does not when read-only, with
    // smoNoDragnDrop, right after a double click, or with Shift held.
    if (inSelection && !core_.BlockSelected() && !readOnly_ && !core_.HasOption(smoNoDragnDrop) &&
        !dblClickPending_ && !shift) {
      draggingText_ = true;
      dropImpossible_ = false;
      dropPos_ = pos;
      UpdateCaret(true);
      viewport()->setCursor(Qt::DragMoveCursor);
    } else if (pt.x() < model_.LeftMargin - 2 - model_.LeftOrigin &&
               !core_.HasOption(smoNoLineSelection) && pt.y() < textBottom) {
      // The margin selects the whole display line.
      const std::int32_t at = std::max(pt.y() + model_.TopOrigin, 0) / lh;
      FormatView(model_, at, at);
      scratch_.SetVisibleLine(at);
      const TLineSpan span = LineSpanAt(scratch_, core_.CharCount());
      const std::int32_t start = span.start;
      const std::int32_t end = span.next;
      mouseAnchor_ = start;
      core_.SetPendingSpaces({});
      if (!life.expired()) core_.SetSelection(start, end);
    } else if ((event.modifiers() & (Qt::AltModifier | Qt::ShiftModifier | Qt::ControlModifier)) ==
                   Qt::AltModifier &&
               core_.HasOption(smoBlockSelection) && !model_.WordWrap) {
      scratch_.SetPos(pos);
      blockAnchorPar_ = scratch_.GetParIndex();
      const std::int32_t endX = scratch_.GetXY().x;
      blockAnchorCol_ = core_.OffsetToColumn(blockAnchorPar_, scratch_.GetParOffset());
      // Past a paragraph's end, whole space widths add columns. Example: end x 100, a click at 130
      // and a 7 px space add 4 columns.
      if (scratch_.GetParOffset() >= GetParLength(scratch_.GetPar()) && pt.x() > endX)
        blockAnchorCol_ += (pt.x() - endX) / SpaceWidth();
      core_.SetBlockSelection(blockAnchorCol_, blockAnchorPar_, blockAnchorPar_, blockAnchorCol_);
    } else {
      const std::int32_t anchor = core_.SelAnchor();
      // mouseAnchor_ is where a drag with the button held extends from. With Shift it becomes the
      // old anchor, so the drag keeps extending the same selection.
      if (!shift) mouseAnchor_ = pos;
      core_.SetPendingSpaces({});
      if (life.expired()) return;
      core_.SetSelection(shift ? anchor : pos, pos);
      if (life.expired()) return;
      if (shift) mouseAnchor_ = anchor;
      // With smoKeepColumnPos, a click past a paragraph's end pads pending spaces out to the
      // clicked x.
      if (core_.HasOption(smoKeepColumnPos) && !model_.WordWrap) PadToX(pt.x());
    }
    if (life.expired()) return;
    if (!hasFocus()) setFocus(Qt::MouseFocusReason);
  }
  // OnAfterMouseDown is called for every button, also in a display-only memo.
  if (OnAfterMouseDown) OnAfterMouseDown(*this, event);
}

void TStyledMemo::mouseDoubleClickEvent(QMouseEvent* event) {
  Guard([&] {
    if (displayOnly_ || event->button() != Qt::LeftButton) return;
    AsMouseOperation(core_, [&] { SelectWordAt(event->position().toPoint()); });
  });
}

void TStyledMemo::SelectWordAt(const QPoint& pt) {
  // The flag keeps the press after a double click from starting a drag, until MouseUp clears it.
  dblClickPending_ = true;
  leftDown_ = true;
  pressPos_ = pt;
  const std::int32_t pos = PosAt(pressPos_);
  scratch_.SetPos(pos);
  scratch_.WordStart(core_.Separators);
  const std::int32_t start = scratch_.GetPos();
  scratch_.SetPos(pos);
  scratch_.WordEnd(core_.Separators);
  std::int32_t end = scratch_.GetPos();
  // With smoLargeWordSelect the selection also takes the separators after the word.
  if (core_.HasOption(smoLargeWordSelect)) {
    const std::string_view text = scratch_.GetPar().View();
    std::int32_t off = scratch_.GetParOffset();
    while (off < static_cast<std::int32_t>(text.size()) &&
           core_.Separators.test(static_cast<unsigned char>(text[static_cast<size_t>(off)])))
      ++off;
    end = scratch_.GetPar().start + off;
  }
  mouseAnchor_ = start;
  core_.SetSelection(start, end);
}

void TStyledMemo::ExtendMouseSelection(const QPoint& at) {
  const std::int32_t lh = std::max(model_.LineHeight, 1);
  const std::int32_t textBottom = model_.Paragraphs().visibleLines * lh - model_.TopOrigin;
  // y is kept above the text's bottom, so dragging below the text hits the last line instead of
  // the text's end.
  const QPoint pt(at.x(), std::min(at.y(), textBottom - 1));
  const std::int32_t pos = PosAt(pt);
  if (core_.BlockSelected()) {
    scratch_.SetPos(pos);
    const std::int32_t par = scratch_.GetParIndex();
    std::int32_t col = core_.OffsetToColumn(par, scratch_.GetParOffset());
    const std::int32_t endX = scratch_.GetXY().x;
    // As in MouseDown, a point past a paragraph's end adds whole space widths to the block column.
    if (scratch_.GetParOffset() >= GetParLength(scratch_.GetPar()) && pt.x() > endX)
      col += (pt.x() - endX) / SpaceWidth();
    core_.SetBlockSelection(blockAnchorCol_, blockAnchorPar_, par, col);
    return;
  }
  // The call is skipped when the selection already runs from pos to mouseAnchor_ and the caret is
  // not apart.
  if (!core_.CaretApart() && pos == core_.SelStart() && core_.SelLength() == mouseAnchor_ - pos)
    return;
  core_.SetSelection(mouseAnchor_, pos);
}

void TStyledMemo::mouseMoveEvent(QMouseEvent* event) {
  Guard([&] {
    AsMouseOperation(core_, [&] {
      MouseMove(event->position().toPoint(), event->buttons(), event->modifiers());
    });
  });
}

void TStyledMemo::MouseMove(const QPoint& pt, Qt::MouseButtons buttons,
                            Qt::KeyboardModifiers mods) {
  lastMouse_ = pt;
  if (displayOnly_) return;
  const std::int32_t w = viewport()->width();
  const std::int32_t h = viewport()->height();
  // With no left button held, only the cursor changes. Over the margin it becomes the right arrow
  // and lineZone_ records the document line under the mouse.
  if (!(buttons & Qt::LeftButton) || !leftDown_) {
    const std::int32_t lo = core_.SelStartNav().GetPos();
    const std::int32_t hi = core_.SelEndNav().GetPos();
    if (pt.x() < model_.LeftMargin - 2 - model_.LeftOrigin &&
        !core_.HasOption(smoNoLineSelection)) {
      lineZone_ = std::max(pt.y() + model_.TopOrigin, 0) / std::max(model_.LineHeight, 1);
      viewport()->setCursor(RightArrowCursor());
      return;
    }
    lineZone_ = -1;
    // PosAt, which formats a line, is called only when there is a selection to test.
    const std::int32_t pos = lo != hi ? PosAt(pt) : -1;
    const bool overSel = lo != hi && pos >= lo && pos < hi && !core_.BlockSelected() &&
                         !readOnly_ && !core_.HasOption(smoNoDragnDrop);
    if (overSel)
      viewport()->setCursor(Qt::ArrowCursor);
    else
      UpdateStateCursor(pt);
    return;
  }
  // Which edge the mouse is beyond, and how far.
  int dir = 0;
  int beyond = 0;
  const int slackX = draggingText_ ? 0 : 23;
  const int slackY = draggingText_ ? 0 : 23;
  if (pt.x() < -slackX) {
    dir = 3;
    beyond = -pt.x() - slackX;
  } else if (pt.x() > w + (draggingText_ ? 0 : 24)) {
    dir = 4;
    beyond = pt.x() - w - (draggingText_ ? 0 : 24);
  }
  if (pt.y() < -3 - slackY) {
    dir = 1;
    beyond = -3 - slackY - pt.y();
  } else if (pt.y() > h + (draggingText_ ? 0 : 24)) {
    dir = 2;
    beyond = pt.y() - h - (draggingText_ ? 0 : 24);
  }
  // A drag past the top or bottom that is also more than 3 px past a side does not scroll, so the
  // text can leave the window.
  if (draggingText_ && (dir == 1 || dir == 2) && (pt.x() < -3 || pt.x() > w + 3)) dir = 0;
  if (draggingText_) {
    // Where the view cannot move, the text leaves for other programs.
    const bool canScroll[] = {false, model_.TopOrigin > 0,
                              model_.TopOrigin<verticalScrollBar()->maximum(), model_.LeftOrigin> 0,
                              model_.WidestLine > w + model_.LeftOrigin};
    // Where the view cannot move, dir becomes 0, and the code below then starts a drag out of the
    // window.
    if (!canScroll[dir]) dir = 0;
  }
  // Example: beyond 16 gives level 5, so 78 ms per step.
  autoScrollLevel_ = beyond / 3;
  // The timer is made on first need. It is restarted when the direction changes; in the same
  // direction only its interval follows the speed.
  if (dir != autoScrollDir_) {
    autoScrollDir_ = dir;
    if (dir == 0) {
      if (autoScrollTimer_) autoScrollTimer_->stop();
    } else {
      if (!autoScrollTimer_) {
        autoScrollTimer_ = std::make_unique<QTimer>();
        // With this memo as the connection's context, the connection ends with the memo.
        QObject::connect(autoScrollTimer_.get(), &QTimer::timeout, this,
                         [this] { Guard([this] { AutoScrollTick(); }); });
      }
      autoScrollTimer_->start(AutoScrollInterval(autoScrollLevel_));
    }
  } else if (autoScrollTimer_ && dir != 0) {
    autoScrollTimer_->setInterval(AutoScrollInterval(autoScrollLevel_));
  }
  if (draggingText_) {
    // Inside the view the drop caret follows the mouse, with the copy cursor while Ctrl is held.
    const bool inside = viewport()->rect().contains(pt);
    if (inside) {
      dropImpossible_ = false;
      dropPos_ = PosAt(pt);
      UpdateCaret(true);
      viewport()->setCursor((mods & Qt::ControlModifier) ? Qt::DragCopyCursor : Qt::DragMoveCursor);
      viewport()->update();
    } else if (autoScrollDir_ == 0) {
      // Beyond the window the text goes to other programs.
      dropImpossible_ = true;
      viewport()->setCursor(Qt::ForbiddenCursor);
      auto drag = new QDrag(this);  // Qt deletes it when the drag ends
      drag->setMimeData(MakeMimeData());
      // The internal drag state is reset before exec, which blocks until the drop ends.
      draggingText_ = false;
      leftDown_ = false;
      const std::weak_ptr<char> life = core_.Life();
      const Qt::DropAction done = drag->exec(Qt::CopyAction | Qt::MoveAction, Qt::MoveAction);
      if (life.expired()) return;
      viewport()->setCursor(Qt::IBeamCursor);
      // After a move into another target the source text is removed here. A drop into this memo is
      // handled in dropEvent instead.
      if (done == Qt::MoveAction && drag->target() != viewport() && !readOnly_)
        core_.ClearSelection();
    }
    return;
  }
  ExtendMouseSelection(pt);
}

void TStyledMemo::AutoScrollTick() {
  if (autoScrollDir_ == 0) {
    if (autoScrollTimer_) autoScrollTimer_->stop();
    return;
  }
  const std::int32_t lh = std::max(model_.LineHeight, 1);
  // Example: level 5 gives a step of 15. The fed point is placed at least that far past the edge,
  // so the selection keeps reaching beyond the view.
  const std::int32_t step = 3 * std::max(autoScrollLevel_, 1);
  QPoint feed = lastMouse_;
  switch (autoScrollDir_) {
    // Each tick moves at once: the timer sets the pace.
    case 1:
      ScrollTo(model_.TopOrigin - lh, model_.LeftOrigin, 0);
      feed.setY(std::min(feed.y(), -step));
      break;
    case 2:
      ScrollTo(model_.TopOrigin + lh, model_.LeftOrigin, 0);
      feed.setY(std::max(feed.y(), viewport()->height() + step));
      break;
    case 3:
      if (model_.LeftOrigin > 0)
        ScrollTo(model_.TopOrigin, std::max(model_.LeftOrigin - SpaceWidth() * 4, 0), 0);
      break;
    default:
      if (model_.WidestLine > viewport()->width() + model_.LeftOrigin)
        ScrollTo(model_.TopOrigin, model_.LeftOrigin + SpaceWidth() * 4, 0);
      break;
  }
  if (draggingText_) {
    // For a drag the point is clamped into the view, so the drop caret sits on the edge line.
    const QPoint inside(std::clamp(feed.x(), 0, viewport()->width() - 1),
                        std::clamp(feed.y(), 0, viewport()->height() - 1));
    dropPos_ = PosAt(inside);
    UpdateCaret(true);
    viewport()->update();
  } else {
    ExtendMouseSelection(feed);
  }
}

void TStyledMemo::DropText(const std::string& text, bool block, std::int32_t at, bool move) {
  const std::weak_ptr<char> life = core_.Life();
  core_.NewUndoRecord();
  core_.BeginUpdate();
  try {
    if (move) {
      // A move removes the source first. A target after the removed text then shifts left by the
      // number of characters removed. Example: removing 10..15 and dropping at 30 inserts at 25.
      const std::int32_t hi = core_.SelEndNav().GetPos();
      const std::int32_t before = core_.CharCount();
      core_.ClearSelection();
      if (life.expired()) return;
      if (at >= hi) at -= before - core_.CharCount();
    }
    core_.SetSelStart(at);
    if (life.expired()) return;
    const std::int32_t start = core_.SelStart();
    const std::int32_t before = core_.CharCount();
    if (block) {
      const std::int32_t par = core_.Caret().GetParIndex();
      core_.PasteBlock(text, core_.OffsetToColumn(par, core_.Caret().GetParOffset()));
    } else {
      core_.SetSelText(text);
    }
    if (life.expired()) return;
    // After a stream drop the inserted text is selected, its length taken from the change in
    // CharCount. After a block drop the selection is left as the paste set it.
    if (!block) core_.SetSelection(start, start + core_.CharCount() - before);
    if (life.expired()) return;
  } catch (...) {
    // EndUpdate is called before the rethrow, so BeginUpdate and EndUpdate stay paired.
    if (!life.expired()) core_.EndUpdate();
    throw;
  }
  core_.EndUpdate();
  core_.NewUndoRecord();
}

void TStyledMemo::mouseReleaseEvent(QMouseEvent* event) {
  Guard([&] { AsMouseOperation(core_, [&] { MouseUp(*event); }); });
  event->accept();
}

void TStyledMemo::MouseUp(QMouseEvent& event) {
  const std::weak_ptr<char> life = core_.Life();
  // Pending spaces are dropped after a double click, and also before the life check.
  if (dblClickPending_) core_.SetPendingSpaces({});
  if (life.expired()) return;
  const bool wasDragging = draggingText_;
  dblClickPending_ = false;
  leftDown_ = false;
  draggingText_ = false;
  autoScrollDir_ = 0;
  if (autoScrollTimer_) autoScrollTimer_->stop();
  const QPoint pt = event.position().toPoint();
  if (wasDragging) {
    viewport()->setCursor(Qt::IBeamCursor);
    const std::int32_t at = dropPos_;
    dropPos_ = -1;
    // A drop inside the selection only moves the caret. Anywhere else the text is moved there, or
    // copied when Ctrl is held.
    if (!dropImpossible_ && at >= 0) {
      const std::int32_t lo = core_.SelStartNav().GetPos();
      const std::int32_t hi = core_.SelEndNav().GetPos();
      if (at >= lo && at <= hi) {
        core_.SetSelStart(at);
      } else {
        DropText(core_.SelText(), false, at, (event.modifiers() & Qt::ControlModifier) == 0);
      }
      if (life.expired()) return;
    }
    ScrollInView();
    return;
  }
  const bool right = event.button() == Qt::RightButton;
  bool taken = false;
  // A right click, or a left release at the press point (a click without moving), looks up the
  // context under the mouse.
  if (right || pt == pressPos_) {
    // The start-stop context under the mouse: the whole keyword or region,
    // across paragraphs and nested keywords.
    const TContextRange c = ContextAt(model_, PosAt(pt));
    if (c.context != 0) {
      const std::uint16_t flag = right ? mnContextRight : mnContextLeft;
      const bool listeners = !core_.ChangeListeners().Empty();
      // If the change listeners' Notify returns false, the release goes no further.
      if (!core_.ChangeListeners().Notify(core_, flag, life)) return;
      // The release counts as taken when there are listeners or OnContext is set, and then the
      // default popup is not shown.
      taken = listeners || static_cast<bool>(OnContext);
      if (OnContext) OnContext(*this, c.context, c.start, c.stop);
      if (life.expired()) return;
    }
  }
  if (right && !taken && !core_.HasOption(smoNoDefaultPopup) &&
      contextMenuPolicy() != Qt::CustomContextMenu)
    ShowPopup(viewport()->mapToGlobal(pt));
  // With a custom menu policy the widget's own signal is emitted, with the point in viewport
  // coordinates.
  if (right && contextMenuPolicy() == Qt::CustomContextMenu) Q_EMIT customContextMenuRequested(pt);
  if (life.expired()) return;
  // Only a left release scrolls the caret into view.
  if (!displayOnly_ && event.button() == Qt::LeftButton) ScrollInView();
}

void TStyledMemo::contextMenuEvent(QContextMenuEvent* event) {
  // The right button's menu opens on its release; the keyboard's here.
  if (event->reason() == QContextMenuEvent::Keyboard)
    Guard([&] {
      ShowPopup(viewport()->mapToGlobal(QPoint(CaretPos().x, CaretPos().y + model_.LineHeight)));
    });
  // The event is accepted in every case, so it does not reach the parent.
  event->accept();
}

void TStyledMemo::wheelEvent(QWheelEvent* event) {
  Guard([&] {
    // A negative factor takes the system's lines per notch.
    std::int32_t lines = mouseWheelFactor_;
    const std::int32_t lh = std::max(model_.LineHeight, 1);
    const std::int32_t visible = std::max(viewport()->height() / lh, 1);
    if (lines < 0) {
      lines = QApplication::wheelScrollLines();
      // A page setting scrolls by a page less two lines.
      if (lines < 0 || lines > 100) lines = std::max(visible - 2, 1);
    }
    // A notch is 120 units of angle delta, and part notches add up across events. Turning away
    // from the user scrolls up. Example: 3 lines and one notch give 360, so the view moves 3 lines
    // up.
    wheelAccum_ += lines * event->angleDelta().y();
    std::int32_t move = 0;
    while (wheelAccum_ >= 120) {
      wheelAccum_ -= 120;
      --move;
    }
    while (wheelAccum_ <= -120) {
      wheelAccum_ += 120;
      ++move;
    }
    if (move != 0) {
      // The top line stays between 0 and visibleLines - visible + 1.
      const std::int32_t top = std::clamp(
          TopLine() + move, 0, std::max(model_.Paragraphs().visibleLines - visible + 1, 0));
      // The wheel moves the view at once: an animation would lag behind
      // the notches.
      ScrollTo(top * lh, model_.LeftOrigin, 0);
    }
  });
  event->accept();
}

// ---------------------------------------------------------------------------
// Drag and drop with other memos and programs

bool TStyledMemo::AcceptsDrops() const {
  // Drops are taken only by a memo that can be edited and allows drag and drop.
  return !core_.HasOption(smoNoDragnDrop) && !readOnly_ && !displayOnly_;
}

bool TStyledMemo::TakesDrop(const QMimeData* mime) const {
  return AcceptsDrops() && mime->hasText();
}

// The widget's setAcceptDrops follows AcceptsDrops only when this is called.
void TStyledMemo::UpdateAcceptDrops() { setAcceptDrops(AcceptsDrops()); }

void TStyledMemo::dragEnterEvent(QDragEnterEvent* event) {
  if (!TakesDrop(event->mimeData())) {
    event->ignore();
    return;
  }
  event->acceptProposedAction();
}

void TStyledMemo::dragMoveEvent(QDragMoveEvent* event) {
  if (!TakesDrop(event->mimeData())) {
    event->ignore();
    return;
  }
  Guard([&] {
    // The drop caret follows the mouse while a drag passes over the memo.
    dropPos_ = PosAt(event->position().toPoint());
    UpdateCaret(true);
    viewport()->update();
  });
  event->acceptProposedAction();
}

void TStyledMemo::dragLeaveEvent(QDragLeaveEvent* event) {
  // A dropPos_ of -1 makes CaretRect stop drawing the drop caret.
  dropPos_ = -1;
  UpdateCaret(true);
  viewport()->update();
  event->accept();
}

void TStyledMemo::dropEvent(QDropEvent* event) {
  if (!TakesDrop(event->mimeData())) {
    event->ignore();
    return;
  }
  Guard([&] {
    const std::int32_t at = PosAt(event->position().toPoint());
    dropPos_ = -1;
    const std::string text = NormalizeBreaks(event->mimeData()->text().toStdString());
    const bool block = core_.HasOption(smoBlockSelection) && IsBlockMarked(event->mimeData());
    // Our own text dragged out and back: moved as within the memo.
    const bool own = event->source() == this;
    const std::int32_t lo = core_.SelStartNav().GetPos();
    const std::int32_t hi = core_.SelEndNav().GetPos();
    // Our own text dropped onto itself only moves the caret. It reports a copy, so MouseMove's
    // exec does not remove any text.
    if (own && at >= lo && at <= hi) {
      core_.SetSelStart(at);
      event->setDropAction(Qt::CopyAction);
    } else {
      const bool move = own && event->dropAction() == Qt::MoveAction;
      DropText(text, block, at, move);
      // The source deletes its own text only when it is another widget.
      event->setDropAction(move ? Qt::CopyAction : event->dropAction());
    }
    ScrollInView();
  });
  event->accept();
}

// ---------------------------------------------------------------------------
// Popup menu

QMenu& TStyledMemo::InternalPopupMenu() {
  // The menu is built once, on first use.
  if (!popup_) {
    popup_ = std::make_unique<QMenu>();
    struct Item {
      const char* text;
      int tag;
    };
    // A "-" entry with tag 0 becomes a separator, and the & marks each item's shortcut letter.
    static constexpr Item kItems[] = {
        {"&Undo", kTagUndo}, {"&Redo", kTagRedo},   {"-", 0}, {"Cu&t", kTagCut},
        {"&Copy", kTagCopy}, {"&Paste", kTagPaste}, {"-", 0}, {"&Select all", kTagSelectAll}};
    for (const Item& item : kItems) {
      if (item.tag == 0) {
        popup_->addSeparator();
        continue;
      }
      QAction* action = popup_->addAction(QString::fromLatin1(item.text));
      action->setData(item.tag);
      QObject::connect(action, &QAction::triggered, this,
                       [this, action] { Guard([&] { InternalPopupClick(action); }); });
    }
    // Just before the menu shows, InternalPopupClick gets the menu itself and refreshes which
    // items are enabled.
    QObject::connect(popup_.get(), &QMenu::aboutToShow, this,
                     [this] { Guard([&] { InternalPopupClick(popup_.get()); }); });
  }
  return *popup_;
}

void TStyledMemo::ShowPopup(const QPoint& globalPos) {
  // With a custom menu policy the signal is emitted instead, with the point turned back into
  // viewport coordinates.
  if (contextMenuPolicy() == Qt::CustomContextMenu) {
    Q_EMIT customContextMenuRequested(viewport()->mapFromGlobal(globalPos));
    return;
  }
  if (core_.HasOption(smoNoDefaultPopup)) return;
  InternalPopupMenu().popup(globalPos);
}

void TStyledMemo::InternalPopupClick(QObject* sender) {
  const bool editable = Editable();
  // The sender decides the role. The menu means "about to show": the items' enabled state is set.
  // An action means that item was chosen.
  if (sender == popup_.get() && popup_) {
    const bool selected = core_.SelLength() != 0;
    const QMimeData* clip = QApplication::clipboard()->mimeData();
    const bool clipText = clip && clip->hasText() && !clip->text().isEmpty();
    for (QAction* action : popup_->actions()) {
      const int tag = action->data().toInt();
      bool enabled = false;
      switch (tag) {
        case kTagUndo:
          enabled = CanUndo();
          break;
        case kTagRedo:
          enabled = CanRedo();
          break;
        case kTagCut:
        case kTagCopy:
          enabled = selected;
          break;
        case kTagPaste:
          enabled = clipText;
          break;
        default:
          // Select all is not in this switch, so it is never disabled.
          continue;
      }
      // Items that change the text are enabled only when the memo is editable.
      action->setEnabled(enabled && (editable || !ChangesText(tag)));
    }
    if (OnInternalPopup) OnInternalPopup(*this, *popup_);
    return;
  }
  const auto* action = qobject_cast<QAction*>(sender);
  if (!action) return;
  const int tag = action->data().toInt();
  // An item reached while disabled (a shortcut, a stale menu) does nothing.
  if (ChangesText(tag) && !editable) return;
  const std::weak_ptr<char> life = core_.Life();
  switch (tag) {
    case kTagUndo:
      Undo();
      break;
    case kTagRedo:
      Redo();
      break;
    case kTagCut:
      CutToClipboard();
      break;
    case kTagCopy:
      CopyToClipboard();
      // Copy and Select all return without scrolling the caret into view.
      return;
    case kTagPaste:
      PasteFromClipboard();
      break;
    case kTagSelectAll:
      SelectAll();
      return;
    default:
      return;
  }
  if (!life.expired()) ScrollInView();
}

// ---------------------------------------------------------------------------
// Where the painter draws the caret

QRect TStyledMemo::CaretRect() {
  if (displayOnly_) return {};
  const bool dropping = dropPos_ >= 0;
  // The caret is drawn only with the focus, or while a drag shows where the text would land.
  if (!dropping && !hasFocus()) return {};
  const std::int32_t lh = std::max(model_.LineHeight, 1);
  const std::int32_t sw = SpaceWidth();
  // The default width grows with the line height. Example: lh 16 gives 16 / 14 + 1 = 2 px.
  std::int32_t width = caretWidth_ > 0 ? caretWidth_ : lh / 14 + 1;
  TMemoPoint at;
  if (dropping) {
    // A dragged text lands here: the caret follows the mouse.
    scratch_.SetPos(std::clamp(dropPos_, 0, core_.CharCount()));
    at = scratch_.GetXY();
  } else {
    TStyledNavigator& caret = core_.Caret();
    at = caret.GetXY();
    const std::string& pending = core_.PendingSpaces();
    // A positive TabStops is a number of space widths, and a negative one is a width in pixels.
    const std::int32_t tab = model_.TabStops > 0 ? model_.TabStops * sw : -model_.TabStops;
    for (char c : pending) {
      const std::int32_t rel = at.x + model_.LeftOrigin - model_.LeftMargin;
      if (c == '\t' && tab > 0) {
        // Division rounding down, also for a negative rel. Example: rel 30 and tab 28 give q 1, so
        // x moves on by 26 to the stop at 56.
        const std::int32_t q = rel >= 0 ? rel / tab : -((-rel + tab - 1) / tab);
        at.x += (q + 1) * tab - rel;
      } else {
        at.x += sw;
      }
    }
    // Overwriting: as wide as the character that the next one replaces
    // (a space's width where there is none). With smoNoOverwriteBlocks
    // typing acts at the caret also while there is a selection.
    const bool atCaret = core_.SelLength() == 0 || core_.HasOption(smoNoOverwriteBlocks);
    if (overwrite_ && core_.HasOption(smoWideOverwriteCaret) && atCaret) {
      // With pending spaces there is no character under the caret, so a space's width is used.
      const std::int32_t w = pending.empty() ? caret.GetCharWidth() : 0;
      width = w > 0 ? w : sw;
    }
  }
  width = std::max(width, 1);
  const std::int32_t areaWidth = viewport()->width();
  // With word wrap the caret is kept inside the view's width.
  if (model_.WordWrap && at.x + width > areaWidth) at.x = std::max(areaWidth - width, 0);
  return QRect(at.x, at.y, width, lh);
}

}  // namespace ruz
