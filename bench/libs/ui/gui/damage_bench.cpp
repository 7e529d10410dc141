// Finding what changed between two frames of draw data the size of a big session's
// (50,000 small rectangles, 2,000 text glyphs, 400 waveform meshes of 60 columns) where
// only a playhead moved: the hashing of every piece that every frame pays.

#include <benchmark/benchmark.h>
#include <imgui.h>
#include <imgui_internal.h>

#include <cmath>

#include "gui/damage.hpp"

namespace zadoziv::gui::damage {
namespace {

struct Frame {
  ImDrawListSharedData shared;
  ImDrawList list{&shared};
  ImDrawList* lists[1] = {&list};
  ImDrawData dd;

  explicit Frame(float playhead) {
    const ImVec2 size{1920, 1080};
    shared.SetCircleTessellationMaxError(0.3f);
    list._ResetForNewFrame();
    list.PushClipRect({0, 0}, size);
    list.PushTextureID(ImTextureID{});
    list.AddRectFilled({0, 0}, size, IM_COL32(30, 30, 30, 255));
    for (int lane = 0; lane < 500; ++lane)
      for (int c = 0; c < 100; ++c) {
        const float x = 100 + c * 18.0f, y = 40 + lane * 2.0f;
        list.AddRectFilled({x, y}, {x + 16, y + 2}, IM_COL32(60 + c, 90, 140, 255));
      }
    for (int g = 0; g < 2000; ++g) {  // glyphs: textured quads
      const float x = static_cast<float>(g % 200) * 9, y = 1040 + static_cast<float>(g / 200) * 4;
      list.PrimReserve(6, 4);
      list.PrimRectUV({x, y}, {x + 7, y + 12}, {0.1f, 0.2f}, {0.15f, 0.3f}, IM_COL32_WHITE);
    }
    for (int m = 0; m < 400; ++m) {  // waveforms: a strip of quads each
      const float x0 = 100 + static_cast<float>(m % 20) * 90, y0 = 60 + static_cast<float>(m / 20) * 48;
      list.PrimReserve(60 * 6, 60 * 4);
      for (int col = 0; col < 60; ++col) {
        const float h = 10 + 8 * std::sin(static_cast<float>(col + m));
        list.PrimRect({x0 + col, y0 + 20 - h}, {x0 + col + 1, y0 + 20 + h}, IM_COL32(200, 220, 255, 255));
      }
    }
    list.AddLine({playhead, 0}, {playhead, size.y}, IM_COL32(255, 255, 255, 255), 1);
    dd.Valid = true;
    dd.CmdLists = lists;
    dd.CmdListsCount = 1;
    dd.DisplaySize = size;
    dd.FramebufferScale = {1, 1};
    dd.TotalVtxCount = list.VtxBuffer.Size;
    dd.TotalIdxCount = list.IdxBuffer.Size;
  }
};

void BM_DamageUpdate(benchmark::State& state) {
  Frame a(500), b(503);
  Tracker t;
  t.update(a.dd, {}, false);
  bool flip = false;
  std::size_t rects = 0;
  for (auto _ : state) {
    rects += t.update(flip ? a.dd : b.dd, {}, false).size();
    flip = !flip;
  }
  benchmark::DoNotOptimize(rects);
  state.counters["vertices"] = a.dd.TotalVtxCount;
}
BENCHMARK(BM_DamageUpdate)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace zadoziv::gui::damage
