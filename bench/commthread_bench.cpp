// CPU cost of the ECU communication thread polling the simulated ECU.
#include <benchmark/benchmark.h>
#include <time.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <vector>

#include "base/Clock.h"
#include "base/Dispatcher.h"
#include "ecu/link/EcuCommand.h"
#include "ecu/link/TController.h"
#include "ecu/maps/DefaultMaps.h"
#include "ecu/maps/MapObject.h"
#include "sim/SimChannel.h"
#include "sim/SimEcu.h"
#include "sim/SimEcuTables.h"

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

// A slow link (a serial adapter, a busy hub) of range(0) ms per report, on
// the fake clock: the figures are simulated time, not this machine's speed.
// An Apply goes in at two moments of the cycle, right after a cycle ended
// (best) and right after a cycle began (its queue turn just missed, worst);
// measured: from the Apply to the ECU's acknowledgement of the table, the
// live-data rate with nothing queued, and the longest hold of the GUI thread
// by the editor's direct re-read of the map after a reconnect.
void BM_SlowLink(benchmark::State& state) {
  const std::int64_t perReport = state.range(0);
  for (auto _ : state) {
    QueueDispatcher dispatcher;
    FakeClock clock;
    sim::SimEcu ecu(&clock);
    sim::SimEcuTables tables(ecu);
    tables.SetTable(0, sim::SimEcuTables::Default25x1(0));
    ecu.SetReportDelayMs(perReport);
    auto channel = std::make_shared<sim::SimChannel>(ecu, clock);
    LiveCounter counter;
    TController controller(dispatcher, clock);
    controller.AddListener(&counter);
    controller.SetChannel(channel);
    controller.SetMonitoring(true);
    dispatcher.serveWhileWaiting([&] { return counter.cycles >= 3; });

    // Live data with nothing queued.
    const std::int64_t c0 = counter.cycles;
    const std::int64_t t0 = clock.nowMs();
    dispatcher.serveWhileWaiting([&] { return counter.cycles >= c0 + 20; });
    state.counters["live_per_s"] =
        1000.0 * static_cast<double>(counter.cycles - c0) / static_cast<double>(clock.nowMs() - t0);

    const auto map = controller.GetMap(miMainIgnitionMap);
    std::atomic<std::int64_t> storedAt{0};
    tables.SetWriteHook([&](std::uint8_t) { storedAt = clock.nowMs(); });
    std::vector<double> toAck;
    const std::int64_t writesFrom = clock.nowMs();
    const std::int64_t cyclesFrom = counter.cycles;
    for (int k = 0; k < 20; ++k) {
      if (k % 2 == 0) {
        const std::int64_t c = counter.cycles;
        dispatcher.serveWhileWaiting([&] { return counter.cycles > c; });
      } else {
        // The cycle's first memory read is on the wire: its turn has passed.
        const std::size_t reads = ecu.CountOf(EcuCmd::ReadMemory);
        dispatcher.serveWhileWaiting([&] { return ecu.CountOf(EcuCmd::ReadMemory) > reads; });
      }
      map->Rows()[10][0] = static_cast<float>(k);
      storedAt = 0;
      const std::int64_t applied = clock.nowMs();
      bool acknowledged = false;
      map->SendToEcu([&](std::exception_ptr e) { acknowledged = !e; });
      dispatcher.serveWhileWaiting([&] { return acknowledged; });
      // Stored when its last piece arrived; the echo is one report later.
      toAck.push_back(static_cast<double>(storedAt + perReport - applied));
    }
    // Live data while the twenty writes went out.
    state.counters["live_per_s_writing"] = 1000.0 *
                                           static_cast<double>(counter.cycles - cyclesFrom) /
                                           static_cast<double>(clock.nowMs() - writesFrom);
    std::sort(toAck.begin(), toAck.end());
    state.counters["apply_ack_min_ms"] = toAck.front();
    state.counters["apply_ack_med_ms"] = toAck[toAck.size() / 2];
    state.counters["apply_ack_max_ms"] = toAck.back();

    // After a reconnect the editor reads its map as soon as it hears of the
    // connection; the read pauses the thread, which first ends its cycle.
    struct Reread : IEcuListener {
      void EcuChanged(TController& c, TEcuChanges ch) override {
        if (!(ch & ecConnection) || !c.Connected()) return;
        c.GetDispatcher().post([this] {
          const std::int64_t before = clock->nowMs();
          map->ReadFromEcu();
          holds.push_back(clock->nowMs() - before);
        });
      }
      Clock* clock = nullptr;
      std::shared_ptr<TMapObject> map;
      std::vector<std::int64_t> holds;
    } reread;
    reread.clock = &clock;
    reread.map = map;
    controller.AddListener(&reread);
    // The read may catch the thread before its first cycle or inside it.
    for (std::size_t k = 0; k < 10; ++k) {
      ecu.SetSilent(true);
      dispatcher.serveWhileWaiting([&] { return !controller.Connected(); });
      ecu.SetSilent(false);
      dispatcher.serveWhileWaiting([&] { return reread.holds.size() > k; });
    }
    controller.RemoveListener(&reread);
    state.counters["reread_hold_max_ms"] =
        static_cast<double>(*std::max_element(reread.holds.begin(), reread.holds.end()));
    tables.SetWriteHook(nullptr);
    controller.RemoveListener(&counter);
  }
}
BENCHMARK(BM_SlowLink)->Arg(0)->Arg(20)->Arg(40)->Arg(100)->Iterations(1)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
