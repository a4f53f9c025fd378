/*
 * Holds keyword and start-stop key lists in their text, stream and prepared forms, and parses the
 * state records of paragraphs with them. `ParseRegions` finds start-stop and hook regions from a
 * paragraph's start state. `ApplyKeywords` lays keyword matches over them, and `ParseOne` stores
 * the result while keeping collapsed regions collapsed. `ParseRange` hands each paragraph's end
 * state to the next one's start state until they agree, and `parseFrontier` and `parsedUpTo`
 * record how far parsing has come. `StateAtPos`, `ApplyState` and `ContextAt` read or rewrite the
 * stored records afterwards.
 */
#include "controls/memo/Highlighter.h"

#include <algorithm>
#include <charconv>
#include <memory>
#include <utility>

#include "controls/memo/StyledHighlighter.h"
#include "controls/memo/StyledMemoModel.h"

namespace ruz {

namespace {

std::function<std::string(std::string_view)>& UserUpperCase() {
  // The routine stays empty until `SetUserUpperCase` sets it.
  static std::function<std::string(std::string_view)> fn;
  return fn;
}

std::string AsciiUpper(std::string_view text) {
  std::string out(text);
  // Only a-z change, so every other byte, UTF-8 included, passes unchanged and the length stays
  // the same.
  for (char& c : out)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return out;
}

// Splits "key=1,2,3" at its "=" (a leading "=" is part of the key). Returns
// false for a line without one.
bool SplitKeyLine(const std::string& line, std::string& key, std::string& values) {
  // A leading '=' is skipped in the search, so "==1,2" gives the key "=" and the values "1,2".
  const size_t eq = line.find('=', line.empty() || line[0] != '=' ? 0 : 1);
  if (eq == std::string::npos) return false;
  key = line.substr(0, eq);
  values = line.substr(eq + 1);
  return true;
}

// Reads count integers separated by ","; a missing or malformed one raises.
std::vector<std::int32_t> ReadInts(const std::string& values, size_t count) {
  std::vector<std::int32_t> out;
  size_t at = 0;
  for (size_t i = 0; i < count; ++i) {
    // Each item runs up to the next comma and is trimmed of spaces. A leading '+' is dropped, and
    // `from_chars` must consume the rest. For example, " 12, +3 ,x" with count 3 gives 12 and 3,
    // then raises on "x". Past the last comma an item is empty and raises, so fewer values than
    // count is an error. Values beyond count are ignored.
    const size_t comma = std::min(values.find(',', at), values.size());
    std::string item =
        values.substr(std::min(at, values.size()), comma - std::min(at, values.size()));
    const size_t b = item.find_first_not_of(' ');
    const size_t e = item.find_last_not_of(' ');
    item = b == std::string::npos ? std::string() : item.substr(b, e - b + 1);
    std::int32_t v = 0;
    const char* first = item.data();
    const char* last = item.data() + item.size();
    if (!item.empty() && *first == '+') ++first;
    const auto r = std::from_chars(first, last, v);
    if (item.empty() || r.ec != std::errc() || r.ptr != last)
      throw EConvertError("'" + item + "' is not a valid integer value");
    out.push_back(v);
    at = comma + 1;
  }
  return out;
}

// The six leading values both key lists store, in their stored order:
// options, style, context, cursor, colour, back colour.
template <class Key>
void ReadCommonValues(const std::vector<std::int32_t>& v, Key& k) {
  k.options = static_cast<std::uint8_t>(v[0]);
  k.style = static_cast<std::uint8_t>(v[1]);
  k.context = v[2];
  k.cursor = static_cast<std::uint16_t>(v[3]);
  k.colour = v[4];
  k.backColour = v[5];
}

// The same six values in the stored form; the options carry bit 7 to mark the newer layout.
template <class Key>
void WriteCommonValues(TFormWriter& w, const Key& k) {
  // Options 0x05 is stored as 0x85. The stream readers strip bit 7 again with 0x7F.
  w.WriteInteger(k.options | 0x80);
  w.WriteInteger(k.style);
  w.WriteInteger(k.context);
  w.WriteInteger(k.cursor);
  w.WriteInteger(k.colour);
  w.WriteInteger(k.backColour);
}

// Returns the stored options word as read, bit 7 included.
template <class Key>
std::int32_t ReadCommonValues(TFormReader& r, Key& k) {
  const std::int32_t options = r.ReadInteger();
  std::vector<std::int32_t> v{options};
  // The five values after options are read in the stored order.
  for (int i = 0; i < 5; ++i) v.push_back(r.ReadInteger());
  ReadCommonValues(v, k);
  return options;
}

std::string Join(const std::vector<std::int64_t>& values) {
  std::string out;
  // Each value is followed by a comma, so {1,2} gives "1,2,". `ReadInts` ignores whatever follows
  // the values it wants.
  for (std::int64_t v : values) out += std::to_string(v) + ",";
  return out;
}

}  // namespace

void SetUserUpperCase(std::function<std::string(std::string_view)> fn) {
  UserUpperCase() = std::move(fn);
}

std::string UpperCaseBy(TsmUpperCase type, std::string_view text) {
  switch (type) {
    case TsmUpperCase::smuAscii:
      return AsciiUpper(text);
    case TsmUpperCase::smuAnsi: {
      std::string out = AsciiUpper(text);
      // Latin-1 small letters U+00E0..U+00FE (not U+00F7, the division sign)
      // are C3 A0..C3 BE; their capitals are 0x20 lower in the second byte.
      for (size_t i = 0; i + 1 < out.size(); ++i) {
        // For example, 'é' is C3 A9 and becomes C3 89, 'É'. `++i` steps over the changed byte so
        // that it is not read as the first byte of another pair.
        const auto b = static_cast<unsigned char>(out[i + 1]);
        if (static_cast<unsigned char>(out[i]) == 0xC3 && b >= 0xA0 && b <= 0xBE && b != 0xB7) {
          out[i + 1] = static_cast<char>(b - 0x20);
          ++i;
        }
      }
      return out;
    }
    case TsmUpperCase::smuUserDefined:
      if (UserUpperCase()) {
        std::string out = UserUpperCase()(text);
        // Matches are offsets into the text: a routine that changes the
        // length cannot be used.
        if (out.size() == text.size()) return out;
      }
      return AsciiUpper(text);
  }
  // Reached only for a value outside the enumerators.
  return AsciiUpper(text);
}

// ---------------------------------------------------------------------------
// Keywords

const TKeyInfoLen& TKeywordList::At(std::int32_t i) const {
  if (i < 0 || i >= Count()) throw ERangeError("List index out of bounds");
  return items_[static_cast<size_t>(i)];
}

void TKeywordList::Insert(std::int32_t i, const std::string& keyword) {
  if (i < 0 || i > Count()) throw ERangeError("List index out of bounds");
  TKeyInfoLen k;
  k.keyword = keyword;
  items_.insert(items_.begin() + i, std::move(k));
  Changed();
}

std::int32_t TKeywordList::Add(const std::string& keyword) {
  Insert(Count(), keyword);
  return Count() - 1;
}

void TKeywordList::Delete(std::int32_t i) {
  // Called only for its range check.
  At(i);
  items_.erase(items_.begin() + i);
  Changed();
}

void TKeywordList::Clear() {
  items_.clear();
  Changed();
}

void TKeywordList::Assign(const TKeywordList& other) {
  // Assigning a list to itself returns without a change notice.
  if (&other == this) return;
  items_ = other.items_;
  Changed();
}

// Appends without checks. The further values stay at their defaults.
std::int32_t TKeywordList::AddKeyword(const std::string& keyword, std::uint8_t options,
                                      std::uint8_t style, std::int32_t context,
                                      std::uint16_t cursor, std::int32_t colour,
                                      std::int32_t backColour) {
  TKeyInfoLen k;
  k.keyword = keyword;
  k.options = options;
  k.style = style;
  k.context = context;
  k.cursor = cursor;
  k.colour = colour;
  k.backColour = backColour;
  items_.push_back(std::move(k));
  Changed();
  return Count() - 1;
}

// Lines without '=' are skipped. A bad number raises from `ReadInts` before `items_` is touched.
void TKeywordList::LoadFromStrings(const std::vector<std::string>& lines) {
  // Read everything first: a bad line leaves the list as it was.
  std::vector<TKeyInfoLen> loaded;
  for (const std::string& line : lines) {
    std::string key, values;
    if (!SplitKeyLine(line, key, values)) continue;
    const std::vector<std::int32_t> v = ReadInts(values, 6);
    TKeyInfoLen k;
    k.keyword = key;
    ReadCommonValues(v, k);
    loaded.push_back(std::move(k));
  }
  items_ = std::move(loaded);
  Changed();
}

std::vector<std::string> TKeywordList::SaveToStrings() const {
  std::vector<std::string> out;
  for (const TKeyInfoLen& k : items_)
    out.push_back(k.keyword + "=" +
                  Join({k.options, k.style, k.context, k.cursor, k.colour, k.backColour,
                        k.further[0], k.further[1]}));
  return out;
}

void TKeywordList::EndUpdate() {
  // Calls nest through the counter, and `Prepare` runs when it reaches zero. An `EndUpdate` at
  // zero also prepares.
  if (updating_ > 0) --updating_;
  if (updating_ == 0) SetUpdateState(false);
}

void TKeywordList::SetUpdateState(bool updating) {
  // Only the end of an update does work; starting one does nothing here.
  if (!updating) Prepare();
}

void TKeywordList::WriteStrings(TFormWriter& w) const {
  w.WriteListBegin();
  for (const TKeyInfoLen& k : items_) {
    w.WriteString(k.keyword);
    WriteCommonValues(w, k);
    // The further values follow the six shared ones. Bit 7 in the stored options tells
    // `ReadStrings` that all of them are present.
    for (std::int32_t v : k.further) w.WriteInteger(v);
  }
  w.WriteListEnd();
}

void TKeywordList::DefineProperties(TFormWriter& w) const {
  w.WriteProperty("Strings");
  WriteStrings(w);
}

bool TKeywordList::ReadProperty(const std::string& name, TFormReader& r) {
  if (name != "Strings") return false;
  ReadStrings(r);
  return true;
}

void TKeywordList::ReadStrings(TFormReader& r) {
  std::vector<TKeyInfoLen> loaded;
  r.ReadListBegin();
  while (!r.EndOfList()) {
    TKeyInfoLen k;
    k.keyword = r.ReadString();
    const std::int32_t options = ReadCommonValues(r, k);
    // With bit 7 set, the options lose that bit and every further value is read. Without it, an
    // integer tag can only be an optional further value, since the next item is otherwise a string
    // or the end tag.
    if (options & 0x80) {
      k.options = static_cast<std::uint8_t>(options & 0x7F);
      for (std::int32_t& f : k.further) f = r.ReadInteger();
    } else if (r.NextIsInteger()) {
      // The older form may carry the first two further values.
      k.further[0] = r.ReadInteger();
      k.further[1] = r.ReadInteger();
    }
    loaded.push_back(std::move(k));
  }
  r.ReadListEnd();
  // The list is replaced only after the whole stream list has been read, so an `EReadError` leaves
  // `items_` as it was.
  items_ = std::move(loaded);
  Changed();
}

void TKeywordList::SetUpperCaseType(TsmUpperCase t) {
  upperCase_ = t;
  // This runs even during an update.
  Prepare();
}

void TKeywordList::Changed() {
  if (updating_ == 0) Prepare();
}

void TKeywordList::Prepare() {
  // Bit 0 of `flags_` stays set only while every key is case sensitive. Bits 0x0C collect the
  // matching option bits of all keys. An empty list leaves `flags_` = 1 and `longest_` = 0.
  flags_ = 1;
  longest_ = 0;
  for (TKeyInfoLen& k : items_) {
    k.length = static_cast<std::int32_t>(k.keyword.size());
    longest_ = std::max(longest_, k.length);
    flags_ |= static_cast<std::uint8_t>(k.options & 0x0C);
    if (k.options & kKeyCaseSensitive) {
      // `matchForm` is what `ApplyKeywords` searches for. For keys that ignore case it is
      // upper-cased the same way the paragraph copy is.
      k.matchForm = k.keyword;
    } else {
      k.matchForm = UpperCaseBy(upperCase_, k.keyword);
      flags_ &= static_cast<std::uint8_t>(~1u);
    }
  }
}

// ---------------------------------------------------------------------------
// Start-stop keys

std::int32_t TStartStopKeyList::AddStartStopKey(const std::string& startKey,
                                                const std::string& stopKey, bool endsAtLineEnd,
                                                std::int32_t colour, std::int32_t backColour,
                                                std::uint16_t cursor, std::int32_t context,
                                                std::uint8_t style, std::uint8_t options) {
  // Key lengths are kept as 16-bit `startLength` and `stopLength`, so longer keys are refused.
  if (startKey.size() > 0xFFFF || stopKey.size() > 0xFFFF)
    throw ERangeError("List index out of bounds");
  StartStopInfo k;
  k.startKey = startKey;
  k.stopKey = stopKey;
  k.colour = colour;
  k.backColour = backColour;
  k.cursor = cursor;
  k.context = context;
  k.style = style;
  k.options = options;
  k.keyFlags = endsAtLineEnd ? kKeyEndsAtLineEnd : 0;
  const std::int32_t i = Add(std::move(k));
  Rebuild();
  return i;
}

void TStartStopKeyList::Clear() {
  SetCount(0);
  SetCapacity(0);
  Rebuild();
}

void TStartStopKeyList::SetUpperCaseType(TsmUpperCase t) {
  // Setting the same type again skips the rebuild.
  if (t == upperCase_) return;
  upperCase_ = t;
  Rebuild();
}

void TStartStopKeyList::Rebuild() {
  flags_ = 1;
  // `flags_` is built as in `TKeywordList::Prepare`. A key that ends at line end counts its stop
  // as at least 2 long.
  longestStart_ = longestStop_ = 0;
  for (std::int32_t i = 0; i < Count(); ++i) {
    StartStopInfo& k = At(i);
    const bool cs = (k.options & kKeyCaseSensitive) != 0;
    if (!cs) flags_ &= static_cast<std::uint8_t>(~1u);
    k.startForm = cs ? k.startKey : UpperCaseBy(upperCase_, k.startKey);
    k.stopForm = cs ? k.stopKey : UpperCaseBy(upperCase_, k.stopKey);
    k.startLength = static_cast<std::uint16_t>(k.startForm.size());
    k.stopLength = static_cast<std::uint16_t>(k.stopForm.size());
    longestStart_ = std::max<std::int32_t>(longestStart_, k.startLength);
    longestStop_ = std::max<std::int32_t>(longestStop_, k.stopLength);
    if (k.keyFlags & kKeyEndsAtLineEnd) longestStop_ = std::max(longestStop_, 2);
    flags_ |= static_cast<std::uint8_t>(k.options & 0x0C);
    k.chain = -1;
    for (std::int32_t j = 0; j < i; ++j) {
      const StartStopInfo& e = At(j);
      if (e.options == k.options && e.startForm == k.startForm) {
        k.chain = static_cast<std::int16_t>(j);
        break;
      }
    }
  }
  // The longest start key that begins with each start key.
  for (std::int32_t i = 0; i < Count(); ++i) {
    StartStopInfo& k = At(i);
    // For keys "<" and "<!--", "<" gets `longestStart` 4 and "<!--" keeps its own 4.
    k.longestStart = k.startLength;
    for (std::int32_t j = 0; j < Count(); ++j) {
      const StartStopInfo& e = At(j);
      if (e.startForm.size() > k.startForm.size() &&
          e.startForm.compare(0, k.startForm.size(), k.startForm) == 0)
        k.longestStart = std::max(k.longestStart, e.startLength);
    }
  }
  // The whole-word checks set by `PrepareKeys` are marked out of date.
  prepared_ = false;
}

void TStartStopKeyList::LoadFromStrings(const std::vector<std::string>& lines) {
  std::vector<StartStopInfo> loaded;
  for (const std::string& line : lines) {
    std::string key, values;
    if (!SplitKeyLine(line, key, values)) continue;
    const std::vector<std::int32_t> v = ReadInts(values, 7);
    StartStopInfo k;
    // "begin|end" gives start "begin" and stop "end". Without a bar the stop key is empty.
    const size_t bar = key.find('|');
    k.startKey = bar == std::string::npos ? key : key.substr(0, bar);
    k.stopKey = bar == std::string::npos ? std::string() : key.substr(bar + 1);
    ReadCommonValues(v, k);
    // The seventh value holds the key flags in its low four bits and `kept` above them: 0x35 gives
    // flags 5 and `kept` 3.
    k.keyFlags = static_cast<std::uint8_t>(v[6] & 0x0F);
    k.kept = v[6] >> 4;
    // The two stored values are optional.
    size_t at = 0;
    // Steps past seven commas to the optional eighth and ninth values. In "0,0,0,0,0,0,1,7,9" that
    // leaves "7,9". If they are missing or malformed, `value1` and `value2` keep their defaults.
    for (int c = 0; c < 7 && at != std::string::npos; ++c) {
      at = values.find(',', at);
      if (at != std::string::npos) ++at;
    }
    if (at != std::string::npos && at < values.size()) {
      try {
        const std::vector<std::int32_t> more = ReadInts(values.substr(at), 2);
        k.value1 = more[0];
        k.value2 = more[1];
      } catch (const EConvertError&) {
      }
    }
    // An overlong key is dropped here, while `ReadKeys` raises for one.
    if (k.startKey.size() > 0xFFFF || k.stopKey.size() > 0xFFFF) continue;
    loaded.push_back(std::move(k));
  }
  SetCount(0);
  for (StartStopInfo& k : loaded) Add(std::move(k));
  Rebuild();
}

std::vector<std::string> TStartStopKeyList::SaveToStrings() const {
  std::vector<std::string> out;
  for (std::int32_t i = 0; i < Count(); ++i) {
    const StartStopInfo& k = GetPtr(i);
    out.push_back(k.startKey + "|" + k.stopKey + "=" +
                  Join({k.options, k.style, k.context, k.cursor, k.colour, k.backColour,
                        (std::int64_t{k.kept} << 4) | (k.keyFlags & 0x0F), k.value1, k.value2}));
  }
  return out;
}

void TStartStopKeyList::WriteKeys(TFormWriter& w) const {
  w.WriteListBegin();
  for (std::int32_t i = 0; i < Count(); ++i) {
    const StartStopInfo& k = GetPtr(i);
    w.WriteString(k.startKey);
    w.WriteString(k.stopKey);
    WriteCommonValues(w, k);
    // The line-end flag is also written as a boolean before the combined word, and `ReadKeys`
    // merges both.
    w.WriteBoolean((k.keyFlags & kKeyEndsAtLineEnd) != 0);
    w.WriteInteger(k.value1);
    w.WriteInteger(k.value2);
    // Unsigned: a kept value reaching bit 27 must not overflow the shift.
    w.WriteInteger(
        static_cast<std::int32_t>((static_cast<std::uint32_t>(k.kept) << 4) | (k.keyFlags & 0x0F)));
  }
  w.WriteListEnd();
}

void TStartStopKeyList::DefineProperties(TFormWriter& w) const {
  w.WriteProperty("Keys");
  WriteKeys(w);
}

bool TStartStopKeyList::ReadProperty(const std::string& name, TFormReader& r) {
  if (name != "Keys") return false;
  ReadKeys(r);
  return true;
}

void TStartStopKeyList::ReadKeys(TFormReader& r) {
  std::vector<StartStopInfo> loaded;
  r.ReadListBegin();
  while (!r.EndOfList()) {
    StartStopInfo k;
    k.startKey = r.ReadString();
    k.stopKey = r.ReadString();
    const std::int32_t options = ReadCommonValues(r, k);
    if (options & 0x80) {
      k.options = static_cast<std::uint8_t>(options & 0x7F);
      const bool lineEnd = r.ReadBoolean();
      k.value1 = r.ReadInteger();
      k.value2 = r.ReadInteger();
      const std::int32_t combined = r.ReadInteger();
      // The boolean and the low bits of the combined word are ORed, so the line-end flag survives
      // if either one holds it.
      k.keyFlags = static_cast<std::uint8_t>((combined & 0x0F) | (lineEnd ? kKeyEndsAtLineEnd : 0));
      k.kept = combined >> 4;
    } else {
      // In the older layout the two values are optional, and the line-end boolean comes last.
      if (r.NextIsInteger()) {
        k.value1 = r.ReadInteger();
        k.value2 = r.ReadInteger();
      }
      k.keyFlags = r.ReadBoolean() ? kKeyEndsAtLineEnd : 0;
    }
    if (k.startKey.size() > 0xFFFF || k.stopKey.size() > 0xFFFF) throw EReadError();
    loaded.push_back(std::move(k));
  }
  r.ReadListEnd();
  SetCount(0);
  for (StartStopInfo& k : loaded) Add(std::move(k));
  Rebuild();
}

void TStartStopKeyList::PrepareKeys(const TCharSet& separators) {
  // A whole-word key needs a separator check only on a side whose end character is not itself a
  // separator. A key "end" is checked on both sides. A key starting with '<', a default separator,
  // is not checked before its start.
  auto sep = [&](char c) { return separators.test(static_cast<unsigned char>(c)); };
  for (std::int32_t i = 0; i < Count(); ++i) {
    StartStopInfo& k = At(i);
    const bool whole = (k.options & kKeyWholeWords) != 0;
    k.checkBeforeStart = whole && !k.startKey.empty() && !sep(k.startKey.front());
    k.checkAfterStart = whole && !k.startKey.empty() && !sep(k.startKey.back());
    k.checkBeforeStop = whole && !k.stopKey.empty() && !sep(k.stopKey.front());
    k.checkAfterStop = whole && !k.stopKey.empty() && !sep(k.stopKey.back());
  }
  prepared_ = true;
}

TCharSet DefaultSeparators() { return MakeCharSet("\t\n\r $%&,./:;<=>"); }

// ---------------------------------------------------------------------------
// Parsing

namespace {

// Gives s the style bits, colours, cursor and context of look, inside a region.
void TakeLook(DynInfo& s, const DynInfo& look) {
  // The low six style bits come from look. The region and stack bits are always set.
  s.flags = static_cast<std::uint8_t>((look.flags & 0x3F) | kDynRegion | kDynStackValid);
  s.colour = look.colour;
  s.backColour = look.backColour;
  s.cursor = look.cursor;
  s.context = look.context;
}

}  // namespace

bool NestState(const DynInfo& outer, std::uint16_t entry, const DynInfo& look, DynInfo& out) {
  const bool inside = (outer.flags & kDynRegion) != 0;
  // Outside a region the new state starts fresh at depth 0. Inside one it copies the outer stack
  // and goes one deeper. Depths past 15 are refused, since the stack holds entries 0 to 15. The
  // level counts collapsible regions: outer level 2 with a collapsible look gives 3, capped at
  // 127.
  const int depth = inside ? outer.depth + 1 : 0;
  if (depth > 15) return false;
  out = inside ? outer : DynInfo{};
  out.depth = static_cast<std::int8_t>(depth);
  out.stack[static_cast<size_t>(depth)] = entry;
  TakeLook(out, look);
  out.extra = look.extra;
  const bool can = (look.regionFlags & kRegionCanCollapse) != 0;
  out.regionFlags = can ? kRegionCanCollapse : 0;
  out.level = static_cast<std::int8_t>(std::min(GetRegionLevel(outer) + (can ? 1 : 0), 127));
  return true;
}

bool THighlightCursor::OpenRegion(std::int32_t at, std::int32_t end, std::uint16_t entry,
                                  const DynInfo& look) {
  // A cursor opens at most once, only in Start mode, and only within `offset_`..`limit_`.
  if (mode_ != Mode::Start || opened) return false;
  if (at < offset_ || end < at || end > limit_) return false;
  if ((entry & 0x8000) && entry != 0xFFFF) return false;  // those name start-stop keys
  DynInfo s;
  if (!NestState(state_, entry, look, s)) return false;
  result = s;
  keyEnd = end;
  opened = true;
  return true;
}

bool THighlightCursor::CloseRegion(std::int32_t at) {
  if (mode_ != Mode::RegionEnd || closed) return false;
  // Closing is allowed anywhere from the cursor's offset up to the end of the text, not only up to
  // its limit.
  if (at < offset_ || at > static_cast<std::int32_t>(text_.size())) return false;
  closeAt = at;
  closed = true;
  return true;
}

namespace {

bool SameState(const DynInfo& a, const DynInfo& b) {
  // The top two flag bits must agree. Outside a region nothing else counts. Inside one, the depth,
  // context and stack entries up to the depth must agree.
  if ((a.flags & 0xC0) != (b.flags & 0xC0)) return false;
  if (!(a.flags & kDynRegion)) return true;
  if (a.depth != b.depth || a.context != b.context) return false;
  for (int d = 0; d <= a.depth && d < 16; ++d)
    if (a.stack[static_cast<size_t>(d)] != b.stack[static_cast<size_t>(d)]) return false;
  return true;
}

DynInfo NoState() {
  DynInfo d;
  // Depth -1 marks no region, which `InRegion` rejects even with the region flag set.
  d.depth = -1;
  return d;
}

bool InRegion(const DynInfo& s) { return (s.flags & kDynRegion) != 0 && s.depth >= 0; }

// What a start-stop key or a keyword gives the state it opens.
template <class Key>
DynInfo KeyLook(const Key& k) {
  DynInfo look;
  look.flags = k.style;
  look.colour = k.colour;
  look.backColour = k.backColour;
  look.cursor = k.cursor;
  look.context = k.context;
  return look;
}

DynInfo WordLook(const TKeyInfoLen& k, std::int32_t length) {
  DynInfo look = KeyLook(k);
  // The first field of `extra` holds the keyword length, capped at 0xFFFF.
  look.extra = {static_cast<std::uint16_t>(std::min(length, 0xFFFF)), 0};
  return look;
}

// Segment j of par: 0 its start state, j > 0 its record j - 1.
const DynInfo& Segment(const ParInfo& par, std::int32_t j) {
  return j > 0 ? par.extra->dynInfos[static_cast<size_t>(j - 1)] : GetStartState(par);
}

// The state after the innermost entry of s closes, when it cannot be found
// in the text: rebuilt from the entry below it.
DynInfo DerivedOuter(const TStartStopKeyList* keys, const TKeywordList* words, const DynInfo& s) {
  // One level is dropped. The look of the entry left innermost is taken again from its start-stop
  // key or keyword. For a 0xFFFF entry or an index out of range, the look of s is kept. The level
  // falls by one only when the closed region could collapse.
  if (!InRegion(s) || s.depth <= 0) return NoState();
  DynInfo out = s;
  out.depth = static_cast<std::int8_t>(s.depth - 1);
  const std::uint16_t e = s.stack[static_cast<size_t>(out.depth)];
  if ((e & 0x8000) && e != 0xFFFF && keys && (e & 0x7FFF) < keys->Count())
    TakeLook(out, KeyLook(keys->GetPtr(e & 0x7FFF)));
  else if (!(e & 0x8000) && words && e < words->Count())
    TakeLook(out, KeyLook(words->Info(e)));
  if (s.regionFlags & kRegionCanCollapse)
    out.level = static_cast<std::int8_t>(std::max(s.level - 1, 0));
  return out;
}

// Whether x lies inside the entry at depth d of s (same entries up to d).
bool Inside(const DynInfo& x, const DynInfo& s, int d) {
  if (!InRegion(x) || x.depth < d) return false;
  for (int i = 0; i <= d; ++i)
    if (x.stack[static_cast<size_t>(i)] != s.stack[static_cast<size_t>(i)]) return false;
  return true;
}

// The state that was in force before the innermost region of s opened in an
// earlier paragraph: the last earlier state one level out with the same
// entries below.
DynInfo OuterBefore(TStyledMemoModel& memo, const THighlightSettings& st, std::int32_t p,
                    const DynInfo& s) {
  if (!InRegion(s) || s.depth <= 0) return NoState();
  TParagraphsList& L = memo.Paragraphs();
  const int target = s.depth - 1;
  // Walks back segment by segment, last to first in each earlier paragraph. The first one at the
  // target depth with the same entries is the answer. Reaching a segment outside the innermost
  // entry means the opening state was not found, so it is rebuilt.
  for (std::int32_t q = p - 1; q >= 0; --q) {
    const ParInfo& par = L.GetPtr(q);
    const std::int32_t n = GetDynInfoCount(par);
    for (std::int32_t j = n; j >= 0; --j) {
      const DynInfo& x = Segment(par, j);
      if (Inside(x, s, target) && x.depth == target) return x;
      if (!Inside(x, s, s.depth)) return DerivedOuter(st.keys, st.keywords, s);
    }
  }
  return DerivedOuter(st.keys, st.keywords, s);
}

// The start-stop key whose region is innermost in s, or -1.
std::int32_t InnermostKey(const TStartStopKeyList& keys, const DynInfo& s) {
  // Keywords and hook regions, whose entries lack bit 15 or are 0xFFFF, give -1.
  if (!InRegion(s) || s.depth > 15) return -1;
  const std::uint16_t e = s.stack[static_cast<size_t>(s.depth)];
  if (!(e & 0x8000) || e == 0xFFFF) return -1;
  const std::int32_t k = e & 0x7FFF;
  return k < keys.Count() ? k : -1;
}

struct Matcher {
  std::string_view text;
  std::string_view upper;
  const TCharSet& seps;
  bool IsSep(std::int32_t at) const {
    // Positions before or after the text count as separators, so a paragraph's ends are word
    // boundaries.
    return at < 0 || at >= static_cast<std::int32_t>(text.size()) ||
           seps.test(static_cast<unsigned char>(text[static_cast<size_t>(at)]));
  }
  // The first place from `from` on, before `limit`, where form stands (in
  // the upper-cased text unless cs), with a separator before and after it
  // when asked; -1 when there is none.
  std::int32_t Find(std::int32_t from, std::int32_t limit, const std::string& form, bool cs,
                    bool before, bool after) const {
    if (form.empty()) return -1;
    const std::string_view src = cs ? text : upper;
    // `limit` bounds only where a match starts, so a match starting before it may run past it. The
    // next search starts at at + 1, so overlapping candidates are tried too.
    for (size_t at = src.find(form, static_cast<size_t>(std::max(from, 0)));
         at != std::string_view::npos && static_cast<std::int64_t>(at) < limit;
         at = src.find(form, at + 1)) {
      const auto a = static_cast<std::int32_t>(at);
      if (before && !IsSep(a - 1)) continue;
      if (after && !IsSep(a + static_cast<std::int32_t>(form.size()))) continue;
      return a;
    }
    return -1;
  }
};

using Records = std::vector<DynInfo>;

// Start-stop regions and the highlighter's own regions of one paragraph from
// its start state.
Records ParseRegions(TStyledMemoModel& memo, std::int32_t p, const THighlightSettings& st,
                     const Matcher& mt, const DynInfo& start) {
  Records out;
  const TStartStopKeyList* keys = st.keys;
  // Start-stop keys are used only when they are enabled and the list is not empty. Hooks are asked
  // either way.
  const bool useKeys = keys && st.applyStartStopKeys && keys->Count() > 0;
  TStyledHighlighter* hl = st.highlighter;
  if (!useKeys && !hl) return out;
  const std::int32_t keyCount = keys ? keys->Count() : 0;
  const std::int32_t n = static_cast<std::int32_t>(mt.text.size());
  DynInfo state = start;
  // The states in force before each region opened in this paragraph.
  std::vector<DynInfo> outers;
  // `outers` holds the states pushed as regions opened in this paragraph. When it is empty the
  // region opened earlier, so its outer state is looked up in earlier paragraphs.
  auto pop = [&](const DynInfo& s) {
    if (outers.empty()) return OuterBefore(memo, st, p, s);
    DynInfo o = outers.back();
    outers.pop_back();
    return o;
  };
  auto enter = [&](const DynInfo& s, std::int32_t at) {
    state = s;
    state.offset = at;
    out.push_back(state);
  };
  std::int32_t i = 0;
  // A hook that opens and closes regions without moving on must not keep
  // the parse here for ever.
  std::int32_t lastI = -1;
  int stalled = 0;
  // `i <= n` allows one pass at the paragraph end, where a line-end stop or a hook close can still
  // take effect.
  while (i <= n) {
    if (i == lastI) {
      if (++stalled > 40) break;
    } else {
      lastI = i;
      stalled = 0;
    }
    const std::int32_t k = keys ? InnermostKey(*keys, state) : -1;
    if (k >= 0) {
      const StartStopInfo& key = keys->GetPtr(k);
      const bool cs = (key.options & kKeyCaseSensitive) != 0;
      // With limit n + 1 the stop may start anywhere in the paragraph.
      const std::int32_t found =
          mt.Find(i, n + 1, key.stopForm, cs, key.checkBeforeStop, key.checkAfterStop);
      if (found < 0) {
        // A line-end key closes at the paragraph end. Any other key leaves the region open, so the
        // end state carries it into the next paragraph.
        if (key.keyFlags & kKeyEndsAtLineEnd) enter(pop(state), n);
        break;
      }
      i = found + key.stopLength;
      // A later key chained to this one carries the region on.
      const std::int32_t root = key.chain >= 0 ? key.chain : k;
      std::int32_t next = -1;
      for (std::int32_t j = k + 1; j < keys->Count() && next < 0; ++j)
        if (keys->GetPtr(j).chain == root) next = j;
      const DynInfo outer = pop(state);
      DynInfo chained;
      if (next >= 0 && NestState(outer, static_cast<std::uint16_t>(next | 0x8000),
                                 KeyLook(keys->GetPtr(next)), chained)) {
        outers.push_back(outer);
        enter(chained, i);
      } else {
        enter(outer, i);
      }
      continue;
    }
    const bool inRegion = InRegion(state);
    std::int32_t hookEnd = -1;
    if (inRegion && hl) {
      THighlightCursor c(memo, p, mt.text, i, n, state, THighlightCursor::Mode::RegionEnd);
      // The hook is offered the chance to end the current region, and the place it gives bounds
      // the search for start keys.
      if (hl->RegionEndHook(c, keyCount) && c.closed) hookEnd = c.closeAt;
    }
    // At depth 15 nothing deeper can open, so the `NestState` call below never fails.
    const bool canOpen = !(inRegion && state.depth >= 15);
    const std::int32_t window = hookEnd >= 0 ? hookEnd : n;
    // The earliest start key before the window; at one place the first in
    // the list.
    std::int32_t opened = -1, at = std::max(i, window);
    if (canOpen && useKeys) {
      // After the first hit the limit shrinks to it, so a later key wins only by starting earlier.
      // A tie keeps the earlier key because the comparison is strict.
      for (std::int32_t j = 0; j < keys->Count(); ++j) {
        const StartStopInfo& key = keys->GetPtr(j);
        const std::int32_t f = mt.Find(i, opened >= 0 ? at : window, key.startForm,
                                       (key.options & kKeyCaseSensitive) != 0, key.checkBeforeStart,
                                       key.checkAfterStart);
        if (f >= 0 && (opened < 0 || f < at)) {
          opened = j;
          at = f;
        }
      }
    }
    // The hook may open a region before the first start key too: the
    // earliest start wins, or the hook would never see text that precedes
    // a start key in its paragraph.
    if (canOpen && hl && (opened < 0 || at > i)) {
      THighlightCursor c(memo, p, mt.text, i, opened >= 0 ? at : window, state,
                         THighlightCursor::Mode::Start);
      if (hl->StartHook(c, keyCount) && c.opened) {
        // The state before the hook's region is pushed so that its close can restore it.
        outers.push_back(state);
        i = c.keyEnd;
        enter(c.result, i);
        continue;
      }
    }
    if (opened >= 0) {
      DynInfo s;
      NestState(state, static_cast<std::uint16_t>(opened | 0x8000), KeyLook(keys->GetPtr(opened)),
                s);
      outers.push_back(state);
      i = at + keys->GetPtr(opened).startLength;
      enter(s, i);
      continue;
    }
    // A hook close applies only when no region opens before it.
    if (hookEnd >= 0) {
      i = hookEnd;
      enter(pop(state), i);
      continue;
    }
    // Nothing more opens or closes in this paragraph.
    break;
  }
  return out;
}

const DynInfo& StateAt(const Records& recs, const DynInfo& start, std::int32_t offset) {
  // Records are in offset order, so the last one at or before offset is in force there. Before the
  // first record, start is.
  const DynInfo* s = &start;
  for (const DynInfo& r : recs) {
    if (r.offset > offset) break;
    s = &r;
  }
  return *s;
}

// Adds keyword states over the regions.
Records ApplyKeywords(const THighlightSettings& st, const Matcher& mt, const DynInfo& start,
                      const Records& regions) {
  const TKeywordList* words = st.keywords;
  if (!words || !st.applyKeyWords || words->Count() == 0) return regions;
  const std::int32_t n = static_cast<std::int32_t>(mt.text.size());
  // Where keywords may apply; taken characters are marked off as matches are found.
  std::vector<bool> free(static_cast<size_t>(n));
  for (std::int32_t i = 0; i < n; ++i) {
    const DynInfo& s = StateAt(regions, start, i);
    const bool inKeyword = InRegion(s) && !(s.stack[static_cast<size_t>(s.depth)] & 0x8000);
    free[static_cast<size_t>(i)] =
        !(s.flags & kDynRegion) || s.context == 0 || (words->nesting && inKeyword);
  }
  struct Match {
    std::int32_t at, length, index;
  };
  std::vector<Match> matches;
  for (std::int32_t w = 0; w < words->Count(); ++w) {
    const TKeyInfoLen& k = words->Info(w);
    if (k.context == 0 || k.matchForm.empty()) continue;
    const bool cs = (k.options & kKeyCaseSensitive) != 0;
    const bool whole = (k.options & kKeyWholeWords) != 0;
    const std::int32_t len = static_cast<std::int32_t>(k.matchForm.size());
    // Keywords claim text in list order, so earlier ones win overlaps. For example, with "for"
    // listed before "format" and no whole-word check, "for" takes the first three letters of
    // "format" and "format" then fails.
    for (std::int32_t at = mt.Find(0, n, k.matchForm, cs, whole, whole); at >= 0;) {
      bool ok = true;
      for (std::int32_t c = at; c < at + len && ok; ++c) ok = free[static_cast<size_t>(c)];
      if (!ok) {
        at = mt.Find(at + 1, n, k.matchForm, cs, whole, whole);
        continue;
      }
      for (std::int32_t c = at; c < at + len; ++c) free[static_cast<size_t>(c)] = false;
      matches.push_back({at, len, w});
      at = mt.Find(at + len, n, k.matchForm, cs, whole, whole);
    }
  }
  if (matches.empty()) return regions;
  std::sort(matches.begin(), matches.end(),
            [](const Match& a, const Match& b) { return a.at < b.at; });
  Records out;
  size_t r = 0;
  for (const Match& m : matches) {
    while (r < regions.size() && regions[r].offset < m.at) out.push_back(regions[r++]);
    const DynInfo outer = StateAt(regions, start, m.at);
    const std::int32_t end = m.at + m.length;
    while (r < regions.size() && regions[r].offset < end) ++r;  // covered by the keyword
    DynInfo s;
    if (NestState(outer, static_cast<std::uint16_t>(m.index),
                  WordLook(words->Info(m.index), m.length), s)) {
      s.offset = m.at;
      out.push_back(s);
    }
    // Unless a region record starts exactly where the keyword ends, the state in force there is
    // restored with a record of its own.
    if (r >= regions.size() || regions[r].offset != end) {
      DynInfo back = StateAt(regions, start, end);
      back.offset = end;
      out.push_back(back);
    }
  }
  while (r < regions.size()) out.push_back(regions[r++]);
  return out;
}

// The same keyword or region, wherever it now starts.
bool SameRegion(const DynInfo& a, const DynInfo& b) {
  return InRegion(a) && a.depth == b.depth && Inside(b, a, a.depth);
}

// Opens the collapsed region whose state starts at pos.
void ExpandAt(TStyledMemoModel& memo, std::int32_t pos) {
  TStyledNavigator nav(&memo);
  nav.SetPos(pos);
  nav.SkipStatesHere();
  nav.ExpandRegion();
}

// Parses one paragraph; returns its end state.
DynInfo ParseOne(TStyledMemoModel& memo, const THighlightSettings& st, std::int32_t p) {
  TParagraphsList& L = memo.Paragraphs();
  ParInfo& par = L.GetPtr(p);
  DynInfo start = GetStartState(par);
  // A start state without the region flag counts as no region.
  if (!(start.flags & kDynRegion)) start = NoState();
  const std::string_view text = par.View();
  TsmUpperCase type = TsmUpperCase::smuAscii;
  // Key matching upper-cases by the key list's type, or ASCII when there are no keys.
  if (st.keys) type = st.keys->UpperCaseType();
  const std::string upperKeys = UpperCaseBy(type, text);
  const Matcher keyMatch{text, upperKeys, st.separators};
  const Records regions = ParseRegions(memo, p, st, keyMatch, start);
  Records all = regions;
  // Called once per paragraph, after regions are parsed and before keywords are matched.
  if (st.highlighter) st.highlighter->KeywordHook(memo, p, st.keywords ? st.keywords->Count() : 0);
  if (st.keywords) {
    // One upper-case copy serves both lists when they upper-case alike.
    const TsmUpperCase wordType = st.keywords->UpperCaseType();
    const std::string upperWords = wordType == type ? std::string() : UpperCaseBy(wordType, text);
    const Matcher wordMatch{text, wordType == type ? upperKeys : upperWords, st.separators};
    all = ApplyKeywords(st, wordMatch, start, regions);
  }
  // Copied, since the new records may be moved into `dynInfos` below.
  const Records old = par.extra ? par.extra->dynInfos : Records{};
  // A collapsed region that is still there stays collapsed; one that is
  // gone is opened first, so that no paragraph stays hidden for it.
  // Old and new records are matched in order, so that typing before a
  // collapsed region in its first paragraph keeps it collapsed.
  std::vector<std::int32_t> lost;
  std::vector<bool> taken(all.size());
  size_t from = 0;
  for (const DynInfo& o : old) {
    if (!InRegion(o) || !(o.regionFlags & kRegionCollapsed)) continue;
    bool kept = false;
    // `from` moves forward, so each old collapsed region can match only a new record after the one
    // the previous region matched.
    for (size_t j = from; j < all.size() && !kept; ++j)
      if (!taken[j] && SameRegion(o, all[j])) {
        all[j].regionFlags |= kRegionCollapsed;
        taken[j] = kept = true;
        from = j + 1;
      }
    if (!kept) lost.push_back(o.offset);
  }
  // Each lost region is found by its old offset and expanded.
  for (std::int32_t off : lost) ExpandAt(memo, par.start + off);
  if (all != old) {
    // No extra record is created for a paragraph that had none and still has no records.
    if (!all.empty() || par.extra) NeedExtraInfo(par).dynInfos = std::move(all);
    // Only changed records clear the formatted flag. Unchanged ones keep the paragraph's
    // formatting.
    par.flags &= static_cast<std::uint8_t>(~kParFormatted);
    L.MarkPending(p);
  }
  par.flags |= kParStatesParsed;
  const Records& now = par.extra ? par.extra->dynInfos : Records{};
  // The end state is the last record, or the start state when there are none.
  return now.empty() ? start : now.back();
}

void InvalidateNavigators(TStyledMemoModel& memo) {
  for (TStyledNavigator* nav : memo.Navigators()) nav->Invalidate();
}

}  // namespace

void ParseRange(TStyledMemoModel& memo, const THighlightSettings& settings, std::int32_t first,
                std::int32_t last) {
  TParagraphsList& L = memo.Paragraphs();
  first = std::max(first, 0);
  last = std::min(last, L.Count() - 1);
  std::int32_t p = first;
  // Parsing never passes `parseFrontier`. Paragraphs from there on are left to `ParseThrough`.
  while (p < L.Count() && p < L.parseFrontier) {
    const DynInfo end = ParseOne(memo, settings, p);
    L.parsedUpTo = std::max(L.parsedUpTo, p);
    if (p + 1 >= L.Count()) break;
    const DynInfo stored = GetStartState(L.GetPtr(p + 1));
    // Non-region states are all treated as `NoState`, so only region states are compared in full.
    const bool differs = !SameState(end.flags & kDynRegion ? end : NoState(),
                                    stored.flags & kDynRegion ? stored : NoState());
    if (differs) {
      // A collapsed region starting the next paragraph is expanded before its start state is
      // replaced.
      if (InRegion(stored) && (stored.regionFlags & kRegionCollapsed))
        ExpandAt(memo, L.GetPtr(p + 1).start);
      ParInfo& next = L.GetPtr(p + 1);
      SetStartState(next, std::make_shared<DynInfo>(end), false);
      // The stored copy gets offset 0, since a start state applies from the paragraph start.
      if (next.extra && next.extra->startState) next.extra->startState->offset = 0;
      next.flags &=
          static_cast<std::uint8_t>(~(kParFormatted | kParStatesParsed | kParKeywordsParsed));
      // Its lines start in another state now, also when its own records
      // stay as they were.
      L.MarkPending(p + 1);
      // Once the change has spread `kParseAtOnce` paragraphs past last, the rest is left: the
      // frontier moves back to p + 1, and later `ParseThrough` calls continue from there.
      if (p - last >= TParagraphsList::kParseAtOnce && p + 1 < L.parseFrontier) {
        // The rest in the background, as after a load.
        L.parseFrontier = p + 1;
        L.parsedUpTo = std::min(L.parsedUpTo, p);
        break;
      }
    }
    // Past last, the loop goes on only while each end state changes the next start state.
    if (p >= last && !differs) break;
    ++p;
  }
  InvalidateNavigators(memo);
}

void ParseEdits(TStyledMemoModel& memo, const THighlightSettings& settings) {
  TParagraphsList& L = memo.Paragraphs();
  const std::int32_t end = std::min(L.parseFrontier, L.Count());
  // Only paragraphs below the frontier that lost their parsed mark are parsed again, each with its
  // changes carried on.
  for (std::int32_t p = std::max(L.parsedUpTo + 1, 0); p < end; ++p)
    if (!(L.GetPtr(p).flags & kParStatesParsed)) ParseRange(memo, settings, p, p);
  L.parsedUpTo = std::max(L.parsedUpTo, end - 1);
}

void ParseThrough(TStyledMemoModel& memo, const THighlightSettings& settings, std::int32_t last) {
  TParagraphsList& L = memo.Paragraphs();
  last = std::min(last, L.Count() - 1);
  // Below the frontier first: the paragraph it takes next starts in the
  // state they end in.
  if (L.parseFrontier <= last) ParseEdits(memo, settings);
  while (L.parseFrontier <= last) {
    // A paragraph still marked parsed starts in the state its predecessor
    // ends in: parsing that one would have cleared the mark otherwise.
    const std::int32_t q = L.parseFrontier++;
    if (!(L.GetPtr(q).flags & kParStatesParsed)) ParseRange(memo, settings, q, q);
  }
}

void ParseStates(TStyledMemoModel& memo, const THighlightSettings& settings) {
  ParseEdits(memo, settings);
  // Edits below the frontier first, then everything up to the last paragraph.
  ParseThrough(memo, settings, memo.Paragraphs().Count() - 1);
}

namespace {

// Where pos lies: its paragraph and the offset in it.
std::pair<std::int32_t, std::int32_t> Locate(TStyledMemoModel& memo, std::int32_t pos) {
  // A navigator maps the text position to a paragraph and an offset within it.
  TStyledNavigator nav(&memo);
  nav.SetPos(pos);
  return {nav.GetParIndex(), nav.GetParOffset()};
}

// The state in force at offset of par, records at the offset included.
const DynInfo& StateInPar(const ParInfo& par, std::int32_t offset) {
  const DynInfo* s = &GetStartState(par);
  // A record exactly at offset counts as in force there.
  for (std::int32_t j = 0; j < GetDynInfoCount(par); ++j) {
    const DynInfo& r = par.extra->dynInfos[static_cast<size_t>(j)];
    if (r.offset > offset) break;
    s = &r;
  }
  return *s;
}

void InsertRecord(ParInfo& par, DynInfo rec, std::int32_t offset) {
  rec.offset = offset;
  std::vector<DynInfo>& v = NeedExtraInfo(par).dynInfos;
  // `upper_bound` puts the new record after any others at the same offset.
  auto it = std::upper_bound(v.begin(), v.end(), offset,
                             [](std::int32_t o, const DynInfo& d) { return o < d.offset; });
  v.insert(it, rec);
}

}  // namespace

DynInfo StateAtPos(TStyledMemoModel& memo, std::int32_t pos) {
  // With no paragraphs the default state is returned.
  if (memo.Paragraphs().Count() == 0) return DefaultDynInfo();
  const auto [p, off] = Locate(memo, pos);
  return StateInPar(memo.Paragraphs().GetPtr(p), off);
}

void ApplyState(TStyledMemoModel& memo, TStyledNavigator& from, TStyledNavigator& to,
                bool markDirty, bool open, const DynInfo& state) {
  TParagraphsList& L = memo.Paragraphs();
  if (L.Count() == 0) return;
  // The ends may come in either order, and both are clamped to the text.
  const std::int32_t a = std::clamp(std::min(from.GetPos(), to.GetPos()), 0, L.totalLength);
  const std::int32_t b = std::clamp(std::max(from.GetPos(), to.GetPos()), 0, L.totalLength);
  const std::pair<std::int32_t, std::int32_t> at = Locate(memo, a), atEnd = Locate(memo, b);
  const std::int32_t pa = at.first, oa = at.second, pb = atEnd.first, ob = atEnd.second;
  // Both states are taken before any record in the range is removed.
  const DynInfo before = StateInPar(L.GetPtr(pa), oa);
  const DynInfo after = StateInPar(L.GetPtr(pb), ob);

  DynInfo s = state;
  const bool can = (s.regionFlags & kRegionCanCollapse) != 0;
  // The level follows the state in force before a. Without `open` every flag is cleared, and a new
  // state never starts collapsed.
  s.level = static_cast<std::int8_t>(std::min(GetRegionLevel(before) + (can ? 1 : 0), 127));
  s.flags = open ? static_cast<std::uint8_t>(s.flags | kDynRegion) : 0;
  s.regionFlags &= static_cast<std::uint8_t>(~kRegionCollapsed);

  bool endHasRecord = false;
  for (std::int32_t p = pa; p <= pb; ++p) {
    ParInfo& par = L.GetPtr(p);
    par.flags &= static_cast<std::uint8_t>(~kParFormatted);
    if (!par.extra) continue;
    std::vector<DynInfo>& v = par.extra->dynInfos;
    // Records from a up to but not including b are removed: in the first paragraph those at or
    // past oa, in the last those before ob, in between all of them.
    v.erase(std::remove_if(v.begin(), v.end(),
                           [&](const DynInfo& d) {
                             return (p > pa || d.offset >= oa) && (p < pb || d.offset < ob);
                           }),
            v.end());
    if (p == pb)
      for (const DynInfo& d : v) endHasRecord |= d.offset == ob;
  }
  // A record at a is needed when opening, or to close a region in force before a.
  if (open || (before.flags & kDynRegion)) InsertRecord(L.GetPtr(pa), s, oa);
  if (pb > pa) {
    // The paragraphs after the first share one start state with offset 0.
    auto shared = std::make_shared<DynInfo>(s);
    shared->offset = 0;
    for (std::int32_t p = pa + 1; p <= pb; ++p) SetStartState(L.GetPtr(p), shared, false);
  }
  // The state that followed b is restored at b, unless b is the text end or a record already sits
  // there.
  if (b < L.totalLength && !endHasRecord && ((after.flags & kDynRegion) || open))
    InsertRecord(L.GetPtr(pb), after, ob);
  // `formatTo` < 0 means no format range is pending; otherwise the range only widens.
  if (L.formatTo < 0) {
    L.formatFrom = pa;
    L.formatTo = pb;
  } else {
    L.formatFrom = std::min(L.formatFrom, pa);
    L.formatTo = std::max(L.formatTo, pb);
  }
  if (markDirty) L.MarkDirty(pa, 0, pb);
  InvalidateNavigators(memo);
}

TContextRange ContextAt(TStyledMemoModel& memo, std::int32_t pos) {
  TContextRange r;
  r.start = r.stop = pos;
  TParagraphsList& L = memo.Paragraphs();
  if (L.Count() == 0) return r;
  const auto [p0, off] = Locate(memo, pos);
  const ParInfo& par0 = L.GetPtr(p0);
  // The segment in force: 0 the start state, j the record j - 1.
  std::int32_t j0 = 0;
  // `j0` is 1 plus the index of the last record at or before off, or 0 for the start state.
  for (std::int32_t j = 0; j < GetDynInfoCount(par0); ++j)
    if (par0.extra->dynInfos[static_cast<size_t>(j)].offset <= off) j0 = j + 1;
  auto seg = [&](std::int32_t p, std::int32_t j) -> const DynInfo& {
    return Segment(L.GetPtr(p), j);
  };
  auto segStart = [&](std::int32_t p, std::int32_t j) {
    return L.GetPtr(p).start + (j > 0 ? seg(p, j).offset : 0);
  };
  const DynInfo s = seg(p0, j0);
  // Outside any region, or in one of context 0, the range is empty at pos.
  if (!InRegion(s) || s.context == 0) return r;
  const int d = s.depth;
  r.context = s.context;
  // Back to the first segment of the entry, then on to the first one after it.
  std::int32_t p = p0, j = j0;
  for (;;) {
    std::int32_t pp = p, jj = j - 1;
    // Going back from segment 0 moves to the last segment of the previous paragraph, and the walk
    // stops at the text start.
    if (jj < 0) {
      if (--pp < 0) break;
      jj = GetDynInfoCount(L.GetPtr(pp));
    }
    if (!Inside(seg(pp, jj), s, d)) break;
    p = pp;
    j = jj;
  }
  r.start = segStart(p, j);
  p = p0;
  j = j0;
  // If the entry runs to the end of the text, stop stays at the total length.
  r.stop = L.totalLength;
  for (;;) {
    std::int32_t pp = p, jj = j + 1;
    // Going past the last segment moves to the next paragraph's start state.
    if (jj > GetDynInfoCount(L.GetPtr(pp))) {
      if (++pp >= L.Count()) break;
      jj = 0;
    }
    if (!Inside(seg(pp, jj), s, d)) {
      r.stop = segStart(pp, jj);
      break;
    }
    p = pp;
    j = jj;
  }
  return r;
}

}  // namespace ruz
