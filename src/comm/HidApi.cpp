/*
 * Keeps one process-wide table of hidapi entry points, filled either from the library opened with
 * dlopen or from a table a test installed, and shares it through a use count. The first LoadHidDll
 * fills the table and runs hid_init, later loads only count, and the last UnloadHidDll runs
 * hid_exit and empties it again. All of this state lives in one function-local static behind its
 * own mutex, while a second lock serializes the calls that touch hidapi's shared error string.
 * Wide error text from hidapi is also converted to UTF-8 here.
 */
#include "comm/HidApi.h"

#include <dlfcn.h>

#include <cstdio>
#include <mutex>
#include <optional>

namespace ruz {

namespace {

struct HidState {
  std::mutex m;  // guards everything below against a stray call from another thread
  HidApiTable table;
  void* handle = nullptr;
  std::int32_t useCount = 0;
  // Set only by InstallHidApiTable; while present, a load copies it instead of opening a file, so
  // handle stays null.
  std::optional<HidApiTable> installed;
};

HidState& State() {
  static HidState state;
  return state;
}

template <class Fn>
void Lookup(void* handle, const char* name, Fn& slot, bool& allFound) {
  // dlsym hands back an object pointer; POSIX guarantees it converts to a
  // function pointer.
  slot = reinterpret_cast<Fn>(GetDllSymbol(handle, name, allFound));
}

// A missing name leaves its slot null and clears allFound, but the other lookups still run, so the
// table can be half filled until ClearLocked empties it.
void FillFromLibrary(void* handle, HidApiTable& t, bool& allFound) {
  Lookup(handle, "hid_init", t.hid_init, allFound);
  Lookup(handle, "hid_exit", t.hid_exit, allFound);
  Lookup(handle, "hid_enumerate", t.hid_enumerate, allFound);
  Lookup(handle, "hid_free_enumeration", t.hid_free_enumeration, allFound);
  Lookup(handle, "hid_open_path", t.hid_open_path, allFound);
  Lookup(handle, "hid_close", t.hid_close, allFound);
  Lookup(handle, "hid_write", t.hid_write, allFound);
  Lookup(handle, "hid_read_timeout", t.hid_read_timeout, allFound);
  Lookup(handle, "hid_error", t.hid_error, allFound);
}

// Lock held.
void ClearLocked(HidState& s) {
  // Nulls every slot and closes the handle, so a failed or final load leaves the state a first
  // load starts from; with a test table the handle is already null and nothing is closed.
  s.table = HidApiTable{};
  FreeDll(s.handle);
  s.useCount = 0;
}

}  // namespace

bool HidApiTable::Complete() const {
  return hid_init && hid_exit && hid_enumerate && hid_free_enumeration && hid_open_path &&
         hid_close && hid_write && hid_read_timeout && hid_error;
}

bool LoadDll(void*& handle, const char* name) {
  if (!handle) {
    handle = dlopen(name, RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
      const char* err = dlerror();
      std::fprintf(stderr, "%s\n", err ? err : name);
    }
  }
  return handle != nullptr;
}

void FreeDll(void*& handle) {
  if (handle) dlclose(handle);
  handle = nullptr;
}

void* GetDllSymbol(void* handle, const char* name, bool& allFound) {
  void* p = handle ? dlsym(handle, name) : nullptr;
  if (!p) allFound = false;
  return p;
}

const HidApiTable& Hid() { return State().table; }

std::unique_lock<std::mutex> LockHidGlobalState() {
  static std::mutex m;
  return std::unique_lock(m);
}

bool LoadHidDll(const char* name) {
  HidState& s = State();
  std::lock_guard lk(s.m);
  // Later loads only count: after two loads, the first UnloadHidDll only lowers the count and the
  // second reaches hid_exit.
  if (s.useCount > 0) {
    ++s.useCount;
    return true;
  }
  bool allFound = true;
  if (s.installed) {
    s.table = *s.installed;
    allFound = s.table.Complete();
  } else {
    if (!LoadDll(s.handle, name)) return false;
    FillFromLibrary(s.handle, s.table, allFound);
    if (!allFound) std::fprintf(stderr, "%s lacks a hidapi entry point\n", name);
  }
  auto initOk = [&s] {
    const auto global = LockHidGlobalState();
    return s.table.hid_init() == 0;
  };
  // initOk runs only when allFound holds, so hid_init is never called through a null slot.
  if (!allFound || !initOk()) {
    ClearLocked(s);
    return false;
  }
  s.useCount = 1;
  return true;
}

void UnloadHidDll() {
  HidState& s = State();
  std::lock_guard lk(s.m);
  // An unload without a matching load is ignored instead of driving the count below zero.
  if (s.useCount <= 0) return;
  if (--s.useCount > 0) return;
  if (s.table.hid_exit) {
    const auto global = LockHidGlobalState();
    s.table.hid_exit();
  }
  ClearLocked(s);
}

bool HidDllLoaded() {
  HidState& s = State();
  std::lock_guard lk(s.m);
  return s.useCount > 0;
}

std::int32_t HidDllUseCount() {
  HidState& s = State();
  std::lock_guard lk(s.m);
  return s.useCount;
}

void InstallHidApiTable(const HidApiTable& table) {
  HidState& s = State();
  std::lock_guard lk(s.m);
  s.installed = table;
}

void UninstallHidApiTable() {
  HidState& s = State();
  std::lock_guard lk(s.m);
  s.installed.reset();
}

std::string HidErrorText(const wchar_t* text) {
  std::string out;
  if (!text) return out;
  for (; *text; ++text) {
    auto c = static_cast<std::uint32_t>(*text);
    // Values above U+10FFFF and surrogate halves become U+FFFD, so the output stays valid UTF-8.
    if (c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) c = 0xFFFD;
    if (c < 0x80) {
      out += static_cast<char>(c);
    } else if (c < 0x800) {
      out += static_cast<char>(0xC0 | (c >> 6));
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
      out += static_cast<char>(0xE0 | (c >> 12));
      out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
      out += static_cast<char>(0xF0 | (c >> 18));
      out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
      out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    }
  }
  return out;
}

}  // namespace ruz
