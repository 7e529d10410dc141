// Session inspection on the large session (500 tracks of 200 clips, two automation lanes
// of 5000 points each per track) through "session.inspect", beside the model's session
// file text of the same session: the full report describes about as much as the file
// holds (every clip and every automation point), so it should take no longer to build.
#include "big_session.hpp"

#include "commands/table.hpp"
#include "files/inspect.hpp"

#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

namespace {

using namespace zadoziv;
using json::Value;

const session::Session& session_500() { return bench::big_session(500); }

void BM_InspectCommand(benchmark::State& state, const char* detail) {
  Engine e = cmd::new_engine(session_500());
  const Value params{{"detail", detail}};
  for (auto _ : state) {
    auto r = e.execute("session.inspect", params);
    if (!r) state.SkipWithError(r.error().to_string().c_str());
    benchmark::DoNotOptimize(r);
  }
}
BENCHMARK_CAPTURE(BM_InspectCommand, full, "full")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_InspectCommand, summary, "summary")->Unit(benchmark::kMillisecond);

// The report and its text, as a control client receives it.
void BM_InspectFullAsText(benchmark::State& state) {
  Engine e = cmd::new_engine(session_500());
  std::size_t bytes = 0;
  for (auto _ : state) {
    const std::string text = inspect::session(e, true).dump();
    bytes = text.size();
    benchmark::DoNotOptimize(text.data());
  }
  state.counters["bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_InspectFullAsText)->Unit(benchmark::kMillisecond);

// The peer: the session file's text of the same session.
void BM_SessionToJson(benchmark::State& state) {
  const session::Session& s = session_500();
  std::size_t bytes = 0;
  for (auto _ : state) {
    const std::string text = s.to_json();
    bytes = text.size();
    benchmark::DoNotOptimize(text.data());
  }
  state.counters["bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_SessionToJson)->Unit(benchmark::kMillisecond);

}  // namespace
