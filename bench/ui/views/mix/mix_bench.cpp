// The mix window's frame cost headless (layout and draw lists, no rendering): 500 tracks of
// 200 clips, every section shown, the meters moving every frame, in a 1920 × 1080 window
// (the strips out of view skip their widgets); and the plug-in menu's search rows over
// 2,000 hosted names.

#include <benchmark/benchmark.h>

#include <cmath>
#include <string>

#include "commands/table.hpp"
#include "gui/context.hpp"
#include "ui/app.hpp"
#include "ui/views/edit/edit_sessions.hpp"
#include "ui/views/mix/content.hpp"
#include "ui/views/mix/plugin_menus.hpp"
#include "ui/window.hpp"

namespace zadoziv {
namespace {

void BM_MixContent(benchmark::State& state) {
  SoundApp app(Engine(test::big_edit_session(500, 200, track::TrackHeight::Kind::Micro), cmd::command_specs()),
               nullptr);
  app.state.mix_views = {"all", "color"};
  app.state.narrow_mix = state.range(0) != 0;
  Frame f;
  gui::Context ctx{{.headless = true}};
  double t = 0;
  for (auto _ : state) {
    std::size_t i = 0;
    for (const auto& tr : app.engine.session().tracks) {
      MeterDisplay& m = app.meter_displays[tr->id];
      const auto level = static_cast<float>(0.5 + 0.45 * std::sin(t * 3 + static_cast<double>(i++) * 0.1));
      m.level = {level, level * 0.8f};
      m.hold = {std::max(m.hold[0], level), std::max(m.hold[1], level * 0.8f)};
    }
    gui::RawInput in;
    in.time = t += 1.0 / 60;
    in.screen_rect = {{0, 0}, {1920, 1080}};
    (void)ctx.run(std::move(in), [&](gui::Context& c) {
      f.gui = &c;
      c.central_panel([&](gui::Ui& ui) {
        ui::View v(app, f);
        mix_window::content(v, ui);
      });
    });
  }
  state.SetLabel(state.range(0) ? "narrow strips" : "normal strips");
}
BENCHMARK(BM_MixContent)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// The search rows of "comp" over 1,000 CLAP and 1,000 VST 3 effects with mixed-case,
// partly non-ASCII names and vendors.
void BM_PluginSearch(benchmark::State& state) {
  mix_window::HostedLists lists;
  lists.clap.emplace();
  lists.vst3.emplace();
  for (int i = 0; i < 1000; ++i) {
    const std::string n = std::to_string(i);
    lists.clap->push_back({"clap." + n, (i % 7 ? "Stereo Widener " : "Vintage Compressor ") + n,
                           i % 3 ? "Ünïcode Audio" : "Acme DSP"});
    lists.vst3->push_back({"vst3." + n, (i % 5 ? "Plate Reverb " : "Bus COMP ") + n, i % 2 ? "Ørsted Labs" : "Acme DSP"});
  }
  mix_window::MenuSearch search;
  search.query = "comp";
  std::size_t rows = 0;
  for (auto _ : state) {
    const auto found = mix_window::search_rows(search, false, lists);
    rows = found.size();
    benchmark::DoNotOptimize(rows);
  }
  state.SetLabel("rows found " + std::to_string(rows));
}
BENCHMARK(BM_PluginSearch)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace zadoziv
