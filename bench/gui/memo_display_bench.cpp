// The memo widget loading long varied texts (log lines, prose, code-like
// and blank lines) and formatting them in the background, beside
// QPlainTextEdit loading the same text. Each MemoLoad run is one pair, the
// memo's figure and then QPlainTextEdit's ("project" and "anchor", as
// bench/runner/bench_run.cpp reads them); repetitions give the pairs.
// MemoLoad/plain|highlighted/FIGURE, 100,000 lines, ms:
//   return      until SetAllText (setPlainText) returned: for the memo only
//               the window's lines are formatted (and highlighted)
//   view        the return and the events that follow, with their repaint
//   format_all  the memo until every line was formatted (and highlighted) in
//               background slices, against QPlainTextEdit's view
//   max_slice_ms (beside format_all) the longest the GUI thread was held by
//               one slice
// highlighted: with one keyword list and one start-stop key set.
// MemoJump: Ctrl+End (or the bar dragged to the end) right after a load,
// with everything above still pending:
//   jump_ms       the key (or the drag) and the repaint that follows it
//   jump_slice_ms the longest slice (and repaint) while the rest is formatted
//                 above the view; jump_slice_cpu_ms the same in CPU time
// MemoLongParagraph: one paragraph of 4 MB, the longest slice in CPU time.
//
//   QT_QPA_PLATFORM=offscreen ./memo_display_bench

#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <time.h>

#include <QApplication>
#include <QKeyEvent>
#include <QPlainTextEdit>
#include <QScrollBar>
#include <algorithm>
#include <chrono>
#include <string>
#include <thread>

#include "MemoBenchPairs.h"
#include "base/Clock.h"
#include "base/Dispatcher.h"
#include "controls/memo/qt/StyledMemo.h"

namespace {

using namespace ruz;
using namespace ruz::bench;

double CpuMs() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_nsec) / 1e6;
}

// The thread's CPU time in user mode: the CPU time less what the kernel
// spent for it (page faults, which a busy machine may stall in reclaim).
double UserMs() {
  rusage u{};
  getrusage(RUSAGE_THREAD, &u);
  return static_cast<double>(u.ru_utime.tv_sec) * 1e3 +
         static_cast<double>(u.ru_utime.tv_usec) / 1e3;
}

constexpr int kLoadPairs = 5;

// One keyword list and one start-stop key set, as a log viewer would have.
void AddKeys(TStyledMemo& memo) {
  for (const char* w : {"INFO", "WARN", "engine", "map", "return"})
    memo.Keywords().AddKeyword(w, 2, kStyleBold, 1, 0, 0x0000FF, -1);
  memo.StartStopKeys().AddStartStopKey("//", "", true, 0x008000, -1, 0, 2, kStyleItalic, 0);
  memo.StartStopKeys().AddStartStopKey("[", "]", false, 0x800000, -1, 0, 3, 0, 0);
}

enum class LoadFigure { Return, View, FormatAll };

void MemoLoad(benchmark::State& state, bool highlighted, LoadFigure figure) {
  const std::string text = Joined(VariedLines(state.range(0)));
  const QString qtext = QString::fromStdString(text);
  for (auto _ : state) {
    QFont font;
    {
      ShownMemo shown;
      TStyledMemo& memo = shown.memo;
      font = memo.font();
      memo.SetUndoMaxLevel(0);
      if (highlighted) AddKeys(memo);
      const auto t0 = std::chrono::steady_clock::now();
      memo.SetAllText(text);
      if (figure != LoadFigure::Return) QApplication::processEvents();
      if (figure == LoadFigure::FormatAll) state.counters["max_slice_ms"] = shown.FormatAll();
      state.counters["project"] = Since(t0);
    }
    ShownPlain plain(font);
    const auto t0 = std::chrono::steady_clock::now();
    plain.edit.setPlainText(qtext);
    if (figure != LoadFigure::Return) QApplication::processEvents();
    state.counters["anchor"] = Since(t0);
  }
  state.SetLabel("QPlainTextEdit; ms");
}

// One paragraph of n kB of words without a line break, loaded and formatted
// in the background while the window shows its start.
void MemoLongParagraph(benchmark::State& state) {
  std::string text;
  for (int64_t i = 0; static_cast<int64_t>(text.size()) < state.range(0) * 1024; ++i)
    text += "word" + std::to_string(i % 100000) + " ";
  for (auto _ : state) {
    ShownMemo shown;
    TStyledMemo& memo = shown.memo;
    QueueDispatcher& dispatcher = shown.dispatcher;
    const double c0 = CpuMs();
    memo.SetAllText(text);
    memo.viewport()->repaint();
    const double c1 = CpuMs();
    TParagraphsList& L = memo.Core().Model().Paragraphs();
    double maxSliceCpu = 0, maxSliceUser = 0;
    while (L.formatTo >= 0) {
      while (dispatcher.pendingCount() == 0) std::this_thread::yield();
      const double s0 = CpuMs();
      const double u0 = UserMs();
      dispatcher.processPending();
      memo.viewport()->repaint();
      maxSliceCpu = std::max(maxSliceCpu, CpuMs() - s0);
      maxSliceUser = std::max(maxSliceUser, UserMs() - u0);
    }
    const double c2 = CpuMs();
    state.counters["load_cpu_ms"] = c1 - c0;
    state.counters["max_slice_cpu_ms"] = maxSliceCpu;
    state.counters["max_slice_user_ms"] = maxSliceUser;
    state.counters["format_cpu_ms"] = c2 - c0;
    state.counters["lines"] = memo.LineCount();
  }
}

// Sends a key to the memo as the event loop would.
void Key(TStyledMemo& memo, int key, Qt::KeyboardModifiers mods) {
  QKeyEvent press(QEvent::KeyPress, key, mods);
  QApplication::sendEvent(&memo, &press);
  QKeyEvent release(QEvent::KeyRelease, key, mods);
  QApplication::sendEvent(&memo, &release);
}

void MemoJump(benchmark::State& state, bool drag) {
  const std::string text = Joined(VariedLines(state.range(0)));
  for (auto _ : state) {
    ShownMemo shown;
    TStyledMemo& memo = shown.memo;
    QueueDispatcher& dispatcher = shown.dispatcher;
    memo.SetScrollTime(0);
    memo.SetAllText(text);
    memo.setFocus();
    const auto t0 = std::chrono::steady_clock::now();
    if (drag) {
      QScrollBar* bar = memo.verticalScrollBar();
      bar->setValue(bar->maximum());
    } else {
      Key(memo, Qt::Key_End, Qt::ControlModifier);
    }
    memo.viewport()->repaint();
    const auto t1 = std::chrono::steady_clock::now();
    TParagraphsList& L = memo.Core().Model().Paragraphs();
    double maxSlice = 0, maxSliceCpu = 0, maxSliceUser = 0;
    while (L.formatTo >= 0) {
      while (dispatcher.pendingCount() == 0) std::this_thread::yield();
      const double c0 = CpuMs();
      const double u0 = UserMs();
      const auto s0 = std::chrono::steady_clock::now();
      dispatcher.processPending();
      memo.viewport()->repaint();
      maxSlice = std::max(maxSlice, Ms(std::chrono::steady_clock::now() - s0).count());
      maxSliceCpu = std::max(maxSliceCpu, CpuMs() - c0);
      maxSliceUser = std::max(maxSliceUser, UserMs() - u0);
    }
    state.counters["jump_ms"] = Ms(t1 - t0).count();
    state.counters["jump_slice_ms"] = maxSlice;
    state.counters["jump_slice_cpu_ms"] = maxSliceCpu;
    state.counters["jump_slice_user_ms"] = maxSliceUser;
    state.counters["at_end"] = memo.TopOrigin() == memo.verticalScrollBar()->maximum() ? 1 : 0;
  }
}

// MemoLoad/plain|highlighted/return|view|format_all
const bool kLoadsRegistered = [] {
  const std::pair<const char*, LoadFigure> figures[] = {{"return", LoadFigure::Return},
                                                        {"view", LoadFigure::View},
                                                        {"format_all", LoadFigure::FormatAll}};
  for (const bool highlighted : {false, true})
    for (const auto& [name, figure] : figures) {
      const LoadFigure f = figure;
      benchmark::RegisterBenchmark(
          (std::string("MemoLoad/") + (highlighted ? "highlighted/" : "plain/") + name).c_str(),
          [highlighted, f](benchmark::State& s) { MemoLoad(s, highlighted, f); })
          ->Arg(100000)
          ->Iterations(1)
          ->Repetitions(kLoadPairs)
          ->Unit(benchmark::kMillisecond);
    }
  return true;
}();

}  // namespace

BENCHMARK(MemoLongParagraph)->Arg(4096)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(MemoJump, CtrlEnd, false)
    ->Arg(100000)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(MemoJump, DragToEnd, true)
    ->Arg(100000)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);
