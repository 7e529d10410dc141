// The dock area driven headless through the GUI's input queue: tab drags onto every
// zone and strip, drops over floating windows, Escape and focus loss, floating-window
// moves and resizes, handles by pointer, keys and accessibility, the overflow and
// context menus, blocking rectangles and cancel_drag; each checked by the exact JSON
// of the actions returned.

#include <gtest/gtest.h>

#include "surface_support.hpp"

namespace zadoziv::docking::test {
namespace {

// Two tab groups side by side: [a, b] in 10..410, [c, d] in 414..990.
L two_groups() {
  L l;
  l.root = N::split(SplitAxis::Horizontal, SplitSize::fixed_first(400), tabs({"a", "b"}), tabs({"c", "d"}));
  return l;
}

std::string move_json(const char* panel, const char* anchor, const std::string& placement) {
  return std::string(R"({"Move":{"panel":")") + panel + R"(","anchor":")" + anchor + R"(","placement":)" + placement +
         "}}";
}

Strings texts_of(const A& a) { return {text(a)}; }

bool drag_pending(Harness& h) { return h.ctx().data<surface::Drag>(surface::drag_key(h.area.id)) != nullptr; }

// The two groups drawn, the layout kept as it is; `b` is where the tab of b is.
class TwoGroups : public ::testing::Test {
 protected:
  void SetUp() override {
    h.layout = two_groups();
    h.apply = false;
    h.start();
    b = h.tab_rect("b").center();
  }
  Harness h;
  Vec2 b;
};

TEST_F(TwoGroups, TabDraggedOntoEachZoneAndStrip) {
  const Rect c = h.tab_rect("c"), d = h.tab_rect("d");
  struct Case {
    const char* what;
    Vec2 to;
    Strings want;
  };
  const Case cases[] = {
      {"left edge", {430, 400}, {move_json("b", "c", R"({"Split":"Left"})")}},
      {"right edge", {985, 400}, {move_json("b", "c", R"({"Split":"Right"})")}},
      {"top edge", {700, 60}, {move_json("b", "c", R"({"Split":"Top"})")}},
      {"bottom edge", {700, 685}, {move_json("b", "c", R"({"Split":"Bottom"})")}},
      {"centre", {700, 400}, {move_json("b", "c", R"({"Split":"Center"})")}},
      {"strip, left of the first centre", {c.min.x + 3, 20}, {move_json("b", "c", R"({"Tab":{"before":"c"}})")}},
      {"strip, between the centres",
       {(c.center().x + d.center().x) / 2, 20},
       {move_json("b", "c", R"({"Tab":{"before":"d"}})")}},
      {"strip, right of the last centre", {d.max.x + 30, 20}, {move_json("b", "c", R"({"Tab":{"before":null}})")}},
      {"own group, beside the other tab", {20, 400}, {move_json("b", "a", R"({"Split":"Left"})")}},
      {"own group, centre: nothing", {200, 400}, {}},
      {"own strip: reorder", {h.tab_rect("a").min.x + 2, 20}, {move_json("b", "a", R"({"Tab":{"before":"a"}})")}},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    EXPECT_EQ(h.drag(b, k.to), k.want);
    EXPECT_FALSE(drag_pending(h));
    if (!k.want.empty()) {
      EXPECT_EQ(h.out.focused, "b");
    }
  }
  EXPECT_TRUE(h.refused.empty());
}

// A floating window over the right group whose panel refuses tabs catches the drop and
// refuses it; the group beneath is not tried, and the drop floats the panel instead.
TEST(DockArea, DropOverARefusingFloatingWindowFloats) {
  Harness h;
  h.layout = two_groups();
  h.layout.floating.push_back({{"f"}, 0, {600, 200, 300, 200}});
  h.permissions = [](const P& p) { return model::Permissions{true, true, true, p != "f"}; };
  h.apply = false;
  h.start();
  const Vec2 b = h.tab_rect("b").center();
  // While held over the window: no drop preview, the outline of the would-be window.
  h.begin_drag({b.x, b.y});
  h.step({move(750, 350)});
  const auto grab0 = (b + Vec2{8, 8}) - Vec2{10, 10};
  const Rect outline = Rect::from_min_size({std::min(750 - grab0.x, h.where.max.x - 400), h.where.max.y - 680}, {400, 680});
  std::vector<gui::ShapeRecord> layer;
  for (const auto& sh : h.frame.shapes)
    if (sh.layer >= 1000) layer.push_back(sh);
  ASSERT_EQ(layer.size(), 1u);
  EXPECT_EQ(layer[0].bounds, outline);
  EXPECT_EQ(layer[0].stroke, (gui::Stroke{2, h.style.accent}));
  EXPECT_EQ(layer[0].fill, gui::Color32::transparent());
  h.step({release(750, 350)});
  const Strings got = texts_of(h.all.back());
  h.all.clear();
  EXPECT_EQ(h.drag(b, {750, 350}), got);
  // The would-be window: the pointer less the grab (taken where the drag began, 8
  // points on from the press), the source group's size, kept inside the dock's area.
  const Vec2 grab = (b + Vec2{8, 8}) - Vec2{10, 10};
  const A want = A::Float{"b", {std::min(750 - grab.x, h.where.max.x - 400), h.where.max.y - 680, 400, 680}};
  EXPECT_EQ(got, Strings{text(want)});
  // Beside the window the group beneath takes it.
  EXPECT_EQ(h.drag(b, {500, 400}), Strings{move_json("b", "c", R"({"Split":"Left"})")});
  // The window's own panel over its own body: nothing resolves; it already floats, so
  // it floats again where the pointer took it.
  const Vec2 f = h.tab_rect("f").center();
  const Strings again = h.drag(f, {760, 330});
  ASSERT_EQ(again.size(), 1u);
  EXPECT_EQ(again[0].rfind(R"({"Float":{"panel":"f","rect":[)", 0), 0u) << again[0];
}

TEST(DockArea, RaisedWindowCatchesTheDrop) {
  Harness h;
  h.layout = two_groups();
  h.layout.floating.push_back({{"f"}, 0, {500, 200, 300, 200}});
  h.layout.floating.push_back({{"g"}, 0, {500, 200, 300, 200}});
  h.apply = false;
  h.start();
  const Vec2 b = h.tab_rect("b").center();
  EXPECT_EQ(h.drag(b, {650, 320}), Strings{move_json("b", "g", R"({"Split":"Center"})")});
  h.area.focus = "f";
  h.step();
  EXPECT_EQ(h.out.focused, "f");
  h.area.focus.reset();
  EXPECT_EQ(h.drag(b, {650, 320}), Strings{move_json("b", "f", R"({"Split":"Center"})")});
}

// The preview on its own layer: the zone less a point each side, filled with the accent
// at 15 % and outlined in it; over a strip also the insertion marker.
TEST_F(TwoGroups, DropPreviewAndMarker) {
  const Rect d = h.tab_rect("d");
  h.begin_drag({b.x, b.y});
  auto layer = [&] {
    std::vector<gui::ShapeRecord> v;
    for (const auto& sh : h.frame.shapes)
      if (sh.layer >= 1000) v.push_back(sh);
    return v;
  };
  const gui::Color32 a = h.style.accent;
  const gui::Color32 faint{static_cast<std::uint8_t>(a.r * 0.15f + 0.5f), static_cast<std::uint8_t>(a.g * 0.15f + 0.5f),
                           static_cast<std::uint8_t>(a.b * 0.15f + 0.5f),
                           static_cast<std::uint8_t>(a.a * 0.15f + 0.5f)};
  h.step({move(430, 400)});  // the left half of the right group
  auto shapes = layer();
  ASSERT_EQ(shapes.size(), 2u);
  EXPECT_EQ(shapes[0].bounds, rect(415, 11, 701, 689));
  EXPECT_EQ(shapes[0].fill, faint);
  EXPECT_EQ(shapes[1].bounds, rect(415, 11, 701, 689));
  EXPECT_EQ(shapes[1].stroke, (gui::Stroke{2, a}));
  h.step({move(d.max.x + 30, 20)});  // the strip after the last tab: the whole group and a marker
  shapes = layer();
  ASSERT_EQ(shapes.size(), 3u);
  EXPECT_EQ(shapes[0].bounds, rect(415, 11, 989, 689));
  EXPECT_EQ(shapes[2].bounds, rect(d.max.x - 1, 10, d.max.x + 1, 36));
  EXPECT_EQ(shapes[2].fill, a);
  h.step({key(gui::Key::Escape)});
  EXPECT_TRUE(layer().empty());
  h.step({release(d.max.x + 30, 20)});
}

TEST(DockArea, EscapeFocusLossAndBlockingCancelATabDrag) {
  Harness h;
  h.layout = two_groups();
  h.area.blocking = {rect(600, 300, 800, 500)};
  h.start();
  const Vec2 b = h.tab_rect("b").center();
  auto start = [&] {
    h.begin_drag({b.x, b.y});
    ASSERT_TRUE(drag_pending(h));
    h.step({move(700, 200)});
  };
  auto preview_painted = [&] {
    return std::any_of(h.frame.shapes.begin(), h.frame.shapes.end(),
                       [](const gui::ShapeRecord& s) { return s.layer >= 1000; });
  };
  struct Case {
    const char* what;
    std::vector<gui::Event> end;
  };
  const Case cases[] = {
      {"escape", {key(gui::Key::Escape)}},
      {"focus loss", {gui::event::WindowFocused{false}}},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    start();
    EXPECT_TRUE(preview_painted());
    h.step(k.end);
    EXPECT_TRUE(h.out.actions.empty());
    EXPECT_FALSE(drag_pending(h));
    EXPECT_FALSE(h.ctx().dragged_id());  // the GUI's drag of the tab stopped too
    h.step({release(700, 200)});
    EXPECT_TRUE(h.out.actions.empty());
  }
  // Over a blocking rectangle nothing is previewed, and a release there cancels.
  start();
  h.step({move(700, 400)});
  EXPECT_FALSE(preview_painted());
  EXPECT_TRUE(drag_pending(h));
  h.step({release(700, 400)});
  EXPECT_TRUE(h.out.actions.empty());
  EXPECT_FALSE(drag_pending(h));
  EXPECT_EQ(h.layout, two_groups());
}

TEST(DockArea, DragOfAnImmovableTabStoresNothing) {
  Harness h;
  h.layout = two_groups();
  h.permissions = [](const P& p) { return model::Permissions{p != "b", true, true, true}; };
  h.start();
  const Vec2 b = h.tab_rect("b").center();
  h.begin_drag({b.x, b.y});
  EXPECT_FALSE(drag_pending(h));
  h.step({release(b.x + 30, b.y + 30)});
  EXPECT_TRUE(h.all.empty());
}

// One docked panel and a floating window of two panels at (300, 200), 300 x 200.
L with_window() {
  L l;
  l.root = tabs({"a"});
  l.floating.push_back({{"f", "g"}, 0, {300, 200, 300, 200}});
  return l;
}

TEST(DockArea, GripMovesTheWindowAndEscapeReturnsIt) {
  Harness h;
  h.layout = with_window();
  h.start();
  const Id grip = h.id("move-group", "f");
  ASSERT_NE(h.widget(grip), nullptr);
  EXPECT_EQ(h.widget(grip)->rect, rect(300, 200, 312, 226));
  h.press_and_move({306, 213}, {336, 233});
  EXPECT_EQ(h.texts(), Strings{R"({"MoveFloating":{"panel":"f","rect":[330.0,220.0,300.0,200.0]}})"});
  EXPECT_EQ(h.out.moving, "f");
  h.step({move(346, 243)});
  EXPECT_EQ(h.texts(), Strings{R"({"MoveFloating":{"panel":"f","rect":[340.0,230.0,300.0,200.0]}})"});
  // Escape: no move in this frame, and the window goes back to where the move began.
  h.step({key(gui::Key::Escape), move(400, 300)});
  EXPECT_EQ(h.texts(), Strings{R"({"MoveFloating":{"panel":"f","rect":[300.0,200.0,300.0,200.0]}})"});
  EXPECT_FALSE(h.out.moving);
  h.step({move(420, 320)});
  EXPECT_TRUE(h.out.actions.empty());
  h.step({release(420, 320)});
  EXPECT_FALSE(h.out.released);

  // A move let go reports the panel and the pointer.
  h.press_and_move({306, 213}, {326, 213});
  h.step({release(326, 213)});
  ASSERT_TRUE(h.out.released);
  EXPECT_EQ(h.out.released->first, "f");
  EXPECT_EQ(h.out.released->second, (Vec2{326, 213}));
  EXPECT_EQ(h.layout.floating[0].rect, (model::Rect{320, 200, 300, 200}));

  // Focus lost while moving: the window returns.
  h.press_and_move({326, 213}, {356, 213});
  h.step({gui::event::WindowFocused{false}});
  EXPECT_EQ(h.texts(), Strings{R"({"MoveFloating":{"panel":"f","rect":[320.0,200.0,300.0,200.0]}})"});
  EXPECT_FALSE(h.ctx().data<surface::GroupDrag>(surface::group_drag_key(h.area.id)));
  h.step({release(356, 213)});
}

TEST(DockArea, GripOfAnImmovableWindowDoesNotMoveIt) {
  Harness h;
  h.layout = with_window();
  h.permissions = [](const P& p) { return model::Permissions{p != "g", true, true, true}; };
  h.start();
  h.press_and_move({306, 213}, {356, 263});
  h.step({release(356, 263)});
  EXPECT_TRUE(h.all.empty());
  EXPECT_FALSE(h.ctx().data<surface::GroupDrag>(surface::group_drag_key(h.area.id)));
}

TEST(DockArea, ResizeCornerByPointerAndKeys) {
  Harness h;
  h.layout = with_window();
  h.start();
  const Id corner = surface::panel_widget_id(h.area.id, "floating", P("f")).with("resize");
  ASSERT_NE(h.widget(corner), nullptr);
  EXPECT_EQ(h.widget(corner)->rect, rect(588, 388, 600, 400));
  // Dragged by (+50, -300): the width follows, the height stops at the window's
  // minimum (the group's 40 + 26, above 46).
  h.press_and_move({594, 394}, {644, 94});
  EXPECT_EQ(h.texts(), Strings{R"({"MoveFloating":{"panel":"f","rect":[300.0,200.0,350.0,66.0]}})"});
  h.step({release(644, 94)});
  // Beyond the content rectangle it stops at its size, the position unchanged.
  const Vec2 c = h.widget(corner)->rect.center();
  h.press_and_move({c.x, c.y}, {c.x + 2000, c.y + 2000});
  EXPECT_EQ(h.texts(), Strings{R"({"MoveFloating":{"panel":"f","rect":[300.0,200.0,1000.0,700.0]}})"});
  h.step({release(c.x + 2000, c.y + 2000)});
  h.layout = with_window();
  h.start();
  // The corner keeps the keyboard focus: Right held with repeats counts once.
  ASSERT_EQ(h.ctx().focused(), corner);
  const gui::Event repeat = gui::event::KeyEvent{gui::Key::ArrowRight, true, true, {}};
  h.step({key(gui::Key::ArrowRight), repeat, repeat});
  EXPECT_EQ(h.texts(), Strings{R"({"MoveFloating":{"panel":"f","rect":[300.0,200.0,308.0,200.0]}})"});
  // Three presses in one batch: the queue gives each its own frame, 8 points each.
  h.step({key(gui::Key::ArrowRight, false), key(gui::Key::ArrowDown), key(gui::Key::ArrowDown, false),
          key(gui::Key::ArrowDown), key(gui::Key::ArrowDown, false), key(gui::Key::ArrowDown)});
  EXPECT_EQ(h.texts(), Strings{R"({"MoveFloating":{"panel":"f","rect":[300.0,200.0,308.0,208.0]}})"});
  h.gui.settle();
  EXPECT_EQ(h.layout.floating[0].rect, (model::Rect{300, 200, 308, 224}));
  // Arrows with a modifier are left alone.
  h.step({key(gui::Key::ArrowLeft, true, {.shift = true})});
  EXPECT_TRUE(h.out.actions.empty());
}

TEST(DockArea, SplitHandleByPointerKeysAndAccessibility) {
  Harness h;
  h.layout = two_groups();
  h.start();
  const Id handle = surface::path_widget_id(h.area.id, "split", {});
  const gui::Response* r = h.widget(handle);
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(r->rect, rect(407, 10, 417, 690));  // the 4-point handle at 410 and 3 points each side
  const auto node = std::find_if(h.frame.nodes.begin(), h.frame.nodes.end(),
                                 [&](const gui::AccessNode& n) { return n.id == handle; });
  ASSERT_NE(node, h.frame.nodes.end());
  EXPECT_EQ(node->label, "Resize panels");
  EXPECT_EQ(node->orientation, gui::Orientation::Vertical);
  EXPECT_EQ(node->value, 400.0);
  EXPECT_EQ(node->min, 40.0);
  EXPECT_EQ(node->max, 936.0);
  EXPECT_EQ(node->step, 8.0);

  h.apply = false;
  struct Case {
    gui::AccessAction action;
    const char* want;
  };
  const Case cases[] = {
      {{gui::AccessAction::Kind::Increment}, R"({"ResizeSplit":{"path":[],"size":{"FixedFirst":408.0}}})"},
      {{gui::AccessAction::Kind::Decrement}, R"({"ResizeSplit":{"path":[],"size":{"FixedFirst":392.0}}})"},
      {{gui::AccessAction::Kind::SetValue, 5000}, R"({"ResizeSplit":{"path":[],"size":{"FixedFirst":936.0}}})"},
      {{gui::AccessAction::Kind::SetValue, -100}, R"({"ResizeSplit":{"path":[],"size":{"FixedFirst":40.0}}})"},
      {{gui::AccessAction::Kind::SetValue, 123.5}, R"({"ResizeSplit":{"path":[],"size":{"FixedFirst":123.5}}})"},
  };
  for (const Case& c : cases) {
    h.ctx().inject_access_action(handle, c.action);
    h.step();
    EXPECT_EQ(h.texts(), Strings{c.want});
  }

  // Pointer: 10 points left.
  h.press_and_move({412, 300}, {402, 300});
  EXPECT_EQ(h.texts(), Strings{R"({"ResizeSplit":{"path":[],"size":{"FixedFirst":390.0}}})"});
  h.step({release(402, 300)});
  // Focused by the press: Right nudges it (twice in a row, once per frame), Up is not
  // its axis and moves the focus instead of the handle.
  ASSERT_EQ(h.ctx().focused(), handle);
  h.step({key(gui::Key::ArrowRight)});
  EXPECT_EQ(h.texts(), Strings{R"({"ResizeSplit":{"path":[],"size":{"FixedFirst":408.0}}})"});
  h.step({key(gui::Key::ArrowRight, false)});
  h.step({key(gui::Key::ArrowUp)});
  EXPECT_TRUE(h.out.actions.empty());
  EXPECT_NE(h.ctx().focused(), handle);
}

TEST(DockArea, FixedSecondAndVerticalHandles) {
  Harness h;
  h.layout.root = N::split(SplitAxis::Horizontal, SplitSize::fixed_second(300), tabs({"a"}),
                           N::split(SplitAxis::Vertical, SplitSize::ratio(0.5f), tabs({"b"}), tabs({"c"})));
  h.apply = false;
  h.start();
  // The first side is 976 - 300 = 676 wide: the handle at 686.
  h.press_and_move({688, 100}, {678, 100});
  EXPECT_EQ(h.texts(), Strings{R"({"ResizeSplit":{"path":[],"size":{"FixedSecond":310.0}}})"});
  h.step({release(678, 100)});
  // The vertical split on the right: Left is not its axis; Down is.
  const Id handle = surface::path_widget_id(h.area.id, "split", {true});
  const Rect hr = h.widget(handle)->rect;
  h.step({move(hr.center().x, hr.center().y)});
  h.ctx().request_focus(handle);  // a click gives no focus; Tab or a drag does
  h.step();
  ASSERT_EQ(h.ctx().focused(), handle);
  h.step({key(gui::Key::ArrowLeft)});
  EXPECT_TRUE(h.out.actions.empty());
  EXPECT_NE(h.ctx().focused(), handle);  // not claimed: the focus moved on
  h.ctx().request_focus(handle);
  h.step({key(gui::Key::ArrowLeft, false)});
  h.step({key(gui::Key::ArrowDown)});
  // 338 of 676 points, 8 more.
  EXPECT_EQ(h.texts(), Strings{R"({"ResizeSplit":{"path":[true],"size":{"Ratio":0.5118343}}})"});
}

TEST(DockArea, CancelDragLeavesAFadersDragRunning) {
  Harness h;
  h.layout = two_groups();
  h.where = rect(10, 10, 990, 600);
  const Id fader = Id::make("fader");
  h.extra = [&](gui::Context&, gui::Ui& ui) { ui.interact(rect(20, 620, 200, 660), fader, gui::Sense::dragging()); };
  h.start();
  h.press_and_move({50, 640}, {80, 640});
  ASSERT_EQ(h.ctx().dragged_id(), fader);
  EXPECT_FALSE(surface::cancel_drag(h.ctx(), h.area.id));
  EXPECT_EQ(h.ctx().dragged_id(), fader);
  h.step({release(80, 640)});

  // A tab drag is the dock area's own: cancel_drag ends it and says so.
  const Vec2 b = h.tab_rect("b").center();
  h.begin_drag({b.x, b.y});
  ASSERT_TRUE(drag_pending(h));
  ASSERT_EQ(h.ctx().dragged_id(), h.id("tab", "b"));
  EXPECT_TRUE(surface::cancel_drag(h.ctx(), h.area.id));
  EXPECT_FALSE(drag_pending(h));
  EXPECT_FALSE(h.ctx().dragged_id());
  EXPECT_TRUE(h.ctx().data<surface::OwnedInteractions>(surface::owned_key(h.area.id))->ids.empty());
  h.step({move(700, 300)});
  h.step({release(700, 300)});
  EXPECT_TRUE(h.all.empty());
}

TEST(DockArea, UnusableLayoutOrStyleDrawsNothing) {
  Harness h;
  h.layout = two_groups();
  h.start();
  const Vec2 b = h.tab_rect("b").center();
  h.begin_drag({b.x, b.y});
  ASSERT_TRUE(drag_pending(h));
  // A duplicate panel: refused, the pending drag cancelled, nothing drawn.
  h.layout.floating.push_back({{"a"}, 0, {10, 10, 100, 100}});
  h.step({move(b.x + 40, b.y + 40)});
  EXPECT_EQ(h.out.error, DockError::duplicate_panel());
  EXPECT_FALSE(drag_pending(h));
  EXPECT_EQ(h.widget(h.id("tab", "a")), nullptr);
  h.step({release(b.x + 40, b.y + 40)});

  h.layout = two_groups();
  h.custom_style = true;
  const surface::DockStyle good = h.style;
  const std::vector<std::function<void(surface::DockStyle&)>> bad = {
      [](auto& s) { s.tab_height = 0; },
      [](auto& s) { s.tab_height = std::numeric_limits<float>::quiet_NaN(); },
      [](auto& s) { s.handle_width = -1; },
      [](auto& s) { s.stack_height = 5000; },
      [](auto& s) { s.separator.width = std::numeric_limits<float>::infinity(); },
      [](auto& s) { s.font.size = 0; },
      [](auto& s) { s.font.size = 4097; },
  };
  for (const auto& spoil : bad) {
    h.style = good;
    spoil(h.style);
    h.step();
    EXPECT_EQ(h.out.error, DockError::invalid_geometry());
    EXPECT_EQ(h.widget(h.id("tab", "a")), nullptr);
  }
  h.style = good;
  h.style.font.size = 4096;
  h.step();
  EXPECT_FALSE(h.out.error);
}

}  // namespace
}  // namespace zadoziv::docking::test
