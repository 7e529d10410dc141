#pragma once
// The MIDI editor's rules as plain functions over plain records, apart from its drawing:
// which clip it edits, the panel's geometry (keyboard, roll, velocity lane, rows and
// ticks), the vertical position, the grid lines, the note hit test and rubber band, the
// drag offsets and previews, Pencil entry, the arrow keys, the velocity lane's pick, the
// note colours, and the selection kept across commands that re-sort the notes.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "gui/types.hpp"
#include "midi/sequence.hpp"
#include "model/ids.hpp"
#include "time/grid.hpp"
#include "ui/midi_editor_state.hpp"
#include "ui/views/midi/midi_editor.hpp"

namespace zadoziv::session {
struct Session;
}
namespace zadoziv::clip {
struct Clip;
}

namespace zadoziv::midi_editor {

inline constexpr float kRowHeight = 9;
inline constexpr float kRollHeightAll = 128 * kRowHeight;  // 1152 points
inline constexpr float kHeaderHeight = 22;
inline constexpr std::int64_t kBarTicks = 3840;

// One grid step in ticks: a note value's ticks (dotted ×1.5, triplet ×2/3), 240 for the
// grids in time units.
std::int64_t grid_step_ticks(const grid::GridValue& g);
// The clip's length in ticks through the tempo map, at least 1.
std::int64_t clip_span_ticks(const session::Session& s, const clip::Clip& c);

// The panel's regions for a panel rectangle and a clip span.
struct Geometry {
  gui::Rect panel;
  gui::Rect header;  // the title bar
  gui::Rect keys;    // the keyboard column (keys drawn 46 points wide)
  gui::Rect roll;    // the note roll
  gui::Rect lane;    // the velocity lane
  std::int64_t span = 1;  // ticks across the roll's width
  double points_per_tick = 0;
  int rows = 0;      // rows wholly visible in the roll

  float tick_x(std::int64_t tick) const;
  // The top of a pitch's row for a scroll position.
  float row_top(int pitch, float scroll_y) const;
};
Geometry geometry(gui::Rect panel, std::int64_t span);

// The scroll that centres the notes' pitch range (48 to 72 without notes) in `rows` rows.
float centred_scroll(std::span<const sequence::Note> notes, int rows);
// The scroll kept between pitch 127 at the top and pitch 0 at the bottom of a roll `h`
// points high.
float clamp_scroll(float scroll_y, float h);

// A vertical grid line: its tick and whether it is a bar line (a multiple of 3840 ticks).
struct GridLine {
  std::int64_t tick = 0;
  bool bar = false;
  bool operator==(const GridLine&) const = default;
};
// The grid lines from 0 to the span, every `step` ticks; only the bar lines once a step is
// 4 points wide or less.
std::vector<GridLine> grid_lines(std::int64_t span, std::int64_t step, double points_per_tick);

// A note's rectangle as drawn and hit: its whole row, at least 3 points wide.
gui::Rect note_rect(const Geometry& g, float scroll_y, const sequence::Note& n);
// The topmost note (the last in the list) whose rectangle holds the point.
std::optional<std::size_t> hit_note(const Geometry& g, float scroll_y, std::span<const sequence::Note> notes,
                                    gui::Vec2 p);
// Whether a press at `p` on the note starts a resize: within the last 5 points.
bool in_resize_zone(const Geometry& g, float scroll_y, const sequence::Note& n, gui::Vec2 p);
// The notes (indices, ascending) whose tick span and row meet the rectangle spanned by
// two corners, edges included.
std::vector<std::size_t> marquee_notes(const Geometry& g, float scroll_y, std::span<const sequence::Note> notes,
                                       gui::Vec2 a, gui::Vec2 b);

// A drag's offsets: whole grid steps and semitones (pointer up raises).
std::pair<std::int64_t, std::int32_t> drag_offsets(const Geometry& g, std::int64_t step, gui::Vec2 origin,
                                                    gui::Vec2 pointer);
// A note as drawn while a drag is in progress; `moves` says whether the drag carries it.
sequence::Note dragged_note(const sequence::Note& n, const NoteDrag& drag, bool moves, bool resized,
                            std::int64_t step);

// What a Pencil click at a point adds: its pitch and start tick.
struct PencilNote {
  int pitch = 0;
  std::int64_t start = 0;
  bool operator==(const PencilNote&) const = default;
};
PencilNote pencil_note(const Geometry& g, float scroll_y, std::int64_t step, gui::Vec2 p);

// The arrow keys pressed this frame and the modifiers held.
struct ArrowKeys {
  bool up = false, down = false, left = false, right = false;
  bool shift = false, command = false, alt = false, ctrl = false;
};
// The move they make: ticks and semitones (both 0 for none).
std::pair<std::int64_t, std::int32_t> arrow_move(const ArrowKeys& k, std::int64_t step);

// The velocity lane's baseline and usable height.
struct LaneScale {
  float baseline = 0;
  float usable = 0;
};
LaneScale lane_scale(const Geometry& g);
// The note a lane press at `p` sets, and the velocity it sets; none when every note
// start is 8 points or more away.
std::optional<std::pair<std::size_t, std::uint8_t>> velocity_pick(const Geometry& g,
                                                                   std::span<const sequence::Note> notes,
                                                                   gui::Vec2 p);

// A note's fill: white when selected, else the track colour shaded by velocity.
gui::Color32 note_fill(std::array<std::uint8_t, 3> track_color, std::uint8_t velocity, bool selected);

// The selection kept across commands.
NoteKey key_of(const sequence::Note& n);
// Replaces the selection with these indices (those within the notes).
void select(MidiEditorState& st, std::span<const sequence::Note> notes, std::span<const std::size_t> indices);
void clear_selection(MidiEditorState& st);
// Finds every selected note again: kept where its index still holds its values, else
// moved to an unclaimed note with the same values, else dropped.
void follow_selection(MidiEditorState& st, std::span<const sequence::Note> notes);
// Shifts the remembered values as a move of the selected notes by ticks and semitones
// changes them (start at least 0, pitch within 0..127).
void shift_selection(MidiEditorState& st, std::int64_t ticks, std::int32_t semitones);
bool is_selected(const MidiEditorState& st, std::size_t index);

}  // namespace zadoziv::midi_editor
