// Dock actions: the effect of each action on small layouts, the collapse of emptied
// groups and splits, the active-index rule, permissions, and all-or-nothing failure.

#include "docking_support.hpp"

namespace zadoziv::docking::test {
namespace {

using model::Permissions;

// Applies with every permission granted; the error, or none.
std::optional<DockError> try_apply(L& l, const A& a) {
  // allow_all returns a default Permissions, which grants everything, so an error seen here comes
  // from the layout or the action itself.
  auto s = l.apply_with_permissions(a, allow_all);
  if (s) return std::nullopt;
  return s.error();
}

L with_root(N n) {
  L l;
  l.root = std::move(n);
  return l;
}

// One row of a table test. When error is set, after is not looked at and stays "".
struct Case {
  const char* what;
  L before;
  A action;
  std::optional<DockError> error;
  std::string after;  // the layout's JSON text on success
};

// Works on a copy, so rows can share a layout. A refused action must leave the text exactly as it
// was, which checks all-or-nothing on every failing row and not in a test of its own.
void run(const Case& c) {
  L l = c.before;
  const std::string original = text(l);
  EXPECT_EQ(try_apply(l, c.action), c.error) << c.what;
  if (c.error) EXPECT_EQ(text(l), original) << c.what << ": a failed action changed the layout";
  else EXPECT_EQ(text(l), c.after) << c.what;
}

// Most rows below start from these two. In both, the first tab of each group is active, so a
// change of the active index shows in the result.
const L kThreeTabs = with_root(tabs({"a", "b", "c"}, 0));
const L kSideBySide = with_root(hsplit(tabs({"a", "b"}), tabs({"c"})));

// A Move names the panel, then the anchor whose group it goes to, then the placement. Pl::tab("x")
// inserts before x, Pl::tab() appends, and a split zone divides the space of the anchor's whole
// group, not of the anchor alone.
TEST(DockingEdit, MoveAndOpenAt) {
  // The panel leaves its old place before the new one is made. Moving c below b empties c's group,
  // so the horizontal split collapses to [a, b], and a new vertical split then holds [a, b] first
  // and c second. Left and Top put the moved panel first. A panel that lands in a tab group
  // becomes active: c placed at the centre of a gives [a, c, b] with active 1. The move before
  // itself changes nothing, so a stays active there and b is not activated.
  const Case cases[] = {
      {"reorder within a group", kThreeTabs, A::Move{"c", "a", Pl::tab("a")}, std::nullopt,
       R"({"root":{"Tabs":{"panels":["c","a","b"],"active":0}},"floating":[]})"},
      {"before = itself, same group: no change", kThreeTabs, A::Move{"b", "a", Pl::tab("b")}, std::nullopt,
       R"({"root":{"Tabs":{"panels":["a","b","c"],"active":0}},"floating":[]})"},
      {"before = itself, other group", kSideBySide, A::Move{"c", "a", Pl::tab("c")}, DockError::unsupported_placement(), ""},
      {"onto itself", kThreeTabs, A::Move{"a", "a", Pl::tab()}, DockError::unsupported_placement(), ""},
      {"absent anchor", kThreeTabs, A::Move{"a", "z", Pl::tab()}, DockError::missing_destination(), ""},
      {"before outside the anchor's group", kSideBySide, A::Move{"a", "c", Pl::tab("b")}, DockError::missing_destination(), ""},
      {"absent panel", kThreeTabs, A::Move{"z", "a", Pl::tab()}, DockError::missing_source(), ""},
      {"only panel of a group beside another: split collapses, new split at 0.5", kSideBySide,
       A::Move{"c", "b", Pl::split(Zone::Bottom)}, std::nullopt,
       R"({"root":{"Split":{"axis":"Vertical","size":{"Ratio":0.5},"first":{"Tabs":{"panels":["a","b"],"active":0}},)"
       R"("second":{"Tabs":{"panels":["c"],"active":0}}}},"floating":[]})"},
      {"split Left of a panel of the same group", kThreeTabs, A::Move{"b", "a", Pl::split(Zone::Left)}, std::nullopt,
       R"({"root":{"Split":{"axis":"Horizontal","size":{"Ratio":0.5},"first":{"Tabs":{"panels":["b"],"active":0}},)"
       R"("second":{"Tabs":{"panels":["a","c"],"active":0}}}},"floating":[]})"},
      {"centre: right after the anchor, made active", kSideBySide, A::Move{"c", "a", Pl::split(Zone::Center)}, std::nullopt,
       R"({"root":{"Tabs":{"panels":["a","c","b"],"active":1}},"floating":[]})"},
      {"OpenAt of a new panel on top", kThreeTabs, A::OpenAt{"n", "b", Pl::split(Zone::Top)}, std::nullopt,
       R"({"root":{"Split":{"axis":"Vertical","size":{"Ratio":0.5},"first":{"Tabs":{"panels":["n"],"active":0}},)"
       R"("second":{"Tabs":{"panels":["a","b","c"],"active":0}}}},"floating":[]})"},
      {"OpenAt of a present panel moves it", kSideBySide, A::OpenAt{"c", "a", Pl::tab()}, std::nullopt,
       R"({"root":{"Tabs":{"panels":["a","b","c"],"active":2}},"floating":[]})"},
      {"OpenAt with a before of another group", kSideBySide, A::OpenAt{"n", "a", Pl::tab("c")}, DockError::missing_destination(), ""},
  };
  for (const auto& c : cases) run(c);
}

TEST(DockingEdit, FloatingWindows) {
  L l = with_root(tabs({"a"}));
  // x, the second tab, is active here, so the rows can tell a kept index from a reset one.
  l.floating.push_back({{"w", "x"}, 1, {10, 10, 100, 100}});
  // y is alone in its window, so taking it out must remove the window as well.
  l.floating.push_back({{"y"}, 0, {20, 20, 100, 100}});
  // A window holds one flat tab list and no tree, so a split beside its panels is refused while
  // the centre is accepted. Moving y to the centre of w gives [w, y, x]: active is 1 before and
  // after, but it meant x and now means y. Floating y drops its old window and appends a new one
  // at the end of the list. MoveFloating changes only the rectangle, whichever panel of the window
  // is named.
  const Case cases[] = {
      {"split beside a floating panel", l, A::Move{"a", "w", Pl::split(Zone::Right)}, DockError::unsupported_placement(), ""},
      {"OpenAt split beside a floating panel", l, A::OpenAt{"n", "w", Pl::split(Zone::Left)}, DockError::unsupported_placement(), ""},
      {"centre in a floating window", l, A::Move{"y", "w", Pl::split(Zone::Center)}, std::nullopt,
       R"({"root":{"Tabs":{"panels":["a"],"active":0}},"floating":[{"panels":["w","y","x"],"active":1,"rect":[10.0,10.0,100.0,100.0]}]})"},
      {"float the last panel of a window: removed, new one appended", l, A::Float{"y", {1, 2, 3, 4}}, std::nullopt,
       R"({"root":{"Tabs":{"panels":["a"],"active":0}},"floating":[{"panels":["w","x"],"active":1,"rect":[10.0,10.0,100.0,100.0]},)"
       R"({"panels":["y"],"active":0,"rect":[1.0,2.0,3.0,4.0]}]})"},
      {"float with a bad rectangle", l, A::Float{"a", {0, 0, 0, 4}}, DockError::invalid_geometry(), ""},
      {"move a window by any of its panels", l, A::MoveFloating{"x", {5, 5, 50, 60}}, std::nullopt,
       R"({"root":{"Tabs":{"panels":["a"],"active":0}},"floating":[{"panels":["w","x"],"active":1,"rect":[5.0,5.0,50.0,60.0]},)"
       R"({"panels":["y"],"active":0,"rect":[20.0,20.0,100.0,100.0]}]})"},
      {"move a docked panel's window", l, A::MoveFloating{"a", {5, 5, 50, 60}}, DockError::missing_source(), ""},
      {"Open with an anchor in a window appends and activates", l, A::Open{"n", "y"}, std::nullopt,
       R"({"root":{"Tabs":{"panels":["a"],"active":0}},"floating":[{"panels":["w","x"],"active":1,"rect":[10.0,10.0,100.0,100.0]},)"
       R"({"panels":["y","n"],"active":1,"rect":[20.0,20.0,100.0,100.0]}]})"},
      {"Activate in a window", l, A::Activate{"w"}, std::nullopt,
       R"({"root":{"Tabs":{"panels":["a"],"active":0}},"floating":[{"panels":["w","x"],"active":0,"rect":[10.0,10.0,100.0,100.0]},)"
       R"({"panels":["y"],"active":0,"rect":[20.0,20.0,100.0,100.0]}]})"},
      {"closing the tree's only panel leaves no root", l, A::Close{"a"}, std::nullopt,
       R"({"root":null,"floating":[{"panels":["w","x"],"active":1,"rect":[10.0,10.0,100.0,100.0]},)"
       R"({"panels":["y"],"active":0,"rect":[20.0,20.0,100.0,100.0]}]})"},
  };
  for (const auto& c : cases) run(c);
}

// Closing a tab before the active one lowers the index by one, so the same panel stays active.
// Closing the active tab keeps the index, limited to the new last tab. Closing a later tab changes
// nothing.
TEST(DockingEdit, CloseKeepsTheActiveRule) {
  const L four = with_root(tabs({"a", "b", "c", "d"}, 1));
  // With b active at index 1 of [a, b, c, d], closing b leaves index 1, which is now c. Closing a
  // turns 1 into 0, still b. In [a, b, c] with active 2, closing c would leave 2 past the end, so
  // it becomes 1.
  const Case cases[] = {
      {"active tab in the middle: the next one", four, A::Close{"b"}, std::nullopt,
       R"({"root":{"Tabs":{"panels":["a","c","d"],"active":1}},"floating":[]})"},
      {"active last tab: the new last", with_root(tabs({"a", "b", "c"}, 2)), A::Close{"c"}, std::nullopt,
       R"({"root":{"Tabs":{"panels":["a","b"],"active":1}},"floating":[]})"},
      {"inactive tab before the active one", four, A::Close{"a"}, std::nullopt,
       R"({"root":{"Tabs":{"panels":["b","c","d"],"active":0}},"floating":[]})"},
      {"inactive tab after the active one", four, A::Close{"d"}, std::nullopt,
       R"({"root":{"Tabs":{"panels":["a","b","c"],"active":1}},"floating":[]})"},
      {"absent", four, A::Close{"z"}, DockError::missing_source(), ""},
  };
  for (const auto& c : cases) run(c);
}

TEST(DockingEdit, OpenActivateAndStacks) {
  // s1 is closed with a height and s2 is open without one, so a row that loses or mixes up either
  // field shows it.
  const L stacked = with_root(hsplit(N::stack({E{"s1", false, 50.0f}, E{"s2", true, std::nullopt}}), tabs({"t1", "t2"})));
  // Open of a present panel ignores the anchor: t2 is activated where it is and doesn't join s1's
  // stack. Without an anchor, Open works only where there is no root, since there is otherwise no
  // group to choose. A new stack entry starts open with no height. Activate opens s1, keeps its
  // height of 50 and leaves s2 open, so several entries can be open at once.
  const Case cases[] = {
      {"Open of a present panel only activates it", stacked, A::Open{"t2", "s1"}, std::nullopt,
       R"({"root":{"Split":{"axis":"Horizontal","size":{"Ratio":0.5},"first":{"Stack":{"entries":[)"
       R"({"panel":"s1","open":false,"height":50.0},{"panel":"s2","open":true,"height":null}]}},)"
       R"("second":{"Tabs":{"panels":["t1","t2"],"active":1}}}},"floating":[]})"},
      {"Open without anchor on a layout with a root", stacked, A::Open{"n", std::nullopt}, DockError::missing_destination(), ""},
      {"Open without anchor on an empty layout", L{}, A::Open{"n", std::nullopt}, std::nullopt,
       R"({"root":{"Tabs":{"panels":["n"],"active":0}},"floating":[]})"},
      {"Open with an anchor in a stack appends an open entry", stacked, A::Open{"n", "s1"}, std::nullopt,
       R"({"root":{"Split":{"axis":"Horizontal","size":{"Ratio":0.5},"first":{"Stack":{"entries":[)"
       R"({"panel":"s1","open":false,"height":50.0},{"panel":"s2","open":true,"height":null},{"panel":"n","open":true,"height":null}]}},)"
       R"("second":{"Tabs":{"panels":["t1","t2"],"active":0}}}},"floating":[]})"},
      {"Open with an absent anchor", stacked, A::Open{"n", "z"}, DockError::missing_destination(), ""},
      {"Activate opens a stack entry", stacked, A::Activate{"s1"}, std::nullopt,
       R"({"root":{"Split":{"axis":"Horizontal","size":{"Ratio":0.5},"first":{"Stack":{"entries":[)"
       R"({"panel":"s1","open":true,"height":50.0},{"panel":"s2","open":true,"height":null}]}},)"
       R"("second":{"Tabs":{"panels":["t1","t2"],"active":0}}}},"floating":[]})"},
      {"SetStackOpen of a tab", stacked, A::SetStackOpen{"t1", true}, DockError::missing_source(), ""},
      {"ResizeStack with -1", stacked, A::ResizeStack{"s1", -1.0f}, DockError::invalid_geometry(), ""},
      {"ResizeStack clears", stacked, A::ResizeStack{"s1", std::nullopt}, std::nullopt,
       R"({"root":{"Split":{"axis":"Horizontal","size":{"Ratio":0.5},"first":{"Stack":{"entries":[)"
       R"({"panel":"s1","open":false,"height":null},{"panel":"s2","open":true,"height":null}]}},)"
       R"("second":{"Tabs":{"panels":["t1","t2"],"active":0}}}},"floating":[]})"},
      {"moving a stacked panel into a tab group and back loses its state", stacked, A::Move{"s1", "t1", Pl::tab()},
       std::nullopt,
       R"({"root":{"Split":{"axis":"Horizontal","size":{"Ratio":0.5},"first":{"Stack":{"entries":[)"
       R"({"panel":"s2","open":true,"height":null}]}},"second":{"Tabs":{"panels":["t1","t2","s1"],"active":2}}}},"floating":[]})"},
  };
  for (const auto& c : cases) run(c);

  // Stack to stack keeps open and height; through a tab group they reset.
  L l = with_root(hsplit(N::stack({E{"s1", false, 50.0f}, E{"s2", true, std::nullopt}}), N::stack({E{"x", true, 1.0f}})));
  ASSERT_EQ(try_apply(l, A::Move{"s1", "x", Pl::tab()}), std::nullopt);
  // Landing in a stack doesn't open the entry: s1 arrives still closed, unlike a panel newly added
  // by Open.
  EXPECT_EQ(*model::stack_entry_mut(*l.root, P("s1")), (E{"s1", false, 50.0f}));
  // Puts the whole tree beside a new tab group. hsplit takes its nodes by value, so the old root
  // is moved out before the new one is assigned over it.
  l.root = hsplit(std::move(*l.root), tabs({"t"}));
  // A tab group records only its panels and the active index, so it has nowhere to keep open and
  // height.
  ASSERT_EQ(try_apply(l, A::Move{"s1", "t", Pl::tab()}), std::nullopt);
  // t stays behind in its group, so the split around it doesn't collapse when s1 leaves.
  ASSERT_EQ(try_apply(l, A::Move{"s1", "x", Pl::tab()}), std::nullopt);
  EXPECT_EQ(*model::stack_entry_mut(*l.root, P("s1")), (E{"s1", true, std::nullopt}));
}

TEST(DockingEdit, ResizeSplit) {
  // A path picks a child at each split from the root down: false is the first, true the second.
  // {false} reaches the split of a and b, and {true} ends at c's tab group, which has no size to
  // set.
  const L l = with_root(hsplit(vsplit(tabs({"a"}), tabs({"b"})), tabs({"c"})));
  // The tree is only two splits deep and the ratio of 7 is invalid too, so getting limit_exceeded
  // shows that the path's length is checked before the walk and before the size.
  std::vector<bool> long_path(64, false);
  // A new size replaces the kind along with the number: the root goes from Ratio 0.5 to FixedFirst
  // 200, and the inner split keeps its own.
  const Case cases[] = {
      {"empty path: the root", l, A::ResizeSplit{{}, SplitSize::fixed_first(200)}, std::nullopt,
       R"({"root":{"Split":{"axis":"Horizontal","size":{"FixedFirst":200.0},"first":{"Split":{"axis":"Vertical",)"
       R"("size":{"Ratio":0.5},"first":{"Tabs":{"panels":["a"],"active":0}},"second":{"Tabs":{"panels":["b"],"active":0}}}},)"
       R"("second":{"Tabs":{"panels":["c"],"active":0}}}},"floating":[]})"},
      {"path to the inner split", l, A::ResizeSplit{{false}, SplitSize::ratio(0.25f)}, std::nullopt,
       R"({"root":{"Split":{"axis":"Horizontal","size":{"Ratio":0.5},"first":{"Split":{"axis":"Vertical",)"
       R"("size":{"Ratio":0.25},"first":{"Tabs":{"panels":["a"],"active":0}},"second":{"Tabs":{"panels":["b"],"active":0}}}},)"
       R"("second":{"Tabs":{"panels":["c"],"active":0}}}},"floating":[]})"},
      {"path ending at a tab group", l, A::ResizeSplit{{true}, SplitSize::ratio(0.25f)}, DockError::missing_destination(), ""},
      {"path through a tab group", l, A::ResizeSplit{{true, false}, SplitSize::ratio(0.25f)}, DockError::missing_destination(), ""},
      {"ratio 1.5", l, A::ResizeSplit{{}, SplitSize::ratio(1.5f)}, DockError::invalid_geometry(), ""},
      {"64 steps, before the size is looked at", l, A::ResizeSplit{long_path, SplitSize::ratio(7)}, DockError::limit_exceeded(), ""},
      {"no root", L{}, A::ResizeSplit{{}, SplitSize::ratio(0.5f)}, DockError::missing_destination(), ""},
  };
  for (const auto& c : cases) run(c);
}

// The permissions of the anchor count as well as those of the panel being moved, but only when the
// action would change the anchor's own group.
TEST(DockingEdit, Permissions) {
  // "locked" forbids everything; "free" allows everything.
  auto perms = [](const P& p) {
    return p == "locked" ? Permissions{false, false, false, false} : Permissions{};
  };
  const L base = with_root(hsplit(tabs({"locked", "x"}), tabs({"free", "y"})));
  // Joining the locked panel's group is refused, by tab or by centre, while a split beside it is
  // allowed because the group itself stays whole. "locked" is docked, so MoveFloating would
  // otherwise answer missing_source. That it answers not_permitted shows that permissions are
  // asked first. Activate needs no permission.
  const std::pair<A, bool> cases[] = {
      {A::Move{"locked", "free", Pl::tab()}, false},
      {A::Float{"locked", {0, 0, 10, 10}}, false},
      {A::Close{"locked"}, false},
      {A::MoveFloating{"locked", {0, 0, 10, 10}}, false},
      {A::Open{"n", "locked"}, false},
      {A::OpenAt{"n", "locked", Pl::tab()}, false},
      {A::Move{"y", "locked", Pl::split(Zone::Center)}, false},
      {A::Move{"y", "locked", Pl::split(Zone::Left)}, true},
      {A::OpenAt{"n", "locked", Pl::split(Zone::Bottom)}, true},
      {A::Activate{"locked"}, true},
      {A::Close{"free"}, true},
  };
  for (const auto& [action, allowed] : cases) {
    // Each action starts from its own copy, as the allowed ones change the layout.
    L l = base;
    auto s = l.apply_with_permissions(action, perms);
    if (allowed) EXPECT_TRUE(s) << text(action);
    else EXPECT_EQ(s, std::unexpected(DockError::not_permitted())) << text(action);
    if (!s) {
      EXPECT_EQ(l, base);
    }
  }
  // A std::function callback behaves the same.
  L l = base;
  const std::function<Permissions(const P&)> fn = perms;
  EXPECT_EQ(l.apply_with_permissions(A::Close{"locked"}, fn), std::unexpected(DockError::not_permitted()));
}

TEST(DockingEdit, InvalidLayoutRefusesEveryAction) {
  // The same panel twice in a group makes the layout invalid before any action is applied.
  const L bad = with_root(tabs({"a", "a"}));
  L l = bad;
  EXPECT_EQ(try_apply(l, A::Activate{"a"}), DockError::duplicate_panel());
  // zzz is absent, which alone would give missing_source. The duplicate is reported instead, so
  // the layout is validated before the panel is looked up.
  EXPECT_EQ(try_apply(l, A::Close{"zzz"}), DockError::duplicate_panel());
  EXPECT_EQ(l, bad);
}

TEST(DockingEdit, ResultsBreakingLimitsAreRefused) {
  // A move that would push the tree past depth 64 fails and leaves the layout as it was.
  N n = tabs({"bottom"});
  // Runs for levels 64 down to 2, so 63 splits are wrapped around "bottom", which ends at depth
  // 64, the deepest allowed. Each level needs its own panel name, or validation would fail on a
  // duplicate instead of on depth.
  for (int level = 64; level > 1; --level) n = hsplit(N::tabs({numbered("p", level)}), std::move(n));
  L l = with_root(std::move(n));
  // The panel to move comes from a window, not from the tree. Taking it from the tree would
  // collapse a split and could make room for the new one.
  l.floating.push_back({{"w"}, 0, {0, 0, 10, 10}});
  // Shows that depth 64 itself is accepted, so the refusal below comes from the move.
  ASSERT_TRUE(l.validate());
  const L before = l;
  // Splitting beside "bottom" would put it and w at depth 65.
  EXPECT_EQ(try_apply(l, A::Move{"w", "bottom", Pl::split(Zone::Left)}), DockError::limit_exceeded());
  // w must still be in its window: the limit is broken only by the finished result, and by then a
  // move done in place would already have taken w out.
  EXPECT_EQ(l, before);
}

}  // namespace
}  // namespace zadoziv::docking::test
