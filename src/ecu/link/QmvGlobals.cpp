#include "ecu/link/QmvGlobals.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <system_error>
#include <vector>

#include "base/AtomicFile.h"
#include "base/Exception.h"

namespace ruz {

namespace {
namespace fs = std::filesystem;

std::string Env(const char* name) {
  const char* v = std::getenv(name);
  return v ? v : "";
}

std::string PasswdHome() {
  long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
  std::vector<char> buf(size > 0 ? static_cast<std::size_t>(size) : 16384);
  passwd pw{};
  passwd* found = nullptr;
  if (::getpwuid_r(::getuid(), &pw, buf.data(), buf.size(), &found) == 0 && found && pw.pw_dir)
    return pw.pw_dir;
  return "";
}

std::string ExePath() {
  std::error_code ec;
  fs::path p = fs::read_symlink("/proc/self/exe", ec);
  return ec ? std::string("RuzavedAz") : p.string();
}

std::string WithSlash(std::string dir) {
  if (dir.empty() || dir.back() != '/') dir += '/';
  return dir;
}

// What the user is to be told about a settings file just loaded; an
// unreadable one is moved aside first, so that they learn where it went.
std::string StartNotice(IniFile& ini) {
  using S = IniFile::TLoadState;
  const std::string file = "The settings file \"" + ini.FileName() + "\" ";
  const std::string unsaved = ": the program starts with default settings and cannot save them.";
  std::string notice;
  switch (ini.LoadState()) {
    case S::Directory:
      return file + "is a directory" + unsaved;
    case S::Fifo:
      return file + "is a FIFO" + unsaved;
    case S::Special:
      return file + "is not a regular file" + unsaved;
    case S::Kept:
      return file + "could not be read nor moved aside (" + ini.LoadReason() + ")" + unsaved;
    case S::Unreadable: {
      const std::string why = ini.LoadReason();
      const std::string where = ini.SetAsideUnreadable();
      if (ini.LoadState() == S::Kept)
        return file + "could not be read (" + why + ") nor moved aside (" + ini.LoadReason() + ")" +
               unsaved;
      if (!where.empty())
        notice = file + "could not be read (" + why + ") and was moved to \"" + where +
                 "\": the program starts with default settings.";
      break;
    }
    case S::Read:
      break;
  }
  // Said now rather than found at exit, when the session's settings are
  // lost without a word.
  const std::string refusal = WhyCannotWrite(ini.FileName(), ini.ToText().size());
  if (!refusal.empty()) {
    if (!notice.empty()) notice += ' ';
    notice += file + "cannot be saved (" + refusal +
              "): settings changed in this session are lost when the program ends.";
  }
  return notice;
}
}  // namespace

TProgramGlobals& Globals() {
  static TProgramGlobals globals;
  return globals;
}

std::string AppDataDirFrom(const std::string& xdgConfigHome, const std::string& home,
                           const std::string& passwdHome, const std::string& exePath) {
  // The XDG rules ignore a relative XDG_CONFIG_HOME.
  if (!xdgConfigHome.empty() && xdgConfigHome.front() == '/') return WithSlash(xdgConfigHome);
  if (!home.empty()) return WithSlash(home) + ".config/";
  if (!passwdHome.empty()) return WithSlash(passwdHome) + ".config/";
  // A bare program name lies in the current folder, not in the root.
  const std::string exeDir = fs::path(exePath).parent_path().string();
  return exeDir.empty() ? std::string("./") : WithSlash(exeDir);
}

std::string GetAppDataDir() {
  return AppDataDirFrom(Env("XDG_CONFIG_HOME"), Env("HOME"), PasswdHome(), ExePath());
}

std::string SettingsFileName(const std::string& dir, const std::string& exePath) {
  fs::path name = fs::path(exePath).filename();
  name.replace_extension(".ini");
  return WithSlash(dir) + name.string();
}

bool ForceDir(const std::string& fileName) {
  const fs::path dir = fs::path(fileName).parent_path();
  std::error_code ec;
  if (dir.empty() || fs::exists(dir, ec)) return false;
  return fs::create_directories(dir, ec) && !ec;
}

void InitGlobals(const std::string& settingsPath) {
  TProgramGlobals& g = Globals();
  // A missing or unreadable file gives empty settings. A FIFO or directory
  // at the path is never read nor saved over.
  g.SettingsFile.Load(settingsPath);
  g.SettingsNotice = StartNotice(g.SettingsFile);
  g.ProgramOptions = 0x03FF;
}

std::string SettingsFilePath() { return SettingsFileName(GetAppDataDir(), ExePath()); }

void InitGlobals() { InitGlobals(SettingsFilePath()); }

void FinalizeGlobals() { FinalizeGlobals(std::cerr); }

void FinalizeGlobals(std::ostream& errors) {
  TProgramGlobals& g = Globals();
  try {
    try {
      g.SettingsFile.Save();
    } catch (const Exception&) {
      if (!ForceDir(g.SettingsFile.FileName())) throw;
      g.SettingsFile.Save();
    }
  } catch (const std::exception& e) {
    // Losing the window positions must never stop the program from ending;
    // the windows are gone, so the reason goes to the terminal.
    errors << "Settings not saved: " << e.what() << std::endl;
  }
  g.Channel.reset();
  g.Controller = nullptr;
}

}  // namespace ruz
