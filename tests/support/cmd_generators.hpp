#pragma once
// Generators of the command lists for the command harness (cmd_harness.hpp): for each
// list, one generator per command or family, making parameters that are mostly valid,
// sometimes of the wrong type or out of range, so that sequences also meet refusals and
// fallbacks. Each list adds a function here and a cmd_gen_{list}.cpp beside it.

#include "support/cmd_harness.hpp"

#include <filesystem>
#include <string>
#include <vector>

namespace zadoziv::testing {

// The query commands and "session.audio_health".
std::vector<Generator> query_generators();
// "cmd::options" (options and session setup).
std::vector<Generator> option_generators();
// "cmd::transport".
std::vector<Generator> transport_generators();
// The table's own view rows: zoom, scroll, rulers, counters, grid and nudge.
std::vector<Generator> view_generators();
// The zoom and scroll rows alone (the view-only commands).
std::vector<Generator> zoom_generators();
// "cmd::view_flags" (display switches, ruler sets, the flag query).
std::vector<Generator> view_flags_generators();
// "cmd::video" and "view.zoom_toggle".
std::vector<Generator> video_generators();
std::vector<Generator> zoom_toggle_generators();

// "cmd::mix" (switches, levels, inserts, sends, automation, gain conversions),
// "cmd::surround" and "mix.insert_state". Tracks are named by id, by name, or left to
// the selection; plug-ins are built-ins (and an unknown id now and then).
std::vector<Generator> mix_generators();

// Every list above, concatenated (the mixer's not included).
std::vector<Generator> all_generators();

// "cmd::event" and "cmd::midi" (tempo, meter, key and time commands, memory locations,
// MIDI operations, notes by index) with the query commands that read what they change.
// Not in all_generators: their runs need a session with musical material.
std::vector<Generator> event_generators();

// The clip commands ("cmd::clip", "cmd::clip_ops"), "dirizazoza.process" and
// "clip.clear". Not in all_generators: their runs need a session with audio and MIDI clips.
std::vector<Generator> clip_generators();

// The setup rows: option switches, destructive-punch preparation, engine, disk, I/O,
// position, offset, click, shortcut, MIDI and transcription settings, and the import of
// tracks from `import_path` (a session file with a track "Drums"; also made to fail).
// Not in all_generators: the import needs a file the test makes.
std::vector<Generator> setup_settings_generators(std::string import_path);
// "cmd::file" (session, import, export, notation and clip-group commands). Media are
// read from `folder` ("tone.wav", "song.mid", "movie.mov", "group.tbgrp", made by the
// caller) and every output is written into it. Not in all_generators: they need files.
std::vector<Generator> file_generators(std::filesystem::path folder);
// "cmd::track" (new tracks, flags, copies, deletions, names and looks, order, routing,
// groups, VCAs, folders, playlists, commit, trim clearing). Targets are named by id, by
// name, as lists with repeats, or left to the selection.
std::vector<Generator> track_generators();
// "cmd::edit" (selection, clipboard, separation, trims, moves, modes, switches, fades,
// silence, playlists and consolidation). Not in all_generators: their runs need a
// session with audio, crossfades, locked clips, MIDI and lanes.
std::vector<Generator> edit_generators();

}  // namespace zadoziv::testing

namespace zadoziv::testing {

// "cmd::event_ops" (operation windows, tempo curves and stretch, beats, song start,
// step input, retrospective record, performances, input quantize, MIDI offsets and
// real-time properties, select/split, chords). Not in all_generators: their runs need a
// session with musical material and audio; ranges stay short so analysis is quick.
std::vector<Generator> event_ops_generators();

}  // namespace zadoziv::testing

namespace zadoziv::testing {

// "cmd::track_ops" (object or bed, aux to folder, MIDI extraction, real-time property
// baking, presets, bypass and send muting by group, trim and VCA automation, target and
// recent playlists). Presets are written to and read from `folder`. Not in
// all_generators: the presets need a folder the test makes.
std::vector<Generator> track_ops_generators(std::filesystem::path folder);
// "mix.instrument", "mix.instrument_param", "mix.sampler_load" and "mix.sampler_clear".
// Sampler files are read from `folder` ("a.wav", "b.flac", "c.aiff" and "junk.wav", made
// by the caller; "missing.wav" is never there). Not in all_generators: they need files.
std::vector<Generator> instrument_generators(std::filesystem::path folder);
// "cmd::edit_special" (the special edit block: automation and clip-gain clipboards, clip
// effects, merge pastes, duplicate-and-extend, playlist copies and moves, marker lanes,
// spacing, snapping, folder members, TCE, timeline play), with "edit.select" and
// "edit.copy" to refill the selection and the clipboard. Not in all_generators: their
// runs need a session with audio, MIDI, automation and markers.
std::vector<Generator> edit_special_generators();
// "edit.tab" and "edit.copy_audio_as_midi", with "options.tab_to_transient" and
// "edit.select" to steer them. Not in all_generators: they need a session with audio
// and MIDI clips; ranges stay short so the analyses are quick.
std::vector<Generator> tab_generators();

}  // namespace zadoziv::testing
