// A frame of 1000 buttons through the facade against the same 1000 buttons made with
// direct toolkit calls, both headless (layout and draw lists, no rendering).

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
