#pragma once

#include <QAbstractScrollArea>
#include <QColor>
#include <QFont>
#include <QMenu>
#include <QPen>
#include <QPixmap>
#include <QPoint>
#include <QRect>
#include <QTimer>
#include <cstdint>
#include <functional>
#include <istream>
#include <memory>
#include <ostream>
#include <string>
#include <string_view>

#include "controls/memo/LineFormatter.h"
#include "controls/memo/StyledMemoCore.h"
#include "controls/memo/StyledMemoModel.h"
#include "controls/memo/StyledNavigator.h"
#include "controls/memo/StyledStrings.h"

namespace ruz {

class Clock;
class Dispatcher;
class QueueDispatcher;
class TsmFormatThread;
class TQtTextMeasurer;
class TsmsCollapseHandler;
class IsmCollapseHandler;

// The edit commands a host's menus and tool buttons work through.
class IsmEditCommands {
 public:
  virtual bool CanCut() const = 0;
  virtual bool CanCopy() const = 0;
  virtual bool CanPaste() const = 0;
  virtual bool CanSelectAll() const = 0;
  virtual bool CanDelete() const = 0;
  virtual bool CanRedo() const = 0;
  virtual bool CanUndo() const = 0;
  virtual void CutToClipboard() = 0;
  virtual void CopyToClipboard() = 0;
  virtual void PasteFromClipboard() = 0;
  virtual void SelectAll() = 0;
  virtual void ClearSelection() = 0;
  virtual void ScrollInView() = 0;
  virtual void Undo() = 0;
  virtual void Redo() = 0;

 protected:
  ~IsmEditCommands() = default;
};

enum class TScrollStyle { ssNone, ssHorizontal, ssVertical, ssBoth };
enum class TBorderStyle { bsNone, bsSingle };
enum TNonPrintChar : std::uint8_t { smNPSpace = 1, smNPTab = 2, smNPReturn = 4 };

// Self-painted paragraph text with in-text formatting codes (bold, italic,
// underline, highlight, alternate font), wrapped into display lines, with a
// vertical scroll bar. Text is UTF-8; positions are byte offsets into the
// whole text, every paragraph break counting two (CR LF). GUI thread only.
//
// A handler (OnChange and the others) may delete the memo: the memo then
// touches nothing of itself on the way back.
class TStyledMemo : public QAbstractScrollArea, public IsmEditCommands {
  Q_OBJECT

 public:
  explicit TStyledMemo(QWidget* parent = nullptr);
  ~TStyledMemo() override;

  TStyledMemoCore& Core() { return core_; }
  // Highlighting lists; call ResetFormat after changing them.
  TKeywordList& Keywords() { return core_.Keywords(); }
  TStartStopKeyList& StartStopKeys() { return core_.StartStopKeys(); }
  void ResetFormat() { core_.ResetFormat(); }

  // IsmEditCommands.
  bool CanCut() const override;
  bool CanCopy() const override;
  bool CanPaste() const override;
  bool CanSelectAll() const override;
  bool CanDelete() const override { return CanCut(); }
  // The commands that change the text are neither offered nor run in a
  // memo the user may not edit (ReadOnly or DisplayOnly), as in its popup;
  // code changes it through SetSelText or Core().
  bool CanRedo() const override { return Editable() && core_.CanRedo(); }
  bool CanUndo() const override { return Editable() && core_.CanUndo(); }
  // Copies the selection (codes stripped with smoPlainClipboard) and deletes it.
  void CutToClipboard() override;
  void CopyToClipboard() override;
  // Clipboard text with its line breaks made paragraph breaks, at the caret.
  void PasteFromClipboard() override;
  void SelectAll() override { core_.SelectAll(); }
  void ClearSelection() override {
    if (Editable()) core_.ClearSelection();
  }
  // Brings the caret into view.
  void ScrollInView() override;
  void Undo() override {
    if (Editable()) core_.Undo();
  }
  void Redo() override {
    if (Editable()) core_.Redo();
  }
  void ClearUndo() { core_.ClearUndo(); }

  // Whole text.
  void SetTextBuf(std::string_view text) { core_.SetTextBuf(text); }
  void SetAllText(const std::string& text) { core_.SetTextBuf(text); }
  std::string GetText() { return core_.GetText(); }
  void Clear() { core_.Clear(); }
  void LoadFromStream(std::istream& stream, std::int64_t count = 0) {
    core_.LoadFromStream(stream, count);
  }
  void SaveToStream(std::ostream& stream, std::int64_t count = 0) {
    core_.SaveToStream(stream, count);
  }
  // Replaces the selection (inserts at the caret when it is empty); the
  // caret ends after the new text.
  void SetSelText(std::string_view text) { core_.SetSelText(text); }
  void SetSelTextBuf(std::string_view text) { core_.SetSelTextBuf(text); }
  // Wraps a formatting code around the selection (StaticFormat only).
  void ApplyStyleCode(char code) { core_.ApplyStyleCode(code); }
  // The font for a style byte: AltFont with bit 5, else the memo's font,
  // with bold, italic, underline and strike-out set from bits 0-3 alone.
  virtual void AssignStyleFont(QFont& font, std::uint8_t style) const;

  std::int32_t SelStart() const { return core_.SelStart(); }
  void SetSelStart(std::int32_t pos) { core_.SetSelStart(pos); }
  // Signed: positive runs forward from the caret, negative back to it.
  std::int32_t SelLength() const { return core_.SelLength(); }
  void SetSelLength(std::int32_t length) { core_.SetSelLength(length); }
  std::string SelText() { return core_.SelText(); }
  std::int32_t SelPar() { return core_.SelPar(); }
  void SetSelPar(std::int32_t index) { core_.SetSelPar(index); }
  std::int32_t SelLine() { return core_.SelLine(); }
  void SetSelLine(std::int32_t index) { core_.SetSelLine(index); }
  std::int32_t SelCol() { return core_.SelCol(); }
  void SetSelCol(std::int32_t column) { core_.SetSelCol(column); }

  std::int32_t CharCount() const { return core_.CharCount(); }
  std::int32_t ParagraphCount() const { return core_.ParagraphCount(); }
  std::int32_t LineCount() const { return core_.LineCount(); }
  std::string GetParagraph(std::int32_t index) const { return core_.GetParagraph(index); }
  void SetParagraph(std::int32_t index, std::string_view text) { core_.SetParagraph(index, text); }
  // The text of display line index; empty beyond the last line.
  std::string GetLine(std::int32_t index) { return core_.GetLine(index); }
  // One string per paragraph, and one per display line as shown.
  TStyledParaStrings& Paragraphs() { return paraStrings_; }
  TStyledLinesStrings& Lines() { return linesStrings_; }

  void BeginUpdate() { core_.BeginUpdate(); }
  void EndUpdate() { core_.EndUpdate(); }

  std::int32_t TopOrigin() const { return model_.TopOrigin; }
  void SetTopOrigin(std::int32_t y);
  std::int32_t TopLine() const;
  // Shows display line index at the top.
  void SetTopLine(std::int32_t index);
  std::int32_t LineHeight() const { return model_.LineHeight; }
  // Distance from a line's top to the text's baseline.
  std::int32_t Baseline() const { return ascent_; }
  std::int32_t ChunkLength() const { return chunk_; }
  // From 1 on a fixed height (at most 65535); 0 or less: font height + 1.
  void SetLineHeight(std::int32_t px);
  // Limits the top line to the text, repaints and places the caret.
  void Refresh();

  bool StaticFormat() const { return model_.StaticFormat(); }
  // Reloads the text so that codes are read again.
  void SetStaticFormat(bool on);
  bool WordWrap() const { return model_.WordWrap; }
  void SetWordWrap(bool on);
  std::int32_t LeftMargin() const { return model_.LeftMargin; }
  void SetLeftMargin(std::int32_t px);
  std::int32_t RightMargin() const { return model_.RightMargin; }
  void SetRightMargin(std::int32_t px);
  std::int32_t TabStops() const { return model_.TabStops; }
  void SetTabStops(std::int32_t n);
  TAlignment Alignment() const { return model_.Alignment; }
  void SetAlignment(TAlignment a);
  // Above 0: wrap after this many columns; below 0: after -n pixels.
  std::int32_t ColumnWrap() const { return model_.ColumnWrap; }
  void SetColumnWrap(std::int32_t n);
  bool Justified() const { return model_.Justified; }
  void SetJustified(bool on);
  // A line may also break after any of these.
  const std::string& WordWrapChars() const { return model_.WordWrapChars; }
  void SetWordWrapChars(const std::string& chars);
  TParBreak LineBreak() const { return core_.LineBreak; }
  void SetLineBreak(TParBreak kind) { core_.LineBreak = kind; }
  std::string Separators() const { return core_.SeparatorsString(); }
  void SetSeparators(std::string_view chars) { core_.SetSeparatorsString(chars); }
  char NullReplacement() const { return core_.NullReplacement; }
  void SetNullReplacement(char c) { core_.NullReplacement = c; }
  std::int64_t ProgressInterval() const { return core_.ProgressInterval; }
  void SetProgressInterval(std::int64_t ms) { core_.ProgressInterval = ms; }
  std::int32_t UndoMaxLevel() const { return core_.UndoMaxLevel(); }
  void SetUndoMaxLevel(std::int32_t n) { core_.SetUndoMaxLevel(n); }
  std::int32_t UndoMaxSpace() const { return core_.UndoMaxSpace(); }
  void SetUndoMaxSpace(std::int32_t bytes) { core_.SetUndoMaxSpace(bytes); }
  TStyledMemoOptions Options() const { return core_.Options(); }
  void SetOptions(TStyledMemoOptions options) { core_.SetOptions(options); }
  bool Modified() const { return core_.Modified; }
  void SetModified(bool on) { core_.Modified = on; }
  TsmUpperCase UpperCaseType() const { return core_.UpperCaseType(); }
  void SetUpperCaseType(TsmUpperCase t) { core_.SetUpperCaseType(t); }
  bool ApplyKeyWords() const { return core_.ApplyKeyWords; }
  void SetApplyKeyWords(bool on) { core_.ApplyKeyWords = on; }
  bool ApplyStartStopKeys() const { return core_.ApplyStartStopKeys; }
  void SetApplyStartStopKeys(bool on) { core_.ApplyStartStopKeys = on; }

  // Kept for the input and display code (their behaviour lives there).
  std::int32_t CaretWidth() const { return caretWidth_; }
  void SetCaretWidth(std::int32_t px) {
    caretWidth_ = px;
    UpdateCaret(true);
  }
  bool HideSelection() const { return hideSelection_; }
  void SetHideSelection(bool on);
  bool WantTabs() const { return wantTabs_; }
  void SetWantTabs(bool on) { wantTabs_ = on; }
  bool EnableHotKeys() const { return enableHotKeys_; }
  void SetEnableHotKeys(bool on) { enableHotKeys_ = on; }
  bool Overwrite() const { return overwrite_; }
  void SetOverwrite(bool on) {
    overwrite_ = on;
    UpdateCaret(true);
  }
  bool PassOverCodes() const { return passOverCodes_; }
  void SetPassOverCodes(bool on) { passOverCodes_ = on; }
  std::int32_t ScrollTime() const { return scrollTime_; }
  void SetScrollTime(std::int32_t ms) { scrollTime_ = ms; }
  std::int32_t MouseWheelFactor() const { return mouseWheelFactor_; }
  void SetMouseWheelFactor(std::int32_t lines) { mouseWheelFactor_ = lines; }
  bool ShowEndParSelected() const { return showEndParSelected_; }
  void SetShowEndParSelected(bool on) {
    showEndParSelected_ = on;
    viewport()->update();
  }
  std::uint8_t ShowNonPrintChars() const { return showNonPrint_; }
  void SetShowNonPrintChars(std::uint8_t set);
  QColor SelBackColor() const { return selBackColor_; }
  void SetSelBackColor(const QColor& c);
  QColor SelTextColor() const { return selTextColor_; }
  void SetSelTextColor(const QColor& c);
  QPen EndOfTextMark() const { return endOfTextMark_; }
  void SetEndOfTextMark(const QPen& pen);
  QPen RightLinePen() const { return rightLinePen_; }
  void SetRightLinePen(const QPen& pen);
  std::int32_t RightLinePos() const { return rightLinePos_; }
  void SetRightLinePos(std::int32_t px);
  QPen SpecUnderline() const { return specUnderline_; }
  void SetSpecUnderline(const QPen& pen);
  QPixmap BackgroundBmp() const { return backgroundBmp_; }
  void SetBackgroundBmp(const QPixmap& picture);
  TUpdateMode UpdateMode() const { return model_.UpdateMode; }
  // umImmediate formats what is pending before it returns.
  void SetUpdateMode(TUpdateMode mode);
  TScrollStyle ScrollBars() const { return scrollBars_; }
  void SetScrollBars(TScrollStyle bars);
  TBorderStyle BorderStyle() const { return borderStyle_; }
  void SetBorderStyle(TBorderStyle style);
  bool ReadOnly() const { return readOnly_; }
  bool Editable() const { return !readOnly_ && !displayOnly_; }
  void SetReadOnly(bool on) { readOnly_ = on; }
  // No caret, no editing, no selection by mouse.
  bool DisplayOnly() const { return displayOnly_; }
  void SetDisplayOnly(bool on);
  QFont AltFont() const { return altFont_; }
  void SetAltFont(const QFont& font);
  QColor HighlightColor() const { return highlightColor_; }
  void SetHighlightColor(const QColor& c);
  QColor HighlightBackgnd() const { return highlightBackgnd_; }
  void SetHighlightBackgnd(const QColor& c);

  // Display: scrolling, paragraph colours, background formatting.
  std::int32_t LeftOrigin() const { return model_.LeftOrigin; }
  // Both origins in pixels; time in ms: 0 at once, above 0 eased, below 0
  // at constant speed over -time ms.
  void ScrollTo(std::int32_t top, std::int32_t left, std::int32_t time);
  void SetLeftOrigin(std::int32_t x);
  // Colours of a paragraph as 0x00BBGGRR; -1: the memo's own.
  void SetParColors(std::int32_t index, std::int32_t colour, std::int32_t backColour);
  // One background formatting slice (at most 25 ms); the format thread asks
  // for the next one while work remains.
  void WakeMemo();
  // The clock that times slices, scroll animation and progress, and the
  // dispatcher through which the format thread reaches the GUI thread.
  // Tests pass fakes; by default the system clock and the Qt event loop.
  void SetTimeSources(Clock& clock, Dispatcher& dispatcher);

  // Highlighting handed to a component, and the collapse handler; neither
  // is owned, and each clears itself here when it goes.
  TStyledHighlighter* Highlighter() const { return core_.Highlighter(); }
  void SetHighlighter(TStyledHighlighter* h) { core_.SetHighlighter(h); }
  TsmsCollapseHandler* CollapseHandler() const { return collapseHandler_; }
  void SetCollapseHandler(TsmsCollapseHandler* handler);

  std::function<void(TStyledMemo&)> OnChange;
  std::function<void(TStyledMemo&)> OnStyleChange;
  std::function<void(TStyledMemo&)> OnSelMove;
  std::function<void(TStyledMemo&)> OnProgress;
  std::function<void(TStyledMemo&)> OnHScroll;
  std::function<void(TStyledMemo&)> OnVScroll;
  std::function<void(TStyledMemo&, std::int32_t start, std::int32_t stop)> OnParse;
  std::function<void(TStyledMemo&, std::int32_t context, std::int32_t start, std::int32_t stop)>
      OnContext;
  // Before a change; the handler may replace the text.
  std::function<void(TStyledMemo&, std::string& text)> OnBeforeChange;
  std::function<void(TStyledMemo&, QMouseEvent&)> OnAfterMouseDown;
  std::function<void(TStyledMemo&, class QMenu&)> OnInternalPopup;
  // An error inside an event handler; without one a message box shows it.
  std::function<void(TStyledMemo&, const std::string&)> OnError;

  // Shows the caret at once where it stands, blinking afresh from there;
  // the paint places it (formatting its paragraph when needed). recreate
  // makes the caret anew: it appears or goes with the focus and takes its
  // current shape (Overwrite, CaretWidth, line height); without it only a
  // caret that exists moves. Nothing inside an update: the commit calls it.
  void UpdateCaret(bool recreate);
  // Repaints the lines of the paragraphs formatted since it last ran, down
  // to the bottom when the line count changed (all: the whole view).
  void RepaintFormatted(bool all);
  // Whether the background format thread exists (umBackground only).
  bool FormatThreadRunning() const { return formatThread_ != nullptr; }
  // For tests and painting: the caret's pixel position in the viewport.
  TMemoPoint CaretPos();
  // One tick of the caret's blink timer, so that tests need not wait for it;
  // the interval is 0 while the caret does not blink.
  void BlinkCaret();
  int CaretBlinkInterval() const;

  // Input (StyledMemoInput.cpp).
  // A column block over paragraphs startPar..stopPar (WordWrap off only).
  void SetBlockSelection(std::int32_t startCol, std::int32_t startPar, std::int32_t stopPar,
                         std::int32_t stopCol) {
    core_.SetBlockSelection(startCol, startPar, stopPar, stopCol);
  }
  bool BlockSelected() const { return core_.BlockSelected(); }
  // The private mime type that marks clipboard and drag text as a column
  // block; its data is one byte 2.
  static QString RegisterBlockClipboardFormat();
  // The internal popup menu about to show (sender the menu) or one of its
  // items chosen (sender the item, by its tag 100-105).
  void InternalPopupClick(QObject* sender);
  // Created on first use.
  QMenu& InternalPopupMenu();
  // One round of the automatic scroll while selecting beyond an edge.
  void AutoScrollTick();
  bool AutoScrolling() const { return autoScrollDir_ != 0; }
  // Where a dragged text would land (for painting a drop caret); -1 when
  // nothing is dragged over the memo.
  std::int32_t DropPos() const { return dropPos_; }
  // Where the caret is drawn now, in viewport pixels: at the drop position
  // while a text is dragged over the memo, else at the caret when focused
  // (beyond the pending spaces); as wide as the character under it when
  // overwriting with smoWideOverwriteCaret. Empty when no caret shows.
  QRect CaretRect();

 protected:
  bool event(QEvent* event) override;
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void changeEvent(QEvent* event) override;
  void scrollContentsBy(int dx, int dy) override;
  void keyPressEvent(QKeyEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void focusInEvent(QFocusEvent* event) override;
  void focusOutEvent(QFocusEvent* event) override;
  bool focusNextPrevChild(bool next) override;
  void keyReleaseEvent(QKeyEvent* event) override;
  void mouseDoubleClickEvent(QMouseEvent* event) override;
  void wheelEvent(QWheelEvent* event) override;
  void contextMenuEvent(QContextMenuEvent* event) override;
  void dragEnterEvent(QDragEnterEvent* event) override;
  void dragMoveEvent(QDragMoveEvent* event) override;
  void dragLeaveEvent(QDragLeaveEvent* event) override;
  void dropEvent(QDropEvent* event) override;

 private:
  void Guard(const std::function<void()>& fn);
  void FontChanged();
  // The line height, fixed or from the font, limited so that the lines'
  // pixel positions fit 31 bits.
  void FitLineHeight();
  // The scroll bars' buttons, pages and thumb, in the memo's steps.
  bool ScrollForBar(std::int64_t top, std::int64_t left, bool animate);
  void VertScrollAction(int action);
  void HorzScrollAction(int action);
  void ReformatAll();
  // After a committed change: scroll range and view.
  void Committed();
  void UpdateVertScrollBar();
  void UpdateHorzScrollBar();
  void ApplyScrollBarPolicy();
  // Moves the origins, the caret's pixels and the bars; fires the events.
  void SetOrigins(std::int32_t top, std::int32_t left);
  void PaintLine(class QPainter& p, std::int32_t line, std::int32_t y, bool showSel);
  // The steps of PaintLine (StyledMemoPaint.cpp).
  struct LinePaint;
  void PaintTab(LinePaint& lp, const TLinePiece& piece);
  void PaintText(LinePaint& lp, const TLinePiece& piece);
  void PaintLineEnd(LinePaint& lp);
  void PaintBackground(class QPainter& p, const QRect& r);
  // Signals the format thread (started when needed) while formatting is
  // pending in the background mode.
  void WakeFormatThread();
  void StartFormatThread();
  bool eventFilter(QObject* watched, QEvent* event) override;
  std::int32_t PosAt(const QPoint& pt);
  // The position one character after (dir 1) or before (-1) pos; a
  // paragraph break is one step.
  std::int32_t StepPos(std::int32_t pos, int dir);
  void MoveCaret(std::int32_t pos, bool extend);
  // Highlighting (StyledMemoHighlight.cpp).
  void UpdateStateCursor(const QPoint& pt);
  void PaintCollapseMark(class QPainter& p, std::int32_t visibleLine, std::int32_t y);

  // Input (StyledMemoInput.cpp).
  bool KeyDown(QKeyEvent& event);
  // The groups of the key map; each returns true when it took the key.
  bool HotKeyDown(QKeyEvent& event);
  // Called for arrows, Home, End, PgUp and PgDn only.
  bool CaretMoveKeyDown(QKeyEvent& event);
  bool DeletionKeyDown(QKeyEvent& event);
  bool EditingKeyDown(QKeyEvent& event);
  void KeyPress(QKeyEvent& event);
  void DisplayOnlyKey(QKeyEvent& event);
  void VerticalMove(std::int32_t lines, bool extend, bool scroll);
  void HorizontalMove(int dir, bool extend, bool alt);
  void Backspace(bool ctrl);
  void DeleteKey(bool ctrl);
  void TypeText(const std::string& text);
  void Enter();
  std::string SmartTabText();
  std::int32_t SpaceWidth() const;
  // Pending spaces that put the caret at x (viewport) beyond its line's end.
  void PadToX(std::int32_t x);
  void MouseDown(QMouseEvent& event);
  void MouseMove(const QPoint& pt, Qt::MouseButtons buttons, Qt::KeyboardModifiers mods);
  void MouseUp(QMouseEvent& event);
  // Double click: the word at pt (with the separators after it under
  // smoLargeWordSelect).
  void SelectWordAt(const QPoint& pt);
  void ExtendMouseSelection(const QPoint& pt);
  void DropText(const std::string& text, bool block, std::int32_t at, bool move);
  void ShowPopup(const QPoint& globalPos);
  // Options and state allow text to be dropped in; the data is a text too.
  bool AcceptsDrops() const;
  bool TakesDrop(const class QMimeData* mime) const;
  void UpdateAcceptDrops();
  // With smoNoOverwriteBlocks: runs a key's action at the caret with the
  // selection set aside.
  void RunParked(const std::function<void()>& action);
  class QMimeData* MakeMimeData();

  std::unique_ptr<QMenu> popup_;
  std::unique_ptr<QTimer> autoScrollTimer_;
  QPoint pressPos_;
  QPoint lastMouse_;
  bool leftDown_ = false;
  bool dblClickPending_ = false;
  bool draggingText_ = false;
  bool dropImpossible_ = false;
  std::int32_t dropPos_ = -1;
  std::int32_t lineZone_ = -1;
  int autoScrollDir_ = 0;  // 1 up, 2 down, 3 left, 4 right
  int autoScrollLevel_ = 0;
  std::int32_t wheelAccum_ = 0;
  // Anchor of a column block being made with the mouse or Shift+Alt keys:
  // paragraph and column.
  std::int32_t blockAnchorPar_ = 0;
  std::int32_t blockAnchorCol_ = 0;

  std::shared_ptr<TQtTextMeasurer> measurer_;
  TStyledMemoCore core_;
  TStyledMemoModel& model_;
  TStyledNavigator scratch_;
  TLineLayout lineLayout_;  // the line being painted
  TStyledParaStrings paraStrings_;
  TStyledLinesStrings linesStrings_;
  std::int32_t mouseAnchor_ = 0;
  bool readOnly_ = false;
  bool displayOnly_ = false;
  bool settingScroll_ = false;
  std::int32_t ascent_ = 0;
  // The font's metrics the line height and the baseline come from.
  std::int32_t textHeight_ = 0;
  std::int32_t descent_ = 0;
  std::int32_t leading_ = 0;
  std::int32_t chunk_ = kUnmeasuredChunk;
  QFont altFont_;
  QColor highlightColor_{255, 0, 0};
  QColor highlightBackgnd_;
  std::int32_t fixedLineHeight_ = 0;  // 0: automatic
  std::int32_t caretWidth_ = 1;
  bool hideSelection_ = true;
  bool wantTabs_ = true;
  bool enableHotKeys_ = true;
  bool overwrite_ = false;
  bool passOverCodes_ = true;
  std::int32_t scrollTime_ = 300;
  std::int32_t mouseWheelFactor_ = -1;
  bool showEndParSelected_ = true;
  std::uint8_t showNonPrint_ = 0;
  QColor selBackColor_;
  QColor selTextColor_;
  QPen endOfTextMark_{QColor(255, 0, 0)};
  QPen rightLinePen_{QColor(0x80, 0x80, 0x80)};
  std::int32_t rightLinePos_ = 0;
  QPen specUnderline_{QColor(255, 0, 0)};
  QPixmap backgroundBmp_;
  TScrollStyle scrollBars_ = TScrollStyle::ssVertical;
  TBorderStyle borderStyle_ = TBorderStyle::bsSingle;

  // Display state.
  QTimer caretTimer_;
  bool caretOn_ = true;
  Clock* clock_;
  Dispatcher* dispatcher_ = nullptr;
  std::unique_ptr<QueueDispatcher> ownDispatcher_;
  // Exists while the update mode is umBackground and formatting is pending
  // or was; stopped before anything else on destruction.
  std::unique_ptr<TsmFormatThread> formatThread_;
  // What the window shows as the last repaint requests left it: the display
  // line count, whether a selection shows, where the caret was drawn.
  std::int32_t shownLines_ = 1;
  bool selEmpty_ = true;
  QRect caretDrawn_;
  std::int64_t lastProgress_ = 0;  // ms, clock_
  bool scrolling_ = false;         // an animated scroll runs
  // Set while a key or the wheel is handled: scrolls that follow each other
  // quickly then skip the animation.
  bool typing_ = false;
  std::int64_t lastTypingScroll_ = INT64_MIN / 2;  // ms, clock_
  TsmsCollapseHandler* collapseHandler_ = nullptr;
  IsmCollapseHandler* collapseIntf_ = nullptr;
};

}  // namespace ruz
