// The instruments at full polyphony, 48 kHz, stereo, 256-frame blocks: time per voice
// and sample ("per_voice_sample"), and the three together as a share of one core in real
// time ("core_share"). bench/dsp/instruments_compare.sh sets sox's synth + lowpass voices
// beside them.
#include "dsp/plugins/drums.hpp"
#include "dsp/plugins/sampler.hpp"
#include "dsp/plugins/synth.hpp"

#include <benchmark/benchmark.h>

#include <cmath>
#include <memory>
#include <vector>

namespace {

using namespace zadoziv::dsp;
using namespace zadoziv::dsp::plugins;

constexpr std::uint32_t BLOCK = 256;
constexpr float RATE = 48000;

struct Stereo {
  std::vector<std::vector<float>> data = std::vector<std::vector<float>>(2, std::vector<float>(BLOCK));
  std::vector<std::span<float>> views{data.begin(), data.end()};
};

// 16 held notes; `moving` retriggers them every 50 ms, so that both envelopes (and with
// them the filter's cutoff) move on every sample.
struct SynthRig {
  synth::SubtractiveSynth s;
  explicit SynthRig() {
    s.prepare(RATE, BLOCK, 2);
    s.set_param("amp_decay", 2000);
    s.set_param("filter_decay", 2000);
  }
  void notes(std::uint32_t offset) {
    for (int i = 0; i < 16; ++i) s.note_on(offset, static_cast<std::uint8_t>(40 + 3 * i), 100);
  }
};

// 24 drums of every kind with the longest decays, restruck every 100 ms.
struct DrumRig {
  drums::DrumSynth d;
  DrumRig() {
    d.prepare(RATE, BLOCK, 2);
    for (const char* id : {"kick_decay", "snare_decay", "hat_decay", "open_hat_decay", "tom_decay", "cymbal_decay"})
      d.set_param(id, 100000);
  }
  void notes() {
    static constexpr std::uint8_t kit[] = {36, 38, 39, 42, 46, 41, 45, 47, 50, 49, 51, 57};
    for (int i = 0; i < 24; ++i) d.note_on(static_cast<std::uint32_t>(i), kit[i % 12], 110);
  }
};

// A stereo one-second sample looped forward, 32 held notes at uneven steps.
struct SampleData final : SampleSource {
  std::vector<std::vector<float>> ch = std::vector<std::vector<float>>(2, std::vector<float>(48000));
  SampleData() {
    for (std::size_t i = 0; i < 48000; ++i) {
      ch[0][i] = 0.3f * std::sin(0.05f * static_cast<float>(i));
      ch[1][i] = 0.3f * std::sin(0.031f * static_cast<float>(i));
    }
  }
  float sample_rate() const override { return 44100; }
  std::uint32_t num_channels() const override { return 2; }
  std::optional<std::span<const float>> channel(std::uint32_t i) const override {
    if (i >= 2) return std::nullopt;
    return std::span<const float>(ch[i]);
  }
};

struct SamplerRig {
  sampler::Sampler p;
  SamplerRig() {
    p.set_param("loop_mode", 1);
    p.set_param("loop_start", 10);
    p.set_param("loop_end", 90);
    p.prepare(RATE, BLOCK, 2);
    p.set_sample(std::make_shared<const SampleData>());
    for (int i = 0; i < 32; ++i) p.note_on(0, static_cast<std::uint8_t>(40 + i), 100);
  }
};

// Blocks of one instrument; `restrike` (when given) is called before every block with
// the block's number.
template <class Restrike>
void blocks(benchmark::State& state, Plugin& p, int voices, Restrike restrike) {
  Stereo out;
  int block = 0;
  for (auto _ : state) {
    restrike(block++);
    p.process(out.views, BLOCK);
    benchmark::DoNotOptimize(out.data[0][0]);
  }
  state.counters["per_voice_sample"] =
      benchmark::Counter(static_cast<double>(BLOCK) * voices, benchmark::Counter::kIsIterationInvariantRate |
                                                                  benchmark::Counter::kInvert);
}

void BM_Synth16_Held(benchmark::State& state) {
  SynthRig r;
  r.notes(0);
  Stereo warm;
  for (int i = 0; i < 200; ++i) r.s.process(warm.views, BLOCK);  // into the sustain
  blocks(state, r.s, 16, [](int) {});
}

void BM_Synth16_Moving(benchmark::State& state) {
  SynthRig r;
  blocks(state, r.s, 16, [&](int block) {
    if (block % 10 == 0) r.notes(0);
  });
}

void BM_Drums24(benchmark::State& state) {
  DrumRig r;
  blocks(state, r.d, 24, [&](int block) {
    if (block % 19 == 0) r.notes();
  });
}

void BM_Sampler32(benchmark::State& state) {
  SamplerRig r;
  blocks(state, r.p, 32, [](int) {});
}

// One block of each instrument per iteration; core_share is the time taken over the
// 5.33 ms the block lasts.
void BM_AllThree_FullPolyphony(benchmark::State& state) {
  SynthRig s;
  DrumRig d;
  SamplerRig p;
  Stereo out;
  int block = 0;
  for (auto _ : state) {
    if (block % 10 == 0) s.notes(0);
    if (block % 19 == 0) d.notes();
    ++block;
    s.s.process(out.views, BLOCK);
    d.d.process(out.views, BLOCK);
    p.p.process(out.views, BLOCK);
    benchmark::DoNotOptimize(out.data[0][0]);
  }
  state.counters["core_share"] = benchmark::Counter(
      BLOCK / RATE, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

BENCHMARK(BM_Synth16_Held);
BENCHMARK(BM_Synth16_Moving);
BENCHMARK(BM_Drums24);
BENCHMARK(BM_Sampler32);
BENCHMARK(BM_AllThree_FullPolyphony);

}  // namespace
