#pragma once
// Timing one command of the engine per benchmark iteration: each run is undone outside
// the timed part, so every iteration edits the same session. A refused command stops the
// benchmark with its text.

#include "base/json.hpp"
#include "engine/engine.hpp"

#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

#include <cstddef>
#include <string_view>

namespace zadoziv::bench {

// Counts nothing; the tests' `testing::AllocScope` counts allocations instead.
struct NoCount {
  std::size_t count() const { return 0; }
};

// Runs `id` with `params` once per iteration and answers the average that `Counter`
// counted around each command (0 for `NoCount`).
template <class Counter = NoCount>
double run_undone(benchmark::State& state, Engine& e, std::string_view id, const json::Value& params) {
  std::size_t counted = 0, runs = 0;
  for (auto _ : state) {
    {
      Counter counter;
      auto r = e.execute(id, params);
      counted += counter.count();
      if (!r) state.SkipWithError(r.error().to_string().c_str());
      benchmark::DoNotOptimize(r);
    }
    ++runs;
    state.PauseTiming();
    e.undo();
    state.ResumeTiming();
  }
  return runs ? static_cast<double>(counted) / static_cast<double>(runs) : 0.0;
}

}  // namespace zadoziv::bench
