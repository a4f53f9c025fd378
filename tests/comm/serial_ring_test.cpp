// ctest-labels: threaded
#include <gtest/gtest.h>

#include <cstdint>
#include <numeric>
#include <thread>
#include <vector>

#include "comm/ByteRing.h"

namespace ruz {
namespace {

std::vector<std::uint8_t> Pattern(std::size_t n, std::size_t from = 0) {
  std::vector<std::uint8_t> v(n);
  for (std::size_t i = 0; i < n; ++i)
    v[i] = static_cast<std::uint8_t>((from + i) * 7 + (from + i) / 251);
  return v;
}

TEST(ByteRing, HoldsItsFullCapacityAndKeepsOrderAcrossTheEnd) {
  ByteRing ring(8);
  auto data = Pattern(11);
  EXPECT_EQ(ring.push(std::span(data).first(5)), 5u);
  std::vector<std::uint8_t> out(3);
  EXPECT_EQ(ring.pop(out), 3u);
  EXPECT_EQ(out, std::vector<std::uint8_t>(data.begin(), data.begin() + 3));
  // 2 waiting, 6 free; the push runs over the end of the buffer.
  EXPECT_EQ(ring.space(), 6u);
  EXPECT_EQ(ring.push(std::span(data).subspan(5)), 6u);
  EXPECT_EQ(ring.available(), 8u);
  EXPECT_EQ(ring.space(), 0u);
  std::vector<std::uint8_t> rest(20);
  EXPECT_EQ(ring.pop(rest), 8u);
  EXPECT_TRUE(std::equal(data.begin() + 3, data.end(), rest.begin()));
  EXPECT_EQ(ring.available(), 0u);
}

TEST(ByteRing, AFullPushStoresOnlyWhatFits) {
  ByteRing ring(4);
  auto data = Pattern(6);
  EXPECT_EQ(ring.push(data), 4u);
  EXPECT_EQ(ring.push(data), 0u);
  std::vector<std::uint8_t> out(4);
  EXPECT_EQ(ring.pop(out), 4u);
  EXPECT_EQ(out, std::vector<std::uint8_t>(data.begin(), data.begin() + 4));
}

// Filling the ring exactly and draining it must leave it usable from the
// start again: a position that stayed at the end would report no space.
TEST(ByteRing, EmptiedAtTheEndTakesBytesAgain) {
  ByteRing ring(16);
  std::vector<std::uint8_t> out(16);
  for (int round = 0; round < 5; ++round) {
    auto data = Pattern(16, static_cast<std::size_t>(round) * 16);
    ASSERT_EQ(ring.push(data), 16u) << "round " << round;
    ASSERT_EQ(ring.pop(out), 16u);
    ASSERT_EQ(out, data);
    EXPECT_EQ(ring.space(), 16u);
  }
}

TEST(ByteRing, ZeroCapacityAndResetAreHarmless) {
  ByteRing none;
  std::uint8_t b[2] = {1, 2};
  EXPECT_EQ(none.push(b), 0u);
  EXPECT_EQ(none.pop(b), 0u);
  EXPECT_EQ(none.available(), 0u);

  ByteRing ring(4);
  ring.push(std::span(b));
  ring.reset(32);
  EXPECT_EQ(ring.capacity(), 32u);
  EXPECT_EQ(ring.available(), 0u);
  EXPECT_EQ(ring.space(), 32u);
}

// One writer thread and one reader thread with chunk sizes that do not divide
// the capacity: every byte arrives once, in order (and ThreadSanitizer sees
// no race on the buffer).
TEST(ByteRing, OneWriterOneReaderStreamIsExact) {
  constexpr std::size_t kTotal = 200000;
  ByteRing ring(97);
  const auto data = Pattern(kTotal);
  std::thread writer([&] {
    std::size_t sent = 0, chunk = 1;
    while (sent < kTotal) {
      const std::size_t n = std::min(chunk, kTotal - sent);
      sent += ring.push(std::span(data).subspan(sent, n));
      chunk = chunk % 61 + 1;
      if (ring.space() == 0) std::this_thread::yield();
    }
  });
  std::vector<std::uint8_t> got;
  got.reserve(kTotal);
  std::vector<std::uint8_t> buf(53);
  std::size_t want = 1;
  while (got.size() < kTotal) {
    const std::size_t n = ring.pop(std::span(buf).first(want));
    got.insert(got.end(), buf.begin(), buf.begin() + static_cast<std::ptrdiff_t>(n));
    want = want % 53 + 1;
    if (n == 0) std::this_thread::yield();
  }
  writer.join();
  EXPECT_EQ(got, data);
  EXPECT_EQ(ring.available(), 0u);
}

}  // namespace
}  // namespace ruz
