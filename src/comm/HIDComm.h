#pragma once

#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <span>
#include <string>

#include "base/Clock.h"
#include "base/Dispatcher.h"
#include "comm/ByteRing.h"
#include "comm/HidController.h"
#include "comm/ICommChannel.h"

namespace ruz {

// The one device controller of the program, created by the first CommOpen
// of a HID channel. main() calls InitHidPlatform before any channel opens
// and ShutdownSharedHidController after the last channel is released (and
// before the dispatcher and the application object go). table: test seam
// (a simulated bus); null loads hidapi. clock: the controller's (rescans,
// read back-off).
void InitHidPlatform(Dispatcher& dispatcher, const HidApiTable* table = nullptr,
                     Clock& clock = systemClock(), THidChangeSources sources = {});
void ShutdownSharedHidController();
// Null before the first CommOpen and after the shutdown.
std::shared_ptr<THidDeviceController> SharedHidController();

// The channel over the USB interface device: the byte stream goes out in
// 65-byte output reports [0, n, n payload bytes, rest of the previous report]
// and comes back in input reports [n, payload], which the device's read
// thread appends to the receive ring.
//
// Threads: the user side (open, read, write, available) runs on one thread
// at a time (the communication thread, or the GUI thread while that one is
// paused); lending and returning the device run on the GUI thread; input
// reports arrive on the device's read thread.
class THIDComm final : public ICommChannel {
 public:
  static constexpr std::int32_t kReportSize = 65;
  static constexpr std::int32_t kMaxPayload = 63;
  static constexpr std::int64_t kPollMs = 20;

  THIDComm();
  explicit THIDComm(Clock& clock);
  // Borrows from this controller instead of the program's shared one (a
  // second copy of the program in one test process). Destroyed on the GUI
  // thread, as the controller must be.
  THIDComm(Clock& clock, std::shared_ptr<THidDeviceController> controller);
  ~THIDComm() override;
  THIDComm(const THIDComm&) = delete;
  THIDComm& operator=(const THIDComm&) = delete;

  std::string GetImplementor() const override { return "THIDComm"; }
  bool IsOpen() const override;
  void CommSetActive(bool active) override;
  std::int32_t CommAvailable() override;
  std::string GetPortName() const override { return "USB"; }
  void SetPortName(const std::string& name) override;
  std::int32_t GetAuxSetting() const override { return AuxSetting; }
  std::int32_t GetTimeout() const override { return Timeout; }
  std::string GetErrorText() const override { return ErrorText; }
  void SetAuxSetting(std::int32_t value) override { AuxSetting = value; }
  void SetTimeout(std::int32_t ms) override { Timeout = ms; }
  void CommRead(std::span<std::uint8_t> buf) override;
  std::string CommReadLine() override;
  void CommWrite(std::span<const std::uint8_t> buf, bool flush) override;
  void CommOpen(const std::string& name, const std::string& subName, std::int32_t param,
                std::int32_t bufferSize) override;
  std::int32_t CommWaitAvailable(std::int32_t timeoutMs) override;

  std::int32_t GetBufferSize() const { return BufferSize; }
  std::int32_t GetVendorID() const { return VendorID; }
  std::int32_t GetProductID() const { return ProductID; }
  // The device lent to the channel, or null.
  THidDevicePtr GetDevice() const;

 private:
  void FlushReport();
  // The device's read thread: one input report.
  void HidDataReceived(THidDevice& dev, std::uint8_t reportId, std::span<const std::uint8_t> data);
  // GUI thread: the lent device was unplugged.
  void ReleaseOnUnplug(THidDevice& dev);
  // The device's read thread: its reads fail (lost) or work again.
  void ReadLost(THidDevice& dev, bool lost);
  // Any thread: a read waiting in WaitForBytes looks again.
  void WakeReader();
  [[noreturn]] void RaiseTimeOut();
  void RaiseOverrunIfLatched();
  // Returns the device to its controller, on the GUI thread.
  void ReleaseHeldDevice();
  // Runs fn on the GUI thread (inline when already there).
  void OnGuiThread(const std::function<void()>& fn);
  // Sleeps until bytes can be read, the device is lost or the clock reaches
  // deadlineMs.
  void WaitForBytes(std::int64_t deadlineMs);

  Clock& clock_;
  const std::shared_ptr<THidDeviceController> ownController_;  // null: the shared one

  mutable std::mutex deviceMutex_;  // guards Device and controller_
  THidDevicePtr Device;
  std::weak_ptr<THidDeviceController> controller_;
  std::atomic<Dispatcher*> dispatcher_{nullptr};  // the controller's; set with the first open
  std::atomic<bool> open_{false};                 // mirrors Device for the read wait
  // Set by the read thread while its reads fail: a waiting read ends with
  // "No device connected" at once instead of at its time-out, also on the
  // GUI thread, where the rescan that would close the channel cannot run.
  std::atomic<bool> lost_{false};

  std::int32_t BufferSize = 0;
  // RxBuffer with RxRead and RxWrite: written by the read thread, read by
  // the user thread, no lock. BufferSize - 1 bytes fit.
  ByteRing Rx;
  // A report that did not fit: the reports after it are dropped too, until
  // the next read has said "HID overrun", so no read runs across the gap.
  std::atomic<bool> overrun_{false};
  std::mutex rxWaitMutex_;  // only for sleeping until a report arrives
  std::condition_variable rxArrived_;

  std::array<std::uint8_t, kReportSize> TxReport{};
  std::int32_t TxCount = 0;
  std::int32_t VendorID = 0;
  std::int32_t ProductID = 0;
  std::atomic<std::int32_t> Timeout{0};  // ms; may be set by the GUI thread while a read runs
  std::int32_t AuxSetting = 0;
  std::string PortName;
  std::string ErrorText;
};

}  // namespace ruz
