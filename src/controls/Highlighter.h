#pragma once

// Keyword lists and start-stop keys, and the parse that turns them into the
// paragraphs' highlighter state records. GUI thread only.

#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "controls/ParagraphsList.h"
#include "controls/StyledNavigator.h"

namespace ruz {

class TStyledMemoModel;

enum class TsmUpperCase { smuAscii, smuAnsi, smuUserDefined };

// The program-wide routine for smuUserDefined; empty: the ASCII rule. It
// must keep the byte length, since matches are offsets into the text.
void SetUserUpperCase(std::function<std::string(std::string_view)> fn);
// Upper-cases by the rule: smuAscii only a-z; smuAnsi also the Latin-1
// letters (UTF-8, same byte length).
std::string UpperCaseBy(TsmUpperCase type, std::string_view text);

// The no-colour value: drawn in the memo's default colours.
inline constexpr int32_t kClNone = 0x1FFFFFFF;

inline constexpr uint8_t kKeyCaseSensitive = 0x01;
inline constexpr uint8_t kKeyWholeWords = 0x02;

struct TKeyInfoLen {
  uint8_t options = 0;
  uint8_t style = 0;
  int32_t context = 0;
  uint16_t cursor = 0;
  int32_t colour = kClNone;
  int32_t backColour = kClNone;
  std::string keyword;
  std::string matchForm;  // upper-cased unless case sensitive
  int32_t length = 0;
  std::array<int32_t, 3> further{};  // stored and restored only
};

class TKeywordList {
 public:
  int32_t Count() const { return static_cast<int32_t>(items_.size()); }
  const std::string& Get(int32_t i) const { return At(i).keyword; }
  const TKeyInfoLen& Info(int32_t i) const { return At(i); }
  // A keyword by its text alone: no options, no style, context 0 and no colours.
  void Insert(int32_t i, const std::string& keyword);
  int32_t Add(const std::string& keyword);
  void Delete(int32_t i);
  void Clear();
  void Assign(const TKeywordList& other);
  int32_t AddKeyword(const std::string& keyword, uint8_t options, uint8_t style, int32_t context,
                     uint16_t cursor, int32_t colour, int32_t backColour);
  // One "keyword=options,style,context,cursor,colour,backcolour" per line.
  void LoadFromStrings(const std::vector<std::string>& lines);
  std::vector<std::string> SaveToStrings() const;

  void BeginUpdate() { ++updating_; }
  void EndUpdate();

  TsmUpperCase UpperCaseType() const { return upperCase_; }
  void SetUpperCaseType(TsmUpperCase t);
  // Bit 0: all keywords case sensitive; bits 2-3: collected from the options.
  uint8_t Flags() const { return flags_; }
  int32_t LongestLength() const { return longest_; }
  // Keywords may then also apply inside keyword states.
  bool nesting = false;

 private:
  const TKeyInfoLen& At(int32_t i) const;
  void Changed();
  void Prepare();

  std::vector<TKeyInfoLen> items_;
  int updating_ = 0;
  TsmUpperCase upperCase_ = TsmUpperCase::smuAscii;
  uint8_t flags_ = 1;
  int32_t longest_ = 0;
};

inline constexpr uint8_t kKeyEndsAtLineEnd = 0x01;

struct StartStopInfo {
  uint8_t options = 0;
  uint8_t style = 0;
  int32_t context = 0;
  uint16_t cursor = 0;
  int32_t colour = kClNone;
  int32_t backColour = kClNone;
  std::string startForm;
  std::string stopForm;
  uint16_t startLength = 0;
  uint16_t stopLength = 0;
  uint16_t longestStart = 0;
  std::string startKey;
  std::string stopKey;
  int32_t value1 = 0;
  int32_t value2 = 0;
  int32_t kept = 0;  // kept above the flag bits in the stored form
  int16_t chain = -1;
  uint8_t keyFlags = 0;
  bool checkAfterStart = false;
  bool checkBeforeStart = false;
  bool checkAfterStop = false;
  bool checkBeforeStop = false;
};

class TStartStopKeyList : public TDynArray2<StartStopInfo> {
 public:
  TStartStopKeyList() : TDynArray2<StartStopInfo>(512) {}

  int32_t AddStartStopKey(const std::string& startKey, const std::string& stopKey,
                          bool endsAtLineEnd, int32_t colour, int32_t backColour, uint16_t cursor,
                          int32_t context, uint8_t style, uint8_t options);
  void Clear();
  TsmUpperCase UpperCaseType() const { return upperCase_; }
  void SetUpperCaseType(TsmUpperCase t);
  // One "start|stop=options,style,context,cursor,colour,backcolour,flags,v1,v2" per line.
  void LoadFromStrings(const std::vector<std::string>& lines);
  std::vector<std::string> SaveToStrings() const;
  // Computes the word-boundary checks against the separators.
  void PrepareKeys(const TCharSet& separators);

  uint8_t Flags() const { return flags_; }
  int32_t LongestStart() const { return longestStart_; }
  int32_t LongestStop() const { return longestStop_; }
  bool Prepared() const { return prepared_; }

 private:
  void Rebuild();

  TsmUpperCase upperCase_ = TsmUpperCase::smuAscii;
  uint8_t flags_ = 1;
  int32_t longestStart_ = 0;
  int32_t longestStop_ = 0;
  bool prepared_ = false;
};

struct THighlightSettings {
  const TKeywordList* keywords = nullptr;
  const TStartStopKeyList* keys = nullptr;
  bool applyKeyWords = true;
  bool applyStartStopKeys = true;
  TCharSet separators;
};

// The memo's default word separators.
TCharSet DefaultSeparators();

// Parses the paragraphs after the parsed-up-to mark whose states are not
// current, carrying each paragraph's end state into the next and going on
// while a start state changes. Paragraphs whose states changed lose their
// formatting. keys must have been prepared (PrepareKeys).
void ParseStates(TStyledMemoModel& memo, const THighlightSettings& settings);
// Parses paragraphs first .. last whatever their marks, then goes on while
// the next paragraph's start state changes.
void ParseRange(TStyledMemoModel& memo, const THighlightSettings& settings, int32_t first,
                int32_t last);

}  // namespace ruz
