#pragma once
// Automation lanes in the edit window: a parameter's id text as the commands take it,
// the value range a lane shows, and the drawing of one lane (the breakpoint curve, its
// points and its label).

#include <optional>
#include <span>
#include <string>
#include <utility>

#include "gui/types.hpp"

namespace zadoziv::automation {
class AutoParam;
}
namespace zadoziv::mixer {
struct Insert;
}
namespace zadoziv::track {
struct Track;
}
namespace zadoziv::gui {
class Painter;
}

namespace zadoziv::edit_window {

// "volume", "pan" (knob 0), "pan2" (any other knob), "mute", "send_a_level",
// "send_a_pan", "send_a_mute", "plugin:a:cutoff"; slots as letters from "a" (a slot past
// "z" as its decimal number).
std::string automation_id(const automation::AutoParam& param);
// A plug-in parameter's range from its built-in processor's description; (0, 1) for any
// other parameter, an empty or missing slot, a hosted plug-in or an unknown parameter.
std::pair<float, float> plugin_range(std::span<const std::optional<mixer::Insert>> inserts,
                                     const automation::AutoParam& param);
// The range a lane shows: volume and send level -60 to +12 dB, pans -1 to +1, mutes 0 to
// 1, a plug-in parameter its own.
std::pair<float, float> lane_range(const track::Track& track, const automation::AutoParam& param);

// The curve colour, the point fill and the label colour of a look.
struct AutomationColors {
  gui::Color32 curve, point, label;
};
AutomationColors automation_colors(bool light);

// Draws one automation lane: the curve through the visible points from the left edge to
// the right one (a flat line at the current value without points), a circle on every
// point near the view, and the parameter's label. `scroll` is the sample at x0.
void draw_automation(const gui::Painter& painter, std::int64_t scroll, const track::Track& track,
                     const automation::AutoParam& param, gui::Rect lane, double spp, float x0);

}  // namespace zadoziv::edit_window
