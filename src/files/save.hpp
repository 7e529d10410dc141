#pragma once
// Writing a session folder: the session file "{name}.rirav" beside "Audio Files" (the
// 32-bit float WAV files of audio that exists only in memory or outside the folder) and
// "Backups" (numbered copies of earlier session files, the 10 newest kept).
//
// Durability: every audio file is written to a synced temporary sibling and moved onto
// its final name without replacing anything, "Audio Files" is synced before the session
// file is replaced, the session file goes through a synced temporary file and a rename,
// and every folder a save creates has its parent synced. After a crash or a power cut at
// any point the session file is the old one or the new one, and every file it names is
// complete. The staged temporary files such a stopped save leaves in "Audio Files"
// (".{stem}.{n}.wav.tmp") are removed by the next save there.
//
// Run beside the window (as an EditJob), a save counts the samples it writes
// (work::advance) and stops when asked (work::stopped) until it replaces the session
// file (work::claim_end): a stopped save removes the audio files and folders it made and
// leaves the session file as it was.

#include "engine/error.hpp"
#include "model/session.hpp"

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string_view>

namespace zadoziv {
class Engine;
}

namespace zadoziv::io {

// What write_session did: the rewritten copy of the session, the session file written
// and the number of audio files written (reused files not counted).
struct WrittenSession {
  session::Session session;
  std::filesystem::path file;
  std::uint64_t written = 0;
};

// The session file a save of `path` writes: the path itself when its last component has
// an extension or it is an existing regular file that may be written, else the path with
// the extension "rirav".
std::filesystem::path session_file(std::string_view path);

// Writes the session folder for `session` at `path`; the session is not changed.
std::expected<WrittenSession, EngineError> write_session(const session::Session& session, std::string_view path);

// The samples (frames times channels) of audio a save of `session` at `path` writes: of
// each decoded audio once, unless every source using it keeps its file. An upper bound:
// the file a source's audio was decoded from, found unchanged under its name, is not
// written again.
std::uint64_t audio_to_write(const session::Session& session, std::string_view path);

// write_session on the engine's session; the engine then holds the rewritten session as
// its clean, saved state with the session file as its path. Returns the audio files
// written. On failure the engine is unchanged.
std::expected<std::uint64_t, EngineError> save_session(Engine& engine, std::string_view path);

// Copies the session file into "Backups" beside it as "{stem} backup {n}.{ext}" (n one
// past the largest there) and removes all but the 10 newest. Never fails: problems are
// logged as warnings.
void back_up(const std::filesystem::path& file);

}  // namespace zadoziv::io
