// Feeds arbitrary bytes to the readers of the keyword and start-stop key
// lists (stored form and text form): each must raise its one error or load
// lists that write and read back to the same thing, never crash.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "base/Exception.h"
#include "controls/FormStream.h"
#include "controls/Highlighter.h"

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

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace ruz;
  const std::vector<std::uint8_t> bytes(data, data + size);

  TKeywordList words;
  try {
    TFormReader r(bytes);
    words.ReadStrings(r);
    TFormWriter w;
    words.WriteStrings(w);
    TKeywordList back;
    TFormReader r2(w.Bytes());
    back.ReadStrings(r2);
    if (back.SaveToStrings() != words.SaveToStrings()) std::abort();
  } catch (const EReadError&) {
  }

  TStartStopKeyList keys;
  try {
    TFormReader r(bytes);
    keys.ReadKeys(r);
    TFormWriter w;
    keys.WriteKeys(w);
    TStartStopKeyList back;
    TFormReader r2(w.Bytes());
    back.ReadKeys(r2);
    if (back.SaveToStrings() != keys.SaveToStrings()) std::abort();
  } catch (const EReadError&) {
  }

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
