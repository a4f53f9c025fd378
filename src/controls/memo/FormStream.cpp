/*
 * Writes and reads a tagged byte stream. The writer appends each item to `bytes_`, and the reader
 * walks the same bytes with the cursor `at_`, checking each tag and raising `EReadError` on a
 * wrong tag or short data. Integers and counts are four bytes, least significant first. Names and
 * strings are a tag, a count and the bytes, a boolean is its tag alone, and a list sits between a
 * list tag and an end tag. A reader has to ask for items in the order they were written, and
 * `SkipValue` steps over a value it does not know.
 */
#include "controls/memo/FormStream.h"

namespace ruz {

namespace {

// These byte values are what gets stored, so changing one makes earlier streams unreadable.
enum : std::uint8_t {
  kTagEnd = 0,
  kTagList = 1,
  kTagInt = 2,
  kTagString = 3,
  kTagFalse = 4,
  kTagTrue = 5,
  kTagName = 6
};

// Nesting deeper than this is not a stored property: refuse it rather than
// recurse without bound on garbage.
constexpr int kMaxListDepth = 64;

}  // namespace

void TFormWriter::Put32(std::uint32_t v) {
  // 0x01020304 is stored as 04 03 02 01.
  for (int i = 0; i < 4; ++i) bytes_.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

void TFormWriter::PutCounted(std::uint8_t tag, const std::string& s) {
  bytes_.push_back(tag);
  Put32(static_cast<std::uint32_t>(s.size()));
  bytes_.insert(bytes_.end(), s.begin(), s.end());
}

void TFormWriter::WriteProperty(const std::string& name) { PutCounted(kTagName, name); }

void TFormWriter::WriteString(const std::string& s) { PutCounted(kTagString, s); }

void TFormWriter::WriteInteger(std::int32_t v) {
  bytes_.push_back(kTagInt);
  Put32(static_cast<std::uint32_t>(v));
}

void TFormWriter::WriteBoolean(bool v) { bytes_.push_back(v ? kTagTrue : kTagFalse); }
void TFormWriter::WriteListBegin() { bytes_.push_back(kTagList); }
void TFormWriter::WriteListEnd() { bytes_.push_back(kTagEnd); }

std::uint8_t TFormReader::Tag() const {
  if (at_ >= bytes_.size()) throw EReadError();
  return bytes_[at_];
}

std::uint32_t TFormReader::Get32() {
  // `at_` never passes `size()`, so subtracting cannot wrap. A stream with three bytes left raises
  // here.
  if (bytes_.size() - at_ < 4) throw EReadError();
  std::uint32_t v = 0;
  for (int i = 0; i < 4; ++i) v |= std::uint32_t{bytes_[at_ + static_cast<size_t>(i)]} << (8 * i);
  at_ += 4;
  return v;
}

std::string TFormReader::ReadCounted(std::uint8_t tag) {
  if (Tag() != tag) throw EReadError();
  ++at_;
  const std::uint32_t n = Get32();
  // The count is checked against what remains, so a garbled huge count raises rather than reading
  // past the end.
  if (bytes_.size() - at_ < n) throw EReadError();
  std::string s(bytes_.begin() + static_cast<std::ptrdiff_t>(at_),
                bytes_.begin() + static_cast<std::ptrdiff_t>(at_ + n));
  at_ += n;
  return s;
}

std::string TFormReader::ReadProperty() { return ReadCounted(kTagName); }

std::string TFormReader::ReadString() { return ReadCounted(kTagString); }

std::int32_t TFormReader::ReadInteger() {
  if (Tag() != kTagInt) throw EReadError();
  ++at_;
  return static_cast<std::int32_t>(Get32());
}

bool TFormReader::ReadBoolean() {
  const std::uint8_t t = Tag();
  if (t != kTagTrue && t != kTagFalse) throw EReadError();
  ++at_;
  return t == kTagTrue;
}

void TFormReader::ReadListBegin() {
  if (Tag() != kTagList) throw EReadError();
  ++at_;
}

void TFormReader::ReadListEnd() {
  if (Tag() != kTagEnd) throw EReadError();
  ++at_;
}

// At the end of the bytes this raises through `Tag`, so a truncated list stops the loop that reads
// it.
bool TFormReader::EndOfList() const { return Tag() == kTagEnd; }

// Unlike the checks above, this returns false at the end of the bytes instead of raising.
bool TFormReader::NextIsInteger() const { return at_ < bytes_.size() && bytes_[at_] == kTagInt; }

void TFormReader::SkipValue() {
  // For a scalar the loop runs once. A list raises the depth and the loop runs until its matching
  // end tag. For example, List Int End: depth goes to 1, the Int is read, then End returns it to
  // 0. A stray end tag at depth 0, or a name tag, raises.
  int depth = 0;
  do {
    switch (Tag()) {
      case kTagList:
        if (++depth > kMaxListDepth) throw EReadError();
        ++at_;
        break;
      case kTagEnd:
        if (depth == 0) throw EReadError();
        --depth;
        ++at_;
        break;
      case kTagInt:
        ReadInteger();
        break;
      case kTagString:
        ReadString();
        break;
      case kTagTrue:
      case kTagFalse:
        ReadBoolean();
        break;
      default:
        throw EReadError();
    }
  } while (depth > 0);
}

}  // namespace ruz
