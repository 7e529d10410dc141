// "file.bounce_mix" through Engine::execute: a normalised 24-bit WAV bounce of 16 stereo
// tracks held in memory (ZADOZIV_BENCH_MINUTES long, 1 by default; the whole-process
// comparison with sox over 10-minute files is bench/commands/bounce_command_compare.sh).

#include "commands/table.hpp"
#include "engine/engine.hpp"
#include "files/source.hpp"
#include "model/session.hpp"

#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

#include <cstdlib>
#include <filesystem>
#include <sys/resource.h>

namespace {

using namespace zadoziv;
namespace fs = std::filesystem;

constexpr std::uint32_t kRate = 48000;

// The same seed gives the same samples, so every run bounces identical audio.
std::vector<float> noise(std::size_t frames, std::uint32_t seed, float level) {
  std::vector<float> v(frames);
  std::uint32_t x = seed;
  // The generator wraps modulo 2^32. Its top 24 bits fit a float exactly and land in [-0.5, 0.5)
  // before scaling, so level 0.1 gives peaks of 0.05.
  for (auto& s : v) s = level * (float((x = x * 1664525u + 1013904223u) >> 8) / float(1u << 24) - 0.5f);
  return v;
}

// Text that atof can't parse counts as 0 and is raised to 0.05 minutes (3 s); only an unset or
// empty variable gives the default.
double minutes() {
  const char* m = std::getenv("ZADOZIV_BENCH_MINUTES");
  return m && *m ? std::max(0.05, std::atof(m)) : 1.0;
}

session::Session mix_session() {
  session::Session s = session::Session::make("Bench", kRate);
  const auto frames = static_cast<std::size_t>(minutes() * 60.0 * kRate);
  for (std::uint32_t i = 0; i < 16; ++i) {
    const ids::TrackId t = *s.add_track(track::TrackKind::Audio, mixer::ChannelFormat::Kind::Stereo);
    // Seeds run from 1 and 2 on the first track to 31 and 32 on the last, so no two channels share
    // one.
    buffer::AudioBuffer audio{{noise(frames, 2 * i + 1, 0.1f), noise(frames, 2 * i + 2, 0.1f)}, kRate};
    const ids::SourceId src = *io::add_source(s, "src", std::move(audio), std::nullopt, FileFormat::Wav);
    clip::Clip c;
    c.id = ids::ClipId(*ids::allocate(s.next_id));
    c.length = static_cast<std::int64_t>(frames);
    c.content = clip::AudioContent{src, 0};
    s.tracks[*s.track_index(t)].mut().active_mut()->clips.push_back(std::move(c));
  }
  return s;
}

void BM_BounceMixCommand(benchmark::State& state) {
  Engine engine = cmd::new_engine(mix_session());
  const fs::path out = fs::temp_directory_path() / "zadoziv-bench-bounce-command.wav";
  const json::Value params{{"path", out.string()}, {"normalize", true}, {"bit_depth", 24}};
  for (auto _ : state) {
    auto r = engine.execute("file.bounce_mix", params);
    if (!r) state.SkipWithError(r.error().to_string().c_str());
    benchmark::DoNotOptimize(r);
  }
  // kIsRate divides by elapsed time, which UseRealTime makes wall time: three one-minute bounces
  // in 6 s give 180 / 6 = 30.
  state.counters["x_real_time"] =
      benchmark::Counter(minutes() * 60.0 * double(state.iterations()), benchmark::Counter::kIsRate);
  rusage u{};
  ::getrusage(RUSAGE_SELF, &u);
  // Linux reports ru_maxrss in KiB. It is the peak of the whole process, source audio included.
  state.counters["peak_MB"] = double(u.ru_maxrss) / 1024.0;
  fs::remove(out);
}
BENCHMARK(BM_BounceMixCommand)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

}  // namespace
