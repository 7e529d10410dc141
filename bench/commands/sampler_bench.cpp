// "mix.sampler_load" through Engine::execute: a stereo 44.1 kHz FLAC of
// ZADOZIV_BENCH_MINUTES minutes (10 by default; made once by sox in the temporary
// folder) read, decoded, converted to 48 kHz and linked to an instrument track's Sampler.
// The whole-process comparison with `sox f.flac -r 48000 -t f32 /dev/null` is
// bench/commands/sampler_compare.sh.

#include "commands/table.hpp"
#include "engine/engine.hpp"
#include "model/session.hpp"
#include "run_undone.hpp"

#include <benchmark/benchmark.h>
#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <cstdlib>
#include <filesystem>
#include <sys/resource.h>

namespace {

using namespace zadoziv;
namespace fs = std::filesystem;

double minutes() {
  const char* m = std::getenv("ZADOZIV_BENCH_MINUTES");
  return m && *m ? std::max(0.05, std::atof(m)) : 10.0;
}

// The FLAC file, made once per length.
fs::path flac_file() {
  const double seconds = minutes() * 60.0;
  const fs::path file = fs::temp_directory_path() / fmt::format("zadoziv-bench-sampler-{:.0f}.flac", seconds * 1000);
  if (!fs::exists(file)) {
    const fs::path part = file.string() + ".part.flac";
    const std::string line = fmt::format(
        "sox -R -n -r 44100 -c 2 -b 16 '{}' synth {:.3f} pinknoise vol 0.05 remix 1 1v0.8", part.string(), seconds);
    if (std::system(line.c_str()) != 0) return {};
    fs::rename(part, file);
  }
  return file;
}

void BM_SamplerLoad(benchmark::State& state) {
  const fs::path file = flac_file();
  if (file.empty()) {
    state.SkipWithError("sox failed");
    return;
  }
  session::Session s = session::Session::make("Bench", 48000);
  (void)*s.add_track(track::TrackKind::Instrument, mixer::ChannelFormat::Kind::Stereo, "Keys");
  Engine engine = cmd::new_engine(std::move(s));
  bench::run_undone(state, engine, "mix.sampler_load", json::Value{{"track", "Keys"}, {"path", file.string()}});
  // The last load again, for its frame count.
  engine.redo();
  const std::uint64_t frames = engine.session().sources->empty() ? 0 : engine.session().sources->back().frames;
  rusage ru{};
  ::getrusage(RUSAGE_SELF, &ru);
  state.counters["frames_48k"] = static_cast<double>(frames);
  state.counters["peak_MiB"] = static_cast<double>(ru.ru_maxrss) / 1024.0;
  state.counters["x_real_time"] =
      benchmark::Counter(minutes() * 60.0 * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_SamplerLoad)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

}  // namespace
