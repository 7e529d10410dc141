// The menu model and a drawn frame with a menu and a dialog open, over a session of 500
// tracks of 200 clips: the whole tree with its aliases and every item's command, state
// and label (what one drawing of the bar asks at most), and one headless frame of the
// bar with the Edit menu open and the New Tracks dialog on top.

#include <benchmark/benchmark.h>

#include <nlohmann/json.hpp>

#include "big_session.hpp"
#include "commands/table.hpp"
#include "gui/app.hpp"
#include "ui/app.hpp"
#include "ui/views/dialogs/dialogs.hpp"
#include "ui/views/menus/bar.hpp"

namespace zadoziv {
namespace {

std::unique_ptr<SoundApp> big_app() {
  Seams seams;
  seams.run_ui_command = menus::run_ui_command;
  return std::make_unique<SoundApp>(Engine(bench::big_session(500), cmd::command_specs()), nullptr,
                                    devices::Systems{}, std::move(seams));
}

void visit(SoundApp& app, const menus::MenuNode& node, const std::vector<catalog::Alias>& aliases, std::size_t& n) {
  if (!node.children.empty()) {
    for (const auto& c : node.children) visit(app, c, aliases, n);
    return;
  }
  const auto command = menus::command_for_path(node.path, aliases, app.engine.table());
  const auto id = command ? std::optional<std::string_view>(*command) : std::nullopt;
  n += menus::item_state(app, node.path, id).enabled;
  n += menus::live_label(app, id).has_value();
}

void BM_TreeAliasesAndEveryItemState(benchmark::State& state) {
  auto app = big_app();
  for (auto _ : state) {
    const auto aliases = menus::ui_aliases();
    const auto tree = menus::tree();
    std::size_t n = 0;
    for (const auto& top : tree) visit(*app, top, aliases, n);
    benchmark::DoNotOptimize(n);
  }
}
BENCHMARK(BM_TreeAliasesAndEveryItemState)->Unit(benchmark::kMicrosecond);

struct Drawn : gui::App {
  SoundApp* app = nullptr;
  void ui(gui::Context& c) override {
    menus::menu_bar(*app, c, false);
    c.central_panel([](gui::Ui&) {});
    dialogs::show(*app, c, false);
  }
};

void BM_FrameWithTheEditMenuAndADialogOpen(benchmark::State& state) {
  auto app = big_app();
  gui::Headless h([&](gui::Context&) {
    auto d = std::make_unique<Drawn>();
    d->app = app.get();
    return d;
  }, gui::Vec2{1600, 1000});
  app->dialogs.open = dialogs::NewTracks{};
  h.step();
  h.step({gui::event::PointerMoved{{100, 12}}});
  h.step({gui::event::PointerButtonEvent{{100, 12}, gui::PointerButton::Primary, true, {}}});
  h.step({gui::event::PointerButtonEvent{{100, 12}, gui::PointerButton::Primary, false, {}}});
  for (auto _ : state) {
    if (!app->dialogs.open) app->dialogs.open = dialogs::NewTracks{};
    benchmark::DoNotOptimize(h.step());
  }
}
BENCHMARK(BM_FrameWithTheEditMenuAndADialogOpen)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace zadoziv
