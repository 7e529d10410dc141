// The dock style, drag records, cancel_drag and clamp_float.

#include "surface/dock_style.hpp"

#include <algorithm>
#include <cmath>

#include "surface/usable.hpp"

namespace zadoziv::docking::surface {

DockStyle DockStyle::from_ui(const gui::Ui& ui) {
  const gui::Visuals& v = ui.ctx().style().visuals;
  DockStyle s;
  s.font = gui::FontId{12.0f, gui::FontFamily::Proportional, {}};
  s.separator = v.noninteractive.bg_stroke;
  s.panel_fill = v.panel_fill;
  s.bar_fill = v.extreme_bg_color;
  s.active_fill = v.active.bg_fill;
  s.text_color = v.text_color();
  s.weak_text_color = v.weak_text();
  s.accent = v.selection_stroke.color;
  return s;
}

bool DockStyle::usable() const {
  auto size_ok = [](float x) { return std::isfinite(x) && x >= 0 && x <= 4096; };
  return size_ok(tab_height) && size_ok(handle_width) && size_ok(stack_height) && size_ok(separator.width) &&
         tab_height > 0 && font.size > 0 && font.size <= 4096;
}

// The size test comes first, so an id refused by a full list does not enter index, and ids and
// index hold the same values. A duplicate also gives false.
bool OwnedInteractions::add(gui::Id id) {
  if (ids.size() >= kMaxInteractions || !index.insert(id.value()).second) return false;
  ids.push_back(id);
  return true;
}

bool cancel_drag(gui::Context& ctx, gui::Id area) {
  // Read before the records go, as the return value tells what was pending.
  const bool pending = ctx.data<Drag>(drag_key(area)) || ctx.data<GroupDrag>(group_drag_key(area));
  ctx.remove_data<Drag>(drag_key(area));
  ctx.remove_data<GroupDrag>(group_drag_key(area));
  // The ids are moved out before the list is reset, since the test below still needs them.
  std::vector<gui::Id> taken;
  if (auto* owned = ctx.data<OwnedInteractions>(owned_key(area))) {
    taken = std::move(owned->ids);
    *owned = OwnedInteractions{};
  }
  if (const auto dragged = ctx.dragged_id())
    if (std::find(taken.begin(), taken.end(), *dragged) != taken.end()) ctx.stop_dragging();
  return pending;
}

// On each axis the size is settled first and then the corner: a window 200 wide at x 700 in bounds
// from 0 to 800 gets min(700, 800 - 200) = 600 as its left edge.
gui::Rect clamp_float(gui::Rect x, gui::Rect b) {
  if (!usable(b)) return x;
  const float w = std::min(std::max(x.width(), 1.0f), b.width());
  const float h = std::min(std::max(x.height(), 1.0f), b.height());
  const float left = std::min(std::max(x.min.x, b.min.x), b.max.x - w);
  const float top = std::min(std::max(x.min.y, b.min.y), b.max.y - h);
  return gui::Rect::from_min_size({left, top}, {w, h});
}

}  // namespace zadoziv::docking::surface
