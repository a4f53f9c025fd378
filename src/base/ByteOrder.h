/*
 * Encodes and decodes integers and floats as bytes. PutWord and GetWord handle one 16-bit word in
 * the order that EcuWordsBigEndian picks from the ECU model. LeWriter appends fixed-width
 * little-endian fields and LeReader consumes them in sequence. LeWriter holds its vector by
 * reference, so that vector must outlive it; LeReader keeps a view of the data and a read position
 * that only moves forward.
 */
#pragma once

#include <bit>
#include <cstdint>
#include <cstring>
#include <span>
#include <string>
#include <vector>

#include "base/Exception.h"

namespace ruz {

// 16-bit words travel big-endian to and from ECU models below 5 and
// little-endian from model 5 on.
constexpr bool EcuWordsBigEndian(int model) { return model < 5; }

// For w = 0x1234, big-endian appends 0x12 then 0x34, and little-endian appends 0x34 then 0x12.
inline void PutWord(std::vector<std::uint8_t>& out, std::uint16_t w, bool bigEndian) {
  if (bigEndian) {
    out.push_back(static_cast<std::uint8_t>(w >> 8));
    out.push_back(static_cast<std::uint8_t>(w));
  } else {
    out.push_back(static_cast<std::uint8_t>(w));
    out.push_back(static_cast<std::uint8_t>(w >> 8));
  }
}

// p must point at two readable bytes. Each byte is promoted to int before the shift, so p[0] << 8
// loses no bits before the final cast.
inline std::uint16_t GetWord(const std::uint8_t* p, bool bigEndian) {
  return bigEndian ? static_cast<std::uint16_t>(p[0] << 8 | p[1])
                   : static_cast<std::uint16_t>(p[1] << 8 | p[0]);
}

// Appends little-endian values to a byte vector (files, records).
class LeWriter {
 public:
  explicit LeWriter(std::vector<std::uint8_t>& out) : out_(out) {}
  void u8(std::uint8_t v) { out_.push_back(v); }
  void u16(std::uint16_t v) { uint(v, 2); }
  // Stored as its two's-complement pattern, so -1 is written as 0xFF 0xFF and i16 on LeReader
  // reads it back as -1.
  void i16(std::int16_t v) { uint(static_cast<std::uint16_t>(v), 2); }
  void u32(std::uint32_t v) { uint(v, 4); }
  void i32(std::int32_t v) { uint(static_cast<std::uint32_t>(v), 4); }
  void u64(std::uint64_t v) { uint(v, 8); }
  // The IEEE bit pattern is written unchanged, so LeReader::f32 restores exactly the same bits.
  void f32(float v) { u32(std::bit_cast<std::uint32_t>(v)); }
  void f64(double v) { u64(std::bit_cast<std::uint64_t>(v)); }
  void bytes(std::span<const std::uint8_t> b) { out_.insert(out_.end(), b.begin(), b.end()); }
  std::size_t size() const { return out_.size(); }

 private:
  void uint(std::uint64_t v, int n) {
    for (int i = 0; i < n; ++i) out_.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
  }
  std::vector<std::uint8_t>& out_;
};

// Reads little-endian values; reading past the end raises Exception with the
// message given at construction, never reads outside the span.
class LeReader {
 public:
  explicit LeReader(std::span<const std::uint8_t> data,
                    std::string errorMessage = "Read beyond end of data")
      : data_(data), error_(std::move(errorMessage)) {}
  std::uint8_t u8() { return static_cast<std::uint8_t>(uint(1)); }
  std::uint16_t u16() { return static_cast<std::uint16_t>(uint(2)); }
  std::int16_t i16() { return static_cast<std::int16_t>(uint(2)); }
  std::uint32_t u32() { return static_cast<std::uint32_t>(uint(4)); }
  std::int32_t i32() { return static_cast<std::int32_t>(uint(4)); }
  std::uint64_t u64() { return uint(8); }
  float f32() { return std::bit_cast<float>(u32()); }
  double f64() { return std::bit_cast<double>(u64()); }
  // The returned span points into the reader's data without copying it, so it is valid only while
  // that buffer lives.
  std::span<const std::uint8_t> bytes(std::size_t n) {
    need(n);
    auto s = data_.subspan(pos_, n);
    pos_ += n;
    return s;
  }
  std::size_t pos() const { return pos_; }
  std::size_t remaining() const { return data_.size() - pos_; }
  bool atEnd() const { return pos_ == data_.size(); }

 private:
  void need(std::size_t n) const {
    // The check subtracts pos_ from the size, which cannot wrap because pos_ never exceeds it.
    // Adding n to pos_ instead could overflow for a huge n.
    if (n > data_.size() - pos_) throw Exception(error_);
  }
  std::uint64_t uint(int n) {
    need(static_cast<std::size_t>(n));
    std::uint64_t v = 0;
    for (int i = 0; i < n; ++i) v |= static_cast<std::uint64_t>(data_[pos_ + i]) << (8 * i);
    pos_ += static_cast<std::size_t>(n);
    return v;
  }
  std::span<const std::uint8_t> data_;
  std::size_t pos_ = 0;
  std::string error_;
};

}  // namespace ruz
