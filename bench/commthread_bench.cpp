// CPU cost of the ECU communication thread polling the simulated ECU.
#include <benchmark/benchmark.h>
#include <time.h>

#include <chrono>
#include <condition_variable>
#include <mutex>

#include "base/Clock.h"
#include "base/Dispatcher.h"
#include "ecu/link/TController.h"
#include "sim/SimChannel.h"
#include "sim/SimEcu.h"

namespace {

using namespace ruz;

class LiveCounter : public IEcuListener {
 public:
  void EcuChanged(TController&, TEcuChanges changes) override {
    if (changes & ecLiveData) ++cycles;
  }
  std::int64_t cycles = 0;
};

double ProcessCpuSeconds() {
  timespec ts{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

// One iteration = one poll cycle (two memory reads, the input read and the
// hand-over to the GUI thread). The fake clock skips the waits between
// cycles, so only the work is timed.
void BM_PollCycle(benchmark::State& state) {
  QueueDispatcher dispatcher;
  FakeClock clock;
  sim::SimEcu ecu(&clock);
  auto channel = std::make_shared<sim::SimChannel>(ecu, clock);
  LiveCounter counter;
  TController controller(dispatcher, clock);
  controller.AddListener(&counter);
  controller.SetChannel(channel);
  controller.SetMonitoring(true);
  dispatcher.serveWhileWaiting([&] { return counter.cycles > 0; });
  for (auto _ : state) {
    const std::int64_t target = counter.cycles + 1;
    dispatcher.serveWhileWaiting([&] { return counter.cycles >= target; });
  }
  controller.RemoveListener(&counter);
}
BENCHMARK(BM_PollCycle)->MeasureProcessCPUTime()->UseRealTime()->Unit(benchmark::kMicrosecond);

// Ten seconds of polling in real time, five cycles a second: the share of
// one core the process uses.
void BM_PollingCpuShare(benchmark::State& state) {
  for (auto _ : state) {
    QueueDispatcher dispatcher;
    sim::SimEcu ecu(&systemClock());
    auto channel = std::make_shared<sim::SimChannel>(ecu, systemClock());
    LiveCounter counter;
    TController controller(dispatcher, systemClock());
    controller.AddListener(&counter);
    controller.SetChannel(channel);
    controller.SetMonitoring(true);
    dispatcher.serveWhileWaiting([&] { return counter.cycles > 0; });

    const double cpu0 = ProcessCpuSeconds();
    const auto t0 = std::chrono::steady_clock::now();
    const auto end = t0 + std::chrono::seconds(10);
    const std::int64_t cycles0 = counter.cycles;
    // Served like an event loop: asleep until work is posted.
    std::mutex m;
    std::condition_variable posted;
    bool work = false;
    dispatcher.setWakeHook([&] {
      std::lock_guard lk(m);
      work = true;
      posted.notify_one();
    });
    while (std::chrono::steady_clock::now() < end) {
      {
        std::unique_lock lk(m);
        posted.wait_until(lk, end, [&] { return work; });
        work = false;
      }
      dispatcher.processPending();
    }
    dispatcher.setWakeHook(nullptr);
    const double wall =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    const double cpu = ProcessCpuSeconds() - cpu0;
    state.counters["cpu_percent"] = 100.0 * cpu / wall;
    state.counters["cycles_per_s"] = static_cast<double>(counter.cycles - cycles0) / wall;
    controller.RemoveListener(&counter);
  }
}
BENCHMARK(BM_PollingCpuShare)->Iterations(1)->UseRealTime()->Unit(benchmark::kSecond);

}  // namespace

BENCHMARK_MAIN();
