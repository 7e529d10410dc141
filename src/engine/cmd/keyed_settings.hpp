#pragma once
// Copying the settings that the session keeps under a track's id (in the edit state's
// option values and flags) to another track, so that a track made from another one
// plays the same: its real-time properties ("rtp.{id}."), its MIDI offset
// ("midi.offset.{id}") and its object flag ("object.{id}").

#include "model/edit_state.hpp"
#include "model/ids.hpp"

namespace zadoziv::cmd::more_util {

// Copies the keyed settings of `from` to `to`, replacing those `to` had.
void copy_track_settings(session::EditState& edit, ids::TrackId from, ids::TrackId to);

}  // namespace zadoziv::cmd::more_util
