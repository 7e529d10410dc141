// Offline mixdown through the range renderer: 64 stereo tracks of 5 minutes at 48 kHz,
// each through the built-in "eq_7band" (four bands active) and "compressor" inserts, the
// fader and pan, rendered to the main output in 1024-frame blocks on one thread. The
// headline figures are the mix's audio seconds per CPU second of the rendering thread
// ("audio_s_per_cpu_s") and the real-time factor ("realtime_x"); bench/mix/
// offline_compare.sh sets them beside sox and ecasound doing the same work.
#include "mixdown.hpp"

#include "mix/offline.hpp"
#include "model/session.hpp"

#include <benchmark/benchmark.h>

#include <chrono>
#include <ctime>

namespace {
using namespace zadoziv;

constexpr std::int64_t SECONDS = 300;
constexpr std::int64_t SOURCE_SECONDS = 30;  // each track plays its source ten times
constexpr std::uint32_t RATE = bench_mix::RATE;

double thread_cpu_seconds() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + 1e-9 * static_cast<double>(t.tv_nsec);
}

void BM_OfflineMixdown(benchmark::State& state) {
  const session::Session s = bench_mix::pool_session(SECONDS, SOURCE_SECONDS);
  const std::int64_t end = SECONDS * RATE;
  double cpu = 0.0, wall = 0.0;
  for (auto _ : state) {
    const double c0 = thread_cpu_seconds();
    const auto w0 = std::chrono::steady_clock::now();
    mix::RangeRender render(s, mix::MainTarget{}, 0, end, 1024);
    std::uint64_t frames = 0;
    while (const auto block = render.next_block(s)) {
      frames += block->frames;
      benchmark::DoNotOptimize(block->buffers[0][0]);
    }
    benchmark::DoNotOptimize(frames);
    cpu += thread_cpu_seconds() - c0;
    wall += std::chrono::duration<double>(std::chrono::steady_clock::now() - w0).count();
  }
  const double audio = static_cast<double>(SECONDS) * static_cast<double>(state.iterations());
  state.counters["audio_s_per_cpu_s"] = audio / cpu;
  state.counters["realtime_x"] = audio / wall;
  state.SetItemsProcessed(state.iterations() * end);
}
BENCHMARK(BM_OfflineMixdown)->Unit(benchmark::kSecond)->Iterations(1);

}  // namespace
