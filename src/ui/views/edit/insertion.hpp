#pragma once
// Turning pointer positions on the lanes into edits by the edit mode: the timeline's
// mapping between points and samples, grid snapping, the insertion point a click places
// (or the range a Shift-click extends), the distance a clip drag may move, the span of a
// MIDI clip drawn with the pencil and the clip it creates, and running a Spot record's
// command at once or, in Spot mode, opening the Spot dialog with it. The drag plan and
// the clip list's drag payload are declared here; the edit window builds the plan.

#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

#include "model/clip.hpp"
#include "model/ids.hpp"

namespace zadoziv::session {
struct Session;
}
namespace zadoziv::spot {
struct Spot;
}
namespace zadoziv::gui {
class Ui;
}
namespace zadoziv::ui {
class View;
}

namespace zadoziv::edit_window {

// The clip list's drag payload: an audio source of the session, accepted by the lanes.
struct DragSource {
  ids::SourceId source;
  bool operator==(const DragSource&) const = default;
};

// What a clip drag's move is computed from. `clip`: the moved clip under the grab
// position on the source track (grid snapping needs it); `destinations`: where each
// moved track's clips go (none when no destination is valid); `groups`: in Shuffle
// mode, per destination track the start of the moved group and the positions (ascending)
// at which it may land.
struct ShuffleGroup {
  ids::TrackId track;
  std::int64_t start = 0;
  std::vector<std::int64_t> slots;
  bool operator==(const ShuffleGroup&) const = default;
};
// A moved clip that is neither edit- nor time-locked: its track, start and length.
struct DragSpan {
  ids::TrackId track;
  std::int64_t start = 0;
  std::int64_t length = 0;
  bool operator==(const DragSpan&) const = default;
};
struct DragPlan {
  std::optional<clip::Clip> clip;
  std::vector<DragSpan> spans;  // in track order, then playlist order
  std::optional<std::vector<std::pair<ids::TrackId, ids::TrackId>>> destinations;
  std::vector<ShuffleGroup> groups;
};

// The timeline's mapping: the sample under x (rounded half away from zero, saturated, 0
// at least) and the x of a sample; `spp` is samples per point, taken as 0.01 at least
// for the x of a sample.
std::int64_t sample_at(double x, double x0, double spp, std::int64_t scroll);
float x_of(std::int64_t sample, double x0, double spp, std::int64_t scroll);

// The nearest line of the session's edit grid (a tie goes to the earlier line).
std::int64_t nearest_grid_line(const session::Session& s, std::int64_t position);
// The position snapped to the nearest grid line in the grid modes or while
// "edit.snap_to_grid" is set; unchanged otherwise.
std::int64_t snap(const session::Session& s, std::int64_t position);

// Places the insertion point at a clicked position of a track's lane, or with `extend`
// (Shift) widens the selection to it, through "edit.select"; when that changed the
// session, the frame is laid out once more ("insertion point moved").
void place_insertion(ui::View& view, gui::Ui& ui, const session::Session& s, ids::TrackId track,
                     std::int64_t position, bool extend);

// The distance a clip drag moves for a raw distance on a track: the nearest shuffle slot
// in Shuffle mode; the grid-snapped distance in the grid modes (the modifier turns
// snapping off) and in Slip and Spot modes while the modifier is held.
std::int64_t move_delta(const DragPlan& plan, const session::Session& s, ids::TrackId track, std::int64_t raw,
                        bool modifier);

// The whole bars a pencil stroke from a to b covers on a MIDI or Instrument track, cut
// short by the neighbouring clips; none when the track is missing or the span is empty.
std::optional<std::pair<std::int64_t, std::int64_t>> midi_clip_span(const session::Session& s, ids::TrackId track,
                                                                    std::int64_t a, std::int64_t b);
// Creates that MIDI clip ("midi.new_clip") and selects it.
void new_midi_clip(ui::View& view, const session::Session& s, ids::TrackId track, std::int64_t a, std::int64_t b);

// In Spot mode opens the Spot dialog with the record; otherwise runs its command.
void spot_or_run(ui::View& view, std::optional<spot::Spot> spot);

}  // namespace zadoziv::edit_window
