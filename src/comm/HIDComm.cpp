#include "comm/HIDComm.h"

#include <algorithm>
#include <cstring>

namespace ruz {

namespace {

constexpr const char* kNoDeviceFound = "No device found";
constexpr const char* kNoDeviceConnected = "No device connected";
constexpr const char* kWriteError = "Write error";
constexpr const char* kHidOverrun = "HID overrun";
constexpr const char* kTimeOutOnUsb = "Time out on USB";
constexpr std::size_t kMaxLine = 1024;

struct Platform {
  std::mutex m;  // guards everything below
  Dispatcher* dispatcher = nullptr;
  Clock* clock = &systemClock();
  THidChangeSources sources;
  std::shared_ptr<THidDeviceController> controller;
};

Platform& ThePlatform() {
  static Platform p;
  return p;
}

// GUI thread: the shared controller, created on first use.
std::shared_ptr<THidDeviceController> ObtainController() {
  Platform& p = ThePlatform();
  std::lock_guard lk(p.m);
  if (!p.controller && p.dispatcher)
    p.controller = std::make_shared<THidDeviceController>(*p.dispatcher, *p.clock, p.sources);
  return p.controller;
}

Dispatcher* PlatformDispatcher() {
  Platform& p = ThePlatform();
  std::lock_guard lk(p.m);
  return p.dispatcher;
}

Clock& PlatformClock() {
  Platform& p = ThePlatform();
  std::lock_guard lk(p.m);
  return *p.clock;
}

}  // namespace

void InitHidPlatform(Dispatcher& dispatcher, const HidApiTable* table, Clock& clock,
                     THidChangeSources sources) {
  ShutdownSharedHidController();
  Platform& p = ThePlatform();
  std::lock_guard lk(p.m);
  p.dispatcher = &dispatcher;
  p.clock = &clock;
  p.sources = sources;
  if (table)
    InstallHidApiTable(*table);
  else
    UninstallHidApiTable();
}

void ShutdownSharedHidController() {
  std::shared_ptr<THidDeviceController> c;
  {
    Platform& p = ThePlatform();
    std::lock_guard lk(p.m);
    c = std::move(p.controller);
    p.controller = nullptr;
    // No controller may be created after this point: the dispatcher may go.
    p.dispatcher = nullptr;
  }
  // Destroyed here, outside the lock: it unplugs what is lent, and the
  // borrowers' handlers run.
  c.reset();
}

std::shared_ptr<THidDeviceController> SharedHidController() {
  Platform& p = ThePlatform();
  std::lock_guard lk(p.m);
  return p.controller;
}

// ---- THIDComm ------------------------------------------------------------------

THIDComm::THIDComm() : THIDComm(PlatformClock()) {}

THIDComm::THIDComm(Clock& clock) : clock_(clock) {}

THIDComm::THIDComm(Clock& clock, std::shared_ptr<THidDeviceController> controller)
    : clock_(clock), ownController_(std::move(controller)) {}

THIDComm::~THIDComm() {
  try {
    ReleaseHeldDevice();
  } catch (...) {
  }
}

bool THIDComm::IsOpen() const {
  std::lock_guard lk(deviceMutex_);
  return Device != nullptr;
}

THidDevicePtr THIDComm::GetDevice() const {
  std::lock_guard lk(deviceMutex_);
  return Device;
}

void THIDComm::OnGuiThread(const std::function<void()>& fn) {
  if (Dispatcher* d = dispatcher_.load())
    d->invokeSync(fn);
  else
    fn();
}

void THIDComm::ReleaseHeldDevice() {
  THidDevicePtr d;
  std::weak_ptr<THidDeviceController> weak;
  {
    // Taken out at once: a write from now on says "No device connected", and
    // only one caller returns the device.
    std::lock_guard lk(deviceMutex_);
    d = std::move(Device);
    Device = nullptr;
    weak = controller_;
    open_ = false;
  }
  WakeReader();
  if (!d) return;
  try {
    OnGuiThread([&] {
      // Looked up here: the controller is only ever destroyed on the GUI thread.
      if (const auto c = weak.lock()) {
        THidDevicePtr mine = d;
        c->ReleaseDevice(mine);
      }
    });
  } catch (...) {
    // The GUI thread serves no more calls (shutdown): the read thread still
    // must not outlive this channel, whose buffer it fills.
    d->StopReadThread();
    throw;
  }
}

void THIDComm::ReleaseOnUnplug(THidDevice& dev) {
  {
    // Only the device this channel holds: a stale handler must not close a
    // channel that has since opened another device.
    std::lock_guard lk(deviceMutex_);
    if (Device.get() != &dev) return;
  }
  ReleaseHeldDevice();
}

void THIDComm::ReadLost(THidDevice& dev, bool lost) {
  {
    std::lock_guard lk(deviceMutex_);
    if (Device.get() != &dev) return;
    lost_ = lost;
  }
  WakeReader();
}

void THIDComm::CommSetActive(bool active) {
  if (!active) {
    ReleaseHeldDevice();
    return;
  }
  if (BufferSize == 0) {
    BufferSize = 1024;
    Timeout = 400;
    AuxSetting = 50;
  }
  if (!IsOpen()) {
    const std::uint32_t param = (static_cast<std::uint32_t>(VendorID) << 16) |
                                (static_cast<std::uint32_t>(ProductID) & 0xFFFF);
    CommOpen("USB", "", static_cast<std::int32_t>(param), BufferSize);
  }
}

void THIDComm::SetPortName(const std::string& name) {
  if (name == PortName) return;
  CommSetActive(false);
  PortName = name;
}

void THIDComm::CommOpen(const std::string& name, const std::string&, std::int32_t param,
                        std::int32_t bufferSize) {
  std::shared_ptr<THidDeviceController> controller = ownController_;
  if (controller) {
    dispatcher_ = &controller->GetDispatcher();
  } else if (Dispatcher* d = PlatformDispatcher()) {
    dispatcher_ = d;
    OnGuiThread([&] { controller = ObtainController(); });
  }
  PortName = name;
  ReleaseHeldDevice();
  const auto p = static_cast<std::uint32_t>(param);
  VendorID = static_cast<std::int32_t>(p >> 16);
  ProductID = static_cast<std::int32_t>(p & 0xFFFF);

  // The read thread is stopped now. Unread bytes survive a reopen of the
  // same size; a new size starts an empty ring, whose positions would
  // otherwise lie past its end.
  BufferSize = std::max<std::int32_t>(bufferSize, 0);
  const std::size_t capacity = BufferSize > 0 ? static_cast<std::size_t>(BufferSize) - 1 : 0;
  if (Rx.capacity() != capacity) Rx.reset(capacity);
  // A gap of the old connection (latched, say, just before an unplug) is no
  // gap in what the new one receives: kept, it would fail the first read.
  overrun_ = false;
  // Unsent bytes belong to an exchange that failed with the old connection;
  // sent ahead of the next request they would reach the ECU as a command.
  TxCount = 0;

  if (!controller) throw Exception(kNoDeviceFound);
  std::string failure;
  bool denied = false;
  OnGuiThread([&] {
    THidDevicePtr dev;
    if (!controller->AcquireDeviceById(dev, VendorID, ProductID)) {
      failure = kNoDeviceFound;
      // Said rather than retried in silence: the user can close the other
      // copy of the program.
      for (const THidDevicePtr& d : controller->DeviceList()) {
        const THidAttributes& a = d->Attributes();
        if (a.VendorID == VendorID && a.ProductID == ProductID && d->HeldElsewhere()) {
          failure = DeviceInUseMessage(d->PnPInfo().DevicePath);
          denied = true;
          break;
        }
      }
      return;
    }
    // Without read and write access the device would be "open" but deaf,
    // and every write would fail: give it back and say why.
    if (!dev->HasReadWriteAccess()) {
      denied = dev->AccessDenied();
      failure = denied ? dev->AccessError() : std::string(kNoDeviceFound);
      controller->ReleaseDevice(dev);
      return;
    }
    {
      std::lock_guard lk(deviceMutex_);
      Device = dev;
      controller_ = controller;
      open_ = true;
      lost_ = false;
    }
    dev->SetOnUnplug([this](THidDevice& d) { ReleaseOnUnplug(d); });
    dev->SetOnReadLost([this](THidDevice& d, bool lost) { ReadLost(d, lost); });
    dev->SetDataHandler([this](THidDevice& d, std::uint8_t id, std::span<const std::uint8_t> data) {
      HidDataReceived(d, id, data);
    });
  });
  if (denied) throw EAccessDenied(failure);
  if (!failure.empty()) throw Exception(failure);
}

void THIDComm::HidDataReceived(THidDevice&, std::uint8_t, std::span<const std::uint8_t> data) {
  // data[0] is the payload length; a read of nothing carries no payload.
  if (data.empty()) return;
  const std::size_t n = std::min<std::size_t>(data[0], data.size() - 1);
  if (n == 0) return;
  if (overrun_) return;
  if (n > Rx.space()) {
    // Nothing of the report is stored, and nothing after it until the reader
    // has heard of the gap. The thread goes on reading.
    overrun_ = true;
  } else {
    Rx.push(data.subspan(1, n));
  }
  WakeReader();
}

std::int32_t THIDComm::CommAvailable() { return static_cast<std::int32_t>(Rx.available()); }

void THIDComm::RaiseOverrunIfLatched() {
  if (overrun_.exchange(false)) throw Exception(kHidOverrun);
}

void THIDComm::RaiseTimeOut() {
  ErrorText = kTimeOutOnUsb;
  throw ETimeOutError(ErrorText);
}

void THIDComm::WakeReader() {
  // Through the lock, so that a reader between its check and its sleep
  // cannot miss the wake.
  { std::lock_guard lk(rxWaitMutex_); }
  rxArrived_.notify_all();
}

void THIDComm::WaitForBytes(std::int64_t deadlineMs) {
  std::unique_lock lk(rxWaitMutex_);
  clock_.waitUntil(lk, rxArrived_, deadlineMs,
                   [this] { return Rx.available() > 0 || overrun_ || !open_ || lost_; });
}

void THIDComm::FlushReport() {
  const THidDevicePtr dev = GetDevice();
  if (!dev) throw Exception(kNoDeviceConnected);
  if (TxCount == 0) return;
  TxReport[0] = 0;
  TxReport[1] = static_cast<std::uint8_t>(TxCount);
  TxCount = 0;  // dropped whether or not the write works
  std::int32_t written = 0;
  // A copy of the device: an unplug on the GUI thread may return it
  // meanwhile, and the write then fails instead of touching freed memory.
  if (!dev->WriteReport(TxReport, written) || written != kReportSize) throw Exception(kWriteError);
}

void THIDComm::CommWrite(std::span<const std::uint8_t> buf, bool flush) {
  std::size_t pos = 0;
  while (pos < buf.size()) {
    const std::size_t n =
        std::min(buf.size() - pos, static_cast<std::size_t>(kMaxPayload - TxCount));
    std::memcpy(TxReport.data() + 2 + TxCount, buf.data() + pos, n);
    TxCount += static_cast<std::int32_t>(n);
    pos += n;
    if (pos < buf.size()) FlushReport();
  }
  if (flush && TxCount > 0) FlushReport();
}

void THIDComm::CommRead(std::span<std::uint8_t> buf) {
  FlushReport();
  RaiseOverrunIfLatched();
  std::size_t taken = 0;
  std::int64_t start = clock_.nowMs();
  while (taken < buf.size()) {
    const std::size_t n = Rx.pop(buf.subspan(taken));
    if (n > 0) {
      taken += n;
      if (taken < buf.size()) start = clock_.nowMs();
      continue;
    }
    RaiseOverrunIfLatched();
    // A device lost during the read is an error, not silence.
    if (!open_ || lost_) throw Exception(kNoDeviceConnected);
    if (clock_.nowMs() - start > Timeout) RaiseTimeOut();
    // Wakes at once when a report arrives; the time-out is still looked at
    // at least every poll period.
    WaitForBytes(clock_.nowMs() + kPollMs);
  }
}

std::string THIDComm::CommReadLine() {
  std::string line;
  std::uint8_t b = 0;
  while (line.size() < kMaxLine) {
    CommRead(std::span(&b, 1));
    if (b == 0) break;
    line += static_cast<char>(b);
  }
  return line;
}

std::int32_t THIDComm::CommWaitAvailable(std::int32_t timeoutMs) {
  // A reply is only ever waited for after its request: send what is held.
  FlushReport();
  if (const std::int32_t n = CommAvailable(); n > 0) return n;
  WaitForBytes(clock_.nowMs() + std::max<std::int32_t>(timeoutMs, 0));
  if (const std::int32_t n = CommAvailable(); n > 0) return n;
  // As in CommRead: a lost device is an error, not silence. Returning 0
  // would have the caller poll again at once until its own time-out.
  if (!open_ || lost_) throw Exception(kNoDeviceConnected);
  return 0;
}

}  // namespace ruz
