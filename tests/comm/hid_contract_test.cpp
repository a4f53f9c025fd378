// ctest-labels: threaded
// The channel contract run against the HID channel, with the real device
// controller and read thread over the simulated bus.
#include <chrono>
#include <mutex>
#include <thread>

#include "base/Dispatcher.h"
#include "comm/HIDComm.h"
#include "comm/channel_contract.h"
#include "sim/SimHidBackend.h"

namespace ruz::test {

class HidHarness final : public ChannelHarness {
 public:
  explicit HidHarness(ScriptedClock& clock) {
    const HidApiTable table = sim::SimHidBackend::Table();
    InitHidPlatform(dispatcher_, &table, busClock_, THidChangeSources{false, false});
    dev_ = bus_.Plug();
    dev_->SetOutputHandler([this](sim::SimHidDevice&, std::span<const std::uint8_t> payload) {
      std::lock_guard lk(m_);
      written_.insert(written_.end(), payload.begin(), payload.end());
    });
    channel_ = std::make_unique<THIDComm>(clock);
    // The controller's first enumeration waits for the GUI queue.
    EXPECT_THROW(channel_->CommOpen("USB", "", 0x04D80339, 1024), Exception);
    dispatcher_.processPending();
    channel_->CommOpen("USB", "", 0x04D80339, 1024);
  }

  ~HidHarness() override {
    channel_.reset();
    ShutdownSharedHidController();
  }

  ICommChannel& channel() override { return *channel_; }
  std::string timeoutMessage() const override { return "Time out on USB"; }

  void deliver(std::span<const std::uint8_t> bytes) override {
    dev_->QueueInputBytes(bytes);
    EXPECT_TRUE(dev_->WaitInputDelivered());
  }

  std::vector<std::uint8_t> takeWritten(std::size_t count) override {
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    for (;;) {
      {
        std::lock_guard lk(m_);
        if (written_.size() >= count || std::chrono::steady_clock::now() > limit) {
          std::vector<std::uint8_t> out;
          out.swap(written_);
          return out;
        }
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }

  // The read fails at once; that failure has the bus rescanned, and the
  // rescan returns the device.
  void goAway() override {
    bus_.Unplug(dev_);
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    dispatcher_.serveWhileWaiting(
        [&] { return !channel_->IsOpen() || std::chrono::steady_clock::now() > limit; });
  }

 private:
  FakeClock busClock_;
  sim::SimHidBackend bus_{busClock_};
  QueueDispatcher dispatcher_;
  sim::SimHidDevicePtr dev_;
  std::unique_ptr<THIDComm> channel_;
  std::mutex m_;  // guards written_
  std::vector<std::uint8_t> written_;
};

using HidHarnesses = ::testing::Types<HidHarness>;
INSTANTIATE_TYPED_TEST_SUITE_P(Hid, ChannelContract, HidHarnesses);

}  // namespace ruz::test
