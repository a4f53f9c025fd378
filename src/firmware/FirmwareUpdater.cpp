#include "firmware/FirmwareUpdater.h"

#include <cstdio>
#include <string>
#include <utility>

#include "base/Exception.h"
#include "firmware/BootProtocol.h"

namespace ruz {

std::string FlashDiagsText(const std::array<std::uint16_t, 7>& w) {
  char buf[128];
  std::snprintf(buf, sizeof buf,
                "RCON: %.4X; SR: %.4X; CORCON: %.4X; PC: %.4X; SRPC: %.4X; INTCON1: %.4X; "
                "RCOUNT: %.4X",
                unsigned{w[0]}, unsigned{w[1]}, unsigned{w[2]}, unsigned{w[3]}, unsigned{w[4]},
                unsigned{w[5]}, unsigned{w[6]});
  return buf;
}

std::string FlashIdText(std::uint64_t id) {
  char buf[20];
  std::snprintf(buf, sizeof buf, "%016llX", static_cast<unsigned long long>(id));
  return buf;
}

std::string FlashBaseName(std::string_view path) {
  const std::size_t slash = path.find_last_of('/');
  return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

TFirmwareUpdater::TFirmwareUpdater(ICommChannelPtr port, IFlashView& view, LinesReader reader)
    : port_(std::move(port)), view_(view), reader_(std::move(reader)) {}

ICommChannel& TFirmwareUpdater::Port() {
  if (!port_) throw Exception("No communication channel opened");
  return *port_;
}

void TFirmwareUpdater::Publish() { view_.ShowControls(controls_); }

void TFirmwareUpdater::Log(std::string_view text, bool scroll) {
  view_.LogAppend(text);
  if (scroll) view_.LogScrollInView();
}

void TFirmwareUpdater::FormCreate(const IniFile& settings) {
  controls_.FileName = settings.ReadString(FlashKeys::Section, FlashKeys::File, "");
  Publish();
}

void TFirmwareUpdater::FormClose(IniFile& settings) const {
  settings.WriteString(FlashKeys::Section, FlashKeys::File, controls_.FileName);
}

void TFirmwareUpdater::btnConnectClick(bool down) {
  controls_.TimerEnabled = down;
  Publish();
}

void TFirmwareUpdater::btnSelectFileClick(const std::string& path) {
  if (running_) return;
  controls_.FileName = path;
  controls_.ProgramEnabled = bootFound_;
  Publish();
}

void TFirmwareUpdater::cbNewBootCommandClick(bool checked) {
  // Changed halfway, the switch back would not be the one the unit takes.
  if (!running_) controls_.NewBootCommand = checked;
  Publish();
}

void TFirmwareUpdater::DrainInput() { BootDrainInput(Port()); }

void TFirmwareUpdater::timConnectTimer() {
  if (!view_.WindowEnabled() || !controls_.TimerEnabled || running_) return;
  Identify();
}

void TFirmwareUpdater::Identify() {
  const std::string portName = port_ ? port_->GetPortName() : std::string();
  try {
    // The communication thread is paused while the window is open, so after
    // an unplug nobody else opens the channel again: a unit left in its boot
    // loader could not be finished without closing the window.
    if (!Port().IsOpen()) Port().CommSetActive(true);
    DrainInput();
    const std::string line = BootIdentify(Port());
    controls_.ConnectId = line + std::string(FlashTexts::On) + portName;
    bootFound_ = IsBootLoaderId(line);
    bootId_ = line;
    controls_.ConnectedFlashVisible = !controls_.ConnectedFlashVisible;
    controls_.UserBootEnabled = true;
    if (!controls_.FileName.empty()) controls_.ProgramEnabled = true;
  } catch (...) {
    bootFound_ = false;
    controls_.ConnectedFlashVisible = false;
    controls_.ConnectId = std::string(FlashTexts::NoEcuOn) + portName;
    controls_.UserBootEnabled = false;
    controls_.ProgramEnabled = false;
  }
  controls_.IdVisible = bootFound_;
  Publish();
}

void TFirmwareUpdater::btnUserBootClick() { BootUserBoot(Port(), controls_.NewBootCommand); }

void TFirmwareUpdater::btnProgramFlashClick() {
  if (running_) return;
  ICommChannel& port = Port();
  DrainInput();
  view_.LogClear();
  port.SetTimeout(kFlashRunTimeoutMs);

  // The whole file is read and checked while the unit still runs its
  // application: a bad file must not leave it stranded in its boot loader.
  Tp33CodeRows image;
  try {
    try {
      if (reader_)
        image.LoadHexFile(reader_(controls_.FileName));
      else
        image.ReadHexFile(controls_.FileName);
    } catch (const EConvertError& e) {
      // The conversion error names the characters but not where they are.
      throw EConvertError(HexLineText(image.CurrentLine()) + ": " + e.what());
    }
    // Nothing to write: a run would report success with the unit unchanged.
    bool programmable = false;
    for (std::int32_t i = 0; i < image.RowCount() && !programmable; ++i)
      programmable = image.RowAddress(i) < BootFirstUnprogrammable;
    if (!programmable) throw Exception(std::string(FlashTexts::NoFirmware));
  } catch (const std::exception& e) {
    Log(std::string(FlashTexts::Error) + e.what(), false);
    Log(FlashTexts::NothingWritten, true);
    return;
  }

  if (!bootFound_) {
    Log(FlashTexts::Connecting, true);
    view_.Repaint();
    for (int attempt = 0; attempt < kFlashEnterBootTries; ++attempt) {
      // An identify that got no answer disables Program: the unit is
      // rebooting, and a second switch would send it back.
      if (controls_.ProgramEnabled) btnUserBootClick();
      Identify();
      if (bootFound_) {
        Log(FlashTexts::Done, true);
        view_.Repaint();
        break;
      }
    }
    if (!bootFound_) {
      Log(FlashTexts::CannotEnterBoot, true);
      return;
    }
  }

  image.SetEraseMode(bootId_[3] - '0');
  controls_.ProgressVisible = true;
  controls_.ProgressCaption = std::string(FlashTexts::Programming);
  controls_.Progress = 0;
  Log(FlashTexts::Programming, true);
  controls_.Busy = true;
  controls_.TimerEnabled = false;
  controls_.ProgramEnabled = false;
  controls_.LogEnabled = false;
  controls_.SelectFileEnabled = false;
  controls_.NewBootCommandEnabled = false;
  running_ = true;
  Publish();

  // Whatever ends the run, the window comes back to life.
  struct Restore {
    TFirmwareUpdater& self;
    ~Restore() {
      self.running_ = false;
      self.controls_.Busy = false;
      self.controls_.ProgressVisible = false;
      self.controls_.TimerEnabled = true;
      self.controls_.ProgramEnabled = true;
      self.controls_.LogEnabled = true;
      self.controls_.SelectFileEnabled = true;
      self.controls_.NewBootCommandEnabled = true;
      self.Publish();
    }
  } restore{*this};

  phase_ = TRunPhase::Programming;
  currentRow_ = 0;
  try {
    ProgramAndVerify(image);
  } catch (const std::exception& e) {
    Log(std::string(FlashTexts::Error) + e.what(), false);
    // Rows may have been erased: the user must know the unit cannot run
    // until it is programmed again.
    if (phase_ != TRunPhase::Switching) {
      char row[16];
      std::snprintf(row, sizeof row, "%04X.", static_cast<unsigned>(currentRow_));
      Log(std::string(FlashTexts::StoppedAt) + row, false);
    }
    if (phase_ == TRunPhase::Programming) Log(FlashTexts::LeftIncomplete, true);
    if (phase_ == TRunPhase::Verifying) Log(FlashTexts::LeftUnverified, true);
  }
}

void TFirmwareUpdater::ProgramAndVerify(Tp33CodeRows& image) {
  ICommChannel& port = Port();
  const std::int32_t rows = image.RowCount();
  const auto progress = [&](std::int32_t done) {
    // Rows done before the current one: 100 never shows before the end.
    controls_.Progress = static_cast<std::int32_t>(std::int64_t{done} * 100 / rows);
    Publish();
    view_.ProcessMessages();
  };

  view_.ProcessMessages();
  for (std::int32_t i = 0; i < rows; ++i) {
    currentRow_ = image.RowAddress(i);
    image.ProgramRow(port, i);
    progress(i);
  }
  phase_ = TRunPhase::Verifying;
  Log(FlashTexts::Done, false);
  controls_.ProgressCaption = std::string(FlashTexts::Verifying);
  Publish();
  Log(FlashTexts::Verifying, true);
  view_.ProcessMessages();
  for (std::int32_t i = 0; i < rows; ++i) {
    currentRow_ = image.RowAddress(i);
    image.VerifyRow(port, i);
    progress(i);
  }
  phase_ = TRunPhase::Switching;
  Log(FlashTexts::Done, true);
  Log(std::string(FlashTexts::Programmed) + '"' + FlashBaseName(controls_.FileName) + '"', true);
  Log(FlashTexts::Switching, true);
  view_.ProcessMessages();
  btnUserBootClick();
  Identify();
  // A switch the boot loader ignored leaves a unit that would not start.
  if (bootFound_) throw Exception(std::string(FlashTexts::StillInBootLoader));
  Log(FlashTexts::Done, true);
}

void TFirmwareUpdater::btnDiagsClick() {
  DrainInput();
  view_.ShowMessage(FlashDiagsText(BootReadDiags(Port())));
}

void TFirmwareUpdater::lblIDClick() {
  ICommChannel& port = Port();
  DrainInput();
  const std::uint8_t cmd = BootCmdReadId;
  port.CommWrite({&cmd, 1}, false);
  std::array<std::uint8_t, 8> raw{};
  port.CommRead(raw);
  std::uint64_t id = 0;
  for (std::size_t i = 0; i < raw.size(); ++i) id |= std::uint64_t{raw[i]} << (8 * i);
  controls_.IdCaption = FlashIdText(id);
  Publish();
  std::uint8_t echo = 0;
  port.CommRead({&echo, 1});
  if (echo != BootCmdReadId) RaiseBootError();
}

}  // namespace ruz
