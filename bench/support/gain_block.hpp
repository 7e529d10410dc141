#pragma once
// What the plug-in host benchmarks share: a stereo block of planar buffers, and the
// built-in gain per 512-frame block, the peer every host's per-call cost is set beside
// (0.5 and 0.75 as gains, with a change per block when the argument is 1).

#include <benchmark/benchmark.h>

#include "dsp/plugins/utility.hpp"

#include <span>
#include <string>
#include <vector>

namespace zadoziv::bench {

struct Block {
  explicit Block(std::uint32_t frames) : data(2, std::vector<float>(frames, 0.25f)) {
    for (auto& c : data) spans.emplace_back(c);
  }
  std::vector<std::vector<float>> data;
  std::vector<std::span<float>> spans;
};

inline void builtin_gain_512(benchmark::State& state) {
  constexpr std::uint32_t kFrames = 512;
  dsp::utility::Gain g;
  g.prepare(48000.0f, kFrames, 2);
  Block b(kFrames);
  const float half = -6.0206f, three_quarters = -2.4988f;  // in decibels
  float db = half;
  const std::string id = g.info().params[0].id;
  g.set_param(id, db);
  g.reset();
  for (auto _ : state) {
    if (state.range(0) != 0) {
      db = db == half ? three_quarters : half;
      g.set_param(id, db);
    }
    g.process(b.spans, kFrames);
    benchmark::DoNotOptimize(b.data[0][0]);
  }
  state.SetItemsProcessed(state.iterations() * kFrames);
}

}  // namespace zadoziv::bench
