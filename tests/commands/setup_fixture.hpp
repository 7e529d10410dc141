#pragma once
// Engines on the full command table and the checks shared by the tests of the option,
// transport, view, view flag, zoom toggle and video commands.

#include "base/json.hpp"
#include "engine/engine.hpp"
#include "model/session.hpp"

#include <nlohmann/json.hpp>

#include <string>
#include <string_view>

namespace zadoziv::setup_test {

using json::Value;

// An engine on the process-wide table.
Engine engine_for(session::Session s);
// A 48 kHz session with audio tracks "A" and "B" and, when asked, a Video track "Picture"
// whose active playlist holds a video clip at `video_at` and an audio clip after it, and
// one video source "movie" at `movie_path`.
session::Session session_with(bool video = false, std::int64_t video_at = 48'000, std::string movie_path = "");

// Runs the command and answers its result; a failure fails the test.
Value ok(Engine& e, std::string_view id, const Value& params = Value::object());
// Runs the command, expects the error text, and that the session's JSON is byte-identical,
// and the dirty state, the histories, the journal and the player requests as before.
void refused(Engine& e, std::string_view id, const Value& params, std::string_view text);

}  // namespace zadoziv::setup_test
