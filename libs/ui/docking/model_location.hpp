#pragma once
// Remembered panel locations: where a panel sits, as its neighbourhood (a panel it was
// next to, the side or the tab it stood before, the split's size, the panels beyond
// that split, its floating rectangle and stack state), and putting a hidden panel back
// there as far as that neighbourhood still exists. Included by model.hpp.

#include "docking/model.hpp"

namespace zadoziv::docking::model {

namespace detail {

// The Tab location of a panel inside one group's list, or none when it is not there.
template <class P, class Items, class PanelOf>
std::optional<Location<P>> group_location(const Items& items, const P& p, PanelOf panel_of) {
  std::optional<std::size_t> at;
  for (std::size_t i = 0; i < items.size(); ++i)
    if (panel_of(items[i]) == p) {
      at = i;
      break;
    }
  if (!at) return std::nullopt;
  Location<P> loc;
  for (const auto& x : items)
    if (!(panel_of(x) == p)) {
      loc.anchor = panel_of(x);
      break;
    }
  std::optional<P> before;
  if (*at + 1 < items.size()) before = panel_of(items[*at + 1]);
  loc.placement = Placement<P>::tab(std::move(before));
  return loc;
}

}  // namespace detail

// The location of the panel inside the subtree, worked out bottom-up: the innermost
// level that gives it an anchor wins.
template <class P>
std::optional<Location<P>> node_location(const Node<P>& node, const P& p) {
  if (const auto* t = node.as_tabs()) return detail::group_location(t->panels, p, [](const P& x) -> const P& { return x; });
  if (const auto* st = node.as_stack()) {
    auto loc = detail::group_location(st->entries, p, [](const StackEntry<P>& e) -> const P& { return e.panel; });
    if (loc) {
      const auto& e = st->entries[*detail::index_of(st->entries, p)];
      loc->stack = StackState{e.open, e.height};
    }
    return loc;
  }
  const auto& s = *node.as_split();
  bool in_first = true;
  auto loc = node_location(*s.first, p);
  if (!loc) {
    in_first = false;
    loc = node_location(*s.second, p);
  }
  if (!loc || loc->anchor) return loc;
  const Node<P>& other = in_first ? *s.second : *s.first;
  const P* anchor = first_panel(other);
  if (!anchor) return loc;
  loc->anchor = *anchor;
  // Zone numbering: 1 + 2 * axis + side (Left, Right, Top, Bottom).
  const int axis = s.axis == SplitAxis::Horizontal ? 0 : 1;
  loc->placement = Placement<P>::split(static_cast<Zone>(1 + 2 * axis + (in_first ? 0 : 1)));
  loc->size = s.size;
  loc->sibling.clear();
  node_members(other, loc->sibling);
  return loc;
}

// Replaces, in pre-order, the first node whose panels are exactly the sibling set by a
// split with a new one-panel tab group on the zone's side. Whether it found one.
template <class P>
bool restore_around_subtree(Node<P>& node, const P& p, const std::vector<P>& sibling, Zone zone, SplitSize size) {
  const detail::PanelSet<P> set = [&] {
    detail::PanelSet<P> s;
    for (const P& x : sibling) s.insert(&x);
    return s;
  }();
  std::vector<Node<P>*> stack{&node};
  std::vector<P> members;
  while (!stack.empty()) {
    Node<P>* n = stack.back();
    stack.pop_back();
    members.clear();
    node_members(*n, members);
    bool same = members.size() == set.size();
    for (std::size_t i = 0; same && i < members.size(); ++i) same = set.contains(&members[i]);
    if (same) {
      const SplitAxis axis = (zone == Zone::Top || zone == Zone::Bottom) ? SplitAxis::Vertical : SplitAxis::Horizontal;
      Node<P> fresh = Node<P>::tabs({p}, 0);
      Node<P> old = std::move(*n);
      *n = (zone == Zone::Left || zone == Zone::Top) ? Node<P>::split(axis, size, std::move(fresh), std::move(old))
                                                     : Node<P>::split(axis, size, std::move(old), std::move(fresh));
      return true;
    }
    if (auto* s = n->as_split()) {
      stack.push_back(&*s->second);
      stack.push_back(&*s->first);
    }
  }
  return false;
}

// Sets, in pre-order, the size of the first split one of whose children is a tab group
// holding exactly the panel. Whether it found one.
template <class P>
bool restore_parent_size(Node<P>& node, const P& p, SplitSize size) {
  auto alone = [&](const Node<P>& n) {
    const auto* t = n.as_tabs();
    return t && t->panels.size() == 1 && t->panels.front() == p;
  };
  std::vector<Node<P>*> stack{&node};
  while (!stack.empty()) {
    Node<P>* n = stack.back();
    stack.pop_back();
    if (auto* s = n->as_split()) {
      if (alone(*s->first) || alone(*s->second)) {
        s->size = size;
        return true;
      }
      stack.push_back(&*s->second);
      stack.push_back(&*s->first);
    }
  }
  return false;
}

// Turns every tab group that holds exactly the panel into a one-entry stack (open, no
// height).
template <class P>
void restore_stack_kind(Node<P>& node, const P& p) {
  std::vector<Node<P>*> stack{&node};
  while (!stack.empty()) {
    Node<P>* n = stack.back();
    stack.pop_back();
    if (auto* s = n->as_split()) {
      stack.push_back(&*s->second);
      stack.push_back(&*s->first);
    } else if (auto* t = n->as_tabs(); t && t->panels.size() == 1 && t->panels.front() == p) {
      *n = Node<P>::stack({StackEntry<P>{p, true, std::nullopt}});
    }
  }
}

template <PanelId P>
DockResult<Location<P>> Layout<P>::location(const P& p) const {
  if (auto s = validate(); !s) return std::unexpected(s.error());
  for (const auto& f : floating) {
    auto loc = detail::group_location(f.panels, p, [](const P& x) -> const P& { return x; });
    if (loc) {
      loc->floating = f.rect;
      return std::move(*loc);
    }
  }
  if (root)
    if (auto loc = node_location(*root, p)) return std::move(*loc);
  return std::unexpected(DockError::missing_source());
}

template <PanelId P>
DockStatus Layout<P>::restore(const P& p, const Location<P>& loc) {
  auto fail = [](DockError e) -> DockStatus { return std::unexpected(e); };
  if (auto s = validate(); !s) return s;
  if (contains(p)) return fail(DockError::duplicate_panel());
  if (loc.size && !valid_split_size(*loc.size)) return fail(DockError::invalid_geometry());
  if (loc.stack && !valid_height(loc.stack->height)) return fail(DockError::invalid_geometry());

  Layout copy = *this;
  using OpenAt = typename Action<P>::OpenAt;
  if (loc.floating) {
    if (!valid_rect(*loc.floating)) return fail(DockError::invalid_geometry());
    if (!loc.anchor) {
      copy.floating.push_back(Floating<P>{{p}, 0, *loc.floating});
    } else {
      bool held = false;
      for (const auto& f : copy.floating) held = held || detail::index_of(f.panels, *loc.anchor).has_value();
      if (!held) return fail(DockError::missing_destination());
      if (auto s = copy.apply_inner(OpenAt{p, *loc.anchor, loc.placement}); !s) return s;
    }
  } else if (!loc.anchor) {
    if (copy.root) return fail(DockError::missing_destination());
    copy.root = Node<P>::tabs({p}, 0);
  } else {
    if (!copy.contains(*loc.anchor)) return fail(DockError::missing_destination());
    if (loc.placement.splits_off() && !loc.sibling.empty()) {
      if (loc.sibling.size() > kMaxPanels) return fail(DockError::limit_exceeded());
      detail::PanelSet<P> seen;
      for (const P& x : loc.sibling)
        if (!seen.insert(&x).second) return fail(DockError::unsupported_placement());
      if (!seen.contains(&*loc.anchor)) return fail(DockError::unsupported_placement());
      const SplitSize size = loc.size.value_or(SplitSize::ratio(0.5f));
      if (!copy.root || !restore_around_subtree(*copy.root, p, loc.sibling, *loc.placement.as_split(), size))
        return fail(DockError::missing_destination());
    } else {
      if (auto s = copy.apply_inner(OpenAt{p, *loc.anchor, loc.placement}); !s) return s;
      if (loc.size && copy.root) restore_parent_size(*copy.root, p, *loc.size);
    }
  }
  if (loc.stack && copy.root) {
    restore_stack_kind(*copy.root, p);
    if (StackEntry<P>* e = stack_entry_mut(*copy.root, p)) {
      e->open = loc.stack->open;
      e->height = loc.stack->height;
    }
  }
  if (auto s = copy.validate(); !s) return s;
  *this = std::move(copy);
  return {};
}

}  // namespace zadoziv::docking::model
