#pragma once
// The further track commands (21 rows, "track.object" .. "track.toggle_recent_playlist"):
// immersive object or bed routing, aux inputs turned into routing folders, MIDI copied to
// new tracks, real-time properties written into notes, track presets, bypassing inserts
// and muting sends by slot range or processor category, the trim and VCA automation rows
// (handlers in track_trim.hpp), and the target and recent playlists.
//
// Settings without a model field live in the edit state under the track id in decimal:
// the flag "object.{id}", the values "rtp.{id}.velocity|transpose|duration|delay",
// "playlist.target.{id}" and "playlist.recent.{id}".
//
// A track preset file is one JSON object, keys sorted at every level, two-space indent,
// no newline at the end: "color", "comments", "elastic", "format"
// ("zadoziv-track-preset"), "instrument" (the session's insert form or null), "kind",
// "mixer" (the session's strip form), "name", "version" (1), "width" (the format's
// label). 32-bit values are written widened to 64-bit doubles. Saving replaces the file
// durably (a synced sibling renamed over it); both directions pass the file-access check.

#include "base/json.hpp"
#include "engine/command.hpp"

#include <string>
#include <vector>

namespace zadoziv {
class Engine;
namespace track {
struct Track;
}
}  // namespace zadoziv

namespace zadoziv::cmd::track_ops {

// The 21 rows in table order.
std::vector<CommandSpec> specs();

// The preset file text of a track.
std::string preset_text(const zadoziv::track::Track& t);

Result object(Engine& engine, const json::Value& params);
Result convert_aux(Engine& engine, const json::Value& params);
Result extract_midi(Engine& engine, const json::Value& params);
Result write_rtp(Engine& engine, const json::Value& params);
Result save_preset(Engine& engine, const json::Value& params);
Result load_preset(Engine& engine, const json::Value& params);

// Which insert slots a bypass command chooses, by slot index and the built-in category
// of the slot's plug-in (hosted and unknown plug-ins have none).
enum class BypassSet : unsigned char { SlotsAE, SlotsFJ, Eq, Dynamics, Reverb, Delay, Modulation };
Result bypass_where(Engine& engine, const json::Value& params, BypassSet set);
// Mutes the sends in slots first..last-1.
Result mute_sends_where(Engine& engine, const json::Value& params, std::size_t first, std::size_t last);

Result designate_target(Engine& engine, const json::Value& params);
Result show_target(Engine& engine, const json::Value& params);
Result toggle_recent(Engine& engine, const json::Value& params);

}  // namespace zadoziv::cmd::track_ops
