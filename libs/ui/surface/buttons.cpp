// The icon button and the key light.

#include "surface/buttons.hpp"

namespace zadoziv::buttons {

void key_light(const gui::Painter& painter, gui::Rect r) {
  if (!r.is_positive()) return;
  const gui::Color32 top = gui::Color32::premultiplied(26, 26, 26, 26);
  const gui::Color32 bottom = gui::Color32::premultiplied(0, 0, 0, 31);
  const gui::Painter::Vertex v[] = {
      {r.min, top, {}}, {{r.max.x, r.min.y}, top, {}}, {{r.min.x, r.max.y}, bottom, {}}, {r.max, bottom, {}}};
  // The two triangles share the edge from the top right (1) to the bottom left (2) corner, so
  // together they cover the rectangle once.
  const std::uint32_t idx[] = {0, 1, 2, 1, 3, 2};
  painter.mesh(v, idx);
  const float y = r.min.y + 0.5f;
  painter.line_segment({r.min.x + 1, y}, {r.max.x - 1, y}, {1, gui::Color32::premultiplied(30, 30, 30, 30)});
}

IconButton::Face IconButton::face(gui::Ui& ui, gui::Id id, gui::Vec2 size, bool enabled, bool selected) const {
  const gui::Sense sense = enabled ? gui::Sense::clicking() : gui::Sense::hover();
  gui::Response r = ui.allocate(size, sense, id);
  const gui::Painter p = ui.painter();
  // The space is taken and the response made before this test, so a button out of sight still
  // holds its place; the null group tells show to paint nothing more.
  if (!ui.clip_rect().intersect(r.rect).is_positive()) return {r, p, nullptr};
  const ButtonGroup& g = group(selected, r.press_origin.has_value(), r.hovered);
  const float side = std::min(r.rect.width(), r.rect.height());
  // At most half the shorter side: on a 20 by 6 button a width of 5 becomes 3.
  const gui::Stroke outline{std::clamp(g.outline_width, 0.0f, side / 2), g.outline};
  p.rect(r.rect, gui::Rounding::same(style.rounding), g.fill, outline);
  key_light(p, r.rect.shrink(1));
  return {r, p, &g};
}

}  // namespace zadoziv::buttons
