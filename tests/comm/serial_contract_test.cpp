#include <stdexcept>

#include "comm/SComm.h"
#include "comm/channel_contract.h"
#include "sim/PtyPair.h"

namespace ruz::test {
namespace {

// The serial channel on the slave side of a pty; the test plays the device on
// the master side.
class SerialHarness final : public ChannelHarness {
 public:
  explicit SerialHarness(Clock& clock) : channel_(clock) {
    channel_.CommOpen(pty_.slavePath(), "", 57600, 1024);
    if (!channel_.IsOpen()) throw std::runtime_error("pty open failed: " + channel_.GetErrorText());
  }

  ICommChannel& channel() override { return channel_; }
  std::string timeoutMessage() const override { return "Time out on " + pty_.slavePath(); }
  void deliver(std::span<const std::uint8_t> bytes) override { pty_.deliver(bytes); }
  std::vector<std::uint8_t> takeWritten(std::size_t count) override {
    return pty_.takeWritten(count);
  }
  void goAway() override { pty_.closeMaster(); }

 private:
  sim::PtyPair pty_;  // outlives the channel
  TSCommThread channel_;
};

}  // namespace

using SerialHarnesses = ::testing::Types<SerialHarness>;
INSTANTIATE_TYPED_TEST_SUITE_P(Serial, ChannelContract, SerialHarnesses);

}  // namespace ruz::test
