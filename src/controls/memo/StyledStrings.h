#pragma once

// String-list views of a memo's text: one string per paragraph, or one per
// display line as shown. They hold no text: reads ask the memo, changes go
// through its selection and SetSelText. GUI thread only.

#include <cstdint>
#include <istream>
#include <ostream>
#include <string>
#include <vector>

#include "controls/memo/FormStream.h"
#include "controls/memo/MemoSupport.h"
#include "controls/memo/ParagraphsList.h"

namespace ruz {

class TStyledMemoCore;

class TStyledMemoStrings {
 public:
  explicit TStyledMemoStrings(TStyledMemoCore& memo) : memo_(memo) {}
  virtual ~TStyledMemoStrings() = default;
  TStyledMemoStrings(const TStyledMemoStrings&) = delete;
  TStyledMemoStrings& operator=(const TStyledMemoStrings&) = delete;

  virtual std::int32_t Count() = 0;
  virtual std::string Get(std::int32_t index) = 0;
  virtual void Put(std::int32_t index, const std::string& s) = 0;
  // Returns the index of the new string.
  virtual std::int32_t Add(const std::string& s) = 0;
  virtual void Insert(std::int32_t index, const std::string& s) = 0;
  virtual void Delete(std::int32_t index) = 0;

  // The whole text, breaks as CR LF.
  std::string GetTextStr();
  void SetTextStr(const std::string& text);
  void BeginUpdate();
  void EndUpdate();
  void Clear();
  void LoadFromStream(std::istream& stream);
  void SaveToStream(std::ostream& stream);
  // Another memo's text, through a stream.
  void Assign(TStyledMemoStrings& source);
  // Plain strings, through a stream with lineBreak after each; the memo's
  // LineBreak becomes the kind the load met.
  void Assign(const std::vector<std::string>& source, TParBreak lineBreak = TParBreak::pbCRLF);

  // The stored property "Strings", written only while the memo holds any
  // text: one string per paragraph (a text that ends with a break has no
  // empty last one). Reading replaces the text by the strings, each as a
  // paragraph followed by a break; a garbled stream raises EReadError and
  // leaves the text as it was.
  void DefineProperties(TFormWriter& writer);
  // Reads the value when name is "Strings"; false otherwise.
  bool ReadProperty(const std::string& name, TFormReader& reader);

  // UTF-16 forms of Get, Put and Insert (the text itself is UTF-8; a
  // sequence that does not convert becomes U+FFFD).
  std::u16string GetWide(std::int32_t index);
  void PutWide(std::int32_t index, std::u16string_view s);
  void InsertWide(std::int32_t index, std::u16string_view s);

 protected:
  // Appends s as a paragraph: the empty last paragraph of a text that ends
  // with a break becomes s followed by a break; else s follows a new break.
  void AppendParagraph(const std::string& s);

  TStyledMemoCore& memo_;
};

class TStyledParaStrings final : public TStyledMemoStrings {
 public:
  using TStyledMemoStrings::TStyledMemoStrings;
  // A text ending with a break has no extra empty string.
  std::int32_t Count() override;
  std::string Get(std::int32_t index) override;
  void Put(std::int32_t index, const std::string& s) override;
  std::int32_t Add(const std::string& s) override;
  void Insert(std::int32_t index, const std::string& s) override;
  void Delete(std::int32_t index) override;
  // The paragraph's object field; 0 without one.
  intptr_t GetObject(std::int32_t index);
  void PutObject(std::int32_t index, intptr_t object);
};

class TStyledLinesStrings final : public TStyledMemoStrings {
 public:
  using TStyledMemoStrings::TStyledMemoStrings;
  std::int32_t Count() override;
  std::string Get(std::int32_t index) override;
  // Put, Delete and Insert ignore an index beyond the display lines.
  void Put(std::int32_t index, const std::string& s) override;
  std::int32_t Add(const std::string& s) override;
  void Insert(std::int32_t index, const std::string& s) override;
  void Delete(std::int32_t index) override;
};

// A paragraph's display lines as a list.
class TLinesList {
 public:
  ParInfo* par = nullptr;

  std::int32_t GetCount() const;
  LineInfo GetLineInfo(std::int32_t index) const;
  void Get(std::int32_t index, LineInfo& out) const { out = GetLineInfo(index); }
  void Put(std::int32_t index, const LineInfo& line);
  // n lines: line 0 plus n - 1 in the line array.
  void SetCount(std::int32_t n);

 private:
  ParInfo& Par() const;
};

}  // namespace ruz
