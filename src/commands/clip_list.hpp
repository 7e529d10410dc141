#pragma once
// The commands that act on the Clip List's own selection: its availability check and
// "clip.clear", which removes clips and audio files from the session (the files on disk
// stay).

#include "engine/command.hpp"

namespace zadoziv::cmd::clip_list {

// Available while the edit state selects clips or audio files in the Clip List; the
// reason otherwise is "select clips or files in the Clip List".
Reason has_list_selection(const Engine& engine);

// The handler of "clip.clear": removes the requested clips ("clips", else the selected
// clips) and audio files ("sources", else the selected files) from every playlist, the
// source list, the source pool and the selections. A file that clips not removed still
// play is refused unless "with_clips" is true, which removes those clips as well.
// Answers {"clips": clips removed, "sources": files removed}.
Result clear(Engine& engine, const json::Value& params);

}  // namespace zadoziv::cmd::clip_list
