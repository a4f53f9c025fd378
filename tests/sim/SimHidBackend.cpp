/*
 * Simulates a hidapi library in process. A SimHidBackend owns SimHidDevice objects, and the static
 * functions of SimHidApi, handed out as a HidApiTable, find the one live backend through g_bus and
 * route enumerate, open, read, write and close to its devices. Each open handle has its own queue
 * of input reports stamped with a due time on the shared Clock, and a read waits on that clock
 * until a report falls due, the device is unplugged or reads are made to fail. A write records the
 * raw report and passes its payload to an output handler, where the answer is produced. Tests
 * steer failures through setters and observe counters.
 */
#include "sim/SimHidBackend.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <limits>
#include <stdexcept>
#include <thread>

// hidapi leaves the handle type opaque; the simulated library defines it.
struct hid_device_ {
  // Shared with the backend's list, so the device stays alive as long as this handle does.
  std::shared_ptr<ruz::sim::SimHidDevice> dev;
  // Per-handle error text, set by every read and write and returned by Error(h).
  std::wstring lastError;
  // The device keeps this Handle's address in handles_ from Open until Close, so the struct must
  // not be freed before Close.
  ruz::sim::SimHidDevice::Handle handle;
};

namespace ruz::sim {

namespace {

// Set by the backend's constructor and cleared by its destructor. While it is null, init, exit,
// enumerate and open all fail.
std::atomic<SimHidBackend*> g_bus{nullptr};
// hidapi keeps the error of a failed open process-wide; per thread is enough
// here and keeps the returned pointer valid for its caller.
thread_local std::wstring t_globalError;

// Widens byte by byte, which is exact only for ASCII text.
std::wstring Widen(const std::string& s) { return std::wstring(s.begin(), s.end()); }

}  // namespace

// ---- SimHidDevice -----------------------------------------------------------

SimHidDevice::SimHidDevice(Clock& clock, std::string path, std::uint16_t vendorId,
                           std::uint16_t productId)
    : clock_(clock), path_(std::move(path)), vendorId_(vendorId), productId_(productId) {}

bool SimHidDevice::IsPluggedIn() const {
  std::lock_guard lk(m_);
  return plugged_;
}

void SimHidDevice::SetOutputHandler(OutputHandler handler) {
  std::lock_guard lk(m_);
  onOutput_ = std::move(handler);
}

void SimHidDevice::QueueInput(std::span<const std::uint8_t> payload) {
  if (payload.size() > kMaxPayload) throw std::invalid_argument("input report payload above 63");
  std::vector<std::uint8_t> report(kInputReportSize, 0);
  // Byte 0 holds the payload length and the rest is zero-padded: a 3-byte payload becomes {3, b0,
  // b1, b2, 0, ...}.
  report[0] = static_cast<std::uint8_t>(payload.size());
  std::copy(payload.begin(), payload.end(), report.begin() + 1);
  QueueRawInput(std::move(report));
}

// Splits into full reports and a remainder: 130 bytes go out as 63, 63 and 4.
void SimHidDevice::QueueInputBytes(std::span<const std::uint8_t> bytes) {
  while (!bytes.empty()) {
    const std::size_t n = std::min(bytes.size(), kMaxPayload);
    QueueInput(bytes.first(n));
    bytes = bytes.subspan(n);
  }
}

void SimHidDevice::QueueRawInput(std::vector<std::uint8_t> raw) {
  {
    std::lock_guard lk(m_);
    std::int64_t due = clock_.nowMs();
    if (reportDelayMs_ > 0) {
      // A report cannot overtake the one before it on the link.
      due = std::max(due, lastDueMs_) + reportDelayMs_;
      lastDueMs_ = due;
    }
    // hidraw hands each open file its own copy; nobody listening, it is gone.
    if (handles_.empty()) ++lostInput_;
    // Each handle gets its own copy; a handle opened later never sees reports queued before it.
    for (Handle* h : handles_) h->input.push_back({raw, due});
  }
  cv_.notify_all();
}

void SimHidDevice::SetReportDelayMs(std::int64_t ms) {
  std::lock_guard lk(m_);
  reportDelayMs_ = ms;
}

std::size_t SimHidDevice::PendingInputCount() const {
  std::lock_guard lk(m_);
  std::size_t n = 0;
  for (const Handle* h : handles_)
    if (h->reads) n += h->input.size();
  return n;
}

std::size_t SimHidDevice::LostInputCount() const {
  std::lock_guard lk(m_);
  return lostInput_;
}

// Runs with m_ held, from WaitInputDelivered's predicate. It is true when no reading handle has a
// report due now, a read is currently waiting, and that read began after the last pop, meaning the
// reader came back for more after taking everything due.
bool SimHidDevice::InputDelivered() const {
  const std::int64_t now = clock_.nowMs();
  const bool drained = std::all_of(handles_.begin(), handles_.end(), [&](const Handle* h) {
    return !h->reads || h->input.empty() || h->input.front().due > now;
  });
  return drained && readsInProgress_ > 0 && readerSawPops_ == pops_;
}

bool SimHidDevice::WaitInputDelivered(int limitMs) {
  std::unique_lock lk(m_);
  // limitMs is real time for std::condition_variable, not the simulated Clock; the notifies in
  // Read, QueueRawInput and Close wake the check.
  return cv_.wait_for(lk, std::chrono::milliseconds(limitMs), [&] { return InputDelivered(); });
}

std::vector<std::vector<std::uint8_t>> SimHidDevice::TakeOutputReports() {
  std::lock_guard lk(m_);
  std::vector<std::vector<std::uint8_t>> out;
  // The swap empties the list, so each report is handed out once.
  out.swap(output_);
  return out;
}

std::size_t SimHidDevice::OutputReportCount() const {
  std::lock_guard lk(m_);
  return outputCount_;
}

void SimHidDevice::SetDenyAccess(bool on) {
  std::lock_guard lk(m_);
  denyAccess_ = on;
}

void SimHidDevice::SetFailOpen(bool on) {
  std::lock_guard lk(m_);
  failOpen_ = on;
}

void SimHidDevice::SetFailReads(bool on) {
  {
    std::lock_guard lk(m_);
    failReads_ = on;
  }
  cv_.notify_all();
}

void SimHidDevice::SetFailWrites(bool on) {
  std::lock_guard lk(m_);
  failWrites_ = on;
}

void SimHidDevice::SetShortWrites(bool on) {
  std::lock_guard lk(m_);
  shortWrites_ = on;
}

void SimHidDevice::SetOpenDelayMs(int ms) {
  std::lock_guard lk(m_);
  openDelayMs_ = ms;
}

int SimHidDevice::OpenHandles() const {
  std::lock_guard lk(m_);
  return openHandles_;
}

int SimHidDevice::OpenCalls() const {
  std::lock_guard lk(m_);
  return openCalls_;
}

int SimHidDevice::ReadCalls() const {
  std::lock_guard lk(m_);
  return readCalls_;
}

int SimHidDevice::ReadsInProgress() const {
  std::lock_guard lk(m_);
  return readsInProgress_;
}

int SimHidDevice::LastReadTimeoutMs() const {
  std::lock_guard lk(m_);
  return lastReadTimeout_;
}

std::size_t SimHidDevice::MaxReadLength() const {
  std::lock_guard lk(m_);
  return maxReadLength_;
}

bool SimHidDevice::Open(int& err, Handle& handle) {
  int delay = 0;
  {
    std::lock_guard lk(m_);
    ++openCalls_;
    delay = openDelayMs_;
  }
  // The sleep happens outside m_, and the checks run after it, so an unplug during the delay makes
  // this open fail.
  if (delay > 0) std::this_thread::sleep_for(std::chrono::milliseconds(delay));
  std::lock_guard lk(m_);
  // Precedence: unplugged gives ENOENT, then denied access gives EACCES, then a forced failure
  // gives EIO.
  if (!plugged_) {
    err = ENOENT;
  } else if (denyAccess_) {
    err = EACCES;
  } else if (failOpen_) {
    err = EIO;
  } else {
    ++openHandles_;
    handles_.push_back(&handle);
    return true;
  }
  return false;
}

void SimHidDevice::Close(Handle& handle) {
  {
    std::lock_guard lk(m_);
    --openHandles_;
    // Reports still queued live in the Handle and are dropped with it. The notify lets
    // WaitInputDelivered recheck without this handle.
    handles_.erase(std::remove(handles_.begin(), handles_.end(), &handle), handles_.end());
  }
  cv_.notify_all();
}

int SimHidDevice::Read(Handle& handle, unsigned char* data, std::size_t length, int ms) {
  std::unique_lock lk(m_);
  // Marks the handle as a reader for PendingInputCount and InputDelivered, then records the call's
  // statistics.
  handle.reads = true;
  ++readCalls_;
  lastReadTimeout_ = ms;
  maxReadLength_ = std::max(maxReadLength_, length);
  ++readsInProgress_;
  // This snapshot lets InputDelivered tell that this read started after the last report was taken.
  readerSawPops_ = pops_;
  cv_.notify_all();
  std::deque<Handle::Report>& input = handle.input;
  const auto due = [&] { return !input.empty() && input.front().due <= clock_.nowMs(); };
  auto ready = [&] { return !plugged_ || failReads_ || due(); };
  constexpr std::int64_t kForever = std::numeric_limits<std::int64_t>::max() / 2;
  const std::int64_t deadline = ms < 0 ? kForever : clock_.nowMs() + ms;
  // A timeout of 0 polls: there is no wait, and the read returns a due report or 0.
  while (ms != 0 && !ready() && clock_.nowMs() < deadline) {
    // A report on its way wakes the wait when it falls due.
    const std::int64_t until = input.empty() ? deadline : std::min(deadline, input.front().due);
    clock_.waitUntil(lk, cv_, until, ready);
  }
  --readsInProgress_;
  // Unplug and read failure win over a due report: the result is -1 even with input waiting.
  if (!plugged_ || failReads_) return -1;
  if (!due()) return 0;
  std::vector<std::uint8_t> report = std::move(input.front().bytes);
  input.pop_front();
  ++pops_;
  // A report longer than the caller's buffer is cut to length, and the rest is lost.
  const std::size_t n = std::min(length, report.size());
  if (n > 0) std::memcpy(data, report.data(), n);
  cv_.notify_all();
  return static_cast<int>(n);
}

int SimHidDevice::Write(const unsigned char* data, std::size_t length) {
  OutputHandler handler;
  std::vector<std::uint8_t> payload;
  int result = 0;
  {
    std::lock_guard lk(m_);
    // A failed write returns -1 and records nothing.
    if (!plugged_ || failWrites_) return -1;
    // Unbounded: a test takes the reports it looks at.
    output_.emplace_back(data, data + length);
    ++outputCount_;
    if (length >= 2) {
      // Byte 1 gives the payload length, clamped to kMaxPayload and to what was written: a 10-byte
      // write that claims 20 yields 8 payload bytes.
      const std::size_t n = std::min<std::size_t>({data[1], kMaxPayload, length - 2});
      payload.assign(data + 2, data + 2 + n);
    }
    handler = onOutput_;
    // A short write reports one byte less, although the whole report is still recorded and
    // handled.
    result = static_cast<int>(shortWrites_ ? length - 1 : length);
  }
  // The handler runs outside m_, so it can queue input on this same device from the writing
  // thread.
  if (handler) handler(*this, payload);
  return result;
}

void SimHidDevice::MarkUnplugged() {
  {
    std::lock_guard lk(m_);
    plugged_ = false;
  }
  // Blocked reads wake and return -1.
  cv_.notify_all();
}

// ---- the simulated hidapi --------------------------------------------------

struct SimHidApi {
  static SimHidBackend* Bus() { return g_bus.load(); }

  // A call that touches the library's process-wide state; counts overlaps.
  class GlobalCall {
   public:
    GlobalCall(SimHidBackend* bus, const char* name) : bus_(bus) {
      if (!bus_) return;
      // A count already above 0 means another global call was inside, and that counts as an
      // overlap. The hook runs while this call is still counted as in flight.
      if (bus_->inGlobalCall_.fetch_add(1) > 0) ++bus_->globalOverlaps_;
      std::function<void(const char*)> hook;
      {
        std::lock_guard lk(bus_->m_);
        hook = bus_->globalHook_;
      }
      if (hook) hook(name);
    }
    ~GlobalCall() {
      if (bus_) --bus_->inGlobalCall_;
    }
    GlobalCall(const GlobalCall&) = delete;
    GlobalCall& operator=(const GlobalCall&) = delete;

   private:
    SimHidBackend* bus_;
  };

  static int Init() {
    SimHidBackend* bus = Bus();
    if (!bus) return -1;
    GlobalCall global(bus, "init");
    std::lock_guard lk(bus->m_);
    ++bus->initCalls_;
    return 0;
  }

  static int Exit() {
    SimHidBackend* bus = Bus();
    if (!bus) return -1;
    GlobalCall global(bus, "exit");
    std::lock_guard lk(bus->m_);
    ++bus->exitCalls_;
    return 0;
  }

  static hid_device_info* Enumerate(unsigned short vid, unsigned short pid) {
    SimHidBackend* bus = Bus();
    if (!bus) return nullptr;
    GlobalCall global(bus, "enumerate");
    std::vector<SimHidDevicePtr> found;
    {
      std::lock_guard lk(bus->m_);
      ++bus->enumerateCalls_;
      // nullptr means both forced failure and no match. The copied list lets the loop run without
      // the backend lock, asking each device under its own lock.
      if (bus->enumerateFails_) return nullptr;
      found = bus->devices_;
    }
    hid_device_info* head = nullptr;
    hid_device_info** tail = &head;
    for (const SimHidDevicePtr& d : found) {
      if (!d->IsPluggedIn()) continue;
      if (vid != 0 && d->VendorId() != vid) continue;
      if (pid != 0 && d->ProductId() != pid) continue;
      // Nodes and paths are allocated with new and freed only by FreeEnumeration.
      auto* info = new hid_device_info{};
      info->path = new char[d->Path().size() + 1];
      std::memcpy(info->path, d->Path().c_str(), d->Path().size() + 1);
      info->vendor_id = d->VendorId();
      info->product_id = d->ProductId();
      info->release_number = 0x0100;
      *tail = info;
      tail = &info->next;
    }
    return head;
  }

  static void FreeEnumeration(hid_device_info* devs) {
    while (devs) {
      hid_device_info* next = devs->next;
      delete[] devs->path;
      delete devs;
      devs = next;
    }
  }

  static hid_device* OpenPath(const char* path) {
    SimHidBackend* bus = Bus();
    GlobalCall global(bus, "open");
    SimHidDevicePtr dev;
    if (bus && path) {
      std::lock_guard lk(bus->m_);
      // Searched newest first, so after a Replug with the same path the fresh device is found, not
      // the unplugged one.
      for (auto it = bus->devices_.rbegin(); it != bus->devices_.rend(); ++it) {
        if ((*it)->Path() == path) {
          dev = *it;
          break;
        }
      }
    }
    // ENOENT stays for no backend, a null path or an unknown path.
    int err = ENOENT;
    if (dev) {
      auto h = std::make_unique<hid_device_>();
      // On failure the unique_ptr frees h; Open stores the handle pointer only on success.
      if (dev->Open(err, h->handle)) {
        h->dev = std::move(dev);
        return h.release();
      }
    }
    t_globalError = L"Failed to open a device with path '" + Widen(path ? path : "") + L"': " +
                    Widen(std::strerror(err));
    // The message is per thread, and errno carries the same code.
    errno = err;
    return nullptr;
  }

  static void Close(hid_device* h) {
    if (!h) return;
    // The pointer is removed from the device before the struct is deleted.
    h->dev->Close(h->handle);
    delete h;
  }

  static int Write(hid_device* h, const unsigned char* data, std::size_t length) {
    if (!h || !data) return -1;
    const int r = h->dev->Write(data, length);
    h->lastError = r < 0 ? L"Write failed" : L"Success";
    return r;
  }

  static int ReadTimeout(hid_device* h, unsigned char* data, std::size_t length, int ms) {
    if (!h || !data) return -1;
    const int r = h->dev->Read(h->handle, data, length, ms);
    h->lastError = r < 0 ? L"Read failed" : L"Success";
    return r;
  }

  static const wchar_t* Error(hid_device* h) {
    if (h) return h->lastError.c_str();
    // With no handle, the error comes from the thread's last failed open and counts as a global
    // call.
    GlobalCall global(Bus(), "error");
    return t_globalError.c_str();
  }
};

// ---- SimHidBackend ----------------------------------------------------------

SimHidBackend::SimHidBackend(Clock& clock) : clock_(clock) {
  const char* tmp = std::getenv("TMPDIR");
  std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/ruz-simhid-XXXXXX";
  // mkdtemp replaces the trailing XXXXXX in place, inside pattern's buffer.
  if (!::mkdtemp(pattern.data()))
    throw std::runtime_error(std::string("mkdtemp: ") + std::strerror(errno));
  folder_ = pattern;
  SimHidBackend* expected = nullptr;
  // On failure the destructor will not run, so the folder just made is removed here before
  // throwing.
  if (!g_bus.compare_exchange_strong(expected, this)) {
    std::error_code ec;
    std::filesystem::remove_all(folder_, ec);
    throw std::logic_error("only one SimHidBackend at a time");
  }
}

SimHidBackend::~SimHidBackend() {
  // The table is uninstalled first, then each device is unplugged so blocked reads return -1, then
  // g_bus is cleared so later calls fail.
  if (installed_) UninstallHidApiTable();
  for (const SimHidDevicePtr& d : devices_) d->MarkUnplugged();
  g_bus.store(nullptr);
  std::error_code ec;
  std::filesystem::remove_all(folder_, ec);
}

HidApiTable SimHidBackend::Table() {
  HidApiTable t;
  t.hid_init = &SimHidApi::Init;
  t.hid_exit = &SimHidApi::Exit;
  t.hid_enumerate = &SimHidApi::Enumerate;
  t.hid_free_enumeration = &SimHidApi::FreeEnumeration;
  t.hid_open_path = &SimHidApi::OpenPath;
  t.hid_close = &SimHidApi::Close;
  t.hid_write = &SimHidApi::Write;
  t.hid_read_timeout = &SimHidApi::ReadTimeout;
  t.hid_error = &SimHidApi::Error;
  return t;
}

void SimHidBackend::Install() {
  InstallHidApiTable(Table());
  installed_ = true;
}

SimHidDevicePtr SimHidBackend::Plug(std::uint16_t vendorId, std::uint16_t productId,
                                    const std::string& path) {
  std::lock_guard lk(m_);
  // Shaped like the kernel's HID instance name: bus:vendor:product.counter.
  char name[64];
  // The counter makes each plug's name distinct, even for the same ids.
  std::snprintf(name, sizeof name, "0003:%04X:%04X.%04X", vendorId, productId, nextInstance_++);
  std::string node = path;
  if (node.empty()) {
    node = folder_ + "/" + name;
    // An empty file is created so the node path exists on disk; it goes away with the folder.
    const int fd = ::open(node.c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0600);
    if (fd < 0) throw std::runtime_error("cannot make " + node + ": " + std::strerror(errno));
    ::close(fd);
  }
  auto dev = std::make_shared<SimHidDevice>(clock_, node, vendorId, productId);
  devices_.push_back(dev);
  return dev;
}

void SimHidBackend::Unplug(const SimHidDevicePtr& dev) {
  if (dev) dev->MarkUnplugged();
}

// Open handles on the old device now fail and must be reopened on the fresh one, which inherits
// the output handler so writes keep getting answers.
SimHidDevicePtr SimHidBackend::Replug(const SimHidDevicePtr& dev, bool samePath) {
  Unplug(dev);
  SimHidDevicePtr fresh =
      Plug(dev->VendorId(), dev->ProductId(), samePath ? dev->Path() : std::string());
  SimHidDevice::OutputHandler handler;
  {
    std::lock_guard lk(dev->m_);
    handler = dev->onOutput_;
  }
  fresh->SetOutputHandler(std::move(handler));
  return fresh;
}

void SimHidBackend::SetEnumerateFails(bool on) {
  std::lock_guard lk(m_);
  enumerateFails_ = on;
}

// An atomic read; no lock is needed.
int SimHidBackend::GlobalCallOverlaps() const { return globalOverlaps_.load(); }

void SimHidBackend::SetGlobalCallHook(std::function<void(const char* name)> hook) {
  std::lock_guard lk(m_);
  globalHook_ = std::move(hook);
}

int SimHidBackend::OpenHandles() const {
  // The list is copied first, so the backend lock and a device lock are never held together.
  std::vector<SimHidDevicePtr> all;
  {
    std::lock_guard lk(m_);
    all = devices_;
  }
  int n = 0;
  for (const SimHidDevicePtr& d : all) n += d->OpenHandles();
  return n;
}

int SimHidBackend::InitCalls() const {
  std::lock_guard lk(m_);
  return initCalls_;
}

int SimHidBackend::ExitCalls() const {
  std::lock_guard lk(m_);
  return exitCalls_;
}

int SimHidBackend::EnumerateCalls() const {
  std::lock_guard lk(m_);
  return enumerateCalls_;
}

}  // namespace ruz::sim
