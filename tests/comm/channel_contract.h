#pragma once
// The contract every ICommChannel keeps, written once as a typed gtest suite
// and run against each channel implementation.
//
// How to run it against a channel:
//
//   1. Write a harness class derived from ruz::test::ChannelHarness with a
//      constructor taking ruz::test::ScriptedClock&. The constructor builds
//      the channel on that clock (every sleep and timed wait of the channel
//      must go through it) together with its far end (a simulated device, a
//      pty, ...), and opens the channel. The suite sets the time-out itself.
//   2. In a *_test.cpp file:
//
//        #include "comm/channel_contract.h"
//        namespace ruz::test {
//        using MyHarnesses = ::testing::Types<MyHarness>;
//        INSTANTIATE_TYPED_TEST_SUITE_P(My, ChannelContract, MyHarnesses);
//        }
//
//      and, when the harness starts threads, mark the file
//      "// ctest-labels: threaded".
//
// Slow delivery: the suite schedules far-end deliveries on the ScriptedClock
// (at(ms, fn)). They run on the thread that sleeps or waits on the clock, when
// fake time passes their moment, so "a byte every 300 ms" is exact and costs
// no real time. A channel only sleeps when it has nothing to read, so
// scheduled deliveries never overrun its receive buffer as long as each is
// small (the suite keeps them at 60 bytes or less).

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <vector>

#include "base/Clock.h"
#include "comm/ICommChannel.h"

namespace ruz::test {

// Fake time that runs scheduled actions when a sleep or a timed wait passes
// their moment. Time moves only through sleeps and waits of the code under
// test, so it is exact.
class ScriptedClock final : public Clock {
 public:
  explicit ScriptedClock(std::int64_t startMs = 100000) : now_(startMs) {}

  std::int64_t nowMs() const override { return now_.load(); }

  // Runs fn once the clock reaches atMs. Actions due at the same moment run
  // in the order they were scheduled.
  void at(std::int64_t atMs, std::function<void()> fn) {
    std::lock_guard lock(m_);
    events_.emplace(atMs, std::move(fn));
  }
  bool nothingScheduled() const {
    std::lock_guard lock(m_);
    return events_.empty();
  }

  void sleepMs(std::int64_t ms) override { advanceTo(now_.load() + std::max<std::int64_t>(ms, 0)); }

  bool waitUntil(std::unique_lock<std::mutex>& lock, std::condition_variable& cv,
                 std::int64_t deadlineMs, const std::function<bool()>& pred) override {
    for (;;) {
      if (pred()) return true;
      if (now_.load() >= deadlineMs) return false;
      const std::int64_t next = nextEvent();
      if (next <= deadlineMs) {
        // Actions deliver to the channel, which may need the caller's lock.
        lock.unlock();
        advanceTo(next);
        lock.lock();
        continue;
      }
      // A real producer (a read thread) about to deliver gets one short
      // chance before the time-out is taken.
      cv.wait_for(lock, std::chrono::milliseconds(1));
      if (pred()) return true;
      advanceTo(deadlineMs);
      return pred();
    }
  }

 private:
  std::int64_t nextEvent() const {
    std::lock_guard lock(m_);
    return events_.empty() ? INT64_MAX : events_.begin()->first;
  }

  void advanceTo(std::int64_t t) {
    for (;;) {
      std::function<void()> fn;
      {
        std::lock_guard lock(m_);
        if (events_.empty() || events_.begin()->first > t) break;
        if (now_.load() < events_.begin()->first) now_.store(events_.begin()->first);
        fn = std::move(events_.begin()->second);
        events_.erase(events_.begin());
      }
      fn();
    }
    if (now_.load() < t) now_.store(t);
  }

  std::atomic<std::int64_t> now_;
  mutable std::mutex m_;  // guards events_
  std::multimap<std::int64_t, std::function<void()>> events_;
};

// What a channel implementation brings to the suite.
class ChannelHarness {
 public:
  virtual ~ChannelHarness() = default;
  // The channel under test, open.
  virtual ICommChannel& channel() = 0;
  // The message of the channel's ETimeOutError ("Time out on USB", ...).
  virtual std::string timeoutMessage() const = 0;
  // The far end sends bytes. On return the channel finds them at its next
  // look (without waiting on the clock).
  virtual void deliver(std::span<const std::uint8_t> bytes) = 0;
  // What reached the far end since the last call; waits (boundedly, in real
  // time, for the transport only) until count bytes are there.
  virtual std::vector<std::uint8_t> takeWritten(std::size_t count) = 0;
  // The far end goes away (device unplugged, port hung up). On return the
  // channel's next operation can notice it.
  virtual void goAway() = 0;
};

inline std::vector<std::uint8_t> ContractBytes(std::size_t n, std::uint8_t seed = 1) {
  std::vector<std::uint8_t> v(n);
  // Never 0, so the bytes can stand in a line; covers the whole byte range.
  for (std::size_t i = 0; i < n; ++i) v[i] = static_cast<std::uint8_t>((i * 37 + seed) % 255 + 1);
  return v;
}

template <class Harness>
class ChannelContract : public ::testing::Test {
 protected:
  static constexpr std::int32_t kTimeout = 500;
  // A channel looks for bytes at least this often while it waits (ms).
  static constexpr std::int64_t kPollPeriod = 20;

  ChannelContract() : harness_(std::make_unique<Harness>(clock_)) { ch().SetTimeout(kTimeout); }

  ICommChannel& ch() { return harness_->channel(); }
  void deliver(const std::vector<std::uint8_t>& b) { harness_->deliver(b); }
  // Delivers b at the given moment, in chunks of at most 60 bytes 5 ms apart.
  void deliverAt(std::int64_t atMs, std::vector<std::uint8_t> b) {
    for (std::size_t i = 0; i < b.size(); i += 60) {
      std::vector<std::uint8_t> chunk(
          b.begin() + static_cast<std::ptrdiff_t>(i),
          b.begin() + static_cast<std::ptrdiff_t>(std::min(b.size(), i + 60)));
      clock_.at(atMs + static_cast<std::int64_t>(i / 60) * 5,
                [this, chunk = std::move(chunk)] { harness_->deliver(chunk); });
    }
  }
  std::vector<std::uint8_t> read(std::size_t n) {
    std::vector<std::uint8_t> out(n);
    ch().CommRead(out);
    return out;
  }

  ScriptedClock clock_;
  std::unique_ptr<Harness> harness_;
};

TYPED_TEST_SUITE_P(ChannelContract);

TYPED_TEST_P(ChannelContract, ReadsTakeExactlyWhatIsAskedWithoutWaiting) {
  const auto bytes = ContractBytes(10);
  this->deliver(bytes);
  const std::int64_t t0 = this->clock_.nowMs();
  EXPECT_EQ(this->read(4), std::vector<std::uint8_t>(bytes.begin(), bytes.begin() + 4));
  EXPECT_EQ(this->ch().CommAvailable(), 6);
  EXPECT_EQ(this->read(6), std::vector<std::uint8_t>(bytes.begin() + 4, bytes.end()));
  EXPECT_EQ(this->clock_.nowMs(), t0) << "bytes that were there must not cost a wait";
  EXPECT_EQ(this->ch().CommAvailable(), 0);
  this->ch().CommRead({});  // nothing asked, nothing waited for
  EXPECT_EQ(this->clock_.nowMs(), t0);
}

// The time-out runs from the last byte, not from the start of the read.
TYPED_TEST_P(ChannelContract, BytesTricklingInSlowerThanOneTimeOutInTotalStillComplete) {
  const std::int64_t t0 = this->clock_.nowMs();
  const auto bytes = ContractBytes(6, 9);
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    this->clock_.at(t0 + 300 * static_cast<std::int64_t>(i + 1), [this, b = bytes[i]] {
      this->harness_->deliver(std::vector<std::uint8_t>{b});
    });
  }
  EXPECT_EQ(this->read(bytes.size()), bytes);
  EXPECT_GE(this->clock_.nowMs(), t0 + 1800);
  EXPECT_LE(this->clock_.nowMs(), t0 + 1800 + this->kPollPeriod);
}

TYPED_TEST_P(ChannelContract, TimeOutRaisesItsMessageAndKeepsItAsErrorText) {
  const std::int64_t t0 = this->clock_.nowMs();
  try {
    this->read(1);
    FAIL() << "no time-out";
  } catch (const ETimeOutError& e) {
    EXPECT_EQ(std::string(e.what()), this->harness_->timeoutMessage());
  }
  EXPECT_EQ(this->ch().GetErrorText(), this->harness_->timeoutMessage());
  // Raised at the first look after more than the time-out.
  EXPECT_GT(this->clock_.nowMs(), t0 + this->kTimeout);
  EXPECT_LE(this->clock_.nowMs(), t0 + this->kTimeout + this->kPollPeriod);
  EXPECT_TRUE(this->ch().IsOpen()) << "a time-out does not close the channel";
}

TYPED_TEST_P(ChannelContract, BytesTakenBeforeATimeOutAreConsumed) {
  const std::int64_t t0 = this->clock_.nowMs();
  this->deliver({1, 2, 3});
  this->deliverAt(t0 + 400, {4});
  EXPECT_THROW(this->read(5), ETimeOutError);
  // The byte at 400 ms restarted the clock.
  EXPECT_GT(this->clock_.nowMs(), t0 + 400 + this->kTimeout);
  this->deliver({9, 8});
  EXPECT_EQ(this->read(2), (std::vector<std::uint8_t>{9, 8}));
  EXPECT_EQ(this->ch().CommAvailable(), 0);
}

TYPED_TEST_P(ChannelContract, ReadLineStopsAtTheZeroByteAndConsumesIt) {
  this->deliver({'Q', 'V', 0xC3, 0xFF, 0, 'd', 0, 0, 'x'});
  EXPECT_EQ(this->ch().CommReadLine(), std::string("QV\xC3\xFF"));
  EXPECT_EQ(this->ch().CommReadLine(), "d");
  EXPECT_EQ(this->ch().CommReadLine(), "");
  EXPECT_EQ(this->read(1), std::vector<std::uint8_t>{'x'});
}

TYPED_TEST_P(ChannelContract, ReadLineWithoutZeroStopsAfter1024Bytes) {
  const auto bytes = ContractBytes(1030, 3);
  this->deliverAt(this->clock_.nowMs() + 1, bytes);
  const std::string line = this->ch().CommReadLine();
  ASSERT_EQ(line.size(), 1024u);
  EXPECT_TRUE(std::equal(line.begin(), line.end(), bytes.begin(),
                         [](char c, std::uint8_t b) { return static_cast<std::uint8_t>(c) == b; }));
  EXPECT_TRUE(this->clock_.nothingScheduled());
  EXPECT_EQ(this->ch().CommAvailable(), 6);
  EXPECT_EQ(this->read(6), std::vector<std::uint8_t>(bytes.end() - 6, bytes.end()));
}

TYPED_TEST_P(ChannelContract, ReadLineTimesOutLikeARead) {
  this->deliver({'a', 'b'});
  EXPECT_THROW(this->ch().CommReadLine(), ETimeOutError);
  EXPECT_EQ(this->ch().GetErrorText(), this->harness_->timeoutMessage());
}

// Raw bytes both ways: no byte is translated, swallowed or added (CR/LF,
// XON/XOFF, 0, 0xFF). Unflushed bytes are out at the latest by the next read.
TYPED_TEST_P(ChannelContract, WritesReachTheFarEndByAFlushOrTheNextRead) {
  const std::vector<std::uint8_t> flushed = {0x00, 0x0A, 0x0D, 0x11, 0x13, 0x7F, 0xFF, 0x03};
  this->ch().CommWrite(flushed, true);
  EXPECT_EQ(this->harness_->takeWritten(flushed.size()), flushed);

  const auto held = ContractBytes(100, 5);
  this->ch().CommWrite(held, false);
  this->deliver({0x2D});
  EXPECT_EQ(this->read(1), std::vector<std::uint8_t>{0x2D});
  EXPECT_EQ(this->harness_->takeWritten(held.size()), held);
}

TYPED_TEST_P(ChannelContract, WaitAvailableSleepsUntilAByteOrTheTimePassed) {
  const std::int64_t t0 = this->clock_.nowMs();
  EXPECT_EQ(this->ch().CommWaitAvailable(300), 0);
  EXPECT_GE(this->clock_.nowMs(), t0 + 300);
  EXPECT_LE(this->clock_.nowMs(), t0 + 300 + this->kPollPeriod);

  const std::int64_t t1 = this->clock_.nowMs();
  this->deliverAt(t1 + 100, {7, 7});
  EXPECT_EQ(this->ch().CommWaitAvailable(1000), 2);
  EXPECT_GE(this->clock_.nowMs(), t1 + 100);
  EXPECT_LE(this->clock_.nowMs(), t1 + 100 + this->kPollPeriod);
}

TYPED_TEST_P(ChannelContract, AClosedChannelRefusesReadsAndWritesAtOnce) {
  this->ch().CommSetActive(false);
  EXPECT_FALSE(this->ch().IsOpen());
  const std::int64_t t0 = this->clock_.nowMs();
  const std::vector<std::uint8_t> one = {1};
  for (auto op : std::vector<std::function<void()>>{[&] { this->read(1); },
                                                    [&] { this->ch().CommWrite(one, true); }}) {
    try {
      op();
      ADD_FAILURE() << "closed channel accepted an operation";
    } catch (const ETimeOutError& e) {
      ADD_FAILURE() << "closed channel reported a time-out: " << e.what();
    } catch (const Exception&) {
    }
  }
  EXPECT_EQ(this->clock_.nowMs(), t0);
}

// A vanished device is an error, never silence, and leaves the channel
// closed so that its user reconnects.
TYPED_TEST_P(ChannelContract, AFarEndThatGoesAwayIsAnErrorNotSilence) {
  this->harness_->goAway();
  const std::int64_t t0 = this->clock_.nowMs();
  try {
    this->read(1);
    FAIL() << "read from a vanished device returned";
  } catch (const ETimeOutError& e) {
    FAIL() << "a vanished device read as silence: " << e.what();
  } catch (const Exception&) {
  }
  EXPECT_LE(this->clock_.nowMs(), t0 + this->kPollPeriod);
  EXPECT_FALSE(this->ch().IsOpen());
  const std::vector<std::uint8_t> one = {1};
  EXPECT_THROW(this->ch().CommWrite(one, true), Exception);
}

REGISTER_TYPED_TEST_SUITE_P(ChannelContract, ReadsTakeExactlyWhatIsAskedWithoutWaiting,
                            BytesTricklingInSlowerThanOneTimeOutInTotalStillComplete,
                            TimeOutRaisesItsMessageAndKeepsItAsErrorText,
                            BytesTakenBeforeATimeOutAreConsumed,
                            ReadLineStopsAtTheZeroByteAndConsumesIt,
                            ReadLineWithoutZeroStopsAfter1024Bytes, ReadLineTimesOutLikeARead,
                            WritesReachTheFarEndByAFlushOrTheNextRead,
                            WaitAvailableSleepsUntilAByteOrTheTimePassed,
                            AClosedChannelRefusesReadsAndWritesAtOnce,
                            AFarEndThatGoesAwayIsAnErrorNotSilence);

}  // namespace ruz::test
