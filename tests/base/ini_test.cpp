#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include "base/Exception.h"
#include "base/IniFile.h"
#include "sim/LocaleScope.h"

namespace ruz {
namespace {
namespace fs = std::filesystem;

class IniFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() /
           ("ini_test_" + std::to_string(::getpid()) + "_" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }
  static std::string Slurp(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
  }
  fs::path dir_;
};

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

}  // namespace
}  // namespace ruz
