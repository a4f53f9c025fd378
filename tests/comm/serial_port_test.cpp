#include <gtest/gtest.h>
#include <poll.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "base/Clock.h"
#include "comm/SComm.h"
#include "sim/PtyPair.h"

namespace ruz {
namespace {

using Bytes = std::vector<std::uint8_t>;

Bytes Stream(std::size_t n, std::size_t from = 0) {
  Bytes v(n);
  for (std::size_t i = 0; i < n; ++i) v[i] = static_cast<std::uint8_t>((from + i) % 251);
  return v;
}

std::string MessageOf(const std::function<void()>& op) {
  try {
    op();
  } catch (const ETimeOutError& e) {
    return std::string("time-out: ") + e.what();
  } catch (const Exception& e) {
    return e.what();
  }
  return "no exception";
}

class SerialPort : public ::testing::Test {
 protected:
  void open(TSCommThread& c, std::int32_t bufferSize = 1024) {
    c.CommOpen(pty.slavePath(), "", 57600, bufferSize);
    ASSERT_TRUE(c.IsOpen()) << c.GetErrorText();
  }
  Bytes read(std::size_t n) {
    Bytes out(n);
    channel.CommRead(out);
    return out;
  }
  speed_t slaveSpeed() {
    termios t{};
    EXPECT_EQ(::tcgetattr(pty.slaveFd(), &t), 0);
    return cfgetospeed(&t);
  }

  FakeClock clock;
  sim::PtyPair pty;
  TSCommThread channel{clock};
};

TEST_F(SerialPort, OpenSetsRaw8N1At57600WithoutFlowControl) {
  open(channel);
  termios t{};
  ASSERT_EQ(::tcgetattr(pty.slaveFd(), &t), 0);
  EXPECT_EQ(cfgetispeed(&t), static_cast<speed_t>(B57600));
  EXPECT_EQ(cfgetospeed(&t), static_cast<speed_t>(B57600));
  EXPECT_EQ(t.c_cflag & CSIZE, static_cast<tcflag_t>(CS8));
  EXPECT_EQ(t.c_cflag & (PARENB | CSTOPB | CRTSCTS), 0u);
  EXPECT_EQ(t.c_cflag & (CREAD | CLOCAL), static_cast<tcflag_t>(CREAD | CLOCAL));
  EXPECT_EQ(t.c_iflag & (IXON | IXOFF | IXANY | ICRNL | INLCR | IGNCR | ISTRIP | INPCK), 0u);
  EXPECT_EQ(t.c_oflag & OPOST, 0u);
  EXPECT_EQ(t.c_lflag & (ICANON | ECHO | ISIG | IEXTEN), 0u);
  EXPECT_EQ(t.c_cc[VMIN], 0);
  EXPECT_EQ(t.c_cc[VTIME], 0);
}

// Opening never raises; a failure leaves the channel closed with the stage
// that failed as its error text.
TEST_F(SerialPort, OpenFailuresAreKeptAsErrorText) {
  char dir[] = "/tmp/ruz-serial-XXXXXX";
  ASSERT_NE(::mkdtemp(dir), nullptr);
  const std::string plainFile = std::string(dir) + "/plain";
  std::fclose(std::fopen(plainFile.c_str(), "w"));
  TSCommThread holder(clock);
  open(holder);
  sim::PtyPair other;

  struct Case {
    const char* what;
    std::string name, subName;
    std::int32_t baud;
    const char* error;
  } cases[] = {
      {"missing path", "/dev/ruz-no-such-port", "", 57600, "Comm setup failed"},
      {"directory", dir, "", 57600, "Comm setup failed"},
      {"held by another channel", pty.slavePath(), "", 57600, "Comm setup failed"},
      {"not a tty", "/dev/null", "", 57600, "Comm state failed"},
      {"regular file", plainFile, "", 57600, "Comm state failed"},
      // A name without '/' is looked up in /dev: this is /dev/null.
      {"bare name", "nu", "ll", 57600, "Comm state failed"},
      {"non-standard rate", other.slavePath(), "", 12345, "Comm state failed"},
      {"baud 0 would hang up", other.slavePath(), "", 0, "Comm state failed"},
      {"negative rate", other.slavePath(), "", -57600, "Comm state failed"},
  };
  for (const Case& c : cases) {
    TSCommThread ch(clock);
    EXPECT_NO_THROW(ch.CommOpen(c.name, c.subName, c.baud, 1024)) << c.what;
    EXPECT_FALSE(ch.IsOpen()) << c.what;
    EXPECT_EQ(ch.GetErrorText(), c.error) << c.what;
    EXPECT_EQ(ch.GetPortName(), c.name + c.subName) << c.what;
  }
  holder.CommSetActive(false);
  ::unlink(plainFile.c_str());
  ::rmdir(dir);
}

TEST_F(SerialPort, ASuccessfulOpenKeepsTheOldErrorTextAndJoinsTheName) {
  channel.CommOpen("/dev/ruz-no-such-port", "", 57600, 1024);
  const std::string path = pty.slavePath();
  const auto cut = path.find_last_of('/') + 1;
  channel.CommOpen(path.substr(0, cut), path.substr(cut), 57600, 1024);
  ASSERT_TRUE(channel.IsOpen());
  EXPECT_EQ(channel.GetErrorText(), "Comm setup failed");
  EXPECT_EQ(channel.GetPortName(), path);
  channel.SetTimeout(100);
  const std::int64_t t0 = clock.nowMs();
  EXPECT_EQ(MessageOf([&] { read(1); }), "time-out: Time out on " + path);
  EXPECT_EQ(channel.GetErrorText(), "Time out on " + path);
  // Looked at every 20 ms; raised at the first look after more than 100 ms.
  EXPECT_EQ(clock.nowMs(), t0 + 120);
}

// A ring that is filled, drained and wrapped over and over: every byte comes
// out once and in order, reads of 1 to 300 bytes. A position left standing at
// the end of the ring after a full drain would stall the stream for good.
TEST_F(SerialPort, StreamThroughTheRingArrivesWholeAndInOrder) {
  open(channel);
  channel.SetTimeout(500);
  // Full ring: the ring takes 1024, the rest waits in the kernel, nothing lost.
  const Bytes first = Stream(1500);
  pty.deliver(first);
  EXPECT_EQ(channel.CommAvailable(), 1024);
  EXPECT_EQ(pty.slaveQueued(), 476u);
  EXPECT_EQ(read(1024), Bytes(first.begin(), first.begin() + 1024));
  EXPECT_EQ(channel.CommAvailable(), 476);
  EXPECT_EQ(read(476), Bytes(first.begin() + 1024, first.end()));

  const Bytes all = Stream(5000, 1500);
  std::size_t sent = 0, got = 0, k = 0;
  while (got < all.size()) {
    while (sent < all.size() && sent - got < 1200) {
      const std::size_t n = std::min<std::size_t>(all.size() - sent, 137 + (k * 211) % 700);
      pty.deliver(std::span(all).subspan(sent, n));
      sent += n;
    }
    const std::size_t n = std::min<std::size_t>(sent - got, 1 + (k * 97) % 300);
    ASSERT_EQ(read(n), Bytes(all.begin() + static_cast<std::ptrdiff_t>(got),
                             all.begin() + static_cast<std::ptrdiff_t>(got + n)))
        << "at byte " << got;
    got += n;
    ++k;
  }
  EXPECT_EQ(channel.CommAvailable(), 0);
  EXPECT_EQ(clock.nowMs(), 1000) << "every read found its bytes waiting";
}

TEST_F(SerialPort, AClosedChannelSaysSoInsteadOfTimingOut) {
  channel.SetTimeout(500);
  Bytes one{1};
  const std::vector<std::pair<const char*, std::function<void()>>> ops = {
      {"CommRead", [&] { read(1); }},
      {"CommReadLine", [&] { channel.CommReadLine(); }},
      {"CommAvailable", [&] { channel.CommAvailable(); }},
      {"CommWaitAvailable", [&] { channel.CommWaitAvailable(100); }},
      {"CommWrite", [&] { channel.CommWrite(one, true); }},
  };
  for (const auto& [name, op] : ops) {
    EXPECT_EQ(MessageOf(op), "No communication channel opened") << name;
  }
  open(channel);
  channel.CommSetActive(false);
  for (const auto& [name, op] : ops) {
    EXPECT_EQ(MessageOf(op), "No communication channel opened") << name << " after close";
  }
  EXPECT_EQ(clock.nowMs(), 1000);
}

// The adapter is pulled: reading and writing report it, and the channel is
// closed afterwards so that its user opens the port again.
TEST_F(SerialPort, AHungUpPortIsAnErrorAndClosesTheChannel) {
  const std::vector<std::pair<const char*, const char*>> cases = {
      {"CommAvailable", "COMM error"},
      {"CommRead", "COMM error"},
      {"CommWrite", "Comm write error"},
  };
  for (const auto& [op, error] : cases) {
    sim::PtyPair p;
    TSCommThread ch(clock);
    ch.SetTimeout(500);
    ch.CommOpen(p.slavePath(), "", 57600, 1024);
    ASSERT_TRUE(ch.IsOpen());
    p.closeMaster();
    Bytes buf{0x55};
    const std::string msg = MessageOf([&, op = std::string(op)] {
      if (op == "CommAvailable") ch.CommAvailable();
      if (op == "CommRead") ch.CommRead(buf);
      if (op == "CommWrite") ch.CommWrite(buf, false);
    });
    EXPECT_EQ(msg, error) << op;
    EXPECT_FALSE(ch.IsOpen()) << op;
    EXPECT_EQ(MessageOf([&] { ch.CommAvailable(); }), "No communication channel opened") << op;
  }
}

// A far end that stops reading must not hang the writer: the write gives up
// after 1000 ms + 1000 ms per byte, and the port stays usable.
TEST_F(SerialPort, AWriteThatCannotGoOutFailsAtItsDeadline) {
  open(channel);
  const std::size_t stuck = pty.fillSlaveOutput();
  const std::int64_t t0 = clock.nowMs();
  const Bytes two{1, 2};
  EXPECT_EQ(MessageOf([&] { channel.CommWrite(two, false); }), "Comm write error");
  EXPECT_GE(clock.nowMs(), t0 + 3000);
  EXPECT_LE(clock.nowMs(), t0 + 3000 + TSCommThread::kPollMs);
  EXPECT_TRUE(channel.IsOpen());

  // The device reads again; nothing of the failed write went out.
  EXPECT_EQ(pty.takeWritten(stuck).size(), stuck);
  pollfd room{pty.slaveFd(), POLLOUT, 0};
  ASSERT_EQ(::poll(&room, 1, 5000), 1);
  channel.CommWrite(two, true);
  EXPECT_EQ(pty.takeWritten(2), two);
}

TEST_F(SerialPort, SetActiveTrueKeepsAnOpenPortAndReopensAClosedOne) {
  TSCommThread never(clock);
  never.SetPortName(pty.slavePath());
  never.CommSetActive(true);
  EXPECT_FALSE(never.IsOpen()) << "nothing to reopen before the first CommOpen";
  EXPECT_EQ(never.GetErrorText(), "");

  open(channel, 64);
  channel.SetTimeout(500);
  pty.deliver(Bytes{1, 2, 3});
  EXPECT_EQ(channel.CommAvailable(), 3);
  channel.CommSetActive(true);
  EXPECT_TRUE(channel.IsOpen());
  EXPECT_EQ(slaveSpeed(), static_cast<speed_t>(B57600)) << "the port was not reopened at baud 0";
  EXPECT_EQ(read(3), (Bytes{1, 2, 3})) << "received bytes survive";

  channel.CommSetActive(false);
  EXPECT_FALSE(channel.IsOpen());
  channel.CommSetActive(true);
  ASSERT_TRUE(channel.IsOpen()) << channel.GetErrorText();
  EXPECT_EQ(channel.GetPortName(), pty.slavePath());
  EXPECT_EQ(slaveSpeed(), static_cast<speed_t>(B57600));
  // The buffer size of the last open holds again: 64 bytes.
  pty.deliver(Stream(100));
  EXPECT_EQ(channel.CommAvailable(), 64);
}

// No sharing: while one channel holds the port another cannot open it; once
// the holder is gone (closed or destroyed) it can.
TEST_F(SerialPort, APortIsHeldByOneChannelAtATime) {
  auto first = std::make_unique<TSCommThread>(clock);
  open(*first);
  TSCommThread second(clock);
  second.CommOpen(pty.slavePath(), "", 57600, 1024);
  EXPECT_FALSE(second.IsOpen());
  EXPECT_EQ(second.GetErrorText(), "Comm setup failed");

  first.reset();
  second.CommOpen(pty.slavePath(), "", 57600, 1024);
  EXPECT_TRUE(second.IsOpen()) << second.GetErrorText();
}

// The port name may change under an open port; it stays open and the next
// open takes the new name.
TEST_F(SerialPort, SetPortNameLeavesAnOpenPortOpen) {
  open(channel);
  channel.SetPortName("/dev/ruz-elsewhere");
  EXPECT_TRUE(channel.IsOpen());
  EXPECT_EQ(channel.GetPortName(), "/dev/ruz-elsewhere");
  pty.deliver(Bytes{42});
  EXPECT_EQ(read(1), Bytes{42});
}

}  // namespace
}  // namespace ruz
