#pragma once
// Editing a dock layout: the ten dock actions, the permission rules, and the two
// primitives every move is built from, taking a panel out (empty groups and one-sided
// splits collapse) and inserting it beside an anchor (a split placement creates a new
// split of ratio 0.5). Applying is all-or-nothing: the action runs on a copy, which
// replaces the layout only when it validates. Included by model.hpp.

#include "docking/model.hpp"

namespace zadoziv::docking::model {

namespace detail {

// The active index of a group of n panels after the panel at index i was removed.
inline std::uint64_t active_after_removal(std::uint64_t active, std::size_t n, std::size_t i) {
  const std::size_t remaining = n - 1;
  if (active < n && active != i) return active > i ? active - 1 : active;
  if (remaining == 0) return 0;
  return std::min<std::uint64_t>(i, remaining - 1);
}

}  // namespace detail

// Activates the panel in the first group of the subtree that holds it: a tab group's
// `active` becomes its index, a stack entry opens. Whether it was found.
template <class P>
bool activate(Node<P>& node, const P& p) {
  Node<P>* n = &node;
  for (;;) {
    if (auto* s = n->as_split()) {
      if (activate(*s->first, p)) return true;
      n = &*s->second;
    } else if (auto* t = n->as_tabs()) {
      if (auto i = detail::index_of(t->panels, p)) {
        t->active = *i;
        return true;
      }
      return false;
    } else {
      for (auto& e : n->as_stack()->entries)
        if (e.panel == p) {
          e.open = true;
          return true;
        }
      return false;
    }
  }
}

// Rebuilds a node without the panel (its first occurrence). The removed panel lands in
// `slot` (from a stack with its open flag and height, from a tab group open and without
// height). A group left empty, or already empty, disappears; a split with one surviving
// child is replaced by that child. None when nothing is left.
template <class P>
std::optional<Node<P>> remove_node(Node<P> node, const P& p, std::optional<StackEntry<P>>& slot) {
  if (auto* s = node.as_split()) {
    auto first = remove_node(std::move(*s->first), p, slot);
    auto second = remove_node(std::move(*s->second), p, slot);
    if (first && second) {
      *s->first = std::move(*first);
      *s->second = std::move(*second);
      return node;
    }
    if (first) return first;
    return second;
  }
  if (auto* t = node.as_tabs()) {
    if (!slot) {
      if (auto i = detail::index_of(t->panels, p)) {
        const std::size_t n = t->panels.size();
        t->panels.erase(t->panels.begin() + static_cast<std::ptrdiff_t>(*i));
        t->active = detail::active_after_removal(t->active, n, *i);
        slot = StackEntry<P>{p, true, std::nullopt};
      }
    }
    if (t->panels.empty()) return std::nullopt;
    return node;
  }
  auto& entries = node.as_stack()->entries;
  if (!slot) {
    if (auto i = detail::index_of(entries, p)) {
      slot = std::move(entries[*i]);
      entries.erase(entries.begin() + static_cast<std::ptrdiff_t>(*i));
    }
  }
  if (entries.empty()) return std::nullopt;
  return node;
}

// Inserts the entry at the first tab group or stack of the subtree that holds the
// anchor. A split placement replaces that group by a new split (ratio 0.5) with a new
// one-panel tab group on the zone's side; otherwise the panel joins the group after
// the anchor (Center), at the end (Tab), or at `before` (Tab with a `before` in the
// group). Whether the anchor was found.
template <class P>
bool insert_node(Node<P>& node, StackEntry<P>& entry, const P& anchor, const Placement<P>& placement) {
  Node<P>* n = &node;
  for (;;) {
    if (auto* s = n->as_split()) {
      if (insert_node(*s->first, entry, anchor, placement)) return true;
      n = &*s->second;
      continue;
    }
    std::optional<std::size_t> at;
    std::size_t size = 0;
    if (auto* t = n->as_tabs()) {
      at = detail::index_of(t->panels, anchor);
      size = t->panels.size();
    } else {
      at = detail::index_of(n->as_stack()->entries, anchor);
      size = n->as_stack()->entries.size();
    }
    if (!at) return false;

    if (placement.splits_off()) {
      const Zone z = *placement.as_split();
      const SplitAxis axis = (z == Zone::Left || z == Zone::Right) ? SplitAxis::Horizontal : SplitAxis::Vertical;
      Node<P> fresh = Node<P>::tabs({entry.panel}, 0);
      Node<P> old = std::move(*n);
      const bool fresh_first = z == Zone::Left || z == Zone::Top;
      *n = fresh_first ? Node<P>::split(axis, SplitSize::ratio(0.5f), std::move(fresh), std::move(old))
                       : Node<P>::split(axis, SplitSize::ratio(0.5f), std::move(old), std::move(fresh));
      return true;
    }

    std::size_t pos = size;
    if (const auto* tab = placement.as_tab()) {
      if (tab->before) {
        std::optional<std::size_t> b;
        if (auto* t = n->as_tabs()) b = detail::index_of(t->panels, *tab->before);
        else b = detail::index_of(n->as_stack()->entries, *tab->before);
        if (b) pos = *b;
      }
    } else {
      pos = *at + 1;  // Center: right after the anchor
    }
    if (auto* t = n->as_tabs()) {
      t->panels.insert(t->panels.begin() + static_cast<std::ptrdiff_t>(pos), entry.panel);
      t->active = pos;
    } else {
      auto& e = n->as_stack()->entries;
      e.insert(e.begin() + static_cast<std::ptrdiff_t>(pos), entry);
    }
    return true;
  }
}

template <PanelId P>
std::optional<StackEntry<P>> Layout<P>::take(const P& p) {
  std::optional<StackEntry<P>> slot;
  if (root) {
    Node<P> old = std::move(*root);
    root.reset();
    if (auto rebuilt = remove_node(std::move(old), p, slot)) root = std::move(*rebuilt);
  }
  if (slot) return slot;
  for (auto& f : floating) {
    if (auto i = detail::index_of(f.panels, p)) {
      const std::size_t n = f.panels.size();
      f.panels.erase(f.panels.begin() + static_cast<std::ptrdiff_t>(*i));
      f.active = detail::active_after_removal(f.active, n, *i);
      slot = StackEntry<P>{p, true, std::nullopt};
      break;
    }
  }
  std::erase_if(floating, [](const Floating<P>& f) { return f.panels.empty(); });
  return slot;
}

template <PanelId P>
DockStatus Layout<P>::insert(StackEntry<P> entry, const P& anchor, const Placement<P>& placement) {
  for (auto& f : floating) {
    auto at = detail::index_of(f.panels, anchor);
    if (!at) continue;
    if (placement.splits_off()) return std::unexpected(DockError::unsupported_placement());
    std::size_t pos = f.panels.size();
    if (placement.as_split()) {
      pos = *at + 1;
    } else if (const auto& before = placement.as_tab()->before) {
      if (auto b = detail::index_of(f.panels, *before)) pos = *b;
    }
    f.panels.insert(f.panels.begin() + static_cast<std::ptrdiff_t>(pos), std::move(entry.panel));
    f.active = pos;
    return {};
  }
  if (!root || !insert_node(*root, entry, anchor, placement))
    return std::unexpected(DockError::missing_destination());
  return {};
}

template <PanelId P>
DockStatus Layout<P>::apply_inner(const Action<P>& action) {
  using A = Action<P>;
  auto fail = [](DockError e) -> DockStatus { return std::unexpected(e); };
  return std::visit(
      [&](const auto& a) -> DockStatus {
        using T = std::decay_t<decltype(a)>;
        if constexpr (std::is_same_v<T, typename A::Move>) {
          if (a.panel == a.anchor) return fail(DockError::unsupported_placement());
          if (!contains(a.anchor)) return fail(DockError::missing_destination());
          if (const auto* tab = a.placement.as_tab(); tab && tab->before) {
            if (*tab->before == a.panel) {
              if (same_group(a.panel, a.anchor)) return {};
              return fail(DockError::unsupported_placement());
            }
            if (!same_group(*tab->before, a.anchor)) return fail(DockError::missing_destination());
          }
          auto entry = take(a.panel);
          if (!entry) return fail(DockError::missing_source());
          return insert(std::move(*entry), a.anchor, a.placement);
        } else if constexpr (std::is_same_v<T, typename A::Float>) {
          if (!valid_rect(a.rect)) return fail(DockError::invalid_geometry());
          if (!take(a.panel)) return fail(DockError::missing_source());
          floating.push_back(Floating<P>{{a.panel}, 0, a.rect});
          return {};
        } else if constexpr (std::is_same_v<T, typename A::Close>) {
          if (!take(a.panel)) return fail(DockError::missing_source());
          return {};
        } else if constexpr (std::is_same_v<T, typename A::Activate>) {
          if (root && activate(*root, a.panel)) return {};
          for (auto& f : floating)
            if (auto i = detail::index_of(f.panels, a.panel)) {
              f.active = *i;
              return {};
            }
          return fail(DockError::missing_source());
        } else if constexpr (std::is_same_v<T, typename A::Open>) {
          if (contains(a.panel)) return apply_inner(typename A::Activate{a.panel});
          if (!a.anchor) {
            if (root) return fail(DockError::missing_destination());
            root = Node<P>::tabs({a.panel}, 0);
            return {};
          }
          for (auto& f : floating)
            if (detail::index_of(f.panels, *a.anchor)) {
              f.panels.push_back(a.panel);
              f.active = f.panels.size() - 1;
              return {};
            }
          StackEntry<P> entry{a.panel, true, std::nullopt};
          if (!root || !insert_node(*root, entry, *a.anchor, Placement<P>::tab()))
            return fail(DockError::missing_destination());
          return {};
        } else if constexpr (std::is_same_v<T, typename A::OpenAt>) {
          if (contains(a.panel)) return apply_inner(typename A::Move{a.panel, a.anchor, a.placement});
          if (const auto* tab = a.placement.as_tab(); tab && tab->before && !same_group(*tab->before, a.anchor))
            return fail(DockError::missing_destination());
          return insert(StackEntry<P>{a.panel, true, std::nullopt}, a.anchor, a.placement);
        } else if constexpr (std::is_same_v<T, typename A::MoveFloating>) {
          if (!valid_rect(a.rect)) return fail(DockError::invalid_geometry());
          for (auto& f : floating)
            if (detail::index_of(f.panels, a.panel)) {
              f.rect = a.rect;
              return {};
            }
          return fail(DockError::missing_source());
        } else if constexpr (std::is_same_v<T, typename A::ResizeSplit>) {
          if (a.path.size() >= kMaxDepth) return fail(DockError::limit_exceeded());
          if (!valid_split_size(a.size)) return fail(DockError::invalid_geometry());
          if (!root) return fail(DockError::missing_destination());
          Node<P>* n = &*root;
          for (const bool second : a.path) {
            auto* s = n->as_split();
            if (!s) return fail(DockError::missing_destination());
            n = second ? &*s->second : &*s->first;
          }
          auto* s = n->as_split();
          if (!s) return fail(DockError::missing_destination());
          s->size = a.size;
          return {};
        } else if constexpr (std::is_same_v<T, typename A::SetStackOpen>) {
          StackEntry<P>* e = root ? stack_entry_mut(*root, a.panel) : nullptr;
          if (!e) return fail(DockError::missing_source());
          e->open = a.open;
          return {};
        } else {
          static_assert(std::is_same_v<T, typename A::ResizeStack>);
          if (!valid_height(a.height)) return fail(DockError::invalid_geometry());
          StackEntry<P>* e = root ? stack_entry_mut(*root, a.panel) : nullptr;
          if (!e) return fail(DockError::missing_source());
          e->height = a.height;
          return {};
        }
      },
      action.value);
}

// Whether the callback's permissions allow the action.
template <class P, class PermFn>
bool permitted(const Action<P>& action, PermFn&& permissions) {
  using A = Action<P>;
  return std::visit(
      [&](const auto& a) -> bool {
        using T = std::decay_t<decltype(a)>;
        if constexpr (std::is_same_v<T, typename A::Move> || std::is_same_v<T, typename A::OpenAt>) {
          if (!permissions(a.panel).movable) return false;
          return a.placement.splits_off() || permissions(a.anchor).accepts_tabs;
        } else if constexpr (std::is_same_v<T, typename A::Float>) {
          const Permissions p = permissions(a.panel);
          return p.floatable && p.movable;
        } else if constexpr (std::is_same_v<T, typename A::Close>) {
          return permissions(a.panel).closable;
        } else if constexpr (std::is_same_v<T, typename A::Open>) {
          return !a.anchor || permissions(*a.anchor).accepts_tabs;
        } else if constexpr (std::is_same_v<T, typename A::MoveFloating>) {
          return permissions(a.panel).movable;
        } else {
          return true;
        }
      },
      action.value);
}

template <PanelId P>
template <class PermFn>
DockStatus Layout<P>::apply_with_permissions(const Action<P>& action, PermFn&& permissions) {
  if (auto s = validate(); !s) return s;
  if (!permitted(action, permissions)) return std::unexpected(DockError::not_permitted());
  Layout copy = *this;
  if (auto s = copy.apply_inner(action); !s) return s;
  if (auto s = copy.validate(); !s) return s;
  *this = std::move(copy);
  return {};
}

}  // namespace zadoziv::docking::model
