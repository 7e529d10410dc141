#pragma once
// The test every rectangle of the dock surface passes before use: finite corners, a
// width and a height above 0 and at most 1 000 000. An unusable rectangle draws nothing.

#include <cmath>

#include "gui/types.hpp"

namespace zadoziv::docking::surface {

inline constexpr float kMaxExtent = 1'000'000.0f;

inline bool finite_point(gui::Vec2 p) { return std::isfinite(p.x) && std::isfinite(p.y); }

inline bool usable(const gui::Rect& r) {
  if (!finite_point(r.min) || !finite_point(r.max)) return false;
  const float w = r.width(), h = r.height();
  return w > 0 && h > 0 && w <= kMaxExtent && h <= kMaxExtent;
}

// Containment including all four edges.
inline bool contains_closed(const gui::Rect& r, gui::Vec2 p) {
  return p.x >= r.min.x && p.x <= r.max.x && p.y >= r.min.y && p.y <= r.max.y;
}

}  // namespace zadoziv::docking::surface
