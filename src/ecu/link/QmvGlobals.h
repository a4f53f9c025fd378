#pragma once

#include <cstdint>
#include <iosfwd>
#include <memory>
#include <string>

#include "base/IniFile.h"
#include "comm/ICommChannel.h"

namespace ruz {

class TController;

// The few program-wide objects that several windows share. GUI thread only.
struct TProgramGlobals {
  ICommChannelPtr Channel;                // created by the main window, held by the controller too
  IniFile SettingsFile;                   // in memory from InitGlobals to FinalizeGlobals
  TController* Controller = nullptr;      // owned by the main window
  std::uint16_t ProgramOptions = 0x03FF;  // bit 0x20 enables the map editor's Apply/Track
  bool Advanced = false;                  // [Panel] AdvancedMap
  // What main() tells the user once at start about the settings file: why
  // it was refused, where an unreadable one was moved, or why it cannot be
  // saved. Empty when fine.
  std::string SettingsNotice;
};

TProgramGlobals& Globals();

// The per-user configuration folder with a trailing '/': $XDG_CONFIG_HOME,
// else $HOME/.config, else the account's home + /.config; the executable's
// own folder when none can be determined.
std::string GetAppDataDir();
// Pure form of the rule above, for tests. Empty strings stand for unset.
std::string AppDataDirFrom(const std::string& xdgConfigHome, const std::string& home,
                           const std::string& passwdHome, const std::string& exePath);
// The settings file: the executable's name with its extension replaced by
// (or extended with) ".ini", in dir.
std::string SettingsFileName(const std::string& dir, const std::string& exePath);
// The settings file of this program for this user.
std::string SettingsFilePath();
// Creates the folder of fileName (all missing levels); true when it had to.
bool ForceDir(const std::string& fileName);

// Called from main() before the windows exist and after they are gone.
void InitGlobals();
void InitGlobals(const std::string& settingsPath);
// Writes the settings; a save that fails says why on stderr (errors).
void FinalizeGlobals();
void FinalizeGlobals(std::ostream& errors);

}  // namespace ruz
