// Callback load of the mix engine: 100 stereo tracks play clips through a built-in gain
// insert, the fader, pan automation and one send into an aux return, rendered in
// 128-frame blocks at 48 kHz. Reports the time per block and its share of the block's
// 2.667 ms ("load_pct"), on the rendering thread alone and with the strip pool giving
// 2 and 4 threads in all. The same for 32 tracks whose clips, each cut in pieces, play
// through clip effects (equaliser, compressor, half of them with lookahead).
#include "mix/engine.hpp"
#include "mix/pool.hpp"
#include "model/session.hpp"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <optional>
#include <string>

namespace {
using namespace zadoziv;
using Kind = mixer::ChannelFormat::Kind;

constexpr std::uint32_t BLOCK = 128;
constexpr double BLOCK_US = 1e6 * BLOCK / 48000.0;
constexpr std::int64_t SECONDS = 30;

// Stereo noise of the given length as decoded audio in the session's pool.
ids::SourceId noise_source(session::Session& s, std::size_t frames, float amplitude, std::uint32_t seed) {
  std::vector<std::vector<float>> audio(2, std::vector<float>(frames));
  for (auto& ch : audio)
    for (auto& v : ch) {
      seed = seed * 1664525u + 1013904223u;
      v = amplitude * (static_cast<float>(seed >> 8) / 8388608.0f - 1.0f);
    }
  const auto src = ids::allocate_as<ids::SourceId>(s.next_id).value();
  s.pool.insert(src, std::make_shared<const source::SourceAudio>(source::SourceAudio{{audio, 48000}}));
  return src;
}
// A new stereo audio track, for changing.
track::Track& stereo_track(session::Session& s) {
  const auto id = s.add_track(track::TrackKind::Audio, Kind::Stereo).value();
  return s.tracks[s.track_index(id).value()].mut();
}

session::Session make_session() {
  auto s = session::Session::make("Bench", 48000);
  const std::size_t frames = SECONDS * 48000;
  const auto src = noise_source(s, frames, 0.1f, 1);
  const auto fx = s.add_bus("FX", Kind::Stereo).value();
  for (int i = 0; i < 100; ++i) {
    auto& t = stereo_track(s);
    clip::Clip c;
    c.id = ids::allocate_as<ids::ClipId>(s.next_id).value();
    c.start = 0;
    c.length = static_cast<std::int64_t>(frames) - 1000;
    c.content = clip::AudioContent{src, 7 * i};
    t.active_mut()->clips.push_back(c);
    t.mixer.inserts[0] = mixer::Insert::make("gain");
    t.mixer.inserts[0]->params["gain"] = -2.0f;
    t.mixer.volume_db = -6.0f - 0.1f * static_cast<float>(i);
    mixer::SendSlot send;
    send.target = mixer::Route::bus(fx);
    send.level_db = -12.0f;
    t.mixer.sends[0] = send;
    for (std::int64_t sec = 0; sec < SECONDS; ++sec) {
      t.lane_mut(automation::AutoParam::pan(0)).set_point(sec * 48000, sec % 2 ? -1.0f : -0.2f);
      t.lane_mut(automation::AutoParam::pan(1)).set_point(sec * 48000 + 24000, sec % 2 ? 1.0f : 0.2f);
    }
  }
  const auto aux = s.add_track(track::TrackKind::Aux, Kind::Stereo).value();
  s.tracks[s.track_index(aux).value()].mut().mixer.input = mixer::Route::bus(fx);
  return s;
}

// Renders the session a block at a time as the device callback would (after 8 blocks to
// warm up), wrapping before its end, and reports the time per block and the load.
void time_callbacks(benchmark::State& state, mix::MixEngine& e, const session::Session& s) {
  std::vector<std::vector<float>> out(2, std::vector<float>(BLOCK));
  std::int64_t pos = 0;
  const std::int64_t end = (SECONDS - 1) * 48000;
  for (int i = 0; i < 8; ++i, pos += BLOCK) e.render(s, pos, BLOCK, out);
  const auto t0 = std::chrono::steady_clock::now();
  for (auto _ : state) {
    e.render(s, pos, BLOCK, out);
    benchmark::DoNotOptimize(out[0][0]);
    pos = pos + BLOCK >= end ? 0 : pos + BLOCK;
  }
  const double us = std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - t0).count();
  const double per_block = us / static_cast<double>(std::max<std::int64_t>(state.iterations(), 1));
  state.counters["us_per_block"] = per_block;
  state.counters["load_pct"] = 100.0 * per_block / BLOCK_US;
  state.SetItemsProcessed(state.iterations() * BLOCK);
}

void BM_CallbackLoad(benchmark::State& state) {
  const auto threads = static_cast<unsigned>(state.range(0));
  static const session::Session s = make_session();
  std::optional<mix::WorkerPool> pool;
  mix::MixEngine e(512, 48000.0f, mix::default_factories());
  e.use_prepared = true;
  if (threads > 1) {
    pool.emplace(threads - 1);
    e.pool = &*pool;
  }
  time_callbacks(state, e, s);
  state.SetLabel(std::to_string(threads) + (threads == 1 ? " thread" : " threads"));
}
BENCHMARK(BM_CallbackLoad)->Arg(1)->Arg(2)->Arg(4)->UseRealTime()->Unit(benchmark::kMicrosecond);

// 32 stereo tracks, each a clip cut in three pieces with clip effects (equaliser,
// compressor, output gain; every other track's compressor with 5 ms of lookahead), and a
// clip after a gap with effects of its own: the pieces run on one chain, the other clip
// on a second whose tail ends after the first's.
session::Session clip_fx_session() {
  auto s = session::Session::make("ClipFx", 48000);
  const std::size_t frames = SECONDS * 48000;
  const auto src = noise_source(s, frames, 0.2f, 3);
  const std::int64_t cuts[] = {0, 200000, 700001, 1200000};
  for (int i = 0; i < 32; ++i) {
    auto& t = stereo_track(s);
    const auto add = [&](std::int64_t start, std::int64_t length, std::int64_t offset) {
      clip::Clip c;
      c.id = ids::allocate_as<ids::ClipId>(s.next_id).value();
      c.start = start;
      c.length = length;
      c.content = clip::AudioContent{src, offset};
      t.active_mut()->clips.push_back(c);
      for (const auto& [name, value] : {std::pair{"eq.mid_gain", 4.0}, {"eq.hpf_on", 1.0}, {"comp.threshold", -20.0},
                                        {"comp.ratio", 3.0}, {"gain", -3.0}})
        s.edit.values["clip_fx." + std::to_string(c.id.value) + "." + name] = value;
      if (i % 2) s.edit.values["clip_fx." + std::to_string(c.id.value) + ".comp.lookahead"] = 5.0;
    };
    for (int k = 0; k < 3; ++k) add(cuts[k] + 31 * i, cuts[k + 1] - cuts[k], cuts[k] + 31 * i);
    add(1250000, 100000, 5000);
  }
  return s;
}

void BM_ClipFxLoad(benchmark::State& state) {
  static const session::Session s = clip_fx_session();
  mix::MixEngine e(512, 48000.0f, mix::default_factories());
  e.use_prepared = true;
  time_callbacks(state, e, s);
}
BENCHMARK(BM_ClipFxLoad)->UseRealTime()->Unit(benchmark::kMicrosecond);

// A plain mix for the side-by-side with ffmpeg (bench/mix/compare.sh): 100 stereo tracks
// of noise through fader and pan only, 60 seconds rendered offline in 512-frame blocks on
// one thread. Items are output frames.
void BM_PlainMix60s(benchmark::State& state) {
  auto s = session::Session::make("Plain", 48000);
  const std::size_t frames = 10 * 48000;  // each track plays its 10 s source 6 times
  const auto src = noise_source(s, frames, 0.01f, 7);
  for (int i = 0; i < 100; ++i) {
    auto& t = stereo_track(s);
    t.mixer.volume_db = -6.0f;
    t.mixer.pan = {-0.5f, 0.5f};
    for (int k = 0; k < 6; ++k) {
      clip::Clip c;
      c.id = ids::allocate_as<ids::ClipId>(s.next_id).value();
      c.start = k * static_cast<std::int64_t>(frames);
      c.length = static_cast<std::int64_t>(frames);
      c.content = clip::AudioContent{src, 0};
      t.active_mut()->clips.push_back(c);
    }
  }
  mix::MixEngine e(512, 48000.0f, mix::default_factories());
  std::vector<std::vector<float>> out(2, std::vector<float>(512));
  for (auto _ : state) {
    for (std::int64_t pos = 0; pos < 60 * 48000; pos += 512) e.render(s, pos, 512, out);
    benchmark::DoNotOptimize(out[0][0]);
  }
  state.SetItemsProcessed(state.iterations() * 60 * 48000);
}
BENCHMARK(BM_PlainMix60s)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace
