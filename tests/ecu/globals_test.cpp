/*
 * Tests how the settings folder and file name are chosen, and the global settings lifecycle:
 * InitGlobals loads an ini file into Globals(), sets SettingsNotice when the file cannot be used,
 * and FinalizeGlobals writes the file back, reporting a refused write. Every lifecycle test pairs
 * each InitGlobals with a FinalizeGlobals before the next InitGlobals. Files live under the temp
 * directory in folders named with the process id, and each test removes its folder at the end. The
 * cases cover missing folders, directories, FIFOs, read-only files, read-only and full file
 * systems, symlinked settings, Windows-1252 bytes and unreadable files.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "ecu/link/QmvGlobals.h"
#include "sim/SmallFileSystem.h"

namespace ruz {
namespace {
namespace fs = std::filesystem;

// Reads the whole file in binary mode, so comparisons see newlines and non-ASCII bytes exactly as
// stored; a missing file reads as an empty string.
std::string Slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

// Each case passes XDG_CONFIG_HOME, HOME, the passwd home and the executable path. An absolute XDG
// value wins. A relative one is ignored. An empty HOME falls back to the passwd home. With all
// three empty, the executable's folder is used. A trailing slash on HOME is not doubled.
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
  // With no folder in the executable path the result is "./"; with the executable at the root it
  // is "/".
  EXPECT_EQ(AppDataDirFrom("", "", "", "tool"), "./");
  EXPECT_EQ(AppDataDirFrom("", "", "", "/tool"), "/");
  // A separator is added only when the folder lacks one, and any extension of the program name is
  // replaced by .ini.
  EXPECT_EQ(SettingsFileName("/c/", "/opt/bin/tool"), "/c/tool.ini");
  EXPECT_EQ(SettingsFileName("/c", "/opt/bin/tool.exe"), "/c/tool.ini");
}

TEST(Globals, WriteAtExitRecreatesADeletedFolder) {
  const fs::path root = fs::temp_directory_path() / ("globals_test_" + std::to_string(::getpid()));
  // Clears leftovers of an earlier run, so neither "a" nor "b" exists when the settings are saved.
  fs::remove_all(root);
  const fs::path file = root / "a" / "b" / "RuzavedAz.ini";
  InitGlobals(file.string());
  // With no settings file, the options start at their default value.
  EXPECT_EQ(Globals().ProgramOptions, 0x03FF);
  Globals().SettingsFile.WriteInteger("Main", "Width", 800);
  // Saving has to create both missing folder levels before it can write the file.
  FinalizeGlobals();
  // A separate IniFile reads what was written, so the check does not rely on the global copy.
  IniFile check;
  ASSERT_TRUE(check.Load(file.string()));
  EXPECT_EQ(check.ReadInteger("Main", "Width", 0), 800);
  fs::remove_all(root);
}

// What the user is told at start, and at exit on stderr, about settings
// that cannot be saved. A read-only file, or a read-only or full file
// system, lost the session's window placements at exit without a word.
TEST(Globals, SettingsThatCannotBeSavedAreNamedAtStartAndTheRefusalAtExit) {
  const fs::path root = fs::temp_directory_path() / ("globals_dir_" + std::to_string(::getpid()));
  fs::remove_all(root);
  fs::create_directories(root);
  const fs::path folder = root / "folder.ini";
  // The "kept" entry inside shows afterwards that the directory was left as it was.
  fs::create_directories(folder / "kept");
  const fs::path fifo = root / "fifo.ini";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0644), 0);
  const fs::path readOnly = root / "read-only.ini";
  { std::ofstream(readOnly) << "[Main]\nWidth=640\n"; }
  ::chmod(readOnly.c_str(), 0444);
  const fs::path fine = root / "fine.ini";
  { std::ofstream(fine) << "[Main]\nWidth=640\n"; }
  // This suffix marks files that can be neither loaded nor saved. A read-only file still loads, so
  // its notice instead says that changes are lost.
  const std::string unsaved = ": the program starts with default settings and cannot save them.";
  struct Case {
    fs::path file;
    std::string notice;
    std::string atExit;
  };
  // The start notice and the exit reason word the same fault differently; for example, a FIFO is
  // "is a FIFO" at start but "Not a regular file" at exit. The writable file produces neither
  // text.
  const Case cases[] = {
      {folder, "is a directory" + unsaved, "Is a directory"},
      {fifo, "is a FIFO" + unsaved, "Not a regular file"},
      {readOnly,
       "cannot be saved (Permission denied): settings changed in this session are lost when the "
       "program ends.",
       "Permission denied"},
      {fine, "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file.string());
    InitGlobals(c.file.string());
    EXPECT_EQ(Globals().SettingsNotice,
              c.notice.empty() ? "" : "The settings file \"" + c.file.string() + "\" " + c.notice);
    Globals().SettingsFile.WriteInteger("Main", "Width", 800);
    std::ostringstream errors;
    // Passing a stream sends the exit refusal there instead of stderr, so the exact text can be
    // compared.
    FinalizeGlobals(errors);
    EXPECT_EQ(errors.str(), c.atExit.empty() ? ""
                                             : "Settings not saved: Cannot write " +
                                                   c.file.string() + ": " + c.atExit + "\n");
  }
  // After all cases, only the writable file has changed. The directory, the FIFO and the read-only
  // file's content survive.
  EXPECT_TRUE(fs::is_directory(folder / "kept"));
  EXPECT_TRUE(fs::is_fifo(fifo));
  EXPECT_EQ(Slurp(readOnly), "[Main]\nWidth=640\n");
  // Each section is written followed by a blank line, hence the doubled newline at the end.
  EXPECT_EQ(Slurp(fine), "[Main]\nWidth=800\n\n");
  fs::remove_all(root);
}

TEST(Globals, AReadOnlyOrFullFileSystemIsNamedAtStartAndAtExit) {
  const fs::path mount = fs::temp_directory_path() / ("globals_fs_" + std::to_string(::getpid()));
  fs::remove_all(mount);
  fs::create_directories(mount);
  const std::string file = (mount / "RuzavedAz.ini").string();
  struct Case {
    sim::SmallFileSystem fs;
    const char* reason;
  };
  // A 16 KiB file system, once read-only and once left writable but filled.
  const Case cases[] = {
      {{.Bytes = 16 * 1024, .ReadOnly = true}, "Read-only file system"},
      {{.Bytes = 16 * 1024, .ReadOnly = false}, "No space left on device"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.reason);
    // The first callable prepares the mount: the settings file, then a 64 KiB filler that cannot
    // fit, so no space remains. The second runs a whole start-to-exit cycle and joins the notice
    // and the exit errors with a bar, so one comparison checks both.
    const auto result = c.fs.Run(
        mount.string(),
        [&] {
          { std::ofstream(file) << "[Main]\nWidth=640\n"; }
          // The rest of the space taken, as a full disk has it.
          std::ofstream(mount / "filler", std::ios::binary) << std::string(64 * 1024, 'x');
        },
        [&] {
          InitGlobals(file);
          const std::string notice = Globals().SettingsNotice;
          std::ostringstream errors;
          FinalizeGlobals(errors);
          return notice + "|" + errors.str();
        });
    // An empty result means no file system of the test's own could be made, so the case is skipped
    // rather than failed.
    if (!result) GTEST_SKIP() << "this system allows no file system of a test's own";
    EXPECT_EQ(*result, "The settings file \"" + file + "\" cannot be saved (" + c.reason +
                           "): settings changed in this session are lost when the program "
                           "ends.|Settings not saved: Cannot write " +
                           file + ": " + c.reason + "\n");
  }
  fs::remove_all(mount);
}

// A home of the test's own: XDG_CONFIG_HOME points into it while it lives.
class TemporaryHome {
 public:
  // Points XDG_CONFIG_HOME at a fresh .config folder under a pid-named root for the object's
  // lifetime.
  TemporaryHome()
      : root_(fs::temp_directory_path() / ("globals_home_" + std::to_string(::getpid()))) {
    fs::remove_all(root_);
    fs::create_directories(root_ / ".config");
    const char* old = std::getenv("XDG_CONFIG_HOME");
    if (old) saved_ = old;
    // Tracks whether the variable existed, so an unset variable is restored as unset rather than
    // as an empty value.
    hadOld_ = old != nullptr;
    ::setenv("XDG_CONFIG_HOME", (root_ / ".config").c_str(), 1);
  }
  // Restores the environment before deleting the folder it pointed to.
  ~TemporaryHome() {
    if (hadOld_)
      ::setenv("XDG_CONFIG_HOME", saved_.c_str(), 1);
    else
      ::unsetenv("XDG_CONFIG_HOME");
    fs::remove_all(root_);
  }
  const fs::path& Root() const { return root_; }

 private:
  fs::path root_;
  std::string saved_;
  bool hadOld_ = false;
};

// The settings as the program keeps them from one start to the next, in a
// home whose settings file is a link into a dotfiles folder.
TEST(Globals, LinkedSettingsFileIsWrittenThroughAndStaysALink) {
  TemporaryHome home;
  // With no arguments, the settings path follows XDG_CONFIG_HOME, as the next assertion confirms.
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

  // Saving writes through the link: the link stays, it still names the target, and the target
  // keeps its content format and its owner-only permissions.
  EXPECT_TRUE(fs::is_symlink(file));
  EXPECT_EQ(fs::read_symlink(file), target);
  EXPECT_EQ(Slurp(target), "[Main]\nWidth=800\n\n");
  EXPECT_EQ(fs::status(target).permissions(), fs::perms::owner_read | fs::perms::owner_write);
  // A second start reads the saved value back through the link.
  InitGlobals();
  EXPECT_EQ(Globals().SettingsFile.ReadInteger("Main", "Width", 0), 800);
  FinalizeGlobals();
}

TEST(Globals, AWindows1252ByteKeepsEverySettingAndIsWrittenBackAsUtf8) {
  TemporaryHome home;
  const fs::path file = SettingsFilePath();
  {
    // The byte 0xFC is not valid UTF-8; the file must still load with every key.
    std::ofstream(file, std::ios::binary) << "[Flash]\nFile=/home/u/Z\xFCndung.hex\n"
                                             "[Main]\nWidth=640\n";
  }
  InitGlobals();
  EXPECT_EQ(Globals().SettingsNotice, "");
  // The stray byte is read as the Windows-1252 character and held as UTF-8.
  EXPECT_EQ(Globals().SettingsFile.ReadString("Flash", "File", ""), "/home/u/Z\u00FCndung.hex");
  EXPECT_EQ(Globals().SettingsFile.ReadInteger("Main", "Width", 0), 640);
  FinalizeGlobals();
  // The file is written back with the two-byte UTF-8 form.
  EXPECT_EQ(Slurp(file), "[Flash]\nFile=/home/u/Z\xC3\xBCndung.hex\n\n[Main]\nWidth=640\n\n");
  // Exactly one entry remains in the folder, so saving leaves no backup or temporary file beside
  // the settings.
  EXPECT_EQ(std::distance(fs::directory_iterator(file.parent_path()), fs::directory_iterator{}), 1);
}

// The user is told at start, once, where an unreadable file went; a second
// one never takes the place of the first.
TEST(Globals, AnUnreadableFileIsMovedAsideAtStartAndTheUserToldWhere) {
  TemporaryHome home;
  const fs::path file = SettingsFilePath();
  // The trailing NUL byte makes the file unreadable as settings.
  const auto writeBinary = [&](const char* tag) {
    std::ofstream(file, std::ios::binary) << "[Main]" << tag << '\0';
  };
  writeBinary("one");
  InitGlobals();
  // The unreadable file is renamed to its own name plus ".bad", and the notice quotes that path.
  const std::string first = file.string() + ".bad";
  EXPECT_NE(Globals().SettingsNotice.find("\"" + first + "\""), std::string::npos)
      << Globals().SettingsNotice;
  // Moved at once, before anything else could happen to it.
  EXPECT_FALSE(fs::exists(file));
  EXPECT_EQ(Slurp(first), std::string("[Main]one\0", 10));
  FinalizeGlobals();
  // With the bad file moved away, the next start finds no file and reports nothing.
  InitGlobals();
  EXPECT_EQ(Globals().SettingsNotice, "");
  FinalizeGlobals();

  writeBinary("two");
  InitGlobals();
  // Because ".bad" is taken, the second bad file gets ".bad.2", and the first keeps its content.
  EXPECT_NE(Globals().SettingsNotice.find("\"" + first + ".2\""), std::string::npos)
      << Globals().SettingsNotice;
  FinalizeGlobals();
  EXPECT_EQ(Slurp(first), std::string("[Main]one\0", 10));
  EXPECT_EQ(Slurp(first + ".2"), std::string("[Main]two\0", 10));
}

}  // namespace
}  // namespace ruz
