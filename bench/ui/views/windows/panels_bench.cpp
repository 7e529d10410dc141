// The edit toolbar, the Transport window, the Big Counter and four plug-in windows over a
// session of 500 tracks of 200 clips, in headless frames (the toolkit's work and ours,
// no renderer); and a presets folder of 50,000 entries listed as the presets menu lists
// it (the whole listing, which the menu keeps while the folder's time stays).

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <filesystem>
#include <fstream>

#include "commands/table.hpp"
#include "gui/context.hpp"
#include "ui/app.hpp"
#include "ui/views/edit/edit_sessions.hpp"
#include "ui/views/edit/toolbar.hpp"
#include "ui/views/windows/panels.hpp"

namespace zadoziv {
namespace {

struct Big {
  Big() : app(Engine(session(), cmd::command_specs()), nullptr) {}
  static session::Session session() {
    session::Session s = test::big_edit_session(500, 200, track::TrackHeight::custom(16));
    auto& t = s.tracks.front().mut();
    t.mixer.inserts[0] = mixer::Insert::make("compressor");
    t.mixer.inserts[2] = mixer::Insert::make("eq_7band");
    t.mixer.inserts[3] = mixer::Insert::make("channel_strip");
    t.instrument = mixer::Insert::make("subtractive_synth");
    return s;
  }
  template <class F>
  void frame(F&& fn) {
    gui::RawInput in;
    in.time = t += 1.0 / 60;
    in.screen_rect = {{0, 0}, {1920, 1080}};
    ctx.run(std::move(in), [&](gui::Context& c) {
      f.gui = &c;
      ui::View v(app, f);
      fn(v, c);
    });
  }
  SoundApp app;
  Frame f;
  double t = 0;
  gui::Context ctx{{.headless = true}};
};

void BM_Toolbar(benchmark::State& state) {
  Big b;
  for (auto _ : state)
    b.frame([](ui::View& v, gui::Context& c) {
      c.central_panel([&](gui::Ui& ui) {
        ui.place({{0, 0}, {1920, toolbar::kStripHeight}}, [&](gui::Ui& strip) { toolbar::show(v, strip); });
      });
    });
}
BENCHMARK(BM_Toolbar)->Unit(benchmark::kMillisecond);

void BM_ToolbarAndFloatingWindows(benchmark::State& state) {
  Big b;
  const std::uint64_t id = b.app.engine.snapshot()->tracks.front()->id.value;
  b.app.state.show_transport = b.app.state.show_big_counter = true;
  b.app.state.plugin_windows = {{id, 0}, {id, 2}, {id, 3}, {id, kInstrumentSlot}};
  b.app.engine.session_mut().edit.flags.insert("view.transport.expanded");
  for (auto _ : state)
    b.frame([](ui::View& v, gui::Context& c) {
      c.central_panel([&](gui::Ui& ui) {
        ui.place({{0, 0}, {1920, toolbar::kStripHeight}}, [&](gui::Ui& strip) { toolbar::show(v, strip); });
      });
      panels::floating(v, c);
    });
}
BENCHMARK(BM_ToolbarAndFloatingWindows)->Unit(benchmark::kMillisecond);

std::filesystem::path preset_folder() {
  const auto dir = std::filesystem::temp_directory_path() / "zadoziv_bench_presets";
  if (!std::filesystem::exists(dir / "p49999.json")) {
    std::filesystem::create_directories(dir);
    for (int i = 0; i < 50000; ++i) std::ofstream(dir / fmt::format("p{}.json", i)) << "{}";
  }
  return dir;
}

void BM_PresetListing(benchmark::State& state) {
  const auto dir = preset_folder();
  for (auto _ : state) benchmark::DoNotOptimize(panels::preset_names(dir));
  state.SetLabel("50,000 entries");
}
BENCHMARK(BM_PresetListing)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace zadoziv

BENCHMARK_MAIN();
