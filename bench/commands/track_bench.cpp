// Track commands on a large session: audio tracks of 200 clips each with two automation
// lanes of 5,000 points, through Engine::execute while a player snapshot holds the
// session (so every command works on its own copy of the session record).
//
//   BM_Duplicate          "track.duplicate" of one track (new ids for its 200 clips)
//   BM_Delete             "track.delete" of one track
//   BM_MoveToNewFolder    "track.move_to_new_folder" of two tracks (a new track and bus)
//   BM_Comments           "track.comments" of one track: the engine's own cost of a
//                         command that changes one track (copying the session record)
//   BM_FullCopy           the baseline: a copy of the session with every track copied
//                         (what a command that did not share untouched tracks would do)
//
// The argument is the track count (250 and 500), so that the counters show whether the
// work grows with the tracks a command does not touch. Each command is undone, untimed,
// after it ran. Counters: heap allocations per command (the tests' counting operator new).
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

void run(benchmark::State& state, std::string_view id, const Value& params) {
  Engine e = cmd::new_engine(bench::big_session(static_cast<int>(state.range(0))));
  const SessionPtr player = e.snapshot();
  state.counters["allocs"] = bench::run_undone<testing::AllocScope>(state, e, id, params);
}

Value first_tracks(int count) {
  const session::Session& s = bench::big_session(250);
  Value list = Value::array();
  for (int i = 0; i < count; ++i) list.push_back(s.tracks[static_cast<std::size_t>(i + 1)]->id.value);
  return list;
}

void BM_Duplicate(benchmark::State& state) { run(state, "track.duplicate", {{"tracks", first_tracks(1)}}); }
void BM_Delete(benchmark::State& state) { run(state, "track.delete", {{"tracks", first_tracks(1)}}); }
void BM_MoveToNewFolder(benchmark::State& state) {
  run(state, "track.move_to_new_folder", {{"tracks", first_tracks(2)}});
}

void BM_Comments(benchmark::State& state) {
  run(state, "track.comments", {{"track", first_tracks(1)[0]}, {"comments", "x"}});
}

void BM_FullCopy(benchmark::State& state) {
  const session::Session& s = bench::big_session(static_cast<int>(state.range(0)));
  std::size_t allocs = 0, n = 0;
  for (auto _ : state) {
    testing::AllocScope scope;
    session::Session copy = s;
    for (auto& t : copy.tracks) t = Cow<track::Track>(track::Track(*t));
    allocs += scope.count();
    benchmark::DoNotOptimize(copy);
    ++n;
  }
  state.counters["allocs"] = static_cast<double>(allocs) / static_cast<double>(n);
}

BENCHMARK(BM_Duplicate)->Arg(250)->Arg(500)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Delete)->Arg(250)->Arg(500)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_MoveToNewFolder)->Arg(250)->Arg(500)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Comments)->Arg(250)->Arg(500)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_FullCopy)->Arg(250)->Arg(500)->Unit(benchmark::kMicrosecond);

}  // namespace
