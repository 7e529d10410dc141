// Equaliser throughput on stereo audio in 512-frame blocks, in samples per second on one
// core (items = frames x channels).
#include "dsp/plugins/eq.hpp"
#include "dsp/plugins/utility.hpp"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <vector>

namespace {

using zadoziv::dsp::Plugin;
using zadoziv::dsp::plugins::eq::Eq;

constexpr std::uint32_t BLOCK = 512;

// Each block starts again from the same input: processing the output over and over would
// let the boosts grow it past the float range, and time the non-finite path instead.
void run(benchmark::State& state, Plugin& p, std::uint32_t channels) {
  std::vector<std::vector<float>> source(channels, std::vector<float>(BLOCK));
  for (std::uint32_t c = 0; c < channels; ++c)
    for (std::uint32_t i = 0; i < BLOCK; ++i) source[c][i] = 0.3f * std::sin(0.05f * i + c);
  auto data = source;
  std::vector<std::span<float>> b(data.begin(), data.end());
  for (auto _ : state) {
    for (std::uint32_t c = 0; c < channels; ++c) std::copy(source[c].begin(), source[c].end(), data[c].begin());
    p.process(b, BLOCK);
    benchmark::DoNotOptimize(data[0][0]);
  }
  state.SetItemsProcessed(state.iterations() * BLOCK * channels);
}

// All seven bands active, both pass filters at 24 dB/oct: nine running stages.
void BM_Eq7_AllBands_Stereo(benchmark::State& state) {
  Eq eq = Eq::seven_band();
  const std::pair<const char*, float> settings[] = {
      {"hpf_on", 1}, {"hpf_slope", 3}, {"low_shelf_gain", 3}, {"low_mid_gain", -4}, {"mid_gain", 2},
      {"high_mid_gain", -3}, {"high_shelf_gain", 4}, {"lpf_on", 1}, {"lpf_slope", 3}};
  for (auto [id, v] : settings) eq.set_param(id, v);
  eq.prepare(48000, BLOCK, 2);
  run(state, eq, 2);
}

// The five bands active, pass filters off (the default section layout).
void BM_Eq7_FiveBands_Stereo(benchmark::State& state) {
  Eq eq = Eq::seven_band();
  for (const char* id : {"low_shelf_gain", "low_mid_gain", "mid_gain", "high_mid_gain", "high_shelf_gain"}) eq.set_param(id, 3);
  eq.prepare(48000, BLOCK, 2);
  run(state, eq, 2);
}

// A frequency gliding all the time: coefficients redesigned every 32 frames.
void BM_Eq7_Gliding_Stereo(benchmark::State& state) {
  Eq eq = Eq::seven_band();
  eq.set_param("mid_gain", 6);
  eq.prepare(48000, BLOCK, 2);
  std::vector<std::vector<float>> data(2, std::vector<float>(BLOCK, 0.1f));
  std::vector<std::span<float>> b(data.begin(), data.end());
  bool up = false;
  for (auto _ : state) {
    for (auto& ch : data) std::fill(ch.begin(), ch.end(), 0.1f);
    eq.set_param("mid_freq", up ? 4000.0f : 300.0f);
    up = !up;
    eq.process(b, BLOCK);
    benchmark::DoNotOptimize(data[0][0]);
  }
  state.SetItemsProcessed(state.iterations() * BLOCK * 2);
}

void BM_Eq1_Peak_Stereo(benchmark::State& state) {
  Eq eq = Eq::one_band();
  eq.set_param("gain", 6);
  eq.prepare(48000, BLOCK, 2);
  run(state, eq, 2);
}

void BM_Gain_Stereo(benchmark::State& state) {
  zadoziv::dsp::utility::Gain g;
  g.set_param("gain", -3);
  g.prepare(48000, BLOCK, 2);
  run(state, g, 2);
}

BENCHMARK(BM_Eq7_AllBands_Stereo);
BENCHMARK(BM_Eq7_FiveBands_Stereo);
BENCHMARK(BM_Eq7_Gliding_Stereo);
BENCHMARK(BM_Eq1_Peak_Stereo);
BENCHMARK(BM_Gain_Stereo);

}  // namespace
