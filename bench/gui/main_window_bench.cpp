// The whole program while it polls a simulated ECU in real time: CPU time
// per wall-clock second (the goal: under 1 % of one core), and the time from
// creating the main window to its first paint beside a bare Qt window.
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

#include "PaintWatch.h"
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

TMainWindowDeps Deps(QueueDispatcher& dispatcher, TProgramGlobals& globals,
                     std::shared_ptr<sim::SimChannel> channel) {
  TMainWindowDeps deps;
  deps.GuiDispatcher = &dispatcher;
  deps.Globals = &globals;
  if (channel) deps.CreateChannel = [channel] { return channel; };
  return deps;
}

// Creating the main window (with its controller, thread and channel) to the
// end of its first paint, beside a bare Qt window of its size, in one
// process; the whole start-up from exec is startup_bench's.
template <class MakeWindow>
double FirstPaintMs(MakeWindow make) {
  QElapsedTimer t;
  t.start();
  PaintWatch watch;
  auto w = make();
  w->installEventFilter(&watch);
  w->show();
  LoopUntil([&] { return watch.Painted; });
  return static_cast<double>(t.nsecsElapsed()) / 1e6;
}

void BM_FirstPaintInProcess(benchmark::State& state) {
  auto dispatcher = MakeQtDispatcher();
  for (auto _ : state) {
    sim::SimEcu ecu;
    auto channel = std::make_shared<sim::SimChannel>(ecu);
    TProgramGlobals globals;
    state.counters["project"] = FirstPaintMs(
        [&] { return std::make_unique<TfrmEcu1>(Deps(*dispatcher, globals, channel)); });
    state.counters["anchor"] = FirstPaintMs([] {
      auto w = std::make_unique<QMainWindow>();
      w->resize(752, 320);
      return w;
    });
  }
  state.SetLabel("bare QMainWindow; ms");
  dispatcher->shutdown();
}
BENCHMARK(BM_FirstPaintInProcess)->Iterations(1)->Repetitions(10)->Unit(benchmark::kMillisecond);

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
  // The goal stands in for an anchor: one per cent of one core.
  state.counters["project"] = share * 100;
  state.counters["anchor"] = 1.0;
  state.counters["polls_per_second"] = static_cast<double>(polls) / seconds;
  state.SetLabel("goal; % of a core");
  w.close();
  dispatcher->shutdown();
}
// Several samples: the load of a shared machine moves each one by a factor
// of two or more, so that one alone says little; the table gives their
// spread.
BENCHMARK(BM_PollingCpuShare)->Arg(10)->Iterations(1)->Repetitions(3)->Unit(benchmark::kSecond);

}  // namespace
