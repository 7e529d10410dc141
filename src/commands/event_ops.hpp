#pragma once
// The operations-window commands of musical time, tempo and MIDI: the state the three
// operation windows show, tempo curves and tempo stretch, beat identification and
// detection from audio, moving the song start, step input and retrospective recording,
// stored performances, input quantize, per-track MIDI offsets and real-time properties,
// selecting and splitting notes by pitch, and naming the chords of a range.
//
// The module keeps no state of its own: everything it remembers is session data (the
// option values and flags of the edit state and the MIDI originals), so it is saved and
// undone with the session. Every error is BadParams under the command's identifier.

#include "base/json.hpp"
#include "engine/command.hpp"
#include "engine/error.hpp"
#include "model/ids.hpp"

#include <cstdint>
#include <expected>
#include <string_view>
#include <vector>

namespace zadoziv::session {
struct Session;
}

namespace zadoziv::cmd::event_ops {

// The 19 rows of the module, in table order: "event.time_ops_window" ..
// "event.retrospective_record".
std::vector<CommandSpec> specs();

// A range in samples and in ticks of the session's tempo map.
struct TickRange {
  std::int64_t start = 0;  // samples
  std::int64_t end = 0;
  std::int64_t start_tick = 0;
  std::int64_t end_tick = 0;
};

// The range of "start", "end", "length" (else the edit selection) in samples and ticks.
// Fails with "select a range on the timeline" when it is empty and "the selection is too
// short" when both ends fall on one tick.
std::expected<TickRange, EngineError> selection_ticks(const Engine& engine, const json::Value& params,
                                                      std::string_view id);

// The MIDI or instrument track under "track", else the first such selected track.
// Fails with "`track` is not a MIDI or instrument track" or "select a MIDI or instrument
// track".
std::expected<ids::TrackId, EngineError> midi_target(const Engine& engine, const json::Value& params,
                                                     std::string_view id);

// A note value in ticks: a text "1/16", "1/4t", "bar" ... (trimmed, exact), or an
// integer number of ticks clamped to 1..61440; anything else, or nothing, the default
// (a number that is not read keeps the default, clamped; no value keeps it as it is).
std::int64_t note_ticks(const json::Value* value, std::int64_t dflt);

// {"enabled", "grid_ticks", "strength", "swing"} of the session's input quantize.
json::Value input_quantize_state(const session::Session& session);

}  // namespace zadoziv::cmd::event_ops
