/*
 * Tests the loader that counts its uses of the hidapi shared library. Each LoadHidDll raises the
 * use count, the table returned by Hid() holds every entry point while the count is above zero,
 * and the last UnloadHidDll empties it. The simulated backend installs its own table, so most
 * loads run without a real library file. TearDown unloads until the count is zero and removes any
 * installed table, so each test starts unloaded. Further tests cover failed loads, a missing file,
 * a real library without the hidapi names, the generic symbol lookup and the conversion of wide
 * error text.
 */
#include <dlfcn.h>
#include <gtest/gtest.h>

#include "comm/HidApi.h"
#include "sim/SimHidBackend.h"

namespace ruz {
namespace {

// True only when all nine function pointers are null, which is how the table must look after a
// failed load or after the last unload.
bool TableIsEmpty(const HidApiTable& t) {
  return !t.hid_init && !t.hid_exit && !t.hid_enumerate && !t.hid_free_enumeration &&
         !t.hid_open_path && !t.hid_close && !t.hid_write && !t.hid_read_timeout && !t.hid_error;
}

class HidLoader : public testing::Test {
 protected:
  // Unloading in a loop clears whatever count a failed assertion left behind; otherwise the next
  // test would start with the library still loaded.
  void TearDown() override {
    while (HidDllUseCount() > 0) UnloadHidDll();
    UninstallHidApiTable();
  }
};

TEST_F(HidLoader, UseCountKeepsTheLibraryUntilTheLastUnload) {
  sim::SimHidBackend bus;
  bus.Install();
  ASSERT_TRUE(LoadHidDll());
  ASSERT_TRUE(LoadHidDll());
  EXPECT_EQ(HidDllUseCount(), 2);
  // Two loads but one call to hid_init: the backend is initialised only when the count goes from 0
  // to 1.
  EXPECT_EQ(bus.InitCalls(), 1);

  UnloadHidDll();
  EXPECT_TRUE(HidDllLoaded());
  EXPECT_TRUE(Hid().Complete());
  EXPECT_EQ(bus.ExitCalls(), 0);

  UnloadHidDll();
  EXPECT_FALSE(HidDllLoaded());
  EXPECT_TRUE(TableIsEmpty(Hid()));
  EXPECT_EQ(bus.ExitCalls(), 1);
  UnloadHidDll();  // one too many does nothing
  EXPECT_EQ(HidDllUseCount(), 0);
}

// All nine entry points or none; a failed load leaves nothing behind, so the
// next attempt starts from scratch.
TEST_F(HidLoader, AnIncompleteOrFailingTableLoadsNothing) {
  struct Case {
    const char* name;
    void (*spoil)(HidApiTable&);
  };
  const Case cases[] = {
      {"hid_write missing", [](HidApiTable& t) { t.hid_write = nullptr; }},
      {"hid_error missing", [](HidApiTable& t) { t.hid_error = nullptr; }},
      {"hid_init fails", [](HidApiTable& t) { t.hid_init = [] { return -1; }; }},
  };
  sim::SimHidBackend bus;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case starts from a fresh, complete table, so exactly one entry is spoiled at a time.
    HidApiTable t = sim::SimHidBackend::Table();
    c.spoil(t);
    InstallHidApiTable(t);
    EXPECT_FALSE(LoadHidDll());
    EXPECT_EQ(HidDllUseCount(), 0);
    EXPECT_FALSE(HidDllLoaded());
    EXPECT_TRUE(TableIsEmpty(Hid()));
  }
  InstallHidApiTable(sim::SimHidBackend::Table());
  EXPECT_TRUE(LoadHidDll());
  EXPECT_EQ(HidDllUseCount(), 1);
}

TEST_F(HidLoader, AMissingLibraryFileIsNoCrash) {
  EXPECT_FALSE(LoadHidDll("libruzavedaz-no-such-library.so.0"));
  EXPECT_EQ(HidDllUseCount(), 0);
  EXPECT_TRUE(TableIsEmpty(Hid()));
}

// A real library without the hidapi names: the load fails and the library is
// closed again.
TEST_F(HidLoader, ALibraryWithoutTheEntryPointsIsClosedAgain) {
  const char* other = "libudev.so.1";
  // RTLD_NOLOAD only reports whether the library is already mapped. If it is, the process's own
  // reference would keep it mapped, and the later check that the loader closed it again could not
  // pass, so the test is skipped.
  if (void* probe = dlopen(other, RTLD_NOW | RTLD_NOLOAD)) {
    dlclose(probe);
    GTEST_SKIP() << other << " is already loaded in this process";
  }
  if (void* probe = dlopen(other, RTLD_NOW | RTLD_LOCAL)) {
    dlclose(probe);
  } else {
    GTEST_SKIP() << other << " is not installed";
  }
  EXPECT_FALSE(LoadHidDll(other));
  EXPECT_EQ(HidDllUseCount(), 0);
  EXPECT_TRUE(TableIsEmpty(Hid()));
  // After the failed load the library must be unmapped again, in which case NOLOAD returns null.
  void* still = dlopen(other, RTLD_NOW | RTLD_NOLOAD);
  EXPECT_EQ(still, nullptr);
  if (still) dlclose(still);
}

// The library the program loads, through the ordinary search path.
TEST_F(HidLoader, TheHidrawLibraryLoadsAllEntryPointsAndUnloads) {
  if (void* probe = dlopen(kHidLibraryName, RTLD_NOW | RTLD_LOCAL)) {
    dlclose(probe);
  } else {
    GTEST_SKIP() << kHidLibraryName << " is not installed (package libhidapi-hidraw0)";
  }
  ASSERT_TRUE(LoadHidDll());
  ASSERT_TRUE(LoadHidDll());
  EXPECT_TRUE(Hid().Complete());
  UnloadHidDll();
  EXPECT_TRUE(HidDllLoaded());
  UnloadHidDll();
  EXPECT_FALSE(HidDllLoaded());
  EXPECT_TRUE(TableIsEmpty(Hid()));
}

TEST(ModuleLoader, SymbolLookupOnlyEverClearsAllFound) {
  bool all = true;
  // A null handle finds nothing and clears the flag.
  EXPECT_EQ(GetDllSymbol(nullptr, "hid_init", all), nullptr);
  EXPECT_FALSE(all);

  void* h = nullptr;
  ASSERT_TRUE(LoadDll(h, "libc.so.6"));
  void* const first = h;
  EXPECT_TRUE(LoadDll(h, "libm.so.6"));  // a set handle is kept
  EXPECT_EQ(h, first);
  EXPECT_NE(GetDllSymbol(h, "strlen", all), nullptr);
  // The flag is still false from the null-handle lookup; a symbol that is found never sets it back
  // to true.
  EXPECT_FALSE(all);
  all = true;
  EXPECT_EQ(GetDllSymbol(h, "hid_init", all), nullptr);
  EXPECT_FALSE(all);
  FreeDll(h);
  EXPECT_EQ(h, nullptr);
  // A second FreeDll on the handle, which is now null, must do nothing.
  FreeDll(h);
}

TEST(HidErrorText, WideTextBecomesUtf8) {
  EXPECT_EQ(HidErrorText(nullptr), "");
  EXPECT_EQ(HidErrorText(L"Permission denied"), "Permission denied");
  // A 2-byte, a 3-byte and a 4-byte UTF-8 sequence; the last character lies beyond U+FFFF.
  EXPECT_EQ(HidErrorText(L"\u00e9\u20ac\U0001F600"), "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80");
}

}  // namespace
}  // namespace ruz
