// Bounces and silence scans in one process: a normalised, dithered 24-bit bounce of 16
// stereo tracks to WAV and to FLAC, and the non-silent regions of a long mono track with
// short bursts. bench/files/bounce_compare.sh sets the whole-process figures beside sox.

#include "files/bounce.hpp"
#include "files/render.hpp"
#include "files/source.hpp"
#include "model/session.hpp"

#include <benchmark/benchmark.h>

#include <filesystem>
#include <string>
#include <sys/resource.h>

namespace {

using namespace zadoziv;
namespace fs = std::filesystem;

// Every buffer and session here uses this rate, so a duration in frames is seconds times kRate: 30
// s is 1,440,000 frames.
constexpr std::uint32_t kRate = 48000;

std::vector<float> noise(std::size_t frames, std::uint32_t seed, float level) {
  std::vector<float> v(frames);
  std::uint32_t x = seed;
  // The unsigned product wraps modulo 2^32, and the top 24 bits fit a float exactly. The result
  // lies in [-0.5, 0.5) times `level`, so level 0.1 stays within 0.05 of zero.
  for (auto& s : v) s = level * (float((x = x * 1664525u + 1013904223u) >> 8) / float(1u << 24) - 0.5f);
  return v;
}

// Needs at least one channel: the first one's size becomes the clip's length, read before
// `channels` is moved into the source.
ids::TrackId add_clip_track(session::Session& s, std::vector<std::vector<float>> channels) {
  const bool mono = channels.size() == 1;
  const auto frames = static_cast<std::int64_t>(channels[0].size());
  const ids::TrackId t =
      *s.add_track(track::TrackKind::Audio, mono ? mixer::ChannelFormat::Kind::Mono : mixer::ChannelFormat::Kind::Stereo);
  const ids::SourceId src = *io::add_source(s, "src", buffer::AudioBuffer{std::move(channels), kRate}, std::nullopt,
                                            FileFormat::Wav);
  clip::Clip c;
  c.id = ids::ClipId(*ids::allocate(s.next_id));
  c.length = frames;
  c.content = clip::AudioContent{src, 0};
  s.tracks[*s.track_index(t)].mut().active_mut()->clips.push_back(std::move(c));
  return t;
}

// 16 stereo tracks of 30 s.
std::shared_ptr<const session::Session> mix_session() {
  // Built once, on the first call, so both formats bounce the same audio and its synthesis stays
  // outside the timed loop. Seeds run from 1 to 32, one per channel, so left and right differ.
  static const auto s = [] {
    auto s = std::make_shared<session::Session>(session::Session::make("Bench", kRate));
    for (std::uint32_t i = 0; i < 16; ++i)
      add_clip_track(*s, {noise(kRate * 30, 2 * i + 1, 0.1f), noise(kRate * 30, 2 * i + 2, 0.1f)});
    return std::shared_ptr<const session::Session>(s);
  }();
  return s;
}

// The figure is the process's high-water mark, which never falls: a benchmark run later also shows
// the peak of those before it.
void peak_memory(benchmark::State& state) {
  rusage u{};
  ::getrusage(RUSAGE_SELF, &u);
  state.counters["peak_MB"] = double(u.ru_maxrss) / 1024.0;
}

void BM_Bounce(benchmark::State& state) {
  const bool flac = state.range(0) == 1;
  const auto s = mix_session();
  const fs::path out = fs::temp_directory_path() / (flac ? "zadoziv-bench-bounce.flac" : "zadoziv-bench-bounce.wav");
  EncodeOptions o;
  o.format = flac ? FileFormat::Flac : FileFormat::Wav;
  o.depth = EncodeDepth::Int24;
  o.dither = true;
  const std::int64_t frames = s->content_end();
  for (auto _ : state) {
    // `run` consumes the bounce, so each iteration creates a new one, and its creation is timed
    // too.
    auto b = io::Bounce::create(s, out, 0, frames, o, io::BounceSource::main(), true, false);
    auto r = std::move(*b).run();
    benchmark::DoNotOptimize(r);
  }
  // Seconds of audio over all iterations, which kIsRate divides by the elapsed wall time: 30 s
  // bounced in 0.5 s gives 60.
  state.counters["x_real_time"] =
      benchmark::Counter(double(frames) / kRate * double(state.iterations()), benchmark::Counter::kIsRate);
  peak_memory(state);
  fs::remove(out);
}
// CPU time of the whole process: a normalised bounce meters on a second thread.
BENCHMARK(BM_Bounce)
    ->Arg(0)
    ->Arg(1)
    ->ArgNames({"flac"})
    ->Unit(benchmark::kMillisecond)
    ->MeasureProcessCPUTime()
    ->UseRealTime();

// Ten minutes of mono silence with 34 noise bursts of 0.2 s (200 per hour).
void BM_NonSilent(benchmark::State& state) {
  // Static because the library may call this function several times while it settles the iteration
  // count.
  static const auto scene = [] {
    session::Session s = session::Session::make("Bench", kRate);
    std::vector<float> audio(std::size_t{kRate} * 600, 0.0f);
    for (std::size_t b = 0; b < 34; ++b) {
      const auto burst = noise(kRate / 5, std::uint32_t(b + 7), 0.5f);
      // Multiplying before dividing keeps the spacing even: burst 1 starts at 28,800,000 / 34 +
      // 1000 = 848,058. The last ends at 27,963,541, inside the buffer.
      std::copy(burst.begin(), burst.end(), audio.begin() + static_cast<std::ptrdiff_t>(b * kRate * 600 / 34 + 1000));
    }
    const ids::TrackId t = add_clip_track(s, {std::move(audio)});
    return std::pair{std::move(s), t};
  }();
  for (auto _ : state) {
    // The silence between bursts, about 837,000 frames, far exceeds the 4800-frame (0.1 s) minimum
    // gap, so neighbouring bursts are not joined.
    auto r = io::non_silent(scene.first, scene.second, 0, INT64_MAX, 4800, -48.0f, 0, 0);
    benchmark::DoNotOptimize(r);
  }
  state.counters["x_real_time"] = benchmark::Counter(600.0 * double(state.iterations()), benchmark::Counter::kIsRate);
  peak_memory(state);
}
BENCHMARK(BM_NonSilent)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
