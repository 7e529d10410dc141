// View commands on a large session: 1,000 audio tracks of 100 clips each (100,000 clips,
// no automation),
// through Engine::execute while a player snapshot and an undo step hold the session.
//
//   BM_ClipNameSwitch   "view.clip_name": a journaled command, so the session record is
//                       copied (the tracks are shared, not copied) and the revision raised
//   BM_ZoomIn, BM_Scroll  view-only commands: no snapshot is taken and, once the engine
//                       holds the only reference, no session is copied
//   BM_SessionJson      the baseline: the session's own JSON text, as a save writes it
//
// Counters: heap allocations per command (the tests' counting operator new) and whether
// the command left the engine on a new session object.
#include "big_session.hpp"

#include "commands/table.hpp"
#include "engine/engine.hpp"
#include "model/session.hpp"
#include "support/alloc_counter.hpp"

#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

namespace {

using namespace zadoziv;
using json::Value;

constexpr int kTracks = 1000;
constexpr int kClipsPerTrack = 100;

// 1,000 tracks of 100 clips, without automation.
const session::Session& large_session() { return bench::big_session(kTracks, kClipsPerTrack, 0); }

// An engine on the large session with an undo step, and the snapshot a player holds.
struct Held {
  Engine engine = cmd::new_engine(large_session());
  SessionPtr player;
  Held() {
    (void)engine.execute("setup.session", Value{{"name", "Held"}});  // one undo step
    player = engine.snapshot();
  }
};

// Runs the commands in turn (alternating zoom in and out keeps the zoom in its range).
void run(benchmark::State& state, std::vector<std::string_view> ids, const Value& params) {
  Held held;
  Engine& e = held.engine;
  (void)e.execute(ids.front(), params);  // a view command's first write unshares the session
  std::size_t allocs = 0, copies = 0, n = 0;
  for (auto _ : state) {
    const session::Session* before = &e.session();
    testing::AllocScope scope;
    auto r = e.execute(ids[n % ids.size()], params);
    allocs += scope.count();
    benchmark::DoNotOptimize(r);
    copies += &e.session() != before ? 1 : 0;
    ++n;
  }
  state.counters["allocs"] = static_cast<double>(allocs) / static_cast<double>(n);
  state.counters["session_copies"] = static_cast<double>(copies) / static_cast<double>(n);
}

void BM_ClipNameSwitch(benchmark::State& state) { run(state, {"view.clip_name"}, Value::object()); }
void BM_ZoomIn(benchmark::State& state) { run(state, {"view.zoom_in", "view.zoom_out"}, Value::object()); }
void BM_Scroll(benchmark::State& state) { run(state, {"view.scroll"}, Value{{"by_px", 10}}); }

void BM_SessionJson(benchmark::State& state) {
  const session::Session& s = large_session();
  std::size_t bytes = 0;
  for (auto _ : state) {
    std::string text = s.to_json();
    bytes = text.size();
    benchmark::DoNotOptimize(text);
  }
  state.counters["bytes"] = static_cast<double>(bytes);
}

BENCHMARK(BM_ClipNameSwitch)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ZoomIn)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Scroll)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_SessionJson)->Unit(benchmark::kMillisecond);

}  // namespace
