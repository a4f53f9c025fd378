#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <exception>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace ruz {

// How worker threads reach the GUI ("main") thread. The main thread is the
// one that created the dispatcher.
class Dispatcher {
 public:
  virtual ~Dispatcher() = default;

  virtual bool isMainThread() const = 0;
  // Any thread: queue fn to run on the main thread and return at once.
  virtual void post(std::function<void()> fn) = 0;
  // Any thread: run fn on the main thread and wait for it; its exception is
  // rethrown here. On the main thread fn runs inline.
  virtual void invokeSync(std::function<void()> fn) = 0;
  // Main thread: run what is queued now; returns how many ran.
  virtual std::size_t processPending() = 0;
  // Main thread: keep running queued work until done() holds. Lets the GUI
  // thread wait for a worker that is itself inside invokeSync.
  virtual void serveWhileWaiting(const std::function<bool()>& done) = 0;
  // Any thread: a state that a serveWhileWaiting predicate reads has changed.
  virtual void notify() = 0;
};

class DispatcherStopped : public std::runtime_error {
 public:
  DispatcherStopped() : std::runtime_error("Dispatcher stopped") {}
};

// Mutex + deque implementation used by the program (with a wake hook that
// schedules processPending from the Qt event loop) and directly by tests,
// which pump it themselves.
class QueueDispatcher final : public Dispatcher {
 public:
  QueueDispatcher();
  ~QueueDispatcher() override;

  // Called from the posting thread whenever work is queued.
  void setWakeHook(std::function<void()> wake);
  // Called with every exception that escapes posted work. Work that a
  // serveWhileWaiting runs sits inside other code (a device change, a thread
  // being stopped): its errors are kept and handed over by the next
  // processPending outside any such wait, so a handler that shows a modal
  // box never runs its loop in the middle of that code.
  void setErrorHandler(std::function<void(std::exception_ptr)> handler);
  // Refuse further work; every invokeSync waiting or arriving later throws
  // DispatcherStopped in its caller, so no worker can block forever.
  void shutdown();

  bool isMainThread() const override;
  void post(std::function<void()> fn) override;
  void invokeSync(std::function<void()> fn) override;
  std::size_t processPending() override;
  void serveWhileWaiting(const std::function<bool()>& done) override;
  void notify() override;

  std::size_t pendingCount() const;

 private:
  struct SyncCall;
  bool runOne();
  void deliverDeferredErrors();

  const std::thread::id main_;
  mutable std::mutex m_;             // guards everything below
  std::condition_variable changed_;  // work queued, notify() or a sync call finished
  std::deque<std::function<void()>>
      queue_;  // unbounded: workers block in invokeSync, so it stays short
  std::uint64_t generation_ = 0;
  bool stopped_ = false;
  std::function<void()> wake_;
  std::function<void(std::exception_ptr)> onError_;
  // Main thread only: the depth of serveWhileWaiting, and the errors of the
  // work it ran, in order. Unbounded, but each is one failed piece of work.
  int serving_ = 0;
  std::vector<std::exception_ptr> deferredErrors_;
};

}  // namespace ruz
