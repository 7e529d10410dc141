// The icons against a python3 transcription of their table at three widths, the
// fallback for unknown names, and the point lists of curved strokes.

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

#include "look_support.hpp"
#include "support/support.hpp"
#include "ui/look/icons.hpp"

namespace zadoziv::test {
namespace {

// Turns one recorded shape into a line for the python3 check: kind, filled flag, stroke width,
// extra numbers, then the points. The fields are positional, so the order and the six decimals
// belong to the format icons_oracle.py reads.
std::string shape_line(const gui::ShapeRecord& s) {
  using K = gui::ShapeRecord::Kind;
  // A fill with any alpha counts as filled, and its stroke width is then written as 0 whatever the
  // record holds.
  const bool filled = s.fill.a > 0;
  std::string kind;
  std::string extra;
  switch (s.kind) {
    case K::Polygon: kind = "poly"; break;
    case K::Path: kind = "path"; break;
    case K::Line: kind = "line"; break;
    case K::Rect:
      kind = "rect";
      extra = fmt::format(" {:.6f} {:.6f} {:.6f} {:.6f} {:.6f}", s.rounding.nw, s.bounds.min.x, s.bounds.min.y,
                          s.bounds.max.x, s.bounds.max.y);
      break;
    case K::Circle: kind = "circle", extra = fmt::format(" {:.6f}", s.radius); break;
    default: kind = "other";
  }
  std::string out = fmt::format("{} {} {:.6f}{}", kind, filled ? 1 : 0, filled ? 0.0f : s.stroke.width, extra);
  for (gui::Vec2 p : s.points) out += fmt::format(" {:.6f} {:.6f}", p.x, p.y);
  return out + "\n";
}

TEST(Icons, EveryIconAtThreeWidthsEqualsItsTable) {
  std::vector<std::string_view> names = icons::names();
  // The count is fixed before the two fallback names join: 26 + 2 names at three widths make the
  // 84 icons expected from the script.
  ASSERT_EQ(names.size(), 26u);
  names.push_back("Play");  // letter case differs: the fallback
  names.push_back("");
  const gui::Color32 colour = gui::Color32::premultiplied(10, 20, 30, 200);
  std::string lines;
  for (float w : {7.0f, 14.0f, 48.0f})
    for (std::string_view name : names) {
      // The height is 3 more than the width and the origin is off zero, so swapped axes or a
      // forgotten offset would change the numbers.
      const gui::Rect r = gui::Rect::from_min_size({3.5f, 5.25f}, {w, w + 3});
      const auto shapes = painted([&](const gui::Painter& p) { icons::draw(p, r, name, colour); });
      lines += fmt::format("icon {} {} {} {} {}\n", name.empty() ? "(empty)" : name, r.min.x, r.min.y, w, w + 3);
      for (const gui::ShapeRecord& s : shapes) {
        // The colour's alpha is 200, so a filled shape is recognised by its fill and a stroked one
        // is judged by its stroke.
        EXPECT_EQ(s.fill.a > 0 ? s.fill : s.stroke.color, colour) << name;
        lines += shape_line(s);
      }
    }
  const auto dir = zadoziv::testing::scratch_dir("icons_oracle");
  zadoziv::testing::write_text(dir / "shapes.txt", lines);
  const auto r = zadoziv::testing::run(
      "python3 " + zadoziv::testing::shell_quote(std::string(ZADOZIV_LOOK_TEST_DIR) + "/icons_oracle.py") + " " +
      zadoziv::testing::shell_quote((dir / "shapes.txt").string()));
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  // The exact count matters as well as the status: a run that read too few icons would print
  // another number.
  EXPECT_EQ(r.out, "84 icons checked\n");
  EXPECT_TRUE(icons::known("lock"));
  EXPECT_FALSE(icons::known("Lock"));
}

TEST(Icons, StrokeWidthsStayWithinTheirBounds) {
  // The cases fit w / 14 held between 1.2 and 2.4: 21 / 14 = 1.5, while 14 / 14 = 1 is raised to
  // 1.2.
  const std::pair<float, float> cases[] = {{1, 1.2f}, {14, 1.2f}, {21, 1.5f}, {33.6f, 2.4f}, {400, 2.4f}};
  for (const auto& [w, s] : cases) EXPECT_FLOAT_EQ(icons::stroke_width(w), s) << w;
  // Multiples of the base width scale from the clamped value: the pencil's body at 2.2 s.
  const auto tiny = painted([](const gui::Painter& p) { icons::draw(p, {{0, 0}, {4, 4}}, "pencil", {}); });
  // Clamping comes before the multiple, giving 2.64 here; clamping the product instead would give
  // 1.2.
  EXPECT_FLOAT_EQ(tiny.at(0).stroke.width, 2.2f * 1.2f);
  const auto big = painted([](const gui::Painter& p) { icons::draw(p, {{0, 0}, {400, 400}}, "pencil", {}); });
  EXPECT_FLOAT_EQ(big.at(0).stroke.width, 2.2f * 2.4f);
}

TEST(Icons, PointListsAndTheShackle) {
  // Both ends are included, so 0 to 24 gives 25 points; a first index above the last gives an
  // empty list.
  EXPECT_EQ(icons::point_list(0, 24, [](int i) { return gui::Vec2{static_cast<float>(i), 0}; }).size(), 25u);
  EXPECT_TRUE(icons::point_list(5, 4, [](int) { return gui::Vec2{}; }).empty());
  EXPECT_EQ(icons::point_list(-2, -2, [](int i) { return gui::Vec2{static_cast<float>(i), 1}; }),
            (std::vector<gui::Vec2>{{-2, 1}}));
  // The whole range of 32-bit indices in order, at its ends.
  const auto ends = icons::point_list(INT32_MAX - 1, INT32_MAX, [](int i) { return gui::Vec2{0, static_cast<float>(i & 7)}; });
  // The last index is the largest int, so a loop that steps past it before testing would overflow.
  ASSERT_EQ(ends.size(), 2u);
  EXPECT_EQ(ends[1].y, 7.0f);

  const auto s = icons::shackle(50, 80, 10);
  // Thirteen points span half a turn in steps of pi / 12, from the left foot over the top to the
  // right foot. The rise is 1.4 radii: 80 - 14 = 66.
  ASSERT_EQ(s.size(), 13u);
  EXPECT_NEAR(s.front().x, 40, 1e-4);
  EXPECT_NEAR(s.front().y, 80, 1e-4);
  EXPECT_NEAR(s.back().x, 60, 1e-4);
  EXPECT_NEAR(s.back().y, 80, 1e-4);
  EXPECT_NEAR(s[6].x, 50, 1e-4);  // the seventh point is the top
  EXPECT_NEAR(s[6].y, 66, 1e-4);
  for (std::size_t i = 0; i < s.size(); ++i) {
    const double t = static_cast<double>(i) * std::numbers::pi / 12;
    EXPECT_NEAR(s[i].x, 50 - 10 * std::cos(t), 1e-4);
    EXPECT_NEAR(s[i].y, 80 - 14 * std::sin(t), 1e-4);
  }
  const auto a = icons::arc({0, 0}, {10, 5}, 0, std::numbers::pi_v<float>, 24);
  ASSERT_EQ(a.size(), 25u);
  // Point 12 of 24 steps lies at pi / 2, where the x radius drops out and the y radius of 5
  // remains.
  EXPECT_NEAR(a[12].x, 0, 1e-4);
  EXPECT_NEAR(a[12].y, 5, 1e-4);
}

}  // namespace
}  // namespace zadoziv::test
