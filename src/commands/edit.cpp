/*
 * Builds the table of edit commands and holds the small pieces that table needs. specs() ties each
 * command id to a check, which looks at the engine and may give a reason not to run, and to a
 * handler, which takes the engine and the JSON parameters and gives a Result. A few short handlers
 * are written out here; the others come from the included headers. Those that want a fixed leading
 * argument are brought to the common shape by with<> or by a small lambda. No state is kept here:
 * commands act through the Engine they are handed.
 */
#include "commands/edit.hpp"

#include "commands/edit_handlers.hpp"
#include "commands/edit_special.hpp"
#include "commands/params.hpp"
#include "engine/engine.hpp"

#include <nlohmann/json.hpp>

namespace zadoziv::cmd::edit {

namespace {

using Value = json::Value;

// Takes no parameters, hence the unnamed second argument. There is no error path of its own:
// whatever engine.undo() reports is put under "undone" and returned as a successful answer, so a
// caller must read that value to learn the outcome. The table guards the command with can_undo.
Result undo(Engine& engine, const Value&) {
  Value out = Value::object();
  out["undone"] = engine.undo();
  return out;
}

// Mirror of undo: the outcome of engine.redo() is reported under "redone", not as an error, and
// can_redo is the check in the table.
Result redo(Engine& engine, const Value&) {
  Value out = Value::object();
  out["redone"] = engine.redo();
  return out;
}

// Cut clip gain: the clip-gain copy, then the reset of the clips with the same parameters.
Result cut_clip_gain(Engine& engine, const Value& params) {
  // The copy has to come first, because the reset does away with the very gain values that are to
  // be copied. The id handed over is that of the cut command, since the copy runs on its behalf.
  auto copied = edit_special::copy_clip_gain("edit.cut_clip_gain", engine, params);
  // A failed copy ends the command before the reset, so no clip gain is lost without having been
  // copied.
  if (!copied) return copied;
  // The caller gets the answer of the reset; that of the copy is dropped. If the reset fails, its
  // error is returned, but the copy made just before is not taken back here.
  return reset_clip_gain(engine, params);
}

// Unlike the clip gain cut, this is no pair of steps: one auto_copy call does the work, with the
// lane kind and the flag fixed here, and its Result is passed on unchanged. The matching clear
// command goes another way, through clear_automation with LaneFilter::All, so a change to which
// lanes count as "all" may concern both.
Result cut_all_automation(Engine& engine, const Value& params) {
  return edit_special::auto_copy(edit_special::LaneKind::All, true, "edit.cut_all_automation", engine, params);
}

// Turns a handler with one extra leading argument into a plain (engine, params) handler. Both the
// function and the value are template arguments, so each pair becomes a function of its own that
// needs no captured state: with<shift_selection, -1> calls shift_selection(-1, engine, params),
// and with<shift_selection, 1> is a separate function. The value must be usable as a template
// argument, such as the ints, bools and enum values in the table.
template <auto F, auto Arg>
Result with(Engine& engine, const Value& params) {
  // The fixed value goes first, so a handler used with with<> must take it ahead of the engine.
  // Only one value fits, which is why cut and copy, needing both a flag and an id, use lambdas in
  // the table.
  return F(Arg, engine, params);
}

}  // namespace

// Gives a range as a JSON object with both bounds copied as they are; nothing is swapped or
// checked, so an empty range shows equal numbers. A range from 48000 to 96000 becomes {"end":
// 96000, "start": 48000}.
Value range_json(const Range& range) {
  Value out = Value::object();
  out["end"] = range.end;
  out["start"] = range.start;
  return out;
}

// Answer for commands that report how many things they touched. Zero is written out like any other
// number, so the key is present even when nothing was done: key "clips" with n = 3 gives {"clips":
// 3}, with n = 0 {"clips": 0}.
Value count_answer(std::string_view key, std::uint64_t n) {
  Value out = Value::object();
  // The key is copied into a string for the lookup, so the view passed in need not outlive the
  // call.
  out[std::string(key)] = n;
  return out;
}

// Check for edit.restore_last_selection. The sense is the reverse of a bool: an empty Reason means
// the command may run, and a text means it may not and says why.
Reason has_last_selection(const Engine& engine) {
  if (engine.previous_selection()) return std::nullopt;
  return "no previous selection to restore";
}

// clang-format off
std::vector<CommandSpec> specs() {
  // A menu path runs from the outermost menu inwards. With a single name the entry sits directly
  // in Edit; a second name puts it in a submenu.
  const std::vector<std::string_view> edit_menu = {"Edit"};
  const std::vector<std::string_view> selection = {"Edit", "Selection"};
  // Cut Special and Clear Special both hold entries labelled "Clip Gain" and "All Automation". A
  // label therefore tells commands apart only together with its menu path; the id is what has to
  // be unique.
  const std::vector<std::string_view> cut_special = {"Edit", "Cut Special"};
  const std::vector<std::string_view> clear_special = {"Edit", "Clear Special"};
  const std::vector<std::string_view> paste_special = {"Edit", "Paste Special"};
  const std::vector<std::string_view> separate_menu = {"Edit", "Separate"};
  const std::vector<std::string_view> trim_menu = {"Edit", "Trim"};
  const std::vector<std::string_view> fades = {"Edit", "Fades"};
  // The submenu title and the label read as one phrase: "Copy Selection to..." followed by "New
  // Playlist".
  const std::vector<std::string_view> copy_to = {"Edit", "Copy Selection to..."};
  // Shared parameter text for commands that take optional tracks and bounds; a "?" marks what may
  // be left out. It is descriptive text that nothing here parses, so it has to be kept in step
  // with the handlers by hand.
  constexpr std::string_view ranged = "{tracks?, start?, end?}";
  // Designated initializers must follow the order in which CommandSpec declares its fields, so
  // keep shortcut, id, label, menu, params, available, run, log, undo; fields left out take their
  // defaults. Entries such as edit.select or edit.move_clips name no menu. Every entry sets log,
  // while undo is set on those that edit the session and left off undo and redo themselves, copy,
  // and the selection, mode and tool commands. A shortcut is free text and may name several keys,
  // as "F5-F10" does for edit.tool.
  return {
      {.shortcut = "Cmd+Z", .id = "edit.undo", .label = "Undo", .menu = edit_menu, .params = "{}",
       .available = can_undo, .run = undo, .log = true},
      {.shortcut = "Cmd+Shift+Z", .id = "edit.redo", .label = "Redo", .menu = edit_menu, .params = "{}",
       .available = can_redo, .run = redo, .log = true},
      {.shortcut = "Cmd+Alt+Z", .id = "edit.restore_last_selection", .label = "Restore Last Selection",
       .menu = edit_menu, .params = "{}",
       .available = has_last_selection, .run = restore_selection, .log = true},
      {.shortcut = "Cmd+X", .id = "edit.cut", .label = "Cut", .menu = edit_menu, .params = ranged,
       .available = has_range,
       .run = [](Engine& e, const Value& p) { return cut_copy(true, "edit.cut", e, p); }, .log = true, .undo = true},
      {.shortcut = "Cmd+C", .id = "edit.copy", .label = "Copy", .menu = edit_menu, .params = ranged,
       .available = has_range,
       .run = [](Engine& e, const Value& p) { return cut_copy(false, "edit.copy", e, p); }, .log = true},
      {.shortcut = "Cmd+V", .id = "edit.paste", .label = "Paste", .menu = edit_menu, .params = "{tracks?, at?}",
       .available = has_clipboard, .run = paste, .log = true, .undo = true},
      {.shortcut = "Cmd+B", .id = "edit.clear", .label = "Clear", .menu = edit_menu, .params = ranged,
       .available = has_range, .run = clear, .log = true, .undo = true},
      {.shortcut = "Cmd+Ctrl+X", .id = "edit.cut_clip_gain", .label = "Clip Gain", .menu = cut_special,
       .params = "{}",
       .available = has_range, .run = cut_clip_gain, .log = true, .undo = true},
      {.shortcut = "Cmd+Ctrl+B", .id = "edit.clear_clip_gain", .label = "Clip Gain", .menu = clear_special,
       .params = "{}",
       .available = has_range, .run = reset_clip_gain, .log = true, .undo = true},
      {.id = "edit.cut_all_automation", .label = "All Automation", .menu = cut_special, .params = ranged,
       .available = has_range, .run = cut_all_automation, .log = true, .undo = true},
      {.id = "edit.clear_all_automation", .label = "All Automation", .menu = clear_special, .params = "{}",
       .available = has_range, .run = with<clear_automation, LaneFilter::All>, .log = true, .undo = true},
      {.id = "edit.clear_pan_automation", .label = "Pan Automation", .menu = clear_special, .params = "{}",
       .available = has_range, .run = with<clear_automation, LaneFilter::Pan>, .log = true, .undo = true},
      {.id = "edit.clear_plugin_automation", .label = "Plugin Automation", .menu = clear_special, .params = "{}",
       .available = has_range, .run = with<clear_automation, LaneFilter::Plugin>, .log = true, .undo = true},
      {.shortcut = "Cmd+Alt+V", .id = "edit.paste_repeat_to_fill", .label = "Repeat to Fill Selection",
       .menu = paste_special, .params = "{}",
       .available = has_clipboard, .run = repeat_to_fill, .log = true, .undo = true},
      {.shortcut = "Cmd+A", .id = "edit.select_all", .label = "Select All", .menu = edit_menu, .params = "{}",
       .available = always, .run = select_all, .log = true},
      {.id = "edit.select", .label = "Set Edit Selection",
       .params = "{tracks?: [id|name], start?, end?, clips?: [id], sources?: [id] (Clip List files), "
                 "exact?: bool (ignore edit groups)}",
       .available = always, .run = select, .log = true},
      {.id = "edit.select_none", .label = "Deselect All", .params = "{}",
       .available = always, .run = select_none, .log = true},
      {.shortcut = "Alt+Shift+5", .id = "edit.selection_to_timeline", .label = "Change Timeline to Match Edit",
       .menu = selection, .params = "{}",
       .available = always, .run = selection_to_timeline, .log = true},
      {.shortcut = "Alt+Shift+6", .id = "edit.timeline_to_selection", .label = "Change Edit to Match Timeline",
       .menu = selection, .params = "{}",
       .available = always, .run = timeline_to_selection, .log = true},
      {.shortcut = "Cmd+Alt+L", .id = "edit.move_selection_left", .label = "Move Edit Left", .menu = selection,
       .params = "{}",
       .available = always, .run = with<shift_selection, -1>, .log = true},
      {.shortcut = "Cmd+Alt+'", .id = "edit.move_selection_right", .label = "Move Edit Right", .menu = selection,
       .params = "{}",
       .available = always, .run = with<shift_selection, 1>, .log = true},
      {.id = "edit.halve_selection", .label = "Halve Edit", .menu = selection, .params = "{}",
       .available = always, .run = with<scale_selection, -1>, .log = true},
      {.id = "edit.double_selection", .label = "Double Edit", .menu = selection, .params = "{}",
       .available = always, .run = with<scale_selection, 1>, .log = true},
      {.shortcut = "Ctrl+Shift+P", .id = "edit.extend_selection_up", .label = "Extend Edit Up", .menu = selection,
       .params = "{}",
       .available = has_tracks, .run = with<extend_tracks, -1>, .log = true},
      {.shortcut = "Ctrl+Shift+;", .id = "edit.extend_selection_down", .label = "Extend Edit Down",
       .menu = selection, .params = "{}",
       .available = has_tracks, .run = with<extend_tracks, 1>, .log = true},
      {.id = "edit.remove_selection_top", .label = "Remove Edit from Top", .menu = selection, .params = "{}",
       .available = has_tracks, .run = with<remove_selection_end, true>, .log = true},
      {.id = "edit.remove_selection_bottom", .label = "Remove Edit from Bottom", .menu = selection,
       .params = "{}",
       .available = has_tracks, .run = with<remove_selection_end, false>, .log = true},
      {.shortcut = "Cmd+D", .id = "edit.duplicate", .label = "Duplicate", .menu = edit_menu, .params = ranged,
       .available = has_range, .run = duplicate, .log = true, .undo = true},
      {.shortcut = "Alt+R", .id = "edit.repeat", .label = "Repeat...", .menu = edit_menu, .params = "{count: n}",
       .available = has_range, .run = repeat, .log = true, .undo = true},
      {.shortcut = "Alt+H", .id = "edit.shift", .label = "Shift...", .menu = edit_menu,
       .params = "{by: samples|{seconds}, later?: bool}",
       .available = has_range, .run = shift, .log = true, .undo = true},
      {.shortcut = "Cmd+Shift+E", .id = "edit.insert_silence", .label = "Insert Silence", .menu = edit_menu,
       .params = ranged,
       .available = has_range, .run = insert_silence, .log = true, .undo = true},
      {.shortcut = "Cmd+E", .id = "edit.separate", .label = "At Selection", .menu = separate_menu,
       .params = "{tracks?, at?|start/end}",
       .available = has_selection, .run = separate, .log = true, .undo = true},
      {.id = "edit.separate_on_grid", .label = "On Grid", .menu = separate_menu, .params = ranged,
       .available = has_range, .run = separate_on_grid, .log = true, .undo = true},
      {.id = "edit.separate_at_transients", .label = "At Transients", .menu = separate_menu,
       .params = "{sensitivity?: 0..1}",
       .available = has_range, .run = separate_at_transients, .log = true, .undo = true},
      {.shortcut = "Cmd+H", .id = "edit.heal", .label = "Heal Separation", .menu = edit_menu, .params = ranged,
       .available = has_selection, .run = heal, .log = true, .undo = true},
      {.shortcut = "Cmd+T", .id = "edit.trim_to_selection", .label = "To Selection", .menu = trim_menu,
       .params = ranged,
       .available = has_range, .run = trim_to_selection, .log = true, .undo = true},
      {.shortcut = "Alt+Shift+7", .id = "edit.trim_start_to_insertion", .label = "Start to Insertion",
       .menu = trim_menu, .params = "{tracks?, at?}",
       .available = has_selection, .run = with<trim_edge, true>, .log = true, .undo = true},
      {.shortcut = "Alt+Shift+8", .id = "edit.trim_end_to_insertion", .label = "End to Insertion",
       .menu = trim_menu, .params = "{tracks?, at?}",
       .available = has_selection, .run = with<trim_edge, false>, .log = true, .undo = true},
      {.id = "edit.trim_to_file_boundaries", .label = "To File Boundaries", .menu = trim_menu,
       .params = "{clips?}",
       .available = has_selection, .run = trim_to_file, .log = true, .undo = true},
      {.id = "edit.trim_to_fill_selection", .label = "To Fill Selection", .menu = trim_menu, .params = "{}",
       .available = has_range, .run = trim_to_fill, .log = true, .undo = true},
      {.shortcut = "Cmd+M", .id = "edit.mute_clips", .label = "Mute", .menu = edit_menu, .params = "{clips?}",
       .available = has_selection, .run = mute_clips, .log = true, .undo = true},
      {.shortcut = "Alt+Shift+Down", .id = "edit.copy_to_new_playlist", .label = "New Playlist", .menu = copy_to,
       .params = "{}",
       .available = has_range, .run = copy_to_new_playlist, .log = true, .undo = true},
      {.shortcut = "Cmd+U", .id = "edit.strip_silence", .label = "Strip Silence", .menu = edit_menu,
       .params = "{threshold_db?: -48, min_length_ms?: 50, pad_before_ms?: 5, pad_after_ms?: 20}",
       .available = has_range, .run = strip_silence, .log = true, .undo = true},
      {.shortcut = "Cmd+F", .id = "edit.fades_create", .label = "Create...", .menu = fades,
       .params = "{shape?: linear|equal power|s-curve|exponential|logarithmic, tracks?, start?, end?} or "
                 "{clip: id, side: in|out, length: samples, shape?, curvature?: -1..1}",
       .available = has_range, .run = fades_create, .log = true, .undo = true},
      {.id = "edit.fades_delete", .label = "Delete", .menu = fades, .params = ranged,
       .available = has_selection, .run = fades_delete, .log = true, .undo = true},
      {.shortcut = "Cmd+Ctrl+D", .id = "edit.fade_to_start", .label = "Fade to Start", .menu = fades,
       .params = "{}",
       .available = has_selection, .run = with<fade_to, true>, .log = true, .undo = true},
      {.shortcut = "Cmd+Ctrl+G", .id = "edit.fade_to_end", .label = "Fade to End", .menu = fades, .params = "{}",
       .available = has_selection, .run = with<fade_to, false>, .log = true, .undo = true},
      {.shortcut = "Plus/Minus", .id = "edit.nudge", .label = "Nudge",
       .params = "{direction: 1|-1, count?: n, next?: bool (next larger value)}",
       .available = has_selection, .run = nudge, .log = true, .undo = true},
      {.shortcut = "F1-F4, Alt+1-4, `", .id = "edit.mode", .label = "Edit Mode",
       .params = "{mode: shuffle|slip|spot|grid|relative_grid, snap_to_grid?: bool (Shuffle, Slip and Spot)}",
       .available = always, .run = set_mode, .log = true},
      {.shortcut = "Shift+F4", .id = "edit.snap_to_grid", .label = "Snap to Grid",
       .params = "{value?: bool} (toggles when omitted) \u2014 in Shuffle, Slip and Spot the Edit cursor and "
                 "selections snap to the grid",
       .available = always, .run = snap_to_grid, .log = true},
      {.id = "edit.shuffle_lock", .label = "Shuffle Lock",
       .params = "{value?: bool} (toggles when omitted) \u2014 keeps Shuffle mode from being chosen",
       .available = always, .run = shuffle_lock, .log = true},
      {.shortcut = "F5-F10", .id = "edit.tool", .label = "Edit Tool",
       .params = "{tool: zoom|trim|selector|grabber|scrubber|pencil|smart}",
       .available = always, .run = set_tool, .log = true},
      {.id = "edit.move_clips", .label = "Move Clips",
       .params = "{clips?: [id], by?: samples, to?: position for the first clip that can move (Grid modes snap "
                 "its sync point), track?: where the first clip's track goes; the others keep their distance}",
       .available = has_selection, .run = move_clips, .log = true, .undo = true},
      {.id = "edit.trim_clip", .label = "Trim Clip",
       .params = "{clip: id, start?: position, end?: position} \u2014 moves the clip's edges like the Trim tool, "
                 "in the current Edit mode",
       .available = always, .run = trim_clip, .log = true, .undo = true},
      {.shortcut = "Alt+Shift+3", .id = "edit.consolidate", .label = "Consolidate", .menu = edit_menu,
       .params = ranged,
       .available = has_range, .run = consolidate, .log = true, .undo = true},
  };
}
// clang-format on

}  // namespace zadoziv::cmd::edit
