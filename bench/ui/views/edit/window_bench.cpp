// The edit window's main area headless (layout and draw lists, no rendering): 500 tracks
// of 200 stereo clips over three hours, every edit column shown, zoomed to fit and zoomed
// in to sample mode; one track of many touching clips, and one of 100,000 zoomed out
// past a point each, at a zoom change and steady; and one band's peak columns of a clip
// across a wide screen.

#include <benchmark/benchmark.h>

#include <fmt/format.h>
#include <unistd.h>

#include <cmath>
#include <fstream>
#include <memory>

#include "commands/table.hpp"
#include "engine/engine.hpp"
#include "gui/context.hpp"
#include "model/session.hpp"
#include "model/source.hpp"
#include "ui/app.hpp"
#include "ui/views/edit/edit_window.hpp"
#include "ui/views/edit/waveform.hpp"
#include "ui/window.hpp"

namespace zadoziv::bench {
namespace {

constexpr int kTracks = 500, kClips = 200;
constexpr std::int64_t kRate = 48000, kSpan = 3 * 3600 * kRate;  // three hours
constexpr gui::Vec2 kScreen{1920, 1080};

std::shared_ptr<const source::SourceAudio> source_audio(std::int64_t frames) {
  buffer::AudioBuffer b;
  b.channels.assign(2, std::vector<float>(static_cast<std::size_t>(frames)));
  std::uint32_t x = 1;
  for (auto& ch : b.channels)
    for (std::size_t i = 0; i < ch.size(); ++i) {
      x = x * 1664525u + 1013904223u;
      ch[i] = 0.5f * std::sin(static_cast<float>(i) * 0.01f) + 0.2f * (static_cast<float>(x >> 8) / 16777216.0f - 0.5f);
    }
  return std::make_shared<const source::SourceAudio>(source::SourceAudio::build(std::move(b)));
}

session::Session big(double spp, bool fades = true) {
  session::Session s = session::Session::make("Big", kRate);
  const std::int64_t length = kSpan / kClips - kRate;  // clips a second apart
  const ids::SourceId src(1);
  s.pool.insert(src, source_audio(length));
  for (int t = 0; t < kTracks; ++t) {
    (void)s.add_track(track::TrackKind::Audio, mixer::ChannelFormat(mixer::ChannelFormat::Kind::Stereo), std::nullopt);
    auto& tr = s.tracks.back().mut();
    tr.height = track::TrackHeight::Kind::Small;
    for (int c = 0; c < kClips; ++c) {
      clip::Clip k;
      k.id = ids::ClipId{s.next_id++};
      k.name = "Clip";
      k.start = static_cast<std::int64_t>(c) * (kSpan / kClips);
      k.length = length;
      k.content = clip::AudioContent{src, 0};
      if (fades) {
        k.fade_in = {kRate, clip::FadeShape::SCurve, 0};
        k.fade_out = {kRate / 2, clip::FadeShape::EqualPower, 0};
      }
      tr.playlists[0].clips.push_back(k);
    }
  }
  s.edit.flags.insert("edit_view.all");
  s.edit.zoom.samples_per_px = spp;
  s.edit.zoom.scroll = spp < 1 ? kSpan / 2 : 0;
  return s;
}

// One track of `n` touching clips of 1000 samples, zoomed so that the first 9,000 fill
// the lanes whatever `n` is.
session::Session touching(int n) {
  session::Session s = session::Session::make("Touching", kRate);
  (void)s.add_track(track::TrackKind::Audio, mixer::ChannelFormat(mixer::ChannelFormat::Kind::Stereo), std::nullopt);
  auto& clips = s.tracks.back().mut().playlists[0].clips;
  clips.reserve(static_cast<std::size_t>(n));
  for (int c = 0; c < n; ++c) {
    clip::Clip k;
    k.id = ids::ClipId{s.next_id++};
    k.name = "Clip";
    k.start = static_cast<std::int64_t>(c) * 1000;
    k.length = 1000;
    k.content = clip::AudioContent{ids::SourceId(1), 0};
    clips.push_back(k);
  }
  s.edit.zoom.samples_per_px = 9000.0 * 1000.0 / (kScreen.x - 160);
  return s;
}

struct Window {
  explicit Window(double spp, bool fades = true) : Window(big(spp, fades)) {}
  explicit Window(session::Session s) : app(Engine(std::move(s), cmd::command_specs()), nullptr) {}
  SoundApp app;
  Frame frame;
  gui::Context ctx{gui::ContextOptions{.headless = true}};
  double t = 0;
  gui::FrameOutput run() {
    gui::RawInput in;
    in.time = t += 1.0 / 60;
    in.screen_rect = {{0, 0}, kScreen};
    return ctx.run(std::move(in), [&](gui::Context& c) {
      frame.gui = &c;
      c.central_panel([&](gui::Ui& ui) {
        ui::View v(app, frame);
        edit_window::main_area_content(v, ui);
      });
    });
  }
};

void frame_bench(benchmark::State& state, double spp, bool fades = true) {
  Window w(spp, fades);
  gui::FrameOutput out = w.run();
  for (auto _ : state) out = w.run();
  state.counters["vertices"] = static_cast<double>(out.vertex_count);
}
void BM_MainAreaFit(benchmark::State& state) { frame_bench(state, static_cast<double>(kSpan) / 1200.0); }
void BM_MainAreaSamples(benchmark::State& state) { frame_bench(state, 0.5); }
// The same without fades: what the fade curves of 3800 narrow clips cost.
void BM_MainAreaFitNoFades(benchmark::State& state) { frame_bench(state, static_cast<double>(kSpan) / 1200.0, false); }
BENCHMARK(BM_MainAreaFit)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MainAreaFitNoFades)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MainAreaSamples)->Unit(benchmark::kMillisecond);

// A frame of one track of 20,000 and of 80,000 touching clips, the same 9,000 in view:
// the cost follows the clips drawn (the two within 1.5 times of each other).
void BM_TouchingClips(benchmark::State& state) {
  Window w(touching(static_cast<int>(state.range(0))));
  gui::FrameOutput out = w.run();
  for (auto _ : state) out = w.run();
  state.counters["vertices"] = static_cast<double>(out.vertex_count);
}
BENCHMARK(BM_TouchingClips)->Arg(20000)->Arg(80000)->Unit(benchmark::kMillisecond);

// One track of 100,000 touching clips of 1,000 samples, each reading its own part of a
// minute of stereo audio, zoomed out to 1e5 samples a point and more: every clip in view,
// a hundred of them to a point. ZoomChange changes the zoom before every frame (to one
// not shown before, a little further out each time), Steady draws the same view again; the process's
// resident memory after the frames is a counter (MB).
session::Session many_clips() {
  constexpr int kMany = 100000;
  constexpr std::int64_t kLength = 1000, kSource = 60 * kRate;
  session::Session s = session::Session::make("Many", kRate);
  s.pool.insert(ids::SourceId(1), source_audio(kSource));
  (void)s.add_track(track::TrackKind::Audio, mixer::ChannelFormat(mixer::ChannelFormat::Kind::Stereo), std::nullopt);
  auto& tr = s.tracks.back().mut();
  tr.height = track::TrackHeight::Kind::Medium;
  auto& clips = tr.playlists[0].clips;
  clips.reserve(kMany);
  for (int c = 0; c < kMany; ++c) {
    clip::Clip k;
    k.id = ids::ClipId{s.next_id++};
    k.name = fmt::format("Clip {}", c + 1);
    k.start = static_cast<std::int64_t>(c) * kLength;
    k.length = kLength;
    k.content = clip::AudioContent{ids::SourceId(1), (static_cast<std::int64_t>(c) * 7919 * kLength) % (kSource - kLength)};
    clips.push_back(std::move(k));
  }
  s.edit.zoom.samples_per_px = 1e5;
  return s;
}

double resident_mb() {
  std::ifstream in("/proc/self/statm");
  long pages = 0, resident = 0;
  in >> pages >> resident;
  return static_cast<double>(resident) * static_cast<double>(sysconf(_SC_PAGESIZE)) / 1e6;
}

void many_clips_bench(benchmark::State& state, bool zoom_changes) {
  Window w(many_clips());
  gui::FrameOutput out = w.run();
  int n = 0;
  for (auto _ : state) {
    if (zoom_changes) w.app.engine.zoom_mut().samples_per_px = 1e5 * (1 + 1e-3 * ++n);
    out = w.run();
  }
  state.counters["vertices"] = static_cast<double>(out.vertex_count);
  state.counters["rss_mb"] = resident_mb();
}
void BM_ManyClipsZoomChange(benchmark::State& state) { many_clips_bench(state, true); }
void BM_ManyClipsSteady(benchmark::State& state) { many_clips_bench(state, false); }
BENCHMARK(BM_ManyClipsZoomChange)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ManyClipsSteady)->Unit(benchmark::kMillisecond);

// One band's peak columns of a long clip across 1920 columns at a zoom.
void BM_PeakColumns(benchmark::State& state) {
  const auto audio = source_audio(10 * 60 * kRate);
  session::Session s = session::Session::make("W", kRate);
  s.edit.zoom.samples_per_px = static_cast<double>(state.range(0));
  clip::Clip c;
  c.length = 10 * 60 * kRate;
  c.content = clip::AudioContent{ids::SourceId(1), 0};
  auto g = *waveform::Grid::frame({{0, 0}, {1920, 100}}, {{0, 0}, {1920, 100}}, 1, s.edit.zoom.samples_per_px, 0, 0);
  (void)g.band(0, 100, {{0, 0}, {1920, 100}});
  for (auto _ : state) benchmark::DoNotOptimize(waveform::clip_columns(g, s, c, *audio, 0));
}
BENCHMARK(BM_PeakColumns)->Arg(2)->Arg(64)->Arg(1500)->Arg(100000)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace zadoziv::bench
