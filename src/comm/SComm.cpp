#include "comm/SComm.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace ruz {

namespace {

constexpr const char* kNoChannel = "No communication channel opened";
constexpr const char* kCommError = "COMM error";
constexpr const char* kWriteError = "Comm write error";
constexpr std::size_t kMaxLine = 1024;

struct BaudCode {
  std::int32_t baud;
  speed_t code;
};

// B0 is left out on purpose: it means "hang up", not a speed.
constexpr BaudCode kBauds[] = {
    {50, B50},           {75, B75},           {110, B110},         {134, B134},
    {150, B150},         {200, B200},         {300, B300},         {600, B600},
    {1200, B1200},       {1800, B1800},       {2400, B2400},       {4800, B4800},
    {9600, B9600},       {19200, B19200},     {38400, B38400},     {57600, B57600},
    {115200, B115200},   {230400, B230400},   {460800, B460800},   {500000, B500000},
    {576000, B576000},   {921600, B921600},   {1000000, B1000000}, {1152000, B1152000},
    {1500000, B1500000}, {2000000, B2000000}, {2500000, B2500000}, {3000000, B3000000},
    {3500000, B3500000}, {4000000, B4000000},
};

bool SpeedCode(std::int32_t baud, speed_t& code) {
  for (const BaudCode& b : kBauds) {
    if (b.baud == baud) {
      code = b.code;
      return true;
    }
  }
  return false;
}

// The device has gone away (unplugged adapter, hung-up tty).
bool IsGoneErrno(int err) {
  return err == EIO || err == ENXIO || err == ENODEV || err == EPIPE || err == EBADF;
}

// poll() on one descriptor without waiting; EINTR counts as "nothing yet".
short PollNow(int fd, short events) {
  pollfd p{fd, events, 0};
  for (;;) {
    const int r = ::poll(&p, 1, 0);
    if (r >= 0) return r == 0 ? 0 : p.revents;
    if (errno != EINTR) return POLLERR;
  }
}

}  // namespace

TSCommThread::TSCommThread(Clock& clock) : clock_(clock) {}

TSCommThread::~TSCommThread() { Close(); }

int TSCommThread::OpenFd() const {
  const int fd = fd_.load();
  if (fd < 0) throw Exception(kNoChannel);
  return fd;
}

void TSCommThread::Close() {
  const int fd = fd_.exchange(-1);
  if (fd < 0) return;
  // Exclusive mode stays on the tty while anyone else holds it open; clear
  // it so that our own next open is not refused.
  ::ioctl(fd, TIOCNXCL);
  ::close(fd);  // also releases the flock
}

void TSCommThread::RaiseGone(const char* message) {
  Close();
  throw Exception(message);
}

void TSCommThread::RaiseTimeOut() {
  errorText_ = "Time out on " + portName_;
  throw ETimeOutError(errorText_);
}

void TSCommThread::CommSetActive(bool active) {
  if (!active) {
    Close();
    return;
  }
  if (IsOpen() || !everOpened_) return;
  CommOpen(portName_, "", lastBaud_, bufferSize_);
}

void TSCommThread::CommOpen(const std::string& name, const std::string& subName, std::int32_t param,
                            std::int32_t bufferSize) {
  Close();
  everOpened_ = true;
  lastBaud_ = param;
  CommSetup(name + subName, param, bufferSize);
}

void TSCommThread::CommSetup(const std::string& path, std::int32_t baud, std::int32_t bufferSize) {
  bufferSize_ = std::max<std::int32_t>(bufferSize, 0);
  rx_.reset(static_cast<std::size_t>(bufferSize_));
  portName_ = path;

  const std::string device = path.find('/') == std::string::npos ? "/dev/" + path : path;
  // Non-blocking from the start: opening a modem line must not wait for
  // carrier, and no read or write may ever block the caller.
  const int fd = ::open(device.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    errorText_ = "Comm setup failed";  // EACCES: the user is not in group dialout
    return;
  }
  auto fail = [&](const char* text) {
    ::ioctl(fd, TIOCNXCL);
    ::close(fd);
    errorText_ = text;
  };
  // No sharing: another program (or channel) holding the port keeps us out.
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0 ||
      (::ioctl(fd, TIOCEXCL) != 0 && errno != ENOTTY && errno != EINVAL)) {
    fail("Comm setup failed");
    return;
  }

  speed_t speed{};
  termios tio{};
  if (!SpeedCode(baud, speed) || ::tcgetattr(fd, &tio) != 0) {
    fail("Comm state failed");
    return;
  }
  ::cfmakeraw(&tio);
  tio.c_cflag &= ~static_cast<tcflag_t>(CSIZE | PARENB | CSTOPB | CRTSCTS);
  tio.c_cflag |= CS8 | CREAD | CLOCAL;
  tio.c_iflag &= ~static_cast<tcflag_t>(IXON | IXOFF | IXANY | INPCK);
  tio.c_cc[VMIN] = 0;
  tio.c_cc[VTIME] = 0;
  if (::cfsetispeed(&tio, speed) != 0 || ::cfsetospeed(&tio, speed) != 0 ||
      ::tcsetattr(fd, TCSANOW, &tio) != 0) {
    fail("Comm state failed");
    return;
  }
  // DTR and RTS off. A pty has no modem lines and refuses this.
  const int lines = TIOCM_DTR | TIOCM_RTS;
  if (::ioctl(fd, TIOCMBIC, &lines) != 0 && errno != ENOTTY && errno != EINVAL) {
    fail("Comm state failed");
    return;
  }

  const int flags = ::fcntl(fd, F_GETFL);
  if (flags < 0 || ::fcntl(fd, F_SETFL, flags | O_NONBLOCK) != 0) {
    fail("SetCommTimeOuts failed");
    return;
  }
  fd_.store(fd);
}

void TSCommThread::CommFillBuffer() {
  const int fd = OpenFd();
  const short ev = PollNow(fd, POLLIN);
  if (ev & (POLLERR | POLLHUP | POLLNVAL)) RaiseGone(kCommError);
  if (!(ev & POLLIN)) return;
  // Take no more than the ring holds; the rest waits in the kernel's queue.
  while (rx_.space() > 0) {
    const std::size_t want = std::min(rx_.space(), scratch_.size());
    const ssize_t r = ::read(fd, scratch_.data(), want);
    if (r < 0) {
      if (errno == EINTR) continue;
      if (errno == EAGAIN || errno == EWOULDBLOCK) return;
      RaiseGone(kCommError);
    }
    // 0 on a raw tty: nothing more now (a hang-up shows at the next poll).
    if (r == 0) return;
    rx_.push(std::span(scratch_.data(), static_cast<std::size_t>(r)));
    if (static_cast<std::size_t>(r) < want) return;
  }
}

std::int32_t TSCommThread::CommAvailable() {
  CommFillBuffer();
  return static_cast<std::int32_t>(rx_.available());
}

std::int32_t TSCommThread::CommWaitAvailable(std::int32_t timeoutMs) {
  const std::int64_t deadline = clock_.nowMs() + std::max<std::int32_t>(timeoutMs, 0);
  for (;;) {
    const std::int32_t n = CommAvailable();
    if (n > 0) return n;
    const std::int64_t now = clock_.nowMs();
    if (now >= deadline) return 0;
    clock_.sleepMs(std::min(kPollMs, deadline - now));
  }
}

void TSCommThread::CommRead(std::span<std::uint8_t> buf) {
  OpenFd();
  std::int64_t start = clock_.nowMs();
  std::size_t got = 0;
  while (got < buf.size()) {
    if (CommAvailable() > 0) {
      got += rx_.pop(buf.subspan(got));
      if (got < buf.size()) start = clock_.nowMs();
      continue;
    }
    if (clock_.nowMs() - start > timeout_) RaiseTimeOut();
    clock_.sleepMs(kPollMs);
  }
}

std::string TSCommThread::CommReadLine() {
  std::string line;
  while (line.size() < kMaxLine) {
    std::uint8_t b = 0;
    CommRead(std::span(&b, 1));
    if (b == 0) break;
    line.push_back(static_cast<char>(b));
  }
  return line;
}

void TSCommThread::CommWrite(std::span<const std::uint8_t> buf, bool /*flush*/) {
  const int fd = OpenFd();
  if (buf.empty()) return;
  // A blocking write would hang for good once the far end stops reading.
  const std::int64_t deadline =
      clock_.nowMs() + 1000 + 1000 * static_cast<std::int64_t>(buf.size());
  std::size_t sent = 0;
  while (sent < buf.size()) {
    const ssize_t r = ::write(fd, buf.data() + sent, buf.size() - sent);
    if (r > 0) {
      sent += static_cast<std::size_t>(r);
      continue;
    }
    if (r < 0 && errno == EINTR) continue;
    if (r < 0 && errno != EAGAIN && errno != EWOULDBLOCK) {
      if (IsGoneErrno(errno)) RaiseGone(kWriteError);
      throw Exception(kWriteError);
    }
    // The driver's queue is full: wait for room, or for the deadline.
    if (PollNow(fd, POLLOUT) & (POLLERR | POLLHUP | POLLNVAL)) RaiseGone(kWriteError);
    const std::int64_t now = clock_.nowMs();
    if (now >= deadline) throw Exception(kWriteError);
    clock_.sleepMs(std::min(kPollMs, deadline - now));
  }
}

}  // namespace ruz
