// Damage tracking over draw data made by hand: what a change marks for repainting, the
// scissor a repaint's clip rectangle gives, and which triangles a repaint draws. The
// window test PartialRepaintGivesTheFullPicture checks the pictures themselves.

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <utility>

#include "gui/damage.hpp"

namespace zadoziv::gui::damage {
namespace {

// One frame of draw data: a list drawn by `fn` on a screen of that size.
struct Frame {
  ImDrawListSharedData shared;
  ImDrawList list{&shared};
  ImDrawList* lists[1] = {&list};
  ImDrawData dd;
  Frame(ImVec2 size, const std::function<void(ImDrawList&)>& fn) {
    shared.SetCircleTessellationMaxError(0.3f);
    list._ResetForNewFrame();
    list.PushClipRect({0, 0}, size);
    fn(list);
    dd.Valid = true;
    dd.CmdLists = lists;
    dd.CmdListsCount = 1;
    dd.DisplaySize = size;
    dd.FramebufferScale = {1, 1};
    dd.TotalVtxCount = list.VtxBuffer.Size;
    dd.TotalIdxCount = list.IdxBuffer.Size;
  }
};

std::vector<PixelRect> whole(int w, int h) { return {PixelRect{0, 0, w, h}}; }

bool covers(const std::vector<PixelRect>& rects, int x, int y) {
  for (const PixelRect& r : rects)
    if (x >= r.x0 && x < r.x1 && y >= r.y0 && y < r.y1) return true;
  return false;
}

long long area(const std::vector<PixelRect>& rects) {
  long long a = 0;
  for (const PixelRect& r : rects) a += r.area();
  return a;
}

void background(ImDrawList& l) {
  l.AddRectFilled({0, 0}, {640, 480}, IM_COL32(30, 30, 30, 255));
  l.AddRectFilled({100, 100}, {300, 200}, IM_COL32(60, 90, 140, 160), 6);
}

TEST(Damage, ChangesMarkOnlyTheirTiles) {
  const ImVec2 screen{640, 480};
  struct Case {
    const char* what;
    std::function<void(ImDrawList&)> before, after;
    std::vector<std::pair<int, int>> must_cover;  // pixels that must be repainted
    long long most;                               // at most this many pixels repainted
  };
  const auto line_at = [&](float x) {
    return [=](ImDrawList& l) {
      background(l);
      l.AddLine({x, 20}, {x, 460}, IM_COL32(230, 40, 40, 255), 1.5f);
    };
  };
  const auto box = [&](ImU32 col) {
    return [=](ImDrawList& l) {
      background(l);
      l.AddRectFilled({400, 300}, {420, 310}, col);
    };
  };
  const auto order = [&](bool swapped) {
    return [=](ImDrawList& l) {
      background(l);
      const auto a = [&] { l.AddRectFilled({500, 50}, {560, 90}, IM_COL32(200, 0, 0, 128)); };
      const auto b = [&] { l.AddRectFilled({540, 70}, {600, 110}, IM_COL32(0, 0, 200, 128)); };
      if (swapped) b(), a();
      else a(), b();
    };
  };
  const auto line_over = [&](bool swapped, float x) {
    return [=](ImDrawList& l) {
      order(swapped)(l);
      l.AddLine({x, 20}, {x, 460}, IM_COL32(230, 40, 40, 255), 1.5f);
    };
  };
  const auto clipped = [&](float right) {
    return [=](ImDrawList& l) {
      background(l);
      l.PushClipRect({200, 400}, {right, 440});
      l.AddRectFilled({150, 390}, {500, 450}, IM_COL32(90, 160, 90, 255));
      l.PopClipRect();
    };
  };
  const std::vector<Case> cases = {
      {"nothing changed", line_at(150), line_at(150), {}, 0},
      // Narrowed to the line's old and new bounds, not the tiles they cross.
      {"a line moved", line_at(150), line_at(190), {{150, 30}, {190, 450}, {150, 150}}, 2LL * 8 * 464},
      {"a line moved over two shapes that swapped", line_over(false, 530), line_over(true, 535), {{530, 200}, {550, 80}, {541, 85}},
       2LL * 32 * 480},
      {"a colour changed", box(IM_COL32(1, 2, 3, 255)), box(IM_COL32(1, 2, 4, 255)), {{410, 305}}, 48LL * 32},
      {"two shapes swapped their order", order(false), order(true), {{550, 80}}, 7LL * 5 * 256},
      {"a clip rectangle grew", clipped(300), clipped(340), {{320, 420}}, 10LL * 3 * 256},
  };
  for (const Case& c : cases) {
    Tracker t;
    Frame first(screen, c.before);
    const auto all = t.update(first.dd, nullptr, false);
    ASSERT_EQ(all.size(), 1u) << c.what;
    EXPECT_EQ(all[0], (PixelRect{0, 0, 640, 480})) << c.what;
    Frame second(screen, c.after);
    const auto rects = t.update(second.dd, nullptr, false);
    for (const auto& [x, y] : c.must_cover) EXPECT_TRUE(covers(rects, x, y)) << c.what << " at " << x << "," << y;
    EXPECT_LE(area(rects), c.most) << c.what;
    for (std::size_t i = 0; i < rects.size(); ++i)
      for (std::size_t j = i + 1; j < rects.size(); ++j)
        EXPECT_TRUE(rects[i].intersect(rects[j]).empty()) << c.what << ": rectangles overlap";
  }
}

// A line that moves under opaque rectangles drawn after it (filled at the white texel,
// full alpha, on whole pixels or off them) repaints nothing they cover; drawn before it,
// translucent, at another texel, or leaving a gap, they hide nothing there.
TEST(Damage, OpaqueRectanglesDrawnLaterHideWhatMovesBeneath) {
  const ImVec2 screen{640, 480};
  enum class Cover { After, Before, Translucent, OtherTexel, Bands, BandsWithGap, OffPixels };
  const auto frame = [](Cover cover, float x) {
    return [=](ImDrawList& l) {
      const ImVec2 white = l._Data->TexUvWhitePixel;
      const auto rect = [&](ImVec2 a, ImVec2 b, ImU32 col, ImVec2 uv) {
        l.PrimReserve(6, 4);
        l.PrimRectUV(a, b, uv, uv, col);
      };
      const ImU32 grey = IM_COL32(40, 40, 40, 255);
      if (cover == Cover::Before) rect({0, 0}, {640, 480}, grey, white);
      l.AddLine({x, 0}, {x, 480}, IM_COL32(230, 40, 40, 255), 2);
      switch (cover) {
        case Cover::After: rect({0, 0}, {640, 480}, grey, white); break;
        case Cover::Before: break;
        case Cover::Translucent: rect({0, 0}, {640, 480}, IM_COL32(40, 40, 40, 254), white); break;
        case Cover::OtherTexel: rect({0, 0}, {640, 480}, grey, {white.x + 0.25f, white.y}); break;
        case Cover::Bands:  // bands of 100 rows, edge to edge
          for (int k = 0; k < 5; ++k) rect({0, 100.0f * k}, {640, 100.0f * (k + 1)}, grey, white);
          break;
        case Cover::BandsWithGap:  // the band at row 250 stops a pixel short of the next
          for (int k = 0; k < 5; ++k) rect({0, 100.0f * k}, {640, 100.0f * (k + 1) - (k == 2 ? 1.0f : 0.0f)}, grey, white);
          break;
        case Cover::OffPixels: rect({-0.4f, -0.4f}, {640.3f, 480.3f}, grey, white); break;
      }
    };
  };
  struct Case {
    const char* what;
    Cover cover;
    long long most;  // pixels repainted at most
    bool repainted_at_gap;
  };
  const Case cases[] = {
      {"covered after", Cover::After, 0, false},
      {"covered off whole pixels", Cover::OffPixels, 0, false},
      {"covered by bands", Cover::Bands, 0, false},
      {"a band a pixel short", Cover::BandsWithGap, 16LL * 48, true},
      {"rectangle drawn before", Cover::Before, 640LL * 480, true},
      {"translucent rectangle", Cover::Translucent, 640LL * 480, true},
      {"rectangle at another texel", Cover::OtherTexel, 640LL * 480, true},
  };
  for (const Case& c : cases) {
    Frame first(screen, frame(c.cover, 200.5f));
    ImDrawListSharedData& shared = first.shared;
    const Tracker::Solid solid{ImTextureID{}, shared.TexUvWhitePixel};
    Tracker t;
    t.update(first.dd, nullptr, false, &solid);
    Frame second(screen, frame(c.cover, 230.5f));
    const auto rects = t.update(second.dd, nullptr, false, &solid);
    EXPECT_LE(area(rects), c.most) << c.what;
    EXPECT_EQ(covers(rects, 200, 299), c.repainted_at_gap) << c.what;
    if (c.cover == Cover::Before) {
      EXPECT_TRUE(covers(rects, 230, 10) && covers(rects, 200, 470)) << c.what;
    }
  }
}

// Any change to what a large command draws is found, however deep in its buffers: a strip
// of 700 columns sharing their vertices (one piece of 1,400 vertices and 4,194 indices, as
// a waveform is drawn) and a thousand small rectangles after it, in one command. A shape
// that only moved within the buffers is not repainted.
TEST(Damage, EveryChangeInALargeCommandIsFound) {
  const ImVec2 screen{640, 480};
  constexpr int kColumns = 700, kRects = 1000;
  // Alters the drawn buffers; v0 and i0 are the strip's first vertex and index.
  using Change = std::function<void(ImDrawList&, int v0, int i0)>;
  const auto scene = [](bool shape_before, Change change) {
    return [=](ImDrawList& l) {
      background(l);
      if (shape_before) l.AddRectFilled({600, 20}, {606, 26}, IM_COL32(250, 250, 0, 255));
      const int v0 = l.VtxBuffer.Size, i0 = l.IdxBuffer.Size;
      const unsigned base = l._VtxCurrentIdx;
      l.PrimReserve(6 * (kColumns - 1), 2 * kColumns);
      for (int c = 0; c < kColumns; ++c) {
        const float x = 30 + 0.8f * static_cast<float>(c);
        l.PrimWriteVtx({x, 200 - static_cast<float>(c % 13)}, {0.25f, 0.5f}, IM_COL32(200, 180, 90, 255));
        l.PrimWriteVtx({x, 300}, {0.25f, 0.75f}, IM_COL32(90, 180, 200, 255));
      }
      for (int c = 0; c + 1 < kColumns; ++c)
        for (const int k : {0, 1, 2, 1, 3, 2}) l.PrimWriteIdx(static_cast<ImDrawIdx>(base + 2 * c + k));
      for (int i = 0; i < kRects; ++i) {
        const float x = 20 + 12 * static_cast<float>(i % 50), y = 320 + 7 * static_cast<float>(i / 50);
        l.AddRectFilled({x, y}, {x + 5, y + 5}, IM_COL32(60 + i % 100, 90, 140, 255));
      }
      if (change) change(l, v0, i0);
    };
  };
  const auto rect_vertex = [](int v0, int i) { return v0 + 2 * kColumns + 4 * i; };
  struct Case {
    const char* what;
    bool shape_before;
    Change change;
    std::vector<std::pair<int, int>> must_cover;
    long long most;
  };
  const long long strip = 600LL * 130, tiles = 32LL * 32;
  const std::vector<Case> cases = {
      {"nothing changed", false, nullptr, {}, 0},
      {"one byte of one colour of rectangle 777", false,
       [&](ImDrawList& l, int v0, int) { l.VtxBuffer[rect_vertex(v0, 777) + 2].col ^= 0x100; }, {{346, 427}}, tiles},
      {"one byte of a colour deep in the strip", false, [](ImDrawList& l, int v0, int) { l.VtxBuffer[v0 + 1000].col ^= 0x10000; },
       {{430, 250}}, strip},
      {"the last bit of a texture coordinate deep in the strip", false,
       [](ImDrawList& l, int v0, int) { l.VtxBuffer[v0 + 1203].uv.x = std::nextafter(0.25f, 1.0f); }, {{511, 250}}, strip},
      {"a position deep in the strip by a hair", false, [](ImDrawList& l, int v0, int) { l.VtxBuffer[v0 + 999].pos.y += 0.25f; },
       {{430, 250}}, strip},
      {"an index deep in the strip", false, [](ImDrawList& l, int, int i0) { l.IdxBuffer[i0 + 3000] += 1; }, {{430, 250}}, strip},
      {"the strip's last index", false, [](ImDrawList& l, int, int i0) { l.IdxBuffer[i0 + 6 * (kColumns - 1) - 1] += 1; },
       {{588, 250}}, strip},
      {"two triangles of the strip swapped", false,
       [](ImDrawList& l, int, int i0) {
         for (int k = 0; k < 3; ++k) std::swap(l.IdxBuffer[i0 + 2400 + k], l.IdxBuffer[i0 + 2403 + k]);
       },
       {{350, 250}}, strip},
      // Everything after the new shape sits elsewhere in the buffers, its indices shifted.
      {"a shape drawn before the strip", true, nullptr, {{603, 23}}, tiles},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Tracker t;
    Frame first(screen, scene(false, nullptr));
    ASSERT_EQ(first.list.CmdBuffer.Size, 1);
    t.update(first.dd, nullptr, false);
    Frame second(screen, scene(c.shape_before, c.change));
    const auto rects = t.update(second.dd, nullptr, false);
    for (const auto& [x, y] : c.must_cover) EXPECT_TRUE(covers(rects, x, y)) << "at " << x << "," << y;
    EXPECT_LE(area(rects), c.most);
  }
}

// A draw command of fewer indices than a triangle draws nothing and is passed over.
TEST(Damage, CommandsWithoutAWholeTriangleArePassedOver) {
  const ImVec2 screen{640, 480};
  Frame a(screen, background);
  Frame b(screen, background);
  ImDrawCmd stub = b.list.CmdBuffer.back();
  stub.IdxOffset = 0;
  stub.ElemCount = 2;
  b.list.CmdBuffer.push_back(stub);
  Tracker t;
  t.update(a.dd, nullptr, false);
  EXPECT_TRUE(t.update(b.dd, nullptr, false).empty());
}

TEST(Damage, TexturesSizesAndCallbacksRepaintWhatTheyMust) {
  const ImVec2 screen{640, 480};
  const auto image = [](ImDrawList& l) {
    background(l);
    l.AddImage(reinterpret_cast<ImTextureID>(std::intptr_t{7}), {10, 10}, {74, 42});
  };
  std::uint64_t uploads = 1;
  const Tracker::Generation generation = [&](ImTextureID t) { return t == reinterpret_cast<ImTextureID>(std::intptr_t{7}) ? uploads : 0; };
  Tracker t;
  Frame a(screen, image);
  t.update(a.dd, generation, false);
  EXPECT_TRUE(t.update(a.dd, generation, false).empty());
  uploads = 2;  // the picture behind the texture changed
  const auto rects = t.update(a.dd, generation, false);
  EXPECT_TRUE(covers(rects, 40, 30));
  EXPECT_FALSE(covers(rects, 300, 300));
  EXPECT_EQ(t.update(a.dd, generation, true), whole(640, 480));
  Frame larger({700, 480}, image);
  EXPECT_EQ(t.update(larger.dd, generation, false), whole(700, 480));
  Frame callback({700, 480}, [](ImDrawList& l) {
    background(l);
    l.AddCallback([](const ImDrawList*, const ImDrawCmd*) {}, nullptr);
  });
  EXPECT_EQ(t.update(callback.dd, generation, false), whole(700, 480));
}

// The renderer's scissor for a repaint's clip rectangle is exactly the rectangle asked
// for, at any scale and offset.
TEST(Damage, ClipRectanglesGiveTheirScissorExactly) {
  for (const float scale : {0.5f, 0.75f, 1.0f, 1.25f, 1.5f, 2.0f, 3.0f})
    for (const ImVec2 pos : {ImVec2{0, 0}, ImVec2{13.3f, 7.1f}})
      for (const PixelRect r : {PixelRect{0, 0, 16, 16}, PixelRect{608, 96, 624, 944}, PixelRect{1, 3, 1919, 1079},
                                PixelRect{1904, 1072, 1920, 1080}})
        EXPECT_EQ(scissor_of(clip_for(r, pos, {scale, scale}), pos, {scale, scale}, 1080), r)
            << "scale " << scale << " at " << r.x0 << "," << r.y0;
}

TEST(Damage, CopiesJoinNearbyRectanglesAndCoverEveryPixel) {
  struct Case {
    const char* what;
    std::vector<PixelRect> rects;
    std::size_t copies;
  } cases[] = {
      {"none", {}, 0},
      {"a column and a counter near it", {{592, 96, 608, 944}, {720, 32, 784, 96}, {736, 64, 768, 96}}, 1},
      {"two corners far apart", {{0, 0, 16, 16}, {1584, 984, 1600, 1000}}, 2},
      {"empty ones dropped", {{10, 10, 10, 40}, {0, 0, 16, 16}}, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const auto copies = copy_groups(c.rects, 1 << 18);
    EXPECT_EQ(copies.size(), c.copies);
    for (const PixelRect& r : c.rects)
      for (int y = r.y0; y < r.y1; y += 7)
        for (int x = r.x0; x < r.x1; x += 5) EXPECT_TRUE(covers(copies, x, y)) << x << "," << y;
  }
  // More than a few dozen: one box around them all.
  std::vector<PixelRect> many;
  for (int i = 0; i < 40; ++i) many.push_back({i * 40, i * 20, i * 40 + 8, i * 20 + 8});
  EXPECT_EQ(copy_groups(many, 1 << 18), (std::vector<PixelRect>{{0, 0, 1568, 788}}));
}

TEST(Damage, ARepaintDrawsOnlyTrianglesReachingItsRectangles) {
  const ImVec2 screen{640, 480};
  const auto frame = [](float x) {
    return [=](ImDrawList& l) {
      background(l);
      // A long strip of thin columns, as a waveform is drawn.
      l.PrimReserve(6 * 100, 4 * 100);
      for (int i = 0; i < 100; ++i) {
        const float cx = 20 + 6 * static_cast<float>(i);
        l.PrimRect({cx, 250}, {cx + 4, 300 + static_cast<float>(i % 7)}, IM_COL32(200, 180, 90, 255));
      }
      l.AddLine({x, 20}, {x, 460}, IM_COL32(230, 40, 40, 255), 1);
    };
  };
  Tracker t;
  Frame a(screen, frame(150.5f));
  t.update(a.dd, nullptr, false);
  Frame b(screen, frame(170.5f));
  const auto rects = t.update(b.dd, nullptr, false);
  ASSERT_FALSE(rects.empty());
  const ImDrawData& drawn = t.repaint(b.dd, rects);
  ASSERT_EQ(drawn.CmdListsCount, 1);
  // The two backgrounds, the line and a few of the strip's columns (two triangles each)
  // near the old and new place of the line; not the whole strip.
  EXPECT_LT(drawn.TotalIdxCount, 6 * 30);
  EXPECT_GT(drawn.TotalIdxCount, 6 * 3);
  for (const ImDrawCmd& cmd : drawn.CmdLists[0]->CmdBuffer) {
    const PixelRect s = scissor_of(cmd.ClipRect, drawn.DisplayPos, drawn.FramebufferScale, 480);
    bool inside = false;
    for (const PixelRect& r : rects) inside = inside || r.intersect(s) == s;
    EXPECT_TRUE(inside) << "a command draws outside the repainted rectangles";
  }
  EXPECT_EQ(t.commands_drawn(), static_cast<std::size_t>(drawn.CmdLists[0]->CmdBuffer.Size));
}

// The tracker's own buffers (pieces, commands, the repaint's list) follow the draw data:
// a frame of 100,000 small shapes grows them, and light frames give that back after the
// count of frames, not before.
TEST(Damage, BuffersGiveBackTheirPeak) {
  const ImVec2 screen{640, 480};
  const auto frame = [](int shapes, float x) {
    return [=](ImDrawList& l) {
      background(l);
      for (int i = 0; i < shapes; ++i) {
        const float cx = static_cast<float>(i % 600);
        l.AddRectFilled({cx, 250}, {cx + 0.5f, 260}, IM_COL32(200, 180, 90, 255));
      }
      l.AddLine({x, 20}, {x, 460}, IM_COL32(230, 40, 40, 255), 1);
    };
  };
  Tracker t;
  const auto step = [&](int shapes, float x) {
    Frame f(screen, frame(shapes, x));
    const auto rects = t.update(f.dd, nullptr, false);
    (void)t.repaint(f.dd, rects);
  };
  step(0, 100.5f);
  step(100000, 110.5f);
  const std::size_t peak = t.buffer_bytes();
  ASSERT_GT(peak, std::size_t{4} << 20);
  constexpr int kLight = static_cast<int>(detail::Trim::kFrames);
  for (int i = 0; i < kLight - 1; ++i) step(0, 120.5f + static_cast<float>(i));
  EXPECT_GE(t.buffer_bytes(), peak / 2) << "given back early";
  for (int i = 0; i < 3; ++i) step(0, 300.5f + static_cast<float>(i));
  EXPECT_LT(t.buffer_bytes(), peak / 16);
  // Repaints stay right after the cut: a moved line repaints its strip.
  Frame a(screen, frame(0, 400.5f));
  (void)t.update(a.dd, nullptr, false);
  Frame b(screen, frame(0, 420.5f));
  const auto rects = t.update(b.dd, nullptr, false);
  EXPECT_TRUE(covers(rects, 400, 100) && covers(rects, 420, 100) && !covers(rects, 200, 100));
}

}  // namespace
}  // namespace zadoziv::gui::damage
