#pragma once
// Drop targets: where a dragged tab can land. The renderer records one target per tab
// group and per stack entry it draws, floating windows last; resolve_drop turns the
// pointer position into the anchor panel and placement of a Move, with the rectangles
// to highlight. Containment of a point includes the rectangle's edges.

#include <cmath>
#include <limits>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "docking/model.hpp"
#include "gui/types.hpp"
#include "surface/usable.hpp"

namespace zadoziv::docking::targets {

using model::Placement;
using model::Zone;

template <class P>
struct DropTarget {
  // A group with a tab bar: its shown tabs in drawing order with their rectangles, then
  // its hidden tabs with empty rectangles; a stack entry: its panel and header; a group
  // without a tab bar: nothing.
  std::vector<std::pair<P, gui::Rect>> tab_rects;
  gui::Rect rect;                  // the whole group or stack entry
  std::optional<gui::Rect> strip;  // the tab strip or the header
  bool docked = true;              // false for floating windows: no edge zones
  bool accepts_tabs = true;        // of the group's active panel or of the entry's panel
  P active{};                      // the group's active panel, or the entry's panel
};

template <class P>
struct ResolvedDrop {
  P anchor{};
  Placement<P> placement;
  gui::Rect preview;                // the zone's rectangle, or the whole target for a tab
  std::optional<gui::Rect> marker;  // Tab: a 2-point strip at the insertion point
  bool operator==(const ResolvedDrop&) const = default;
};

// The empty rectangle of a hidden tab: minimum corner at +inf, maximum at -inf.
inline gui::Rect empty_rect() {
  constexpr float inf = std::numeric_limits<float>::infinity();
  return {{inf, inf}, {-inf, -inf}};
}

inline constexpr std::size_t kMaxTargets = 4096;

// The zone of `rect` under `p`: Center over the top band `strip_height` tall, else the
// nearest edge within a quarter of the size (Left, Right, Top, Bottom win ties in that
// order), else Center. None for an unusable rectangle or strip height, or p outside.
std::optional<Zone> drop_zone(gui::Rect rect, float strip_height, gui::Vec2 p);

// The zone's half of `rect` (all of it for Center); none for an unusable rectangle.
std::optional<gui::Rect> zone_rect(gui::Rect rect, Zone zone);

// Where `dragged` lands at `p`. The targets are searched from the last recorded; the
// first that contains p decides alone.
template <class P>
std::optional<ResolvedDrop<P>> resolve_drop(const P& dragged, std::span<const DropTarget<P>> targets, gui::Vec2 p) {
  using surface::usable;
  if (!surface::finite_point(p) || targets.empty() || targets.size() > kMaxTargets) return std::nullopt;
  const DropTarget<P>* t = nullptr;
  for (std::size_t i = targets.size(); i-- > 0;)
    if (usable(targets[i].rect) && surface::contains_closed(targets[i].rect, p)) {
      t = &targets[i];
      break;
    }
  if (!t || t->tab_rects.size() > kMaxTargets) return std::nullopt;

  const P* anchor = nullptr;
  if (!(t->active == dragged)) anchor = &t->active;
  else
    for (const auto& [panel, r] : t->tab_rects)
      if (!(panel == dragged)) {
        anchor = &panel;
        break;
      }
  if (!anchor) return std::nullopt;

  if (t->strip && usable(*t->strip) && surface::contains_closed(*t->strip, p)) {
    if (!t->accepts_tabs) return std::nullopt;
    const gui::Rect& s = *t->strip;
    std::optional<P> before;
    float x = 0;
    bool found = false;
    for (const auto& [panel, r] : t->tab_rects) {
      if (usable(r) && p.x < r.center().x) {
        before = panel;
        x = r.min.x;
        found = true;
        break;
      }
    }
    if (!found) {
      x = s.min.x;
      for (const auto& [panel, r] : t->tab_rects)
        if (usable(r)) x = std::max(x, r.max.x);
      x = std::min(x, s.max.x);
    }
    const gui::Rect marker{{std::max(x - 1, s.min.x), s.min.y}, {std::min(x + 1, s.max.x), s.max.y}};
    return ResolvedDrop<P>{*anchor, Placement<P>::tab(std::move(before)), t->rect, marker};
  }

  if (t->docked) {
    const auto zone = drop_zone(t->rect, 0, p);
    if (!zone) return std::nullopt;
    if (*zone != Zone::Center) {
      const auto preview = zone_rect(t->rect, *zone);
      if (!preview) return std::nullopt;
      return ResolvedDrop<P>{*anchor, Placement<P>::split(*zone), *preview, std::nullopt};
    }
  }
  if (!t->accepts_tabs) return std::nullopt;
  for (const auto& [panel, r] : t->tab_rects)
    if (panel == dragged) return std::nullopt;
  const auto preview = zone_rect(t->rect, Zone::Center);
  if (!preview) return std::nullopt;
  return ResolvedDrop<P>{*anchor, Placement<P>::split(Zone::Center), *preview, std::nullopt};
}

}  // namespace zadoziv::docking::targets
