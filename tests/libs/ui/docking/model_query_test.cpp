// Queries and validation of dock layouts: limits, ranges, uniqueness and the order in
// which the checks decide; panels, same_group, first_panel, node_members.

#include <limits>

#include "docking_support.hpp"

namespace zadoziv::docking::test {
namespace {

// Exercises a layout's validate and its lookups on hand-built trees of splits, tab groups, stacks
// and floating windows. Validation tests build a layout, pass it through check, and compare the
// resulting optional error with the expected one. Where a limit is tested, the layout stays inside
// the other limits or carries other faults on purpose, so that the error returned tells which
// check decided. The query tests share one small layout that mixes the kinds of group.
std::string name_of(int i) { return numbered("p", i); }

// A chain of splits whose deepest node sits at `depth` (the root is level 1).
N chain(std::size_t depth) {
  // Built from the bottom up: each pass puts the tree so far under a new split, so panel p{level}
  // ends at that level beside the rest. chain(3) gives split(p2, split(p3, leaf)); a depth of 1
  // gives the leaf alone.
  N n = tabs({"leaf"});
  for (std::size_t level = depth; level > 1; --level)
    n = hsplit(N::tabs({name_of(static_cast<int>(level))}), std::move(n));
  return n;
}

// A balanced tree of `leaves` one-panel tab groups (2 * leaves - 1 nodes).
N balanced(int first, int leaves) {
  // The recursion ends only at one leaf, so leaves must be at least 1; 0 would halve to 0 forever.
  // An odd count gives the extra leaf to the second half: 3 becomes 1 and 2. Names run from first
  // upwards without repeats.
  if (leaves == 1) return N::tabs({name_of(first)});
  const int half = leaves / 2;
  return vsplit(balanced(first, half), balanced(first + half, leaves - half));
}

// Turns success into nullopt, so that valid and invalid layouts can be compared with one expected
// value.
std::optional<DockError> check(const L& l) {
  auto s = l.validate();
  if (s) return std::nullopt;
  return s.error();
}

TEST(DockingValidate, ErrorTextsAreFixed) {
  const std::pair<DockError, const char*> texts[] = {
      {DockError::limit_exceeded(), "docking layout exceeds its size or depth limit"},
      {DockError::duplicate_panel(), "panel occurs in more than one docking location"},
      {DockError::missing_source(), "source panel is not present in the docking layout"},
      {DockError::missing_destination(), "docking destination is no longer present"},
      {DockError::active_out_of_bounds(), "active docking tab is out of bounds"},
      {DockError::invalid_geometry(), "docking geometry is not finite and bounded"},
      {DockError::unsupported_placement(), "docking destination does not support this placement"},
      {DockError::not_permitted(), "this panel does not allow the requested docking operation"},
  };
  for (const auto& [e, t] : texts) EXPECT_EQ(e.to_string(), t);
}

TEST(DockingValidate, ValuesAndRanges) {
  // Every ordered comparison with NaN is false, so a check that only asks whether a value is too
  // small or too large would let it through.
  const float nan = std::numeric_limits<float>::quiet_NaN();
  struct Case {
    const char* what;
    L layout;
    std::optional<DockError> expect;
  };
  auto with_root = [](N n) {
    L l;
    l.root = std::move(n);
    return l;
  };
  // The root stays unset, which is valid by itself, so the window alone decides the result.
  auto with_window = [](model::Floating<P> f) {
    L l;
    l.floating.push_back(std::move(f));
    return l;
  };
  auto sized = [&](SplitSize s) { return with_root(N::split(SplitAxis::Horizontal, s, tabs({"a"}), tabs({"b"}))); };
  auto stacked = [&](std::optional<float> h) { return with_root(N::stack({E{"a", true, h}})); };
  // Rows sit on both sides of each bound. 1,000,000 and 1,000,001 are both exact as floats, so
  // that step is not lost to rounding, and -0 compares equal to 0. Active index 0 is accepted in
  // an empty tab group although no tab has it.
  const Case cases[] = {
      {"empty layout", L{}, std::nullopt},
      {"empty tab group, active 0", with_root(tabs({})), std::nullopt},
      {"empty tab group, active 1", with_root(tabs({}, 1)), DockError::active_out_of_bounds()},
      {"two tabs, active 2", with_root(tabs({"a", "b"}, 2)), DockError::active_out_of_bounds()},
      {"window without panels", with_window({{}, 0, {0, 0, 10, 10}}), DockError::invalid_geometry()},
      {"ratio 1", sized(SplitSize::ratio(1.0f)), std::nullopt},
      {"ratio -0", sized(SplitSize::ratio(-0.0f)), std::nullopt},
      {"ratio 1.0001", sized(SplitSize::ratio(1.0001f)), DockError::invalid_geometry()},
      {"ratio -0.5", sized(SplitSize::ratio(-0.5f)), DockError::invalid_geometry()},
      {"ratio NaN", sized(SplitSize::ratio(nan)), DockError::invalid_geometry()},
      {"fixed 1e6", sized(SplitSize::fixed_first(1'000'000.0f)), std::nullopt},
      {"fixed 1e6+1", sized(SplitSize::fixed_second(1'000'001.0f)), DockError::invalid_geometry()},
      {"height 0", stacked(0.0f), std::nullopt},
      {"no height", stacked(std::nullopt), std::nullopt},
      {"height NaN", stacked(nan), DockError::invalid_geometry()},
      {"height -1", stacked(-1.0f), DockError::invalid_geometry()},
      {"window width 0", with_window({{"a"}, 0, {0, 0, 0, 10}}), DockError::invalid_geometry()},
      {"window height 0", with_window({{"a"}, 0, {0, 0, 10, 0}}), DockError::invalid_geometry()},
      {"window x -1e6", with_window({{"a"}, 0, {-1'000'000.0f, 0, 10, 10}}), std::nullopt},
      {"window x 1e6+1", with_window({{"a"}, 0, {1'000'001.0f, 0, 10, 10}}), DockError::invalid_geometry()},
      {"window active 1 of 1", with_window({{"a"}, 1, {0, 0, 10, 10}}), DockError::active_out_of_bounds()},
      {"twice in a group", with_root(tabs({"a", "a"})), DockError::duplicate_panel()},
      {"tree and window", [&] {
         L l = with_root(tabs({"a"}));
         l.floating.push_back({{"a"}, 0, {0, 0, 10, 10}});
         return l;
       }(), DockError::duplicate_panel()},
      {"window's bad rect before duplicate", [&] {
         L l = with_root(tabs({"a"}));
         // The panel is a duplicate here too, but the width of -1 must be reported first.
         l.floating.push_back({{"a"}, 0, {0, 0, -1, 10}});
         return l;
       }(), DockError::invalid_geometry()},
  };
  for (const auto& c : cases) EXPECT_EQ(check(c.layout), c.expect) << c.what;
}

TEST(DockingValidate, Limits) {
  // Depth: level 64 passes, 65 fails.
  L deep;
  deep.root = chain(64);
  EXPECT_EQ(check(deep), std::nullopt);
  // 65 levels hold only 65 panels in 129 nodes, so depth is the one limit exceeded.
  deep.root = chain(65);
  EXPECT_EQ(check(deep), DockError::limit_exceeded());

  // Panels: 4096 distinct pass, the 4097th fails.
  std::vector<P> many;
  for (int i = 0; i < 4096; ++i) many.push_back(name_of(i));
  L panels;
  panels.root = N::tabs(many);
  EXPECT_EQ(check(panels), std::nullopt);
  EXPECT_EQ(panels.panels().size(), 4096u);
  // The window has a new name and a valid rectangle, leaving the total of tree and window panels
  // as the only reason to refuse.
  panels.floating.push_back({{"extra"}, 0, {0, 0, 1, 1}});
  EXPECT_EQ(check(panels), DockError::limit_exceeded());
  EXPECT_EQ(panels.panels().size(), 4096u);  // the list is capped

  // 4097 floating windows fail before anything else is looked at.
  L windows;
  // Tab "a" is repeated, active 9 is beyond two tabs, and the windows below are empty with
  // negative sizes. Any of these checks running earlier would return a different error.
  windows.root = tabs({"a", "a"}, 9);
  for (int i = 0; i < 4097; ++i) windows.floating.push_back({{}, 0, {0, 0, -1, -1}});
  EXPECT_EQ(check(windows), DockError::limit_exceeded());
}

TEST(DockingValidate, NodeCountBoundary) {
  // A binary tree has an odd number of nodes: 4096 leaves under 4095 splits make 8191,
  // the most under the cap; one more split (and its leaf) makes 8193.
  L l;
  // This also uses all 4096 panels allowed, at a depth of only 13 levels.
  l.root = balanced(0, 4096);
  EXPECT_EQ(check(l), std::nullopt);
  N* leaf = &*l.root;
  while (auto* s = leaf->as_split()) leaf = &*s->first;
  *leaf = hsplit(std::move(*leaf), tabs({}));  // 8193 nodes
  // The added tab group is empty, so panels stay at 4096 and depth reaches just 14; the node count
  // alone causes the refusal.
  EXPECT_EQ(check(l), DockError::limit_exceeded());
}

TEST(DockingQueries, PanelsGroupsAndSubtrees) {
  L l;
  l.root = hsplit(vsplit(tabs({"a", "b"}, 1), N::stack({E{"c", false, std::nullopt}, E{"d", true, 10.0f}})), tabs({"e"}));
  l.floating.push_back({{"f", "g"}, 0, {0, 0, 10, 10}});
  // Copies the names out of the returned pointers, so that the comparison is by value. The
  // expected order is first child before second, then the floating windows.
  std::vector<P> order;
  for (const P* p : l.panels()) order.push_back(*p);
  EXPECT_EQ(order, (std::vector<P>{"a", "b", "c", "d", "e", "f", "g"}));
  EXPECT_TRUE(l.contains("g"));
  EXPECT_FALSE(l.contains("z"));

  EXPECT_TRUE(l.same_group("a", "b"));
  EXPECT_TRUE(l.same_group("c", "d"));
  EXPECT_TRUE(l.same_group("f", "g"));
  EXPECT_TRUE(l.same_group("e", "e"));
  EXPECT_FALSE(l.same_group("b", "c"));  // two halves of one split
  // Equal names are not enough: the panel has to be in the layout.
  EXPECT_FALSE(l.same_group("z", "z"));

  EXPECT_EQ(*model::first_panel(*l.root), "a");  // position 0, not the active tab
  std::vector<P> members;
  // Starts at the inner split, so "e" and the floating panels must not appear.
  model::node_members(*l.root->as_split()->first, members);
  EXPECT_EQ(members, (std::vector<P>{"a", "b", "c", "d"}));
  // An empty group does not end the search; it goes on to the second child.
  EXPECT_EQ(*model::first_panel(hsplit(tabs({}), tabs({"x"}))), "x");
  EXPECT_EQ(model::first_panel(tabs({})), nullptr);

  EXPECT_EQ(model::stack_entry_mut(*l.root, P("d"))->height, 10.0f);
  EXPECT_EQ(model::stack_entry_mut(*l.root, P("a")), nullptr);  // tab groups are not searched
}

}  // namespace
}  // namespace zadoziv::docking::test
