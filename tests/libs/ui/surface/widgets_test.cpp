// The resize handle and the tab widget on their own, and the style a dock area starts
// from.

#include <gtest/gtest.h>

#include "surface/resize_handle.hpp"
#include "surface_support.hpp"

namespace zadoziv::docking::test {
namespace {

using layout::resize::ResizeHandle;

// A valid baseline that tests then alter. The bar is 4 points wide and 200 tall. The value 100
// sits midway in 50 to 150, so there are 50 points of room each way.
ResizeHandle good_handle() {
  ResizeHandle h;
  h.value = 100;
  h.range = std::pair{50.0f, 150.0f};
  h.id = Id::make("handle");
  h.label = "Resize panels";
  h.rect = {{200, 100}, {204, 300}};
  h.hover_color = h.drag_color = h.focus_color = gui::Color32::rgb(1, 2, 3);
  h.grab = 3;
  h.step = 8;
  return h;
}

// Draws one handle per frame and keeps its response and movement.
struct HandleBench {
  ResizeHandle handle = good_handle();
  bool enabled = true;
  gui::Response resp;
  float movement = 0;
  // The frame callback captures this bench by pointer, so the bench must stay where it was built.
  // Being the last member, the harness is created after the fields the callback uses and destroyed
  // before them.
  gui::Headless gui{gui::test::make_app([this](gui::Context& c) {
    c.central_panel([&](gui::Ui& ui) {
      ui.set_enabled(enabled);
      // Both results are overwritten on every frame, so a test must read them before the next
      // step. The movement is not added to handle.value, which stays at 100 throughout.
      std::tie(resp, movement) = handle.show(ui);
    });
  })};
};

// Each case spoils one field of a valid handle, then tries hover, press and drag on it. The handle
// must still return a response, but one that senses only hovering and has no positive rectangle.
TEST(ResizeHandle, UnusableHandlesSenseNothing) {
  const std::vector<std::pair<const char*, std::function<void(ResizeHandle&)>>> cases = {
      {"negative grab", [](ResizeHandle& h) { h.grab = -1; }},
      {"grab beyond 4096", [](ResizeHandle& h) { h.grab = 5000; }},
      {"zero step", [](ResizeHandle& h) { h.step = 0; }},
      {"step not a number", [](ResizeHandle& h) { h.step = kNaN; }},
      {"inverted range",
       [](ResizeHandle& h) {
         h.range = std::pair{150.0f, 50.0f};
       }},
      {"value not a number", [](ResizeHandle& h) { h.value = kNaN; }},
      {"empty rectangle",
       [](ResizeHandle& h) {
         // The width is zero here, yet the grab margin of 3 alone would give a strip 6 points
         // wide. The handle must be refused all the same.
         h.rect = {{200, 100}, {200, 300}};
       }},
  };
  for (const auto& [what, spoil] : cases) {
    SCOPED_TRACE(what);
    // A fresh bench for each case keeps the spoiled field, the focus and the pointer state from
    // leaking into the next one.
    HandleBench b;
    spoil(b.handle);
    b.gui.step();
    EXPECT_EQ(b.resp.sense, gui::Sense::hover());
    EXPECT_FALSE(b.resp.rect.is_positive());
    b.gui.step({move(202, 200)});
    b.gui.step({press(202, 200)});
    // A move of 28 points lies within the 50 points of room, so the zero movement below cannot
    // come from clamping to the range.
    b.gui.step({move(230, 200)});
    EXPECT_FALSE(b.resp.dragged);
    EXPECT_EQ(b.movement, 0);
    EXPECT_NE(b.gui.ctx().focused(), b.handle.id);
    b.gui.step({release(230, 200)});
  }
}

TEST(ResizeHandle, DragKeysAndAccessibility) {
  HandleBench b;
  b.gui.step();
  // The hit area reaches 3 points beyond each side.
  EXPECT_EQ(b.resp.rect, (Rect{{197, 100}, {207, 300}}));
  EXPECT_EQ(b.resp.sense, gui::Sense::dragging());
  // x = 198 is left of the bar, which starts at 200, but inside the widened hit area, which starts
  // at 197.
  b.gui.step({move(198, 200)});
  EXPECT_TRUE(b.resp.hovered);
  b.gui.step({press(198, 200)});
  // The pointer goes from 198 to 210 in x and from 200 to 210 in y; only the 12 points in x count.
  b.gui.step({move(210, 210)});
  EXPECT_TRUE(b.resp.changed);
  EXPECT_EQ(b.movement, 12);  // along the axis only
  b.gui.step({release(210, 210)});
  ASSERT_EQ(b.gui.ctx().focused(), b.handle.id);
  // The handle got the focus from the press and drag above, which is why the ASSERT comes first.
  // One arrow press moves by the step of 8.
  b.gui.step({key(gui::Key::ArrowLeft)});
  EXPECT_EQ(b.movement, -8);
  // The movement belongs to a single frame, so it falls back to 0 once no new key press arrives.
  b.gui.step({key(gui::Key::ArrowLeft, false)});
  EXPECT_EQ(b.movement, 0);
  EXPECT_FALSE(b.resp.changed);
  // Set-value is clamped to the range, less the value; without a range it is ignored.
  b.gui.ctx().inject_access_action(b.handle.id, {gui::AccessAction::Kind::SetValue, 400});
  // 400 is cut to the upper bound of 150, and 150 - 100 gives 50.
  b.gui.step();
  EXPECT_EQ(b.movement, 50);
  b.handle.range.reset();
  b.gui.ctx().inject_access_action(b.handle.id, {gui::AccessAction::Kind::SetValue, 400});
  b.gui.step();
  EXPECT_EQ(b.movement, 0);
  // Stepping needs no range: with the range gone, a decrement still moves by the full step.
  b.gui.ctx().inject_access_action(b.handle.id, {gui::AccessAction::Kind::Decrement});
  b.gui.step();
  EXPECT_EQ(b.movement, -8);
  // In a disabled Ui nothing moves and nothing is painted, hovered or not.
  b.enabled = false;
  b.gui.ctx().inject_access_action(b.handle.id, {gui::AccessAction::Kind::Increment});
  b.gui.step({move(202, 200)});
  const gui::FrameOutput f = b.gui.step({key(gui::Key::ArrowRight)});
  EXPECT_EQ(b.movement, 0);
  EXPECT_TRUE(b.resp.hovered);
  EXPECT_TRUE(f.shapes.empty());
}

TEST(Tab, FocusOutlineAndUnusableRectangles) {
  struct Drawn {
    Rect rect;
    gui::Response resp;
    int painted = 0;
  } d;
  const tabs::Tab tab{Id::make("tab"), "Clips", gui::Stroke{1, gui::Color32::rgb(9, 9, 9)}, true,
                      gui::Sense::clicking()};
  gui::Headless h(gui::test::make_app([&](gui::Context& c) {
    c.central_panel(
        [&](gui::Ui& ui) { d.resp = tab.show_at(ui, d.rect, [&](gui::Ui&, const gui::Response&) { ++d.painted; }); });
  }));
  // Counts stroked shapes. The tab's content callback paints nothing itself, so a count of 1 can
  // only be the focus outline.
  auto outlines = [](const gui::FrameOutput& f) {
    return std::count_if(f.shapes.begin(), f.shapes.end(),
                         [](const gui::ShapeRecord& s) { return s.stroke.width > 0; });
  };
  d.rect = {{100, 100}, {200, 126}};
  h.step();
  // Press and release go in separate frames, and the click is read from the frame that carries the
  // release.
  h.step({move(150, 110), press(150, 110)});
  gui::FrameOutput f = h.step({release(150, 110)});
  EXPECT_TRUE(d.resp.clicked);
  EXPECT_FALSE(d.resp.has_focus);  // focus comes from the keyboard, not from a click
  EXPECT_EQ(outlines(f), 0);
  h.ctx().request_focus(tab.id);
  f = h.step();
  EXPECT_TRUE(d.resp.has_focus);
  EXPECT_EQ(outlines(f), 1);
  const auto node =
      std::find_if(f.nodes.begin(), f.nodes.end(), [&](const gui::AccessNode& n) { return n.id == tab.id; });
  // Stops the test here if the node is absent, since the lines below dereference the iterator.
  ASSERT_NE(node, f.nodes.end());
  EXPECT_EQ(node->label, "Clips");
  EXPECT_EQ(node->selected, true);
  // 3 points tall: painted, focused, no outline.
  d.rect = {{100, 100}, {200, 103}};
  f = h.step();
  EXPECT_TRUE(d.resp.has_focus);
  EXPECT_EQ(outlines(f), 0);
  // No width: neither painted nor clickable.
  d.rect = {{100, 100}, {100, 126}};
  // The counter has grown in every earlier frame, so it is cleared to count only the frames with
  // the empty rectangle.
  d.painted = 0;
  h.step({press(100, 110)});
  h.step({release(100, 110)});
  EXPECT_EQ(d.painted, 0);
  EXPECT_FALSE(d.resp.clicked);
  EXPECT_EQ(d.resp.sense, gui::Sense::hover());
}

TEST(DockStyle, FromTheGuiStyle) {
  // Filled by reference from inside the frame callback, because from_ui needs a live Ui; it holds
  // the derived style only after the step below.
  surface::DockStyle s;
  gui::Headless h(gui::test::make_app(
      [&](gui::Context& c) { c.central_panel([&](gui::Ui& ui) { s = surface::DockStyle::from_ui(ui); }); }));
  h.step();
  const gui::Visuals& v = h.ctx().style().visuals;
  EXPECT_EQ(s.font, (gui::FontId{12, gui::FontFamily::Proportional, {}}));
  EXPECT_EQ(s.float_label, "Float panel");
  EXPECT_EQ(s.close_label, "Close panel");
  EXPECT_EQ(s.move_label, "Move to group");
  EXPECT_EQ(s.panels_label, "Panels");
  EXPECT_EQ(s.resize_label, "Resize panels");
  EXPECT_EQ(s.resize_window_label, "Resize panel window");
  EXPECT_EQ(s.separator, v.noninteractive.bg_stroke);
  EXPECT_EQ(s.tab_height, 26);
  EXPECT_EQ(s.handle_width, 4);
  EXPECT_EQ(s.stack_height, 40);
  EXPECT_EQ(s.panel_fill, v.panel_fill);
  EXPECT_EQ(s.bar_fill, v.extreme_bg_color);
  EXPECT_EQ(s.active_fill, v.active.bg_fill);
  EXPECT_EQ(s.text_color, v.text_color());
  const gui::Color32 t = v.text_color();
  // Scales one channel and rounds to nearest by adding 0.5 before the cast truncates. With a
  // factor of 0.5, 255 gives 127.5 + 0.5 = 128. Alpha is scaled like the colour channels.
  auto weak = [&](std::uint8_t x) { return static_cast<std::uint8_t>(x * v.weak_text_alpha + 0.5f); };
  EXPECT_EQ(s.weak_text_color, (gui::Color32{weak(t.r), weak(t.g), weak(t.b), weak(t.a)}));
  EXPECT_EQ(s.accent, v.selection_stroke.color);
  EXPECT_TRUE(s.usable());
}

}  // namespace
}  // namespace zadoziv::docking::test
