// The lanes' frame cost headless (layout and draw lists, no rendering): 500 lanes of 200
// clips, 100 of them volume lanes of 100,000 points, grid lines on, the Smart tool
// hovering; the grid lines of a lane beside the grid's own line lists; the hover alone.

#include <benchmark/benchmark.h>

#include "big_lanes.hpp"

namespace zadoziv::bench {
namespace {

struct Big {
  SoundApp app{Engine(big_lanes_session(), cmd::command_specs()), nullptr};
  Frame frame;
  gui::Context ctx{gui::ContextOptions{.headless = true}};
  double t = 0;
  int n = 0;
  gui::FrameOutput run(const std::function<void(ui::View&, gui::Ui&)>& fn) {
    gui::RawInput in;
    in.time = t += 1.0 / 60;
    in.screen_rect = {{0, 0}, kScreen};
    in.events.emplace_back(std::in_place_type<gui::event::PointerMoved>, hover_at(n++));
    return ctx.run(std::move(in), [&](gui::Context& c) {
      frame.gui = &c;
      c.central_panel([&](gui::Ui& ui) {
        ui::View v(app, frame);
        fn(v, ui);
      });
    });
  }
};

void BM_LanesFrame(benchmark::State& state) {
  Big b;
  gui::FrameOutput out = b.run(draw_big_lanes);
  for (auto _ : state) out = b.run(draw_big_lanes);
  state.counters["vertices"] = static_cast<double>(out.vertex_count);
}
BENCHMARK(BM_LanesFrame)->Unit(benchmark::kMillisecond);

// The grid lines of 500 lanes in one frame, against the grid's own line lists for the
// same ranges (bars, then the 1/16 grid) without any drawing.
void BM_GridLines500(benchmark::State& state) {
  Big b;
  const auto s = b.app.engine.snapshot();
  const auto draw = [&](ui::View&, gui::Ui& ui) {
    const gui::Painter p = ui.painter();
    for (int i = 0; i < kTracks; ++i) {
      const float top = 40 + kLaneHeight * static_cast<float>(i);
      edit_window::grid_lines(p, *s, kX0, kScreen.x, top, top + kLaneHeight);
    }
  };
  for (auto _ : state) b.run(draw);
}
BENCHMARK(BM_GridLines500)->Unit(benchmark::kMillisecond);

void BM_GridValueLines500(benchmark::State& state) {
  Big b;
  const auto s = b.app.engine.snapshot();
  const grid::GridValue bar = grid::GridValue::note(grid::NoteValue::Bar);
  const std::int64_t end = static_cast<std::int64_t>((kScreen.x - kX0) * s->edit.zoom.samples_per_px);
  const auto lines = [&](ui::View&, gui::Ui&) {
    for (int i = 0; i < kTracks; ++i) {
      benchmark::DoNotOptimize(bar.lines(0, end, 600, s->sample_rate.hz, s->tempo, s->frame_rate));
      benchmark::DoNotOptimize(s->edit.grid.lines(0, end, 2000, s->sample_rate.hz, s->tempo, s->frame_rate));
    }
  };
  for (auto _ : state) b.run(lines);
}
BENCHMARK(BM_GridValueLines500)->Unit(benchmark::kMillisecond);

// An empty frame of the same size: the toolkit's own cost.
void BM_EmptyFrame(benchmark::State& state) {
  Big b;
  for (auto _ : state) b.run([](ui::View&, gui::Ui&) {});
}
BENCHMARK(BM_EmptyFrame)->Unit(benchmark::kMillisecond);

// The pointer work of 500 lanes alone (no drawing), the pointer over one of them.
void BM_LaneInteraction500(benchmark::State& state) {
  Big b;
  const auto s = b.app.engine.snapshot();
  const auto interact = [&](ui::View& v, gui::Ui& ui) {
    for (std::size_t i = 0; i < s->tracks.size(); ++i) {
      const float top = 40 + kLaneHeight * static_cast<float>(i);
      edit_window::lane_interaction(v, ui, *s->tracks[i], {{kX0, top}, {kScreen.x, top + kLaneHeight}}, kX0);
    }
  };
  for (auto _ : state) b.run(interact);
}
BENCHMARK(BM_LaneInteraction500)->Unit(benchmark::kMillisecond);

// The hit test of the hovered lane, which the pointer work runs once per frame.
void BM_HitTest(benchmark::State& state) {
  Big b;
  const auto s = b.app.engine.snapshot();
  const track::Track& t = *s->tracks[251];
  const auto g = edit_window::lane_geometry(*s, t, {{kX0, 40}, {kScreen.x, 56}}, kX0);
  int n = 0;
  for (auto _ : state) {
    const gui::Vec2 at{kX0 + static_cast<float>(n++ % 1600), 46};
    benchmark::DoNotOptimize(edit_window::hit_test(*s, t, g, at));
  }
}
BENCHMARK(BM_HitTest);

}  // namespace
}  // namespace zadoziv::bench
