// The resize handle.

#include "surface/resize_handle.hpp"

#include <algorithm>
#include <cmath>

namespace zadoziv::layout::resize {

namespace {
// Turns pointer drags, arrow keys and accessibility actions into one signed movement for the
// frame. The handle checks its geometry, registers the interaction, gathers input, publishes an
// accessibility node and then paints. Nothing is stored here between frames; focus and drag state
// come from the context and the response.
bool finite_rect(const gui::Rect& r) {
  return std::isfinite(r.min.x) && std::isfinite(r.min.y) && std::isfinite(r.max.x) && std::isfinite(r.max.y);
}
}  // namespace

bool take_arrow(gui::Context& ctx, gui::Key key) {
  // Drains the presses rather than stopping at the first, so three presses in a frame still give
  // one step.
  bool any = false;
  while (ctx.consume_key({}, key)) any = true;
  return any;
}

std::pair<gui::Response, float> ResizeHandle::show(gui::Ui& ui) const {
  gui::Context& ctx = ui.ctx();
  const bool horizontal = axis == SplitAxis::Horizontal;
  gui::Rect hit = rect;
  // Widens along the movement axis only: x from 100 to 104 with a grab of 3 is hit from 97 to 107,
  // while the painted strip keeps its width.
  if (horizontal) hit.min.x -= grab, hit.max.x += grab;
  else hit.min.y -= grab, hit.max.y += grab;
  // The clamp for SetValue needs ordered, finite bounds, so a bad range turns the interaction off.
  const bool range_ok = !range || (std::isfinite(value) && std::isfinite(range->first) &&
                                   std::isfinite(range->second) && range->first <= range->second);
  const bool interactive = finite_rect(rect) && rect.width() > 0 && rect.height() > 0 && std::isfinite(grab) &&
                           grab >= 0 && grab <= 4096 && finite_rect(hit) && std::isfinite(step) && step > 0 && range_ok;

  gui::Response resp = interactive ? ui.interact(hit.intersect(ui.clip_rect()), id, gui::Sense::dragging())
                                   : ui.interact({}, id, gui::Sense::hover());
  float movement = 0;
  if (interactive && ui.enabled()) {
    if (resp.drag_started) ctx.request_focus(id);
    if (resp.dragged) movement = horizontal ? resp.drag_delta.x : resp.drag_delta.y;
    if (resp.has_focus) {
      ctx.claim_arrow_keys(id, horizontal ? gui::Context::Arrows::Horizontal : gui::Context::Arrows::Vertical);
      if (take_arrow(ctx, horizontal ? gui::Key::ArrowLeft : gui::Key::ArrowUp)) movement -= step;
      if (take_arrow(ctx, horizontal ? gui::Key::ArrowRight : gui::Key::ArrowDown)) movement += step;
    }
    if (auto a = ctx.take_access_action(id)) {
      switch (a->kind) {
        case gui::AccessAction::Kind::Increment: movement += step; break;
        case gui::AccessAction::Kind::Decrement: movement -= step; break;
        // Replaces any movement gathered above: with value 120 and range 50 to 100, a request for
        // 300 clamps to 100 and gives -20.
        case gui::AccessAction::Kind::SetValue:
          if (range && std::isfinite(a->value))
            movement = static_cast<float>(
                std::clamp(a->value, static_cast<double>(range->first), static_cast<double>(range->second)) - value);
          break;
        case gui::AccessAction::Kind::Click: break;
      }
    }
    if (!std::isfinite(movement)) movement = 0;
    if (movement != 0) resp.mark_changed();
  }

  // The bar between side-by-side children stands upright, so its orientation is the opposite of
  // the axis.
  gui::AccessNode node{id, std::string(label), horizontal ? gui::Orientation::Vertical : gui::Orientation::Horizontal};
  if (ui.enabled() && range) {
    node.value = value;
    node.min = range->first;
    node.max = range->second;
    node.step = step;
  }
  ctx.access_node(std::move(node));

  if (ui.enabled()) {
    std::optional<gui::Color32> fill;
    // Dragging outranks focus, and focus outranks hover.
    if (resp.dragged) fill = drag_color;
    else if (resp.has_focus) fill = focus_color;
    else if (resp.hovered) fill = hover_color;
    if (fill) ui.painter().rect_filled(rect, {}, *fill);
  }
  if (resp.hovered || resp.dragged)
    ctx.set_cursor(horizontal ? gui::CursorIcon::ResizeHorizontal : gui::CursorIcon::ResizeVertical);
  return {resp, movement};
}

}  // namespace zadoziv::layout::resize
