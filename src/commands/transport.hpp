#pragma once
// The transport commands (13 rows). None touches the player: each queues its player
// requests on the engine, which the application performs on its next frame.
//
//   "transport.play" {from?: position}   Locate(max(from, 0)) when given, then Play
//   "transport.stop" / "toggle" / "record" / "pause" / "half_speed" / "play_selection"
//                                        one request each; the session is untouched
//   "transport.rtz"                      locate to 0
//   "transport.go_to_end"                locate to the end of the content
//   "transport.rewind" / "fast_forward" {seconds?: 1}  by 0 .. 86400 s from the playing
//                                        position, or from the selection start when stopped
//   "transport.locate" {at}              ("`at` required")
//   "transport.status"                   {"playing", "position", "recording"}
// The locating commands move the playhead and collapse the edit selection onto it unless
// it lies inside the selection, and answer {"at"}.

#include "engine/command.hpp"

#include <cstdint>
#include <vector>

namespace zadoziv::cmd::transport {

// Moves the playhead to `at`, collapses the selection onto it unless `at` lies inside a
// non-empty selection, queues Locate(at). Answers {"at"}.
json::Value locate(Engine& engine, std::int64_t at);

// The 13 rows, first "transport.play", last "transport.status".
std::vector<CommandSpec> specs();

}  // namespace zadoziv::cmd::transport
