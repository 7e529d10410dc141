// The pan knob and the surround panner: the knob's angles, arcs and drags; the panner's
// positions, divergence drags, sliders, speaker names and the one edit a frame, as rules
// and in scripted headless frames.

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

#include "gui/app.hpp"
#include "gui_support.hpp"
#include "look_support.hpp"
#include "ui/look/panners.hpp"

namespace zadoziv::test {
namespace {

using gui::Color32;
using gui::Rect;
using gui::Vec2;
using K = gui::ShapeRecord::Kind;
using Kind = widgets::SurroundEdit::Kind;
// Checks the pan knob and the surround panner on two levels: first the pure rules that turn
// pointer input into angles, positions and edits, then the whole widgets in scripted headless
// frames. The frame tests go through a rig that owns the edited values and a headless GUI whose
// app calls the widget on every frame. A first frame must run before any pointer event is
// scripted, because the widget's rectangle is known only from its response. Jumps in time separate
// one gesture from the next, so that clicks are not joined by accident.
constexpr float kPi = std::numbers::pi_v<float>;

// Compares the axes one by one, so the tolerance holds per axis and not for the distance. A
// tolerance of 0 asks for exact equality, which some callers use for clamped results.
void expect_near(Vec2 got, Vec2 want, float tol, const std::string& what) {
  EXPECT_NEAR(got.x, want.x, tol) << what;
  EXPECT_NEAR(got.y, want.y, tol) << what;
}

// ---------------------------------------------------------------------------
// Knob.

TEST(PanKnob, PointerAnglesAndValueArc) {
  const Rect square{{0, 0}, {100, 100}};  // radius 42, pointer from 6.3 to 39.5 out
  // The sine and cosine of 45 degrees, the length of each component of a unit vector along a
  // diagonal.
  const float d = std::sqrt(0.5f);
  const struct {
    float pan;
    // The angle is 3π/2 + pan × 3π/4, growing clockwise on screen because y points down. For pan
    // 0.5 that is 3π/2 + 3π/8 = 15π/8. At full right it reaches 9π/4 and is not wrapped below 2π,
    // which keeps the arc's end above its start.
    float angle;
    Vec2 direction;  // on screen: y down
    // The arc's ends are in ascending order, so the pointer's angle comes first for a pan to the
    // left and last for a pan to the right.
    float arc_from, arc_to;
  } cases[] = {
      {-1, 3 * kPi / 4, {-d, d}, 3 * kPi / 4, 3 * kPi / 2},  // lower left
      {0, 3 * kPi / 2, {0, -1}, 3 * kPi / 2, 3 * kPi / 2},   // straight up, an empty arc
      {1, 9 * kPi / 4, {d, d}, 3 * kPi / 2, 9 * kPi / 4},    // lower right
      {0.5f, 15 * kPi / 8, {std::cos(15 * kPi / 8), std::sin(15 * kPi / 8)}, 3 * kPi / 2, 15 * kPi / 8},
  };
  for (const auto& c : cases) {
    const widgets::KnobGeometry k = widgets::knob_geometry(square, c.pan);
    EXPECT_NEAR(k.angle, c.angle, 1e-6) << c.pan;
    EXPECT_FLOAT_EQ(k.radius, 42);
    EXPECT_FLOAT_EQ(k.arc_radius, 44.5f);
    // The expected points are the centre plus the unit direction times a distance: 6.3 is 0.15 of
    // the radius, while 39.5 and the arc's 44.5 lie 2.5 inside and outside it.
    expect_near(k.pointer_from, Vec2{50, 50} + c.direction * 6.3f, 1e-4, "from");
    expect_near(k.pointer_to, Vec2{50, 50} + c.direction * 39.5f, 1e-4, "to");
    EXPECT_NEAR(k.value_from, c.arc_from, 1e-6);
    EXPECT_NEAR(k.value_to, c.arc_to, 1e-6);
  }
}

TEST(PanKnob, DragRule) {
  // Right and up both raise the pan by 1 per 100 points, and the sum is clamped to -1..1. So {20,
  // 20} cancels out and leaves 0.3, while 0.9 with {50, 0} would reach 1.4 and stops at 1.
  const struct {
    float pan;
    Vec2 delta;
    float want;
  } cases[] = {
      {0, {100, 0}, 1},     {0, {0, -100}, 1},   {0.3f, {20, 20}, 0.3f}, {-0.5f, {-30, 0}, -0.8f},
      {0.9f, {50, 0}, 1},   {-0.9f, {0, 50}, -1}, {0, {0, 0}, 0},
  };
  for (const auto& c : cases) EXPECT_NEAR(widgets::knob_drag(c.pan, c.delta), c.want, 1e-6) << c.pan;
}

// A knob in scripted frames; the response of the last frame.
struct KnobRig {
  // The value under edit. The app's lambda reaches it through the captured this, so a rig must
  // stay where it was built: a copy's GUI would go on writing to the original.
  float pan = 0;
  gui::Response last;
  gui::Headless h{gui::test::make_app([this](gui::Context& c) {
    c.central_panel([&](gui::Ui& ui) { last = widgets::pan_knob(ui, pan, "Pan (drag; double-click centres)", 32); });
  })};
  std::vector<bool> changed;
  // Steps one frame and notes whether the knob reported a change in it. Steps made directly on h
  // leave no entry in changed.
  gui::FrameOutput frame(std::vector<gui::Event> e = {}) {
    auto out = h.step(std::move(e));
    changed.push_back(last.changed);
    return out;
  }
};

TEST(PanKnob, FramesDragDoubleClickAndChangedMarks) {
  KnobRig rig;
  // Lays the knob out, so that its centre can be read from the response.
  rig.frame();
  const Vec2 c = rig.last.rect.center();
  EXPECT_EQ(rig.last.rect.size(), (Vec2{32, 32}));
  rig.frame({gui::test::move(c.x, c.y)});
  rig.frame({gui::test::press(c.x, c.y)});
  // Four moves of 25 points add 0.25 each and take the pan from 0 to exactly 1.
  for (int i = 1; i <= 4; ++i) rig.frame({gui::test::move(c.x + 25.0f * static_cast<float>(i), c.y)});
  EXPECT_FLOAT_EQ(rig.pan, 1);
  rig.frame({gui::test::move(c.x + 150, c.y)});  // pinned: no change
  // One entry per frame so far: layout, hover and press report nothing, the four moves report a
  // change, and the move beyond the limit does not.
  EXPECT_EQ(rig.changed, (std::vector<bool>{false, false, false, true, true, true, true, false}));
  // Equal moves right and down leave it.
  rig.frame({gui::test::move(c.x + 170, c.y + 20)});
  EXPECT_FLOAT_EQ(rig.pan, 1);
  // The distance dragged past the limit is not stored up: going back 20 points takes effect at
  // once, 1 - 20 / 100 = 0.8.
  rig.frame({gui::test::move(c.x + 150, c.y + 20)});
  EXPECT_FLOAT_EQ(rig.pan, 0.8f);
  rig.frame({gui::test::release(c.x + 150, c.y + 20)});
  // The second of pause keeps the press of the finished drag from counting toward the double
  // click.
  rig.h.step({gui::test::move(c.x, c.y)}, rig.h.time() + 1);
  // Both clicks arrive in a single step, with the same time and place, so they form a double
  // click.
  rig.h.step({gui::test::press(c.x, c.y), gui::test::release(c.x, c.y), gui::test::press(c.x, c.y),
              gui::test::release(c.x, c.y)});
  rig.h.settle();
  EXPECT_EQ(rig.pan, 0);
}

TEST(PanKnob, DrawsTwoArcsOfTwentyFivePointsAndNoValueArcAtTheCentre) {
  for (bool light : {false, true}) {
    LookScope look(light);
    for (float pan : {0.0f, -0.6f}) {
      KnobRig rig;
      rig.pan = pan;
      const gui::FrameOutput out = rig.frame();
      // The expected geometry is computed from the rectangle the knob really got, so the check
      // does not depend on where the panel places it.
      const widgets::KnobGeometry k = widgets::knob_geometry(rig.last.rect, pan);
      std::vector<const gui::ShapeRecord*> arcs;
      // The arcs are recognised by their 25 points; the pointer is also a path but has just two.
      // The stored pointers refer into out, which has to outlive them.
      for (const auto& s : out.shapes)
        if (s.kind == K::Path && s.points.size() == 25) arcs.push_back(&s);
      ASSERT_EQ(arcs.size(), pan == 0 ? 1u : 2u);
      for (const auto* a : arcs) {
        for (Vec2 p : a->points) EXPECT_NEAR((p - k.center).length(), k.arc_radius, 1e-3);
        EXPECT_EQ(a->stroke.width, 2);
      }
      // The track comes first in drawing order, so the value arc lies on top of it.
      EXPECT_EQ(arcs[0]->stroke.color, light ? Color32::rgb(52, 54, 58) : Color32::rgb(8, 8, 8));
      if (pan != 0) {
        EXPECT_EQ(arcs[1]->stroke.color, widgets::pan_accent(light));
        // This order of ends holds because the pan is negative; for a positive one the ascending
        // arc would start at the top and end at the pointer.
        expect_near(arcs[1]->points.front(), k.center + Vec2{std::cos(k.angle), std::sin(k.angle)} * k.arc_radius, 1e-3,
                    "value arc starts at the pointer");
        expect_near(arcs[1]->points.back(), k.center + Vec2{0, -k.arc_radius}, 1e-3, "and ends straight up");
      }
      // The pointer line.
      bool pointer = false;
      // Exact comparison of floats works as long as the widget draws the very points that
      // knob_geometry returns for the same rectangle and pan.
      for (const auto& s : out.shapes)
        pointer |= s.kind == K::Path && s.points == std::vector<Vec2>{k.pointer_from, k.pointer_to};
      EXPECT_TRUE(pointer);
    }
  }
}

// ---------------------------------------------------------------------------
// Surround panner rules.

TEST(SurroundPanner, PositionsFromThePointer) {
  // The half range is half the side less a margin of 6: 44 - 6 = 38.
  const widgets::PannerLayout l = widgets::panner_layout({{100, 100}, {188, 188}});  // centre 144, R 38
  EXPECT_FLOAT_EQ(l.half_range, 38);
  // A position is the offset from the centre divided by 38, with y turned upward, clamped to
  // -1..1. {163, 125} gives 19 / 38 = 0.5 on both axes. The corner {100, 100} lies in the margin,
  // where -44 / 38 is clamped to -1.
  const struct {
    Vec2 pointer;
    Vec2 want;
  } cases[] = {
      {{100, 100}, {-1, 1}},  {{188, 188}, {1, -1}}, {{144, 144}, {0, 0}},     {{163, 125}, {0.5f, 0.5f}},
      {{0, 144}, {-1, 0}},    {{144, 500}, {0, -1}}, {{182, 106}, {1, 1}},
  };
  for (const auto& c : cases) expect_near(widgets::panner_position(l, c.pointer), c.want, 1e-6, "pointer");
}

TEST(SurroundPanner, SquareGestureTable) {
  const widgets::PannerLayout l = widgets::panner_layout({{100, 100}, {188, 188}});
  using In = widgets::SquareInput;
  using E = widgets::SurroundEdit;
  // A double click wins over the click reported with it and ignores where the pointer is. With Alt
  // held, a drag changes the divergence by 1 per 100 points and a click does nothing. From 0.2, up
  // 50 gives 0.7, and down 40 gives -0.2, held at 0.
  const struct {
    const char* name;
    In in;
    E want;
  } cases[] = {
      {"nothing", {.pointer = Vec2{144, 144}}, {}},
      {"double click: front centre", {.double_clicked = true, .clicked = true, .pointer = Vec2{120, 170}}, {Kind::Position, 0, 1}},
      {"click", {.clicked = true, .pointer = Vec2{100, 100}}, {Kind::Position, -1, 1}},
      {"drag", {.dragged = true, .dy = 5, .pointer = Vec2{163, 163}}, {Kind::Position, 0.5f, -0.5f}},
      {"Alt-drag up 50", {.dragged = true, .alt = true, .dy = -50, .pointer = Vec2{163, 163}}, {Kind::Divergence, 0.7f, 0}},
      {"Alt-drag down past 0", {.dragged = true, .alt = true, .dy = 40, .pointer = Vec2{163, 163}}, {Kind::Divergence, 0, 0}},
      {"Alt-click", {.clicked = true, .alt = true, .pointer = Vec2{163, 163}}, {}},
      {"no pointer", {.dragged = true, .clicked = true}, {}},
  };
  for (const auto& c : cases) {
    // 0.2 is the divergence before the gesture, to which an Alt-drag adds.
    const E got = widgets::square_gesture(l, 0.2f, c.in);
    EXPECT_EQ(got.code(), c.want.code()) << c.name;
    EXPECT_NEAR(got.a, c.want.a, 1e-6) << c.name;
    EXPECT_NEAR(got.b, c.want.b, 1e-6) << c.name;
  }
  // A default edit means that nothing was edited, and its code is -1. The frame tests use that
  // code to recognise idle frames.
  EXPECT_EQ((E{}).code(), -1);
  EXPECT_EQ((E{Kind::Elevation, 0, 0}).code(), 2);
}

TEST(SurroundPanner, SlidersAndTheOneEditOfAFrame) {
  const widgets::SliderRow row = widgets::slider_row({{100, 200}, {188, 211}});
  // The track starts 16 from the left of the row and ends 2 from its right. It is 4 high and
  // centred: 205.5 ± 2.
  EXPECT_EQ(row.track, (Rect{{116, 203.5f}, {186, 207.5f}}));
  // The value is the pointer's share of the track, clamped to 0..1: (151 - 116) / 70 = 0.5. A
  // double click takes precedence and resets to 0. Without a pointer, or without a drag or click,
  // the result is empty rather than 0, so that an idle slider cannot be mistaken for one set to 0.
  const struct {
    widgets::SliderInput in;
    std::optional<float> want;
  } cases[] = {
      {{.dragged_or_clicked = true, .pointer_x = 151}, 0.5f},
      {{.dragged_or_clicked = true, .pointer_x = 50}, 0.0f},
      {{.dragged_or_clicked = true, .pointer_x = 400}, 1.0f},
      {{.double_clicked = true, .dragged_or_clicked = true, .pointer_x = 151}, 0.0f},
      {{.dragged_or_clicked = true}, std::nullopt},
      {{.pointer_x = 151}, std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(widgets::slider_gesture(row, c.in), c.want);
  // A track of no width divides by 1.
  EXPECT_EQ(widgets::slider_row({{0, 0}, {10, 11}}).value_at(15), 0.0f);

  const widgets::SurroundEdit square{Kind::Position, 0.1f, 0.2f};
  EXPECT_EQ(widgets::one_edit(square, std::nullopt, std::nullopt), square);
  // When several controls report in the same frame, elevation wins over divergence and divergence
  // over the square. The choice goes by whether a value is present, so an elevation of 0 still
  // counts as an edit.
  EXPECT_EQ(widgets::one_edit(square, 0.4f, std::nullopt), (widgets::SurroundEdit{Kind::Divergence, 0.4f, 0}));
  EXPECT_EQ(widgets::one_edit(square, 0.4f, 0.9f), (widgets::SurroundEdit{Kind::Elevation, 0.9f, 0}));
  EXPECT_EQ(widgets::one_edit({}, std::nullopt, 0.0f), (widgets::SurroundEdit{Kind::Elevation, 0, 0}));
}

TEST(SurroundPanner, SpeakerMarkersAndNamesFromSeventyPoints) {
  const widgets::PannerSpeaker left{"L", -1, 1, false}, rear{"Rs", 0.8f, -0.9f, false}, centre{"C", 0, 1, false},
      side{"Ls", -1, 0, false}, top{"Ltf", -1, 1, true};
  const widgets::PannerLayout big = widgets::panner_layout({{0, 0}, {88, 88}});  // centre 44, R 38
  // A marker lies at centre + position × 38 with y turned over: 44 - 38 = 6 on both axes.
  expect_near(widgets::speaker_marker(big, left), {6, 6}, 1e-5, "L");
  // Height speakers are drawn at 0.55 of the range, which keeps Ltf apart from L although both are
  // at (-1, 1).
  expect_near(widgets::speaker_marker(big, top), {44 - 0.55f * 38, 44 - 0.55f * 38}, 1e-5, "height");
  // A name is moved from its marker toward the centre by 9 across and 7 down or up: 6 + 9 = 15 and
  // 6 + 7 = 13. An axis on which the speaker is at 0 gets no shift, so C keeps x = 44 and Ls keeps
  // y = 44.
  expect_near(*widgets::speaker_label_at(big, left), {15, 13}, 1e-5, "L name");
  expect_near(*widgets::speaker_label_at(big, rear), {44 + 0.8f * 38 - 9, 44 + 0.9f * 38 - 7}, 1e-4, "Rs name");
  expect_near(*widgets::speaker_label_at(big, centre), {44, 13}, 1e-5, "C name");
  expect_near(*widgets::speaker_label_at(big, side), {15, 44}, 1e-5, "Ls name");
  // Height speakers get no name at any size tested here; the limit of 70 below concerns the
  // others.
  EXPECT_FALSE(widgets::speaker_label_at(big, top));
  EXPECT_TRUE(widgets::speaker_label_at(widgets::panner_layout({{0, 0}, {70, 70}}), left));
  EXPECT_FALSE(widgets::speaker_label_at(widgets::panner_layout({{0, 0}, {69.9f, 69.9f}}), left));
}

// Panners of side 12 or less have no half range to divide by: positions divide by 1, stay
// finite and follow the pointer.
TEST(SurroundPanner, SmallSquaresStayFiniteAndFollowThePointer) {
  for (float s : {12.0f, 10.0f}) {
    const widgets::PannerLayout l = widgets::panner_layout({{0, 0}, {s, s}});
    // Side 12 gives a half range of 0 and side 10 gives -1. Dividing by the latter would swap left
    // with right and up with down.
    EXPECT_FLOAT_EQ(l.half_range, s / 2 - 6);
    const Vec2 c = l.center;
    expect_near(widgets::panner_position(l, c), {0, 0}, 0, "centre");
    // With a divisor of 1 the offset itself is the position: half a point to the right gives 0.5,
    // and a quarter point up gives 0.25.
    const Vec2 right_up = widgets::panner_position(l, c + Vec2{0.5f, -0.25f});
    expect_near(right_up, {0.5f, 0.25f}, 1e-6, "right and up");
    const Vec2 left_down = widgets::panner_position(l, c + Vec2{-3, 3});
    expect_near(left_down, {-1, -1}, 0, "left and down");
  }
}

// ---------------------------------------------------------------------------
// Surround panner frames.

struct PannerRig {
  float size = 88;
  bool has_height = true;
  float x = 0, y = 1, divergence = 0.2f, z = 0;
  std::vector<widgets::PannerSpeaker> speakers = {
      {"L", -1, 1, false}, {"C", 0, 1, false}, {"R", 1, 1, false}, {"Ls", -1, -1, false}, {"Rs", 1, -1, false},
      {"Ltf", -1, 1, true}};
  // Gets one entry for every frame the app draws, including idle frames and steps made directly on
  // h.
  std::vector<widgets::SurroundEdit> edits;
  gui::Headless h{gui::test::make_app([this](gui::Context& c) {
    c.central_panel([&](gui::Ui& ui) {
      // The panner returns an edit and the rig carries it out; the next frame then draws from the
      // new values. Only a position uses both numbers of the edit, the other kinds use a.
      const widgets::SurroundEdit e = widgets::surround_panner(ui, speakers, has_height, size, x, y, divergence, z);
      edits.push_back(e);
      if (e.kind == Kind::Position) x = e.a, y = e.b;
      if (e.kind == Kind::Divergence) divergence = e.a;
      if (e.kind == Kind::Elevation) z = e.a;
    });
  })};
  gui::Rect square;
  // Runs a frame, at time t if one is given, and refreshes square. The square is the first widget
  // registered, followed by the divergence row and, if there are heights, the elevation row; the
  // tests index widgets in that order.
  gui::FrameOutput frame(std::vector<gui::Event> e = {}, std::optional<double> t = {}) {
    gui::FrameOutput out = h.step(std::move(e), t);
    square = out.widgets.at(0).first.rect;
    return out;
  }
  // Performs a full drag in equal steps, ending exactly at the target. The modifiers go with the
  // press and the release but not with the moves, so an Alt-drag relies on Alt staying down in
  // between.
  void drag(Vec2 from, Vec2 to, gui::Modifiers m = {}, int steps = 4) {
    frame({gui::test::move(from.x, from.y)}, h.time() + 1);
    frame({gui::test::press(from.x, from.y, gui::PointerButton::Primary, m)});
    for (int i = 1; i <= steps; ++i) {
      const Vec2 p = from + (to - from) * (static_cast<float>(i) / static_cast<float>(steps));
      frame({gui::test::move(p.x, p.y)});
    }
    frame({gui::test::release(to.x, to.y, gui::PointerButton::Primary, m)});
  }
};

TEST(SurroundPannerFrames, ClicksDragsAndDivergence) {
  PannerRig rig;
  rig.frame();
  const Rect s = rig.square;
  EXPECT_EQ(s.size(), (Vec2{88, 88}));
  const Vec2 c = s.center();
  // A click at the top-left corner.
  rig.frame({gui::test::move(s.min.x, s.min.y)}, 1);
  rig.frame({gui::test::press(s.min.x, s.min.y)});
  // The click counts on the release. The corner is 44 points from the centre on a range of 38, so
  // both axes are clamped.
  rig.frame({gui::test::release(s.min.x, s.min.y)});
  EXPECT_EQ(rig.x, -1);
  EXPECT_EQ(rig.y, 1);
  // A drag out of the square clamps.
  rig.drag(c, c + Vec2{400, 300});
  EXPECT_EQ(rig.x, 1);
  EXPECT_EQ(rig.y, -1);
  // Alt-drag up by 50 from divergence 0.2.
  rig.drag(c, c - Vec2{0, 50}, {.alt = true}, 5);
  // Five moves of 10 points add 0.1 each: 0.2 + 0.5 = 0.7, compared with a tolerance because the
  // steps are summed in floats.
  EXPECT_NEAR(rig.divergence, 0.7f, 1e-5);
  // Still 1 from the drag before: with Alt held the pointer does not move the puck.
  EXPECT_EQ(rig.x, 1);
  // A double click: front centre.
  rig.frame({gui::test::move(c.x + 10, c.y)}, rig.h.time() + 1);
  // The place is 10 right of the centre, where a plain click would give x = 10 / 38 and y = 0. The
  // result (0, 1) can therefore only come from the double click.
  rig.h.step({gui::test::press(c.x + 10, c.y), gui::test::release(c.x + 10, c.y), gui::test::press(c.x + 10, c.y),
              gui::test::release(c.x + 10, c.y)});
  rig.h.settle();
  EXPECT_EQ(rig.x, 0);
  EXPECT_EQ(rig.y, 1);
  // At most one edit a frame, always.
  for (const auto& e : rig.edits) EXPECT_GE(e.code(), -1);
}

TEST(SurroundPannerFrames, SlidersSetTheirValue) {
  PannerRig rig;
  rig.frame();
  const Rect s = rig.square;
  // The rows follow the square; the facade's item spacing lies between them.
  const gui::Rect div_row = rig.frame().widgets.at(1).first.rect;
  const gui::Rect z_row = rig.frame().widgets.at(2).first.rect;
  EXPECT_EQ(div_row.size(), (Vec2{88, 11}));
  EXPECT_GE(div_row.min.y, s.max.y);
  EXPECT_GE(z_row.min.y, div_row.max.y);
  // The same rule that the widget's track follows gives the x for a quarter of the way along it.
  const widgets::SliderRow dr = widgets::slider_row(div_row);
  const float y = div_row.center().y;
  rig.frame({gui::test::move(dr.track.min.x + 0.25f * dr.track.width(), y)}, 1);
  rig.frame({gui::test::press(dr.track.min.x + 0.25f * dr.track.width(), y)});
  rig.frame({gui::test::release(dr.track.min.x + 0.25f * dr.track.width(), y)});
  EXPECT_NEAR(rig.divergence, 0.25f, 1e-6);
  EXPECT_EQ(rig.edits.back(), (widgets::SurroundEdit{Kind::Divergence, 0.25f, 0}));  // on the release
  // The frame before was the press, which by itself sets nothing.
  EXPECT_EQ(rig.edits[rig.edits.size() - 2].code(), -1);
  // Ends 50 beyond the track, so the value has to be clamped to 1.
  rig.drag({dr.track.min.x, z_row.center().y}, {dr.track.max.x + 50, z_row.center().y});
  EXPECT_EQ(rig.z, 1);
  // Without the elevation row the panner is one row shorter.
  rig.has_height = false;
  // What remains is the square and the divergence row.
  EXPECT_EQ(rig.frame().widgets.size(), 2u);
}

TEST(SurroundPannerFrames, NamesOnlyFromSeventyAndHoverTexts) {
  for (bool light : {false, true}) {
    LookScope look(light);
    for (float size : {88.0f, 60.0f}) {
      PannerRig rig;
      rig.size = size;
      std::vector<std::string> names;
      // Speaker names are picked out by length, leaving out the two slider captions, which are as
      // short. Ltf would pass this filter too, so its absence from the list shows that heights
      // stay unnamed. The returned frame lives until the loop ends, as the loop is bound to one of
      // its members.
      for (const auto& s : rig.frame().shapes)
        if (s.kind == K::Text && s.text.size() <= 3 && s.text != "div" && s.text != "z") {
          names.push_back(s.text);
          EXPECT_EQ(s.fill, widgets::pan_label_grey(light));
        }
      const std::vector<std::string> want = {"L", "C", "R", "Ls", "Rs"};
      EXPECT_EQ(names, size >= 70 ? want : std::vector<std::string>());
    }
  }
  PannerRig rig;
  const gui::FrameOutput first = rig.frame();
  const std::pair<std::size_t, std::string> hovers[] = {
      {0, "Surround pan: drag the puck \u00b7 double-click: front centre \u00b7 Alt-drag: divergence"},
      {1, "Divergence (0 = point source)"},
      {2, "Elevation (height speakers)"}};
  for (const auto& [i, text] : hovers) {
    const gui::Response r = first.widgets.at(i).first;
    rig.frame({gui::test::move(r.rect.center().x, r.rect.center().y)}, rig.h.time() + 5);
    // The pointer rests for another second, so the tooltip's delay has passed by this frame.
    const gui::FrameOutput out = rig.frame({}, rig.h.time() + 1);
    bool shown = false;
    // The id is built from the hovered widget and the text, so a match proves both that the
    // tooltip belongs to this widget and that it says the right thing.
    for (const auto& [w, kind] : out.widgets) shown |= kind == "label" && w.id == r.id.with("tooltip").with(text);
    EXPECT_TRUE(shown) << text;
  }
}

TEST(SurroundPannerFrames, SmallPanners) {
  for (float size : {12.0f, 10.0f}) {
    PannerRig rig;
    rig.size = size;
    rig.frame();
    const Vec2 c = rig.square.center();
    rig.frame({gui::test::move(c.x, c.y)}, 1);
    rig.frame({gui::test::press(c.x, c.y)});
    // The click at the centre has to bring y from its starting value of 1 down to 0.
    rig.frame({gui::test::release(c.x, c.y)});
    EXPECT_EQ(rig.x, 0);
    EXPECT_EQ(rig.y, 0);
    // The drag starts past 4 points, out to the upper right, and comes back to 0.5 right
    // of and 0.25 above the centre.
    rig.frame({gui::test::press(c.x, c.y)}, rig.h.time() + 1);
    // A distance of about 7 points is enough to begin a drag. The offset of 5 on each axis,
    // divided by 1, is clamped to 1.
    rig.frame({gui::test::move(c.x + 5, c.y - 5)});
    EXPECT_EQ(rig.x, 1);
    EXPECT_EQ(rig.y, 1);
    rig.frame({gui::test::move(c.x + 0.5f, c.y - 0.25f)});
    rig.frame({gui::test::release(c.x + 0.5f, c.y - 0.25f)});
    EXPECT_NEAR(rig.x, 0.5f, 1e-6);
    EXPECT_NEAR(rig.y, 0.25f, 1e-6);
    // A single step of about 6.7 points starts the drag and reaches the target at once.
    rig.drag(c, c + Vec2{-3, 6}, {}, 1);
    EXPECT_EQ(rig.x, -1);
    EXPECT_EQ(rig.y, -1);
  }
}

}  // namespace
}  // namespace zadoziv::test
