#pragma once

// What the memo benchmarks share: a varied text, and the memo and
// QPlainTextEdit shown alike. A figure is taken in pairs, the memo and then
// QPlainTextEdit doing the same, back to back, so that a machine busy with
// other work slows both sides of a pair alike.

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QPlainTextEdit>
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "base/Clock.h"
#include "base/Dispatcher.h"
#include "controls/memo/qt/StyledMemo.h"

namespace ruz::bench {

using Ms = std::chrono::duration<double, std::milli>;

inline double Since(std::chrono::steady_clock::time_point t0) {
  return Ms(std::chrono::steady_clock::now() - t0).count();
}

// Lines of the kinds a memo shows: log lines, prose, code-like lines and
// blank lines, 0 to 200 characters, the same on every run.
inline std::vector<std::string> VariedLines(int64_t n, uint32_t seed = 1) {
  static const char* const kWords[] = {
      "the",   "engine",   "map",     "ignition", "advance",  "sensor", "reads", "a",
      "value", "of",       "timing",  "when",     "throttle", "opens",  "and",   "rpm",
      "rises", "quickly",  "cut-off", "speed",    "is",       "set",    "to",    "side",
      "stand", "protects", "rider",   "from",     "starting", "with",   "gear",  "in"};
  static const char* const kModules[] = {"comm", "ecu", "boot", "map", "ui"};
  static const char* const kCode[] = {"if (value[%d] != 0x%02X) { count += %d; }",
                                      "for (int i = 0; i < %d; ++i) table[i] = 0x%02X + %d;",
                                      "return Round(advance * %d.%02d) - offset;",
                                      "// step %d of %d: write row 0x%04X"};
  std::mt19937 rng(seed);
  auto pick = [&](int hi) { return std::uniform_int_distribution<int>(0, hi)(rng); };
  std::vector<std::string> out;
  out.reserve(static_cast<size_t>(n));
  char buf[256];
  for (int64_t i = 0; i < n; ++i) {
    std::string line;
    switch (pick(9)) {
      case 0:  // blank
        break;
      case 1:
      case 2:
      case 3: {  // log line
        std::snprintf(buf, sizeof buf, "%02d:%02d:%02d.%03d [%s] %s: ", pick(23), pick(59),
                      pick(59), pick(999), pick(3) == 0 ? "WARN" : "INFO", kModules[pick(4)]);
        line = buf;
        const int words = pick(20);
        for (int w = 0; w < words; ++w) line += std::string(kWords[pick(31)]) + " ";
        line += std::to_string(pick(100000));
        break;
      }
      case 4:
      case 5: {  // code-like, indented
        line.assign(static_cast<size_t>(2 * pick(4)), ' ');
        std::snprintf(buf, sizeof buf, kCode[pick(3)], pick(255), pick(255), pick(99));
        line += buf;
        break;
      }
      default: {  // prose, up to 200 characters
        const size_t want = static_cast<size_t>(pick(200));
        while (line.size() < want) {
          line += kWords[pick(31)];
          line += pick(9) == 0 ? ", " : " ";
        }
        line.resize(want);
        break;
      }
    }
    if (line.size() > 200) line.resize(200);
    out.push_back(std::move(line));
  }
  return out;
}

inline std::string Joined(const std::vector<std::string>& lines) {
  std::string s;
  for (const std::string& l : lines) s += l + "\r\n";
  return s;
}

// A memo shown in a 600 x 400 window, whose background formatting runs only
// when the benchmark serves the dispatcher.
struct ShownMemo {
  QueueDispatcher dispatcher;
  TStyledMemo memo;  // destroyed before the dispatcher it posts to
  ShownMemo() {
    memo.SetTimeSources(systemClock(), dispatcher);
    memo.resize(600, 400);
    memo.show();
    QApplication::processEvents();
  }
  // Runs background slices until every line is formatted; returns the
  // longest slice in ms.
  double FormatAll() {
    TParagraphsList& L = memo.Core().Model().Paragraphs();
    double longest = 0;
    while (L.formatTo >= 0) {
      while (dispatcher.pendingCount() == 0) std::this_thread::yield();
      const auto s0 = std::chrono::steady_clock::now();
      dispatcher.processPending();
      longest = std::max(longest, Since(s0));
    }
    return longest;
  }
};

// QPlainTextEdit in the same window size and font as the memo.
struct ShownPlain {
  QPlainTextEdit edit;
  explicit ShownPlain(const QFont& font) {
    edit.setFont(font);
    edit.resize(600, 400);
    edit.show();
    QApplication::processEvents();
  }
};

}  // namespace ruz::bench
