#pragma once

// A simulated USB HID bus behind the hidapi entry-point table, so that the
// real device controller and the real HID channel run against it unchanged.
//
// How to put a byte-level device (the simulated ECU or boot loader) behind
// the interface device:
//
//   FakeClock clock;                       // or systemClock()
//   sim::SimHidBackend bus(clock);         // one backend at a time per process
//   bus.Install();                         // LoadHidDll now takes this table
//   auto dev = bus.Plug();                 // vendor 0x04D8, product 0x0339
//   dev->SetOutputHandler([&](sim::SimHidDevice& d, std::span<const std::uint8_t> payload) {
//     // payload: the n bytes of one output report, in order; answer with
//     d.QueueInputBytes(reply);              // split into input reports of <= 63 bytes
//   });
//
// The output handler runs on the thread that writes the report (the channel's
// user), with no lock of the backend held; it may queue input, unplug, or do
// nothing (a device that does not answer). As with hidraw, every open handle
// has its own input queue and gets a copy of each report that arrives while
// it is open; a report that arrives while no handle is open is lost. A read
// looks like a hidraw read on Linux: [n, payload..., zero fill], 64 bytes, no
// report-id byte.
//
// Time: a read waits for input through the backend's Clock. With a FakeClock
// in auto-advance mode an idle read returns after about a millisecond of real
// time, so stopping a read thread is fast in tests; with systemClock() it
// waits the full time-out the host asked for, as hidapi does.

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <vector>

#include "base/Clock.h"
#include "comm/HidApi.h"

namespace ruz::sim {

// One interface device on the simulated bus. Thread-safe.
class SimHidDevice {
 public:
  using OutputHandler =
      std::function<void(SimHidDevice& dev, std::span<const std::uint8_t> payload)>;

  static constexpr std::size_t kInputReportSize = 64;
  static constexpr std::size_t kMaxPayload = 63;

  SimHidDevice(Clock& clock, std::string path, std::uint16_t vendorId, std::uint16_t productId);

  const std::string& Path() const { return path_; }
  std::uint16_t VendorId() const { return vendorId_; }
  std::uint16_t ProductId() const { return productId_; }
  bool IsPluggedIn() const;

  // The far side: called once per output report with its payload.
  void SetOutputHandler(OutputHandler handler);

  // What the simulated library keeps per open handle.
  struct Handle {
    // Unbounded: the host's read thread drains its handle, and a handle that
    // is only written to holds what a test sends in a few seconds.
    struct Report {
      std::vector<std::uint8_t> bytes;
      std::int64_t due = 0;  // when it becomes readable
    };
    std::deque<Report> input;
    bool reads = false;  // has read at least once
  };

  // One input report carrying payload (at most 63 bytes).
  void QueueInput(std::span<const std::uint8_t> payload);
  // Any number of bytes, split into reports of at most 63 bytes.
  void QueueInputBytes(std::span<const std::uint8_t> bytes);
  // Exactly what one read returns, for malformed reports (any size, even 0).
  void QueueRawInput(std::vector<std::uint8_t> raw);
  // A slow link (a serial adapter, a busy hub): each report queued from now
  // on becomes readable this many ms (on the backend's clock) after the one
  // before it, or after it was queued, whichever is later. 0: at once.
  void SetReportDelayMs(std::int64_t ms);
  // Reports not yet read on the handles that read, due or not.
  std::size_t PendingInputCount() const;
  // Reports that arrived while no handle was open.
  std::size_t LostInputCount() const;
  // Waits (real time, at most limitMs) until the handles that read have read
  // every report queued to them that is due and the reader is back in a
  // read, so the host has handed the last report on. False when the limit
  // passed first.
  bool WaitInputDelivered(int limitMs = 5000);

  // Output reports as written, report-id byte included (65 bytes each).
  std::vector<std::vector<std::uint8_t>> TakeOutputReports();
  std::size_t OutputReportCount() const;

  // Faults.
  void SetDenyAccess(bool on);   // opening fails with EACCES (no udev rule)
  void SetFailOpen(bool on);     // opening fails with EIO
  void SetFailReads(bool on);    // every read returns -1 at once
  void SetFailWrites(bool on);   // every write returns -1
  void SetShortWrites(bool on);  // writes report one byte fewer than asked
  // Every open takes this long (real time, as a device's open does); the
  // handle gets reports only from its end on.
  void SetOpenDelayMs(int ms);

  // Counters.
  int OpenHandles() const;  // handles open now
  int OpenCalls() const;    // hid_open_path attempts on this path
  int ReadCalls() const;
  int ReadsInProgress() const;
  int LastReadTimeoutMs() const;
  std::size_t MaxReadLength() const;

 private:
  friend class SimHidBackend;
  friend struct SimHidApi;

  // The hidapi side.
  bool Open(int& err, Handle& handle);
  void Close(Handle& handle);
  int Read(Handle& handle, unsigned char* data, std::size_t length, int ms);
  bool InputDelivered() const;  // m_ held
  int Write(const unsigned char* data, std::size_t length);
  void MarkUnplugged();

  Clock& clock_;
  const std::string path_;
  const std::uint16_t vendorId_;
  const std::uint16_t productId_;

  mutable std::mutex m_;  // guards everything below
  std::condition_variable cv_;
  bool plugged_ = true;
  OutputHandler onOutput_;
  std::vector<Handle*> handles_;  // open now; owned by the simulated library
  std::size_t lostInput_ = 0;
  std::vector<std::vector<std::uint8_t>> output_;
  std::size_t outputCount_ = 0;
  bool denyAccess_ = false;
  bool failOpen_ = false;
  bool failReads_ = false;
  bool failWrites_ = false;
  bool shortWrites_ = false;
  int openDelayMs_ = 0;
  std::int64_t reportDelayMs_ = 0;
  std::int64_t lastDueMs_ = 0;  // when the last report queued becomes readable
  int openHandles_ = 0;
  int openCalls_ = 0;
  int readCalls_ = 0;
  int readsInProgress_ = 0;
  int lastReadTimeout_ = 0;
  std::size_t maxReadLength_ = 0;
  std::uint64_t pops_ = 0;           // reports taken by readers
  std::uint64_t readerSawPops_ = 0;  // pops_ when a reader last began to wait
};

using SimHidDevicePtr = std::shared_ptr<SimHidDevice>;

// Fake time for a channel over the simulated bus that passes only once the
// watched device has handed every report it queued to the host: an answer on
// its way always arrives before a time-out, and a missing one times out at
// once.
class QuietLinkClock final : public Clock {
 public:
  explicit QuietLinkClock(SimHidDevice& dev) : dev_(&dev) {}
  // After a re-plug: the device whose reports now count.
  void Watch(SimHidDevice& dev) { dev_ = &dev; }

  std::int64_t nowMs() const override { return now_; }
  void sleepMs(std::int64_t ms) override {
    dev_.load()->WaitInputDelivered();
    now_ += std::max<std::int64_t>(ms, 0);
  }
  bool waitUntil(std::unique_lock<std::mutex>& lock, std::condition_variable&,
                 std::int64_t deadlineMs, const std::function<bool()>& pred) override {
    if (pred()) return true;
    // The read thread takes the channel's lock to hand a report on.
    lock.unlock();
    dev_.load()->WaitInputDelivered();
    lock.lock();
    if (pred()) return true;
    if (now_ < deadlineMs) now_ = deadlineMs;
    return pred();
  }

 private:
  std::atomic<SimHidDevice*> dev_;
  std::atomic<std::int64_t> now_{100000};
};

// The bus. Only one backend may exist at a time: the hidapi table is a set of
// plain functions, so they find the backend through a process-wide pointer.
class SimHidBackend {
 public:
  explicit SimHidBackend(Clock& clock = systemClock());
  ~SimHidBackend();
  SimHidBackend(const SimHidBackend&) = delete;
  SimHidBackend& operator=(const SimHidBackend&) = delete;

  // The entry points of the simulated hidapi.
  static HidApiTable Table();
  // InstallHidApiTable(Table()); the destructor uninstalls it again.
  void Install();

  // A new device on the bus; every plug gets a new path (and so a new
  // instance id), as a real re-plug does, unless a path is given. A path
  // made here is a real file in a folder of the backend's own, so that a
  // program can lock the device node as it would /dev/hidraw*.
  SimHidDevicePtr Plug(std::uint16_t vendorId = 0x04D8, std::uint16_t productId = 0x0339,
                       const std::string& path = {});
  // Reads on its open handles fail at once; it leaves the enumeration.
  void Unplug(const SimHidDevicePtr& dev);
  // Unplug, then plug a new device with the same identifiers and output
  // handler. samePath: the new device gets the old path (a node number the
  // kernel hands out again), so the path alone cannot tell them apart.
  SimHidDevicePtr Replug(const SimHidDevicePtr& dev, bool samePath = false);

  // hid_enumerate returns nothing (as on an enumeration error).
  void SetEnumerateFails(bool on);

  // hidapi keeps one process-wide error string that hid_open_path and
  // hid_enumerate replace (free, then allocate) and hid_error(NULL) reads, so
  // those calls must never overlap. The simulated library counts overlaps.
  int GlobalCallOverlaps() const;
  // Runs inside every such call (name: "open", "enumerate", "error"), for a
  // test that holds one call open while another thread makes the next.
  void SetGlobalCallHook(std::function<void(const char* name)> hook);

  Clock& GetClock() const { return clock_; }
  // The folder that holds the device nodes the backend makes.
  const std::string& NodeFolder() const { return folder_; }
  int OpenHandles() const;  // over all devices, plugged or not
  int InitCalls() const;
  int ExitCalls() const;
  int EnumerateCalls() const;

 private:
  friend struct SimHidApi;
  friend class SimHidDevice;

  Clock& clock_;
  std::string folder_;                    // removed with the backend
  mutable std::mutex m_;                  // guards the lists and counters below
  std::vector<SimHidDevicePtr> devices_;  // every device ever plugged, in order
  int nextInstance_ = 1;
  bool enumerateFails_ = false;
  int initCalls_ = 0;
  int exitCalls_ = 0;
  int enumerateCalls_ = 0;
  bool installed_ = false;
  std::atomic<int> inGlobalCall_{0};
  std::atomic<int> globalOverlaps_{0};
  std::function<void(const char*)> globalHook_;  // guarded by m_
};

}  // namespace ruz::sim
