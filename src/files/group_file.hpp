#pragma once
// Clip-group files: a set of clips laid out on lanes as they lay on their tracks, with
// the audio they play, carried from one session to another. Export writes the chosen
// clips as one pretty-printed ".tbgrp" JSON file and their audio as 32-bit float WAV
// files in the folder "{group} Audio" beside it; import reads such a file, checks it,
// decodes and rate-converts its audio into new sources, and places its lanes on
// consecutive tracks at a position.
//
// Import refuses any audio entry that does not lie inside the group folder: by its text
// (no ".." anywhere, no absolute path) and once resolved (a link inside the folder cannot
// lead out of it). Video clips are dropped on import, as the file carries no movies.

#include "base/json.hpp"
#include "engine/error.hpp"
#include "model/clip.hpp"
#include "model/ids.hpp"

#include <cstdint>
#include <expected>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace zadoziv {
class Engine;
}

namespace zadoziv::clip_group_file {

inline constexpr std::string_view kFormat = "zadoziv.clipgroup";
inline constexpr std::size_t kMaxEntries = 10000;

struct GroupFile {
  std::string format;
  std::uint32_t version = 1;
  std::uint32_t sample_rate = 0;
  std::int64_t length = 0;
  std::vector<std::vector<clip::Clip>> lanes;
  std::map<std::uint64_t, std::string> audio;  // source id -> path relative to the file's folder
};

json::Status read(const json::Node& v, GroupFile& out);
void write(json::Writer& w, const GroupFile& g);
// The whole-text reader.
json::Result<GroupFile> parse(std::string_view text);

// Writes the clips with these ids (first match on the active playlists, tracks in
// order; unknown ids skipped) to `path` (".tbgrp" added when it has no extension) and
// their audio beside it. Answers the number of clips written.
std::expected<std::uint64_t, EngineError> export_clips(const Engine& engine, const std::vector<ids::ClipId>& clips,
                                                        const std::filesystem::path& path);

// Places the file's lanes from `at`, lane k on the track k after `target` (or on a new
// track), with new sources, new clip ids and one new clip-group id. Answers the new
// clips' ids in placement order. Nothing changes on failure.
std::expected<std::vector<ids::ClipId>, EngineError> import(Engine& engine, const std::filesystem::path& path,
                                                             std::optional<ids::TrackId> target, std::int64_t at);

}  // namespace zadoziv::clip_group_file
