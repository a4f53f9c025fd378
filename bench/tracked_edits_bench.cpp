// Tracked map edits on model 8: every edit sends the whole ignition table
// (0x24). The user edits 30 times at 30 per second over a link that answers
// each write 1 ms late; measured: how long after the last edit the ECU holds
// it, and the live-data rate meanwhile. Real time; run by hand.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <mutex>
#include <vector>

#include "base/Clock.h"
#include "base/Dispatcher.h"
#include "ecu/link/EcuCommand.h"
#include "ecu/link/TController.h"
#include "ecu/maps/DefaultMaps.h"
#include "sim/SimChannel.h"
#include "sim/SimEcu.h"
#include "sim/SimEcuTables.h"

namespace {

using namespace ruz;
using Steady = std::chrono::steady_clock;

double MsBetween(Steady::time_point a, Steady::time_point b) {
  return std::chrono::duration<double, std::milli>(b - a).count();
}

class LiveTimes : public IEcuListener {
 public:
  void EcuChanged(TController&, TEcuChanges changes) override {
    if (changes & ecLiveData) times.push_back(Steady::now());
  }
  std::vector<Steady::time_point> times;  // GUI thread only
};

// The GUI thread's event loop: asleep until work is posted or until.
class Loop {
 public:
  explicit Loop(QueueDispatcher& d) : d_(d) {
    d_.setWakeHook([this] {
      std::lock_guard lk(m_);
      work_ = true;
      cv_.notify_one();
    });
  }
  ~Loop() { d_.setWakeHook(nullptr); }
  Loop(const Loop&) = delete;
  Loop& operator=(const Loop&) = delete;
  void RunUntil(Steady::time_point until) {
    while (Steady::now() < until) {
      {
        std::unique_lock lk(m_);
        cv_.wait_until(lk, until, [&] { return work_; });
        work_ = false;
      }
      d_.processPending();
    }
  }

 private:
  QueueDispatcher& d_;
  std::mutex m_;
  std::condition_variable cv_;
  bool work_ = false;
};

void BM_TrackedEdits(benchmark::State& state) {
  const auto rows = static_cast<float>(state.range(0));  // rpm rows of the ignition map
  for (auto _ : state) {
    QueueDispatcher dispatcher;
    sim::SimEcu ecu(&systemClock());
    sim::SimEcuTables tables(ecu);
    auto channel = std::make_shared<sim::SimChannel>(ecu, systemClock());
    channel->SetLatencyMs(1);
    LiveTimes live;
    TController controller(dispatcher, systemClock());
    controller.AddListener(&live);
    // The engine's speed range decides the table's rows (one per 500 rpm);
    // 16 throttle columns.
    TEngineSetup setup = controller.GetEngineSetup();
    setup.SetTpsMapped(true);
    setup.SetMaxRpm(500 * rows);
    controller.SetEngineSetup(setup);
    controller.SetChannel(channel);
    controller.SetMonitoring(true);
    dispatcher.serveWhileWaiting([&] { return live.times.size() >= 3; });

    const auto map = controller.GetMap(miMainIgnitionMap);
    constexpr int kEdits = 30;
    constexpr std::size_t kRow = 10;
    const auto degrees = [](int k) { return 10.0f + 0.5f * static_cast<float>(k); };
    // The cell the ECU holds once the last edit is in (4096 per 360 degrees).
    const auto finalCell =
        static_cast<std::int32_t>(std::lround(degrees(kEdits - 1) / 360.0 * 4096));
    std::atomic<bool> done{false};
    std::atomic<std::int64_t> doneAtUs{0};
    tables.SetWriteHook([&](std::uint8_t slot) {
      if (slot == 0 && !done && tables.Cell(0, kRow, 0) == finalCell) {
        doneAtUs =
            std::chrono::duration_cast<std::chrono::microseconds>(Steady::now().time_since_epoch())
                .count();
        done = true;
      }
    });
    const std::size_t writesBefore = ecu.CountOf(EcuCmd::WriteTable);

    Loop loop(dispatcher);
    const auto t0 = Steady::now();
    const std::size_t liveBefore = live.times.size();
    Steady::time_point lastEdit;
    for (int k = 0; k < kEdits; ++k) {
      loop.RunUntil(t0 + std::chrono::microseconds(1000000 * k / 30));
      map->Rows()[kRow][0] = degrees(k);
      map->SendRegion({static_cast<std::int32_t>(kRow), 0, static_cast<std::int32_t>(kRow), 0});
      lastEdit = Steady::now();
    }
    // Served on for a second after the last edit, or until the ECU holds it
    // (5 s at most); live data counted throughout.
    loop.RunUntil(lastEdit + std::chrono::seconds(1));
    while (!done && Steady::now() < lastEdit + std::chrono::seconds(5))
      loop.RunUntil(Steady::now() + std::chrono::milliseconds(10));
    const auto end = Steady::now();

    const Steady::time_point doneAt{std::chrono::microseconds(doneAtUs.load())};
    state.counters["last_state_ms"] = done ? MsBetween(lastEdit, doneAt) : -1.0;
    std::vector<Steady::time_point> seen(
        live.times.begin() + static_cast<std::ptrdiff_t>(liveBefore), live.times.end());
    state.counters["live_hz"] = seen.size() < 2 ? 0.0
                                                : static_cast<double>(seen.size() - 1) /
                                                      (MsBetween(seen.front(), seen.back()) / 1000);
    double gap = seen.empty() ? MsBetween(t0, end) : MsBetween(t0, seen.front());
    for (std::size_t i = 1; i < seen.size(); ++i)
      gap = std::max(gap, MsBetween(seen[i - 1], seen[i]));
    state.counters["live_max_gap_ms"] = gap;
    state.counters["table_writes"] =
        static_cast<double>(ecu.CountOf(EcuCmd::WriteTable) - writesBefore);
    state.counters["table_bytes"] = static_cast<double>(tables.Table(0).size());
    tables.SetWriteHook(nullptr);
    controller.RemoveListener(&live);
  }
}
BENCHMARK(BM_TrackedEdits)
    ->Arg(16)
    ->Arg(24)
    ->Iterations(1)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
