// Start-up: from the exec of a process to the end of its first painted
// window, the program (RuzavedAz) beside a bare QMainWindow and beside a
// window that draws one label, all three ended by the same probe
// (FirstPaintProbe). Each pair starts both processes back to back, in turns
// of which goes first. Needs a display: xvfb-run -a ./startup_bench
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

extern char** environ;

namespace {

long long NowNs() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<long long>(ts.tv_sec) * 1000000000LL + ts.tv_nsec;
}

// An empty settings folder, so that every start of the program is a first
// start and nothing of the user's is read or written.
const std::string& ConfigHome() {
  static const std::string dir = [] {
    const auto d =
        std::filesystem::temp_directory_path() / ("ruz_startup_" + std::to_string(getpid()));
    std::filesystem::create_directories(d);
    return d.string();
  }();
  return dir;
}

// Milliseconds from the spawn to the probe's report; negative when the
// process ended without a first paint.
double StartToFirstPaintMs(std::vector<std::string> args) {
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) return -1;
  std::vector<std::string> envText;
  for (char** e = environ; *e != nullptr; ++e) {
    const std::string s = *e;
    if (s.rfind("LD_PRELOAD=", 0) != 0 && s.rfind("XDG_CONFIG_HOME=", 0) != 0 &&
        s.rfind("RUZ_FIRST_PAINT_FD=", 0) != 0)
      envText.push_back(s);
  }
  envText.push_back(std::string("LD_PRELOAD=") + RUZ_PROBE);
  envText.push_back("XDG_CONFIG_HOME=" + ConfigHome());
  envText.push_back("RUZ_FIRST_PAINT_FD=3");
  std::vector<char*> env, argv;
  for (auto& s : envText) env.push_back(s.data());
  env.push_back(nullptr);
  for (auto& s : args) argv.push_back(s.data());
  argv.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, fds[1], 3);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  pid_t pid = 0;
  const long long t0 = NowNs();
  const int spawned = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), env.data());
  posix_spawn_file_actions_destroy(&actions);
  close(fds[1]);
  std::string text;
  if (spawned == 0) {
    char buf[64];
    ssize_t n = 0;
    while ((n = read(fds[0], buf, sizeof buf)) > 0) text.append(buf, static_cast<std::size_t>(n));
    int status = 0;
    waitpid(pid, &status, 0);
  }
  close(fds[0]);
  if (text.empty()) return -1;
  return static_cast<double>(std::atoll(text.c_str()) - t0) / 1e6;
}

void StartUp(benchmark::State& state, const char* anchorArg, const char* anchorName) {
  static int turn = 0;
  // Once each, unmeasured, so that no pair reads the files from disk.
  static bool warm = false;
  if (!warm) {
    StartToFirstPaintMs({RUZ_APP});
    StartToFirstPaintMs({RUZ_ANCHOR, "bare"});
    StartToFirstPaintMs({RUZ_ANCHOR, "label"});
    warm = true;
  }
  for (auto _ : state) {
    double project = 0;
    double anchor = 0;
    if (turn++ % 2 == 0) {
      project = StartToFirstPaintMs({RUZ_APP});
      anchor = StartToFirstPaintMs({RUZ_ANCHOR, anchorArg});
    } else {
      anchor = StartToFirstPaintMs({RUZ_ANCHOR, anchorArg});
      project = StartToFirstPaintMs({RUZ_APP});
    }
    if (project < 0 || anchor < 0) {
      state.SkipWithError("a process ended without painting (is there a display?)");
      break;
    }
    state.counters["project"] = project;
    state.counters["anchor"] = anchor;
  }
  state.SetLabel(std::string(anchorName) + "; ms");
}

}  // namespace

BENCHMARK_CAPTURE(StartUp, VsBareWindow, "bare", "bare QMainWindow")
    ->Iterations(1)
    ->Repetitions(25)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(StartUp, VsOneLabelWindow, "label", "one-label window")
    ->Iterations(1)
    ->Repetitions(25)
    ->Unit(benchmark::kMillisecond);

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  std::filesystem::remove_all(ConfigHome());
  return 0;
}
