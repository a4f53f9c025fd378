#pragma once

// Keyword lists and start-stop keys, and the parse that turns them into the
// paragraphs' highlighter state records. GUI thread only.

#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "controls/memo/FormStream.h"
#include "controls/memo/ParagraphsList.h"
#include "controls/memo/StyledNavigator.h"

namespace ruz {

class TStyledMemoModel;
class TStyledHighlighter;

enum class TsmUpperCase { smuAscii, smuAnsi, smuUserDefined };

// The program-wide routine for smuUserDefined; empty: the ASCII rule. It
// must keep the byte length, since matches are offsets into the text.
void SetUserUpperCase(std::function<std::string(std::string_view)> fn);
// Upper-cases by the rule: smuAscii only a-z; smuAnsi also the Latin-1
// letters (UTF-8, same byte length).
std::string UpperCaseBy(TsmUpperCase type, std::string_view text);

// The no-colour value: drawn in the memo's default colours.
inline constexpr std::int32_t kClNone = 0x1FFFFFFF;

inline constexpr std::uint8_t kKeyCaseSensitive = 0x01;
inline constexpr std::uint8_t kKeyWholeWords = 0x02;

struct TKeyInfoLen {
  std::uint8_t options = 0;
  std::uint8_t style = 0;
  std::int32_t context = 0;
  std::uint16_t cursor = 0;
  std::int32_t colour = kClNone;
  std::int32_t backColour = kClNone;
  std::string keyword;
  std::string matchForm;  // upper-cased unless case sensitive
  std::int32_t length = 0;
  std::array<std::int32_t, 3> further{};  // stored and restored only
};

class TKeywordList {
 public:
  std::int32_t Count() const { return static_cast<std::int32_t>(items_.size()); }
  const std::string& Get(std::int32_t i) const { return At(i).keyword; }
  const TKeyInfoLen& Info(std::int32_t i) const { return At(i); }
  // A keyword by its text alone: no options, no style, context 0 and no colours.
  void Insert(std::int32_t i, const std::string& keyword);
  std::int32_t Add(const std::string& keyword);
  void Delete(std::int32_t i);
  void Clear();
  void Assign(const TKeywordList& other);
  std::int32_t AddKeyword(const std::string& keyword, std::uint8_t options, std::uint8_t style,
                          std::int32_t context, std::uint16_t cursor, std::int32_t colour,
                          std::int32_t backColour);
  // One "keyword=options,style,context,cursor,colour,backcolour" per line.
  void LoadFromStrings(const std::vector<std::string>& lines);
  std::vector<std::string> SaveToStrings() const;
  // The stored property "Strings": a list of the keyword and its nine
  // integers per record. Reading also takes the older form without the
  // further values; a garbled stream raises EReadError and keeps the list.
  void WriteStrings(TFormWriter& writer) const;
  void ReadStrings(TFormReader& reader);
  // The list among other stored properties: its name, then its value.
  void DefineProperties(TFormWriter& writer) const;
  // Reads the value when name is this list's property; false otherwise.
  bool ReadProperty(const std::string& name, TFormReader& reader);

  void BeginUpdate() {
    if (updating_++ == 0) SetUpdateState(true);
  }
  void EndUpdate();
  // The list is prepared whenever an update ends.
  void SetUpdateState(bool updating);

  TsmUpperCase UpperCaseType() const { return upperCase_; }
  void SetUpperCaseType(TsmUpperCase t);
  // Bit 0: all keywords case sensitive; bits 2-3: collected from the options.
  std::uint8_t Flags() const { return flags_; }
  std::int32_t LongestLength() const { return longest_; }
  // Keywords may then also apply inside keyword states.
  bool nesting = false;

 private:
  const TKeyInfoLen& At(std::int32_t i) const;
  void Changed();
  void Prepare();

  std::vector<TKeyInfoLen> items_;
  int updating_ = 0;
  TsmUpperCase upperCase_ = TsmUpperCase::smuAscii;
  std::uint8_t flags_ = 1;
  std::int32_t longest_ = 0;
};

inline constexpr std::uint8_t kKeyEndsAtLineEnd = 0x01;

struct StartStopInfo {
  std::uint8_t options = 0;
  std::uint8_t style = 0;
  std::int32_t context = 0;
  std::uint16_t cursor = 0;
  std::int32_t colour = kClNone;
  std::int32_t backColour = kClNone;
  std::string startForm;
  std::string stopForm;
  std::uint16_t startLength = 0;
  std::uint16_t stopLength = 0;
  std::uint16_t longestStart = 0;
  std::string startKey;
  std::string stopKey;
  std::int32_t value1 = 0;
  std::int32_t value2 = 0;
  std::int32_t kept = 0;  // kept above the flag bits in the stored form
  std::int16_t chain = -1;
  std::uint8_t keyFlags = 0;
  bool checkAfterStart = false;
  bool checkBeforeStart = false;
  bool checkAfterStop = false;
  bool checkBeforeStop = false;
};

class TStartStopKeyList : public TDynArray2<StartStopInfo> {
 public:
  TStartStopKeyList() : TDynArray2<StartStopInfo>(512) {}

  std::int32_t AddStartStopKey(const std::string& startKey, const std::string& stopKey,
                               bool endsAtLineEnd, std::int32_t colour, std::int32_t backColour,
                               std::uint16_t cursor, std::int32_t context, std::uint8_t style,
                               std::uint8_t options);
  void Clear();
  TsmUpperCase UpperCaseType() const { return upperCase_; }
  void SetUpperCaseType(TsmUpperCase t);
  // One "start|stop=options,style,context,cursor,colour,backcolour,flags,v1,v2" per line.
  void LoadFromStrings(const std::vector<std::string>& lines);
  std::vector<std::string> SaveToStrings() const;
  // The stored property "Keys", read also in its older form; a garbled
  // stream raises EReadError and keeps the list.
  void WriteKeys(TFormWriter& writer) const;
  void ReadKeys(TFormReader& reader);
  void DefineProperties(TFormWriter& writer) const;
  bool ReadProperty(const std::string& name, TFormReader& reader);
  // Computes the word-boundary checks against the separators.
  void PrepareKeys(const TCharSet& separators);

  std::uint8_t Flags() const { return flags_; }
  std::int32_t LongestStart() const { return longestStart_; }
  std::int32_t LongestStop() const { return longestStop_; }
  bool Prepared() const { return prepared_; }

 private:
  void Rebuild();

  TsmUpperCase upperCase_ = TsmUpperCase::smuAscii;
  std::uint8_t flags_ = 1;
  std::int32_t longestStart_ = 0;
  std::int32_t longestStop_ = 0;
  bool prepared_ = false;
};

struct THighlightSettings {
  const TKeywordList* keywords = nullptr;
  const TStartStopKeyList* keys = nullptr;
  bool applyKeyWords = true;
  bool applyStartStopKeys = true;
  TCharSet separators;
  // Asked where the lists find nothing; may be null.
  TStyledHighlighter* highlighter = nullptr;
};

// What a highlighter's start and region-end hooks see of the paragraph being
// parsed, and how they answer: the parse works on a paragraph's records
// before they are stored, so the hooks act through this cursor rather than
// on the stored records.
class THighlightCursor {
 public:
  enum class Mode { Start, RegionEnd };
  THighlightCursor(TStyledMemoModel& memo, std::int32_t par, std::string_view text,
                   std::int32_t offset, std::int32_t limit, const DynInfo& state, Mode mode)
      : memo_(memo),
        par_(par),
        text_(text),
        offset_(offset),
        limit_(limit),
        state_(state),
        mode_(mode) {}

  TStyledMemoModel& Memo() const { return memo_; }
  std::int32_t ParIndex() const { return par_; }
  std::string_view Text() const { return text_; }
  // The search runs from Offset up to Limit (offsets in the paragraph).
  std::int32_t Offset() const { return offset_; }
  std::int32_t Limit() const { return limit_; }
  // The state in force at Offset.
  const DynInfo& State() const { return state_; }

  // Start hook: opens a region of the highlighter's own whose key spans
  // [at, keyEnd), ending by Limit; the region's state starts after the key.
  // entry is the stack entry (below 0x8000, or 0xFFFF); look gives the style bits (flags bits 0-5),
  // colours, cursor, context and whether it can collapse (regionFlags).
  // Returns false when refused (outside the window, or no room to nest).
  bool OpenRegion(std::int32_t at, std::int32_t keyEnd, std::uint16_t entry, const DynInfo& look);
  // Region-end hook: the innermost region ends at at (after its end key).
  bool CloseRegion(std::int32_t at);

  // Filled by the calls above.
  bool opened = false;
  bool closed = false;
  std::int32_t keyEnd = 0;
  std::int32_t closeAt = 0;
  DynInfo result;

 private:
  TStyledMemoModel& memo_;
  std::int32_t par_;
  std::string_view text_;
  std::int32_t offset_;
  std::int32_t limit_;
  DynInfo state_;
  Mode mode_;
};

// The state for a region or keyword opened inside outer: one level deeper,
// its collapse level raised when it can collapse. Returns false, setting
// nothing, once 16 entries are open.
bool NestState(const DynInfo& outer, std::uint16_t entry, const DynInfo& look, DynInfo& out);

// The memo's default word separators.
TCharSet DefaultSeparators();

// Parses the paragraphs after the parsed-up-to mark and before the parse
// frontier whose states are not current (the edits'), carrying each
// paragraph's end state into the next and going on while a start state
// changes. Paragraphs whose states changed lose their formatting. keys must
// have been prepared (PrepareKeys).
void ParseEdits(TStyledMemoModel& memo, const THighlightSettings& settings);
// ParseEdits, then moves the parse frontier past paragraph last, parsing in
// order.
void ParseThrough(TStyledMemoModel& memo, const THighlightSettings& settings, std::int32_t last);
// The whole text: ParseThrough its last paragraph.
void ParseStates(TStyledMemoModel& memo, const THighlightSettings& settings);
// Parses paragraphs first .. last whatever their marks, then goes on while
// the next paragraph's start state changes; never at or beyond the parse
// frontier, where the next one parsed only gets its start state.
void ParseRange(TStyledMemoModel& memo, const THighlightSettings& settings, std::int32_t first,
                std::int32_t last);

// Sets state over [from, to): opening gives it bit 7, else the range becomes
// plain; it takes the collapse level in force at from (one more when it can
// collapse) and is never collapsed. The state in force at to is restored
// after the range. The range loses its formatting; with markDirty it is
// also marked for re-formatting.
void ApplyState(TStyledMemoModel& memo, TStyledNavigator& from, TStyledNavigator& to,
                bool markDirty, bool open, const DynInfo& state);

// The state in force at an absolute position (records at it included).
DynInfo StateAtPos(TStyledMemoModel& memo, std::int32_t pos);

// The context of the innermost keyword or region at pos (0 when none) and
// the span of text that keyword or region covers.
struct TContextRange {
  std::int32_t context = 0;
  std::int32_t start = 0;
  std::int32_t stop = 0;
};
TContextRange ContextAt(TStyledMemoModel& memo, std::int32_t pos);

}  // namespace ruz
