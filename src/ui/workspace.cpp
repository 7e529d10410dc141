// Workspaces: defaults, checks, editing and the JSON form.

#include "ui/workspace.hpp"

#include <algorithm>

namespace zadoziv::docking {

namespace {

using model::DockError;
using model::Placement;
using model::SplitAxis;
using model::SplitSizeKind;
using model::Zone;

// The text is copied into the result, so a view of a temporary, such as the one the overload below
// passes, need not outlive the call.
std::unexpected<std::string> fail(std::string_view text) { return std::unexpected(std::string(text)); }
std::unexpected<std::string> fail(const DockError& e) { return fail(e.to_string()); }

LayoutNode tabs(Panel p) { return LayoutNode::tabs({p}, 0); }

// The first offending node of the tree, visiting a split's second child before its
// first.
std::optional<std::string_view> canvas_rule(const LayoutNode& root) {
  // An explicit stack replaces recursion; the last child pushed is the first visited. The messages
  // returned are literals, so the view stays valid after the walk.
  std::vector<const LayoutNode*> todo{&root};
  while (!todo.empty()) {
    const LayoutNode* n = todo.back();
    todo.pop_back();
    if (const auto* s = n->as_split()) {
      todo.push_back(&*s->first);
      todo.push_back(&*s->second);
    } else if (const auto* t = n->as_tabs()) {
      const bool has = std::ranges::find(t->panels, Panel::Canvas) != t->panels.end();
      // Canvas alone in its group is allowed; with a second panel the group is refused.
      if (has && t->panels.size() > 1) return "The document view cannot share a tab group";
    } else {
      // A node that is neither split nor tabs is taken to be a stack without a check, so a new
      // kind of node needs its own branch before this one.
      for (const auto& e : n->as_stack()->entries)
        if (e.panel == Panel::Canvas) return "The document view cannot be collapsed";
    }
  }
  return std::nullopt;
}

// True for a place that would put a panel into Canvas's own group: as a tab, or as a split with
// the Center zone. A split on another zone, such as Right, only puts the panel beside it and
// passes.
bool over_canvas(const Location& loc) {
  if (loc.anchor != Panel::Canvas) return false;
  if (loc.placement.as_tab()) return true;
  const Zone* z = loc.placement.as_split();
  return z && *z == Zone::Center;
}

void forget(std::vector<std::pair<Panel, Location>>& hidden, Panel p) {
  std::erase_if(hidden, [&](const auto& h) { return h.first == p; });
}

// The size of the split a panel was split off by, when it lay on that side of it.
std::optional<model::SplitSize> size_on(const std::optional<Location>& loc, Zone zone) {
  if (!loc || loc->floating || !loc->size) return std::nullopt;
  // A size is reusable only on the side it was measured for: a size kept for Right gives nothing
  // when Zone::Left is asked for.
  const Zone* side = loc->placement.as_split();
  return side && *side == zone ? loc->size : std::nullopt;
}

// Where the panel is in the first workspace, if it is docked there.
std::optional<Location> first_location(Panel panel) {
  auto loc = Workspace::make_default().layout.location(panel);
  return loc ? std::optional<Location>(std::move(*loc)) : std::nullopt;
}

// Each entry is a two-element array, panel then location. On a bad entry the pairs read before it
// stay in the output. Duplicates are accepted here and refused by Workspace::validate.
json::Status read_hidden(const json::Node& v, std::vector<std::pair<Panel, Location>>& out) {
  if (!v.is_array()) return std::unexpected(json::Error::invalid_type(v, "a sequence"));
  out.clear();
  for (const json::Node& e : v.elements()) {
    const std::string what = json::array_expectation(2);
    if (!e.is_array()) return std::unexpected(json::Error::invalid_type(e, what));
    if (e.size() != 2) return std::unexpected(json::Error::invalid_length(e.size(), what));
    std::pair<Panel, Location> h;
    if (auto s = read(e.element(0), h.first); !s) return s;
    if (auto s = model::read(e.element(1), h.second); !s) return s;
    out.push_back(std::move(h));
  }
  return {};
}

}  // namespace

LayoutNode split(SplitAxis axis, SplitSizeKind kind, LayoutNode first, LayoutNode second, float value) {
  return LayoutNode::split(axis, model::SplitSize{kind, value}, std::move(first), std::move(second));
}

// Built from the inside out. Clips gets a fixed 230 as second child beside Canvas, Tracks a fixed
// 168 as first child before that pair, and Midi a fixed 346 as second child after all three.
// Canvas has no fixed size and takes what is left. Memory and History start in floating groups of
// their own.
Workspace Workspace::make_default() {
  Workspace ws;
  LayoutNode middle =
      split(SplitAxis::Horizontal, SplitSizeKind::FixedSecond, tabs(Panel::Canvas), tabs(Panel::Clips), 230);
  LayoutNode top = split(SplitAxis::Horizontal, SplitSizeKind::FixedFirst, tabs(Panel::Tracks), std::move(middle), 168);
  ws.layout.root = split(SplitAxis::Vertical, SplitSizeKind::FixedSecond, std::move(top), tabs(Panel::Midi), 346);
  ws.layout.floating.push_back({{Panel::Memory}, 0, {160, 120, 480, 280}});
  ws.layout.floating.push_back({{Panel::History}, 0, {680, 120, 260, 300}});
  return ws;
}

Workspace mix_default() {
  Workspace ws = Workspace::make_default();
  // Closing through apply, rather than building a smaller tree, leaves both panels in the hidden
  // list with their places. The result is dropped, but validate_mix refuses a layout that still
  // shows either one.
  for (Panel p : {Panel::Clips, Panel::Midi})
    if (ws.layout.contains(p)) (void)ws.apply(Action::Close{p});
  return ws;
}

// Checks run from the layout outwards: the tree itself, then Canvas's special rules, then each
// hidden panel against the layout. The first failure is returned.
Status Workspace::validate() const {
  if (auto s = layout.validate(); !s) return fail(s.error());
  if (!layout.contains(Panel::Canvas) || hidden.size() > kMaxHidden)
    return fail("The panel layout must contain its document view and bounded hidden panels");
  for (const auto& f : layout.floating)
    if (std::ranges::find(f.panels, Panel::Canvas) != f.panels.end()) return fail("The document view cannot float");
  if (layout.root)
    if (auto bad = canvas_rule(*layout.root)) return fail(*bad);
  for (std::size_t i = 0; i < hidden.size(); ++i) {
    const auto& [p, loc] = hidden[i];
    // Only the entries before this one are compared, so of two equal panels the second is
    // reported.
    const bool earlier = std::any_of(hidden.begin(), hidden.begin() + i, [&](const auto& h) { return h.first == p; });
    if (p == Panel::Canvas || layout.contains(p) || earlier)
      return fail("A hidden panel has an invalid or duplicate identity");
    if (over_canvas(loc)) return fail("A hidden panel cannot restore over the document view");
    Layout copy = layout;
    // The restore is tried on a copy, so checking changes nothing. A missing destination is no
    // error, because the panel it was anchored to may have been closed since; set_visible then
    // finds another place.
    if (auto s = copy.restore(p, loc); !s && s.error() != DockError::missing_destination()) return fail(s.error());
  }
  return {};
}

Status Workspace::validate_mix() const {
  if (auto s = validate(); !s) return s;
  // Only the visible layout counts: both panels may still be in the hidden list.
  if (layout.contains(Panel::Clips) || layout.contains(Panel::Midi))
    return fail("Clips and MIDI panels belong to the Edit window");
  return {};
}

// All edits go to a copy that replaces the workspace only after the final validate, so a failed
// action leaves everything as it was. The check at the start also means an invalid workspace
// refuses every action.
Status Workspace::apply(const Action& action) {
  if (auto s = validate(); !s) return s;
  Workspace copy = *this;
  if (const auto* close = std::get_if<Action::Close>(&action.value)) {
    // The place must be read before the layout drops the panel below; afterwards there is nothing
    // to remember.
    auto loc = copy.layout.location(close->panel);
    if (!loc) return fail(loc.error());
    forget(copy.hidden, close->panel);
    copy.hidden.emplace_back(close->panel, std::move(*loc));
  } else if (const auto* open = std::get_if<Action::Open>(&action.value)) {
    // A panel may not be both hidden and in the layout, so its entry goes before the final
    // validate. The remembered place is discarded, not used; set_visible is the way that returns
    // to it.
    forget(copy.hidden, open->panel);
  } else if (const auto* open_at = std::get_if<Action::OpenAt>(&action.value)) {
    forget(copy.hidden, open_at->panel);
  }
  if (auto s = copy.layout.apply_with_permissions(action, permissions); !s) return fail(s.error());
  if (auto s = copy.validate(); !s) return s;
  *this = std::move(copy);
  return {};
}

// Hiding is a plain Close. Showing tries the remembered place first and falls back to a split
// beside Canvas, working on a copy throughout as apply does.
Status Workspace::set_visible(Panel panel, bool shown) {
  if (layout.contains(panel) == shown) return {};
  if (!shown) return apply(Action::Close{panel});
  if (auto s = validate(); !s) return s;
  Workspace copy = *this;
  std::optional<Location> loc;
  for (const auto& [p, l] : copy.hidden)
    if (p == panel) {
      // Copied, because forget erases the entry next.
      loc = l;
      break;
    }
  forget(copy.hidden, panel);
  bool restored = false;
  if (loc) {
    if (loc->floating && loc->anchor) {
      const bool anchor_floats = std::ranges::any_of(copy.layout.floating, [&](const auto& f) {
        return std::ranges::find(f.panels, *loc->anchor) != f.panels.end();
      });
      // A floating place is tied to its neighbour only while that neighbour floats too. If it was
      // docked or closed since, the anchor is dropped and the panel no longer depends on it.
      if (!anchor_floats) {
        loc->anchor.reset();
        loc->placement = Placement<Panel>::tab();
      }
    } else if (loc->floating) {
      loc->placement = Placement<Panel>::tab();
    }
    // A second copy, so a restore that fails part way leaves no trace in the layout the fallback
    // starts from.
    Layout attempt = copy.layout;
    if (attempt.restore(panel, *loc)) {
      copy.layout = std::move(attempt);
      restored = true;
    }
  }
  if (!restored) {
    // A panel without a default zone goes to the right of Canvas. Unlike the restore above, this
    // path is subject to the permissions.
    const Zone zone = default_zone(panel).value_or(Zone::Right);
    Action open = Action::OpenAt{panel, Panel::Canvas, Placement<Panel>::split(zone)};
    if (auto s = copy.layout.apply_with_permissions(open, permissions); !s) return fail(s.error());
    // Beside the document view the panel takes the size it had on that side (its
    // neighbours have gone since), else its first size: not half the window.
    if (const auto size = size_on(loc, zone).or_else([&] { return size_on(first_location(panel), zone); });
        size && copy.layout.root)
      model::restore_parent_size(*copy.layout.root, panel, *size);
  }
  if (auto s = copy.validate(); !s) return s;
  *this = std::move(copy);
  return {};
}

// Defaults go in first, so a field the reader does not fill keeps the first layout or an empty
// hidden list. Only the form is checked here; the rules across panels are in validate.
json::Status read(const json::Node& v, Workspace& out) {
  out = Workspace{};
  out.layout = Workspace::make_default().layout;
  json::RecordReader r(v, "Workspace", 2);
  r.with("layout", false, [&](const json::Node& x) { return model::read(x, out.layout); });
  r.with("hidden", false, [&](const json::Node& x) { return read_hidden(x, out.hidden); });
  return r.status();
}

// The form must match read: hidden is an array of two-element arrays, panel first, and read_hidden
// refuses any other length.
void write(json::Writer& w, const Workspace& ws) {
  w.begin_object();
  w.key("layout");
  model::write(w, ws.layout);
  w.key("hidden");
  w.begin_array();
  for (const auto& [p, loc] : ws.hidden) {
    w.begin_array();
    write(w, p);
    model::write(w, loc);
    w.end_array();
  }
  w.end_array();
  w.end_object();
}

}  // namespace zadoziv::docking
