// The Audio Unit host's cost per call: the test gain unit per 512-frame block through
// the plug-in object, the same unit rendered straight through the AudioToolbox layer
// (what the unit itself costs), and the built-in gain in the same run, with and without
// a parameter change per block.
#include <benchmark/benchmark.h>

#include "au-host/plugin.hpp"
#include "au-host/registry.hpp"
#include "gain_block.hpp"
#include "fake_units.hpp"

#include <cmath>
#include <memory>
#include <vector>

using namespace zadoziv;

namespace {

constexpr std::uint32_t kFrames = 512;

using bench::Block;

void BM_AuGain512(benchmark::State& state) {
  au_host::testing::register_fake_units();
  auto p = au_host::registry::instantiate_plugin(au_host::testing::kGain);
  if (!p) {
    state.SkipWithError(p.error().to_string().c_str());
    return;
  }
  (*p)->prepare(48000.0f, kFrames, 2);
  Block b(kFrames);
  float v = 0.5f;
  (*p)->set_param("0", v);
  for (auto _ : state) {
    if (state.range(0) != 0) {
      v = v == 0.5f ? 0.75f : 0.5f;
      (*p)->set_param("0", v);
    }
    (*p)->process(b.spans, kFrames);
    benchmark::DoNotOptimize(b.data[0][0]);
  }
  state.SetItemsProcessed(state.iterations() * kFrames);
}
BENCHMARK(BM_AuGain512)->Arg(0)->Arg(1)->ArgName("param_change");

// The unit alone: its input already in place, one render call through the layer.
void BM_AuGainUnitOnly512(benchmark::State& state) {
  au_host::testing::register_fake_units();
  auto raw = au_host::registry::instantiate_raw(au_host::testing::kGain);
  if (!raw) {
    state.SkipWithError(raw.error().to_string().c_str());
    return;
  }
  au_host::ffi::Instance& in = *raw->instance;
  if (!in.configure(kFrames, 2, 48000.0)) {
    state.SkipWithError("configure failed");
    return;
  }
  in.set_parameter(0, 0.5f);
  for (auto& c : in.input().buffers) std::fill(c.begin(), c.end(), 0.25f);
  for (auto _ : state) {
    benchmark::DoNotOptimize(in.render(kFrames));
  }
  state.SetItemsProcessed(state.iterations() * kFrames);
}
BENCHMARK(BM_AuGainUnitOnly512);

void BM_BuiltinGain512(benchmark::State& state) { bench::builtin_gain_512(state); }
BENCHMARK(BM_BuiltinGain512)->Arg(0)->Arg(1)->ArgName("param_change");

}  // namespace
