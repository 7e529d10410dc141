#pragma once
// The special edit handlers of automation and clip gain: cutting and copying automation
// alone, pasting it into one parameter per track rescaled to that parameter's range,
// trimming and gliding automation towards the mixer's current values; copying, cutting
// and pasting clip-gain curves; copying, cutting, clearing and pasting clip-effect
// settings; folding clip gain and volume automation into each other; and the checks of
// what the clipboard holds.
//
// Every copy replaces the whole clipboard, and only after every step has succeeded; a
// refused command leaves the clipboard as it was.
//
// Besides: copying or moving the selection to another playlist of each track, moving or
// extending the selection over the marker ruler lanes, spacing and snapping clips,
// widening the track selection through folders, merge pastes of MIDI and markers,
// duplicate-and-extend, stretching a clip to the timeline selection, playing the
// timeline selection, and the 36 rows of the special edit block.

#include "base/json.hpp"
#include "engine/command.hpp"
#include "model/clip.hpp"
#include "model/ids.hpp"

#include <cstdint>
#include <expected>
#include <string_view>
#include <vector>

namespace zadoziv {
class Engine;
}

namespace zadoziv::cmd::edit_special {

// Which lanes an automation copy takes: every lane, the Pan(knob) lanes, or the plug-in
// parameter lanes.
enum class LaneKind : std::uint8_t { All, Pan, Plugin };

// Copies (and with `cut` removes) the range's automation of the kind; the clipboard then
// holds one empty clip list and one lane list per track and is marked automation-only.
// Answers {"lanes", "length"}.
Result auto_copy(LaneKind kind, bool cut, std::string_view id, Engine& engine, const json::Value& params);
// Pastes the clipboard's automation into one parameter per track ("param", else the
// track's shown lane). Answers {"points"}.
Result paste_to_current_automation(Engine& engine, const json::Value& params);
// Trim (offset the range so it starts at the current control value) or glide (ramp to
// the current value at the end) of the enabled lanes, or of pan only. Answers {"lanes"}.
Result trim_glide(bool glide, bool pan_only, std::string_view id, Engine& engine, const json::Value& params);

// The clip-gain curves under the range of each track onto the clipboard. Answers
// {"length", "points"}.
Result copy_clip_gain(std::string_view id, Engine& engine, const json::Value& params);
// The copied curves over the clips under [at, at + length). Answers {"clips"}.
Result paste_clip_gain(Engine& engine, const json::Value& params);
// Copy (the first clip's settings) and/or remove (every listed clip's settings and
// bypass) of clip effects. Answers {"clips", "copied", "removed"}.
Result clip_effects(bool copy, bool remove, std::string_view id, Engine& engine, const json::Value& params);
// Replaces the listed clips' effect settings by the copied ones. Answers {"clips"}.
Result paste_clip_effects(Engine& engine, const json::Value& params);
// Folds the clip gain of each track's audio clips into its volume automation. Answers
// {"clips"}.
Result coalesce_clip_gain_to_volume(Engine& engine, const json::Value& params);
// Folds each audio or video track's volume curve (or fader) into its clips' gain; the
// volume lane goes and the fader returns to 0 dB. Answers {"clips"}.
Result coalesce_volume_to_clip_gain(Engine& engine, const json::Value& params);

// "no automation has been copied" unless some copied lane holds a point.
Reason has_automation_clipboard(const Engine& engine);
// "no clip gain has been copied" unless the clipboard holds curves (empty ones count).
Reason has_clip_gain_clipboard(const Engine& engine);
// "no clip effects have been copied" unless the clipboard holds clip-effect settings.
Reason has_clip_effects_clipboard(const Engine& engine);
// "no markers on the clipboard" unless the clipboard holds markers.
Reason has_marker_clipboard(const Engine& engine);

// The 36 rows of the special edit block, in table order: "edit.cut_pan_automation" ..
// "edit.automation_glide_pan".
std::vector<CommandSpec> specs();

// Where the selection goes: the track's designated target playlist, a new empty
// playlist, or a new duplicate of the main playlist.
enum class Destination : std::uint8_t { Target, New, Duplicate };

// Copies (and with `move` clears from the main playlist) the range of each audio, MIDI,
// instrument or video track onto the destination playlist; the main playlist stays
// active. Answers {"tracks": [{"track", "playlist"}]}.
Result to_playlist(Destination dest, bool move, std::string_view id, Engine& engine, const json::Value& params);
// Moves (step -1 up, +1 down) or extends the marker-lane selection over lanes 1..5.
// Answers {"lanes": [top, bottom], "markers": [numbers under the selection]}.
Result marker_lane(int step, bool extend, Engine& engine);
// Lays each track's given clips out one after another with a fixed gap. Answers
// {"clips", "gap"}.
Result space_clips(Engine& engine, const json::Value& params);
// Moves each clip to meet the next clip's start (next) or the previous clip's end.
// Answers {"moved"}.
Result snap(bool next, Engine& engine, const json::Value& params);
// Adds the parent folders of the selected tracks and their members (upward), or the
// members of selected folders, recursively (downward). Answers {"tracks"}.
Result extend_members(bool upward, Engine& engine);

// Merges copied MIDI into the MIDI clips under the paste position; other copies are
// placed as new clips. Answers {"merged", "placed"}.
Result paste_merge_midi(Engine& engine, const json::Value& params);
// Adds the copied markers at the position, skipping those already there. Answers
// {"added"}.
Result paste_merge_markers(Engine& engine, const json::Value& params);
// Pastes the range right after itself and extends the selection over the copy. Answers
// {"clips", "selection"}.
Result duplicate_extend(Engine& engine, const json::Value& params);
// Stretches one audio clip, pitch kept, to fill the timeline selection. Answers {"clip",
// "source", "ratio"}.
Result tce(Engine& engine, const json::Value& params);
// The clip `tce` stretches (the first audio clip named, on its track) and where: the
// range given, else the timeline selection. Fails as the command does (no selection, no
// audio clip, a locked clip).
struct TceTarget {
  ids::TrackId track;
  zadoziv::clip::Clip clip;
  std::int64_t start = 0;
  std::int64_t length = 0;
};
std::expected<TceTarget, EngineError> tce_target(const Engine& engine, const json::Value& params);
// Queues a locate to the timeline selection (else the edit selection) and play. Answers
// {"start", "end"}.
Result play_timeline(Engine& engine, const json::Value& params);

}  // namespace zadoziv::cmd::edit_special
