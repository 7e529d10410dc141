// The edit window's pieces over a big session, headless (no renderer): 500 track headers
// of 16 points, 100 of 94 points, every ruler and the overview over 500 tracks of 200
// clips; and the bars ruler's ticks over 10,000 tempo and meter events through the
// per-frame index and through the map's walk.

#include <benchmark/benchmark.h>

#include <optional>
#include <random>

#include "commands/table.hpp"
#include "gui/context.hpp"
#include "ui/app.hpp"
#include "ui/views/edit/edit_sessions.hpp"
#include "ui/views/edit/frame_panels.hpp"
#include "ui/views/edit/header_stack.hpp"
#include "ui/views/edit/rulers.hpp"

namespace zadoziv {
namespace {

struct Big {
  Big(int tracks, int clips, track::TrackHeight h)
      : app(Engine(test::big_edit_session(tracks, clips, h), cmd::command_specs()), nullptr) {}
  // One frame of a 1920 × 8400 window drawing `fn`.
  template <class F>
  void frame(F&& fn) {
    gui::RawInput in;
    in.time = t += 1.0 / 60;
    in.screen_rect = {{0, 0}, {1920, 8400}};
    ctx.run(std::move(in), [&](gui::Context& c) {
      f.gui = &c;
      c.central_panel([&](gui::Ui& ui) {
        ui::View v(app, f);
        fn(v, ui);
      });
    });
  }
  SoundApp app;
  Frame f;
  double t = 0;
  gui::Context ctx{{.headless = true}};
};

void BM_Headers(benchmark::State& state) {
  const auto rows = static_cast<int>(state.range(0));
  const auto height = state.range(1) == 16 ? track::TrackHeight(track::TrackHeight::Kind::Micro)
                                           : track::TrackHeight::custom(static_cast<std::uint16_t>(state.range(1)));
  Big b(rows, 200, height);
  for (auto _ : state)
    b.frame([&](ui::View& v, gui::Ui& ui) { test::header_stack(v, ui, {{0, 0}, {1920, 8400}}); });
  state.SetLabel("rows drawn per frame: " + std::to_string(rows));
}
BENCHMARK(BM_Headers)->Args({500, 16})->Args({100, 94})->Unit(benchmark::kMillisecond);

void BM_RulersAndOverview(benchmark::State& state) {
  Big b(500, 200, track::TrackHeight::Kind::Micro);
  b.app.state.show_universe = true;
  b.app.edit_layout.timeline = {136, 400, 1920, 8400};
  const auto ids = edit_window::ruler_ids(b.app.engine.session().edit);
  for (auto _ : state)
    b.frame([&](ui::View& v, gui::Ui& ui) {
      edit_window::universe_panel(v, ui, {{0, 0}, {1920, 64}});
      edit_window::draw_rulers(v, ui, {{0, 64}, {1920, 64 + edit_window::rulers_height(ids)}}, 136, 1920, ids);
      edit_window::dock_tab_bar(v, ui, {{0, 8356}, {1920, 8378}});
      edit_window::status_bar(v, ui, {{0, 8378}, {1920, 8400}});
    });
}
BENCHMARK(BM_RulersAndOverview)->Unit(benchmark::kMillisecond);

// A session whose map holds 10,000 tempo and 10,000 meter events, zoomed so that the bars
// ruler shows about 400 bars with their beats far into the map.
session::Session many_events() {
  session::Session s = session::Session::make("S", 48000);
  std::mt19937 rng(5);
  std::uniform_real_distribution<double> bpm(60, 180);
  for (int i = 1; i <= 10000; ++i) {
    (void)s.tempo.set_tempo(std::int64_t{i} * 3840, std::round(bpm(rng)));
    s.tempo.meters.push_back({std::int64_t{i} * 3840 * 2, static_cast<std::uint32_t>(2 + i % 6), 4});
  }
  s.edit.zoom = {.samples_per_px = 300, .scroll = 48000LL * 60 * 60 * 3};
  return s;
}

void BM_BarsRuler(benchmark::State& state) {
  const session::Session s = many_events();
  // 0: the map's walk; 1: the index built every frame; 2: the index kept while the
  // session stays the same (as the ruler stack keeps it).
  const auto mode = state.range(0);
  const bool indexed = mode != 0;
  const auto [start, end] = edit_window::visible_range(136, 1920, s.edit.zoom.scroll, s.edit.zoom.samples_per_px);
  std::size_t ticks = 0;
  const edit_window::RulerTime kept(s);
  for (auto _ : state) {
    std::optional<edit_window::RulerTime> made;
    if (mode != 2) made.emplace(s, indexed);
    const edit_window::RulerTime& time = mode == 2 ? kept : *made;
    const auto t = edit_window::scale_ticks(format::TimeFormat::BarsBeats, time, start, end, s.edit.zoom.samples_per_px);
    for (const auto& tick : t)
      if (tick.major) benchmark::DoNotOptimize(edit_window::tick_label(s, time, format::TimeFormat::BarsBeats,
                                                                        s.frame_rate, tick.pos));
    ticks = t.size();
  }
  const char* names[] = {"map walk, ", "index built per frame, ", "index kept, "};
  state.SetLabel(names[mode] + std::to_string(ticks) + " ticks");
}
BENCHMARK(BM_BarsRuler)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace zadoziv
