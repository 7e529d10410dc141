// A frame of 1000 buttons through the facade against the same 1000 buttons made with
// direct toolkit calls, both headless (layout and draw lists, no rendering); and a frame
// of floating windows, each placed and sized inside the window room before it is drawn.

#include <benchmark/benchmark.h>
#include <imgui.h>

#include <string>
#include <vector>

#include "gui/app.hpp"

namespace zadoziv::gui::bench {
namespace {

constexpr int kButtons = 1000;

const std::vector<std::string>& labels() {
  static const std::vector<std::string> l = [] {
    std::vector<std::string> v;
    for (int i = 0; i < kButtons; ++i) v.push_back("Track " + std::to_string(i));
    return v;
  }();
  return l;
}

void BM_FacadeButtons(benchmark::State& state) {
  Context ctx(ContextOptions{.headless = true});
  double t = 0;
  int clicked = 0;
  auto frame = [&] {
    RawInput in;
    in.time = t += 1.0 / 60;
    in.screen_rect = {{0, 0}, {1920, 1080}};
    ctx.run(std::move(in), [&](Context& c) {
      c.central_panel([&](Ui& ui) {
        for (const auto& l : labels()) clicked += ui.button(l).clicked;
      });
    });
  };
  frame();
  for (auto _ : state) frame();
  benchmark::DoNotOptimize(clicked);
  state.SetItemsProcessed(state.iterations() * kButtons);
}
BENCHMARK(BM_FacadeButtons)->Unit(benchmark::kMicrosecond);

void BM_FloatingWindows(benchmark::State& state) {
  const int windows = static_cast<int>(state.range(0));
  Context ctx(ContextOptions{.headless = true});
  double t = 0;
  int clicked = 0;
  auto frame = [&] {
    RawInput in;
    in.time = t += 1.0 / 60;
    in.screen_rect = {{0, 0}, {1920, 1080}};
    ctx.run(std::move(in), [&](Context& c) {
      c.side_panel(Side::Top, Id::make("bar"), 24, [](Ui&) {});
      for (int i = 0; i < windows; ++i) {
        const std::string& title = labels()[static_cast<std::size_t>(i)];
        const auto body = [&](Ui& ui) { clicked += ui.button("Apply").clicked; };
        // Half resizable with a first size, half fitted to their contents.
        if (i % 2) c.window(title, nullptr, Vec2{260, 160}, body);
        else c.fitted_window(title, nullptr, Vec2{100.0f + 10.0f * i, 100}, body);
      }
    });
  };
  frame();
  frame();
  for (auto _ : state) frame();
  benchmark::DoNotOptimize(clicked);
  state.SetItemsProcessed(state.iterations() * windows);
}
BENCHMARK(BM_FloatingWindows)->Arg(16)->Unit(benchmark::kMicrosecond);

void BM_DirectButtons(benchmark::State& state) {
  // The same context and fonts as the facade's, driven by direct calls.
  Context owner(ContextOptions{.headless = true});
  owner.run(RawInput{}, [](Context&) {});
  ImGui::SetCurrentContext(static_cast<ImGuiContext*>(owner.toolkit_context()));
  int clicked = 0;
  for (auto _ : state) {
    ImGuiIO& io = ImGui::GetIO();
    io.DisplaySize = ImVec2(1920, 1080);
    io.DeltaTime = 1.0f / 60;
    ImGui::NewFrame();
    ImGui::SetNextWindowPos(ImVec2(0, 0));
    ImGui::SetNextWindowSize(ImVec2(1920, 1080));
    ImGui::Begin("##direct", nullptr, ImGuiWindowFlags_NoDecoration);
    for (const auto& l : labels()) {
      ImGui::PushID(l.c_str());
      clicked += ImGui::Button(l.c_str());
      ImGui::PopID();
    }
    ImGui::End();
    ImGui::Render();
  }
  benchmark::DoNotOptimize(clicked);
  state.SetItemsProcessed(state.iterations() * kButtons);
}
BENCHMARK(BM_DirectButtons)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace zadoziv::gui::bench
