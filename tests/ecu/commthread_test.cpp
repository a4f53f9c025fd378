// ctest-labels: threaded
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <functional>
#include <string>
#include <thread>

#include "ecu/link/EcuCommThread.h"
#include "ecu/link/TController.h"
#include "sim/EcuRig.h"
#include "sim/SimEcuTables.h"

namespace ruz {
namespace {

using sim::SimEcu;
using Bytes = std::vector<std::uint8_t>;

struct Note {
  TEcuChanges changes;
  bool connected;
  std::int64_t atMs;
};

class Recorder : public IEcuListener {
 public:
  explicit Recorder(Clock& clock) : clock_(clock) {}
  void EcuChanged(TController& sender, TEcuChanges changes) override {
    notes.push_back({changes, sender.Connected(), clock_.nowMs()});
    if (hook) hook(sender, changes);
  }
  std::size_t Count(TEcuChanges bit) const {
    return static_cast<std::size_t>(std::count_if(
        notes.begin(), notes.end(), [bit](const Note& n) { return n.changes & bit; }));
  }
  std::vector<Note> notes;
  std::function<void(TController&, TEcuChanges)> hook;

 private:
  Clock& clock_;
};

struct Listening {
  explicit Listening(sim::EcuBench& b) : listener(b.clock) {}
  Recorder listener;
};

struct Rig : sim::EcuRig<Listening> {
  Rig() { controller->AddListener(&listener); }

  // Waits, serving nothing, until the thread's call that follows the
  // command code (the more-th of them) waits in the GUI queue. A count of
  // the commands taken after a connect would race the thread: its next
  // call may be waiting already.
  bool WaitForCallAfter(std::uint8_t code, std::size_t more = 0) {
    return sim::WaitFor([&] {
      const std::vector<sim::SimEcu::Command> log = ecu.Log();
      return ecu.CountOf(code) > more && log.back().Code == code && dispatcher.pendingCount() > 0;
    });
  }
};

// How a queued request ended, as its waiter heard it.
struct Outcome {
  int heard = 0;           // how often: once, whatever happened
  std::string error;       // empty: acknowledged
  std::size_t logged = 0;  // the ECU's commands of that code when it was heard
};

TCommDone Waiter(sim::EcuBench& rig, Outcome& o, std::uint8_t code) {
  return [&rig, &o, code](std::exception_ptr e) {
    EXPECT_TRUE(rig.dispatcher.isMainThread());
    ++o.heard;
    o.logged = rig.ecu.CountOf(code);
    if (!e) return;
    try {
      std::rethrow_exception(e);
    } catch (const std::exception& ex) {
      o.error = ex.what();
    }
  };
}

TEST(CommThread, IdentityLineDecidesIdentification) {
  struct Case {
    const char* line;
    bool accepted;
  };
  const Case cases[] = {{"QVIREN R3.02", true}, {"QVIREN", true},    {"QVIRENxyz", true},
                        {"QVIRE", false},       {"qviren x", false}, {"", false},
                        {"AQC2", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    Rig rig;
    rig.ecu.SetIdentity(c.line);
    rig.Start();
    if (c.accepted) {
      ASSERT_TRUE(rig.PumpUntil([&] { return rig.c().Connected(); }));
      EXPECT_EQ(rig.c().GetIdentityLine(), c.line);
      EXPECT_EQ(rig.ecu.CountOf(EcuCmd::Identify), 1u);
    } else {
      ASSERT_TRUE(rig.PumpUntil([&] { return rig.ecu.CountOf(EcuCmd::Identify) >= 3; }));
      EXPECT_FALSE(rig.c().Connected());
      EXPECT_EQ(rig.ecu.CountOf(EcuCmd::ReadMemory), 0u);
    }
  }
}

// A unit in its boot loader answers the identify request at once with its
// own line: the thread must not hammer it (and a core) back to back.
TEST(CommThread, QuickRejectedIdentityLinesArePacedByThePeriod) {
  Rig rig;
  rig.ecu.SetIdentity("AQC2");
  const std::int64_t start = rig.clock.nowMs();
  rig.Start();
  ASSERT_TRUE(rig.PumpUntil([&] { return rig.ecu.CountOf(EcuCmd::Identify) >= 6; }));
  EXPECT_GE(rig.clock.nowMs() - start, 5 * 200);
  EXPECT_FALSE(rig.c().Connected());
}

TEST(CommThread, WithoutDeviceOpensEvery500msAndSendsNothing) {
  struct Case {
    const char* implementor;
    std::string name;
    std::int32_t param;
  };
  const Case cases[] = {{"THIDComm", "USB", 0x04D80339}, {"TSCommThread", "/dev/ttyS3", 57600}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.implementor);
    Rig rig;
    rig.channel->SetImplementor(c.implementor);
    rig.channel->SetPortName("/dev/ttyS3");
    rig.channel->SetOpenFails(true);
    rig.Start();
    ASSERT_TRUE(rig.PumpUntil([&] { return rig.channel->OpenCalls().size() >= 4; }));
    const auto calls = rig.channel->OpenCalls();
    for (std::size_t i = 0; i < calls.size(); ++i) {
      EXPECT_EQ(calls[i].Name, c.name);
      EXPECT_EQ(calls[i].SubName, "");
      EXPECT_EQ(calls[i].Param, c.param);
      EXPECT_EQ(calls[i].BufferSize, 1024);
      if (i > 0) {
        EXPECT_EQ(calls[i].AtMs - calls[i - 1].AtMs, 500);
      }
    }
    EXPECT_TRUE(rig.channel->Written().empty());
    EXPECT_EQ(rig.listener.Count(ecConnection), 0u);
  }
}

TEST(CommThread, Model8PollCycleOnTheWire) {
  Rig rig;
  Bytes memory(64);
  for (std::size_t i = 0; i < memory.size(); ++i) memory[i] = static_cast<std::uint8_t>(i + 1);
  rig.ecu.SetMemory(0, memory);
  rig.ecu.SetInput(2, 0x0155);
  rig.ecu.SetInput(4, 0x03FF);
  ASSERT_TRUE(rig.Connect());
  ASSERT_TRUE(rig.PumpCycles(5));

  // From the first memory read on, the wire carries nothing but cycles.
  const auto log = rig.ecu.Log();
  auto first = std::find_if(log.begin(), log.end(),
                            [](const SimEcu::Command& c) { return c.Code == EcuCmd::ReadMemory; });
  ASSERT_NE(first, log.end());
  const std::size_t cycles = static_cast<std::size_t>(log.end() - first) / 3;
  ASSERT_GE(cycles, 5u);
  for (std::size_t k = 0; k < cycles; ++k) {
    const auto* c = &*(first + static_cast<std::ptrdiff_t>(3 * k));
    EXPECT_EQ(c[0].Code, EcuCmd::ReadMemory);
    EXPECT_EQ(c[0].Payload, (Bytes{0x00, 0x00, 0x22, 0x00}));
    EXPECT_EQ(c[1].Code, EcuCmd::ReadMemory);
    EXPECT_EQ(c[1].Payload, (Bytes{0x1C, 0x00, 0x04, 0x00}));
    EXPECT_EQ(c[2].Code, EcuCmd::ReadInputs);
    EXPECT_EQ(c[2].Payload, (Bytes{0x00, 0x05}));
  }

  const auto& image = rig.c().LiveImage();
  EXPECT_TRUE(std::equal(image.begin(), image.begin() + 34, memory.begin()));
  EXPECT_TRUE(std::equal(image.begin() + 34, image.begin() + 38, memory.begin() + 0x1C));
  EXPECT_TRUE(std::all_of(image.begin() + 38, image.end(), [](std::uint8_t b) { return b == 0; }));
  EXPECT_EQ(rig.c().LiveInputWord(2), 0x0155);
  EXPECT_EQ(rig.c().LiveInputWord(4), 0x03FF);

  // Five cycles a second, on a fixed schedule.
  std::vector<std::int64_t> times;
  for (const Note& n : rig.listener.notes) {
    if (n.changes & ecLiveData) times.push_back(n.atMs);
  }
  for (std::size_t i = 1; i < times.size(); ++i) EXPECT_EQ(times[i] - times[i - 1], 200);
  EXPECT_TRUE(rig.ecu.Violations().empty());
}

TEST(CommThread, OtherModelsReadRecordWordsAndTheImageInThreeChunks) {
  Rig rig;
  Bytes memory(418);
  for (std::size_t i = 0; i < memory.size(); ++i) memory[i] = static_cast<std::uint8_t>(i * 7 + 3);
  rig.ecu.SetMemory(0, memory);
  // The identity line always makes a model 8; the test turns controller
  // and ECU into a model 4 (words big-endian) once the configuration is read.
  rig.listener.hook = [&rig](TController& c, TEcuChanges ch) {
    if ((ch & ecConnection) && c.Connected() && c.GetModel() != 4) {
      c.SetModelNumber(4);
      c.SetModel();
      rig.ecu.SetModel(4);
    }
  };
  ASSERT_TRUE(rig.Connect());
  ASSERT_TRUE(rig.PumpCycles(3));

  const auto log = rig.ecu.Log();
  auto first = std::find_if(log.begin(), log.end(),
                            [](const SimEcu::Command& c) { return c.Code == EcuCmd::ReadMemory; });
  ASSERT_GE(log.end() - first, 15);
  const std::uint8_t inputs = static_cast<std::uint8_t>(rig.c().InputCount());
  EXPECT_EQ(inputs, 12);
  // Record B follows the sync mapper's first output, published by the GUI thread.
  const std::int32_t b = rig.c().PublishedSyncFirstOutput();
  ASSERT_GE(b, 0);
  const Bytes recordB{0x00, static_cast<std::uint8_t>(b * 16 + 36), 0x00, 0x02};
  const std::vector<Bytes> chunks = {
      {0x00, 0x00, 0x00, 0xC8}, {0x00, 0xC8, 0x00, 0xC8}, {0x01, 0x90, 0x00, 0x12}};
  for (std::size_t k = 0; k < 3; ++k) {
    const auto* c = &*(first + static_cast<std::ptrdiff_t>(5 * k));
    EXPECT_EQ(c[0].Payload, (Bytes{0x00, 0x00, 0x00, 0x22}));
    EXPECT_EQ(c[1].Payload, (Bytes{0x00, 0x2A, 0x00, 0x02}));  // record A = 0: 0*16+42
    EXPECT_EQ(c[2].Payload, recordB);
    EXPECT_EQ(c[3].Code, EcuCmd::ReadInputs);
    EXPECT_EQ(c[3].Payload, (Bytes{0x00, inputs}));
    EXPECT_EQ(c[4].Code, EcuCmd::ReadMemory);
    EXPECT_EQ(c[4].Payload, chunks[k]);
  }
  const auto& image = rig.c().LiveImage();
  EXPECT_TRUE(std::equal(image.begin(), image.end(), memory.begin()));
}

TEST(CommThread, LostConnectionEmptiesTheQueueAndIdentifiesAgain) {
  Rig rig;
  ASSERT_TRUE(rig.Connect());
  // The ECU stops answering the input read; a request queued during that
  // cycle must not survive the loss.
  bool queued = false;
  rig.ecu.SetHandler(EcuCmd::ReadInputs, 2, [&](SimEcu&, std::span<const std::uint8_t> p) {
    if (!queued) rig.thread().EnqueueCommand(EcuCmd::Run, {});
    queued = true;
    return Bytes(2u * p[1], 0);
  });
  rig.ecu.AddFault({EcuCmd::ReadInputs, SimEcu::FaultKind::NoEcho, -1, 0, true});
  std::size_t queuedAtLoss = 99;
  std::size_t identifies = 0;
  rig.listener.hook = [&](TController& c, TEcuChanges ch) {
    if ((ch & ecConnection) && !c.Connected()) {
      queuedAtLoss = c.CommThread()->QueueCount();
      identifies = rig.ecu.CountOf(EcuCmd::Identify);
    }
  };
  ASSERT_TRUE(rig.PumpUntil([&] { return queuedAtLoss != 99; }));
  EXPECT_EQ(queuedAtLoss, 0u);

  ASSERT_TRUE(rig.PumpUntil([&] { return rig.c().Connected(); }));
  EXPECT_EQ(rig.ecu.CountOf(EcuCmd::Identify), identifies + 1);
  ASSERT_TRUE(rig.PumpCycles(2));
  EXPECT_EQ(rig.ecu.CountOf(EcuCmd::Run), 0u);
  EXPECT_EQ(rig.channel->TimeOutCount(), 1);
}

TEST(CommThread, UnpluggedDeviceIsALostConnectionAndReopensWhenBack) {
  Rig rig;
  ASSERT_TRUE(rig.Connect());
  rig.channel->Unplug();
  ASSERT_TRUE(rig.PumpUntil([&] { return !rig.c().Connected(); }));
  const std::size_t opens = rig.channel->OpenCalls().size();
  ASSERT_TRUE(rig.PumpUntil([&] { return rig.channel->OpenCalls().size() >= opens + 2; }));
  rig.channel->Plug();
  ASSERT_TRUE(rig.PumpUntil([&] { return rig.c().Connected(); }));
  ASSERT_TRUE(rig.PumpCycles(1));
}

TEST(CommThread, PauseTwiceResumeOnceStaysPaused) {
  Rig rig;
  ASSERT_TRUE(rig.Connect());
  rig.c().PauseComm();
  rig.c().PauseComm();
  EXPECT_TRUE(rig.thread().Idle());
  rig.c().ResumeComm();
  ASSERT_TRUE(rig.PumpUntilParked());
  const std::size_t commands = rig.ecu.Log().size();
  // Parked on its event: nothing moves however long the GUI runs.
  for (int i = 0; i < 20; ++i) rig.dispatcher.processPending();
  EXPECT_TRUE(rig.thread().Waiting());
  EXPECT_EQ(rig.ecu.Log().size(), commands);

  rig.c().ResumeComm();
  ASSERT_TRUE(rig.PumpCycles(2));
  EXPECT_GT(rig.ecu.Log().size(), commands);
}

TEST(CommThread, PauseFromInsideTheConnectionNotificationDoesNotDeadlock) {
  Rig rig;
  Bytes diag;
  rig.listener.hook = [&](TController& c, TEcuChanges ch) {
    if (!(ch & ecConnection) || !c.Connected()) return;
    TCommPause pause(c);
    c.SendDirect(EcuCmd::Diagnostics);
    diag.resize(12);
    c.GetChannel()->CommRead(diag);
  };
  ASSERT_TRUE(rig.Connect());
  ASSERT_TRUE(rig.PumpCycles(2));
  EXPECT_EQ(rig.ecu.CountOf(EcuCmd::Diagnostics), 1u);
  EXPECT_EQ(diag, (Bytes{0x03, 0x00, 0x00, 0x01, 0x20, 0x00, 0x2C, 0x1A, 0x00, 0x00, 0x00, 0x00}));
  EXPECT_TRUE(rig.ecu.Violations().empty());
}

// The thread goes idle before it posts a synchronous call, so a pause can
// return while that call still waits in the GUI's queue. Run later by the
// paused GUI's own loop, it must not exchange on the channel that the GUI now
// holds: the configuration read is dropped and the thread identifies again
// once resumed; a live-data call is dropped too.
TEST(CommThread, CallsQueuedBeforeAPauseDoNothingWhilePaused) {
  for (const bool polling : {false, true}) {
    SCOPED_TRACE(polling ? "live-data call" : "configuration read");
    Rig rig;
    const std::uint8_t last = polling ? EcuCmd::ReadInputs : EcuCmd::Identify;
    std::size_t before = 0;
    if (polling) {
      // No count taken here: the next cycle may already be waiting.
      ASSERT_TRUE(rig.Connect());
    } else {
      // Refused until the GUI thread stops serving the dispatcher.
      rig.ecu.SetIdentity("AQC2");
      rig.Start();
      ASSERT_TRUE(rig.PumpUntil([&] { return rig.ecu.CountOf(EcuCmd::Identify) > 0; }));
      before = rig.ecu.CountOf(last);
      rig.ecu.SetIdentity("QVIREN R3.02");
    }
    // Held until the thread's next call waits in the queue.
    ASSERT_TRUE(rig.WaitForCallAfter(last, before));
    const std::size_t liveNotes = rig.listener.Count(ecLiveData);
    const std::size_t commands = rig.ecu.Log().size();

    rig.c().PauseComm();
    ASSERT_TRUE(rig.PumpUntilParked());
    // The GUI thread's own exchange meets nothing else on the wire.
    rig.c().SendPacketDirect(EcuCmd::Stop, {});
    for (int i = 0; i < 20; ++i) rig.dispatcher.processPending();
    EXPECT_EQ(rig.ecu.Log().size(), commands + 1);
    EXPECT_EQ(rig.ecu.CountOf(EcuCmd::ReadConfig), polling ? 1u : 0u);
    EXPECT_EQ(rig.listener.Count(ecLiveData), liveNotes);
    EXPECT_EQ(rig.c().Connected(), polling);

    const std::size_t identifies = rig.ecu.CountOf(EcuCmd::Identify);
    rig.c().ResumeComm();
    ASSERT_TRUE(rig.PumpCycles(2));
    EXPECT_TRUE(rig.c().Connected());
    EXPECT_EQ(rig.ecu.CountOf(EcuCmd::Identify), identifies + (polling ? 0u : 1u));
    EXPECT_TRUE(rig.ecu.Violations().empty());
  }
}

TEST(CommThread, DirectExchangesNeverInterleaveWithPolling) {
  Rig rig;
  ASSERT_TRUE(rig.Connect());
  rig.ecu.SetMemory(0x100, Bytes{0xDE, 0xAD});
  for (int i = 0; i < 40; ++i) {
    {
      TCommPause pause(rig.c());
      rig.c().CommandStream().WriteWord(0x100);
      rig.c().CommandStream().WriteWord(2);
      rig.c().SendCommand(EcuCmd::ReadMemory);
      Bytes reply(2);
      rig.c().GetChannel()->CommRead(reply);
      ASSERT_EQ(reply, (Bytes{0xDE, 0xAD}));
    }
    rig.dispatcher.processPending();
    std::this_thread::sleep_for(std::chrono::microseconds(300));
  }
  ASSERT_TRUE(rig.PumpCycles(2));
  EXPECT_TRUE(rig.c().Connected());
  EXPECT_TRUE(rig.ecu.Violations().empty());
  EXPECT_EQ(rig.channel->TimeOutCount(), 0);
}

TEST(CommThread, PauseInsideTheOpenNotificationKeepsTheChannelForTheGui) {
  Rig rig;
  bool paused = false;
  rig.listener.hook = [&](TController& c, TEcuChanges ch) {
    if ((ch & ecConnection) && !paused) {
      paused = true;
      c.PauseComm();  // the firmware window would now run its own loop
    }
  };
  rig.Start();
  ASSERT_TRUE(rig.PumpUntil([&] { return paused; }));
  ASSERT_TRUE(rig.PumpUntilParked());
  EXPECT_EQ(rig.ecu.CountOf(EcuCmd::Identify), 0u);
  rig.c().SendPacketDirect(EcuCmd::Stop, {});
  rig.c().ResumeComm();
  ASSERT_TRUE(rig.PumpUntil([&] { return rig.c().Connected(); }));
  EXPECT_TRUE(rig.ecu.Violations().empty());
}

TEST(CommThread, StoppingWhileTheThreadSitsInASynchronousCallReturns) {
  for (bool destroy : {false, true}) {
    SCOPED_TRACE(destroy ? "destroy" : "SetChannel(nullptr)");
    Rig rig;
    ASSERT_TRUE(rig.Connect());
    // Let the thread block in its next live-data call.
    ASSERT_TRUE(rig.WaitForCallAfter(EcuCmd::ReadInputs));
    const std::size_t liveNotes = rig.listener.Count(ecLiveData);
    std::atomic<bool> returned{false};
    std::thread watchdog([&] {
      for (int i = 0; i < 20000 && !returned; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      if (!returned) {
        ADD_FAILURE() << "stopping the thread hangs";
        std::abort();
      }
    });
    if (destroy) {
      rig.controller.reset();
    } else {
      rig.c().SetChannel(nullptr);
      EXPECT_EQ(rig.c().CommThread(), nullptr);
    }
    returned = true;
    watchdog.join();
    // The call that was waiting did nothing once the thread was terminated.
    EXPECT_EQ(rig.listener.Count(ecLiveData), liveNotes);
  }
}

TEST(CommThread, FailedQueuedRequestIsShownAndPollingGoesOn) {
  Rig rig;
  ASSERT_TRUE(rig.Connect());
  rig.ecu.AddFault({EcuCmd::Stop, SimEcu::FaultKind::NoEcho, -1, 0, true});
  {
    TCommPause pause(rig.c());
    rig.c().QueueCommand(EcuCmd::Stop, {});
    rig.c().QueueCommand(EcuCmd::Stop, {});
  }
  ASSERT_TRUE(rig.PumpUntil([&] { return !rig.shown.empty(); }));
  EXPECT_EQ(rig.shown, std::vector<std::string>{"Time out on USB"});
  ASSERT_TRUE(rig.PumpCycles(2));
  EXPECT_TRUE(rig.c().Connected());
  // The failure emptied the queue: the second stop went with it.
  EXPECT_EQ(rig.ecu.CountOf(EcuCmd::Stop), 1u);
  EXPECT_EQ(rig.thread().QueueCount(), 0u);
}

// Whoever waits for a queued request hears how it ended, on the GUI thread:
// acknowledged once the ECU echoed it, failed with the error, or dropped with
// the request before it (the failure shown once), or lost with the connection
// (shown, as a lost write must be).
TEST(CommThread, AWaiterHearsHowItsQueuedRequestEnded) {
  {
    SCOPED_TRACE("acknowledged");
    Rig rig;
    ASSERT_TRUE(rig.Connect());
    Outcome run;
    rig.thread().EnqueueCommand(EcuCmd::Run, {}, 0, Waiter(rig, run, EcuCmd::Run));
    ASSERT_TRUE(rig.PumpUntil([&] { return run.heard > 0; }));
    EXPECT_EQ(run.error, "");
    EXPECT_EQ(run.logged, 1u);
    EXPECT_TRUE(rig.shown.empty());
  }
  {
    SCOPED_TRACE("failed, and the one behind it dropped");
    Rig rig;
    ASSERT_TRUE(rig.Connect());
    rig.ecu.AddFault({EcuCmd::Stop, SimEcu::FaultKind::NoEcho, -1, 0, true});
    Outcome stop, run;
    {
      TCommPause pause(rig.c());
      rig.thread().EnqueueCommand(EcuCmd::Stop, {}, 0, Waiter(rig, stop, EcuCmd::Stop));
      rig.thread().EnqueueCommand(EcuCmd::Run, {}, 0, Waiter(rig, run, EcuCmd::Run));
    }
    ASSERT_TRUE(rig.PumpUntil([&] { return stop.heard > 0 && run.heard > 0; }));
    EXPECT_EQ(stop.error, "Time out on USB");
    EXPECT_EQ(run.error, "Time out on USB");
    EXPECT_EQ(rig.ecu.CountOf(EcuCmd::Run), 0u);
    EXPECT_EQ(rig.shown, std::vector<std::string>{"Time out on USB"});
  }
  {
    SCOPED_TRACE("lost with the connection");
    Rig rig;
    ASSERT_TRUE(rig.Connect());
    Outcome run;
    bool queued = false;
    rig.ecu.SetHandler(EcuCmd::ReadInputs, 2, [&](SimEcu&, std::span<const std::uint8_t> p) {
      // Queued during the cycle that is lost.
      if (!queued) rig.thread().EnqueueCommand(EcuCmd::Run, {}, 0, Waiter(rig, run, EcuCmd::Run));
      queued = true;
      return Bytes(2u * p[1], 0);
    });
    rig.ecu.AddFault({EcuCmd::ReadInputs, SimEcu::FaultKind::NoEcho, -1, 0, true});
    ASSERT_TRUE(rig.PumpUntil([&] { return run.heard > 0; }));
    EXPECT_EQ(run.error, "Time out on USB");
    EXPECT_EQ(rig.shown, std::vector<std::string>{"Time out on USB"});
    ASSERT_TRUE(rig.PumpUntil([&] { return rig.c().Connected(); }));
    ASSERT_TRUE(rig.PumpCycles(1));
    EXPECT_EQ(rig.ecu.CountOf(EcuCmd::Run), 0u);
  }
}

// Requests still queued when the channel is replaced are lost, and whoever
// waits for them hears so once, and the user too, as of any lost write; the
// new channel never gets them. The thread sits in a synchronous call
// meanwhile, so the GUI thread must serve it.
TEST(CommThread, RequestsStillQueuedWhenTheChannelIsReplacedSettleOnceAsLost) {
  for (const bool another : {true, false}) {
    SCOPED_TRACE(another);
    Rig rig;
    ASSERT_TRUE(rig.Connect());
    ASSERT_TRUE(rig.WaitForCallAfter(EcuCmd::ReadInputs));
    Outcome cells, run;
    rig.c().CommandStream().Write(Bytes{0, 0, 1, 0, 0, 0x11, 0x12});
    rig.c().SendCommand(EcuCmd::WriteCells, 0, Waiter(rig, cells, EcuCmd::WriteCells));
    rig.thread().EnqueueCommand(EcuCmd::Run, {}, 0, Waiter(rig, run, EcuCmd::Run));
    ASSERT_EQ(rig.thread().QueueCount(), 2u);

    rig.c().SetChannel(another ? std::make_shared<sim::SimChannel>(rig.ecu, rig.clock) : nullptr);
    rig.dispatcher.processPending();
    EXPECT_EQ(cells.heard, 1);
    EXPECT_EQ(run.heard, 1);
    EXPECT_EQ(cells.error, "No device connected");
    EXPECT_EQ(run.error, "No device connected");
    EXPECT_EQ(rig.shown, std::vector<std::string>{"No device connected"});
    if (another) {
      ASSERT_TRUE(rig.PumpUntil([&] { return rig.c().Connected(); }));
      ASSERT_TRUE(rig.PumpCycles(2));
      EXPECT_EQ(cells.heard + run.heard, 2);
      EXPECT_EQ(rig.shown.size(), 1u);
    }
    EXPECT_EQ(rig.ecu.CountOf(EcuCmd::WriteCells), 0u);
    EXPECT_EQ(rig.ecu.CountOf(EcuCmd::Run), 0u);
    EXPECT_TRUE(rig.ecu.Violations().empty());
  }
}

// The program closing (its step before the controller goes) must not lose
// what the user wrote just before: what is still queued goes to the connected ECU, in
// order, each waiter hearing once (nobody when the dispatcher has already
// stopped). The first write that fails drops the rest with its error; with
// no ECU connected nothing is sent. Nobody is shown anything: the windows
// are gone.
TEST(CommThread, RequestsStillQueuedWhenTheControllerGoesReachTheConnectedEcu) {
  struct WithTables {
    explicit WithTables(sim::EcuBench& b) : tables(b.ecu) {
      tables.SetTable(0, sim::SimEcuTables::Default25x1(0));
    }
    sim::SimEcuTables tables;
  };
  enum class End { Connected, DispatcherStopped, FirstWriteFails, NotConnected };
  enum class Table { Written, Stored, Unchecked };
  const struct {
    End end;
    Table table;        // slot 0 afterwards
    std::size_t runs;   // run commands the ECU got
    int heard;          // by each waiter
    const char* error;  // what each waiter heard; empty: acknowledged
  } cases[] = {
      {End::Connected, Table::Written, 1, 1, ""},
      {End::DispatcherStopped, Table::Written, 1, 0, ""},
      // Without its echo the cell write still took effect: not checked.
      {End::FirstWriteFails, Table::Unchecked, 0, 1, "Time out on USB"},
      {End::NotConnected, Table::Stored, 0, 1, "No device connected"},
  };
  for (const auto& k : cases) {
    const End end = k.end;
    SCOPED_TRACE(static_cast<int>(end));
    sim::EcuRig<WithTables> rig;
    // The thread waits for the GUI thread in a synchronous call, off the
    // channel: to open it when not connected (never served), else with the
    // live data.
    if (end == End::NotConnected) {
      rig.Start();
    } else {
      ASSERT_TRUE(rig.Connect());
    }
    ASSERT_TRUE(sim::WaitFor([&] { return rig.dispatcher.pendingCount() > 0; }));
    if (end == End::FirstWriteFails)
      rig.ecu.AddFault({EcuCmd::WriteCells, SimEcu::FaultKind::NoEcho, -1, 0, true});
    const std::vector<std::uint8_t> stored = rig.tables.Table(0);
    // Rows 2 and 3 of slot 0, one 16-bit cell each.
    const Bytes cellsPayload{0, 2, 3, 0, 0, 0x11, 0x01, 0x22, 0x02};
    Outcome cells, run;
    rig.thread().EnqueueCommand(EcuCmd::WriteCells, cellsPayload, 0,
                                Waiter(rig, cells, EcuCmd::WriteCells));
    rig.thread().EnqueueCommand(EcuCmd::Run, {}, 0, Waiter(rig, run, EcuCmd::Run));
    ASSERT_EQ(rig.thread().QueueCount(), 2u);

    if (end == End::DispatcherStopped) rig.dispatcher.shutdown();
    rig.c().SendQueuedAndStop({});
    rig.controller.reset();
    rig.dispatcher.processPending();

    std::vector<std::uint8_t> written = stored;
    std::copy(cellsPayload.begin() + 5, cellsPayload.end(), written.begin() + 8 + 2 * 2);
    if (k.table != Table::Unchecked) {
      EXPECT_EQ(rig.tables.Table(0), k.table == Table::Written ? written : stored);
    }
    EXPECT_EQ(rig.ecu.CountOf(EcuCmd::Run), k.runs);
    EXPECT_EQ(cells.heard, k.heard);
    EXPECT_EQ(run.heard, k.heard);
    EXPECT_EQ(cells.error, k.error);
    EXPECT_EQ(run.error, k.error);
    if (k.heard && k.runs) {
      // Each heard once it was on the wire.
      EXPECT_EQ(cells.logged, 1u);
      EXPECT_EQ(run.logged, 1u);
    }
    EXPECT_TRUE(rig.shown.empty());
    EXPECT_TRUE(rig.tables.Errors().empty());
    EXPECT_TRUE(rig.ecu.Violations().empty());
  }
}

// A stop that comes while a backlog drains lets the request on the wire
// finish and settle as it ends, and sends nothing after it.
TEST(CommThread, StopDuringADrainSendsNoMoreAndDropsTheRest) {
  Rig rig;
  ASSERT_TRUE(rig.Connect());
  TEcuCommThread* thread = &rig.thread();
  rig.ecu.SetHandler(EcuCmd::Run, 0, [thread](SimEcu&, std::span<const std::uint8_t>) {
    thread->Terminate();  // as Stop does first, from the GUI thread
    return Bytes{};
  });
  ASSERT_TRUE(rig.WaitForCallAfter(EcuCmd::ReadInputs));
  Outcome run, stop;
  rig.thread().EnqueueCommand(EcuCmd::Run, {}, 0, Waiter(rig, run, EcuCmd::Run));
  rig.thread().EnqueueCommand(EcuCmd::Stop, {}, 0, Waiter(rig, stop, EcuCmd::Stop));
  ASSERT_TRUE(rig.PumpUntil([&] { return rig.thread().Ended(); }));
  rig.c().SetChannel(nullptr);
  rig.dispatcher.processPending();
  EXPECT_EQ(run.heard, 1);
  EXPECT_EQ(run.error, "");
  EXPECT_EQ(run.logged, 1u);
  EXPECT_EQ(stop.heard, 1);
  EXPECT_EQ(stop.error, "No device connected");
  EXPECT_EQ(rig.ecu.CountOf(EcuCmd::Stop), 0u);
  EXPECT_EQ(rig.shown, std::vector<std::string>{"No device connected"});
}

// A request queued while no ECU answers was meant for none: it must not reach
// the unit that is identified next (maybe another one), whose settings the
// program has not even read yet. What a window queues once it hears of the
// new connection goes out.
TEST(CommThread, RequestsQueuedWhileNoEcuAnswersAreNotSentToTheNextOne) {
  Rig rig;
  ASSERT_TRUE(rig.Connect());
  rig.ecu.SetSilent(true);
  ASSERT_TRUE(rig.PumpUntil([&] { return !rig.c().Connected(); }));
  // Identifying: the silent unit lets the requests time out.
  const std::int32_t timeOuts = rig.channel->TimeOutCount();
  ASSERT_TRUE(rig.PumpUntil([&] { return rig.channel->TimeOutCount() > timeOuts; }));
  rig.c().QueueCommand(EcuCmd::Stop, {});
  rig.c().CommandStream().Write(Bytes{0, 0, 1, 0, 0, 0x11, 0x12});
  rig.c().SendCommand(EcuCmd::WriteCells);
  ASSERT_EQ(rig.thread().QueueCount(), 2u);

  rig.listener.hook = [&](TController& c, TEcuChanges changes) {
    if ((changes & ecConnection) && c.Connected()) c.QueueCommand(EcuCmd::Run, {});
  };
  rig.ecu.SetSilent(false);
  ASSERT_TRUE(rig.PumpUntil([&] { return rig.c().Connected(); }));
  ASSERT_TRUE(rig.PumpCycles(2));
  EXPECT_EQ(rig.ecu.CountOf(EcuCmd::Stop), 0u);
  EXPECT_EQ(rig.ecu.CountOf(EcuCmd::WriteCells), 0u);
  EXPECT_EQ(rig.ecu.CountOf(EcuCmd::Run), 1u);
  EXPECT_TRUE(rig.shown.empty());
}

TEST(CommThread, CellWriteQueuedWhileTheHeadIsInFlightIsNotLost) {
  Rig rig;
  const Bytes first{0, 0, 1, 0, 0, 0x11, 0x12};
  const Bytes second{0, 0, 1, 0, 0, 0x21, 0x22};
  // Counted here: the handler holds the ECU's lock while it waits for the
  // GUI thread, so the GUI thread must not ask the ECU meanwhile.
  std::atomic<int> cellWrites{0};
  rig.ecu.SetHandler(EcuCmd::WriteCells, 7, [&](SimEcu&, std::span<const std::uint8_t>) {
    if (++cellWrites == 1) {
      // The GUI thread queues the same cells again while the first write is
      // on the wire.
      rig.dispatcher.invokeSync([&] {
        rig.c().CommandStream().Write(second);
        rig.c().SendCommand(EcuCmd::WriteCells);
      });
    }
    return Bytes{};
  });
  ASSERT_TRUE(rig.Connect());
  rig.c().CommandStream().Write(first);
  rig.c().SendCommand(EcuCmd::WriteCells);
  ASSERT_TRUE(rig.PumpUntil([&] { return cellWrites == 2; }));
  std::vector<Bytes> written;
  for (const auto& c : rig.ecu.Log()) {
    if (c.Code == EcuCmd::WriteCells) written.push_back(c.Payload);
  }
  EXPECT_EQ(written, (std::vector<Bytes>{first, second}));
}

TEST(CommThread, QueueCommandQueuesWhilePausedSendCommandSendsAtOnce) {
  Rig rig;
  ASSERT_TRUE(rig.Connect());
  rig.c().PauseComm();
  rig.c().QueueCommand(EcuCmd::Pulse, Bytes{0, 1, 0});
  EXPECT_EQ(rig.thread().QueueCount(), 1u);
  EXPECT_EQ(rig.ecu.CountOf(EcuCmd::Pulse), 0u);
  rig.c().SendCommand(EcuCmd::Run);
  EXPECT_EQ(rig.ecu.CountOf(EcuCmd::Run), 1u);
  rig.c().ResumeComm();
  ASSERT_TRUE(rig.PumpUntil([&] { return rig.ecu.CountOf(EcuCmd::Pulse) == 1; }));
  EXPECT_TRUE(rig.ecu.Violations().empty());
}

TEST(CommThread, StopEngineOnlyWhileTheEngineTurns) {
  Rig rig;
  ASSERT_TRUE(rig.Connect());
  rig.c().StopEngine();
  rig.c().RunEngine();
  EXPECT_EQ(rig.thread().QueueCount(), 0u);
  ASSERT_TRUE(rig.PumpCycles(2));
  EXPECT_EQ(rig.ecu.CountOf(EcuCmd::Stop), 0u);

  rig.ecu.SetRunState(4);
  ASSERT_TRUE(rig.PumpUntil([&] { return rig.c().GetChannelValue(chState) == 4; }));
  rig.c().StopEngine();
  EXPECT_EQ(rig.thread().PauseCount(), 0);
  ASSERT_TRUE(rig.PumpCycles(2));
  EXPECT_EQ(rig.ecu.CountOf(EcuCmd::Stop), 1u);
}

// An edit refused while the engine runs must not leave its bits behind: the
// next live-data update would retry the write, fail inside the cycle and
// break the connection.
TEST(CommThread, RefusedParameterWriteKeepsTheConnection) {
  Rig rig;
  ASSERT_TRUE(rig.Connect());
  rig.c().ReadParamWords();
  rig.ecu.SetRunState(4);
  ASSERT_TRUE(rig.PumpUntil([&] { return rig.c().GetChannelValue(chState) == 4; }));
  const std::size_t connectionNotes = rig.listener.Count(ecConnection);
  try {
    rig.c().SetSyncOffset(0.3f);
    FAIL() << "the write must be refused";
  } catch (const Exception& e) {
    EXPECT_STREQ(e.what(), "No change allowed while engine is running");
  }
  EXPECT_EQ(rig.c().Changes(), 0);
  ASSERT_TRUE(rig.PumpCycles(3));
  EXPECT_TRUE(rig.c().Connected());
  EXPECT_EQ(rig.listener.Count(ecConnection), connectionNotes);
  EXPECT_EQ(rig.ecu.CountOf(EcuCmd::WriteParams), 0u);
}

TEST(CommThread, ListenerFailingOnTheOpenNotificationIsShownAndTheThreadGoesOn) {
  Rig rig;
  bool raised = false;
  rig.listener.hook = [&](TController& c, TEcuChanges ch) {
    if ((ch & ecConnection) && !c.Connected() && !raised) {
      raised = true;
      throw Exception("window failed");
    }
  };
  ASSERT_TRUE(rig.Connect());
  EXPECT_EQ(rig.shown, std::vector<std::string>{"window failed"});
}

TEST(CommThread, ChannelAndMonitoringStartTheThread) {
  Rig rig;
  rig.c().SetMonitoring(true);  // no channel yet: only the flag
  EXPECT_EQ(rig.c().CommThread(), nullptr);
  rig.c().SetChannel(rig.channel);
  TEcuCommThread* first = rig.c().CommThread();
  ASSERT_NE(first, nullptr);
  rig.c().SetChannel(rig.channel);  // the same channel: nothing happens
  EXPECT_EQ(rig.c().CommThread(), first);
  ASSERT_TRUE(rig.PumpUntil([&] { return rig.c().Connected(); }));
  rig.c().SetChannel(nullptr);
  EXPECT_EQ(rig.c().CommThread(), nullptr);
  EXPECT_EQ(rig.c().GetChannel(), nullptr);
}

TEST(CommThread, WithMonitoringOffALostConnectionLeavesTheThreadPaused) {
  Rig rig;
  ASSERT_TRUE(rig.Connect());
  rig.c().SetMonitoring(false);  // stops nothing at once
  ASSERT_TRUE(rig.PumpCycles(1));
  rig.ecu.AddFault({EcuCmd::ReadMemory, SimEcu::FaultKind::NoReply, -1, 0, true});
  ASSERT_TRUE(rig.PumpUntil([&] { return !rig.c().Connected(); }));
  ASSERT_TRUE(rig.PumpUntilParked());
  EXPECT_TRUE(rig.thread().IsPaused());
  const std::size_t identifies = rig.ecu.CountOf(EcuCmd::Identify);
  rig.c().SetMonitoring(true);
  ASSERT_TRUE(rig.PumpUntil([&] { return rig.c().Connected(); }));
  EXPECT_EQ(rig.ecu.CountOf(EcuCmd::Identify), identifies + 1);
}

// A reply of known length has 350 ms after a grace of a fifth of a
// millisecond per byte (34 bytes: 6 ms, so 356 ms in all); a later one ends
// the cycle as a lost connection, and the thread identifies the ECU again.
// A reply must be complete 350 ms after the request, plus a fifth of a
// millisecond per byte for replies longer than 4 bytes: 356 ms for the
// cycle's 34-byte memory read, 350 ms for its 4-byte one.
TEST(CommThread, LateReplyTimesOutTheCycle) {
  struct Case {
    std::size_t read;  // of the cycle's two memory reads
    std::int32_t lateMs;
    bool lost;
  };
  for (const Case c : {Case{0, 356, false}, Case{0, 358, true}, Case{0, 400, true},
                       Case{1, 350, false}, Case{1, 352, true}}) {
    SCOPED_TRACE(std::to_string(c.read) + ": " + std::to_string(c.lateMs));
    Rig rig;
    ASSERT_TRUE(rig.Connect());
    const std::size_t notices = rig.listener.Count(ecConnection);
    {
      // Between cycles: the next one's reads are the next two occurrences.
      TCommPause pause(rig.c());
      const auto next = static_cast<std::int32_t>(rig.ecu.CountOf(EcuCmd::ReadMemory) + c.read);
      rig.ecu.AddFault({EcuCmd::ReadMemory, SimEcu::FaultKind::LateReply, next, c.lateMs, true});
    }
    const std::size_t identifies = rig.ecu.CountOf(EcuCmd::Identify);
    ASSERT_TRUE(rig.PumpCycles(2));
    EXPECT_EQ(rig.listener.Count(ecConnection) > notices, c.lost);
    EXPECT_EQ(rig.ecu.CountOf(EcuCmd::Identify) > identifies, c.lost);
    EXPECT_TRUE(rig.c().Connected());
  }
}

TEST(CommThread, ShortReplyTimesOutTheCycle) {
  Rig rig;
  ASSERT_TRUE(rig.Connect());
  rig.ecu.AddFault({EcuCmd::ReadInputs, SimEcu::FaultKind::ShortReply, -1, 3, true});
  ASSERT_TRUE(rig.PumpUntil([&] { return !rig.c().Connected(); }));
  ASSERT_TRUE(rig.PumpUntil([&] { return rig.c().Connected(); }));
}

}  // namespace
}  // namespace ruz
