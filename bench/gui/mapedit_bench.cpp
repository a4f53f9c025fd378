// The map editor of a 25 x 16 map (the main ignition map over 25 speed and
// 16 throttle points) beside a QTableWidget holding the same cells:
//   Open     from the start of creating the window to the end of its first
//            paint; the table is made, filled, shown and painted the same way
//   Repaint  every cell changed, 20 times, each until painted: the grid
//            after MapToGrid of the whole map, the table after each item's
//            text is set
//
//   QT_QPA_PLATFORM=offscreen ./mapedit_bench
//   xvfb-run -a ./mapedit_bench
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QEvent>
#include <QTableWidget>
#include <memory>

#include "PaintWatch.h"
#include "base/Clock.h"
#include "base/Dispatcher.h"
#include "ecu/link/QmvGlobals.h"
#include "ecu/link/TController.h"
#include "ecu/maps/DefaultMaps.h"
#include "ecu/maps/MapObject.h"
#include "ui/mapedit/MapGridGeometry.h"
#include "ui/mapedit/qt/MapEditForm.h"
#include "ui/mapedit/qt/MapGridWidget.h"

namespace {

using namespace ruz;

// A controller without a channel whose main ignition map has 25 x 16 cells.
struct Rig {
  QueueDispatcher dispatcher;
  TController controller{dispatcher, systemClock()};
  TProgramGlobals globals;
  std::shared_ptr<TMapObject> map;

  Rig() {
    globals.Controller = &controller;
    TEngineSetup setup = controller.GetEngineSetup();
    setup.SetTpsMapped(true);
    setup.SetMaxRpm(12000);  // 500 rpm apart
    controller.SetEngineSetup(setup);
    map = controller.GetMap(miMainIgnitionMap);
    auto& rows = map->Rows();
    for (std::size_t i = 0; i < rows.size(); ++i)
      for (std::size_t j = 0; j < rows[i].size(); ++j)
        rows[i][j] = 4.0f + 0.75f * static_cast<float>(i) + 0.5f * static_cast<float>(j);
  }
  std::unique_ptr<TfrmMapEdit> NewEditor() {
    TMapEditDeps deps;
    deps.Controller = &controller;
    deps.Globals = &globals;
    deps.MapId = miMainIgnitionMap;
    return std::make_unique<TfrmMapEdit>(std::move(deps));
  }
  // The same cells as the editor's grid: speed along the columns, the
  // highest throttle at the top, one decimal.
  std::unique_ptr<QTableWidget> NewTable() const {
    const auto& rows = map->Rows();
    const auto& xs = map->XAxis();
    const auto& ys = map->YAxis();
    const int cols = static_cast<int>(xs.size());
    const int nRows = static_cast<int>(ys.size());
    auto t = std::make_unique<QTableWidget>(nRows, cols);
    QStringList h, v;
    for (float x : xs) h << QString::number(static_cast<double>(x), 'f', 0);
    for (int r = nRows - 1; r >= 0; --r)
      v << QString::number(static_cast<double>(ys[static_cast<std::size_t>(r)]), 'f', 1);
    t->setHorizontalHeaderLabels(h);
    t->setVerticalHeaderLabels(v);
    for (int c = 0; c < cols; ++c)
      for (int r = 0; r < nRows; ++r)
        t->setItem(
            nRows - 1 - r, c,
            new QTableWidgetItem(QString::number(
                static_cast<double>(rows[static_cast<std::size_t>(c)][static_cast<std::size_t>(r)]),
                'f', 1)));
    return t;
  }
};

Rig& TheRig() {
  static Rig rig;
  return rig;
}

void DeleteLater() { QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete); }

// One pair of figures, the side that goes first changing every turn so that
// neither always finds what the other left behind.
template <class Project, class Anchor>
void TakePair(benchmark::State& state, int& turn, const Project& project, const Anchor& anchor) {
  double p = 0;
  double a = 0;
  if (turn++ % 2 == 0) {
    p = project();
    a = anchor();
  } else {
    a = anchor();
    p = project();
  }
  state.counters["project"] = p;
  state.counters["anchor"] = a;
}

void Open(benchmark::State& state) {
  Rig& rig = TheRig();
  if (rig.map->XAxis().size() != 25 || rig.map->YAxis().size() != 16) {
    state.SkipWithError("the map is not 25 x 16");
    return;
  }
  QSize size;
  static int turn = 0;
  const auto editor = [&] {
    QElapsedTimer t;
    t.start();
    PaintWatch watch;
    auto w = rig.NewEditor();
    w->installEventFilter(&watch);
    w->show();
    LoopUntil([&] { return watch.Painted; });
    const double ms = static_cast<double>(t.nsecsElapsed()) / 1e6;
    size = w->size();
    w.reset();
    DeleteLater();
    return ms;
  };
  const auto table = [&] {
    QElapsedTimer t;
    t.start();
    PaintWatch watch;
    auto w = rig.NewTable();
    w->installEventFilter(&watch);
    w->resize(size);
    w->show();
    LoopUntil([&] { return watch.Painted; });
    const double ms = static_cast<double>(t.nsecsElapsed()) / 1e6;
    w.reset();
    DeleteLater();
    return ms;
  };
  for (auto _ : state) {
    if (size.isEmpty()) editor();  // the table takes the editor's size
    TakePair(state, turn, editor, table);
  }
  state.SetLabel("QTableWidget; ms");
}
BENCHMARK(Open)->Iterations(1)->Repetitions(20)->Unit(benchmark::kMillisecond);

// Every cell of the map changed at once (as after an undo or a file load),
// 20 times, each until the new values are painted: the editor's grid beside
// the table with each item's text set.
void Repaint(benchmark::State& state) {
  Rig& rig = TheRig();
  auto editor = rig.NewEditor();
  editor->show();
  auto table = rig.NewTable();
  table->resize(editor->size());
  table->show();
  QCoreApplication::processEvents();
  auto& rows = rig.map->Rows();
  // The posted repaint is done before processEvents returns.
  const auto timed = [](const auto& change) {
    QElapsedTimer t;
    t.start();
    for (int k = 0; k < 20; ++k) {
      change(k);
      QCoreApplication::processEvents();
    }
    return static_cast<double>(t.nsecsElapsed()) / 1e6;
  };
  const auto editCells = [&] {
    return timed([&](int k) {
      for (auto& row : rows)
        for (float& v : row) v += k % 2 == 0 ? 0.25f : -0.25f;
      editor->MapToGrid(kWholeMap, true, false);
    });
  };
  const auto editItems = [&] {
    return timed([&](int k) {
      for (int r = 0; r < table->rowCount(); ++r)
        for (int c = 0; c < table->columnCount(); ++c) {
          QTableWidgetItem* item = table->item(r, c);
          const double v = item->text().toDouble() + (k % 2 == 0 ? 0.25 : -0.25);
          item->setText(QString::number(v, 'f', 1));
        }
    });
  };
  static int turn = 0;
  for (auto _ : state) TakePair(state, turn, editCells, editItems);
  state.SetLabel("QTableWidget; ms");
  editor.reset();
  table.reset();
  DeleteLater();
}
BENCHMARK(Repaint)->Iterations(1)->Repetitions(20)->Unit(benchmark::kMillisecond);

}  // namespace
