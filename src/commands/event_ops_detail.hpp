#pragma once
// The handlers of the operations-window module, split over three source files (time and
// tempo, MIDI, chords), and the small readers they share.

#include "commands/event_ops.hpp"
#include "model/edit_state.hpp"
#include "model/track.hpp"

#include <cstdint>
#include <optional>
#include <string_view>

namespace zadoziv::cmd::event_ops {

// An integer parameter: a signed integer, an unsigned one within the signed range, or a
// finite float rounded half away from zero; anything else gives `dflt`. The result is
// clamped to lo..hi.
std::int64_t int_in(const json::Value& params, std::string_view key, std::int64_t dflt, std::int64_t lo,
                    std::int64_t hi);
// A JSON integer element within the signed range, or none (floats and other types).
std::optional<std::int64_t> whole(const json::Value& value);
// A finite JSON number, or none.
std::optional<double> finite_number(const json::Value& params, std::string_view key);
// The session option value under the key, or `dflt` when it is missing or not finite.
double option_value(const session::EditState& edit, std::string_view key, double dflt);
// MIDI and instrument tracks hold MIDI clips.
bool holds_midi(zadoziv::track::TrackKind kind);

// Time and tempo (event_ops.cpp).
Result window_time(Engine& engine, const json::Value& params);
Result window_midi(Engine& engine, const json::Value& params);
Result tempo_curve(Engine& engine, const json::Value& params, int shape, std::string_view id);
Result tempo_stretch(Engine& engine, const json::Value& params);
Result identify_beat(Engine& engine, const json::Value& params);
Result beat_detective(Engine& engine, const json::Value& params);
Result move_song_start(Engine& engine, const json::Value& params);

// MIDI (event_ops_midi.cpp).
Result step_input(Engine& engine, const json::Value& params);
Result retro_record(Engine& engine, const json::Value& params);
Result performance(Engine& engine, const json::Value& params, int mode);  // restore 0, flatten 1
Result input_quantize(Engine& engine, const json::Value& params);
Result midi_offsets(Engine& engine, const json::Value& params);
Result midi_rtp(Engine& engine, const json::Value& params);
Result select_split(Engine& engine, const json::Value& params);

// Chords (event_chords.cpp).
Result extract_chords(Engine& engine, const json::Value& params);

}  // namespace zadoziv::cmd::event_ops
