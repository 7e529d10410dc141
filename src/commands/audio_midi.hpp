#pragma once
// "edit.copy_audio_as_midi": the audio of a range on one audio track, pitch-tracked as a
// monophonic line, put on the engine's clipboard as one MIDI clip ("Audio as MIDI"),
// ready to be pasted on a MIDI or instrument track. The session is not changed.

#include "base/json.hpp"
#include "engine/command.hpp"

namespace zadoziv::cmd::audio_midi {

// The handler: {track?, tracks?, start?, end?} (the first target track; the edit
// selection when no "start"). Renders the track's clips over the range (cut to one
// second past the track's last clip), mixes them to mono, detects notes and answers
// {"length": samples, "notes": count}. Refuses an empty range ("select some audio
// first"), a track that is not an audio track ("select audio on an audio track") and a
// range longer than one render may hold.
Result copy_audio_as_midi(Engine& engine, const json::Value& params);

}  // namespace zadoziv::cmd::audio_midi
