#pragma once

// The firmware update window without a display: the identify poll, the
// user/boot switch, the programming run with its log, the diagnostics and
// the identifier read. The Qt window only lays out the controls, runs the
// timer and the file dialog, and shows what the core decides.

#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "base/IniFile.h"
#include "comm/ICommChannel.h"
#include "firmware/HexParser.h"

namespace ruz {

namespace FlashTexts {
constexpr std::string_view Caption = "Brintel - Firmware Update Utility v1.2";
constexpr std::string_view Connect = "Connect";
constexpr std::string_view Program = "Program";
constexpr std::string_view UserBoot = "User <> Boot";
constexpr std::string_view SelectFile = "Select File ...";
constexpr std::string_view ConnectStartup = "Auto connect at startup";
constexpr std::string_view NewBootCommand = "New boot command convention";
constexpr std::string_view Diags = "Diags";
constexpr std::string_view FileFilter = "HEX files|*.hex|All files|*.*";
// Log lines; "\r" starts a new line in the log.
constexpr std::string_view Connecting = "Connecting to ZVK BootLoader...";
constexpr std::string_view Done = " Done\r";
constexpr std::string_view CannotEnterBoot = "\r Error: cannot enter BootLoader mode\r";
constexpr std::string_view Programming = "Programming...";
constexpr std::string_view Verifying = "Verifying...";
constexpr std::string_view Programmed = "\rSuccessfully programmed unit with file ";
constexpr std::string_view Switching = "\rSwitching to user application...";
constexpr std::string_view Error = "\rError: ";
// After a failed run the unit is left in its boot loader; the log says what
// that means for its firmware.
constexpr std::string_view LeftIncomplete =
    "\rThe unit's firmware is incomplete: it stays in its boot loader. Program it again.";
constexpr std::string_view LeftUnverified =
    "\rThe unit's firmware was not verified: it stays in its boot loader. Program it again.";
// Before that: the row at which the run stopped.
constexpr std::string_view StoppedAt = "\rStopped at the row at ";
// After the switch back the boot loader answered again: the unit would not
// start.
constexpr std::string_view StillInBootLoader =
    "The unit still answers as its boot loader: its application has not started";
constexpr std::string_view NoFirmware = "The file holds no firmware";
// After a file that cannot be used: the unit was not touched.
constexpr std::string_view NothingWritten = "\rNothing was written to the unit.";
constexpr std::string_view NoEcuOn = "No Ecu on ";
constexpr std::string_view On = " on ";
}  // namespace FlashTexts

namespace FlashKeys {
constexpr std::string_view Section = "Flash";
constexpr std::string_view File = "File";
}  // namespace FlashKeys

constexpr std::int32_t kFlashConnectIntervalMs = 500;  // timConnect
// The run's read time-out; the channel keeps it after the window has closed.
constexpr std::int32_t kFlashRunTimeoutMs = 2000;
constexpr int kFlashEnterBootTries = 3;
// Client size of the window as designed, in pixels.
constexpr std::int32_t kFlashDesignWidth = 451;
constexpr std::int32_t kFlashDesignHeight = 339;

// What the controls show, as the core decides it.
struct TFlashControls {
  std::string ConnectId;               // lblConnectId
  bool ConnectedFlashVisible = false;  // lblConnectedFlash, blinks with every answer
  bool UserBootEnabled = false;        // btnUserBoot
  bool ProgramEnabled = false;         // btnProgramFlash
  std::string FileName;                // lblFileName
  bool IdVisible = false;              // lblID: only while a boot loader answers
  std::string IdCaption;               // lblID
  bool ProgressVisible = false;        // pbProgress and lblProgramProgress
  std::string ProgressCaption;         // lblProgramProgress
  std::int32_t Progress = 0;           // pbProgress, 0 to 100
  bool TimerEnabled = true;            // timConnect
  bool LogEnabled = true;              // memoLog
  bool SelectFileEnabled = true;       // btnSelectFile
  bool Busy = false;                   // hourglass cursor
  bool NewBootCommand = true;          // cbNewBootCommand
  // A run switches the unit with the convention it started with.
  bool NewBootCommandEnabled = true;
  friend bool operator==(const TFlashControls&, const TFlashControls&) = default;
};

// The window as the core sees it. GUI thread.
class IFlashView {
 public:
  virtual ~IFlashView() = default;
  virtual void LogClear() = 0;
  // Appends at the end of the log, whatever is selected in it.
  virtual void LogAppend(std::string_view text) = 0;
  virtual void LogScrollInView() = 0;
  virtual void ShowControls(const TFlashControls& controls) = 0;
  virtual void Repaint() = 0;
  // Lets pending window messages run: a click on Diags or Close during a
  // run. May call back into the core.
  virtual void ProcessMessages() = 0;
  // False while a modal dialog is open over the window.
  virtual bool WindowEnabled() const = 0;
  virtual void ShowMessage(const std::string& text) = 0;
};

// The unit's diagnostics words as the message box shows them.
std::string FlashDiagsText(const std::array<std::uint16_t, 7>& words);
// The unit's identifier, first byte received lowest, in 16 hex digits.
std::string FlashIdText(std::uint64_t id);
// The file name without its directory.
std::string FlashBaseName(std::string_view path);

// The firmware update window's logic. GUI thread only; the ECU communication
// thread must be paused while it exists, as the channel is used directly.
class TFirmwareUpdater {
 public:
  // Reads a firmware file into lines; raises when it cannot.
  using LinesReader = std::function<std::vector<std::string>(const std::string& path)>;

  // port: the controller's channel (may be null: every exchange then fails
  // with "No communication channel opened"). Without a reader the file is
  // read from the file system a piece at a time (Tp33CodeRows::ReadHexFile).
  TFirmwareUpdater(ICommChannelPtr port, IFlashView& view, LinesReader reader = {});
  TFirmwareUpdater(const TFirmwareUpdater&) = delete;
  TFirmwareUpdater& operator=(const TFirmwareUpdater&) = delete;

  const TFlashControls& Controls() const { return controls_; }
  bool BootFound() const { return bootFound_; }
  const std::string& BootId() const { return bootId_; }
  // A programming run is in progress (the window must not close yet).
  bool Running() const { return running_; }

  void FormCreate(const IniFile& settings);
  void FormClose(IniFile& settings) const;

  void btnConnectClick(bool down);
  // The path the open dialog confirmed.
  void btnSelectFileClick(const std::string& path);
  void cbNewBootCommandClick(bool checked);
  // Identify, unless the window is disabled, the timer is off or a run is on.
  // A closed channel is opened again first (the device is back after an
  // unplug).
  void timConnectTimer();
  void btnUserBootClick();
  // Raises what the steps before the run's own guard raise; everything
  // after it goes to the log.
  void btnProgramFlashClick();
  // Shows the unit's registers in a message box; raises on a bad answer.
  void btnDiagsClick();
  // Reads the unit's identifier into lblID; a wrong trailing echo raises
  // "Error" after the caption has changed.
  void lblIDClick();

 private:
  ICommChannel& Port();
  void Publish();
  void Log(std::string_view text, bool scroll);
  void Identify();
  void DrainInput();
  // Steps from the boot loader's answer to the switch back; raises.
  void ProgramAndVerify(Tp33CodeRows& image);

  ICommChannelPtr port_;
  IFlashView& view_;
  LinesReader reader_;
  TFlashControls controls_;
  std::string bootId_;
  bool bootFound_ = false;
  bool running_ = false;
  // How far a run has come: what a failure leaves in the unit.
  enum class TRunPhase { Programming, Verifying, Switching };
  TRunPhase phase_ = TRunPhase::Programming;
  std::uint32_t currentRow_ = 0;  // word address of the row being erased, written or read
};

}  // namespace ruz
