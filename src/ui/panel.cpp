// The table of the application's dockable panels and their JSON form.

#include "ui/panel.hpp"

#include "base/enum_table.hpp"

namespace zadoziv::docking {

namespace {

// Answers questions about a panel from one table of rows: the accessors find the row by panel
// value through `row`, and `parse_panel` searches the same rows by name. Reading JSON instead
// matches the text against `kPanelNames` and uses the position found as an index into
// `kPanelRows`, so the two arrays must list the panels in the same order. Writing goes back
// through `name`. Only `permissions` is decided outside the table.
struct PanelRow {
  Panel value;
  std::string_view name;
  std::string_view title;
  PanelLimits limits;
  std::string_view flag;
  bool in_mix;
  std::optional<model::Zone> zone;
};

// Stands for no practical maximum, and equals the default maxima of `PanelLimits`.
constexpr float kBig = 1'000'000.0f;
// The limits are positional: minimum width, minimum height, maximum width, maximum height. Tracks
// is thus at least 140 by 120 points and at most 520 wide.
constexpr PanelRow kPanelRows[] = {
    {Panel::Canvas, "canvas", "Session", {300, 240, kBig, kBig}, "", true, std::nullopt},
    {Panel::Tracks, "tracks", "Tracks and Groups", {140, 120, 520, kBig}, "show_tracks_list", true, model::Zone::Left},
    {Panel::Clips, "clips", "Clips", {180, 120, 720, kBig}, "show_clip_list", false, model::Zone::Right},
    {Panel::Midi, "midi", "MIDI Editor", {420, 260, kBig, kBig}, "show_midi_editor", false, model::Zone::Bottom},
    {Panel::Memory, "memory", "Memory Locations", {260, 160, kBig, kBig}, "show_memory_locations", true,
     model::Zone::Bottom},
    {Panel::History, "history", "Undo History", {200, 160, 720, kBig}, "show_undo_history", true, model::Zone::Right},
};
// Must follow the row order above: "clips" is found at index 2, and `kPanelRows[2]` is the Clips
// row.
constexpr std::string_view kPanelNames[] = {"canvas", "tracks", "clips", "midi", "memory", "history"};

// The lookup result is dereferenced unchecked, so a new `Panel` enumerator needs a row here before
// any accessor is called with it.
const PanelRow& row(Panel p) { return *enum_table::by_value(kPanelRows, p); }

}  // namespace

std::string_view name(Panel p) { return row(p).name; }
std::string_view title(Panel p) { return row(p).title; }
std::string_view ui_flag(Panel p) { return row(p).flag; }
bool in_mix(Panel p) { return row(p).in_mix; }
std::optional<model::Zone> default_zone(Panel p) { return row(p).zone; }
PanelLimits panel_limits(Panel p) { return row(p).limits; }

std::expected<Panel, std::string> parse_panel(std::string_view text) {
  if (auto p = enum_table::value_of(kPanelRows, &PanelRow::name, text)) return *p;
  return std::unexpected("Unknown panel: " + std::string(text));
}

model::Permissions permissions(Panel p) {
  if (p == Panel::Canvas) return {false, false, false, false};
  return {};
}

json::Status read(const json::Node& v, Panel& out) {
  std::size_t i = 0;
  // On a failed match `out` keeps its previous value.
  if (auto s = json::read_unit_variant(v, kPanelNames, i); !s) return s;
  out = kPanelRows[i].value;
  return {};
}

void write(json::Writer& w, Panel p) { w.string(name(p)); }

}  // namespace zadoziv::docking
