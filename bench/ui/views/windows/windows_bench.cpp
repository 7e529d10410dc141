// The tool windows over a session of 500 tracks of 200 clips: one headless frame with the
// thirteen windows of this family open (the MIDI Event List and Keyboard bodies are not
// this family's), and the Workspace browser reading and sorting a folder of 50,000
// entries (tools: `find -maxdepth 1 | sort -f` on the same folder, timed beside it by
// hand, whole process against the listing alone).

#include <benchmark/benchmark.h>

#include <fmt/format.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>

#include "big_session.hpp"
#include "commands/table.hpp"
#include "gui/app.hpp"
#include "ui/app.hpp"
#include "ui/ui_state.hpp"
#include "ui/views/menus/model.hpp"
#include "ui/views/windows/tool_rules.hpp"
#include "ui/views/windows/tool_windows.hpp"

namespace zadoziv {
namespace {

struct Drawn : gui::App {
  SoundApp* app = nullptr;
  void ui(gui::Context& c) override {
    c.central_panel([](gui::Ui&) {});
    windows::show(*app, c);
  }
};

void BM_FrameWithThirteenWindowsOpen(benchmark::State& state) {
  Seams seams;
  seams.run_ui_command = menus::run_ui_command;
  auto app = std::make_unique<SoundApp>(Engine(bench::big_session(500), cmd::command_specs()), nullptr,
                                        devices::Systems{}, std::move(seams));
  auto s = app->engine.snapshot();
  app->engine.session_mut().edit.selected_clips = {s->tracks.front()->playlists.front().clips.front().id};
  for (const auto& row : windows::kWindowRows)
    if (row.title != "MIDI Event List" && row.title != "MIDI Keyboard") app->state.*row.flag = true;
  gui::Headless h([&](gui::Context&) {
    auto d = std::make_unique<Drawn>();
    d->app = app.get();
    return d;
  }, gui::Vec2{1600, 1000});
  h.step();
  h.step();
  for (auto _ : state) benchmark::DoNotOptimize(h.step());
}
BENCHMARK(BM_FrameWithThirteenWindowsOpen)->Unit(benchmark::kMillisecond);

const std::string& big_folder() {
  static const std::string dir = [] {
    const auto d = std::filesystem::temp_directory_path() / "zadoziv-bench-browser";
    if (!std::filesystem::exists(d / "done")) {
      std::filesystem::create_directories(d);
      for (int i = 0; i < 50000; ++i) std::ofstream(d / fmt::format("{}Take {:05}.wav", "aAbBcCdD"[i % 8], (i * 7919) % 50000));
      std::ofstream(d / "done");
    }
    return d.string();
  }();
  return dir;
}

// Every frame without the cache: read, keep, sort.
void BM_BrowserListing50000(benchmark::State& state) {
  const auto& dir = big_folder();
  for (auto _ : state) benchmark::DoNotOptimize(windows::list_folder(dir));
}
BENCHMARK(BM_BrowserListing50000)->Unit(benchmark::kMillisecond);

// Every frame while the folder stays the same: one stat.
void BM_BrowserListingKept(benchmark::State& state) {
  const auto& dir = big_folder();
  windows::BrowserCache cache;
  for (auto _ : state) benchmark::DoNotOptimize(windows::listing(cache, dir).size());
}
BENCHMARK(BM_BrowserListingKept)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace zadoziv
