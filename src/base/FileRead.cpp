#include "base/FileRead.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "base/Exception.h"

namespace ruz {

std::string ReadRegularFile(const std::string& path, std::size_t maxBytes) {
  const auto fail = [&path](const char* reason) {
    throw Exception("Cannot open file \"" + path + "\". " + reason);
  };
  // Non-blocking: a FIFO without a writer must not hold the window.
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) fail(std::strerror(errno));
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};
  struct stat st {};
  if (::fstat(fd, &st) != 0) fail(std::strerror(errno));
  if (S_ISDIR(st.st_mode)) fail(std::strerror(EISDIR));
  if (!S_ISREG(st.st_mode)) fail("Not a regular file");
  if (static_cast<std::uint64_t>(st.st_size) > maxBytes) fail(std::strerror(EFBIG));
  std::string bytes;
  bytes.reserve(static_cast<std::size_t>(st.st_size));
  char buf[65536];
  for (;;) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) fail(std::strerror(errno));
    if (n == 0) break;
    if (static_cast<std::size_t>(n) > maxBytes - bytes.size()) fail(std::strerror(EFBIG));
    bytes.append(buf, static_cast<std::size_t>(n));
  }
  return bytes;
}

}  // namespace ruz
