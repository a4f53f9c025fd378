// The whole program while it polls a simulated ECU in real time: CPU time
// per wall-clock second (the goal: under 1 % of one core), and the time from
// start to the first painted main window beside a bare Qt window.
//
//   QT_QPA_PLATFORM=offscreen ./main_window_bench
//   xvfb-run -a ./main_window_bench

#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QEvent>
#include <QMainWindow>
#include <QTimer>
#include <chrono>
#include <memory>

#include "base/Clock.h"
#include "ecu/link/QmvGlobals.h"
#include "ecu/link/TController.h"
#include "sim/SimChannel.h"
#include "sim/SimEcu.h"
#include "ui/qt/Ecu1Form.h"
#include "ui/qt/QtDispatcher.h"

namespace {

using namespace ruz;

double CpuSeconds() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
         static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

// Notes the first paint of a widget.
class PaintWatch : public QObject {
 public:
  bool Painted = false;

 protected:
  bool eventFilter(QObject* o, QEvent* e) override {
    if (e->type() == QEvent::Paint) Painted = true;
    return QObject::eventFilter(o, e);
  }
};

// Runs the event loop until pred holds.
template <class Pred>
void LoopUntil(Pred pred) {
  while (!pred()) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 5);
}

TMainWindowDeps Deps(QueueDispatcher& dispatcher, TProgramGlobals& globals,
                     std::shared_ptr<sim::SimChannel> channel) {
  TMainWindowDeps deps;
  deps.GuiDispatcher = &dispatcher;
  deps.Globals = &globals;
  if (channel) deps.CreateChannel = [channel] { return channel; };
  return deps;
}

// Start to first paint: a bare window, and the main window (with its
// controller, thread and channel).
void BM_FirstPaintBareWindow(benchmark::State& state) {
  for (auto _ : state) {
    QElapsedTimer t;
    t.start();
    PaintWatch watch;
    {
      QMainWindow w;
      w.installEventFilter(&watch);
      w.resize(752, 320);
      w.show();
      LoopUntil([&] { return watch.Painted; });
      state.SetIterationTime(static_cast<double>(t.nsecsElapsed()) / 1e9);
    }
  }
}
BENCHMARK(BM_FirstPaintBareWindow)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(20);

void BM_FirstPaintMainWindow(benchmark::State& state) {
  auto dispatcher = MakeQtDispatcher();
  for (auto _ : state) {
    sim::SimEcu ecu;
    auto channel = std::make_shared<sim::SimChannel>(ecu);
    TProgramGlobals globals;
    QElapsedTimer t;
    t.start();
    PaintWatch watch;
    {
      TfrmEcu1 w(Deps(*dispatcher, globals, channel));
      w.installEventFilter(&watch);
      w.show();
      LoopUntil([&] { return watch.Painted; });
      state.SetIterationTime(static_cast<double>(t.nsecsElapsed()) / 1e9);
    }
  }
  dispatcher->shutdown();
}
BENCHMARK(BM_FirstPaintMainWindow)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(20);

// CPU use of the whole process while it polls at the real period, the ECU
// answering over a link that takes 1 ms per report, as the USB device does.
void BM_PollingCpuShare(benchmark::State& state) {
  auto dispatcher = MakeQtDispatcher();
  sim::SimEcu ecu;
  ecu.SetRunState(4);
  auto channel = std::make_shared<sim::SimChannel>(ecu);
  channel->SetLatencyMs(1);
  TProgramGlobals globals;
  TfrmEcu1 w(Deps(*dispatcher, globals, channel));
  w.show();
  LoopUntil([&] { return w.Controller()->Connected(); });
  const auto seconds = static_cast<int>(state.range(0));
  double share = 0;
  std::size_t polls = 0;
  for (auto _ : state) {
    const std::size_t before = ecu.CountOf(0x2E);
    const double cpu0 = CpuSeconds();
    QElapsedTimer t;
    t.start();
    QTimer::singleShot(seconds * 1000, [] { QCoreApplication::exit(0); });
    QCoreApplication::exec();
    share = (CpuSeconds() - cpu0) / (static_cast<double>(t.nsecsElapsed()) / 1e9);
    polls = ecu.CountOf(0x2E) - before;
  }
  state.counters["cpu_percent_of_one_core"] = share * 100;
  state.counters["polls_per_second"] = static_cast<double>(polls) / seconds;
  w.close();
  dispatcher->shutdown();
}
BENCHMARK(BM_PollingCpuShare)->Arg(10)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace
