#include "ecu/link/EcuCommThread.h"

#include <pthread.h>

#include <algorithm>
#include <limits>

#include "base/ByteOrder.h"
#include "base/Exception.h"
#include "ecu/link/TController.h"
#include "ecu/model/SyncMapper.h"

namespace ruz {

namespace {
constexpr std::int32_t kHidParam = 0x04D80339;  // vendor 0x04D8, product 0x0339
constexpr std::int32_t kSerialBaud = 57600;
constexpr std::int32_t kReceiveBufferSize = 1024;
constexpr const char* kNoDevice = "No device connected";
}  // namespace

TEcuCommThread::TEcuCommThread(TController& owner, ICommChannelPtr channel, Dispatcher& dispatcher,
                               Clock& clock, TCommTimings timings)
    : owner_(owner),
      channel_(std::move(channel)),
      dispatcher_(dispatcher),
      clock_(clock),
      timings_(timings),
      thread_([this] { Execute(); }) {}

TEcuCommThread::~TEcuCommThread() { Stop(); }

void TEcuCommThread::Terminate() {
  {
    std::lock_guard lk(signalMutex_);
    terminated_ = true;
  }
  signalCv_.notify_all();
}

void TEcuCommThread::Signal() {
  {
    std::lock_guard lk(signalMutex_);
    eventSet_ = true;
  }
  signalCv_.notify_all();
}

void TEcuCommThread::Stop(TQueuedAtStop queued) {
  if (thread_.joinable()) {
    Terminate();
    Signal();
    if (dispatcher_.isMainThread()) {
      dispatcher_.serveWhileWaiting([this] { return ended_.load(); });
    } else {
      std::unique_lock lk(signalMutex_);
      signalCv_.wait(lk, [this] { return ended_.load(); });
    }
    thread_.join();
  }
  // The channel is this thread's now. A write the user gave just before
  // closing the program must still reach the ECU.
  if (queued == TQueuedAtStop::Send) SendAllQueued();
  // A dispatcher already shut down (program exit) drops the posts; the
  // waiters are gone by then.
  DropQueue(kNoDevice, queued == TQueuedAtStop::DropAndTell);
}

void TEcuCommThread::SetIdle(bool idle) {
  {
    std::lock_guard lk(signalMutex_);
    idle_ = idle;
  }
  if (idle) {
    signalCv_.notify_all();
    dispatcher_.notify();  // a pause may serve the dispatcher while it waits
  }
}

std::optional<std::string> TEcuCommThread::Pause(const TQueueWaitView& view) {
  {
    std::lock_guard lk(signalMutex_);
    ++pauseCount_;
    pauseError_.reset();
  }
  signalCv_.notify_all();  // cuts short a wait to open or identify
  if (syncDepth_ == 0 && queue_.Count() > 0 && owner_.Connected()) {
    // The thread sends the queue before it parks. It may first sit in a
    // synchronous call, which the dispatcher must run (doing nothing, we
    // being paused) before it gets there.
    const auto sent = [this] {
      return idle_ && (queue_.Count() == 0 || waiting_ || ended_ || !owner_.Connected());
    };
    if (!view) {
      dispatcher_.serveWhileWaiting(sent);
    } else {
      // A long queue on a slow link takes seconds: past a short wait the
      // view is told, every tick, what goes out and how much is left; also
      // once ended, while the request on the wire (a whole map: seconds)
      // finishes. The wait itself leaves the clock to the link.
      const std::int64_t start = clock_.nowMs();
      std::int64_t due = start + kQueueWaitQuietMs;
      bool told = false;
      for (;;) {
        dispatcher_.serveWhileWaiting([&] { return sent() || clock_.nowMs() >= due; });
        if (sent()) break;
        const std::int64_t now = clock_.nowMs();
        due = now + kQueueWaitTickMs;
        const std::int32_t code = inFlight_;
        const TQueueWaitState state{queue_.Count() + (code >= 0 ? 1u : 0u), code, now - start};
        told = true;
        if (!view(state)) dropQueued_ = true;
      }
      if (told) view(TQueueWaitState{0, -1, clock_.nowMs() - start, true});
    }
  } else {
    // Waits for the hand-shake without burning a core. The thread goes idle
    // before every synchronous call, so this never waits for the GUI thread.
    std::unique_lock lk(signalMutex_);
    signalCv_.wait(lk, [this] { return idle_.load(); });
  }
  // Ended by the user: what the thread left is not sent by us either.
  if (dropQueued_.exchange(false)) {
    DropQueue(kQueueEndedByUser, false);
    std::lock_guard lk(signalMutex_);
    if (!pauseError_) pauseError_ = kQueueEndedByUser;
  }
  // What the thread could not send (parked, or waiting for the call we run
  // inside) goes now, ahead of the caller's own exchange.
  std::optional<std::string> failed = SendAllQueued();
  std::lock_guard lk(signalMutex_);
  if (!failed) failed = std::move(pauseError_);
  pauseError_.reset();
  return failed;
}

TNotSent TEcuCommThread::SendQueuedAndStop(const TQueueWaitView& view) {
  const std::size_t before = droppedCount_;
  std::optional<std::string> why;
  if (thread_.joinable()) why = Pause(view);
  // Left only without a connected ECU.
  Stop(TQueuedAtStop::Drop);
  TNotSent notSent{droppedCount_ - before, {}};
  if (notSent.Count > 0) notSent.Why = why ? *why : kNoDevice;
  return notSent;
}

void TEcuCommThread::Resume() {
  if (--pauseCount_ <= 0) {
    pauseCount_ = 0;
    Signal();
  }
}

void TEcuCommThread::EnqueueCommand(std::uint8_t code, std::span<const std::uint8_t> payload,
                                    std::int32_t timeoutMs, TCommDone done) {
  queue_.Enqueue(code, payload, timeoutMs, std::move(done));
  // Wakes the thread if it waits for the next period.
  { std::lock_guard lk(signalMutex_); }
  signalCv_.notify_all();
}

std::size_t TEcuCommThread::DropQueued(const std::string& cause) {
  const std::size_t count = queue_.Count();
  DropQueue(cause, false);
  return count;
}

bool TEcuCommThread::SleepUntil(std::int64_t deadlineMs, SleepWake wake) {
  std::unique_lock lk(signalMutex_);
  clock_.waitUntil(lk, signalCv_, deadlineMs, [&] {
    if (terminated_) return true;
    if (wake == SleepWake::OnQueue) return queue_.Count() > 0 && !dropQueued_;
    return IsPaused();
  });
  return !terminated_;
}

void TEcuCommThread::WaitForEvent() {
  std::unique_lock lk(signalMutex_);
  idle_ = true;
  waiting_ = true;
  signalCv_.notify_all();
  dispatcher_.notify();
  signalCv_.wait(lk, [this] { return eventSet_ || terminated_.load(); });
  waiting_ = false;
  idle_ = false;
  eventSet_ = false;
}

template <typename Fn>
void TEcuCommThread::Sync(Fn fn) {
  SetIdle(true);
  dispatcher_.invokeSync([this, fn] {
    // Each call clears idle when it ends; one that raises must too, or a
    // pause would return while this thread goes on using the channel.
    ++syncDepth_;
    try {
      (this->*fn)();
    } catch (...) {
      --syncDepth_;
      if (!terminated_) SetIdle(false);
      throw;
    }
    --syncDepth_;
  });
}

void TEcuCommThread::Execute() {
  pthread_setname_np(pthread_self(), "Ecu Comm Thread");
  try {
    Run();
  } catch (...) {
    // A stopped dispatcher (program shutting down) or anything unforeseen:
    // the thread ends; nothing may escape a std::thread.
  }
  SetIdle(true);
  {
    std::lock_guard lk(signalMutex_);
    ended_ = true;
  }
  signalCv_.notify_all();
  dispatcher_.notify();
}

void TEcuCommThread::Run() {
  std::int64_t next = clock_.nowMs();
  std::int64_t last = next - timings_.PeriodMs;
  bool bigEndian = EcuWordsBigEndian(owner_.GetModel());
  int chunk = 0;
  while (!terminated_) {
    WaitForEvent();
    while (!StopRequested()) {
      if (!owner_.Connected()) {
        Identify(last, next, bigEndian);
      } else {
        PollCycle(last, next, bigEndian, chunk);
      }
    }
  }
}

void TEcuCommThread::Identify(std::int64_t last, std::int64_t& next, bool& bigEndian) {
  if (!channel_->IsOpen()) {
    Sync(&TEcuCommThread::ConnectChannel);
    // The GUI thread may have paused us inside the call: the channel is its.
    if (StopRequested()) return;
    if (!channel_->IsOpen()) {
      SleepUntil(clock_.nowMs() + timings_.OpenRetryMs, SleepWake::OnPause);
      return;
    }
  }
  // Only the first request after the start or after the last poll cycle
  // waits for its slot.
  if (!SleepUntil(last + timings_.PeriodMs, SleepWake::OnPause)) return;
  if (StopRequested()) return;

  // A request that times out paces the next by itself; one that fails or
  // is answered by another device at once (a boot loader's line, a write
  // error) must not send the next back to back, at bus speed.
  const std::int64_t attempt = clock_.nowMs();
  const auto paceRetry = [&] { SleepUntil(attempt + timings_.PeriodMs, SleepWake::OnPause); };
  std::string line;
  try {
    DrainInput(*channel_);
    const std::uint8_t request = EcuCmd::Identify;
    channel_->CommWrite(std::span(&request, 1), true);
    line = channel_->CommReadLine();
  } catch (const std::exception&) {
    if (!channel_->IsOpen()) {
      lostCause_ = ExceptionMessage(std::current_exception());
      Sync(&TEcuCommThread::ConnectionLost);
    } else {
      paceRetry();
    }
    return;
  }
  if (line.size() < 6 || line.compare(0, 6, "QVIREN") != 0) {
    paceRetry();
    return;
  }

  identityLine_ = std::move(line);
  try {
    Sync(&TEcuCommThread::ReadConfigurationSync);
  } catch (const DispatcherStopped&) {
    throw;
  } catch (const std::exception&) {
    // The configuration read raises nothing itself; whatever came through
    // leaves the controller unconnected and identification starts again.
  }
  bigEndian = EcuWordsBigEndian(owner_.GetModel());
  next = clock_.nowMs();
}

void TEcuCommThread::PollCycle(std::int64_t& last, std::int64_t& next, bool bigEndian, int& chunk) {
  try {
    // The queue's turn: on a link so slow that the poll overruns its period
    // every time, the deadline has always passed, and without it nothing
    // queued would ever go out.
    DrainQueue(next, true);
    last = next;
    for (;;) {
      const std::int64_t now = clock_.nowMs();
      if (now >= next) break;
      // Stopping, the queue waits for Stop: the sleep below returns at once.
      if (queue_.Count() > 0 && !terminated_ && !dropQueued_) {
        DrainQueue(next);
      } else if (!SleepUntil(next, SleepWake::OnQueue)) {
        return;
      }
    }
    const std::int64_t now = clock_.nowMs();
    do {
      next += timings_.PeriodMs;
    } while (next < now);

    const std::int32_t model = owner_.GetModel();
    ReadMemory(0, 34, 0, bigEndian);
    if (model == EcuModelQVIREN) {
      ReadMemory(0x1C, 4, 34, bigEndian);
    } else {
      if (recordA_ >= 0) {
        const auto addr =
            static_cast<std::uint16_t>(recordA_ * kImageOutputStride + kImageSecondaryTimeAt);
        ReadMemory(addr, 2, addr, bigEndian);
      }
      if (recordB_ >= 0) {
        const auto addr =
            static_cast<std::uint16_t>(recordB_ * kImageOutputStride + kImageCamCountAt);
        ReadMemory(addr, 2, addr, bigEndian);
      }
    }
    // Between the cycle's reads only what is due at once; a backlog waits
    // for the end of the cycle.
    DrainQueue(last + timings_.PeriodMs / 10);

    // The input words hold 16; a larger count would overrun them.
    const auto n = static_cast<std::uint8_t>(std::min(inputCount_, kMaxInputWords));
    TCommRecord inputs{{0, n}, EcuCmd::ReadInputs};
    Transact(inputs, std::span(inputWords_.data(), 2u * n));

    if (model != EcuModelQVIREN) {
      const std::size_t start = static_cast<std::size_t>(chunk) * 200;
      const std::size_t count = std::min<std::size_t>(200, kMemoryImageSize - start);
      ReadMemory(static_cast<std::uint16_t>(start), static_cast<std::uint16_t>(count), start,
                 bigEndian);
    }
    chunk = (chunk + 1) % 3;

    if (terminated_) return;
    Sync(&TEcuCommThread::UpdateLiveDataSync);
    if (terminated_) return;
    // A pause takes effect here, once what was queued before it is out:
    // whatever the GUI thread then sends or reads goes after it.
    DrainQueue(IsPaused() ? std::numeric_limits<std::int64_t>::max() : next);
  } catch (const DispatcherStopped&) {
    throw;
  } catch (const std::exception&) {
    if (terminated_) return;
    owner_.connected_ = false;
    lostCause_ = ExceptionMessage(std::current_exception());
    Sync(&TEcuCommThread::ConnectionLost);
  }
}

void TEcuCommThread::SendPacket(const TCommRecord& request) {
  SendFramed(*channel_, request.Code, request.Payload);
}

void TEcuCommThread::DrainQueue(std::int64_t untilMs, bool queueTurn) {
  for (bool first = true;; first = false) {
    recordA_ = 0;
    recordB_ = owner_.PublishedSyncFirstOutput();
    // A backlog (a whole table per tracked edit) must not hold up the poll:
    // no request starts once untilMs has come; the rest waits in the queue.
    if (!(first && queueTurn) && clock_.nowMs() >= untilMs) return;
    // Once stopping, the rest is left to Stop, which tells their waiters.
    if (terminated_) return;
    // The user ended the wait of a pause: the pause drops the rest.
    if (dropQueued_) return;
    std::optional<TCommRecord> request = queue_.PopFront();
    if (!request) return;
    // A pause that waits for the queue passes a failure to whoever paused:
    // what they were about to do (a burn, a read) must not follow a lost
    // write. Anyone else hears of it before the waiters do.
    const auto report = [this](const std::string& error) {
      {
        std::lock_guard lk(signalMutex_);
        if (IsPaused()) {
          if (!pauseError_) pauseError_ = error;
          return;
        }
      }
      owner_.ShowErrorText(error);
    };
    if (SendQueued(*request, report)) return;
  }
}

std::optional<std::string> TEcuCommThread::SendQueued(
    TCommRecord& request, const std::function<void(const std::string&)>& report) {
  try {
    // Set here, on the thread that reads under it, and only for this
    // exchange: the poll's reads keep the channel's own.
    const TTimeoutScope timeout(*channel_, request.TimeoutMs);
    inFlight_ = request.Code;
    SendPacket(request);
    inFlight_ = -1;
  } catch (const std::exception&) {
    inFlight_ = -1;
    std::string error = ExceptionMessage(std::current_exception());
    if (report) report(error);
    Settle(std::move(request.Done), error);
    DropQueue(error, false);
    return error;
  }
  Settle(std::move(request.Done), std::nullopt);
  return std::nullopt;
}

std::optional<std::string> TEcuCommThread::SendAllQueued() {
  if (!owner_.Connected() || !channel_ || !channel_->IsOpen()) return std::nullopt;
  while (std::optional<TCommRecord> request = queue_.PopFront())
    if (std::optional<std::string> error = SendQueued(*request)) return error;
  return std::nullopt;
}

void TEcuCommThread::Settle(TCommDone done, const std::optional<std::string>& error) {
  if (!done) return;
  dispatcher_.post([done = std::move(done), error] {
    done(error ? std::make_exception_ptr(Exception(*error)) : nullptr);
  });
}

void TEcuCommThread::DropQueue(const std::string& cause, bool show) {
  std::size_t cleared = 0;
  std::vector<TCommDone> dropped = queue_.Clear(&cleared);
  droppedCount_ += cleared;
  if (dropped.empty()) return;
  for (TCommDone& done : dropped) Settle(std::move(done), cause);
  // A write someone waits for is lost: the user must hear of it, as of a
  // write that failed.
  if (show) owner_.ShowErrorText(cause);
}

void TEcuCommThread::Transact(const TCommRecord& request, std::span<std::uint8_t> reply) {
  SendPacket(request);
  const std::size_t length = reply.size();
  // The reply must be complete ReplyMs after a grace of a fifth of a
  // millisecond per byte. Sleeps on the channel, never spins.
  const std::int64_t grace = length > 4 ? static_cast<std::int64_t>(length / 5) : 0;
  const std::int64_t deadline = clock_.nowMs() + grace + timings_.ReplyMs;
  std::size_t got = 0;
  while (got < length) {
    const std::int32_t avail = channel_->CommAvailable();
    if (avail > 0) {
      const std::size_t n = std::min(static_cast<std::size_t>(avail), length - got);
      channel_->CommRead(reply.subspan(got, n));
      got += n;
      continue;
    }
    const std::int64_t now = clock_.nowMs();
    if (now > deadline) throw ETimeOutError("Time out");
    // A closed channel has nothing to wait for: its read raises its error.
    if (!channel_->IsOpen()) channel_->CommRead(reply.subspan(got, 1));
    channel_->CommWaitAvailable(static_cast<std::int32_t>(deadline - now + 1));
  }
  // A byte too many means the reply was shifted: its values are not the
  // ECU's. Failed like a time-out, the connection starts anew.
  CheckReplyEnd(*channel_, kInvalidReply);
}

void TEcuCommThread::ReadMemory(std::uint16_t address, std::uint16_t count, std::size_t imageOffset,
                                bool bigEndian) {
  if (imageOffset >= kMemoryImageSize) return;
  const std::size_t fit = std::min<std::size_t>(count, kMemoryImageSize - imageOffset);
  TCommRecord request{{}, EcuCmd::ReadMemory};
  PutWord(request.Payload, address, bigEndian);
  PutWord(request.Payload, count, bigEndian);
  if (fit == count) {
    Transact(request, std::span(image_.data() + imageOffset, count));
  } else {
    std::vector<std::uint8_t> reply(count);
    Transact(request, reply);
    std::copy_n(reply.begin(), fit, image_.begin() + static_cast<std::ptrdiff_t>(imageOffset));
  }
}

// --- Synchronous callbacks (GUI thread, the thread waits) ---

// A call posted just before a pause finds the GUI thread holding the
// channel: the pause returned at once, the thread being idle. Such a call
// does nothing; idle is cleared all the same, since the thread goes on after
// it and may find the pause already lifted.
bool TEcuCommThread::SkippedWhilePaused() {
  if (!IsPaused()) return false;
  SetIdle(false);
  return true;
}

void TEcuCommThread::ConnectChannel() {
  if (terminated_ || SkippedWhilePaused()) return;
  std::string denied;
  try {
    if (channel_->GetImplementor() == "THIDComm") {
      channel_->CommOpen("USB", "", kHidParam, kReceiveBufferSize);
    } else {
      channel_->CommOpen(channel_->GetPortName(), "", kSerialBaud, kReceiveBufferSize);
    }
  } catch (const EAccessDenied& e) {
    // Retried like any failure, but no retry can mend it: the user must
    // hear of it. The listeners hear once, not at every retry.
    denied = e.what();
  } catch (const std::exception&) {
    // Failures are retried; the channel keeps its error text.
  }
  const bool accessChanged = denied != owner_.channelAccessError_;
  owner_.channelAccessError_ = std::move(denied);
  if (channel_->IsOpen() || accessChanged) {
    try {
      owner_.BeginUpdate();
      owner_.AddChanges(ecConnection);
      owner_.EndUpdate();
    } catch (const std::exception&) {
      // A listener that raises must not end the thread.
      owner_.ShowException(std::current_exception());
    }
  }
  SetIdle(false);
}

void TEcuCommThread::ReadConfigurationSync() {
  // Skipped, the controller stays unconnected: the thread identifies again
  // once resumed.
  if (terminated_ || SkippedWhilePaused()) return;
  // Requests queued while no ECU answered were meant for none: sent now they
  // would reach this unit (maybe another one) before its settings are read.
  // What the listeners queue on hearing of this connection stays.
  DropQueue(kNoDevice, true);
  owner_.identityLine_ = identityLine_;
  owner_.ReadConfiguration();
  inputCount_ = static_cast<std::size_t>(std::max(0, owner_.InputCount()));
  SetIdle(false);
}

void TEcuCommThread::UpdateLiveDataSync() {
  // Skipped: its listeners may exchange (a parameter write, say).
  if (terminated_ || SkippedWhilePaused()) return;
  owner_.liveImage_ = image_;
  owner_.liveInputWords_ = inputWords_;
  inputCount_ = static_cast<std::size_t>(std::max(0, owner_.InputCount()));
  // Idle stays set while the listeners run: one that pauses must not wait
  // for us.
  owner_.UpdateLiveData();
  SetIdle(false);
}

void TEcuCommThread::ConnectionLost() {
  if (terminated_) return;
  DropQueue(lostCause_.empty() ? kNoDevice : lostCause_, true);
  try {
    owner_.connected_ = false;
    owner_.AddChanges(ecConnection);
    if (!owner_.GetMonitoring()) ++pauseCount_;
    if (owner_.UpdateCount() == 0) owner_.EndUpdate();
  } catch (const std::exception&) {
    owner_.ShowException(std::current_exception());
  }
  SetIdle(false);
}

}  // namespace ruz
