#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <thread>
#include <type_traits>
#include <vector>

#include "base/Clock.h"
#include "base/Dispatcher.h"
#include "base/Exception.h"
#include "comm/HidApi.h"

namespace ruz {

class THidDevice;
class THidDeviceController;
class THidDeviceReadThread;
using THidDevicePtr = std::shared_ptr<THidDevice>;

// A handler with an identity. Copies compare equal; two handlers made from
// separate callables never do. The controller's setters hand a new handler
// only to the devices that still carry the old one, so they need to tell
// handlers apart, which std::function cannot.
template <class Sig>
class THidHandler;

template <class R, class... Args>
class THidHandler<R(Args...)> {
 public:
  THidHandler() = default;
  THidHandler(std::nullptr_t) {}  // NOLINT: an empty handler reads naturally as nullptr
  template <class F>
  requires(!std::is_same_v<std::decay_t<F>, THidHandler> && std::is_invocable_r_v<R, F&, Args...>)
      THidHandler(F f) {  // NOLINT: implicit like std::function
    std::function<R(Args...)> fn(std::move(f));
    if (fn) fn_ = std::make_shared<const std::function<R(Args...)>>(std::move(fn));
  }

  explicit operator bool() const { return fn_ != nullptr; }
  R operator()(Args... args) const { return (*fn_)(std::forward<Args>(args)...); }
  friend bool operator==(const THidHandler&, const THidHandler&) = default;

 private:
  std::shared_ptr<const std::function<R(Args...)>> fn_;
};

// An input report: on Linux data starts with the first byte of the report
// (the payload length for our device); reportId is always 0.
using THidDataEvent =
    THidHandler<void(THidDevice& dev, std::uint8_t reportId, std::span<const std::uint8_t> data)>;
// errno of a read that could not be started or failed.
using THidDataErrorEvent = THidHandler<void(THidDevice& dev, std::uint32_t error)>;
using THidPlugEvent = THidHandler<void(THidDevice& dev)>;
using THidEnumerateEvent = THidHandler<bool(THidDevice& dev, std::int32_t idx)>;
using THidNotifyEvent = THidHandler<void(THidDeviceController& sender)>;
// On the read thread: lost is true when a read failed or the node could not
// be opened again (the device is most likely gone), false when the thread has
// opened the node again after that.
using THidReadLostEvent = THidHandler<void(THidDevice& dev, bool lost)>;

// Errors of a component (the device controller's base class).
class EComponentError : public Exception {
 public:
  using Exception::Exception;
};

class EControllerError : public EComponentError {
 public:
  using EComponentError::EComponentError;
};

inline constexpr const char* kDeviceCannotBeOpened = "Device cannot be opened";
inline constexpr const char* kDeviceCannotBeIdentified = "Device cannot be identified";

// What the user reads when /dev/hidraw* exists but may not be opened.
std::string PermissionDeniedMessage(const std::string& devicePath);
// What the user reads when another program (a second copy of this one)
// holds the device.
std::string DeviceInUseMessage(const std::string& devicePath);

// The identity of one device node. DeviceID is the kernel's HID instance
// name (0003:04D8:0339.000A): its suffix counts connections, so a re-plug
// is a new device even when it gets the same /dev/hidraw number.
struct THidPnPInfo {
  std::string DeviceID;
  std::string DevicePath;
};

// The instance name behind a hidraw node, from sysfs; the path itself when
// there is none.
std::string HidInstanceId(const std::string& devicePath);

struct THidAttributes {
  std::uint16_t VendorID = 0;
  std::uint16_t ProductID = 0;
  std::uint16_t VersionNumber = 0;
};

// One HID device known to the controller. Lent to one borrower at a time.
// Unless noted, members are for the GUI thread.
class THidDevice : public std::enable_shared_from_this<THidDevice> {
  struct PassKey {};

 public:
  static constexpr std::int32_t kDefaultSleepTime = 100;  // ms
  static constexpr std::int32_t kMinSleepTime = 10;
  static constexpr std::int32_t kMaxSleepTime = 10000;

  THidDevice(PassKey, THidDeviceController& controller, THidPnPInfo pnp, THidAttributes attributes);
  ~THidDevice();
  THidDevice(const THidDevice&) = delete;
  THidDevice& operator=(const THidDevice&) = delete;

  // Null once the controller has let the device go.
  THidDeviceController* Controller() const { return controller_; }
  const THidPnPInfo& PnPInfo() const { return pnp_; }
  const THidAttributes& Attributes() const { return attributes_; }

  // Any thread.
  bool IsPluggedIn() const { return pluggedIn_; }
  bool IsCheckedOut() const { return checkedOut_; }
  bool IsEnumerated() const { return enumerated_; }
  bool IsAccessible() const;
  // Whether the last open for reading and writing worked; false until the
  // device is first lent (lending probes it).
  bool HasReadWriteAccess() const { return hasReadWriteAccess_; }
  // Why that open failed; PermissionDeniedMessage when it was the access rights.
  std::string AccessError() const;
  bool AccessDenied() const { return accessDenied_; }
  // Whether the last lending found the device node locked by another
  // program (see LockNode).
  bool HeldElsewhere() const { return heldElsewhere_; }

  std::int32_t ThreadSleepTime() const { return threadSleepTime_; }
  // 10..10000 ms; other values are ignored.
  void SetDeviceSleepTime(std::int32_t ms);
  // Stored only: hidraw keeps its own input queue.
  std::int32_t NumInputBuffers() const { return numInputBuffers_; }
  void SetNumInputBuffers(std::int32_t n) { numInputBuffers_ = n; }

  const THidDataEvent& OnData() const { return onData_; }
  // Stops the read thread, stores the handler, starts the thread again when
  // the device can read: a running thread never sees its handler change.
  void SetDataHandler(THidDataEvent handler);
  const THidDataErrorEvent& OnDataError() const { return onDataError_; }
  void SetOnDataError(THidDataErrorEvent handler);
  const THidPlugEvent& OnUnplug() const { return onUnplug_; }
  void SetOnUnplug(THidPlugEvent handler) { onUnplug_ = std::move(handler); }
  // Taken by the read thread when it starts, as OnData: set it before the
  // data handler. Tells the borrower at once, without waiting for a rescan
  // on the GUI thread, that the device stopped answering.
  const THidReadLostEvent& OnReadLost() const { return onReadLost_; }
  void SetOnReadLost(THidReadLostEvent handler) { onReadLost_ = std::move(handler); }

  // Opens the read handle here, before the thread runs, so that every report
  // arriving from now on is read (hidraw queues reports only for handles that
  // are open).
  void StartReadThread();
  // Joins the thread; on the GUI thread it keeps serving the thread's
  // synchronous calls meanwhile.
  void StopReadThread();
  bool HasReadThread() const { return dataThread_ != nullptr; }

  // Any thread (the borrower's writer): one output report, written whole.
  // Opens the write handle on first use. False when it cannot be opened or
  // the write fails; a failed write closes the handle and asks for a rescan,
  // so that the next write opens the node again (the device may be back at
  // the same path before the GUI thread has rescanned).
  bool WriteReport(std::span<const std::uint8_t> report, std::int32_t& written);

 private:
  friend class THidDeviceController;
  friend class THidDeviceReadThread;

  // Raises EControllerError "Device cannot be identified" for a device
  // without a path and "Device cannot be opened" for one that cannot even be
  // queried (gone again, or failing); one the user may not open is kept.
  static THidDevicePtr Create(THidDeviceController& controller, THidPnPInfo pnp,
                              THidAttributes attributes);
  // writeMutex_ held.
  bool OpenDeviceHandleLocked();
  void CloseDeviceHandleLocked();
  // Closes the write handle; when a write is under way and wait is false the
  // writer closes it when it is done, so the GUI thread never waits for a
  // stalled USB transfer.
  void CloseDeviceHandle(bool wait);
  void NoteAccessFailure(int err, const std::string& hidError);
  // GUI thread. Every copy of the program takes a non-blocking exclusive
  // flock on the device node for as long as the device is lent to it: two
  // programs interleaving their requests corrupt what the ECU stores. False
  // only when another holds it; a node that cannot be opened for the lock is
  // left to the open that follows to refuse.
  bool LockNode();
  void UnlockNode();

  THidDeviceController* controller_;
  Dispatcher& dispatcher_;
  Clock& clock_;
  const THidPnPInfo pnp_;
  const THidAttributes attributes_;

  std::atomic<bool> pluggedIn_{true};
  std::atomic<bool> checkedOut_{false};
  std::atomic<bool> enumerated_{false};
  std::atomic<bool> hasReadWriteAccess_{false};
  std::atomic<bool> accessDenied_{false};
  std::atomic<bool> heldElsewhere_{false};
  int lockFd_ = -1;  // GUI thread; holds the node's flock while lent
  std::atomic<std::int32_t> threadSleepTime_{kDefaultSleepTime};
  std::int32_t numInputBuffers_ = 0;

  THidDataEvent onData_;  // read by the read thread: changed only while it is stopped
  THidDataErrorEvent onDataError_;
  std::atomic<bool> hasDataErrorHandler_{false};
  THidPlugEvent onUnplug_;
  THidReadLostEvent onReadLost_;         // as onData_
  std::function<void()> requestRescan_;  // set at creation; any thread

  // The write handle. The read thread has its own handle, which it owns
  // from its start on.
  std::mutex writeMutex_;  // guards writeHandle_
  hid_device* writeHandle_ = nullptr;
  std::atomic<bool> closeRequested_{false};
  mutable std::mutex infoMutex_;  // guards accessError_ and reportedDenied_
  std::string accessError_;
  bool reportedDenied_ = false;

  std::unique_ptr<THidDeviceReadThread> dataThread_;
};

// Waits for input reports of one lent device and hands each to the device's
// OnData on this thread.
class THidDeviceReadThread {
 public:
  // Input reports of the device are at most 64 bytes; the buffer has room to
  // spare and is allocated once.
  static constexpr std::size_t kReportBufferSize = 1024;

  // handle: the read handle, already open (or null: the thread opens it);
  // the thread owns and closes it.
  THidDeviceReadThread(THidDevice& device, hid_device* handle, THidDataEvent onData,
                       THidReadLostEvent onLost, std::function<void()> requestRescan);
  ~THidDeviceReadThread();

  void Terminate();  // any thread
  bool Finished() const { return finished_; }
  void Join();

  std::int32_t NumBytesRead() const { return numBytesRead_; }
  std::uint32_t ErrorCode() const { return errorCode_; }

 private:
  void Execute();
  // A read that could not be started or failed: tell the GUI thread, have
  // the bus rescanned, and wait a sleep time instead of retrying at once.
  void ReadFailed(std::uint32_t err);
  void SetLost(bool lost);
  bool Terminated() const { return terminated_; }

  THidDevice& device_;
  hid_device* handle_;  // this thread's alone once it runs
  bool lost_ = false;   // as last told to onLost_
  const THidDataEvent onData_;
  const THidReadLostEvent onLost_;
  const std::function<void()> requestRescan_;
  const HidApiTable api_;  // a copy: stays valid while the thread runs

  std::mutex m_;  // with cv_: wakes a back-off wait on Terminate
  std::condition_variable cv_;
  std::atomic<bool> terminated_{false};
  std::atomic<bool> finished_{false};
  std::atomic<std::int32_t> numBytesRead_{0};
  std::atomic<std::uint32_t> errorCode_{0};
  std::thread thread_;
};

// Where the controller learns that devices came or went.
struct THidChangeSources {
  bool Periodic = true;  // a rescan every second
  bool Udev = true;      // a udev monitor on "hidraw", where one can be created
};

// Finds the HID devices, follows their arrival and removal and lends them.
// Lives and is used on the GUI thread (the dispatcher's main thread); other
// threads only ask for a rescan.
class THidDeviceController {
 public:
  static constexpr std::int32_t kRescanPeriodMs = 1000;

  // Loads hidapi (a missing library means no devices) and posts the first
  // enumeration: it runs when the GUI thread next serves its queue.
  explicit THidDeviceController(Dispatcher& dispatcher, Clock& clock = systemClock(),
                                THidChangeSources sources = {});
  ~THidDeviceController();
  THidDeviceController(const THidDeviceController&) = delete;
  THidDeviceController& operator=(const THidDeviceController&) = delete;

  // Re-enumerates and reconciles the device list with what is on the bus.
  void DeviceChange();
  // Any thread: queue a device change for the GUI thread. Rescans that are
  // already queued absorb a new one.
  void PostDeviceChange(std::int32_t param = 0);

  // Lends the first free device of the vendor with the product (any product
  // when pid is -1); dev is null when there is none.
  bool AcquireDeviceById(THidDevicePtr& dev, std::int32_t vid, std::int32_t pid);
  bool AcquireDeviceByIndex(THidDevicePtr& dev, std::int32_t index, bool matches);
  // Takes a device back: read thread stopped, handles closed, the
  // controller's default handlers restored; dev becomes null.
  void ReleaseDevice(THidDevicePtr& dev);

  const std::vector<THidDevicePtr>& DeviceList() const { return deviceList_; }
  bool InDeviceChange() const { return inDeviceChange_; }
  bool HidLoaded() const { return loaded_; }
  Dispatcher& GetDispatcher() const { return dispatcher_; }
  Clock& GetClock() const { return clock_; }

  const THidPlugEvent& OnArrival() const { return onArrival_; }
  void SetOnArrival(THidPlugEvent h) { onArrival_ = std::move(h); }
  const THidPlugEvent& OnRemoval() const { return onRemoval_; }
  void SetOnRemoval(THidPlugEvent h) { onRemoval_ = std::move(h); }
  const THidNotifyEvent& OnDeviceChange() const { return onDeviceChange_; }
  // Stores the handler, then runs a device change.
  void SetOnDeviceChange(THidNotifyEvent h);
  const THidEnumerateEvent& OnEnumerate() const { return onEnumerate_; }
  void SetOnEnumerate(THidEnumerateEvent h) { onEnumerate_ = std::move(h); }
  // These three hand the new handler to every device still carrying the old.
  const THidDataEvent& OnDeviceData() const { return onDeviceData_; }
  void SetOnDeviceData(THidDataEvent h);
  const THidDataErrorEvent& OnDeviceDataError() const { return onDeviceDataError_; }
  void SetOnDeviceDataError(THidDataErrorEvent h);
  const THidPlugEvent& OnDeviceUnplug() const { return onDeviceUnplug_; }
  void SetOnDeviceUnplug(THidPlugEvent h);

  std::int32_t DevThreadSleepTime() const { return devThreadSleepTime_; }
  // Devices still at the old value follow.
  void SetDevThreadSleepTime(std::int32_t ms);
  std::string Version() const { return "1.0.35"; }
  void SetVersion(const std::string&) {}  // read-only; writes are ignored

 private:
  friend class THidDevice;
  struct Entry {
    THidPnPInfo pnp;
    THidAttributes attributes;
  };
  class ChangeSources;

  void HandleDeviceChange(std::int32_t param);
  std::vector<Entry> EnumerateHidDevices();
  void UnplugDevice(THidDevice& dev);
  bool Contains(const THidDevicePtr& dev) const;
  void Remove(const THidDevicePtr& dev);
  // A poster for threads: asks for a rescan without touching the controller
  // once it is gone.
  std::function<void()> RescanRequester();

  Dispatcher& dispatcher_;
  Clock& clock_;
  bool loaded_ = false;
  bool destroying_ = false;

  THidPlugEvent onArrival_;
  THidPlugEvent onRemoval_;
  THidNotifyEvent onDeviceChange_;
  THidEnumerateEvent onEnumerate_;
  THidDataEvent onDeviceData_;
  THidDataErrorEvent onDeviceDataError_;
  THidPlugEvent onDeviceUnplug_;
  std::int32_t devThreadSleepTime_ = THidDevice::kDefaultSleepTime;

  std::vector<THidDevicePtr> deviceList_;
  bool inDeviceChange_ = false;
  bool changePending_ = false;  // a trigger came while a change ran
  std::int32_t deviceChangeParam_ = 0;

  // Posted work holds a weak reference: once the controller is gone it does
  // nothing. Created and reset on the GUI thread.
  std::shared_ptr<THidDeviceController*> alive_;
  std::shared_ptr<std::atomic<bool>> rescanQueued_;
  std::unique_ptr<ChangeSources> sources_;
};

}  // namespace ruz
