#pragma once
// Sessions and lookups shared by the mixer, automation, surround and plug-in state
// command tests.

#include "base/json.hpp"
#include "engine/engine.hpp"
#include "model/session.hpp"

#include <string_view>

namespace zadoziv::mix_test {

using json::Value;

// A 48 kHz session with the tracks, in order: "A" (audio, stereo), "B" (audio, mono,
// pan -0.5), "C" (audio, stereo), "Aux" (aux), "Master" (master, stereo), "VCA" (VCA),
// "Folder" (folder), "Keys" (instrument). "A" and "B" are selected; the edit selection
// is 1000..2000.
session::Session mix_session();
// An engine on the process-wide table, with clip gain on its clipboard.
Engine engine(session::Session s = mix_session());

ids::TrackId id_of(const Engine& e, std::string_view name);
const track::Track& track_of(const Engine& e, std::string_view name);
// The track for changing before the engine is made.
track::Track& track_mut(session::Session& s, std::string_view name);
// Adds a group of the named tracks linking the attributes; active and mix-enabled.
markers::Group& add_group(session::Session& s, std::initializer_list<std::string_view> members,
                          std::initializer_list<std::string_view> attributes);

// Expects the command refused as bad parameters with the message ("bad parameters for
// `{id}`: {message}"), everything kept as it was (setup_test::refused), the clipboard too.
void refused(Engine& e, std::string_view id, const Value& params, std::string_view message);

}  // namespace zadoziv::mix_test
