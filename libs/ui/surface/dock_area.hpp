#pragma once
// The dock area widget: draws a dock layout into a GUI area once per frame and returns
// what the user asked for as dock actions, in order, without changing the layout. It
// checks the layout and the style first, draws the docked tree and then each floating
// window in an area of its own, ends floating-window moves and tab drags (Escape, a
// loss of window focus or a release inside a blocking rectangle cancel them), paints
// the drop preview on a layer of its own, and tries the Move or Float of a finished
// drop on a copy of the layout before returning it.

#include <algorithm>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "surface/renderer.hpp"

namespace zadoziv::docking::surface {

template <class P>
struct DockOutput {
  // The renderer's actions in order, then the MoveFloating that puts back a window
  // whose move ended by Escape or a loss of focus, then the action of a finished drop.
  std::vector<model::Action<P>> actions;
  std::optional<std::pair<P, gui::Vec2>> released;  // a floating window let go this frame: panel, pointer
  std::optional<P> focused;                         // clicked last, raised by `focus`, or just moved by a drop
  std::optional<P> moving;                          // the panel whose floating window is being moved
  std::optional<model::DockError> error;            // the layout or the style cannot be drawn
};

namespace detail {
gui::Rect round_to_32nd(gui::Rect r);
gui::Color32 tint(gui::Color32 c, float f);  // each component scaled, rounded, within 0..255
bool blocked(std::span<const gui::Rect> blocking, gui::Vec2 p);
// Paints the drop preview (the rectangle less a point on each side, filled at 15 % and
// outlined) and the insertion marker.
void paint_preview(gui::Context& ctx, gui::Id area, gui::Rect preview, const std::optional<gui::Rect>& marker,
                   gui::Color32 accent);
// Outlines where a new floating window would go.
void paint_outline(gui::Context& ctx, gui::Id area, gui::Rect r, gui::Color32 accent);
}  // namespace detail

template <model::PanelId P>
struct DockArea {
  gui::Id id;                       // every widget id and memory key of the area derives from it
  std::vector<gui::Rect> blocking;  // no drop is resolved or previewed over these; a release there cancels
  std::optional<P> focus;           // raise the floating window that holds this panel

  DockOutput<P> show_with_limits(gui::Ui& ui, const model::Layout<P>& layout, const DockStyle& style,
                                 const TitleFn<P>& title, const PermissionFn<P>& permissions, const LimitsFn<P>& limits,
                                 DockContent<P>& content) const;

 private:
  const model::Floating<P>* window_of(const model::Layout<P>& layout, const P& p) const {
    for (const auto& f : layout.floating)
      if (std::find(f.panels.begin(), f.panels.end(), p) != f.panels.end()) return &f;
    return nullptr;
  }
};

template <model::PanelId P>
DockOutput<P> DockArea<P>::show_with_limits(gui::Ui& ui, const model::Layout<P>& layout, const DockStyle& style,
                                            const TitleFn<P>& title, const PermissionFn<P>& permissions,
                                            const LimitsFn<P>& limits, DockContent<P>& content) const {
  using A = model::Action<P>;
  gui::Context& ctx = ui.ctx();
  DockOutput<P> out;
  const gui::Rect area = detail::round_to_32nd(ui.available_rect());
  if (auto valid = layout.validate(); !valid) {
    cancel_drag(ctx, id);
    out.error = valid.error();
    return out;
  }
  if (!style.usable() || !usable(area)) {
    cancel_drag(ctx, id);
    out.error = model::DockError::invalid_geometry();
    return out;
  }

  Renderer<P> r(id, style, title, permissions, limits, content, layout);
  ui.allocate_space(area.size());
  std::vector<bool> path;
  if (layout.root) r.node(ui, *layout.root, area, path);

  // Floating windows, back to front as the GUI stacks them (new ones in front).
  // Floating windows stay in the room the main window keeps for windows (clear of its
  // edges and of its menu bar); their contents may grow to the whole window.
  const gui::Rect screen = ctx.screen_rect(), room = ctx.window_room();
  auto window_id = [&](const model::Floating<P>& f) { return panel_widget_id(id, "floating", f.panels.front()); };
  if (focus)
    if (const auto* f = window_of(layout, *focus)) {
      ctx.move_to_top(window_id(*f));
      r.focused = *focus;
    }
  std::vector<std::pair<std::size_t, std::size_t>> order;  // (display order, index)
  order.reserve(layout.floating.size());
  for (std::size_t i = 0; i < layout.floating.size(); ++i)
    order.emplace_back(ctx.area_order(window_id(layout.floating[i])).value_or(SIZE_MAX), i);
  std::stable_sort(order.begin(), order.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  for (const auto& [rank, i] : order) {
    const auto& f = layout.floating[i];
    const gui::Id wid = window_id(f);
    const SizeLimits lim = r.group_limits(f.panels);
    const gui::Vec2 size{std::min(std::max(f.rect[2], lim.min_width), lim.max_width),
                         std::min(std::max(f.rect[3], lim.min_height), lim.max_height)};
    const gui::Rect placed = clamp_float(gui::Rect::from_min_size({f.rect[0], f.rect[1]}, size), room);
    ctx.movable_area(wid);
    ctx.area(
        wid, placed.min, [&](gui::Ui& a) { r.floating(a, placed, f, wid, lim, screen); }, true, placed.size());
  }
  out.actions = std::move(r.actions);

  const auto pointer = ctx.pointer_pos();
  const bool known = pointer && finite_point(*pointer);

  // A floating window's move.
  if (const GroupDrag* g = ctx.data<GroupDrag>(group_drag_key(id))) {
    const P* panel = std::any_cast<P>(&g->panel);
    const model::Floating<P>* win = panel ? window_of(layout, *panel) : nullptr;
    const bool movable =
        win && std::all_of(win->panels.begin(), win->panels.end(), [&](const P& p) { return permissions(p).movable; });
    if (!movable) {
      ctx.remove_data<GroupDrag>(group_drag_key(id));
    } else if (ctx.key_pressed(gui::Key::Escape)) {
      out.actions.push_back(typename A::MoveFloating{*panel, g->rect});
      ctx.remove_data<GroupDrag>(group_drag_key(id));
    } else if (ctx.window_focused() && ctx.pointer_down(gui::PointerButton::Primary)) {
      if (known && !detail::blocked(blocking, *pointer)) out.moving = *panel;
    } else {
      if (!ctx.window_focused()) out.actions.push_back(typename A::MoveFloating{*panel, g->rect});
      else if (ctx.pointer_released(gui::PointerButton::Primary) && known && !detail::blocked(blocking, *pointer))
        out.released = std::pair{*panel, *pointer};
      ctx.remove_data<GroupDrag>(group_drag_key(id));
    }
  }

  // A tab drag.
  if (const Drag* d = ctx.data<Drag>(drag_key(id))) {
    const Drag drag = *d;
    const P* panel = std::any_cast<P>(&drag.panel);
    const bool escape = ctx.key_pressed(gui::Key::Escape);
    while (ctx.consume_key(ctx.modifiers(), gui::Key::Escape) || ctx.consume_key({}, gui::Key::Escape)) {
    }
    const bool held = ctx.pointer_down(gui::PointerButton::Primary);
    const bool released = ctx.pointer_released(gui::PointerButton::Primary);
    if (escape || !ctx.window_focused() || !panel || !layout.contains(*panel) || (!held && !released) ||
        (released && (!known || detail::blocked(blocking, *pointer)))) {
      cancel_drag(ctx, id);
    } else if (known && !detail::blocked(blocking, *pointer)) {
      const auto drop = targets::resolve_drop<P>(*panel, r.targets, *pointer);
      // A panel torn off its dock first floats within the dock's area, as large as it was
      // there at most: clear of what frames the area (a toolbar above, a status line below).
      const gui::Rect would =
          clamp_float(gui::Rect::from_min_size(*pointer - drag.grab, drag.source.size()), area.intersect(screen));
      const model::Permissions perm = permissions(*panel);
      if (held) {
        if (drop) detail::paint_preview(ctx, id, drop->preview, drop->marker, style.accent);
        else if (perm.movable && perm.floatable) detail::paint_outline(ctx, id, would, style.accent);
      }
      if (released) {
        if ((*pointer - drag.origin).length() >= 2) {
          std::optional<A> action;
          if (drop) action = typename A::Move{*panel, drop->anchor, drop->placement};
          else if (!contains_closed(drag.source, *pointer) || window_of(layout, *panel))
            action = typename A::Float{*panel, detail::to_model(would)};
          if (action) {
            model::Layout<P> copy = layout;
            if (copy.apply_with_permissions(*action, permissions)) {
              out.actions.push_back(std::move(*action));
              r.focused = *panel;
            }
          }
        }
        cancel_drag(ctx, id);
      }
    }
  }
  out.focused = std::move(r.focused);
  return out;
}

}  // namespace zadoziv::docking::surface
