#pragma once
// The Video window (the movie frame at the display position, fitted to the window, with
// an optional timecode burn-in) and the Video Universe window (the whole session as a
// strip with the first video track's thumbnails, the edit window's visible range and
// the display position; a click or drag there moves the position).

#include <cstdint>
#include <expected>
#include <optional>
#include <string>

#include "gui/types.hpp"

namespace zadoziv::session {
struct Session;
}
namespace zadoziv::movie {
struct MovieInfo;
}
namespace zadoziv::ui {
class View;
}

namespace zadoziv::video_window {

// The text beside the burn-in box: empty without a picture; the movie's size, rate and
// codec once its description is known; its open error; else "opening…".
std::string info_label(bool has_picture, const std::expected<movie::MovieInfo, std::string>* info);
// The largest rectangle of the aspect ratio centred in the area.
gui::Rect fitted(gui::Rect area, double aspect);
// The burn-in's font size for a fitted picture of that height: height / 12 within 10 … 36.
float burn_in_size(float fitted_height);
// A ratio clamped to 0.2 … 5 (NaN: 16/9).
double clamp_aspect(double aspect);
// The universe strip's span in samples: the session's content, at least 10 seconds and 1.
std::int64_t universe_total(const session::Session& session);
// The position of a pointer x over the strip: clamp((x - left) / width, 0, 1) × total in
// 32-bit floats, truncated with saturation.
std::int64_t universe_position(float pointer_x, gui::Rect strip, std::int64_t total);

// Where the two windows first show in the room the main window keeps for windows, given
// the size a window's frame adds to its content: Video at its default content size (480
// wide, the picture and its 28-point row) near the top left, Video Universe (640 x 90)
// below it. Where the room is too short for both, Video's first size shrinks, its picture
// keeping the aspect, so that the two do not overlap; where it is too narrow, Video's
// width shrinks to the room.
struct FirstPlaces {
  gui::Vec2 video_pos, video_size;  // the size: of the content
  gui::Vec2 universe_pos;
};
FirstPlaces first_places(gui::Rect room, double aspect, gui::Vec2 frame);

// Draws the windows whose flags are set; the strip's clicks run "transport.locate" and
// "edit.select".
void show(ui::View& view);

}  // namespace zadoziv::video_window
