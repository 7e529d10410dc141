// The small painters: the raised key per byte, the rounded gradient's outline and vertex
// colours, the flat key pressed and at rest, the key light and the four-colour quad.

#include <gtest/gtest.h>

#include "look_support.hpp"
#include "ui/look/widgets.hpp"

namespace zadoziv::test {
namespace {

using gui::Color32;
using K = gui::ShapeRecord::Kind;

// Runs the small widget painters against a recording painter and compares the captured shapes with
// expected geometry and colours. Each test hands painted() a lambda, gets the shapes back in
// drawing order and asserts their count before indexing, so a missing shape ends the test instead
// of reading past the end. Where colours depend on the look, a LookScope is set up before the
// painter runs and lasts for that loop turn.
TEST(Painters, RaisedKeyPerByte) {
  const gui::Rect r{{10, 20}, {50, 38}};
  struct Case {
    bool light, lit;
    Color32 top, bottom, painted_top, base, highlight;
  };
  const Case cases[] = {
      {false, false, Color32::rgb(100, 150, 200), Color32::rgb(10, 20, 30), Color32::rgb(100, 150, 200),
       Color32::rgb(30, 30, 30), Color32::rgb(126, 168, 209)},
      {false, true, Color32::rgb(100, 150, 200), Color32::rgb(10, 20, 30), Color32::rgb(109, 156, 203),
       Color32::rgb(30, 30, 30), Color32::rgb(134, 173, 212)},
      {true, true, Color32::premultiplied(30, 0, 255, 128), Color32::rgb(0, 0, 0),
       Color32::premultiplied(44, 15, 255, 136), Color32::rgb(148, 150, 153), Color32::premultiplied(80, 56, 255, 156)},
  };
  for (const Case& c : cases) {
    LookScope look(c.light);
    Color32 got{};
    const auto shapes = painted([&](const gui::Painter& p) { got = widgets::raised_key(p, r, c.top, c.bottom, c.lit); });
    // The return value is the top colour as painted, after lighting, not the argument passed in.
    EXPECT_EQ(got, c.painted_top);
    ASSERT_EQ(shapes.size(), 3u);
    EXPECT_EQ(shapes[0].kind, K::Rect);
    EXPECT_EQ(shapes[0].bounds, r);
    EXPECT_EQ(shapes[0].fill, c.base);
    EXPECT_EQ(shapes[0].rounding, gui::Rounding::same(3));
    // The face: one pixel inside, corner radius 2, top colour on its top edge and the
    // bottom one (lit as the top) on its bottom edge.
    const gui::ShapeRecord& face = shapes[1];
    EXPECT_EQ(face.bounds, r.shrink(1));
    // Lighting keeps 94 % and adds 15.3, which is 6 % of 255, a step toward white: 10 × 0.94 +
    // 15.3 = 24.7 gives 25. A byte of 255 stays 255, so an opaque colour stays opaque.
    const Color32 bottom = c.lit ? c.bottom.mul_add(0.94, 15.3) : c.bottom;
    for (std::size_t i = 0; i < face.points.size(); ++i) {
      if (face.points[i].y == r.min.y + 1) {
        EXPECT_EQ(face.colors[i], c.painted_top);
      }
      if (face.points[i].y == r.max.y - 1) {
        EXPECT_EQ(face.colors[i], bottom);
      }
    }
    // The line stops 2 short of either side and lies at 20 + 1.5, the middle of the face's first
    // pixel row, so a stroke of width 1 covers 21 to 22 exactly.
    EXPECT_EQ(shapes[2].points, (std::vector<gui::Vec2>{{12, 21.5f}, {48, 21.5f}}));
    // The highlight agrees with a 17 % step toward white from the painted top, not from the
    // argument: lit, 109 × 0.83 + 43.35 = 133.8 gives 134, against 126 at rest.
    EXPECT_EQ(shapes[2].stroke, (gui::Stroke{1, c.highlight}));
  }
}

TEST(Painters, RoundedGradientOutlineAndColours) {
  const gui::Rect r{{0, 0}, {40, 20}};
  // The asked radius is rounded to a whole number and held between 0 and half the shorter side:
  // 2.5 gives 3, 300 gives 20 / 2 = 10, and -4 gives 0.
  const struct {
    float asked, used;
  } radii[] = {{0, 0}, {2.4f, 2}, {2.5f, 3}, {9.6f, 10}, {300, 10}, {-4, 0}};
  for (const auto& [asked, used] : radii) {
    const auto pts = widgets::rounded_outline(r, asked);
    float min_x = 1e9f, max_y = -1e9f;
    for (gui::Vec2 p : pts) {
      min_x = std::min(min_x, p.x), max_y = std::max(max_y, p.y);
      // Every point lies on the rounded rectangle of the used radius.
      const float cx = std::clamp(p.x, used, 40 - used), cy = std::clamp(p.y, used, 20 - used);
      // In a corner (cx, cy) is the centre of the arc. Radius 10 is the most this check can take:
      // both clamp bounds for y are then 10, and a larger one would cross them, which std::clamp
      // does not allow.
      const float d = std::hypot(p.x - cx, p.y - cy);
      if (used > 0 && (p.x < used || p.x > 40 - used) && (p.y < used || p.y > 20 - used)) {
        EXPECT_NEAR(d, used, 1e-3) << asked;
      }
    }
    EXPECT_EQ(min_x, 0.0f);
    EXPECT_NEAR(max_y, 20.0f, 1e-4);
    // With no radius each corner is a single point, not an arc of coinciding ones.
    if (used == 0) {
      EXPECT_EQ(pts.size(), 4u);
    }
  }
  const Color32 top = Color32::rgb(200, 0, 100), bottom = Color32::premultiplied(0, 100, 0, 100);
  const auto shapes = painted([&](const gui::Painter& p) { widgets::rounded_vgradient(p, r, top, bottom, 4); });
  ASSERT_EQ(shapes.size(), 1u);
  const gui::ShapeRecord& s = shapes[0];
  ASSERT_EQ(s.points.size(), s.colors.size());
  // The blend follows height alone and includes alpha: at y = 10 the colour would be (100, 50, 50)
  // with alpha 177.5 rounded to 178.
  for (std::size_t i = 0; i < s.points.size(); ++i) EXPECT_EQ(s.colors[i], top.mix(bottom, s.points[i].y / 20));
  // Nothing for an empty rectangle.
  EXPECT_TRUE(painted([&](const gui::Painter& p) { widgets::rounded_vgradient(p, {{5, 5}, {5, 9}}, top, bottom, 2); }).empty());
}

TEST(Painters, KeyPressedAndAtRest) {
  const gui::Rect r{{0, 0}, {30, 20}};
  const Color32 c = Color32::rgb(100, 0, 255);
  for (bool light : {false, true}) {
    LookScope look(light);
    gui::Response rest;
    gui::Response held;
    // This is the one field in which the two responses differ, so it alone selects the pressed
    // drawing.
    held.press_origin = gui::Vec2{3, 3};
    const auto flat = painted([&](const gui::Painter& p) { widgets::key(p, r, rest, c); });
    ASSERT_EQ(flat.size(), 4u);  // face, key light (gloss and line), outline
    EXPECT_EQ(flat[0].fill, c);
    EXPECT_EQ(flat[0].bounds, r.shrink(1));
    EXPECT_EQ(flat[1].kind, K::Mesh);
    EXPECT_EQ(flat[3].stroke, (gui::Stroke{1, widgets::key_palette().outline}));
    EXPECT_EQ(flat[3].rounding, gui::Rounding::same(3));
    const auto pressed = painted([&](const gui::Painter& p) { widgets::key(p, r, held, c); });
    ASSERT_EQ(pressed.size(), 2u);
    // 14 % toward white at the top, 2 % at the bottom: 100 × 0.86 + 35.7 = 121.7.
    int edges = 0;
    for (std::size_t i = 0; i < pressed[0].points.size(); ++i) {
      const float y = pressed[0].points[i].y;
      if (y == 1) {
        EXPECT_EQ(pressed[0].colors[i], Color32::rgb(122, 36, 255));
        ++edges;
      }
      // Bottom points are matched with a tolerance, as their computed y may miss 19 by a float
      // rounding. The colour there is 100 × 0.98 + 5.1 = 103.1, so 103.
      if (std::abs(y - 19) < 1e-4f) {
        EXPECT_EQ(pressed[0].colors[i], Color32::rgb(103, 5, 255));
        ++edges;
      }
    }
    // The colour checks above run only for points on an edge; the count makes sure that some did.
    EXPECT_GE(edges, 4);
  }
  EXPECT_EQ(widgets::key_palette(true).face, Color32::rgb(214, 216, 220));
  EXPECT_EQ(widgets::key_palette(false).outline, Color32::rgb(20, 20, 20));
}

TEST(Painters, KeyLightAndQuad) {
  const auto shapes = painted([](const gui::Painter& p) { widgets::key_light(p, {{10, 10}, {30, 20}}); });
  ASSERT_EQ(shapes.size(), 2u);
  // Colours are premultiplied, so four equal bytes mean white at that opacity and zeros with alpha
  // 31 mean black: a light upper edge fading into a dark lower one.
  EXPECT_EQ(shapes[0].colors, (std::vector<Color32>{Color32::premultiplied(26, 26, 26, 26), Color32::premultiplied(26, 26, 26, 26),
                                                     Color32::premultiplied(0, 0, 0, 31), Color32::premultiplied(0, 0, 0, 31)}));
  EXPECT_EQ(shapes[1].points, (std::vector<gui::Vec2>{{11, 10.5f}, {29, 10.5f}}));
  EXPECT_EQ(shapes[1].stroke, (gui::Stroke{1, Color32::premultiplied(30, 30, 30, 30)}));

  widgets::Mesh m;
  widgets::quad(m, {{0, 0}, {2, 4}}, Color32::rgb(1, 0, 0), Color32::rgb(2, 0, 0), Color32::rgb(3, 0, 0), Color32::rgb(4, 0, 0));
  widgets::quad(m, {{5, 5}, {6, 6}}, {}, {}, {}, {});
  ASSERT_EQ(m.vertices.size(), 8u);
  EXPECT_EQ(m.vertices[1].pos, (gui::Vec2{2, 0}));
  EXPECT_EQ(m.vertices[2].color, Color32::rgb(3, 0, 0));
  // The second quad's indices start at 4, the number of vertices already in the mesh. The two
  // triangles of a quad share the diagonal between its second and third vertices.
  EXPECT_EQ(m.indices, (std::vector<std::uint32_t>{0, 1, 2, 1, 3, 2, 4, 5, 6, 5, 7, 6}));
}

}  // namespace
}  // namespace zadoziv::test
