#pragma once

// The rig of the communication thread tests. The test thread is the GUI
// thread: it owns the dispatcher and pumps it while the controller's thread
// polls a SimEcu over a SimChannel, under a FakeClock so that poll periods
// pass at once.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "base/Clock.h"
#include "base/Dispatcher.h"
#include "ecu/link/EcuCommThread.h"
#include "ecu/link/TController.h"
#include "sim/SimChannel.h"
#include "sim/SimEcu.h"

namespace ruz::sim {

// Serves the dispatcher until pred holds; the cap only turns a hang into a
// failure.
inline bool ServeUntil(QueueDispatcher& dispatcher, const std::function<bool()>& pred) {
  const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  for (;;) {
    dispatcher.processPending();
    if (pred()) return true;
    if (std::chrono::steady_clock::now() > giveUp) return false;
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
}

// Waits until pred holds without serving the dispatcher, so that what the
// thread posts stays queued; the cap only turns a hang into a failure.
inline bool WaitFor(const std::function<bool()>& pred) {
  const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (!pred()) {
    if (std::chrono::steady_clock::now() > giveUp) return false;
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
  return true;
}

// Each poll cycle ends in one live-data notification.
struct LiveCycleCounter : IEcuListener {
  void EcuChanged(TController&, TEcuChanges changes) override {
    if (changes & ecLiveData) ++cycles;
  }
  std::size_t cycles = 0;
};

// What exists before the controller does.
struct EcuBench {
  QueueDispatcher dispatcher;
  FakeClock clock;
  SimEcu ecu{&clock};
};

struct NoExtras {
  explicit NoExtras(EcuBench&) {}
};

// Extras holds what a test adds (SimEcuTables, SimEcuProgram, its own
// listener), built from the bench. Being a base, it outlives the controller
// whose thread and notifications reach it.
template <class Extras = NoExtras>
struct EcuRig : EcuBench, Extras {
  std::shared_ptr<SimChannel> channel = std::make_shared<SimChannel>(ecu, clock);
  LiveCycleCounter live;
  std::vector<std::string> shown;  // what the error handler would show
  std::unique_ptr<TController> controller;

  EcuRig() : Extras(static_cast<EcuBench&>(*this)) {
    dispatcher.setErrorHandler([this](std::exception_ptr e) {
      try {
        std::rethrow_exception(e);
      } catch (const std::exception& ex) {
        shown.push_back(ex.what());
      }
    });
    controller = std::make_unique<TController>(dispatcher, clock);
    controller->AddListener(&live);
  }
  ~EcuRig() { controller.reset(); }
  EcuRig(const EcuRig&) = delete;
  EcuRig& operator=(const EcuRig&) = delete;

  TController& c() { return *controller; }
  TEcuCommThread& thread() { return *controller->CommThread(); }
  std::int32_t PauseCount() { return thread().PauseCount(); }

  void Start() {
    controller->SetChannel(channel);
    controller->SetMonitoring(true);
  }
  bool PumpUntil(const std::function<bool()>& pred) { return ServeUntil(dispatcher, pred); }
  bool PumpCycles(std::size_t n) {
    const std::size_t target = live.cycles + n;
    return PumpUntil([&] { return live.cycles >= target; });
  }
  // Connected and one live cycle in.
  bool Connect() {
    Start();
    return PumpUntil([&] { return controller->Connected(); }) && PumpCycles(1);
  }
  // The thread is parked on its event with nothing pending for the GUI.
  bool PumpUntilParked() {
    return PumpUntil([&] { return thread().Waiting() && dispatcher.pendingCount() == 0; });
  }
};

}  // namespace ruz::sim
