/*
 * Builds command rows as plain data: each function returns a fresh vector of CommandSpec holding
 * the texts, the availability check and the flags, in a fixed order. Rows either name a handler
 * from the module that implements the command or leave `run` unset, in which case the code that
 * takes the rows has to assign one, as sampler::specs() does by index. No state is kept between
 * calls. The flags decide what a command leaves behind: `log` goes with a journal entry and `undo`
 * with an undo step, so a row with neither leaves no trace in either.
 */
#include "commands/rows.hpp"

#include "commands/audio_midi.hpp"
#include "commands/clip_list.hpp"
#include "commands/dirizazoza.hpp"
#include "commands/params.hpp"
#include "commands/setup.hpp"
#include "commands/tab.hpp"
#include "commands/view.hpp"
#include "commands/zoom_toggle.hpp"
#include "engine/engine.hpp"
#include "engine/health.hpp"

#include <nlohmann/json.hpp>

namespace zadoziv::cmd::rows {

namespace {

// Adapts the health report to the handler signature. It reads the session through the const
// accessor and ignores the parameters, so whatever a caller passes cannot alter the report or
// cause a parameter error.
Result health_handler(Engine& engine, const json::Value&) { return health::report(engine.session()); }

}  // namespace

// The rows keep one line for their texts, one for the synopsis, one for check and flags.
// clang-format off
std::vector<CommandSpec> view() {
  // The first nine rows, zoom and scroll, carry `view` and no `log`; the last six, rulers,
  // counters, grid and nudge, carry `log` and no `view`. None has `undo`, so changing how the
  // timeline is shown adds no undo step. A new row belongs in the group whose flag it needs.
  // Designated initializers must follow the member order of CommandSpec, which is why `shortcut`
  // comes before `id` and `menu` sits between `label` and `params` wherever they appear.
  return {
      {.shortcut = "Cmd+]", .id = "view.zoom_in", .label = "Zoom In",
       .params = "{}",
       .available = always, .run = view::zoom_in, .view = true},
      {.shortcut = "Cmd+[", .id = "view.zoom_out", .label = "Zoom Out",
       .params = "{}",
       .available = always, .run = view::zoom_out, .view = true},
      {.id = "view.zoom_by", .label = "Zoom By",
       .params = "{factor: >1 zooms in, x?: px into the timeline to hold (else the insertion point if on screen)}",
       .available = always, .run = view::zoom_by, .view = true},
      {.id = "view.zoom_set", .label = "Set Zoom",
       .params = "{samples_per_px}",
       .available = always, .run = view::zoom_set, .view = true},
      {.shortcut = "Cmd+Ctrl+1-5", .id = "view.zoom_preset", .label = "Zoom Preset",
       .params = "{preset: 1..5, store?: bool}",
       .available = always, .run = view::zoom_preset, .view = true},
      {.shortcut = "Alt+F", .id = "view.zoom_to_selection", .label = "Zoom to Selection",
       .params = "{width_px?: 1200}",
       .available = always, .run = view::zoom_to_selection, .view = true},
      {.shortcut = "Alt+A", .id = "view.zoom_fit", .label = "Fill Window With Session",
       .params = "{width_px?: 1200}",
       .available = always, .run = view::zoom_fit, .view = true},
      {.id = "view.scroll", .label = "Scroll Timeline",
       .params = "{to?: position, by_px?: n}",
       .available = always, .run = view::scroll, .view = true},
      {.shortcut = "Cmd+Alt+[ / ]", .id = "view.waveform_zoom", .label = "Waveform Zoom",
       .params = "{factor?: 2 | value}",
       .available = always, .run = view::waveform_zoom, .view = true},
      {.id = "view.ruler", .label = "Rulers", .menu = {"View", "Rulers"},
       .params = "{ruler: bars_beats|min_secs|timecode|feet_frames|samples|tempo|meter|markers|key|chords, visible?: "
                 "bool}",
       .available = always, .run = view::ruler, .log = true},
      {.id = "view.main_counter", .label = "Main Counter", .menu = {"View", "Main Counter"},
       .params = "{format: bars_beats|min_secs|timecode|feet_frames|samples}",
       .available = always, .run = view::main_counter, .log = true},
      {.id = "view.sub_counter", .label = "Sub Counter",
       .params = "{format?: … | null}",
       .available = always, .run = view::sub_counter, .log = true},
      {.shortcut = "Shift+=/-", .id = "view.grid", .label = "Grid Value",
       .params = "{value: '1/16' | '1 bar' | '1/8t' | '1/4.' | {seconds} | {frames} | {samples}, or step: ±n values "
                 "larger or smaller; lines?: bool}",
       .available = always, .run = view::grid, .log = true},
      {.id = "view.grid_lines", .label = "Show Grid Lines",
       .params = "{value?: bool}",
       .available = always, .run = view::grid_lines, .log = true},
      {.shortcut = "Alt+Shift+=/-", .id = "view.nudge", .label = "Nudge Value",
       .params = "{value or step: like grid}",
       .available = always, .run = view::nudge, .log = true},
  };
}

// One row in a vector of its own, so that the table can place it apart from the other edit
// commands. Tabbing moves the insertion point or extends the selection, which is logged but is no
// undo step.
std::vector<CommandSpec> edit_tab() {
  return {
      {.id = "edit.tab", .label = "Tab",
       .params = "{back?: bool, extend?: bool (extend the selection)}",
       .available = always, .run = tab::tab, .log = true},
  };
}

// The row whose handler is the local adapter above rather than a function of a command module.
std::vector<CommandSpec> audio_health() {
  // Neither `log` nor `undo` is set because the report only reads the session. It is available at
  // all times, even for a session without clips, and the synopsis promises that no file is opened
  // for it.
  return {
      {.id = "session.audio_health", .label = "Session Audio Health",
       .params = "{}; checks all audio clips, including inactive playlists; no filesystem or signal analysis",
       .available = always, .run = health_handler},
  };
}

// One command covers all the listed processes; `process` picks which one runs, so a new process
// extends this synopsis instead of adding a row.
std::vector<CommandSpec> dirizazoza_process() {
  // Both `log` and `undo` are set because processing changes clips. The check is has_selection, so
  // the command is offered according to the selection even though `clips`, `tracks`, `start` and
  // `end` can be passed explicitly. The signal generator is the case that creates clips instead of
  // altering them, which is why the synopsis spells out its range and target tracks.
  return {
      {.id = "dirizazoza.process", .label = "DirizAzoza Process",
       .params = "{process: <plugin id> | normalize | reverse | invert | gain | duplicate | time_stretch | "
                 "pitch_shift | varispeed | signal_generator, params?: {..}, clips?, tracks?, start?, end?} — "
                 "signal_generator fills start..end (default: the selection) with a new clip on each audio track in "
                 "`tracks` (default: the selected tracks)",
       .available = has_selection, .run = dirizazoza::process, .log = true, .undo = true},
  };
}

// The row for pitch tracking, shown in the menu under Edit > Copy Special; the two `menu` entries
// are the path from the top-level menu downwards.
std::vector<CommandSpec> copy_audio_as_midi() {
  // The check is has_range, not the has_selection used for processing, since pitch tracking works
  // on a stretch of time between `start` and `end`.
  return {
      {.id = "edit.copy_audio_as_midi", .label = "Audio as MIDI", .menu = {"Edit", "Copy Special"},
       .params = "{track?, start?, end?} — monophonic pitch tracking of the selected audio",
       .available = has_range, .run = audio_midi::copy_audio_as_midi, .log = true},
  };
}

// Check and handler both come from the clip_list module, because the default target is the
// selection in the Clip List and not the one on the timeline.
std::vector<CommandSpec> clip_clear() {
  // The synopsis states the contract a caller depends on: files stay on disk, and a file still
  // used on the timeline is removed only with `with_clips: true`. Keep that text in step with
  // clip_list::clear, since it is what the command's description tells the user. The row has
  // `undo`, so a removal can be taken back.
  return {
      {.shortcut = "Cmd+Shift+B", .id = "clip.clear", .label = "Clear Clips",
       .params = "{clips?: [id], sources?: [id], with_clips?: bool} — removes clips and audio files from the session "
                 "(files stay on disk); default: the Clip List selection. A file still used on the timeline needs "
                 "`with_clips: true`, which removes those clips too",
       .available = clip_list::has_list_selection, .run = clip_list::clear, .log = true, .undo = true},
  };
}

// The largest group: ten on/off options, the preparation of tracks for destructive punch, the
// Setup menu and the import of session data. All rows are available at any time, so a handler has
// to check its own parameters and cannot count on a selection or a track being there.
std::vector<CommandSpec> setup() {
  // Each on/off row calls setup::toggle while the vector is built and stores the handler it
  // returns. The string passed is the key of the stored flag, which is separate from the row's id:
  // "options.keyboard_lock" switches the flag "options.edit_tool_mode_keyboard_lock". Renaming an
  // id therefore leaves the stored flag alone, while changing the string makes the command use
  // another flag. Among these rows only track preparation, I/O, the current timecode and the
  // session import have `undo`; the shortcut list has no flag because it only reads the table.
  return {
      {.id = "options.destructive_punch", .label = "RuvedadaduzUrira", .menu = {"Options"},
       .params = "{value?: bool} (toggles when omitted)",
       .available = always, .run = setup::toggle("options.destructive_punch"), .log = true},
      {.id = "options.transport_online", .label = "Transport Online", .menu = {"Options"},
       .params = "{value?: bool} (toggles when omitted)",
       .available = always, .run = setup::toggle("options.transport_online"), .log = true},
      {.id = "options.dynamic_transport", .label = "Dynamic Transport", .menu = {"Options"},
       .params = "{value?: bool} (toggles when omitted)",
       .available = always, .run = setup::toggle("options.dynamic_transport"), .log = true},
      {.id = "options.marker_target_follows_selection", .label = "Marker Target Follows First Selected Track", .menu = {"Options"},
       .params = "{value?: bool} (toggles when omitted)",
       .available = always, .run = setup::toggle("options.marker_target_follows_first_selected_track"), .log = true},
      {.id = "options.midi_thru", .label = "MIDI Thru", .menu = {"Options"},
       .params = "{value?: bool} (toggles when omitted)",
       .available = always, .run = setup::toggle("options.midi_thru"), .log = true},
      {.id = "options.auto_spot_clips", .label = "Auto-Spot Clips", .menu = {"Options"},
       .params = "{value?: bool} (toggles when omitted)",
       .available = always, .run = setup::toggle("options.auto_spot_clips"), .log = true},
      {.id = "options.keyboard_lock", .label = "Edit/Tool Mode Keyboard Lock", .menu = {"Options"},
       .params = "{value?: bool} (toggles when omitted)",
       .available = always, .run = setup::toggle("options.edit_tool_mode_keyboard_lock"), .log = true},
      {.id = "options.calibration_mode", .label = "Calibration Mode", .menu = {"Options"},
       .params = "{value?: bool} (toggles when omitted)",
       .available = always, .run = setup::toggle("options.calibration_mode"), .log = true},
      {.id = "options.midi_live_mode", .label = "MIDI Live Mode", .menu = {"Options"},
       .params = "{value?: bool} (toggles when omitted)",
       .available = always, .run = setup::toggle("options.midi_live_mode"), .log = true},
      {.id = "options.low_latency_monitoring", .label = "Low Latency Monitoring", .menu = {"Options"},
       .params = "{value?: bool} (toggles when omitted)",
       .available = always, .run = setup::toggle("options.low_latency_monitoring"), .log = true},
      {.id = "options.prepare_dpe_tracks", .label = "Prepare DPE Tracks", .menu = {"Options"},
       .params = "{tracks?} — consolidates each record-armed (or given) audio track into one continuous clip for "
                 "destructive punch",
       .available = always, .run = setup::prepare_dpe, .log = true, .undo = true},
      {.id = "setup.hardware", .label = "Hardware...", .menu = {"Setup"},
       .params = "{device?, buffer_size?: 16..8192} — audio interface settings (sample rate is the session's)",
       .available = always, .run = setup::hardware, .log = true},
      {.id = "setup.playback_engine", .label = "Playback Engine...", .menu = {"Setup"},
       .params = "{device?, buffer_size?: 16..8192, delay_compensation?: bool}",
       .available = always, .run = setup::playback_engine, .log = true},
      {.id = "setup.disk_allocation", .label = "Disk Allocation...", .menu = {"Setup"},
       .params = "{path?, track?} — the record folder for the session, or for one track",
       .available = always, .run = setup::disk_allocation, .log = true},
      {.id = "setup.peripherals", .label = "Peripherals...", .menu = {"Setup"},
       .params = "{settings?: {name: number|bool|string}} — control surface / sync device settings",
       .available = always, .run = setup::peripherals, .log = true},
      {.id = "setup.io", .label = "I/O...", .menu = {"Setup"},
       .params = "{action?: list|create_bus|rename_bus|delete_bus|create_output|rename_output|delete_output, name?, "
                 "new_name?, format?: stereo, first_channel?: 0}",
       .available = always, .run = setup::io_setup, .log = true, .undo = true},
      {.id = "setup.current_timecode", .label = "Current Timecode Position...", .menu = {"Setup"},
       .params = "{timecode: 'HH:MM:SS:FF'} — sets the session start so the insertion point reads this timecode",
       .available = always, .run = setup::current_timecode, .log = true, .undo = true},
      {.id = "setup.current_feet_frames", .label = "Current Feet+Frames Position...", .menu = {"Setup"},
       .params = "{feet_frames: 'F+FF'} — the feet+frames reading at the insertion point",
       .available = always, .run = setup::current_feet_frames, .log = true},
      {.id = "setup.external_timecode_offset", .label = "External Timecode Offset...", .menu = {"Setup"},
       .params = "{frames?: ±, samples?: ±} — offset applied to incoming timecode",
       .available = always, .run = setup::external_timecode_offset, .log = true},
      {.id = "setup.video_sync_offset", .label = "Video Sync Offset...", .menu = {"Setup"},
       .params = "{frames?: ±, samples?: ±} — offset between audio and video playback",
       .available = always, .run = setup::video_sync_offset, .log = true},
      {.id = "setup.click_countoff", .label = "Click/Countoff...", .menu = {"Setup"},
       .params = "{volume_db?: -60..12, accent_note?: 0..127, normal_note?: 0..127, accent_velocity?, "
                 "normal_velocity?, countoff?: bool, countoff_bars?: 1..16, only_during_record?: bool}",
       .available = always, .run = setup::click_countoff, .log = true},
      {.id = "setup.keyboard_shortcuts", .label = "Keyboard Shortcuts...", .menu = {"Setup"},
       .params = "{filter?} — every command shortcut",
       .available = always, .run = setup::keyboard_shortcuts},
      {.id = "setup.midi_studio", .label = "MIDI Studio...", .menu = {"Setup", "MIDI"},
       .params = "{devices?: [names]} — the MIDI devices in the studio",
       .available = always, .run = setup::midi_studio, .log = true},
      {.id = "setup.midi_beat_clock", .label = "MIDI Beat Clock...", .menu = {"Setup", "MIDI"},
       .params = "{enabled?: bool, offset?: samples, destination?: name}",
       .available = always, .run = setup::midi_beat_clock, .log = true},
      {.id = "setup.midi_input_filter", .label = "MIDI Input Filter...", .menu = {"Setup", "MIDI"},
       .params = "{filter?: [notes|pitch_bend|mono_aftertouch|poly_aftertouch|program|cc|sysex|realtime], allow?: "
                 "[...]} — filtered kinds are not recorded",
       .available = always, .run = setup::midi_filter, .log = true},
      {.id = "setup.midi_input_devices", .label = "MIDI Input Devices...", .menu = {"Setup", "MIDI"},
       .params = "{enable?: [names], disable?: [names]}",
       .available = always, .run = setup::midi_inputs, .log = true},
      {.id = "setup.transcription_settings", .label = "Transcription Settings...", .menu = {"Setup"},
       .params = "{enabled?: bool, language?: 'en'}",
       .available = always, .run = setup::transcription, .log = true},
      {.shortcut = "Alt+Shift+I", .id = "file.import_session_data", .label = "Session Data...", .menu = {"File", "Import"},
       .params = "{path, tracks?: [names]} — imports tracks (clips, playlists, mixer, automation, audio) from another "
                 "session",
       .available = always, .run = setup::import_session_data, .log = true, .undo = true},
  };
}

// The listing of hosted CLAP plug-ins. An `id` in the result starts with `clap:`, the form the
// instrument row accepts for its `plugin` parameter.
std::vector<CommandSpec> clap_plugins() {
  // `run` stays unset here, so these rows must be given a handler before the command can be
  // called. There is no `log` or `undo`: a listing, even with `rescan`, is not an edit of the
  // session.
  return {
      {.id = "engine.clap_plugins", .label = "List CLAP Plugins",
       .params = "{rescan?: bool} → [{id: \"clap:…\", plugin_id, name, vendor, version, description, features, "
                 "category, is_instrument, path}]",
       .available = always},
  };
}

// The VST3 counterpart of the CLAP listing, kept as a separate function so that each format's row
// can be placed and given its handler independently of the other.
std::vector<CommandSpec> vst3_plugins() {
  // The id is `vst3:` followed by the class id in hexadecimal, and the bare class id is returned
  // beside it. `run` is unset, as in the CLAP row.
  return {
      {.id = "engine.vst3_plugins", .label = "List VST3 Plugins",
       .params = "{rescan?: bool} → [{id: \"vst3:<class id hex>\", class_id, name, vendor, version, sdk_version, "
                 "sub_categories, category, is_instrument, path}]",
       .available = always},
  };
}

// Stores a plug-in's state in one insert slot or in the instrument of a track. Slots have two
// spellings, 0..9 and "a".."j", so 0 and "a" both mean the first slot.
std::vector<CommandSpec> insert_state() {
  // Leaving out `log` and `undo` is deliberate, as the synopsis explains: a state can be large,
  // and each call would otherwise put its whole base64 text into the journal. The check is
  // has_tracks and not has_selection, since `track` is a required parameter here.
  return {
      {.id = "mix.insert_state", .label = "Store Plugin State",
       .params = "{track, slot: 0..9 | \"a\"..\"j\" | \"instrument\", state: base64 | null} → {bytes}. Not undoable "
                 "and not journaled (states can be large).",
       .available = has_tracks},
  };
}

// The two rows for an instrument track's instrument: the first chooses the plug-in and may set
// several values at once, the second changes one value. `run` is unset in both, so their order
// matters to code that assigns handlers by index.
std::vector<CommandSpec> instrument() {
  // `track` is optional in both rows, and has_selection is the matching check, the selected track
  // standing in when none is named. Hosted ids can be chosen as an instrument, but `params` and
  // the single-value command address built-in parameters only. Out-of-range values are clamped,
  // while an unknown parameter id is an error.
  return {
      {.id = "mix.instrument", .label = "Set Instrument",
       .params = "{track?, plugin: id, params?: {id: value}} — an instrument track's instrument: built-in, `clap:`, "
                 "`vst3:` or `au:` id; `params` sets built-in parameters (clamped into range; unknown ids and other "
                 "fields are errors)",
       .available = has_selection, .log = true, .undo = true},
      {.id = "mix.instrument_param", .label = "Set Instrument Parameter",
       .params = "{track?, param, value}: one parameter of an instrument track's built-in instrument (clamped into "
                 "range)",
       .available = has_selection, .log = true, .undo = true},
  };
}

// The two Sampler rows. sampler::specs() assigns `load` to index 0 and `clear` to index 1, so the
// load row must stay first; swapping them would attach each handler to the other command without
// any compile error.
std::vector<CommandSpec> sampler() {
  // Both rows have `log` and `undo`, since linking and unlinking a sample change the track.
  // Loading may also replace the instrument: a track whose instrument is something else gets a
  // fresh Sampler before the sample is linked.
  return {
      {.id = "mix.sampler_load", .label = "Load Sampler Sample",
       .params = "{track?, path, params?: {root_note, key_low, key_high, attack, loop_mode, …}}: an instrument track "
                 "plays the file through the built-in Sampler (made its instrument if it is not already) → {track, "
                 "source, name, frames, channels, sample_rate}",
       .available = has_selection, .log = true, .undo = true},
      {.id = "mix.sampler_clear", .label = "Clear Sampler Sample",
       .params = "{track?}: the track's Sampler stops playing its sample",
       .available = has_selection, .log = true, .undo = true},
  };
}

// Kept apart from view() so that the table can place it at a different point.
std::vector<CommandSpec> zoom_toggle() {
  // This row has `log` where the other zoom commands have `view`. The two sizes are optional, with
  // 1200 by 600 pixels assumed, because the command is given no window to measure.
  return {
      {.id = "view.zoom_toggle", .label = "Zoom Toggle",
       .params = "{width_px?: 1200, height_px?: 600}",
       .available = always, .run = zoom_toggle::toggle, .log = true},
  };
}
// clang-format on

}  // namespace zadoziv::cmd::rows
