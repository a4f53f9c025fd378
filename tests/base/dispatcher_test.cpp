// ctest-labels: threaded
#include "base/Dispatcher.h"

#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "base/Exception.h"

namespace ruz {
namespace {

TEST(Dispatcher, InvokeSyncRunsOnMainThreadAndRethrowsInWorker) {
  QueueDispatcher d;
  std::atomic<bool> workerDone{false};
  std::thread::id ranOn;
  std::string caught;
  std::thread worker([&] {
    d.invokeSync([&] { ranOn = std::this_thread::get_id(); });
    try {
      d.invokeSync([] { throw Exception("No device found"); });
    } catch (const Exception& e) {
      caught = e.what();
    }
    workerDone = true;
    d.notify();
  });
  d.serveWhileWaiting([&] { return workerDone.load(); });
  worker.join();
  EXPECT_EQ(ranOn, std::this_thread::get_id());
  EXPECT_EQ(caught, "No device found");
}

TEST(Dispatcher, InvokeSyncOnMainThreadRunsInline) {
  QueueDispatcher d;
  int n = 0;
  d.invokeSync([&] { ++n; });
  EXPECT_EQ(n, 1);
  EXPECT_THROW(d.invokeSync([] { throw std::runtime_error("x"); }), std::runtime_error);
}

// The GUI thread waits for a worker that is itself blocked in a synchronous
// call to the GUI thread: serving while waiting must let both finish.
TEST(Dispatcher, WaitingForAWorkerInsideASyncCallDoesNotDeadlock) {
  QueueDispatcher d;
  std::atomic<bool> idle{false};
  std::atomic<int> calls{0};
  std::thread worker([&] {
    for (int i = 0; i < 100; ++i) d.invokeSync([&] { ++calls; });
    idle = true;
    d.notify();
  });
  d.serveWhileWaiting([&] { return idle.load(); });
  worker.join();
  EXPECT_EQ(calls, 100);
}

TEST(Dispatcher, PostedWorkRunsInOrderAndErrorsGoToTheHandler) {
  QueueDispatcher d;
  std::string order;
  std::string error;
  d.setErrorHandler([&](std::exception_ptr e) {
    try {
      std::rethrow_exception(e);
    } catch (const std::exception& ex) {
      error = ex.what();
    }
  });
  std::thread worker([&] {
    d.post([&] { order += 'a'; });
    d.post([] { throw Exception("Comm write error"); });
    d.post([&] { order += 'b'; });
  });
  worker.join();
  EXPECT_EQ(d.processPending(), 3u);
  EXPECT_EQ(order, "ab");
  EXPECT_EQ(error, "Comm write error");
}

// Errors of work served while the GUI thread waits inside other code reach
// the handler only after that code, in order, with a drain scheduled for it.
TEST(Dispatcher, ErrorsOfWorkServedWhileWaitingAreHandedOverAfterTheWait) {
  QueueDispatcher d;
  int wakes = 0;
  d.setWakeHook([&] { ++wakes; });
  std::vector<std::string> errors;
  bool inWait = false;
  std::vector<bool> handledInWait;
  d.setErrorHandler([&](std::exception_ptr e) {
    handledInWait.push_back(inWait);
    try {
      std::rethrow_exception(e);
    } catch (const std::exception& ex) {
      errors.push_back(ex.what());
    }
  });
  d.post([&] {
    inWait = true;
    d.post([] { throw Exception("first"); });
    d.post([] { throw Exception("second"); });
    d.serveWhileWaiting([] { return true; });
    inWait = false;
  });
  d.processPending();
  EXPECT_EQ(errors, (std::vector<std::string>{"first", "second"}));
  EXPECT_EQ(handledInWait, (std::vector<bool>{false, false}));
  EXPECT_GE(wakes, 2 + 1);  // the posts, and the drain asked for the errors

  // A wait entered from a slot, not from a drain, keeps them for the drain
  // it asked for.
  d.post([] { throw Exception("third"); });
  d.serveWhileWaiting([] { return true; });
  EXPECT_EQ(errors.size(), 2u);
  d.processPending();
  EXPECT_EQ(errors.back(), "third");
}

TEST(Dispatcher, ShutdownReleasesAWorkerWaitingInInvokeSync) {
  QueueDispatcher d;
  std::atomic<bool> threw{false};
  std::atomic<bool> queued{false};
  d.setWakeHook([&] { queued = true; });
  std::thread worker([&] {
    try {
      d.invokeSync([] {});
    } catch (const DispatcherStopped&) {
      threw = true;
    }
  });
  while (!queued) std::this_thread::yield();
  d.shutdown();
  worker.join();
  EXPECT_TRUE(threw);
}

TEST(Dispatcher, WakeHookFiresOnPostFromAnyThread) {
  QueueDispatcher d;
  std::atomic<int> wakes{0};
  d.setWakeHook([&] { ++wakes; });
  std::thread([&] { d.post([] {}); }).join();
  EXPECT_EQ(wakes, 1);
  EXPECT_EQ(d.pendingCount(), 1u);
}

}  // namespace
}  // namespace ruz
