#pragma once

#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <thread>

#include "base/Clock.h"
#include "base/Dispatcher.h"
#include "comm/ICommChannel.h"
#include "ecu/link/CommTimings.h"
#include "ecu/link/EcuCommand.h"

namespace ruz {

class TController;

// The one background thread that talks to the ECU: opens the channel,
// identifies the ECU, and then polls its live memory and inputs every
// period, sending what the GUI thread queued. Everything it does to the
// model runs on the GUI thread through Dispatcher::invokeSync.
class TEcuCommThread {
 public:
  // Starts the thread, which waits on its event until signalled.
  TEcuCommThread(TController& owner, ICommChannelPtr channel, Dispatcher& dispatcher, Clock& clock,
                 TCommTimings timings = {});
  // Stops the thread first when nobody did, telling only the waiters.
  ~TEcuCommThread();
  TEcuCommThread(const TEcuCommThread&) = delete;
  TEcuCommThread& operator=(const TEcuCommThread&) = delete;

  // GUI thread: terminate, wake, serve the dispatcher until the thread left
  // its loop, join. Returns also while the thread sits in a synchronous call.
  // A request in flight still settles as it ends; the ones still queued, and
  // any queued since an earlier Stop, are handled as queued says. Sent, they
  // go out in order on this thread; the first that fails drops the rest with
  // its error, and without a connected ECU all are dropped.
  void Stop(TQueuedAtStop queued = TQueuedAtStop::Drop);
  void Terminate();
  bool Terminated() const { return terminated_; }
  bool Ended() const { return ended_; }
  bool Idle() const { return idle_; }
  // Blocked on its event (paused, monitoring off, or not yet signalled).
  bool Waiting() const { return waiting_; }

  // Wakes the thread from its wait (manual-reset event).
  void Signal();

  // GUI thread. Pause returns once the thread does not use the channel and
  // what was queued before it has gone to the connected ECU, in order: what
  // the caller then sends or reads lands behind it. The thread sends it,
  // the caller serving the dispatcher meanwhile; the caller itself when the
  // thread cannot (parked, or waiting for the synchronous call the caller
  // runs inside). Returns the error of the first of them that failed (the
  // rest dropped with it, their waiters told); nobody is shown it. A
  // synchronous call that the thread posted before does nothing while
  // paused (ConnectionLost aside, which only tells the model).
  // With a view, a wait for the thread's sending is shown (TQueueWaitView).
  std::optional<std::string> Pause(const TQueueWaitView& view = {});
  // GUI thread, the program closing: what is queued goes to the connected
  // ECU, in order, as for a pause (the view told of a long wait, and may end
  // it); then Stop. What was dropped instead, and why.
  TNotSent SendQueuedAndStop(const TQueueWaitView& view);
  void Resume();
  bool IsPaused() const { return pauseCount_ > 0; }
  std::int32_t PauseCount() const { return pauseCount_; }
  void SetPauseCount(std::int32_t n) { pauseCount_ = n; }

  // GUI thread: queues a request for the next drain. timeoutMs above 0:
  // the channel time-out the drain sends it under. done hears, on the GUI
  // thread, whether the ECU acknowledged it, exactly once: a request still
  // queued when the thread stops hears so from Stop.
  void EnqueueCommand(std::uint8_t code, std::span<const std::uint8_t> payload,
                      std::int32_t timeoutMs = 0, TCommDone done = {});
  std::size_t QueueCount() const { return queue_.Count(); }
  // GUI thread, the thread paused: drops every request still queued, its
  // waiter hearing cause. Returns how many there were.
  std::size_t DropQueued(const std::string& cause);
  std::vector<TCommRecord> QueuedCommands() const { return queue_.Snapshot(); }

  // Record indices of the two 2-byte memory reads of models other than 8;
  // read only on the thread (tests look at them once it has stopped).
  std::int32_t RecordIndexA() const { return recordA_; }
  std::int32_t RecordIndexB() const { return recordB_; }

 private:
  void Execute();
  void Run();
  void WaitForEvent();
  enum class SleepWake { OnQueue, OnPause };
  // Waits until deadline, termination, or what wake names; false when
  // terminated.
  bool SleepUntil(std::int64_t deadlineMs, SleepWake wake);
  bool StopRequested() const { return terminated_ || IsPaused(); }
  void SetIdle(bool idle);

  void Identify(std::int64_t last, std::int64_t& next, bool& bigEndian);
  void PollCycle(std::int64_t& last, std::int64_t& next, bool bigEndian, int& chunk);

  void SendPacket(const TCommRecord& request);
  // Sends one popped request under its time-out and settles it; its error,
  // with the rest of the queue dropped, when it failed (handed to report
  // first, before its waiter hears).
  std::optional<std::string> SendQueued(TCommRecord& request,
                                        const std::function<void(const std::string&)>& report = {});
  // Sends queued requests, oldest first, starting none from untilMs on but
  // the first when queueTurn (the turn every cycle owes the queue). A
  // failure is shown to the user, or kept for the pause that waits for it.
  void DrainQueue(std::int64_t untilMs, bool queueTurn = false);
  // On the calling thread, the channel being its own: everything queued, in
  // order, to a connected ECU; the first error (the rest dropped).
  std::optional<std::string> SendAllQueued();
  // Hands done its outcome on the GUI thread: acknowledged without an
  // error text, else failed with it.
  void Settle(TCommDone done, const std::optional<std::string>& error);
  // Empties the queue; the dropped requests' waiters hear cause, and the
  // user too when show and anyone waited.
  void DropQueue(const std::string& cause, bool show);
  void Transact(const TCommRecord& request, std::span<std::uint8_t> reply);
  void ReadMemory(std::uint16_t address, std::uint16_t count, std::size_t imageOffset,
                  bool bigEndian);

  // Runs fn on the GUI thread, idle set while it runs there.
  template <typename Fn>
  void Sync(Fn fn);
  bool SkippedWhilePaused();
  void ConnectChannel();
  void ReadConfigurationSync();
  void UpdateLiveDataSync();
  void ConnectionLost();

  TController& owner_;
  const ICommChannelPtr channel_;
  Dispatcher& dispatcher_;
  Clock& clock_;
  const TCommTimings timings_;

  TCommandQueue queue_;
  std::atomic<bool> idle_{false};
  std::atomic<bool> terminated_{false};
  std::atomic<bool> ended_{false};
  std::atomic<bool> waiting_{false};
  std::atomic<std::int32_t> pauseCount_{0};

  // Event, idle hand-shake and the wake-ups of every wait of the thread.
  std::mutex signalMutex_;
  std::condition_variable signalCv_;
  bool eventSet_ = false;  // guarded by signalMutex_
  // The first queued request that failed while a pause waited for the
  // queue; guarded by signalMutex_.
  std::optional<std::string> pauseError_;
  // GUI thread only: synchronous calls of this thread running there now.
  int syncDepth_ = 0;
  // The code of the queued request on the wire; -1 for none.
  std::atomic<std::int32_t> inFlight_{-1};
  // Set by a pause whose wait the user ended: the thread drops the queue.
  std::atomic<bool> dropQueued_{false};
  // Requests dropped from the queue so far, on either thread.
  std::atomic<std::size_t> droppedCount_{0};

  // Thread's own: written by it, read on the GUI thread only inside a
  // synchronous call, while the thread waits for it.
  std::array<std::uint8_t, kMemoryImageSize> image_{};
  std::array<std::uint8_t, 2 * kMaxInputWords> inputWords_{};  // ECU byte order
  std::size_t inputCount_ = 0;  // input records, taken from the owner on the GUI thread
  std::string identityLine_;
  // Why the connection was lost, for ConnectionLost to pass on. A text:
  // an exception object shared between threads frees itself out of the race
  // detector's sight.
  std::string lostCause_;
  std::atomic<std::int32_t> recordA_{-1};
  std::atomic<std::int32_t> recordB_{-1};

  std::thread thread_;  // last: starts once everything above exists
};

}  // namespace ruz
