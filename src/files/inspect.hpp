#pragma once
// Inspection: JSON descriptions of the engine's current session, of one track and of one
// clip, for clients that cannot read the session file (the query commands and the
// control channel). They only read; nothing of the session or the engine changes.
//
// Every object has its keys in ascending byte order, at every depth. Numbers that come
// from floats are JSON numbers, or null when not finite. Values of the model's own types
// (routes, surround positions, tempo and meter events, automation points, MIDI notes,
// bit depth, edit mode, tool, marker kind) take the session file's forms. Keys that do
// not apply ("comments", "instrument", "gain_envelope", "notes", "offset", "source",
// "video", "note_list") are left out, never null.
//
// Detail changes two things only: in full detail insert descriptions carry their
// parameter values and automation lanes their points; in summary detail the parameter
// maps are null and the lanes give their point counts.

#include "base/json.hpp"
#include "model/ids.hpp"

#include <optional>

namespace zadoziv {
class Engine;
namespace track {
struct Track;
}
namespace clip {
struct Clip;
}
}  // namespace zadoziv

namespace zadoziv::inspect {

// The whole session: its settings, selection, zoom, transport, history tops, buses,
// groups, markers, sources, tempo map and every track described with the detail given.
json::Value session(const Engine& engine, bool full);

// One track of the engine's session: strip, switches, occupied insert and send slots
// (with their slot numbers), automation lanes that hold points, and the clips of its
// active playlist.
json::Value track_json(const Engine& engine, const track::Track& track, bool full);

// One clip; "start_time" is its start as a minutes-and-seconds counter at the session rate.
json::Value clip_json(const Engine& engine, const clip::Clip& clip);

// The first clip with the id on the tracks' active playlists (tracks in session order),
// described with the id of its track under "track" and, for a MIDI clip, its notes
// under "note_list"; none when no active playlist holds it.
std::optional<json::Value> clip(const Engine& engine, ids::ClipId id);

}  // namespace zadoziv::inspect
