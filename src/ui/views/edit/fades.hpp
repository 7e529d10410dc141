#pragma once
// A clip's fades as the edit window draws them: the curve of a fade across the clip, the
// number of points that keeps it smooth at any zoom, the round handle in its middle that
// bends it, and the fade a handle drag shows before it is committed.

#include <cstdint>
#include <optional>
#include <vector>

#include "gui/types.hpp"
#include "model/clip.hpp"

namespace zadoziv {
struct Gesture;
}

namespace zadoziv::edit_window {

// The n + 1 points of a fade's curve from x0 to x1 over the rectangle's height: a
// fade-in rises from the bottom at x0 to the top at x1, a fade-out falls.
std::vector<gui::Vec2> fade_curve_points(int n, float x0, float x1, gui::Rect r, const clip::Fade& fade, bool fade_in);
void fade_curve_points(int n, float x0, float x1, gui::Rect r, const clip::Fade& fade, bool fade_in,
                       std::vector<gui::Vec2>& out);

// The points a curve of that extent needs: its larger extent (width or content height)
// in physical pixels, 64 to 4096, always even; pixels per point count from 0.5 to 4.
int fade_point_count(float x0, float x1, float content_h, float pixels_per_point);

// The handle's place: halfway across, at the fade's bent midpoint gain, kept a margin
// (half the content height, at most 4 points) inside the content.
gui::Vec2 fade_handle_position(float x0, float x1, float content_top, float bottom, const clip::Fade& fade);

// Whether a handle is drawn: Smart tool, not an automation view, at least 32 points of
// fade, and the handle inside the visible content.
struct HandleRule {
  bool automation_view = false;
  bool smart_tool = true;
  float x0 = 0, x1 = 0;
  gui::Vec2 handle;
  gui::Rect visible_content;
};
bool fade_handle_shown(const HandleRule& r);
// Lit: the handle's own curve drag, or the pointer within 8 points both ways.
bool fade_handle_active(gui::Vec2 handle, std::optional<gui::Vec2> hover, bool own_curve_drag);

// The clip's fades as a fade drag on it shows them (the automation view shows the
// clip's own); nothing when no drag changes them.
struct Fades {
  clip::Fade in, out;
  bool operator==(const Fades&) const = default;
};
std::optional<Fades> dragged_fades(const clip::Clip& clip, const Gesture* gesture, bool automation_view);

}  // namespace zadoziv::edit_window
