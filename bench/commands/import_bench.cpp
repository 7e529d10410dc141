// "file.import_session_data" through Engine::execute: every track of a session file with
// 16 stereo 44.1 kHz sources of 20 s (sox-made, in the page cache after the first pass)
// imported into a new 48 kHz session, so each pass decodes, converts and builds the
// waveform peaks of all 16 files. Counter: audio seconds imported per wall second.
// import_compare.sh sets the same work beside sox, whole process against whole process.

#include "commands/table.hpp"
#include "engine/engine.hpp"
#include "model/session.hpp"

#include <benchmark/benchmark.h>
#include <fmt/core.h>
#include <nlohmann/json.hpp>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include <unistd.h>

namespace {

using namespace zadoziv;

constexpr int kFiles = 16;
constexpr int kSeconds = 20;

std::filesystem::path bench_dir() {
  return std::filesystem::temp_directory_path() / fmt::format("zadoziv-import-bench-{}", ::getpid());
}

// The session file, made once in a temporary folder that goes when the process ends.
const std::string& session_file() {
  static const std::string path = [] {
    const auto dir = bench_dir();
    std::filesystem::create_directories(dir);
    std::atexit([] {
      std::error_code ignored;
      std::filesystem::remove_all(bench_dir(), ignored);
    });
    session::Session s = session::Session::make("Sources", 44'100);
    for (int i = 1; i <= kFiles; ++i) {
      const auto wav = dir / fmt::format("t{}.wav", i);
      const std::string cmd = fmt::format("sox -R -n -r 44100 -c 2 -b 16 '{}' synth {} pinknoise vol 0.05", wav.string(),
                                          kSeconds);
      if (std::system(cmd.c_str()) != 0) std::abort();
      source::Source src;
      src.id = ids::SourceId(*ids::allocate(s.next_id));
      src.name = wav.stem().string();
      src.path = wav.filename().string();
      src.channels = 2;
      src.frames = kSeconds * 44'100;
      src.sample_rate = 44'100;
      s.sources.mut().push_back(src);
      const auto t = *s.add_track(track::TrackKind::Audio, mixer::ChannelFormat::Kind::Stereo);
      clip::Clip c;
      c.id = ids::ClipId(*ids::allocate(s.next_id));
      c.name = src.name;
      c.length = kSeconds * 44'100;
      c.content = clip::AudioContent{src.id, 0};
      s.tracks[*s.track_index(t)].mut().playlists.front().clips = {c};
    }
    std::ofstream(dir / "sources.json") << s.to_json();
    return (dir / "sources.json").string();
  }();
  return path;
}

void BM_ImportSession(benchmark::State& state) {
  const json::Value params{{"path", session_file()}};
  for (auto _ : state) {
    Engine e = cmd::new_engine(session::Session::make("Import", 48'000));
    auto r = e.execute("file.import_session_data", params);
    if (!r || !(*r)["missing"].empty()) state.SkipWithError("import failed");
    benchmark::DoNotOptimize(r);
  }
  state.counters["audio_x_realtime"] =
      benchmark::Counter(static_cast<double>(kFiles * kSeconds) * static_cast<double>(state.iterations()),
                         benchmark::Counter::kIsRate);
}
BENCHMARK(BM_ImportSession)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
