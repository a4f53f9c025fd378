/*
 * SystemClock reads and waits on the steady clock. FakeClock keeps an atomic millisecond count: in
 * auto mode its sleeps and waits advance that count themselves, and in manual mode they poll in
 * real 1 ms steps until another thread moves it.
 */
#include "base/Clock.h"

#include <chrono>
#include <thread>

namespace ruz {

namespace {
using Steady = std::chrono::steady_clock;

// Inverse of nowMs, so a deadline computed as nowMs() + n converts back to the same steady-clock
// instant.
Steady::time_point toTimePoint(std::int64_t ms) {
  return Steady::time_point(std::chrono::milliseconds(ms));
}
}  // namespace

std::int64_t SystemClock::nowMs() const {
  return std::chrono::duration_cast<std::chrono::milliseconds>(Steady::now().time_since_epoch())
      .count();
}

void SystemClock::sleepMs(std::int64_t ms) {
  if (ms > 0) std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

bool SystemClock::waitUntil(std::unique_lock<std::mutex>& lock, std::condition_variable& cv,
                            std::int64_t deadlineMs, const std::function<bool()>& pred) {
  return cv.wait_until(lock, toTimePoint(deadlineMs), pred);
}

Clock& systemClock() {
  static SystemClock clock;
  return clock;
}

void FakeClock::sleepMs(std::int64_t ms) {
  if (ms <= 0) return;
  if (auto_) {
    now_ += ms;
    return;
  }
  // Polls real time until advance or set, called from another thread, brings now_ up to the end of
  // the sleep.
  const std::int64_t until = now_ + ms;
  while (now_ < until) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

bool FakeClock::waitUntil(std::unique_lock<std::mutex>& lock, std::condition_variable& cv,
                          std::int64_t deadlineMs, const std::function<bool()>& pred) {
  for (;;) {
    if (pred()) return true;
    if (now_ >= deadlineMs) return false;
    if (auto_) {
      // Let a real producer that is about to deliver have one short chance
      // before the time-out is taken.
      cv.wait_for(lock, std::chrono::milliseconds(1));
      if (pred()) return true;
      std::int64_t cur = now_;
      // Moves time to the deadline but never backwards. If another thread has already advanced
      // now_ past it, the loop ends without storing.
      while (cur < deadlineMs && !now_.compare_exchange_weak(cur, deadlineMs)) {
      }
      return pred();
    }
    cv.wait_for(lock, std::chrono::milliseconds(1));
  }
}

}  // namespace ruz
