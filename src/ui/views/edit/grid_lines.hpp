#pragma once
// The vertical lines behind a lane's clips: the bar lines, and the edit grid's lines when
// grid lines are on, each in a translucent overlay derived from a target grey over the
// look's reference background, so a line keeps its contrast over tinted lanes.

#include "gui/types.hpp"

namespace zadoziv::gui {
class Painter;
}
namespace zadoziv::session {
struct Session;
}

namespace zadoziv::edit_window {

// The overlay that turns the reference background into the target grey: white (when the
// target is lighter) or black with the alpha that moves the reference's mean to the
// target's, premultiplied.
gui::Color32 grey_overlay(gui::Color32 target, gui::Color32 reference);
// The bar-line and grid-line overlays of a look.
gui::Color32 bar_line_color(bool light);
gui::Color32 grid_line_color(bool light);

// Draws the bar lines (none when a bar spans 6 points or less; at most 600) and, with
// the edit state's grid lines on, the grid lines (none when a step spans 7 points or
// less; at most 2000) between x0 and x1, from top to bottom.
void grid_lines(const gui::Painter& painter, const session::Session& s, float x0, float x1, float top, float bottom);

}  // namespace zadoziv::edit_window
