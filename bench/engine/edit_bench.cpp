// The editing operations on a large session: 500 tracks of 200 clips with two long
// automation lanes each (and the same at 100 tracks, to show what grows with the tracks).
// Through Engine::execute: a paste of 10 tracks x 20 clips, plain and in Shuffle mode, and
// a Shuffle move of 20 clips on 5 tracks; each command is undone outside the timing so
// every iteration edits the same session. Read-only: one frame of a Shuffle drag's plan.
// Counters: heap allocations per command (all of them, and those of the edit alone on a
// private session copy, without the engine's copy of the session record).
//
// ZADOZIV_BENCH_KEEP_HEAP=1 stops the C library from giving freed memory back to the
// system, so that the fresh copies of automation lanes do not fault their pages in again
// on every command: it separates the kernel's page-fault cost from the edit's own.
#include "big_session.hpp"
#include "run_undone.hpp"

#include "commands/params.hpp"
#include "engine/edit.hpp"
#include "engine/engine.hpp"
#include "model/session.hpp"
#include "support/alloc_counter.hpp"

#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

#include <malloc.h>

#include <cstdlib>
#include <vector>

namespace {

using namespace zadoziv;
using json::Value;

const bool kKeepHeap = [] {
  const char* v = std::getenv("ZADOZIV_BENCH_KEEP_HEAP");
  if (!v || std::string_view(v) != "1") return false;
  mallopt(M_TRIM_THRESHOLD, 1 << 30);
  mallopt(M_MMAP_THRESHOLD, 32 << 20);
  return true;
}();

constexpr std::int64_t kSpacing = bench::kClipSpacing;
constexpr std::int64_t kAt = 100 * kSpacing + 24000;  // inside the 101st clip of a track

using bench::big_session;

std::vector<ids::TrackId> first_tracks(const session::Session& s, int n, int from = 0) {
  std::vector<ids::TrackId> out;
  for (int i = 0; i < n; ++i) out.push_back(s.tracks[static_cast<std::size_t>(from + i)]->id);
  return out;
}

// 20 clips of each of 10 tracks, copied the way the copy command fills the clipboard.
Clipboard clipboard_of(const session::Session& s) {
  Clipboard cb;
  cb.length = 20 * kSpacing;
  for (ids::TrackId t : first_tracks(s, 10, 7)) cb.clips.push_back(edit::copy_range(s, t, 0, cb.length));
  return cb;
}

// "bench.paste" {tracks, at, shuffle}: clipboard lane i onto track i.
// "bench.shuffle_move" {clips, distance}: shuffle_clips within their tracks.
const std::vector<cmd::CommandSpec>& rows() {
  static const std::vector<cmd::CommandSpec> r = [] {
    std::vector<cmd::CommandSpec> out(2);
    out[0].id = "bench.paste";
    out[0].label = "Paste";
    out[0].run = [](Engine& e, const Value& p) -> cmd::Result {
      const auto tracks = cmd::tracks_required(e, "bench.paste", p);
      if (!tracks) return std::unexpected(tracks.error());
      const Clipboard cb = e.clipboard();  // shares nothing mutable with the session
      session::Session& s = e.session_mut();
      for (std::size_t i = 0; i < tracks->size() && i < cb.clips.size(); ++i) {
        auto r =
            edit::paste(s, (*tracks)[i], p["at"].get<std::int64_t>(), cb.clips[i], cb.length, p["shuffle"].get<bool>());
        if (!r) return std::unexpected(cmd::bad("bench.paste", r.error().to_string()));
      }
      return Value::object();
    };
    out[1].id = "bench.shuffle_move";
    out[1].label = "Move";
    out[1].run = [](Engine& e, const Value& p) -> cmd::Result {
      std::vector<ids::ClipId> clips;
      for (const auto& c : p["clips"]) clips.emplace_back(c.get<std::uint64_t>());
      auto r = edit::shuffle_clips(e.session_mut(), clips, p["distance"].get<std::int64_t>(), {});
      if (!r) return std::unexpected(cmd::bad("bench.shuffle_move", r.error().to_string()));
      return Value::object();
    };
    for (auto& row : out) row.log = row.undo = true;
    return out;
  }();
  return r;
}

Value track_list(const std::vector<ids::TrackId>& tracks) {
  Value list = Value::array();
  for (ids::TrackId t : tracks) list.push_back(t.value);
  return list;
}

// 4 clips on each of 5 tracks, spread over the tracks.
std::vector<ids::ClipId> moving_clips(const session::Session& s) {
  std::vector<ids::ClipId> out;
  for (int t = 0; t < 5; ++t)
    for (int c : {20, 60, 61, 150})
      out.push_back(
          s.tracks[static_cast<std::size_t>(100 + t * 50)]->playlists[0].clips[static_cast<std::size_t>(c)].id);
  return out;
}

// Runs one command per iteration and undoes it untimed.
void run_undone(benchmark::State& state, Engine& e, std::string_view id, const Value& params) {
  state.counters["allocs_per_command"] = bench::run_undone<testing::AllocScope>(state, e, id, params);
  state.counters["keep_heap"] = kKeepHeap;
}

void BM_Paste(benchmark::State& state, bool shuffle) {
  const int tracks = static_cast<int>(state.range(0));
  Engine e(big_session(tracks), rows());
  e.clipboard() = clipboard_of(e.session());
  const Value params{{"tracks", track_list(first_tracks(e.session(), 10, 50))}, {"at", kAt}, {"shuffle", shuffle}};
  // The edit alone, on a private copy of the session record.
  {
    session::Session s = e.session();
    const auto list = first_tracks(s, 10, 50);
    testing::AllocScope scope;
    for (std::size_t i = 0; i < 10; ++i)
      (void)edit::paste(s, list[i], kAt, e.clipboard().clips[i], e.clipboard().length, shuffle);
    state.counters["allocs_edit_alone"] = static_cast<double>(scope.count());
  }
  run_undone(state, e, "bench.paste", params);
}
BENCHMARK_CAPTURE(BM_Paste, plain, false)->Arg(100)->Arg(500)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_Paste, shuffle, true)->Arg(100)->Arg(500)->Unit(benchmark::kMicrosecond);

void BM_ShuffleMove(benchmark::State& state) {
  const int tracks = static_cast<int>(state.range(0));
  session::Session base = big_session(500);
  if (tracks < 500) base.tracks.resize(static_cast<std::size_t>(tracks));  // the clips moved lie on tracks 100..300
  Engine e(base, rows());
  Value list = Value::array();
  for (ids::ClipId c : moving_clips(e.session())) list.push_back(c.value);
  const Value params{{"clips", list}, {"distance", 3 * kSpacing + 1000}};
  {
    session::Session s = e.session();
    const auto clips = moving_clips(s);
    testing::AllocScope scope;
    (void)edit::shuffle_clips(s, clips, 3 * kSpacing + 1000, {});
    state.counters["allocs_edit_alone"] = static_cast<double>(scope.count());
  }
  run_undone(state, e, "bench.shuffle_move", params);
}
BENCHMARK(BM_ShuffleMove)->Arg(301)->Arg(500)->Unit(benchmark::kMicrosecond);

// One frame of a Shuffle drag: the groups of the 20 dragged clips and the slots of the 5
// destination tracks, read-only on the engine's session.
void BM_ShuffleDragFrame(benchmark::State& state) {
  const session::Session& s = big_session(500);
  const auto clips = moving_clips(s);
  edit::TrackMap map;
  for (int t = 0; t < 5; ++t)
    map.emplace_back(s.tracks[static_cast<std::size_t>(100 + t * 50)]->id,
                     s.tracks[static_cast<std::size_t>(101 + t * 50)]->id);
  std::int64_t sum = 0;
  for (auto _ : state) {
    const auto groups = edit::shuffle_groups(s, clips, map);
    for (const auto& g : groups) {
      const auto slots = edit::shuffle_slots(s, g.track, clips);
      sum += static_cast<std::int64_t>(slots.size());
    }
  }
  benchmark::DoNotOptimize(sum);
}
BENCHMARK(BM_ShuffleDragFrame)->Unit(benchmark::kMicrosecond);

// The floor under every operation that looks clips up by id: one walk over the ids of all
// 100,000 clips.
void BM_WalkAllClipIds(benchmark::State& state) {
  const session::Session& s = big_session(500);
  for (auto _ : state) {
    std::uint64_t sum = 0;
    for (const auto& t : s.tracks)
      for (const auto& c : t->playlists[0].clips) sum += c.id.value;
    benchmark::DoNotOptimize(sum);
  }
}
BENCHMARK(BM_WalkAllClipIds)->Unit(benchmark::kMicrosecond);

// The same frame with the mapping, the anchor clip and the grid snap a drag also asks for.
void BM_DragFrameFull(benchmark::State& state) {
  const session::Session& s = big_session(500);
  const auto clips = moving_clips(s);
  const ids::TrackId from = s.tracks[100]->id;
  const ids::TrackId to = s.tracks[101]->id;
  std::int64_t sum = 0;
  for (auto _ : state) {
    const auto map = edit::destinations(s, clips, from, to);
    const clip::Clip* anchor = edit::first_movable(s, clips);
    sum += edit::grid_delta(s, *anchor, 123456, false);
    for (const auto& g : edit::shuffle_groups(s, clips, *map))
      sum += edit::shuffle_slot(s, g.track, g.start + 123456, clips);
  }
  benchmark::DoNotOptimize(sum);
}
BENCHMARK(BM_DragFrameFull)->Unit(benchmark::kMicrosecond);

}  // namespace
