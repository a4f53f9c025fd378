#include "comm/HidController.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <libudev.h>
#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>

namespace ruz {

namespace {

bool IsPermissionError(int err, const std::string& hidError) {
  return err == EACCES || err == EPERM || hidError.find("Permission denied") != std::string::npos;
}

// hid_open_path under the library's shared state; on failure err and
// hidError say why.
hid_device* OpenHidPath(const HidApiTable& api, const std::string& path, int& err,
                        std::string& hidError) {
  const auto global = LockHidGlobalState();
  errno = 0;
  hid_device* handle = api.hid_open_path(path.c_str());
  err = errno;
  if (!handle) hidError = HidErrorText(api.hid_error(nullptr));
  return handle;
}

// Sets a flag for the time of a scope, also when a handler throws.
class FlagScope {
 public:
  explicit FlagScope(std::atomic<bool>& flag) : flag_(flag) { flag_ = true; }
  ~FlagScope() { flag_ = false; }
  FlagScope(const FlagScope&) = delete;
  FlagScope& operator=(const FlagScope&) = delete;

 private:
  std::atomic<bool>& flag_;
};

}  // namespace

std::string PermissionDeniedMessage(const std::string& devicePath) {
  return "Permission denied on " + devicePath +
         ": install the udev rule 99-ruzavedaz.rules (in the program's packaging folder) into "
         "/etc/udev/rules.d, then unplug the interface device and plug it in again";
}

std::string DeviceInUseMessage(const std::string& devicePath) {
  return "The interface device " + devicePath + " is in use by another program";
}

std::string HidInstanceId(const std::string& devicePath) {
  static constexpr std::string_view kDev = "/dev/";
  if (devicePath.compare(0, kDev.size(), kDev) == 0) {
    const std::string node = devicePath.substr(devicePath.find_last_of('/') + 1);
    const std::string link = "/sys/class/hidraw/" + node + "/device";
    char target[PATH_MAX];
    const ssize_t n = readlink(link.c_str(), target, sizeof target - 1);
    if (n > 0) {
      std::string t(target, static_cast<std::size_t>(n));
      const std::size_t slash = t.find_last_of('/');
      std::string id = slash == std::string::npos ? t : t.substr(slash + 1);
      if (!id.empty()) return id;
    }
  }
  return devicePath;
}

// ---- THidDevice --------------------------------------------------------------

THidDevice::THidDevice(PassKey, THidDeviceController& controller, THidPnPInfo pnp,
                       THidAttributes attributes)
    : controller_(&controller),
      dispatcher_(controller.GetDispatcher()),
      clock_(controller.GetClock()),
      pnp_(std::move(pnp)),
      attributes_(attributes) {}

THidDevicePtr THidDevice::Create(THidDeviceController& controller, THidPnPInfo pnp,
                                 THidAttributes attributes) {
  if (pnp.DevicePath.empty()) throw EControllerError(kDeviceCannotBeIdentified);
  if (pnp.DeviceID.empty()) pnp.DeviceID = pnp.DevicePath;
  // One open for reading and writing. hidraw has no query-only open: a node
  // we may not open (a permission error) is there all the same and could be
  // queried, so only another failure means that neither open would work.
  const HidApiTable& api = Hid();
  bool readWrite = false;
  if (api.hid_open_path) {
    int err = 0;
    std::string hidError;
    hid_device* probe = OpenHidPath(api, pnp.DevicePath, err, hidError);
    readWrite = probe != nullptr;
    if (probe) api.hid_close(probe);
    if (!probe && !IsPermissionError(err, hidError)) throw EControllerError(kDeviceCannotBeOpened);
  }
  auto dev = std::make_shared<THidDevice>(PassKey{}, controller, std::move(pnp), attributes);
  // The handle is not kept: access is probed again when the device is lent
  // (udev may change the node's permissions meanwhile).
  dev->hasReadWriteAccess_ = readWrite;
  dev->requestRescan_ = controller.RescanRequester();
  dev->SetDataHandler(controller.OnDeviceData());
  dev->onUnplug_ = controller.OnDeviceUnplug();
  return dev;
}

THidDevice::~THidDevice() {
  StopReadThread();
  CloseDeviceHandle(true);
  UnlockNode();
}

bool THidDevice::LockNode() {
  if (lockFd_ >= 0) return true;
  const int fd = ::open(pnp_.DevicePath.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) {
    heldElsewhere_ = false;
    return true;
  }
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    // Only a lock held by another counts; a file system without locks
    // leaves the device as usable as it was before any lock.
    heldElsewhere_ = errno == EWOULDBLOCK;
    ::close(fd);
    return !heldElsewhere_;
  }
  lockFd_ = fd;
  heldElsewhere_ = false;
  return true;
}

void THidDevice::UnlockNode() {
  if (lockFd_ >= 0) ::close(lockFd_);  // also releases the flock
  lockFd_ = -1;
}

bool THidDevice::IsAccessible() const { return pluggedIn_ && (checkedOut_ || enumerated_); }

std::string THidDevice::AccessError() const {
  std::lock_guard lk(infoMutex_);
  return accessError_;
}

void THidDevice::SetDeviceSleepTime(std::int32_t ms) {
  if (ms >= kMinSleepTime && ms <= kMaxSleepTime) threadSleepTime_ = ms;
}

void THidDevice::SetDataHandler(THidDataEvent handler) {
  StopReadThread();
  onData_ = std::move(handler);
  StartReadThread();
}

void THidDevice::SetOnDataError(THidDataErrorEvent handler) {
  onDataError_ = std::move(handler);
  hasDataErrorHandler_ = static_cast<bool>(onDataError_);
}

void THidDevice::StartReadThread() {
  if (!onData_ || !pluggedIn_ || !checkedOut_ || !hasReadWriteAccess_ || dataThread_) return;
  // Opened before the borrower can write a request: hidraw gives a handle
  // only the reports that arrive while it is open, and the reply to a
  // request written right after the open would be lost to a thread that
  // opens its handle a little later. A failure here is the thread's to retry.
  hid_device* handle = nullptr;
  const HidApiTable& api = Hid();
  if (api.hid_open_path && IsAccessible()) {
    const auto global = LockHidGlobalState();
    handle = api.hid_open_path(pnp_.DevicePath.c_str());
  }
  try {
    dataThread_ =
        std::make_unique<THidDeviceReadThread>(*this, handle, onData_, onReadLost_, requestRescan_);
  } catch (...) {
    if (handle) api.hid_close(handle);
    throw;
  }
}

void THidDevice::StopReadThread() {
  // Taken out first: the work served below may stop this device again.
  const std::unique_ptr<THidDeviceReadThread> thread = std::move(dataThread_);
  if (!thread) return;
  thread->Terminate();
  // The thread may be inside a synchronous call to the GUI thread (its data
  // error event): keep serving it, or the join would never return.
  if (dispatcher_.isMainThread())
    dispatcher_.serveWhileWaiting([&thread] { return thread->Finished(); });
  thread->Join();
}

bool THidDevice::WriteReport(std::span<const std::uint8_t> report, std::int32_t& written) {
  written = 0;
  std::lock_guard lk(writeMutex_);
  if (closeRequested_.exchange(false)) CloseDeviceHandleLocked();
  if (!OpenDeviceHandleLocked()) return false;
  // hidraw blocks here until the transfer is done (about 5 s when the device
  // stalls); the GUI thread never waits for this lock.
  const int r = Hid().hid_write(writeHandle_, report.data(), report.size());
  if (closeRequested_.exchange(false)) CloseDeviceHandleLocked();
  if (r < 0) {
    // The node may be dead, or already a new device at the same path:
    // either way the next write must open it again.
    CloseDeviceHandleLocked();
    if (requestRescan_ && IsPluggedIn()) requestRescan_();
    return false;
  }
  written = r;
  return true;
}

bool THidDevice::OpenDeviceHandleLocked() {
  if (writeHandle_) return true;
  if (!IsAccessible()) return false;
  const HidApiTable& api = Hid();
  if (!api.hid_open_path) return false;
  int err = 0;
  std::string hidError;
  writeHandle_ = OpenHidPath(api, pnp_.DevicePath, err, hidError);
  hasReadWriteAccess_ = writeHandle_ != nullptr;
  if (writeHandle_) {
    std::lock_guard info(infoMutex_);
    accessError_.clear();
    accessDenied_ = false;
  } else {
    NoteAccessFailure(err, hidError);
  }
  return writeHandle_ != nullptr;
}

void THidDevice::NoteAccessFailure(int err, const std::string& hidError) {
  std::lock_guard lk(infoMutex_);
  if (IsPermissionError(err, hidError)) {
    accessDenied_ = true;
    accessError_ = PermissionDeniedMessage(pnp_.DevicePath);
    // Once, for a user who started the program from a terminal; the main
    // window shows it too, while the open keeps failing.
    if (!reportedDenied_) std::fprintf(stderr, "%s\n", accessError_.c_str());
    reportedDenied_ = true;
  } else {
    accessDenied_ = false;
    accessError_ = hidError.empty() ? std::string(kDeviceCannotBeOpened) : hidError;
  }
}

void THidDevice::CloseDeviceHandleLocked() {
  if (writeHandle_) {
    const HidApiTable& api = Hid();
    if (api.hid_close) api.hid_close(writeHandle_);
  }
  writeHandle_ = nullptr;
}

void THidDevice::CloseDeviceHandle(bool wait) {
  std::unique_lock lk(writeMutex_, std::defer_lock);
  if (wait) {
    lk.lock();
  } else if (!lk.try_lock()) {
    closeRequested_ = true;  // the writer closes it when its write returns
    return;
  }
  closeRequested_ = false;
  CloseDeviceHandleLocked();
}

// ---- THidDeviceReadThread ------------------------------------------------

THidDeviceReadThread::THidDeviceReadThread(THidDevice& device, hid_device* handle,
                                           THidDataEvent onData, THidReadLostEvent onLost,
                                           std::function<void()> requestRescan)
    : device_(device),
      handle_(handle),
      onData_(std::move(onData)),
      onLost_(std::move(onLost)),
      requestRescan_(std::move(requestRescan)),
      api_(Hid()) {
  thread_ = std::thread([this] { Execute(); });
}

THidDeviceReadThread::~THidDeviceReadThread() {
  Terminate();
  Join();
}

void THidDeviceReadThread::Terminate() {
  {
    std::lock_guard lk(m_);
    terminated_ = true;
  }
  cv_.notify_all();
}

void THidDeviceReadThread::Join() {
  if (thread_.joinable()) thread_.join();
}

void THidDeviceReadThread::Execute() {
  // At most 15 characters.
  pthread_setname_np(pthread_self(), "HID Read Thread");
  std::vector<std::uint8_t> report(kReportBufferSize);
  // Only this thread closes its handle (and opens it again after a failure),
  // so no handle is ever closed under a read in progress.
  hid_device*& handle = handle_;
  while (!Terminated()) {
    try {
      if (!handle) {
        int err = ENODEV;
        if (device_.IsAccessible() && api_.hid_open_path) {
          const auto global = LockHidGlobalState();
          errno = 0;
          handle = api_.hid_open_path(device_.PnPInfo().DevicePath.c_str());
          err = errno != 0 ? errno : EIO;
        }
        if (!handle) {
          ReadFailed(static_cast<std::uint32_t>(err));
          continue;
        }
        SetLost(false);
      }
      std::fill(report.begin(), report.end(), 0);
      const int n =
          api_.hid_read_timeout(handle, report.data(), report.size(), device_.ThreadSleepTime());
      if (n > 0) {
        numBytesRead_ = n;
        // On Linux the read carries no report-id byte: the data starts with
        // the report's first byte. A report read while stopping is still
        // handed on: the kernel has already given it up.
        onData_(device_, 0, std::span<const std::uint8_t>(report.data(), std::size_t(n)));
      } else if (n < 0) {
        api_.hid_close(handle);
        handle = nullptr;
        ReadFailed(EIO);
        continue;
      }
      if (!device_.IsPluggedIn() && handle) {
        api_.hid_close(handle);
        handle = nullptr;
      }
    } catch (...) {
      // Nothing may end this thread but a stop: an exception leaving it
      // would end the program, and a deaf channel would stay "open".
    }
  }
  if (handle) api_.hid_close(handle);
  finished_ = true;
  device_.dispatcher_.notify();
}

void THidDeviceReadThread::SetLost(bool lost) {
  if (lost == lost_) return;
  lost_ = lost;
  if (onLost_) onLost_(device_, lost);
}

void THidDeviceReadThread::ReadFailed(std::uint32_t err) {
  errorCode_ = err;
  // Said here, on this thread: the GUI thread may itself be the one waiting
  // for a reply, and then no rescan runs until its read ends.
  if (!Terminated()) SetLost(true);
  // A failing read is usually an unplug: have it seen now rather than at the
  // next periodic rescan.
  if (device_.IsPluggedIn()) requestRescan_();
  if (device_.hasDataErrorHandler_ && !Terminated()) {
    THidDevice& dev = device_;
    try {
      dev.dispatcher_.invokeSync([&dev, err] {
        if (const THidDataErrorEvent h = dev.OnDataError()) h(dev, err);
      });
    } catch (...) {
    }
  }
  std::unique_lock lk(m_);
  Clock& clock = device_.clock_;
  clock.waitUntil(lk, cv_, clock.nowMs() + device_.ThreadSleepTime(),
                  [this] { return terminated_.load(); });
}

// ---- change sources ----------------------------------------------------------

// The rescan every second, and a udev monitor that makes plug and unplug
// visible at once. Both only post a rescan to the GUI thread.
class THidDeviceController::ChangeSources {
 public:
  ChangeSources(Clock& clock, std::function<void()> rescan, THidChangeSources which)
      : clock_(clock), rescan_(std::move(rescan)) {
    if (which.Periodic) periodic_ = std::thread([this] { RunPeriodic(); });
    if (which.Udev && OpenUdev()) udev_ = std::thread([this] { RunUdev(); });
  }

  ~ChangeSources() {
    {
      std::lock_guard lk(m_);
      stop_ = true;
    }
    cv_.notify_all();
    if (wakeFd_ >= 0) {
      const std::uint64_t one = 1;
      [[maybe_unused]] const ssize_t w = write(wakeFd_, &one, sizeof one);
    }
    if (periodic_.joinable()) periodic_.join();
    if (udev_.joinable()) udev_.join();
    CloseUdev();
  }

  ChangeSources(const ChangeSources&) = delete;
  ChangeSources& operator=(const ChangeSources&) = delete;

 private:
  struct Udev {
    decltype(&::udev_new) udev_new = nullptr;
    decltype(&::udev_unref) udev_unref = nullptr;
    decltype(&::udev_monitor_new_from_netlink) udev_monitor_new_from_netlink = nullptr;
    decltype(&::udev_monitor_filter_add_match_subsystem_devtype)
        udev_monitor_filter_add_match_subsystem_devtype = nullptr;
    decltype(&::udev_monitor_enable_receiving) udev_monitor_enable_receiving = nullptr;
    decltype(&::udev_monitor_get_fd) udev_monitor_get_fd = nullptr;
    decltype(&::udev_monitor_receive_device) udev_monitor_receive_device = nullptr;
    decltype(&::udev_monitor_unref) udev_monitor_unref = nullptr;
    decltype(&::udev_device_unref) udev_device_unref = nullptr;
  };

  template <class Fn>
  void Lookup(const char* name, Fn& slot, bool& all) {
    slot = reinterpret_cast<Fn>(GetDllSymbol(lib_, name, all));
  }

  // libudev is loaded like hidapi, so that a system without it (or without
  // udevd, as in a container) simply falls back to the periodic rescan.
  bool OpenUdev() {
    void* handle = dlopen("libudev.so.1", RTLD_NOW | RTLD_LOCAL);
    if (!handle) return false;
    lib_ = handle;
    bool all = true;
    Lookup("udev_new", u_.udev_new, all);
    Lookup("udev_unref", u_.udev_unref, all);
    Lookup("udev_monitor_new_from_netlink", u_.udev_monitor_new_from_netlink, all);
    Lookup("udev_monitor_filter_add_match_subsystem_devtype",
           u_.udev_monitor_filter_add_match_subsystem_devtype, all);
    Lookup("udev_monitor_enable_receiving", u_.udev_monitor_enable_receiving, all);
    Lookup("udev_monitor_get_fd", u_.udev_monitor_get_fd, all);
    Lookup("udev_monitor_receive_device", u_.udev_monitor_receive_device, all);
    Lookup("udev_monitor_unref", u_.udev_monitor_unref, all);
    Lookup("udev_device_unref", u_.udev_device_unref, all);
    if (!all) return CloseUdev(), false;
    udev_ctx_ = u_.udev_new();
    if (udev_ctx_) monitor_ = u_.udev_monitor_new_from_netlink(udev_ctx_, "udev");
    // "udev" events come after the rules ran, so the node's permissions are
    // already set when the rescan opens it.
    if (!monitor_ ||
        u_.udev_monitor_filter_add_match_subsystem_devtype(monitor_, "hidraw", nullptr) < 0 ||
        u_.udev_monitor_enable_receiving(monitor_) < 0)
      return CloseUdev(), false;
    monitorFd_ = u_.udev_monitor_get_fd(monitor_);
    wakeFd_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (monitorFd_ < 0 || wakeFd_ < 0) return CloseUdev(), false;
    return true;
  }

  void CloseUdev() {
    if (monitor_) u_.udev_monitor_unref(monitor_);
    if (udev_ctx_) u_.udev_unref(udev_ctx_);
    monitor_ = nullptr;
    udev_ctx_ = nullptr;
    if (wakeFd_ >= 0) close(wakeFd_);
    wakeFd_ = -1;
    FreeDll(lib_);
  }

  void RunPeriodic() {
    pthread_setname_np(pthread_self(), "HID Rescan");
    std::unique_lock lk(m_);
    while (!stop_) {
      if (clock_.waitUntil(lk, cv_, clock_.nowMs() + kRescanPeriodMs, [this] { return stop_; }))
        break;
      lk.unlock();
      rescan_();
      lk.lock();
    }
  }

  void RunUdev() {
    pthread_setname_np(pthread_self(), "HID udev");
    for (;;) {
      pollfd fds[2] = {{monitorFd_, POLLIN, 0}, {wakeFd_, POLLIN, 0}};
      // No time-out: the thread sleeps until udev reports or the stop wakes it.
      const int r = poll(fds, 2, -1);
      if (r < 0 && errno == EINTR) continue;
      if (r < 0 || (fds[1].revents & POLLIN)) return;
      if (fds[0].revents & (POLLERR | POLLHUP | POLLNVAL)) return;  // the periodic rescan remains
      if (fds[0].revents & POLLIN) {
        if (udev_device* d = u_.udev_monitor_receive_device(monitor_)) u_.udev_device_unref(d);
        rescan_();
      }
    }
  }

  Clock& clock_;
  const std::function<void()> rescan_;
  std::mutex m_;  // with cv_: guards stop_
  std::condition_variable cv_;
  bool stop_ = false;
  Udev u_;
  void* lib_ = nullptr;
  udev* udev_ctx_ = nullptr;
  udev_monitor* monitor_ = nullptr;
  int monitorFd_ = -1;
  int wakeFd_ = -1;
  std::thread periodic_;
  std::thread udev_;
};

// ---- THidDeviceController ----------------------------------------------------

THidDeviceController::THidDeviceController(Dispatcher& dispatcher, Clock& clock,
                                           THidChangeSources sources)
    : dispatcher_(dispatcher),
      clock_(clock),
      alive_(std::make_shared<THidDeviceController*>(this)),
      rescanQueued_(std::make_shared<std::atomic<bool>>(false)) {
  loaded_ = LoadHidDll();
  if (!loaded_) return;  // no library: never any device
  // The first enumeration runs from the GUI thread's queue, not here.
  PostDeviceChange(-1);
  sources_ = std::make_unique<ChangeSources>(clock_, RescanRequester(), sources);
}

THidDeviceController::~THidDeviceController() {
  destroying_ = true;
  sources_.reset();
  onDeviceChange_ = nullptr;
  onDeviceUnplug_ = nullptr;
  onEnumerate_ = nullptr;
  alive_.reset();
  const std::vector<THidDevicePtr> devices = deviceList_;
  for (const THidDevicePtr& d : devices) {
    d->controller_ = nullptr;
    // The borrower's unplug handler may return the device.
    if (d->IsCheckedOut()) UnplugDevice(*d);
  }
  // A borrower that kept its device holds it past this point: no thread or
  // handle of it may outlive the library.
  for (const THidDevicePtr& d : devices) {
    d->StopReadThread();
    d->CloseDeviceHandle(true);
  }
  deviceList_.clear();
  if (loaded_) UnloadHidDll();
}

std::function<void()> THidDeviceController::RescanRequester() {
  std::weak_ptr<THidDeviceController*> weak = alive_;
  std::shared_ptr<std::atomic<bool>> queued = rescanQueued_;
  Dispatcher* dispatcher = &dispatcher_;
  return [weak, queued, dispatcher] {
    // One queued rescan is enough, however many sources ask.
    if (queued->exchange(true)) return;
    dispatcher->post([weak, queued] {
      queued->store(false);
      if (const auto self = weak.lock()) (*self)->HandleDeviceChange(0);
    });
  };
}

void THidDeviceController::PostDeviceChange(std::int32_t param) {
  if (param == 0) {
    if (alive_) RescanRequester()();
    return;
  }
  std::weak_ptr<THidDeviceController*> weak = alive_;
  dispatcher_.post([weak, param] {
    if (const auto self = weak.lock()) (*self)->HandleDeviceChange(param);
  });
}

void THidDeviceController::HandleDeviceChange(std::int32_t param) {
  if (destroying_) return;
  if (inDeviceChange_) {
    // A handler let the queue run during a change; a dropped trigger could
    // lose an arrival, so run once more afterwards.
    changePending_ = true;
    return;
  }
  deviceChangeParam_ = param;
  inDeviceChange_ = true;
  try {
    DeviceChange();
    while (changePending_ && !destroying_) {
      changePending_ = false;
      deviceChangeParam_ = 0;
      DeviceChange();
    }
  } catch (...) {
    inDeviceChange_ = false;
    if (changePending_) {
      changePending_ = false;
      PostDeviceChange(0);
    }
    throw;
  }
  inDeviceChange_ = false;
}

std::vector<THidDeviceController::Entry> THidDeviceController::EnumerateHidDevices() {
  std::vector<Entry> out;
  if (!loaded_) return out;
  const HidApiTable& api = Hid();
  hid_device_info* list = nullptr;
  {
    const auto global = LockHidGlobalState();
    list = api.hid_enumerate(0, 0);
  }
  for (const hid_device_info* p = list; p; p = p->next) {
    if (!p->path || !*p->path) continue;  // cannot be opened: skipped
    Entry e;
    e.pnp.DevicePath = p->path;
    e.pnp.DeviceID = HidInstanceId(e.pnp.DevicePath);
    e.attributes.VendorID = p->vendor_id;
    e.attributes.ProductID = p->product_id;
    e.attributes.VersionNumber = p->release_number;
    // hidapi lists a node once per top-level usage; it is one device.
    const bool seen = std::any_of(out.begin(), out.end(),
                                  [&](const Entry& o) { return o.pnp.DeviceID == e.pnp.DeviceID; });
    if (!seen) out.push_back(std::move(e));
  }
  if (list) api.hid_free_enumeration(list);
  return out;
}

void THidDeviceController::DeviceChange() {
  bool changed = deviceChangeParam_ == -1;
  const std::vector<Entry> found = EnumerateHidDevices();
  auto present = [&](const std::string& id) {
    return std::any_of(found.begin(), found.end(),
                       [&](const Entry& e) { return e.pnp.DeviceID == id; });
  };

  // Removals, last to first. Handlers may change the list under us.
  for (std::size_t k = deviceList_.size(); k-- > 0;) {
    if (k >= deviceList_.size()) continue;
    const THidDevicePtr d = deviceList_[k];
    if (d->IsPluggedIn() && present(d->PnPInfo().DeviceID)) continue;
    changed = true;
    UnplugDevice(*d);
    if (!Contains(d)) continue;  // its borrower returned it
    {
      FlagScope enumerated(d->enumerated_);
      if (onRemoval_) onRemoval_(*d);
    }
    if (!d->IsCheckedOut()) Remove(d);
  }

  // Arrivals in enumeration order. A device already known (and plugged in)
  // is skipped before anything is created for it.
  for (const Entry& e : found) {
    const bool known = std::any_of(deviceList_.begin(), deviceList_.end(), [&](const auto& d) {
      return d->IsPluggedIn() && d->PnPInfo().DeviceID == e.pnp.DeviceID;
    });
    if (known) continue;
    THidDevicePtr dev;
    try {
      dev = THidDevice::Create(*this, e.pnp, e.attributes);
    } catch (const EControllerError&) {
      continue;
    }
    deviceList_.push_back(dev);
    changed = true;
    FlagScope enumerated(dev->enumerated_);
    if (onArrival_) onArrival_(*dev);
  }

  if (changed && onDeviceChange_) onDeviceChange_(*this);
}

void THidDeviceController::UnplugDevice(THidDevice& dev) {
  // The read thread closes its own handle when it sees the flag; closing it
  // here could pull it from under a read in progress.
  dev.pluggedIn_ = false;
  dev.CloseDeviceHandle(false);
  const THidPlugEvent handler = std::move(dev.onUnplug_);
  dev.onUnplug_ = nullptr;  // fires once
  if (handler) handler(dev);
}

bool THidDeviceController::AcquireDeviceById(THidDevicePtr& dev, std::int32_t vid,
                                             std::int32_t pid) {
  dev = nullptr;
  for (std::size_t i = 0; i < deviceList_.size(); ++i) {
    const THidAttributes& a = deviceList_[i]->Attributes();
    const bool matches = a.VendorID == vid && (pid == -1 || a.ProductID == pid);
    if (matches && AcquireDeviceByIndex(dev, static_cast<std::int32_t>(i), true)) return true;
  }
  return false;
}

bool THidDeviceController::AcquireDeviceByIndex(THidDevicePtr& dev, std::int32_t index,
                                                bool matches) {
  dev = nullptr;
  if (!matches || index < 0 || static_cast<std::size_t>(index) >= deviceList_.size()) return false;
  const THidDevicePtr& d = deviceList_[static_cast<std::size_t>(index)];
  if (d->IsCheckedOut() || !d->IsPluggedIn()) return false;
  // Before any handle opens: a second copy of the program must not even
  // see the replies meant for the first.
  if (!d->LockNode()) return false;
  d->checkedOut_ = true;
  {
    // Probe now, not only at enumeration: udev may set the node's
    // permissions after a rescan first saw it.
    std::lock_guard lk(d->writeMutex_);
    if (d->closeRequested_.exchange(false)) d->CloseDeviceHandleLocked();
    d->OpenDeviceHandleLocked();
  }
  d->StartReadThread();
  dev = d;
  return true;
}

void THidDeviceController::ReleaseDevice(THidDevicePtr& dev) {
  if (!dev) return;
  const THidDevicePtr d = std::move(dev);
  dev = nullptr;
  d->StopReadThread();
  d->CloseDeviceHandle(false);
  d->UnlockNode();
  // The borrower may be gone soon: nothing of it may stay on the device.
  d->onData_ = onDeviceData_;
  d->onReadLost_ = nullptr;
  d->SetOnDataError(onDeviceDataError_);
  d->onUnplug_ = d->controller_ ? onDeviceUnplug_ : nullptr;
  d->checkedOut_ = false;
  if (!d->IsPluggedIn()) Remove(d);
}

bool THidDeviceController::Contains(const THidDevicePtr& dev) const {
  return std::find(deviceList_.begin(), deviceList_.end(), dev) != deviceList_.end();
}

void THidDeviceController::Remove(const THidDevicePtr& dev) {
  deviceList_.erase(std::remove(deviceList_.begin(), deviceList_.end(), dev), deviceList_.end());
}

void THidDeviceController::SetOnDeviceChange(THidNotifyEvent h) {
  if (h == onDeviceChange_) return;
  onDeviceChange_ = std::move(h);
  HandleDeviceChange(deviceChangeParam_);
}

void THidDeviceController::SetOnDeviceData(THidDataEvent h) {
  if (h == onDeviceData_) return;
  const std::vector<THidDevicePtr> devices = deviceList_;
  for (const THidDevicePtr& d : devices)
    if (d->OnData() == onDeviceData_) d->SetDataHandler(h);
  onDeviceData_ = std::move(h);
}

void THidDeviceController::SetOnDeviceDataError(THidDataErrorEvent h) {
  if (h == onDeviceDataError_) return;
  for (const THidDevicePtr& d : deviceList_)
    if (d->OnDataError() == onDeviceDataError_) d->SetOnDataError(h);
  onDeviceDataError_ = std::move(h);
}

void THidDeviceController::SetOnDeviceUnplug(THidPlugEvent h) {
  if (h == onDeviceUnplug_) return;
  for (const THidDevicePtr& d : deviceList_)
    if (d->OnUnplug() == onDeviceUnplug_) d->SetOnUnplug(h);
  onDeviceUnplug_ = std::move(h);
}

void THidDeviceController::SetDevThreadSleepTime(std::int32_t ms) {
  if (ms == devThreadSleepTime_) return;
  for (const THidDevicePtr& d : deviceList_)
    if (d->ThreadSleepTime() == devThreadSleepTime_) d->SetDeviceSleepTime(ms);
  devThreadSleepTime_ = ms;
}

}  // namespace ruz
