#pragma once
// The edit commands of the Edit menu and of the edit window's gestures: undo and redo,
// the selection commands, cut, copy, paste, clear, duplicate and repeat, separation,
// healing, trims, nudge, shift and clip moves, the edit mode, snap, shuffle lock and tool,
// the clip switches (mute, clip gain reset, automation clears), fades, silence, playlist
// copies and consolidation.
//
// The handlers take their default targets from the edit selection: the selected tracks,
// the selection range (an empty range is the insertion point) and the selected clips.
// Removing material closes the gap in Shuffle mode and inserting opens room; automation
// moves with the material when the edit state's `automation_follows_edit` is on. The
// clipboard is replaced only after every step of a cut or copy has succeeded.

#include "engine/command.hpp"

#include <vector>

namespace zadoziv::cmd::edit {

// The 55 rows of the block, in table order: "edit.undo" .. "edit.consolidate".
std::vector<CommandSpec> specs();

// Available while the engine remembers a previous selection; else "no previous selection
// to restore".
Reason has_last_selection(const Engine& engine);

}  // namespace zadoziv::cmd::edit
