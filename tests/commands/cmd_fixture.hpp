#pragma once
// Engines and checks shared by the command-table tests.

#include "base/json.hpp"
#include "engine/command.hpp"
#include "engine/engine.hpp"
#include "model/session.hpp"

#include <string>
#include <vector>

namespace zadoziv::cmd_test {

using json::Value;

// Adds the listed 48 kHz source "tone" ("Audio Files/tone.wav") with the channels and
// frames given and answers its id; its audio is not loaded.
ids::SourceId add_tone_source(session::Session& s, std::uint16_t channels, std::uint64_t frames);

// A 48 kHz session: two audio tracks "Track 1" and "Track 2", each with the clips
// "c{t}-0" (0..1000) and "c{t}-1" (2000..3000), reading one listed and loaded source.
session::Session small_session();

// The query rows, "session.audio_health", and the test rows
//   "test.rename"  journal+undo  sets the session name to params["name"] (default "renamed")
//   "edit.undo", "edit.redo"  journal only, calling Engine::undo / Engine::redo.
cmd::CommandTable query_table();

Engine make_engine(session::Session s = small_session());

// Whether every object in the value has its keys in ascending byte order, at every depth;
// the first offending path otherwise.
std::string unsorted_key_path(const Value& v);
// The same, asked of jq: its sorted and unsorted compact forms of the value agree.
bool jq_agrees_sorted(const Value& v);

}  // namespace zadoziv::cmd_test
