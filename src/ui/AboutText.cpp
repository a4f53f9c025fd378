#include "ui/AboutText.h"

#include "controls/MemoSupport.h"
#include "ui/MainWindowCore.h"

namespace ruz {

namespace {

constexpr std::string_view kChangeIndent = "    ";

// Newest first. The first entry is the program's own version.
const TReleaseNote kHistory[] = {
    {MainTexts::Version,
     "2026-12-12",
     {"Ignition cut-off speeds, sidestand and hot-wiring protection and the alternate cut-off",
      "Ignition maps edited in a grid and a 3-D chart, with undo",
      "Maps exported to and imported from files", "Low-level ignition tests and register dump",
      "Ecu information: where the configuration came from and whether it is burned",
      "Firmware update through the boot loader"}},
};

}  // namespace

std::string AboutVersionLabel() { return "Version " + std::string(MainTexts::Version); }

std::span<const TReleaseNote> ReleaseHistory() { return kHistory; }

std::vector<std::string> BuildHistoryLines(std::span<const TReleaseNote> history) {
  std::vector<std::string> lines;
  for (const TReleaseNote& release : history) {
    std::string heading{kCodeBold, kCodeItalic};
    heading += "Version ";
    heading += release.Version;
    if (!release.Date.empty()) {
      heading += " - ";
      heading += release.Date;
    }
    // Closed in reverse, so the next line starts plain.
    heading += kCodeItalic;
    heading += kCodeBold;
    lines.push_back(std::move(heading));
    for (const std::string_view change : release.Changes)
      lines.push_back(std::string(kChangeIndent) + std::string(change));
  }
  return lines;
}

std::string BuildHistoryText(std::span<const TReleaseNote> history) {
  std::string text;
  const std::vector<std::string> lines = BuildHistoryLines(history);
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (i > 0) text += "\r\n";
    text += lines[i];
  }
  return text;
}

}  // namespace ruz
