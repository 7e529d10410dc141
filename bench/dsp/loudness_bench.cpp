// An hour of 5.1 audio at 48 kHz through our loudness meter and through libebur128 in the
// same run. The programme is 10 s of random 5.1 material fed 360 times (planar for ours,
// interleaved for libebur128), in 4800-frame blocks.
#include "dsp/loudness.hpp"

#include <benchmark/benchmark.h>
#include <ebur128.h>

#include <cmath>
#include <random>
#include <vector>

namespace {

constexpr unsigned CH = 6;
constexpr unsigned RATE = 48000;
constexpr std::size_t FRAMES = RATE * 10;
constexpr int REPEATS = 360;  // 10 s x 360 = one hour
constexpr std::size_t BLOCK = 4800;

struct Programme {
  std::vector<std::vector<float>> planar;
  std::vector<float> interleaved;
  Programme() : planar(CH, std::vector<float>(FRAMES)), interleaved(FRAMES * CH) {
    std::mt19937 rng(7);
    std::normal_distribution<float> n(0.0f, 0.1f);
    float lp[CH] = {};
    for (std::size_t i = 0; i < FRAMES; ++i) {
      const float env = 0.5f + 0.5f * std::sin(static_cast<float>(i) * 2e-5f);
      for (unsigned c = 0; c < CH; ++c) {
        lp[c] = 0.7f * lp[c] + 0.3f * n(rng);
        planar[c][i] = interleaved[i * CH + c] = env * lp[c];
      }
    }
  }
};
const Programme& programme() {
  static const Programme p;
  return p;
}

void BM_LoudnessMeter_Hour51(benchmark::State& state) {
  const auto& p = programme();
  for (auto _ : state) {
    zadoziv::dsp::meter::LoudnessMeter m(CH, RATE);
    std::span<const float> views[CH];
    for (int r = 0; r < REPEATS; ++r)
      for (std::size_t pos = 0; pos < FRAMES; pos += BLOCK) {
        for (unsigned c = 0; c < CH; ++c) views[c] = std::span<const float>(p.planar[c]).subspan(pos, BLOCK);
        m.process(std::span<const std::span<const float>>(views, CH), BLOCK);
      }
    benchmark::DoNotOptimize(m.integrated_lufs());
    benchmark::DoNotOptimize(m.loudness_range_lu());
    benchmark::DoNotOptimize(m.true_peak());
  }
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(FRAMES) * REPEATS * CH);
}

void libebur128_hour(benchmark::State& state, int mode) {
  const auto& p = programme();
  for (auto _ : state) {
    ebur128_state* st = ebur128_init(CH, RATE, mode);
    for (int r = 0; r < REPEATS; ++r)
      for (std::size_t pos = 0; pos < FRAMES; pos += BLOCK) ebur128_add_frames_float(st, p.interleaved.data() + pos * CH, BLOCK);
    double out = 0;
    ebur128_loudness_global(st, &out);
    benchmark::DoNotOptimize(out);
    ebur128_destroy(&st);
  }
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(FRAMES) * REPEATS * CH);
}

// The same measurements as ours: integrated, range, true peak, momentary, short-term.
void BM_Libebur128_Hour51_All(benchmark::State& s) {
  libebur128_hour(s, EBUR128_MODE_I | EBUR128_MODE_LRA | EBUR128_MODE_TRUE_PEAK | EBUR128_MODE_M | EBUR128_MODE_S);
}
// Integrated loudness and true peak only (what a bounce reads).
void BM_Libebur128_Hour51_I_TP(benchmark::State& s) { libebur128_hour(s, EBUR128_MODE_I | EBUR128_MODE_TRUE_PEAK); }
// Integrated loudness alone, no true peak: less work than our meter does.
void BM_Libebur128_Hour51_I(benchmark::State& s) { libebur128_hour(s, EBUR128_MODE_I); }

BENCHMARK(BM_LoudnessMeter_Hour51)->Unit(benchmark::kSecond)->Iterations(1)->UseRealTime();
BENCHMARK(BM_Libebur128_Hour51_All)->Unit(benchmark::kSecond)->Iterations(1)->UseRealTime();
BENCHMARK(BM_Libebur128_Hour51_I_TP)->Unit(benchmark::kSecond)->Iterations(1)->UseRealTime();
BENCHMARK(BM_Libebur128_Hour51_I)->Unit(benchmark::kSecond)->Iterations(1)->UseRealTime();

}  // namespace
