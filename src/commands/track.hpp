#pragma once
// The track commands (43 rows, "track.new" .. "track.elastic") and the folder, order and
// group helpers they share.
//
// New tracks and the click track; five track flags set by one rule (inactive, hidden,
// pinned, frozen, ticks timebase); duplicating, deleting, splitting into mono and
// changing width; names, comments, colours, heights, views and order; commit and bounce;
// routes, send muting and insert bypass; groups and VCA assignment; routing folders;
// playlists. Row 31 ("track.clear_trim_automation") runs track_ops::clear_trim.
//
// Every handler checks its parameters before it takes the session for change; a later
// failure is rolled back by the engine. Failures are bad-parameters errors of the
// command (or of the identifier shared by a family: "track.route", "track.commit",
// "track.playlist_new"). Result objects keep their keys in alphabetical order.

#include "base/json.hpp"
#include "engine/command.hpp"
#include "engine/error.hpp"
#include "model/ids.hpp"

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace zadoziv {
class Engine;
namespace session {
struct Session;
}
namespace track {
struct Track;
}
}  // namespace zadoziv

namespace zadoziv::cmd::track {

// The 43 rows in table order.
std::vector<CommandSpec> specs();

// --- Shared helpers -------------------------------------------------------------------
// A folder bus name no bus has exactly: the base, else "{base} {n}" for the smallest n
// from 2. The bus `ignore` (a folder's own bus when renaming) never clashes.
std::string unique_folder_bus_name(const session::Session& s, std::string_view base,
                                   std::optional<ids::BusId> ignore = std::nullopt);
// The bus of the track's input route when that is a bus route.
std::optional<ids::BusId> folder_bus(const zadoziv::track::Track& t);
// The ids of the list, in order, none of whose ancestors (within 64 folder links) is
// another id of the list.
std::vector<ids::TrackId> root_tracks(const session::Session& s, std::span<const ids::TrackId> list);
// Moves the listed tracks and everything nested in them, in track order, to just after
// the folder and its existing contents. Only the order changes.
void place_under(session::Session& s, ids::TrackId folder, std::span<const ids::TrackId> list);
// The group named by "group": an id, or a text equal to a group's name or letter (first
// group in list order, name before letter); "unknown `group`" otherwise.
std::expected<ids::MarkerId, EngineError> find_group(const session::Session& s, const json::Value& params,
                                                     std::string_view id);
// Whether `ancestor` is reached from the track by following folder links (at most 64).
bool has_ancestor(const session::Session& s, ids::TrackId track, ids::TrackId ancestor);

// --- Handlers -------------------------------------------------------------------------
Result new_track(Engine& engine, const json::Value& params);
Result create_click(Engine& engine, const json::Value& params);
using FlagSet = void (*)(zadoziv::track::Track& t, bool value);
using FlagGet = bool (*)(const zadoziv::track::Track& t);
Result flag(Engine& engine, const json::Value& params, std::string_view id, FlagSet set, FlagGet get);
Result set_record_to_input_only(Engine& engine, const json::Value& params);
Result scroll_to(Engine& engine, const json::Value& params);
Result clear_clip_indicators(Engine& engine, const json::Value& params);
Result elastic(Engine& engine, const json::Value& params);

Result duplicate(Engine& engine, const json::Value& params);
Result delete_tracks(Engine& engine, const json::Value& params);
Result split_mono(Engine& engine, const json::Value& params);
Result change_width(Engine& engine, const json::Value& params);

Result rename(Engine& engine, const json::Value& params);
Result comments(Engine& engine, const json::Value& params);
Result color(Engine& engine, const json::Value& params);
Result height(Engine& engine, const json::Value& params);
Result height_step(Engine& engine, const json::Value& params, std::string_view id, bool up);
Result view(Engine& engine, const json::Value& params);
Result move_track(Engine& engine, const json::Value& params);

Result commit(Engine& engine, const json::Value& params);

Result route(Engine& engine, const json::Value& params, bool input);
Result mute_sends(Engine& engine, const json::Value& params);
Result bypass_inserts(Engine& engine, const json::Value& params);

Result group(Engine& engine, const json::Value& params);
Result delete_group(Engine& engine, const json::Value& params);
Result toggle_group(Engine& engine, const json::Value& params);
Result vca(Engine& engine, const json::Value& params);

Result move_to_folder(Engine& engine, const json::Value& params);
Result move_into_folder(Engine& engine, const json::Value& params);
Result remove_from_folder(Engine& engine, const json::Value& params);
Result folder_toggle(Engine& engine, const json::Value& params);

Result new_playlist(Engine& engine, const json::Value& params, bool copy);
Result select_playlist(Engine& engine, const json::Value& params);
Result delete_unused_playlists(Engine& engine, const json::Value& params);
Result promote_playlist(Engine& engine, const json::Value& params);

}  // namespace zadoziv::cmd::track
