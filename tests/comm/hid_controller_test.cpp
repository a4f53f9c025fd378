// ctest-labels: threaded
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "base/Clock.h"
#include "base/Dispatcher.h"
#include "comm/HidController.h"
#include "sim/SimHidBackend.h"

namespace ruz {
namespace {

constexpr THidChangeSources kNoSources{false, false};

class HidController : public testing::Test {
 public:
  HidController() { bus.Install(); }

  std::unique_ptr<THidDeviceController> Make(THidChangeSources sources = kNoSources) {
    auto c = std::make_unique<THidDeviceController>(dispatcher, clock, sources);
    dispatcher.processPending();  // the posted first enumeration
    return c;
  }

  // Logs the controller's events by device path number.
  void Watch(THidDeviceController& c) {
    c.SetOnArrival([this](THidDevice& d) { log.push_back("+" + Name(d)); });
    c.SetOnRemoval([this](THidDevice& d) { log.push_back("-" + Name(d)); });
    c.SetOnDeviceChange([this](THidDeviceController&) { log.push_back("change"); });
    log.clear();
  }

  // A rescan as the change sources ask for it.
  void Rescan(THidDeviceController& c) {
    c.PostDeviceChange();
    dispatcher.processPending();
  }

  static std::string Name(const THidDevice& d) {
    return d.PnPInfo().DevicePath.substr(d.PnPInfo().DevicePath.size() - 1);
  }

  // Waits, serving the GUI queue, until pred holds (or a generous limit).
  bool ServeUntil(const std::function<bool()>& pred) {
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    dispatcher.serveWhileWaiting(
        [&] { return pred() || std::chrono::steady_clock::now() > limit; });
    return pred();
  }

  FakeClock clock;  // auto-advance: an idle simulated read returns at once
  sim::SimHidBackend bus{clock};
  QueueDispatcher dispatcher;
  std::vector<std::string> log;
};

TEST_F(HidController, TheFirstEnumerationRunsFromThePostedMessage) {
  bus.Plug();
  THidDeviceController c(dispatcher, clock, kNoSources);
  THidDevicePtr dev;
  EXPECT_FALSE(c.AcquireDeviceById(dev, 0x04D8, 0x0339));
  EXPECT_EQ(dev, nullptr);
  EXPECT_EQ(c.Version(), "1.0.35");
  EXPECT_EQ(c.DevThreadSleepTime(), 100);

  dispatcher.processPending();
  ASSERT_TRUE(c.AcquireDeviceById(dev, 0x04D8, 0x0339));
  EXPECT_TRUE(dev->IsCheckedOut());
  EXPECT_TRUE(dev->HasReadWriteAccess());
  EXPECT_EQ(dev->Attributes().ProductID, 0x0339);
  c.ReleaseDevice(dev);
  EXPECT_EQ(dev, nullptr);
  EXPECT_FALSE(c.DeviceList()[0]->IsCheckedOut());
}

// Bus states one after the other, and the events each reconciliation gives.
TEST_F(HidController, ReconciliationFollowsTheBus) {
  struct World {
    HidController& t;
    THidDeviceController& c;
    sim::SimHidDevicePtr a;
    THidDevicePtr lent;
    THidDevice* first = nullptr;
    bool returnOnUnplug = false;
  };
  struct Step {
    const char* what;
    std::function<void(World&)> act;
    std::vector<std::string> events;
    std::size_t listSize;
  };
  auto lend = [](World& w) {
    ASSERT_TRUE(w.c.AcquireDeviceById(w.lent, 0x04D8, 0x0339));
    w.lent->SetOnUnplug([&w](THidDevice& d) {
      w.t.log.push_back("unplug " + Name(d));
      if (w.returnOnUnplug) w.c.ReleaseDevice(w.lent);
    });
  };
  const std::vector<Step> steps = {
      {"plug", [](World& w) { w.a = w.t.bus.Plug(); }, {"+1", "change"}, 1},
      {"same id again: same object, nothing reported",
       [](World& w) { w.first = w.c.DeviceList()[0].get(); },
       {},
       1},
      {"unlent and removed", [](World& w) { w.t.bus.Unplug(w.a); }, {"-1", "change"}, 0},
      {"plug again", [](World& w) { w.a = w.t.bus.Plug(); }, {"+2", "change"}, 1},
      {"lent and removed: unplug once, then removal",
       [&](World& w) {
         lend(w);
         w.t.bus.Unplug(w.a);
       },
       {"unplug 2", "-2", "change"},
       1},
      {"kept by its borrower: removed again at every change", [](World&) {}, {"-2", "change"}, 1},
      {"re-plugged: a new object",
       [](World& w) { w.a = w.t.bus.Replug(w.a); },
       {"-2", "+3", "change"},
       2},
      {"borrower returns the old one", [](World& w) { w.c.ReleaseDevice(w.lent); }, {}, 1},
      {"returned inside its unplug handler: no removal",
       [&](World& w) {
         lend(w);
         w.returnOnUnplug = true;
         w.t.bus.Unplug(w.a);
       },
       {"unplug 3", "change"},
       0},
  };

  auto c = Make();
  Watch(*c);
  World w{*this, *c, nullptr, nullptr};
  for (const Step& s : steps) {
    SCOPED_TRACE(s.what);
    log.clear();
    s.act(w);
    Rescan(*c);
    EXPECT_EQ(log, s.events);
    EXPECT_EQ(c->DeviceList().size(), s.listSize);
    if (w.first) {
      ASSERT_FALSE(c->DeviceList().empty());
      EXPECT_EQ(c->DeviceList()[0].get(), w.first);
      w.first = nullptr;
    }
  }
}

TEST_F(HidController, AnyProductLendsTheVendorsDevicesInTurn) {
  bus.Plug(0x04D8, 0x0001);
  bus.Plug(0x1234, 0x0339);
  bus.Plug(0x04D8, 0x0339);
  auto c = Make();
  THidDevicePtr a, b, none;
  ASSERT_TRUE(c->AcquireDeviceById(a, 0x04D8, -1));
  EXPECT_EQ(a->Attributes().ProductID, 0x0001);
  ASSERT_TRUE(c->AcquireDeviceById(b, 0x04D8, -1));
  EXPECT_EQ(b->Attributes().ProductID, 0x0339);
  EXPECT_EQ(b->Attributes().VendorID, 0x04D8);
  EXPECT_FALSE(c->AcquireDeviceById(none, 0x04D8, -1));
  EXPECT_FALSE(c->AcquireDeviceByIndex(none, 1, false));
  EXPECT_FALSE(c->AcquireDeviceByIndex(none, 7, true));
  c->ReleaseDevice(a);
  c->ReleaseDevice(b);
}

TEST_F(HidController, SleepTimeSettersAndPropagation) {
  bus.Plug();
  bus.Plug();
  auto c = Make();
  THidDevice& d = *c->DeviceList()[0];
  struct Case {
    std::int32_t set;
    std::int32_t expect;
  };
  for (const Case k : {Case{5, 100}, Case{20000, 100}, Case{10, 10}, Case{10000, 10000},
                       Case{9, 10000}, Case{10001, 10000}, Case{100, 100}}) {
    d.SetDeviceSleepTime(k.set);
    EXPECT_EQ(d.ThreadSleepTime(), k.expect) << "set " << k.set;
  }
  THidDevice& other = *c->DeviceList()[1];
  other.SetDeviceSleepTime(30);
  c->SetDevThreadSleepTime(50);
  EXPECT_EQ(c->DevThreadSleepTime(), 50);
  EXPECT_EQ(d.ThreadSleepTime(), 50);
  EXPECT_EQ(other.ThreadSleepTime(), 30);
}

TEST_F(HidController, HandlerSettersReachOnlyDevicesWithTheOldHandler) {
  bus.Plug();
  bus.Plug();
  auto c = Make();
  THidDevice& plain = *c->DeviceList()[0];
  THidDevice& own = *c->DeviceList()[1];
  const THidPlugEvent mine = [](THidDevice&) {};
  own.SetOnUnplug(mine);
  const THidPlugEvent def = [](THidDevice&) {};
  c->SetOnDeviceUnplug(def);
  EXPECT_TRUE(plain.OnUnplug() == def);
  EXPECT_TRUE(own.OnUnplug() == mine);

  const THidDataEvent data = [](THidDevice&, std::uint8_t, std::span<const std::uint8_t>) {};
  c->SetOnDeviceData(data);
  EXPECT_TRUE(plain.OnData() == data);
  const THidDataErrorEvent err = [](THidDevice&, std::uint32_t) {};
  c->SetOnDeviceDataError(err);
  EXPECT_TRUE(own.OnDataError() == err);
  // Two handlers from separate callables are different handlers.
  EXPECT_FALSE(THidPlugEvent([](THidDevice&) {}) == THidPlugEvent([](THidDevice&) {}));
}

// A returned device carries the controller's handlers again, so a later
// unplug or report never reaches a borrower that may be gone.
TEST_F(HidController, ReturningADeviceRestoresTheDefaultHandlers) {
  auto simDev = bus.Plug();
  auto c = Make();
  int defaultUnplugs = 0;
  c->SetOnDeviceUnplug([&](THidDevice&) { ++defaultUnplugs; });
  THidDevicePtr dev;
  ASSERT_TRUE(c->AcquireDeviceById(dev, 0x04D8, 0x0339));
  int borrowerCalls = 0;
  dev->SetOnUnplug([&](THidDevice&) { ++borrowerCalls; });
  dev->SetOnDataError([&](THidDevice&, std::uint32_t) { ++borrowerCalls; });
  dev->SetDataHandler([&](THidDevice&, std::uint8_t, std::span<const std::uint8_t>) {});
  THidDevice* raw = dev.get();
  c->ReleaseDevice(dev);
  EXPECT_FALSE(raw->OnData());
  EXPECT_FALSE(raw->OnDataError());
  EXPECT_FALSE(raw->HasReadThread());

  bus.Unplug(simDev);
  Rescan(*c);
  EXPECT_EQ(borrowerCalls, 0);
  EXPECT_EQ(defaultUnplugs, 1);
  EXPECT_TRUE(c->DeviceList().empty());
}

// A trigger that arrives while a change runs (a handler let the queue run)
// is not dropped: the change runs once more.
TEST_F(HidController, ATriggerDuringAChangeRunsItAgain) {
  auto a = bus.Plug();
  auto c = Make();
  Watch(*c);
  c->SetOnRemoval([&](THidDevice& d) {
    log.push_back("-" + Name(d));
    bus.Plug();
    c->PostDeviceChange();
    dispatcher.processPending();
    EXPECT_TRUE(c->InDeviceChange());
  });
  bus.Unplug(a);
  c->PostDeviceChange();
  dispatcher.processPending();
  EXPECT_EQ(log, (std::vector<std::string>{"-1", "change", "+2", "change"}));
  EXPECT_FALSE(c->InDeviceChange());
}

TEST_F(HidController, ReportsGoToTheBorrowerOnTheReadThread) {
  auto simDev = bus.Plug();
  auto c = Make();
  THidDevicePtr dev;
  ASSERT_TRUE(c->AcquireDeviceById(dev, 0x04D8, 0x0339));
  std::mutex m;
  std::vector<std::uint8_t> got;
  std::thread::id on;
  std::atomic<int> reports{0};
  dev->SetDataHandler([&](THidDevice&, std::uint8_t id, std::span<const std::uint8_t> data) {
    std::lock_guard lk(m);
    EXPECT_EQ(id, 0);
    got.assign(data.begin(), data.end());
    on = std::this_thread::get_id();
    ++reports;
  });
  ASSERT_TRUE(dev->HasReadThread());
  const std::uint8_t payload[] = {0x2D, 0, 0, 34};
  simDev->QueueInput(payload);
  ASSERT_TRUE(simDev->WaitInputDelivered());
  {
    std::lock_guard lk(m);
    ASSERT_EQ(got.size(), 64u);  // a hidraw read: no report-id byte
    EXPECT_EQ(got[0], 4);
    EXPECT_EQ(got[1], 0x2D);
    EXPECT_EQ(got[4], 34);
    EXPECT_NE(on, std::this_thread::get_id());
  }
  EXPECT_EQ(simDev->LastReadTimeoutMs(), 100);

  // Writes go out whole on the write handle; a second handle serves the reads.
  std::vector<std::uint8_t> out(65, 0);
  out[1] = 1;
  out[2] = 0x42;
  std::int32_t written = 0;
  EXPECT_TRUE(dev->WriteReport(out, written));
  EXPECT_EQ(written, 65);
  EXPECT_EQ(simDev->TakeOutputReports(), std::vector<std::vector<std::uint8_t>>{out});
  EXPECT_EQ(simDev->OpenHandles(), 2);
  simDev->SetFailWrites(true);
  EXPECT_FALSE(dev->WriteReport(out, written));
  EXPECT_EQ(written, 0);

  c->ReleaseDevice(dev);
  EXPECT_EQ(bus.OpenHandles(), 0);
}

// hidraw blocks a write until the transfer ends (seconds when the device
// stalls). Returning the device then must not freeze the GUI thread: the
// writer closes the handle when its write comes back.
TEST_F(HidController, ReturningADeviceNeverWaitsForAStalledWrite) {
  auto simDev = bus.Plug();
  auto c = Make();
  THidDevicePtr dev;
  ASSERT_TRUE(c->AcquireDeviceById(dev, 0x04D8, 0x0339));
  std::mutex m;
  std::condition_variable cv;
  bool inWrite = false;
  bool release = false;
  simDev->SetOutputHandler([&](sim::SimHidDevice&, std::span<const std::uint8_t>) {
    std::unique_lock lk(m);
    inWrite = true;
    cv.notify_all();
    cv.wait(lk, [&] { return release; });
  });
  std::atomic<bool> wrote{false};
  std::thread writer([&, keep = dev] {
    std::int32_t written = 0;
    wrote = keep->WriteReport(std::vector<std::uint8_t>(65), written);
  });
  {
    std::unique_lock lk(m);
    cv.wait(lk, [&] { return inWrite; });
  }
  c->ReleaseDevice(dev);  // returns while the write still hangs
  EXPECT_EQ(simDev->OpenHandles(), 1);
  {
    std::lock_guard lk(m);
    release = true;
  }
  cv.notify_all();
  writer.join();
  EXPECT_TRUE(wrote);
  EXPECT_EQ(simDev->OpenHandles(), 0);
}

// A device whose node the user may not open is lent, but without a read
// thread, and it says why; lending probes again, so a rule installed later
// works without a restart.
TEST_F(HidController, PermissionDeniedIsReportedAndProbedAgainAtLending) {
  auto simDev = bus.Plug();
  simDev->SetDenyAccess(true);
  auto c = Make();
  c->SetOnDeviceData([](THidDevice&, std::uint8_t, std::span<const std::uint8_t>) {});
  THidDevicePtr dev;
  ASSERT_TRUE(c->AcquireDeviceById(dev, 0x04D8, 0x0339));
  EXPECT_FALSE(dev->HasReadWriteAccess());
  EXPECT_TRUE(dev->AccessDenied());
  EXPECT_FALSE(dev->HasReadThread());
  EXPECT_EQ(dev->AccessError(), PermissionDeniedMessage(simDev->Path()));
  EXPECT_NE(dev->AccessError().find("Permission denied on " + simDev->Path()), std::string::npos);
  EXPECT_NE(dev->AccessError().find("99-ruzavedaz.rules"), std::string::npos);
  std::int32_t written = 0;
  EXPECT_FALSE(dev->WriteReport(std::vector<std::uint8_t>(65), written));
  c->ReleaseDevice(dev);

  simDev->SetDenyAccess(false);
  ASSERT_TRUE(c->AcquireDeviceById(dev, 0x04D8, 0x0339));
  EXPECT_TRUE(dev->HasReadWriteAccess());
  EXPECT_TRUE(dev->HasReadThread());
  EXPECT_EQ(dev->AccessError(), "");
  c->ReleaseDevice(dev);
}

// Creation opens the device once: one that cannot be opened at all (gone
// again, failing) is skipped by the enumeration, one the user may not open is
// there all the same (the permission message must be able to name it), and
// the skipped one arrives at a later rescan once it opens.
TEST_F(HidController, ADeviceThatCannotBeOpenedIsSkippedUntilItOpens) {
  auto failing = bus.Plug(0x04D8, 0x0339);
  failing->SetFailOpen(true);
  auto denied = bus.Plug(0x04D8, 0x0339);
  denied->SetDenyAccess(true);
  auto c = Make();
  ASSERT_EQ(c->DeviceList().size(), 1u);
  EXPECT_EQ(c->DeviceList()[0]->PnPInfo().DevicePath, denied->Path());
  EXPECT_FALSE(c->DeviceList()[0]->HasReadWriteAccess());
  EXPECT_EQ(failing->OpenHandles() + denied->OpenHandles(), 0);  // nothing kept open

  failing->SetFailOpen(false);
  Rescan(*c);
  ASSERT_EQ(c->DeviceList().size(), 2u);
  EXPECT_EQ(c->DeviceList()[1]->PnPInfo().DevicePath, failing->Path());
  EXPECT_TRUE(c->DeviceList()[1]->HasReadWriteAccess());
}

// The simulated device as a slow link: each report becomes readable a report
// delay after the one before it, on the bus's clock, and a read waits for it
// or times out before it.
TEST_F(HidController, ASlowLinkHandsOnEachReportAReportDelayAfterTheLast) {
  auto dev = bus.Plug();
  const HidApiTable t = sim::SimHidBackend::Table();
  hid_device* h = t.hid_open_path(dev->Path().c_str());
  ASSERT_NE(h, nullptr);
  dev->SetReportDelayMs(40);
  const std::int64_t t0 = clock.nowMs();
  dev->QueueInputBytes(std::vector<std::uint8_t>(70, 0x5A));  // two reports
  dev->QueueInput(std::vector<std::uint8_t>{0x42});
  std::array<unsigned char, 64> buf{};
  EXPECT_EQ(t.hid_read_timeout(h, buf.data(), buf.size(), 10), 0);
  EXPECT_EQ(clock.nowMs(), t0 + 10);
  for (const auto& [at, n] : {std::pair{40, 63}, {80, 7}, {120, 1}}) {
    EXPECT_EQ(t.hid_read_timeout(h, buf.data(), buf.size(), 1000), 64);
    EXPECT_EQ(buf[0], n);
    EXPECT_EQ(clock.nowMs(), t0 + at);
  }
  EXPECT_EQ(buf[1], 0x42);
  t.hid_close(h);
}

// A read that keeps failing is retried once per sleep time, with the
// failure reported on the GUI thread and one rescan queued at most.
TEST_F(HidController, AFailingReadBacksOffInsteadOfSpinning) {
  auto simDev = bus.Plug();
  auto c = Make();
  THidDevicePtr dev;
  ASSERT_TRUE(c->AcquireDeviceById(dev, 0x04D8, 0x0339));
  std::vector<std::uint32_t> errors;
  const std::thread::id gui = std::this_thread::get_id();
  dev->SetOnDataError([&](THidDevice&, std::uint32_t e) {
    EXPECT_EQ(std::this_thread::get_id(), gui);
    errors.push_back(e);
  });
  simDev->SetFailReads(true);
  const std::int64_t t0 = clock.nowMs();
  dev->SetDataHandler([](THidDevice&, std::uint8_t, std::span<const std::uint8_t>) {});
  ASSERT_TRUE(ServeUntil([&] { return errors.size() >= 20; }));
  const std::int64_t elapsed = clock.nowMs() - t0;
  const int reads = simDev->ReadCalls();
  c->ReleaseDevice(dev);
  // About ten attempts per second of (simulated) time.
  EXPECT_GE(reads, 20);
  EXPECT_LE(reads, elapsed / 100 + 2);
  EXPECT_GE(reads, elapsed / 100 - 2);
  EXPECT_EQ(errors[0], static_cast<std::uint32_t>(EIO));
  EXPECT_LE(dispatcher.pendingCount(), 1u);
  EXPECT_EQ(bus.OpenHandles(), 0);
}

// hidapi keeps one process-wide error string that every open and every
// enumeration replaces: a read thread opening its handle while the GUI
// thread rescans must not be inside the library at the same time.
TEST_F(HidController, LibraryCallsOnItsSharedStateNeverOverlap) {
  auto simDev = bus.Plug();
  // The first read handle is opened on the GUI thread; a failed read has the
  // thread open the node again itself.
  simDev->SetFailReads(true);
  auto c = Make();
  THidDevicePtr dev;
  ASSERT_TRUE(c->AcquireDeviceById(dev, 0x04D8, 0x0339));
  const std::thread::id gui = std::this_thread::get_id();
  std::mutex m;
  std::condition_variable cv;
  bool readerInOpen = false;
  bool rescanned = false;
  bus.SetGlobalCallHook([&](const char* name) {
    if (std::this_thread::get_id() == gui || std::string(name) != "open") return;
    std::unique_lock lk(m);
    readerInOpen = true;
    cv.notify_all();
    // Held inside the open until the rescan is done, or, when the rescan
    // rightly waits for this open, for a little while.
    cv.wait_for(lk, std::chrono::milliseconds(100), [&] { return rescanned; });
  });
  dev->SetDataHandler([](THidDevice&, std::uint8_t, std::span<const std::uint8_t>) {});
  {
    std::unique_lock lk(m);
    cv.wait(lk, [&] { return readerInOpen; });
  }
  Rescan(*c);
  {
    std::lock_guard lk(m);
    rescanned = true;
  }
  cv.notify_all();
  bus.SetGlobalCallHook(nullptr);
  EXPECT_EQ(bus.GlobalCallOverlaps(), 0);
  c->ReleaseDevice(dev);
}

// The read thread notices a stop at the end of its current read, which lasts
// at most the sleep time, and begins no other read.
TEST_F(HidController, StoppingTakesAtMostOneSleepTime) {
  auto simDev = bus.Plug();
  auto c = Make();
  clock.setAutoAdvance(false);
  THidDevicePtr dev;
  ASSERT_TRUE(c->AcquireDeviceById(dev, 0x04D8, 0x0339));
  dev->SetDataHandler([](THidDevice&, std::uint8_t, std::span<const std::uint8_t>) {});
  while (simDev->ReadsInProgress() == 0) std::this_thread::yield();

  // Time stands still until the stop has been asked for: the release serves
  // the GUI queue only while it waits for the thread it has told to stop.
  const std::int64_t t0 = clock.nowMs();
  std::atomic<int> readsAtStop{-1};
  dispatcher.post([&] { readsAtStop = simDev->ReadCalls(); });
  // Then it runs to the end of the read in progress, and on only for a read
  // begun after the stop.
  std::atomic<bool> released{false};
  std::thread ticker([&] {
    while (!released) {
      const int atStop = readsAtStop;
      const bool more =
          clock.nowMs() < t0 + c->DevThreadSleepTime() || simDev->ReadCalls() > atStop;
      if (atStop >= 0 && more) clock.advance(5);
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  });
  c->ReleaseDevice(dev);
  released = true;
  ticker.join();
  EXPECT_LE(clock.nowMs() - t0, c->DevThreadSleepTime());
  EXPECT_EQ(simDev->ReadCalls(), readsAtStop);
  EXPECT_EQ(simDev->OpenHandles(), 0);
}

// Unplugged under a read: the read fails, and that failure alone has the
// bus rescanned, so the borrower hears of it without waiting for a timer.
TEST_F(HidController, AnUnplugMidReadIsSeenThroughTheFailedRead) {
  auto simDev = bus.Plug();
  auto c = Make();
  THidDevicePtr dev;
  ASSERT_TRUE(c->AcquireDeviceById(dev, 0x04D8, 0x0339));
  bool unplugged = false;
  dev->SetOnUnplug([&](THidDevice&) {
    unplugged = true;
    c->ReleaseDevice(dev);
  });
  dev->SetDataHandler([](THidDevice&, std::uint8_t, std::span<const std::uint8_t>) {});
  while (simDev->ReadsInProgress() == 0) std::this_thread::yield();
  bus.Unplug(simDev);
  ASSERT_TRUE(ServeUntil([&] { return unplugged; }));
  EXPECT_EQ(dev, nullptr);
  EXPECT_TRUE(c->DeviceList().empty());
  EXPECT_EQ(bus.OpenHandles(), 0);
}

// Rescans come once a second of clock time, never faster.
TEST_F(HidController, ThePeriodicRescanFindsANewDevice) {
  clock.setAutoAdvance(false);
  auto c = Make({true, false});
  Watch(*c);
  const int before = bus.EnumerateCalls();
  const std::int64_t t0 = clock.nowMs();
  bus.Plug();
  ASSERT_TRUE(ServeUntil([&] {
    clock.advance(50);
    return log.size() >= 2 && clock.nowMs() - t0 >= 5000;
  }));
  EXPECT_EQ(log, (std::vector<std::string>{"+1", "change"}));
  const std::int64_t seconds = (clock.nowMs() - t0) / 1000;
  EXPECT_LE(bus.EnumerateCalls() - before, seconds + 1);
}

// Destroying the controller unplugs what is lent; a borrower that keeps its
// device is left without a thread or a handle, and the library is closed.
TEST_F(HidController, DestructionUnplugsLentDevices) {
  bus.Plug();
  bus.Plug();
  THidDevicePtr returned, kept;
  int unplugs = 0;
  {
    auto c = Make();
    ASSERT_TRUE(c->AcquireDeviceById(returned, 0x04D8, 0x0339));
    ASSERT_TRUE(c->AcquireDeviceById(kept, 0x04D8, 0x0339));
    auto* cp = c.get();
    returned->SetOnUnplug([&, cp](THidDevice&) {
      ++unplugs;
      cp->ReleaseDevice(returned);
    });
    kept->SetOnUnplug([&](THidDevice&) { ++unplugs; });
    const THidDataEvent sink = [](THidDevice&, std::uint8_t, std::span<const std::uint8_t>) {};
    returned->SetDataHandler(sink);
    kept->SetDataHandler(sink);
    // Two write handles from lending, two read handles the threads open.
    EXPECT_TRUE(ServeUntil([&] { return bus.OpenHandles() == 4; }));
  }
  EXPECT_EQ(unplugs, 2);
  EXPECT_EQ(returned, nullptr);
  ASSERT_NE(kept, nullptr);
  EXPECT_EQ(kept->Controller(), nullptr);
  EXPECT_FALSE(kept->HasReadThread());
  EXPECT_EQ(bus.OpenHandles(), 0);
  EXPECT_EQ(bus.ExitCalls(), 1);
  EXPECT_FALSE(HidDllLoaded());
  std::int32_t written = 0;
  EXPECT_FALSE(kept->WriteReport(std::vector<std::uint8_t>(65), written));
}

TEST_F(HidController, WithoutTheLibraryThereAreNoDevices) {
  bus.Plug();
  HidApiTable broken = sim::SimHidBackend::Table();
  broken.hid_read_timeout = nullptr;
  InstallHidApiTable(broken);
  auto c = Make();
  EXPECT_FALSE(c->HidLoaded());
  c->DeviceChange();
  THidDevicePtr dev;
  EXPECT_FALSE(c->AcquireDeviceById(dev, 0x04D8, 0x0339));
  EXPECT_EQ(bus.EnumerateCalls(), 0);
}

TEST_F(HidController, TheUdevMonitorStartsAndStopsCleanly) {
  bus.Plug();
  auto c = Make({false, true});
  THidDevicePtr dev;
  EXPECT_TRUE(c->AcquireDeviceById(dev, 0x04D8, 0x0339));
  c->ReleaseDevice(dev);
}

TEST(HidInstanceId, FallsBackToThePathWithoutSysfs) {
  EXPECT_EQ(HidInstanceId("sim-hidraw/0003:04D8:0339.0001"), "sim-hidraw/0003:04D8:0339.0001");
  EXPECT_EQ(HidInstanceId("/dev/hidraw-ruz-none"), "/dev/hidraw-ruz-none");
}

}  // namespace
}  // namespace ruz
