#pragma once
// The parameter helpers every command handler reads its JSON parameters through, and the
// availability checks the rows of the command table name.
//
// Every helper treats a parameter value that is not a JSON object like an object without
// the key it looks for; a key holding null is present. A track or clip id is a JSON
// integer that is not negative (5.0 and -1 are no ids). Positions are samples at the
// session rate, clamped to +-2^40. Failures are BadParams errors for the identifier given:
//   "`{key}` must be samples, {seconds}, or a time string"
//   "cannot parse position `{text}`"
//   "`{key}` must be a track id or name"      "no track named `{name}`"
//   "no track with id {id}"                    "unknown track {element as JSON}"
//   "no tracks: pass `track`/`tracks` or select tracks"
//   "`clip` id required"

#include "base/json.hpp"
#include "engine/command.hpp"
#include "engine/error.hpp"
#include "model/ids.hpp"
#include "time/types.hpp"

#include <cstdint>
#include <expected>
#include <optional>
#include <string_view>
#include <vector>

namespace zadoziv::cmd {

// Positions a helper returns lie within +-kPositionLimit.
inline constexpr std::int64_t kPositionLimit = std::int64_t{1} << 40;

// BadParams for the command with the message.
EngineError bad(std::string_view id, std::string_view message);
// The same as a handler's failed result.
inline std::unexpected<EngineError> fail(std::string_view id, std::string_view message) {
  return std::unexpected(bad(id, message));
}

// A position under `key`: a sample count (fractions round half away from zero), an
// object {"seconds": x}, or a time string, optionally prefixed by a counter format id and
// a colon ("timecode:01:00:00:00"); none when the key is absent.
std::expected<std::optional<std::int64_t>, EngineError> position_param(const Engine& engine, std::string_view id,
                                                                       const json::Value& params,
                                                                       std::string_view key);
// "start" with "end" or "length", ordered; "start" alone is an empty range there; no
// "start" is the edit selection.
std::expected<Range, EngineError> range_param(const Engine& engine, std::string_view id, const json::Value& params);
// A track under `key`, by id or by name (exact name first, then ignoring ASCII case).
std::expected<std::optional<ids::TrackId>, EngineError> track_param(const Engine& engine, std::string_view id,
                                                                    const json::Value& params, std::string_view key);
// The "tracks" array, else the "track" key, else the selected tracks.
std::expected<std::vector<ids::TrackId>, EngineError> tracks_param(const Engine& engine, std::string_view id,
                                                                   const json::Value& params);
// tracks_param, failing when the list is empty.
std::expected<std::vector<ids::TrackId>, EngineError> tracks_required(const Engine& engine, std::string_view id,
                                                                      const json::Value& params);
// The tracks (tracks_required) and the range (range_param) most edits take, checked in
// that order.
struct TracksAndRange {
  std::vector<ids::TrackId> tracks;
  Range range;
};
std::expected<TracksAndRange, EngineError> tracks_and_range(const Engine& engine, std::string_view id,
                                                            const json::Value& params);
// The "clips" array (non-id elements skipped), else "clip", else the selected clips, else
// the clips of the selected tracks that touch the edit selection. Never fails.
std::vector<ids::ClipId> clip_ids_param(const Engine& engine, const json::Value& params);
// The id under "clip".
std::expected<ids::ClipId, EngineError> clip_id(const json::Value& params, std::string_view id);
// The boolean under `key`, or `dflt` when it is absent or no boolean.
bool bool_or(const json::Value& params, std::string_view key, bool dflt);
// The text under `key` (borrowed from the parameters), or none when it is no string.
std::optional<std::string_view> str_param(const json::Value& params, std::string_view key);
// The text under `key` cut to the names' bound of loaded sessions (limits::kName
// characters), or none when it is no string. A name is shown every frame (a clip's in the
// lanes and the clip list): one set by a command costs no more to show than one read from
// a file, and a save and reopen keep it as it is.
std::optional<std::string> name_param(const json::Value& params, std::string_view key);
// The member under `key` when the parameters are an object holding it, else null.
const json::Value* member(const json::Value& params, std::string_view key);
// Any JSON number under `key` as the nearest double, or none when it is no number.
std::optional<double> number_param(const json::Value& params, std::string_view key);
// A JSON integer under `key` within the signed 64-bit range (a float does not count).
std::optional<std::int64_t> int_param(const json::Value& params, std::string_view key);

// Availability checks: none when available, else the reason.
Reason always(const Engine& engine);
Reason has_tracks(const Engine& engine);     // "the session has no tracks"
Reason has_clipboard(const Engine& engine);  // "the clipboard is empty"
Reason has_selection(const Engine& engine);  // "nothing is selected"
Reason has_range(const Engine& engine);      // "make an edit selection first"
Reason can_undo(const Engine& engine);       // "nothing to undo"
Reason can_redo(const Engine& engine);       // "nothing to redo"

}  // namespace zadoziv::cmd
