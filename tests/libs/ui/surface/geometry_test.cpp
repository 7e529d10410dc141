// Split geometry, resize ranges, tab fitting, drop zones and clamp_float: the worked
// examples as tables, and the unusable inputs.

#include <gtest/gtest.h>

#include <cmath>

#include "surface/split_geometry.hpp"
#include "surface/tabs.hpp"
#include "surface_support.hpp"

namespace zadoziv::docking::test {
namespace {

// Along the split axis the handle is taken off first and the rest is shared: 100 points less a
// 4-point handle leave 96 available, and a ratio of 0.25 gives the first side 24. The three
// rectangles stay in order and together cover the input even when a stored size cannot be met.
TEST(SplitRect, WorkedExamples) {
  struct Case {
    const char* what;
    Rect r;
    SplitAxis axis;
    SplitSize size;
    // The handle is its thickness along the axis. The minimum applies to both sides but gives way
    // when there is no room for it twice.
    float handle, minimum;
    float available, first_size;
    Rect first, handle_rect, second;
  };
  const Rect r100 = rect(0, 0, 100, 50);
  // The first size is worked out from the 96 points and then limited. A fixed second side of 30
  // leaves 66; a fixed first side of 500 stops at 96. A minimum of 70 is cut to half, 48, so the
  // sides come out equal. A second side of 5 with a minimum of 20 becomes 20, which leaves 76. A
  // rectangle 3 points long gives the handle all 3 and both sides nothing.
  const Case cases[] = {
      {"ratio", r100, SplitAxis::Horizontal, SplitSize::ratio(0.25f), 4, 0, 96, 24, rect(0, 0, 24, 50),
       rect(24, 0, 28, 50), rect(28, 0, 100, 50)},
      {"fixed second", r100, SplitAxis::Horizontal, SplitSize::fixed_second(30), 4, 0, 96, 66, rect(0, 0, 66, 50),
       rect(66, 0, 70, 50), rect(70, 0, 100, 50)},
      {"fixed first beyond", r100, SplitAxis::Horizontal, SplitSize::fixed_first(500), 4, 0, 96, 96, rect(0, 0, 96, 50),
       rect(96, 0, 100, 50), rect(100, 0, 100, 50)},
      {"handle thicker than the length", rect(0, 0, 3, 50), SplitAxis::Horizontal, SplitSize::ratio(0.5f), 4, 0, 0, 0,
       rect(0, 0, 0, 50), rect(0, 0, 3, 50), rect(3, 0, 3, 50)},
      {"minimum above half", r100, SplitAxis::Horizontal, SplitSize::ratio(0.1f), 4, 70, 96, 48, rect(0, 0, 48, 50),
       rect(48, 0, 52, 50), rect(52, 0, 100, 50)},
      {"minimum keeps the second", r100, SplitAxis::Horizontal, SplitSize::fixed_second(5), 4, 20, 96, 76,
       rect(0, 0, 76, 50), rect(76, 0, 80, 50), rect(80, 0, 100, 50)},
      {"vertical", rect(10, 20, 60, 120), SplitAxis::Vertical, SplitSize::ratio(0.25f), 4, 0, 96, 24,
       rect(10, 20, 60, 44), rect(10, 44, 60, 48), rect(10, 48, 60, 120)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const auto l = layout::geometry::split_rect(c.r, c.axis, c.size, c.handle, c.minimum);
    // The result is optional, so it has to be checked before the fields below are read through it.
    ASSERT_TRUE(l);
    EXPECT_FLOAT_EQ(l->available, c.available);
    EXPECT_FLOAT_EQ(l->first_size, c.first_size);
    EXPECT_EQ(l->first, c.first);
    EXPECT_EQ(l->handle, c.handle_rect);
    EXPECT_EQ(l->second, c.second);
  }
}

// A non-finite coordinate, a reversed rectangle (maximum 0 below minimum 100), a negative or NaN
// handle, a negative minimum and a NaN size each give no result. A rectangle of zero size still
// gives one, so a dock area squeezed to nothing is not treated as an error.
TEST(SplitRect, UnusableInputGivesNothing) {
  using layout::geometry::split_rect;
  const Rect good = rect(0, 0, 100, 50);
  EXPECT_FALSE(split_rect(rect(0, 0, kInf, 50), SplitAxis::Horizontal, SplitSize::ratio(0.5f), 4, 0));
  EXPECT_FALSE(split_rect(rect(kNaN, 0, 100, 50), SplitAxis::Horizontal, SplitSize::ratio(0.5f), 4, 0));
  EXPECT_FALSE(split_rect(rect(100, 0, 0, 50), SplitAxis::Horizontal, SplitSize::ratio(0.5f), 4, 0));
  EXPECT_FALSE(split_rect(good, SplitAxis::Horizontal, SplitSize::ratio(0.5f), -1, 0));
  EXPECT_FALSE(split_rect(good, SplitAxis::Horizontal, SplitSize::ratio(0.5f), kNaN, 0));
  EXPECT_FALSE(split_rect(good, SplitAxis::Horizontal, SplitSize::ratio(0.5f), 4, -1));
  EXPECT_FALSE(split_rect(good, SplitAxis::Horizontal, SplitSize::ratio(kNaN), 4, 0));
  EXPECT_TRUE(split_rect(rect(0, 0, 0, 0), SplitAxis::Horizontal, SplitSize::ratio(0.5f), 4, 0));  // empty is fine
}

TEST(SplitResized, KeepsTheKindAndClamps) {
  // The starting point for the whole table: 96 points available, the first side at 24. Each stored
  // size below describes this same state in its own kind: 0.25 of 96, 24 for the first side, or 72
  // for the second.
  const auto l =
      layout::geometry::split_rect(rect(0, 0, 100, 50), SplitAxis::Horizontal, SplitSize::ratio(0.25f), 4, 0);
  ASSERT_TRUE(l);
  struct Case {
    SplitSize stored;
    float delta, minimum;
    SplitSize want;
  };
  // The delta moves the first side, which is then kept between the minimum and 96 less the
  // minimum, and the result is written back in the stored kind. From 24, a delta of 24 gives 48: a
  // ratio of 48 / 96 = 0.5, or a fixed second side of 96 - 48 = 48. With a minimum of 10 the first
  // side stops at 10 and at 86.
  const Case cases[] = {
      {SplitSize::ratio(0.25f), 24, 0, SplitSize::ratio(0.5f)},
      {SplitSize::fixed_second(72), 24, 0, SplitSize::fixed_second(48)},
      {SplitSize::fixed_first(24), 24, 0, SplitSize::fixed_first(48)},
      {SplitSize::ratio(0.25f), 1000, 0, SplitSize::ratio(1)},
      {SplitSize::fixed_second(72), 1000, 0, SplitSize::fixed_second(0)},
      {SplitSize::fixed_first(24), -1000, 10, SplitSize::fixed_first(10)},
      {SplitSize::fixed_first(24), 1000, 10, SplitSize::fixed_first(86)},
  };
  for (const Case& c : cases) {
    const auto got = l->resized(c.stored, c.delta, c.minimum);
    ASSERT_TRUE(got);
    EXPECT_EQ(got->kind, c.want.kind);
    EXPECT_FLOAT_EQ(got->value, c.want.value);
  }
  EXPECT_FALSE(l->resized(SplitSize::ratio(0.25f), kNaN, 0));
  EXPECT_FALSE(l->resized(SplitSize::ratio(kInf), 1, 0));
  EXPECT_FALSE(l->resized(SplitSize::ratio(0.25f), 1, -1));
  // The 4-point handle uses up all 3 points, so the layout is valid but has no length from which a
  // new ratio could be worked out.
  const auto none =
      layout::geometry::split_rect(rect(0, 0, 3, 50), SplitAxis::Horizontal, SplitSize::ratio(0.5f), 4, 0);
  EXPECT_FALSE(none->resized(SplitSize::ratio(0.5f), 1, 0));  // nothing available
}

// The range is that of the first side. The second side's limits are turned round through the
// available length: its maximum sets a lower bound and its minimum an upper one. With 100 points
// and a second side of 30 to 50, the first runs from max(30, 100 - 50) = 50 to 100 - 30 = 70.
TEST(ResizeRange, WorkedExamples) {
  struct Case {
    const char* what;
    float available, min1, max1, min2, max2;
    float low, high;
  };
  // Minimums of 40 and 40 do not fit in 50 points, so both shrink by 50 / 80 to 25 and the range
  // closes to one value. When the maximums contradict each other they are ignored and the minimums
  // alone count: 30 to 100 - 10 = 90.
  const Case cases[] = {
      {"both limits met", 100, 30, 1e6f, 30, 50, 50, 70}, {"minimums scaled", 50, 40, 1e6f, 40, 1e6f, 25, 25},
      {"maximums dropped", 100, 30, 40, 10, 20, 30, 90},  // low2 80 > high2 40
      {"no limits", 100, 0, 1e6f, 0, 1e6f, 0, 100},       {"first maximum", 100, 10, 60, 10, 1e6f, 10, 60},
      {"stack pair", 148, 40, 1e6f, 40, 1e6f, 40, 108},   {"nothing available", 0, 10, 20, 10, 20, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const auto [low, high] = layout::geometry::resize_range(c.available, c.min1, c.max1, c.min2, c.max2);
    EXPECT_FLOAT_EQ(low, c.low);
    EXPECT_FLOAT_EQ(high, c.high);
  }
}

// Tabs are squeezed first; some go to the overflow menu when even their minimum widths do not fit.
// The active tab then gets its place before the others, which join in tab order, while the shown
// list itself stays in tab order.
TEST(TabsFit, WorkedExamples) {
  struct Case {
    const char* what;
    std::vector<float> widths;
    std::size_t active;
    float available;
    std::vector<std::pair<std::size_t, float>> shown;
    std::vector<std::size_t> overflowed;
    float overflow;
  };
  // Five tabs need 5 x 40 = 200 points of 150, so the overflow button takes 22 and 128 remain.
  // That holds three minimums (120), and the three tabs share the 128 equally.
  const float third = 128.0f / 3;
  // A tab's minimum is 40 or its own width if that is less. In the case of the later narrow tab,
  // 78 points remain beside the button: the active tab takes 40, the next needs another 40 and is
  // left out, and the 10-point one still fits. The active tab then grows to 68. An active index
  // past the end counts as the last tab, and NaN or negative widths count as 0.
  const Case cases[] = {
      {"all fit", {50, 60, 70}, 0, 200, {{0, 50}, {1, 60}, {2, 70}}, {}, 0},
      {"squeezed", {50, 60, 70}, 0, 150, {{0, 50}, {1, 50}, {2, 50}}, {}, 0},
      {"single tab", {300}, 0, 120, {{0, 120}}, {}, 0},
      {"five in 150", {100, 100, 100, 100, 100}, 3, 150, {{0, third}, {1, third}, {3, third}}, {2, 4}, 22},
      {"active past the end", {100, 100, 100, 100, 100}, 9, 150, {{0, third}, {1, third}, {4, third}}, {2, 3}, 22},
      {"titles 30/60/90 in 260", {54, 84, 114}, 0, 260, {{0, 54}, {1, 84}, {2, 114}}, {}, 0},
      {"titles in 150", {54, 84, 114}, 0, 150, {{0, 50}, {1, 50}, {2, 50}}, {}, 0},
      {"titles in 110", {54, 84, 114}, 0, 110, {{0, 44}, {1, 44}}, {2}, 22},
      {"titles in 100", {54, 84, 114}, 0, 100, {{0, 54}}, {1, 2}, 22},
      {"narrower than the overflow button", {54, 84, 114}, 1, 10, {{1, 0}}, {0, 2}, 10},
      {"NaN and negative widths", {kNaN, -5, 30}, 0, 100, {{0, 0}, {1, 0}, {2, 30}}, {}, 0},
      {"later narrow tab still joins", {100, 100, 10, 100}, 0, 100, {{0, 68}, {2, 10}}, {1, 3}, 22},
      {"no tabs", {}, 0, 100, {}, {}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const tabs::TabFit f = tabs::fit(c.widths, c.active, c.available, 40, 22);
    ASSERT_EQ(f.shown.size(), c.shown.size());
    for (std::size_t i = 0; i < f.shown.size(); ++i) {
      EXPECT_EQ(f.shown[i].first, c.shown[i].first);
      EXPECT_NEAR(f.shown[i].second, c.shown[i].second, 1e-3) << "tab " << i;
    }
    EXPECT_EQ(f.overflowed, c.overflowed);
    EXPECT_FLOAT_EQ(f.overflow_width, c.overflow);
    // Whatever was dropped or squeezed, the tabs and the overflow button together must stay within
    // the strip; the small tolerance allows for rounding of the shared widths.
    double sum = f.overflow_width;
    for (const auto& [i, w] : f.shown) sum += w;
    EXPECT_LE(sum, std::max(c.available, 0.0f) + 1e-3);
  }
}

TEST(TabsSqueeze, KeepsNarrowTabsAndHandsOutInOrder) {
  const std::vector<float> w = {20, 100, 100};
  const std::vector<std::size_t> all = {0, 1, 2};
  // The narrow tab keeps its width; the wide ones share the rest.
  auto s = tabs::squeeze(w, all, 120, 40);
  // Of 120 points the narrow tab takes its 20 and the other two halve the remaining 100.
  EXPECT_FLOAT_EQ(s[0].second, 20);
  EXPECT_NEAR(s[1].second, 50, 1e-3);
  EXPECT_NEAR(s[2].second, 50, 1e-3);
  // Even the minimums do not fit: the budget runs out in list order.
  const std::vector<std::size_t> order = {2, 1, 0};
  // The minimums are 40, 40 and 20, which is 100 against a budget of 70. The first listed tab gets
  // 40, the second the 30 left over and the third nothing, so callers put the tab that matters
  // most at the front. The result follows the list order, not the tab index.
  s = tabs::squeeze(w, order, 70, 40);
  EXPECT_EQ(s[0].first, 2u);
  EXPECT_FLOAT_EQ(s[0].second, 40);
  EXPECT_FLOAT_EQ(s[1].second, 30);
  EXPECT_FLOAT_EQ(s[2].second, 0);
}

TEST(DropZone, PointsAndTies) {
  // The sides differ in length so that the cases can tell distances measured as a share of the
  // side from distances in points.
  const Rect t = rect(0, 0, 200, 100);
  struct Case {
    Vec2 p;
    float strip;
    std::optional<Zone> zone;
  };
  // An edge zone reaches a quarter of the way in, border included: x = 50 of 200 is still Left, 51
  // is Center. At (50, 25) left and top tie at a quarter, although the top is nearer in points,
  // and Left wins; at (150, 75) Right wins over Bottom. The outer edges belong to the rectangle,
  // and a point within the strip gives Center.
  const Case cases[] = {
      {{10, 50}, 0, Zone::Left},       {{190, 50}, 0, Zone::Right},   {{100, 10}, 0, Zone::Top},
      {{100, 95}, 0, Zone::Bottom},    {{100, 50}, 0, Zone::Center},  {{50, 25}, 0, Zone::Left},
      {{51, 50}, 0, Zone::Center},     {{100, 20}, 26, Zone::Center}, {{100, 20}, 0, Zone::Top},
      {{200, 50}, 0, Zone::Right},     {{100, 0}, 0, Zone::Top},      {{100, 0}, -1, std::nullopt},
      {{201, 50}, 0, std::nullopt},    {{kNaN, 50}, 0, std::nullopt}, {{150, 75}, 0, Zone::Right},
      {{100, 50}, kInf, std::nullopt},
  };
  for (const Case& c : cases)
    EXPECT_EQ(targets::drop_zone(t, c.strip, c.p), c.zone) << c.p.x << "," << c.p.y << " strip " << c.strip;
  // A strip higher than the rectangle covers all of it.
  EXPECT_EQ(targets::drop_zone(t, 500, {100, 99}), Zone::Center);
  // The point lies on the rectangle's edge, but a rectangle without width has no zones.
  EXPECT_FALSE(targets::drop_zone(rect(0, 0, 0, 100), 0, {0, 50}));
}

// An edge zone previews the half that the new panel would take, although the pointer area that
// selects it is only a quarter deep. Center previews the whole target. The last rectangle is
// finite but too large to be accepted.
TEST(DropZone, ZoneRectangles) {
  const Rect t = rect(10, 20, 210, 120);
  EXPECT_EQ(targets::zone_rect(t, Zone::Center), t);
  EXPECT_EQ(targets::zone_rect(t, Zone::Left), rect(10, 20, 110, 120));
  EXPECT_EQ(targets::zone_rect(t, Zone::Right), rect(110, 20, 210, 120));
  EXPECT_EQ(targets::zone_rect(t, Zone::Top), rect(10, 20, 210, 70));
  EXPECT_EQ(targets::zone_rect(t, Zone::Bottom), rect(10, 70, 210, 120));
  EXPECT_FALSE(targets::zone_rect(rect(0, 0, 2e6f, 10), Zone::Center));
}

// resolve_drop over hand-made targets: a docked group [a, b] at 0..200 x 0..100 with a
// 26-point strip whose tabs are 40 wide, and a floating window of [f] over its right part.
TEST(ResolveDrop, TargetsStripsAndRefusals) {
  using T = targets::DropTarget<P>;
  using R = targets::ResolvedDrop<P>;
  const Rect g = rect(0, 0, 200, 100), strip = rect(0, 0, 200, 26);
  // The tab centres are at 20 and 60, and they decide where a drop on the strip inserts. The first
  // flag allows edge zones, the second is accepts_tabs, and the last member is the panel a drop is
  // anchored on, unless that is the panel being dragged.
  const T group{{{"a", rect(0, 0, 40, 26)}, {"b", rect(40, 0, 80, 26)}}, g, strip, true, true, "a"};
  const T window{{{"f", rect(150, 50, 190, 76)}}, rect(150, 50, 250, 150), rect(150, 50, 250, 76), false, true, "f"};
  T refusing = group;
  refusing.accepts_tabs = false;
  T hidden = group;  // a strip whose tabs are all hidden
  hidden.tab_rects = {{"a", targets::empty_rect()}, {"b", targets::empty_rect()}};
  // With its own panel dragged, this group has no other panel to anchor on, so even an edge drop
  // gives nothing.
  const T alone{{{"x", rect(0, 0, 40, 26)}}, g, strip, true, true, "x"};
  // The insertion marker is 2 points wide around the boundary between tabs and is cut at the
  // strip's ends: at 40 it spans 39 to 41, at 0 just 0 to 1.
  auto marker = [](float x) {
    return rect(std::max(x - 1, 0.0f), 0, std::min(x + 1, 200.0f), 26);
  };  // within the strip
  const Pl centre = Pl::split(Zone::Center);
  struct Case {
    const char* what;
    std::vector<T> targets;
    P dragged;
    Vec2 p;
    std::optional<R> want;
  };
  // Later targets lie on top, and the topmost one under the pointer decides alone, even when it
  // refuses. On the strip, x = 5 is left of the centre at 20 and inserts before a, 30 falls before
  // the centre at 60 and inserts before b, and 150 appends.
  const Case cases[] = {
      {"left of the first centre", {group}, "z", {5, 10}, R{"a", Pl::tab("a"), g, marker(0)}},
      {"between the centres", {group}, "z", {30, 10}, R{"a", Pl::tab("b"), g, marker(40)}},
      {"after the last centre", {group}, "z", {150, 10}, R{"a", Pl::tab(), g, marker(80)}},
      {"all tabs hidden", {hidden}, "z", {150, 10}, R{"a", Pl::tab(), g, rect(0, 0, 1, 26)}},
      {"own strip reorders", {group}, "a", {5, 10}, R{"b", Pl::tab("a"), g, marker(0)}},
      {"centre", {group}, "z", {100, 60}, R{"a", centre, g, std::nullopt}},
      {"own group's centre", {group}, "b", {100, 60}, std::nullopt},
      {"own group's edge, anchored on the other tab",
       {group},
       "a",
       {5, 60},
       R{"b", Pl::split(Zone::Left), rect(0, 0, 100, 100), std::nullopt}},
      {"alone in its group", {alone}, "x", {5, 60}, std::nullopt},
      {"refusing strip", {refusing}, "z", {30, 10}, std::nullopt},
      {"refusing centre", {refusing}, "z", {100, 60}, std::nullopt},
      {"refusing edge still splits",
       {refusing},
       "z",
       {100, 95},
       R{"a", Pl::split(Zone::Bottom), rect(0, 50, 200, 100), std::nullopt}},
      {"right edge belongs to the target",
       {group},
       "z",
       {200, 60},
       R{"a", Pl::split(Zone::Right), rect(100, 0, 200, 100), std::nullopt}},
      {"window over the group", {group, window}, "z", {180, 90}, R{"f", centre, rect(150, 50, 250, 150), std::nullopt}},
      {"window has no edge zones",
       {group, window},
       "z",
       {152, 148},
       R{"f", centre, rect(150, 50, 250, 150), std::nullopt}},
      {"window refuses its own panel; the group is not tried", {group, window}, "f", {170, 90}, std::nullopt},
      {"beside the window", {group, window}, "z", {100, 60}, R{"a", centre, g, std::nullopt}},
      {"outside every target", {group}, "z", {300, 60}, std::nullopt},
      {"pointer not finite", {group}, "z", {kNaN, 60}, std::nullopt},
      {"no targets", {}, "z", {100, 60}, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(targets::resolve_drop<P>(c.dragged, c.targets, c.p), c.want);
  }
  // More than 4096 targets, or a target with more than 4096 tabs, give nothing.
  std::vector<T> many(4096, group);
  EXPECT_TRUE(targets::resolve_drop<P>("z", many, {100, 60}));
  many.push_back(group);
  EXPECT_FALSE(targets::resolve_drop<P>("z", many, {100, 60}));
  T crowded = group;
  // The resize keeps the tabs a and b and fills up to exactly 4096, the largest count accepted;
  // the tab added afterwards crosses the limit.
  crowded.tab_rects.resize(4096, {"c", targets::empty_rect()});
  EXPECT_TRUE(targets::resolve_drop<P>("z", std::vector<T>{crowded}, {100, 60}));
  crowded.tab_rects.push_back({"c", targets::empty_rect()});
  EXPECT_FALSE(targets::resolve_drop<P>("z", std::vector<T>{crowded}, {100, 60}));
}

// The size is limited first, to between 1 point and the bounds, and the position follows from it:
// a 500-point square at (900, 700) moves back to (1000 - 500, 800 - 500) = (500, 300). Bounds that
// are empty or infinite leave the rectangle untouched.
TEST(ClampFloat, WorkedExamples) {
  using surface::clamp_float;
  const Rect bounds = rect(0, 0, 1000, 800);
  EXPECT_EQ(clamp_float(Rect::from_min_size({900, 700}, {500, 500}), bounds),
            Rect::from_min_size({500, 300}, {500, 500}));
  EXPECT_EQ(clamp_float(Rect::from_min_size({-50, 10}, {2000, 100}), bounds),
            Rect::from_min_size({0, 10}, {1000, 100}));
  EXPECT_EQ(clamp_float(Rect::from_min_size({100, 100}, {0, 50}), bounds), Rect::from_min_size({100, 100}, {1, 50}));
  const Rect x = Rect::from_min_size({-50, 10}, {2000, 100});
  EXPECT_EQ(clamp_float(x, rect(0, 0, 0, 800)), x);
  EXPECT_EQ(clamp_float(x, rect(0, 0, kInf, 800)), x);
}

TEST(OwnedInteractions, EachOnceAndAtMost32768) {
  surface::OwnedInteractions owned;
  EXPECT_TRUE(owned.add(gui::Id::make("a")));
  EXPECT_FALSE(owned.add(gui::Id::make("a")));
  // Together with the first id this offers 40,001 distinct ids. Those beyond the limit are turned
  // away rather than pushing out older ones, which is why the first id is still at the front.
  for (std::uint64_t i = 0; i < 40'000; ++i) owned.add(gui::Id::make("w").with_value(i));
  EXPECT_EQ(owned.ids.size(), 32'768u);
  EXPECT_EQ(owned.ids.front(), gui::Id::make("a"));
}

}  // namespace
}  // namespace zadoziv::docking::test
