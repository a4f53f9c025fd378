#pragma once

#include <memory>
#include <sstream>
#include <string>

#include "controls/MemoSupport.h"
#include "controls/StyledMemoModel.h"

namespace ruz::memotest {

// Every character is 10 pixels wide, 12 in bold; the alternate font adds 1.
// No kerning, so a pair measures as the sum of its characters.
class FakeMeasurer final : public ITextMeasurer {
 public:
  int32_t TextExtent(std::string_view text, uint8_t style) const override {
    int32_t w = (style & kStyleBold) ? 12 : 10;
    if (style & kStyleAltFont) w += 1;
    return static_cast<int32_t>(text.size()) * w;
  }
  int32_t AverageCharWidth() const override { return 10; }
};

inline std::unique_ptr<TStyledMemoModel> MakeMemo(const std::string& text,
                                                  bool staticFormat = false) {
  auto m = std::make_unique<TStyledMemoModel>(std::make_shared<FakeMeasurer>());
  m->SetStaticFormat(staticFormat);
  std::istringstream in(text);
  TParBreak kind{};
  m->Paragraphs().ParseStream(in, 0, nullptr, kind, false, 0);
  return m;
}

inline std::string AllText(TParagraphsList& l, TParBreak kind = TParBreak::pbCRLF) {
  std::ostringstream out;
  l.WriteStream(out, 0, nullptr, kind, false, false);
  return out.str();
}

}  // namespace ruz::memotest
