/*
 * Opens a pty pair and keeps both ends non-blocking, so every loop below sees EAGAIN instead of
 * blocking. All waits use one steady-clock deadline, kKernelGrace. deliver and takeWritten play
 * the device on the master side. fillSlaveOutput jams the slave's output, and closeMaster hangs
 * the line up.
 */
#include "sim/PtyPair.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <stdexcept>
#include <thread>

namespace ruz::sim {

namespace {

// The kernel moves pty bytes from one side to the other on a work queue;
// this is how long a test waits for that before it gives up.
constexpr auto kKernelGrace = std::chrono::seconds(5);

void SetNonBlocking(int fd) { ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK); }

}  // namespace

// openpty gets null settings and size, so the kernel defaults apply. Close-on-exec keeps child
// processes from holding the tty open.
PtyPair::PtyPair() {
  std::array<char, 128> name{};
  if (::openpty(&master_, &slave_, name.data(), nullptr, nullptr) != 0) {
    throw std::runtime_error(std::string("openpty: ") + std::strerror(errno));
  }
  slavePath_ = name.data();
  ::fcntl(master_, F_SETFD, FD_CLOEXEC);
  ::fcntl(slave_, F_SETFD, FD_CLOEXEC);
  SetNonBlocking(master_);
  SetNonBlocking(slave_);
}

PtyPair::~PtyPair() {
  if (master_ >= 0) ::close(master_);
  if (slave_ >= 0) ::close(slave_);
}

std::size_t PtyPair::slaveQueued() const {
  int n = 0;
  if (::ioctl(slave_, FIONREAD, &n) != 0) return 0;
  return static_cast<std::size_t>(n);
}

// The target counts bytes already queued, so unread earlier input cannot end the wait early.
// Writing and waiting for the slave share the same 5 s deadline.
void PtyPair::deliver(std::span<const std::uint8_t> bytes) {
  const std::size_t target = slaveQueued() + bytes.size();
  const auto until = std::chrono::steady_clock::now() + kKernelGrace;
  std::size_t sent = 0;
  while (sent < bytes.size()) {
    const ssize_t r = ::write(master_, bytes.data() + sent, bytes.size() - sent);
    if (r > 0) {
      sent += static_cast<std::size_t>(r);
    } else if (r < 0 && errno != EAGAIN && errno != EINTR) {
      throw std::runtime_error(std::string("pty write: ") + std::strerror(errno));
    } else if (std::chrono::steady_clock::now() > until) {
      throw std::runtime_error("pty write: the slave takes no more");
    } else {
      std::this_thread::sleep_for(std::chrono::microseconds(100));
    }
  }
  while (slaveQueued() < target) {
    if (std::chrono::steady_clock::now() > until) {
      throw std::runtime_error("pty: delivered bytes never reached the slave");
    }
    std::this_thread::sleep_for(std::chrono::microseconds(100));
  }
}

// Reads until nothing more is at hand. It stops once count bytes came or the deadline passed, so
// it may return fewer or more than count.
std::vector<std::uint8_t> PtyPair::takeWritten(std::size_t count) {
  std::vector<std::uint8_t> got;
  std::array<std::uint8_t, 4096> buf{};
  const auto until = std::chrono::steady_clock::now() + kKernelGrace;
  for (;;) {
    const ssize_t r = ::read(master_, buf.data(), buf.size());
    if (r > 0) {
      got.insert(got.end(), buf.begin(), buf.begin() + r);
      continue;
    }
    if (got.size() >= count || std::chrono::steady_clock::now() > until) break;
    pollfd p{master_, POLLIN, 0};
    ::poll(&p, 1, 10);
  }
  return got;
}

// Setting -1 keeps the destructor and any later call from closing it again.
void PtyPair::closeMaster() {
  if (master_ >= 0) ::close(master_);
  master_ = -1;
}

// The chunk halves after each refused write, from 4096 down to 1 and then 0, which ends a round. A
// further round starts only if poll reports room within 100 ms.
std::size_t PtyPair::fillSlaveOutput() {
  // The tty layer moves queued bytes on asynchronously and so makes room again
  // after a write has failed: keep filling, down to single bytes, until the
  // queue stays full.
  std::array<std::uint8_t, 4096> junk{};
  std::size_t total = 0;
  for (;;) {
    for (std::size_t chunk = junk.size(); chunk > 0;) {
      const ssize_t r = ::write(slave_, junk.data(), chunk);
      if (r < 0 && errno == EINTR) continue;
      if (r <= 0) {
        chunk /= 2;
        continue;
      }
      total += static_cast<std::size_t>(r);
    }
    pollfd room{slave_, POLLOUT, 0};
    if (::poll(&room, 1, 100) <= 0 || !(room.revents & POLLOUT)) return total;
  }
}

}  // namespace ruz::sim
