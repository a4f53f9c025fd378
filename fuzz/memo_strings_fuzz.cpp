// Feeds arbitrary bytes to the memo's stored "Strings" property: the reader
// must raise its one error and leave the text alone, or load a consistent
// text that writes and reads back to the same text, never crash.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "controls/memo/FormStream.h"
#include "controls/memo/StyledMemoCore.h"
#include "controls/memo/StyledStrings.h"

namespace {

class FixedMeasurer final : public ruz::ITextMeasurer {
 public:
  std::int32_t TextExtent(std::string_view text, std::uint8_t) const override {
    return static_cast<std::int32_t>(text.size()) * 7;
  }
  std::int32_t AverageCharWidth() const override { return 7; }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace ruz;
  const auto measurer = std::make_shared<FixedMeasurer>();
  TStyledMemoCore memo(measurer);
  memo.Model().ClientWidth = 200;
  TStyledParaStrings pars(memo);
  memo.SetTextBuf("before");
  try {
    TFormReader r(std::vector<std::uint8_t>(data, data + size));
    pars.ReadProperty("Strings", r);
  } catch (const EReadError&) {
    if (memo.GetText() != "before") std::abort();
    return 0;
  }
  memo.CheckIntegrity();
  TFormWriter w;
  pars.DefineProperties(w);
  TStyledMemoCore back(measurer);
  back.Model().ClientWidth = 200;
  TStyledParaStrings backPars(back);
  if (!w.Bytes().empty()) {
    TFormReader r(w.Bytes());
    if (!backPars.ReadProperty(r.ReadProperty(), r)) std::abort();
  }
  if (back.GetText() != memo.GetText()) std::abort();
  return 0;
}
