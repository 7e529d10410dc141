// The headline cost of every built-in: CPU time per processed sample per channel at
// 48 kHz, stereo, 256-frame blocks, with the parameters at rest and under automation
// (every continuous parameter moved each block), and all 24 in series. The script
// builtins_headline.py puts these beside the cost of the matching sox effects. Last, an
// offline run through a processor whole and streamed.
#include "dsp/apply.hpp"
#include "dsp/plugins/builtins.hpp"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

namespace {

using zadoziv::dsp::Plugin;
using zadoziv::dsp::Unit;
namespace plugins = zadoziv::dsp::plugins;

constexpr std::uint32_t BLOCK = 256;
constexpr std::uint32_t CHANNELS = 2;
constexpr std::size_t SOURCE = 48000;  // one second of input, cycled

// White noise at -12 dBFS, the same kind of input the sox runs synthesize.
const std::vector<std::vector<float>>& source() {
  static const auto s = [] {
    std::vector<std::vector<float>> d(CHANNELS, std::vector<float>(SOURCE));
    std::mt19937 g(5);
    std::uniform_real_distribution<float> u(-0.25f, 0.25f);
    for (auto& c : d)
      for (auto& x : c) x = u(g);
    return d;
  }();
  return s;
}

// Moves every continuous parameter along a slow triangle between a quarter and three
// quarters of its range.
void automate(Plugin& p, std::size_t block) {
  const double phase = static_cast<double>(block % 200) / 200.0;
  const double tri = phase < 0.5 ? 2 * phase : 2 - 2 * phase;
  for (const auto& pi : p.info().params) {
    if (pi.unit == Unit::Toggle || pi.unit == Unit::Choice) continue;
    p.set_param(pi.id, static_cast<float>(pi.min + (pi.max - pi.min) * (0.25 + 0.5 * tri)));
  }
}

void run(benchmark::State& state, std::vector<std::unique_ptr<Plugin>>& chain, bool automation) {
  std::vector<std::vector<float>> work(CHANNELS, std::vector<float>(BLOCK));
  std::vector<std::span<float>> b(work.begin(), work.end());
  const auto& src = source();
  std::size_t pos = 0, block = 0;
  for (auto _ : state) {
    for (std::uint32_t c = 0; c < CHANNELS; ++c)
      std::copy_n(src[c].begin() + static_cast<long>(pos), BLOCK, work[c].begin());
    pos = (pos + BLOCK) % (SOURCE - BLOCK);
    for (auto& p : chain) {
      if (automation) automate(*p, block);
      p->process(b, BLOCK);
    }
    ++block;
    benchmark::DoNotOptimize(work[0][0]);
  }
  // Items are samples of one channel: the time per item is the cost per sample per channel.
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * BLOCK * CHANNELS);
  state.counters["ns_per_sample_channel"] = benchmark::Counter(
      static_cast<double>(state.iterations()) * BLOCK * CHANNELS, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void BM_Builtin(benchmark::State& state, std::size_t row, bool automation) {
  std::vector<std::unique_ptr<Plugin>> chain;
  chain.push_back(plugins::builtins()[row].make());
  chain.back()->prepare(48000, BLOCK, CHANNELS);
  state.SetLabel(chain.back()->info().id);
  run(state, chain, automation);
}

void BM_AllInSeries(benchmark::State& state, bool automation) {
  std::vector<std::unique_ptr<Plugin>> chain;
  for (std::size_t i = 0; i < 24; ++i) {
    chain.push_back(plugins::builtins()[i].make());
    chain.back()->prepare(48000, BLOCK, CHANNELS);
  }
  run(state, chain, automation);
  // The share of one core that real time at 48 kHz takes.
  state.counters["core_percent_realtime"] = benchmark::Counter(
      static_cast<double>(state.iterations()) * BLOCK / 48000.0 / 100.0,
      benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

// A minute of stereo through the compressor with 5 ms of lookahead offline: the whole
// buffer at once (apply_plugin), and the same streamed in 65536-frame pieces whose output
// is taken as it comes (PluginStream, as a long clip is processed). Items are samples of
// one channel.
constexpr std::size_t MINUTE = 60 * 48000;

std::vector<std::vector<float>> minute() {
  const auto& src = source();
  std::vector<std::vector<float>> m(CHANNELS, std::vector<float>(MINUTE));
  for (std::uint32_t c = 0; c < CHANNELS; ++c)
    for (std::size_t i = 0; i < MINUTE; ++i) m[c][i] = src[c][i % SOURCE];
  return m;
}

std::unique_ptr<Plugin> lookahead_compressor() {
  auto p = plugins::instantiate("compressor");
  p->set_param("lookahead", 5.0f);
  p->set_param("threshold", -30.0f);
  return p;
}

void BM_Offline_Compressor_1minStereo(benchmark::State& state, bool streamed) {
  const auto in = minute();
  for (auto _ : state) {
    auto p = lookahead_compressor();
    if (!streamed) {
      auto out = zadoziv::dsp::offline::apply_plugin(in, *p, 48000);
      benchmark::DoNotOptimize(out[0].data());
      continue;
    }
    zadoziv::dsp::offline::PluginStream stream(*p, CHANNELS, 48000);
    for (std::size_t at = 0; at < MINUTE; at += 65536) {
      const float* block[CHANNELS] = {in[0].data() + at, in[1].data() + at};
      stream.push(block, std::min<std::size_t>(65536, MINUTE - at));
      auto out = stream.take();
      benchmark::DoNotOptimize(out[0].data());
    }
    auto out = stream.finish();
    benchmark::DoNotOptimize(out[0].data());
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * MINUTE * CHANNELS));
}
BENCHMARK_CAPTURE(BM_Offline_Compressor_1minStereo, whole, false)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK_CAPTURE(BM_Offline_Compressor_1minStereo, streamed, true)->Unit(benchmark::kMillisecond)->Iterations(3);

// Registered by table row (the descriptions are not built yet while registering); the
// label names the processor.
const bool registered = [] {
  for (std::size_t i = 0; i < 24; ++i) {
    // Formatted into a buffer: adding strings to a literal here draws a false -Wrestrict
    // from GCC 12.
    char name[40];
    std::snprintf(name, sizeof name, "BM_Builtin/%02zu/rest", i);
    benchmark::RegisterBenchmark(name, BM_Builtin, i, false);
    std::snprintf(name, sizeof name, "BM_Builtin/%02zu/automated", i);
    benchmark::RegisterBenchmark(name, BM_Builtin, i, true);
  }
  benchmark::RegisterBenchmark("BM_AllInSeries/rest", BM_AllInSeries, false);
  benchmark::RegisterBenchmark("BM_AllInSeries/automated", BM_AllInSeries, true);
  return true;
}();

}  // namespace
