// Finding what changed between two frames of draw data the size of a big session's
// (50,000 small rectangles, 2,000 text glyphs, 400 waveform meshes of 60 columns): where
// only a playhead moved, the hashing of every draw command that every frame pays; where
// everything moved by a pixel, the cutting and hashing of every piece too, and the
// narrowing of the changed rectangles over the tens of thousands of pieces that came and
// went.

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

  Frame(float playhead, float shift) {
    const ImVec2 size{1920, 1080};
    shared.SetCircleTessellationMaxError(0.3f);
    // As under the renderer, which draws with a vertex offset: a list of more than 65,536
    // vertices goes on in a new draw command instead of its sixteen-bit indices wrapping.
    shared.InitialFlags = ImDrawListFlags_AllowVtxOffset;
    list._ResetForNewFrame();
    list.PushClipRect({0, 0}, size);
    list.PushTextureID(ImTextureID{});
    list.AddRectFilled({0, 0}, size, IM_COL32(30, 30, 30, 255));
    for (int lane = 0; lane < 500; ++lane)
      for (int c = 0; c < 100; ++c) {
        const float x = shift + 100 + c * 18.0f, y = 40 + lane * 2.0f;
        list.AddRectFilled({x, y}, {x + 16, y + 2}, IM_COL32(60 + c, 90, 140, 255));
      }
    for (int g = 0; g < 2000; ++g) {  // glyphs: textured quads
      const float x = shift + static_cast<float>(g % 200) * 9, y = 1040 + static_cast<float>(g / 200) * 4;
      list.PrimReserve(6, 4);
      list.PrimRectUV({x, y}, {x + 7, y + 12}, {0.1f, 0.2f}, {0.15f, 0.3f}, IM_COL32_WHITE);
    }
    for (int m = 0; m < 400; ++m) {  // waveforms: a strip of quads each
      const float x0 = shift + 100 + static_cast<float>(m % 20) * 90, y0 = 60 + static_cast<float>(m / 20) * 48;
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

// Alternates frames a and b.
void run(benchmark::State& state, const Frame& a, const Frame& b) {
  Tracker t;
  t.update(a.dd, {}, false);
  bool flip = false;
  std::size_t rects = 0;
  for (auto _ : state) {
    rects += t.update(flip ? a.dd : b.dd, {}, false).size();
    flip = !flip;
  }
  state.counters["rectangles"] = benchmark::Counter(static_cast<double>(rects), benchmark::Counter::kAvgIterations);
  state.counters["vertices"] = a.dd.TotalVtxCount;
  state.counters["commands"] = a.list.CmdBuffer.Size;
}

void BM_DamageUpdate(benchmark::State& state) {
  const Frame a(500, 0), b(503, 0);
  run(state, a, b);
}
BENCHMARK(BM_DamageUpdate)->Unit(benchmark::kMicrosecond);

void BM_DamageUpdateScrolled(benchmark::State& state) {
  const Frame a(500, 0), b(501, 1);
  run(state, a, b);
}
BENCHMARK(BM_DamageUpdateScrolled)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace zadoziv::gui::damage
