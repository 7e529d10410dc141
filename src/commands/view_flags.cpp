/*
 * Builds the command specs for on/off view flags from one constant table and adds the commands for
 * the rulers beyond the basic set. Running a flag command leads from its table row through
 * run_flag, which picks a helper by the row's kind and passes it the row's key, the keys of its
 * group, or both. Ruler commands edit the session's list of ruler ids, and set_ruler keeps that
 * list in the full order. The flags query reads both kinds of state back without changing them.
 * specs() depends on the order of the table, because it places the ruler commands between two
 * stretches of rows.
 */
#include "commands/view_flags.hpp"

#include "commands/params.hpp"
#include "commands/handler_util.hpp"
#include "engine/engine.hpp"
#include "model/session.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <array>

namespace zadoziv::cmd::view_flags {

namespace {

// Menu paths.
constexpr std::string_view kEditViews[] = {"View", "Edit Window Views"};
// Each path runs from the top menu down, and the command's label comes below its last entry. The
// rows refer to these arrays, so they stay at namespace scope, where they live as long as the
// table.
constexpr std::string_view kRulers[] = {"View", "Rulers"};
constexpr std::string_view kRulersTempo[] = {"View", "Rulers", "Tempo"};
constexpr std::string_view kRulersKey[] = {"View", "Rulers", "Key Signature"};
constexpr std::string_view kMarkerDisplays[] = {"View", "Marker Displays"};
constexpr std::string_view kOtherDisplays[] = {"View", "Other Displays"};
constexpr std::string_view kMidiEditor[] = {"View", "Other Displays", "Lower Dock", "MIDI Editor"};
constexpr std::string_view kClip[] = {"View", "Clip"};
constexpr std::string_view kWaveforms[] = {"View", "Waveforms"};
constexpr std::string_view kAutomation[] = {"View", "Automation"};
constexpr std::string_view kExpandedSends[] = {"View", "Expanded Sends"};
constexpr std::string_view kView[] = {"View"};
constexpr std::string_view kTransport[] = {"View", "Transport"};

// clang-format off
constexpr FlagRow kFlagRows[] = {
    {"view.edit_comments", "Comments", kEditViews, FlagKind::Switch, "edit_view.comments", FlagGroup::None},
    {"view.edit_mic_preamps", "Mic Preamps", kEditViews, FlagKind::Switch, "edit_view.mic_preamps", FlagGroup::None},
    {"view.edit_instruments", "Instruments", kEditViews, FlagKind::Switch, "edit_view.instruments", FlagGroup::None},
    {"view.edit_inserts_ae", "Inserts A-E", kEditViews, FlagKind::Switch, "edit_view.inserts_ae", FlagGroup::None},
    {"view.edit_inserts_fj", "Inserts F-J", kEditViews, FlagKind::Switch, "edit_view.inserts_fj", FlagGroup::None},
    {"view.edit_sends_ae", "Sends A-E", kEditViews, FlagKind::Switch, "edit_view.sends_ae", FlagGroup::None},
    {"view.edit_sends_fj", "Sends F-J", kEditViews, FlagKind::Switch, "edit_view.sends_fj", FlagGroup::None},
    {"view.edit_io", "I/O", kEditViews, FlagKind::Switch, "edit_view.io", FlagGroup::None},
    {"view.edit_object", "Object", kEditViews, FlagKind::Switch, "edit_view.object", FlagGroup::None},
    {"view.edit_realtime_properties", "Real-Time Properties", kEditViews, FlagKind::Switch, "edit_view.realtime_properties", FlagGroup::None},
    {"view.edit_track_color", "Track Color", kEditViews, FlagKind::Switch, "edit_view.track_color", FlagGroup::None},
    {"view.edit_marker_controls", "Marker Controls", kEditViews, FlagKind::Switch, "edit_view.marker_controls", FlagGroup::None},
    {"view.edit_pinned_tracks", "Pinned Tracks", kEditViews, FlagKind::Switch, "edit_view.pinned_tracks", FlagGroup::None},
    {"view.edit_all", "All", kEditViews, FlagKind::On, "", FlagGroup::EditColumns},
    {"view.edit_minimal", "Minimal", kEditViews, FlagKind::Off, "", FlagGroup::EditColumns},
    {"view.ruler_tempo_editor", "Tempo Editor", kRulersTempo, FlagKind::Switch, "view.ruler.tempo_editor", FlagGroup::None},
    {"view.ruler_key_staff", "Key Signature Staff", kRulersKey, FlagKind::Switch, "view.ruler.key_staff", FlagGroup::None},
    {"view.marker_track_lane", "Track Lane", kMarkerDisplays, FlagKind::Switch, "view.marker.track_lane", FlagGroup::None},
    {"view.marker_ruler_lines", "Ruler Lines", kMarkerDisplays, FlagKind::Switch, "view.marker.ruler_lines", FlagGroup::None},
    {"view.marker_folder_lines", "Folder Lines", kMarkerDisplays, FlagKind::Switch, "view.marker.folder_lines", FlagGroup::None},
    {"view.marker_ruler_lane_color", "Ruler Lane Color", kMarkerDisplays, FlagKind::Switch, "view.marker.ruler_lane_color", FlagGroup::None},
    {"view.marker_track_lane_color", "Track Lane Color", kMarkerDisplays, FlagKind::Switch, "view.marker.track_lane_color", FlagGroup::None},
    {"view.midi_input_display", "MIDI Input Display", kOtherDisplays, FlagKind::Switch, "view.midi_input_display", FlagGroup::None},
    {"view.midi_editor_clip_effects", "Clip Effects", kMidiEditor, FlagKind::Switch, "view.lower_dock.midi_editor.clip_effects", FlagGroup::None},
    {"view.clip_sync_point", "Sync Point", kClip, FlagKind::Switch, "view.clip.sync_point", FlagGroup::None},
    {"view.clip_processing_state", "Processing State", kClip, FlagKind::Switch, "view.clip.processing_state", FlagGroup::None},
    {"view.clip_name", "Name", kClip, FlagKind::Switch, "view.clip.name", FlagGroup::None},
    {"view.clip_channel_name", "Channel Name", kClip, FlagKind::Switch, "view.clip.channel_name", FlagGroup::None},
    {"view.clip_scene_take", "Scene And Take", kClip, FlagKind::Switch, "view.clip.scene_take", FlagGroup::None},
    {"view.clip_rating", "Rating", kClip, FlagKind::Switch, "view.clip.rating", FlagGroup::None},
    {"view.clip_overlap_shadows", "Overlap Shadows", kClip, FlagKind::Switch, "view.clip.overlap_shadows", FlagGroup::None},
    {"view.clip_transparency", "Transparency", kClip, FlagKind::Switch, "view.clip.transparency", FlagGroup::None},
    {"view.clip_overwrite_indicator", "Overwrite Indicator", kClip, FlagKind::Switch, "view.clip.overwrite_indicator", FlagGroup::None},
    {"view.clip_copy_move_indicators", "Copy/Move Indicators", kClip, FlagKind::Switch, "view.clip.copy_move_indicators", FlagGroup::None},
    {"view.clip_gain_line", "Clip Gain Line", kClip, FlagKind::Switch, "view.clip.gain_line", FlagGroup::None},
    {"view.clip_gain_info", "Clip Gain Info", kClip, FlagKind::Switch, "view.clip.gain_info", FlagGroup::None},
    {"view.clip_effects_status", "Clip Effects Status", kClip, FlagKind::Switch, "view.clip.effects_status", FlagGroup::None},
    {"view.clip_ara_note_overlay", "ARA Note Overlay", kClip, FlagKind::Switch, "view.clip.ara_note_overlay", FlagGroup::None},
    {"view.clip_time_current", "Current Time", kClip, FlagKind::Choice, "view.clip.time.current", FlagGroup::ClipTime},
    {"view.clip_time_original", "Original Time Stamp", kClip, FlagKind::Choice, "view.clip.time.original", FlagGroup::ClipTime},
    {"view.clip_time_user", "User Time Stamp", kClip, FlagKind::Choice, "view.clip.time.user", FlagGroup::ClipTime},
    {"view.clip_time_none", "No Time", kClip, FlagKind::Choice, "view.clip.time.none", FlagGroup::ClipTime},
    {"view.clip_all_channels", "Display on All Channels", kClip, FlagKind::Switch, "view.clip.all_channels", FlagGroup::None},
    {"view.waveform_peak", "Peak", kWaveforms, FlagKind::Choice, "waveform.peak", FlagGroup::Waveform},
    {"view.waveform_power", "Power", kWaveforms, FlagKind::Choice, "waveform.power", FlagGroup::Waveform},
    {"view.waveform_rectified", "Rectified", kWaveforms, FlagKind::Switch, "waveform.rectified", FlagGroup::None},
    {"view.waveform_outlines", "Outlines", kWaveforms, FlagKind::Switch, "waveform.outlines", FlagGroup::None},
    {"view.waveform_overlapped_crossfades", "Overlapped Crossfades", kWaveforms, FlagKind::Switch, "waveform.overlapped_crossfades", FlagGroup::None},
    {"view.automation_trim_playlist", "Trim Playlist", kAutomation, FlagKind::Switch, "view.automation.trim_playlist", FlagGroup::None},
    {"view.automation_composite_playlist", "Composite Playlist", kAutomation, FlagKind::Switch, "view.automation.composite_playlist", FlagGroup::None},
    {"view.expanded_sends_all", "All", kExpandedSends, FlagKind::On, "", FlagGroup::ExpandedSends},
    {"view.expanded_sends_none", "None", kExpandedSends, FlagKind::Off, "", FlagGroup::ExpandedSends},
    {"view.expanded_send_a", "Send A", kExpandedSends, FlagKind::Switch, "expanded_send.a", FlagGroup::None},
    {"view.expanded_send_b", "Send B", kExpandedSends, FlagKind::Switch, "expanded_send.b", FlagGroup::None},
    {"view.expanded_send_c", "Send C", kExpandedSends, FlagKind::Switch, "expanded_send.c", FlagGroup::None},
    {"view.expanded_send_d", "Send D", kExpandedSends, FlagKind::Switch, "expanded_send.d", FlagGroup::None},
    {"view.expanded_send_e", "Send E", kExpandedSends, FlagKind::Switch, "expanded_send.e", FlagGroup::None},
    {"view.expanded_send_f", "Send F", kExpandedSends, FlagKind::Switch, "expanded_send.f", FlagGroup::None},
    {"view.expanded_send_g", "Send G", kExpandedSends, FlagKind::Switch, "expanded_send.g", FlagGroup::None},
    {"view.expanded_send_h", "Send H", kExpandedSends, FlagKind::Switch, "expanded_send.h", FlagGroup::None},
    {"view.expanded_send_i", "Send I", kExpandedSends, FlagKind::Switch, "expanded_send.i", FlagGroup::None},
    {"view.expanded_send_j", "Send J", kExpandedSends, FlagKind::Switch, "expanded_send.j", FlagGroup::None},
    {"view.track_number", "Track Number", kView, FlagKind::Switch, "edit_view.track_number", FlagGroup::None},
    {"view.track_transcription_lane", "Track Transcription Lane", kView, FlagKind::Switch, "view.track_transcription_lane", FlagGroup::None},
    {"view.dropped_video_frame_indicator", "Dropped Video Frame Indicator", kView, FlagKind::Switch, "view.dropped_video_frame_indicator", FlagGroup::None},
    {"view.transport_counters", "Counters", kTransport, FlagKind::Switch, "view.transport.counters", FlagGroup::None},
    {"view.transport_midi_controls", "MIDI Controls", kTransport, FlagKind::Switch, "view.transport.midi_controls", FlagGroup::None},
    {"view.transport_synchronization", "Synchronization", kTransport, FlagKind::Switch, "view.transport.synchronization", FlagGroup::None},
    {"view.transport_ableton_link", "Ableton Link", kTransport, FlagKind::Switch, "view.transport.ableton_link", FlagGroup::None},
    {"view.transport_output_meters", "Output Meters", kTransport, FlagKind::Switch, "view.transport.output_meters", FlagGroup::None},
    {"view.transport_expanded", "Expanded", kTransport, FlagKind::Switch, "view.transport.expanded", FlagGroup::None},
};
// clang-format on
static_assert(std::size(kFlagRows) == 71);
// The Edit Window Views rows stand before the ruler rows, the other flag rows after them.
constexpr std::size_t kEditViewRows = 15;

// The keys that the "All" and "Minimal" rows switch together. The last one, the track number,
// belongs to a row placed directly in the View menu, so those two commands reach beyond the Edit
// Window Views submenu. A new column needs its key here as well as its own row, or the two
// commands will pass it by.
constexpr std::string_view kEditColumns[] = {
    "edit_view.comments",    "edit_view.mic_preamps",   "edit_view.instruments",        "edit_view.inserts_ae",
    "edit_view.inserts_fj",  "edit_view.sends_ae",      "edit_view.sends_fj",           "edit_view.io",
    "edit_view.object",      "edit_view.realtime_properties", "edit_view.track_color", "edit_view.marker_controls",
    "edit_view.pinned_tracks", "edit_view.track_number"};
// These keys must match those of the single send rows letter for letter, since the group commands
// and the single switches meet only in the flag names.
constexpr std::string_view kSendKeys[] = {"expanded_send.a", "expanded_send.b", "expanded_send.c", "expanded_send.d",
                                          "expanded_send.e", "expanded_send.f", "expanded_send.g", "expanded_send.h",
                                          "expanded_send.i", "expanded_send.j"};
// The alternatives of one choice. The list includes the entry for showing no time, so "none" is a
// flag of its own and not the absence of the other three.
constexpr std::string_view kClipTimeKeys[] = {"view.clip.time.current", "view.clip.time.original",
                                              "view.clip.time.user", "view.clip.time.none"};
// Just the two alternatives. The rectified, outline and crossfade rows are independent switches
// and must stay out, or choosing peak or power would involve them too.
constexpr std::string_view kWaveformKeys[] = {"waveform.peak", "waveform.power"};

// The full order of the rulers.
constexpr std::array<std::string_view, 15> kFullOrder{
    "bars_beats", "min_secs", "timecode", "timecode2", "feet_frames", "samples",  "tempo",   "meter",
    "key",        "chords",   "markers",  "markers2",  "markers3",    "markers4", "markers5"};
// The first of these also belongs to the basic rulers of "view.ruler"; the other four have
// commands of their own in specs().
constexpr std::string_view kMarkerRulers[] = {"markers", "markers2", "markers3", "markers4", "markers5"};

constexpr std::string_view kSwitchParams = "{value?: bool} (toggles when omitted)";

// Gives the parameter help for a row. Three group commands have their own sentence; other rows
// follow their kind, so a choice row, which reads no parameters, shows "{}". The results point to
// string literals and can be kept in a spec without copying.
std::string_view params_of(const FlagRow& row) {
  if (row.id == "view.edit_all") return "{} — shows every Edit window column";
  if (row.id == "view.edit_minimal") return "{} — hides every optional Edit window column";
  if (row.id == "view.expanded_sends_all") return "{} — expands every send in the sends view";
  return row.kind == FlagKind::Switch ? kSwitchParams : "{}";
}

// Switch rows alone get the parameters, as they accept an explicit value. On and Off rows have an
// empty key and work through their group, so they need a group other than None: group_keys gives
// an empty list for None and nothing would be set. For example, "view.edit_minimal" passes the
// fourteen column keys with false, while "view.waveform_power" passes its own key together with
// both waveform keys.
Result run_flag(const FlagRow& row, Engine& engine, const json::Value& params) {
  switch (row.kind) {
    case FlagKind::Switch: return handler_util::toggle_flag(engine, params, row.key);
    case FlagKind::On: return handler_util::set_flags(engine, group_keys(row.group), true);
    case FlagKind::Off: return handler_util::set_flags(engine, group_keys(row.group), false);
    case FlagKind::Choice: return handler_util::exclusive_flag(engine, row.key, group_keys(row.group));
  }
  // Reached by a kind that has no case above; it answers an empty object so that each path returns
  // a result.
  return json::Value::object();
}

// The handler holds a reference to the row, not a copy, so the row must outlive the spec. Entries
// of kFlagRows do, as the table has static storage; a temporary or a local row must not be passed
// in.
CommandSpec flag_spec(const FlagRow& row) {
  return {.id = row.id,
          .label = row.label,
          .menu = {row.menu.begin(), row.menu.end()},
          .params = params_of(row),
          .available = always,
          .run = [&row](Engine& e, const json::Value& p) { return run_flag(row, e, p); },
          .log = true};
}

// Answers with the whole list, for commands that can change several rulers at once. toggle_ruler
// answers with a single id and its state instead.
json::Value rulers_answer(const session::EditState& edit) {
  json::Value out = json::Value::object();
  out["rulers"] = edit.rulers;
  return out;
}

Result ruler_all_markers(Engine& engine, const json::Value& params) {
  std::vector<std::string>& rulers = engine.session_mut().edit.rulers;
  // The group counts as shown when all five are listed. With three of them listed, a call without
  // "visible" therefore shows the missing two, and the next such call hides all five.
  const bool all = std::all_of(std::begin(kMarkerRulers), std::end(kMarkerRulers), [&](std::string_view id) {
    return std::find(rulers.begin(), rulers.end(), id) != rulers.end();
  });
  const bool shown = bool_or(params, "visible", !all);
  // Each call sorts the list again, so the markers end up in the full order among the other
  // rulers, whatever the order before.
  for (std::string_view id : kMarkerRulers) set_ruler(rulers, id, shown);
  return rulers_answer(engine.session().edit);
}

Result ruler_all(Engine& engine, const json::Value&) {
  // Replaces the list and does not add to it: earlier order and repeats are gone, and so is any id
  // outside the full order.
  engine.session_mut().edit.rulers.assign(kFullOrder.begin(), kFullOrder.end());
  return rulers_answer(engine.session().edit);
}

Result ruler_minimal(Engine& engine, const json::Value&) {
  session::EditState& edit = engine.session_mut().edit;
  // The main counter's format id serves as the ruler id here, so the result depends on the counter
  // chosen at the time of the call and does not follow later changes. The list is written
  // directly, without sorting, with the time ruler first and the markers second.
  edit.rulers = {std::string(format::id(edit.main_counter)), "markers"};
  return rulers_answer(edit);
}

Result flags_query(Engine& engine, const json::Value& params) {
  const std::string_view prefix = str_param(params, "prefix").value_or("");
  const session::EditState& edit = engine.session().edit;
  json::Value flags = json::Value::array();
  // The flags are kept in sorted order, so names with a common prefix stand together. The search
  // jumps to the first candidate and stops at the first name that does not fit: with "waveform."
  // it starts at "waveform.peak" if that is on, and passes over every "view." name. An empty
  // prefix fits each name and lists the whole set.
  for (auto it = edit.flags.lower_bound(prefix); it != edit.flags.end() && it->starts_with(prefix); ++it)
    flags.push_back(*it);
  json::Value out = json::Value::object();
  out["flags"] = std::move(flags);
  // The prefix does not apply to the rulers; the full list is part of each answer.
  out["rulers"] = edit.rulers;
  return out;
}

// Fills in what the ruler commands share, the menu path and availability, so that specs() states
// just what differs between them.
CommandSpec ruler_spec(std::string_view id, std::string_view label, std::string_view params, Handler run) {
  return {.id = id, .label = label, .menu = {std::begin(kRulers), std::end(kRulers)}, .params = params,
          .available = always, .run = std::move(run), .log = true};
}

// The handler keeps a view of the id and not a copy of its characters, so the text must outlive
// the handler. The string literals passed by specs() do.
Handler toggler(std::string_view id) {
  return [id](Engine& e, const json::Value& p) -> Result { return toggle_ruler(e, p, id); };
}

}  // namespace

// A view of the constant table, in table order. Nothing is copied, and it stays valid for the
// whole run of the program.
std::span<const FlagRow> flag_rows() { return kFlagRows; }

// Maps a group to the flag names it covers. None, which marks rows that stand alone, gives an
// empty list, so a caller that loops over the result does nothing.
std::span<const std::string_view> group_keys(FlagGroup group) {
  switch (group) {
    case FlagGroup::EditColumns: return kEditColumns;
    case FlagGroup::ExpandedSends: return kSendKeys;
    case FlagGroup::ClipTime: return kClipTimeKeys;
    case FlagGroup::Waveform: return kWaveformKeys;
    case FlagGroup::None: break;
  }
  return {};
}

// The rank is the position in the full order: "bars_beats" is 0, "timecode2" is 3 and "markers5"
// is 14. An unknown id gets 15, the size of the list, and so sorts last, whereas basic_ruler_rank
// has no rank for such ids and its caller sorts them first.
int full_ruler_rank(std::string_view id) {
  const auto it = std::find(kFullOrder.begin(), kFullOrder.end(), id);
  return static_cast<int>(it - kFullOrder.begin());
}

// Ids outside the full order share one rank, so the sort has to be stable for them to keep the
// order in which they were listed.
void sort_rulers(std::vector<std::string>& rulers) {
  std::stable_sort(rulers.begin(), rulers.end(),
                   [](const std::string& a, const std::string& b) { return full_ruler_rank(a) < full_ruler_rank(b); });
}

// Removing the id first makes showing it twice the same as showing it once. Hiding stops after
// that step and leaves the order of the others untouched. Showing appends and then sorts:
// "timecode2" added to "bars_beats", "markers" lands between them.
void set_ruler(std::vector<std::string>& rulers, std::string_view id, bool shown) {
  std::erase(rulers, id);
  if (!shown) return;
  rulers.emplace_back(id);
  sort_rulers(rulers);
  // std::unique compares neighbours only, so it has to follow the sort, which brings repeats of a
  // listed id side by side. The id being shown has one copy by now; this step is for repeats of
  // other ids that the list already held.
  rulers.erase(std::unique(rulers.begin(), rulers.end()), rulers.end());
}

// Without a "visible" parameter the ruler changes to the opposite of its present state. The id is
// not checked against the full order, so an id from outside it would be shown at the end of the
// list.
json::Value toggle_ruler(Engine& engine, const json::Value& params, std::string_view id) {
  std::vector<std::string>& rulers = engine.session_mut().edit.rulers;
  const bool listed = std::find(rulers.begin(), rulers.end(), id) != rulers.end();
  const bool shown = bool_or(params, "visible", !listed);
  set_ruler(rulers, id, shown);
  json::Value out = json::Value::object();
  out["ruler"] = std::string(id);
  out["visible"] = shown;
  return out;
}

// clang-format off
std::vector<CommandSpec> specs() {
  // The order of the pushes is the order of the resulting commands: the Edit Window Views rows,
  // the ruler commands, the remaining rows and at last the query.
  std::vector<CommandSpec> out;
  // 71 flag rows, eight ruler commands and the query make exactly 80, so the vector does not have
  // to grow. The number is a hint: adding a command without raising it costs a reallocation and
  // breaks nothing.
  out.reserve(80);
  // Relies on the first kEditViewRows entries being the Edit Window Views rows. Adding or removing
  // one there means changing that constant too, or the ruler commands end up in the wrong place.
  for (std::size_t i = 0; i < kEditViewRows; ++i) out.push_back(flag_spec(kFlagRows[i]));
  // The name is local, but the view points to a string literal, so specs that outlive this
  // function can go on using it.
  constexpr std::string_view kVisible = "{visible?: bool}";
  out.push_back(ruler_spec("view.ruler_timecode2", "Timecode 2", kVisible, toggler("timecode2")));
  out.push_back(ruler_spec("view.ruler_markers2", "Markers 2", kVisible, toggler("markers2")));
  out.push_back(ruler_spec("view.ruler_markers3", "Markers 3", kVisible, toggler("markers3")));
  out.push_back(ruler_spec("view.ruler_markers4", "Markers 4", kVisible, toggler("markers4")));
  out.push_back(ruler_spec("view.ruler_markers5", "Markers 5", kVisible, toggler("markers5")));
  out.push_back(ruler_spec("view.ruler_all_markers", "All Marker Rulers",
                           "{visible?: bool} — shows (or hides) all five marker rulers", ruler_all_markers));
  out.push_back(ruler_spec("view.ruler_all", "All", "{} — shows every ruler", ruler_all));
  out.push_back(ruler_spec("view.ruler_minimal", "Minimal", "{} — only the main time ruler and markers", ruler_minimal));
  // Goes on where the first loop stopped, at the tempo editor row, and adds the other 56, so each
  // row yields one command.
  for (std::size_t i = kEditViewRows; i < std::size(kFlagRows); ++i) out.push_back(flag_spec(kFlagRows[i]));
  // Has no menu path, as it is a query with an answer and not a switch to click, and it leaves the
  // log field at its default, unlike the specs above.
  out.push_back({.id = "view.flags", .label = "View Flags",
                 .params = "{prefix?} — lists the view/option flags that are on",
                 .available = always, .run = flags_query});
  return out;
}
// clang-format on

}  // namespace zadoziv::cmd::view_flags
