#include "base/AtomicFile.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstring>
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

// Opens the one temporary file of a save, locked against another process
// saving the same file. A process that waited for the lock may find that
// the file it opened has meanwhile been renamed over the target: it opens
// the new one. Returns -1 and the reason on failure.
int OpenLockedTemp(const std::string& tmp, std::string& reason) {
  for (int attempt = 0; attempt < 100; ++attempt) {
    // Non-blocking, so that a FIFO in the way cannot hang the save.
    const int fd =
        ::open(tmp.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0644);
    if (fd < 0) {
      reason = std::strerror(errno);
      return -1;
    }
    struct stat opened {};
    struct stat named {};
    int rc = 0;
    while ((rc = ::flock(fd, LOCK_EX)) != 0 && errno == EINTR) {
    }
    if (rc != 0) reason = std::strerror(errno);
    if (rc == 0 && ::fstat(fd, &opened) == 0 && S_ISREG(opened.st_mode) &&
        ::stat(tmp.c_str(), &named) == 0 && named.st_dev == opened.st_dev &&
        named.st_ino == opened.st_ino)
      return fd;
    ::close(fd);
    if (rc != 0) return -1;
    if (!S_ISREG(opened.st_mode)) {
      reason = "Not a regular file";
      return -1;
    }
  }
  reason = std::strerror(EBUSY);
  return -1;
}

// Why an existing file may not be replaced by a save; empty when it may.
std::string RefusalOf(const std::string& target, const struct stat& existing) {
  if (S_ISDIR(existing.st_mode)) return std::strerror(EISDIR);
  if (!S_ISREG(existing.st_mode)) return "Not a regular file";
  // A rename asks only the folder; the file's own permission says whether
  // it may be replaced. No write bit at all means read-only to root too.
  if (::faccessat(AT_FDCWD, target.c_str(), W_OK, AT_EACCESS) != 0) return std::strerror(errno);
  if ((existing.st_mode & 0222) == 0) return std::strerror(EACCES);
  return {};
}

// Writes all of bytes; false with errno set on failure.
bool WriteAll(int fd, std::span<const std::uint8_t> bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    done += static_cast<std::size_t>(n);
  }
  return true;
}
}  // namespace

std::string CannotWriteMessage(const std::string& path, const std::string& reason) {
  return "Cannot write " + path + ": " + reason;
}

std::string SaveTargetOf(const std::string& path) {
  fs::path p(path);
  // The kernel's own limit on a chain of links.
  for (int hop = 0; hop < 40; ++hop) {
    struct stat st {};
    if (::lstat(p.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return p.string();
    std::error_code ec;
    const fs::path to = fs::read_symlink(p, ec);
    if (ec) throw Exception(CannotWriteMessage(path, ec.message()));
    // Not normalised: ".." in a link's target goes from the folder the link
    // really lies in, as the kernel takes it.
    p = to.is_absolute() ? to : p.parent_path() / to;
  }
  throw Exception(CannotWriteMessage(path, std::strerror(ELOOP)));
}

void WriteFileAtomically(const std::string& path, std::span<const std::uint8_t> bytes) {
  const auto fail = [&path](const std::string& reason) {
    throw Exception(CannotWriteMessage(path, reason));
  };
  // Renaming over the link would replace it with a plain file and leave
  // the file it points to behind with the old contents.
  const std::string target = SaveTargetOf(path);
  struct stat existing {};
  const bool exists = ::stat(target.c_str(), &existing) == 0;
  if (!exists && errno != ENOENT) fail(std::strerror(errno));
  if (exists) {
    const std::string refusal = RefusalOf(target, existing);
    if (!refusal.empty()) fail(refusal);
  }
  // One fixed name: a save killed halfway leaves at most this one file,
  // which the next save reuses and renames away.
  const std::string tmp = target + ".tmp";
  std::string reason;
  const int fd = OpenLockedTemp(tmp, reason);
  if (fd < 0) fail(reason);
  int err = 0;
  const auto step = [&err](bool ok) {
    if (!ok && err == 0) err = errno != 0 ? errno : EIO;
    return ok;
  };
  // The bits are set before anything is written into the file.
  bool ok = step(::ftruncate(fd, 0) == 0) &&
            (!exists || step(::fchmod(fd, existing.st_mode & 0777) == 0)) &&
            step(WriteAll(fd, bytes)) && step(::fsync(fd) == 0) &&
            // Renamed while still locked, so no other save can write into it.
            step(::rename(tmp.c_str(), target.c_str()) == 0);
  if (!ok) ::unlink(tmp.c_str());
  ::close(fd);
  if (!ok) fail(std::strerror(err));
  RemoveStalePidFiles(target);
}

std::string WhyCannotWrite(const std::string& path, std::size_t bytes) {
  std::string target;
  try {
    target = SaveTargetOf(path);
  } catch (const Exception&) {
    return std::strerror(ELOOP);
  }
  struct stat st {};
  if (::stat(target.c_str(), &st) == 0) {
    std::string refusal = RefusalOf(target, st);
    if (!refusal.empty()) return refusal;
  } else if (errno != ENOENT) {
    return std::strerror(errno);
  }
  // The temporary file and the rename need the folder; a missing one is
  // made at the save, in the nearest folder that is there.
  fs::path dir = fs::path(target).parent_path();
  if (dir.empty()) dir = ".";
  while (::stat(dir.c_str(), &st) != 0 && errno == ENOENT && dir.has_relative_path()) {
    dir = dir.parent_path();
    if (dir.empty()) dir = ".";
  }
  // A read-only file system answers EROFS here.
  if (::faccessat(AT_FDCWD, dir.c_str(), W_OK | X_OK, AT_EACCESS) != 0) return std::strerror(errno);
  struct statvfs fsInfo {};
  if (::statvfs(dir.c_str(), &fsInfo) == 0 && fsInfo.f_frsize > 0) {
    if (fsInfo.f_flag & ST_RDONLY) return std::strerror(EROFS);
    // The new file is written beside the old one: all of it in free blocks,
    // at least one.
    const std::uint64_t block = fsInfo.f_frsize;
    const std::uint64_t blocks = std::max<std::uint64_t>((bytes + block - 1) / block, 1);
    if (fsInfo.f_bavail < blocks) return std::strerror(ENOSPC);
  }
  return {};
}

}  // namespace ruz
