#pragma once
// The MIDI note commands: exact access to the notes of one clip by their index in the
// clip's sorted note list (list, add, edit, delete, move), and a new empty MIDI clip.
// Every change re-sorts the list, so an index names a note only until the next change;
// the add and edit commands answer the note's new index.
//
// Also the two helpers the event module's MIDI operations share with these commands:
// finding a clip's sequence for change, and reading a note from command parameters.

#include "base/json.hpp"
#include "engine/command.hpp"
#include "midi/sequence.hpp"
#include "model/ids.hpp"

#include <cstdint>
#include <vector>

namespace zadoziv::session {
struct Session;
}

namespace zadoziv::cmd::midi {

// The 6 rows of the module, in table order: "midi.notes" .. "midi.notes_move".
std::vector<CommandSpec> specs();

// The sequence of the first clip with the id on the active playlists, for change; null
// when there is no such clip or it holds no MIDI. Only the track holding the clip and
// the clip's own sequence are unshared.
sequence::Sequence* sequence_mut(session::Session& s, ids::ClipId clip);

// A note from "pitch" (60; clamped to 0..127), "velocity" (100; 1..127), "channel" (0;
// 0..15), "start_ticks" (0; raised to 0) and "length_ticks" (`default_length`; at least
// 1), release velocity 64. Integers are taken as they are, floats rounded half away from
// zero; other values take the default.
sequence::Note note_from(const json::Value& params, std::int64_t default_length);

// The note's JSON object: "channel", "length", "pitch", "release_velocity", "start",
// "velocity".
json::Value note_json(const sequence::Note& note);

}  // namespace zadoziv::cmd::midi
