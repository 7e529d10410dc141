#pragma once
// Opening a session file: the session read and repaired, every audio file it names
// decoded at the session rate (once per file), movies that moved looked for beside the
// session file and in its "Video Files", and the result installed in the engine. Missing
// media never stops an open; each problem is returned and posted as an engine message.

#include "engine/error.hpp"

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zadoziv {
class Engine;
}
namespace zadoziv::session {
struct Session;
}
namespace zadoziv::source {
struct Source;
}

namespace zadoziv::io {

// The largest session file read: far beyond any real session's text, and still a size
// whose parse fits in memory.
inline constexpr std::uint64_t kMaxSessionBytes = std::uint64_t{256} << 20;

// Opens the session file at `path` into the engine (clean, empty histories, the path as
// given). Returns the problems with media, audio first, then movies. A file shorter than
// its header or than the session's record of the source keeps the audio it holds and is
// a problem: "{path}: {io::shortfall}". A source still
// marked unsaved had no audio when the file was written: its file is not read ("{path}
// (its audio was never saved)"). On failure (the file cannot be read, is larger than
// kMaxSessionBytes, is not UTF-8 or is not a session) the engine is unchanged.
std::expected<std::vector<std::string>, EngineError> open_session(Engine& engine, std::string_view path);
// Why the file of a source still marked unsaved is not read, as its problem says it:
// "{path} (its audio was never saved)".
inline constexpr std::string_view kNeverSaved = "its audio was never saved";
// Asked for each audio source before its file (the path given) is read: a reason keeps
// the file unread and the source offline, and is not among the problems returned. With
// an admit, unsaved sources are the admit's to judge.
using Admit = std::function<std::optional<std::string>(const source::Source&, const std::filesystem::path& file)>;
std::expected<std::vector<std::string>, EngineError> open_session(Engine& engine, std::string_view path,
                                                                  const Admit& admit);

// The audio a session file names, as open_session would decode it: the session's rate
// and each source's file (resolved against the session's folder), leaving out those
// open_session would keep unread (by `admit` when given). None when the file is no session open_session would
// open.
struct SessionMedia {
  std::uint32_t rate = 0;
  std::vector<std::string> audio;
};
std::optional<SessionMedia> session_media(std::string_view path, const Admit& admit = {});

// For every movie whose file is not a readable regular file where the session says, tries
// `folder`/{name} and then `folder`/"Video Files"/{name}, rewriting the path of one found;
// returns "{path} (video)" for each movie found nowhere.
std::vector<std::string> relink_videos(session::Session& session, const std::filesystem::path& folder);

}  // namespace zadoziv::io
