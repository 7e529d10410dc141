// Hot paths of the session model: Base64 of plug-in states, automation lookups and the
// clip gain law (both run on the audio thread).
#include "model/automation.hpp"
#include "model/b64.hpp"
#include "model/clip.hpp"

#include <benchmark/benchmark.h>

#include <cstdint>
#include <random>
#include <vector>

namespace {

using namespace zadoziv;

// The fixed seed gives every run the same bytes.
std::vector<std::uint8_t> random_bytes(std::size_t n) {
  std::mt19937 rng(1);
  std::vector<std::uint8_t> v(n);
  for (auto& b : v) b = static_cast<std::uint8_t>(rng());
  return v;
}

void BM_B64Encode(benchmark::State& state) {
  const auto data = random_bytes(static_cast<std::size_t>(state.range(0)));
  for (auto _ : state) benchmark::DoNotOptimize(b64::encode(data));
  state.SetBytesProcessed(state.iterations() * state.range(0));
}
// Input sizes of 1 KiB and 16 MiB.
BENCHMARK(BM_B64Encode)->Arg(1 << 10)->Arg(1 << 24);

void BM_B64Decode(benchmark::State& state) {
  const std::string text = b64::encode(random_bytes(static_cast<std::size_t>(state.range(0))));
  for (auto _ : state) benchmark::DoNotOptimize(b64::decode(text));
  // Counts decoded bytes, not the longer Base64 text, so the rate can be set beside that of
  // BM_B64Encode.
  state.SetBytesProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_B64Decode)->Arg(1 << 10)->Arg(1 << 24);

void BM_LaneValueAt(benchmark::State& state) {
  automation::AutomationLane lane(automation::AutoParam::volume());
  const auto n = state.range(0);
  // Points lie 480 samples apart with values from 0 down to -39.
  for (std::int64_t i = 0; i < n; ++i) lane.set_point(i * 480, static_cast<float>(-(i % 40)));
  std::int64_t at = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(lane.value_at(at, 0.0f));
    // The step is ten point spacings plus one sample, so successive lookups hit different segments
    // and shift within them. With two points it wraps at 960 and moves on by a single sample.
    at = (at + 4801) % (n * 480);
  }
}
BENCHMARK(BM_LaneValueAt)->Arg(2)->Arg(100)->Arg(10000);

void BM_ClipGain(benchmark::State& state) {
  clip::Clip c;
  c.length = 48000 * 60;
  // Even 512 points end at sample 2452800, inside the clip's 2880000.
  for (std::int64_t i = 0; i < state.range(0); ++i) c.gain_env.push_back({i * 4800, static_cast<float>(-(i % 12))});
  const clip::Fade in{4800, clip::FadeShape::SCurve, 0.3f};
  const clip::Fade out{4800, clip::FadeShape::EqualPower, -0.2f};
  std::int64_t at = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(c.gain_at_with_fades(at, in, out));
    // 997 shares no factor with the clip length, so the position visits every sample before it
    // repeats.
    at = (at + 997) % c.length;
  }
}
BENCHMARK(BM_ClipGain)->Arg(0)->Arg(16)->Arg(512);

}  // namespace
