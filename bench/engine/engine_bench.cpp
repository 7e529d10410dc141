// The engine's command road on a large session: 500 tracks of 200 clips with long
// automation lanes. A one-clip change must stay well under a millisecond and keep only a
// small amount of new memory per undo step (200 steps are kept); a fader moved every frame
// runs as merged commands.
#include "big_session.hpp"

#include "commands/params.hpp"
#include "engine/engine.hpp"
#include "model/session.hpp"

#include <benchmark/benchmark.h>
#include <malloc.h>
#include <nlohmann/json.hpp>

#include <atomic>
#include <cstdlib>
#include <new>
#include <vector>

// Live heap bytes of the process, to measure what each undo step keeps.
namespace {
std::atomic<std::int64_t> g_live{0};
}

void* operator new(std::size_t n) {
  void* p = std::malloc(n ? n : 1);
  if (!p) throw std::bad_alloc();
  g_live.fetch_add(static_cast<std::int64_t>(malloc_usable_size(p)), std::memory_order_relaxed);
  return p;
}
void operator delete(void* p) noexcept {
  if (!p) return;
  g_live.fetch_sub(static_cast<std::int64_t>(malloc_usable_size(p)), std::memory_order_relaxed);
  std::free(p);
}
void operator delete(void* p, std::size_t) noexcept { operator delete(p); }

namespace {

using namespace zadoziv;
using json::Value;

constexpr int kTracks = 500;
constexpr int kClips = bench::kClipsPerTrack;

const session::Session& big_session() { return bench::big_session(kTracks); }

// "bench.clip_gain" {track, clip, gain}: the gain of one clip (journal and undo).
// "bench.volume" {track, value}: a track's fader (journal and undo).
const std::vector<cmd::CommandSpec>& rows() {
  static const std::vector<cmd::CommandSpec> r = [] {
    std::vector<cmd::CommandSpec> out(2);
    out[0].id = "bench.clip_gain";
    out[0].label = "Clip Gain";
    out[0].available = cmd::has_tracks;
    out[0].run = [](Engine& e, const Value& p) -> cmd::Result {
      auto track = cmd::track_param(e, "bench.clip_gain", p, "track");
      if (!track) return std::unexpected(track.error());
      if (!*track) return std::unexpected(cmd::bad("bench.clip_gain", "`track` required"));
      auto clip = cmd::clip_id(p, "bench.clip_gain");
      if (!clip) return std::unexpected(clip.error());
      session::Session& s = e.session_mut();
      track::Track& t = s.tracks[*s.track_index(**track)].mut();
      for (auto& c : t.active_mut()->clips)
        if (c.id == *clip) c.gain_db = p["gain"].get<float>();
      return Value::object();
    };
    out[0].log = out[0].undo = true;
    out[1].id = "bench.volume";
    out[1].label = "Volume";
    out[1].available = cmd::has_tracks;
    out[1].run = [](Engine& e, const Value& p) -> cmd::Result {
      auto track = cmd::track_param(e, "bench.volume", p, "track");
      if (!track || !*track) return std::unexpected(cmd::bad("bench.volume", "`track` required"));
      session::Session& s = e.session_mut();
      s.tracks[*s.track_index(**track)].mut().mixer.volume_db = p["value"].get<float>();
      return Value::object();
    };
    out[1].log = out[1].undo = true;
    return out;
  }();
  return r;
}

Value clip_params(const session::Session& s, std::int64_t i) {
  const auto& t = s.tracks[static_cast<std::size_t>(i % kTracks)];
  const auto& c = t->playlists[0].clips[static_cast<std::size_t>((i * 7) % kClips)];
  return Value{{"track", t->id.value}, {"clip", c.id.value}, {"gain", static_cast<float>(i % 12) - 6.0f}};
}

// One undoable one-clip change per iteration, the history at its limit of 200 steps.
void BM_ExecuteOneClipChange(benchmark::State& state) {
  Engine e(big_session(), rows());
  std::int64_t i = 0;
  // Fill the history first, measuring what each step keeps.
  const std::int64_t live0 = g_live.load();
  for (; i < 200; ++i) (void)e.execute("bench.clip_gain", clip_params(e.session(), i));
  const std::int64_t per_step = (g_live.load() - live0) / 200;
  for (auto _ : state) {
    auto r = e.execute("bench.clip_gain", clip_params(e.session(), i++));
    if (!r) state.SkipWithError(r.error().to_string().c_str());
  }
  state.counters["bytes_kept_per_step"] = static_cast<double>(per_step);
  state.counters["undo_steps"] = static_cast<double>(e.undo_history().size());
}
BENCHMARK(BM_ExecuteOneClipChange)->Unit(benchmark::kMicrosecond);

// The same change followed by the dirty test the application asks every frame.
void BM_ExecuteThenIsDirty(benchmark::State& state) {
  Engine e(big_session(), rows());
  std::int64_t i = 0;
  for (auto _ : state) {
    (void)e.execute("bench.clip_gain", clip_params(e.session(), i++));
    benchmark::DoNotOptimize(e.is_dirty());
  }
}
BENCHMARK(BM_ExecuteThenIsDirty)->Unit(benchmark::kMicrosecond);

// A fader moved every frame for 600 frames: 600 merged commands, one undo step.
void BM_MergedEveryFrame600(benchmark::State& state) {
  const ids::TrackId track = big_session().tracks[17]->id;
  std::int64_t steps = 0;
  std::int64_t kept = 0;
  for (auto _ : state) {
    state.PauseTiming();
    Engine e(big_session(), rows());
    const std::int64_t live0 = g_live.load();
    state.ResumeTiming();
    for (int frame = 0; frame < 600; ++frame) {
      auto r = e.execute_merged("bench.volume", Value{{"track", track.value}, {"value", -0.01f * frame}}, "fader");
      if (!r) state.SkipWithError(r.error().to_string().c_str());
    }
    state.PauseTiming();
    steps = static_cast<std::int64_t>(e.undo_history().size());
    kept = g_live.load() - live0;
    state.ResumeTiming();
  }
  state.counters["undo_steps"] = static_cast<double>(steps);
  state.counters["bytes_kept_after_600"] = static_cast<double>(kept);
  state.counters["us_per_frame"] =
      benchmark::Counter(600.0, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_MergedEveryFrame600)->Unit(benchmark::kMillisecond);

// Undo and redo only move shared pointers.
void BM_UndoRedo(benchmark::State& state) {
  Engine e(big_session(), rows());
  for (std::int64_t i = 0; i < 10; ++i) (void)e.execute("bench.clip_gain", clip_params(e.session(), i));
  for (auto _ : state) {
    e.undo();
    e.redo();
  }
}
BENCHMARK(BM_UndoRedo)->Unit(benchmark::kMicrosecond);

}  // namespace
