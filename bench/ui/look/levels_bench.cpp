// Headless frames (layout and draw lists, no rendering) of 500 strips of level controls
// and 50 surround panners, beside the same count of the facade's plain sliders and
// progress bars; and the laws alone.

#include <benchmark/benchmark.h>
#include <imgui.h>

#include "gui/app.hpp"
#include "strips.hpp"

namespace zadoziv::bench {
namespace {

// Draw commands of the last frame: each is a draw call for the renderer.
double draw_calls(gui::Context& ctx) {
  // ImGui::GetDrawData reads whichever context is current, so this one has to be selected first.
  ImGui::SetCurrentContext(static_cast<ImGuiContext*>(ctx.toolkit_context()));
  const ImDrawData* d = ImGui::GetDrawData();
  int n = 0;
  // GetDrawData returns null before a frame has been rendered; the d test in the condition then
  // leaves the count at 0.
  for (int i = 0; d && i < d->CmdListsCount; ++i) n += d->CmdLists[i]->CmdBuffer.Size;
  return n;
}

// The drawing function is a template argument, so both strip benchmarks share this loop and differ
// in nothing but the controls drawn.
template <void (*Draw)(gui::Ui&, Strips&)>
void frames(benchmark::State& state) {
  gui::Context ctx(gui::ContextOptions{.headless = true});
  Strips s;
  double t = 0;
  gui::FrameOutput out;
  auto frame = [&] {
    gui::RawInput in;
    // Time advances by a simulated 1/60 s per frame, so what the interface sees does not depend on
    // how fast the machine runs the loop.
    in.time = t += 1.0 / 60;
    in.screen_rect = {{0, 0}, kScreen};
    s.phase += 0.05f;
    out = ctx.run(std::move(in), [&](gui::Context& c) { c.central_panel([&](gui::Ui& ui) { Draw(ui, s); }); });
  };
  // One frame runs before timing starts, so work done just for a context's first frame stays out
  // of the measurements.
  frame();
  for (auto _ : state) frame();
  // The counters describe the last frame alone, since out is overwritten by each run; three
  // indices make one triangle.
  state.counters["vertices"] = static_cast<double>(out.vertex_count);
  state.counters["triangles"] = static_cast<double>(out.index_count / 3);
  state.counters["draw_calls"] = draw_calls(ctx);
  // An item is one strip or one panner, not one control within a strip.
  state.SetItemsProcessed(state.iterations() * (kColumns * kRows + kPanners));
}

void BM_LevelStrips(benchmark::State& state) { frames<level_strips>(state); }
void BM_PlainStrips(benchmark::State& state) { frames<plain_strips>(state); }
BENCHMARK(BM_LevelStrips)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_PlainStrips)->Unit(benchmark::kMicrosecond);

// One kind of control alone, 500 of it, for the breakdown (a child area per column: the
// toolkit's draw lists hold at most 65536 vertices each).
void one_kind(gui::Ui& ui, Strips& s, int kind) {
  for (int c = 0; c < kColumns; ++c) {
    const float x = 8 + kStripW * static_cast<float>(c);
    ui.child(ui.id().with("col", static_cast<std::uint64_t>(c)), {{x, 8}, {x + kStripW, 8 + kStripH * kRows}}, [&](gui::Ui& col) {
      for (int r = 0; r < kRows; ++r) {
        // Strips are numbered down each column, so row 3 of column 2 is 2 * kRows + 3. Each cell
        // thus has its own state entry and, for faders, its own id.
        const int i = c * kRows + r;
        const auto k = static_cast<std::size_t>(i);
        const float y = 8 + kStripH * static_cast<float>(r);
        if (kind == 0) {
          // The fader yields a value when it has a new gain to report; otherwise the stored one
          // stays.
          if (auto v = widgets::fader(col, {{x, y + 18}, {x + 18, y + 88}}, col.id().with("f", k), s.gain[k])) s.gain[k] = *v;
        } else if (kind == 1) {
          widgets::meter(col, {{x + 28, y + 18}, {x + 32, y + 88}}, false, s.level(i, 0), s.level(i, 0));
        } else if (kind == 2) {
          widgets::meter_scale(col.painter(), {{x + 28, y + 18}, {x + 37, y + 88}}, x + 27);
        } else {
          widgets::pan_knob(col, s.pan[k], "Pan", 16);
          // The knob is placed by the layout, not by a rectangle. With 16 for the knob and two
          // item spacings taken off, knob, spacer and both gaps add up to kStripH, so the next
          // knob starts one strip lower.
          col.allocate_space({kStripW, kStripH - 16 - 2 * col.ctx().style().spacing.item_spacing.y});
        }
      }
    });
  }
}
// Kind selects the branch in one_kind: 0 to 2 are the fader, meter and scale, and any other value
// draws knobs. Unlike frames, this leaves the phase unchanged and times the first frame too.
template <int Kind>
void kind_frames(benchmark::State& state) {
  gui::Context ctx(gui::ContextOptions{.headless = true});
  Strips s;
  double t = 0;
  gui::FrameOutput out;
  for (auto _ : state) {
    gui::RawInput in;
    in.time = t += 1.0 / 60;
    in.screen_rect = {{0, 0}, kScreen};
    out = ctx.run(std::move(in), [&](gui::Context& c) { c.central_panel([&](gui::Ui& ui) { one_kind(ui, s, Kind); }); });
  }
  state.counters["triangles"] = static_cast<double>(out.index_count / 3);
}
BENCHMARK(kind_frames<0>)->Name("BM_Faders500")->Unit(benchmark::kMicrosecond);
BENCHMARK(kind_frames<1>)->Name("BM_Meters500")->Unit(benchmark::kMicrosecond);
BENCHMARK(kind_frames<2>)->Name("BM_Scales500")->Unit(benchmark::kMicrosecond);
BENCHMARK(kind_frames<3>)->Name("BM_Knobs500")->Unit(benchmark::kMicrosecond);

void BM_Laws(benchmark::State& state) {
  float sum = 0, db = -150;
  for (auto _ : state) {
    // The level climbs from -150 in steps of 0.37 and restarts once it has passed 20, a sweep of
    // about 460 iterations, so the laws are not timed at a single point.
    db = db > 20 ? -150 : db + 0.37f;
    // The right side reads sum as the previous iteration left it, which chains the iterations
    // together. Subtracting the floor keeps the fader position between 0 and 1.
    sum += widgets::meter_fraction(db) + widgets::fader_position(db) + widgets::fader_db(sum - std::floor(sum)) +
           widgets::level_db(sum);
  }
  benchmark::DoNotOptimize(sum);
  // Each iteration evaluates four laws, so the item rate is per law call.
  state.SetItemsProcessed(state.iterations() * 4);
}
BENCHMARK(BM_Laws);

}  // namespace
}  // namespace zadoziv::bench
