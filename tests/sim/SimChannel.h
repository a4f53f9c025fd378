#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "base/Clock.h"
#include "comm/ICommChannel.h"
#include "sim/SimEcu.h"

namespace ruz::sim {

// An in-memory ICommChannel carrying a SimEcu. Like the USB channel, written
// bytes wait until a write with flush or the next read; then the ECU gets
// them at once, on the writing thread, and its answer becomes readable after
// the set latency, report by report as the ECU's report delay has them. Reads time out per byte
// (the clock restarts with every byte), through the given Clock.
//
// Watches the wire: a write or read by one thread while another thread's
// exchange is still open (command half sent, or answer not yet read) is
// reported to the ECU's Violations().
//
// The user side is one thread at a time, as with every channel; the set-up
// and fault switches may be used from any thread.
class SimChannel final : public ICommChannel {
 public:
  struct OpenCall {
    std::string Name;
    std::string SubName;
    std::int32_t Param = 0;
    std::int32_t BufferSize = 0;
    std::int64_t AtMs = 0;
  };
  struct WriteCall {
    std::vector<std::uint8_t> Bytes;
    bool Flush = false;
  };

  explicit SimChannel(SimEcu& ecu, Clock& clock = systemClock());

  // --- Set-up and faults ---
  // Class name the channel reports ("THIDComm" selects the USB open arguments).
  void SetImplementor(std::string name);
  // CommOpen raises "No device found" and leaves the channel closed.
  void SetOpenFails(bool fails);
  // Every answer becomes readable this much later (ms).
  void SetLatencyMs(std::int64_t ms);
  // Bytes the device sends unasked, readable at once.
  void InjectInput(std::span<const std::uint8_t> bytes);
  // The device is gone: the channel closes, drops what it holds, and cannot
  // be opened until Plug().
  void Unplug();
  void Plug();
  // Opens as the communication thread would, without a thread.
  void Open();

  // --- Observation ---
  std::vector<OpenCall> OpenCalls() const;
  std::vector<WriteCall> Writes() const;
  // Every byte written, in order.
  std::vector<std::uint8_t> Written() const;
  void ClearWrites();
  std::int32_t TimeOutCount() const;
  std::vector<std::int32_t> TimeoutsSet() const;

  // --- ICommChannel ---
  std::string GetImplementor() const override;
  bool IsOpen() const override;
  void CommSetActive(bool active) override;
  std::int32_t CommAvailable() override;
  std::string GetPortName() const override;
  void SetPortName(const std::string& name) override;
  std::int32_t GetAuxSetting() const override;
  std::int32_t GetTimeout() const override;
  std::string GetErrorText() const override;
  void SetAuxSetting(std::int32_t value) override;
  void SetTimeout(std::int32_t ms) override;
  void CommRead(std::span<std::uint8_t> buf) override;
  std::string CommReadLine() override;
  void CommWrite(std::span<const std::uint8_t> buf, bool flush) override;
  void CommOpen(const std::string& name, const std::string& subName, std::int32_t param,
                std::int32_t bufferSize) override;
  std::int32_t CommWaitAvailable(std::int32_t timeoutMs) override;

 private:
  struct Arrival {
    std::int64_t AtMs;
    std::uint8_t Byte;
  };

  void FlushLocked();
  void CollectLocked();
  // Waits until a byte is readable; false at deadlineMs. Raises when closed.
  bool WaitByteLocked(std::unique_lock<std::mutex>& lk, std::int64_t deadlineMs);
  std::uint8_t ReadByteLocked(std::unique_lock<std::mutex>& lk);
  void CheckUserLocked(const char* what);
  bool ExchangeOpenLocked() const;
  void CloseLocked();

  SimEcu& ecu_;
  Clock& clock_;
  mutable std::mutex m_;  // guards everything below
  std::condition_variable cv_;
  std::string implementor_ = "TSimChannel";
  std::string portName_ = "USB";
  std::int32_t timeoutMs_ = 500;
  std::int32_t aux_ = 0;
  std::string errorText_;
  bool open_ = false;
  bool plugged_ = true;
  bool openFails_ = false;
  std::int64_t latencyMs_ = 0;
  std::int64_t lastReportDueMs_ = 0;  // when the last report of a slow link arrives
  std::vector<std::uint8_t> tx_;
  std::deque<Arrival> arrivals_;  // answers in order, not yet due
  std::deque<std::uint8_t> rx_;   // readable now
  std::optional<std::thread::id> exchangeOwner_;
  std::vector<OpenCall> openCalls_;
  std::vector<WriteCall> writes_;
  std::int32_t timeOuts_ = 0;
  std::vector<std::int32_t> timeoutsSet_;
};

}  // namespace ruz::sim
