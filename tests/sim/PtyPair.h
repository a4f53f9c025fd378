#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace ruz::sim {

// A pseudo-terminal pair standing in for a serial port: the channel under
// test opens slavePath(), the test plays the device on the master side.
// The pair keeps its own slave descriptor open, so the tty lives on while the
// channel closes and reopens it, and so the test can see how many bytes wait
// for the channel. The slave starts in the kernel's default (cooked, echoing)
// mode: write to it only after the channel has opened it.
class PtyPair {
 public:
  PtyPair();  // throws std::runtime_error when no pty can be had
  ~PtyPair();
  PtyPair(const PtyPair&) = delete;
  PtyPair& operator=(const PtyPair&) = delete;

  const std::string& slavePath() const { return slavePath_; }
  int masterFd() const { return master_; }
  int slaveFd() const { return slave_; }

  // Device side: sends bytes to the channel and returns once the slave's
  // input queue holds them, so the channel's next look finds them. Keep what
  // waits unread below about 4000 bytes (the line discipline's buffer).
  void deliver(std::span<const std::uint8_t> bytes);
  // Bytes waiting in the slave's input queue (not yet taken by anyone).
  std::size_t slaveQueued() const;
  // Device side: what the channel wrote. Waits until count bytes came (at
  // most a few seconds, for the kernel to move them) and returns what came,
  // then anything further that is already there.
  std::vector<std::uint8_t> takeWritten(std::size_t count);
  // The device goes away: the channel's side of the tty hangs up.
  void closeMaster();
  // Fills the slave's output queue until the kernel takes no more, as a
  // device that has stopped reading would leave it; returns the bytes written.
  std::size_t fillSlaveOutput();

 private:
  int master_ = -1;
  int slave_ = -1;
  std::string slavePath_;
};

}  // namespace ruz::sim
