// ctest-labels: threaded
// The communication thread over the program's real channels: the USB HID
// channel on the simulated interface device, and the serial channel on a
// pseudo-terminal, both carrying the simulated ECU.
#include <gtest/gtest.h>
#include <poll.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <optional>

#include "base/Clock.h"
#include "base/Dispatcher.h"
#include "comm/HIDComm.h"
#include "comm/SComm.h"
#include "ecu/link/TController.h"
#include "ecu/maps/DefaultMaps.h"
#include "ecu/maps/MapObject.h"
#include "sim/EcuRig.h"
#include "sim/PtyPair.h"
#include "sim/SimEcu.h"
#include "sim/SimEcuTables.h"
#include "sim/SimHidBackend.h"

namespace ruz {
namespace {

using sim::ServeUntil;
using sim::SimEcu;
using Bytes = std::vector<std::uint8_t>;

class LiveCounter : public IEcuListener {
 public:
  void EcuChanged(TController&, TEcuChanges changes) override {
    if (changes & ecLiveData) ++live;
    if (changes & ecConnection) ++connection;
  }
  int live = 0;
  int connection = 0;
};

// The cycles on the wire from the first memory read on.
void ExpectModel8Cycles(const SimEcu& ecu, std::size_t atLeast) {
  const auto log = ecu.Log();
  auto it = std::find_if(log.begin(), log.end(),
                         [](const SimEcu::Command& c) { return c.Code == EcuCmd::ReadMemory; });
  ASSERT_NE(it, log.end());
  std::size_t cycles = 0;
  for (; log.end() - it >= 3; it += 3, ++cycles) {
    EXPECT_EQ(it[0].Payload, (Bytes{0x00, 0x00, 0x22, 0x00}));
    EXPECT_EQ(it[1].Payload, (Bytes{0x1C, 0x00, 0x04, 0x00}));
    EXPECT_EQ(it[2].Code, EcuCmd::ReadInputs);
  }
  EXPECT_GE(cycles, atLeast);
}

// The diagnostics exchange the low-level window makes while the thread polls.
Bytes Diagnostics(TController& c) {
  TCommPause pause(c);
  c.SendCommand(EcuCmd::Diagnostics);
  Bytes reply(12);
  c.GetChannel()->CommRead(reply);
  return reply;
}

class OverHid : public ::testing::Test {
 protected:
  OverHid() {
    const HidApiTable table = sim::SimHidBackend::Table();
    InitHidPlatform(dispatcher, &table, busClock, THidChangeSources{false, false});
    linkClock.setAutoAdvance(false);
    dev = bus.Plug();
    dev->SetOutputHandler([this](sim::SimHidDevice& d, std::span<const std::uint8_t> payload) {
      // The ECU's answer in the reports it sends (an echo, a reply).
      const Bytes out = ecu.Feed(payload);
      std::size_t at = 0;
      for (const std::size_t n : ecu.TakeReportSizes()) {
        d.QueueInput(std::span(out).subspan(at, n));
        at += n;
      }
      if (at < out.size()) d.QueueInputBytes(std::span(out).subspan(at));
    });
  }
  ~OverHid() override {
    second.reset();
    controller.reset();
    ShutdownSharedHidController();
  }

  FakeClock busClock;
  sim::SimHidBackend bus{busClock};
  // The link's time stands still: a reply on its way through the read thread
  // is waited for however long that thread takes, never given up as late.
  // Every reply comes, and an unplug ends a wait at once.
  FakeClock linkClock;
  sim::SimHidDevicePtr dev;
  SimEcu ecu;
  QueueDispatcher dispatcher;
  FakeClock commClock;  // poll periods pass at once; the link's waits are its own
  LiveCounter counter;
  std::unique_ptr<TController> controller;
  // A second copy of the program, where a test starts one.
  FakeClock otherClock;
  LiveCounter otherCounter;
  std::unique_ptr<TController> second;
};

TEST_F(OverHid, IdentifiesPollsAndFollowsUnplugAndReplug) {
  auto channel = std::make_shared<THIDComm>(linkClock);
  channel->SetTimeout(500);
  ecu.SetInput(2, 0x155);
  controller = std::make_unique<TController>(dispatcher, commClock);
  TController& c = *controller;
  c.AddListener(&counter);
  c.SetChannel(channel);
  c.SetMonitoring(true);
  ASSERT_TRUE(ServeUntil(dispatcher, [&] { return c.Connected() && counter.live >= 3; }));
  ExpectModel8Cycles(ecu, 3);
  EXPECT_EQ(c.LiveInputWord(2), 0x155);

  EXPECT_EQ(Diagnostics(c).size(), 12u);
  EXPECT_TRUE(ecu.Violations().empty());

  bus.Unplug(dev);
  ASSERT_TRUE(ServeUntil(dispatcher, [&] { return !c.Connected(); }));
  dev = bus.Replug(dev);
  SharedHidController()->PostDeviceChange();  // as udev would tell
  const int live = counter.live;
  ASSERT_TRUE(ServeUntil(dispatcher, [&] { return c.Connected() && counter.live >= live + 2; }));
  EXPECT_TRUE(ecu.Violations().empty());
  c.RemoveListener(&counter);
}

// A slow link: every report of the interface device 40 ms after the one
// before it. The read thread hands each one on when it comes; the thread
// polls, and a queued table write is acknowledged to whoever waits.
TEST_F(OverHid, PollsAndWritesOverASlowLink) {
  sim::SimEcuTables tables(ecu);
  // The thread stops before the tables it writes to go, whichever way the
  // test ends.
  struct StopFirst {
    std::unique_ptr<TController>& c;
    ~StopFirst() { c.reset(); }
  } stopFirst{controller};
  auto channel = std::make_shared<THIDComm>(linkClock);
  channel->SetTimeout(500);
  dev->SetReportDelayMs(40);
  controller = std::make_unique<TController>(dispatcher, commClock);
  TController& c = *controller;
  c.AddListener(&counter);
  c.SetChannel(channel);
  c.SetMonitoring(true);
  ASSERT_TRUE(ServeUntil(dispatcher, [&] { return c.Connected() && counter.live >= 2; }));
  const auto map = c.GetMap(miMainIgnitionMap);
  bool acknowledged = false;
  map->SendToEcu([&](std::exception_ptr e) { acknowledged = !e; });
  ASSERT_TRUE(ServeUntil(dispatcher, [&] { return acknowledged; }));
  EXPECT_EQ(tables.Cell(0, 0, 0), -34);  // the first row's cell, as the map holds it
  const int live = counter.live;
  ASSERT_TRUE(ServeUntil(dispatcher, [&] { return counter.live >= live + 2; }));
  EXPECT_TRUE(c.Connected());
  EXPECT_TRUE(ecu.Violations().empty());
  c.RemoveListener(&counter);
}

// A device the user may not open: the controller keeps why, its listeners
// hear of it once however often the thread tries again, and it is gone as
// soon as the device opens or is no longer there.
TEST_F(OverHid, AnOpenDeniedForLackOfAccessIsToldOnceUntilTheDeviceOpens) {
  dev->SetDenyAccess(true);
  auto channel = std::make_shared<THIDComm>(linkClock);
  channel->SetTimeout(500);
  controller = std::make_unique<TController>(dispatcher, commClock);
  TController& c = *controller;
  c.AddListener(&counter);
  c.SetChannel(channel);
  c.SetMonitoring(true);
  const std::string denied = PermissionDeniedMessage(dev->Path());
  ASSERT_TRUE(ServeUntil(dispatcher, [&] { return c.ChannelAccessError() == denied; }));
  const int opens = dev->OpenCalls();
  ASSERT_TRUE(ServeUntil(dispatcher, [&] { return dev->OpenCalls() >= opens + 3; }));
  EXPECT_EQ(c.ChannelAccessError(), denied);
  EXPECT_EQ(counter.connection, 1);
  EXPECT_FALSE(channel->IsOpen());
  EXPECT_TRUE(ecu.Log().empty());

  // The rule installed: the next try opens, without a restart.
  dev->SetDenyAccess(false);
  ASSERT_TRUE(ServeUntil(dispatcher, [&] { return c.Connected() && counter.live >= 1; }));
  EXPECT_EQ(c.ChannelAccessError(), "");

  // Plugged in again without access, then pulled before anyone mended it.
  bus.Unplug(dev);
  ASSERT_TRUE(ServeUntil(dispatcher, [&] { return !c.Connected(); }));
  EXPECT_EQ(c.ChannelAccessError(), "");
  dev = bus.Replug(dev);
  dev->SetDenyAccess(true);
  SharedHidController()->PostDeviceChange();
  ASSERT_TRUE(ServeUntil(
      dispatcher, [&] { return c.ChannelAccessError() == PermissionDeniedMessage(dev->Path()); }));
  const int notices = counter.connection;
  bus.Unplug(dev);
  SharedHidController()->PostDeviceChange();
  ASSERT_TRUE(ServeUntil(dispatcher, [&] { return c.ChannelAccessError().empty(); }));
  EXPECT_EQ(counter.connection, notices + 1);
  EXPECT_FALSE(c.Connected());
  EXPECT_TRUE(ecu.Violations().empty());
  c.RemoveListener(&counter);
}

// The program started twice on one interface device (each copy with its
// device controller, as two processes have): the second says the device is
// in use and stays off the link while the first polls and writes tables,
// which land whole; once the first lets go, the second connects.
TEST_F(OverHid, ASecondCopyOfTheProgramStaysOffTheLinkUntilTheFirstLetsGo) {
  sim::SimEcuTables tables(ecu);
  auto channel = std::make_shared<THIDComm>(linkClock);
  channel->SetTimeout(500);
  auto otherBus =
      std::make_shared<THidDeviceController>(dispatcher, busClock, THidChangeSources{false, false});
  auto otherChannel = std::make_shared<THIDComm>(linkClock, otherBus);
  otherChannel->SetTimeout(500);
  // Both threads stop before the tables and channels go, whichever way the
  // test ends.
  struct StopFirst {
    std::unique_ptr<TController>& a;
    std::unique_ptr<TController>& b;
    ~StopFirst() {
      b.reset();
      a.reset();
    }
  } stopFirst{controller, second};
  controller = std::make_unique<TController>(dispatcher, commClock);
  TController& a = *controller;
  a.AddListener(&counter);
  a.SetChannel(channel);
  a.SetMonitoring(true);
  ASSERT_TRUE(ServeUntil(dispatcher, [&] { return a.Connected() && counter.live >= 2; }));

  second = std::make_unique<TController>(dispatcher, otherClock);
  TController& b = *second;
  b.AddListener(&otherCounter);
  b.SetChannel(otherChannel);
  b.SetMonitoring(true);
  const std::string inUse = DeviceInUseMessage(dev->Path());
  ASSERT_TRUE(ServeUntil(dispatcher, [&] { return b.ChannelAccessError() == inUse; }));

  // Meanwhile the first copy writes its map, whose cells the second's
  // requests would otherwise interleave with.
  const int handles = dev->OpenHandles();
  const auto map = a.GetMap(miMainIgnitionMap);
  for (auto& row : map->Rows()) row[0] = 32;
  for (int round = 0; round < 4; ++round) {
    bool acknowledged = false;
    map->SendToEcu([&](std::exception_ptr e) { acknowledged = !e; });
    ASSERT_TRUE(ServeUntil(dispatcher, [&] { return acknowledged; }));
  }
  const std::int64_t since = otherClock.nowMs();
  ASSERT_TRUE(ServeUntil(dispatcher, [&] { return otherClock.nowMs() > since + 3000; }));
  EXPECT_EQ(b.ChannelAccessError(), inUse);
  EXPECT_FALSE(b.Connected());
  EXPECT_FALSE(otherChannel->IsOpen());
  EXPECT_EQ(dev->OpenHandles(), handles);
  EXPECT_EQ(otherCounter.connection, 1) << "told once, not at every retry";
  // Every row as the first copy sent it (from 500 rpm on; the rows below
  // take the ECU's fixed idle advance).
  const auto& x = map->XAxis();
  for (std::size_t i = 0; i < x.size(); ++i) {
    if (x[i] <= 500) continue;
    EXPECT_EQ(tables.Cell(0, i, 0), 364) << "row " << i;
  }
  EXPECT_TRUE(ecu.Violations().empty());
  EXPECT_EQ(ecu.IgnoredBytes(), 0u);

  // The first copy closes; the second connects and the word is gone.
  const std::size_t logged = ecu.Log().size();
  a.RemoveListener(&counter);
  controller.reset();
  channel->CommSetActive(false);
  ASSERT_TRUE(ServeUntil(dispatcher, [&] { return b.Connected() && otherCounter.live >= 2; }));
  EXPECT_EQ(b.ChannelAccessError(), "");
  EXPECT_GT(ecu.Log().size(), logged);
  EXPECT_TRUE(ecu.Violations().empty());
  b.RemoveListener(&otherCounter);
}

// Plays the ECU on the master side of the pty.
class PtyEcu {
 public:
  PtyEcu(sim::PtyPair& pty, SimEcu& ecu) : pty_(pty), ecu_(ecu), thread_([this] { Run(); }) {}
  ~PtyEcu() {
    stop_ = true;
    thread_.join();
  }

 private:
  void Run() {
    std::uint8_t buf[256];
    while (!stop_) {
      pollfd p{pty_.masterFd(), POLLIN, 0};
      if (::poll(&p, 1, 5) <= 0 || !(p.revents & POLLIN)) continue;
      const ssize_t n = ::read(pty_.masterFd(), buf, sizeof buf);
      if (n <= 0) continue;
      const Bytes out = ecu_.Feed(std::span(buf, static_cast<std::size_t>(n)));
      Send(out);
    }
  }

  // Straight to the master: the channel reads the slave meanwhile, so the
  // bytes need not wait in its queue.
  void Send(const Bytes& out) {
    std::size_t sent = 0;
    while (sent < out.size() && !stop_) {
      const ssize_t r = ::write(pty_.masterFd(), out.data() + sent, out.size() - sent);
      if (r > 0) {
        sent += static_cast<std::size_t>(r);
      } else if (r < 0 && errno != EAGAIN && errno != EINTR) {
        return;  // the channel's read times out and the test says so
      } else {
        pollfd p{pty_.masterFd(), POLLOUT, 0};
        ::poll(&p, 1, 5);
      }
    }
  }

  sim::PtyPair& pty_;
  SimEcu& ecu_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

TEST(OverSerial, IdentifiesAndPollsOnAPseudoTerminal) {
  sim::PtyPair pty;
  SimEcu ecu;
  PtyEcu device(pty, ecu);
  QueueDispatcher dispatcher;
  FakeClock commClock;
  LiveCounter counter;
  auto channel = std::make_shared<TSCommThread>(systemClock());
  channel->SetPortName(pty.slavePath());
  // Real time, with two threads and the kernel between request and reply:
  // only a fault takes this long, never a busy machine.
  channel->SetTimeout(5000);
  {
    TController c(dispatcher, commClock);
    c.AddListener(&counter);
    c.SetChannel(channel);
    c.SetMonitoring(true);
    ASSERT_TRUE(ServeUntil(dispatcher, [&] { return c.Connected() && counter.live >= 3; }));
    ExpectModel8Cycles(ecu, 3);
    EXPECT_EQ(Diagnostics(c).size(), 12u);
    ASSERT_TRUE(ServeUntil(dispatcher, [&] { return counter.live >= 5; }));
    EXPECT_TRUE(c.Connected());
    c.RemoveListener(&counter);
  }
  EXPECT_TRUE(ecu.Violations().empty());
}

// The program on the serial channel, the simulated ECU behind the pty.
class SerialRig : public IEcuListener {
 public:
  SerialRig() : device(pty, ecu) {
    dispatcher.setErrorHandler(
        [this](std::exception_ptr e) { errors.push_back(ExceptionMessage(e)); });
    channel->SetPortName(pty.slavePath());
    // Real time, two threads and the kernel between request and reply: only
    // a fault takes this long, never a busy machine.
    channel->SetTimeout(5000);
  }
  ~SerialRig() override {
    if (controller) controller->RemoveListener(this);
    controller.reset();
  }

  bool Connect() {
    controller = std::make_unique<TController>(dispatcher, commClock);
    controller->AddListener(this);
    controller->SetChannel(channel);
    controller->SetMonitoring(true);
    return ServeUntil(dispatcher, [&] { return controller->Connected() && live >= 2; });
  }
  TController& C() { return *controller; }

  void EcuChanged(TController& c, TEcuChanges changes) override {
    if (changes & ecConnection) ++connection;
    if (changes & ecLiveData) {
      ++live;
      const auto image = c.GetMemoryImage();
      images.emplace_back(image.begin(), image.begin() + 34);
    }
  }

  sim::PtyPair pty;
  SimEcu ecu;
  PtyEcu device;
  QueueDispatcher dispatcher;
  FakeClock commClock;
  std::shared_ptr<TSCommThread> channel = std::make_shared<TSCommThread>(systemClock());
  std::unique_ptr<TController> controller;
  std::vector<std::string> errors;
  std::vector<Bytes> images;  // the first 34 bytes of every live image shown
  int connection = 0;
  int live = 0;
};

std::string MessageOf(const std::function<void()>& op) {
  try {
    op();
  } catch (const std::exception& e) {
    return e.what();
  }
  return "";
}

// One byte of a reply duplicated on the serial line, for each kind of reply
// the program takes values from: the exchange fails as a time-out would,
// nothing of the shifted reply is shown or kept, and the next exchange
// reads what the ECU holds.
TEST(OverSerial, AReplyWithADuplicatedByteIsRefusedAndNothingOfItKept) {
  // Configuration: identifier A 1..16 in the record the ECU hands back.
  {
    SerialRig rig;
    Bytes record(SimEcu::kConfigMagic.begin(), SimEcu::kConfigMagic.end());
    for (std::uint8_t b = 1; b <= 16; ++b) record.push_back(b);
    rig.ecu.SetConfigRecord(record);
    rig.ecu.AddFault({EcuCmd::ReadConfig, SimEcu::FaultKind::DuplicateByte, 0, 6, true});
    ASSERT_TRUE(rig.Connect());
    EXPECT_EQ(rig.ecu.CountOf(EcuCmd::ReadConfig), 2u) << "read again after the shifted one";
    EXPECT_EQ(rig.C().GetReceivedGuid(0).ToBytes(), Bytes(record.begin() + 4, record.end()));
    EXPECT_TRUE(rig.ecu.Violations().empty());
  }
  // Parameters: the ECU holds a soft cut-off of 10500 and a hard one 300
  // above it. The shifted reply is refused, so no write can follow it; the
  // next read takes the ECU's speeds.
  {
    SerialRig rig;
    const std::vector<std::uint16_t> words{637, 0x3, 7340, 7550, 0, 0};
    rig.ecu.SetParams(words);
    ASSERT_TRUE(rig.Connect());
    rig.ecu.AddFault({EcuCmd::ReadParams, SimEcu::FaultKind::DuplicateByte, -1, 4, true});
    EXPECT_EQ(MessageOf([&] { rig.C().ReadParamWords(); }), kInvalidParameterReply);
    EXPECT_FALSE(rig.C().ParamsRead());
    EXPECT_EQ(MessageOf([&] { rig.C().WriteParams(false); }),
              "Parameters have not been read from the ECU");
    rig.C().ReadParamWords();
    EXPECT_NEAR(rig.C().GetEngineSetup().SoftCutoff(), 10500, 1);
    EXPECT_NEAR(rig.C().GetEngineSetup().HardCutoff() - rig.C().GetEngineSetup().SoftCutoff(), 300,
                2);
    EXPECT_EQ(rig.ecu.Params(), words);
    EXPECT_EQ(rig.ecu.BurnCount(), 0u);
    EXPECT_TRUE(rig.C().Connected());
  }
  // Table: the main map as the ECU holds it (15.5 degrees), read into an
  // editor's map that shows 0: the shifted reply leaves the 0s; the next
  // read brings the ECU's cells.
  {
    SerialRig rig;
    sim::SimEcuTables tables(rig.ecu);
    ASSERT_TRUE(rig.Connect());
    const auto map = rig.C().GetMap(miMainIgnitionMap);
    for (auto& row : map->Rows()) row[0] = 15.5f;
    bool acknowledged = false;
    map->SendToEcu([&](std::exception_ptr e) { acknowledged = !e; });
    ASSERT_TRUE(ServeUntil(rig.dispatcher, [&] { return acknowledged; }));
    for (auto& row : map->Rows()) row[0] = 0;
    rig.ecu.AddFault({EcuCmd::ReadTable, SimEcu::FaultKind::DuplicateByte, -1, 8 + 2 * 10, true});
    EXPECT_EQ(MessageOf([&] { rig.C().ReadMap(*map); }), kInvalidTableReply);
    for (const auto& row : map->Rows()) EXPECT_EQ(row[0], 0);
    rig.C().ReadMap(*map);
    const auto& x = map->XAxis();
    for (std::size_t i = 0; i < x.size(); ++i) {
      if (x[i] <= 500) continue;  // the ECU's fixed idle advance
      EXPECT_NEAR(map->Rows()[i][0], 15.5, 0.05) << "row " << i;
    }
    rig.controller.reset();  // before the tables go
  }
  // Live data: the memory the poll reads, each byte its own value. The
  // shifted read drops the connection, which comes back; no live image ever
  // shows what the ECU does not hold.
  {
    SerialRig rig;
    Bytes memory(34);
    for (std::size_t i = 1; i < memory.size(); ++i) memory[i] = static_cast<std::uint8_t>(i + 16);
    rig.ecu.SetMemory(0, memory);
    ASSERT_TRUE(rig.Connect());
    const int connections = rig.connection;
    const int live = rig.live;
    rig.ecu.AddFault({EcuCmd::ReadMemory, SimEcu::FaultKind::DuplicateByte, -1, 5, true});
    ASSERT_TRUE(ServeUntil(rig.dispatcher, [&] {
      return rig.connection >= connections + 2 && rig.C().Connected() && rig.live >= live + 2;
    }));
    for (const Bytes& image : rig.images) EXPECT_EQ(image, memory);
    EXPECT_TRUE(rig.ecu.Violations().empty());
  }
}

// A table write with one byte duplicated on its way to the ECU: the ECU
// stores the map shifted by a byte (15.5 degrees become about -1785), its
// echoes fall a byte early, and the request's last byte (0, the high byte
// of the last cell) reaches it as an identify, which it answers after the
// last echo. The write is not reported as sent, the user is told, and the
// next Apply stores the map whole.
TEST(OverSerial, AWriteWhoseEchoesAreOutOfStepIsNotReportedAsSent) {
  SerialRig rig;
  sim::SimEcuTables tables(rig.ecu);
  ASSERT_TRUE(rig.Connect());
  const auto map = rig.C().GetMap(miMainIgnitionMap);
  for (auto& row : map->Rows()) row[0] = 15.5f;
  rig.ecu.AddFault({EcuCmd::WriteTable, SimEcu::FaultKind::DuplicateReceived, -1, 20, true});
  std::optional<std::string> outcome;
  map->SendToEcu([&](std::exception_ptr e) { outcome = e ? ExceptionMessage(e) : ""; });
  ASSERT_TRUE(ServeUntil(rig.dispatcher, [&] { return outcome.has_value(); }));
  EXPECT_EQ(*outcome, kInvalidEcho);
  EXPECT_EQ(rig.errors, (std::vector<std::string>{kInvalidEcho}));
  EXPECT_NE(tables.Cell(0, 24, 0), 176) << "the fault stored the map shifted";

  outcome.reset();
  map->SendToEcu([&](std::exception_ptr e) { outcome = e ? ExceptionMessage(e) : ""; });
  ASSERT_TRUE(ServeUntil(rig.dispatcher, [&] { return outcome.has_value(); }));
  EXPECT_EQ(*outcome, "");
  const auto& x = map->XAxis();
  for (std::size_t i = 0; i < x.size(); ++i) {
    EXPECT_EQ(tables.Cell(0, i, 0), x[i] <= 500 ? -34 : 176) << "row " << i;
  }
  EXPECT_TRUE(rig.C().Connected());
  rig.controller.reset();  // before the tables go
}

}  // namespace
}  // namespace ruz
