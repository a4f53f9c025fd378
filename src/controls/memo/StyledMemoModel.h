#pragma once

// What navigators and the text store need of the memo: its paragraphs, the
// layout settings, the view metrics and the list of its navigators. The memo
// control holds one and keeps its fields current. GUI thread only.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "controls/memo/MemoSupport.h"
#include "controls/memo/ParagraphsList.h"

namespace ruz {

class TStyledNavigator;

enum class TAlignment { taLeftJustify, taRightJustify, taCenter };
// When display lines are formatted after a change: all at once, only as far
// as the window shows (the rest when needed), or the shown part at once and
// the rest in background slices.
enum class TUpdateMode { umImmediate, umOnNeed, umBackground };

class TStyledMemoModel {
 public:
  explicit TStyledMemoModel(std::shared_ptr<const ITextMeasurer> measurer);
  ~TStyledMemoModel();
  TStyledMemoModel(const TStyledMemoModel&) = delete;
  TStyledMemoModel& operator=(const TStyledMemoModel&) = delete;

  TParagraphsList& Paragraphs() { return paragraphs_; }
  const TParagraphsList& Paragraphs() const { return paragraphs_; }
  const ITextMeasurer& Measurer() const { return *measurer_; }

  bool StaticFormat() const { return paragraphs_.staticFormat; }
  void SetStaticFormat(bool on) { paragraphs_.staticFormat = on; }

  // Layout settings.
  bool WordWrap = true;
  TAlignment Alignment = TAlignment::taLeftJustify;
  bool Justified = false;
  std::int32_t LeftMargin = 8;      // pixels
  std::int32_t RightMargin = 8;     // pixels
  std::int32_t TabStops = 8;        // characters; negative: pixels
  std::int32_t ExtentChunk = 4096;  // longest run measured in one call
  // Above 0: wrap after this many columns; below 0: after -ColumnWrap pixels.
  std::int32_t ColumnWrap = 0;
  std::string WordWrapChars;  // a line may also break right after any of these

  // Kept by formatting: the widest line seen (pixels, or columns when
  // wrapping by columns) and the first display line of its paragraph.
  std::int32_t WidestLine = 0;
  std::int32_t WidestLineFirst = 0;

  TUpdateMode UpdateMode = TUpdateMode::umBackground;

  // Paragraphs formatted since the window last took them: what it repaints
  // after a change or a background slice.
  std::int32_t FormattedFirst = INT32_MAX;
  std::int32_t FormattedLast = -1;
  void TakeFormatted() {
    FormattedFirst = INT32_MAX;
    FormattedLast = -1;
  }

  // Set by a memo that highlights: brings highlighting up to paragraph p
  // before p is formatted or shown.
  std::function<void(std::int32_t p)> HighlightThrough;

  // View metrics, pixels. A height of 0: no window shows the text.
  std::int32_t ClientWidth = 0;
  std::int32_t ClientHeight = 0;
  std::int32_t LineHeight = 16;
  std::int32_t TopMargin = 0;
  std::int32_t TopOrigin = 0;   // vertical scroll offset
  std::int32_t LeftOrigin = 0;  // horizontal scroll offset

  const std::vector<TStyledNavigator*>& Navigators() const { return navigators_; }
  // A navigator the memo owns; freed with the memo, or by FreeNavigator.
  TStyledNavigator& NewNavigator();
  // Frees an owned navigator; one the memo does not own is only detached.
  void FreeNavigator(TStyledNavigator& nav);

 private:
  friend class TStyledNavigator;

  std::shared_ptr<const ITextMeasurer> measurer_;
  TParagraphsList paragraphs_;
  std::vector<TStyledNavigator*> navigators_;  // every registered one; each leaves at destruction
  std::vector<std::unique_ptr<TStyledNavigator>> owned_;
};

}  // namespace ruz
