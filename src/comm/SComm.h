#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <span>
#include <string>

#include "base/Clock.h"
#include "comm/ByteRing.h"
#include "comm/ICommChannel.h"

namespace ruz {

// Serial-port channel on a POSIX tty: 8N1, raw, no flow control, DTR and RTS
// off. Port names are device paths ("/dev/ttyUSB0"); a name without '/' is
// taken from /dev.
//
// It runs no thread. Every operation reads the port itself on the caller's
// thread: CommAvailable moves what the kernel holds into the receive ring,
// and CommRead waits in steps of kPollMs on the clock, looking at the port
// after each. So the GUI thread, blocked in CommRead during a direct
// exchange, still receives, and bytes the ring cannot take stay in the
// kernel's queue instead of being lost. A port that hangs up (USB adapter
// pulled) raises an error and closes the channel, so its user sees a lost
// connection and opens the port again later.
//
// One user thread at a time (the interface's rule); IsOpen may be asked from
// any thread.
class TSCommThread final : public ICommChannel {
 public:
  // How long a read or wait sleeps before it looks at the port again (ms).
  static constexpr std::int64_t kPollMs = 20;

  explicit TSCommThread(Clock& clock = systemClock());
  ~TSCommThread() override;
  TSCommThread(const TSCommThread&) = delete;
  TSCommThread& operator=(const TSCommThread&) = delete;

  std::string GetImplementor() const override { return "TSCommThread"; }
  bool IsOpen() const override { return fd_.load() >= 0; }
  // false closes; true on a closed channel opens its port name again with
  // the baud rate and buffer size of the last CommOpen (nothing when it was
  // never opened); true on an open channel does nothing.
  void CommSetActive(bool active) override;
  std::int32_t CommAvailable() override;
  std::string GetPortName() const override { return portName_; }
  void SetPortName(const std::string& name) override { portName_ = name; }
  std::int32_t GetAuxSetting() const override { return auxSetting_; }
  std::int32_t GetTimeout() const override { return timeout_; }
  std::string GetErrorText() const override { return errorText_; }
  void SetAuxSetting(std::int32_t value) override { auxSetting_ = value; }
  void SetTimeout(std::int32_t ms) override { timeout_ = ms; }
  void CommRead(std::span<std::uint8_t> buf) override;
  std::string CommReadLine() override;
  // Writes at once (flush is not needed); waits while the driver's queue is
  // full, at most 1000 ms + 1000 ms per byte.
  void CommWrite(std::span<const std::uint8_t> buf, bool flush) override;
  // Opens Name + SubName at Param baud with a receive ring of BufferSize
  // bytes. Never raises: a failure leaves the channel closed with the reason
  // in GetErrorText ("Comm setup failed", "Comm state failed",
  // "SetCommTimeOuts failed"); a success keeps the old error text.
  void CommOpen(const std::string& name, const std::string& subName, std::int32_t param,
                std::int32_t bufferSize) override;
  std::int32_t CommWaitAvailable(std::int32_t timeoutMs) override;

 private:
  void CommSetup(const std::string& path, std::int32_t baud, std::int32_t bufferSize);
  void CommFillBuffer();
  void Close();
  int OpenFd() const;
  [[noreturn]] void RaiseTimeOut();
  // Raises message after closing the port: it is gone for good.
  [[noreturn]] void RaiseGone(const char* message);

  Clock& clock_;
  std::atomic<int> fd_{-1};
  std::string portName_;
  std::int32_t bufferSize_ = 0;
  ByteRing rx_;
  std::atomic<std::int32_t> timeout_{0};  // ms; may be set by the GUI thread while a read runs
  std::int32_t auxSetting_ = 0;
  std::string errorText_;
  // Baud rate of the last CommOpen, for CommSetActive(true).
  bool everOpened_ = false;
  std::int32_t lastBaud_ = 0;
  std::array<std::uint8_t, 512> scratch_{};  // one read from the port
};

}  // namespace ruz
