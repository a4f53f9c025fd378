// Reading an 11.8 MB firmware HEX file into code rows, as a whole process
// (hex_load), beside objcopy converting the same file to binary: the wall
// time and the peak resident memory of each process. Goals: at most 0.8x
// objcopy's time, at most 2x its memory.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "sim/HexFileBuilder.h"

extern char** environ;

namespace {

// A contiguous image from word 0 in 16-byte records, CR LF line ends, until
// the file reaches 11.8 MB. Written record by record: the peak memory of
// this process is counted in its children's (the kernel carries it over
// the exec), so it must stay below objcopy's.
const std::string& HexPath() {
  using ruz::sim::HexFileBuilder;
  static const std::string path = [] {
    std::string p = "/tmp/ruz_bench_" + std::to_string(getpid()) + ".hex";
    std::ofstream out(p, std::ios::binary);
    std::size_t bytes = 0;
    std::uint32_t w = 0;
    while (bytes < 11'800'000) {
      const std::uint32_t byteAddress = 2 * w;
      if (byteAddress % 0x10000 == 0)
        out << HexFileBuilder::Record(0, 4,
                                      {static_cast<std::uint8_t>(byteAddress >> 24),
                                       static_cast<std::uint8_t>(byteAddress >> 16)})
            << "\r\n";
      std::vector<std::uint8_t> data;
      for (int k = 0; k < 8; ++k, ++w) {
        const auto v = static_cast<std::uint16_t>(
            w % 2 == 0 ? static_cast<std::uint16_t>(w * 2654435761u >> 7) : w & 0xFF);
        data.push_back(static_cast<std::uint8_t>(v));
        data.push_back(static_cast<std::uint8_t>(v >> 8));
      }
      out << HexFileBuilder::Record(static_cast<std::uint16_t>(byteAddress), 0, data) << "\r\n";
      bytes += 45;  // ":10AAAA00" + 32 data + checksum + CR LF
    }
    out << ":00000001FF\r\n";
    return p;
  }();
  return path;
}

struct ProcessCost {
  double ms = -1;      // wall time from spawn to exit
  double peakMiB = 0;  // peak resident memory
};

ProcessCost Run(std::vector<std::string> args) {
  std::vector<char*> argv;
  for (auto& s : args) argv.push_back(s.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  timespec t0{}, t1{};
  clock_gettime(CLOCK_MONOTONIC, &t0);
  pid_t pid = 0;
  const int spawned = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) return {};
  int status = 0;
  rusage use{};
  wait4(pid, &status, 0, &use);
  clock_gettime(CLOCK_MONOTONIC, &t1);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return {};
  return {static_cast<double>(t1.tv_sec - t0.tv_sec) * 1e3 +
              static_cast<double>(t1.tv_nsec - t0.tv_nsec) / 1e6,
          static_cast<double>(use.ru_maxrss) / 1024.0};
}

enum class Figure { Time, Memory };

void HexLoad(benchmark::State& state, Figure figure) {
  const std::string& path = HexPath();
  const std::string out = path + ".bin";
  static int turn = 0;
  for (auto _ : state) {
    ProcessCost project, anchor;
    const auto load = [&] { project = Run({RUZ_HEX_LOAD, path}); };
    const auto objcopy = [&] {
      anchor = Run({"objcopy", "-I", "ihex", "-O", "binary", path, out});
    };
    if (turn++ % 2 == 0) {
      load();
      objcopy();
    } else {
      objcopy();
      load();
    }
    if (project.ms < 0 || anchor.ms < 0) {
      state.SkipWithError("hex_load or objcopy failed");
      break;
    }
    state.counters["project"] = figure == Figure::Time ? project.ms : project.peakMiB;
    state.counters["anchor"] = figure == Figure::Time ? anchor.ms : anchor.peakMiB;
  }
  state.SetLabel(figure == Figure::Time ? "objcopy; ms" : "objcopy; MiB");
  std::remove(out.c_str());
}
BENCHMARK_CAPTURE(HexLoad, Time, Figure::Time)->Iterations(1)->Repetitions(10);
BENCHMARK_CAPTURE(HexLoad, PeakMemory, Figure::Memory)->Iterations(1)->Repetitions(5);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  std::remove(HexPath().c_str());
  return 0;
}
