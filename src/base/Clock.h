#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>

namespace ruz {

// All time in the program goes through a Clock so that tests can replace it.
// Times are milliseconds on a monotonic scale.
class Clock {
 public:
  virtual ~Clock() = default;
  virtual std::int64_t nowMs() const = 0;
  virtual void sleepMs(std::int64_t ms) = 0;
  // Wait on cv (lock held on entry and exit) until pred() holds or the clock
  // reaches deadlineMs; returns pred(). Use it for every timed wait.
  virtual bool waitUntil(std::unique_lock<std::mutex>& lock, std::condition_variable& cv,
                         std::int64_t deadlineMs, const std::function<bool()>& pred) = 0;
};

class SystemClock final : public Clock {
 public:
  std::int64_t nowMs() const override;
  void sleepMs(std::int64_t ms) override;
  bool waitUntil(std::unique_lock<std::mutex>& lock, std::condition_variable& cv,
                 std::int64_t deadlineMs, const std::function<bool()>& pred) override;
};

// The process-wide system clock.
Clock& systemClock();

// Test clock. In auto-advance mode (the default) a sleep or a wait whose
// predicate is false moves time forward at once, so time-outs happen
// instantly and exactly. In manual mode time moves only by advance(); waiters
// notice within a millisecond of real time.
class FakeClock final : public Clock {
 public:
  explicit FakeClock(std::int64_t startMs = 1000) : now_(startMs) {}

  void setAutoAdvance(bool on) { auto_ = on; }
  void advance(std::int64_t ms) { now_ += ms; }
  void set(std::int64_t ms) { now_ = ms; }

  std::int64_t nowMs() const override { return now_; }
  void sleepMs(std::int64_t ms) override;
  bool waitUntil(std::unique_lock<std::mutex>& lock, std::condition_variable& cv,
                 std::int64_t deadlineMs, const std::function<bool()>& pred) override;

 private:
  std::atomic<std::int64_t> now_;
  std::atomic<bool> auto_{true};
};

}  // namespace ruz
