// Programming and verifying an image over a simulated link on which every
// output report takes 1 ms to arrive and is answered on arrival, in real
// time. Each command waits for its answer before the next goes out, so the
// protocol's round trips set a bound of one millisecond per report sent; the
// goal is to stay within 10 % of it.
#include <benchmark/benchmark.h>

#include "firmware/HexParser.h"
#include "sim/HexFileBuilder.h"
#include "sim/LoopbackChannel.h"
#include "sim/SimBootLoader.h"

namespace {

using ruz::sim::SimBootLoader;

std::vector<std::string> ImageLines(std::uint32_t rows) {
  ruz::sim::HexFileBuilder hex;
  for (std::uint32_t w = 0; w < rows * 128; ++w)
    hex.Word(w, w % 2 == 0 ? static_cast<std::uint16_t>(w * 40503u) : w & 0xFF);
  return hex.Lines();
}

// state.range(0): rows; state.range(1): the boot loader's erase mode digit.
void BM_ProgramAndVerify(benchmark::State& state) {
  const auto rows = static_cast<std::uint32_t>(state.range(0));
  const std::string identity = "AQC" + std::to_string(state.range(1));
  const std::vector<std::string> lines = ImageLines(rows);
  for (auto _ : state) {
    SimBootLoader boot;
    boot.SetMode(SimBootLoader::Mode::BootLoader);
    boot.SetIdentity(identity);
    ruz::sim::LoopbackChannel port(
        [&boot](std::span<const std::uint8_t> p) { return boot.Feed(p); });
    port.SetReportLatencyMs(1);
    port.SetTimeout(2000);
    ruz::Tp33CodeRows image;
    image.SetEraseMode(static_cast<std::int32_t>(state.range(1)));
    image.LoadHexFile(lines);
    const std::int64_t start = ruz::systemClock().nowMs();
    for (std::int32_t i = 0; i < image.RowCount(); ++i) image.ProgramRow(port, i);
    for (std::int32_t i = 0; i < image.RowCount(); ++i) image.VerifyRow(port, i);
    const auto reports = static_cast<double>(port.Reports().size());
    state.counters["project"] = static_cast<double>(ruz::systemClock().nowMs() - start);
    state.counters["anchor"] = reports;  // 1 ms per report
  }
  state.SetLabel("round-trip bound; ms");
}
BENCHMARK(BM_ProgramAndVerify)
    ->Args({64, 1})
    ->Args({64, 2})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(1)
    ->Repetitions(5);

}  // namespace

BENCHMARK_MAIN();
