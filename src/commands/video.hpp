#pragma once
// The video commands (3 rows).
//
//   "video.online" {value?: bool}   video online (no "video.offline" flag) or offline;
//                                   toggles without a boolean; answers {"value": online}
//   "video.offset" {track?, at}     (undoable) moves every clip of a Video track's active
//                                   playlist so the picture starts at max(at, 0); each
//                                   clip stays within 0 .. 2^40; answers {"moved_by",
//                                   "start", "track"}. Failures: "`at` required", "the
//                                   session has no Video track", "`{name}` is not a Video
//                                   track", "the track has no playlist", "the Video track
//                                   has no clips", and the parameter readers' messages
//   "video.list" {}                 {"online", "videos": [{"clips", "codec", "duration",
//                                   "file_found", "frame_rate", "height", "id", "name",
//                                   "path", "width"}]}; a file counts as found when the
//                                   file-access read check allows its path and it is a
//                                   regular file (links followed)

#include "engine/command.hpp"

#include <vector>

namespace zadoziv::cmd::video {

Result offset(Engine& engine, const json::Value& params);

// The 3 rows, first "video.online", last "video.list".
std::vector<CommandSpec> specs();

}  // namespace zadoziv::cmd::video
