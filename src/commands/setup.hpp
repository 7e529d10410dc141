#pragma once
// The handlers of the setup rows: ten option switches and the preparation of tracks for
// destructive punch (Options), the audio interface, disk, peripheral, I/O, position,
// sync, click, shortcut, MIDI and transcription settings (Setup), and the import of tracks
// from another session (File > Import).
//
// Almost every setting lives in the edit state in one of three forms: a flag (a key in
// `flags`), a text (an entry "key=text" of `flags`, written through handler_util::set_text)
// or a number (`values`); a few are fields of the edit state (countoff, countoff_bars,
// delay_compensation). Besides these, the handlers change only the session's
// `timecode_start`, `busses`, `outputs`, `tracks`, `sources` and `videos`.
//
// Undoable: "setup.io", "setup.current_timecode", "file.import_session_data" and
// "options.prepare_dpe_tracks". "setup.keyboard_shortcuts" only reads the table; every
// other handler marks the session changed on each call, also when nothing changes.

#include "base/json.hpp"
#include "engine/command.hpp"
#include "files/open.hpp"

#include <cstdint>
#include <optional>
#include <string_view>

namespace zadoziv::session {
struct Session;
}

namespace zadoziv::cmd::setup {

// A handler that calls handler_util::toggle_flag with the flag key (static text).
Handler toggle(std::string_view flag);

// "options.prepare_dpe_tracks" {tracks?|track?}: consolidates each chosen (else each
// record-armed) audio track from 0 to one second past its last clip end, capped at the
// session's content end. {"prepared": count}.
Result prepare_dpe(Engine& engine, const json::Value& params);

// "setup.hardware" (playback = false) and "setup.playback_engine" (playback = true):
// device, buffer size (16..8192, up to a power of two), delay compensation.
Result engine_settings(Engine& engine, const json::Value& params, bool playback);
Result hardware(Engine& engine, const json::Value& params);
Result playback_engine(Engine& engine, const json::Value& params);
// "setup.disk_allocation" {path?, track?}: the record folder of the session or of a track.
Result disk_allocation(Engine& engine, const json::Value& params);
// "setup.peripherals" {settings?: {name: number|bool|string}}.
Result peripherals(Engine& engine, const json::Value& params);
// "setup.transcription_settings" {enabled?, language?}.
Result transcription(Engine& engine, const json::Value& params);

// "setup.io": lists or edits the busses and the output paths; answers io_state.
Result io_setup(Engine& engine, const json::Value& params);
// {"busses": [...], "outputs": [...]} in their session-file forms.
json::Value io_state(const session::Session& session);

// "setup.current_timecode" {timecode}: timecode_start so that the insertion point reads it.
Result current_timecode(Engine& engine, const json::Value& params);
// "setup.current_feet_frames" {feet_frames: "F+FF"}: the feet+frames origin.
Result current_feet_frames(Engine& engine, const json::Value& params);
// "setup.external_timecode_offset" and "setup.video_sync_offset" {frames?|samples?}: a
// signed whole-sample offset stored under `key`.
Result offset_setting(Engine& engine, const json::Value& params, std::string_view key);
Result external_timecode_offset(Engine& engine, const json::Value& params);
Result video_sync_offset(Engine& engine, const json::Value& params);

// "setup.click_countoff": the click values, the count-off fields and the record-only flag.
Result click_countoff(Engine& engine, const json::Value& params);
// "setup.keyboard_shortcuts" {filter?}: every row of the engine's table with a shortcut.
Result keyboard_shortcuts(Engine& engine, const json::Value& params);

// "setup.midi_input_filter" {filter?, allow?}.
Result midi_filter(Engine& engine, const json::Value& params);
// "setup.midi_input_devices" {enable?, disable?}.
Result midi_inputs(Engine& engine, const json::Value& params);
// "setup.midi_studio" {devices?}.
Result midi_studio(Engine& engine, const json::Value& params);
// "setup.midi_beat_clock" {enabled?, offset?, destination?}.
Result midi_beat_clock(Engine& engine, const json::Value& params);
// The flag key of a MIDI input device name: "=" and control characters dropped, the first
// 64 characters kept, white space trimmed.
std::string device_key(std::string_view name);

// "file.import_session_data" {path, tracks?}: copies tracks with their audio from another
// session file. {"tracks": [new ids], "sources": records added, "missing": [paths],
// "not_read": ["{path} ({why})": files not read as their sources, whose clips are left out],
// "cut_short": ["{path}: {why}": files shorter than their headers or than the other
// session's record of them, imported with the frames they hold (io::shortfall)]}.
Result import_session_data(Engine& engine, const json::Value& params);
// The audio files that import_session_data with these parameters reads, at `rate`: those
// of the sources the tracks to copy use that it does not refuse before a read (an
// autosave's stamped file is judged by its stamp), so that they can be decoded ahead,
// beside the window. None when the command would fail at once (it then says why).
std::optional<io::SessionMedia> import_session_media(const json::Value& params, std::uint32_t rate);

}  // namespace zadoziv::cmd::setup
