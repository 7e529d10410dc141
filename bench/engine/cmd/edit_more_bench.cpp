// Stretching a one-minute stereo clip to a 90-second timeline selection through
// "edit.tce_to_timeline" (the engine command in process, on audio already decoded: render
// of the stretched audio, the new source with its peaks, the clip replaced), beside
// `rubberband -t 1.5` as a whole process on a WAV file of the same tone (reading and
// writing the file included). Each command is undone outside the timing. Peak memory: run
// one benchmark per process under /usr/bin/time -f %M (ZADOZIV_BENCH_TMP names the
// scratch folder for the files).
#include "run_undone.hpp"

#include "audio-io/buffer.hpp"
#include "audio-io/wav.hpp"
#include "engine/cmd/table.hpp"
#include "engine/engine.hpp"
#include "model/session.hpp"

#include <benchmark/benchmark.h>
#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>

namespace {

using namespace zadoziv;
using json::Value;

constexpr std::uint32_t kRate = 48000;
constexpr std::int64_t kMinute = std::int64_t{kRate} * 60;
constexpr std::int64_t kTarget = kMinute * 3 / 2;

std::vector<std::vector<float>> tone(std::int64_t frames) {
  std::vector<std::vector<float>> ch(2, std::vector<float>(static_cast<std::size_t>(frames)));
  for (std::int64_t i = 0; i < frames; ++i) {
    const float x = 0.4f * static_cast<float>(std::sin(2.0 * 3.141592653589793 * 440.0 * static_cast<double>(i) / kRate));
    ch[0][static_cast<std::size_t>(i)] = x;
    ch[1][static_cast<std::size_t>(i)] = 0.5f * x;
  }
  return ch;
}

// One stereo track playing a one-minute loaded source as one clip, with the timeline
// selection 90 seconds long.
Engine& minute_clip() {
  static Engine engine = [] {
    session::Session s = session::Session::make("Minute", kRate);
    source::Source src;
    src.id = ids::SourceId(*ids::allocate(s.next_id));
    src.name = "minute";
    src.path = "Audio Files/minute.wav";
    src.channels = 2;
    src.frames = static_cast<std::uint64_t>(kMinute);
    src.sample_rate = kRate;
    s.sources.mut().push_back(src);
    auto audio = std::make_shared<source::SourceAudio>();
    audio->audio.sample_rate = kRate;
    audio->audio.channels = tone(kMinute);
    s.pool.insert(src.id, std::move(audio));
    (void)s.add_track(track::TrackKind::Audio, mixer::ChannelFormat::Kind::Stereo, "Minute");
    clip::Clip c;
    c.id = ids::ClipId(*ids::allocate(s.next_id));
    c.name = "minute";
    c.length = kMinute;
    c.content = clip::AudioContent{src.id, 0};
    s.tracks.back().mut().playlists.front().clips.push_back(c);
    s.edit.timeline_selection = {0, kTarget};
    s.edit.selected_clips = {c.id};
    return cmd::new_engine(std::move(s));
  }();
  return engine;
}

void BM_TceToTimeline(benchmark::State& state) {
  bench::run_undone(state, minute_clip(), "edit.tce_to_timeline", Value::object());
  state.SetItemsProcessed(state.iterations() * kMinute * 2);
}

std::filesystem::path scratch() {
  const char* env = std::getenv("ZADOZIV_BENCH_TMP");
  const auto dir = std::filesystem::path(env ? env : "/tmp") / "zadoziv_edit_more_bench";
  std::filesystem::create_directories(dir);
  return dir;
}

const std::filesystem::path& minute_wav() {
  static const std::filesystem::path path = [] {
    const auto p = scratch() / "minute.wav";
    if (!std::filesystem::exists(p)) {
      auto bytes = wav::encode(buffer::AudioBuffer{tone(kMinute), kRate}, EncodeDepth::Float32, false, std::nullopt);
      std::ofstream(p, std::ios::binary).write(reinterpret_cast<const char*>(bytes->data()),
                                               static_cast<std::streamsize>(bytes->size()));
    }
    return p;
  }();
  return path;
}

void BM_RubberbandStretch(benchmark::State& state) {
  const std::string line = fmt::format("rubberband -q -t 1.5 {} {} >/dev/null 2>&1", minute_wav().string(),
                                       (scratch() / "out.wav").string());
  for (auto _ : state) {
    const auto t0 = std::chrono::steady_clock::now();
    if (std::system(line.c_str()) != 0) state.SkipWithError(line.c_str());
    state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
  }
  state.SetItemsProcessed(state.iterations() * kMinute * 2);
}

}  // namespace

BENCHMARK(BM_TceToTimeline)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_RubberbandStretch)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);
