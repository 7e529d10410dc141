#pragma once
// The handlers of the edit command rows (edit.hpp), shared between the files of the edit
// family and its row list. Each takes the engine and the JSON parameters and answers a
// JSON object or an engine error; the constant a row passes comes first.

#include "base/json.hpp"
#include "engine/command.hpp"
#include "engine/edit.hpp"
#include "model/ids.hpp"
#include "time/types.hpp"

#include <cstdint>
#include <string_view>

namespace zadoziv {
class Engine;
}
namespace zadoziv::session {
struct Session;
}

namespace zadoziv::cmd::edit {

// {"start", "end"} of a range.
json::Value range_json(const Range& range);
// {key: n}: the answer of the commands that count what they changed.
json::Value count_answer(std::string_view key, std::uint64_t n);

// Selection.
Result restore_selection(Engine& engine, const json::Value& params);
Result select_all(Engine& engine, const json::Value& params);
Result select(Engine& engine, const json::Value& params);
Result select_none(Engine& engine, const json::Value& params);
Result selection_to_timeline(Engine& engine, const json::Value& params);
Result timeline_to_selection(Engine& engine, const json::Value& params);
Result shift_selection(int direction, Engine& engine, const json::Value& params);
Result scale_selection(int direction, Engine& engine, const json::Value& params);
Result extend_tracks(int direction, Engine& engine, const json::Value& params);
Result remove_selection_end(bool top, Engine& engine, const json::Value& params);

// Clipboard and copies. cut_track is the removal step of cut and of a replacing paste:
// the track's automation points in [start, end) go first when `automation` is on, then
// the clip material (edit::clear_range with `ripple`).
::zadoziv::edit::EditResult<std::vector<zadoziv::clip::Clip>> cut_track(session::Session& s, ids::TrackId track, std::int64_t start,
                                                    std::int64_t end, bool ripple, bool automation);
Result cut_copy(bool cut, std::string_view id, Engine& engine, const json::Value& params);
Result paste(Engine& engine, const json::Value& params);
Result clear(Engine& engine, const json::Value& params);
Result repeat_to_fill(Engine& engine, const json::Value& params);
Result duplicate(Engine& engine, const json::Value& params);
Result repeat(Engine& engine, const json::Value& params);

// Trims, separation and moves.
Result shift(Engine& engine, const json::Value& params);
Result separate(Engine& engine, const json::Value& params);
Result separate_on_grid(Engine& engine, const json::Value& params);
Result separate_at_transients(Engine& engine, const json::Value& params);
Result heal(Engine& engine, const json::Value& params);
Result trim_to_selection(Engine& engine, const json::Value& params);
Result trim_edge(bool start_side, Engine& engine, const json::Value& params);
Result trim_to_file(Engine& engine, const json::Value& params);
Result trim_to_fill(Engine& engine, const json::Value& params);
Result nudge(Engine& engine, const json::Value& params);
Result move_clips(Engine& engine, const json::Value& params);
Result trim_clip(Engine& engine, const json::Value& params);

// Modes and clip switches.
enum class LaneFilter : std::uint8_t { All, Pan, Plugin };
Result set_mode(Engine& engine, const json::Value& params);
Result snap_to_grid(Engine& engine, const json::Value& params);
Result shuffle_lock(Engine& engine, const json::Value& params);
Result set_tool(Engine& engine, const json::Value& params);
Result mute_clips(Engine& engine, const json::Value& params);
Result reset_clip_gain(Engine& engine, const json::Value& params);
Result clear_automation(LaneFilter filter, Engine& engine, const json::Value& params);

// Fades, silence and consolidation.
Result fades_create(Engine& engine, const json::Value& params);
Result fades_delete(Engine& engine, const json::Value& params);
Result fade_to(bool to_start, Engine& engine, const json::Value& params);
Result insert_silence(Engine& engine, const json::Value& params);
Result strip_silence(Engine& engine, const json::Value& params);
Result consolidate(Engine& engine, const json::Value& params);
Result copy_to_new_playlist(Engine& engine, const json::Value& params);

}  // namespace zadoziv::cmd::edit
