// Random layouts under random actions and permissions: accepted results validate,
// refused actions leave the layout byte-identical, panels are neither lost nor made up;
// locations taken before a Close restore the panel; text -> read -> text is identical.

#include <algorithm>
#include <random>

#include "docking_support.hpp"

namespace zadoziv::docking::test {
namespace {

constexpr int kPool = 14;  // panels "p0".."p13"; some of them are absent from a layout

class Random {
 public:
  explicit Random(std::uint64_t seed) : rng_(seed) {}

  int below(int n) { return std::uniform_int_distribution<int>(0, n - 1)(rng_); }
  bool chance(double p) { return std::bernoulli_distribution(p)(rng_); }
  P panel() { return "p" + std::to_string(below(kPool)); }
  float number(float lo, float hi) { return std::uniform_real_distribution<float>(lo, hi)(rng_); }

  // Mostly valid values, sometimes out of range or not finite.
  float wild(float lo, float hi) {
    switch (below(12)) {
      case 0: return -1.0f;
      case 1: return std::numeric_limits<float>::quiet_NaN();
      case 2: return 2'000'000.0f;
      default: return number(lo, hi);
    }
  }
  SplitSize size() {
    switch (below(3)) {
      case 0: return SplitSize::ratio(wild(0, 1));
      case 1: return SplitSize::fixed_first(wild(0, 800));
      default: return SplitSize::fixed_second(wild(0, 800));
    }
  }
  model::Rect rect() { return {wild(-500, 500), wild(-500, 500), wild(0, 900), wild(0, 900)}; }
  Pl placement() {
    if (chance(0.4)) return chance(0.5) ? Pl::tab() : Pl::tab(panel());
    return Pl::split(static_cast<Zone>(below(5)));
  }

  // A valid layout over a random subset of the pool, shuffled.
  L layout() {
    std::vector<P> panels;
    for (int i = 0; i < kPool; ++i)
      if (chance(0.7)) panels.push_back("p" + std::to_string(i));
    std::shuffle(panels.begin(), panels.end(), rng_);
    L l;
    std::size_t next = 0;
    const std::size_t floating_from = panels.size() - std::min<std::size_t>(panels.size(), below(4));
    if (floating_from > 0 && chance(0.9)) l.root = node(panels, next, floating_from, 1);
    next = std::max(next, floating_from);
    while (next < panels.size()) {
      model::Floating<P> f;
      const std::size_t n = 1 + below(2);
      for (std::size_t i = 0; i < n && next < panels.size(); ++i) f.panels.push_back(panels[next++]);
      f.active = below(static_cast<int>(f.panels.size()));
      f.rect = {number(-100, 100), number(-100, 100), number(10, 400), number(10, 400)};
      l.floating.push_back(std::move(f));
    }
    return l;
  }

  std::mt19937_64& engine() { return rng_; }

 private:
  N node(const std::vector<P>& panels, std::size_t& next, std::size_t end, int depth) {
    const std::size_t left = end - next;
    if (left >= 2 && depth < 7 && chance(0.55)) {
      const SplitAxis axis = chance(0.5) ? SplitAxis::Horizontal : SplitAxis::Vertical;
      const std::size_t mid = next + 1 + below(static_cast<int>(left - 1));
      N first = node(panels, next, mid, depth + 1);
      N second = node(panels, next, end, depth + 1);
      return N::split(axis, SplitSize::ratio(number(0, 1)), std::move(first), std::move(second));
    }
    const std::size_t n = left == 0 ? 0 : 1 + below(static_cast<int>(std::min<std::size_t>(left, 3)));
    if (chance(0.3)) {
      std::vector<E> entries;
      for (std::size_t i = 0; i < n; ++i)
        entries.push_back({panels[next++], chance(0.5), chance(0.5) ? std::optional<float>(number(0, 300)) : std::nullopt});
      return N::stack(std::move(entries));
    }
    std::vector<P> v(panels.begin() + static_cast<std::ptrdiff_t>(next), panels.begin() + static_cast<std::ptrdiff_t>(next + n));
    next += n;
    const std::uint64_t active = v.empty() ? 0 : static_cast<std::uint64_t>(below(static_cast<int>(v.size())));
    return N::tabs(std::move(v), active);
  }

  std::mt19937_64 rng_;
};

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
