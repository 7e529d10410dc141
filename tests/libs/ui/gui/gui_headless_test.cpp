// The facade without a window: widget responses, focus, keys, memory, repaint from
// another thread, accessibility, drag and drop, painting records, fonts (sizes and
// glyphs baked on demand; advances against HarfBuzz's hb-shape), looks and textures.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <sstream>
#include <thread>

#include "gui/cursors.hpp"
#include "gui/display.hpp"
#include "gui/impl.hpp"
#include "gui_support.hpp"
#include "support/support.hpp"

namespace zadoziv::gui::test {
namespace {

// X11's legacy title holds Latin-1: what passes, what becomes "-" or "?", what is dropped.
TEST(Latin1Title, KeepsLatin1AndReplacesTheRest) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"Song \u2014 Dazuvoda Ridoz \u2014 Mix", "Song - Dazuvoda Ridoz - Mix"},
      {"\u00C4rger \u2013 caf\u00E9 \u00A0x", "\xC4rger - caf\xE9 \xA0x"},
      {"\u266A \U0001F3B5", "? ?"},
      {"tab\there\x7F\u0085", "tabhere"},
      {"bad \xFF\xFE", "bad ??"},
      {"", ""},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(latin1_title(in), out) << in;
}

TEST(GuiHeadless, ClickTogglesACheckbox) {
  bool value = false;
  Headless h(make_app([&](Context& c) { c.central_panel([&](Ui& ui) { ui.checkbox(value, "Loop"); }); }));
  const FrameOutput first = h.step();
  const Response* box = find_widget(first, "checkbox");
  ASSERT_NE(box, nullptr);
  const Vec2 at = box->rect.center();
  // Press and release in one batch: the release waits for the next frame.
  const FrameOutput pressed = h.step({move(at.x, at.y), press(at.x, at.y), release(at.x, at.y)});
  EXPECT_TRUE(pressed.input_left);
  EXPECT_EQ(pressed.repaint_after, 0.0);
  EXPECT_FALSE(value);
  h.step();
  EXPECT_TRUE(value);
  h.step({press(at.x, at.y)});
  const FrameOutput again = h.step({release(at.x, at.y)});
  EXPECT_FALSE(value);
  EXPECT_TRUE(find_widget(again, "checkbox")->changed);
}

// A widget of its own: hover, clicks, drags, press origin, long touch.
TEST(GuiHeadless, InteractResponses) {
  const Id id = Id::make("pad");
  Response last;
  Headless h(make_app([&](Context& c) {
    c.central_panel([&](Ui& ui) { last = ui.interact({{100, 100}, {300, 200}}, id, Sense::click_and_drag()); });
  }));
  h.step();
  EXPECT_FALSE(last.hovered);
  h.step({move(150, 150)});
  EXPECT_TRUE(last.hovered);
  h.step({press(150, 150)});
  EXPECT_EQ(last.press_origin, (Vec2{150, 150}));
  EXPECT_FALSE(last.clicked);
  h.step({release(150, 150)});
  EXPECT_TRUE(last.clicked);
  EXPECT_FALSE(last.secondary_clicked);
  // A second click soon after is a double click.
  h.step({press(150, 150)});
  h.step({release(150, 150)});
  EXPECT_TRUE(last.double_clicked);
  h.step({}, h.time() + 1);
  h.step({press(160, 160, PointerButton::Secondary)});
  h.step({release(160, 160, PointerButton::Secondary)});
  EXPECT_TRUE(last.secondary_clicked);
  EXPECT_FALSE(last.clicked);

  // Drag: starts past the threshold, reports this frame's movement, stops on release;
  // a drag is no click.
  h.step({move(120, 120)}, h.time() + 1);
  h.step({press(120, 120)});
  h.step({move(122, 121)});
  EXPECT_FALSE(last.dragged);
  h.step({move(140, 130)});
  EXPECT_TRUE(last.drag_started);
  EXPECT_TRUE(last.dragged);
  EXPECT_EQ(h.ctx().dragged_id(), id);
  h.step({move(150, 131)});
  EXPECT_FALSE(last.drag_started);
  EXPECT_EQ(last.drag_delta, (Vec2{10, 1}));
  EXPECT_EQ(last.press_origin, (Vec2{120, 120}));
  h.step({release(150, 131)});
  EXPECT_TRUE(last.drag_stopped);
  EXPECT_FALSE(last.clicked);
  EXPECT_EQ(h.ctx().dragged_id(), std::nullopt);

  // Long touch: a finger held still for half a second, reported once (a frame is asked
  // for when it is due).
  const double t0 = h.time() + 1;
  h.step({event::Touch{1, TouchPhase::Start, {200, 150}}, press(200, 150)}, t0);
  const FrameOutput waiting = h.step({}, t0 + 0.2);
  EXPECT_FALSE(last.long_touched);
  ASSERT_TRUE(waiting.repaint_after);
  EXPECT_NEAR(*waiting.repaint_after, 0.3, 1e-6);
  h.step({}, t0 + 0.6);
  EXPECT_TRUE(last.long_touched);
  h.step({}, t0 + 0.7);
  EXPECT_FALSE(last.long_touched);
  h.step({event::Touch{1, TouchPhase::End, {200, 150}}, release(200, 150)});
}

TEST(GuiHeadless, FocusMovesAndKeys) {
  const Id ids[] = {Id::make("a"), Id::make("b"), Id::make("c")};
  Response r[3];
  bool claim = false, cancel = false;
  Headless h(make_app([&](Context& c) {
    c.central_panel([&](Ui& ui) {
      for (int i = 0; i < 3; ++i)
        r[i] = ui.interact(Rect::from_min_size({10.0f + 100 * i, 10}, {80, 30}), ids[i], Sense::clicking());
      if (claim && r[1].has_focus) c.claim_arrow_keys(ids[1]);
      if (cancel) c.cancel_focus_moves();
    });
  }));
  h.step();
  h.ctx().request_focus(ids[0]);
  h.step();
  EXPECT_TRUE(r[0].has_focus);
  EXPECT_TRUE(r[0].gained_focus);
  h.step({key(Key::Tab), key(Key::Tab, false)});
  h.settle();
  EXPECT_EQ(h.ctx().focused(), ids[1]);
  h.step({key(Key::Tab, true, {.shift = true})});
  h.step({key(Key::Tab, false, {.shift = true})});
  EXPECT_EQ(h.ctx().focused(), ids[0]);
  h.step({key(Key::ArrowRight)});
  h.step({key(Key::ArrowRight, false)});
  EXPECT_EQ(h.ctx().focused(), ids[1]);
  claim = true;
  h.step({key(Key::ArrowRight)});
  h.step({key(Key::ArrowRight, false)});
  EXPECT_EQ(h.ctx().focused(), ids[1]);  // the widget kept the arrows
  claim = false;
  cancel = true;
  h.step({key(Key::Tab)});
  h.step({key(Key::Tab, false)});
  EXPECT_EQ(h.ctx().focused(), ids[1]);
  cancel = false;
  // Enter clicks the focused widget.
  h.step({key(Key::Enter)});
  EXPECT_TRUE(r[1].clicked);
  h.step({key(Key::Enter, false)});
  // Clicking a widget gives it no focus and takes the focus from the one that had it.
  h.step({move(250, 20), press(250, 20)});
  h.step({release(250, 20)});
  EXPECT_TRUE(r[2].clicked);
  EXPECT_EQ(h.ctx().focused(), std::nullopt);
  EXPECT_FALSE(r[1].has_focus);
}

TEST(GuiHeadless, KeyPressesAreConsumable) {
  int seen = 0;
  bool held = false;
  Headless h(make_app([&](Context& c) {
    held = c.key_down(Key::S);
    if (c.consume_key({.ctrl = true, .command = true}, Key::S)) ++seen;
    if (c.key_pressed(Key::S)) seen += 100;  // consumed presses are gone
  }));
  h.step({key(Key::S, true, {.ctrl = true, .command = true})});
  EXPECT_EQ(seen, 1);
  EXPECT_TRUE(held);
  h.step({event::KeyEvent{Key::S, true, true, {.ctrl = true, .command = true}}});
  EXPECT_EQ(seen, 1);  // a repeat is no press
  h.step({key(Key::S, false), key(Key::S)});
  h.settle();
  EXPECT_EQ(seen, 101);  // wrong modifiers: not consumed, still a press
}

// A modifier pressed or let go alone in the middle of a drag, the pointer still: the
// frame that takes it has the drag and the new modifiers.
TEST(GuiHeadless, AModifierAloneChangesTheModifiersOfTheDrag) {
  const Modifiers ctrl{.ctrl = true, .command = true};
  Modifiers seen;
  bool dragged = false;
  Headless h(make_app([&](Context& c) {
    c.central_panel(
        [&](Ui& ui) { dragged = ui.interact({{0, 0}, {200, 200}}, Id::make("pad"), Sense::click_and_drag()).dragged; });
    seen = c.modifiers();
  }));
  h.step({move(10, 10)});
  h.step({press(10, 10)});
  h.step({move(40, 10)});
  h.step({event::ModifiersChanged{ctrl}});
  EXPECT_TRUE(dragged);
  EXPECT_EQ(seen, ctrl);
  h.step({move(50, 10), event::ModifiersChanged{}, move(60, 10)});  // the change waits for the frame after the move
  EXPECT_EQ(seen, ctrl);
  h.step();
  EXPECT_TRUE(dragged);
  EXPECT_EQ(seen, Modifiers{});
}

// Another window of the program took the keyboard: the field typed into lets go of it,
// keeping what was typed, and the keys reach the rest.
TEST(GuiHeadless, AFieldLetsGoOfTheKeyboardAnotherWindowTook) {
  const Id id = Id::make("field");
  std::string typed;
  bool focus = false;
  Headless h(make_app([&](Context& c) { c.central_panel([&](Ui& ui) { focus = ui.text_field(typed, id, {}).has_focus; }); }));
  h.ctx().request_focus(id);
  h.step();
  h.step();
  h.step({text("kick")});
  h.settle();
  EXPECT_TRUE(focus);
  EXPECT_TRUE(h.ctx().wants_keyboard_input());
  h.ctx().end_typing();
  h.step();
  EXPECT_FALSE(focus);
  EXPECT_FALSE(h.ctx().wants_keyboard_input());
  h.step({key(Key::Space)});
  EXPECT_EQ(typed, "kick");
  EXPECT_EQ(h.ctx().key_presses().size(), 1u);
}

// A floating window clicked last is in front for the keyboard and may keep the keys
// typed there from what reads them later; a click on the panel under it ends that.
TEST(GuiHeadless, TheWindowClickedLastIsInFrontForTheKeyboard) {
  bool in_front = false;
  std::size_t reached = 0;
  Headless h(make_app([&](Context& c) {
    c.central_panel([&](Ui& ui) { ui.label("lanes"); });
    c.window("Gain", nullptr, Vec2{200, 100}, [&](Ui& ui) { ui.label("slider"); });
    in_front = c.window_in_front("Gain");
    if (in_front) c.take_key_presses();
    reached = c.key_presses().size();
  }));
  h.step();
  h.step();
  const Rect gain = *h.ctx().window_rect("Gain");
  EXPECT_FALSE(in_front);
  h.step({move(gain.center().x, gain.center().y), press(gain.center().x, gain.center().y)});
  h.step({release(gain.center().x, gain.center().y)});
  h.step({key(Key::Period)});
  EXPECT_TRUE(in_front);
  EXPECT_EQ(reached, 0u);
  h.step({key(Key::Period, false), move(gain.max.x + 50, gain.max.y + 50), press(gain.max.x + 50, gain.max.y + 50)});
  h.settle();
  h.step({release(gain.max.x + 50, gain.max.y + 50)});
  h.step({key(Key::Period)});
  EXPECT_FALSE(in_front);
  EXPECT_EQ(reached, 1u);
}

TEST(GuiHeadless, MemoryStoreAndRepaintFromAnotherThread) {
  struct Drag {
    int start = 0;
    std::vector<int> path;
  };
  struct Counter {
    int frames = 0;
  };
  Headless h(make_app([&](Context& c) { ++c.store<Counter>().frames; }));
  Context& c = h.ctx();
  const Id id = Id::make("dock").with("drag");
  EXPECT_EQ(c.data<Drag>(id), nullptr);
  c.insert_data(id, Drag{3, {1, 2}});
  EXPECT_EQ(c.data<Drag>(id)->path.size(), 2u);
  EXPECT_EQ(c.data<int>(id), nullptr);  // one slot per type
  c.data_or<int>(id, 7) += 1;
  EXPECT_EQ(*c.data<int>(id), 8);
  c.remove_data<Drag>(id);
  EXPECT_EQ(c.data<Drag>(id), nullptr);
  EXPECT_EQ(*c.data<int>(id), 8);
  h.step();
  h.step();
  EXPECT_EQ(c.store<Counter>().frames, 2);
  EXPECT_NE(Id::make("ab").with("c"), Id::make("a").with("bc"));
  EXPECT_EQ(Id::make("x").with("tab", 3), Id::make("x").with("tab", 3));
  EXPECT_NE(Id::make("x").with("tab", 3), Id::make("x").with("tab", 4));

  // Another thread's request is there for the runner to see.
  EXPECT_EQ(c.take_repaint_request(), std::nullopt);
  std::thread([handle = c.repaint_handle()] { handle.request_repaint_after(5); }).join();
  auto due = c.take_repaint_request();
  ASSERT_TRUE(due);
  EXPECT_GT(*due, 4.0);
  std::thread([handle = c.repaint_handle()] { handle.request_repaint(); }).join();
  EXPECT_EQ(c.take_repaint_request(), 0.0);
}

TEST(GuiHeadless, AccessibilityNodesAndActions) {
  float gain = 0.5f;
  bool mute = true;
  FrameOutput out;
  Headless h(make_app([&](Context& c) {
    c.central_panel([&](Ui& ui) {
      ui.slider(gain, 0.0f, 1.0f, "Gain");
      ui.checkbox(mute, "Mute");
    });
  }));
  out = h.step();
  ASSERT_EQ(out.nodes.size(), 2u);
  const AccessNode n = out.nodes[0];
  EXPECT_EQ(n.label, "Gain");
  EXPECT_EQ(n.orientation, Orientation::Horizontal);
  EXPECT_EQ(n.value, 0.5);
  EXPECT_EQ(n.min, 0.0);
  EXPECT_EQ(n.max, 1.0);
  ASSERT_TRUE(n.step);
  EXPECT_EQ(out.nodes[1].selected, true);
  h.ctx().inject_access_action(n.id, {AccessAction::Kind::Increment});
  out = h.step();
  EXPECT_FLOAT_EQ(gain, 0.51f);
  EXPECT_TRUE(find_widget(out, "slider")->changed);
  h.ctx().inject_access_action(n.id, {AccessAction::Kind::SetValue, 7.0});
  h.step();
  EXPECT_EQ(gain, 1.0f);  // clamped to the range
}

TEST(GuiHeadless, DragAndDropPayloads) {
  std::optional<int> dropped;
  bool hovering = false;
  Headless h(make_app([&](Context& c) {
    c.central_panel([&](Ui& ui) {
      const Response src = ui.interact({{10, 10}, {60, 60}}, Id::make("src"), Sense::dragging());
      ui.set_drag_payload(src, 42);
      const Response dst = ui.interact({{200, 10}, {260, 60}}, Id::make("dst"), Sense::hover());
      hovering = ui.payload_hovering<int>(dst);
      if (auto p = ui.drop_payload<int>(dst)) dropped = p;
      if (ui.drop_payload<std::string>(dst)) dropped = -1;
    });
  }));
  h.step({move(30, 30)});
  h.step({press(30, 30)});
  h.step({move(100, 30)});
  h.step({move(230, 30)});
  EXPECT_TRUE(hovering);
  h.step({release(230, 30)});
  EXPECT_EQ(dropped, 42);
  h.step();
  EXPECT_FALSE(hovering);
}

TEST(GuiHeadless, PainterRecordsShapesInOrder) {
  FrameOutput out;
  std::size_t indices_without_polygon = 0;
  bool with_polygon = false;
  Headless h(make_app([&](Context& c) {
    c.central_panel([&](Ui& ui) {
      const Painter p = ui.painter().with_clip_rect({{0, 0}, {400, 300}});
      p.rect({{10, 10}, {110, 60}}, {0, 4, 8, 12}, Color32::rgb(200, 0, 0), {1, Color32::rgb(0, 0, 0)});
      p.line_segment({0, 0}, {50, 50}, {2, Color32::rgb(1, 2, 3)});
      const Vec2 l_shape[] = {{0, 0}, {40, 0}, {40, 10}, {10, 10}, {10, 40}, {0, 40}};
      if (with_polygon) p.polygon(l_shape, Color32::rgb(0, 0, 200), {});
      p.circle({200, 200}, 10, Color32::rgb(0, 200, 0), {});
      p.ellipse({250, 200}, {20, 10}, Color32::transparent(), {1, Color32::rgb(9, 9, 9)});
      const Rect t = p.text({300, 100}, {Align::Center, Align::Center}, "Mix", {12}, Color32::rgb(255, 255, 255), 0.5f);
      EXPECT_NEAR(t.center().x, 300, 0.01);
    });
  }));
  out = h.step();
  indices_without_polygon = out.index_count;
  std::vector<ShapeRecord::Kind> kinds;
  for (const auto& s : out.shapes) kinds.push_back(s.kind);
  using K = ShapeRecord::Kind;
  EXPECT_EQ(kinds, (std::vector<K>{K::Rect, K::Rect, K::Line, K::Circle, K::Ellipse, K::Text}));
  EXPECT_EQ(out.shapes[0].fill, Color32::rgb(200, 0, 0));
  EXPECT_EQ(out.shapes.back().text, "Mix");
  EXPECT_EQ(out.shapes[0].clip.max, (Vec2{400, 300}));  // the painter's clip within the panel's
  with_polygon = true;
  out = h.step();
  // The concave six-corner shape is filled with four triangles and edged with an
  // anti-aliased fringe of two triangles per side; its record keeps the points.
  EXPECT_EQ(out.index_count - indices_without_polygon, 12u + 6 * 6);
  EXPECT_EQ(out.shapes[3].points, (std::vector<Vec2>{{0, 0}, {40, 0}, {40, 10}, {10, 10}, {10, 40}, {0, 40}}));
  EXPECT_EQ(out.shapes[0].rounding, (Rounding{0, 4, 8, 12}));
  EXPECT_EQ(out.shapes[4].radius, 10.0f);
}

// A frame of 100,000 rectangles grows the draw lists to tens of megabytes; the light
// frames after it give that back once they have been light for a while, and frames that
// swing between heavy and light keep their room instead of cutting and growing in turn.
TEST(GuiHeadless, DrawBuffersGiveBackTheirPeak) {
  int heavy = 0;  // rectangles this frame
  Headless h(make_app([&](Context& c) {
    c.central_panel([&](Ui& ui) {
      const Painter p = ui.painter();
      for (int i = 0; i < std::max(heavy, 1); ++i) {
        const float x = static_cast<float>(i % 700);
        p.rect_filled({{x, 10}, {x + 0.5f, 20}}, {}, Color32::rgb(200, 100, 50));
      }
    });
  }));
  constexpr int kLight = static_cast<int>(detail::Trim::kFrames);
  h.step();
  const std::size_t light = h.ctx().draw_buffer_bytes();
  heavy = 100000;
  h.step();
  const std::size_t peak = h.ctx().draw_buffer_bytes();
  ASSERT_GT(peak, light + (std::size_t{4} << 20));
  // Swinging: a heavy frame every tenth keeps the room; nothing is cut.
  for (int i = 0; i < 3 * kLight; ++i) {
    heavy = i % 10 == 9 ? 100000 : 0;
    h.step();
    ASSERT_GE(h.ctx().draw_buffer_bytes(), peak) << "frame " << i;
  }
  // Light from now on: held for the count of frames, then given back.
  heavy = 0;
  for (int i = 0; i < kLight - 1; ++i) h.step();
  EXPECT_GE(h.ctx().draw_buffer_bytes(), peak);
  for (int i = 0; i < 2; ++i) h.step();
  EXPECT_LT(h.ctx().draw_buffer_bytes(), peak / 16);
  // A new peak grows them again, as before.
  heavy = 100000;
  h.step();
  EXPECT_GE(h.ctx().draw_buffer_bytes(), peak / 2);
}

TEST(GuiHeadless, SizesAndGlyphsAreBakedWhenFirstUsed) {
  float width = 0;
  float cyrillic = 0;
  Headless h(make_app([&](Context& c) {
    width = c.text_width("Mixdown", {30});
    cyrillic = c.text_width("Ж", {14});
  }));
  const FrameOutput first = h.step();
  const float scaled = width;
  const float fallback = cyrillic;
  EXPECT_EQ(first.repaint_after, 0.0);  // the new size and glyph are baked for the next frame
  h.step();
  EXPECT_NEAR(width, scaled, 6.0f);     // the nearest size, scaled, was close
  EXPECT_NE(width, scaled);             // and is now exact
  EXPECT_NE(cyrillic, fallback);        // the glyph was added
  const FrameOutput settled = h.step();
  EXPECT_EQ(settled.repaint_after, std::nullopt);
}

// The glyph atlas is bounded: Latin-1 at each size drawn, a rarer glyph only at the sizes
// that draw it; sizes and glyphs not drawn for a minute forgotten at the next build; and
// past the renderer's texture limit the atlas stays inside it, the glyphs drawn longest
// ago left to the replacement box while the text still draws.
TEST(GuiHeadless, TheGlyphAtlasIsBounded) {
  const std::string cjk = "/usr/share/fonts/opentype/noto/NotoSansCJK-Regular.ttc";
  if (!std::filesystem::exists(cjk)) GTEST_SKIP() << "fonts-noto-cjk missing";
  std::string text = "\u0416";  // drawn at 14 points
  bool large = true;             // "Mix" at 90 points
  Headless h(make_app([&](Context& c) {
    c.central_panel([&](Ui& ui) {
      const Painter p = ui.painter();
      p.text({10, 10}, {Align::Min, Align::Min}, text, {14}, Color32::rgb(255, 255, 255));
      if (large) p.text({10, 40}, {Align::Min, Align::Min}, "Mix", {90}, Color32::rgb(255, 255, 255));
    });
  }));
  FontDefinitions d = FontDefinitions::defaults();
  d.fonts["cjk"] = FontData{zadoziv::testing::read_file(cjk), 1};
  d.families["proportional"].push_back("cjk");
  h.ctx().set_fonts(std::move(d));
  Context::Impl& impl = h.ctx().impl();
  const auto baked = [&](int size) { return impl.fonts.at({"proportional", size}).font; };
  const auto holds = [&](int size, ImWchar c) { return baked(size)->FindGlyphNoFallback(c) != nullptr; };
  double t = 0;
  const auto step = [&](double dt = 0.1) { return h.step({}, t += dt); };
  step();
  step();
  EXPECT_TRUE(holds(14, 0x416));
  EXPECT_TRUE(holds(90, 'x'));
  EXPECT_FALSE(holds(90, 0x416)) << "a rarer glyph only where it is drawn";
  // A minute without the large text or the Cyrillic letter: both forgotten.
  large = false;
  text = "Mix";
  step(61);
  step();
  EXPECT_FALSE(impl.fonts.contains({"proportional", 90}));
  EXPECT_FALSE(holds(14, 0x416));

  // 15,000 distinct CJK characters against a renderer that takes 1024 pixels a side.
  impl.texture_limit = 1024;
  impl.atlas_dirty = true;
  text.clear();
  for (char32_t c = 0x4E00; c < 0x4E00 + 15000; ++c) {
    text += static_cast<char>(0xE0 | (c >> 12));
    text += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    text += static_cast<char>(0x80 | (c & 0x3F));
  }
  step();
  step(1);
  const ImFontAtlas& atlas = *static_cast<ImGuiContext*>(h.ctx().toolkit_context())->IO.Fonts;
  EXPECT_LE(atlas.TexWidth, 1024);
  EXPECT_LE(atlas.TexHeight, 1024);
  int held = 0;
  for (char32_t c = 0x4E00; c < 0x4E00 + 15000; ++c) held += holds(14, static_cast<ImWchar>(c));
  EXPECT_GT(held, 1000);
  EXPECT_LT(held, 15000);
  EXPECT_EQ(baked(14)->FallbackChar, 0x25A1) << "the rest draw as the replacement box";
  EXPECT_EQ(step().repaint_after, std::nullopt) << "no build a frame for the glyphs left out";
}

// The ink of a text is where its glyphs put pixels, against its layout box: an "I" inside
// it and far narrower, a "g" reaching lower than an "o", and for the
// treble clef, whose face gives it no advance, to the left of the pen.
TEST(GuiHeadless, TextInkIsWhereTheGlyphsArePainted) {
  std::optional<Rect> i, g, o, clef;
  float i_width = 0, clef_width = -1;
  Headless h(make_app([&](Context& c) {
    i = c.text_ink("I", {40}), g = c.text_ink("g", {40}), o = c.text_ink("o", {40});
    clef = c.text_ink("\U0001D11E", {40});
    i_width = c.text_width("I", {40}), clef_width = c.text_width("\U0001D11E", {40});
  }));
  for (int k = 0; k < 3; ++k) h.step();
  ASSERT_TRUE(i && g && o && clef);
  EXPECT_GE(i->min.x, 0);
  EXPECT_LE(i->max.x, i_width);
  EXPECT_LT(i->width(), i_width / 2);
  EXPECT_GT(i->height(), 20);
  EXPECT_GE(i->min.y, 0);
  EXPECT_GT(g->max.y, o->max.y + 5);
  EXPECT_EQ(clef_width, 0);
  EXPECT_LE(clef->max.x, 0.5f);
  EXPECT_GT(clef->height(), 2 * clef->width());
}

// Glyph advances of the compiled-in face against HarfBuzz without kerning, 7 to 120 points.
TEST(GuiHeadless, GlyphAdvancesMatchHarfBuzz) {
  if (!zadoziv::testing::have_tool("hb-shape")) GTEST_SKIP() << "hb-shape missing (libharfbuzz-bin)";
  const std::string sample = "AVaw.Mix0137Wg";
  const float sizes[] = {7, 9, 11.5f, 12, 16, 24, 36, 48, 72, 96, 120};
  std::vector<float> ours[std::size(sizes)];
  Headless h(make_app([&](Context& c) {
    for (std::size_t i = 0; i < std::size(sizes); ++i) {
      ours[i].clear();
      for (char ch : sample) ours[i].push_back(c.text_width(std::string(1, ch), {sizes[i]}));
    }
  }));
  h.step();
  h.step();  // every size baked now
  for (std::size_t i = 0; i < std::size(sizes); ++i) {
    std::ostringstream cmd;
    cmd << "hb-shape --features=-kern --no-glyph-names --font-size=" << sizes[i]
        << " /usr/share/fonts/truetype/dejavu/DejaVuSans.ttf " << zadoziv::testing::shell_quote(sample);
    const auto r = zadoziv::testing::run(cmd.str());
    ASSERT_EQ(r.status, 0) << r.err;
    // "[36=0+8|57=1+8|...]": the advance follows each '+'.
    std::vector<float> hb;
    for (std::size_t p = r.out.find('+'); p != std::string::npos; p = r.out.find('+', p + 1)) hb.push_back(std::stof(r.out.substr(p + 1)));
    ASSERT_EQ(hb.size(), sample.size()) << r.out;
    for (std::size_t g = 0; g < sample.size(); ++g)
      EXPECT_LE(std::fabs(ours[i][g] - hb[g]), 1.0f) << "size " << sizes[i] << " glyph '" << sample[g] << "'";
  }
}

TEST(GuiHeadless, ThemesFollowThePreference) {
  Headless h(make_app([](Context&) {}));
  Context& c = h.ctx();
  EXPECT_EQ(c.theme(), Theme::Dark);  // system, nothing reported
  c.set_system_theme(Theme::Light);
  h.step();
  EXPECT_EQ(c.theme(), Theme::Light);
  EXPECT_EQ(c.style().visuals, Visuals::light());
  c.set_theme_preference(ThemePreference::Dark);
  h.step();
  EXPECT_FALSE(c.style().visuals.dark_mode == false);
  Visuals mine = Visuals::dark();
  mine.panel_fill = Color32::rgb(37, 37, 38);
  c.set_visuals_of(Theme::Dark, mine);
  h.step();
  EXPECT_EQ(c.style().visuals.panel_fill, Color32::rgb(37, 37, 38));
  // Weak text: the text colour scaled by the factor, rounded.
  Visuals v;
  v.noninteractive.fg_stroke.color = Color32::rgb(200, 100, 0);
  v.weak_text_alpha = 0.5f;
  EXPECT_EQ(v.weak_text(), (Color32{100, 50, 0, 128}));
  // Our colours are premultiplied; the toolkit gets them divided by their alpha.
  const std::pair<Color32, Color32> straight_cases[] = {
      {{40, 70, 110, 110}, {93, 162, 255, 110}}, {{26, 26, 26, 26}, {255, 255, 255, 26}},
      {{0, 0, 0, 31}, {0, 0, 0, 31}},           {{200, 0, 0, 100}, {255, 0, 0, 100}},
      {{0, 0, 0, 0}, {0, 0, 0, 0}},             {{1, 2, 3, 255}, {1, 2, 3, 255}}};
  for (const auto& [pre, str] : straight_cases) EXPECT_EQ(straight(pre), str);
}

TEST(GuiHeadless, TexturesScreenshotsAndViewports) {
  TextureHandle tex;
  std::vector<event::Screenshot> shots;
  const Id second = Id::make("mix-window");
  int second_frames = 0;
  Headless h(make_app([&](Context& c) {
    if (!tex) tex = c.load_texture("meter", ColorImage{2, 1, {255, 0, 0, 255, 0, 255, 0, 255}});
    c.central_panel([&](Ui& ui) { ui.image(tex, {20, 10}); });
    for (auto& s : c.screenshots()) shots.push_back(s);
    show_viewport(c, second, {}, [&](Context& sc) {
      ++second_frames;
      sc.central_panel([](Ui& ui) { ui.label("second"); });
    });
  }));
  h.step();
  EXPECT_EQ(tex.size(), (Vec2{2, 1}));
  tex.set(ColorImage{4, 4, std::vector<std::uint8_t>(64, 9)});
  EXPECT_EQ(tex.size(), (Vec2{4, 4}));
  h.ctx().request_screenshot(77);
  h.step();
  const FrameOutput out = h.step();
  ASSERT_EQ(shots.size(), 1u);
  EXPECT_EQ(shots[0].tag, 77u);
  EXPECT_EQ(shots[0].image.width, 800u);
  EXPECT_EQ(second_frames, 3);
  ASSERT_NE(h.viewport_output(second), nullptr);
  EXPECT_NE(find_widget(*h.viewport_output(second), "label"), nullptr);
  EXPECT_NE(find_widget(out, "interact"), nullptr);  // the image
}


}  // namespace
}  // namespace zadoziv::gui::test

namespace zadoziv::gui::test {
namespace {

// Panels, menus, popups, context menus, scrolling rows, modal and titled windows, and
// floating areas, driven by clicks.
TEST(GuiHeadless, AreasMenusAndPopups) {
  int opened = 0, chosen = 0, context = 0, modal_frames = 0, window_frames = 0;
  std::size_t first_row = 99, end_row = 0;
  bool show_popup_content = false;
  Rect item, options;
  Headless h(make_app([&](Context& c) {
    c.side_panel(Side::Top, Id::make("menu"), 24, [&](Ui& ui) {
      ui.menu_bar([&](Ui& bar) {
        bar.menu_button("File", [&](Ui& m) {
          ++opened;
          const Response r = m.menu_item("Save", "Ctrl+S");
          item = r.rect;
          if (r.clicked) ++chosen;
        });
      });
    });
    c.side_panel(Side::Left, Id::make("list"), 150, [&](Ui& ui) {
      ui.scroll_rows(Id::make("rows"), 20, 1000, [&](Ui& rows, std::size_t a, std::size_t b) {
        first_row = std::min(first_row, a);
        end_row = std::max(end_row, b);
        for (std::size_t i = a; i < b; ++i) rows.label("row " + std::to_string(i));
      });
    });
    c.central_panel([&](Ui& ui) {
      const Response r = ui.interact({{400, 300}, {500, 400}}, Id::make("pad"), Sense::clicking());
      ui.context_menu(r, [&](Ui& m) {
        ++context;
        if (m.menu_item("Close").clicked) m.close_menu();
      });
      const Response b = ui.button("Options");
      options = b.rect;
      ui.popup_below(Id::make("options"), b, [&](Ui& p) {
        show_popup_content = true;
        p.label("inside");
      });
    });
    c.window("Mixer", nullptr, Vec2{200, 100}, [&](Ui& ui) {
      ++window_frames;
      ui.label("strip");
    });
    c.area(Id::make("float"), {600, 50}, [&](Ui& ui) { ui.label("floating"); });
    c.move_to_top(Id::make("float"));
    c.layer_painter("drop-preview").rect_filled({{0, 0}, {10, 10}}, {}, Color32::rgb(1, 2, 3));
    if (modal_frames < 2) c.modal(Id::make("confirm"), [&](Ui& ui) {
        ++modal_frames;
        ui.label("Save changes?");
      });
  }));
  const FrameOutput out = h.step();
  EXPECT_EQ(first_row, 0u);
  EXPECT_GT(end_row, 10u);
  EXPECT_LT(end_row, 100u);  // only the visible rows are laid out
  EXPECT_EQ(window_frames, 1);
  EXPECT_EQ(modal_frames, 1);
  EXPECT_NE(find_widget(out, "label"), nullptr);
  h.step();
  h.step();  // the modal is no longer asked for
  // Open the File menu, choose Save.
  h.step({move(15, 10), press(15, 10)});
  h.step({release(15, 10)});
  h.settle();
  EXPECT_GT(opened, 0);
  const Vec2 at = item.center();
  h.step({move(at.x, at.y)});
  h.step({press(at.x, at.y)});
  h.step({release(at.x, at.y)});
  h.settle();
  EXPECT_EQ(chosen, 1);
  // A context menu on secondary click.
  h.step({move(450, 350), press(450, 350, PointerButton::Secondary)});
  h.step({release(450, 350, PointerButton::Secondary)});
  h.settle();
  EXPECT_GT(context, 0);
  // A popup below the button it belongs to.
  h.step({press(1, 1)});
  h.step({release(1, 1)});  // closes the context menu
  const Vec2 o = options.center();
  h.step({move(o.x, o.y), press(o.x, o.y)});
  h.step({release(o.x, o.y)});
  h.settle();
  EXPECT_TRUE(show_popup_content);
}


// Links open their address; a wrapping row goes on at the next line; a disabled button
// still shows its hover text; an anchored window stays put; a stepped slider snaps; a
// scroll area gives its content the size asked for.
TEST(GuiHeadless, LinksRowsHoverTextAnchoredWindowsAndSteppedSliders) {
  std::vector<Rect> links;
  std::optional<Rect> disabled;
  float value = 1.0f;
  Vec2 content;
  Headless h(make_app([&](Context& c) {
    c.central_panel([&](Ui& ui) {
      links.clear();
      ui.child(Id::make("narrow"), Rect::from_min_size({0, 0}, {200, 300}), [&](Ui& col) {
        col.wrapping_row([&](Ui& row) {
          for (const char* name : {"@alpha", "@beta", "@gamma", "@delta", "@epsilon"}) {
            if (!links.empty()) row.label("·");
            links.push_back(row.hyperlink(name, std::string("https://x.invalid/") + (name + 1)).rect);
          }
        });
      });
      ui.child(Id::make("side"), Rect::from_min_size({300, 0}, {300, 300}), [&](Ui& col) {
        col.set_enabled(false);
        const Response r = col.button("Off");
        col.set_enabled(true);
        disabled = r.rect;
        col.hover_text(r, "Because");
        col.slider_stepped(value, 0.75f, 1.5f, 0.05f, "x %", Id::make("scale"));
        col.scroll_both(Id::make("both"), {420, 260}, [&](Ui& inner) { content = inner.max_rect().size(); });
      });
    });
    c.window_with("Fixed", nullptr, {std::nullopt, std::nullopt, false, Vec2{400, 300}, {0.5f, 0.5f}, std::nullopt},
                  [&](Ui& ui) { ui.label("Fixed body"); });
  }));
  h.step();
  const FrameOutput out = h.step();
  ASSERT_EQ(links.size(), 5u);
  EXPECT_GT(links.back().min.y, links.front().min.y);  // wrapped
  for (const Rect& r : links) EXPECT_LE(r.max.x, 200.5f);
  EXPECT_EQ(content, (Vec2{420, 260}));
  // A click on a link asks for its address.
  const Vec2 at = links[1].center();
  h.step({move(at.x, at.y), press(at.x, at.y)});
  const FrameOutput clicked = h.step({release(at.x, at.y)});
  EXPECT_EQ(clicked.opened_urls, (std::vector<std::string>{"https://x.invalid/beta"}));
  // Hovering the disabled button long enough shows a tooltip with a label.
  ASSERT_TRUE(disabled);
  const Vec2 d = disabled->center();
  h.step({move(d.x, d.y)}, h.time() + 0.1);
  const FrameOutput hovered = h.step({}, h.time() + 1.0);
  EXPECT_GT(std::ranges::count_if(hovered.widgets, [](const auto& w) { return w.second == "label"; }),
            std::ranges::count_if(out.widgets, [](const auto& w) { return w.second == "label"; }));
  // The slider snaps to steps of 0.05 from its minimum.
  const auto* slider = find_widget(out, "slider");
  ASSERT_NE(slider, nullptr);
  const Vec2 s = {slider->rect.min.x + slider->rect.width() * 0.8f, slider->rect.center().y};
  h.step({move(s.x, s.y), press(s.x, s.y)});
  h.step({release(s.x, s.y)});
  const float steps = (value - 0.75f) / 0.05f;
  EXPECT_NEAR(steps, std::round(steps), 1e-4) << value;
  EXPECT_NE(value, 1.0f);
}

}  // namespace
}  // namespace zadoziv::gui::test

namespace zadoziv::gui::test {
namespace {

// A discarded layout is laid out once more in the same frame, with the frame's input
// already used: the press, the key and the text are seen by the first pass only; a
// second discard does not start a third pass. The frame's output is the second pass's.
TEST(GuiHeadless, DiscardLaysTheFrameOutAgain) {
  struct Pass {
    int index;
    bool pressed, clicked_key;
    std::size_t events;
  };
  std::vector<Pass> passes;
  Headless h(make_app([&](Context& c) {
    passes.push_back({c.pass_index(), c.pointer_pressed(PointerButton::Primary), c.key_pressed(Key::A),
                      c.events().size()});
    c.central_panel([&](Ui& ui) {
      const Response r = ui.interact({{0, 0}, {100, 100}}, Id::make("pad"), Sense::click_and_drag());
      if (r.press_origin) c.discard("moved");
      ui.painter().rect_filled({{0, 0}, {10, 10}}, {}, Color32::rgb(c.pass_index() == 0 ? 1 : 2, 0, 0));
    });
  }));
  h.step();
  passes.clear();
  const FrameOutput out = h.step({move(50, 50), press(50, 50), key(Key::A)});
  ASSERT_EQ(passes.size(), 2u);
  EXPECT_EQ(passes[0].index, 0);
  EXPECT_TRUE(passes[0].pressed);
  EXPECT_TRUE(passes[0].clicked_key);
  EXPECT_EQ(passes[1].index, 1);
  EXPECT_FALSE(passes[1].pressed);
  EXPECT_FALSE(passes[1].clicked_key);
  EXPECT_EQ(out.discarded, "moved");
  ASSERT_EQ(out.shapes.size(), 1u);
  EXPECT_EQ(out.shapes[0].fill, Color32::rgb(2, 0, 0));
  passes.clear();
  EXPECT_EQ(h.step({release(50, 50)}).discarded, "");
  EXPECT_EQ(passes.size(), 1u);
}

TEST(GuiHeadless, CursorPictures) {
  for (CursorIcon c : {CursorIcon::ZoomIn, CursorIcon::Grab, CursorIcon::Grabbing}) {
    const auto p = cursor_picture(c);
    ASSERT_TRUE(p);
    EXPECT_EQ(p->image.width, 16u);
    EXPECT_EQ(p->image.rgba.size(), 16u * 16 * 4);
    // The hot spot lies on the picture, and the picture has black and white pixels.
    EXPECT_LT(p->hot_x, 16);
    EXPECT_LT(p->hot_y, 16);
    std::size_t black = 0, white = 0;
    for (std::size_t i = 0; i < p->image.rgba.size(); i += 4)
      if (p->image.rgba[i + 3] == 255) (p->image.rgba[i] == 0 ? black : white) += 1;
    EXPECT_GT(black, 20u);
    EXPECT_GT(white, 10u);
  }
  for (CursorIcon c : {CursorIcon::Default, CursorIcon::Crosshair, CursorIcon::Text}) EXPECT_FALSE(cursor_picture(c));
}

// A popup below a button: a click opens it, the next click on the button closes it (and
// does not open it again), the one after opens it once more; a click elsewhere closes it
// and the button then opens it with one click.
TEST(GuiHeadless, SecondClickOnTheAnchorClosesItsPopup) {
  bool shown = false;
  Rect button;
  Headless h(make_app([&](Context& c) {
    c.central_panel([&](Ui& ui) {
      const Response b = ui.button("Playlists");
      button = b.rect;
      shown = false;
      ui.popup_below(Id::make("menu"), b, [&](Ui& p) {
        shown = true;
        p.label("inside");
      });
    });
  }));
  h.step();
  const auto click = [&](Vec2 at) {
    h.step({move(at.x, at.y), press(at.x, at.y)});
    h.step({release(at.x, at.y)});
    h.settle();
  };
  const Vec2 o = button.center();
  const std::pair<Vec2, bool> steps[] = {{o, true}, {o, false}, {o, true}, {{700, 500}, false}, {o, true}};
  for (const auto& [at, want] : steps) {
    click(at);
    EXPECT_EQ(shown, want) << at.x;
  }
}

// An accessibility click on a widget that senses clicks is a click, once; a value action
// on it is not; a widget that senses no clicks ignores it.
TEST(GuiHeadless, AccessibilityClickActivatesClickTargets) {
  int clicks = 0, drags = 0;
  const Id target = Id::make("target"), dragger = Id::make("dragger");
  Headless h(make_app([&](Context& c) {
    c.central_panel([&](Ui& ui) {
      clicks += ui.interact({{10, 10}, {60, 30}}, target, Sense::clicking()).clicked;
      drags += ui.interact({{10, 40}, {60, 60}}, dragger, Sense::dragging()).clicked;
    });
  }));
  h.step();
  h.ctx().inject_access_action(target, {AccessAction::Kind::Click});
  h.ctx().inject_access_action(dragger, {AccessAction::Kind::Click});
  h.settle();
  EXPECT_EQ(clicks, 1);
  EXPECT_EQ(drags, 0);
  h.ctx().inject_access_action(target, {AccessAction::Kind::Increment});
  h.settle();
  EXPECT_EQ(clicks, 1);
}

}  // namespace
}  // namespace zadoziv::gui::test

namespace zadoziv::gui::test {
namespace {

// A bare slider: a press at 80 % of a logarithmic slider over 20..20000 gives a value near
// 20 × 1000^0.8 (far above the linear 16004 × ...), whole steps when asked; no text of its
// own. A tooltip anchored at a rectangle shows without hovering, recorded with its text.
TEST(GuiHeadless, BareSlidersAndAnchoredTooltips) {
  float log_value = 1000, whole = 3;
  bool tip = false;
  Headless h(make_app([&](Context& c) {
    c.central_panel([&](Ui& ui) {
      ui.slider_bare(log_value, 20, 20000, Id::make("log"), true, 0, 300);
      ui.slider_bare(whole, 0, 10, Id::make("whole"), false, 1, 300);
      if (tip) ui.tooltip_at(Rect{{10, 10}, {40, 30}}, "Anchored hint");
    });
  }));
  h.step();
  const FrameOutput out = h.step();
  std::vector<Rect> sliders;
  for (const auto& [w, kind] : out.widgets)
    if (kind == "slider") sliders.push_back(w.rect);
  ASSERT_EQ(sliders.size(), 2u);
  EXPECT_TRUE(std::ranges::none_of(out.shapes, [](const ShapeRecord& s) { return s.text == "1000"; }));
  auto press_at = [&](const Rect& r, float f) {
    const Vec2 p{r.min.x + r.width() * f, r.center().y};
    h.step({move(p.x, p.y), press(p.x, p.y)});
    h.step({release(p.x, p.y)});
  };
  press_at(sliders[0], 0.8f);
  EXPECT_GT(log_value, 1000.0f);
  EXPECT_LT(log_value, 8000.0f);  // a linear slider would give about 16000
  press_at(sliders[1], 0.43f);
  EXPECT_EQ(whole, std::round(whole));
  tip = true;
  const FrameOutput shown = h.step();
  EXPECT_TRUE(std::ranges::any_of(shown.nodes, [](const AccessNode& n) { return n.label == "Anchored hint"; }));
}


// A bare list of visible rows: its state read back (offset, content, inner rectangle), an
// offset set from outside shown on the next drawing and kept within range, the wheel's
// scrolling seen in the state, and only the visible rows laid out.
TEST(GuiHeadless, ScrollStateReadAndSet) {
  Context* ctx = nullptr;
  const Id list = Id::make("bare");
  std::optional<ScrollState> drawn;
  std::size_t first = 0, end = 0;
  Headless h(make_app([&](Context& c) {
    ctx = &c;
    c.central_panel([&](Ui& ui) {
      ui.add_space(30);
      drawn = ui.scroll_rows_bare(list, 200, 17, 100, [&](Ui& rows, std::size_t a, std::size_t b) {
        first = a;
        end = b;
        for (std::size_t i = a; i < b; ++i) rows.allocate_space({50, 17});
      });
    });
  }));
  h.step();
  h.step();
  ASSERT_TRUE(drawn && ctx);
  const float spacing = ctx->style().spacing.item_spacing.y;
  const float pitch = 17 + spacing;
  EXPECT_EQ(ctx->scroll_state(list), drawn);
  EXPECT_FALSE(ctx->scroll_state(Id::make("never")).has_value());
  EXPECT_FLOAT_EQ(drawn->inner.height(), 200);
  EXPECT_NEAR(drawn->content.y, 100 * pitch - spacing, 1.0);
  EXPECT_FLOAT_EQ(drawn->offset.y, 0);
  EXPECT_EQ(first, 0u);
  EXPECT_LE(end, static_cast<std::size_t>(200 / pitch) + 2);  // only what shows

  ctx->set_scroll_y(list, 21 * pitch);
  h.step();
  EXPECT_FLOAT_EQ(drawn->offset.y, 21 * pitch);
  EXPECT_EQ(first, 21u);
  // Beyond the end: the largest offset, content − inner height.
  ctx->set_scroll_y(list, 1e6f);
  h.step();
  EXPECT_NEAR(drawn->offset.y, drawn->content.y - drawn->inner.height(), 1.0);
  EXPECT_EQ(end, 100u);
  // The wheel over the list moves it up; the state follows.
  const Vec2 over = drawn->inner.center();
  h.step({move(over.x, over.y), event::MouseWheel{WheelUnit::Point, {0, 120}, TouchPhase::Move, {}}});
  h.step();
  EXPECT_LT(drawn->offset.y, drawn->content.y - drawn->inner.height() - 1);
  EXPECT_EQ(ctx->scroll_state(list), drawn);
}

}  // namespace
}  // namespace zadoziv::gui::test

namespace zadoziv::gui::test {
namespace {

// The dragged number: gestures on a field holding 120 (0.1 a point, 5..1000, four
// decimals), and what each leaves, how many frames changed it and whether it ended one
// gesture (a drag stopped, or a typing closed).
TEST(GuiHeadless, DragNumberDragsAndTypes) {
  const Rect field{{100, 100}, {200, 120}};
  const Vec2 at = field.center();
  const Modifiers shift{.shift = true};
  using Gesture = std::function<void(Headless&)>;
  auto drag = [&](Vec2 by, Modifiers m = {}, int steps = 4) {
    return [=](Headless& h) {
      h.step({move(at.x, at.y), press(at.x, at.y, PointerButton::Primary, m)});
      for (int i = 1; i <= steps; ++i) {
        const float k = static_cast<float>(i) / static_cast<float>(steps);
        h.step({move(at.x + by.x * k, at.y + by.y * k)});  // the press's modifiers stay held
      }
      h.step({release(at.x + by.x, at.y + by.y, PointerButton::Primary, m)});
      h.settle();
    };
  };
  auto type = [&](std::string typed, std::vector<Event> close) {
    return [=](Headless& h) {
      h.step({move(at.x, at.y), press(at.x, at.y)});
      h.step({release(at.x, at.y)});
      for (int i = 0; i < 4; ++i) h.step();  // the field takes the keyboard
      h.step({text(typed)});
      h.settle();
      h.step(close);
      h.settle();
    };
  };
  // Clicks, then at once the typing and Enter, all in one batch of input; the frames
  // then come `dt` apart (a slow machine's frames play a double click over four).
  auto typed_at_once = [&](int clicks, double dt) {
    return [=](Headless& h) {
      std::vector<Event> batch{move(at.x, at.y)};
      for (int i = 0; i < clicks; ++i) batch.insert(batch.end(), {press(at.x, at.y), release(at.x, at.y)});
      batch.insert(batch.end(), {text("133.5"), key(Key::Enter), key(Key::Enter, false)});
      h.step(batch, h.time() + dt);
      for (int i = 0; i < 12; ++i) h.step({}, h.time() + dt);
    };
  };
  const std::vector<Event> enter{key(Key::Enter), key(Key::Enter, false)};
  const std::vector<Event> escape{key(Key::Escape), key(Key::Escape, false)};
  const std::vector<Event> click_away{move(400, 400), press(400, 400), release(400, 400)};
  struct Case {
    const char* name;
    Gesture gesture;
    double value;
    bool ended;          // one gesture end reported
    bool typing = false;  // left as a text field
  };
  const Case cases[] = {
      {"right 10", drag({10, 0}), 121.0, true},
      {"up 10", drag({0, -10}), 121.0, true},
      {"down 10", drag({0, 10}), 119.0, true},
      {"right 10 and up 5", drag({10, -5}), 121.5, true},
      {"Shift: right 10", drag({10, 0}, shift), 120.1, true},
      {"Shift: left 3", drag({-3, 0}, shift, 1), 120.0, false, true},  // within the press's slack: a click
      {"far left", drag({-2000, 0}), 5.0, true},
      {"far right", drag({9000, 0}, {}, 8), 1000.0, true},
      {"typed, Return", type("133.5", enter), 133.5, true},
      {"typed 2000", type("2000", enter), 1000.0, true},
      {"typed 1", type("1", enter), 5.0, true},
      {"typed 99.123456", type("99.123456", enter), 99.1235, true},
      {"typed, Escape", type("140", escape), 120.0, true},
      {"typed not a number", type("fast", enter), 120.0, true},
      {"typed, clicked away", type("150", click_away), 150.0, true},
      {"clicked and typed at once", typed_at_once(1, 1.0 / 60), 133.5, true},
      {"double-clicked and typed at once, frames 0.24 s apart", typed_at_once(2, 0.24), 133.5, true},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    double value = 120.0;
    int ended = 0;
    int changed = 0;
    Response last;
    DragNumberLook look;
    look.speed = 0.1;
    look.min = 5;
    look.max = 1000;
    look.decimals = 4;
    look.outline = Stroke{1, Color32::rgb(200, 200, 200)};
    Headless h(make_app([&](Context& c) {
      c.central_panel([&](Ui& ui) {
        last = ui.drag_number(value, Id::make("bpm"), field, look);
        ended += (last.drag_stopped || last.lost_focus) ? 1 : 0;
        changed += last.changed ? 1 : 0;
      });
    }));
    h.step();
    k.gesture(h);
    h.step();  // the toolkit tells whether a field has the keyboard a frame late
    EXPECT_NEAR(value, k.value, 1e-9);
    EXPECT_EQ(ended, k.ended ? 1 : 0);
    EXPECT_EQ(changed > 0, k.value != 120.0 || std::string_view(k.name) == "typed, Escape");
    EXPECT_EQ(h.ctx().wants_keyboard_input(), k.typing);
  }
}

// The field draws its number with the decimals asked for, on the side asked for, and
// its outline only under the pointer; while typing it is a text field holding the number.
TEST(GuiHeadless, DragNumberLooks) {
  const Rect field{{100, 100}, {200, 120}};
  double value = 7.5;
  DragNumberLook look;
  look.max = 10;
  look.decimals = 2;
  look.outline = Stroke{1, Color32::rgb(1, 2, 3)};
  Headless h(make_app([&](Context& c) { c.central_panel([&](Ui& ui) { ui.drag_number(value, Id::make("n"), field, look); }); }));
  auto text_shape = [](const FrameOutput& out) -> const ShapeRecord* {
    for (const ShapeRecord& s : out.shapes)
      if (s.kind == ShapeRecord::Kind::Text && s.text == "7.50") return &s;
    return nullptr;
  };
  auto outlined = [](const FrameOutput& out) {
    return std::ranges::any_of(out.shapes, [](const ShapeRecord& s) { return s.stroke.color == Color32::rgb(1, 2, 3); });
  };
  FrameOutput out = h.step({move(400, 400)});
  ASSERT_NE(text_shape(out), nullptr);
  EXPECT_NEAR(text_shape(out)->bounds.max.x, field.max.x - 4, 0.5);
  EXPECT_FALSE(outlined(out));
  out = h.step({move(150, 110)});
  EXPECT_TRUE(outlined(out));
  h.step({press(150, 110)});
  h.step({release(150, 110)});
  for (int i = 0; i < 4; ++i) out = h.step();
  EXPECT_TRUE(h.ctx().wants_keyboard_input());
  const auto field_text = std::ranges::find_if(out.nodes, [](const AccessNode& n) { return n.label == "7.50"; });
  EXPECT_NE(field_text, out.nodes.end());
}

}  // namespace
}  // namespace zadoziv::gui::test
