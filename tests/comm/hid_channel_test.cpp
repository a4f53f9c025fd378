// ctest-labels: threaded
#include <dirent.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <random>
#include <thread>

#include "base/Clock.h"
#include "base/Dispatcher.h"
#include "comm/HIDComm.h"
#include "comm/channel_contract.h"
#include "sim/SimHidBackend.h"

namespace ruz {
namespace {

using Bytes = std::vector<std::uint8_t>;
constexpr std::int32_t kParam = 0x04D80339;

// A read into a scratch buffer of n bytes.
void ReadN(ICommChannel& ch, std::size_t n) {
  Bytes b(n);
  ch.CommRead(b);
}

std::string MessageOf(const std::function<void()>& op) {
  try {
    op();
  } catch (const Exception& e) {
    return e.what();
  }
  return "";
}

int ThreadCount() {
  int n = 0;
  if (DIR* d = opendir("/proc/self/task")) {
    while (dirent* e = readdir(d))
      if (e->d_name[0] != '.') ++n;
    closedir(d);
  }
  return n;
}

class HidChannel : public testing::Test {
 public:
  HidChannel() {
    const HidApiTable table = sim::SimHidBackend::Table();
    InitHidPlatform(dispatcher, &table, busClock, THidChangeSources{false, false});
    dev = bus.Plug();
    dev->SetOutputHandler([this](sim::SimHidDevice&, std::span<const std::uint8_t> payload) {
      std::lock_guard lk(m);
      payloads.emplace_back(payload.begin(), payload.end());
    });
  }
  ~HidChannel() override { ShutdownSharedHidController(); }

  // The first open finds nothing: the enumeration waits for the GUI queue.
  void Open(THIDComm& ch) {
    if (!SharedHidController()) {
      EXPECT_EQ(MessageOf([&] { ch.CommOpen("USB", "", kParam, 1024); }), "No device found");
    }
    dispatcher.processPending();
    ch.CommOpen("USB", "", kParam, 1024);
    ASSERT_TRUE(ch.IsOpen());
  }

  bool ServeUntil(const std::function<bool()>& pred) {
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    dispatcher.serveWhileWaiting(
        [&] { return pred() || std::chrono::steady_clock::now() > limit; });
    return pred();
  }

  void Deliver(sim::SimHidDevice& d, Bytes raw) {
    d.QueueRawInput(std::move(raw));
    ASSERT_TRUE(d.WaitInputDelivered());
  }

  FakeClock busClock;  // the bus and the controller
  sim::SimHidBackend bus{busClock};
  QueueDispatcher dispatcher;
  test::ScriptedClock clock;  // the channel
  sim::SimHidDevicePtr dev;
  std::mutex m;  // guards payloads
  std::vector<Bytes> payloads;
};

Bytes Counting(std::size_t n, std::uint8_t from = 1) {
  Bytes b(n);
  for (std::size_t i = 0; i < n; ++i) b[i] = static_cast<std::uint8_t>(from + i);
  return b;
}

// Writes and reads in sequence, and the exact 65-byte reports they send:
// [0, n, payload, then whatever the longest earlier report left there].
TEST_F(HidChannel, OutputReportsAreFramedExactly) {
  struct Op {
    std::size_t count;  // bytes written, continuing the counting stream
    bool flush;
    bool read = false;  // a CommRead of nothing instead
    bool wait = false;  // a CommWaitAvailable(0) instead
  };
  struct Case {
    const char* name;
    std::vector<Op> ops;
    std::vector<std::pair<std::uint8_t, std::uint8_t>> reports;  // (n, first byte)
  };
  const Case cases[] = {
      {"100 held: 63 go at once, the rest with the next read",
       {{100, false}, {0, false, true}},
       {{63, 1}, {37, 64}}},
      {"exactly 63 held, then one byte pushes them out",
       {{63, false}, {1, false}, {0, true}},
       {{63, 1}, {1, 64}}},
      {"a flush of nothing sends what is held, or nothing",
       {{0, true}, {5, false}, {0, true}},
       {{5, 1}}},
      {"long write: later reports carry the later bytes",
       {{130, true}},
       {{63, 1}, {63, 64}, {4, 127}}},
      {"waiting for a reply sends the request first",
       {{10, false}, {0, false, false, true}},
       {{10, 1}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    THIDComm ch(clock);
    Open(ch);
    dev->TakeOutputReports();
    std::uint8_t next = 1;
    for (const Op& op : c.ops) {
      if (op.read) {
        ch.CommRead({});
        continue;
      }
      if (op.wait) {
        ch.CommWaitAvailable(0);
        continue;
      }
      const Bytes data = Counting(op.count, next);
      next = static_cast<std::uint8_t>(next + op.count);
      ch.CommWrite(data, op.flush);
    }
    const auto reports = dev->TakeOutputReports();
    ASSERT_EQ(reports.size(), c.reports.size());
    Bytes previous(65, 0);
    for (std::size_t i = 0; i < reports.size(); ++i) {
      const Bytes& r = reports[i];
      const auto [n, first] = c.reports[i];
      ASSERT_EQ(r.size(), 65u);
      EXPECT_EQ(r[0], 0);
      EXPECT_EQ(r[1], n);
      EXPECT_EQ(Bytes(r.begin() + 2, r.begin() + 2 + n), Counting(n, first)) << "report " << i;
      EXPECT_EQ(Bytes(r.begin() + 2 + n, r.end()), Bytes(previous.begin() + 2 + n, previous.end()))
          << "stale tail of report " << i;
      previous = r;
    }
    ch.CommSetActive(false);
  }
}

TEST_F(HidChannel, TheTailOfAShortReportRepeatsTheLongerOneBefore) {
  THIDComm ch(clock);
  Open(ch);
  ch.CommWrite(Bytes(63, 0xAA), true);
  ch.CommWrite(Bytes{1, 2}, true);
  const auto reports = dev->TakeOutputReports();
  ASSERT_EQ(reports.size(), 2u);
  Bytes expect(65, 0xAA);
  expect[0] = 0;
  expect[1] = 2;
  expect[2] = 1;
  expect[3] = 2;
  EXPECT_EQ(reports[1], expect);
}

TEST_F(HidChannel, InputReportsAreClippedToWhatWasRead) {
  struct Case {
    const char* name;
    Bytes raw;
    Bytes stored;
  };
  Bytes big(64, 7);
  big[0] = 200;  // more than the report holds
  const Case cases[] = {
      {"length above the report", big, Bytes(63, 7)},
      {"empty payload", Bytes{0, 9, 9, 9}, {}},
      {"length byte only", Bytes{5}, {}},
      {"exact", Bytes{3, 4, 5, 6, 99}, Bytes{4, 5, 6}},
  };
  THIDComm ch(clock);
  Open(ch);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Deliver(*dev, c.raw);
    ASSERT_EQ(ch.CommAvailable(), static_cast<std::int32_t>(c.stored.size()));
    Bytes got(c.stored.size());
    ch.CommRead(got);
    EXPECT_EQ(got, c.stored);
  }
}

// A report that does not fit is dropped whole, the next read says so once,
// and the read thread goes on: the channel is not left deaf.
TEST_F(HidChannel, AnOverrunIsReportedOnceAndReadingGoesOn) {
  THIDComm ch(clock);
  Open(ch);
  const Bytes first = Counting(1023, 3);
  dev->QueueInputBytes(first);
  ASSERT_TRUE(dev->WaitInputDelivered());
  ASSERT_EQ(ch.CommAvailable(), 1023);  // BufferSize - 1 fit
  Deliver(*dev, Bytes{1, 0xEE});
  Deliver(*dev, Bytes{1, 0xEF});  // after the gap: dropped too
  EXPECT_EQ(ch.CommAvailable(), 1023);

  Bytes one(1);
  EXPECT_EQ(MessageOf([&] { ch.CommRead(one); }), "HID overrun");
  EXPECT_EQ(ch.GetErrorText(), "");
  Bytes all(1023);
  ch.CommRead(all);
  EXPECT_EQ(all, first);

  Deliver(*dev, Bytes{2, 0x51, 0x52});
  Bytes two(2);
  ch.CommRead(two);
  EXPECT_EQ(two, (Bytes{0x51, 0x52}));
  EXPECT_TRUE(ch.IsOpen());
}

// A gap latched just before an unplug, never read: the device that comes
// back starts without it, or the first exchange after the replug (the
// identify) would fail.
TEST_F(HidChannel, AnOverrunOfTheOldConnectionIsGoneAfterAReplug) {
  THIDComm ch(clock);
  Open(ch);
  dev->QueueInputBytes(Counting(1023, 3));
  ASSERT_TRUE(dev->WaitInputDelivered());
  Deliver(*dev, Bytes{1, 0xEE});  // does not fit: the gap is latched
  bus.Unplug(dev);
  ASSERT_TRUE(ServeUntil([&] { return !ch.IsOpen(); }));

  dev = bus.Replug(dev);
  SharedHidController()->PostDeviceChange();
  dispatcher.processPending();
  ch.CommOpen("USB", "", kParam, 1024);
  ASSERT_TRUE(ch.IsOpen());
  EXPECT_EQ(MessageOf([&] { ReadN(ch, static_cast<std::size_t>(ch.CommAvailable())); }), "");
  Deliver(*dev, Bytes{1, 0x42});
  Bytes got(1);
  EXPECT_EQ(MessageOf([&] { ch.CommRead(got); }), "");
  EXPECT_EQ(got[0], 0x42);
}

// The time-out is looked at every 20 ms while nothing waits, and raised at
// the first look after more than the time-out.
TEST_F(HidChannel, ReadTimeOutIsExact) {
  THIDComm ch(clock);
  Open(ch);
  ch.SetTimeout(500);
  const std::int64_t t0 = clock.nowMs();
  EXPECT_THROW(ReadN(ch, 1), ETimeOutError);
  EXPECT_EQ(clock.nowMs(), t0 + 520);

  // A byte every 300 ms never times out.
  const std::int64_t t1 = clock.nowMs();
  for (int i = 1; i <= 5; ++i)
    clock.at(t1 + 300 * i, [&, i] { Deliver(*dev, Bytes{1, static_cast<std::uint8_t>(i)}); });
  Bytes got(5);
  ch.CommRead(got);
  EXPECT_EQ(got, (Bytes{1, 2, 3, 4, 5}));
}

TEST_F(HidChannel, SettingsPortNameAndDefaults) {
  THIDComm ch(clock);
  EXPECT_EQ(ch.GetImplementor(), "THIDComm");
  EXPECT_EQ(ch.GetTimeout(), 0);
  ch.SetPortName("COM3");
  EXPECT_EQ(ch.GetPortName(), "USB");
  ch.SetAuxSetting(7);
  EXPECT_EQ(ch.GetAuxSetting(), 7);

  // Opening with the held values: defaults first, then vendor 0, product 0.
  THIDComm fresh(clock);
  EXPECT_EQ(MessageOf([&] { fresh.CommSetActive(true); }), "No device found");
  EXPECT_EQ(fresh.GetBufferSize(), 1024);
  EXPECT_EQ(fresh.GetTimeout(), 400);
  EXPECT_EQ(fresh.GetAuxSetting(), 50);
  EXPECT_FALSE(fresh.IsOpen());

  // A different name closes an open channel; the same name does not.
  Open(ch);  // stores "USB"
  ch.SetPortName("USB");
  EXPECT_TRUE(ch.IsOpen());
  ch.SetPortName("usb");
  EXPECT_FALSE(ch.IsOpen());
  EXPECT_EQ(ch.GetVendorID(), 0x04D8);
  EXPECT_EQ(ch.GetProductID(), 0x0339);
  // Reopened with the values it holds.
  ch.CommSetActive(true);
  EXPECT_TRUE(ch.IsOpen());
  EXPECT_EQ(ch.GetTimeout(), 0) << "a channel opened by CommOpen keeps its own time-out";
}

// Unread bytes survive a reopen of the same size; a new size starts empty;
// unsent bytes of the old connection are never sent on the new one.
TEST_F(HidChannel, ReopenKeepsUnreadBytesButNotUnsentOnes) {
  THIDComm ch(clock);
  Open(ch);
  Deliver(*dev, Bytes{2, 8, 9});
  ch.CommWrite(Bytes{0x24, 1, 2}, false);
  ch.CommOpen("USB", "", kParam, 1024);
  EXPECT_EQ(ch.CommAvailable(), 2);
  ch.CommWrite(Bytes{0x51}, true);
  const auto reports = dev->TakeOutputReports();
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_EQ(reports[0][1], 1);
  EXPECT_EQ(reports[0][2], 0x51);

  ch.CommOpen("USB", "", kParam, 64);
  EXPECT_EQ(ch.CommAvailable(), 0);
  dev->QueueInputBytes(Counting(63));
  ASSERT_TRUE(dev->WaitInputDelivered());
  EXPECT_EQ(ch.CommAvailable(), 63);
}

TEST_F(HidChannel, ADeviceWithoutAccessIsNotOpenedAndSaysWhy) {
  dev->SetDenyAccess(true);
  THIDComm ch(clock);
  EXPECT_EQ(MessageOf([&] { ch.CommOpen("USB", "", kParam, 1024); }), "No device found");
  dispatcher.processPending();
  EXPECT_EQ(MessageOf([&] { ch.CommOpen("USB", "", kParam, 1024); }),
            PermissionDeniedMessage(dev->Path()));
  // Its own class: the communication thread shows it instead of retrying in
  // silence.
  EXPECT_THROW(ch.CommOpen("USB", "", kParam, 1024), EAccessDenied);
  EXPECT_FALSE(ch.IsOpen());
  const auto controller = SharedHidController();
  ASSERT_EQ(controller->DeviceList().size(), 1u);
  EXPECT_FALSE(controller->DeviceList()[0]->IsCheckedOut());

  dev->SetFailOpen(true);
  dev->SetDenyAccess(false);
  EXPECT_EQ(MessageOf([&] { ch.CommOpen("USB", "", kParam, 1024); }), "No device found");
  dev->SetFailOpen(false);
  ch.CommOpen("USB", "", kParam, 1024);
  EXPECT_TRUE(ch.IsOpen());
}

// Two copies of the program on one interface device, each with its device
// controller: the second is refused with a word for the user, opens no
// handle and writes nothing until the first lets go, and then opens. The
// node lock of another process is the same flock, taken here by the test.
TEST_F(HidChannel, ASecondCopyOfTheProgramStaysOffADeviceTheFirstHolds) {
  THIDComm first(clock);
  Open(first);
  auto other =
      std::make_shared<THidDeviceController>(dispatcher, busClock, THidChangeSources{false, false});
  dispatcher.processPending();  // its first enumeration
  THIDComm second(clock, other);
  for (int attempt = 0; attempt < 3; ++attempt) {
    EXPECT_EQ(MessageOf([&] { second.CommOpen("USB", "", kParam, 1024); }),
              DeviceInUseMessage(dev->Path()));
    EXPECT_THROW(second.CommOpen("USB", "", kParam, 1024), EAccessDenied);
  }
  EXPECT_FALSE(second.IsOpen());
  ASSERT_EQ(other->DeviceList().size(), 1u);
  EXPECT_FALSE(other->DeviceList()[0]->IsCheckedOut());
  EXPECT_EQ(dev->OpenHandles(), 2) << "the first copy's write and read handles only";

  // The first copy is undisturbed: its request goes out alone and its reply
  // reaches it whole.
  first.CommWrite(Bytes{0x2D, 1, 2}, true);
  Deliver(*dev, Bytes{3, 7, 8, 9});
  Bytes reply(3);
  first.CommRead(reply);
  EXPECT_EQ(reply, (Bytes{7, 8, 9}));
  {
    std::lock_guard lk(m);
    EXPECT_EQ(payloads, (std::vector<Bytes>{{0x2D, 1, 2}}));
  }

  first.CommSetActive(false);
  second.CommOpen("USB", "", kParam, 1024);
  EXPECT_TRUE(second.IsOpen());
  // Now the first is the one kept out.
  EXPECT_EQ(MessageOf([&] { first.CommOpen("USB", "", kParam, 1024); }),
            DeviceInUseMessage(dev->Path()));
  second.CommSetActive(false);
  first.CommOpen("USB", "", kParam, 1024);
  EXPECT_TRUE(first.IsOpen());
  first.CommSetActive(false);
  second.CommSetActive(false);
}

TEST_F(HidChannel, FailedWritesSayWriteError) {
  THIDComm ch(clock);
  Open(ch);
  for (auto fault : {&sim::SimHidDevice::SetFailWrites, &sim::SimHidDevice::SetShortWrites}) {
    ((*dev).*fault)(true);
    EXPECT_EQ(MessageOf([&] { ch.CommWrite(Bytes{1, 2}, true); }), "Write error");
    ((*dev).*fault)(false);
    // The failed payload is gone; the next report carries only new bytes.
    ch.CommWrite(Bytes{3}, true);
    const auto reports = dev->TakeOutputReports();
    ASSERT_FALSE(reports.empty());
    EXPECT_EQ(reports.back()[1], 1);
    EXPECT_EQ(reports.back()[2], 3);
  }
}

// The unplug handler runs on the GUI thread while the communication thread
// writes: the writer sees an error, never a freed device; after a re-plug the
// channel opens again.
TEST_F(HidChannel, UnplugDuringAWriteLoopThenReplug) {
  THIDComm ch(clock);
  Open(ch);
  std::atomic<bool> stop{false};
  std::atomic<int> ok{0};
  std::atomic<int> badMessages{0};
  std::thread writer([&] {
    const Bytes request = Counting(70);
    while (!stop) {
      try {
        ch.CommWrite(request, true);
        ++ok;
      } catch (const Exception& e) {
        const std::string msg = e.what();
        if (msg != "No device connected" && msg != "Write error") ++badMessages;
      }
    }
  });
  while (ok < 20) std::this_thread::yield();
  bus.Unplug(dev);
  EXPECT_TRUE(ServeUntil([&] { return !ch.IsOpen(); }));
  stop = true;
  writer.join();
  EXPECT_EQ(badMessages, 0);
  EXPECT_EQ(MessageOf([&] { ch.CommWrite(Bytes{1}, true); }), "No device connected");
  EXPECT_EQ(MessageOf([&] { ReadN(ch, 1); }), "No device connected");

  dev = bus.Replug(dev);
  SharedHidController()->PostDeviceChange();
  dispatcher.processPending();
  ch.CommOpen("USB", "", kParam, 1024);
  ASSERT_TRUE(ch.IsOpen());
  Deliver(*dev, Bytes{1, 0x42});
  Bytes got(1);
  ch.CommRead(got);
  EXPECT_EQ(got[0], 0x42);
}

// A read that is waiting when the device goes hears of it at once.
TEST_F(HidChannel, UnplugMidReadEndsTheRead) {
  THIDComm ch(clock);
  Open(ch);
  ch.SetTimeout(1000000);
  std::atomic<bool> done{false};
  std::string message;
  std::thread reader([&] {
    message = MessageOf([&] { ReadN(ch, 4); });
    done = true;
    dispatcher.notify();
  });
  while (dev->ReadsInProgress() == 0) std::this_thread::yield();
  bus.Unplug(dev);
  EXPECT_TRUE(ServeUntil([&] { return done.load(); }));
  reader.join();
  EXPECT_EQ(message, "No device connected");
}

// hidraw gives a handle only the reports that arrive while it is open, so
// the read handle must be there when CommOpen returns: the reply to the
// first request comes at once, however long the device takes to open.
TEST_F(HidChannel, TheReplyToTheFirstRequestAfterAnOpenIsRead) {
  dev->SetOutputHandler([](sim::SimHidDevice& d, std::span<const std::uint8_t> payload) {
    d.QueueInput(payload);  // the answer, at once
  });
  dev->SetOpenDelayMs(20);
  sim::QuietLinkClock quiet(*dev);
  THIDComm ch(quiet);
  ch.SetTimeout(500);
  const char* const steps[] = {"first open", "reopen", "after a re-plug"};
  std::uint8_t request = 0x10;
  for (const char* step : steps) {
    SCOPED_TRACE(step);
    if (std::string(step) == "after a re-plug") {
      dev = bus.Replug(dev);
      quiet.Watch(*dev);
      SharedHidController()->PostDeviceChange();
      dispatcher.processPending();
    }
    if (!SharedHidController()) {
      EXPECT_EQ(MessageOf([&] { ch.CommOpen("USB", "", kParam, 1024); }), "No device found");
      dispatcher.processPending();
    }
    ch.CommOpen("USB", "", kParam, 1024);
    ++request;
    ch.CommWrite(Bytes{request, 0x00}, true);
    Bytes got(2);
    EXPECT_EQ(MessageOf([&] { ch.CommRead(got); }), "");
    EXPECT_EQ(got, (Bytes{request, 0x00}));
    EXPECT_EQ(dev->LostInputCount(), 0u);
    ch.CommSetActive(false);
  }
}

// The device comes back at the same node before the GUI thread has rescanned
// (it is busy in a long exchange): the write to the dead handle fails once,
// closes that handle and asks for a rescan; the next write opens the node
// again and the exchange works.
TEST_F(HidChannel, AQuickReplugAtTheSamePathIsWrittenToAgain) {
  dev->SetOutputHandler(
      [](sim::SimHidDevice& d, std::span<const std::uint8_t> payload) { d.QueueInput(payload); });
  THIDComm ch(clock);
  Open(ch);
  ch.SetTimeout(1000000);
  const auto exchange = [&](Bytes request) {
    return MessageOf([&] {
      ch.CommWrite(request, true);
      Bytes got(request.size());
      ch.CommRead(got);
      EXPECT_EQ(got, request);
    });
  };
  ASSERT_EQ(exchange(Bytes{1, 2, 3}), "");

  const sim::SimHidDevicePtr fresh = bus.Replug(dev, true);
  // The read thread finds the node again by itself once its read failed.
  const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (fresh->ReadsInProgress() == 0 && std::chrono::steady_clock::now() < limit)
    std::this_thread::yield();
  ASSERT_GT(fresh->ReadsInProgress(), 0);
  dispatcher.processPending();  // the rescan the failed read asked for: nothing seems changed

  EXPECT_EQ(exchange(Bytes{4}), "Write error");
  EXPECT_EQ(dispatcher.pendingCount(), 1u) << "a failed write asks for a rescan";
  EXPECT_EQ(dev->OpenHandles(), 0) << "nothing stays open on the dead node";
  EXPECT_EQ(exchange(Bytes{5, 6}), "");
  EXPECT_EQ(exchange(Bytes{7, 8, 9}), "");
  EXPECT_TRUE(ch.IsOpen());
}

// The burn waits for its acknowledgement on the GUI thread, where no rescan
// can run meanwhile: the read thread itself must end the wait when the device
// goes, with "No device connected", not after the 20 s time-out.
TEST_F(HidChannel, AnUnplugEndsAReadOnTheGuiThreadWithinOnePollPeriod) {
  FakeClock readClock;
  readClock.setAutoAdvance(false);
  THIDComm ch(readClock);
  Open(ch);
  ch.SetTimeout(20000);
  std::atomic<bool> done{false};
  std::thread unplugger([&] {
    while (dev->ReadsInProgress() == 0) std::this_thread::yield();
    bus.Unplug(dev);
    // Only for a read that does not end by itself: let it time out.
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (!done && std::chrono::steady_clock::now() < limit)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    if (!done) readClock.advance(30000);
  });
  const std::int64_t t0 = readClock.nowMs();
  ASSERT_TRUE(dispatcher.isMainThread());
  const std::string message = MessageOf([&] { ReadN(ch, 1); });
  done = true;
  unplugger.join();
  EXPECT_EQ(message, "No device connected");
  EXPECT_LE(readClock.nowMs() - t0, THIDComm::kPollMs);
  // Once the GUI thread is free, the rescan closes the channel.
  EXPECT_TRUE(ServeUntil([&] { return !ch.IsOpen(); }));
}

// The poll thread waits for a reply with CommWaitAvailable. Once the read
// thread has found the device gone, that wait says so at once instead of
// returning "nothing yet" over and over until the reply's time-out (a spin,
// then "Time out" for what is an unplug). Bytes that came before still count.
TEST_F(HidChannel, AWaitForBytesOnALostDeviceSaysSoAtOnce) {
  FakeClock readClock;
  readClock.setAutoAdvance(false);
  THIDComm ch(readClock);
  Open(ch);
  Deliver(*dev, Bytes{2, 0x41, 0x42});
  bus.Unplug(dev);
  // The failed read asks the GUI thread for a rescan; it is not served here,
  // so the channel still holds the device.
  const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (dispatcher.pendingCount() == 0 && std::chrono::steady_clock::now() < limit)
    std::this_thread::yield();
  ASSERT_GT(dispatcher.pendingCount(), 0u);
  ASSERT_TRUE(ch.IsOpen());
  EXPECT_EQ(ch.CommWaitAvailable(1000), 2);
  Bytes got(2);
  ch.CommRead(got);
  EXPECT_EQ(got, (Bytes{0x41, 0x42}));
  const std::int64_t t0 = readClock.nowMs();
  EXPECT_EQ(MessageOf([&] { ch.CommWaitAvailable(1000); }), "No device connected");
  EXPECT_EQ(readClock.nowMs(), t0);
  EXPECT_TRUE(ServeUntil([&] { return !ch.IsOpen(); }));
}

// An error raised while a device change runs (here by work that the wait
// for the read thread serves) is shown once the change is over: a modal box
// inside it would hold back every rescan while it is open.
TEST_F(HidChannel, AnErrorDuringADeviceChangeHoldsBackNoRescan) {
  THIDComm ch(clock);
  Open(ch);
  const auto controller = SharedHidController();
  std::vector<std::string> shown;
  int rescansWhileShown = -1;
  bool shownInChange = true;
  dispatcher.setErrorHandler([&](std::exception_ptr e) {
    try {
      std::rethrow_exception(e);
    } catch (const std::exception& x) {
      shown.push_back(x.what());
    }
    shownInChange = controller->InDeviceChange();
    // A modal box runs the event loop until it is closed.
    const int before = bus.EnumerateCalls();
    controller->PostDeviceChange();
    dispatcher.processPending();
    rescansWhileShown = bus.EnumerateCalls() - before;
  });
  bus.Unplug(dev);
  controller->PostDeviceChange();
  dispatcher.post([] { throw Exception("Write error"); });
  dispatcher.processPending();
  EXPECT_FALSE(ch.IsOpen());
  EXPECT_EQ(shown, std::vector<std::string>{"Write error"});
  EXPECT_FALSE(shownInChange);
  EXPECT_EQ(rescansWhileShown, 1);
  dispatcher.setErrorHandler(nullptr);
}

// Another device arriving while the channel reads changes nothing for it.
TEST_F(HidChannel, PlugWhileReading) {
  THIDComm ch(clock);
  Open(ch);
  ch.SetTimeout(1000000);
  Bytes got(3);
  std::atomic<bool> done{false};
  std::thread reader([&] {
    ch.CommRead(got);
    done = true;
    dispatcher.notify();
  });
  auto second = bus.Plug();
  SharedHidController()->PostDeviceChange();
  dispatcher.processPending();
  EXPECT_EQ(SharedHidController()->DeviceList().size(), 2u);
  Deliver(*dev, Bytes{3, 1, 2, 3});
  EXPECT_TRUE(ServeUntil([&] { return done.load(); }));
  reader.join();
  EXPECT_EQ(got, (Bytes{1, 2, 3}));
  EXPECT_EQ(second->OpenHandles(), 0);
}

// One writer (the read thread), one reader, no lock: every byte arrives once
// and in order.
TEST_F(HidChannel, RingBufferStress) {
  FakeClock readClock;
  THIDComm ch(readClock);
  Open(ch);
  ch.SetTimeout(100000000);
  constexpr std::size_t kTotal = 200000;
  std::atomic<std::size_t> consumed{0};
  std::thread feeder([&] {
    std::mt19937 rng(12345);
    std::size_t sent = 0;
    while (sent < kTotal) {
      const std::size_t n = std::min<std::size_t>(kTotal - sent, 1 + rng() % 63);
      // Never more in flight than the ring holds.
      while (sent + n - consumed.load() > 1023) std::this_thread::yield();
      Bytes report(64, 0);
      report[0] = static_cast<std::uint8_t>(n);
      for (std::size_t i = 0; i < n; ++i)
        report[1 + i] = static_cast<std::uint8_t>((sent + i) % 251);
      dev->QueueRawInput(std::move(report));
      sent += n;
    }
  });
  std::mt19937 rng(777);
  std::size_t pos = 0;
  bool inOrder = true;
  while (pos < kTotal) {
    Bytes buf(std::min<std::size_t>(kTotal - pos, 1 + rng() % 700));
    ch.CommRead(buf);
    for (std::size_t i = 0; i < buf.size(); ++i)
      if (buf[i] != static_cast<std::uint8_t>((pos + i) % 251)) inOrder = false;
    pos += buf.size();
    consumed = pos;
  }
  feeder.join();
  EXPECT_TRUE(inOrder);
  EXPECT_EQ(ch.CommAvailable(), 0);
}

// Opening and closing a thousand times leaves no thread and no handle behind.
TEST_F(HidChannel, AThousandOpenCloseCycles) {
  THIDComm ch(clock);
  Open(ch);
  ch.CommSetActive(false);
  const int threads = ThreadCount();
  for (int i = 0; i < 1000; ++i) {
    ch.CommOpen("USB", "", kParam, 1024);
    ASSERT_TRUE(ch.IsOpen());
    ch.CommSetActive(false);
  }
  EXPECT_EQ(ThreadCount(), threads);
  EXPECT_EQ(bus.OpenHandles(), 0);
}

// The program's order at exit: channel released, then the controller.
// Shut down first instead, the controller unplugs the lent device and the
// channel is closed without a thread or handle left.
TEST_F(HidChannel, ShutdownWithAnOpenChannelClosesIt) {
  THIDComm ch(clock);
  Open(ch);
  ShutdownSharedHidController();
  EXPECT_FALSE(ch.IsOpen());
  EXPECT_EQ(bus.OpenHandles(), 0);
  EXPECT_EQ(MessageOf([&] { ch.CommOpen("USB", "", kParam, 1024); }), "No device found");
}

}  // namespace

// Only its scripted clock is used here.
namespace test {
GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST(ChannelContract);
}

}  // namespace ruz
