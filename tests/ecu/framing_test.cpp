// ctest-labels: threaded
#include <gtest/gtest.h>

#include <thread>

#include "base/Clock.h"
#include "base/Dispatcher.h"
#include "ecu/link/EcuCommand.h"
#include "ecu/link/TController.h"
#include "sim/SimChannel.h"
#include "sim/SimEcu.h"

namespace ruz {
namespace {

using sim::SimChannel;
using sim::SimEcu;
using Bytes = std::vector<std::uint8_t>;

// Each test that uses this code first registers a handler for it with SetHandler, giving the
// payload length the simulated ECU expects.
constexpr std::uint8_t kTestCode = 0x40;

// n distinct bytes starting at 0x80, e.g. n = 3 gives 80 81 82, so misplaced or dropped bytes show
// up in comparisons; values wrap past 0xFF once n exceeds 128.
Bytes Counting(std::size_t n) {
  Bytes b(n);
  for (std::size_t i = 0; i < n; ++i) b[i] = static_cast<std::uint8_t>(0x80 + i);
  return b;
}

// Members are built in declaration order, so the clock exists before the ECU and the channel that
// use it; the channel is opened at once so tests can send immediately.
struct Wire {
  FakeClock clock;
  SimEcu ecu{&clock};
  SimChannel channel{ecu, clock};
  Wire() { channel.Open(); }
};

TEST(Framing, PayloadGoesOutInPiecesOfEightEachEchoed) {
  struct Case {
    std::size_t length;
    std::vector<std::size_t> pieces;  // sizes of the writes after the command byte
  };
  // The command byte goes out alone, then the payload in writes of at most eight bytes: 9 bytes go
  // as 8 and 1, 20 bytes as 8, 8 and 4, and an empty payload sends only the command byte.
  const Case cases[] = {{0, {}}, {1, {1}}, {8, {8}}, {9, {8, 1}}, {20, {8, 8, 4}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.length);
    Wire w;
    w.ecu.SetHandler(kTestCode, c.length,
                     [](SimEcu&, std::span<const std::uint8_t>) { return Bytes{}; });
    const Bytes payload = Counting(c.length);
    SendFramed(w.channel, kTestCode, payload);

    const auto writes = w.channel.Writes();
    ASSERT_EQ(writes.size(), 1 + c.pieces.size());
    EXPECT_EQ(writes[0].Bytes, Bytes{kTestCode});
    Bytes sent;
    for (std::size_t i = 0; i < c.pieces.size(); ++i) {
      EXPECT_EQ(writes[i + 1].Bytes.size(), c.pieces[i]);
      sent.insert(sent.end(), writes[i + 1].Bytes.begin(), writes[i + 1].Bytes.end());
    }
    for (const auto& wr : writes) EXPECT_FALSE(wr.Flush);
    EXPECT_EQ(sent, payload);
    // One echo per piece but at least one: length 0 gives 1, 9 gives (9+7)/8 = 2, 20 gives 27/8 =
    // 3.
    EXPECT_EQ(EchoCount(c.length), std::max<std::size_t>(1, (c.length + 7) / 8));
    // Exactly the echoes were taken: nothing is left over, nothing was missing.
    EXPECT_EQ(w.channel.CommAvailable(), 0);
    EXPECT_EQ(w.channel.TimeOutCount(), 0);
    // The ECU logged exactly one command, with the payload reassembled whole from its pieces.
    ASSERT_EQ(w.ecu.Log().size(), 1u);
    EXPECT_EQ(w.ecu.Log()[0].Payload, payload);
  }
}

TEST(Framing, NextPieceWaitsForTheEcho) {
  Wire w;
  w.ecu.SetHandler(kTestCode, 20, [](SimEcu&, std::span<const std::uint8_t>) { return Bytes{}; });
  // No echo comes after the first piece, so SendFramed raises the USB time-out without sending the
  // remaining twelve bytes.
  w.ecu.AddFault({kTestCode, SimEcu::FaultKind::NoEcho});
  const Bytes payload = Counting(20);
  try {
    SendFramed(w.channel, kTestCode, payload);
    FAIL() << "no time-out";
  } catch (const ETimeOutError& e) {
    EXPECT_STREQ(e.what(), "Time out on USB");
  }
  Bytes expected{kTestCode};
  expected.insert(expected.end(), payload.begin(), payload.begin() + 8);
  EXPECT_EQ(w.channel.Written(), expected);
}

TEST(Framing, StrayBytesAreNeitherEchoNorReply) {
  Wire w;
  const Bytes memory{1, 2, 3, 4};
  w.ecu.SetMemory(0x10, memory);
  // The ECU adds stray bytes to its ReadMemory exchange; SendFramed must pass over them and still
  // leave exactly the four memory bytes to be read.
  w.ecu.AddFault({EcuCmd::ReadMemory, SimEcu::FaultKind::StrayBytes, -1, 2});
  // A stale byte equal to the command code waits before the request.
  w.channel.InjectInput(Bytes{EcuCmd::ReadMemory, 0x77});
  SendFramed(w.channel, EcuCmd::ReadMemory, Bytes{0x10, 0x00, 0x04, 0x00});
  Bytes reply(4);
  w.channel.CommRead(reply);
  EXPECT_EQ(reply, memory);
  // Nothing is left unread, so the stale and stray bytes were used up as neither echo nor reply.
  EXPECT_EQ(w.channel.CommAvailable(), 0);
}

TEST(Framing, StaleEchoBeforeTheRequestIsNotTakenForTheEcho) {
  Wire w;
  w.ecu.AddFault({EcuCmd::Run, SimEcu::FaultKind::NoEcho});
  // A stale copy of the Run code waits in the input while the real echo is withheld; the test
  // requires a time-out, so that byte must not count as the echo.
  w.channel.InjectInput(Bytes{EcuCmd::Run});
  EXPECT_THROW(SendFramed(w.channel, EcuCmd::Run, {}), ETimeOutError);
}

TEST(Framing, MissingOrWrongEchoTimesOut) {
  // A missing echo, a wrong echo and an ignored command all end in the same time-out.
  for (auto kind :
       {SimEcu::FaultKind::NoEcho, SimEcu::FaultKind::WrongEcho, SimEcu::FaultKind::Ignore}) {
    Wire w;
    w.ecu.AddFault({EcuCmd::Stop, kind});
    EXPECT_THROW(SendFramed(w.channel, EcuCmd::Stop, {}), ETimeOutError);
  }
}

TEST(Framing, EndlessStrayBytesEndTheHunt) {
  Wire w;
  // More stray bytes than kMaxStrayBytesPerEcho make SendFramed give up with the plain "Time out"
  // message rather than the USB one.
  w.ecu.AddFault({EcuCmd::Stop, SimEcu::FaultKind::StrayBytes, -1,
                  static_cast<std::int32_t>(kMaxStrayBytesPerEcho + 100)});
  try {
    SendFramed(w.channel, EcuCmd::Stop, {});
    FAIL() << "no time-out";
  } catch (const ETimeOutError& e) {
    EXPECT_STREQ(e.what(), "Time out");
  }
}

TEST(Framing, ClosedChannelRaises) {
  Wire w;
  w.channel.Unplug();
  // An unplugged channel makes SendFramed raise the base Exception type.
  EXPECT_THROW(SendFramed(w.channel, EcuCmd::Stop, {}), Exception);
}

TEST(CommandStream, PayloadIsUpToThePosition) {
  TCommandStream s;
  // A new stream has 1024 bytes of room but an empty payload; Payload covers only the bytes before
  // the position.
  EXPECT_EQ(s.Size(), 1024u);
  s.WriteByte(1);
  s.WriteWord(0x1234);
  EXPECT_EQ(s.Payload().size(), 3u);
  // WriteWord stores the low byte first: 0x1234 becomes 34 12.
  EXPECT_EQ(Bytes(s.Payload().begin(), s.Payload().end()), (Bytes{1, 0x34, 0x12}));
  s.SetPosition(0);
  s.WriteByte(9);
  // Rewinding and writing one byte shortens the payload to that byte; older bytes past the
  // position are not included.
  EXPECT_EQ(Bytes(s.Payload().begin(), s.Payload().end()), Bytes{9});
  // Writing past 1024 bytes grows the stream.
  s.SetPosition(0);
  s.Write(Counting(1500));
  EXPECT_EQ(s.Payload().size(), 1500u);
  EXPECT_GE(s.Size(), 1500u);
}

TEST(CommandQueue, CellWritesCoalesceOnlyAtTheEnd) {
  const Bytes a{1, 0, 3, 0, 0, 10, 11};   // slot 1, region 0..3 x 0..0
  const Bytes a2{1, 0, 3, 0, 0, 20, 21};  // same region, new cells
  const Bytes b{1, 2, 3, 0, 0, 30, 31};   // other region
  const Bytes five{1, 0, 3, 0, 0};
  const Bytes shortLast{1, 0, 3};
  struct Case {
    const char* name;
    std::vector<TCommRecord> in;
    std::vector<TCommRecord> out;
  };
  // A cell write (0x34) replaces the queue's last entry only when that entry is also a 0x34 and
  // both payloads share their first five bytes; five-byte payloads never merge, and a payload of
  // three bytes is not compared.
  const Case cases[] = {
      {"same prefix replaces", {{a, 0x34}, {a2, 0x34}}, {{a2, 0x34}}},
      {"behind another command appends",
       {{a, 0x34}, {{}, 0x2C}, {a2, 0x34}},
       {{a, 0x34}, {{}, 0x2C}, {a2, 0x34}}},
      {"other prefix appends", {{a, 0x34}, {b, 0x34}}, {{a, 0x34}, {b, 0x34}}},
      {"five bytes never coalesce", {{five, 0x34}, {five, 0x34}}, {{five, 0x34}, {five, 0x34}}},
      {"short last payload is not compared",
       {{shortLast, 0x34}, {a, 0x34}},
       {{shortLast, 0x34}, {a, 0x34}}},
      {"table write is not replaced", {{a, 0x24}, {a2, 0x34}}, {{a, 0x24}, {a2, 0x34}}},
      {"other code behind a cell write appends", {{a, 0x34}, {a2, 0x24}}, {{a, 0x34}, {a2, 0x24}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TCommandQueue q;
    for (const TCommRecord& r : c.in) q.Enqueue(r.Code, r.Payload);
    EXPECT_EQ(q.Snapshot(), c.out);
  }
}

TEST(CommandQueue, WholeTableWriteReplacesAQueuedOneOfItsSlot) {
  const Bytes t0{0, 2, 0, 0x80, 0, 0, 0, 6, 1, 0, 2, 0};   // slot 0
  const Bytes t0b{0, 2, 0, 0x80, 0, 0, 0, 6, 5, 0, 6, 0};  // slot 0, new cells
  const Bytes t1{1, 2, 0, 0x80, 0, 0, 0, 6, 1, 0, 2, 0};   // slot 1
  const Bytes cells0{0, 0, 0, 0, 0, 7, 0};                 // a cell write to slot 0
  const Bytes headerless{0, 2, 0};
  struct Case {
    const char* name;
    std::vector<TCommRecord> in;
    std::vector<TCommRecord> out;
  };
  // A whole-table write keeps the time-out it is to go out under; the
  // replacement carries its own.
  const Case cases[] = {
      {"same slot replaces", {{t0, 0x24, 5000}, {t0b, 0x24, 5000}}, {{t0b, 0x24, 5000}}},
      {"the newer goes behind what came between",
       {{t0, 0x24, 5000}, {{}, 0x2C}, {cells0, 0x34}, {t0b, 0x24, 5000}},
       {{{}, 0x2C}, {cells0, 0x34}, {t0b, 0x24, 5000}}},
      {"other slot stays",
       {{t0, 0x24, 5000}, {t1, 0x24, 5000}, {t0b, 0x24, 5000}},
       {{t1, 0x24, 5000}, {t0b, 0x24, 5000}}},
      {"without a header nothing is replaced",
       {{headerless, 0x24}, {t0, 0x24}, {headerless, 0x24}},
       {{headerless, 0x24}, {t0, 0x24}, {headerless, 0x24}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TCommandQueue q;
    for (const TCommRecord& r : c.in) q.Enqueue(r.Code, r.Payload, r.TimeoutMs);
    EXPECT_EQ(q.Snapshot(), c.out);
  }
  // The write on the wire is no longer queued: it goes out as it was.
  TCommandQueue q;
  q.Enqueue(0x24, t0);
  // Once popped, the head is in flight and no longer queued, so a later write for the same slot is
  // queued instead of replacing it.
  const auto inFlight = q.PopFront();
  q.Enqueue(0x24, t0b);
  ASSERT_TRUE(inFlight);
  EXPECT_EQ(inFlight->Payload, t0);
  EXPECT_EQ(q.Snapshot(), (std::vector<TCommRecord>{{t0b, 0x24}}));
}

TEST(CommandQueue, PoppedHeadIsNeverReplaced) {
  const Bytes a{1, 0, 3, 0, 0, 10, 11};
  const Bytes a2{1, 0, 3, 0, 0, 20, 21};
  TCommandQueue q;
  q.Enqueue(0x34, a);
  auto inFlight = q.PopFront();
  q.Enqueue(0x34, a2);
  ASSERT_TRUE(inFlight);
  EXPECT_EQ(inFlight->Payload, a);
  EXPECT_EQ(q.Snapshot(), (std::vector<TCommRecord>{{a2, 0x34}}));
  // Clear empties the queue, and PopFront on an empty queue yields an empty result.
  q.Clear();
  EXPECT_EQ(q.Count(), 0u);
  EXPECT_FALSE(q.PopFront());
}

// Without a communication thread the controller sends everything at once.
TEST(ControllerCommands, WithoutThreadEverythingGoesDirect) {
  QueueDispatcher dispatcher;
  FakeClock clock;
  SimEcu ecu(&clock);
  auto channel = std::make_shared<SimChannel>(ecu, clock);
  channel->Open();
  // The controller gets a channel but no communication thread, so every send path writes straight
  // to the channel.
  TController c(dispatcher, clock);
  c.SetChannel(channel);
  ASSERT_EQ(c.CommThread(), nullptr);

  c.SendDirect(EcuCmd::Run);  // stream never created: empty payload
  c.CommandStream().WriteByte(0x7F);
  c.CommandStream().WriteByte(0xFF);
  // SendCommand sends the stream's bytes up to its position, 7F FF here, and leaves the position
  // at zero, as checked below.
  c.SendCommand(EcuCmd::Gain);
  // Without a thread, QueueCommand is sent at once too.
  c.QueueCommand(EcuCmd::Pulse, Bytes{0, 1, 0});
  const auto log = ecu.Log();
  ASSERT_EQ(log.size(), 3u);
  EXPECT_EQ(log[0].Code, EcuCmd::Run);
  EXPECT_TRUE(log[0].Payload.empty());
  EXPECT_EQ(log[1].Code, EcuCmd::Gain);
  EXPECT_EQ(log[1].Payload, (Bytes{0x7F, 0xFF}));
  EXPECT_EQ(log[2].Payload, (Bytes{0, 1, 0}));
  EXPECT_EQ(c.CommandStream().Position(), 0u);
}

TEST(ControllerCommands, NoChannelRaises) {
  QueueDispatcher dispatcher;
  TController c(dispatcher);
  try {
    c.SendPacketDirect(EcuCmd::Run, {});
    FAIL();
  } catch (const Exception& e) {
    EXPECT_STREQ(e.what(), "No communication channel opened");
  }
}

TEST(ControllerCommands, SwapWordFollowsTheModel) {
  QueueDispatcher dispatcher;
  TController c(dispatcher);
  EXPECT_EQ(c.GetModel(), 8);
  EXPECT_EQ(c.SwapWord(0x1234), 0x1234);
  // Model 4 swaps the two bytes of a word, 0x1234 to 0x3412; the default model 8 and model 5 keep
  // the order.
  c.SetModelNumber(4);
  EXPECT_EQ(c.SwapWord(0x1234), 0x3412);
  c.SetModelNumber(5);
  EXPECT_EQ(c.SwapWord(0x1234), 0x1234);
}

// The wire watch itself: a second thread that writes into a half-sent
// command is reported.
TEST(SimWire, ReportsACommandStartedInsideAnother) {
  FakeClock clock;
  SimEcu ecu(&clock);
  SimChannel channel(ecu, clock);
  channel.Open();
  // The command byte plus one payload byte, which leaves ReadMemory half received.
  const Bytes half{EcuCmd::ReadMemory, 0x00};
  channel.CommWrite(half, true);
  // A second thread starts a new command inside the unfinished one, and the simulated ECU records
  // a violation.
  std::thread other([&] {
    const std::uint8_t stop = EcuCmd::Stop;
    channel.CommWrite(std::span(&stop, 1), true);
  });
  other.join();
  EXPECT_FALSE(ecu.Violations().empty());
}

TEST(SimWire, OneThreadAfterAnotherIsFine) {
  FakeClock clock;
  SimEcu ecu(&clock);
  SimChannel channel(ecu, clock);
  channel.Open();
  SendFramed(channel, EcuCmd::Stop, {});
  // Each thread sends a complete framed command, so they do not overlap and both are logged in
  // order.
  std::thread other([&] { SendFramed(channel, EcuCmd::Run, {}); });
  other.join();
  EXPECT_TRUE(ecu.Violations().empty());
  EXPECT_EQ(ecu.LoggedCodes(), (Bytes{EcuCmd::Stop, EcuCmd::Run}));
}

TEST(SimWire, IdleGapDropsAHalfReceivedCommand) {
  FakeClock clock;
  SimEcu ecu(&clock);
  SimChannel channel(ecu, clock);
  channel.Open();
  channel.CommWrite(Bytes{EcuCmd::ReadMemory, 0x00}, true);
  // After the idle gap the ECU drops the half-received ReadMemory, so Identify is taken as a new
  // command and its identity line comes back.
  clock.advance(1000);
  channel.CommWrite(Bytes{EcuCmd::Identify}, true);
  EXPECT_EQ(channel.CommReadLine(), "QVIREN R3.02");
}

}  // namespace
}  // namespace ruz
