#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>

#include "base/Clock.h"

namespace ruz {

// Each reading of the time is a millisecond later: a background slice of the
// memo ends after about 25 readings, whatever the machine.
class TickingClock final : public Clock {
 public:
  std::int64_t nowMs() const override { return now_++; }
  void sleepMs(std::int64_t ms) override { now_ += ms; }
  bool waitUntil(std::unique_lock<std::mutex>&, std::condition_variable&, std::int64_t,
                 const std::function<bool()>& pred) override {
    return pred();
  }

 private:
  mutable std::int64_t now_ = 0;
};

}  // namespace ruz
