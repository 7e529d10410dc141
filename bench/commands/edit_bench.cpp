// The edit commands on 100 tracks of 100 clips with two 5000-point lanes each, through
// Engine::execute, beside one full copy of the session (every track, clip list and lane
// copied: what an edit costs without the copy-on-write sharing). No outside tool does
// these jobs. Aim: each command under 10 ms. edit.cut and edit.paste are undone outside
// the timing; edit.select with the selection it already has copies nothing, which the
// "allocs" counter shows (allocations per call, the parameter reading included).
#include "big_session.hpp"
#include "run_undone.hpp"

#include "commands/table.hpp"
#include "engine/engine.hpp"
#include "model/session.hpp"
#include "support/alloc_counter.hpp"

#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

namespace {

using namespace zadoziv;
using json::Value;

const session::Session& session100() {
  static const session::Session s = [] {
    session::Session out = bench::big_session(100, 100);
    for (const auto& t : out.tracks) out.edit.selected_tracks.push_back(t->id);
    out.edit.selection = {50 * bench::kClipSpacing + 24000, 50 * bench::kClipSpacing + 72000};
    return out;
  }();
  return s;
}

session::Session full_copy(const session::Session& s) {
  session::Session copy = s;
  for (auto& t : copy.tracks) {
    track::Track& track = t.mut();
    for (auto& lane : track.automation) lane.points.mut();
  }
  copy.sources.mut();
  return copy;
}

using bench::run_undone;

void BM_EditCut100x100(benchmark::State& state) {
  Engine e = cmd::new_engine(session100());
  run_undone(state, e, "edit.cut", Value::object());
}
BENCHMARK(BM_EditCut100x100)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_EditPaste100x100(benchmark::State& state) {
  Engine e = cmd::new_engine(session100());
  if (!e.execute("edit.copy", Value::object())) state.SkipWithError("copy failed");
  run_undone(state, e, "edit.paste", Value{{"at", 70 * bench::kClipSpacing + 10000}});
}
BENCHMARK(BM_EditPaste100x100)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_EditSelectUnchanged100x100(benchmark::State& state) {
  Engine e = cmd::new_engine(session100());
  const Range r = e.session().edit.selection;
  const Value params{{"start", r.start}, {"end", r.end}};
  std::size_t allocs = 0, copies = 0, n = 0;
  for (auto _ : state) {
    const session::Session* before = &e.session();
    testing::AllocScope scope;
    auto out = e.execute("edit.select", params);
    allocs += scope.count();
    benchmark::DoNotOptimize(out);
    copies += &e.session() != before ? 1 : 0;
    ++n;
  }
  state.counters["allocs"] = static_cast<double>(allocs) / static_cast<double>(n);
  state.counters["session_copies"] = static_cast<double>(copies) / static_cast<double>(n);
}
BENCHMARK(BM_EditSelectUnchanged100x100)->Unit(benchmark::kMicrosecond)->UseRealTime();

void BM_FullCopy100x100(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(full_copy(session100()));
}
BENCHMARK(BM_FullCopy100x100)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
