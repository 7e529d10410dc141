#pragma once
// The clip-gain fader: an audio clip's gain badge in its lower left corner, and the
// vertical fader a drag on the badge opens beside the pointer. Its travel is 200 points:
// -144 dB at the bottom, -36 dB a quarter up, 0 dB at 0.625, +36 dB at the top. Every
// frame of a drag that changes the gain sends "clip.gain" under the merge key
// "clip_gain:{clip}", so one drag is one undo step.

#include <optional>
#include <string>

#include "gui/types.hpp"
#include "model/ids.hpp"

namespace zadoziv {
struct Gesture;
}
namespace zadoziv::clip {
struct Clip;
}
namespace zadoziv::session {
struct Session;
}
namespace zadoziv::track {
struct Track;
}
namespace zadoziv::gui {
class Context;
class Painter;
}  // namespace zadoziv::gui
namespace zadoziv::ui {
class View;
}

namespace zadoziv::edit_window {

struct LaneGeometry;

// The fader law: a gain in dB to a position 0..1 and back.
float gain_position(float db);
float position_gain(float position);

// The clip whose badge lies under the point, or none: an audio clip at least 48 points
// wide in view, on a lane at least 30 points high, whose gain differs from 0 dB by more
// than 0.01 (or any, with "view.clip.gain_info" set).
const clip::Clip* gain_badge_at(const session::Session& s, const track::Track& t, const LaneGeometry& g,
                                gui::Vec2 point);

// A drag starting on a clip's badge at the press point: selects the clip when nothing is
// selected, places the overlay inside the window's content rectangle and fills the slot.
void start_clip_gain(ui::View& view, const clip::Clip& clip, ids::TrackId track, gui::Vec2 press, bool fine,
                     gui::Rect content);
// One frame of the drag: the fader position from the pointer (a tenth of the speed while
// `fine`, re-anchored when it changes), the merged gain command when the gain moved by
// more than 0.001 dB.
void update_clip_gain(ui::View& view, Gesture& gesture, float pointer_y, bool fine);
// The overlay of a drag, in front of everything.
void draw_gain_overlay(const gui::Painter& painter, const Gesture& gesture, bool light);
// The overlay's readout: the gain with its sign and one decimal ("+3.0", "-12.5").
std::string gain_readout(float position);

}  // namespace zadoziv::edit_window
