/*
 * Views the memo's text as string lists: one string per paragraph, or one per display line. Each
 * read asks the memo, and each change moves the memo's selection and replaces it with SetSelText,
 * so edits take the memo's own editing path. The base class holds the whole-text, stream and
 * property operations, which both views share. A text that ends with a break has an empty last
 * paragraph, and the counts, appends and stored property all leave that empty one out. TLinesList
 * lets the display lines of one paragraph be read and written as a list.
 */
#include "controls/memo/StyledStrings.h"

#include <algorithm>
#include <sstream>

#include "controls/memo/LineFormatter.h"
#include "controls/memo/StyledMemoCore.h"

namespace ruz {

// ---------------------------------------------------------------------------
// Whole text

std::string TStyledMemoStrings::GetTextStr() {
  // A new navigator starts at position 0, so reading CharCount characters gives the whole text.
  TStyledNavigator nav(&memo_.Model());
  return nav.GetText(memo_.CharCount());
}

void TStyledMemoStrings::SetTextStr(const std::string& text) { memo_.SetTextBuf(text); }
void TStyledMemoStrings::BeginUpdate() { memo_.BeginUpdate(); }
void TStyledMemoStrings::EndUpdate() { memo_.EndUpdate(); }
void TStyledMemoStrings::Clear() { memo_.Clear(); }
void TStyledMemoStrings::LoadFromStream(std::istream& stream) { memo_.LoadFromStream(stream); }
void TStyledMemoStrings::SaveToStream(std::ostream& stream) { memo_.SaveToStream(stream); }

void TStyledMemoStrings::Assign(TStyledMemoStrings& source) {
  // Assigning a memo's strings to themselves returns at once and leaves the text as it is.
  if (&source.memo_ == &memo_) return;
  std::stringstream buf;
  source.SaveToStream(buf);
  buf.seekg(0);
  LoadFromStream(buf);
}

void TStyledMemoStrings::Assign(const std::vector<std::string>& source, TParBreak lineBreak) {
  // Indexed by the integer value of TParBreak, so this order must follow the enum's.
  static constexpr std::string_view kBreaks[] = {"\r\n", "\n\r", "\r", "\n"};
  std::stringstream buf;
  // Every string gets a break after it, so the loaded text ends with one and has an empty last
  // paragraph.
  for (const std::string& s : source) buf << s << kBreaks[static_cast<int>(lineBreak)];
  buf.seekg(0);
  LoadFromStream(buf);
  memo_.LineBreak = memo_.LoadedLineBreak();
}

void TStyledMemoStrings::AppendParagraph(const std::string& s) {
  const std::int32_t n = memo_.ParagraphCount();
  // For example, "a\r\n" has paragraphs "a" and "", so appending "b" inserts "b\r\n" and gives
  // "a\r\nb\r\n"; for "a" it inserts "\r\nb" and gives "a\r\nb".
  const bool lastEmpty = GetParLength(memo_.Model().Paragraphs().GetPtr(n - 1)) == 0;
  // With the caret at the very end, SetSelText inserts rather than replaces.
  memo_.SetSelStart(memo_.CharCount());
  memo_.SetSelText(lastEmpty ? s + "\r\n" : "\r\n" + s);
}

void TStyledMemoStrings::DefineProperties(TFormWriter& w) {
  if (memo_.CharCount() == 0) return;
  w.WriteProperty("Strings");
  w.WriteListBegin();
  const std::int32_t n = memo_.ParagraphCount();
  const bool lastEmpty = GetParLength(memo_.Model().Paragraphs().GetPtr(n - 1)) == 0;
  // For example, "a\r\nb\r\n" has three paragraphs, and only "a" and "b" are written.
  for (std::int32_t i = 0; i < (lastEmpty ? n - 1 : n); ++i) w.WriteString(memo_.GetParagraph(i));
  w.WriteListEnd();
}

bool TStyledMemoStrings::ReadProperty(const std::string& name, TFormReader& r) {
  if (name != "Strings") return false;
  // All read before the text is touched.
  std::vector<std::string> strings;
  r.ReadListBegin();
  while (!r.EndOfList()) strings.push_back(r.ReadString());
  r.ReadListEnd();
  // Once this expires, the memo is not touched again, not even by EndUpdate.
  const std::weak_ptr<char> life = memo_.Life();
  BeginUpdate();
  try {
    Clear();
    for (const std::string& s : strings) {
      if (life.expired()) return true;
      // A 0 byte would end the text put in before its break.
      AppendParagraph(s.substr(0, s.find('\0')));
    }
  } catch (...) {
    // The update is closed before the exception goes on.
    if (!life.expired()) EndUpdate();
    throw;
  }
  if (!life.expired()) EndUpdate();
  return true;
}

namespace {

// Each lead byte sets the sequence length. A sequence that is bad, cut short or out of range gives
// one U+FFFD and moves on by a single byte, so a cut-off "\xE2\x82" gives two of them.
std::u16string Utf8ToUtf16(std::string_view s) {
  std::u16string out;
  size_t i = 0;
  while (i < s.size()) {
    const auto b = static_cast<unsigned char>(s[i]);
    // A length of 0 marks a stray continuation byte or a lead byte above 0xF7.
    int len = b < 0x80 ? 1 : (b >> 5) == 0x6 ? 2 : (b >> 4) == 0xE ? 3 : (b >> 3) == 0x1E ? 4 : 0;
    char32_t cp = len == 1 ? b : len == 2 ? (b & 0x1F) : len == 3 ? (b & 0x0F) : (b & 0x07);
    bool ok = len > 0 && i + static_cast<size_t>(len) <= s.size();
    for (int k = 1; ok && k < len; ++k) {
      const auto c = static_cast<unsigned char>(s[i + static_cast<size_t>(k)]);
      if ((c & 0xC0) != 0x80) ok = false;
      cp = (cp << 6) | (c & 0x3F);
    }
    // Overlong forms, surrogates and values beyond Unicode do not convert.
    static constexpr char32_t kMin[] = {0, 0, 0x80, 0x800, 0x10000};
    // kMin holds the least value each length may encode. For example, C0 80 decodes to 0, which is
    // below 0x80, so it is rejected.
    if (ok && (cp < kMin[len] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))) ok = false;
    if (!ok) {
      out.push_back(u'\uFFFD');
      ++i;
      continue;
    }
    // For example, U+1F600 minus 0x10000 is 0xF600, which splits into 0xD83D and 0xDE00.
    if (cp >= 0x10000) {
      cp -= 0x10000;
      out.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
      out.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
    } else {
      out.push_back(static_cast<char16_t>(cp));
    }
    i += static_cast<size_t>(len);
  }
  return out;
}

std::string Utf16ToUtf8(std::u16string_view s) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    char32_t cp = s[i];
    // A high surrogate joins only with a low one right after it; any other surrogate becomes
    // U+FFFD, which is three bytes.
    if (cp >= 0xD800 && cp <= 0xDBFF && i + 1 < s.size() && s[i + 1] >= 0xDC00 &&
        s[i + 1] <= 0xDFFF) {
      cp = 0x10000 + ((cp - 0xD800) << 10) + (s[i + 1] - 0xDC00);
      ++i;
    } else if (cp >= 0xD800 && cp <= 0xDFFF) {
      cp = 0xFFFD;  // an unpaired surrogate
    }
    if (cp < 0x80) {
      out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
      out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
      out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
      out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
      out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
      out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
      out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
  }
  return out;
}

}  // namespace

// The wide forms convert and call the virtual Get, Put and Insert, so each view applies its own
// meaning of index.
std::u16string TStyledMemoStrings::GetWide(std::int32_t index) { return Utf8ToUtf16(Get(index)); }

void TStyledMemoStrings::PutWide(std::int32_t index, std::u16string_view s) {
  Put(index, Utf16ToUtf8(s));
}

void TStyledMemoStrings::InsertWide(std::int32_t index, std::u16string_view s) {
  Insert(index, Utf16ToUtf8(s));
}

// ---------------------------------------------------------------------------
// Paragraphs

std::int32_t TStyledParaStrings::Count() {
  const std::int32_t n = memo_.ParagraphCount();
  // The empty paragraph after a final break is not counted.
  return GetParLength(memo_.Model().Paragraphs().GetPtr(n - 1)) == 0 ? n - 1 : n;
}

std::string TStyledParaStrings::Get(std::int32_t index) { return memo_.GetParagraph(index); }

void TStyledParaStrings::Put(std::int32_t index, const std::string& s) {
  memo_.SetParagraph(index, s);
}

std::int32_t TStyledParaStrings::Add(const std::string& s) {
  AppendParagraph(s);
  // The new string is last, so its index is the new count less one.
  return Count() - 1;
}

void TStyledParaStrings::Insert(std::int32_t index, const std::string& s) {
  if (index < 0) throw ERangeError("List index out of bounds");
  // At or past the end, s goes in after a new break; otherwise s and a break go in at the
  // paragraph's start, which moves that paragraph down.
  if (index >= memo_.ParagraphCount()) {
    memo_.SetSelStart(memo_.CharCount());
    memo_.SetSelText("\r\n" + s);
  } else {
    memo_.SetSelStart(memo_.Model().Paragraphs().GetPtr(index).start);
    memo_.SetSelText(s + "\r\n");
  }
}

void TStyledParaStrings::Delete(std::int32_t index) {
  const ParInfo& par = memo_.Model().Paragraphs().GetPtr(index);
  const std::int32_t start = par.start;
  std::int32_t stop = start + GetParLength(par);
  // A paragraph other than the last also loses the two-byte break after it.
  if (index < memo_.ParagraphCount() - 1) stop += 2;
  memo_.SetSelection(stop, start);
  memo_.SetSelText({});
}

intptr_t TStyledParaStrings::GetObject(std::int32_t index) {
  const ParInfo& par = memo_.Model().Paragraphs().GetPtr(index);
  return par.extra ? par.extra->object : 0;
}

void TStyledParaStrings::PutObject(std::int32_t index, intptr_t object) {
  // NeedExtraInfo supplies the extra record, creating it when it is missing.
  NeedExtraInfo(memo_.Model().Paragraphs().GetPtr(index)).object = object;
}

// ---------------------------------------------------------------------------
// Display lines

std::int32_t TStyledLinesStrings::Count() {
  // Counting display lines needs them all formatted.
  FormatPending(memo_.Model());
  const std::int32_t n = memo_.LineCount();
  // An empty last display line is not counted.
  return n > 0 && memo_.GetLine(n - 1).empty() ? n - 1 : n;
}

std::string TStyledLinesStrings::Get(std::int32_t index) { return memo_.GetLine(index); }

void TStyledLinesStrings::Put(std::int32_t index, const std::string& s) {
  if (index < 0 || index >= memo_.LineCount()) return;
  const std::int32_t start = memo_.LineStart(index);
  // Only the line's characters are replaced; its break, if any, stays.
  const std::int32_t length = static_cast<std::int32_t>(memo_.GetLine(index).size());
  memo_.SetSelection(start + length, start);
  memo_.SetSelText(s);
  memo_.ScrollInView();
}

void TStyledLinesStrings::Delete(std::int32_t index) {
  if (index < 0 || index >= memo_.LineCount()) return;
  const std::int32_t start = memo_.LineStart(index);
  // For example, a line at 0 of length 3 whose next line starts at 5 ends its paragraph, so stop
  // becomes 5.
  std::int32_t stop = start + static_cast<std::int32_t>(memo_.GetLine(index).size());
  // A line that ends its paragraph takes the break with it, unless it is the last.
  if (index < memo_.LineCount() - 1 && memo_.LineStart(index + 1) == stop + 2) stop += 2;
  memo_.SetSelection(stop, start);
  memo_.SetSelText({});
  memo_.ScrollInView();
}

std::int32_t TStyledLinesStrings::Add(const std::string& s) {
  AppendParagraph(s);
  // The caret goes to the end so that ScrollInView shows the new line.
  memo_.SetSelStart(memo_.CharCount());
  memo_.ScrollInView();
  return Count() - 1;
}

void TStyledLinesStrings::Insert(std::int32_t index, const std::string& s) {
  const std::int32_t n = memo_.LineCount();
  if (index < 0 || index > n) return;
  // An index equal to the count appends the string after a new break.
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
  if (!par) throw ERangeError("List index out of bounds");
  return *par;
}

// Without a paragraph the count is 0, while the other methods throw.
std::int32_t TLinesList::GetCount() const { return par ? ruz::GetLineCount(*par) : 0; }

LineInfo TLinesList::GetLineInfo(std::int32_t index) const {
  const ParInfo& p = Par();
  if (index < 0 || index >= ruz::GetLineCount(p)) throw ERangeError("List index out of bounds");
  return ruz::GetLineInfo(p, index);
}

void TLinesList::Put(std::int32_t index, const LineInfo& line) {
  ParInfo& p = Par();
  if (index < 0 || index >= ruz::GetLineCount(p)) throw ERangeError("List index out of bounds");
  if (index == 0)
    SetFirstLineInfo(p, line);
  else
    p.extra->lines[static_cast<size_t>(index - 1)] = line;
}

void TLinesList::SetCount(std::int32_t n) {
  ParInfo& p = Par();
  // For example, n = 3 keeps 2 lines in the array. With n of 1 or less and no extra record,
  // nothing is created.
  const size_t extra = static_cast<size_t>(std::max(n - 1, 0));
  if (extra == 0 && !p.extra) return;
  NeedExtraInfo(p).lines.resize(extra);
}

}  // namespace ruz
