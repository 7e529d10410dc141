// The bounded walks of the operations-window commands through Engine::execute:
//   a 10,000-step tempo curve (aim: under 50 ms);
//   chord extraction at its bounds: 2000 chord entries with ten million note visits, and
//   100,000 analysed bars without a chord (aim: under 1 s each);
//   beat detection over 20 minutes of clicks on 4 audio tracks (aim: at most twice
//   aubioonset), beside aubioonset run 4 times on the same audio as a file, whole process
//   against whole process: wall time and peak memory of each (the command's peak is this
//   process's, source audio included).
// Each command is undone outside the timing, so every iteration edits the same session.

#include "audio-io/decode.hpp"
#include "run_undone.hpp"
#include "commands/table.hpp"
#include "engine/engine.hpp"
#include "files/source.hpp"
#include "model/session.hpp"

#include <benchmark/benchmark.h>
#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>

namespace {

using namespace zadoziv;
using json::Value;

void run_undone(benchmark::State& state, const session::Session& s, std::string_view id, const Value& params) {
  Engine e = cmd::new_engine(s);
  bench::run_undone(state, e, id, params);
}

// ---------------------------------------------------------------------------
// Tempo curve.

void BM_TempoCurve10000Steps(benchmark::State& state) {
  session::Session s = session::Session::make("Curve", 48000);
  (void)s.tempo.set_tempo(500000, 90.0);  // events after the range stay in the list
  // 250,000 samples are 10,000 ticks at 120 bpm: 10,000 steps of one tick.
  run_undone(state, s, "event.tempo_s_curve", {{"start", 0}, {"end", 250000}, {"end_bpm", 180}, {"resolution", 1}});
}
BENCHMARK(BM_TempoCurve10000Steps)->Unit(benchmark::kMillisecond)->UseRealTime();

// ---------------------------------------------------------------------------
// Chords.

sequence::Note held(std::int64_t start, int pitch, std::int64_t length) {
  return {.pitch = static_cast<std::uint8_t>(pitch), .velocity = 100, .release_velocity = 64, .channel = 0,
          .start = start, .length = length};
}

session::Session with_notes(std::vector<sequence::Note> notes, std::int64_t bars) {
  session::Session s = session::Session::make("Chords", 48000);
  (void)s.add_track(track::TrackKind::Midi, mixer::ChannelFormat::Kind::Mono, "Keys");
  sequence::Sequence seq;
  seq.notes = std::move(notes);
  seq.sort();
  const ids::ClipId id(*ids::allocate(s.next_id));
  s.tracks.back().mut().playlists.front().clips.push_back(
      clip::Clip::midi(id, "notes", 0, bars * 96000, std::move(seq)));
  return s;
}

// 4997 notes held through 2000 bars plus a changing triad in every bar: 2000 entries and
// about ten million active-note visits, both bounds at once.
void BM_ChordsAtTheEntryAndVisitBounds(benchmark::State& state) {
  std::vector<sequence::Note> notes;
  for (int i = 0; i < 4997; ++i) notes.push_back(held(0, 24 + i % 48, 2001 * 3840));
  static constexpr int kRoots[] = {0, 5, 7, 9};
  for (int bar = 0; bar < 2001; ++bar)
    for (int i : {0, 4, 7}) notes.push_back(held(bar * 3840, 60 + kRoots[bar % 4] + i, 3840));
  const session::Session s = with_notes(std::move(notes), 2001);
  run_undone(state, s, "event.extract_chords", {{"start", 0}, {"end", 2001 * 96000}});
}
BENCHMARK(BM_ChordsAtTheEntryAndVisitBounds)->Unit(benchmark::kMillisecond)->UseRealTime();

// A fifth held through 100,001 bars: every bar is analysed and none has a chord.
void BM_ChordsAtTheBarBound(benchmark::State& state) {
  const session::Session s = with_notes({held(0, 60, 100001 * 3840), held(0, 67, 100001 * 3840)}, 100001);
  run_undone(state, s, "event.extract_chords", {{"start", 0}, {"end", std::int64_t{100001} * 96000}});
}
BENCHMARK(BM_ChordsAtTheBarBound)->Unit(benchmark::kMillisecond)->UseRealTime();

// ---------------------------------------------------------------------------
// Beat detection against aubioonset.

constexpr int kMinutes = 20;
constexpr int kTracks = 4;

std::filesystem::path click_file() {
  static const std::filesystem::path path = [] {
    const auto p = std::filesystem::temp_directory_path() / "zadoziv-bench-clicks-20min.wav";
    if (!std::filesystem::exists(p)) {
      // A decaying 1 kHz click every half second for 20 minutes, 48 kHz mono.
      const std::string cmd = fmt::format(
          "sox -n -r 48000 -b 16 -c 1 '{}.tmp.wav' synth 0.03 sine 1000 fade t 0 0.03 0.029 vol 0.5 pad 0 0.47 repeat {} && mv '{}.tmp.wav' '{}'",
          p.string(), kMinutes * 120 - 1, p.string(), p.string());
      if (std::system(cmd.c_str()) != 0) return std::filesystem::path();
    }
    return p;
  }();
  return path;
}

session::Session click_session() {
  session::Session s = session::Session::make("Beats", 48000);
  std::ifstream in(click_file(), std::ios::binary);
  const std::vector<std::uint8_t> bytes{std::istreambuf_iterator<char>(in), {}};
  auto decoded = decode(bytes, std::string_view("wav"));
  if (!decoded) return s;
  const auto length = static_cast<std::int64_t>(decoded->buffer.frames());
  const ids::SourceId source = *io::add_source(s, "clicks", std::move(decoded->buffer), std::nullopt, FileFormat::Wav);
  for (int t = 0; t < kTracks; ++t) {
    const ids::TrackId track = *s.add_track(track::TrackKind::Audio, mixer::ChannelFormat::Kind::Mono,
                                            fmt::format("Clicks {}", t + 1));
    clip::Clip c;
    c.id = ids::ClipId(*ids::allocate(s.next_id));
    c.name = "clicks";
    c.start = 0;
    c.length = length;
    c.content = clip::AudioContent{source, 0};
    s.tracks[*s.track_index(track)].mut().active_mut()->clips.push_back(std::move(c));
  }
  return s;
}

double peak_mib() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_maxrss) / 1024.0;
}

void BM_BeatDetection20Minutes4Tracks(benchmark::State& state) {
  if (click_file().empty()) {
    state.SkipWithError("sox could not make the clicks");
    return;
  }
  const session::Session s = click_session();
  Value tracks = Value::array();
  for (const auto& t : s.tracks) tracks.push_back(t->id.value);
  std::uint64_t beats = 0;
  Engine e = cmd::new_engine(s);
  for (auto _ : state) {
    auto r = e.execute("event.beat_detective", {{"tracks", tracks}, {"start", 0}, {"end", 48000 * 60 * kMinutes}});
    if (!r) state.SkipWithError(r.error().to_string().c_str());
    else beats = (*r)["count"].get<std::uint64_t>();
    state.PauseTiming();
    e.undo();
    state.ResumeTiming();
  }
  state.counters["beats"] = static_cast<double>(beats);
  state.counters["peak_MiB"] = peak_mib();
}
BENCHMARK(BM_BeatDetection20Minutes4Tracks)->Unit(benchmark::kSecond)->UseRealTime()->Iterations(1);

// aubioonset on the same audio, once per track, each a whole process.
void BM_AubioOnset20Minutes4Runs(benchmark::State& state) {
  if (click_file().empty() || std::system("command -v aubioonset > /dev/null") != 0) {
    state.SkipWithError("no aubioonset or sox");
    return;
  }
  const auto log = std::filesystem::temp_directory_path() / "zadoziv-bench-aubio-time.txt";
  double peak = 0;
  std::uint64_t onsets = 0;
  for (auto _ : state) {
    for (int t = 0; t < kTracks; ++t) {
      const std::string cmd = fmt::format("/usr/bin/time -f '%M' -o '{}' aubioonset -i '{}' > '{}.out'", log.string(),
                                          click_file().string(), log.string());
      if (std::system(cmd.c_str()) != 0) state.SkipWithError("aubioonset failed");
      std::ifstream kib(log);
      double k = 0;
      kib >> k;
      peak = std::max(peak, k / 1024.0);
      std::ifstream out(log.string() + ".out");
      onsets = 0;
      for (double x; out >> x;) ++onsets;
    }
  }
  state.counters["beats"] = static_cast<double>(onsets);
  state.counters["peak_MiB"] = peak;
}
BENCHMARK(BM_AubioOnset20Minutes4Runs)->Unit(benchmark::kSecond)->UseRealTime()->Iterations(1);

}  // namespace
