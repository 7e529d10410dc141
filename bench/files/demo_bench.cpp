// Building the demo session (six buffers of 2,754,432 samples synthesised, tracks,
// clips, notes) beside `sox -n synth` making six channels of noise as long, written to a
// file, whole process.

#include "bench_util.hpp"
#include "files/demo.hpp"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <fmt/format.h>

namespace {

using namespace zadoziv;

void BM_DemoBuild(benchmark::State& state) {
  for (auto _ : state) {
    auto s = demo::demo_session();
    benchmark::DoNotOptimize(s);
  }
  bench::peak_memory(state);
}
BENCHMARK(BM_DemoBuild)->Unit(benchmark::kMillisecond)->Iterations(5);

void BM_SoxSynthSixBuffers(benchmark::State& state) {
  const auto dir = bench::scratch("zadoziv-bench-demo", "sox");
  const std::string cmd = fmt::format("sox -n -r 48000 -e floating-point -b 32 -c 6 '{}' synth {}s whitenoise",
                                      (dir / "six.wav").native(), demo::kLength);
  for (auto _ : state)
    if (std::system(cmd.c_str()) != 0) state.SkipWithError("sox failed");
  bench::peak_memory(state);
}
BENCHMARK(BM_SoxSynthSixBuffers)->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace
