/*
 * Drawing runs from the root down: node hands each rectangle to split, stack or group, and these
 * reach contents and tab for the single panels. Limits flow the other way, from the panels up
 * through group_limits and node_limits, before a split settles its sizes. Handles and the resize
 * corner are made after the bodies they border or cover, in child areas, to get the pointer first.
 * What a click or drag changes goes into actions while the frame goes on drawing the old layout,
 * and tab and group leave the Drag and GroupDrag records that the dock area reads afterwards.
 */
#pragma once
// The renderer of a dock area for one frame: it walks the docked tree (splits with
// their handles, tab groups, stacks with collapsible headers), draws floating windows
// with their grip and resize corner, and records what the user asked for as dock
// actions, the drop targets of the frame, the draggable widgets it made and the panel
// the user clicked last. It never changes the layout; the dock area (dock_area.hpp)
// reads its records after drawing.
//
// Widget ids derive from the dock area's id with a fixed text and a value: "split" and
// the split's path (false: first child, true: second), "stack-resize", "collapse",
// "tab", "body", "move-group" (a group's first panel), "header" and "overflow" (a
// group's active panel), "floating" (a window's first panel; its corner adds
// "resize").

#include <algorithm>
#include <cmath>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "docking/model.hpp"
#include "gui/context.hpp"
#include "surface/dock_style.hpp"
#include "surface/resize_handle.hpp"
#include "surface/split_geometry.hpp"
#include "surface/tabs.hpp"
#include "surface/targets.hpp"
#include "surface/usable.hpp"

namespace zadoziv::docking::surface {

// A text to show, with its own colour or the caller's.
struct LabelText {
  std::string text;
  std::optional<gui::Color32> color;
};

// What the application draws into a dock area. Only `body` must be given.
template <class P>
class DockContent {
 public:
  virtual ~DockContent() = default;
  // The panel's content, into a child Ui covering its body.
  virtual void body(gui::Ui& ui, const P& panel) = 0;
  // The text shown for a panel (tab title, menu entry); by default its title.
  virtual LabelText label(gui::Ui&, const P&, std::string title, const DockStyle&, gui::Color32) {
    return {std::move(title), std::nullopt};
  }
  // The text shown for a dock action's label; by default the label.
  virtual LabelText action_label(gui::Ui&, std::string_view text, const DockStyle&, gui::Color32) {
    return {std::string(text), std::nullopt};
  }
  // Entries of the application's own at the top of a tab's context menu.
  virtual void panel_menu(gui::Ui&, const P&) {}
  // Width kept at the right end of a group's tab bar for group_header.
  virtual float group_header_width(std::span<const P>, const P&, bool /*floating*/) { return 0; }
  virtual void group_header(gui::Ui&, std::span<const P>, const P&, bool /*floating*/) {}
};

// The content made of one body function; everything else as the defaults.
template <class P>
class BodyContent : public DockContent<P> {
 public:
  explicit BodyContent(std::function<void(gui::Ui&, const P&)> fn) : fn_(std::move(fn)) {}
  void body(gui::Ui& ui, const P& panel) override {
    if (fn_) fn_(ui, panel);
  }

 private:
  std::function<void(gui::Ui&, const P&)> fn_;
};

template <class P>
using TitleFn = std::function<std::string(const P&)>;
template <class P>
using PermissionFn = std::function<model::Permissions(const P&)>;
template <class P>
using LimitsFn = std::function<SizeLimits(const P&)>;

// The id of a dock widget made for a panel ("tab", "body", ...).
template <class P>
gui::Id panel_widget_id(gui::Id area, std::string_view text, const P& panel) {
  // P needs a std::hash. The id rests on the panel and not on its place, so a widget keeps its id
  // when its panel moves to another group.
  return area.with(text, static_cast<std::uint64_t>(std::hash<P>{}(panel)));
}
// The id of a split's handle ("split" and its path).
gui::Id path_widget_id(gui::Id area, std::string_view text, const std::vector<bool>& path);

// Shared helpers of the renderer and the dock area.
namespace detail {
inline constexpr float kGrab = 3;     // handles' hit margin
inline constexpr float kStep = 8;     // handles' and the resize corner's key step
inline constexpr float kCorner = 12;  // the resize corner and the grip
inline constexpr float kToggle = 18;  // a stack header's open/close button
inline constexpr float kMenuHeight = 360;
inline constexpr float kMinTab = 40, kOverflow = 22, kTabPadding = 24;

// A panel's limits as the callback gives them, made usable: minimums default to 0,
// maximums to 1 000 000, both within 0..1 000 000.
SizeLimits sanitise(SizeLimits l);
SizeLimits cap(SizeLimits l);
model::Rect to_model(const gui::Rect& r);  // x, y, width, height
// Draws a handle in a child area over its hit rectangle, so that it catches the
// pointer above the panels' bodies and tabs it borders.
std::pair<gui::Response, float> show_on_top(gui::Ui& ui, const layout::resize::ResizeHandle& h);
}  // namespace detail

// A panel with these, alone in its group, is drawn by group as a bare body, and group_limits
// leaves out the bar's height.
inline constexpr model::Permissions kNoPermissions{false, false, false, false};

template <model::PanelId P>
class Renderer {
 public:
  // The style, the callbacks, the content and the layout are kept by reference and must outlive
  // the renderer, which the dock area makes anew for each frame.
  Renderer(gui::Id id, const DockStyle& style, const TitleFn<P>& title, const PermissionFn<P>& permissions,
           const LimitsFn<P>& limits, DockContent<P>& content, const model::Layout<P>& layout)
      : id(id),
        style(style),
        title(title),
        permissions(permissions),
        limits(limits),
        content(content),
        layout(layout) {}

  gui::Id id;
  const DockStyle& style;
  const TitleFn<P>& title;
  const PermissionFn<P>& permissions;
  const LimitsFn<P>& limits;
  DockContent<P>& content;
  const model::Layout<P>& layout;

  std::vector<model::Action<P>> actions;        // in the order the input produced them
  std::vector<targets::DropTarget<P>> targets;  // in drawing order
  std::vector<gui::Id> interactions;            // draggable widgets of this frame
  std::optional<P> focused;                     // the panel clicked last

  void register_interaction(gui::Context& ctx, gui::Id widget);
  void contents(gui::Ui& ui, const P& panel, gui::Rect rect);
  SizeLimits node_limits(const model::Node<P>& node) const;
  SizeLimits group_limits(std::span<const P> panels) const;
  gui::Response menu_label(gui::Ui& ui, const P& panel);
  void node(gui::Ui& ui, const model::Node<P>& node, gui::Rect rect, std::vector<bool>& path);
  void group(gui::Ui& ui, std::span<const P> panels, std::uint64_t active, gui::Rect rect, bool floating);
  void tab(gui::Ui& ui, const P& panel, gui::Rect t, bool active, gui::Rect outer);
  void floating(gui::Ui& ui, gui::Rect w, const model::Floating<P>& window, gui::Id window_id, const SizeLimits& limits,
                gui::Rect content_rect);

 private:
  void split(gui::Ui& ui, const typename model::Node<P>::Split& s, gui::Rect r, std::vector<bool>& path);
  void stack(gui::Ui& ui, const typename model::Node<P>::Stack& s, gui::Rect r);
  // Each read of the limits callback goes through sanitise, so the sums and comparisons of limits
  // never meet NaN or infinity.
  SizeLimits panel_limits(const P& p) const { return detail::sanitise(limits(p)); }
  std::unordered_set<std::uint64_t> index_;
  // Lives in the GUI's memory and is looked up at the first registration. Unlike interactions it
  // carries over between frames, which lets cancel_drag recognise a widget whose drag began
  // earlier.
  OwnedInteractions* owned_ = nullptr;
};

// ---------------------------------------------------------------------------

template <model::PanelId P>
void Renderer<P>::register_interaction(gui::Context& ctx, gui::Id widget) {
  // The widget goes into two lists: interactions for this renderer, and the area's lasting list,
  // which cancel_drag compares with the GUI's dragged widget. A draggable widget that is not
  // registered here would keep its drag through cancel_drag.
  if (interactions.size() < kMaxInteractions && index_.insert(widget.value()).second) interactions.push_back(widget);
  if (!owned_) owned_ = &ctx.data_or<OwnedInteractions>(owned_key(id), {});
  owned_->add(widget);
}

template <model::PanelId P>
void Renderer<P>::contents(gui::Ui& ui, const P& panel, gui::Rect rect) {
  if (!usable(rect)) return;
  ui.painter().rect_filled(rect, {}, style.panel_fill);
  ui.child(panel_widget_id(id, "body", panel), rect, [&](gui::Ui& child) { content.body(child, panel); });
  const gui::Context& ctx = ui.ctx();
  // The intersection with the clip rectangle below keeps a press on a hidden part of the body from
  // focusing it.
  const auto p = ctx.pointer_pos();
  // A press focuses the panel where it is in front (not through a floating window over it).
  if (p && ctx.pointer_pressed(gui::PointerButton::Primary) && contains_closed(rect.intersect(ui.clip_rect()), *p) &&
      ui.in_front_at(*p))
    focused = panel;
}

template <model::PanelId P>
SizeLimits Renderer<P>::group_limits(std::span<const P> panels) const {
  if (panels.empty()) return detail::cap({0, style.tab_height, kMaxExtent, kMaxExtent});
  SizeLimits c{style.stack_height, style.stack_height, kMaxExtent, kMaxExtent};
  // Only one panel shows at a time, so the group needs the largest minimum and may take only the
  // smallest maximum.
  for (const P& p : panels) {
    const SizeLimits l = panel_limits(p);
    c.min_width = std::max(c.min_width, l.min_width);
    c.min_height = std::max(c.min_height, l.min_height);
    c.max_width = std::min(c.max_width, l.max_width);
    c.max_height = std::min(c.max_height, l.max_height);
  }
  // The minimum wins over a smaller maximum: panels with a minimum of 300 and a maximum of 200
  // give 300 for both.
  c.max_width = std::max(c.max_width, c.min_width);
  c.max_height = std::max(c.max_height, c.min_height);
  // The same test as in group, which draws no bar in this case; change both together, or the body
  // loses or gains the bar's height.
  if (!(panels.size() == 1 && permissions(panels.front()) == kNoPermissions)) {
    c.min_height += style.tab_height;
    c.max_height += style.tab_height;
  }
  // An open maximum can be kMaxExtent plus the bar here, so it is cut back.
  return detail::cap(c);
}

template <model::PanelId P>
SizeLimits Renderer<P>::node_limits(const model::Node<P>& node) const {
  if (const auto* t = node.as_tabs()) return group_limits(t->panels);
  if (const auto* st = node.as_stack()) {
    if (st->entries.empty()) return {0, 0, kMaxExtent, kMaxExtent};
    SizeLimits c{style.stack_height, 0, kMaxExtent, kMaxExtent};
    for (const auto& e : st->entries) {
      const SizeLimits l = panel_limits(e.panel);
      c.min_width = std::max(c.min_width, l.min_width);
      c.max_width = std::min(c.max_width, l.max_width);
      // A closed entry counts its header only. With a tab height of 26 and a stack height of 40,
      // an open entry with a minimum of 100 and a closed one need 26 + 100 + 26 = 152. The panels'
      // maximum heights are not taken in, so the stack's own stays at kMaxExtent.
      c.min_height += style.tab_height + (e.open ? std::max(l.min_height, style.stack_height) : 0.0f);
    }
    c.max_width = std::max(c.max_width, c.min_width);
    return detail::cap(c);
  }
  const auto& s = *node.as_split();
  const SizeLimits a = node_limits(*s.first), b = node_limits(*s.second);
  const float t = style.handle_width;
  SizeLimits c;
  // Along the axis both children and the handle add up; across it they share one extent, so the
  // larger minimum and the smaller maximum hold. Minimum widths of 100 and 150 with a handle of 4
  // give 254.
  if (s.axis == model::SplitAxis::Horizontal) {
    c = {a.min_width + b.min_width + t, std::max(a.min_height, b.min_height), a.max_width + b.max_width + t,
         std::min(a.max_height, b.max_height)};
  } else {
    c = {std::max(a.min_width, b.min_width), a.min_height + b.min_height + t, std::min(a.max_width, b.max_width),
         a.max_height + b.max_height + t};
  }
  c.max_width = std::max(c.max_width, c.min_width);
  c.max_height = std::max(c.max_height, c.min_height);
  return detail::cap(c);
}

template <model::PanelId P>
gui::Response Renderer<P>::menu_label(gui::Ui& ui, const P& panel) {
  std::string t = title(panel);
  const LabelText shown = content.label(ui, panel, t, style, style.text_color);
  const gui::Response r = ui.menu_item(shown.text);
  // The title stays the accessible name even where content shows another text.
  ui.ctx().access_node({r.id, std::move(t)});
  return r;
}

template <model::PanelId P>
void Renderer<P>::node(gui::Ui& ui, const model::Node<P>& n, gui::Rect r, std::vector<bool>& path) {
  // Skips the whole subtree: nothing below draws, takes input or becomes a drop target.
  if (!usable(r)) return;
  if (const auto* t = n.as_tabs()) group(ui, t->panels, t->active, r, false);
  else if (const auto* s = n.as_split()) split(ui, *s, r, path);
  else stack(ui, *n.as_stack(), r);
}

template <model::PanelId P>
void Renderer<P>::split(gui::Ui& ui, const typename model::Node<P>::Split& s, gui::Rect r, std::vector<bool>& path) {
  using namespace layout::geometry;
  // Divided twice: first by the stored size, to learn what it means in this rectangle, then with
  // that size brought within the children's limits.
  const auto l0 = split_rect(r, s.axis, s.size, style.handle_width, 0);
  if (!l0) return;
  const bool horizontal = s.axis == SplitAxis::Horizontal;
  const SizeLimits a = node_limits(*s.first), b = node_limits(*s.second);
  const auto [low, high] = horizontal
                               ? resize_range(l0->available, a.min_width, a.max_width, b.min_width, b.max_width)
                               : resize_range(l0->available, a.min_height, a.max_height, b.min_height, b.max_height);
  // Defined even when low is above high, where high wins; std::clamp asks for low <= high.
  auto within = [&](float v) { return std::min(std::max(v, low), high); };
  const auto l = split_rect(r, s.axis, SplitSize::fixed_first(within(l0->first_size)), style.handle_width, 0);
  if (!l) return;
  // path belongs to the whole walk: it takes one choice for each child and is back at this split's
  // own path when the handle's id and the action are made.
  path.push_back(false);
  node(ui, *s.first, l->first, path);
  path.back() = true;
  node(ui, *s.second, l->second, path);
  path.pop_back();

  layout::resize::ResizeHandle h;
  h.value = l->first_size;
  h.range = std::pair{low, high};
  h.id = path_widget_id(id, "split", path);
  h.label = style.resize_label;
  h.rect = l->handle;
  h.hover_color = h.drag_color = h.focus_color = style.accent;
  h.grab = detail::kGrab;
  h.step = detail::kStep;
  h.axis = s.axis;
  register_interaction(ui.ctx(), h.id);
  const auto [resp, d] = detail::show_on_top(ui, h);
  if (d != 0) {
    // The move is cut so that the first child stays within low and high, and an action follows
    // only if resized yields a size. The children were already drawn at the old one.
    const float n = within(l->first_size + d);
    if (const auto size = l->resized(s.size, n - l->first_size, 0))
      actions.push_back(typename model::Action<P>::ResizeSplit{path, *size});
  }
}

template <model::PanelId P>
void Renderer<P>::stack(gui::Ui& ui, const typename model::Node<P>::Stack& st, gui::Rect r) {
  const auto& entries = st.entries;
  const std::size_t n = entries.size();
  if (n == 0) return;
  gui::Context& ctx = ui.ctx();
  const float height = r.height();
  // Headers keep the tab height while they fit; in a lower stack they share the height evenly.
  const float h = std::min(style.tab_height, height / static_cast<float>(std::max<std::size_t>(n, 1)));
  const float headers = std::min(static_cast<float>(n) * style.tab_height, height);
  // What the headers leave is shared among the open entries by weight. In 300 points, three
  // headers of 26 leave 222; with two entries open at weights 40 and 80 (sum 120) the bodies get
  // 74 and 148, and the closed entry none.
  const float free = std::max(height - headers, 0.0f);
  // At least 1, so sum is above 0 as soon as one entry is open.
  auto weight = [&](const model::StackEntry<P>& e) { return std::max(e.height.value_or(style.stack_height), 1.0f); };
  double sum = 0;
  for (const auto& e : entries)
    if (e.open) sum += weight(e);

  struct Boundary {
    std::size_t entry;
    gui::Rect band;
  };
  std::vector<Boundary> bounds;
  float y = r.min.y;
  for (std::size_t i = 0; i < n; ++i) {
    const auto& e = entries[i];
    const float body = e.open && sum > 0 ? static_cast<float>(free * weight(e) / sum) : 0.0f;
    const float bottom = std::min(y + h + body, r.max.y);
    const gui::Rect header{{r.min.x, y}, {r.max.x, std::min(y + h, bottom)}};
    const gui::Rect entry{{r.min.x, y}, {r.max.x, bottom}};

    // The open/close button goes first so that it, not the header under it, gets the pointer.
    const gui::Rect button{{std::max(header.max.x - detail::kToggle, header.min.x), header.min.y}, header.max};
    const gui::Id bid = panel_widget_id(id, "collapse", e.panel);
    const gui::Response toggle = ui.interact(usable(button) ? button.intersect(ui.clip_rect()) : gui::Rect{}, bid,
                                             usable(button) ? gui::Sense::clicking() : gui::Sense::hover());
    // The header is a tab whose outer rectangle is the whole entry, so a drag takes the entry's
    // size.
    tab(ui, e.panel, header, e.open, entry);
    ctx.access_node({bid, title(e.panel)});
    if (usable(button))
      ui.painter().with_clip_rect(button).text(button.center(), {gui::Align::Center, gui::Align::Center},
                                               e.open ? "\xE2\x88\x92" : "+", style.font, style.text_color);
    if (toggle.clicked) actions.push_back(typename model::Action<P>::SetStackOpen{e.panel, !e.open});

    if (e.open) contents(ui, e.panel, {{r.min.x, header.max.y}, {r.max.x, bottom}});
    targets.push_back({{{e.panel, header}}, entry, header, true, permissions(e.panel).accepts_tabs, e.panel});
    // Handles are only noted here and drawn after the last entry, so that no later header or body
    // lies over them. The band reaches 1 point to each side of the entry's bottom, cut at the
    // stack's edges.
    if (free > 0 && e.open)
      bounds.push_back({i, {{r.min.x, std::max(bottom - 1, r.min.y)}, {r.max.x, std::min(bottom + 1, r.max.y)}}});
    y = bottom;
  }

  for (const Boundary& b : bounds) {
    // The partner is the next open entry below; closed ones between are skipped, and the last open
    // entry gets no handle.
    std::size_t j = b.entry + 1;
    while (j < n && !entries[j].open) ++j;
    if (j >= n) continue;
    const auto& ei = entries[b.entry];
    const auto& ej = entries[j];
    // Points per unit of weight. sum is above 0, as bounds holds open entries only.
    const double q = free / sum;
    const float wi = weight(ei), wj = weight(ej);
    const float pair_weight = wi + wj;
    const SizeLimits li = panel_limits(ei.panel), lj = panel_limits(ej.panel);
    const float min_i = std::max(li.min_height, style.stack_height), max_i = std::max(li.max_height, min_i);
    const float min_j = std::max(lj.min_height, style.stack_height), max_j = std::max(lj.max_height, min_j);
    const auto [low, high] =
        layout::geometry::resize_range(static_cast<float>(q * pair_weight), min_i, max_i, min_j, max_j);

    layout::resize::ResizeHandle hd;
    hd.value = static_cast<float>(q * wi);
    hd.range = std::pair{low, high};
    hd.id = panel_widget_id(id, "stack-resize", ei.panel);
    hd.label = style.resize_label;
    hd.rect = b.band;
    hd.hover_color = hd.drag_color = hd.focus_color = style.accent;
    hd.grab = detail::kGrab;
    hd.step = detail::kStep;
    hd.axis = model::SplitAxis::Vertical;
    register_interaction(ctx, hd.id);
    const auto [resp, d] = detail::show_on_top(ui, hd);
    if (d != 0 && q > 0) {
      const float v = std::min(std::max(hd.value + d, low), high);
      // Both new weights stay within 1 and kMaxExtent: for a pair of 120, w lies between 1 and
      // 119.
      const float lo = std::max(pair_weight - kMaxExtent, 1.0f), hi = std::min(pair_weight - 1, kMaxExtent);
      // The move in points is turned back into weight. With q = 222 / 120 = 1.85 and weights 40
      // and 80, 18.5 points down give 18.5 / 1.85 + 40 = 50 and leave 70. The pair's sum is
      // unchanged, so the other entries keep their heights.
      const float w = std::min(std::max(static_cast<float>((v - hd.value) / q + wi), lo), hi);
      actions.push_back(typename model::Action<P>::ResizeStack{ei.panel, w});
      actions.push_back(typename model::Action<P>::ResizeStack{ej.panel, pair_weight - w});
    }
  }
}

template <model::PanelId P>
void Renderer<P>::group(gui::Ui& ui, std::span<const P> panels, std::uint64_t active, gui::Rect r, bool floating) {
  using A = model::Action<P>;
  // An active index past the end, as in an empty group, draws nothing.
  if (active >= panels.size()) return;
  gui::Context& ctx = ui.ctx();
  const P& act = panels[active];
  const model::Permissions perm = permissions(act);
  // A lone panel without permissions gets no bar, and in a floating window no grip either. Its
  // target has no strip and takes no tabs.
  if (panels.size() == 1 && perm == kNoPermissions) {
    contents(ui, act, r);
    targets.push_back({{}, r, std::nullopt, !floating, false, act});
    return;
  }
  const gui::Painter painter = ui.painter();
  const gui::Rect bar{r.min, {r.max.x, r.min.y + std::min(style.tab_height, r.height())}};
  painter.rect_filled(bar, {}, style.bar_fill);
  float start = r.min.x;

  if (floating) {
    const gui::Rect grip{r.min, {std::min(r.min.x + detail::kCorner, r.max.x), bar.max.y}};
    const gui::Id gid = panel_widget_id(id, "move-group", panels.front());
    const gui::Response g = ui.interact(usable(grip) ? grip.intersect(ui.clip_rect()) : gui::Rect{}, gid,
                                        usable(grip) ? gui::Sense::dragging() : gui::Sense::hover());
    if (g.hovered) ctx.set_cursor(gui::CursorIcon::Grab);
    register_interaction(ctx, gid);
    ctx.access_node({gid, style.move_label});
    // One panel that may not move holds the whole window.
    const bool movable = std::all_of(panels.begin(), panels.end(), [&](const P& p) { return permissions(p).movable; });
    if (movable) {
      const gui::Id key = group_drag_key(id);
      // Keeps the rectangle from before the move, which the dock area sends back on Escape or a
      // loss of focus.
      if (g.drag_started) ctx.insert_data(key, GroupDrag{detail::to_model(r), std::any(panels.front())});
      // The record is what permits the move: once the dock area has removed it, further dragging
      // of the grip does nothing. The Escape and focus tests keep a last move out of the frame in
      // which the window is put back.
      if (g.dragged && ctx.data<GroupDrag>(key) && !ctx.key_pressed(gui::Key::Escape) && ctx.window_focused()) {
        const gui::Rect moved = clamp_float({r.min + g.drag_delta, r.max + g.drag_delta}, ctx.window_room());
        actions.push_back(typename A::MoveFloating{panels.front(), detail::to_model(moved)});
      }
    }
    const gui::Vec2 c = grip.center();
    painter.line_segment({c.x, c.y - 5}, {c.x, c.y + 5}, style.separator);
    start = grip.max.x;
  }

  float header = content.group_header_width(panels, act, floating);
  // The width comes from the application: NaN or infinity counts as 0, and it may not pass the
  // room right of the grip.
  header = std::isfinite(header) ? std::clamp(header, 0.0f, std::max(bar.max.x - start, 0.0f)) : 0.0f;
  if (header > 0)
    ui.child(panel_widget_id(id, "header", act), {{bar.max.x - header, bar.min.y}, bar.max},
             [&](gui::Ui& child) { content.group_header(child, panels, act, floating); });

  std::vector<float> widths(panels.size());
  for (std::size_t i = 0; i < panels.size(); ++i)
    widths[i] =
        ctx.text_width(content.label(ui, panels[i], title(panels[i]), style, style.text_color).text, style.font) +
        detail::kTabPadding;
  const tabs::TabFit fit =
      tabs::fit(widths, active, std::max(bar.max.x - start - header, 0.0f), detail::kMinTab, detail::kOverflow);

  targets::DropTarget<P> target;
  target.tab_rects.reserve(panels.size());
  float x = start;
  for (const auto& [i, w] : fit.shown) {
    const gui::Rect t{{x, bar.min.y}, {x + w, bar.max.y}};
    tab(ui, panels[i], t, i == active, r);
    target.tab_rects.emplace_back(panels[i], t);
    x += w;
  }
  if (!fit.overflowed.empty() && fit.overflow_width > 0) {
    const gui::Rect o{{x, bar.min.y}, {x + fit.overflow_width, bar.max.y}};
    const gui::Id oid = panel_widget_id(id, "overflow", act);
    const gui::Response ob = ui.interact(usable(o) ? o.intersect(ui.clip_rect()) : gui::Rect{}, oid,
                                         usable(o) ? gui::Sense::clicking() : gui::Sense::hover());
    ctx.access_node({oid, style.panels_label});
    painter.with_clip_rect(o).text(o.center(), {gui::Align::Center, gui::Align::Center}, "\xE2\x80\xA6", style.font,
                                   style.text_color);
    ui.popup_below(
        oid.with("menu"), ob,
        [&](gui::Ui& menu) {
          for (const std::size_t i : fit.overflowed) {
            if (!menu_label(menu, panels[i]).clicked) continue;
            actions.push_back(typename A::Activate{panels[i]});
            focused = panels[i];
            menu.close_menu();
          }
        },
        detail::kMenuHeight);
  }
  // Panels in the overflow menu get an empty rectangle, so that the target still names every panel
  // of the group; they come after the shown ones, whatever their place in the group.
  std::vector<bool> shown(panels.size(), false);
  for (const auto& [i, w] : fit.shown) shown[i] = true;
  for (std::size_t i = 0; i < panels.size(); ++i)
    if (!shown[i]) target.tab_rects.emplace_back(panels[i], targets::empty_rect());
  target.rect = r;
  // The strip starts right of the grip and runs on over the overflow mark and the header to the
  // group's edge.
  target.strip = gui::Rect{{start, r.min.y}, {r.max.x, bar.max.y}};
  target.docked = !floating;
  target.accepts_tabs = perm.accepts_tabs;
  target.active = act;
  targets.push_back(std::move(target));

  contents(ui, act, {{r.min.x, bar.max.y}, r.max});
  // Last, so that the body's fill does not cover the outline.
  painter.rect_stroke(r, {}, style.separator);
}

// Serves tab bars and stack headers alike: t is what is drawn and pressed, o the group or entry
// that a drag takes as its source.
template <model::PanelId P>
void Renderer<P>::tab(gui::Ui& ui, const P& panel, gui::Rect t, bool active, gui::Rect o) {
  using A = model::Action<P>;
  gui::Context& ctx = ui.ctx();
  const model::Permissions perm = permissions(panel);
  const std::string name = title(panel);
  const gui::Color32 color = active ? style.text_color : style.weak_text_color;
  const LabelText shown = content.label(ui, panel, name, style, color);

  tabs::Tab tb;
  tb.id = panel_widget_id(id, "tab", panel);
  tb.label = name;
  tb.focus_stroke = gui::Stroke{1, style.accent};
  tb.active = active;
  tb.sense = gui::Sense{true, perm.movable, true};
  const gui::Response resp = tb.show_at(ui, t, [&](gui::Ui& u, const gui::Response& rs) {
    const gui::Painter p = u.painter().with_clip_rect(t);
    p.rect_filled(t, {}, active || rs.hovered ? style.active_fill : style.bar_fill);
    if (!shown.text.empty())
      p.text(t.center(), {gui::Align::Center, gui::Align::Center}, shown.text, style.font, shown.color.value_or(color));
  });
  register_interaction(ctx, tb.id);

  if (resp.clicked) {
    actions.push_back(typename A::Activate{panel});
    focused = panel;
  }
  if (perm.movable && resp.drag_started) {
    const auto p = ctx.pointer_pos();
    if (p && finite_point(*p) && usable(o)) {
      // Where in the source the pointer took hold: (130, 12) in a source at (100, 0) gives (30,
      // 12). The dock area subtracts it from the pointer, so a panel torn off hangs from the
      // pointer at the same spot unless it is clamped.
      const gui::Vec2 grab{std::clamp(p->x - o.min.x, 0.0f, o.width()), std::clamp(p->y - o.min.y, 0.0f, o.height())};
      ctx.insert_data(drag_key(id), Drag{*p, o, grab, std::any(panel)});
    }
  }
  ui.context_menu(resp, [&](gui::Ui& menu) {
    content.panel_menu(menu, panel);
    if (perm.movable) {
      if (perm.floatable) {
        const LabelText l = content.action_label(menu, style.float_label, style, style.text_color);
        if (menu.menu_item(l.text).clicked) {
          const gui::Vec2 d{24, 24};
          // Set off by 24 points each way from where the panel was, and then kept in the room for
          // windows: a source at (100, 50) gives (124, 74).
          const gui::Rect placed = clamp_float({o.min + d, o.max + d}, ctx.window_room());
          actions.push_back(typename A::Float{panel, detail::to_model(placed)});
          menu.close_menu();
        }
      }
      const LabelText l = content.action_label(menu, style.move_label, style, style.text_color);
      menu.menu_button(
          l.text,
          [&](gui::Ui& list) {
            for (const P* other : layout.panels()) {
              // The other panel must accept tabs, as the moved one is placed as a tab with it.
              // Members of the panel's own group are not left out.
              if (*other == panel || !permissions(*other).accepts_tabs) continue;
              if (!menu_label(list, *other).clicked) continue;
              actions.push_back(typename A::Move{panel, *other, model::Placement<P>::tab()});
              list.close_menu();
            }
          },
          detail::kMenuHeight);
    }
    if (perm.closable) {
      const LabelText l = content.action_label(menu, style.close_label, style, style.text_color);
      if (menu.menu_item(l.text).clicked) {
        actions.push_back(typename A::Close{panel});
        menu.close_menu();
      }
    }
  });
}

template <model::PanelId P>
void Renderer<P>::floating(gui::Ui& ui, gui::Rect w, const model::Floating<P>& window, gui::Id window_id,
                           const SizeLimits& lim, gui::Rect content_rect) {
  gui::Context& ctx = ui.ctx();
  const gui::Vec2 z = w.size();
  const gui::Rect r = ui.allocate_space(z);
  group(ui, window.panels, window.active, r, true);

  const gui::Rect corner{{std::max(r.max.x - detail::kCorner, r.min.x), std::max(r.max.y - detail::kCorner, r.min.y)},
                         r.max};
  const gui::Id cid = window_id.with("resize");
  register_interaction(ctx, cid);
  gui::Response resp;
  gui::Vec2 m;
  // In a child area of its own, so that it catches the pointer above the body it covers.
  ui.child(cid.with("hit"), corner, [&](gui::Ui& c) {
    resp = c.interact(corner.intersect(c.clip_rect()), cid, gui::Sense::dragging());
    if (!c.enabled()) return;
    // Focus after a drag lets the arrow keys go on resizing, 8 points a step.
    if (resp.drag_started) ctx.request_focus(cid);
    if (resp.dragged) m = resp.drag_delta;
    if (resp.has_focus) {
      ctx.claim_arrow_keys(cid);
      using layout::resize::take_arrow;
      if (take_arrow(ctx, gui::Key::ArrowLeft)) m.x -= detail::kStep;
      if (take_arrow(ctx, gui::Key::ArrowRight)) m.x += detail::kStep;
      if (take_arrow(ctx, gui::Key::ArrowUp)) m.y -= detail::kStep;
      if (take_arrow(ctx, gui::Key::ArrowDown)) m.y += detail::kStep;
    }
  });
  if (resp.hovered) ctx.set_cursor(gui::CursorIcon::ResizeNwSe);
  ctx.access_node({cid, style.resize_window_label});
  if (ui.enabled() && (m.x != 0 || m.y != 0) && !window.panels.empty()) {
    // The floor holds even for panels without limits: 40 wide and, at a tab height of 26, 46 high.
    const float min_w = std::max(lim.min_width, 40.0f), min_h = std::max(lim.min_height, style.tab_height + 20);
    // Minimum first, then the maximum, then the room, so the room has the last word. A window 200
    // wide drawn in by 180 comes to 20 and is raised to 40.
    const float nw = std::min(std::min(std::max(z.x + m.x, min_w), lim.max_width), content_rect.width());
    const float nh = std::min(std::min(std::max(z.y + m.y, min_h), lim.max_height), content_rect.height());
    // The top left corner stays where it is; the first panel names the window.
    actions.push_back(typename model::Action<P>::MoveFloating{window.panels.front(), {r.min.x, r.min.y, nw, nh}});
  }
  if (resp.hovered || resp.dragged || resp.has_focus)
    ui.painter().line_segment({corner.min.x, corner.max.y}, {corner.max.x, corner.min.y}, gui::Stroke{2, style.accent});
}

}  // namespace zadoziv::docking::surface
