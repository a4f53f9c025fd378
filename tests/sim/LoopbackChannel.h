#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <span>
#include <string>
#include <vector>

#include "base/Clock.h"
#include "comm/ICommChannel.h"

namespace ruz::sim {

// An in-memory channel framed like the USB HID channel: written bytes are
// packed into reports of at most 63 bytes; with flush false they wait until a
// report is full or the next CommRead. Each report goes to a far-side device
// function, called at once on the writing thread, whose answer becomes
// readable when the report has crossed the link.
//
// Time is the given Clock's: with a FakeClock a read with nothing to come
// times out at once ("Time out on USB"); with the system clock and a report
// latency the channel behaves like a real link in real time. Not thread-safe:
// one user thread, like every channel.
class LoopbackChannel final : public ICommChannel {
 public:
  // Gets the payload of one output report, returns the bytes answered.
  using Device = std::function<std::vector<std::uint8_t>(std::span<const std::uint8_t>)>;

  static constexpr std::size_t kReportPayload = 63;

  explicit LoopbackChannel(Device device, Clock& clock = systemClock());

  // The link carries one report at a time, each taking this long (ms); a
  // report's answer is readable once the report has arrived. 0: at once.
  void SetReportLatencyMs(std::int64_t ms) { latencyMs_ = ms; }
  // Bytes the device sends unasked, readable at once.
  void InjectInput(std::span<const std::uint8_t> bytes);
  // The device is gone: the channel closes and drops what was received.
  void Unplug();

  // Payload of every output report sent, in order.
  const std::vector<std::vector<std::uint8_t>>& Reports() const { return reports_; }
  void ClearReports() { reports_.clear(); }
  // Every value given to SetTimeout, in order.
  const std::vector<std::int32_t>& TimeoutsSet() const { return timeoutsSet_; }
  std::int32_t TimeOutCount() const { return timeOuts_; }
  // Clock time of the last time-out raised, or -1.
  std::int64_t LastTimeOutMs() const { return lastTimeOutMs_; }

  std::string GetImplementor() const override { return "TLoopbackChannel"; }
  bool IsOpen() const override { return open_; }
  void CommSetActive(bool active) override { open_ = active; }
  std::int32_t CommAvailable() override;
  std::string GetPortName() const override { return "USB"; }
  void SetPortName(const std::string& name) override { portName_ = name; }
  std::int32_t GetAuxSetting() const override { return aux_; }
  std::int32_t GetTimeout() const override { return timeoutMs_; }
  std::string GetErrorText() const override { return errorText_; }
  void SetAuxSetting(std::int32_t value) override { aux_ = value; }
  void SetTimeout(std::int32_t ms) override;
  void CommRead(std::span<std::uint8_t> buf) override;
  std::string CommReadLine() override;
  void CommWrite(std::span<const std::uint8_t> buf, bool flush) override;
  void CommOpen(const std::string& name, const std::string& subName, std::int32_t param,
                std::int32_t bufferSize) override;
  std::int32_t CommWaitAvailable(std::int32_t timeoutMs) override;

 private:
  struct Arrival {
    std::int64_t atMs;
    std::vector<std::uint8_t> bytes;
  };

  void FlushReport();
  // Moves answers that have arrived by now into rx_.
  void Collect();
  // Sleeps until the next answer arrives or deadlineMs, whichever is first.
  void WaitFor(std::int64_t deadlineMs);
  [[noreturn]] void RaiseTimeOut();

  Device device_;
  Clock& clock_;
  std::mutex m_;  // only for Clock::waitUntil: the channel has one user thread
  std::condition_variable cv_;
  std::int64_t latencyMs_ = 0;
  std::int64_t linkFreeAtMs_ = 0;  // when the last report sent has crossed the link
  bool open_ = true;
  std::string portName_ = "USB";
  std::int32_t timeoutMs_ = 500;
  std::int32_t aux_ = 0;
  std::string errorText_;
  std::vector<std::uint8_t> tx_;
  std::deque<Arrival> arrivals_;  // in order of arrival time
  std::deque<std::uint8_t> rx_;
  std::vector<std::vector<std::uint8_t>> reports_;
  std::vector<std::int32_t> timeoutsSet_;
  std::int32_t timeOuts_ = 0;
  std::int64_t lastTimeOutMs_ = -1;
};

}  // namespace ruz::sim
