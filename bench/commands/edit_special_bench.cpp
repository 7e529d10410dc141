// Stretching a one-minute stereo clip to a 90-second timeline selection through
// "edit.tce_to_timeline" (the engine command in process, on audio already decoded: render
// of the stretched audio, the new source with its peaks, the clip replaced), beside
// `rubberband -t 1.5` as a whole process on a WAV file of the same tone (reading and
// writing the file included). Each command is undone outside the timing. Peak memory: run
// one benchmark per process under /usr/bin/time -f %M (ZADOZIV_BENCH_TMP names the
// scratch folder for the files).
#include "run_undone.hpp"
#include "tone_clip.hpp"

#include "commands/table.hpp"
#include "engine/engine.hpp"
#include "model/session.hpp"

#include <benchmark/benchmark.h>
#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdlib>
#include <filesystem>

namespace {

using namespace zadoziv;
using json::Value;

constexpr std::uint32_t kRate = 48000;
constexpr std::int64_t kMinute = std::int64_t{kRate} * 60;
constexpr std::int64_t kTarget = kMinute * 3 / 2;

// The one-minute clip, selected, with the timeline selection 90 seconds long.
Engine& minute_clip() {
  static Engine engine = [] {
    session::Session s = bench::tone_clip_session("minute", kMinute, kRate);
    s.edit.timeline_selection = {0, kTarget};
    s.edit.selected_clips = {s.tracks.back()->playlists.front().clips.front().id};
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
  const auto dir = std::filesystem::path(env ? env : "/tmp") / "zadoziv_edit_special_bench";
  std::filesystem::create_directories(dir);
  return dir;
}

const std::filesystem::path& minute_wav() {
  static const std::filesystem::path path = [] {
    const auto p = scratch() / "minute.wav";
    bench::write_tone_wav(p, kMinute, kRate);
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
