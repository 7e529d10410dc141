#pragma once
// The MIDI clip the event list, keyboard and score view work on, with the track holding
// it, looked up on the active playlists.

#include <cstdint>
#include <optional>

#include "model/session.hpp"

namespace zadoziv::midi_windows {

// The target clip's id.
std::optional<ids::ClipId> target(const session::Session& s);

// The clip with that id on the active playlists (tracks in order, first match), with its
// track; none when it is not found.
struct Found {
  const track::Track* track = nullptr;
  const clip::Clip* clip = nullptr;
  // The clip's notes; null when its content is not MIDI.
  const sequence::Sequence* notes() const;
};
std::optional<Found> find(const session::Session& s, ids::ClipId id);

}  // namespace zadoziv::midi_windows
