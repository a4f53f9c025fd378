// The memo's text core beside a plain QPlainTextEdit doing the same edits,
// with undo on: append, insert at the top, insert in the middle, delete.
// Each run makes n edits on a text that grows (or shrinks) to n lines; time
// per edit should not grow with n.
//
//   QT_QPA_PLATFORM=offscreen ./memo_bench

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QFontMetrics>
#include <QPlainTextEdit>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <memory>
#include <sstream>
#include <string>

#include "controls/StyledMemoCore.h"

namespace {

using namespace ruz;

// Real text widths, as the widget measures them.
class Measurer final : public ITextMeasurer {
 public:
  int32_t TextExtent(std::string_view text, uint8_t) const override {
    return fm_.horizontalAdvance(QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())));
  }
  int32_t AverageCharWidth() const override { return fm_.averageCharWidth(); }

 private:
  QFontMetrics fm_{QApplication::font()};
};

constexpr const char* kLine = "The quick brown fox jumps over the lazy dog 0123456789";

enum class Where { End, Top, Middle, Delete };

std::string Lines(int64_t n) {
  std::string s;
  for (int64_t i = 0; i < n; ++i) s += std::string(kLine) + "\r\n";
  return s;
}

void Memo(benchmark::State& state, Where where) {
  const int64_t n = state.range(0);
  for (auto _ : state) {
    state.PauseTiming();
    TStyledMemoCore memo(std::make_shared<Measurer>());
    memo.Model().ClientWidth = 600;
    if (where == Where::Delete) {
      std::istringstream in(Lines(n));
      memo.LoadFromStream(in);
    }
    const std::string line = std::string(kLine) + "\r\n";
    const int32_t len = static_cast<int32_t>(line.size());
    state.ResumeTiming();
    for (int64_t i = 0; i < n; ++i) {
      switch (where) {
        case Where::End:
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
    benchmark::DoNotOptimize(memo.CharCount());
  }
  state.SetItemsProcessed(state.iterations() * n);
}

void Plain(benchmark::State& state, Where where) {
  const int64_t n = state.range(0);
  for (auto _ : state) {
    state.PauseTiming();
    QPlainTextEdit edit;
    edit.resize(600, 400);
    if (where == Where::Delete) edit.setPlainText(QString::fromStdString(Lines(n)));
    const QString line = QString(kLine) + "\n";
    state.ResumeTiming();
    QTextCursor c(edit.document());
    for (int64_t i = 0; i < n; ++i) {
      switch (where) {
        case Where::End:
          c.movePosition(QTextCursor::End);
          break;
        case Where::Top:
          c.movePosition(QTextCursor::Start);
          break;
        case Where::Middle:
          c.setPosition(edit.document()->findBlockByNumber(static_cast<int>(i / 2)).position());
          break;
        case Where::Delete: {
          const QTextBlock b = edit.document()->findBlockByNumber(static_cast<int>((n - i - 1) / 2));
          c.setPosition(b.position());
          c.setPosition(b.position() + b.length(), QTextCursor::KeepAnchor);
          c.removeSelectedText();
          continue;
        }
      }
      c.insertText(line);
    }
    benchmark::DoNotOptimize(edit.document()->characterCount());
  }
  state.SetItemsProcessed(state.iterations() * n);
}

void Register() {
  const std::pair<const char*, Where> kinds[] = {
      {"Append", Where::End}, {"InsertTop", Where::Top}, {"InsertMiddle", Where::Middle},
      {"Delete", Where::Delete}};
  for (const auto& [name, where] : kinds) {
    for (int64_t n : {10000, 100000}) {
      const Where w = where;
      benchmark::RegisterBenchmark((std::string("Memo") + name).c_str(),
                                   [w](benchmark::State& s) { Memo(s, w); })
          ->Arg(n)->Unit(benchmark::kMillisecond)->Iterations(1);
      benchmark::RegisterBenchmark((std::string("Plain") + name).c_str(),
                                   [w](benchmark::State& s) { Plain(s, w); })
          ->Arg(n)->Unit(benchmark::kMillisecond)->Iterations(1);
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
