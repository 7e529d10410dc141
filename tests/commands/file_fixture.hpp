#pragma once
// Shared pieces of the file command tests: engines on the real command table, media
// made once by Debian tools (sox, ffmpeg, csvmidi), and the check that a refused command
// left the engine as it was.

#include "base/json.hpp"
#include "engine/engine.hpp"
#include "model/session.hpp"

#include <nlohmann/json.hpp>

#include <filesystem>
#include <string>

namespace zadoziv::file_test {

using json::Value;

// An engine on the process-wide command table.
Engine engine_on(session::Session s);

// The folder of media made once per test process:
//   "sox.wav", "sox.aiff", "sox.flac"         sox, 44.1 kHz stereo, 1.5 s of tone
//   "ffmpeg.wav", "ffmpeg.aiff", "ffmpeg.flac" ffmpeg, 44.1 kHz mono, 0.75 s of tone
//   "song.mid"                                  csvmidi: two note tracks, 100 bpm, 3/4
//   "h264.mp4", "prores.mov", "mjpeg.mov"      ffmpeg, 1.2 s at 25 fps, 64x48 (with sound)
// Each file is made on first use; a missing tool fails the test that asks for it.
std::filesystem::path media(const std::string& name);

// Runs the command, expects it to fail with exactly `error` (its display text), and the
// session's JSON, dirty state, histories, clipboard and player requests as before.
void expect_refused(Engine& e, std::string_view id, const Value& params, std::string_view error);

// Runs the command and expects success; answers the result.
Value run_ok(Engine& e, std::string_view id, const Value& params);

// A tool's standard output for a shell command; the test fails when it exits non-zero.
std::string tool(const std::string& command_line);

}  // namespace zadoziv::file_test
