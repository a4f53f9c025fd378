#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "firmware/FirmwareUpdater.h"
#include "sim/HexFileBuilder.h"
#include "sim/SimBootLoader.h"

namespace ruz::test {

// Distinct words for every row: the upper word of an instruction keeps 8 bits.
inline std::array<std::uint16_t, 128> RowData(std::uint32_t rowNumber) {
  std::array<std::uint16_t, 128> w{};
  for (std::uint32_t k = 0; k < 128; k += 2) {
    w[k] = static_cast<std::uint16_t>(rowNumber * 0x1357 + k * 0x0101 + 0x2468);
    w[k + 1] = static_cast<std::uint16_t>((rowNumber * 7 + k) & 0xFF);
  }
  return w;
}

// A HEX file holding RowData of each row.
inline std::vector<std::string> ImageLines(const std::vector<std::uint32_t>& rowNumbers) {
  sim::HexFileBuilder hex;
  for (std::uint32_t r : rowNumbers) hex.Row(r, RowData(r));
  return hex.Lines();
}

// What a row holds once the image is programmed: row 0 starts with the boot
// loader's own jump, whatever the file says.
inline std::array<std::uint16_t, 128> ProgrammedRow(std::uint32_t rowNumber) {
  auto w = RowData(rowNumber);
  if (rowNumber == 0)
    std::copy(sim::SimBootLoader::kLoaderWords.begin(), sim::SimBootLoader::kLoaderWords.end(),
              w.begin());
  return w;
}

// The application being replaced, in every row of the image below the
// configuration words.
inline void LoadOldApplication(sim::SimBootLoader& boot, const std::vector<std::uint32_t>& rows) {
  sim::SimBootLoader::Words old{};
  old.fill(0x0A0A);
  for (std::uint32_t r : rows)
    if (r < 0xF000) boot.LoadRow(r << 7, old);
}

// The update window as the core sees it: the log as one string, the controls
// as last shown, and a hook for what the user does while a run lets messages
// run.
class RecordingFlashView final : public IFlashView {
 public:
  void LogClear() override { log.clear(); }
  void LogAppend(std::string_view text) override { log += text; }
  void LogScrollInView() override { ++scrolls; }
  void ShowControls(const TFlashControls& c) override {
    controls = c;
    progress.push_back(c.ProgressVisible ? c.Progress : -1);
  }
  void Repaint() override {}
  void ProcessMessages() override {
    if (onMessages) onMessages();
  }
  bool WindowEnabled() const override { return enabled; }
  void ShowMessage(const std::string& text) override { messages.push_back(text); }

  std::string log;
  std::int32_t scrolls = 0;
  TFlashControls controls;
  std::vector<std::int32_t> progress;  // pbProgress at every change, -1 while hidden
  std::vector<std::string> messages;
  bool enabled = true;
  std::function<void()> onMessages;
};

// A whole firmware update as the user makes it in the update window: one
// tick of the identify timer, then Program with the file's lines. Returns
// the log text ("\r" starts a line).
inline std::string RunProgramming(ICommChannel& port, const std::vector<std::string>& lines,
                                  bool newConvention, const std::string& fileName = "fw.hex") {
  RecordingFlashView view;
  // The updater shares the channel, which the caller keeps alive.
  TFirmwareUpdater updater(ICommChannelPtr(std::shared_ptr<void>(), &port), view,
                           [&lines](const std::string&) { return lines; });
  IniFile settings;
  settings.WriteString(FlashKeys::Section, FlashKeys::File, "/firmware/" + fileName);
  updater.FormCreate(settings);
  updater.cbNewBootCommandClick(newConvention);
  updater.timConnectTimer();
  updater.btnProgramFlashClick();
  return view.log;
}

}  // namespace ruz::test
