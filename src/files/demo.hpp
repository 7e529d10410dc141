#pragma once
// The demo session "Midnight Groove": a 24-bar arrangement built entirely in memory, with
// synthesised drums, bass and pad on five audio tracks, two instrument tracks playing
// MIDI through the built-in subtractive synthesizer, a reverb return fed by a bus, a
// master with a maximizer, four markers and a prepared edit state. The build is
// deterministic and opens no file.

#include "model/mixer.hpp"
#include "model/session.hpp"

#include <string_view>

namespace zadoziv::demo {

// Samples per bar, beat and eighth note of the synthesis grid, and the buffers' length.
inline constexpr std::int64_t kBar = 110768;
inline constexpr std::int64_t kBeat = 27692;
inline constexpr std::int64_t kEighth = 13846;
inline constexpr std::int64_t kLength = 24 * kBar + 96000;

// Builds the whole demo session.
session::Session demo_session();
// A copy of the demo session built once per process; copies share the decoded audio.
session::Session cached_demo_session();
// A new insert for a built-in plug-in with every parameter at its default; an id that is
// not a built-in gives an insert with no parameters.
mixer::Insert insert(std::string_view plugin_id);

}  // namespace zadoziv::demo
