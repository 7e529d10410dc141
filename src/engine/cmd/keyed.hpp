#pragma once
// Settings the edit state keeps under a clip's or a track's id, and their copy onto a
// new id, so that a copy of a clip or track plays like its original.
//
// Clip keys: the values "clip_fx.{id}.{param}", "elastic.{id}.{name}", "clip.bpm.{id}"
// and "clip.len0.{id}", and the flag "clip_fx.bypass.{id}". Track keys: the values
// "rtp.{id}.{name}" and "midi.offset.{id}", and the flag "object.{id}". Text options
// ("{key}={text}" entries of the flags) under these keys are copied as well.

#include "model/edit_state.hpp"
#include "model/ids.hpp"

namespace zadoziv::cmd::more_util {

// Copies every setting kept under the clip id `from` to the same key under `to`,
// replacing what `to` had under those keys. Nothing happens when the ids are equal.
void copy_clip_settings(session::EditState& edit, ids::ClipId from, ids::ClipId to);
// The same for the settings kept under a track id.
void copy_track_settings(session::EditState& edit, ids::TrackId from, ids::TrackId to);

}  // namespace zadoziv::cmd::more_util
