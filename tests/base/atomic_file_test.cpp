#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <optional>
#include <vector>

#include "base/AtomicFile.h"
#include "base/Exception.h"
#include "sim/DeviceNode.h"
#include "sim/SmallFileSystem.h"
#include "sim/TempFolderTest.h"

namespace ruz {
namespace {
namespace fs = std::filesystem;

std::span<const std::uint8_t> Bytes(const std::string& s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

class AtomicFileTest : public sim::TempFolderTest {
 protected:
  static mode_t Mode(const fs::path& p) {
    struct stat st {};
    ::stat(p.c_str(), &st);
    return st.st_mode & 07777;
  }
  // The message of the refused save, or "saved".
  static std::string Refusal(const std::string& path, const std::string& text) {
    try {
      WriteFileAtomically(path, Bytes(text));
      return "saved";
    } catch (const Exception& e) {
      return e.what();
    }
  }
};

// People keep their files in one folder and link them: a save replaced the
// link with a plain file and left the target with the old contents.
TEST_F(AtomicFileTest, ASaveThroughLinksReplacesTheLastTargetInItsOwnFolder) {
  fs::create_directories(dir_ / "dotfiles");
  fs::create_directories(dir_ / "config");
  const fs::path target = dir_ / "dotfiles" / "tool.ini";
  { std::ofstream(target) << "old"; }
  ::chmod(target.c_str(), 0600);
  // A relative link to a relative link.
  fs::create_symlink("../dotfiles/tool.ini", dir_ / "config" / "middle.ini");
  fs::create_symlink("middle.ini", dir_ / "config" / "tool.ini");

  const std::string link = (dir_ / "config" / "tool.ini").string();
  EXPECT_EQ(SaveTargetOf(link), (dir_ / "config" / "../dotfiles/tool.ini").string());
  WriteFileAtomically(link, Bytes("new"));
  EXPECT_EQ(Slurp(target), "new");
  EXPECT_TRUE(fs::is_symlink(link));
  EXPECT_EQ(fs::read_symlink(link), "middle.ini");
  EXPECT_EQ(fs::read_symlink(dir_ / "config" / "middle.ini"), "../dotfiles/tool.ini");
  EXPECT_EQ(Mode(target), 0600u);
  // Nothing left beside the link or the target.
  EXPECT_EQ(Files(dir_ / "config"), (std::vector<std::string>{"middle.ini", "tool.ini"}));
  EXPECT_EQ(Files(dir_ / "dotfiles"), std::vector<std::string>{"tool.ini"});

  // A link whose target is not there yet creates it.
  fs::create_symlink(dir_ / "dotfiles" / "new.ini", dir_ / "config" / "new.ini");
  WriteFileAtomically((dir_ / "config" / "new.ini").string(), Bytes("first"));
  EXPECT_EQ(Slurp(dir_ / "dotfiles" / "new.ini"), "first");
  EXPECT_TRUE(fs::is_symlink(dir_ / "config" / "new.ini"));

  // A loop of links is refused with the system's reason.
  fs::create_symlink("b.ini", dir_ / "a.ini");
  fs::create_symlink("a.ini", dir_ / "b.ini");
  const std::string loop = (dir_ / "a.ini").string();
  EXPECT_EQ(Refusal(loop, "x"), "Cannot write " + loop + ": Too many levels of symbolic links");
}

TEST_F(AtomicFileTest, ASaveKeepsThePermissionBits) {
  for (const mode_t mode : {0600, 0640, 0664, 0700}) {
    const fs::path p = dir_ / ("f" + std::to_string(mode));
    { std::ofstream(p) << "old"; }
    ::chmod(p.c_str(), mode);
    WriteFileAtomically(p.string(), Bytes("new"));
    EXPECT_EQ(Slurp(p), "new");
    EXPECT_EQ(Mode(p), mode) << std::oct << mode;
  }
}

// A refused save said only "Cannot write <path>", never why.
TEST_F(AtomicFileTest, ARefusedSaveSaysWhyAndLeavesTheFileAsItWas) {
  const fs::path readOnly = dir_ / "read-only.map";
  { std::ofstream(readOnly) << "kept"; }
  ::chmod(readOnly.c_str(), 0444);
  fs::create_directories(dir_ / "folder.map");
  struct Case {
    fs::path path;
    const char* reason;
    const char* ahead;  // WhyCannotWrite's answer before the save
  };
  const fs::path fifo = dir_ / "fifo.map";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0644), 0);
  std::vector<Case> cases = {
      // The folder lets anybody rename over it; the file itself says no.
      {readOnly, "Permission denied", "Permission denied"},
      // A folder that can be made: the settings' save at exit makes it.
      {dir_ / "missing" / "x.map", "No such file or directory", ""},
      {dir_ / "folder.map", "Is a directory", "Is a directory"},
      {fifo, "Not a regular file", "Not a regular file"},
  };
  const std::optional<std::string> device = sim::MakeNullDevice(dir_.string());
  if (device) cases.push_back({*device, "Not a regular file", "Not a regular file"});
  for (const Case& c : cases) {
    EXPECT_EQ(WhyCannotWrite(c.path.string(), 3), c.ahead) << c.path;
    EXPECT_EQ(Refusal(c.path.string(), "new"), "Cannot write " + c.path.string() + ": " + c.reason);
  }
  EXPECT_EQ(Slurp(readOnly), "kept");
  EXPECT_EQ(Mode(readOnly), 0444u);
  EXPECT_TRUE(fs::is_fifo(fifo));
  std::vector<std::string> left{"fifo.map", "folder.map", "read-only.map"};
  if (device) {
    EXPECT_TRUE(fs::is_character_file(*device));
    left.push_back("null");
  }
  std::ranges::sort(left);
  EXPECT_EQ(Files(dir_), left);

  // A write that fails halfway (here at a limit on the file size).
  const fs::path big = dir_ / "big.map";
  { std::ofstream(big) << "kept"; }
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    std::signal(SIGXFSZ, SIG_IGN);
    const rlimit limit{1000, 1000};
    ::setrlimit(RLIMIT_FSIZE, &limit);
    const std::string expected = "Cannot write " + big.string() + ": File too large";
    ::_exit(Refusal(big.string(), std::string(5000, 'x')) == expected ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_EQ(Slurp(big), "kept");
  EXPECT_FALSE(fs::exists(dir_ / "big.map.tmp"));
}

// A full disk and a read-only file system, as a user's may be.
TEST_F(AtomicFileTest, AFullOrReadOnlyFileSystemIsNamed) {
  const fs::path mount = dir_ / "mnt";
  fs::create_directories(mount);
  const std::string file = (mount / "x.map").string();
  struct Case {
    sim::SmallFileSystem fs;
    std::string text;
    const char* reason;
  };
  const Case cases[] = {
      {{.Bytes = 16 * 1024, .ReadOnly = false},
       std::string(64 * 1024, 'x'),
       "No space left on device"},
      {{.Bytes = 16 * 1024, .ReadOnly = true}, "new", "Read-only file system"},
  };
  for (const Case& c : cases) {
    const auto result = c.fs.Run(
        mount.string(), [&] { std::ofstream(file) << "kept"; },
        [&] {
          // Told ahead, without writing, as the save then fails.
          return WhyCannotWrite(file, c.text.size()) + "|" + Refusal(file, c.text) + "|" +
                 Slurp(file) + "|" + Files(mount).back();
        });
    if (!result) GTEST_SKIP() << "this system allows no file system of a test's own";
    EXPECT_EQ(*result,
              std::string(c.reason) + "|Cannot write " + file + ": " + c.reason + "|kept|x.map");
  }
}

}  // namespace
}  // namespace ruz
