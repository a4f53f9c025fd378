/*
 * Presents a memo's text as string lists: the whole text, its paragraphs and its display lines.
 * Each adapter forwards to `memo_`. Each list edit becomes a selection followed by `SetSelText`,
 * so every change goes through the memo's ordinary text replacement. The paragraph and line counts
 * leave out a trailing empty item, so text that ends with a break reads as a list with no blank
 * last entry. `TLinesList` exposes the line records of one paragraph, whose first line is stored
 * apart from the rest.
 */
#include "controls/StyledStrings.h"

#include <algorithm>
#include <sstream>

#include "controls/StyledMemoCore.h"

namespace ruz {

// ---------------------------------------------------------------------------
// Whole text

std::string TStyledMemoStrings::GetTextStr() {
  // A navigator over the model reads the whole text, `CharCount` characters of it.
  TStyledNavigator nav(&memo_.Model());
  return nav.GetText(memo_.CharCount());
}

void TStyledMemoStrings::SetTextStr(const std::string& text) { memo_.SetTextBuf(text); }
void TStyledMemoStrings::BeginUpdate() { memo_.BeginUpdate(); }
void TStyledMemoStrings::EndUpdate() { memo_.EndUpdate(); }
void TStyledMemoStrings::Clear() { memo_.Clear(); }
void TStyledMemoStrings::LoadFromStream(std::istream& stream) { memo_.LoadFromStream(stream); }
void TStyledMemoStrings::SaveToStream(std::ostream& stream) { memo_.SaveToStream(stream); }

// Copying goes through the memo's stream form, so whatever `SaveToStream` writes carries over, not
// only the plain text. Assigning a memo's strings to themselves returns at once.
void TStyledMemoStrings::Assign(TStyledMemoStrings& source) {
  if (&source.memo_ == &memo_) return;
  std::stringstream buf;
  source.SaveToStream(buf);
  buf.seekg(0);
  LoadFromStream(buf);
}

void TStyledMemoStrings::Assign(const std::vector<std::string>& source) {
  std::stringstream buf;
  // Every string, the last one included, is followed by CRLF. For example, {"a","b"} loads as
  // "a\r\nb\r\n", which ends with an empty paragraph that `Count` leaves out.
  for (const std::string& s : source) buf << s << "\r\n";
  buf.seekg(0);
  LoadFromStream(buf);
}

// ---------------------------------------------------------------------------
// Paragraphs

int32_t TStyledParaStrings::Count() {
  const int32_t n = memo_.ParagraphCount();
  // For example, "a\r\nb\r\n" holds three paragraphs and the last is empty, so the count is 2. For
  // "a\r\nb" the count is 2 as well.
  return GetParLength(memo_.Model().Paragraphs().GetPtr(n - 1)) == 0 ? n - 1 : n;
}

std::string TStyledParaStrings::Get(int32_t index) { return memo_.GetParagraph(index); }

void TStyledParaStrings::Put(int32_t index, const std::string& s) { memo_.SetParagraph(index, s); }

int32_t TStyledParaStrings::Add(const std::string& s) {
  const int32_t n = memo_.ParagraphCount();
  // When the last paragraph is empty, inserting s followed by a break at the end fills it.
  // Otherwise a break followed by s starts a new paragraph after the last one. The result is the
  // index of the added item.
  const bool lastEmpty = GetParLength(memo_.Model().Paragraphs().GetPtr(n - 1)) == 0;
  memo_.SetSelStart(memo_.CharCount());
  // The text still ends with an empty paragraph when it did.
  memo_.SetSelText(lastEmpty ? s + "\r\n" : "\r\n" + s);
  return Count() - 1;
}

void TStyledParaStrings::Insert(int32_t index, const std::string& s) {
  if (index < 0) throw ERangeError("List index out of bounds");
  // An index at or past the paragraph count appends after a new break. Any other index puts s and
  // a break at the start of that paragraph, so s takes that index and the old paragraph moves down
  // by one.
  if (index >= memo_.ParagraphCount()) {
    memo_.SetSelStart(memo_.CharCount());
    memo_.SetSelText("\r\n" + s);
  } else {
    memo_.SetSelStart(memo_.Model().Paragraphs().GetPtr(index).start);
    memo_.SetSelText(s + "\r\n");
  }
}

void TStyledParaStrings::Delete(int32_t index) {
  const ParInfo& par = memo_.Model().Paragraphs().GetPtr(index);
  const int32_t start = par.start;
  // The two characters of the following break are included, except for the last paragraph, which
  // has none. Without them the neighbouring paragraphs would be left separated by an empty one.
  int32_t stop = start + GetParLength(par);
  if (index < memo_.ParagraphCount() - 1) stop += 2;
  memo_.SetSelection(stop, start);
  memo_.SetSelText({});
}

intptr_t TStyledParaStrings::GetObject(int32_t index) {
  const ParInfo& par = memo_.Model().Paragraphs().GetPtr(index);
  // A paragraph without an extra record has object 0.
  return par.extra ? par.extra->object : 0;
}

void TStyledParaStrings::PutObject(int32_t index, intptr_t object) {
  // `NeedExtraInfo` creates the paragraph's extra record on first use.
  NeedExtraInfo(memo_.Model().Paragraphs().GetPtr(index)).object = object;
}

// ---------------------------------------------------------------------------
// Display lines

int32_t TStyledLinesStrings::Count() {
  const int32_t n = memo_.LineCount();
  // A trailing empty display line is left out, as with paragraphs.
  return n > 0 && memo_.GetLine(n - 1).empty() ? n - 1 : n;
}

std::string TStyledLinesStrings::Get(int32_t index) { return memo_.GetLine(index); }

void TStyledLinesStrings::Put(int32_t index, const std::string& s) {
  // An index out of range is ignored here, whereas the paragraph list raises for one.
  if (index < 0 || index >= memo_.LineCount()) return;
  const int32_t start = memo_.LineStart(index);
  const int32_t length = static_cast<int32_t>(memo_.GetLine(index).size());
  memo_.SetSelection(start + length, start);
  memo_.SetSelText(s);
  memo_.ScrollInView();
}

void TStyledLinesStrings::Delete(int32_t index) {
  if (index < 0 || index >= memo_.LineCount()) return;
  const int32_t start = memo_.LineStart(index);
  int32_t stop = start + static_cast<int32_t>(memo_.GetLine(index).size());
  // A line that ends its paragraph takes the break with it, unless it is the last.
  if (index < memo_.LineCount() - 1 && memo_.LineStart(index + 1) == stop + 2) stop += 2;
  memo_.SetSelection(stop, start);
  memo_.SetSelText({});
  memo_.ScrollInView();
}

int32_t TStyledLinesStrings::Add(const std::string& s) {
  const int32_t n = memo_.ParagraphCount();
  const bool lastEmpty = GetParLength(memo_.Model().Paragraphs().GetPtr(n - 1)) == 0;
  memo_.SetSelStart(memo_.CharCount());
  memo_.SetSelText(lastEmpty ? s + "\r\n" : "\r\n" + s);
  // The caret goes to the new end before scrolling, so the added line is the one brought into
  // view.
  memo_.SetSelStart(memo_.CharCount());
  memo_.ScrollInView();
  return Count() - 1;
}

void TStyledLinesStrings::Insert(int32_t index, const std::string& s) {
  const int32_t n = memo_.LineCount();
  // `index == n` appends after a new break at the end.
  if (index < 0 || index > n) return;
  if (index == n) {
    memo_.SetSelStart(memo_.CharCount());
    memo_.SetSelText("\r\n" + s);
  } else {
    memo_.SetSelStart(memo_.LineStart(index));
    memo_.SetSelText(s + "\r\n");
  }
  memo_.ScrollInView();
}

// ---------------------------------------------------------------------------

ParInfo& TLinesList::Par() const {
  // A list bound to no paragraph raises on every access that needs one.
  if (!par) throw ERangeError("List index out of bounds");
  return *par;
}

// Without a paragraph the count is 0 rather than an error.
int32_t TLinesList::GetCount() const { return par ? ruz::GetLineCount(*par) : 0; }

LineInfo TLinesList::GetLineInfo(int32_t index) const {
  const ParInfo& p = Par();
  if (index < 0 || index >= ruz::GetLineCount(p)) throw ERangeError("List index out of bounds");
  return ruz::GetLineInfo(p, index);
}

void TLinesList::Put(int32_t index, const LineInfo& line) {
  ParInfo& p = Par();
  if (index < 0 || index >= ruz::GetLineCount(p)) throw ERangeError("List index out of bounds");
  if (index == 0)
    SetFirstLineInfo(p, line);
  else
    p.extra->lines[static_cast<size_t>(index - 1)] = line;
}

void TLinesList::SetCount(int32_t n) {
  ParInfo& p = Par();
  // The extra record holds n - 1 lines, so n = 4 keeps 3. For n of 1 or less with no extra record,
  // nothing is allocated.
  const size_t extra = static_cast<size_t>(std::max(n - 1, 0));
  if (extra == 0 && !p.extra) return;
  NeedExtraInfo(p).lines.resize(extra);
}

}  // namespace ruz
