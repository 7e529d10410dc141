/*
 * Converts dock layouts, actions and locations between JSON nodes and model values through paired
 * read and write overloads, one pair for each type. For a variant, read_tagged matches the key
 * against a name table, the resulting index picks the branch, and struct_body insists on an object
 * where the branch has named fields. A RecordReader then gathers the fields, and its status must
 * be checked before the result is used. The overloads call one another: Layout reaches Node and
 * Floating, Node reaches itself and StackEntry, while Action and Location reach Placement. Nothing
 * is shared between calls except the name tables, which tie the reading and writing of actions
 * together.
 */
#pragma once
// JSON forms of the dock layout model: layouts, nodes, stack entries, floating windows,
// placements, zones, dock actions and remembered locations.
//
// Text writers list keys in declaration order (json::to_text). The value writer of
// model_value.hpp builds the same shapes with keys in ascending byte order.
//
// Readers check form only (ranges, counts and uniqueness are for validation). Records
// are objects or arrays of their fields; in the object form the present keys are read in
// ascending byte order and the first missing required field (in declaration order) is
// reported only when all present values read; unknown keys are skipped. Variants with
// content are objects with one key naming the variant. The parser's nesting cap bounds
// the recursion of the node reader.
//
// A panel type provides `json::Status read(const json::Node&, P&)` and
// `void write(json::Writer&, const P&)` found by argument-dependent lookup (or the JSON
// layer's own, for strings and integers).

#include "base/json.hpp"
#include "docking/model.hpp"

namespace zadoziv::docking::model {

json::Status read(const json::Node& v, Zone& out);
void write(json::Writer& w, Zone z);

namespace detail {
json::Status read_index(const json::Node& v, std::uint64_t& out);  // "usize"
json::Status read_rect(const json::Node& v, Rect& out);
void write_rect(json::Writer& w, const Rect& r);
json::Status read_stack_state(const json::Node& v, StackState& out);
void write_stack_state(json::Writer& w, const StackState& s);
json::Error unit_variant_error();                      // a struct variant given as a string
json::Error newtype_unit_error();                      // a newtype variant given as a string
json::Error struct_variant_error(const json::Node&);  // a struct variant's body not an object

// Positions matter in these three tables: the readers branch on the index that read_tagged
// returns. Adding or moving a name means changing the matching switch or index test too.
inline constexpr std::string_view kNodeVariants[] = {"Split", "Tabs", "Stack"};
inline constexpr std::string_view kPlacementVariants[] = {"Tab", "Split"};
// This table is also indexed by action.value.index() when writing, so its order must equal both
// the order of the alternatives in Action's variant and the case numbers in the Action reader.
// Swapping two names in this table alone would write one action under the name of another.
inline constexpr std::string_view kActionVariants[] = {"Move",         "Float",       "Close",        "Activate",
                                                       "Open",         "OpenAt",      "MoveFloating", "ResizeSplit",
                                                       "SetStackOpen", "ResizeStack"};

// Reads a field whose absence means "none" in the object form but which must be there
// in the array form. A float beyond the 32-bit range leaves it as none.
template <class T>
void optional_field(json::RecordReader& r, const json::Node& v, std::string_view key, std::optional<T>& out) {
  // The flag says whether a missing field is an error. For a StackEntry, an object with only panel
  // and open is accepted and leaves height as it was, whereas a two-element array is refused,
  // because an array has only positions to identify its fields by.
  r.with(key, json::is_array(v), [&](const json::Node& x) {
    using json::read;
    if constexpr (json::holds_f32<T>::value) return json::read_or_keep(x, out);
    else return read(x, out);
  });
}

// The body of a struct variant: an object read in sorted key order.
inline json::Result<json::Node> struct_body(const json::Tagged& t) {
  // The missing-content test has to come first, since the next line dereferences t.data. Arrays
  // are refused as variant bodies, although plain records such as StackEntry may be given as
  // arrays.
  if (!t.data) return std::unexpected(unit_variant_error());
  if (!json::is_object(*t.data)) return std::unexpected(struct_variant_error(*t.data));
  return *t.data;
}

// The using declaration lets strings and integers find the JSON layer's overloads, which
// argument-dependent lookup alone would not reach for built-in types. A panel type with its own
// read is still found through its namespace.
template <class P>
json::Status read_panel(const json::Node& v, P& out) {
  using json::read;
  return read(v, out);
}

// Counterpart of read_panel, with the same two-way lookup. Writers in this header send panels
// through here so that a built-in P and a user-defined P are handled alike.
template <class P>
void write_panel(json::Writer& w, const P& p) {
  using json::write;
  write(w, p);
}

}  // namespace detail

// ---------------------------------------------------------------------------
// Placement: {"Tab": {"before": panel or null}} or {"Split": zone}.

template <class P>
json::Status read(const json::Node& v, Placement<P>& out) {
  auto t = json::read_tagged(v, detail::kPlacementVariants);
  if (!t) return std::unexpected(t.error());
  // Index 0 is Tab, whose body is a record. The other index is Split, whose content is the zone
  // itself with no object around it, so it skips struct_body and has its own error for missing
  // content.
  if (t->index == 0) {
    auto body = detail::struct_body(*t);
    if (!body) return std::unexpected(body.error());
    typename Placement<P>::Tab tab;
    json::RecordReader r(*body, "Tab", 1, json::KeyOrder::Sorted);
    // Asked for as a required key even though the value may be none; the writer matches this by
    // putting an explicit null when there is no panel to insert before.
    r.req("before", tab.before);
    if (auto s = r.status(); !s) return s;
    out.value = std::move(tab);
    return {};
  }
  if (!t->data) return std::unexpected(detail::newtype_unit_error());
  Zone z{};
  if (auto s = read(*t->data, z); !s) return s;
  out.value = z;
  return {};
}

// A placement is either Tab or Split, so once as_tab gives null, as_split can be dereferenced.
template <class P>
void write(json::Writer& w, const Placement<P>& p) {
  w.begin_object();
  if (const auto* tab = p.as_tab()) {
    w.key("Tab");
    w.begin_object();
    w.key("before");
    if (tab->before) detail::write_panel(w, *tab->before);
    else w.null();
    w.end_object();
  } else {
    w.key("Split");
    write(w, *p.as_split());
  }
  w.end_object();
}

// ---------------------------------------------------------------------------
// Stack entries, floating windows, nodes, layouts.

template <class P>
json::Status read(const json::Node& v, StackEntry<P>& out) {
  // The fields are named in declaration order, which is also the order of the array form. Sorted
  // applies to the object form, where the byte order is height, open, panel. Values go straight
  // into out, so after a failure it may be partly filled and should be discarded.
  json::RecordReader r(v, "StackEntry", 3, json::KeyOrder::Sorted);
  r.with("panel", true, [&](const json::Node& x) { return detail::read_panel(x, out.panel); });
  r.req("open", out.open);
  detail::optional_field(r, v, "height", out.height);
  return r.status();
}

template <class P>
void write(json::Writer& w, const StackEntry<P>& e) {
  w.begin_object();
  w.key("panel");
  detail::write_panel(w, e.panel);
  w.field("open", e.open);
  w.field("height", e.height);
  w.end_object();
}

template <class P>
json::Status read(const json::Node& v, Floating<P>& out) {
  json::RecordReader r(v, "Floating", 3, json::KeyOrder::Sorted);
  r.req("panels", out.panels);
  // The index is not compared with the number of panels: one panel with active 5 passes this step.
  // Range checking is left to validation of the finished layout.
  r.with("active", true, [&](const json::Node& x) { return detail::read_index(x, out.active); });
  r.with("rect", true, [&](const json::Node& x) { return detail::read_rect(x, out.rect); });
  return r.status();
}

template <class P>
void write(json::Writer& w, const Floating<P>& f) {
  w.begin_object();
  w.key("panels");
  w.begin_array();
  for (const P& p : f.panels) detail::write_panel(w, p);
  w.end_array();
  w.field("active", f.active);
  w.key("rect");
  detail::write_rect(w, f.rect);
  w.end_object();
}

// Builds the chosen alternative in a local and moves it into out.value only after status succeeds,
// so a failed read leaves this node unchanged. With integer panels, {"Tabs": {"panels": [7, 9],
// "active": 1}} gives index 1, takes the second case and yields a tab group whose active panel is
// 9.
template <class P>
json::Status read(const json::Node& v, Node<P>& out) {
  auto t = json::read_tagged(v, detail::kNodeVariants);
  if (!t) return std::unexpected(t.error());
  auto body = detail::struct_body(*t);
  if (!body) return std::unexpected(body.error());
  const json::Node& b = *body;
  switch (t->index) {
    case 0: {
      typename Node<P>::Split s;
      // In byte order the keys are axis, first, second, size, so in sorted reading both subtrees
      // come before the split's own size.
      json::RecordReader r(b, "Split", 4, json::KeyOrder::Sorted);
      r.req("axis", s.axis);
      r.req("size", s.size);
      // Writes through *s.first, so a default-constructed Split must already own two child nodes.
      // The call is the recursion into this same overload.
      r.with("first", true, [&](const json::Node& x) { return read(x, *s.first); });
      r.with("second", true, [&](const json::Node& x) { return read(x, *s.second); });
      if (auto st = r.status(); !st) return st;
      out.value = std::move(s);
      return {};
    }
    case 1: {
      typename Node<P>::Tabs tabs;
      json::RecordReader r(b, "Tabs", 2, json::KeyOrder::Sorted);
      r.req("panels", tabs.panels);
      r.with("active", true, [&](const json::Node& x) { return detail::read_index(x, tabs.active); });
      if (auto st = r.status(); !st) return st;
      out.value = std::move(tabs);
      return {};
    }
    // Stands for index 2, Stack, the last name in kNodeVariants.
    default: {
      typename Node<P>::Stack stack;
      json::RecordReader r(b, "Stack", 1, json::KeyOrder::Sorted);
      r.req("entries", stack.entries);
      if (auto st = r.status(); !st) return st;
      out.value = std::move(stack);
      return {};
    }
  }
}

// Walks the tree depth first, the first child before the second, and recurses once per level of
// splits. Each node is wrapped in an object whose single key names its kind, which is the shape
// read_tagged expects.
template <class P>
void write(json::Writer& w, const Node<P>& n) {
  w.begin_object();
  if (const auto* s = n.as_split()) {
    w.key("Split");
    w.begin_object();
    w.field("axis", s->axis);
    w.field("size", s->size);
    w.key("first");
    write(w, *s->first);
    w.key("second");
    write(w, *s->second);
    w.end_object();
  } else if (const auto* t = n.as_tabs()) {
    w.key("Tabs");
    w.begin_object();
    w.key("panels");
    w.begin_array();
    for (const P& p : t->panels) detail::write_panel(w, p);
    w.end_array();
    w.field("active", t->active);
    w.end_object();
  } else {
    w.key("Stack");
    w.begin_object();
    w.key("entries");
    w.begin_array();
    for (const auto& e : n.as_stack()->entries) write(w, e);
    w.end_array();
    w.end_object();
  }
  w.end_object();
}

template <class P>
json::Status read(const json::Node& v, Layout<P>& out) {
  json::RecordReader r(v, "Layout", 2, json::KeyOrder::Sorted);
  detail::optional_field(r, v, "root", out.root);
  r.req("floating", out.floating);
  return r.status();
}

template <class P>
void write(json::Writer& w, const Layout<P>& l) {
  w.begin_object();
  w.key("root");
  if (l.root) write(w, *l.root);
  else w.null();
  w.key("floating");
  w.begin_array();
  for (const auto& f : l.floating) write(w, f);
  w.end_array();
  w.end_object();
}

// ---------------------------------------------------------------------------
// Dock actions: {"Variant": {fields}}.

template <class P>
json::Status read(const json::Node& v, Action<P>& out) {
  using A = Action<P>;
  auto t = json::read_tagged(v, detail::kActionVariants);
  if (!t) return std::unexpected(t.error());
  auto body = detail::struct_body(*t);
  if (!body) return std::unexpected(body.error());
  const json::Node& b = *body;
  // Using the table entry as the record name makes the reader's name follow the variant, so one
  // RecordReader serves every case below.
  const std::string_view name = detail::kActionVariants[t->index];
  json::RecordReader r(b, name, 0, json::KeyOrder::Sorted);
  auto panel = [&](std::string_view key, P& p) {
    r.with(key, true, [&](const json::Node& x) { return detail::read_panel(x, p); });
  };
  auto rect = [&](Rect& rc) { r.with("rect", true, [&](const json::Node& x) { return detail::read_rect(x, rc); }); };
  // Final step of each case: out is replaced only if every field was read, otherwise it keeps its
  // old action. Name all fields on r before calling this. The type of value selects the
  // alternative, which keeps Float and MoveFloating apart although their fields are the same.
  auto done = [&](auto value) -> json::Status {
    if (auto s = r.status(); !s) return s;
    out = A(std::move(value));
    return {};
  };
  switch (t->index) {
    case 0: {
      typename A::Move a;
      panel("panel", a.panel);
      panel("anchor", a.anchor);
      r.req("placement", a.placement);
      return done(std::move(a));
    }
    case 1: {
      typename A::Float a;
      panel("panel", a.panel);
      rect(a.rect);
      return done(std::move(a));
    }
    case 2: {
      typename A::Close a;
      panel("panel", a.panel);
      return done(std::move(a));
    }
    case 3: {
      typename A::Activate a;
      panel("panel", a.panel);
      return done(std::move(a));
    }
    case 4: {
      typename A::Open a;
      panel("panel", a.panel);
      // The key is required but may hold null. A null anchor suits a layout without a root, where
      // apply_inner creates the first tab group; if a root exists and the panel is not yet in the
      // layout, the action fails with missing_destination.
      r.req("anchor", a.anchor);
      return done(std::move(a));
    }
    case 5: {
      typename A::OpenAt a;
      panel("panel", a.panel);
      panel("anchor", a.anchor);
      r.req("placement", a.placement);
      return done(std::move(a));
    }
    case 6: {
      typename A::MoveFloating a;
      panel("panel", a.panel);
      rect(a.rect);
      return done(std::move(a));
    }
    case 7: {
      typename A::ResizeSplit a;
      // Steps from the root down to a split, false for the first child and true for the second.
      // For example, [true, false] means the root's second child, then that node's first child,
      // and an empty path means the root itself.
      r.req("path", a.path);
      r.req("size", a.size);
      return done(std::move(a));
    }
    case 8: {
      typename A::SetStackOpen a;
      panel("panel", a.panel);
      r.req("open", a.open);
      return done(std::move(a));
    }
    default: {
      typename A::ResizeStack a;
      panel("panel", a.panel);
      r.req("height", a.height);
      return done(std::move(a));
    }
  }
}

template <class P>
void write(json::Writer& w, const Action<P>& action) {
  using A = Action<P>;
  w.begin_object();
  // Relies on the table following the variant's order: an action holding the alternative at index
  // 2 is written under the key "Close".
  w.key(detail::kActionVariants[action.value.index()]);
  w.begin_object();
  std::visit(
      [&](const auto& a) {
        using T = std::decay_t<decltype(a)>;
        auto panel = [&](std::string_view key, const P& p) {
          w.key(key);
          detail::write_panel(w, p);
        };
        // Tested first because ResizeSplit addresses a split by path and has no panel member. The
        // tests must be if constexpr, since a branch naming a member that the current type lacks
        // would not compile. Close and Activate match none of the inner branches and write just
        // their panel.
        if constexpr (std::is_same_v<T, typename A::ResizeSplit>) {
          w.key("path");
          w.begin_array();
          for (const bool b : a.path) w.boolean(b);
          w.end_array();
          w.field("size", a.size);
        } else {
          panel("panel", a.panel);
          if constexpr (std::is_same_v<T, typename A::Move> || std::is_same_v<T, typename A::OpenAt>) {
            panel("anchor", a.anchor);
            w.field("placement", a.placement);
          } else if constexpr (std::is_same_v<T, typename A::Float> || std::is_same_v<T, typename A::MoveFloating>) {
            w.key("rect");
            detail::write_rect(w, a.rect);
          } else if constexpr (std::is_same_v<T, typename A::Open>) {
            w.key("anchor");
            if (a.anchor) detail::write_panel(w, *a.anchor);
            else w.null();
          } else if constexpr (std::is_same_v<T, typename A::SetStackOpen>) {
            w.field("open", a.open);
          } else if constexpr (std::is_same_v<T, typename A::ResizeStack>) {
            w.field("height", a.height);
          }
        }
      },
      action.value);
  w.end_object();
  w.end_object();
}

// ---------------------------------------------------------------------------
// Locations: {"floating", "anchor", "placement", "size", "stack", "sibling"}, or an array
// of them in that order whose last element may be left out.

template <class P>
json::Status read(const json::Node& v, Location<P>& out) {
  // Decides how strict the optional fields are. An object needs only placement, while an array
  // must give the first five elements, with null for none, and may omit sibling.
  const bool array = json::is_array(v);
  json::RecordReader r(v, "Location", 6, json::KeyOrder::Sorted);
  r.with("floating", array, [&](const json::Node& x) -> json::Status {
    // A null returns without touching out.floating, so it means none only if out arrived empty;
    // pass a newly made Location. The same holds for anchor and stack below.
    if (json::is_null(x)) return {};
    Rect rc{};
    if (auto s = detail::read_rect(x, rc); !s) return s;
    out.floating = rc;
    return {};
  });
  r.with("anchor", array, [&](const json::Node& x) -> json::Status {
    if (json::is_null(x)) return {};
    // Reading into a local keeps out.anchor unset when the panel is malformed. It requires P to be
    // default-constructible.
    P p{};
    if (auto s = detail::read_panel(x, p); !s) return s;
    out.anchor = std::move(p);
    return {};
  });
  r.req("placement", out.placement);
  detail::optional_field(r, v, "size", out.size);
  r.with("stack", array, [&](const json::Node& x) -> json::Status {
    if (json::is_null(x)) return {};
    StackState st;
    if (auto s = detail::read_stack_state(x, st); !s) return s;
    out.stack = st;
    return {};
  });
  // A missing sibling becomes an empty list in both forms.
  r.opt("sibling", out.sibling, std::vector<P>{});
  return r.status();
}

// Names all six fields in the order the array form uses. An absent floating, anchor or stack is
// written as an explicit null, and an empty sibling list as an empty array.
template <class P>
void write(json::Writer& w, const Location<P>& l) {
  w.begin_object();
  w.key("floating");
  if (l.floating) detail::write_rect(w, *l.floating);
  else w.null();
  w.key("anchor");
  if (l.anchor) detail::write_panel(w, *l.anchor);
  else w.null();
  w.field("placement", l.placement);
  w.field("size", l.size);
  w.key("stack");
  if (l.stack) detail::write_stack_state(w, *l.stack);
  else w.null();
  w.key("sibling");
  w.begin_array();
  for (const P& p : l.sibling) detail::write_panel(w, p);
  w.end_array();
  w.end_object();
}

}  // namespace zadoziv::docking::model
