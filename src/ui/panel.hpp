#pragma once
// The application's dockable panels: the closed set of six panels that the Edit and Mix
// windows arrange, with their tab titles, size limits, docking permissions, the UI-state
// flag that shows each one and the side of the document view where a panel opens when it
// has no remembered place. Their JSON form is the lower-case panel id ("canvas").

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "base/json.hpp"
#include "docking/model.hpp"

namespace zadoziv::docking {

enum class Panel : std::uint8_t {
  Canvas,   // the document view: the timeline in the Edit window, the strips in the Mix window
  Tracks,   // Tracks and Groups
  Clips,    // the Clip List
  Midi,     // the MIDI editor panel
  Memory,   // Memory Locations
  History,  // Undo History
};

inline constexpr Panel kPanels[] = {Panel::Canvas, Panel::Tracks, Panel::Clips,
                                    Panel::Midi,   Panel::Memory, Panel::History};

// Minimum width, minimum height, maximum width, maximum height, in points.
struct PanelLimits {
  float min_width = 0;
  float min_height = 0;
  float max_width = 1'000'000.0f;
  float max_height = 1'000'000.0f;
  bool operator==(const PanelLimits&) const = default;
};

// "canvas", "tracks", ... (the JSON name).
std::string_view name(Panel p);
// The tab label: "Session", "Tracks and Groups", ...
std::string_view title(Panel p);
// The UI-state key of the flag that shows the panel ("show_tracks_list"); empty for the
// document view, which is always present.
std::string_view ui_flag(Panel p);
// Whether the Mix window may hold the panel (the Clip List and MIDI editor may not).
bool in_mix(Panel p);
// The side of the document view where the panel opens without a remembered place; none
// for the document view itself.
std::optional<model::Zone> default_zone(Panel p);

// The panel named exactly by the text (case-sensitive, untrimmed), else
// "Unknown panel: {text}".
std::expected<Panel, std::string> parse_panel(std::string_view text);
PanelLimits panel_limits(Panel p);
// Every panel allows everything except the document view, which allows nothing: it is
// never moved, floated or closed, and no panel joins its tab group.
model::Permissions permissions(Panel p);

// The JSON form: the name as a string, or {"name": null}.
json::Status read(const json::Node& v, Panel& out);
void write(json::Writer& w, Panel p);

}  // namespace zadoziv::docking
