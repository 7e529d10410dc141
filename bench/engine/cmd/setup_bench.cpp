// View commands on a large session: 1,000 audio tracks of 100 clips each (100,000 clips),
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
#include "engine/cmd/table.hpp"
#include "engine/engine.hpp"
#include "model/session.hpp"
#include "support/alloc_counter.hpp"

#include <benchmark/benchmark.h>
#include <fmt/format.h>
#include <nlohmann/json.hpp>

namespace {

using namespace zadoziv;
using json::Value;

constexpr int kTracks = 1000;
constexpr int kClipsPerTrack = 100;

const session::Session& large_session() {
  static const session::Session s = [] {
    session::Session out = session::Session::make("Large", 48000);
    source::Source src;
    src.id = ids::SourceId(*ids::allocate(out.next_id));
    src.name = "tone";
    src.path = "Audio Files/tone.wav";
    src.channels = 2;
    src.frames = 48000 * 600;
    src.sample_rate = 48000;
    out.sources.mut().push_back(src);
    for (int t = 0; t < kTracks; ++t) {
      (void)out.add_track(track::TrackKind::Audio, mixer::ChannelFormat::Kind::Stereo);
      track::Track& tr = out.tracks.back().mut();
      auto& clips = tr.playlists.front().clips;
      clips.reserve(kClipsPerTrack);
      for (int c = 0; c < kClipsPerTrack; ++c) {
        clip::Clip clip;
        clip.id = ids::ClipId(*ids::allocate(out.next_id));
        clip.name = fmt::format("clip {}-{}", t, c);
        clip.start = std::int64_t{96000} * c;
        clip.length = 48000;
        clip.content = clip::AudioContent{src.id, 0};
        clips.push_back(std::move(clip));
      }
    }
    return out;
  }();
  return s;
}

// An engine on the large session with an undo step, and the snapshot a player holds.
struct Held {
  Engine engine = cmd::new_engine(large_session());
  SessionPtr player;
  Held() {
    (void)engine.execute("setup.session", Value{{"name", "Held"}});  // one undo step
    player = engine.snapshot();
  }
};

void run(benchmark::State& state, std::string_view id, const Value& params) {
  Held held;
  Engine& e = held.engine;
  (void)e.execute(id, params);  // a view command's first write unshares the session
  std::size_t allocs = 0, copies = 0, n = 0;
  for (auto _ : state) {
    const session::Session* before = &e.session();
    testing::AllocScope scope;
    auto r = e.execute(id, params);
    allocs += scope.count();
    benchmark::DoNotOptimize(r);
    copies += &e.session() != before ? 1 : 0;
    ++n;
  }
  state.counters["allocs"] = static_cast<double>(allocs) / static_cast<double>(n);
  state.counters["session_copies"] = static_cast<double>(copies) / static_cast<double>(n);
}

void BM_ClipNameSwitch(benchmark::State& state) { run(state, "view.clip_name", Value::object()); }
void BM_ZoomIn(benchmark::State& state) {
  // Alternating in and out keeps the zoom inside its range.
  Held held;
  Engine& e = held.engine;
  (void)e.execute("view.zoom_in", Value::object());  // the first write unshares the session
  std::size_t allocs = 0, copies = 0, n = 0;
  for (auto _ : state) {
    const session::Session* before = &e.session();
    testing::AllocScope scope;
    auto r = e.execute((n & 1) != 0 ? "view.zoom_out" : "view.zoom_in", Value::object());
    allocs += scope.count();
    benchmark::DoNotOptimize(r);
    copies += &e.session() != before ? 1 : 0;
    ++n;
  }
  state.counters["allocs"] = static_cast<double>(allocs) / static_cast<double>(n);
  state.counters["session_copies"] = static_cast<double>(copies) / static_cast<double>(n);
}
void BM_Scroll(benchmark::State& state) { run(state, "view.scroll", Value{{"by_px", 10}}); }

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
