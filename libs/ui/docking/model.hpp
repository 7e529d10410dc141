#pragma once
// The dock layout of one dock area: a tree of splits, tab groups and stacks that fills
// the area, plus a list of floating windows, all generic over the application's panel
// identifier. This header holds the types, the one error type, the read-only queries
// and the validation; the editing operations (dock actions) and the remembered panel
// locations follow in model_edit.hpp and model_location.hpp, included at the end, so
// including this header gives the whole model. JSON forms: model_json.hpp.
//
// Every type is a plain value: copying copies the whole tree, equality compares every
// field (floats as numbers, so a NaN equals nothing).

#include <array>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <unordered_set>
#include <utility>
#include <variant>
#include <vector>

#include "docking/geometry.hpp"

namespace zadoziv::docking::model {

using layout::geometry::SplitAxis;
using layout::geometry::SplitSize;
using layout::geometry::SplitSizeKind;

// What a panel identifier must be: a small copyable, comparable, hashable value.
template <class P>
concept PanelId = std::copyable<P> && std::equality_comparable<P> && requires(const P& p) {
  { std::hash<P>{}(p) } -> std::convertible_to<std::size_t>;
};

// x, y, width, height in points.
using Rect = std::array<float, 4>;

// Where a panel goes relative to a target group: Center joins its tab group, the other
// four split beside it (Left and Right horizontally, Top and Bottom vertically; Left and
// Top put the new panel first).
enum class Zone : std::uint8_t { Center, Left, Right, Top, Bottom };
std::string_view name(Zone z);

// Join a tab group (in front of `before` when given), or place by zone.
template <class P>
struct Placement {
  struct Tab {
    std::optional<P> before;
    bool operator==(const Tab&) const = default;
  };
  std::variant<Tab, Zone> value;  // Tab, or Split with its zone

  static Placement tab(std::optional<P> before = std::nullopt) { return {Tab{std::move(before)}}; }
  static Placement split(Zone z) { return {z}; }
  const Tab* as_tab() const { return std::get_if<Tab>(&value); }
  const Zone* as_split() const { return std::get_if<Zone>(&value); }
  // A Split with a zone other than Center: the placement makes a new split.
  bool splits_off() const {
    const Zone* z = as_split();
    return z && *z != Zone::Center;
  }
  bool operator==(const Placement&) const = default;
};

template <class P>
struct StackEntry {
  P panel{};
  bool open = true;             // the body shows under the header
  std::optional<float> height;  // the body's share of the stack's free height, in points
  bool operator==(const StackEntry&) const = default;
};

template <class P>
struct Floating {
  std::vector<P> panels;  // the window's tabs
  std::uint64_t active = 0;
  Rect rect{};
  bool operator==(const Floating&) const = default;
};

namespace detail {
// An owning pointer that copies its pointee and compares by value (a split's children).
template <class T>
class Box {
 public:
  Box() : p_(std::make_unique<T>()) {}
  Box(T v) : p_(std::make_unique<T>(std::move(v))) {}  // NOLINT: implicit by design
  Box(const Box& o) : p_(std::make_unique<T>(*o.p_)) {}
  Box(Box&&) noexcept = default;
  Box& operator=(const Box& o) {
    if (this != &o) p_ = std::make_unique<T>(*o.p_);
    return *this;
  }
  Box& operator=(Box&&) noexcept = default;
  ~Box() = default;
  T& operator*() { return *p_; }
  const T& operator*() const { return *p_; }
  T* operator->() { return p_.get(); }
  const T* operator->() const { return p_.get(); }
  bool operator==(const Box& o) const { return *p_ == *o.p_; }

 private:
  std::unique_ptr<T> p_;
};
}  // namespace detail

template <class P>
struct Node {
  struct Split {
    SplitAxis axis = SplitAxis::Horizontal;
    SplitSize size;
    detail::Box<Node> first;
    detail::Box<Node> second;
    bool operator==(const Split&) const = default;
  };
  struct Tabs {
    std::vector<P> panels;
    std::uint64_t active = 0;
    bool operator==(const Tabs&) const = default;
  };
  struct Stack {
    std::vector<StackEntry<P>> entries;
    bool operator==(const Stack&) const = default;
  };

  std::variant<Split, Tabs, Stack> value{Tabs{}};  // a default node is an empty tab group

  static Node split(SplitAxis axis, SplitSize size, Node first, Node second) {
    return {Split{axis, size, std::move(first), std::move(second)}};
  }
  static Node tabs(std::vector<P> panels, std::uint64_t active = 0) { return {Tabs{std::move(panels), active}}; }
  static Node stack(std::vector<StackEntry<P>> entries) { return {Stack{std::move(entries)}}; }

  Split* as_split() { return std::get_if<Split>(&value); }
  const Split* as_split() const { return std::get_if<Split>(&value); }
  Tabs* as_tabs() { return std::get_if<Tabs>(&value); }
  const Tabs* as_tabs() const { return std::get_if<Tabs>(&value); }
  Stack* as_stack() { return std::get_if<Stack>(&value); }
  const Stack* as_stack() const { return std::get_if<Stack>(&value); }

  bool operator==(const Node&) const = default;
};

// ---------------------------------------------------------------------------
// The error.

enum class DockErrorKind : std::uint8_t {
  LimitExceeded,
  DuplicatePanel,
  MissingSource,
  MissingDestination,
  ActiveOutOfBounds,
  InvalidGeometry,
  UnsupportedPlacement,
  NotPermitted,
};

class DockError {
 public:
  static DockError limit_exceeded() { return DockError(DockErrorKind::LimitExceeded); }
  static DockError duplicate_panel() { return DockError(DockErrorKind::DuplicatePanel); }
  static DockError missing_source() { return DockError(DockErrorKind::MissingSource); }
  static DockError missing_destination() { return DockError(DockErrorKind::MissingDestination); }
  static DockError active_out_of_bounds() { return DockError(DockErrorKind::ActiveOutOfBounds); }
  static DockError invalid_geometry() { return DockError(DockErrorKind::InvalidGeometry); }
  static DockError unsupported_placement() { return DockError(DockErrorKind::UnsupportedPlacement); }
  static DockError not_permitted() { return DockError(DockErrorKind::NotPermitted); }

  DockErrorKind kind() const { return kind_; }
  // "docking layout exceeds its size or depth limit", "panel occurs in more than one
  // docking location", ... (one fixed text per kind).
  std::string_view to_string() const;
  bool operator==(const DockError&) const = default;

 private:
  explicit DockError(DockErrorKind k) : kind_(k) {}
  DockErrorKind kind_;
};

using DockStatus = std::expected<void, DockError>;
template <class T>
using DockResult = std::expected<T, DockError>;

// ---------------------------------------------------------------------------
// Limits and value ranges, shared by validation, editing and restoring.

inline constexpr std::size_t kMaxFloating = 4096;
inline constexpr std::size_t kMaxDepth = 64;  // the root is level 1
inline constexpr std::size_t kMaxNodes = 8192;
inline constexpr std::size_t kMaxPanels = 4096;       // distinct panels of a layout
inline constexpr std::size_t kMaxGroupPanels = 4096;  // of one tab group, stack or window
inline constexpr float kCoordinateBound = 1'000'000.0f;

// Neither NaN nor infinite, magnitude at most 1 000 000.
bool finite_and_bounded(float v);
// x, y, width, height finite and bounded; width and height above 0.
bool valid_rect(const Rect& r);
// Finite, not below zero (-0 counts as 0), at most 1 for Ratio and 1 000 000 otherwise.
bool valid_split_size(const SplitSize& s);
// Absent, or finite, not below zero and at most 1 000 000.
bool valid_height(const std::optional<float>& h);

// ---------------------------------------------------------------------------
// Dock actions and permissions (applied in model_edit.hpp).

// What a panel allows; the application's callback answers per panel.
struct Permissions {
  bool movable = true;       // moved, opened at a placement, floated, window moved
  bool floatable = true;     // put into a floating window
  bool closable = true;      // closed
  bool accepts_tabs = true;  // others join its group as anchor of a tab or centre placement
  bool operator==(const Permissions&) const = default;
};

template <class P>
struct Action {
  struct Move {
    P panel{};
    P anchor{};
    Placement<P> placement;
    bool operator==(const Move&) const = default;
  };
  struct Float {
    P panel{};
    Rect rect{};
    bool operator==(const Float&) const = default;
  };
  struct Close {
    P panel{};
    bool operator==(const Close&) const = default;
  };
  struct Activate {
    P panel{};
    bool operator==(const Activate&) const = default;
  };
  struct Open {
    P panel{};
    std::optional<P> anchor;
    bool operator==(const Open&) const = default;
  };
  struct OpenAt {
    P panel{};
    P anchor{};
    Placement<P> placement;
    bool operator==(const OpenAt&) const = default;
  };
  struct MoveFloating {
    P panel{};
    Rect rect{};
    bool operator==(const MoveFloating&) const = default;
  };
  struct ResizeSplit {
    std::vector<bool> path;  // from the root: false takes `first`, true `second`
    SplitSize size;
    bool operator==(const ResizeSplit&) const = default;
  };
  struct SetStackOpen {
    P panel{};
    bool open = true;
    bool operator==(const SetStackOpen&) const = default;
  };
  struct ResizeStack {
    P panel{};
    std::optional<float> height;
    bool operator==(const ResizeStack&) const = default;
  };

  std::variant<Move, Float, Close, Activate, Open, OpenAt, MoveFloating, ResizeSplit, SetStackOpen, ResizeStack> value;

  Action() = default;
  template <class V>
    requires std::is_constructible_v<decltype(value), V&&> && (!std::is_same_v<std::decay_t<V>, Action>)
  Action(V&& v) : value(std::forward<V>(v)) {}  // NOLINT: implicit from any of the operations
  bool operator==(const Action&) const = default;
};

// A stacked panel's state as a location remembers it.
struct StackState {
  bool open = true;
  std::optional<float> height;
  bool operator==(const StackState&) const = default;
};

// Where a hidden panel belongs: its neighbourhood, not a path into the tree.
template <class P>
struct Location {
  std::optional<Rect> floating;  // the floating window's rectangle; absent in the tree
  std::optional<P> anchor;       // a panel of its group, or the first beyond the nearest split
  Placement<P> placement;        // Tab (with the panel that followed) or Split with the side
  std::optional<SplitSize> size;     // the size of that split
  std::optional<StackState> stack;   // its stack entry, when it was in a stack
  std::vector<P> sibling;            // every panel on the other side of that split
  bool operator==(const Location&) const = default;
};

// ---------------------------------------------------------------------------
// The layout.

template <PanelId P>
class Layout {
 public:
  std::optional<Node<P>> root;    // absent when nothing is docked
  std::vector<Floating<P>> floating;

  bool operator==(const Layout&) const = default;

  // The first failing check of the limits, ranges, active indices and uniqueness.
  DockStatus validate() const;
  // The panels in traversal order (tree, then floating windows), at most 4096.
  std::vector<const P*> panels() const;
  bool contains(const P& p) const;
  // Whether one tab group, stack or floating window holds both panels.
  bool same_group(const P& a, const P& b) const;

  // Dock actions (model_edit.hpp). The layout changes only on success.
  template <class PermFn>
  DockStatus apply_with_permissions(const Action<P>& action, PermFn&& permissions);
  DockStatus apply_inner(const Action<P>& action);
  std::optional<StackEntry<P>> take(const P& p);
  DockStatus insert(StackEntry<P> entry, const P& anchor, const Placement<P>& placement);

  // Remembered locations (model_location.hpp).
  DockResult<Location<P>> location(const P& p) const;
  DockStatus restore(const P& p, const Location<P>& loc);
};

// ---------------------------------------------------------------------------
// Subtree queries. The recursive ones recurse on a split's `first` child and loop on
// its `second`; they are used on validated layouts, whose depth is at most 64.

// The first panel of the subtree (a tab group's position 0, not its active tab).
template <class P>
const P* first_panel(const Node<P>& node) {
  const Node<P>* n = &node;
  for (;;) {
    if (const auto* s = n->as_split()) {
      if (const P* p = first_panel(*s->first)) return p;
      n = &*s->second;
    } else if (const auto* t = n->as_tabs()) {
      return t->panels.empty() ? nullptr : &t->panels.front();
    } else {
      const auto& e = n->as_stack()->entries;
      return e.empty() ? nullptr : &e.front().panel;
    }
  }
}

// Appends every panel of the subtree, in traversal order.
template <class P>
void node_members(const Node<P>& node, std::vector<P>& out) {
  const Node<P>* n = &node;
  for (;;) {
    if (const auto* s = n->as_split()) {
      node_members(*s->first, out);
      n = &*s->second;
    } else if (const auto* t = n->as_tabs()) {
      out.insert(out.end(), t->panels.begin(), t->panels.end());
      return;
    } else {
      for (const auto& e : n->as_stack()->entries) out.push_back(e.panel);
      return;
    }
  }
}

// The entry of the panel in the first stack that holds it; tab groups are not searched.
template <class P>
StackEntry<P>* stack_entry_mut(Node<P>& node, const P& p) {
  Node<P>* n = &node;
  for (;;) {
    if (auto* s = n->as_split()) {
      if (auto* e = stack_entry_mut(*s->first, p)) return e;
      n = &*s->second;
    } else if (auto* st = n->as_stack()) {
      for (auto& e : st->entries)
        if (e.panel == p) return &e;
      return nullptr;
    } else {
      return nullptr;
    }
  }
}

namespace detail {

template <class P>
std::optional<std::size_t> index_of(const std::vector<P>& v, const P& p) {
  for (std::size_t i = 0; i < v.size(); ++i)
    if (v[i] == p) return i;
  return std::nullopt;
}

template <class P>
std::optional<std::size_t> index_of(const std::vector<StackEntry<P>>& v, const P& p) {
  for (std::size_t i = 0; i < v.size(); ++i)
    if (v[i].panel == p) return i;
  return std::nullopt;
}

template <class P>
bool group_holds_both(const std::vector<P>& v, const P& a, const P& b) {
  return index_of(v, a) && index_of(v, b);
}

template <class P>
bool group_holds_both(const std::vector<StackEntry<P>>& v, const P& a, const P& b) {
  return index_of(v, a) && index_of(v, b);
}

template <class P>
bool tree_same_group(const Node<P>& node, const P& a, const P& b) {
  const Node<P>* n = &node;
  for (;;) {
    if (const auto* s = n->as_split()) {
      if (tree_same_group(*s->first, a, b)) return true;
      n = &*s->second;
    } else if (const auto* t = n->as_tabs()) {
      return group_holds_both(t->panels, a, b);
    } else {
      return group_holds_both(n->as_stack()->entries, a, b);
    }
  }
}

// Hash and equality of panels through pointers, so the uniqueness set copies nothing.
template <class P>
struct PtrHash {
  std::size_t operator()(const P* p) const { return std::hash<P>{}(*p); }
};
template <class P>
struct PtrEq {
  bool operator()(const P* a, const P* b) const { return *a == *b; }
};
template <class P>
using PanelSet = std::unordered_set<const P*, PtrHash<P>, PtrEq<P>>;

}  // namespace detail

// ---------------------------------------------------------------------------
// Queries and validation.

template <PanelId P>
DockStatus Layout<P>::validate() const {
  if (floating.size() > kMaxFloating) return std::unexpected(DockError::limit_exceeded());
  detail::PanelSet<P> seen;
  auto add = [&](const P& p) -> DockStatus {
    if (seen.size() >= kMaxPanels) return std::unexpected(DockError::limit_exceeded());
    if (!seen.insert(&p).second) return std::unexpected(DockError::duplicate_panel());
    return {};
  };
  if (root) {
    std::vector<std::pair<const Node<P>*, std::size_t>> stack;
    stack.emplace_back(&*root, 1);
    std::size_t taken = 0;
    while (!stack.empty()) {
      const auto [n, depth] = stack.back();
      stack.pop_back();
      if (depth > kMaxDepth) return std::unexpected(DockError::limit_exceeded());
      if (++taken > kMaxNodes) return std::unexpected(DockError::limit_exceeded());
      if (const auto* s = n->as_split()) {
        if (!valid_split_size(s->size)) return std::unexpected(DockError::invalid_geometry());
        stack.emplace_back(&*s->second, depth + 1);
        stack.emplace_back(&*s->first, depth + 1);
      } else if (const auto* t = n->as_tabs()) {
        if (t->panels.size() > kMaxGroupPanels) return std::unexpected(DockError::limit_exceeded());
        if (t->active >= t->panels.size() && !(t->panels.empty() && t->active == 0))
          return std::unexpected(DockError::active_out_of_bounds());
        for (const P& p : t->panels)
          if (auto st = add(p); !st) return st;
      } else {
        const auto& entries = n->as_stack()->entries;
        if (entries.size() > kMaxGroupPanels) return std::unexpected(DockError::limit_exceeded());
        for (const auto& e : entries) {
          if (!valid_height(e.height)) return std::unexpected(DockError::invalid_geometry());
          if (auto st = add(e.panel); !st) return st;
        }
      }
    }
  }
  for (const auto& f : floating) {
    if (!valid_rect(f.rect) || f.panels.empty()) return std::unexpected(DockError::invalid_geometry());
    if (f.panels.size() > kMaxGroupPanels) return std::unexpected(DockError::limit_exceeded());
    if (f.active >= f.panels.size()) return std::unexpected(DockError::active_out_of_bounds());
    for (const P& p : f.panels)
      if (auto st = add(p); !st) return st;
  }
  return {};
}

template <PanelId P>
std::vector<const P*> Layout<P>::panels() const {
  std::vector<const P*> out;
  auto add = [&](const P& p) {
    if (out.size() >= kMaxPanels) return false;
    out.push_back(&p);
    return true;
  };
  if (root) {
    std::vector<const Node<P>*> stack{&*root};
    std::size_t taken = 0;
    while (!stack.empty() && taken < kMaxNodes && out.size() < kMaxPanels) {
      const Node<P>* n = stack.back();
      stack.pop_back();
      ++taken;
      if (const auto* s = n->as_split()) {
        stack.push_back(&*s->second);
        stack.push_back(&*s->first);
      } else if (const auto* t = n->as_tabs()) {
        for (const P& p : t->panels)
          if (!add(p)) break;
      } else {
        for (const auto& e : n->as_stack()->entries)
          if (!add(e.panel)) break;
      }
    }
  }
  for (std::size_t i = 0; i < floating.size() && i < kMaxFloating && out.size() < kMaxPanels; ++i)
    for (const P& p : floating[i].panels)
      if (!add(p)) break;
  return out;
}

template <PanelId P>
bool Layout<P>::contains(const P& p) const {
  for (const P* x : panels())
    if (*x == p) return true;
  return false;
}

template <PanelId P>
bool Layout<P>::same_group(const P& a, const P& b) const {
  if (root && detail::tree_same_group(*root, a, b)) return true;
  for (const auto& f : floating)
    if (detail::group_holds_both(f.panels, a, b)) return true;
  return false;
}

}  // namespace zadoziv::docking::model

#include "docking/model_edit.hpp"
#include "docking/model_location.hpp"
