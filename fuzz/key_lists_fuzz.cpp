// Feeds arbitrary bytes to the readers of the keyword and start-stop key
// lists (stored form and text form): each must raise its one error or load
// lists that write and read back to the same thing, never crash.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "base/Exception.h"
#include "controls/memo/FormStream.h"
#include "controls/memo/Highlighter.h"

namespace {

std::vector<std::string> Lines(const std::uint8_t* data, std::size_t size) {
  std::vector<std::string> out(1);
  for (std::size_t i = 0; i < size; ++i) {
    if (data[i] == '\n')
      out.emplace_back();
    else
      out.back() += static_cast<char>(data[i]);
  }
  return out;
}

// Reads a list from its stored form; a list read must write and read back to
// the same list.
template <class List>
void CheckStoredForm(const std::vector<std::uint8_t>& bytes, List& list,
                     void (List::*read)(ruz::TFormReader&),
                     void (List::*write)(ruz::TFormWriter&) const) {
  try {
    ruz::TFormReader r(bytes);
    (list.*read)(r);
    ruz::TFormWriter w;
    (list.*write)(w);
    List back;
    ruz::TFormReader r2(w.Bytes());
    (back.*read)(r2);
    if (back.SaveToStrings() != list.SaveToStrings()) std::abort();
  } catch (const ruz::EReadError&) {
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace ruz;
  const std::vector<std::uint8_t> bytes(data, data + size);

  TKeywordList words;
  CheckStoredForm(bytes, words, &TKeywordList::ReadStrings, &TKeywordList::WriteStrings);
  TStartStopKeyList keys;
  CheckStoredForm(bytes, keys, &TStartStopKeyList::ReadKeys, &TStartStopKeyList::WriteKeys);

  const std::vector<std::string> lines = Lines(data, size);
  try {
    words.LoadFromStrings(lines);
  } catch (const EConvertError&) {
  }
  try {
    keys.LoadFromStrings(lines);
    TStartStopKeyList back;
    back.LoadFromStrings(keys.SaveToStrings());
    if (back.SaveToStrings() != keys.SaveToStrings()) std::abort();
  } catch (const EConvertError&) {
  }
  return 0;
}
