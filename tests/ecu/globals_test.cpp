#include <gtest/gtest.h>

#include <filesystem>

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
  Globals().SettingsFile.WriteInteger("Main", "Width", 800);
  FinalizeGlobals();  // refused again, quietly: the user was told at the start
  EXPECT_TRUE(fs::is_directory(file / "kept"));
  EXPECT_EQ(std::distance(fs::directory_iterator(root), fs::directory_iterator{}), 1);
  fs::remove_all(root);
}

}  // namespace
}  // namespace ruz
