#pragma once
// The availability check of the commands that act on the Clip List's own selection.

#include "engine/command.hpp"

namespace zadoziv::cmd::clip_list {

// Available while the edit state selects clips or audio files in the Clip List; the
// reason otherwise is "select clips or files in the Clip List".
Reason has_list_selection(const Engine& engine);

}  // namespace zadoziv::cmd::clip_list
