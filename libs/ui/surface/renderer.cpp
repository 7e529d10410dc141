// The non-generic parts of the renderer and the dock area.

#include <algorithm>
#include <cmath>

#include "surface/dock_area.hpp"

namespace zadoziv::docking::surface {

// The length is hashed along with the choices, since {false} and {false, false} both give the word
// 0. {true, false, true} gives 1 + 4 = 5, the first choice in the lowest bit; an empty path adds
// no word.
gui::Id path_widget_id(gui::Id area, std::string_view text, const std::vector<bool>& path) {
  // The path's length and its choices, 64 to a word.
  gui::Id id = area.with(text, path.size());
  std::uint64_t word = 0;
  for (std::size_t i = 0; i < path.size(); ++i) {
    if (path[i]) word |= std::uint64_t{1} << (i % 64);
    if (i % 64 == 63 || i + 1 == path.size()) {
      id = id.with_value(word);
      word = 0;
    }
  }
  return id;
}

namespace detail {

// Each value is tested for being finite first: an infinite maximum becomes kMaxExtent, an infinite
// minimum 0. A maximum below its minimum is left as it is; group_limits and node_limits raise it
// later.
SizeLimits sanitise(SizeLimits l) {
  auto minimum = [](float v) { return std::isfinite(v) ? std::clamp(v, 0.0f, kMaxExtent) : 0.0f; };
  auto maximum = [](float v) { return std::isfinite(v) ? std::clamp(v, 0.0f, kMaxExtent) : kMaxExtent; };
  return {minimum(l.min_width), minimum(l.min_height), maximum(l.max_width), maximum(l.max_height)};
}

SizeLimits cap(SizeLimits l) {
  return {std::min(l.min_width, kMaxExtent), std::min(l.min_height, kMaxExtent), std::min(l.max_width, kMaxExtent),
          std::min(l.max_height, kMaxExtent)};
}

model::Rect to_model(const gui::Rect& r) { return {r.min.x, r.min.y, r.width(), r.height()}; }

std::pair<gui::Response, float> show_on_top(gui::Ui& ui, const layout::resize::ResizeHandle& h) {
  gui::Rect hit = h.rect;
  if (h.axis == layout::geometry::SplitAxis::Horizontal) hit.min.x -= h.grab, hit.max.x += h.grab;
  else hit.min.y -= h.grab, hit.max.y += h.grab;
  if (!usable(hit)) return h.show(ui);
  std::pair<gui::Response, float> out;
  // Records whether the child ran its function; if it did not, the handle is drawn straight into
  // ui, so it is shown once either way.
  bool shown = false;
  ui.child(h.id.with("hit"), hit, [&](gui::Ui& c) {
    out = h.show(c);
    shown = true;
  });
  return shown ? out : h.show(ui);
}

// To the nearest 1/32 point: 10.02 * 32 = 320.64 rounds to 321, which gives 10.03125.
gui::Rect round_to_32nd(gui::Rect r) {
  auto q = [](float v) { return std::round(v * 32.0f) / 32.0f; };
  return {{q(r.min.x), q(r.min.y)}, {q(r.max.x), q(r.max.y)}};
}

// Alpha is scaled with the colour components, as a premultiplied colour needs. The added 0.5 makes
// the cast round to the nearest: 45 at 0.15 gives 6.75 + 0.5 = 7.25, stored as 7.
gui::Color32 tint(gui::Color32 c, float f) {
  auto s = [f](std::uint8_t x) {
    return static_cast<std::uint8_t>(std::clamp(static_cast<float>(x) * f + 0.5f, 0.0f, 255.0f));
  };
  return {s(c.r), s(c.g), s(c.b), s(c.a)};
}

bool blocked(std::span<const gui::Rect> blocking, gui::Vec2 p) {
  return std::any_of(blocking.begin(), blocking.end(),
                     [&](const gui::Rect& b) { return usable(b) && contains_closed(b, p); });
}

namespace {
// The layer of the drop preview: (dock area id, "drop-preview").
std::string preview_layer(gui::Id area) {
  // paint_preview and paint_outline share this layer.
  return "dock-drop-preview-" + std::to_string(area.with("drop-preview").value());
}
}  // namespace

void paint_preview(gui::Context& ctx, gui::Id area, gui::Rect preview, const std::optional<gui::Rect>& marker,
                   gui::Color32 accent) {
  const gui::Painter p = ctx.layer_painter(preview_layer(area));
  const gui::Rect inner = preview.shrink(1);
  p.rect_filled(inner, {}, tint(accent, 0.15f));
  p.rect_stroke(inner, {}, gui::Stroke{2, accent});
  if (marker) p.rect_filled(*marker, {}, accent);
}

void paint_outline(gui::Context& ctx, gui::Id area, gui::Rect r, gui::Color32 accent) {
  ctx.layer_painter(preview_layer(area)).rect_stroke(r, {}, gui::Stroke{2, accent});
}

}  // namespace detail

}  // namespace zadoziv::docking::surface
