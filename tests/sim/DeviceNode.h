#pragma once

#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <optional>
#include <string>

namespace ruz::sim {

// A character device of the test's own (the null device's numbers) in a
// folder the test owns. Tests run as root on CI: pointed at /dev/null, a
// save that wrongly renames over its path would replace the machine's own.
// Nothing where device nodes may not be made (an unprivileged user).
inline std::optional<std::string> MakeNullDevice(const std::string& dir) {
  const std::string path = dir + "/null";
  if (::mknod(path.c_str(), S_IFCHR | 0666, ::makedev(1, 3)) != 0) return std::nullopt;
  return path;
}

}  // namespace ruz::sim
