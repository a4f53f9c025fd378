#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <sstream>
#include <string>

#include "controls/memo/Highlighter.h"
#include "controls/memo/MemoSupport.h"
#include "controls/memo/StyledMemoCore.h"
#include "controls/memo/StyledMemoModel.h"

namespace ruz::memotest {

// Every character is 10 pixels wide, 12 in bold; the alternate font adds 1.
// No kerning, so a pair measures as the sum of its characters.
class FakeMeasurer final : public ITextMeasurer {
 public:
  std::int32_t TextExtent(std::string_view text, std::uint8_t style) const override {
    std::int32_t w = (style & kStyleBold) ? 12 : 10;
    if (style & kStyleAltFont) w += 1;
    return static_cast<std::int32_t>(text.size()) * w;
  }
  std::int32_t AverageCharWidth() const override { return 10; }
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

// A memo core 400 pixels wide, loaded as from a file.
class CoreTest : public ::testing::Test {
 protected:
  CoreTest() : memo(std::make_shared<FakeMeasurer>()) { memo.Model().ClientWidth = 400; }
  void Load(const std::string& text) {
    std::istringstream in(text);
    memo.LoadFromStream(in);
  }
  TStyledMemoCore memo;
};

// Keyword and start-stop key lists parsed with the default separators.
class ParseTest : public ::testing::Test {
 protected:
  ParseTest() {
    settings.keywords = &words;
    settings.keys = &keys;
    settings.separators = DefaultSeparators();
  }
  void Parse(TStyledMemoModel& m) {
    keys.PrepareKeys(settings.separators);
    ParseStates(m, settings);
  }
  TKeywordList words;
  TStartStopKeyList keys;
  THighlightSettings settings;
};

}  // namespace ruz::memotest
