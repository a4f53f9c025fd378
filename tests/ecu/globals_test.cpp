#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "ecu/link/QmvGlobals.h"

namespace ruz {
namespace {
namespace fs = std::filesystem;

TEST(Globals, SettingsFolderAndName) {
  struct Case {
    const char* xdg;
    const char* home;
    const char* passwd;
    const char* expect;
  } cases[] = {
      {"/x/cfg", "/home/u", "/home/p", "/x/cfg/"},
      {"relative", "/home/u", "/home/p", "/home/u/.config/"},
      {"", "/home/u/", "/home/p", "/home/u/.config/"},
      {"", "", "/home/p", "/home/p/.config/"},
      {"", "", "", "/opt/ruz/bin/"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(AppDataDirFrom(c.xdg, c.home, c.passwd, "/opt/ruz/bin/tool"), c.expect) << c.xdg;
  EXPECT_EQ(AppDataDirFrom("", "", "", "tool"), "./");
  EXPECT_EQ(AppDataDirFrom("", "", "", "/tool"), "/");
  EXPECT_EQ(SettingsFileName("/c/", "/opt/bin/tool"), "/c/tool.ini");
  EXPECT_EQ(SettingsFileName("/c", "/opt/bin/tool.exe"), "/c/tool.ini");
}

TEST(Globals, WriteAtExitRecreatesADeletedFolder) {
  const fs::path root = fs::temp_directory_path() / ("globals_test_" + std::to_string(::getpid()));
  fs::remove_all(root);
  const fs::path file = root / "a" / "b" / "RuzavedAz.ini";
  InitGlobals(file.string());
  EXPECT_EQ(Globals().ProgramOptions, 0x03FF);
  Globals().SettingsFile.WriteInteger("Main", "Width", 800);
  FinalizeGlobals();
  IniFile check;
  ASSERT_TRUE(check.Load(file.string()));
  EXPECT_EQ(check.ReadInteger("Main", "Width", 0), 800);
  fs::remove_all(root);
}

TEST(Globals, ADirectoryAtTheSettingsPathStartsWithDefaultsAndSaysSo) {
  const fs::path root = fs::temp_directory_path() / ("globals_dir_" + std::to_string(::getpid()));
  fs::remove_all(root);
  const fs::path file = root / "RuzavedAz.ini";
  fs::create_directories(file / "kept");
  InitGlobals(file.string());
  EXPECT_TRUE(Globals().SettingsFile.ReadSections().empty());
  EXPECT_NE(Globals().SettingsFile.LoadError().find("is a directory"), std::string::npos);
  EXPECT_EQ(Globals().SettingsNotice, Globals().SettingsFile.LoadError());
  Globals().SettingsFile.WriteInteger("Main", "Width", 800);
  FinalizeGlobals();  // refused again, quietly: the user was told at the start
  EXPECT_TRUE(fs::is_directory(file / "kept"));
  EXPECT_EQ(std::distance(fs::directory_iterator(root), fs::directory_iterator{}), 1);
  fs::remove_all(root);
}

// A home of the test's own: XDG_CONFIG_HOME points into it while it lives.
class TemporaryHome {
 public:
  TemporaryHome()
      : root_(fs::temp_directory_path() / ("globals_home_" + std::to_string(::getpid()))) {
    fs::remove_all(root_);
    fs::create_directories(root_ / ".config");
    const char* old = std::getenv("XDG_CONFIG_HOME");
    if (old) saved_ = old;
    hadOld_ = old != nullptr;
    ::setenv("XDG_CONFIG_HOME", (root_ / ".config").c_str(), 1);
  }
  ~TemporaryHome() {
    if (hadOld_)
      ::setenv("XDG_CONFIG_HOME", saved_.c_str(), 1);
    else
      ::unsetenv("XDG_CONFIG_HOME");
    fs::remove_all(root_);
  }
  const fs::path& Root() const { return root_; }
  static std::string Slurp(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
  }

 private:
  fs::path root_;
  std::string saved_;
  bool hadOld_ = false;
};

// The settings as the program keeps them from one start to the next, in a
// home whose settings file is a link into a dotfiles folder.
TEST(Globals, LinkedSettingsFileIsWrittenThroughAndStaysALink) {
  TemporaryHome home;
  const fs::path file = SettingsFilePath();
  ASSERT_EQ(file.parent_path(), home.Root() / ".config");
  fs::create_directories(home.Root() / "dotfiles");
  const fs::path target = home.Root() / "dotfiles" / file.filename();
  { std::ofstream(target) << "[Main]\nWidth=640\n"; }
  ::chmod(target.c_str(), 0600);
  fs::create_symlink(target, file);

  InitGlobals();
  EXPECT_EQ(Globals().SettingsNotice, "");
  EXPECT_EQ(Globals().SettingsFile.ReadInteger("Main", "Width", 0), 640);
  Globals().SettingsFile.WriteInteger("Main", "Width", 800);
  FinalizeGlobals();

  EXPECT_TRUE(fs::is_symlink(file));
  EXPECT_EQ(fs::read_symlink(file), target);
  EXPECT_EQ(TemporaryHome::Slurp(target), "[Main]\nWidth=800\n\n");
  EXPECT_EQ(fs::status(target).permissions(), fs::perms::owner_read | fs::perms::owner_write);
  InitGlobals();
  EXPECT_EQ(Globals().SettingsFile.ReadInteger("Main", "Width", 0), 800);
  FinalizeGlobals();
}

TEST(Globals, AWindows1252ByteKeepsEverySettingAndIsWrittenBackAsUtf8) {
  TemporaryHome home;
  const fs::path file = SettingsFilePath();
  {
    std::ofstream(file, std::ios::binary) << "[Flash]\nFile=/home/u/Z\xFCndung.hex\n"
                                             "[Main]\nWidth=640\n";
  }
  InitGlobals();
  EXPECT_EQ(Globals().SettingsNotice, "");
  EXPECT_EQ(Globals().SettingsFile.ReadString("Flash", "File", ""), "/home/u/Z\u00FCndung.hex");
  EXPECT_EQ(Globals().SettingsFile.ReadInteger("Main", "Width", 0), 640);
  FinalizeGlobals();
  EXPECT_EQ(TemporaryHome::Slurp(file),
            "[Flash]\nFile=/home/u/Z\xC3\xBCndung.hex\n\n[Main]\nWidth=640\n\n");
  EXPECT_EQ(std::distance(fs::directory_iterator(file.parent_path()), fs::directory_iterator{}), 1);
}

// The user is told at start, once, where an unreadable file went; a second
// one never takes the place of the first.
TEST(Globals, AnUnreadableFileIsMovedAsideAtStartAndTheUserToldWhere) {
  TemporaryHome home;
  const fs::path file = SettingsFilePath();
  const auto writeBinary = [&](const char* tag) {
    std::ofstream(file, std::ios::binary) << "[Main]" << tag << '\0';
  };
  writeBinary("one");
  InitGlobals();
  const std::string first = file.string() + ".bad";
  EXPECT_NE(Globals().SettingsNotice.find("\"" + first + "\""), std::string::npos)
      << Globals().SettingsNotice;
  // Moved at once, before anything else could happen to it.
  EXPECT_FALSE(fs::exists(file));
  EXPECT_EQ(TemporaryHome::Slurp(first), std::string("[Main]one\0", 10));
  FinalizeGlobals();
  InitGlobals();
  EXPECT_EQ(Globals().SettingsNotice, "");
  FinalizeGlobals();

  writeBinary("two");
  InitGlobals();
  EXPECT_NE(Globals().SettingsNotice.find("\"" + first + ".2\""), std::string::npos)
      << Globals().SettingsNotice;
  FinalizeGlobals();
  EXPECT_EQ(TemporaryHome::Slurp(first), std::string("[Main]one\0", 10));
  EXPECT_EQ(TemporaryHome::Slurp(first + ".2"), std::string("[Main]two\0", 10));
}

}  // namespace
}  // namespace ruz
