#pragma once
// Pointer work on a track's lane, the one place where it is interpreted: what lies under
// the pointer (clips, fade handles and corners, fade curve handles, the clip-gain badge)
// for the tool in use, the cursor a hover shows, what a press, click and double click do,
// the gesture a drag starts (the edit window drives it from the next frame), the clip
// context menu and drops from the clip list. The hit tests read the session snapshot and
// allocate nothing.

#include <cstdint>
#include <optional>

#include "gui/types.hpp"
#include "model/edit_state.hpp"
#include "model/ids.hpp"

namespace zadoziv::clip {
struct Clip;
}
namespace zadoziv::track {
struct Track;
}
namespace zadoziv::session {
struct Session;
}
namespace zadoziv::gui {
class Ui;
}
namespace zadoziv::ui {
class View;
}

namespace zadoziv::edit_window {

class ClipIndex;

// A lane as the hit tests see it: its rectangle, the timeline's left edge and zoom, and
// whether it shows clips (not an automation parameter).
struct LaneGeometry {
  gui::Rect lane;
  float x0 = 0;        // the screen x of the sample `scroll`
  double spp = 1;      // samples per point
  std::int64_t scroll = 0;
  bool clip_lane = true;
  bool name_bar = false;  // the clips show a 13-point name bar (lanes of 40 points and more)
  // The active playlist's index, when the lane has one: the hit tests then look only at
  // the clips near the point instead of walking all of them.
  const ClipIndex* index = nullptr;

  // The screen x of a sample, and the sample under a screen x.
  float x(std::int64_t sample) const;
  std::int64_t sample(float x) const;
  float body_top() const { return lane.min.y + 1 + (name_bar ? 13.0f : 0.0f); }
};
LaneGeometry lane_geometry(const session::Session& s, const track::Track& t, gui::Rect lane, float timeline_x);

// What lies under a point of a lane for the tool in use.
struct LaneHit {
  enum class Fade : std::uint8_t { None, InHandle, OutHandle, InCorner, OutCorner };
  const clip::Clip* clip = nullptr;  // the clip of this frame (in the session snapshot)
  session::Tool tool = session::Tool::Selector;  // the effective tool
  Fade fade = Fade::None;
  std::optional<bool> curve;  // a fade curve handle: true for the fade-in's
  bool fade_hit() const { return fade != Fade::None; }
  bool fade_in() const { return fade == Fade::InHandle || fade == Fade::InCorner; }
};
LaneHit hit_test(const session::Session& s, const track::Track& t, const LaneGeometry& g, gui::Vec2 point);
// The topmost clip of the track's active playlist containing the sample (through the
// geometry's index when it has one).
const clip::Clip* clip_under(const track::Track& t, std::int64_t sample);
const clip::Clip* clip_under(const track::Track& t, const LaneGeometry& g, std::int64_t sample);
// The cursor a hover shows for a hit (`on_badge`: the clip-gain badge is under it).
gui::CursorIcon lane_cursor(const LaneHit& hit, bool on_badge);

// The lane's pointer work for one frame; the track-row drawing calls it for each visible
// track after drawing the lane.
void lane_interaction(ui::View& view, gui::Ui& ui, const track::Track& track, gui::Rect lane, float timeline_x);

// The lane colour of a clip-list drag's outline.
gui::Color32 drop_outline_color(bool light);

}  // namespace zadoziv::edit_window
