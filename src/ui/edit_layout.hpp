#pragma once
// The edit window's layout record: where the timeline and every track row were laid out
// in the last frame, the vertical scroll of the rows and what the playhead follower and
// the zoom toggle remember between frames. The edit window rewrites it every frame; the
// application object holds it, the height and reorder gestures read its rows, and the
// control channel publishes it under "edit_layout" of "ui.inspect".
//
// JSON form, keys in this order: "timeline" [left, top, right, bottom], "rows" [[track
// id, [left, top, right, bottom]], ...] (rows scrolled out of view included), "scroll_y",
// "content_h", "zoom_back" (number or null), "follow_hold", "last_scroll" (samples),
// "last_follow_to" (samples or null). Reading takes every key; "zoom_back" and
// "last_follow_to" may be null.

#include <array>
#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

#include "base/json.hpp"
#include "model/ids.hpp"

namespace zadoziv::edit_window {

using Box4 = std::array<float, 4>;  // left, top, right, bottom, in points

struct EditLayout {
  Box4 timeline{};
  std::vector<std::pair<ids::TrackId, Box4>> rows;  // in drawing order
  float scroll_y = 0;
  float content_h = 0;
  std::optional<float> zoom_back;
  bool follow_hold = false;
  std::int64_t last_scroll = 0;
  std::optional<std::int64_t> last_follow_to;
  // Kept between frames, not in the JSON form: the fraction of a sample panning has not
  // applied yet, and the wheel's accumulated travel per axis (x, y) for the axis lock.
  double pan_remainder = 0;
  std::array<float, 2> scroll_accum{};

  // The timeline's width and height.
  float timeline_width() const { return timeline[2] - timeline[0]; }
  float timeline_height() const { return timeline[3] - timeline[1]; }

  friend bool operator==(const EditLayout&, const EditLayout&) = default;
};

json::Status read(const json::Node& v, EditLayout& out);
void write(json::Writer& w, const EditLayout& x);

}  // namespace zadoziv::edit_window
