// Tick <-> sample conversion against maps of 1, 100 and 10,000 tempo events: the map's
// own linear walk, and the precomputed index (binary search, no allocation per call).
#include "time/format.hpp"
#include "time/grid.hpp"
#include "time/tempo.hpp"

#include <benchmark/benchmark.h>

#include <random>
#include <vector>

namespace {

using zadoziv::tempo::TempoIndex;
using zadoziv::tempo::TempoMap;

constexpr std::uint32_t kRate = 48000;

// The loop starts at 1, so it asks for events - 1 tempo changes on top of the standard map, 480
// ticks apart, and an argument of 1 adds none. The fixed seed makes every run measure the same
// map.
TempoMap make_map(std::int64_t events) {
  TempoMap m = TempoMap::standard();
  std::mt19937_64 rng(42);
  // rng() % 12000 is 0 to 11999, so the tempos run from 60.00 to 179.99 in steps of 0.01.
  for (std::int64_t i = 1; i < events; ++i)
    (void)m.set_tempo(i * 480, 60.0 + static_cast<double>(rng() % 12000) / 100.0);
  return m;
}

// Positions spread over the whole map and a little beyond it.
struct Fixture {
  TempoMap map;
  std::vector<std::int64_t> ticks;
  std::vector<std::int64_t> samples;

  explicit Fixture(std::int64_t events) : map(make_map(events)) {
    std::mt19937_64 rng(7);
    // For 10,000 events the last change sits at tick 9999 * 480 = 4,799,520 and the span is
    // 4,803,840, so some positions can fall past the final change.
    const std::int64_t span = events * 480 + 3840;
    // The count must stay a power of two that matches the & 4095 masks in the benchmarks, which
    // wrap call 4096 back to entry 0 without a division.
    for (int i = 0; i < 4096; ++i) {
      ticks.push_back(static_cast<std::int64_t>(rng() % static_cast<std::uint64_t>(span)));
      // Converting the tick just pushed makes both directions cover the same places on the map.
      samples.push_back(map.tick_to_samples(ticks.back(), kRate));
    }
  }
};

void BM_MapTickToSamples(benchmark::State& state) {
  const Fixture f(state.range(0));
  std::size_t i = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(f.map.tick_to_samples(f.ticks[i++ & 4095], kRate));
  }
  state.SetItemsProcessed(state.iterations());
}

void BM_MapSamplesToTicks(benchmark::State& state) {
  const Fixture f(state.range(0));
  std::size_t i = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(f.map.samples_to_ticks(f.samples[i++ & 4095], kRate));
  }
  state.SetItemsProcessed(state.iterations());
}

void BM_IndexTickToSamples(benchmark::State& state) {
  const Fixture f(state.range(0));
  // The index is built for one rate, hence no rate argument in its calls. Building it before the
  // loop keeps that cost out of the figure; BM_IndexBuild measures it.
  const TempoIndex index(f.map, kRate);
  std::size_t i = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(index.tick_to_samples(f.ticks[i++ & 4095]));
  }
  state.SetItemsProcessed(state.iterations());
}

void BM_IndexSamplesToTicks(benchmark::State& state) {
  const Fixture f(state.range(0));
  const TempoIndex index(f.map, kRate);
  std::size_t i = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(index.samples_to_ticks(f.samples[i++ & 4095]));
  }
  state.SetItemsProcessed(state.iterations());
}

void BM_IndexBuild(benchmark::State& state) {
  const Fixture f(state.range(0));
  for (auto _ : state) {
    TempoIndex index(f.map, kRate);
    benchmark::DoNotOptimize(index);
  }
  // An item here is one whole index, whatever the number of events in the map.
  state.SetItemsProcessed(state.iterations());
}

// Grid lines of a visible ruler span: 200 sixteenth lines.
void BM_GridLines(benchmark::State& state) {
  const Fixture f(state.range(0));
  const auto g = zadoziv::grid::GridValue::note(zadoziv::grid::NoteValue::Sixteenth);
  // 240 ticks per event is half the spacing of the changes, so the view starts about midway
  // through the map: tick 2,400,000 for 10,000 events.
  const std::int64_t start = f.map.tick_to_samples(state.range(0) * 240, kRate);
  for (auto _ : state) {
    benchmark::DoNotOptimize(
        g.lines(start, start + 48000 * 60, 200, kRate, f.map, zadoziv::timecode::FrameRate::Fps30));
  }
}

void BM_FormatTimecode(benchmark::State& state) {
  const TempoMap m = TempoMap::standard();
  std::int64_t p = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(zadoziv::format::format_position(p, zadoziv::format::TimeFormat::Timecode, kRate, m,
                                                              zadoziv::timecode::FrameRate::Fps29_97Drop, 0, 0));
    // A 29.97 fps frame lasts 48000 * 1001 / 30000 = 1601.6 samples, so this step moves on by
    // almost one frame and successive calls rarely format the same timecode.
    p += 1601;
  }
}

BENCHMARK(BM_MapTickToSamples)->Arg(1)->Arg(100)->Arg(10000);
BENCHMARK(BM_MapSamplesToTicks)->Arg(1)->Arg(100)->Arg(10000);
BENCHMARK(BM_IndexTickToSamples)->Arg(1)->Arg(100)->Arg(10000);
BENCHMARK(BM_IndexSamplesToTicks)->Arg(1)->Arg(100)->Arg(10000);
BENCHMARK(BM_IndexBuild)->Arg(1)->Arg(100)->Arg(10000);
BENCHMARK(BM_GridLines)->Arg(1)->Arg(100)->Arg(10000);
BENCHMARK(BM_FormatTimecode);

}  // namespace
