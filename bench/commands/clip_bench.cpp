// The clip commands on large material, each beside the Debian tool that does the same
// job file to file (the tool's figure is its whole process on a WAV file of the same
// audio, written once before the runs).
//   dirizazoza.process "reverse", "gain", "normalize", "invert" on a 10-minute stereo
//   clip, beside sox reverse / vol -6dB / norm -0.1 / vol -1;
//   "time_stretch" 1.5 and "pitch_shift" +7, beside rubberband -t 1.5 / -p 7;
//   "varispeed" 1.5, beside sox speed 1.5;
//   the generator over 10 minutes on 8 stereo tracks, beside 8 runs of sox synth;
//   clip.gain on 10,000 ids in a 200,000-clip session (aim: under 50 ms).
// Each command is undone outside the timing. Peak memory: run one benchmark per process
// under /usr/bin/time -f %M (ZADOZIV_BENCH_TMP names the scratch folder for the files).
#include "big_session.hpp"
#include "run_undone.hpp"

#include "audio-io/buffer.hpp"
#include "audio-io/wav.hpp"
#include "commands/table.hpp"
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
constexpr std::int64_t kTenMinutes = std::int64_t{kRate} * 600;

std::vector<std::vector<float>> tone(std::int64_t frames) {
  std::vector<std::vector<float>> ch(2, std::vector<float>(static_cast<std::size_t>(frames)));
  for (std::int64_t i = 0; i < frames; ++i) {
    const float x = 0.4f * static_cast<float>(std::sin(2.0 * 3.141592653589793 * 440.0 * static_cast<double>(i) / kRate));
    ch[0][static_cast<std::size_t>(i)] = x;
    ch[1][static_cast<std::size_t>(i)] = 0.5f * x;
  }
  return ch;
}

// One stereo track playing a 10-minute loaded source as one clip (id 3); and 8 empty
// stereo tracks for the generator.
Engine& long_clip() {
  static Engine engine = [] {
    session::Session s = session::Session::make("Long", kRate);
    source::Source src;
    src.id = ids::SourceId(*ids::allocate(s.next_id));
    src.name = "long";
    src.path = "Audio Files/long.wav";
    src.channels = 2;
    src.frames = static_cast<std::uint64_t>(kTenMinutes);
    src.sample_rate = kRate;
    s.sources.mut().push_back(src);
    buffer::AudioBuffer audio;
    audio.sample_rate = kRate;
    audio.channels = tone(kTenMinutes);
    s.pool.insert(src.id, std::make_shared<const source::SourceAudio>(std::move(audio)));
    (void)s.add_track(track::TrackKind::Audio, mixer::ChannelFormat::Kind::Stereo, "Long");
    clip::Clip c;
    c.id = ids::ClipId(*ids::allocate(s.next_id));
    c.name = "long";
    c.length = kTenMinutes;
    c.content = clip::AudioContent{src.id, 0};
    s.tracks.back().mut().playlists.front().clips.push_back(c);
    for (int t = 0; t < 8; ++t)
      (void)s.add_track(track::TrackKind::Audio, mixer::ChannelFormat::Kind::Stereo, fmt::format("Gen {}", t + 1));
    return cmd::new_engine(std::move(s));
  }();
  return engine;
}

void run_undone(benchmark::State& state, const char* id, const Value& params) {
  bench::run_undone(state, long_clip(), id, params);
}

void BM_Process(benchmark::State& state, const char* process, Value params) {
  run_undone(state, "dirizazoza.process", {{"process", process}, {"clips", {3}}, {"params", params}});
  state.SetItemsProcessed(state.iterations() * kTenMinutes * 2);
}

void BM_Generator(benchmark::State& state) {
  Value tracks = Value::array();
  for (int t = 0; t < 8; ++t) tracks.push_back(fmt::format("Gen {}", t + 1));
  run_undone(state, "dirizazoza.process",
             {{"process", "signal_generator"}, {"tracks", tracks}, {"start", 0}, {"end", kTenMinutes}});
}

// The peer tools, as whole processes on a WAV file of the same tone.
std::filesystem::path scratch() {
  const char* env = std::getenv("ZADOZIV_BENCH_TMP");
  const auto dir = std::filesystem::path(env ? env : "/tmp") / "zadoziv_clip_bench";
  std::filesystem::create_directories(dir);
  return dir;
}

const std::filesystem::path& long_wav() {
  static const std::filesystem::path path = [] {
    const auto p = scratch() / "long.wav";
    if (!std::filesystem::exists(p)) {
      auto bytes = wav::encode(buffer::AudioBuffer{tone(kTenMinutes), kRate}, EncodeDepth::Float32, false, std::nullopt);
      std::ofstream(p, std::ios::binary).write(reinterpret_cast<const char*>(bytes->data()),
                                               static_cast<std::streamsize>(bytes->size()));
    }
    return p;
  }();
  return path;
}

void BM_Tool(benchmark::State& state, std::string command) {
  const std::string line = fmt::format(fmt::runtime(command), fmt::arg("in", long_wav().string()),
                                       fmt::arg("out", (scratch() / "out.wav").string()));
  for (auto _ : state) {
    const auto t0 = std::chrono::steady_clock::now();
    if (std::system(line.c_str()) != 0) state.SkipWithError(line.c_str());
    state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
  }
}

void BM_ClipGain10kOf200k(benchmark::State& state) {
  static Engine e = cmd::new_engine(bench::big_session(1000, 200, 0));
  Value ids = Value::array();
  std::size_t n = 0;
  for (const auto& t : e.session().tracks)
    for (const auto& c : t->active()->clips)
      if (n++ % 20 == 7 && ids.size() < 10'000) ids.push_back(c.id.value);
  const Value params{{"clips", ids}, {"db", -3.0}};
  bench::run_undone(state, e, "clip.gain", params);
}

}  // namespace

BENCHMARK_CAPTURE(BM_Process, reverse, "reverse", Value::object())->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK_CAPTURE(BM_Process, gain, "gain", Value{{"db", -6}})->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK_CAPTURE(BM_Process, normalize, "normalize", Value::object())->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK_CAPTURE(BM_Process, invert, "invert", Value::object())->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK_CAPTURE(BM_Process, varispeed, "varispeed", Value{{"speed", 1.5}})->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK_CAPTURE(BM_Process, time_stretch, "time_stretch", Value{{"ratio", 1.5}})->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK_CAPTURE(BM_Process, pitch_shift, "pitch_shift", Value{{"semitones", 7}})->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_Generator)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK_CAPTURE(BM_Tool, sox_reverse, "sox {in} {out} reverse")->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK_CAPTURE(BM_Tool, sox_gain, "sox {in} {out} vol -6dB")->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK_CAPTURE(BM_Tool, sox_normalize, "sox {in} {out} norm -0.1")->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK_CAPTURE(BM_Tool, sox_invert, "sox {in} {out} vol -1")->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK_CAPTURE(BM_Tool, sox_varispeed, "sox {in} {out} speed 1.5 rate 48000")->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK_CAPTURE(BM_Tool, rubberband_stretch, "rubberband -q -t 1.5 {in} {out} >/dev/null 2>&1")->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK_CAPTURE(BM_Tool, rubberband_pitch, "rubberband -q -p 7 {in} {out} >/dev/null 2>&1")->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK_CAPTURE(BM_Tool, sox_synth_8x, "for i in 1 2 3 4 5 6 7 8; do sox -n -r 48000 -c 2 -e float -b 32 {out} synth 600 sine 1000 vol -20dB; done")->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_ClipGain10kOf200k)->Unit(benchmark::kMillisecond);
