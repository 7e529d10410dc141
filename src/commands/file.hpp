#pragma once
// The session and file commands (25 rows): new, open, close, the four saves, revert,
// the audio, MIDI and movie imports, the mix and stem bounces, the MIDI, clip and
// track-selection exports, the notation commands, the clip-group files, the session
// reports and Quit.
//
// Every path these commands touch goes through the file-access check of the file layer
// (files/access.hpp and the operations built on it), which opens the path the check
// answered. Only the imports, "file.score_setup" and "file.import_clip_groups" change
// the session in place (undo steps); new, open, close and revert replace it and clear
// the history; the saves keep the history.
//
// A score written without a path goes into a private folder of this user
// ($XDG_RUNTIME_DIR, else a 0700 folder made once with mkdtemp), created exclusively
// without following links, " 2", " 3" ... added before the extension while the name is
// taken.

#include "audio-io/audio.hpp"
#include "engine/command.hpp"
#include "files/bounce.hpp"

#include <filesystem>
#include <string_view>
#include <vector>

namespace zadoziv::cmd::file {

// The 25 rows, first "session.new", last "app.quit".
std::vector<CommandSpec> specs();

// The save guard: the write check on `path`, then, when writing it for the command would
// overwrite a file the user must confirm, a refusal unless the parameters hold
// "replace": true ("{path} already exists: pass `replace: true` to replace it").
std::expected<void, EngineError> refuse_replacing(const Engine& engine, std::string_view id,
                                                  const std::filesystem::path& path, const json::Value& params);

// The mix bounce the parameters of "file.bounce_mix" describe, ready to run or step.
std::expected<io::Bounce, EngineError> bounce_job(const Engine& engine, const json::Value& params);
// "fold_down": "stereo" (any case, trimmed) folds, "none" or "" does not, other texts
// fail; absent or not a text: no fold-down.
std::expected<bool, EngineError> fold_down_param(const json::Value& params, std::string_view id);
// The handler of "file.bounce_mix".
Result bounce(Engine& engine, const json::Value& params);

// What a notation command writes.
enum class ScoreKind : std::uint8_t { MusicXml, Svg };
// Lays out the chosen MIDI and instrument tracks and writes the score; answers
// {"measures", "parts", "path"}.
Result write_score(const Engine& engine, const json::Value& params, std::string_view id, ScoreKind kind);

// The private folder scores without a path go to; empty when none could be made.
std::filesystem::path private_temp_folder();

}  // namespace zadoziv::cmd::file
