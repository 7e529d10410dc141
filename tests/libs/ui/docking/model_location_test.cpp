// Remembered panel locations: what a location records for each kind of neighbourhood,
// and closing a panel then restoring it at its location.

#include "docking_support.hpp"

namespace zadoziv::docking::test {
namespace {

L located(N n) {
  L l;
  l.root = std::move(n);
  return l;
}

// Location, Close, restore: the layout comes back as it was.
void close_and_restore(const L& original, const P& p) {
  L l = original;
  auto loc = l.location(p);
  ASSERT_TRUE(loc) << p;
  ASSERT_TRUE(l.apply_with_permissions(A::Close{p}, allow_all));
  auto s = l.restore(p, *loc);
  ASSERT_TRUE(s) << p << ": " << s.error().to_string();
  EXPECT_EQ(text(l), text(original)) << p;
}

TEST(DockingLocation, TabGroupMember) {
  const L l = located(hsplit(tabs({"a", "b", "c"}, 1), tabs({"d"})));
  auto loc = l.location("b");
  ASSERT_TRUE(loc);
  Loc expect;
  expect.anchor = "a";
  expect.placement = Pl::tab("c");
  EXPECT_EQ(*loc, expect);
  close_and_restore(l, "b");  // back at index 1, and active again
  // The last tab remembers no successor and goes back to the end.
  EXPECT_EQ(l.location("c")->placement, Pl::tab());
}

TEST(DockingLocation, AloneBesideASubtree) {
  // d alone on the right of a vertical pair of groups.
  const L l = located(hsplit(vsplit(tabs({"a", "b"}), tabs({"c"})), tabs({"d"}), 0.7f));
  auto loc = l.location("d");
  ASSERT_TRUE(loc);
  Loc expect;
  expect.anchor = "a";
  expect.placement = Pl::split(Zone::Right);
  expect.size = SplitSize::ratio(0.7f);
  expect.sibling = {"a", "b", "c"};
  EXPECT_EQ(*loc, expect);
  close_and_restore(l, "d");

  // The other side rearranged into another shape with the same panels: still found.
  L moved = l;
  ASSERT_TRUE(moved.apply_with_permissions(A::Close{"d"}, allow_all));
  ASSERT_TRUE(moved.apply_with_permissions(A::Move{"c", "a", Pl::split(Zone::Left)}, allow_all));
  ASSERT_TRUE(moved.restore("d", *loc));
  EXPECT_EQ(moved.root->as_split()->size, SplitSize::ratio(0.7f));
  EXPECT_EQ(moved.root->as_split()->second->as_tabs()->panels, std::vector<P>{"d"});

  // One of those panels gone elsewhere: the subtree no longer exists.
  L broken = l;
  ASSERT_TRUE(broken.apply_with_permissions(A::Close{"d"}, allow_all));
  ASSERT_TRUE(broken.apply_with_permissions(A::Float{"c", {0, 0, 10, 10}}, allow_all));
  const L before = broken;
  EXPECT_EQ(broken.restore("d", *loc), std::unexpected(DockError::missing_destination()));
  EXPECT_EQ(broken, before);
}

TEST(DockingLocation, AloneInAStack) {
  const L l = located(vsplit(tabs({"a"}), N::stack({E{"s", false, 80.0f}}), 0.3f));
  auto loc = l.location("s");
  ASSERT_TRUE(loc);
  EXPECT_EQ(loc->stack, (model::StackState{false, 80.0f}));
  EXPECT_EQ(loc->placement, Pl::split(Zone::Bottom));
  close_and_restore(l, "s");  // a one-entry stack again, closed, height 80, size 0.3
}

TEST(DockingLocation, FloatingWindows) {
  L l = located(tabs({"a"}));
  l.floating.push_back({{"w"}, 0, {10, 20, 300, 200}});
  l.floating.push_back({{"x", "y"}, 0, {50, 60, 100, 100}});
  auto alone = l.location("w");
  ASSERT_TRUE(alone);
  EXPECT_FALSE(alone->anchor);
  EXPECT_EQ(alone->floating, (model::Rect{10, 20, 300, 200}));

  // Alone: a new window with the same rectangle, appended at the end.
  L a = l;
  ASSERT_TRUE(a.apply_with_permissions(A::Close{"w"}, allow_all));
  ASSERT_TRUE(a.restore("w", *alone));
  ASSERT_EQ(a.floating.size(), 2u);
  EXPECT_EQ(a.floating[1], (model::Floating<P>{{"w"}, 0, {10, 20, 300, 200}}));

  // With others: back into the window that holds its anchor.
  close_and_restore(l, "x");
  // The anchor docked meanwhile: no such window.
  auto loc = l.location("x");
  L docked = l;
  ASSERT_TRUE(docked.apply_with_permissions(A::Close{"x"}, allow_all));
  ASSERT_TRUE(docked.apply_with_permissions(A::Move{"y", "a", Pl::tab()}, allow_all));
  EXPECT_EQ(docked.restore("x", *loc), std::unexpected(DockError::missing_destination()));
}

TEST(DockingLocation, OnlyPanelAndFailures) {
  const L one = located(tabs({"a"}));
  auto loc = one.location("a");
  ASSERT_TRUE(loc);
  EXPECT_FALSE(loc->anchor);
  L empty;
  ASSERT_TRUE(empty.restore("a", *loc));
  EXPECT_EQ(empty, one);
  L other = located(tabs({"b"}));
  EXPECT_EQ(other.restore("a", *loc), std::unexpected(DockError::missing_destination()));

  EXPECT_EQ(one.location("z"), std::unexpected(DockError::missing_source()));
  EXPECT_EQ(located(tabs({"a", "a"})).location("a"), std::unexpected(DockError::duplicate_panel()));

  // Restoring a present panel, and a bad size checked before anything else.
  L l = located(hsplit(tabs({"a"}), tabs({"b"})));
  const L before = l;
  EXPECT_EQ(l.restore("a", *l.location("a")), std::unexpected(DockError::duplicate_panel()));
  Loc bad;
  bad.anchor = "nowhere";
  bad.placement = Pl::split(Zone::Left);
  bad.size = SplitSize::ratio(2.0f);
  EXPECT_EQ(l.restore("n", bad), std::unexpected(DockError::invalid_geometry()));
  bad.size.reset();
  bad.stack = model::StackState{true, -5.0f};
  EXPECT_EQ(l.restore("n", bad), std::unexpected(DockError::invalid_geometry()));
  bad.stack.reset();
  EXPECT_EQ(l.restore("n", bad), std::unexpected(DockError::missing_destination()));
  // A sibling list that does not hold the anchor, or repeats a panel.
  Loc inconsistent;
  inconsistent.anchor = "a";
  inconsistent.placement = Pl::split(Zone::Right);
  inconsistent.sibling = {"b"};
  EXPECT_EQ(l.restore("n", inconsistent), std::unexpected(DockError::unsupported_placement()));
  inconsistent.sibling = {"a", "a"};
  EXPECT_EQ(l.restore("n", inconsistent), std::unexpected(DockError::unsupported_placement()));
  // The remembered tab successor has left the anchor's group.
  Loc gone;
  gone.anchor = "a";
  gone.placement = Pl::tab("b");
  EXPECT_EQ(l.restore("n", gone), std::unexpected(DockError::missing_destination()));
  EXPECT_EQ(l, before);
}

TEST(DockingLocation, SplitPlacementWithoutSiblingUsesOpenAtAndSize) {
  L l = located(tabs({"a"}));
  Loc loc;
  loc.anchor = "a";
  loc.placement = Pl::split(Zone::Top);
  loc.size = SplitSize::fixed_first(120);
  ASSERT_TRUE(l.restore("n", loc));
  EXPECT_EQ(l.root, N::split(SplitAxis::Vertical, SplitSize::fixed_first(120), tabs({"n"}), tabs({"a"})));
}

}  // namespace
}  // namespace zadoziv::docking::test
