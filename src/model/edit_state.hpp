#pragma once
// The editing and view state saved with a session: tool, edit mode, selections,
// playhead, grid and nudge, counters, zoom, rulers, option switches, and the two
// generic stores of the commands (a set of text flags and a map of named numbers);
// the zoom records; the small enumerations of the session settings.

#include "base/json.hpp"
#include "model/ids.hpp"
#include "model/track_kind.hpp"
#include "time/format.hpp"
#include "time/grid.hpp"
#include "time/types.hpp"

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace zadoziv::session {

enum class Tool : std::uint8_t { Zoom, Trim, Selector, Grabber, Scrubber, Pencil, Smart };
enum class EditMode : std::uint8_t { Shuffle, Slip, Spot, Grid, GridRelative };
// The sample format of recordings and bounces.
enum class BitDepthSetting : std::uint8_t { Int16, Int24, Float32 };

struct ToolInfo {
  Tool tool;
  std::string_view id;    // "smart"
  std::string_view name;  // JSON variant name, "Smart"
};
inline constexpr std::array<ToolInfo, 7> kTools{{
    {Tool::Zoom, "zoom", "Zoom"},
    {Tool::Trim, "trim", "Trim"},
    {Tool::Selector, "selector", "Selector"},
    {Tool::Grabber, "grabber", "Grabber"},
    {Tool::Scrubber, "scrubber", "Scrubber"},
    {Tool::Pencil, "pencil", "Pencil"},
    {Tool::Smart, "smart", "Smart"},
}};

struct EditModeInfo {
  EditMode mode;
  std::string_view name;                 // JSON variant name
  std::array<std::string_view, 3> ids;   // the ids from_id accepts (empty: unused)
};
inline constexpr std::array<EditModeInfo, 5> kEditModes{{
    {EditMode::Shuffle, "Shuffle", {"shuffle", "", ""}},
    {EditMode::Slip, "Slip", {"slip", "", ""}},
    {EditMode::Spot, "Spot", {"spot", "", ""}},
    {EditMode::Grid, "Grid", {"grid", "absolute_grid", ""}},
    {EditMode::GridRelative, "GridRelative", {"grid_relative", "rel_grid", "relative_grid"}},
}};

struct BitDepthInfo {
  BitDepthSetting depth;
  std::string_view name;  // JSON variant name, "Int24"
  std::string_view label; // "24-bit integer"
};
inline constexpr std::array<BitDepthInfo, 3> kBitDepths{{
    {BitDepthSetting::Int16, "Int16", "16-bit integer"},
    {BitDepthSetting::Int24, "Int24", "24-bit integer"},
    {BitDepthSetting::Float32, "Float32", "32-bit float"},
}};

std::string_view name(Tool t);
std::string_view name(EditMode m);
std::string_view name(BitDepthSetting d);
// The tool or mode whose id equals the ASCII-lower-cased text; none for anything else.
std::optional<Tool> tool_from_id(std::string_view text);
std::optional<EditMode> edit_mode_from_id(std::string_view text);

// The timeline's zoom.
struct ZoomState {
  double samples_per_px = 1024.0;
  std::int64_t scroll = 0;      // sample position at the left edge
  float waveform_zoom = 1.0f;   // vertical waveform magnification
  std::array<double, 5> presets{64.0, 256.0, 1024.0, 4096.0, 16384.0};

  friend bool operator==(const ZoomState&, const ZoomState&) = default;
};

// What the zoom toggle restores when it is turned off.
struct ZoomToggle {
  double samples_per_px = 1024.0;
  std::int64_t scroll = 0;
  std::vector<std::pair<ids::TrackId, track::TrackHeight>> heights;  // in track order

  friend bool operator==(const ZoomToggle&, const ZoomToggle&) = default;
};

// The default-constructed value is the edit state of a new session (pre- and post-roll
// 96000 samples; the session's constructor sets them to two seconds at its rate).
struct EditState {
  Tool tool = Tool::Smart;
  EditMode edit_mode = EditMode::Slip;
  Range selection;
  std::vector<ids::TrackId> selected_tracks;
  std::vector<ids::ClipId> selected_clips;
  std::vector<ids::SourceId> selected_sources;
  std::int64_t playhead = 0;
  grid::GridValue grid = grid::GridValue::note(grid::NoteValue::Sixteenth);
  grid::GridValue nudge = grid::GridValue::seconds(1.0);
  bool grid_lines = true;
  format::TimeFormat main_counter = format::TimeFormat::MinSecs;
  std::optional<format::TimeFormat> sub_counter = format::TimeFormat::Samples;
  ZoomState zoom;
  std::optional<ZoomToggle> zoom_toggle;
  std::vector<std::string> rulers{"bars_beats", "min_secs", "tempo", "meter", "markers"};
  bool link_timeline_edit = true;
  bool link_track_edit = false;
  bool insertion_follows_playback = false;
  bool loop_playback = false;
  bool pre_post_roll = false;
  std::int64_t pre_roll = 96000;
  std::int64_t post_roll = 96000;
  bool tab_to_transient = false;
  bool automation_follows_edit = true;
  bool markers_follow_edit = false;
  bool layered_editing = false;
  bool mirrored_midi = false;
  bool click = false;
  bool countoff = false;
  std::uint32_t countoff_bars = 2;
  bool midi_merge = false;
  std::string record_mode = "normal";
  bool loop_record = false;
  bool rudevavivu = false;
  std::string scrolling = "page";
  std::string solo_mode = "sip";
  bool pre_fader_metering = false;
  bool delay_compensation = true;
  std::string keyboard_focus = "commands";
  Range timeline_selection;
  // Names in ascending byte order, each once.
  std::set<std::string, std::less<>> flags{"view.clip.gain_line", "view.clip.name", "view.clip.overlap_shadows",
                                           "view.marker.ruler_lines", "waveform.peak"};
  std::map<std::string, double, std::less<>> values;

  // Whether the exact name is in `flags`.
  bool flag(std::string_view name) const { return flags.find(name) != flags.end(); }

  friend bool operator==(const EditState&, const EditState&) = default;
};

json::Status read(const json::Node& v, Tool& out);
void write(json::Writer& w, Tool t);
json::Status read(const json::Node& v, EditMode& out);
void write(json::Writer& w, EditMode m);
json::Status read(const json::Node& v, BitDepthSetting& out);
void write(json::Writer& w, BitDepthSetting d);
// Floats that are not finite have no JSON number: the zoom writes 1024 samples per pixel
// (the repair value), waveform zoom 1, a preset its default; a named value that is not
// finite is left out of "values" (a missing value reads as its default everywhere).
json::Status read(const json::Node& v, ZoomState& out);
void write(json::Writer& w, const ZoomState& z);
json::Status read(const json::Node& v, ZoomToggle& out);
void write(json::Writer& w, const ZoomToggle& z);
json::Status read(const json::Node& v, EditState& out);
void write(json::Writer& w, const EditState& e);

}  // namespace zadoziv::session
