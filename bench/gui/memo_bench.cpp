// The memo beside QPlainTextEdit doing the same edits, with undo on, on
// varied text (log lines, prose, code-like and blank lines). Each run is one
// pair, the memo's figure and then QPlainTextEdit's ("project" and "anchor",
// as bench/runner/bench_run.cpp reads them); repetitions give the pairs.
//
// MemoEdit/WHERE/VIEW/N/return|view: both widgets shown (600 x 400) on N
// lines (100,000 or 400,000), fully formatted; ms per edit, over a batch of
// edits:
//   WHERE  top, middle, end   a line inserted at the text's start, middle or end
//          delete             the middle line deleted
//   VIEW   view_top, view_middle, view_end: where both views stand while the
//          edits land (the edits never move them)
// MemoEdit/key_end/N/...: a typed key at the end of the text (caret there, in
// view). MemoEdit/key_varied/N/...: each typed key at another place of the
// text, the caret put there first; the view follows the caret as typing
// makes it.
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
#include <memory>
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
enum class View { Top, Middle, End };

constexpr int kPairs = 15;  // pairs per figure
constexpr int kBatch = 20;  // edits timed together in one half of a pair
constexpr int64_t kSizes[] = {100000, 400000};

struct Edit {
  const char* name;
  Where where;
};
constexpr Edit kEdits[] = {
    {"top", Where::Top}, {"middle", Where::Middle}, {"end", Where::End}, {"delete", Where::Delete}};
constexpr std::pair<const char*, View> kViews[] = {
    {"view_top", View::Top}, {"view_middle", View::Middle}, {"view_end", View::End}};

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

// The two widgets on a long text, made once for every figure of its size
// and let go before the next size and before the application.
struct EditRig {
  ShownMemo shown;
  ShownPlain plain;
  std::vector<std::string> lines = VariedLines(4096, 2);
  size_t next = 0;
  explicit EditRig(int64_t n) : plain(shown.memo.font()) {
    // Edits are timed, not the memo's scroll animation (QPlainTextEdit has
    // none): a key far from the view jumps there at once.
    shown.memo.SetScrollTime(0);
    const std::string text = Joined(VariedLines(n));
    shown.memo.SetAllText(text);
    shown.FormatAll();
    plain.edit.setPlainText(QString::fromStdString(text));
    QApplication::processEvents();
  }

  // Both views to the text's start, middle line or end, the caret there.
  void PlaceViews(View view) {
    TStyledMemo& memo = shown.memo;
    TParagraphsList& L = memo.Core().Model().Paragraphs();
    QTextDocument* doc = plain.edit.document();
    QTextCursor c(doc);
    switch (view) {
      case View::Top:
        memo.SetSelStart(0);
        break;
      case View::Middle:
        memo.SetSelStart(L.GetPtr(L.Count() / 2).start);
        c.setPosition(doc->findBlockByNumber(doc->blockCount() / 2).position());
        break;
      case View::End:
        memo.SetSelStart(memo.CharCount());
        c.movePosition(QTextCursor::End);
        break;
    }
    memo.ScrollInView();
    shown.FormatAll();
    plain.edit.setTextCursor(c);
    plain.edit.ensureCursorVisible();
    QApplication::processEvents();
  }
};
std::unique_ptr<EditRig> theRig;
int64_t rigSize = 0;
EditRig& Rig(int64_t n) {
  if (!theRig || rigSize != n) {
    theRig.reset();
    theRig = std::make_unique<EditRig>(n);
    rigSize = n;
  }
  return *theRig;
}

// One pair per run: a batch of kBatch steps on the memo, then the same on
// QPlainTextEdit; ms per step. step(i) acts on the memo with true, on the
// plain editor with false, for the i-th step of the whole program.
template <class Step>
void Pair(benchmark::State& state, EditRig& rig, bool view, const Step& step) {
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

void EditPair(benchmark::State& state, int64_t n, Where where, View at, bool view) {
  EditRig& rig = Rig(n);
  rig.PlaceViews(at);
  Pair(state, rig, view, [&](bool memo, size_t i) {
    const std::string& line = rig.lines[i % rig.lines.size()];
    if (memo)
      MemoEdit(rig.shown.memo, where, line);
    else
      PlainEdit(rig.plain.edit, where, QString::fromStdString(line));
  });
}

// Typing at the end, the caret there and in view in both.
void KeyEndPair(benchmark::State& state, int64_t n, bool view) {
  EditRig& rig = Rig(n);
  rig.PlaceViews(View::End);
  Pair(state, rig, view, [&](bool toMemo, size_t i) {
    if (toMemo)
      Type(rig.shown.memo, i);
    else
      Type(rig.plain.edit, i);
  });
}

// A place of the text for the i-th key, the same in both widgets: a
// paragraph spread over the whole text and an offset in it.
std::pair<int32_t, int32_t> VariedPlace(size_t i, int32_t pars) {
  const uint64_t h = (static_cast<uint64_t>(i) + 1) * 0x9E3779B97F4A7C15ull;
  return {static_cast<int32_t>((h >> 16) % static_cast<uint64_t>(pars)),
          static_cast<int32_t>((h >> 48) % 64)};
}

// Typing, each key at another place, the caret put there by code first.
void KeyVariedPair(benchmark::State& state, int64_t n, bool view) {
  EditRig& rig = Rig(n);
  rig.PlaceViews(View::Top);
  Pair(state, rig, view, [&](bool toMemo, size_t i) {
    if (toMemo) {
      TStyledMemo& memo = rig.shown.memo;
      TParagraphsList& L = memo.Core().Model().Paragraphs();
      const auto [p, off] = VariedPlace(i, L.Count());
      const ParInfo& par = L.GetPtr(p);
      memo.SetSelStart(par.start + std::min(off, GetParLength(par)));
      Type(memo, i);
    } else {
      QPlainTextEdit& edit = rig.plain.edit;
      QTextDocument* doc = edit.document();
      const auto [p, off] = VariedPlace(i, doc->blockCount());
      const QTextBlock b = doc->findBlockByNumber(p);
      QTextCursor c(doc);
      c.setPosition(b.position() + std::min(off, b.length() - 1));
      edit.setTextCursor(c);
      Type(edit, i);
    }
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

template <class Fn>
void RegisterPair(const std::string& name, Fn fn) {
  benchmark::RegisterBenchmark(name.c_str(), fn)
      ->Iterations(1)
      ->Repetitions(kPairs)
      ->Unit(benchmark::kMillisecond);
}

void Register() {
  // By size, so that each rig is made once.
  for (const int64_t n : kSizes) {
    const std::string size = "/" + std::to_string(n);
    for (const bool view : {false, true}) {
      const std::string measure = view ? "/view" : "/return";
      for (const Edit& e : kEdits)
        for (const auto& [vname, at] : kViews) {
          const View v = at;
          RegisterPair(std::string("MemoEdit/") + e.name + "/" + vname + size + measure,
                       [n, e, v, view](benchmark::State& s) { EditPair(s, n, e.where, v, view); });
        }
      RegisterPair("MemoEdit/key_end" + size + measure,
                   [n, view](benchmark::State& s) { KeyEndPair(s, n, view); });
      RegisterPair("MemoEdit/key_varied" + size + measure,
                   [n, view](benchmark::State& s) { KeyVariedPair(s, n, view); });
    }
  }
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
