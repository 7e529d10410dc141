// The rows of the special edit block: the Cut, Copy, Clear and Paste Special entries,
// automation trim, glide and coalesce, selection extensions, marker lanes, spacing and
// snapping, playlist copies and moves, and TCE; each with its fixed handler arguments.

#include "commands/edit_special.hpp"

#include "commands/params.hpp"

#include <nlohmann/json.hpp>

namespace zadoziv::cmd::edit_special {

namespace {

using Value = json::Value;

// Fixes the lane kind and the cut flag at compile time, so that each instantiation is a plain
// function with the exact signature own_id accepts as its template argument. lanes<LaneKind::Pan,
// true> and lanes<LaneKind::Pan, false> are therefore two separate functions, and no row has to
// store its settings anywhere.
template <LaneKind Kind, bool Cut>
Result lanes(Engine& engine, const Value& params, std::string_view id) {
  // One auto_copy call serves the five automation cut and copy rows. The id goes with it because
  // the kind and the flag don't carry the name of the command that was run.
  return auto_copy(Kind, Cut, id, engine, params);
}

// Copy and Remove are independent switches: <true, false> is the copy row, <true, true> the cut
// row and <false, true> the clear row. The fourth pair would ask for neither action, and no row
// uses it.
template <bool Copy, bool Remove>
Result effects(Engine& engine, const Value& params, std::string_view id) {
  // Both leading arguments are bool, so swapping them would still compile and would turn the copy
  // row into the clear row. Keep the order copy first, remove second.
  return clip_effects(Copy, Remove, id, engine, params);
}

// Combines where the selection goes with whether it's moved or only copied. The table copies to
// Target and Duplicate, and moves to Target, New and Duplicate; a copy to New has no row here.
template <Destination Dest, bool Move>
Result playlist(Engine& engine, const Value& params, std::string_view id) {
  // Copying and moving share one routine and differ only in the Move flag, so a change made there
  // reaches both the copy rows and the move rows.
  return to_playlist(Dest, Move, id, engine, params);
}

// Glide false gives the trim, Glide true the ramp, and PanOnly narrows the work to pan. The rows
// use <false, false>, <true, false> and <true, true>; there is no row for a trim of pan alone.
template <bool Glide, bool PanOnly>
Result glide(Engine& engine, const Value& params, std::string_view id) {
  // Two adjacent bool arguments again, so their order matters: reversing them would send the
  // "Glide to All" row to a trim restricted to pan without any compile error.
  return trim_glide(Glide, PanOnly, id, engine, params);
}

// A handler that passes the row's own id to a shared routine.
template <Result (*F)(Engine&, const Value&, std::string_view)>
Handler own_id(std::string_view id) {
  // The capture holds a string_view, which is a pointer and a length and not the text itself. The
  // handler lives on in the returned row, so the id must refer to storage that lasts at least as
  // long; the table passes string literals, which last for the whole run. F needs no capture
  // because it's a template argument.
  return [id](Engine& engine, const Value& params) { return F(engine, params, id); };
}

}  // namespace

// clang-format off
std::vector<CommandSpec> specs() {
  // Menu paths run from the outermost menu inwards. This one has a single element, so its rows,
  // spacing and TCE, sit directly in the Edit menu and not in a submenu.
  const std::vector<std::string_view> edit_menu = {"Edit"};
  // The rows placed here all set undo, because cutting changes the session as well as filling a
  // clipboard.
  const std::vector<std::string_view> cut = {"Edit", "Cut Special"};
  // The rows placed here set log but leave undo at its default, as a copy to a clipboard has
  // nothing in the session to revert. A new copy row should follow the same pattern.
  const std::vector<std::string_view> copy = {"Edit", "Copy Special"};
  // Used by one row, the removal of clip effects, which is the cut row without its copy step.
  const std::vector<std::string_view> clear = {"Edit", "Clear Special"};
  // The three rows here are each gated by a different clipboard test, since MIDI merging, marker
  // merging and automation pasting need different copied material. Paste Clip Gain and Paste Clip
  // Effects give no menu path at all.
  const std::vector<std::string_view> paste = {"Edit", "Paste Special"};
  // Among these rows only Duplicate and Extend sets undo, as it creates material; the others are
  // logged without it. In the marker lane rows the first argument is the step, -1 for up and +1
  // for down, and the second says whether the lane is added to the selection or replaces it.
  const std::vector<std::string_view> selection = {"Edit", "Selection"};
  // The two rows share snap(), with true for next and false for previous. As their texts put it, a
  // clip of length 100 whose next neighbour starts at 250 would land at 150 with Next, so that its
  // end meets 250.
  const std::vector<std::string_view> snap_to = {"Edit", "Snap to"};
  // Unlike the rows under Copy Special, these set undo although they only copy, because the copy
  // is written into a playlist of the session and not into a clipboard.
  const std::vector<std::string_view> copy_to = {"Edit", "Copy Selection to..."};
  // The labels repeat those under the copy menu, so the ids and the Move flag, not the labels, are
  // what tell the two groups apart.
  const std::vector<std::string_view> move_to = {"Edit", "Move Selection to..."};
  // The two coalesce rows need only a selection and take no range, as they fold whole curves. The
  // trim and glide rows work between a start and an end and so require has_range.
  const std::vector<std::string_view> autom = {"Edit", "Automation"};
  // Shared parameter text for rows that need no further explanation. Other rows spell out the same
  // braces followed by a description, so a change to the accepted keys has to be made here and in
  // those literals too.
  constexpr std::string_view ranged = "{tracks?, start?, end?}";
  // Designated initializers must follow the declaration order of the fields, so shortcut comes
  // before id and undo stays last; a field left out takes its default. Rows built with own_id
  // write their id twice, once as .id and once as the argument, and the two must be identical or
  // the handler would work under another command's name. Rows whose lambda leaves its second
  // parameter unnamed ignore whatever parameters are passed. The braces form an initializer list,
  // from which the vector copies its rows.
  return {
      {.id = "edit.cut_pan_automation", .label = "Pan Automation", .menu = cut,
       .params = "{tracks?, start?, end?} \u2014 cuts pan automation only to the clipboard", .available = has_range,
       .run = own_id<lanes<LaneKind::Pan, true>>("edit.cut_pan_automation"), .log = true, .undo = true},
      {.id = "edit.cut_plugin_automation", .label = "Plugin Automation", .menu = cut,
       .params = "{tracks?, start?, end?} \u2014 cuts plug-in automation only", .available = has_range,
       .run = own_id<lanes<LaneKind::Plugin, true>>("edit.cut_plugin_automation"), .log = true, .undo = true},
      {.id = "edit.copy_all_automation", .label = "All Automation", .menu = copy,
       .params = "{tracks?, start?, end?} \u2014 copies automation only (no clips)", .available = has_range,
       .run = own_id<lanes<LaneKind::All, false>>("edit.copy_all_automation"), .log = true},
      {.id = "edit.copy_pan_automation", .label = "Pan Automation", .menu = copy, .params = ranged,
       .available = has_range, .run = own_id<lanes<LaneKind::Pan, false>>("edit.copy_pan_automation"), .log = true},
      {.id = "edit.copy_plugin_automation", .label = "Plugin Automation", .menu = copy, .params = ranged,
       .available = has_range, .run = own_id<lanes<LaneKind::Plugin, false>>("edit.copy_plugin_automation"),
       .log = true},
      {.id = "edit.copy_clip_gain", .label = "Clip Gain", .menu = copy,
       .params = "{tracks?, start?, end?} \u2014 copies the clip gain curve under the selection",
       .available = has_range,
       .run = [](Engine& e, const Value& p) { return copy_clip_gain("edit.copy_clip_gain", e, p); }, .log = true},
      {.id = "edit.paste_clip_gain", .label = "Paste Clip Gain",
       .params = "{tracks?, at?} \u2014 pastes copied clip gain onto the clips under the paste range",
       .available = has_clip_gain_clipboard, .run = paste_clip_gain, .log = true, .undo = true},
      {.id = "edit.copy_clip_effects", .label = "Clip Effects", .menu = copy,
       .params = "{clips?} \u2014 copies the first clip's clip-effect settings", .available = has_selection,
       .run = own_id<effects<true, false>>("edit.copy_clip_effects"), .log = true},
      {.id = "edit.cut_clip_effects", .label = "Clip Effects", .menu = cut,
       .params = "{clips?} \u2014 copies then removes clip-effect settings", .available = has_selection,
       .run = own_id<effects<true, true>>("edit.cut_clip_effects"), .log = true, .undo = true},
      {.id = "edit.clear_clip_effects", .label = "Clip Effects", .menu = clear,
       .params = "{clips?} \u2014 removes clip-effect settings (and bypass)", .available = has_selection,
       .run = own_id<effects<false, true>>("edit.clear_clip_effects"), .log = true, .undo = true},
      {.id = "edit.paste_clip_effects", .label = "Paste Clip Effects", .params = "{clips?}",
       .available = has_clip_effects_clipboard, .run = paste_clip_effects, .log = true, .undo = true},
      {.id = "edit.paste_merge_midi", .label = "Merge MIDI", .menu = paste,
       .params = "{tracks?, at?} \u2014 merges copied MIDI notes into existing MIDI clips instead of replacing them",
       .available = has_clipboard, .run = paste_merge_midi, .log = true, .undo = true},
      {.id = "edit.paste_merge_markers", .label = "Merge Markers", .menu = paste,
       .params = "{at?} \u2014 adds the copied markers at the insertion point, skipping any that already exist there",
       .available = has_marker_clipboard, .run = paste_merge_markers, .log = true, .undo = true},
      {.id = "edit.paste_to_current_automation", .label = "To Current Automation Type", .menu = paste,
       .params = "{tracks?, at?, param?} \u2014 pastes copied automation into the shown lane (track view) or `param`, "
                 "rescaled to its range",
       .available = has_automation_clipboard, .run = paste_to_current_automation, .log = true, .undo = true},
      {.id = "edit.play_timeline", .label = "Play Timeline", .menu = selection,
       .params = "{} \u2014 plays the timeline selection", .available = always, .run = play_timeline, .log = true},
      {.id = "edit.duplicate_extend", .label = "Duplicate and Extend Edit", .menu = selection,
       .params = "{tracks?, start?, end?} \u2014 duplicates the selection and extends the selection over the copy",
       .available = has_range, .run = duplicate_extend, .log = true, .undo = true},
      {.id = "edit.extend_up_to_members", .label = "Extend Edit Up to Members", .menu = selection,
       .params = "{} \u2014 adds the parent folder of each selected member and its members", .available = has_selection,
       .run = [](Engine& e, const Value&) { return extend_members(true, e); }, .log = true},
      {.id = "edit.extend_down_to_members", .label = "Extend Edit Down to Members", .menu = selection,
       .params = "{} \u2014 adds the members of selected folder tracks (recursively)", .available = has_selection,
       .run = [](Engine& e, const Value&) { return extend_members(false, e); }, .log = true},
      {.id = "edit.marker_lane_move_up", .label = "Move Edit Selection To Marker Lane Above", .menu = selection,
       .params = "{} \u2014 the selection's marker ruler lane (1..5) moves up", .available = always,
       .run = [](Engine& e, const Value&) { return marker_lane(-1, false, e); }, .log = true},
      {.id = "edit.marker_lane_move_down", .label = "Move Edit Selection To Marker Lane Below", .menu = selection,
       .params = "{}", .available = always,
       .run = [](Engine& e, const Value&) { return marker_lane(+1, false, e); }, .log = true},
      {.id = "edit.marker_lane_extend_up", .label = "Extend Edit Selection To Marker Lane Above", .menu = selection,
       .params = "{} \u2014 adds the marker ruler lane above to the selection", .available = always,
       .run = [](Engine& e, const Value&) { return marker_lane(-1, true, e); }, .log = true},
      {.id = "edit.marker_lane_extend_down", .label = "Extend Edit Selection To Marker Lane Below", .menu = selection,
       .params = "{}", .available = always,
       .run = [](Engine& e, const Value&) { return marker_lane(+1, true, e); }, .log = true},
      {.id = "edit.space_clips", .label = "Space Clips\u2026", .menu = edit_menu,
       .params = "{clips?, gap?: samples|{seconds} (default 0), mode?: end_to_start|start_to_start}",
       .available = has_selection, .run = space_clips, .log = true, .undo = true},
      {.id = "edit.snap_next", .label = "Next", .menu = snap_to,
       .params = "{clips?} \u2014 moves each clip so its end meets the start of the next clip",
       .available = has_selection, .run = [](Engine& e, const Value& p) { return snap(true, e, p); },
       .log = true, .undo = true},
      {.id = "edit.snap_previous", .label = "Previous", .menu = snap_to,
       .params = "{clips?} \u2014 moves each clip so its start meets the end of the previous clip",
       .available = has_selection, .run = [](Engine& e, const Value& p) { return snap(false, e, p); },
       .log = true, .undo = true},
      {.shortcut = "Alt+Shift+Up", .id = "edit.copy_to_target_playlist", .label = "Target Playlist", .menu = copy_to,
       .params = "{tracks?, start?, end?} \u2014 copies the selection into each track's target playlist",
       .available = has_range, .run = own_id<playlist<Destination::Target, false>>("edit.copy_to_target_playlist"),
       .log = true, .undo = true},
      {.id = "edit.copy_to_duplicate_playlist", .label = "Duplicate of Main Playlist", .menu = copy_to,
       .params = ranged, .available = has_range,
       .run = own_id<playlist<Destination::Duplicate, false>>("edit.copy_to_duplicate_playlist"),
       .log = true, .undo = true},
      {.shortcut = "Alt+Shift+T", .id = "edit.move_to_target_playlist", .label = "Target Playlist", .menu = move_to,
       .params = "{tracks?, start?, end?} \u2014 copies to the target playlist and clears it from the main",
       .available = has_range, .run = own_id<playlist<Destination::Target, true>>("edit.move_to_target_playlist"),
       .log = true, .undo = true},
      {.shortcut = "Alt+Shift+N", .id = "edit.move_to_new_playlist", .label = "New Playlist", .menu = move_to,
       .params = ranged, .available = has_range,
       .run = own_id<playlist<Destination::New, true>>("edit.move_to_new_playlist"), .log = true, .undo = true},
      {.id = "edit.move_to_duplicate_playlist", .label = "Duplicate of Main Playlist", .menu = move_to,
       .params = ranged, .available = has_range,
       .run = own_id<playlist<Destination::Duplicate, true>>("edit.move_to_duplicate_playlist"),
       .log = true, .undo = true},
      {.id = "edit.tce_to_timeline", .label = "TCE Edit to Timeline Selection", .menu = edit_menu,
       .params = "{clip?, start?, end?} \u2014 time-stretches the clip to fill the timeline selection (pitch preserved)",
       .available = has_selection, .run = tce, .log = true, .undo = true},
      {.id = "edit.automation_coalesce_volume_to_clip_gain", .label = "Coalesce Volume Automation to Clip Gain",
       .menu = autom,
       .params = "{tracks?} \u2014 folds the whole volume curve into clip gain; the fader goes to 0 dB",
       .available = has_selection, .run = coalesce_volume_to_clip_gain, .log = true, .undo = true},
      {.id = "edit.automation_coalesce_clip_gain_to_volume", .label = "Coalesce Clip Gain to Volume Automation",
       .menu = autom, .params = "{tracks?} \u2014 folds all clip gain into volume automation",
       .available = has_selection, .run = coalesce_clip_gain_to_volume, .log = true, .undo = true},
      {.id = "edit.automation_trim_to_all", .label = "Trim to All Enabled", .menu = autom,
       .params = "{tracks?, start?, end?} \u2014 offsets every enabled lane in the selection so it starts at the "
                 "current control value",
       .available = has_range, .run = own_id<glide<false, false>>("edit.automation_trim_to_all"),
       .log = true, .undo = true},
      {.id = "edit.automation_glide_to_all", .label = "Glide to All Enabled", .menu = autom,
       .params = "{tracks?, start?, end?} \u2014 ramps every enabled lane from its value at the start to the current "
                 "value at the end",
       .available = has_range, .run = own_id<glide<true, false>>("edit.automation_glide_to_all"),
       .log = true, .undo = true},
      {.id = "edit.automation_glide_pan", .label = "Glide Pan Only", .menu = autom, .params = ranged,
       .available = has_range, .run = own_id<glide<true, true>>("edit.automation_glide_pan"),
       .log = true, .undo = true},
  };
}
// clang-format on

}  // namespace zadoziv::cmd::edit_special
