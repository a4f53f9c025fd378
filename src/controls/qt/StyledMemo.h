#pragma once

#include <QAbstractScrollArea>
#include <QColor>
#include <QFont>
#include <cstdint>
#include <functional>
#include <istream>
#include <memory>
#include <ostream>
#include <string>
#include <string_view>

#include "controls/StyledMemoCore.h"
#include "controls/StyledMemoModel.h"
#include "controls/StyledNavigator.h"
#include "controls/StyledStrings.h"

namespace ruz {

class TQtTextMeasurer;

// Self-painted paragraph text with in-text formatting codes (bold, italic,
// underline, highlight, alternate font), wrapped into display lines, with a
// vertical scroll bar. Text is UTF-8; positions are byte offsets into the
// whole text, every paragraph break counting two (CR LF). GUI thread only.
class TStyledMemo : public QAbstractScrollArea {
  Q_OBJECT

 public:
  explicit TStyledMemo(QWidget* parent = nullptr);
  ~TStyledMemo() override;

  TStyledMemoCore& Core() { return core_; }
  // Highlighting lists; call ResetFormat after changing them.
  TKeywordList& Keywords() { return core_.Keywords(); }
  TStartStopKeyList& StartStopKeys() { return core_.StartStopKeys(); }
  void ResetFormat() { core_.ResetFormat(); }
  void Undo() { core_.Undo(); }
  void Redo() { core_.Redo(); }
  bool CanUndo() const { return core_.CanUndo(); }
  bool CanRedo() const { return core_.CanRedo(); }

  // Whole text.
  void SetTextBuf(std::string_view text) { core_.SetTextBuf(text); }
  void SetAllText(const std::string& text) { core_.SetTextBuf(text); }
  std::string GetText() { return core_.GetText(); }
  void Clear() { core_.Clear(); }
  void LoadFromStream(std::istream& stream) { core_.LoadFromStream(stream); }
  void SaveToStream(std::ostream& stream) { core_.SaveToStream(stream); }
  // Replaces the selection (inserts at the caret when it is empty); the
  // caret ends after the new text.
  void SetSelText(std::string_view text) { core_.SetSelText(text); }
  void SelectAll() { core_.SelectAll(); }

  int32_t SelStart() const { return core_.SelStart(); }
  void SetSelStart(int32_t pos) { core_.SetSelStart(pos); }
  // Signed: positive runs forward from the caret, negative back to it.
  int32_t SelLength() const { return core_.SelLength(); }
  void SetSelLength(int32_t length) { core_.SetSelLength(length); }
  std::string SelText() { return core_.SelText(); }

  int32_t CharCount() const { return core_.CharCount(); }
  int32_t ParagraphCount() const { return core_.ParagraphCount(); }
  int32_t LineCount() const { return core_.LineCount(); }
  std::string GetParagraph(int32_t index) const { return core_.GetParagraph(index); }
  void SetParagraph(int32_t index, std::string_view text) { core_.SetParagraph(index, text); }
  // The text of display line index; empty beyond the last line.
  std::string GetLine(int32_t index) { return core_.GetLine(index); }
  // One string per paragraph, and one per display line as shown.
  TStyledParaStrings& Paragraphs() { return paraStrings_; }
  TStyledLinesStrings& Lines() { return linesStrings_; }

  void BeginUpdate() { core_.BeginUpdate(); }
  void EndUpdate() { core_.EndUpdate(); }

  // Brings the caret into view.
  void ScrollInView();
  int32_t TopOrigin() const { return model_.TopOrigin; }
  void SetTopOrigin(int32_t y);
  int32_t TopLine() const;
  int32_t LineHeight() const { return model_.LineHeight; }

  bool StaticFormat() const { return model_.StaticFormat(); }
  // Reloads the text so that codes are read again.
  void SetStaticFormat(bool on);
  bool WordWrap() const { return model_.WordWrap; }
  void SetWordWrap(bool on);
  int32_t LeftMargin() const { return model_.LeftMargin; }
  void SetLeftMargin(int32_t px);
  int32_t RightMargin() const { return model_.RightMargin; }
  void SetRightMargin(int32_t px);
  int32_t TabStops() const { return model_.TabStops; }
  void SetTabStops(int32_t n);
  TAlignment Alignment() const { return model_.Alignment; }
  void SetAlignment(TAlignment a);
  bool ReadOnly() const { return readOnly_; }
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

  bool CanCopy() const { return !displayOnly_ && core_.SelLength() != 0; }
  void CopyToClipboard();
  // Clipboard text with its line breaks made paragraph breaks, at the caret.
  void PasteFromClipboard();

  std::function<void(TStyledMemo&)> OnChange;
  std::function<void(TStyledMemo&)> OnVScroll;
  // An error inside an event handler; without one a message box shows it.
  std::function<void(TStyledMemo&, const std::string&)> OnError;

  // For tests and painting: the caret's pixel position in the viewport.
  TMemoPoint CaretPos();

 protected:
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

 private:
  void Guard(const std::function<void()>& fn);
  void FontChanged();
  void ReformatAll();
  // After a committed change: scroll range and view.
  void Committed();
  void UpdateVertScrollBar();
  void PaintLine(class QPainter& p, int32_t line, int32_t y);
  int32_t PosAt(const QPoint& pt);
  // The position one character after (dir 1) or before (-1) pos; a
  // paragraph break is one step.
  int32_t StepPos(int32_t pos, int dir);
  void MoveCaret(int32_t pos, bool extend);

  std::shared_ptr<TQtTextMeasurer> measurer_;
  TStyledMemoCore core_;
  TStyledMemoModel& model_;
  TStyledNavigator scratch_;
  TStyledParaStrings paraStrings_;
  TStyledLinesStrings linesStrings_;
  int32_t mouseAnchor_ = 0;
  bool readOnly_ = false;
  bool displayOnly_ = false;
  bool settingScroll_ = false;
  int32_t ascent_ = 0;
  QFont altFont_;
  QColor highlightColor_{255, 0, 0};
  QColor highlightBackgnd_;
};

}  // namespace ruz
