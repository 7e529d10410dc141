#pragma once
// The MIDI Event List window's body: one row per note of the target MIDI clip, with its
// start, name, velocity (editable) and length, and a button removing it. It keeps nothing
// between frames: the rows are rebuilt from the session every frame.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace zadoziv {
class SoundApp;
namespace gui {
class Ui;
}
namespace session {
struct Session;
}
}  // namespace zadoziv

namespace zadoziv::windows {

struct EventRow {
  std::int64_t start = 0;  // ticks from the clip's start
  std::string name;        // "C#3"
  int velocity = 0;
  std::int64_t length = 0;  // ticks
  bool operator==(const EventRow&) const = default;
};

// What the window shows: nothing but a hint without a target clip; a table (only its
// header when the clip has no notes, is not found or is not MIDI) otherwise.
struct EventList {
  std::optional<std::uint64_t> clip;  // the target clip's id
  std::vector<EventRow> rows;         // in the clip's stored note order
  bool operator==(const EventList&) const = default;
};
EventList event_rows(const session::Session& s);

// The undo key of a velocity drag on a row: the frames of one drag become one step.
std::string velocity_edit_key(std::uint64_t clip, std::size_t index);

// The window's body, set as the tool windows' event-list hook.
void event_list(SoundApp& app, gui::Ui& ui);

}  // namespace zadoziv::windows
