// The controls in headless frames: check boxes set by dragging across them, text toggle
// label sizes, the icon button's faces by state, the selector box's text beside its
// triangle, and the record dot.

#include <gtest/gtest.h>

#include <random>

#include "gui_support.hpp"
#include "look_support.hpp"
#include "ui/look/icons.hpp"
#include "ui/look/widgets.hpp"

namespace zadoziv::test {
namespace {

using gui::Color32;
using gui::test::move;
using gui::test::press;
using gui::test::release;
using K = gui::ShapeRecord::Kind;

// Four check boxes in a column, their values and last responses.
struct Boxes {
  // The check boxes are bound to these by reference, so a test can overwrite them between frames
  // and the next frame draws the new values.
  std::array<bool, 4> value{};
  std::array<gui::Response, 4> resp{};
  int changes = 0;
  // The frame function holds this, so a Boxes has to stay at the address where it was built. Each
  // step writes the responses and values back into the members above.
  gui::Headless h{gui::test::make_app([this](gui::Context& c) {
    c.central_panel([&](gui::Ui& ui) {
      for (std::size_t i = 0; i < 4; ++i) {
        resp[i] = widgets::checkbox(ui, value[i], "Box " + std::to_string(i));
        // Adds one for each box that reports a change in this frame. The sum runs on over all
        // frames until a test sets it back to 0.
        changes += resp[i].changed;
      }
    });
  })};
  // A point 8 to the right of the box's left edge, at half its height: a box at (10, 20) that is
  // 18 high gives (18, 29). The rectangle comes from the last frame, so one step must have run
  // before this is called.
  gui::Vec2 at(std::size_t i) const { return resp[i].rect.min + gui::Vec2{8, resp[i].rect.height() / 2}; }
  // Presses on box `from`, moves over the boxes in `over` and releases on the last one.
  void drag(std::size_t from, const std::vector<std::size_t>& over) {
    h.step({move(at(from).x, at(from).y)});
    h.step({press(at(from).x, at(from).y)});
    gui::Vec2 last = at(from);
    for (std::size_t i : over) {
      // Three frames for each stretch, at one third, two thirds and the full way, so the pointer
      // is also seen between the boxes and the last move lands on the target point.
      for (int k = 1; k <= 3; ++k) {
        const gui::Vec2 p = last + (at(i) - last) * (static_cast<float>(k) / 3);
        h.step({move(p.x, p.y)});
      }
      last = at(i);
    }
    h.step({release(last.x, last.y)});
    // One more frame without events, so that a change reported late would still be counted.
    h.step();
  }
};

TEST(Widgets, CheckBoxesSetByDraggingAcross) {
  struct Case {
    std::array<bool, 4> before;
    std::size_t from;
    std::vector<std::size_t> over;
    std::array<bool, 4> after;
  };
  // The pressed box flips, and the boxes crossed take its new value instead of flipping
  // themselves. In the second row box 0 goes from true to false, so box 2 is cleared while boxes 1
  // and 3, already false, stay as they are: two changes.
  const Case cases[] = {
      {{false, true, true, true}, 0, {1, 2, 3}, {true, true, true, true}},
      {{true, false, true, false}, 0, {1, 2, 3}, {false, false, false, false}},
      {{false, false, true, false}, 3, {2, 1}, {false, true, true, true}},  // upward, box 0 untouched
  };
  for (const Case& c : cases) {
    Boxes b;
    // This frame lays the boxes out so that at() has rectangles to work with. The values and the
    // count are set after it and before the drag.
    b.h.step();
    b.value = c.before;
    b.changes = 0;
    b.drag(c.from, c.over);
    EXPECT_EQ(b.value, c.after);
    int differ = 0;
    for (std::size_t i = 0; i < 4; ++i) differ += c.before[i] != c.after[i];
    EXPECT_EQ(b.changes, differ);  // each box changed once, and reported it
  }
  // A click toggles once; releasing and then hovering the others changes nothing.
  Boxes b;
  b.h.step();
  b.value = {false, true, false, true};
  b.h.step({move(b.at(1).x, b.at(1).y)});
  b.h.step({press(b.at(1).x, b.at(1).y)});
  b.h.step({release(b.at(1).x, b.at(1).y)});
  EXPECT_EQ(b.value, (std::array<bool, 4>{false, false, false, true}));
  // The button is up here, so passing over the boxes must not carry on setting them.
  for (std::size_t i : {0, 2, 3}) b.h.step({move(b.at(i).x, b.at(i).y)});
  b.h.step();
  EXPECT_EQ(b.value, (std::array<bool, 4>{false, false, false, true}));
  // The keyboard: Space on the focused box toggles it once.
  b.h.ctx().request_focus(b.resp[2].id);
  // Key down and key up arrive in the same frame, and the box must still flip exactly once.
  b.h.step({gui::test::key(gui::Key::Space), gui::test::key(gui::Key::Space, false)});
  b.h.step();
  EXPECT_EQ(b.value, (std::array<bool, 4>{false, false, true, true}));
}

TEST(Widgets, TextToggleLabelSizesAndColours) {
  for (bool light : {false, true}) {
    LookScope look(light);
    const widgets::KeyPalette& k = widgets::key_palette();
    // The size is 0.62 of the height, held between 8 and 13: 20 gives 12.4, 10 gives 6.2 and is
    // raised to 8, 30 gives 18.6 and 21 gives 13.02, both lowered to 13.
    const std::pair<float, float> heights[] = {{20, 12.4f}, {10, 8}, {30, 13}, {21, 13}};
    for (const auto& [h, size] : heights) {
      for (bool on : {false, true}) {
        gui::Headless hl(gui::test::make_app([&](gui::Context& c) {
          c.central_panel([&](gui::Ui& ui) { widgets::text_toggle(ui, "M", on, Color32::rgb(230, 170, 50), {40, h}, "Mute"); });
        }));
        const gui::FrameOutput out = hl.step();
        const gui::ShapeRecord* text = nullptr;
        // Keeps the last text shape of the frame. The pointer refers into out.shapes, so out has
        // to live as long as it is used.
        for (const auto& s : out.shapes) text = s.kind == K::Text ? &s : text;
        ASSERT_TRUE(text);
        EXPECT_FLOAT_EQ(text->font_size, size) << h;
        EXPECT_EQ(text->font_family, "bold");
        EXPECT_EQ(text->fill, on ? k.text_on_lit : k.text);
        EXPECT_EQ(out.shapes[0].fill, on ? Color32::rgb(230, 170, 50) : k.face);
      }
    }
    EXPECT_FLOAT_EQ(widgets::text_toggle_font_size(12.4f / 0.62f), 12.4f);
  }
}

// One headless window goes through the states in turn, and each step builds on the pointer and
// focus state left by the one before, so the steps cannot be reordered freely.
TEST(Widgets, IconButtonFacesByState) {
  for (bool light : {false, true}) {
    LookScope look(light);
    const widgets::KeyPalette& k = widgets::key_palette();
    bool selected = false;
    gui::Response resp;
    gui::Headless h(gui::test::make_app([&](gui::Context& c) {
      c.central_panel([&](gui::Ui& ui) { resp = widgets::icon_button(ui, "play", selected, "Play", {30, 24}); });
    }));
    auto face = [](const gui::FrameOutput& out) { return out.shapes.at(0); };
    // The icon is taken to be the first polygon drawn. A frame without one gives a default record.
    auto icon = [](const gui::FrameOutput& out) {
      for (const auto& s : out.shapes)
        if (s.kind == K::Polygon) return s;
      return gui::ShapeRecord{};
    };
    gui::FrameOutput out = h.step();
    // The response is filled in by the step above, so the centre is only known after that first
    // frame.
    const gui::Vec2 c = resp.rect.center();
    EXPECT_EQ(face(out).fill, k.face);
    EXPECT_EQ(out.shapes.at(1).stroke, (gui::Stroke{1, k.outline}));
    EXPECT_EQ(out.shapes.at(1).rounding, gui::Rounding::same(3));
    EXPECT_EQ(icon(out).fill, k.text);
    // The icon in a centred square of side 0.78 × 24.
    EXPECT_NEAR(icon(out).points[0].x, c.x - 9.36f + 0.28f * 18.72f, 1e-3);
    out = h.step({move(c.x, c.y)});
    EXPECT_EQ(face(out).fill, k.face_hovered);
    out = h.step({press(c.x, c.y)});
    EXPECT_EQ(face(out).fill, k.face.multiply_rgb(0.9));  // pressed: every colour byte × 0.9
    // The same colour written out as numbers for each theme, so that a change to the palette is
    // noticed as well as a change to the factor.
    EXPECT_EQ(face(out).fill, light ? Color32::rgb(193, 194, 198) : Color32::rgb(52, 52, 54));
    selected = true;  // selected wins over pressed
    // No release has been sent yet, so the button is both held down and selected in this frame.
    out = h.step();
    EXPECT_EQ(face(out).fill, k.selected);
    EXPECT_EQ(icon(out).fill, Color32::rgb(255, 255, 255));
    out = h.step({release(c.x, c.y)});
    EXPECT_TRUE(resp.clicked);
    // Focused: a 1-pixel ring in the selected blue, drawn last.
    selected = false;
    h.ctx().request_focus(resp.id);
    // The focus was asked for between frames, so the ring is looked for in the frame that follows.
    out = h.step();
    EXPECT_EQ(out.shapes.back().stroke, (gui::Stroke{1, k.selected}));
    EXPECT_EQ(out.shapes.back().bounds, resp.rect);
  }
  // The group order of the style itself, and an outline never wider than half a side.
  buttons::IconButton b{widgets::icon_button_style()};
  // The checks below compare addresses, which tells the groups apart even where two of them hold
  // equal colours.
  const buttons::IconButtonStyle& s = b.style;
  EXPECT_EQ(&b.group(true, true, true), &s.selected);
  EXPECT_EQ(&b.group(false, true, true), &s.pressed);
  EXPECT_EQ(&b.group(false, false, true), &s.hovered);
  EXPECT_EQ(&b.group(false, false, false), &s.normal);
  // Without the pressed look, a button that is pressed and hovered falls through to the hovered
  // group.
  b.style.pressed_look = false;
  EXPECT_EQ(&b.group(false, true, true), &b.style.hovered);
  b.style.normal.outline_width = 9;
  gui::Headless h(gui::test::make_app([&](gui::Context& c) {
    c.central_panel([&](gui::Ui& ui) { b.show(ui, gui::Id::make("b"), {10, 6}, true, false, [](auto&&...) {}); });
  }));
  // The width asked for is 9, but the button is 10 by 6, so it is limited to half the shorter
  // side, which is 3.
  EXPECT_EQ(h.step().shapes.at(1).stroke.width, 3.0f);
}

TEST(Widgets, SelectorTextNeverReachesItsTriangle) {
  // A fixed seed with plain remainders gives the same 200 cases on every run, so a failure can be
  // repeated.
  std::mt19937 rng(11);
  // Narrow and wide pieces, with letters of one, two and three bytes in UTF-8. One piece is itself
  // an ellipsis, so a text may contain one without having been shortened.
  const std::vector<std::string> pieces = {"Out", " 1-2", "Bus", "Ü", "—", "Input 12", "Kick In", "W", "i", "…", "Ж"};
  for (int n = 0; n < 200; ++n) {
    std::string text;
    // k starts between 0 and 7 and runs down to 0, so a text has one to eight pieces and is never
    // empty.
    for (int k = static_cast<int>(rng() % 8); k >= 0; --k) text += pieces[rng() % pieces.size()];
    // Widths run from 14 to 193 and heights from 10 to 29, which takes in boxes with hardly any
    // room for text.
    const float w = 14 + static_cast<float>(rng() % 180), hgt = 10 + static_cast<float>(rng() % 20);
    gui::Response resp;
    gui::Headless h(gui::test::make_app([&](gui::Context& c) {
      c.central_panel([&](gui::Ui& ui) {
        resp = widgets::selector_box_with_tooltip(ui, text, Color32::rgb(1, 2, 3), "Output", {w, hgt});
      });
    }));
    h.step();
    const gui::FrameOutput out = h.step();  // glyphs baked
    const widgets::SelectorLayout l = widgets::selector_layout(resp.rect);
    const gui::ShapeRecord* shown = nullptr;
    const gui::ShapeRecord* triangle = nullptr;
    for (const auto& s : out.shapes) {
      if (s.kind == K::Text) shown = &s;
      if (s.kind == K::Polygon && s.points.size() == 3) triangle = &s;
    }
    ASSERT_TRUE(triangle);
    EXPECT_EQ(triangle->fill, widgets::key_palette().label_grey);
    // At a height of 20 the triangle's first point lies 16 - 3.5 = 12.5 left of the right edge.
    EXPECT_NEAR(triangle->points[0].x, resp.rect.max.x - 0.8f * hgt + 0.25f * 0.7f * hgt, 1e-3);
    if (!shown) {
      // Drawing no text at all is accepted only when not even a lone ellipsis would fit.
      EXPECT_LT(l.text.width(), h.ctx().text_width("\u2026", {l.font_size})) << text;
      continue;
    }
    EXPECT_LE(shown->bounds.max.x, triangle->bounds.min.x - 2 + 1e-3) << text << " in " << w;
    EXPECT_LE(shown->bounds.max.x, l.text.max.x + 1e-3) << text;
    EXPECT_GE(shown->bounds.min.x, resp.rect.min.x + 3 - 1e-3) << text;
    EXPECT_EQ(shown->clip, l.text.intersect(out.shapes[0].clip));
    // A height of 10 gives 6.2, raised to 8; 15 gives 9.3; 29 gives 17.98, lowered to 12.
    EXPECT_FLOAT_EQ(shown->font_size, std::clamp(0.62f * hgt, 8.0f, 12.0f));
    if (shown->text != text) {
      EXPECT_TRUE(shown->text.ends_with("\u2026")) << shown->text;
      // The ellipsis takes three bytes in UTF-8. What is left without it must be the beginning of
      // the full text.
      EXPECT_TRUE(text.starts_with(shown->text.substr(0, shown->text.size() - 3))) << shown->text;
    }
  }
}

TEST(Widgets, RecordDot) {
  for (bool flat : {true, false}) {
    const auto shapes = painted([&](const gui::Painter& p) {
      widgets::rec_toggle(p, {{0, 0}, {18, 18}}, Color32::rgb(220, 40, 40), flat, 18);
    });
    // The dot is painted first and the ring after it, so the ring lies on top.
    ASSERT_EQ(shapes.size(), 2u);
    const gui::ShapeRecord& ring = shapes[1];
    EXPECT_EQ(ring.stroke, (gui::Stroke{1, Color32::premultiplied(0, 0, 0, 90)}));
    EXPECT_EQ(ring.points, (std::vector<gui::Vec2>{{9, 9}}));
    if (flat) {
      EXPECT_EQ(shapes[0].radius, 0.24f * 18);
      EXPECT_EQ(shapes[0].fill, Color32::rgb(220, 40, 40));
    } else {
      // Shaded from the base colour at the top to the darker red at the bottom.
      const float r = 0.24f * 18;
      // With r = 4.32 the top points are those with y up to 4.68 and the bottom ones those from
      // 13.32. Points between them have blended colours and are not compared.
      for (std::size_t i = 0; i < shapes[0].points.size(); ++i) {
        const float y = shapes[0].points[i].y;
        if (y <= 9 - r + 1e-3f) {
          EXPECT_EQ(shapes[0].colors[i], Color32::rgb(220, 40, 40));
        }
        if (y >= 9 + r - 1e-3f) {
          EXPECT_EQ(shapes[0].colors[i], Color32::rgb(176, 76, 72));
        }
      }
    }
  }
}

}  // namespace
}  // namespace zadoziv::test
