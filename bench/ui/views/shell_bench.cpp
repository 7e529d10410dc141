// Headless frames of the shell's windows: a main window's docking area (both default
// workspaces) beside the dock surface drawing the same layout with the same bodies, the
// Renderer on 9.1.6 with levels and 500 tracks routed as objects, and sorting 10,000
// contributors.

#include <benchmark/benchmark.h>

#include <fmt/format.h>

#include <cmath>
#include <random>

#include "commands/table.hpp"
#include "gui/context.hpp"
#include "model/session.hpp"
#include "surface/dock_area.hpp"
#include "ui/app.hpp"
#include "ui/look/theme.hpp"
#include "ui/views/shell/credits.hpp"
#include "ui/views/shell/docking.hpp"
#include "ui/views/shell/extra_windows.hpp"

namespace zadoziv::bench {
namespace {

// Advances the caller's clock by 1/60 s and stamps the frame with the result, so t has to outlive
// the frames of a benchmark: the first one runs at 1/60 s, the second at 2/60 s, and time never
// steps back.
gui::RawInput input(double& t) {
  gui::RawInput in;
  in.time = t += 1.0 / 60;
  in.screen_rect = {{0, 0}, {1600, 1000}};
  return in;
}

// The same empty body the docking area draws for a panel no window has set.
void body(gui::Ui& ui, const docking::Panel& p) {
  ui.painter().text(ui.max_rect().min + gui::Vec2{8, 8}, {}, docking::title(p),
                    gui::FontId{13, gui::FontFamily::Proportional, {}}, ui.ctx().style().visuals.weak_text());
}

// Times docking::show on an empty session, Arg 1 choosing the mix workspace and Arg 0 the edit
// one. BM_SurfaceAlone draws the same layout without it, so the gap between the two is what the
// docking area adds.
void BM_DockShow(benchmark::State& state) {
  const bool mix = state.range(0) == 1;
  SoundApp app(Engine(session::Session{}, cmd::command_specs()), nullptr);
  gui::Context ctx({.record = false, .headless = true});
  double t = 0;
  auto frame = [&] {
    ctx.run(input(t), [&](gui::Context& c) { c.central_panel([&](gui::Ui& ui) { docking::show(app, ui, mix); }); });
  };
  // Five untimed frames come first, so that work done only when the windows first appear stays out
  // of the measurement.
  for (int i = 0; i < 5; ++i) frame();
  for (auto _ : state) frame();
  state.SetLabel(mix ? "mix" : "edit");
}
BENCHMARK(BM_DockShow)->Arg(0)->Arg(1);

void BM_SurfaceAlone(benchmark::State& state) {
  const bool mix = state.range(0) == 1;
  SoundApp app(Engine(session::Session{}, cmd::command_specs()), nullptr);
  gui::Context ctx({.record = false, .headless = true});
  double t = 0;
  // The layout the docking area shows once the flags are applied.
  ctx.run(input(t), [&](gui::Context& c) { c.central_panel([&](gui::Ui& ui) { docking::show(app, ui, mix); }); });
  // Taken only after the frame above has run, and held as a const copy, so every later frame draws
  // the same layout whatever happens to app.state.
  const docking::Layout layout = (mix ? app.state.mix_docking : app.state.docking).layout;
  docking::surface::BodyContent<docking::Panel> content(body);
  // The flag is the reverse of the one docking::show takes: area_id gets true for the edit area,
  // false for the mix one.
  const docking::surface::DockArea<docking::Panel> area{docking::area_id(!mix), {}, std::nullopt};
  auto frame = [&] {
    ctx.run(input(t), [&](gui::Context& c) {
      c.central_panel([&](gui::Ui& ui) {
        const docking::surface::DockStyle style = docking::dock_style(ui, false);
        (void)area.show_with_limits(
            ui, layout, style, [](const docking::Panel& p) { return std::string(docking::title(p)); },
            docking::permissions,
            [](const docking::Panel& p) {
              // The surface has its own limits type, so the values are carried over by position:
              // both minimums first, then both maximums.
              const auto l = docking::panel_limits(p);
              return docking::surface::SizeLimits{l.min_width, l.min_height, l.max_width, l.max_height};
            },
            content);
      });
    });
  };
  for (int i = 0; i < 5; ++i) frame();
  for (auto _ : state) frame();
  state.SetLabel(mix ? "mix" : "edit");
}
BENCHMARK(BM_SurfaceAlone)->Arg(0)->Arg(1);

void BM_Renderer500Objects(benchmark::State& state) {
  session::Session s;
  s.outputs.front().format = mixer::ChannelFormat(mixer::ChannelFormat::Kind::Atmos916);
  for (int i = 0; i < 500; ++i) {
    // Ids run from 10 to 509, and the flag inserted below must carry the same number as the track:
    // i = 0 gives track 10 and "object.10".
    const ids::TrackId id{static_cast<std::uint64_t>(10 + i)};
    auto tr = track::Track::make(id, fmt::format("Track {}", i), track::TrackKind::Audio, {}, {});
    // The two different rates keep the pan positions from repeating in step, and sine and cosine
    // hold both coordinates within -1 to 1.
    tr.mixer.surround = mixer::SurroundPan{std::sin(0.1f * i), std::cos(0.13f * i), 0.5f};
    s.tracks.push_back(std::move(tr));
    s.edit.flags.insert(fmt::format("object.{}", id.value));
  }
  SoundApp app(Engine(std::move(s), cmd::command_specs()), nullptr);
  app.renderer_window = true;
  // One peak for each channel of 9.1.6: 9 + 1 + 6 = 16.
  app.meter_snapshot.master.peaks.assign(16, 0.5f);
  gui::Context ctx({.record = false, .headless = true});
  double t = 0;
  auto frame = [&] { ctx.run(input(t), [&](gui::Context& c) { extra_windows::show(app, c); }); };
  for (int i = 0; i < 5; ++i) frame();
  for (auto _ : state) frame();
}
BENCHMARK(BM_Renderer500Objects)->Unit(benchmark::kMillisecond);

std::vector<credits::Contributor> people(int n) {
  const char* pieces[] = {"a", "B", "z", "É", "é", "Σ", "ς", "@", "'", "ß", "Ω", "m", "K", "o", "ü", "Ж"};
  // A fixed seed makes the list identical on every run, so timings can be compared.
  std::mt19937 rng(10000);
  std::vector<credits::Contributor> out;
  for (int i = 0; i < n; ++i) {
    credits::Contributor c;
    // Draws 3 to 10 pieces of mixed case and script. None holds a digit, so the index appended
    // next makes every login unique.
    for (int k = 3 + static_cast<int>(rng() % 8); k > 0; --k) c.login += pieces[rng() % std::size(pieces)];
    c.login += std::to_string(i);
    c.commits = rng() % 500;
    out.push_back(std::move(c));
  }
  return out;
}

void BM_SortContributors(benchmark::State& state) {
  const auto list = people(10000);
  const auto column = static_cast<std::uint8_t>(state.range(0));
  // The list is const, so each pass sorts the same unsorted order rather than an already sorted
  // result.
  for (auto _ : state) benchmark::DoNotOptimize(credits::sorted(list, credits::NameMode::Username, column == 0, column));
  state.SetLabel(column == 0 ? "by name" : "by commits");
}
BENCHMARK(BM_SortContributors)->Arg(0)->Arg(2)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace zadoziv::bench
