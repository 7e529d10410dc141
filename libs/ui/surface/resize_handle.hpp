#pragma once
// The resize handle: a thin strip between two children that can be dragged with the
// pointer, nudged with the arrow keys of its axis while focused and adjusted through
// the accessibility interface. It reports a movement along its axis and changes
// nothing itself; the caller turns the movement into a new size.

#include <optional>
#include <string_view>
#include <utility>

#include "docking/geometry.hpp"
#include "gui/context.hpp"

namespace zadoziv::layout::resize {

using geometry::SplitAxis;

struct ResizeHandle {
  float value = 0;                               // the position reported to accessibility
  std::optional<std::pair<float, float>> range;  // inclusive range of `value`; none: unbounded
  gui::Id id;
  std::string_view label;  // the accessibility label
  gui::Rect rect;          // the visible strip
  gui::Color32 hover_color, drag_color, focus_color;
  float grab = 0;                          // the hit area's extent beyond `rect` on each side across the axis
  float step = 1;                          // of a key press and of an accessibility increment
  SplitAxis axis = SplitAxis::Horizontal;  // Horizontal: between side-by-side children, moves left and right

  // Draws and operates the handle for this frame: the response and the requested
  // movement in points along the axis (0 for none).
  std::pair<gui::Response, float> show(gui::Ui& ui) const;
};

// Whether each of an arrow key's presses this frame without modifiers happened, all of
// them consumed: a key counts once however often it was pressed.
bool take_arrow(gui::Context& ctx, gui::Key key);

}  // namespace zadoziv::layout::resize
