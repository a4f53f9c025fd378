#include "base/AtomicFile.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <filesystem>
#include <system_error>

#include "base/Exception.h"

namespace ruz {

namespace {
namespace fs = std::filesystem;

// Earlier saves named their temporary file "<name>.tmp<pid>", and a save
// killed halfway left it for good. Those of processes that are gone are
// removed; a live process may still be writing its own.
void RemoveStalePidFiles(const std::string& path) {
  const fs::path target(path);
  const std::string prefix = target.filename().string() + ".tmp";
  fs::path dir = target.parent_path();
  if (dir.empty()) dir = ".";
  std::error_code ec;
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (name.size() <= prefix.size() || name.compare(0, prefix.size(), prefix) != 0) continue;
    const char* first = name.data() + prefix.size();
    const char* last = name.data() + name.size();
    pid_t pid = 0;
    const auto [end_, err] = std::from_chars(first, last, pid);
    if (err != std::errc{} || end_ != last || pid <= 0) continue;
    if (::kill(pid, 0) == 0 || errno != ESRCH) continue;
    std::error_code ignored;
    fs::remove(it->path(), ignored);
  }
}

// Opens the one temporary file of path, locked against another process
// saving the same file. A process that waited for the lock may find that
// the file it opened has meanwhile been renamed over the target: it opens
// the new one. Returns -1 on failure.
int OpenLockedTemp(const std::string& tmp) {
  for (int attempt = 0; attempt < 100; ++attempt) {
    // Non-blocking, so that a FIFO in the way cannot hang the save.
    const int fd =
        ::open(tmp.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0644);
    if (fd < 0) return -1;
    struct stat opened {};
    struct stat named {};
    int rc = 0;
    while ((rc = ::flock(fd, LOCK_EX)) != 0 && errno == EINTR) {
    }
    if (rc == 0 && ::fstat(fd, &opened) == 0 && S_ISREG(opened.st_mode) &&
        ::stat(tmp.c_str(), &named) == 0 && named.st_dev == opened.st_dev &&
        named.st_ino == opened.st_ino)
      return fd;
    ::close(fd);
    if (rc != 0 || !S_ISREG(opened.st_mode)) return -1;
  }
  return -1;
}
}  // namespace

void WriteFileAtomically(const std::string& path, std::span<const std::uint8_t> bytes) {
  // One fixed name: a save killed halfway leaves at most this one file,
  // which the next save reuses and renames away.
  const std::string tmp = path + ".tmp";
  const int fd = OpenLockedTemp(tmp);
  if (fd < 0) throw Exception("Cannot write " + path);
  bool ok = ::ftruncate(fd, 0) == 0;
  std::size_t done = 0;
  while (ok && done < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      ok = false;
      break;
    }
    done += static_cast<std::size_t>(n);
  }
  ok = ok && ::fsync(fd) == 0;
  // Renamed while still locked, so no other save can write into it.
  ok = ok && ::rename(tmp.c_str(), path.c_str()) == 0;
  if (!ok) ::unlink(tmp.c_str());
  ::close(fd);
  if (!ok) throw Exception("Cannot write " + path);
  RemoveStalePidFiles(path);
}

}  // namespace ruz
