// Random layouts under random actions and permissions: accepted results validate,
// refused actions leave the layout byte-identical, panels are neither lost nor made up;
// locations taken before a Close restore the panel; text -> read -> text is identical.

#include <algorithm>

#include "docking_random.hpp"

namespace zadoziv::docking::test {
namespace {

A random_action(Random& r, const L& l) {
  // Half of the panels named come from the layout, so most actions have something to act on.
  auto pick = [&] {
    const auto present = l.panels();
    if (!present.empty() && r.chance(0.6)) return *present[r.below(static_cast<int>(present.size()))];
    return r.panel();
  };
  switch (r.below(10)) {
    case 0: return A::Move{pick(), pick(), r.placement()};
    case 1: return A::Float{pick(), r.rect()};
    case 2: return A::Close{pick()};
    case 3: return A::Activate{pick()};
    case 4: return A::Open{pick(), r.chance(0.8) ? std::optional<P>(pick()) : std::nullopt};
    case 5: return A::OpenAt{pick(), pick(), r.placement()};
    case 6: return A::MoveFloating{pick(), r.rect()};
    case 7: {
      std::vector<bool> path;
      const int n = r.below(5);
      for (int i = 0; i < n; ++i) path.push_back(r.chance(0.5));
      return A::ResizeSplit{path, r.size()};
    }
    case 8: return A::SetStackOpen{pick(), r.chance(0.5)};
    default: return A::ResizeStack{pick(), r.chance(0.8) ? std::optional<float>(r.wild(0, 300)) : std::nullopt};
  }
}

std::vector<P> sorted_panels(const L& l) {
  std::vector<P> out;
  for (const P* p : l.panels()) out.push_back(*p);
  std::sort(out.begin(), out.end());
  return out;
}

TEST(DockingRandom, ActionsUnderPermissions) {
  Random r(20261213);
  int accepted = 0;
  int refused = 0;
  for (int round = 0; round < 1000; ++round) {
    L l = r.layout();
    ASSERT_TRUE(l.validate()) << text(l);
    for (int step = 0; step < 100; ++step) {
      model::Permissions perms[kPool];
      for (auto& p : perms) p = {r.chance(0.85), r.chance(0.85), r.chance(0.85), r.chance(0.85)};
      auto permissions = [&](const P& p) { return perms[std::stoi(p.substr(1))]; };
      const A action = random_action(r, l);
      const std::string before = text(l);
      const std::vector<P> panels_before = sorted_panels(l);
      auto s = l.apply_with_permissions(action, permissions);
      if (!s) {
        ++refused;
        ASSERT_EQ(text(l), before) << text(action);
        continue;
      }
      ++accepted;
      ASSERT_TRUE(l.validate()) << before << " + " << text(action) << " = " << text(l);
      // Panels are conserved: Close removes its panel, Open and OpenAt may add theirs.
      std::vector<P> expect = panels_before;
      if (const auto* c = std::get_if<A::Close>(&action.value)) {
        expect.erase(std::find(expect.begin(), expect.end(), c->panel));
      } else if (const auto* o = std::get_if<A::Open>(&action.value)) {
        if (!std::binary_search(expect.begin(), expect.end(), o->panel)) expect.push_back(o->panel);
      } else if (const auto* o = std::get_if<A::OpenAt>(&action.value)) {
        if (!std::binary_search(expect.begin(), expect.end(), o->panel)) expect.push_back(o->panel);
      }
      std::sort(expect.begin(), expect.end());
      ASSERT_EQ(sorted_panels(l), expect) << before << " + " << text(action);
    }
  }
  // Both outcomes are well represented.
  EXPECT_GT(accepted, 20'000);
  EXPECT_GT(refused, 20'000);
}

TEST(DockingRandom, CloseThenRestoreBringsThePanelBack) {
  Random r(7);
  for (int round = 0; round < 2000; ++round) {
    const L original = r.layout();
    for (const P* pp : original.panels()) {
      const P p = *pp;
      L l = original;
      auto loc = l.location(p);
      ASSERT_TRUE(loc) << text(original) << " " << p;
      ASSERT_TRUE(l.apply_with_permissions(A::Close{p}, allow_all));
      const L closed = l;
      auto s = l.restore(p, *loc);
      ASSERT_TRUE(s) << text(original) << "\nclosed: " << text(closed) << "\n" << p << " at " << text(*loc) << ": "
                     << s.error().to_string();
      ASSERT_TRUE(l.validate());
      EXPECT_EQ(sorted_panels(l), sorted_panels(original));
      // Restoring again is refused and changes nothing.
      const L restored = l;
      EXPECT_EQ(l.restore(p, *loc), std::unexpected(DockError::duplicate_panel()));
      EXPECT_EQ(l, restored);
      // The location survives its JSON form.
      EXPECT_EQ(from<Loc>(text(*loc)), *loc);
    }
  }
}

TEST(DockingRandom, TextReadWriteIsByteIdentical) {
  Random r(99);
  for (int round = 0; round < 3000; ++round) {
    L l = r.layout();
    // Arbitrary floats everywhere, including ones that need all nine digits.
    for (auto& f : l.floating) f.rect = {r.number(-1e6f, 1e6f), r.number(-1, 1), r.number(0, 1e-3f), r.number(1e3f, 1e6f)};
    const std::string t = text(l);
    const L back = from<L>(t);
    ASSERT_EQ(text(back), t);
    ASSERT_EQ(back, l);
    const std::string pretty = json::to_text(l);
    ASSERT_EQ(json::to_text(from<L>(pretty)), pretty);
  }
}

}  // namespace
}  // namespace zadoziv::docking::test
