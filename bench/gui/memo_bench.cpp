// The memo beside QPlainTextEdit doing the same edits, with undo on, on
// varied text (log lines, prose, code-like and blank lines). Each run is one
// pair, the memo's figure and then QPlainTextEdit's ("project" and "anchor",
// as bench/runner/bench_run.cpp reads them); repetitions give the pairs.
//
// MemoEdit/WHERE/return|view: both widgets shown (600 x 400) on 100,000
// lines, fully formatted; ms per edit, over a batch of edits:
//   top, middle, end   a line inserted at the text's start, middle or end
//   delete             the middle line deleted
//   key_end            a typed key at the end of the text (caret there, in view)
// return: until the call returned; view: the return and the events that
// follow, among them the repaint each widget asked for (for the memo with
// the background slices the edit left, so that the view is complete).
// MemoGrowth/WHERE/N: N edits from an empty text, the memo's text core
// without a window beside QPlainTextEdit without one, in ms.
//
//   QT_QPA_PLATFORM=offscreen ./memo_bench

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QKeyEvent>
#include <QPlainTextEdit>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <algorithm>
#include <chrono>
#include <sstream>
#include <string>
#include <vector>

#include "MemoBenchMeasurer.h"
#include "MemoBenchPairs.h"
#include "controls/memo/LineFormatter.h"
#include "controls/memo/StyledMemoCore.h"

namespace {

using namespace ruz;
using namespace ruz::bench;

enum class Where { Top, Middle, End, Delete };

constexpr int kPairs = 15;  // pairs per figure
constexpr int kBatch = 20;  // edits timed together in one half of a pair

struct Edit {
  const char* name;
  Where where;
};
constexpr Edit kEdits[] = {
    {"top", Where::Top}, {"middle", Where::Middle}, {"end", Where::End}, {"delete", Where::Delete}};

// Where a line goes in: the caret at the text's start, at its middle line,
// or at its end. Memo: the widget or its text core alone.
template <class Memo>
void PlaceCaret(Memo& memo, TParagraphsList& L, Where where) {
  switch (where) {
    case Where::Top:
      memo.SetSelStart(0);
      break;
    case Where::Middle:
      memo.SetSelStart(L.GetPtr(L.Count() / 2).start);
      break;
    default:
      memo.SetSelStart(memo.CharCount());
      break;
  }
}

void MemoEdit(TStyledMemo& memo, Where where, const std::string& line) {
  TParagraphsList& L = memo.Core().Model().Paragraphs();
  if (where == Where::Delete) {
    const ParInfo& par = L.GetPtr(L.Count() / 2);
    memo.SetSelStart(par.start);
    memo.SetSelLength(GetParLength(par) + 2);
    memo.SetSelText({});
    return;
  }
  PlaceCaret(memo, L, where);
  memo.SetSelText(line + "\r\n");
}

void PlainEdit(QPlainTextEdit& edit, Where where, const QString& line) {
  QTextDocument* doc = edit.document();
  QTextCursor c(doc);
  switch (where) {
    case Where::Top:
      break;
    case Where::Middle:
      c.setPosition(doc->findBlockByNumber(doc->blockCount() / 2).position());
      break;
    case Where::End:
      c.movePosition(QTextCursor::End);
      break;
    case Where::Delete: {
      const QTextBlock b = doc->findBlockByNumber(doc->blockCount() / 2);
      c.setPosition(b.position());
      // The last block's length counts the document's end, which no cursor
      // reaches.
      c.setPosition(std::min(b.position() + b.length(), doc->characterCount() - 1),
                    QTextCursor::KeepAnchor);
      c.removeSelectedText();
      return;
    }
  }
  c.insertText(line + "\n");
}

// Sends the i-th key of a typed sentence as the event loop would.
void Type(QWidget& w, size_t i) {
  static const QString kSentence = QStringLiteral("the engine runs rich at idle, so the map ");
  const QString text(kSentence[static_cast<qsizetype>(i % static_cast<size_t>(kSentence.size()))]);
  const int key =
      text == QStringLiteral(" ") ? Qt::Key_Space : Qt::Key_A + (text[0].unicode() - 'a');
  QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier, text);
  QApplication::sendEvent(&w, &press);
  QKeyEvent release(QEvent::KeyRelease, key, Qt::NoModifier, text);
  QApplication::sendEvent(&w, &release);
}

// The two widgets on the long text, made once for every edit figure and
// let go before the application.
struct EditRig {
  ShownMemo shown;
  ShownPlain plain;
  std::vector<std::string> lines = VariedLines(4096, 2);
  size_t next = 0;
  bool atEnd = false;
  EditRig() : plain(shown.memo.font()) {
    const std::string text = Joined(VariedLines(100000));
    shown.memo.SetAllText(text);
    shown.FormatAll();
    plain.edit.setPlainText(QString::fromStdString(text));
    QApplication::processEvents();
  }
};
std::unique_ptr<EditRig> theRig;
EditRig& Rig() {
  if (!theRig) theRig = std::make_unique<EditRig>();
  return *theRig;
}

// One pair per run: a batch of kBatch steps on the memo, then the same on
// QPlainTextEdit; ms per step. step(i) acts on the memo with true, on the
// plain editor with false, for the i-th step of the whole program.
template <class Step>
void Pair(benchmark::State& state, bool view, const Step& step) {
  EditRig& rig = Rig();
  for (auto _ : state) {
    const size_t first = rig.next;
    rig.next += kBatch;
    for (const bool memo : {true, false}) {
      const auto t0 = std::chrono::steady_clock::now();
      for (int i = 0; i < kBatch; ++i) {
        step(memo, first + static_cast<size_t>(i));
        if (view && memo) rig.shown.FormatAll();
        if (view) QApplication::processEvents();
      }
      state.counters[memo ? "project" : "anchor"] = Since(t0) / kBatch;
    }
  }
  state.SetLabel("QPlainTextEdit; ms");
}

void EditPair(benchmark::State& state, Where where, bool view) {
  EditRig& rig = Rig();
  Pair(state, view, [&](bool memo, size_t i) {
    const std::string& line = rig.lines[i % rig.lines.size()];
    if (memo)
      MemoEdit(rig.shown.memo, where, line);
    else
      PlainEdit(rig.plain.edit, where, QString::fromStdString(line));
  });
}

// Typing at the end, the caret there and in view in both.
void KeyPair(benchmark::State& state, bool view) {
  EditRig& rig = Rig();
  TStyledMemo& memo = rig.shown.memo;
  QPlainTextEdit& edit = rig.plain.edit;
  if (!rig.atEnd) {
    rig.atEnd = true;
    memo.SetSelStart(memo.CharCount());
    memo.ScrollInView();
    rig.shown.FormatAll();
    QTextCursor end(edit.document());
    end.movePosition(QTextCursor::End);
    edit.setTextCursor(end);
    edit.ensureCursorVisible();
    QApplication::processEvents();
  }
  Pair(state, view, [&](bool toMemo, size_t i) {
    if (toMemo)
      Type(memo, i);
    else
      Type(edit, i);
  });
}

void MemoGrowth(benchmark::State& state, Where where) {
  const int64_t n = state.range(0);
  const std::vector<std::string> lines = VariedLines(n, 3);
  for (auto _ : state) {
    TStyledMemoCore memo(NewMeasurer());
    memo.Model().ClientWidth = 600;
    memo.Model().ClientHeight = 400;
    TParagraphsList& L = memo.Model().Paragraphs();
    auto t0 = std::chrono::steady_clock::now();
    for (int64_t i = 0; i < n; ++i) {
      PlaceCaret(memo, L, where);
      memo.SetSelText(lines[static_cast<size_t>(i)] + "\r\n");
    }
    benchmark::DoNotOptimize(memo.CharCount());
    state.counters["project"] = Since(t0);

    QPlainTextEdit edit;
    edit.resize(600, 400);
    t0 = std::chrono::steady_clock::now();
    for (int64_t i = 0; i < n; ++i)
      PlainEdit(edit, where, QString::fromStdString(lines[static_cast<size_t>(i)]));
    benchmark::DoNotOptimize(edit.document()->characterCount());
    state.counters["anchor"] = Since(t0);
  }
  state.SetLabel("QPlainTextEdit; ms");
}

void Register() {
  for (const Edit& e : kEdits)
    for (const bool view : {false, true})
      benchmark::RegisterBenchmark(
          (std::string("MemoEdit/") + e.name + (view ? "/view" : "/return")).c_str(),
          [e, view](benchmark::State& s) { EditPair(s, e.where, view); })
          ->Iterations(1)
          ->Repetitions(kPairs)
          ->Unit(benchmark::kMillisecond);
  for (const bool view : {false, true})
    benchmark::RegisterBenchmark(
        (std::string("MemoEdit/key_end") + (view ? "/view" : "/return")).c_str(),
        [view](benchmark::State& s) { KeyPair(s, view); })
        ->Iterations(1)
        ->Repetitions(kPairs)
        ->Unit(benchmark::kMillisecond);
  const std::pair<const char*, Where> growth[] = {
      {"top", Where::Top}, {"middle", Where::Middle}, {"end", Where::End}};
  for (const auto& [name, where] : growth) {
    const Where w = where;
    benchmark::RegisterBenchmark((std::string("MemoGrowth/") + name).c_str(),
                                 [w](benchmark::State& s) { MemoGrowth(s, w); })
        ->Arg(100000)
        ->Iterations(1)
        ->Repetitions(3)
        ->Unit(benchmark::kMillisecond);
  }
}

}  // namespace

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  Register();
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  // The widgets go before the application.
  theRig.reset();
  return 0;
}
