#pragma once
// The event commands: tempo, meter and key changes; inserting and cutting time across
// the whole session; memory locations (add, delete, edit, recall, step); and the bulk
// MIDI operations on the notes of clips (quantize, transpose, velocity, duration,
// duplicate removal), one note added to a clip, and the all-notes-off request.
//
// Tempo and meter changes live in ticks of the session's tempo map; a position given in
// samples is converted at the session rate. Key changes, memory locations, clips and
// automation stay in samples, so tempo edits do not move them and time edits do not
// move the tempo map.

#include "engine/command.hpp"

#include <vector>

namespace zadoziv::cmd::event {

// The 22 rows of the module, in table order: "event.tempo" .. "markers.previous".
std::vector<CommandSpec> specs();

}  // namespace zadoziv::cmd::event
