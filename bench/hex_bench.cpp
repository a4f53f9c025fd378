// Reading a 1 MiB firmware HEX file into code rows, beside objcopy converting
// the same file to binary (the goal: not slower).
#include <benchmark/benchmark.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <string>

#include "firmware/HexParser.h"
#include "sim/HexFileBuilder.h"

extern char** environ;

namespace {

// A contiguous image from word 0 in 16-byte records, CR LF line ends, until
// the file reaches 1 MiB.
const std::string& HexPath() {
  static const std::string path = [] {
    std::string p = "/tmp/ruz_bench_" + std::to_string(getpid()) + ".hex";
    ruz::sim::HexFileBuilder hex;
    std::size_t bytes = 0;
    std::uint32_t w = 0;
    while (bytes < (1u << 20)) {
      for (int k = 0; k < 8; ++k, ++w)
        hex.Word(w, w % 2 == 0 ? static_cast<std::uint16_t>(w * 2654435761u >> 7) : w & 0xFF);
      bytes += 45;  // ":10AAAA00" + 32 data + checksum + CR LF
    }
    std::ofstream out(p, std::ios::binary);
    for (const std::string& line : hex.Lines()) out << line << "\r\n";
    return p;
  }();
  return path;
}

void BM_LoadHexFile(benchmark::State& state) {
  const std::string& path = HexPath();
  std::int32_t rows = 0;
  for (auto _ : state) {
    ruz::Tp33CodeRows image;
    image.LoadHexFile(ruz::ReadHexLines(path));
    rows = image.RowCount();
    benchmark::DoNotOptimize(rows);
  }
  std::ifstream in(path, std::ios::binary | std::ios::ate);
  state.counters["file_bytes"] = static_cast<double>(in.tellg());
  state.counters["rows"] = rows;
}
BENCHMARK(BM_LoadHexFile)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_ObjcopyIhexToBinary(benchmark::State& state) {
  const std::string& path = HexPath();
  const std::string out = path + ".bin";
  char* argv[] = {const_cast<char*>("objcopy"),   const_cast<char*>("-I"),
                  const_cast<char*>("ihex"),      const_cast<char*>("-O"),
                  const_cast<char*>("binary"),    const_cast<char*>(path.c_str()),
                  const_cast<char*>(out.c_str()), nullptr};
  for (auto _ : state) {
    pid_t pid = 0;
    if (posix_spawnp(&pid, "objcopy", nullptr, nullptr, argv, environ) != 0) {
      state.SkipWithError("objcopy cannot be started");
      break;
    }
    int status = 0;
    waitpid(pid, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
      state.SkipWithError("objcopy failed");
      break;
    }
  }
  std::remove(out.c_str());
}
BENCHMARK(BM_ObjcopyIhexToBinary)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  std::remove(HexPath().c_str());
  return 0;
}
