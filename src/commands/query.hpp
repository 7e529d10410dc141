#pragma once
// The query commands: inspection of the session, a track and a clip, the command list
// with each command's availability now, the undo history, the built-in plug-ins, the
// menu parity report and the text of a position in a counter format. They change
// nothing and have no flag, so they leave no undo step and no journal entry.
//
//   "session.inspect"     {detail?: summary|full}  the session description; exactly "full"
//                                                   asks for full detail
//   "track.inspect"       {track}   a track by id or name, in full detail
//                                   ("`track` required", "no such track")
//   "clip.inspect"        {clip}    a clip of an active playlist with its track
//                                   ("`clip` id required", "no such clip")
//   "engine.commands"     {filter?} the description of each command whose id, or whose
//                                   label in small letters, holds the filter in small
//                                   letters; every command without a string filter
//   "engine.history"      {}        {"can_redo", "undo": labels, oldest first}
//   "engine.plugins"      {}        the built-in processors in table order
//   "engine.parity"       {}        the menu parity report without extra aliases
//   "session.format_time" {at, format?}  {"text"}: the position (0 when absent) in the
//                                   format, or in the main counter's format when the
//                                   format is absent or unknown

#include "engine/command.hpp"

#include <vector>

namespace zadoziv::cmd::query {

// The eight rows, in table order.
std::vector<CommandSpec> specs();

}  // namespace zadoziv::cmd::query
