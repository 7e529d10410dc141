// Frames of the look, headless (layout and draw lists, no rendering): 500 rows of
// controls (four raised keys, a text toggle, a selector box and an icon button) against
// the same count of the facade's plain buttons, the painters alone, and the first frames
// of a context with the system fonts against the built-in ones alone.

#include <benchmark/benchmark.h>
#include <imgui.h>

#include <cstdlib>
#include <string>

#include "gui/context.hpp"
#include "ui/look/fonts.hpp"
#include "ui/look/icons.hpp"
#include "ui/look/widgets.hpp"

namespace zadoziv::bench {
namespace {

constexpr int kRows = 500;

gui::RawInput input(double t) {
  gui::RawInput in;
  in.time = t;
  in.screen_rect = {{0, 0}, {1280, 1000}};
  return in;
}

void rows(gui::Ui& ui, bool plain) {
  const gui::Painter p = ui.painter();
  const widgets::KeyPalette& k = widgets::key_palette();
  for (int i = 0; i < kRows; ++i) {
    const gui::Id row = gui::Id::make("row").with_value(static_cast<std::uint64_t>(i));
    ui.horizontal([&](gui::Ui& r) {
      if (plain) {
        for (const char* t : {"A", "B", "C", "D", "M", "Out 1-2", "P"}) r.button(t);
        return;
      }
      for (int j = 0; j < 4; ++j) widgets::raised_key(p, r.allocate_space({30, 18}), k.face, k.face_hovered, j == 1);
      widgets::text_toggle(r, "M", i % 3 == 0, gui::Color32::rgb(230, 170, 50), {22, 18}, "Mute", row.with("m"));
      widgets::selector_box_with_tooltip(r, "Out 1-2", k.text, "Output", {80, 18}, row.with("out"));
      widgets::icon_button(r, "play", i % 5 == 0, "Play", {24, 18}, row.with("play"));
    });
  }
}

void frames(benchmark::State& state, bool plain) {
  gui::Context ctx({.headless = true});
  double t = 0;
  auto frame = [&] { return ctx.run(input(t += 1.0 / 60), [&](gui::Context& c) { c.central_panel([&](gui::Ui& ui) { rows(ui, plain); }); }); };
  for (int i = 0; i < 3; ++i) frame();  // sizes and glyphs baked
  std::size_t vertices = 0;
  for (auto _ : state) vertices = frame().vertex_count;
  state.counters["vertices"] = static_cast<double>(vertices);
  // Draw commands: each one is a draw call of the renderer.
  ImGui::SetCurrentContext(static_cast<ImGuiContext*>(ctx.toolkit_context()));
  const ImDrawData* dd = ImGui::GetDrawData();
  int commands = 0;
  for (int i = 0; dd && i < dd->CmdListsCount; ++i) commands += dd->CmdLists[i]->CmdBuffer.Size;
  state.counters["draw_calls"] = commands;
  state.SetItemsProcessed(state.iterations() * kRows * 7);
}
void BM_ControlRows(benchmark::State& state) { frames(state, false); }
void BM_PlainButtons(benchmark::State& state) { frames(state, true); }
BENCHMARK(BM_ControlRows)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PlainButtons)->Unit(benchmark::kMillisecond);

// The painters alone: one raised key and one icon per item.
void BM_RaisedKeysAndIcons(benchmark::State& state) {
  gui::Context ctx({.headless = true});
  double t = 0;
  const widgets::KeyPalette& k = widgets::key_palette();
  for (auto _ : state) {
    ctx.run(input(t += 1.0 / 60), [&](gui::Context& c) {
      const gui::Painter p = c.layer_painter("bench");
      for (int i = 0; i < 1000; ++i) {
        const gui::Rect r = gui::Rect::from_min_size({static_cast<float>(i % 40) * 31, static_cast<float>(i / 40) * 20}, {30, 18});
        widgets::raised_key(p, r, k.face, k.face_hovered, i % 2 == 0);
        icons::draw(p, r, i % 3 == 0 ? "play" : i % 3 == 1 ? "lock" : "wave", k.text);
      }
    });
  }
  state.SetItemsProcessed(state.iterations() * 1000);
}
BENCHMARK(BM_RaisedKeysAndIcons)->Unit(benchmark::kMillisecond);

// A new context's first frames: the fonts installed, Latin text met, its atlas baked,
// then Hangul text met and baked.
void first_frames(benchmark::State& state, bool system) {
  if (system) ::unsetenv("ZADOZIV_NO_SYSTEM_FONTS");
  else ::setenv("ZADOZIV_NO_SYSTEM_FONTS", "", 1);
  for (auto _ : state) {
    gui::Context ctx({.headless = true});
    ctx.set_fonts(fonts::definitions());
    for (int i = 0; i < 3; ++i)
      ctx.run(input(i / 60.0), [&](gui::Context& c) {
        c.central_panel([&](gui::Ui& ui) {
          ui.label("Session Mixdown 1-2");
          if (i > 0) ui.label("트랙 믹스 다운");
          ui.painter().text({10, 40}, {}, "Bold", {12, gui::FontFamily::Named, "bold"}, {});
        });
      });
  }
  ::unsetenv("ZADOZIV_NO_SYSTEM_FONTS");
}
void BM_FirstFramesSystemFonts(benchmark::State& state) { first_frames(state, true); }
void BM_FirstFramesBuiltInFonts(benchmark::State& state) { first_frames(state, false); }
BENCHMARK(BM_FirstFramesSystemFonts)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FirstFramesBuiltInFonts)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace zadoziv::bench
namespace zadoziv::bench {
namespace {
void BM_Definitions(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(fonts::definitions());
}
BENCHMARK(BM_Definitions)->Unit(benchmark::kMillisecond);
}  // namespace
}  // namespace zadoziv::bench
