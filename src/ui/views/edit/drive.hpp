#pragma once
// The drive of the application's one pointer gesture: every frame while a button is held
// it follows the pointer over the layout the main area published in the last frame; on
// the first frame without a button it takes the gesture out of the slot and issues the
// one command it stands for. The decisions are plain functions, tested headless.

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

#include "model/clip.hpp"
#include "model/edit_state.hpp"
#include "gui/types.hpp"
#include "ui/edit_layout.hpp"

namespace zadoziv::gui {
class Context;
}
namespace zadoziv::ui {
class View;
}
namespace zadoziv::session {
struct Session;
}

namespace zadoziv::edit_window {

// The fade's inner edge while a fade handle is dragged to sample p; none cancels the
// drag (the clip is missing or empty).
std::optional<std::int64_t> fade_boundary(const clip::Clip* clip, std::int64_t p, bool fade_in);
// The fade a release at position p creates: length, shape label and curvature.
struct FadeCommit {
  std::int64_t length = 0;
  std::string_view shape;
  float curvature = 0;
  bool operator==(const FadeCommit&) const = default;
};
std::optional<FadeCommit> fade_commit(const clip::Clip* clip, std::int64_t position, bool fade_in);

// Trims snap when exactly one holds: Command is held, or the mode is a grid mode.
bool trim_snaps(bool command, session::EditMode mode);

// A pencil point at sample p and height y over an automation lane of height h from
// row_top, or none while the pointer has moved three points or less from the last one.
std::optional<std::pair<std::int64_t, float>> automation_point(std::span<const std::pair<std::int64_t, float>> points,
                                                               std::int64_t p, float y, double spp, float row_top,
                                                               float h, float lo, float hi);

// Adds to a pencil stroke on an automation lane (the stroke's points so far, its track)
// the points of these pointer positions in order, over the layout the drive uses.
void extend_stroke(const session::Session& s, const EditLayout& layout, ids::TrackId track,
                   std::vector<std::pair<std::int64_t, float>>& points, std::span<const gui::Vec2> positions);

// A zoom-tool release: the new samples per point and the left-edge sample; none when
// the drag covers less than a sample.
std::optional<std::pair<double, std::int64_t>> zoom_rect(float start_x, float x, Box4 t, double spp,
                                                         std::int64_t scroll);

// Auto-scroll while the pointer is beyond the lanes: the timeline pan in points (0 for
// none) and the rows' new vertical scroll.
struct AutoScroll {
  double by_px = 0;
  float scroll_y = 0;
  bool active = false;
};
AutoScroll auto_scroll(gui::Vec2 pointer, Box4 t, float dt, float scroll_y, float content_h);

// Drives or commits the gesture in the slot for this frame.
void drive_drag(ui::View& view, gui::Context& ctx);

}  // namespace zadoziv::edit_window
