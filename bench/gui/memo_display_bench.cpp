// The memo widget loading and formatting long wrapped texts in the
// background, beside a plain QPlainTextEdit loading the same text in the
// same run. Figures (ms) are counters of each run:
//   load_ms       until SetAllText returned (only the window's lines formatted)
//   max_slice_ms  the longest the GUI thread was held by one background slice
//   format_ms     from the load until every line was formatted
//   slices_ms     the GUI thread's time in background slices
//   plain_ms      QPlainTextEdit::setPlainText of the same text, shown, in
//                 the same iteration right after the memo's run
//   format_vs_plain  format_ms / plain_ms of that pair
//   *_cpu_ms      the same in the GUI thread's CPU time: on a loaded machine
//                 the wall times also hold the time the thread was not run
//   *_user_ms     the CPU time less the kernel's (page faults, which a machine
//                 short of free memory may stall in reclaim)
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
#include <sstream>
#include <string>
#include <thread>

#include "base/Clock.h"
#include "base/Dispatcher.h"
#include "controls/memo/qt/StyledMemo.h"

namespace {

using namespace ruz;
using Ms = std::chrono::duration<double, std::milli>;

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

// Each line wraps two or three times in a 600 pixel window.
std::string Text(int64_t lines) {
  std::string s;
  for (int64_t i = 0; i < lines; ++i)
    s += "Line " + std::to_string(i) +
         ": the quick brown fox jumps over the lazy dog, then runs around the field twice, "
         "stops at the gate and looks back at the farm house\r\n";
  return s;
}

// A memo shown in a 600 pixel window, without undo, whose background
// formatting runs only when the benchmark processes the dispatcher.
struct ShownMemo {
  QueueDispatcher dispatcher;
  TStyledMemo memo;  // destroyed before the dispatcher it posts to
  ShownMemo() {
    memo.SetTimeSources(systemClock(), dispatcher);
    memo.resize(600, 400);
    memo.show();
    QApplication::processEvents();
    memo.SetUndoMaxLevel(0);
  }
};

// QPlainTextEdit loading text, shown: wall and CPU ms.
std::pair<double, double> PlainLoadOnce(const QString& text) {
  QPlainTextEdit edit;
  edit.resize(600, 400);
  edit.show();
  QApplication::processEvents();
  const double c0 = CpuMs();
  const auto t0 = std::chrono::steady_clock::now();
  edit.setPlainText(text);
  QApplication::processEvents();
  return {Ms(std::chrono::steady_clock::now() - t0).count(), CpuMs() - c0};
}

void MemoLoad(benchmark::State& state, bool stream) {
  const std::string text = Text(state.range(0));
  const QString qtext = QString::fromStdString(text);
  for (auto _ : state) {
    ShownMemo shown;
    TStyledMemo& memo = shown.memo;
    QueueDispatcher& dispatcher = shown.dispatcher;
    std::istringstream in(text);
    const double c0 = CpuMs();
    const auto t0 = std::chrono::steady_clock::now();
    if (stream) {
      memo.LoadFromStream(in);
    } else {
      memo.SetAllText(text);
    }
    const auto t1 = std::chrono::steady_clock::now();
    const double c1 = CpuMs();
    TParagraphsList& L = memo.Core().Model().Paragraphs();
    double maxSlice = 0;
    int slices = 0, slow = 0;
    double busy = 0;  // the GUI thread's time in slices
    double busyCpu = 0, maxSliceCpu = 0, maxSliceUser = 0;
    while (L.formatTo >= 0) {
      while (dispatcher.pendingCount() == 0) std::this_thread::yield();
      const double sc0 = CpuMs();
      const double su0 = UserMs();
      const auto s0 = std::chrono::steady_clock::now();
      dispatcher.processPending();
      const double ms = Ms(std::chrono::steady_clock::now() - s0).count();
      const double cpu = CpuMs() - sc0;
      maxSliceUser = std::max(maxSliceUser, UserMs() - su0);
      busyCpu += cpu;
      maxSliceCpu = std::max(maxSliceCpu, cpu);
      maxSlice = std::max(maxSlice, ms);
      ++slices;
      busy += ms;
      if (ms > 30) ++slow;
    }
    const auto t2 = std::chrono::steady_clock::now();
    state.counters["load_ms"] = Ms(t1 - t0).count();
    state.counters["max_slice_ms"] = maxSlice;
    state.counters["format_ms"] = Ms(t2 - t0).count();
    state.counters["lines"] = memo.LineCount();
    state.counters["slices"] = slices;
    state.counters["slices_ms"] = busy;
    state.counters["slices_over_30ms"] = slow;
    state.counters["load_cpu_ms"] = c1 - c0;
    state.counters["max_slice_cpu_ms"] = maxSliceCpu;
    state.counters["max_slice_user_ms"] = maxSliceUser;
    state.counters["format_cpu_ms"] = c1 - c0 + busyCpu;
    const auto [plain, plainCpu] = PlainLoadOnce(qtext);
    state.counters["plain_ms"] = plain;
    state.counters["plain_cpu_ms"] = plainCpu;
    state.counters["format_vs_plain"] = Ms(t2 - t0).count() / plain;
    state.counters["project"] = Ms(t2 - t0).count();
    state.counters["anchor"] = plain;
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
  const std::string text = Text(state.range(0));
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

void PlainLoad(benchmark::State& state) {
  const QString text = QString::fromStdString(Text(state.range(0)));
  for (auto _ : state) {
    const auto [plain, plainCpu] = PlainLoadOnce(text);
    state.counters["plain_ms"] = plain;
    state.counters["plain_cpu_ms"] = plainCpu;
  }
}

}  // namespace

BENCHMARK_CAPTURE(MemoLoad, LoadFromStream, true)
    ->Arg(10000)
    ->Arg(100000)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(MemoLoad, SetAllText, false)
    ->Arg(10000)
    ->Arg(100000)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(PlainLoad)->Arg(10000)->Arg(100000)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(MemoLongParagraph)->Arg(4096)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(MemoJump, CtrlEnd, false)
    ->Arg(100000)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(MemoJump, DragToEnd, true)
    ->Arg(100000)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);
