#pragma once

// Breaks paragraphs into display lines, and the thread that wakes the memo
// for background formatting. Formatting itself runs on the GUI thread only.

#include <climits>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

#include "controls/memo/StyledMemoModel.h"

namespace ruz {

class Clock;
class Dispatcher;

inline constexpr std::uint8_t kStyleSpecUnderline = 0x80;

// The style a run is measured and shown in: outside keywords and regions the
// codes' style; inside one its own bits 0-5 alone, where bits 3 and 4 both
// set stand for the wavy underline.
inline std::uint8_t ShownStyle(std::uint8_t codeStyle, const DynInfo* state) {
  if (!state || !(state->flags & kDynRegion)) return codeStyle;
  std::uint8_t s = state->flags & 0x3F;
  if ((s & 0x18) == 0x18) s = static_cast<std::uint8_t>((s & ~0x18) | kStyleSpecUnderline);
  return s;
}

// How far FormatParagraph may go before it leaves the rest of a paragraph
// unmeasured: to the first line that ends at or beyond offset, or until
// the paragraph has this many lines.
struct TFormatLimit {
  std::int32_t offset = INT32_MAX;
  std::int32_t lines = INT32_MAX;
};

inline bool IsPartlyFormatted(const ParInfo& par) {
  return (par.flags & (kParFormatted | kParPartial)) == (kParFormatted | kParPartial);
}
inline bool IsFullyFormatted(const ParInfo& par) {
  return (par.flags & (kParFormatted | kParPartial)) == kParFormatted;
}

// Width a line of the paragraph may take: pixels, or columns when wrapping
// by columns. Never below 1.
std::int32_t WrapWidth(const TStyledMemoModel& memo, const ParInfo& par);

// Formats paragraph parIndex. With measure off the paragraph gets one line
// over its whole text. Lines firstLine .. lastLine are redone (lastLine -1:
// to the end); with full off the work stops where a new line ends as an old
// one did with the same start style, and the old lines after it are kept.
// lineDelta and lineCount report the change and the new count. The caller
// shifts the following paragraphs' first lines (FormatPending does). Past
// the limit the rest of the text stays one unmeasured line and the
// paragraph is formatted in part; the next call resumes there.
void FormatParagraph(TStyledMemoModel& memo, bool measure, std::int32_t parIndex,
                     std::int32_t& firstLine, std::int32_t& lastLine, std::int32_t& lineDelta,
                     std::int32_t& lineCount, bool full, const TFormatLimit& limit = {});

// Formats the pending paragraphs (format from .. format to) that are not
// current, keeping first lines and line totals right. With a clock, stops
// once budgetMs have passed, reading it at least every few kilobytes of a
// long paragraph; stops once the lines are current up to display line
// untilLine. Returns true when nothing is left pending.
bool FormatPending(TStyledMemoModel& memo, Clock* clock = nullptr, std::int64_t budgetMs = 0,
                   std::int32_t untilLine = INT32_MAX);

// Formats the paragraphs first .. last that are not current, out of the
// pending order; FormatPending skips them later.
void FormatParagraphs(TStyledMemoModel& memo, std::int32_t first, std::int32_t last);

// Formats paragraph par as far as the line that holds offset; the rest of
// a long paragraph may stay unmeasured.
void FormatThrough(TStyledMemoModel& memo, std::int32_t par, std::int32_t offset);

// Formats what display lines firstLine .. lastLine show, and nothing above
// them: the lines above keep their count until the background gets to
// them, so a view far down a long text costs only its own lines.
void FormatView(TStyledMemoModel& memo, std::int32_t firstLine, std::int32_t lastLine);

// Wakes the memo from a worker thread for the next background slice. The
// worker only waits and posts wake through the dispatcher; the slice runs
// on the GUI thread.
class TsmFormatThread {
 public:
  // wake is called on the GUI thread, at most once per Signal, and not for
  // a wake that a later one has overtaken in the dispatcher's queue.
  TsmFormatThread(Dispatcher& dispatcher, std::function<void()> wake);
  ~TsmFormatThread();
  TsmFormatThread(const TsmFormatThread&) = delete;
  TsmFormatThread& operator=(const TsmFormatThread&) = delete;

  // Any thread.
  void Signal();
  // GUI thread. After it returns wake is never called again; a wake already
  // posted finds the thread stopped and does nothing.
  void Stop();

 private:
  struct Shared {
    std::mutex mutex;
    std::condition_variable cv;
    bool signalled = false;  // automatic reset: the worker clears it
    bool terminated = false;
    // Wakes posted so far; only the latest one queued wakes the memo, so
    // that one turn of the event loop never runs two slices.
    std::uint64_t posted = 0;
    std::function<void()> wake;  // GUI thread only
  };
  void Execute();

  Dispatcher& dispatcher_;
  std::shared_ptr<Shared> shared_;
  std::thread thread_;
};

}  // namespace ruz
