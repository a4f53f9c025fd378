/*
 * Reads a regular file of at most a given size, either whole into a string or piece by piece to a
 * callback, through one shared reader. The reader opens without blocking, refuses directories,
 * pipes, devices and files past the limit, and raises Exception as 'Cannot open file "path".
 * reason'. ReadRegularFile reserves the size that fstat reports and then appends each piece, while
 * ReadRegularFileChunks passes no size callback.
 */
#include "base/FileRead.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "base/Exception.h"

namespace ruz {

namespace {

// Opens and checks the file, then reads it into chunk; the expected size
// (from fstat) goes to sized first.
void ReadChunks(const std::string& path, std::size_t maxBytes,
                const std::function<void(std::size_t)>& sized,
                const std::function<bool(std::string_view)>& chunk) {
  const auto fail = [&path](const char* reason) {
    throw Exception("Cannot open file \"" + path + "\". " + reason);
  };
  // Non-blocking: a FIFO without a writer must not hold the window.
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) fail(std::strerror(errno));
  // Closes the descriptor on every way out, including the throws from fail.
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};
  struct stat st {};
  if (::fstat(fd, &st) != 0) fail(std::strerror(errno));
  if (S_ISDIR(st.st_mode)) fail(std::strerror(EISDIR));
  if (!S_ISREG(st.st_mode)) fail("Not a regular file");
  // Rejects a file that is already too large before any byte is read.
  if (static_cast<std::uint64_t>(st.st_size) > maxBytes) fail(std::strerror(EFBIG));
  if (sized) sized(static_cast<std::size_t>(st.st_size));
  std::size_t total = 0;
  char buf[65536];
  for (;;) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    // A read cut short by a signal is retried instead of failing.
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) fail(std::strerror(errno));
    if (n == 0) break;
    // Compares against the room left, so total + n cannot overflow; total never exceeds maxBytes.
    // Example: maxBytes 100, total 90, n 20 gives 20 > 10, so the read fails with "File too
    // large".
    if (static_cast<std::size_t>(n) > maxBytes - total) fail(std::strerror(EFBIG));
    total += static_cast<std::size_t>(n);
    if (!chunk({buf, static_cast<std::size_t>(n)})) break;
  }
}

}  // namespace

std::string ReadRegularFile(const std::string& path, std::size_t maxBytes) {
  std::string bytes;
  ReadChunks(
      path, maxBytes, [&bytes](std::size_t size) { bytes.reserve(size); },
      [&bytes](std::string_view piece) {
        bytes.append(piece);
        return true;
      });
  return bytes;
}

void ReadRegularFileChunks(const std::string& path, std::size_t maxBytes,
                           const std::function<bool(std::string_view)>& chunk) {
  ReadChunks(path, maxBytes, nullptr, chunk);
}

}  // namespace ruz
