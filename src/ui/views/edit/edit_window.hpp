#pragma once
// The edit window's frame: the gesture drive, the four strips around the workspace, the
// main area (rulers, column band, rows, empty area, overlays, scroll bars, wheel and
// pinch), each track's row (cells, header, lane, clips, the take being recorded,
// automation, selection, playlist sub-lanes) and each clip with its layers.

#include <cstdint>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "gui/types.hpp"
#include "model/ids.hpp"
#include "ui/views/edit/columns.hpp"

namespace zadoziv {
class SoundApp;
}
namespace zadoziv::session {
struct Session;
}
namespace zadoziv::track {
struct Track;
struct Playlist;
}  // namespace zadoziv::track
namespace zadoziv::clip {
struct Clip;
}
namespace zadoziv::gui {
class Ui;
class Painter;
}  // namespace zadoziv::gui
namespace zadoziv::ui {
class View;
}

namespace zadoziv::edit_window {

// The panel fills of the frame's strips.
struct FrameColors {
  gui::Color32 toolbar, dock_tabs, universe;
};
const FrameColors& frame_colors(bool light);

// The main area's colours.
struct AreaColors {
  gui::Color32 background, views_text, band, band_lines, band_text, selection_marks, playhead, insertion, track,
      thumb, preview;
};
const AreaColors& area_colors(bool light);

// Whether a clip draws as selected: its id is selected, or its track is and a non-empty
// time selection covers it whole.
bool clip_selected(const session::Session& s, ids::TrackId track, const clip::Clip& c);
// The earlier clip of the playlist holding `c` that overlaps its start; null for none.
const clip::Clip* overlapped_previous(const track::Track& t, const clip::Clip& c);

// The take being recorded: where its samples begin (W) and the span shown.
struct LiveTake {
  std::int64_t origin = 0;
  std::int64_t start = 0, end = 0;
  bool operator==(const LiveTake&) const = default;
};
LiveTake live_take(std::uint64_t pairs, std::uint32_t session_rate, std::uint32_t input_rate, std::int64_t sel_start,
                   std::int64_t sel_end, bool loop_record, std::int64_t record_start,
                   std::optional<std::pair<std::int64_t, std::int64_t>> punch);

void draw_clip(ui::View& view, const gui::Painter& painter, const session::Session& s, const track::Track& track,
               const clip::Clip& clip, float lx0, gui::Rect lane, bool automation_view);
// The clips of a playlist that reach the view, as the track row draws them: each by
// `draw_clip`, except that zoomed out a run of touching clips narrower than a point is
// drawn as one block.
void draw_lane_clips(ui::View& view, const gui::Painter& painter, const session::Session& s, const track::Track& track,
                     const track::Playlist& playlist, float lx0, gui::Rect lane, bool automation_view);
void track_row(ui::View& view, gui::Ui& ui, ids::TrackId id, gui::Rect row, float lx0, float lx1,
               std::span<const EditColumn> columns);
void main_area_content(ui::View& view, gui::Ui& ui);
void main_area(SoundApp& app, gui::Ui& ui);
void main_area(ui::View& view, gui::Ui& ui);
void show(ui::View& view);
// Puts the edit window into the program: its frame on the Edit window's layer (in place of
// the bare workspace) and its main area as the edit panel's body.
void install(SoundApp& app);

}  // namespace zadoziv::edit_window
