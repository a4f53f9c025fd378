#pragma once

#include <array>
#include <cstdint>
#include <string_view>
#include <vector>

#include "ecu/model/FunctionMapper.h"

namespace ruz {

class IMapperOwner;

// One timed output of the ECU as the sync setup sends it: 20 bytes, byte for
// byte, no byte-order change.
struct TSyncOutput {
  static constexpr std::size_t kSize = 20;
  static constexpr std::size_t kMaxName = 15;

  std::uint8_t Channel = 0;  // ECU output channel driving this output
  std::uint8_t Marker = 0xFF;
  std::array<std::uint8_t, 16> Name{};  // length byte, characters, zeros after
  std::uint8_t Flags = 0;
  std::uint8_t Reserved = 0;

  // Longer names are cut to kMaxName characters.
  void SetName(std::string_view name);
  std::string_view GetName() const;
  std::array<std::uint8_t, kSize> ToBytes() const;
  friend bool operator==(const TSyncOutput&, const TSyncOutput&) = default;
};

using TSOArray = std::vector<TSyncOutput>;

// The ECU's memory image keeps live words per entry of the output list:
// kImageOutputStride bytes per entry, at these offsets from the entry's
// index times the stride.
constexpr std::int64_t kImageOutputStride = 16;
constexpr std::int64_t kImageCamCountAt = 36;       // at the first ignition output's entry
constexpr std::int64_t kImageSecondaryTimeAt = 42;  // at the secondary injectors' entry

// Output flag bits.
constexpr std::uint8_t kSyncFlagInjector = 0x01;
constexpr std::uint8_t kSyncFlagInjectorOpt1 = 0x04;
constexpr std::uint8_t kSyncFlagInjectorOpt12 = 0x08;
constexpr std::uint8_t kSyncFlagIgnition = 0x02;
constexpr std::uint8_t kSyncFlagIgnitionOpt2 = 0x01;
constexpr std::uint8_t kSyncFlagTach = 0x11;

// Turns the controller's engine description into the ECU's list of timed
// outputs (injectors, secondary injectors, ignition outputs, tachometer
// outputs) and answers which injector and ignition output serve each
// cylinder. Compiles on demand; the controller invalidates it when the
// identity changes. GUI thread only: the communication thread reads the first
// ignition output through the value the controller publishes.
class TSyncMapper : public ISyncLayout {
 public:
  explicit TSyncMapper(IMapperOwner& owner);
  virtual ~TSyncMapper() = default;
  TSyncMapper(const TSyncMapper&) = delete;
  TSyncMapper& operator=(const TSyncMapper&) = delete;

  // Raises for a description the list cannot express (a wasted-spark pairing
  // or a companion cylinder that does not exist); the mapper then stays not
  // compiled and the next accessor raises again.
  virtual void Compile();
  virtual TSOArray GetOutputs();

  bool Compiled() const { return compiled_; }
  // Also publishes the first output of the changed description.
  void Invalidate();

  std::int32_t FirstOutput() override;
  // -1 when i is not below OutputCount().
  std::int32_t GetOutputIndex(std::int32_t i);
  std::int32_t OutputCount() override;
  std::int32_t SecondaryInjectorStart() override;
  std::int32_t FirstTachOutput() override;
  std::int32_t TachOutputCount() override;
  // Do not compile (the function mapper calls them after compiling); -1 past
  // the cylinders.
  std::int32_t CylinderInjector(std::int32_t cylinder) override;
  std::int32_t CylinderIgnition(std::int32_t cylinder) override;

  // Phase positions (sspos) per list entry. Never sent; kept for tests.
  std::vector<std::int32_t> Phases();

  // The first ignition output that the description gives, without compiling
  // (what the communication thread needs of an uncompiled mapper).
  static std::int32_t FirstOutputOf(const IMapperOwner& owner);

 private:
  void EnsureCompiled() {
    if (!compiled_) Compile();
  }

  IMapperOwner& owner_;
  std::int32_t firstOutput_ = 0;
  std::int32_t outputCount_ = 0;
  std::int32_t tachCount_ = 0;
  std::int32_t firstTach_ = 0;
  std::int32_t secondaryStart_ = -1;
  TSOArray outputs_;
  bool compiled_ = false;
  std::vector<std::int32_t> phases_;
  std::vector<std::int32_t> cylinderInjector_;
  std::vector<std::int32_t> cylinderIgnition_;
};

}  // namespace ruz
