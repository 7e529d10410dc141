#pragma once
// The mixer and automation commands (32 rows, "mix.volume" .. "automation.copy_to_send")
// and the helpers they share with the other command modules.
//
// Strip switches: mute, solo (with exclusive solo), solo safe, record enable, input
// monitoring and phase invert set one boolean of the strip; mute, solo and record enable
// carry the members of active, mix-enabled groups that list the attribute ("mute",
// "solo", "record") along. Levels: fader (with "volume" groups), pan and trim. Inserts:
// put a plug-in in, set its parameters (clamped into their ranges, all or nothing),
// bypass, swap and empty slots. Sends and buses: assign a send to a bus found by name
// (made stereo when missing), change its level, pan and switches, empty it, make a bus.
// Automation: breakpoints, constant ranges, clearing, thinning, writing the strip's
// values over the selection, copying volume to a send level, the strip's mode, and the
// conversions between clip gain and volume automation, which keep the level heard.
//
// Every row carries the journal and undo flags. Failures are bad-parameters errors of
// the command, raised before the session changes or rolled back by the engine.

#include "base/json.hpp"
#include "engine/command.hpp"
#include "engine/error.hpp"
#include "model/automation.hpp"
#include "model/ids.hpp"

#include <cstddef>
#include <expected>
#include <optional>
#include <string_view>
#include <utility>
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

namespace zadoziv::cmd::mix {

// A slot under `key`: a non-negative JSON integer below 10, or a text that, trimmed and
// lowered, is one letter "a".."j" or an unsigned decimal number below 10 with an optional
// leading "+". Anything else (absent, other types, fractions, "k", "10", "+") is none.
std::optional<std::size_t> slot_of(const json::Value& params, std::string_view key);

// The first target of the command and its "slot"; fails with "`slot` must be 0..9 or
// a..j" when the slot is missing or malformed.
struct TrackSlot {
  ids::TrackId track;
  std::size_t slot = 0;
};
std::expected<TrackSlot, EngineError> track_slot(const Engine& engine, const json::Value& params,
                                                 std::string_view id);

// The track itself, then every member of each active, mix-enabled group that holds the
// track and lists the attribute exactly, without repeats, in group and member order.
std::vector<ids::TrackId> linked(const session::Session& session, ids::TrackId track, std::string_view attribute);

using Setter = void (*)(session::Session& session, ids::TrackId track, bool value);
using Getter = bool (*)(const zadoziv::track::Track& track);
// The switch rule: resolve the targets; take the session for change; the new value is
// the boolean "value", else false when every target has the switch on and true
// otherwise; call the setter for each target in order. Answers {"value"}.
Result toggle(Engine& engine, const json::Value& params, std::string_view id, Setter set, Getter get);

// The strip's current value of an automated parameter (never the automation's).
float current_value(const zadoziv::track::Track& track, const automation::AutoParam& param);

// The parameter under "param": a parameter text, Volume when absent or no string; a text
// that is no parameter fails with "unknown automation param `{text}`".
std::expected<automation::AutoParam, EngineError> lane_param(const json::Value& params, std::string_view id);

// The 32 rows, first "mix.volume", last "automation.copy_to_send".
std::vector<CommandSpec> specs();

// Handlers of the rows (the switches use toggle).
Result solo(Engine& engine, const json::Value& params);
Result volume(Engine& engine, const json::Value& params);
Result pan(Engine& engine, const json::Value& params);
Result trim(Engine& engine, const json::Value& params);
Result insert(Engine& engine, const json::Value& params);
Result insert_remove(Engine& engine, const json::Value& params);
Result insert_bypass(Engine& engine, const json::Value& params);
Result insert_param(Engine& engine, const json::Value& params);
Result insert_params(Engine& engine, const json::Value& params);
Result insert_move(Engine& engine, const json::Value& params);
Result send(Engine& engine, const json::Value& params);
Result send_remove(Engine& engine, const json::Value& params);
Result send_level(Engine& engine, const json::Value& params);
Result new_bus(Engine& engine, const json::Value& params);
Result automation_mode(Engine& engine, const json::Value& params);
Result set_point(Engine& engine, const json::Value& params);
Result write_range(Engine& engine, const json::Value& params);
Result clear_lane(Engine& engine, const json::Value& params);
Result thin(Engine& engine, const json::Value& params);
Result thin_all(Engine& engine, const json::Value& params);
Result write_to_current(Engine& engine, const json::Value& params);
Result write_to_all(Engine& engine, const json::Value& params);
Result copy_to_send(Engine& engine, const json::Value& params);
Result vol_to_clip_gain(Engine& engine, const json::Value& params);
Result clip_gain_to_vol(Engine& engine, const json::Value& params);

}  // namespace zadoziv::cmd::mix
