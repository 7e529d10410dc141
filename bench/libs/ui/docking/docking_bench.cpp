// The dock layout model on its largest valid layout and on a six-panel one: reading
// and validating the JSON text (beside `jq .` and Python's json.load on the same
// file), and applying actions with permissions.

#include <benchmark/benchmark.h>

#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "docking/model.hpp"
#include "docking/model_json.hpp"
#include "python_json.hpp"
#include "worst_case.hpp"

namespace zadoziv::docking::bench {
namespace {

using A = model::Action<P>;

// Compact text, as the control channel carries layouts.
std::string compact(const L& l) { return json::to_text(l, json::WriteOptions{.pretty = false}); }

const std::string& worst_text() {
  static const std::string t = compact(worst_case());
  return t;
}

std::filesystem::path write_temp(const char* name, const std::string& text) {
  auto path = std::filesystem::temp_directory_path() / name;
  std::ofstream(path) << text;
  return path;
}

const std::filesystem::path& worst_file() {
  static const std::filesystem::path p = write_temp("zadoziv_docking_worst.json", worst_text());
  return p;
}

// One level less deep, so that jq 1.6 (which stops at 256 nested containers and keys)
// can read it too.
const std::filesystem::path& jq_file() {
  static const std::filesystem::path p = write_temp("zadoziv_docking_depth63.json", compact(worst_case(63)));
  return p;
}

model::Permissions allow(const P&) { return {}; }

void BM_ReadAndValidateWorstCase(benchmark::State& state) {
  const std::string& text = worst_text();
  for (auto _ : state) {
    auto l = json::from_text<L>(text);
    if (!l || !l->validate()) state.SkipWithError("read or validation failed");
    benchmark::DoNotOptimize(l);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_ReadAndValidateWorstCase)->Unit(benchmark::kMillisecond);

// The parse alone, for the share of the typed reading in the figure above.
void BM_ParseWorstCase(benchmark::State& state) {
  const std::string& text = worst_text();
  for (auto _ : state) benchmark::DoNotOptimize(json::parse(text));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_ParseWorstCase)->Unit(benchmark::kMillisecond);

void BM_ValidateWorstCase(benchmark::State& state) {
  const L l = worst_case();
  for (auto _ : state) benchmark::DoNotOptimize(l.validate());
}
BENCHMARK(BM_ValidateWorstCase)->Unit(benchmark::kMicrosecond);

// Python's json.load of the same text, timed inside the interpreter (library vs library).
void BM_PythonJsonLoadWorstCase(benchmark::State& state) { python_json_loads(state, worst_file(), 20); }
BENCHMARK(BM_PythonJsonLoadWorstCase)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);

// Whole process against whole process: `jq .` and this library's reader tool on the
// same file (the depth-63 twin of the worst case).
void whole_process(benchmark::State& state, const std::string& cmd) {
  for (auto _ : state) {
    const auto t0 = std::chrono::steady_clock::now();
    if (std::system(cmd.c_str()) != 0) state.SkipWithError("command failed");
    state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
  }
}
void BM_JqProcessDepth63(benchmark::State& state) {
  whole_process(state, "jq . " + jq_file().string() + " > /dev/null");
}
BENCHMARK(BM_JqProcessDepth63)->UseManualTime()->Iterations(20)->Unit(benchmark::kMillisecond);
void BM_ReaderProcessDepth63(benchmark::State& state) {
  whole_process(state, std::string(ZADOZIV_DOCKING_READ_TOOL) + " " + jq_file().string() + " > /dev/null");
}
BENCHMARK(BM_ReaderProcessDepth63)->UseManualTime()->Iterations(20)->Unit(benchmark::kMillisecond);

// Applies two moves in turn, each undoing the other, so the layout stays the same size.
void apply_alternating(benchmark::State& state, L l, const A& there, const A& back) {
  bool flip = false;
  for (auto _ : state) {
    auto s = l.apply_with_permissions(flip ? back : there, allow);
    if (!s) state.SkipWithError(std::string(s.error().to_string()).c_str());
    flip = !flip;
  }
}

void BM_ApplyWorstCase(benchmark::State& state) {
  apply_alternating(state, worst_case(), A::Move{panel_name(10), panel_name(4000), model::Placement<P>::tab()},
                    A::Move{panel_name(10), panel_name(11), model::Placement<P>::split(model::Zone::Left)});
}
BENCHMARK(BM_ApplyWorstCase)->Unit(benchmark::kMillisecond);

void BM_ApplySmall(benchmark::State& state) {
  apply_alternating(state, small_case(), A::Move{"clips", "canvas", model::Placement<P>::split(model::Zone::Right)},
                    A::Move{"clips", "tracks", model::Placement<P>::tab()});
}
BENCHMARK(BM_ApplySmall)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace zadoziv::docking::bench
