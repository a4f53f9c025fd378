// The memo's text core beside a plain QPlainTextEdit doing the same edits,
// with undo on: append, insert at the top, insert in the middle, delete.
// Each run makes n edits on a text that grows (or shrinks) to n lines; time
// per edit should not grow with n. A change formats at once only what the
// window shows; AppendFormatAll adds formatting every line afterwards (the
// background work), against the plain editor's append.
//
//   QT_QPA_PLATFORM=offscreen ./memo_bench

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QFontMetrics>
#include <QPlainTextEdit>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <chrono>
#include <memory>
#include <sstream>
#include <string>

#include "MemoBenchMeasurer.h"
#include "controls/memo/LineFormatter.h"
#include "controls/memo/StyledMemoCore.h"

namespace {

using namespace ruz;

constexpr const char* kLine = "The quick brown fox jumps over the lazy dog 0123456789";

enum class Where { End, Top, Middle, Delete, EndFormatAll };

std::string Lines(int64_t n) {
  std::string s;
  for (int64_t i = 0; i < n; ++i) s += std::string(kLine) + "\r\n";
  return s;
}

using Steady = std::chrono::steady_clock;

double MsSince(Steady::time_point t0) {
  return std::chrono::duration<double, std::milli>(Steady::now() - t0).count();
}

// The n edits on the memo's core, in ms.
double MemoMs(int64_t n, Where where) {
  {
    TStyledMemoCore memo(NewMeasurer());
    memo.Model().ClientWidth = 600;
    memo.Model().ClientHeight = 400;
    if (where == Where::Delete) {
      std::istringstream in(Lines(n));
      memo.LoadFromStream(in);
    }
    const std::string line = std::string(kLine) + "\r\n";
    const int32_t len = static_cast<int32_t>(line.size());
    const auto t0 = Steady::now();
    for (int64_t i = 0; i < n; ++i) {
      switch (where) {
        case Where::End:
        case Where::EndFormatAll:
          memo.SetSelStart(memo.CharCount());
          break;
        case Where::Top:
          memo.SetSelStart(0);
          break;
        case Where::Middle:
          memo.SetSelStart(static_cast<int32_t>(i / 2) * len);
          break;
        case Where::Delete: {
          const int32_t at = static_cast<int32_t>((n - i - 1) / 2) * len;
          memo.SetSelStart(at);
          memo.SetSelLength(len);
          memo.SetSelText({});
          continue;
        }
      }
      memo.SetSelText(line);
    }
    // What the background formatting would do afterwards, all at once.
    if (where == Where::EndFormatAll) FormatPending(memo.Model());
    benchmark::DoNotOptimize(memo.CharCount());
    return MsSince(t0);
  }
}

// The same n edits on a QPlainTextEdit, in ms.
double PlainMs(int64_t n, Where where) {
  {
    QPlainTextEdit edit;
    edit.resize(600, 400);
    if (where == Where::Delete) edit.setPlainText(QString::fromStdString(Lines(n)));
    const QString line = QString(kLine) + "\n";
    const auto t0 = Steady::now();
    QTextCursor c(edit.document());
    for (int64_t i = 0; i < n; ++i) {
      switch (where) {
        case Where::End:
        case Where::EndFormatAll:
          c.movePosition(QTextCursor::End);
          break;
        case Where::Top:
          c.movePosition(QTextCursor::Start);
          break;
        case Where::Middle:
          c.setPosition(edit.document()->findBlockByNumber(static_cast<int>(i / 2)).position());
          break;
        case Where::Delete: {
          const QTextBlock b =
              edit.document()->findBlockByNumber(static_cast<int>((n - i - 1) / 2));
          c.setPosition(b.position());
          c.setPosition(b.position() + b.length(), QTextCursor::KeepAnchor);
          c.removeSelectedText();
          continue;
        }
      }
      c.insertText(line);
    }
    benchmark::DoNotOptimize(edit.document()->characterCount());
    return MsSince(t0);
  }
}

// One pair: the memo's edits, then the plain editor's.
void Memo(benchmark::State& state, Where where) {
  const int64_t n = state.range(0);
  for (auto _ : state) {
    state.counters["project"] = MemoMs(n, where);
    state.counters["anchor"] = PlainMs(n, where);
  }
  state.SetLabel("QPlainTextEdit; ms");
}

void Register() {
  const std::pair<const char*, Where> kinds[] = {{"Append", Where::End},
                                                 {"InsertTop", Where::Top},
                                                 {"InsertMiddle", Where::Middle},
                                                 {"Delete", Where::Delete},
                                                 {"AppendFormatAll", Where::EndFormatAll}};
  for (const auto& [name, where] : kinds) {
    for (int64_t n : {10000, 100000}) {
      const Where w = where;
      benchmark::RegisterBenchmark((std::string("Memo") + name).c_str(),
                                   [w](benchmark::State& s) { Memo(s, w); })
          ->Arg(n)
          ->Unit(benchmark::kMillisecond)
          ->Iterations(1);
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  Register();
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
