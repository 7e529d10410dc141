#pragma once
// The rules of the edit window's main area as plain functions: how much room it needs,
// where the lanes lie, which tracks get rows and how tall, the row a pointer height
// picks, the wheel's axis lock, the scroll bars' thumbs and drags, following the playhead,
// the blinking insertion line, and what the empty area below the rows accepts.

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "gui/types.hpp"
#include "time/tempo.hpp"
#include "ui/edit_layout.hpp"
#include "ui/views/edit/columns.hpp"

namespace zadoziv::session {
struct Session;
struct EditState;
}  // namespace zadoziv::session
namespace zadoziv::track {
struct Track;
}

namespace zadoziv::edit_window {

inline constexpr float kScrollBarWidth = 12;   // right of the lanes
inline constexpr float kScrollBarHeight = 14;  // below the lanes

// The ruler stack: 17 points a ruler, 56 for the tempo editor (also when the tempo
// editor flag opens one under "tempo").
float ruler_stack_height(const session::EditState& edit);
// The main area's height that shows the rulers, a track row `row` points high and the
// scroll bar under the lanes.
float one_row_height(const session::EditState& edit, float row);
// The least size the main area lays its content out in.
gui::Vec2 main_area_minimum(const session::EditState& edit);
// The lanes' rectangle in an area: right of the headers and columns, below the rulers
// and the column band, leaving room for the scroll bars.
Box4 timeline_rect(gui::Rect area, const session::EditState& edit, std::span<const EditColumn> columns);

// One row of the ruler stack as the "Views" box sees it: its top and height, where its
// right-aligned label begins, and whether it shows the main counter's mark.
struct RulerSlot {
  float top = 0, height = 17, label_left = 0;
  bool mark = false;
};
// Where the "Views" box goes in the header column of the ruler stack (area's left edge
// `left`, its top `top`): 6 points in from the left, 2 points below the top of the first
// row that shows no main-counter mark and leaves it room left of its label and of the
// next row's label (it reaches a little into that row). With no such row it stays on the
// first row, moved right of the mark; with no rulers, 5 points below the top.
gui::Rect views_box(float left, float top, std::span<const RulerSlot> rows, gui::Vec2 size);

// Whether the track has a row: not hidden and no enclosing folder closed (a chain of
// more than 64 folders counts as open beyond that; a missing folder ends the walk).
bool track_shown(const session::Session& s, const track::Track& t);
// The row's height: the track height, plus 46 points a further playlist in the
// "playlists" view.
float row_height(const track::Track& t);
// Rows of every shown track from the lanes' top less the scroll, one point apart; the
// layout's `rows` and `content_h`. Answers the y below the last row.
float layout_rows(const session::Session& s, float x0, float right, float top, EditLayout& layout);
// The row nearest to a height (a tie to the upper row); none without rows.
std::optional<std::size_t> target_row(std::span<const std::pair<ids::TrackId, Box4>> rows, float y);

// The vertical scroll's upper limit: the content less the view plus 40 points.
float max_scroll_y(float content_h, float view_h);

// The wheel's axis lock: the travel per axis while a scroll lasts, up to 6 points.
std::array<float, 2> axis_accumulate(std::array<float, 2> accum, gui::Vec2 delta, bool in_progress);
// Whether a wheel movement pans the timeline (true) or scrolls the rows (false).
inline bool pans_horizontally(std::array<float, 2> accum) { return accum[0] > accum[1]; }

// The horizontal scroll bar: the samples the track stands for and the thumb.
struct HScroll {
  double extent = 1;
  gui::Rect thumb;
};
HScroll hscroll(Box4 t, float bottom, double spp, std::int64_t scroll, std::int64_t content_end, std::uint32_t rate);
// The vertical scroll bar's thumb; none while everything fits.
std::optional<gui::Rect> vscroll_thumb(Box4 t, float right, float scroll_y, float content_h);

// The playhead follower's step: whether to scroll to the playhead this frame; updates
// the layout's `follow_hold`, `last_scroll` and `last_follow_to`.
bool follow_step(EditLayout& layout, float playhead_x, std::int64_t scroll, std::int64_t position,
                 const std::string& scrolling);

// The insertion line's blink: on in the first half of every second since the last change,
// and the seconds until the next toggle.
bool blink_on(double since_change);
double blink_next(double since_change);

// The empty area below the rows reacts when it is more than 4 points tall.
bool empty_area_active(float rows_end, Box4 t);

// The tempo change nearest to the pointer on the tempo editor ruler: each tempo event after
// tick 0 is placed at its sample position (960 ticks a quarter note, each segment at its
// own tempo, the first event's tempo from tick 0, rounded half away from zero) and at
// x = left + (position - scroll) / max(spp, 0.01); its distance is |x - pointer| x 10,
// truncated. The event (index into `tempos`) with the smallest distance strictly below
// `bound`, with that distance; the earlier of equally near ones; none when no event is
// nearer than the bound.
struct TempoHit {
  std::size_t index = 0;
  std::int64_t distance = 0;
  bool operator==(const TempoHit&) const = default;
};
std::optional<TempoHit> nearest_tempo_change(std::span<const tempo::TempoEvent> tempos, std::uint32_t rate,
                                             double spp, std::int64_t scroll, float left, float pointer,
                                             std::int64_t bound);

}  // namespace zadoziv::edit_window
