// The renderer's pieces: node size limits, stack geometry and stack handles, split
// limits, tab clicks and body clicks, groups without a tab bar, the overflow menu and
// the context menus by permission.

#include <gtest/gtest.h>

#include "surface_support.hpp"

namespace zadoziv::docking::test {
namespace {

// Limits from a table, every other panel unlimited.
std::function<SizeLimits(const P&)> limits_of(std::map<P, SizeLimits> table) {
  // The returned function owns the table by move, so it stays usable after the caller's
  // braces-built argument is gone.
  return [table = std::move(table)](const P& p) {
    auto it = table.find(p);
    return it == table.end() ? SizeLimits{} : it->second;
  };
}

// Checks how limits combine up the tree. In a group or stack the largest minimum width and the
// smallest maximum width win: clips (180 to 720) with tracks (140 to 520) gives 180 to 520. A tab
// bar adds 26 to the height, so 120 becomes 146. Side by side, widths add up with the 4-point
// handle while the larger minimum height counts.
TEST(NodeLimits, WorkedExamples) {
  const surface::DockStyle style;  // tab height 26, handle 4, stack height 40
  const auto limits =
      limits_of({{"clips", {180, 120, 720, 1e6f}},
                 {"tracks", {140, 120, 520, 1e6f}},
                 {"tiny", {10, 10, 1e6f, 1e6f}},
                 {"canvas", {300, 240, 1e6f, 1e6f}},
                 {"short", {100, 50, 1e6f, 60}},
                 {"nan", {std::numeric_limits<float>::quiet_NaN(), -5, -1, std::numeric_limits<float>::infinity()}}});
  // Only canvas loses its permissions. That is what removes the bar, and its 26 points, from a
  // group holding canvas alone.
  const surface::PermissionFn<P> perms = [](const P& p) { return p == "canvas" ? none(p) : model::Permissions{}; };
  const surface::TitleFn<P> title = [](const P& p) { return p; };
  surface::BodyContent<P> content(nullptr);
  const L layout;
  const surface::Renderer<P> r(Id::make("dock"), style, title, perms, limits, content, layout);
  struct Case {
    const char* what;
    N node;
    SizeLimits want;
  };
  const Case cases[] = {
      {"two panels with a bar", tabs({"clips", "tracks"}), {180, 146, 520, 1e6f}},
      {"a small panel still needs 40", tabs({"tiny"}), {40, 66, 1e6f, 1e6f}},
      {"no bar for a panel without permissions", tabs({"canvas"}), {300, 240, 1e6f, 1e6f}},
      {"empty group", N::tabs({}), {0, 26, 1e6f, 1e6f}},
      {"stack of a closed and an open entry",
       N::stack({{"clips", false, std::nullopt}, {"tracks", true, std::nullopt}}),
       {180, 26 + 26 + 120, 520, 1e6f}},
      {"stack entry below 40", N::stack({{"tiny", true, std::nullopt}}), {40, 26 + 40, 1e6f, 1e6f}},
      {"empty stack", N::stack({}), {0, 0, 1e6f, 1e6f}},
      {"side by side", hsplit(tabs({"clips"}), tabs({"canvas"})), {180 + 300 + 4, 240, 720 + 1e6f + 4, 1e6f}},
      {"maximum height raised to the larger minimum",
       hsplit(tabs({"short"}), tabs({"canvas"})),
       {100 + 300 + 4, 240, 1e6f, 240}},
      {"stacked", vsplit(tabs({"clips"}), tabs({"tracks"})), {180, 146 + 146 + 4, 520, 1e6f}},
      {"unusable limits count as none", tabs({"nan"}), {40, 66, 40, 1e6f}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // In the row with unusable limits, the NaN and negative minimums fall back to the 40-point
    // floor, and the maximum width of -1 is raised to that same 40 instead of becoming unlimited.
    const SizeLimits got = r.node_limits(c.node);
    EXPECT_FLOAT_EQ(got.min_width, c.want.min_width);
    EXPECT_FLOAT_EQ(got.min_height, c.want.min_height);
    // Results are expected to stop at 1e6 even where the sum in the table is larger: side by side,
    // 720 + 1e6 + 4 must come out as 1e6.
    EXPECT_FLOAT_EQ(got.max_width, std::min(c.want.max_width, 1e6f));
    EXPECT_FLOAT_EQ(got.max_height, std::min(c.want.max_height, 1e6f));
  }
}

// A stack 300 points tall (at y 10) of three panels.
Harness& stack_of(Harness& h, std::vector<E> entries) {
  h.where = rect(10, 10, 410, 310);
  h.layout.root = N::stack(std::move(entries));
  // Actions are only collected, not applied, so the stack keeps its geometry through a whole test
  // and rectangles read once stay valid.
  h.apply = false;
  h.start();
  return h;
}

// Headers take 26 points each and the open bodies share the rest. Three open entries leave 300 -
// 78 = 222, or 74 each; with one closed, the other two get 111 each. Stored heights act as
// weights: 30 and 90 split the free 248 points into 62 and 186.
TEST(Stack, Geometry) {
  struct Case {
    const char* what;
    std::vector<E> entries;
    std::vector<std::pair<float, float>> headers;  // top, bottom of each header
    // Top and bottom of each open body; a closed entry has no row here.
    std::map<P, std::pair<float, float>> bodies;
    // Panels with a resize handle below them. A handle needs an open entry further down, so the
    // last open one has none, and with s1 closed the handle of s0 pairs it with s2.
    std::vector<P> handles;
  };
  const Case cases[] = {
      {"three open",
       {{"s0", true, std::nullopt}, {"s1", true, std::nullopt}, {"s2", true, std::nullopt}},
       {{10, 36}, {110, 136}, {210, 236}},
       {{"s0", {36, 110}}, {"s1", {136, 210}}, {"s2", {236, 310}}},
       {"s0", "s1"}},
      {"middle closed",
       {{"s0", true, std::nullopt}, {"s1", false, std::nullopt}, {"s2", true, std::nullopt}},
       {{10, 36}, {147, 173}, {173, 199}},
       {{"s0", {36, 147}}, {"s2", {199, 310}}},
       {"s0"}},
      {"heights share the free height",
       {{"s0", true, 30.0f}, {"s1", true, 90.0f}},
       {{10, 36}, {98, 124}},
       {{"s0", {36, 98}}, {"s1", {124, 310}}},
       {"s0"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Harness h;
    stack_of(h, c.entries);
    for (std::size_t i = 0; i < c.entries.size(); ++i) {
      // A stack header is recorded under the same "tab" id as a tab in a bar, so tab_rect finds
      // it.
      const Rect t = h.tab_rect(c.entries[i].panel);
      EXPECT_FLOAT_EQ(t.min.y, c.headers[i].first) << i;
      EXPECT_FLOAT_EQ(t.max.y, c.headers[i].second) << i;
      EXPECT_FLOAT_EQ(t.width(), 400) << i;
    }
    // The count has to be compared before the loop below, because indexing the map there would
    // insert an empty rectangle for a missing body and hide the difference.
    EXPECT_EQ(h.content.bodies.size(), c.bodies.size());
    for (const auto& [p, span] : c.bodies) {
      EXPECT_NEAR(h.content.bodies[p].min.y, span.first, 1e-3) << p;
      EXPECT_NEAR(h.content.bodies[p].max.y, span.second, 1e-3) << p;
    }
    for (const E& e : c.entries) {
      // Looked up for each entry, so an unexpected handle fails the test as well as a missing one.
      const bool want = std::find(c.handles.begin(), c.handles.end(), e.panel) != c.handles.end();
      EXPECT_EQ(h.widget(h.id("stack-resize", e.panel)) != nullptr, want) << e.panel;
    }
  }
}

// Ten headers of 26 points would need 260, so they shrink to 100 / 10 = 10 points each. Nothing is
// left for bodies, and without bodies there is nothing to resize, even though the entries are
// open.
TEST(Stack, TenEntriesIn100PointsHaveOnlyHeaders) {
  Harness h;
  h.where = rect(10, 10, 410, 110);
  std::vector<E> entries;
  for (int i = 0; i < 10; ++i) entries.push_back({numbered("s", i), true, std::nullopt});
  h.layout.root = N::stack(entries);
  h.start();
  EXPECT_TRUE(h.content.bodies.empty());
  for (int i = 0; i < 10; ++i) {
    const P p = numbered("s", i);
    EXPECT_FLOAT_EQ(h.tab_rect(p).height(), 10);
    EXPECT_EQ(h.widget(h.id("stack-resize", p)), nullptr);
  }
}

TEST(Stack, DraggingABoundaryResizesThePair) {
  Harness h;
  stack_of(h, {{"s0", true, std::nullopt}, {"s1", true, std::nullopt}, {"s2", true, std::nullopt}});
  const Id handle = h.id("stack-resize", "s0");
  const auto node = std::find_if(h.frame.nodes.begin(), h.frame.nodes.end(),
                                 [&](const gui::AccessNode& n) { return n.id == handle; });
  ASSERT_NE(node, h.frame.nodes.end());
  // The handle reports the drawn height of the entry above it, here 222 / 3 = 74, not a stored
  // height. The upper end leaves the neighbour its 40-point minimum: 74 + 74 - 40 = 108.
  EXPECT_NEAR(*node->value, 74, 1e-4);
  EXPECT_EQ(node->min, 40.0);
  EXPECT_NEAR(*node->max, 108, 1e-4);
  EXPECT_EQ(node->orientation, gui::Orientation::Horizontal);
  // y 110 is where the body of s0 ends and the header of s1 begins; the press there must go to the
  // handle, not the header.
  h.press_and_move({200, 110}, {200, 130});
  ASSERT_EQ(h.out.actions.size(), 2u);
  const auto* first = std::get_if<A::ResizeStack>(&h.out.actions[0].value);
  const auto* second = std::get_if<A::ResizeStack>(&h.out.actions[1].value);
  ASSERT_TRUE(first && second);
  EXPECT_EQ(first->panel, "s0");
  EXPECT_EQ(second->panel, "s1");
  // Entries without a stored height count as 40, so a total weight of 120 covers 222 drawn points.
  // Moving 20 points therefore adds 20 * 120 / 222, about 10.8, to s0 and takes the same from s1,
  // which leaves s2 as it was.
  EXPECT_NEAR(*first->height, 40 + 20 * 120.0 / 222, 1e-4);  // about 50.8
  EXPECT_NEAR(*second->height, 80 - *first->height, 1e-4);   // about 29.2; the pair keeps 80
  EXPECT_EQ(h.texts(), (Strings{R"({"ResizeStack":{"panel":"s0","height":50.81081}})",
                                R"({"ResizeStack":{"panel":"s1","height":29.18919}})"}));
  h.step({release(200, 130)});
}

TEST(Stack, ToggleAndHeaderClicks) {
  Harness h;
  stack_of(h, {{"s0", true, std::nullopt}, {"s1", false, std::nullopt}});
  // The toggle sits at the right end of the header: x 401 is 9 points inside the edge at 410, and
  // y 23 is the middle of the 10 to 36 header.
  EXPECT_EQ(h.click({401, 23}), Strings{R"({"SetStackOpen":{"panel":"s0","open":false}})"});
  const Rect s1 = h.tab_rect("s1");
  EXPECT_EQ(h.click({s1.max.x - 9, s1.center().y}), Strings{R"({"SetStackOpen":{"panel":"s1","open":true}})"});
  // Away from the toggle, a click on the header of a closed entry activates and focuses the panel
  // but sends no request to open it.
  EXPECT_EQ(h.click({100, s1.center().y}), Strings{R"({"Activate":{"panel":"s1"}})"});
  EXPECT_EQ(h.out.focused, "s1");
}

TEST(Split, LimitsDecideTheDrawnSizes) {
  Harness h;
  h.where = rect(10, 10, 410, 310);
  // The stored ratio alone would give x only 0.1 * 396 = 39.6 points. The minimums ask for 300 +
  // 140 = 440, more than the 396 available, so both shrink by the same factor.
  h.layout.root = hsplit(tabs({"x"}), tabs({"y"}), 0.1f);
  h.limits = limits_of({{"x", {300, 0, 1e6f, 1e6f}}, {"y", {140, 0, 1e6f, 1e6f}}});
  h.apply = false;
  h.start();
  // Both minimums scaled by 0.9 after the 4-point handle: 270 and 126.
  EXPECT_FLOAT_EQ(h.content.bodies["x"].width(), 270);
  EXPECT_FLOAT_EQ(h.content.bodies["y"].width(), 126);
  // The handle cannot move; the first movement stores the drawn position, as a ratio.
  h.ctx().inject_access_action(surface::path_widget_id(h.area.id, "split", {}), {gui::AccessAction::Kind::Increment});
  // The injected request is only handled while a frame is drawn, so one more step is needed before
  // the actions can be read.
  h.step();
  // The empty path names the root split. The ratio is taken from the drawn 270 of 396 points,
  // about 0.68, and replaces the stored 0.1.
  EXPECT_EQ(h.out.actions, std::vector<A>{(A::ResizeSplit{{}, SplitSize::ratio(270.0f / 396)})});
}

TEST(Group, ClicksOnTabsAndBodies) {
  Harness h;
  // The first group is 400 points wide, from x 10 to 410, so the point (700, 400) used below lies
  // in the body of c.
  h.layout.root = N::split(SplitAxis::Horizontal, SplitSize::fixed_first(400), tabs({"a", "b"}), tabs({"c"}));
  h.apply = false;
  h.start();
  EXPECT_EQ(h.click(h.tab_rect("b").center()), Strings{R"({"Activate":{"panel":"b"}})"});
  EXPECT_EQ(h.out.focused, "b");
  // Hovering a body sets nothing; pressing in it focuses its panel.
  h.step({move(700, 400)});
  EXPECT_FALSE(h.out.focused);
  h.step({press(700, 400)});
  // Focus is reported in the frame of the press, without waiting for the release.
  EXPECT_EQ(h.out.focused, "c");
  h.step({release(700, 400)});
  // `all` gathers actions over the whole test, so the single one is the Activate of b: pressing in
  // a body changes focus without returning an action.
  EXPECT_TRUE(h.all.size() == 1);
}

TEST(Group, OnePanelWithoutPermissionsHasNoBar) {
  Harness h;
  h.layout.root = hsplit(tabs({"canvas"}), tabs({"b"}));
  h.permissions = [](const P& p) { return p == "canvas" ? none(p) : model::Permissions{}; };
  h.start();
  EXPECT_EQ(h.widget(h.id("tab", "canvas")), nullptr);
  EXPECT_EQ(h.content.bodies["canvas"].min.y, 10);  // the body takes the whole group
  EXPECT_EQ(h.content.bodies["b"].min.y, 36);
  // Nothing may join it: over its centre nothing resolves (the drop floats the panel);
  // its edges still split.
  const Vec2 b = h.tab_rect("b").center();
  // With actions no longer applied, b stays docked and each of the three drags can start from the
  // same point.
  h.apply = false;
  const Strings centre = h.drag(b, {250, 350});
  ASSERT_EQ(centre.size(), 1u);
  // Only the start of the text is compared, since the floating rectangle that follows is not the
  // subject here.
  EXPECT_EQ(centre[0].rfind(R"({"Float":{"panel":"b")", 0), 0u) << centre[0];
  EXPECT_EQ(h.drag(b, {20, 350}), Strings{R"({"Move":{"panel":"b","anchor":"canvas","placement":{"Split":"Left"}}})"});
  EXPECT_EQ(h.drag(b, {250, 15}), Strings{R"({"Move":{"panel":"b","anchor":"canvas","placement":{"Split":"Top"}}})"});
}

// The menus' entries are recorded as widgets whose ids derive from the menu's.
struct Menu {
  Id id;
  // An entry's id comes from its displayed text, so a lookup must use exactly the text that was
  // drawn.
  Id entry(std::string_view text) const { return id.with(text); }
};

TEST(Group, OverflowMenuListsTheHiddenTabs) {
  Harness h;
  h.where = rect(10, 10, 150, 300);
  h.layout.root = tabs({"panel one", "panel two", "panel three", "panel four", "panel five"});
  h.start();
  // The overflow button's id is keyed by the first panel of the group.
  const Id overflow = h.id("overflow", "panel one");
  ASSERT_NE(h.widget(overflow), nullptr);
  std::vector<P> shown, hidden;
  // A panel without a "tab" widget in the last frame counts as hidden; layout order is kept in
  // both lists.
  for (const P* p : h.layout.panels()) (h.widget(h.id("tab", *p)) ? shown : hidden).push_back(*p);
  ASSERT_FALSE(hidden.empty());
  h.click(h.widget(overflow)->rect.center());
  // Lookups after this still read the release frame of the click, because only step() replaces
  // `h.frame`.
  h.gui.settle();
  const Menu menu{overflow.with("menu")};
  for (const P& p : shown) EXPECT_EQ(h.widget(menu.entry(p)), nullptr) << p;
  // Asserted, not just expected, because the rectangle of one of these entries is dereferenced
  // below.
  for (const P& p : hidden) ASSERT_NE(h.widget(menu.entry(p)), nullptr) << p;
  const P pick = hidden.back();
  EXPECT_EQ(h.click(h.widget(menu.entry(pick))->rect.center()), Strings{R"({"Activate":{"panel":")" + pick + R"("}})"});
  EXPECT_EQ(h.out.focused, pick);
  // The Activate was applied after its frame had been drawn, so the tabs must be drawn again
  // before the picked one can appear in the bar.
  h.start();
  EXPECT_NE(h.widget(h.id("tab", pick)), nullptr);  // the active tab is always shown
}

// The table shows which flags each entry needs. "Move to group" follows the first flag and "Close
// panel" the third, while "Float panel" needs both the first and the second: a panel that may
// float but not move gets no such entry.
TEST(Group, ContextMenuByPermissions) {
  struct Case {
    const char* what;
    model::Permissions perm;
    bool floats, moves, closes;
  };
  const Case cases[] = {
      {"all", {}, true, true, true},
      {"moves but does not float", {true, false, true, true}, false, true, true},
      {"closes only", {false, true, true, true}, false, false, true},
      {"nothing", {false, false, false, false}, false, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Harness h;
    h.layout.root = N::split(SplitAxis::Horizontal, SplitSize::fixed_first(400), tabs({"a", "b"}), tabs({"c", "d"}));
    // Only b is restricted. The other panels still accept tabs, so a missing "Move to group" can
    // only come from the permissions of b.
    h.permissions = [&](const P& p) { return p == "b" ? c.perm : model::Permissions{}; };
    h.start();
    h.click(h.tab_rect("b").center(), gui::PointerButton::Secondary);
    h.gui.settle();
    const Menu menu{h.id("tab", "b").with("context-menu")};
    EXPECT_EQ(h.widget(menu.entry("Float panel")) != nullptr, c.floats);
    EXPECT_EQ(h.widget(menu.entry("Move to group")) != nullptr, c.moves);
    EXPECT_EQ(h.widget(menu.entry("Close panel")) != nullptr, c.closes);
  }
}

TEST(Group, ContextMenuActions) {
  Harness h;
  h.layout.root = N::split(SplitAxis::Horizontal, SplitSize::fixed_first(400), tabs({"a", "b"}), tabs({"c", "d"}));
  // The fourth flag decides whether a panel accepts tabs next to it; d refuses them and must drop
  // out of the list of targets.
  h.permissions = [](const P& p) { return model::Permissions{true, true, true, p != "d"}; };
  h.apply = false;
  h.start();
  const Menu menu{h.id("tab", "b").with("context-menu")};
  // Choosing an entry closes the menu, so it is opened afresh for each action. As nothing is
  // applied, the tab of b is still in its place.
  auto open = [&] {
    h.click(h.tab_rect("b").center(), gui::PointerButton::Secondary);
    h.gui.settle();
  };
  // Float: the group moved 24 points right and down, kept inside the room of windows (8
  // points clear of the screen's edges).
  open();
  // The group is at (10, 10) and measures 400 by 680. Moved by 24 it would start at y 34 and end
  // at 714; the lowest allowed edge is 700 - 8 = 692, so y becomes 692 - 680 = 12 while x stays
  // 34.
  EXPECT_EQ(h.click(h.widget(menu.entry("Float panel"))->rect.center()),
            Strings{R"({"Float":{"panel":"b","rect":[34.0,12.0,400.0,680.0]}})"});
  open();
  EXPECT_EQ(h.click(h.widget(menu.entry("Close panel"))->rect.center()), Strings{R"({"Close":{"panel":"b"}})"});
  // Move to group: every other panel that accepts tabs, in layout order.
  open();
  h.click(h.widget(menu.entry("Move to group"))->rect.center());
  h.gui.settle();
  // A submenu takes the id of the entry that opens it, so that entry serves as the menu id for the
  // targets.
  const Menu sub{menu.entry("Move to group")};
  // Sharing a group with b does not exclude a panel: a is offered as well.
  EXPECT_NE(h.widget(sub.entry("a")), nullptr);
  EXPECT_NE(h.widget(sub.entry("c")), nullptr);
  EXPECT_EQ(h.widget(sub.entry("b")), nullptr);
  EXPECT_EQ(h.widget(sub.entry("d")), nullptr);
  EXPECT_EQ(h.click(h.widget(sub.entry("c"))->rect.center()),
            Strings{R"({"Move":{"panel":"b","anchor":"c","placement":{"Tab":{"before":null}}}})"});
}

// An application's content that changes labels, adds a menu entry and keeps room for a
// header at the right of docked tab bars.
struct CustomContent : RecordingContent {
  // Gathers one rectangle per header drawn and is not emptied between frames, so a test clears it
  // before the frames it wants to look at.
  std::vector<Rect> headers;
  float header_width = 60;
  surface::LabelText label(gui::Ui&, const P&, std::string title, const surface::DockStyle&, gui::Color32) override {
    // The brackets and the fixed colour make a title that went through this hook recognisable
    // among the recorded shapes.
    return {"<" + title + ">", gui::Color32::rgb(250, 10, 10)};
  }
  surface::LabelText action_label(gui::Ui&, std::string_view text, const surface::DockStyle&, gui::Color32) override {
    return {"* " + std::string(text), std::nullopt};
  }
  void panel_menu(gui::Ui& ui, const P&) override { ui.menu_item("Rename"); }
  float group_header_width(std::span<const P>, const P&, bool floating) override { return floating ? 0 : header_width; }
  void group_header(gui::Ui& ui, std::span<const P>, const P&, bool) override { headers.push_back(ui.max_rect()); }
};

TEST(Group, ApplicationLabelsMenusAndHeaders) {
  Harness h;
  CustomContent custom;
  h.other_content = &custom;
  h.where = rect(10, 10, 410, 300);
  h.layout.root = tabs({"a", "b"});
  h.apply = false;
  custom.headers.clear();
  h.start();
  // The header takes the bar's last 60 points; the tabs stay left of it.
  ASSERT_FALSE(custom.headers.empty());
  // The bar spans x 10 to 410 and y 10 to 36, so 60 points at its right end start at 350.
  EXPECT_EQ(custom.headers.back(), rect(350, 10, 410, 36));
  EXPECT_LE(h.tab_rect("b").max.x, 350);
  // Titles go through `label`, in its colour.
  const auto titled = std::find_if(h.frame.shapes.begin(), h.frame.shapes.end(),
                                   [](const gui::ShapeRecord& s) { return s.text == "<b>"; });
  ASSERT_NE(titled, h.frame.shapes.end());
  EXPECT_EQ(titled->fill, gui::Color32::rgb(250, 10, 10));
  // The context menu: the application's entry first, the actions under their labels.
  h.click(h.tab_rect("b").center(), gui::PointerButton::Secondary);
  h.gui.settle();
  const Menu menu{h.id("tab", "b").with("context-menu")};
  const gui::Response* rename = h.widget(menu.entry("Rename"));
  // The id follows the label returned by action_label, so the lookup needs the leading "* ".
  const gui::Response* close = h.widget(menu.entry("* Close panel"));
  ASSERT_TRUE(rename && close);
  EXPECT_LT(rename->rect.min.y, close->rect.min.y);
  EXPECT_NE(h.widget(menu.entry("* Float panel")), nullptr);
  EXPECT_NE(h.widget(menu.entry("* Move to group")), nullptr);
  // A header width that is not a number counts as none.
  custom.header_width = std::numeric_limits<float>::quiet_NaN();
  // Headers recorded by earlier frames have to go first, otherwise the check below would see them
  // instead of the one new frame.
  custom.headers.clear();
  h.step();
  EXPECT_TRUE(custom.headers.empty());
}

}  // namespace
}  // namespace zadoziv::docking::test
