#pragma once

// The typed value stream that component properties are stored in: strings,
// integers, booleans and lists, each item tagged with its type so that a
// reader can tell which form was written. Plain C++, any thread.

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "base/Exception.h"

namespace ruz {

// A truncated, garbled or unexpected item.
class EReadError : public Exception {
 public:
  EReadError() : Exception("Stream read error") {}
};

class TFormWriter {
 public:
  void WriteProperty(const std::string& name);
  void WriteString(const std::string& s);
  void WriteInteger(std::int32_t v);
  void WriteBoolean(bool v);
  void WriteListBegin();
  void WriteListEnd();
  const std::vector<std::uint8_t>& Bytes() const { return bytes_; }

 private:
  void Put32(std::uint32_t v);
  void PutCounted(std::uint8_t tag, const std::string& s);
  std::vector<std::uint8_t> bytes_;
};

class TFormReader {
 public:
  explicit TFormReader(std::vector<std::uint8_t> bytes) : bytes_(std::move(bytes)) {}
  bool AtEnd() const { return at_ >= bytes_.size(); }
  std::string ReadProperty();
  std::string ReadString();
  std::int32_t ReadInteger();
  bool ReadBoolean();
  void ReadListBegin();
  void ReadListEnd();
  bool EndOfList() const;
  bool NextIsInteger() const;
  // Steps over one value, a whole list included.
  void SkipValue();

 private:
  std::uint8_t Tag() const;
  std::uint32_t Get32();
  // A tag, a 32-bit length and that many bytes.
  std::string ReadCounted(std::uint8_t tag);
  std::vector<std::uint8_t> bytes_;
  size_t at_ = 0;
};

}  // namespace ruz
