// Caret x and click-to-position on one display line of n characters, with
// real text widths: each call lays the line out as painting does. The
// caret follows every key and every click, so a call should stay far below
// a frame (16 ms) even on long unwrapped lines.
//
//   QT_QPA_PLATFORM=offscreen ./memo_caret_bench

#include <benchmark/benchmark.h>

#include <QApplication>
#include <sstream>
#include <string>

#include "MemoBenchMeasurer.h"
#include "MemoBenchPairs.h"
#include "controls/memo/LineFormatter.h"
#include "controls/memo/StyledMemoCore.h"
#include "controls/memo/StyledNavigator.h"

namespace {

using namespace ruz;

// The varied lines of the other memo benchmarks run together: one
// paragraph of n characters.
std::string Line(int64_t n) {
  std::string s;
  for (const std::string& l : bench::VariedLines(n / 8 + 1)) {
    s += l + " ";
    if (static_cast<int64_t>(s.size()) >= n) break;
  }
  s.resize(static_cast<size_t>(n), ' ');
  return s;
}

enum class Op { CaretX, Click };

void Caret(benchmark::State& state, Op op) {
  TStyledMemoCore memo(NewMeasurer());
  memo.Model().ClientWidth = 600;
  memo.Model().ClientHeight = 400;
  memo.Model().WordWrap = false;
  memo.Model().ExtentChunk = ChunkLength(QFontMetrics(QApplication::font()).maxWidth());
  std::istringstream in(Line(state.range(0)));
  memo.LoadFromStream(in);
  FormatPending(memo.Model());
  TStyledNavigator nav(&memo.Model());
  int32_t pos = 0;
  int32_t x = 0;
  for (auto _ : state) {
    // A different place each time: nothing is reused between calls.
    pos = (pos + 97) % (memo.CharCount() + 1);
    if (op == Op::CaretX) {
      nav.SetPos(pos);
      benchmark::DoNotOptimize(nav.GetPixelX());
    } else {
      x = (x + 89) % 4000;
      nav.SetPos(0);
      nav.SetPixelX(x);
      benchmark::DoNotOptimize(nav.GetPos());
    }
  }
}

}  // namespace

BENCHMARK_CAPTURE(Caret, CaretX, Op::CaretX)
    ->Arg(80)
    ->Arg(1000)
    ->Arg(10000)
    ->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(Caret, Click, Op::Click)
    ->Arg(80)
    ->Arg(1000)
    ->Arg(10000)
    ->Unit(benchmark::kMicrosecond);
