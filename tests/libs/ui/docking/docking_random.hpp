#pragma once
// Random dock layouts for the randomized tests: valid layouts over a random subset of
// a pool of panels ("p0".."p13"), with splits, tab groups, stacks and floating windows,
// and numbers that are mostly in range and sometimes not.

#include <limits>
#include <random>

#include "docking_support.hpp"

namespace zadoziv::docking::test {

constexpr int kPool = 14;  // panels "p0".."p13"; some of them are absent from a layout

class Random {
 public:
  explicit Random(std::uint64_t seed) : rng_(seed) {}

  int below(int n) { return std::uniform_int_distribution<int>(0, n - 1)(rng_); }
  bool chance(double p) { return std::bernoulli_distribution(p)(rng_); }
  P panel() { return numbered("p", below(kPool)); }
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
      if (chance(0.7)) panels.push_back(numbered("p", i));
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
        entries.push_back(
            {panels[next++], chance(0.5), chance(0.5) ? std::optional<float>(number(0, 300)) : std::nullopt});
      return N::stack(std::move(entries));
    }
    std::vector<P> v(panels.begin() + static_cast<std::ptrdiff_t>(next),
                     panels.begin() + static_cast<std::ptrdiff_t>(next + n));
    next += n;
    const std::uint64_t active = v.empty() ? 0 : static_cast<std::uint64_t>(below(static_cast<int>(v.size())));
    return N::tabs(std::move(v), active);
  }

  std::mt19937_64 rng_;
};

}  // namespace zadoziv::docking::test
