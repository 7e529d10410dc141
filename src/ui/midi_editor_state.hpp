#pragma once
// The MIDI editor panel's state, one per application and never saved: the clip the view
// was last set up for, the selected notes, the note drag and rubber band in progress and
// the vertical scroll of the roll.
//
// A selected note is kept as its index and as what the note was (start, length, pitch,
// velocity) when the editor last saw it, so that after a command re-sorts the clip's
// notes the editor finds each one again by its values instead of following a bare index
// onto some other note.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

namespace zadoziv::midi_editor {

enum class DragMode : std::uint8_t { Idle, Move, Resize };

// The note drag in progress.
struct NoteDrag {
  std::size_t note = 0;                // the dragged note's index
  std::array<float, 2> origin{};       // where the drag began, points
  std::int64_t delta_ticks = 0;        // whole grid steps
  std::int32_t delta_semitones = 0;    // pointer up raises
  DragMode mode = DragMode::Idle;
  bool operator==(const NoteDrag&) const = default;
};

// What identifies a selected note again after its index moved.
struct NoteKey {
  std::int64_t start = 0;
  std::int64_t length = 0;
  std::uint8_t pitch = 0;
  std::uint8_t velocity = 0;
  bool operator==(const NoteKey&) const = default;
};

struct MidiEditorState {
  // The clip (its id) the vertical position and the selection were last set up for.
  std::optional<std::uint64_t> clip;
  // Indices into the target clip's notes, in the order they were selected, and beside
  // each the note's values as last seen (the same length).
  std::vector<std::size_t> selected_notes;
  std::vector<NoteKey> selected_keys;
  NoteDrag drag;
  std::optional<std::array<float, 2>> marquee_anchor;  // where a rubber band began
  float scroll_y = 0;  // points; 0 shows pitch 127 at the top
  // Where the panel was last drawn (left, top, right, bottom), for inspection; none
  // before its first drawing.
  std::optional<std::array<float, 4>> panel;

  bool operator==(const MidiEditorState&) const = default;
};

}  // namespace zadoziv::midi_editor
