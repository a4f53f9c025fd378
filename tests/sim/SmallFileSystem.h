#pragma once

#include <sched.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstddef>
#include <fstream>
#include <functional>
#include <optional>
#include <string>

namespace ruz::sim {

// A file system of its own at a folder, as the world has them and a
// temporary folder is not: one that is full, or mounted read-only. It lives
// in a child process with a mount namespace of its own, so nothing outside
// the child ever sees it.
struct SmallFileSystem {
  std::size_t Bytes = 64 * 1024;
  bool ReadOnly = false;

  // Mounts the file system at dir (which must exist), runs prepare while it
  // is still writable, makes it read-only when asked, runs body and returns
  // what body returned. Nothing when this system allows no such mount (no
  // namespaces): the caller skips.
  std::optional<std::string> Run(const std::string& dir, const std::function<void()>& prepare,
                                 const std::function<std::string()>& body) const {
    const std::string out = dir + ".result";
    const pid_t child = ::fork();
    if (child < 0) return std::nullopt;
    if (child == 0) {
      const uid_t uid = ::getuid();
      const gid_t gid = ::getgid();
      bool ok = ::unshare(CLONE_NEWNS) == 0 ||
                (::unshare(CLONE_NEWUSER | CLONE_NEWNS) == 0 && MapToRoot(uid, gid));
      // Mounts made here must not travel back to the parent's namespace.
      ok = ok && ::mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0;
      const std::string options = "size=" + std::to_string(Bytes);
      ok = ok && ::mount("tmpfs", dir.c_str(), "tmpfs", 0, options.c_str()) == 0;
      if (!ok) ::_exit(2);
      prepare();
      if (ReadOnly && ::mount("tmpfs", dir.c_str(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr) != 0)
        ::_exit(2);
      const std::string result = body();
      std::ofstream(out, std::ios::binary) << result;
      ::_exit(0);
    }
    int status = 0;
    if (::waitpid(child, &status, 0) != child || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
      ::unlink(out.c_str());
      return std::nullopt;
    }
    std::ifstream in(out, std::ios::binary);
    std::string result{std::istreambuf_iterator<char>(in), {}};
    ::unlink(out.c_str());
    return result;
  }

 private:
  // In a new user namespace the caller becomes its root, which may mount.
  static bool MapToRoot(uid_t uid, gid_t gid) {
    { std::ofstream("/proc/self/setgroups") << "deny"; }
    std::ofstream u("/proc/self/uid_map");
    u << "0 " << uid << " 1";
    u.close();
    std::ofstream g("/proc/self/gid_map");
    g << "0 " << gid << " 1";
    g.close();
    return u.good() && g.good();
  }
};

}  // namespace ruz::sim
