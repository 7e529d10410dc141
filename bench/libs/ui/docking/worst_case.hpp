#pragma once
// The largest dock layout validation accepts: 4096 one-panel tab groups under 4095
// splits (8191 nodes, the most a binary tree can have under the 8192-node cap), with
// a spine of splits that puts the deepest group at level 64.

#include <string>

#include "docking/model.hpp"

namespace zadoziv::docking::bench {

using P = std::string;
using L = model::Layout<P>;
using N = model::Node<P>;

inline P panel_name(int i) { return "panel-" + std::to_string(i); }

inline N balanced(int& next, int leaves) {
  if (leaves == 1) return N::tabs({panel_name(next++)});
  const int half = leaves / 2;
  N first = balanced(next, half);
  N second = balanced(next, leaves - half);
  return N::split(leaves % 2 ? model::SplitAxis::Vertical : model::SplitAxis::Horizontal,
                  model::SplitSize::ratio(0.5f), std::move(first), std::move(second));
}

// `depth` 64 is the deepest valid tree; jq 1.6 parses at most 63 of these levels.
inline L worst_case(int depth = 64) {
  // Levels 1..depth-1 are spine splits; the one at level 1 carries a balanced subtree
  // of the most groups, each later one a single group; the spine ends in a group at
  // level `depth`.
  const int kSpine = depth - 1;
  int next = 0;
  N big = balanced(next, 4096 - kSpine);
  std::vector<N> singles;
  for (int i = 1; i < kSpine; ++i) singles.push_back(N::tabs({panel_name(next++)}));
  N tail = N::tabs({panel_name(next++)});
  for (int i = kSpine - 2; i >= 0; --i)
    tail = N::split(model::SplitAxis::Horizontal, model::SplitSize::fixed_first(200), std::move(singles[i]), std::move(tail));
  L l;
  l.root = N::split(model::SplitAxis::Vertical, model::SplitSize::ratio(0.75f), std::move(big), std::move(tail));
  return l;
}

// The six-panel layout of a typical workspace.
inline L small_case() {
  L l;
  l.root = N::split(model::SplitAxis::Horizontal, model::SplitSize::fixed_first(220),
                    N::tabs({"tracks", "clips"}),
                    N::split(model::SplitAxis::Vertical, model::SplitSize::ratio(0.7f), N::tabs({"canvas"}),
                             N::stack({{"midi", true, std::nullopt}, {"memory", false, 96.0f}})));
  l.floating.push_back({{"history"}, 0, {100, 100, 300, 400}});
  return l;
}

}  // namespace zadoziv::docking::bench
