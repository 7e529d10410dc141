// A headless frame of a dock area (layout checks, splits, tab strips, bodies, handles,
// floating windows, drop targets) against a frame that draws the same tab groups at the
// same places with the toolkit's own tab bars and tab items, on the six-panel Edit
// arrangement and on a layout of 200 panels (50 groups of four).

#include <benchmark/benchmark.h>
#include <imgui.h>

#include <string>
#include <vector>

#include "gui/app.hpp"
#include "surface/dock_area.hpp"

namespace zadoziv::docking::bench {
namespace {

using P = std::string;
using L = model::Layout<P>;
using N = model::Node<P>;

// Four docked groups of one panel each, with "memory" and "history" floating, make the six panels.
// Each docked split fixes the size of one side, so "canvas" takes what the others leave.
L edit_arrangement() {
  L l;
  N right = N::split(model::SplitAxis::Horizontal, model::SplitSize::fixed_second(230), N::tabs({"canvas"}),
                     N::tabs({"clips"}));
  N top =
      N::split(model::SplitAxis::Horizontal, model::SplitSize::fixed_first(168), N::tabs({"tracks"}), std::move(right));
  l.root = N::split(model::SplitAxis::Vertical, model::SplitSize::fixed_second(346), std::move(top), N::tabs({"midi"}));
  // A floating rect holds x, y, width and height, as toolkit_frames reads it: this one spans x 160
  // to 640, and the next starts at 680, so the two do not overlap.
  l.floating.push_back({{"memory"}, 0, {160, 120, 480, 280}});
  l.floating.push_back({{"history"}, 0, {680, 120, 260, 300}});
  return l;
}

// Builds a tree of count groups by halving, turning the split axis at each level: 50 gives 25 and
// 25, and each 25 gives 12 and 13. The count must be at least 1, since 0 would halve to 0 without
// end.
N groups(int& next, int count, bool horizontal) {
  if (count == 1) {
    std::vector<P> panels;
    for (int i = 0; i < 4; ++i) panels.push_back("Panel " + std::to_string(next++));
    return N::tabs(std::move(panels), 1);
  }
  const int half = count / 2;
  // Both calls advance next, and C++ leaves the order of evaluating arguments open, so separate
  // statements keep the panel numbers in tree order.
  N a = groups(next, half, !horizontal);
  N b = groups(next, count - half, !horizontal);
  return N::split(horizontal ? model::SplitAxis::Horizontal : model::SplitAxis::Vertical, model::SplitSize::ratio(0.5f),
                  std::move(a), std::move(b));
}

// Fifty groups of four give "Panel 0" to "Panel 199", all different and none floating.
L many_panels() {
  L l;
  int next = 0;
  l.root = groups(next, 50, true);
  return l;
}

std::string title(const P& p) { return p; }
// Only the Edit arrangement has a "canvas", so every panel of the large layout gets the default
// permissions.
model::Permissions permissions(const P& p) {
  return p == "canvas" ? model::Permissions{false, false, false, false} : model::Permissions{};
}
surface::SizeLimits limits(const P&) { return {}; }

// Where the dock area put each group (docked and floating), for the toolkit's frame.
struct Group {
  gui::Rect rect;
  std::vector<std::string> titles;
  std::size_t active = 0;
  bool floating = false;
};

struct Scene {
  L layout;
  gui::Vec2 screen;
};

// The area outlives the single frames, so what it keeps between them carries over. Returned
// actions are only counted and never applied, so each frame shows the same layout.
void dock_frames(benchmark::State& state, const Scene& scene) {
  gui::Context ctx(gui::ContextOptions{.headless = true});
  surface::DockArea<P> area{gui::Id::make("bench-dock"), {}, std::nullopt};
  surface::BodyContent<P> content([](gui::Ui&, const P&) {});
  double t = 0;
  std::size_t actions = 0;
  auto frame = [&] {
    gui::RawInput in;
    in.time = t += 1.0 / 60;
    in.screen_rect = {{0, 0}, scene.screen};
    ctx.run(std::move(in), [&](gui::Context& c) {
      c.central_panel([&](gui::Ui& ui) {
        const auto style = surface::DockStyle::from_ui(ui);
        actions += area.show_with_limits(ui, scene.layout, style, title, permissions, limits, content).actions.size();
      });
    });
  };
  // Two frames run before the timed loop, which keeps the first-frame setup out of the figure.
  frame();
  frame();
  for (auto _ : state) frame();
  benchmark::DoNotOptimize(actions);
  state.counters["panels"] = static_cast<double>(scene.layout.panels().size());
}

// The groups' rectangles as the dock area lays them out (the limits do not bind here).
void collect(const N& n, gui::Rect r, std::vector<Group>& out) {
  // The first child is visited before the second, so groups are appended in tree order.
  if (const auto* t = n.as_tabs()) {
    out.push_back({r, t->panels, t->active, false});
    return;
  }
  const auto& s = *n.as_split();
  const auto l = layout::geometry::split_rect(r, s.axis, s.size, 4, 0);
  collect(*s.first, l->first, out);
  collect(*s.second, l->second, out);
}

// One facade frame first measures the central panel, so that collect divides the room the dock
// area would get. The timed frames then use direct toolkit calls in that same context.
void toolkit_frames(benchmark::State& state, const Scene& scene) {
  gui::Context owner(gui::ContextOptions{.headless = true});
  gui::Rect area;
  owner.run(gui::RawInput{.screen_rect = {{0, 0}, scene.screen}},
            [&](gui::Context& c) { c.central_panel([&](gui::Ui& ui) { area = ui.available_rect(); }); });
  std::vector<Group> all;
  collect(*scene.layout.root, area, all);
  for (const auto& f : scene.layout.floating)
    all.push_back({gui::Rect::from_min_size({f.rect[0], f.rect[1]}, {f.rect[2], f.rect[3]}), f.panels, f.active, true});
  ImGui::SetCurrentContext(static_cast<ImGuiContext*>(owner.toolkit_context()));
  ImFont* font = ImGui::GetIO().FontDefault;
  int selected = 0;
  for (auto _ : state) {
    ImGuiIO& io = ImGui::GetIO();
    io.DisplaySize = ImVec2(scene.screen.x, scene.screen.y);
    io.DeltaTime = 1.0f / 60;
    ImGui::NewFrame();
    ImGui::PushFont(font);
    ImGui::SetNextWindowPos(ImVec2(0, 0));
    ImGui::SetNextWindowSize(ImVec2(scene.screen.x, scene.screen.y));
    // The host window covers the screen, so it must not come to the front on focus, or it would
    // hide the floating groups.
    ImGui::Begin("##docked", nullptr, ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoBringToFrontOnFocus);
    // Restarts at 0 each frame, so a group has the same ID in every frame and the toolkit finds
    // its tab bar state again.
    int n = 0;
    auto draw_group = [&](const Group& g) {
      // Every group uses the names "##tabs" and "##body"; the pushed number keeps them apart.
      ImGui::PushID(n++);
      if (ImGui::BeginTabBar("##tabs", ImGuiTabBarFlags_FittingPolicyResizeDown)) {
        for (std::size_t i = 0; i < g.titles.size(); ++i) {
          // Returns true only for the selected tab, so a group draws one body however many tabs it
          // has.
          if (ImGui::BeginTabItem(g.titles[i].c_str(), nullptr, i == g.active ? ImGuiTabItemFlags_SetSelected : 0)) {
            ImGui::BeginChild("##body", ImVec2(0, 0));
            ++selected;
            ImGui::EndChild();
            ImGui::EndTabItem();
          }
        }
        ImGui::EndTabBar();
      }
      ImGui::PopID();
    };
    for (const Group& g : all) {
      if (g.floating) continue;
      ImGui::SetCursorScreenPos(ImVec2(g.rect.min.x, g.rect.min.y));
      // draw_group has not advanced n yet, so the first group's child takes 1 and the next takes
      // 2. EndChild must follow whatever BeginChild returns.
      ImGui::BeginChild(ImGui::GetID(reinterpret_cast<void*>(static_cast<std::intptr_t>(n + 1))),
                        ImVec2(g.rect.width(), g.rect.height()), true);
      draw_group(g);
      ImGui::EndChild();
    }
    ImGui::End();
    // Floating groups are top-level windows, so they wait for a second pass after the host window
    // has ended.
    for (const Group& g : all) {
      if (!g.floating) continue;
      ImGui::SetNextWindowPos(ImVec2(g.rect.min.x, g.rect.min.y));
      ImGui::SetNextWindowSize(ImVec2(g.rect.width(), g.rect.height()));
      ImGui::PushID(n);
      // The first panel's title names the window, so a floating group needs at least one panel and
      // a first title no other window uses.
      ImGui::Begin(g.titles.front().c_str(), nullptr, ImGuiWindowFlags_NoTitleBar);
      draw_group(g);
      ImGui::End();
      // The ID stack belongs to the window that was current at PushID, so the pop has to come
      // after End.
      ImGui::PopID();
    }
    ImGui::PopFont();
    ImGui::Render();
  }
  benchmark::DoNotOptimize(selected);
}

const Scene kEdit{edit_arrangement(), {1280, 800}};
const Scene kMany{many_panels(), {1920, 1080}};

void BM_DockArea_Edit6(benchmark::State& s) { dock_frames(s, kEdit); }
void BM_ToolkitTabs_Edit6(benchmark::State& s) { toolkit_frames(s, kEdit); }
void BM_DockArea_200(benchmark::State& s) { dock_frames(s, kMany); }
void BM_ToolkitTabs_200(benchmark::State& s) { toolkit_frames(s, kMany); }
BENCHMARK(BM_DockArea_Edit6)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ToolkitTabs_Edit6)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_DockArea_200)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ToolkitTabs_200)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace zadoziv::docking::bench
