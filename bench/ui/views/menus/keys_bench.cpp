// The keyboard and the command palette: ranking 100,000 synthetic entries for queries of
// 1 to 8 characters; the entries of the real tables built and ranked for each keystroke of
// a typed query; and headless frames of the keys' handler and the palette over a session
// of 500 tracks of 200 clips, all tracks selected: a frame with a Tab-to-clip press, and a
// frame with the palette open on a query.

#include <benchmark/benchmark.h>

#include <nlohmann/json.hpp>

#include "big_session.hpp"
#include "commands/table.hpp"
#include "gui/app.hpp"
#include "gui/context.hpp"
#include "palette_lines.hpp"
#include "ui/app.hpp"
#include "ui/views/menus/model.hpp"
#include "ui/views/menus/palette.hpp"
#include "ui/views/menus/shortcuts.hpp"
#include "ui/window.hpp"

namespace zadoziv {
namespace {

std::vector<palette::Entry> synthetic() {
  std::vector<palette::Entry> out;
  for (const std::string& line : bench::palette_lines(100000)) out.push_back({"", line, "", ""});
  return out;
}

void BM_RankSyntheticEntries(benchmark::State& state) {
  static const std::vector<palette::Entry> entries = synthetic();
  const std::string query = std::string(bench::kPaletteQuery).substr(0, static_cast<std::size_t>(state.range(0)));
  std::size_t n = 0;
  for (auto _ : state) n = palette::rank(query, entries).size();
  state.counters["shown"] = static_cast<double>(n);
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(entries.size()));
}
BENCHMARK(BM_RankSyntheticEntries)->DenseRange(1, 8)->Unit(benchmark::kMillisecond);

// What one keystroke costs in the palette: the entries of both tables and their ranking.
void BM_RealTablesPerKeystroke(benchmark::State& state) {
  const Engine engine(session::Session::make("Keys", 48000), cmd::command_specs());
  constexpr std::string_view kTyped = "transport";
  std::size_t typed = 0, n = 0;
  for (auto _ : state) {
    const auto entries = palette::entries(engine.table());
    typed = typed % kTyped.size() + 1;
    n += palette::rank(kTyped.substr(0, typed), entries).size();
  }
  benchmark::DoNotOptimize(n);
}
BENCHMARK(BM_RealTablesPerKeystroke)->Unit(benchmark::kMicrosecond);

// 500 tracks of 200 clips, every track selected, the edit selection at the start.
std::unique_ptr<SoundApp> big_app() {
  session::Session s = bench::big_session(500);
  s.edit.selected_tracks.clear();
  for (const auto& t : s.tracks) s.edit.selected_tracks.push_back(t->id);
  s.edit.selection.start = s.edit.selection.end = 0;
  Seams seams;
  seams.run_ui_command = menus::run_ui_command;
  return std::make_unique<SoundApp>(Engine(std::move(s), cmd::command_specs()), nullptr, devices::Systems{},
                                    std::move(seams));
}

struct Keys : gui::App {
  SoundApp* app = nullptr;
  void ui(gui::Context& c) override {
    Frame f;
    f.gui = &c;
    f.wants_text = c.wants_keyboard_input();
    ui::View view(*app, f);
    shortcuts::handle(view);
    c.central_panel([](gui::Ui&) {});
    palette::show(view);
  }
};

std::unique_ptr<gui::Headless> headless(SoundApp& app) {
  return std::make_unique<gui::Headless>(
      [&](gui::Context&) {
        auto k = std::make_unique<Keys>();
        k->app = &app;
        return k;
      },
      gui::Vec2{1600, 1000});
}

gui::Event key(gui::Key k, bool pressed) { return gui::event::KeyEvent{k, pressed, false, {}}; }

// The apostrophe goes to the next clip edge on the selected tracks (L to the one before):
// the edges of 100,000 clips gathered and searched, and the transport moved.
void BM_FrameWithTabToClip(benchmark::State& state) {
  auto app = big_app();
  auto h = headless(*app);
  h->step();
  bool back = false;
  for (auto _ : state) {
    const gui::Key k = back ? gui::Key::L : gui::Key::Quote;
    benchmark::DoNotOptimize(h->step({key(k, true), key(k, false)}));
    back = !back;
  }
  state.counters["position"] = static_cast<double>(app->engine.session().edit.selection.start);
}
BENCHMARK(BM_FrameWithTabToClip)->Unit(benchmark::kMicrosecond);

// The palette open on "mute", its rows ranked and drawn in every frame.
void BM_FrameWithThePaletteOpen(benchmark::State& state) {
  auto app = big_app();
  auto h = headless(*app);
  app->state.show_search = true;
  h->step();
  h->step({gui::event::Text{"mute"}});
  for (auto _ : state) benchmark::DoNotOptimize(h->step());
  state.counters["open"] = app->state.show_search ? 1 : 0;
}
BENCHMARK(BM_FrameWithThePaletteOpen)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace zadoziv
