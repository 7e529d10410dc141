// "engine.parity" and "engine.commands" over a complete command table of 478 rows (stand-in
// rows for the modules not written yet) on the large session: both answer a client at once,
// so each should stay under 5 ms.
#include "big_session.hpp"

#include "commands/catalog.hpp"
#include "support/cmd_standin.hpp"

#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

namespace {

using namespace zadoziv;
using json::Value;

void BM_Query(benchmark::State& state, const char* id, Value params) {
  Engine e(bench::big_session(500), testing::full_table());
  e.session_mut().edit.selected_tracks = {e.session().tracks[10]->id};
  for (auto _ : state) {
    auto r = e.execute(id, params);
    if (!r) state.SkipWithError(r.error().to_string().c_str());
    benchmark::DoNotOptimize(r);
  }
}
BENCHMARK_CAPTURE(BM_Query, parity, "engine.parity", Value::object())->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_Query, commands, "engine.commands", Value::object())->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_Query, commands_filtered, "engine.commands", Value{{"filter", "zoom"}})
    ->Unit(benchmark::kMicrosecond);

// The lookup of one path that no command implements: every row is compared.
void BM_ImplementedByMiss(benchmark::State& state) {
  const cmd::CommandTable table = testing::full_table();
  for (auto _ : state) benchmark::DoNotOptimize(catalog::implemented_by("Window > System Usage", {}, table));
}
BENCHMARK(BM_ImplementedByMiss)->Unit(benchmark::kMicrosecond);

}  // namespace
