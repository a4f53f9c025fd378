#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <optional>

#include "base/Exception.h"
#include "base/IniFile.h"
#include "sim/DeviceNode.h"
#include "sim/LocaleScope.h"
#include "sim/SmallFileSystem.h"
#include "sim/TempFolderTest.h"

namespace ruz {
namespace {
namespace fs = std::filesystem;

class IniFileTest : public sim::TempFolderTest {};

TEST_F(IniFileTest, EveryValueTypeRoundTripsThroughTheFile) {
  IniFile a;
  a.SetFileName((dir_ / "x.ini").string());
  a.WriteString("Flash", "File", "/home/u/fw 1.hex");
  a.WriteInteger("Main", "Left", -120);
  a.WriteBool("Panel", "AdvancedMap", true);
  a.WriteFloat("Ignition map", "Scale", 1.2);
  a.WriteFloat("Ignition map", "Add", -0.1);
  a.Save();

  IniFile b;
  ASSERT_TRUE(b.Load((dir_ / "x.ini").string()));
  EXPECT_EQ(b.ReadString("flash", "FILE", ""), "/home/u/fw 1.hex");
  EXPECT_EQ(b.ReadInteger("MAIN", "left", 0), -120);
  EXPECT_TRUE(b.ReadBool("panel", "advancedmap", false));
  EXPECT_DOUBLE_EQ(b.ReadFloat("IGNITION MAP", "scale", 0), 1.2);
  EXPECT_DOUBLE_EQ(b.ReadFloat("Ignition map", "Add", 0), -0.1);
  EXPECT_EQ(b.ReadSections(), (std::vector<std::string>{"Flash", "Main", "Panel", "Ignition map"}));
  EXPECT_NE(Slurp(dir_ / "x.ini").find("AdvancedMap=1\n"), std::string::npos);
}

TEST_F(IniFileTest, ParsingToleratesSloppyValuesAndFallsBackToDefaults) {
  IniFile f;
  f.SetText("[A]\r\nint=  42 \r\nhex=$FF\nbad=4x\nfloat=1,5\nnan=nan\n; comment\nbool=7\nnoval\n");
  EXPECT_EQ(f.ReadInteger("A", "int", 0), 42);
  EXPECT_EQ(f.ReadInteger("A", "hex", 0), 255);
  EXPECT_EQ(f.ReadInteger("A", "bad", -1), -1);
  f.SetText(
      "[A]\nneg=-0x10\ntwo=--5\nhexneg=0x-5\ndollar=$-1\nplus=+7\nmin=--9223372036854775808\n");
  EXPECT_EQ(f.ReadInteger("A", "neg", 0), -16);
  for (const char* key : {"two", "hexneg", "dollar", "min"})
    EXPECT_EQ(f.ReadInteger("A", key, 3), 3) << key;
  EXPECT_EQ(f.ReadInteger("A", "plus", 0), 7);
  f.SetText("\xEF\xBB\xBF[Main]\r\nLeft=12\r\n");  // saved by an editor with a BOM
  EXPECT_EQ(f.ReadInteger("Main", "Left", 0), 12);
  f.SetText("[A]\r\nint=  42 \r\nhex=$FF\nbad=4x\nfloat=1,5\nnan=nan\n; comment\nbool=7\nnoval\n");
  EXPECT_EQ(f.ReadInteger("A", "missing", 9), 9);
  EXPECT_DOUBLE_EQ(f.ReadFloat("A", "float", 0), 1.5);
  EXPECT_DOUBLE_EQ(f.ReadFloat("A", "nan", 3), 3);
  EXPECT_TRUE(f.ReadBool("A", "bool", false));
  EXPECT_TRUE(f.ValueExists("A", "noval"));
  EXPECT_EQ(f.ReadString("B", "x", "d"), "d");
  f.WriteString("A", "multi", "line1\nline2");
  IniFile g;
  g.SetText(f.ToText());
  EXPECT_EQ(g.ReadString("A", "multi", ""), "line1 line2");
  EXPECT_EQ(g.ReadSection("A").size(), f.ReadSection("A").size());
}

TEST_F(IniFileTest, FloatsAreWrittenWithAPointUnderACommaLocale) {
  std::string text;
  {
    sim::LocaleScope comma({"de_DE.UTF-8", "fr_FR.UTF-8"});
    if (!comma.ok()) GTEST_SKIP() << "no locale with a decimal comma on this machine";
    IniFile f;
    f.WriteFloat("S", "v", 2.75);
    text = f.ToText();
  }
  EXPECT_NE(text.find("v=2.75"), std::string::npos);
}

TEST_F(IniFileTest, MissingFileIsEmptyAndCorruptFileIsKeptAside) {
  IniFile f;
  EXPECT_TRUE(f.Load((dir_ / "none.ini").string()));
  EXPECT_TRUE(f.ReadSections().empty());

  const fs::path bad = dir_ / "bad.ini";
  {
    std::ofstream out(bad, std::ios::binary);
    out << "[Main]\nLeft=1\n" << '\0' << "\xFF\xFE garbage";
  }
  // So is one larger than any settings file, unread.
  const fs::path huge = dir_ / "huge.ini";
  { std::ofstream(huge) << "[Main]\nLeft=1\n"; }
  fs::resize_file(huge, IniFile::kMaxBytes + 1);
  IniFile big;
  EXPECT_FALSE(big.Load(huge.string()));
  EXPECT_EQ(big.LoadState(), IniFile::TLoadState::Unreadable);
  big.Save();
  EXPECT_EQ(fs::file_size(dir_ / "huge.ini.bad"), IniFile::kMaxBytes + 1);
  EXPECT_TRUE(fs::exists(huge));

  const std::string original = Slurp(bad);
  IniFile g;
  EXPECT_FALSE(g.Load(bad.string()));
  EXPECT_TRUE(g.ReadSections().empty());
  g.WriteInteger("Main", "Left", 5);
  g.Save();
  EXPECT_EQ(Slurp(dir_ / "bad.ini.bad"), original);
  IniFile h;
  EXPECT_TRUE(h.Load(bad.string()));
  EXPECT_EQ(h.ReadInteger("Main", "Left", 0), 5);
  // A second save writes over its own file, never over the one kept aside.
  g.WriteInteger("Main", "Left", 6);
  g.Save();
  EXPECT_EQ(Slurp(dir_ / "bad.ini.bad"), original);
  EXPECT_TRUE(h.Load(bad.string()));
  EXPECT_EQ(h.ReadInteger("Main", "Left", 0), 6);

  // A name that is taken, by a folder too, is passed over.
  const fs::path taken = dir_ / "taken.ini";
  { std::ofstream(taken, std::ios::binary) << "[Main]\n" << '\0'; }
  const std::string takenBytes = Slurp(taken);
  fs::create_directories(dir_ / "taken.ini.bad" / "occupied");
  IniFile k;
  EXPECT_FALSE(k.Load(taken.string()));
  k.WriteInteger("Main", "Left", 7);
  k.Save();
  EXPECT_TRUE(fs::is_directory(dir_ / "taken.ini.bad" / "occupied"));
  EXPECT_EQ(Slurp(dir_ / "taken.ini.bad.2"), takenBytes);
}

// A second bad file went to the same "<name>.bad" as the first and wrote
// over it; the user learnt of neither.
TEST_F(IniFileTest, UnreadableFilesGoToNumberedNamesAndSayWhyAndWhere) {
  const fs::path p = dir_ / "x.ini";
  { std::ofstream(dir_ / "x.ini.bad") << "first bad file"; }
  struct Case {
    const char* what;
    std::function<void()> make;
    const char* reason;
    const char* movedTo;
  };
  const Case cases[] = {
      {"binary", [&] { std::ofstream(p, std::ios::binary) << "[Main]\nLeft=1\n"
                                                          << '\0'; },
       "not a text file", "x.ini.bad.2"},
      {"too large",
       [&] {
         { std::ofstream(p) << "[Main]\n"; }
         fs::resize_file(p, IniFile::kMaxBytes + 1);
       },
       "File too large", "x.ini.bad.3"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    c.make();
    const auto size = fs::file_size(p);
    IniFile f;
    EXPECT_FALSE(f.Load(p.string()));
    EXPECT_EQ(f.LoadState(), IniFile::TLoadState::Unreadable);
    EXPECT_EQ(f.LoadReason(), c.reason);
    const std::string to = (dir_ / c.movedTo).string();
    EXPECT_EQ(f.SetAsideUnreadable(), to);
    EXPECT_EQ(f.LoadState(), IniFile::TLoadState::Read);
    EXPECT_FALSE(fs::exists(p));
    EXPECT_EQ(fs::file_size(to), size);
    // Told once: the save writes a new file and moves nothing more.
    EXPECT_EQ(f.SetAsideUnreadable(), "");
    f.WriteInteger("Main", "Left", 5);
    f.Save();
    IniFile back;
    EXPECT_TRUE(back.Load(p.string()));
    EXPECT_EQ(back.SetAsideUnreadable(), "");
    EXPECT_EQ(back.ReadInteger("Main", "Left", 0), 5);
    fs::remove(p);
  }
  EXPECT_EQ(Slurp(dir_ / "x.ini.bad"), "first bad file");

  // One that cannot be moved (its file system is read-only) is refused, so
  // that no save ever writes over it.
  const fs::path mount = dir_ / "mnt";
  fs::create_directories(mount);
  const fs::path stuck = mount / "x.ini";
  const auto result = sim::SmallFileSystem{.Bytes = 16 * 1024, .ReadOnly = true}.Run(
      mount.string(), [&] { std::ofstream(stuck, std::ios::binary) << "[A]" << '\0'; },
      [&] {
        IniFile f;
        f.Load(stuck.string());
        const std::string where = f.SetAsideUnreadable();
        const bool kept = f.LoadState() == IniFile::TLoadState::Kept;
        std::string saved = "saved";
        try {
          f.Save();
        } catch (const Exception& e) {
          saved = e.what();
        }
        return where + "|" + (kept ? "kept" : "not kept") + "|" + f.LoadReason() + "|" + saved +
               "|" + std::to_string(fs::file_size(stuck));
      });
  if (!result) GTEST_SKIP() << "this system allows no file system of a test's own";
  EXPECT_EQ(*result, "|kept|Read-only file system|Cannot write " + stuck.string() +
                         ": Read-only file system|4");
}

// One byte that was not UTF-8 made the whole file count as corrupt: it went
// aside and every setting was lost.
TEST_F(IniFileTest, AByteThatIsNotUtf8IsReadAsWindows1252AndWrittenBackAsUtf8) {
  const fs::path p = dir_ / "x.ini";
  {
    std::ofstream(p, std::ios::binary) << "[Flash]\nFile=/home/j\xFCrgen/fw.hex\n"
                                          "[Main]\nLeft=12\nNote=\x80 5 caf\xC3\xA9\n";
  }
  IniFile f;
  ASSERT_TRUE(f.Load(p.string()));
  EXPECT_EQ(f.LoadState(), IniFile::TLoadState::Read);
  EXPECT_EQ(f.ReadString("Flash", "File", ""), "/home/j\u00FCrgen/fw.hex");
  EXPECT_EQ(f.ReadInteger("Main", "Left", 0), 12);
  // The valid UTF-8 beside it stays as it is.
  EXPECT_EQ(f.ReadString("Main", "Note", ""), "\u20AC 5 caf\u00E9");
  f.Save();
  EXPECT_EQ(Slurp(p),
            "[Flash]\nFile=/home/j\xC3\xBCrgen/fw.hex\n\n"
            "[Main]\nLeft=12\nNote=\xE2\x82\xAC 5 caf\xC3\xA9\n\n");
  EXPECT_EQ(Files(dir_), std::vector<std::string>{"x.ini"});
}

// Dotfiles kept in one folder and linked: the save at exit replaced the
// link with a plain file, and every later change went to that copy.
TEST_F(IniFileTest, ASaveThroughASymbolicLinkKeepsTheLinkAndItsTargetsBits) {
  fs::create_directories(dir_ / "dotfiles");
  const fs::path target = dir_ / "dotfiles" / "x.ini";
  { std::ofstream(target) << "[Main]\nLeft=1\n"; }
  ::chmod(target.c_str(), 0600);
  const fs::path link = dir_ / "x.ini";
  fs::create_symlink("dotfiles/x.ini", link);
  IniFile f;
  ASSERT_TRUE(f.Load(link.string()));
  EXPECT_EQ(f.ReadInteger("Main", "Left", 0), 1);
  f.WriteInteger("Main", "Left", 2);
  f.Save();
  EXPECT_TRUE(fs::is_symlink(link));
  EXPECT_EQ(fs::read_symlink(link), "dotfiles/x.ini");
  EXPECT_EQ(Slurp(target), "[Main]\nLeft=2\n\n");
  EXPECT_EQ(fs::status(target).permissions(), fs::perms::owner_read | fs::perms::owner_write);

  // An unreadable target goes aside beside itself; the link stays and the
  // next save writes through it.
  { std::ofstream(target, std::ios::binary) << "[Main]" << '\0'; }
  IniFile g;
  EXPECT_FALSE(g.Load(link.string()));
  EXPECT_NE(g.SetAsideUnreadable().find(target.string() + ".bad"), std::string::npos);
  EXPECT_EQ(Slurp(dir_ / "dotfiles" / "x.ini.bad"), std::string("[Main]\0", 7));
  g.WriteInteger("Main", "Left", 3);
  g.Save();
  EXPECT_TRUE(fs::is_symlink(link));
  EXPECT_EQ(Slurp(target), "[Main]\nLeft=3\n\n");
}

TEST_F(IniFileTest, FailedSaveLeavesTheOldFileWhole) {
  if (::geteuid() == 0) {
    // Root ignores directory permissions; a missing folder fails for root too.
    IniFile f;
    f.SetFileName((dir_ / "gone" / "x.ini").string());
    EXPECT_THROW(f.Save(), Exception);
    return;
  }
  const fs::path p = dir_ / "keep.ini";
  { std::ofstream(p) << "[A]\nk=old\n"; }
  ::chmod(dir_.c_str(), 0555);
  IniFile f;
  f.SetFileName(p.string());
  f.WriteString("A", "k", "new");
  EXPECT_THROW(f.Save(), Exception);
  ::chmod(dir_.c_str(), 0755);
  EXPECT_EQ(Slurp(p), "[A]\nk=old\n");
  EXPECT_EQ(std::distance(fs::directory_iterator(dir_), fs::directory_iterator{}), 1);
}

// 100,000 keys took 13 s and more to load, each line searching all before it.
TEST_F(IniFileTest, LargeFilesLoadInLinearTime) {
  std::string text = "[Big]\n";
  for (int i = 0; i < 100000; ++i)
    text += "Key" + std::to_string(i) + "=" + std::to_string(i) + "\n";
  for (int i = 0; i < 20000; ++i)
    text += "[S" + std::to_string(i) + "]\nK=" + std::to_string(i) + "\n";
  // Later lines still replace earlier ones of the same name, in any case.
  text += "[big]\nKEY7=seven\n";
  { std::ofstream(dir_ / "big.ini", std::ios::binary) << text; }
  IniFile f;
  const auto start = std::chrono::steady_clock::now();
  ASSERT_TRUE(f.Load((dir_ / "big.ini").string()));
  const auto took = std::chrono::steady_clock::now() - start;
  // About 0.1 s, 1 s in a sanitizer build; the quadratic load took 25 s.
  EXPECT_LT(took, std::chrono::seconds(10));
  EXPECT_EQ(f.ReadSection("big").size(), 100000u);
  EXPECT_EQ(f.ReadString("BIG", "key7", ""), "seven");
  EXPECT_EQ(f.ReadInteger("big", "key99999", 0), 99999);
  EXPECT_EQ(f.ReadInteger("s19999", "k", 0), 19999);
  EXPECT_EQ(f.ReadSections().size(), 20001u);
  f.DeleteKey("Big", "Key5");
  f.EraseSection("S0");
  EXPECT_FALSE(f.ValueExists("big", "key5"));
  EXPECT_EQ(f.ReadInteger("big", "key6", 0), 6);
  EXPECT_EQ(f.ReadInteger("s1", "k", 0), 1);
  EXPECT_FALSE(f.SectionExists("s0"));
}

// A FIFO at the settings path blocked the start until some writer came; a
// directory there made every save fail without a word; a device was read,
// and saving renamed a file over it.
TEST_F(IniFileTest, FifoOrDirectoryAtThePathIsNeitherReadNorSavedOver) {
  const fs::path fifo = dir_ / "fifo.ini";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0644), 0);
  const fs::path folder = dir_ / "folder.ini";
  fs::create_directories(folder / "inside");
  using S = IniFile::TLoadState;
  struct Case {
    fs::path path;
    S state;
    const char* refusal;
  };
  std::vector<Case> cases = {{fifo, S::Fifo, "Not a regular file"},
                             {folder, S::Directory, "Is a directory"}};
  const std::optional<std::string> device = sim::MakeNullDevice(dir_.string());
  if (device) cases.push_back({*device, S::Special, "Not a regular file"});
  for (const Case& c : cases) {
    IniFile f;
    auto load = std::async(std::launch::async, [&] { return f.Load(c.path.string()); });
    if (load.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
      // Lets the blocked reader go, so that the test ends.
      const int fd = ::open(c.path.c_str(), O_WRONLY);
      ::close(fd);
      load.wait();
      FAIL() << "Load blocked on " << c.path;
    }
    EXPECT_FALSE(load.get());
    EXPECT_EQ(f.LoadState(), c.state);
    EXPECT_TRUE(f.ReadSections().empty());
    // Nothing to move aside either.
    EXPECT_EQ(f.SetAsideUnreadable(), "");
    f.WriteInteger("Main", "Left", 5);
    try {
      f.Save();
      ADD_FAILURE() << "saved over " << c.path;
    } catch (const Exception& e) {
      EXPECT_EQ(e.what(), "Cannot write " + c.path.string() + ": " + c.refusal);
    }
  }
  // Nothing was replaced, moved aside or left behind.
  EXPECT_TRUE(fs::is_fifo(fifo));
  EXPECT_TRUE(fs::is_directory(folder / "inside"));
  std::vector<std::string> left{"fifo.ini", "folder.ini"};
  if (device) {
    EXPECT_TRUE(fs::is_character_file(*device));
    left.push_back("null");
  }
  EXPECT_EQ(Files(dir_), left);
}

// A save killed halfway left "<name>.tmp<pid>" for good; now it leaves at
// most "<name>.tmp", and the next save takes both kinds away.
TEST_F(IniFileTest, ASaveKilledHalfwayLeavesNothingAfterTheNextSave) {
  const fs::path p = dir_ / "x.ini";
  const pid_t gone = ::fork();
  ASSERT_GE(gone, 0);
  if (gone == 0) ::_exit(0);
  ASSERT_EQ(::waitpid(gone, nullptr, 0), gone);
  { std::ofstream(dir_ / "x.ini.tmp") << "[Main]\nWid"; }
  { std::ofstream(dir_ / ("x.ini.tmp" + std::to_string(gone))) << "[Main]\nWid"; }
  // A live process may still be writing its own; pid 1 is always there.
  { std::ofstream(dir_ / "x.ini.tmp1") << "[A]\n"; }
  { std::ofstream(dir_ / "y.ini.tmp99999999") << "[A]\n"; }

  // A real kill, wherever the save happens to be.
  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    IniFile f;
    f.SetFileName(p.string());
    for (int i = 0; i < 50000; ++i) f.WriteInteger("Big", "Key" + std::to_string(i), i);
    (void)!::write(ready[1], "x", 1);
    for (;;) f.Save();
  }
  char byte = 0;
  ASSERT_EQ(::read(ready[0], &byte, 1), 1);
  ::kill(child, SIGKILL);
  ASSERT_EQ(::waitpid(child, nullptr, 0), child);
  ::close(ready[0]);
  ::close(ready[1]);

  IniFile f;
  f.SetFileName(p.string());
  f.WriteInteger("Main", "Width", 800);
  f.Save();
  EXPECT_EQ(Files(dir_), (std::vector<std::string>{"x.ini", "x.ini.tmp1", "y.ini.tmp99999999"}));
  IniFile back;
  ASSERT_TRUE(back.Load(p.string()));
  EXPECT_EQ(back.ReadInteger("Main", "Width", 0), 800);
}

}  // namespace
}  // namespace ruz
