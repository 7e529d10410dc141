// Drop zones of a target.

#include "surface/targets.hpp"

namespace zadoziv::docking::targets {

// Finds which zone of a rectangle a point falls in, from its distances to the four edges as shares
// of width and height, and gives the rectangle that zone covers by cutting at the centre; both
// functions refuse an unusable rectangle first, so the divisions never meet a zero size.
std::optional<Zone> drop_zone(gui::Rect rect, float strip_height, gui::Vec2 p) {
  if (!surface::usable(rect) || !std::isfinite(strip_height) || strip_height < 0 || !surface::finite_point(p) ||
      !surface::contains_closed(rect, p))
    return std::nullopt;
  if (p.y < rect.min.y + std::min(strip_height, rect.height())) return Zone::Center;
  const float fx = (p.x - rect.min.x) / rect.width();
  const float fy = (p.y - rect.min.y) / rect.height();
  Zone zone = Zone::Left;
  float best = fx;
  if (1 - fx < best) zone = Zone::Right, best = 1 - fx;
  if (fy < best) zone = Zone::Top, best = fy;
  if (1 - fy < best) zone = Zone::Bottom, best = 1 - fy;
  // In a 200 by 100 rectangle at the origin without a strip, (30, 40) has the shares 0.15 and 0.4
  // and gives Left.
  return best > 0.25f ? Zone::Center : zone;
}

std::optional<gui::Rect> zone_rect(gui::Rect rect, Zone zone) {
  if (!surface::usable(rect)) return std::nullopt;
  const gui::Vec2 c = rect.center();
  switch (zone) {
    case Zone::Center: return rect;
    case Zone::Left: return gui::Rect{rect.min, {c.x, rect.max.y}};
    case Zone::Right: return gui::Rect{{c.x, rect.min.y}, rect.max};
    case Zone::Top: return gui::Rect{rect.min, {rect.max.x, c.y}};
    case Zone::Bottom: return gui::Rect{{rect.min.x, c.y}, rect.max};
  }
  return std::nullopt;
}

}  // namespace zadoziv::docking::targets
