#pragma once

// hidapi is loaded at run time, never linked: a machine without the library
// still runs the program, it just finds no USB devices. The header gives the
// types only.
#include <hidapi/hidapi.h>

#include <cstdint>
#include <mutex>
#include <string>

namespace ruz {

// The hidapi entry points the controller calls. Filled all at once by
// LoadHidDll (dlsym) or by a test backend; every member is null otherwise.
// Never read hid_device_info::bus_type: it is new in 0.13 and ignoring it
// keeps any libhidapi-hidraw.so.0 usable.
struct HidApiTable {
  decltype(&::hid_init) hid_init = nullptr;
  decltype(&::hid_exit) hid_exit = nullptr;
  decltype(&::hid_enumerate) hid_enumerate = nullptr;
  decltype(&::hid_free_enumeration) hid_free_enumeration = nullptr;
  decltype(&::hid_open_path) hid_open_path = nullptr;
  decltype(&::hid_close) hid_close = nullptr;
  decltype(&::hid_write) hid_write = nullptr;
  decltype(&::hid_read_timeout) hid_read_timeout = nullptr;
  decltype(&::hid_error) hid_error = nullptr;

  bool Complete() const;
};

// The hidraw backend: it leaves the kernel driver attached and needs only
// access to /dev/hidraw*, which the shipped udev rule grants.
inline constexpr const char* kHidLibraryName = "libhidapi-hidraw.so.0";

// Library loading over dlopen. LoadDll does nothing when handle is already
// set; GetDllSymbol clears allFound when the name is missing and never sets
// it back. dlerror() goes to stderr: nothing is shown to the user.
bool LoadDll(void*& handle, const char* name);
void FreeDll(void*& handle);
void* GetDllSymbol(void* handle, const char* name, bool& allFound);

// The process-wide hidapi table. Load and unload run on the GUI thread; read
// threads call through it only between a load and the matching unload.
const HidApiTable& Hid();

// Use-counted: the first call loads (all nine entry points or none, then
// hid_init must return 0), later calls only count. A failed load leaves the
// count at 0 and every entry point null.
bool LoadHidDll(const char* name = kHidLibraryName);
// The last matching call runs hid_exit, closes the library and clears the
// table.
void UnloadHidDll();
bool HidDllLoaded();
std::int32_t HidDllUseCount();

// Test seam: while a table is installed, LoadHidDll takes its entry points
// from it instead of from the library file. An incomplete table makes every
// load fail, as a library with a missing name would. Only while nothing is
// loaded.
void InstallHidApiTable(const HidApiTable& table);
// Back to dlopen.
void UninstallHidApiTable();

// hidapi keeps one process-wide error string: hid_init, hid_exit,
// hid_open_path and hid_enumerate replace it (free, then allocate) and
// hid_error(nullptr) reads it, on whatever thread calls them. Hold this lock
// around those calls, and around reading the error of a failed one, so that
// the GUI, communication and read threads never meet inside the library.
std::unique_lock<std::mutex> LockHidGlobalState();

// hidapi's wide error text as UTF-8 (empty when there is none).
std::string HidErrorText(const wchar_t* text);

}  // namespace ruz
