#pragma once
// The clip commands: edit and time locks, layer order, rating, colour and names; clip
// gain (set, nudge, bypass, render); clip groups; looping; sync points and quantizing
// to the grid; elastic stretching and its removal; placing an audio file of the session
// on a track; and naming captured clips.
//
// Every command acts on the clips of `cmd::clip_ids_param` unless it says otherwise,
// finds each id's clip on the active playlists (tracks in session order, the first clip
// with the id; ids that name none are skipped) and reports its failures as bad
// parameters under its own identifier.

#include "engine/command.hpp"

#include <vector>

namespace zadoziv::cmd::clip {

// The 22 rows of the module, in table order: "clip.edit_lock" .. "clip.capture".
std::vector<CommandSpec> specs();

}  // namespace zadoziv::cmd::clip
