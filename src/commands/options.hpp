#pragma once
// The option commands (27 rows): the editing, recording, monitoring and MIDI options of
// the edit state, and the session setup.
//
//   17 switches "options.loop_record" ... "options.delay_compensation"  {value?: bool}:
//       set the field to a boolean "value", else invert it; answer {"value"}
//   "options.destructive_record" / "options.razerazazu"  {value?}: the record mode
//       (the two modes share one field); answer {"record_mode"}
//   "options.scrolling" {mode}  ("unknown mode"); "options.solo_mode" {mode?, xor?}
//   "options.keyboard_focus" {focus?}  ("unknown focus `{focus}`"); toggles without one
//   "options.pre_roll" / "options.post_roll" {length}: a position, negatives stored as 0
//   "setup.session" {frame_rate?, bit_depth?, timecode_start?, name?}  (undoable):
//       ("unknown frame rate", "bit_depth must be 16, 24 or 32f"); nothing is written
//       unless every given setting reads
//   "setup.preferences" {}: {"edit": the edit state}; changes nothing
//   "setup.reset_edit_state" {}: the default edit state, keeping the selected tracks, the
//       edit selection, and every flag and value outside the view and edit areas

#include "engine/command.hpp"

#include <string_view>
#include <vector>

namespace zadoziv::cmd::options {

// Sets, clears or toggles the record mode `mode` ("destructive" or "razerazazu").
json::Value record_mode(Engine& engine, const json::Value& params, std::string_view mode);
Result session_setup(Engine& engine, const json::Value& params);

// The 27 rows, first "options.loop_record", last "setup.reset_edit_state".
std::vector<CommandSpec> specs();

}  // namespace zadoziv::cmd::options
