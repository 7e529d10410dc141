// The two heavy event commands through Engine::execute, each beside one full copy of the
// session it edits (every track, clip list, MIDI sequence and automation lane copied: what
// a change costs without the copy-on-write sharing). No outside tool does these jobs.
//   event.quantize on one clip of 1,000,000 notes (aim: under 1 s);
//   event.insert_time on 500 tracks of 200 clips with two long automation lanes each
//   (aim: under 20 ms), and event.cut_time on the same session.
// Each command is undone outside the timing, so every iteration edits the same session.
#include "big_session.hpp"
#include "run_undone.hpp"

#include "commands/table.hpp"
#include "engine/engine.hpp"
#include "midi/ops.hpp"
#include "model/session.hpp"

#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

namespace {

using namespace zadoziv;
using json::Value;

// A session with one MIDI track holding one clip of a million random notes.
const session::Session& million_notes() {
  static const session::Session s = [] {
    session::Session out = session::Session::make("Notes", 48000);
    (void)out.add_track(track::TrackKind::Midi, mixer::ChannelFormat::Kind::Mono);
    ops::Rng rng(42);
    sequence::Sequence seq;
    seq.notes.reserve(1'000'000);
    for (int i = 0; i < 1'000'000; ++i)
      seq.notes.push_back({.pitch = static_cast<std::uint8_t>(rng.next_u64() % 128),
                           .velocity = static_cast<std::uint8_t>(1 + rng.next_u64() % 127), .release_velocity = 64,
                           .channel = static_cast<std::uint8_t>(rng.next_u64() % 16),
                           .start = static_cast<std::int64_t>(rng.next_u64() % 40'000'000),
                           .length = static_cast<std::int64_t>(1 + rng.next_u64() % 2000)});
    seq.sort();
    const ids::ClipId id(*ids::allocate(out.next_id));
    out.tracks.back().mut().playlists.front().clips.push_back(
        clip::Clip::midi(id, "notes", 0, 48000 * 3600, std::move(seq)));
    return out;
  }();
  return s;
}

// A copy of the session that shares nothing with it.
session::Session full_copy(const session::Session& s) {
  session::Session copy = s;
  for (auto& t : copy.tracks) {
    track::Track& track = t.mut();
    for (auto& list : track.playlists)
      for (auto& c : list.clips)
        if (auto* m = std::get_if<clip::MidiContent>(&c.content)) m->sequence.mut();
    for (auto& lane : track.automation) lane.points.mut();
  }
  copy.sources.mut();
  return copy;
}

void run_undone(benchmark::State& state, const session::Session& s, std::string_view id, const Value& params) {
  Engine e = cmd::new_engine(s);
  bench::run_undone(state, e, id, params);
}

void BM_QuantizeMillionNotes(benchmark::State& state) {
  const session::Session& s = million_notes();
  run_undone(state, s, "event.quantize",
             {{"clip", s.tracks.front()->playlists.front().clips.front().id.value}, {"grid", "1/16"}, {"strength", 75}});
}
BENCHMARK(BM_QuantizeMillionNotes)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_FullCopyMillionNotes(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(full_copy(million_notes()));
}
BENCHMARK(BM_FullCopyMillionNotes)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_InsertTime500Tracks(benchmark::State& state) {
  run_undone(state, bench::big_session(500), "event.insert_time",
             {{"start", 100 * bench::kClipSpacing + 24000}, {"length", 48000}});
}
BENCHMARK(BM_InsertTime500Tracks)->Unit(benchmark::kMillisecond)->UseRealTime();

// The same time cut out again: every track's clip there is split twice and its piece
// removed, the later clips and lane points move back.
void BM_CutTime500Tracks(benchmark::State& state) {
  run_undone(state, bench::big_session(500), "event.cut_time",
             {{"start", 100 * bench::kClipSpacing + 24000}, {"end", 100 * bench::kClipSpacing + 72000}});
}
BENCHMARK(BM_CutTime500Tracks)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_FullCopy500Tracks(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(full_copy(bench::big_session(500)));
}
BENCHMARK(BM_FullCopy500Tracks)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
