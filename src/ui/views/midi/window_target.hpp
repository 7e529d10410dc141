#pragma once
// The MIDI target clip (midi_editor::target_clip) as the event list, the keyboard and the
// score view read it: looked up on the active playlists with its track and notes.

#include <optional>

#include "model/session.hpp"

namespace zadoziv::midi_windows {

struct Target {
  ids::ClipId id;
  const track::Track* track = nullptr;       // null when the clip is not found
  const clip::Clip* clip = nullptr;          // null when the clip is not found
  const sequence::Sequence* notes = nullptr;  // null unless the clip is found and holds MIDI
};
// None without a target clip.
std::optional<Target> target(const session::Session& s);

}  // namespace zadoziv::midi_windows
