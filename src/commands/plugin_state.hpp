#pragma once
// The row "mix.insert_state": stores a saved plug-in state, given as base64 text, in an
// insert slot or the instrument slot of a track. It has no flags: it leaves neither an
// undo step nor a journal entry (states can be large), though the session gets a new
// revision like any edit, so the next undo also drops the stored state.
//
//   {track, slot: 0..9 | "a".."j" | "instrument", state: base64 | null} -> {"bytes"}
//
// The state is kept copy-on-write in the insert: copies of the session (undo steps,
// snapshots) share its text instead of copying it. Failures, in the order they are
// checked: the track reader's, "`track` required", "`slot` required", "slot out of
// range", "`slot` must be a number or a letter", "`state` must be a base64 string or
// null", "`state` is not valid base64 (or is too large)", "no track", "empty slot".

#include "engine/command.hpp"

#include <vector>

namespace zadoziv::cmd::plugin_state {

Result insert_state(Engine& engine, const json::Value& params);

// The row "mix.insert_state" with its handler.
std::vector<CommandSpec> specs();

}  // namespace zadoziv::cmd::plugin_state
