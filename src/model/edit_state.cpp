/*
 * Converts the saved editing and view state to JSON and back, and turns command text into tools
 * and edit modes. The record readers name their fields to a RecordReader and return its status;
 * the matching writers emit the same keys, so a field must be changed on both sides. The edit
 * state relies on the overloads for the zoom records and enumerations defined before it.
 * Enumerations pass through name tables indexed by enumerator value, and reading and writing share
 * the same table. The zoom and value writers test floating-point numbers for finiteness first, so
 * a written state can differ slightly from the one in memory.
 */
#include "model/edit_state.hpp"

#include "base/ascii.hpp"
#include "base/enum_table.hpp"

#include <algorithm>
#include <cmath>

namespace zadoziv::session {

namespace {

// In these three tables the position of a name must equal the value of its enumerator, because
// reading casts the index to the enum and name() uses the enum as the index. "Trim" at index 1 is
// Tool::Trim; a new enumerator in the middle without a name at the same place would shift the
// later ones.
constexpr std::array<std::string_view, 7> kToolNames{"Zoom", "Trim", "Selector", "Grabber", "Scrubber", "Pencil", "Smart"};
constexpr std::array<std::string_view, 5> kModeNames{"Shuffle", "Slip", "Spot", "Grid", "GridRelative"};
constexpr std::array<std::string_view, 3> kDepthNames{"Int16", "Int24", "Float32"};

// Assigns out only after a match, so a failed read leaves the caller's value as it was. With
// kModeNames, "Spot" gives i = 2, which becomes EditMode::Spot. The cast is unchecked, so a table
// may not hold more names than E has enumerators.
template <class E, std::size_t N>
json::Status read_unit(const json::Node& v, const std::array<std::string_view, N>& names, E& out) {
  std::size_t i = 0;
  if (auto s = json::read_unit_variant(v, names, i); !s) return s;
  out = static_cast<E>(i);
  return {};
}

// NaN and both infinities give the fallback; finite values pass through unchanged.
double finite_or(double x, double fallback) { return std::isfinite(x) ? x : fallback; }

// Writes the bare numbers: ids 3 and 8 become [3,8], and an empty list still gives the key with an
// empty array.
void write_ids(json::Writer& w, std::string_view key, const auto& list) {
  w.key(key);
  w.begin_array();
  for (const auto& id : list) w.unsigned_integer(id.value);
  w.end_array();
}

// A pair is an array of exactly two elements, the track id first and its height second. When only
// the height fails to read, out.first has already been overwritten.
json::Status read_height_pair(const json::Node& v, std::pair<ids::TrackId, track::TrackHeight>& out) {
  // The type is tested before the length, so a node that is no array is reported as a wrong type
  // and not as a wrong length.
  if (!json::is_array(v)) return std::unexpected(json::Error::invalid_type(v, json::array_expectation(2)));
  if (json::array_size(v) != 2)
    return std::unexpected(json::Error::invalid_length(json::array_size(v), json::array_expectation(2)));
  if (auto s = ids::read(json::array_at(v, 0), out.first); !s) return s;
  return track::read(json::array_at(v, 1), out.second);
}

}  // namespace

// The index is not checked in these three overloads, so the argument must be one of the declared
// enumerators.
std::string_view name(Tool t) { return kToolNames[static_cast<std::size_t>(t)]; }
std::string_view name(EditMode m) { return kModeNames[static_cast<std::size_t>(m)]; }
std::string_view name(BitDepthSetting d) { return kDepthNames[static_cast<std::size_t>(d)]; }

// The ids are all lower case, so comparing ignoring case equals comparing the
// lower-cased text with them.
std::optional<Tool> tool_from_id(std::string_view text) {
  if (const auto* x = enum_table::find_icase(kTools, &ToolInfo::id, text)) return x->tool;
  return std::nullopt;
}

std::optional<EditMode> edit_mode_from_id(std::string_view text) {
  // A mode may have several ids, and a match on one of them selects the row: "REL_GRID" gives
  // GridRelative, "absolute_grid" gives Grid. Empty slots are skipped, so an empty text finds no
  // mode.
  const auto* x = enum_table::find_if(kEditModes, [&](const EditModeInfo& m) {
    return std::ranges::any_of(m.ids, [&](std::string_view id) { return !id.empty() && ascii::iequals(id, text); });
  });
  if (x) return x->mode;
  return std::nullopt;
}

json::Status read(const json::Node& v, Tool& out) { return read_unit(v, kToolNames, out); }
void write(json::Writer& w, Tool t) { w.string(name(t)); }
json::Status read(const json::Node& v, EditMode& out) { return read_unit(v, kModeNames, out); }
void write(json::Writer& w, EditMode m) { w.string(name(m)); }
json::Status read(const json::Node& v, BitDepthSetting& out) { return read_unit(v, kDepthNames, out); }
void write(json::Writer& w, BitDepthSetting d) { w.string(name(d)); }

// ---------------------------------------------------------------------------
// Zoom records.

json::Status read(const json::Node& v, ZoomState& out) {
  // The number is the count of fields requested below; adding a field means raising it too.
  json::RecordReader r(v, "ZoomState", 4);
  r.req("samples_per_px", out.samples_per_px)
      .req("scroll", out.scroll)
      .req("waveform_zoom", out.waveform_zoom)
      .req("presets", out.presets);
  return r.status();
}

void write(json::Writer& w, const ZoomState& z) {
  // Takes the fallbacks from the member initializers of ZoomState, so a change of default there
  // carries over to the repair done here.
  static const ZoomState kDefault;
  w.begin_object();
  w.field("samples_per_px", std::isfinite(z.samples_per_px) ? z.samples_per_px : kDefault.samples_per_px);
  w.field("scroll", z.scroll);
  // Tested in place because finite_or returns a double, which would widen this float before it
  // reaches the writer.
  w.field("waveform_zoom", std::isfinite(z.waveform_zoom) ? z.waveform_zoom : kDefault.waveform_zoom);
  w.key("presets");
  w.begin_array();
  // Each preset falls back to the default of its own slot: a NaN in slot 1 is written as 256, and
  // the other slots keep their values.
  for (std::size_t i = 0; i < z.presets.size(); ++i) w.f64(finite_or(z.presets[i], kDefault.presets[i]));
  w.end_array();
  w.end_object();
}

json::Status read(const json::Node& v, ZoomToggle& out) {
  json::RecordReader r(v, "ZoomToggle", 3);
  r.req("samples_per_px", out.samples_per_px)
      .req("scroll", out.scroll)
      .with("heights", true, [&](const json::Node& x) -> json::Status {
        if (!json::is_array(x)) return std::unexpected(json::Error::invalid_type(x, "a sequence"));
        // Clearing first makes resize create fresh pairs, so nothing of the previous heights
        // survives. The size is set up front because the loop assigns by index; a bad element
        // stops it and leaves the remaining pairs default-constructed.
        out.heights.clear();
        out.heights.resize(x.size());
        std::size_t i = 0;
        for (const json::Node& e : x.elements())
          if (auto s = read_height_pair(e, out.heights[i++]); !s) return s;
        return {};
      });
  return r.status();
}

void write(json::Writer& w, const ZoomToggle& z) {
  w.begin_object();
  // The literal repeats the default of ZoomToggle::samples_per_px; keep the two equal.
  w.field("samples_per_px", finite_or(z.samples_per_px, 1024.0));
  w.field("scroll", z.scroll);
  w.key("heights");
  w.begin_array();
  // Each entry becomes the two-element array that read_height_pair expects, in the order of the
  // list.
  for (const auto& [id, h] : z.heights) {
    w.begin_array();
    w.unsigned_integer(id.value);
    track::write(w, h);
    w.end_array();
  }
  w.end_array();
  w.end_object();
}

// ---------------------------------------------------------------------------
// The edit state.

json::Status read(const json::Node& v, EditState& out) {
  // 42 is the 40 fields of the chain plus "flags" and "values", which are read separately below.
  json::RecordReader r(v, "EditState", 42);
  r.req("tool", out.tool)
      .req("edit_mode", out.edit_mode)
      .req("selection", out.selection)
      .req("selected_tracks", out.selected_tracks)
      .opt("selected_clips", out.selected_clips, std::vector<ids::ClipId>{})
      .opt("selected_sources", out.selected_sources, std::vector<ids::SourceId>{})
      .req("playhead", out.playhead)
      .req("grid", out.grid)
      .req("nudge", out.nudge)
      .opt("grid_lines", out.grid_lines, true)
      .req("main_counter", out.main_counter)
      .req("sub_counter", out.sub_counter)
      .req("zoom", out.zoom)
      .req("zoom_toggle", out.zoom_toggle)
      .req("rulers", out.rulers)
      .req("link_timeline_edit", out.link_timeline_edit)
      .req("link_track_edit", out.link_track_edit)
      .req("insertion_follows_playback", out.insertion_follows_playback)
      .req("loop_playback", out.loop_playback)
      .req("pre_post_roll", out.pre_post_roll)
      .req("pre_roll", out.pre_roll)
      .req("post_roll", out.post_roll)
      .req("tab_to_transient", out.tab_to_transient)
      .req("automation_follows_edit", out.automation_follows_edit)
      .req("markers_follow_edit", out.markers_follow_edit)
      .req("layered_editing", out.layered_editing)
      .req("mirrored_midi", out.mirrored_midi)
      .req("click", out.click)
      .req("countoff", out.countoff)
      .req("countoff_bars", out.countoff_bars)
      .req("midi_merge", out.midi_merge)
      .req("record_mode", out.record_mode)
      .req("loop_record", out.loop_record)
      .req("rudevavivu", out.rudevavivu)
      .req("scrolling", out.scrolling)
      .req("solo_mode", out.solo_mode)
      .req("pre_fader_metering", out.pre_fader_metering)
      .req("delay_compensation", out.delay_compensation)
      .req("keyboard_focus", out.keyboard_focus)
      .req("timeline_selection", out.timeline_selection);
  // A default-constructed state already holds five flag names and the callback only inserts, so
  // without this the loaded names would be merged with those defaults.
  out.flags.clear();
  r.with("flags", false, [&](const json::Node& x) -> json::Status {
    // The whole list is read before the first insertion, so a malformed list adds no flags. A name
    // that occurs twice ends up in the set once.
    std::vector<std::string> names;
    if (auto s = json::read(x, names); !s) return s;
    for (auto& n : names) out.flags.insert(std::move(n));
    return {};
  });
  r.opt("values", out.values, std::map<std::string, double, std::less<>>{});
  return r.status();
}

// Emits the keys in the order in which read requests them, with the two generic stores last.
void write(json::Writer& w, const EditState& e) {
  w.begin_object();
  w.field("tool", e.tool);
  w.field("edit_mode", e.edit_mode);
  w.field("selection", e.selection);
  write_ids(w, "selected_tracks", e.selected_tracks);
  write_ids(w, "selected_clips", e.selected_clips);
  write_ids(w, "selected_sources", e.selected_sources);
  w.field("playhead", e.playhead);
  w.field("grid", e.grid);
  w.field("nudge", e.nudge);
  w.field("grid_lines", e.grid_lines);
  w.field("main_counter", e.main_counter);
  w.field("sub_counter", e.sub_counter);
  w.field("zoom", e.zoom);
  w.field("zoom_toggle", e.zoom_toggle);
  w.field("rulers", e.rulers);
  w.field("link_timeline_edit", e.link_timeline_edit);
  w.field("link_track_edit", e.link_track_edit);
  w.field("insertion_follows_playback", e.insertion_follows_playback);
  w.field("loop_playback", e.loop_playback);
  w.field("pre_post_roll", e.pre_post_roll);
  w.field("pre_roll", e.pre_roll);
  w.field("post_roll", e.post_roll);
  w.field("tab_to_transient", e.tab_to_transient);
  w.field("automation_follows_edit", e.automation_follows_edit);
  w.field("markers_follow_edit", e.markers_follow_edit);
  w.field("layered_editing", e.layered_editing);
  w.field("mirrored_midi", e.mirrored_midi);
  w.field("click", e.click);
  w.field("countoff", e.countoff);
  w.field("countoff_bars", e.countoff_bars);
  w.field("midi_merge", e.midi_merge);
  w.field("record_mode", e.record_mode);
  w.field("loop_record", e.loop_record);
  w.field("rudevavivu", e.rudevavivu);
  w.field("scrolling", e.scrolling);
  w.field("solo_mode", e.solo_mode);
  w.field("pre_fader_metering", e.pre_fader_metering);
  w.field("delay_compensation", e.delay_compensation);
  w.field("keyboard_focus", e.keyboard_focus);
  w.field("timeline_selection", e.timeline_selection);
  w.key("flags");
  w.begin_array();
  // The set iterates in sorted order, so equal sets produce the same array however they were
  // filled.
  for (const auto& f : e.flags) w.string(f);
  w.end_array();
  w.key("values");
  w.begin_object();
  for (const auto& [k, x] : e.values) {
    // Skips the name together with the number: {a: 1.5, b: NaN} is written with "a" alone, and
    // reading it back gives a map without "b".
    if (!std::isfinite(x)) continue;
    w.field(k, x);
  }
  w.end_object();
  w.end_object();
}

}  // namespace zadoziv::session
