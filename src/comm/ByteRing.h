#pragma once

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <vector>

namespace ruz {

// Receive ring buffer of a channel: one writer thread, one reader thread, no
// lock. The writer stores bytes before it publishes the new write count, the
// reader copies bytes out before it publishes the new read count (release on
// publish, acquire when reading the other side's count). A side may see an
// older value of the other side's count, which only makes it cautious.
//
// The counts run on and the buffer index is the count modulo the capacity,
// so no position ever stands at the end of the buffer waiting for a refill
// that cannot come, and a full ring (difference == capacity) is never taken
// for an empty one.
class ByteRing {
 public:
  explicit ByteRing(std::size_t capacity = 0) { reset(capacity); }

  ByteRing(const ByteRing&) = delete;
  ByteRing& operator=(const ByteRing&) = delete;

  // Only while neither side runs: empties the ring and sets its capacity.
  void reset(std::size_t capacity) {
    buf_.assign(capacity, 0);
    read_.store(0, std::memory_order_relaxed);
    write_.store(0, std::memory_order_relaxed);
  }

  std::size_t capacity() const { return buf_.size(); }

  // Writer: bytes that a push stores now at least.
  std::size_t space() const {
    const std::uint64_t w = write_.load(std::memory_order_relaxed);
    const std::uint64_t r = read_.load(std::memory_order_acquire);
    return buf_.size() - static_cast<std::size_t>(w - r);
  }

  // Writer: stores as many leading bytes of data as fit; returns how many.
  // A writer that must store all or nothing tests space() first: the space
  // can only grow until its next push.
  std::size_t push(std::span<const std::uint8_t> data) {
    const std::size_t n = std::min(data.size(), space());
    if (n == 0) return 0;
    const std::uint64_t w = write_.load(std::memory_order_relaxed);
    const std::size_t at = static_cast<std::size_t>(w % buf_.size());
    const std::size_t first = std::min(n, buf_.size() - at);
    std::memcpy(buf_.data() + at, data.data(), first);
    std::memcpy(buf_.data(), data.data() + first, n - first);
    write_.store(w + n, std::memory_order_release);
    return n;
  }

  // Reader: bytes that a pop takes now at least.
  std::size_t available() const {
    const std::uint64_t r = read_.load(std::memory_order_relaxed);
    const std::uint64_t w = write_.load(std::memory_order_acquire);
    return static_cast<std::size_t>(w - r);
  }

  // Reader: takes up to out.size() bytes in arrival order; returns how many.
  std::size_t pop(std::span<std::uint8_t> out) {
    const std::size_t n = std::min(out.size(), available());
    if (n == 0) return 0;
    const std::uint64_t r = read_.load(std::memory_order_relaxed);
    const std::size_t at = static_cast<std::size_t>(r % buf_.size());
    const std::size_t first = std::min(n, buf_.size() - at);
    std::memcpy(out.data(), buf_.data() + at, first);
    std::memcpy(out.data() + first, buf_.data(), n - first);
    read_.store(r + n, std::memory_order_release);
    return n;
  }

 private:
  std::vector<std::uint8_t> buf_;
  // Bytes ever read and ever written; 64 bits never wrap in practice. Each is
  // stored only by its own side.
  std::atomic<std::uint64_t> read_{0};
  std::atomic<std::uint64_t> write_{0};
};

}  // namespace ruz
