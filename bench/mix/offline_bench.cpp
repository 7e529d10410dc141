// Offline mixdown through the range renderer: 64 stereo tracks of 5 minutes at 48 kHz,
// each through the built-in "eq_7band" (four bands active) and "compressor" inserts, the
// fader and pan, rendered to the main output in 1024-frame blocks on one thread. The
// headline figures are the mix's audio seconds per CPU second of the rendering thread
// ("audio_s_per_cpu_s") and the real-time factor ("realtime_x"); bench/mix/
// offline_compare.sh sets them beside sox and ecasound doing the same work.
#include "mix/offline.hpp"
#include "model/session.hpp"

#include <benchmark/benchmark.h>

#include <chrono>
#include <ctime>
#include <memory>

namespace {
using namespace zadoziv;

constexpr std::uint32_t RATE = 48000;
constexpr std::int64_t SECONDS = 300;
constexpr std::int64_t SOURCE_SECONDS = 30;  // each track plays its source ten times
constexpr int TRACKS = 64;

double thread_cpu_seconds() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + 1e-9 * static_cast<double>(t.tv_nsec);
}

ids::SourceId noise(session::Session& s, std::size_t frames, std::uint32_t seed) {
  std::vector<std::vector<float>> audio(2, std::vector<float>(frames));
  for (auto& ch : audio)
    for (auto& v : ch) {
      seed = seed * 1664525u + 1013904223u;
      v = 0.25f * (static_cast<float>(seed >> 8) / 8388608.0f - 1.0f);
    }
  const auto src = ids::allocate_as<ids::SourceId>(s.next_id).value();
  s.pool.insert(src, std::make_shared<const source::SourceAudio>(source::SourceAudio{{audio, RATE}}));
  return src;
}

session::Session mixdown_session() {
  auto s = session::Session::make("Mixdown", RATE);
  const auto frames = static_cast<std::size_t>(SOURCE_SECONDS * RATE);
  const ids::SourceId sources[] = {noise(s, frames, 3), noise(s, frames, 5)};
  for (int i = 0; i < TRACKS; ++i) {
    const auto id = s.add_track(track::TrackKind::Audio, mixer::ChannelFormat::Kind::Stereo).value();
    auto& t = s.tracks[s.track_index(id).value()].mut();
    for (std::int64_t k = 0; k < SECONDS / SOURCE_SECONDS; ++k) {
      clip::Clip c;
      c.id = ids::allocate_as<ids::ClipId>(s.next_id).value();
      c.start = k * static_cast<std::int64_t>(frames);
      c.length = static_cast<std::int64_t>(frames);
      c.content = clip::AudioContent{sources[i % 2], 0};
      t.active_mut()->clips.push_back(c);
    }
    auto eq = mixer::Insert::make("eq_7band");
    eq.params["low_shelf_gain"] = 3.0f;
    eq.params["low_mid_gain"] = -2.0f;
    eq.params["mid_gain"] = 2.0f;
    eq.params["high_shelf_gain"] = -3.0f;
    t.mixer.inserts[0] = eq;
    auto comp = mixer::Insert::make("compressor");
    comp.params["threshold"] = -20.0f;
    comp.params["ratio"] = 4.0f;
    t.mixer.inserts[1] = comp;
    t.mixer.volume_db = -18.0f;
    t.mixer.pan = {-0.5f + 0.01f * static_cast<float>(i), 0.5f};
  }
  return s;
}

void BM_OfflineMixdown(benchmark::State& state) {
  const session::Session s = mixdown_session();
  const std::int64_t end = SECONDS * RATE;
  double cpu = 0.0, wall = 0.0;
  for (auto _ : state) {
    const double c0 = thread_cpu_seconds();
    const auto w0 = std::chrono::steady_clock::now();
    mix::RangeRender render(s, mix::MainTarget{}, 0, end, 1024);
    std::uint64_t frames = 0;
    while (const auto block = render.next_block(s)) {
      frames += block->frames;
      benchmark::DoNotOptimize(block->buffers[0][0]);
    }
    benchmark::DoNotOptimize(frames);
    cpu += thread_cpu_seconds() - c0;
    wall += std::chrono::duration<double>(std::chrono::steady_clock::now() - w0).count();
  }
  const double audio = static_cast<double>(SECONDS) * static_cast<double>(state.iterations());
  state.counters["audio_s_per_cpu_s"] = audio / cpu;
  state.counters["realtime_x"] = audio / wall;
  state.SetItemsProcessed(state.iterations() * end);
}
BENCHMARK(BM_OfflineMixdown)->Unit(benchmark::kSecond)->Iterations(1);

}  // namespace
