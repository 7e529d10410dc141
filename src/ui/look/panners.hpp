#pragma once
// The panning controls of the channel strips: the rotary pan knob (-1 hard left to +1
// hard right) and the square surround panner with its puck, speaker dots and the
// divergence and elevation sliders.
//
// As with the level widgets, the rules are plain functions over plain records and the
// drawing is thin. The knob changes the pan in place and marks its response changed; the
// panner reports at most one edit a frame. Neither sends a command.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "gui/types.hpp"

namespace zadoziv::gui {
class Ui;
struct Response;
}  // namespace zadoziv::gui

namespace zadoziv::widgets {

// Accent green (pan arc, puck, slider fill) and label grey of a look.
gui::Color32 pan_accent(bool light);
gui::Color32 pan_label_grey(bool light);

// ---------------------------------------------------------------------------
// Pan knob. Angles are screen angles: 0 along +x, growing clockwise (y grows down).

// The pointer's angle for a pan: 3π/4 at hard left, 3π/2 (straight up) at the centre,
// 9π/4 at hard right.
float knob_angle(float pan);
// The pan after a drag of this frame's pointer movement: right or up turns clockwise,
// 100 points move it by 1, the centre to an end.
float knob_drag(float pan, gui::Vec2 delta);

struct KnobGeometry {
  gui::Vec2 center;
  float radius = 0;         // of the face: 0.42 × size
  float arc_radius = 0;     // of the track and value arcs
  float angle = 0;          // the pointer's
  float value_from = 0, value_to = 0;  // the value arc, from the centre line to the angle
  gui::Vec2 pointer_from, pointer_to;
};
KnobGeometry knob_geometry(gui::Rect square, float pan);

// A knob of `size` points laid out in the area: drags and double clicks (back to the
// centre) change `pan` in place, and the response is marked changed when they do.
gui::Response pan_knob(gui::Ui& ui, float& pan, std::string_view tooltip, float size);

// ---------------------------------------------------------------------------
// Surround panner.

// One speaker marker: its name, its place on the square (x to the right, y = +1 at the
// front, the top), and whether it is a height speaker.
struct PannerSpeaker {
  std::string label;
  float x = 0, y = 0;
  bool height = false;
};

// What the user changed this frame: nothing, the position (a, b = x, y), the divergence
// (a) or the elevation (a). The kind's code is -1, 0, 1 or 2.
struct SurroundEdit {
  enum class Kind : std::int8_t { None = -1, Position = 0, Divergence = 1, Elevation = 2 };
  Kind kind = Kind::None;
  float a = 0, b = 0;
  int code() const { return static_cast<int>(kind); }
  bool operator==(const SurroundEdit&) const = default;
};

// The square's geometry: points of the square map to the area within `half_range` of the
// centre. Squares of side 12 or less have a half range of 0 or below (drawn so); pointer
// positions divide by `drag_half`, at least 1, so they stay finite and follow the pointer.
struct PannerLayout {
  gui::Rect square;
  gui::Vec2 center;
  float half_range = 0;
  float drag_half = 1;
  gui::Vec2 point(float x, float y) const { return {center.x + x * half_range, center.y - y * half_range}; }
};
PannerLayout panner_layout(gui::Rect square);
// The position (x, y) under a pointer, each clamped to -1 .. 1.
gui::Vec2 panner_position(const PannerLayout& l, gui::Vec2 pointer);
// Where a speaker's marker sits, and where its name is centred (none for a height
// speaker, or below 70 points of side).
gui::Vec2 speaker_marker(const PannerLayout& l, const PannerSpeaker& s);
std::optional<gui::Vec2> speaker_label_at(const PannerLayout& l, const PannerSpeaker& s);
// The divergence after an Alt-drag of dy (up widens).
float divergence_drag(float divergence, float dy);

// One slider row under the square: its track, and the value a pointer x gives.
struct SliderRow {
  gui::Rect row, track;
  float value_at(float pointer_x) const;
};
SliderRow slider_row(gui::Rect row);

// One frame of pointer on the panner's parts, as their responses give them.
struct SquareInput {
  bool double_clicked = false;
  bool dragged = false;
  bool clicked = false;  // primary
  bool alt = false;
  float dy = 0;
  std::optional<gui::Vec2> pointer;
};
struct SliderInput {
  bool double_clicked = false;
  bool dragged_or_clicked = false;
  std::optional<float> pointer_x;
};
SurroundEdit square_gesture(const PannerLayout& l, float divergence, const SquareInput& in);
// The slider's value for this frame's input, if it sets one.
std::optional<float> slider_gesture(const SliderRow& row, const SliderInput& in);
// The one edit a frame reports: a slider's replaces the square's, and the elevation
// slider's the divergence slider's.
SurroundEdit one_edit(SurroundEdit square, std::optional<float> divergence, std::optional<float> elevation);

SurroundEdit surround_panner(gui::Ui& ui, std::span<const PannerSpeaker> speakers, bool has_height, float size,
                             float x, float y, float divergence, float z);

}  // namespace zadoziv::widgets
