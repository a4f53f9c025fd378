/*
 * Produces the about box's text: the version label, and the release history turned into memo
 * paragraphs, each release a heading wrapped in bold and italic codes followed by its changes,
 * indented and, when a fits test is given, wrapped word by word into further indented paragraphs.
 */
#include "ui/AboutText.h"

#include <algorithm>

#include "controls/memo/MemoSupport.h"
#include "ui/MainWindowCore.h"

namespace ruz {

namespace {

constexpr std::string_view kChangeIndent = "    ";

// change indented; with fits, a word that would not fit starts the next
// line (alone when even that does not fit).
void AppendChange(std::string_view change, const HistoryLineFits& fits,
                  std::vector<std::string>& lines) {
  std::string line(kChangeIndent);
  // Without fits a change stays one paragraph however long, and the memo's own wrapping takes
  // over.
  if (!fits) {
    lines.push_back(line + std::string(change));
    return;
  }
  // The first word goes on without a fits check. Trace with fits accepting up to 9 characters and
  // change "ab cd ef": line is "    ab"; "cd" makes "    ab cd" (9), which fits; "ef" would make
  // 12, so "    ab cd" is pushed and "    ef" starts the next paragraph, pushed after the loop.
  const std::size_t firstEnd = std::min(change.find(' '), change.size());
  line += change.substr(0, firstEnd);
  // at <= size lets the last word, which ends at size, be read; at = space + 1 then passes size
  // and ends the loop.
  for (std::size_t at = firstEnd + 1; at <= change.size();) {
    const std::size_t space = std::min(change.find(' ', at), change.size());
    const std::string_view word = change.substr(at, space - at);
    at = space + 1;
    std::string longer = line + ' ' + std::string(word);
    if (fits(longer)) {
      line = std::move(longer);
    } else {
      lines.push_back(std::move(line));
      line = std::string(kChangeIndent) + std::string(word);
    }
  }
  lines.push_back(std::move(line));
}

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

// A span over the static table, valid for the program's whole run.
std::span<const TReleaseNote> ReleaseHistory() { return kHistory; }

std::vector<std::string> BuildHistoryLines(std::span<const TReleaseNote> history,
                                           const HistoryLineFits& fits) {
  std::vector<std::string> lines;
  for (const TReleaseNote& release : history) {
    std::string heading{kCodeBold, kCodeItalic};
    heading += "Version ";
    heading += release.Version;
    // An empty Date drops the " - " as well, leaving "Version" and the version alone.
    if (!release.Date.empty()) {
      heading += " - ";
      heading += release.Date;
    }
    // Closed in reverse, so the next line starts plain.
    heading += kCodeItalic;
    heading += kCodeBold;
    lines.push_back(std::move(heading));
    for (const std::string_view change : release.Changes) AppendChange(change, fits, lines);
  }
  return lines;
}

std::string BuildHistoryText(std::span<const TReleaseNote> history, const HistoryLineFits& fits) {
  std::string text;
  const std::vector<std::string> lines = BuildHistoryLines(history, fits);
  for (std::size_t i = 0; i < lines.size(); ++i) {
    // CR LF goes between paragraphs, none after the last; an empty history gives an empty text.
    if (i > 0) text += "\r\n";
    text += lines[i];
  }
  return text;
}

}  // namespace ruz
