// Column blocks: a rectangle of display columns over consecutive paragraphs.

#include <algorithm>

#include "base/Exception.h"
#include "controls/memo/ParagraphsList.h"
#include "controls/memo/StyledMemoCore.h"

namespace ruz {

namespace {

// Columns a character at column col takes.
std::int32_t CharColumns(char c, std::int32_t col, std::int32_t tabStops, bool codes) {
  // Continuation bytes of a UTF-8 sequence take no column, so a multi-byte character counts once.
  // When the memo keeps style codes in its text (static format), those codes take none either.
  if (IsUtf8Continuation(c) || (codes && IsStyleCode(c))) return 0;
  // A tab runs to the next multiple of tabStops: with tabStops 4, a tab at column 6 takes 4 - 6 %
  // 4 = 2 columns and ends at 8. With tabStops below 1 a tab counts as a single column.
  if (c == '\t' && tabStops >= 1) return tabStops - col % tabStops;
  return 1;
}

}  // namespace

// Adds up the columns of the bytes before offset. A negative offset gives 0, and an offset past
// the text stops at its end, so the result is the column where that byte would start.
std::int32_t TStyledMemoCore::OffsetToColumn(std::int32_t par, std::int32_t offset) const {
  const std::string_view text = model_.Paragraphs().GetPtr(par).View();
  const bool codes = model_.StaticFormat();
  const size_t end = std::min(static_cast<size_t>(std::max(offset, 0)), text.size());
  std::int32_t col = 0;
  for (size_t i = 0; i < end; ++i) col += CharColumns(text[i], col, model_.TabStops, codes);
  return col;
}

std::int32_t TStyledMemoCore::ColumnToOffset(std::int32_t par, std::int32_t column) const {
  const std::string_view text = model_.Paragraphs().GetPtr(par).View();
  const bool codes = model_.StaticFormat();
  std::int32_t col = 0;
  size_t i = 0;
  // Stops at the first byte that reaches column, or at the text's end. A column past a short row
  // therefore gives the row's length, and callers measure the shortfall with OffsetToColumn. A
  // column inside a tab steps past the tab: with tabStops 4, "\tx" and column 2 give offset 1.
  while (i < text.size() && col < column) {
    col += CharColumns(text[i], col, model_.TabStops, codes);
    ++i;
    while (i < text.size() && IsUtf8Continuation(text[i])) ++i;
  }
  return static_cast<std::int32_t>(i);
}

void TStyledMemoCore::SetBlockSelection(std::int32_t startCol, std::int32_t startPar,
                                        std::int32_t stopPar, std::int32_t stopCol) {
  // A block is kept in columns, which only holds without word wrap; with wrap on the call changes
  // nothing.
  if (model_.WordWrap) return;
  const std::int32_t last = ParagraphCount() - 1;
  startPar = std::clamp(startPar, 0, last);
  stopPar = std::clamp(stopPar, 0, last);
  startCol = std::max(startCol, 0);
  stopCol = std::max(stopCol, 0);
  // A row shorter than its column ends at its own text end, so caret and anchor are real text
  // positions.
  const std::int32_t caret =
      model_.Paragraphs().GetPtr(stopPar).start + ColumnToOffset(stopPar, stopCol);
  const std::int32_t anchor =
      model_.Paragraphs().GetPtr(startPar).start + ColumnToOffset(startPar, startCol);
  // SetSelection and the handlers may destroy the memo; the weak pointer to life_ shows that, and
  // nothing is touched once it has expired.
  const std::weak_ptr<char> life = life_;
  // SelMoved only marks itself pending during a mouse operation, so listeners hear once, in
  // EndMouseOperation, after the block fields below are set. SetSelection clears blockMode_, which
  // is why those fields come after it.
  BeginMouseOperation();
  SetSelection(anchor, caret);
  if (life.expired()) return;
  const std::int32_t reached =
      OffsetToColumn(stopPar, caret - model_.Paragraphs().GetPtr(stopPar).start);
  // The caret's row may end before stopCol. The missing columns become pending spaces: stopCol 10
  // on a row that reaches column 7 gives 3 spaces, which SetSelText puts in front of typed text.
  pendingSpaces_.assign(static_cast<size_t>(std::max(stopCol - reached, 0)), ' ');
  blockMode_ = true;
  blockCol1_ = startCol;
  blockCol2_ = stopCol;
  selMovePending_ = true;
  if (OnSelection) OnSelection();
  EndMouseOperation();
}

// Every row of the block, cut at the same two columns, each followed by CR LF, the last one too.
std::string TStyledMemoCore::BlockText() {
  const std::int32_t first = selStart_.GetParIndex();
  const std::int32_t last = selEnd_.GetParIndex();
  std::string out;
  for (std::int32_t p = first; p <= last; ++p) {
    const std::string_view text = model_.Paragraphs().GetPtr(p).View();
    const std::int32_t a = ColumnToOffset(p, BlockLeftCol());
    const std::int32_t b = ColumnToOffset(p, BlockRightCol());
    // Both offsets stop at a row's end, so a row shorter than the block gives a shorter or empty
    // piece.
    out.append(text.substr(static_cast<size_t>(a), static_cast<size_t>(b - a)));
    out += "\r\n";
  }
  return out;
}

// Deletes each row's piece as its own edit inside one update, then inserts text once where the
// block's left column meets the caret's row.
void TStyledMemoCore::ReplaceBlock(std::string_view text) {
  const std::weak_ptr<char> life = life_;
  const std::int32_t first = selStart_.GetParIndex();
  const std::int32_t last = selEnd_.GetParIndex();
  const std::int32_t caretPar = Caret().GetParIndex();
  const std::int32_t left = BlockLeftCol();
  const std::int32_t right = BlockRightCol();
  // SetSelTextBuf hands the text to ReplaceBlock while blockMode_ is set, so it is cleared before
  // the per-row edits, which would otherwise come back here.
  blockMode_ = false;
  // The commit (parsing, formatting, change events) waits until every row is done.
  BeginUpdate();
  try {
    for (std::int32_t p = first; p <= last; ++p) {
      // Read on each pass because earlier deletions move the later paragraphs' starts.
      const std::int32_t start = model_.Paragraphs().GetPtr(p).start;
      const std::int32_t a = ColumnToOffset(p, left);
      const std::int32_t b = ColumnToOffset(p, right);
      // The row ends left of the block: nothing to delete.
      if (a == b) continue;
      SetSelection(start + a, start + b);
      if (life.expired()) return;
      SetSelTextBuf({});
      if (life.expired()) return;
    }
    // The text goes where the block's left edge met the caret's row.
    SetSelStart(model_.Paragraphs().GetPtr(caretPar).start + ColumnToOffset(caretPar, left));
    if (life.expired()) return;
    if (!text.empty()) SetSelTextBuf(text);
  } catch (...) {
    if (!life.expired()) EndUpdate();
    throw;
  }
  if (!life.expired()) EndUpdate();
}

// Splits text into rows at CR LF, CR or LF, with no empty row after a final break. Each row goes
// into the next paragraph down from the caret's, at the same column.
void TStyledMemoCore::PasteBlock(std::string_view text, std::int32_t column) {
  std::vector<std::string_view> rows;
  size_t from = 0;
  while (from < text.size()) {
    size_t eol = text.find_first_of("\r\n", from);
    if (eol == std::string_view::npos) eol = text.size();
    rows.push_back(text.substr(from, eol - from));
    from = eol;
    if (from < text.size() && text[from] == '\r') ++from;
    if (from < text.size() && text[from] == '\n') ++from;
  }
  // An empty text gives no rows, and then nothing changes.
  if (rows.empty()) return;
  const std::weak_ptr<char> life = life_;
  const std::int32_t firstPar = Caret().GetParIndex();
  column = std::max(column, 0);
  // The paste is kept apart in undo from the edits before and after it.
  NewUndoRecord();
  BeginUpdate();
  try {
    for (size_t i = 0; i < rows.size(); ++i) {
      const std::int32_t p = firstPar + static_cast<std::int32_t>(i);
      // A paste that runs past the last paragraph appends a line break for each new row, so the
      // text grows row by row.
      if (p >= ParagraphCount()) {
        SetSelStart(CharCount());
        if (life.expired()) return;
        SetSelTextBuf("\r\n");
        if (life.expired()) return;
      }
      const std::int32_t offset = ColumnToOffset(p, column);
      const std::int32_t reached = OffsetToColumn(p, offset);
      SetSelStart(model_.Paragraphs().GetPtr(p).start + offset);
      if (life.expired()) return;
      // A row that ends left of column is padded: column 8 on a row reaching column 5 puts 3
      // spaces before the pasted row.
      std::string row(static_cast<size_t>(std::max(column - reached, 0)), ' ');
      row.append(rows[i]);
      // An empty row needing no padding inserts nothing, and the paragraph is left as it was.
      if (!row.empty()) SetSelTextBuf(row);
      if (life.expired()) return;
    }
  } catch (...) {
    if (!life.expired()) EndUpdate();
    throw;
  }
  // The memo died during the last edit, so neither EndUpdate nor the undo record may touch it.
  if (life.expired()) return;
  EndUpdate();
  NewUndoRecord();
  ScrollInView();
}

}  // namespace ruz
