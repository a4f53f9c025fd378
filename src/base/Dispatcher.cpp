#include "base/Dispatcher.h"

#include <chrono>
#include <memory>

namespace ruz {

struct QueueDispatcher::SyncCall {
  std::function<void()> fn;
  std::exception_ptr error;
  bool done = false;
};

QueueDispatcher::QueueDispatcher() : main_(std::this_thread::get_id()) {}

QueueDispatcher::~QueueDispatcher() { shutdown(); }

void QueueDispatcher::setWakeHook(std::function<void()> wake) {
  std::lock_guard lk(m_);
  wake_ = std::move(wake);
}

void QueueDispatcher::setErrorHandler(std::function<void(std::exception_ptr)> handler) {
  std::lock_guard lk(m_);
  onError_ = std::move(handler);
}

void QueueDispatcher::shutdown() {
  std::deque<std::function<void()>> dropped;
  {
    std::lock_guard lk(m_);
    stopped_ = true;
    dropped.swap(queue_);
    ++generation_;
  }
  changed_.notify_all();
  // Destroying the dropped work outside the lock: a sync call's waiter
  // notices stopped_ and leaves.
}

bool QueueDispatcher::isMainThread() const { return std::this_thread::get_id() == main_; }

void QueueDispatcher::post(std::function<void()> fn) {
  std::function<void()> wake;
  {
    std::lock_guard lk(m_);
    if (stopped_) return;
    queue_.push_back(std::move(fn));
    ++generation_;
    wake = wake_;
  }
  changed_.notify_all();
  if (wake) wake();
}

void QueueDispatcher::invokeSync(std::function<void()> fn) {
  if (isMainThread()) {
    fn();
    return;
  }
  auto call = std::make_shared<SyncCall>();
  call->fn = std::move(fn);
  std::function<void()> wake;
  {
    std::lock_guard lk(m_);
    if (stopped_) throw DispatcherStopped();
    queue_.push_back([this, call] {
      std::exception_ptr error;
      try {
        call->fn();
      } catch (...) {
        error = std::current_exception();
      }
      // What the call captured dies here, on this thread; the exception is
      // handed over whole, so no reference to it stays behind on this side.
      call->fn = nullptr;
      {
        std::lock_guard inner(m_);
        call->error = std::move(error);
        call->done = true;
        ++generation_;
      }
      changed_.notify_all();
    });
    ++generation_;
    wake = wake_;
  }
  changed_.notify_all();
  if (wake) wake();
  std::exception_ptr error;
  {
    std::unique_lock lk(m_);
    changed_.wait(lk, [&] { return call->done || stopped_; });
    if (!call->done) throw DispatcherStopped();
    // Taken out under the lock: the record may be freed on the GUI thread.
    error = std::move(call->error);
  }
  if (error) std::rethrow_exception(error);
}

bool QueueDispatcher::runOne() {
  std::function<void()> task;
  std::function<void(std::exception_ptr)> onError;
  {
    std::lock_guard lk(m_);
    if (queue_.empty()) return false;
    task = std::move(queue_.front());
    queue_.pop_front();
    onError = onError_;
  }
  try {
    task();
  } catch (...) {
    if (serving_ > 0) {
      deferredErrors_.push_back(std::current_exception());
      // A drain outside the wait shows it, also when the wait was not
      // itself entered from a drain.
      std::function<void()> wake;
      {
        std::lock_guard lk(m_);
        wake = wake_;
      }
      if (wake) wake();
    } else if (onError) {
      onError(std::current_exception());
    }
  }
  return true;
}

void QueueDispatcher::deliverDeferredErrors() {
  if (serving_ > 0) return;
  std::function<void(std::exception_ptr)> onError;
  {
    std::lock_guard lk(m_);
    onError = onError_;
  }
  while (!deferredErrors_.empty()) {
    const std::exception_ptr e = deferredErrors_.front();
    deferredErrors_.erase(deferredErrors_.begin());
    if (onError) onError(e);
  }
}

std::size_t QueueDispatcher::processPending() {
  // Only what is queued now: work that posts more work must not starve the
  // event loop.
  std::size_t limit = pendingCount();
  std::size_t ran = 0;
  while (ran < limit && runOne()) ++ran;
  deliverDeferredErrors();
  return ran;
}

void QueueDispatcher::serveWhileWaiting(const std::function<bool()>& done) {
  struct Depth {
    int& n;
    explicit Depth(int& depth) : n(depth) { ++n; }
    ~Depth() { --n; }
    Depth(const Depth&) = delete;
    Depth& operator=(const Depth&) = delete;
  } depth(serving_);
  for (;;) {
    while (runOne()) {
    }
    if (done()) return;
    std::unique_lock lk(m_);
    std::uint64_t seen = generation_;
    // The timed wait is only a safety net for a state change nobody notified.
    changed_.wait_for(lk, std::chrono::milliseconds(5),
                      [&] { return generation_ != seen || !queue_.empty(); });
  }
}

void QueueDispatcher::notify() {
  {
    std::lock_guard lk(m_);
    ++generation_;
  }
  changed_.notify_all();
}

std::size_t QueueDispatcher::pendingCount() const {
  std::lock_guard lk(m_);
  return queue_.size();
}

}  // namespace ruz
