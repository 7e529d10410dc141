#pragma once
// The track header at the start of every track row of the edit window: the name, the
// record, input, solo and mute keys, the selectors for view, voice, automation mode,
// timebase and elastic timing or instrument, the options or folder button, the
// automation-lane toggle, the playlists button and a small level meter. Which controls
// show depends on the row's height and the track's kind. Every click becomes a command;
// the header's gestures resize tracks (dragging the bottom edge, one undo step per
// drag), reorder them (dragging the name) and rename them (double-clicking the name).
//
// The rules are plain functions (which controls where, key faces, meter bands, the
// popups' entries, the height a drag gives, where a name drag drops), tested without a
// window; `track_header` paints the header and turns the pointer into commands.

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/json_box.hpp"
#include "gui/types.hpp"
#include "model/ids.hpp"
#include "model/track_kind.hpp"
#include "ui/edit_layout.hpp"

namespace zadoziv::gui {
class Ui;
class Painter;
struct Response;
}  // namespace zadoziv::gui
namespace zadoziv::session {
struct Session;
}
namespace zadoziv::track {
struct Track;
}
namespace zadoziv::ui {
class View;
}
namespace zadoziv {
struct MeterDisplay;
}

namespace zadoziv::edit_window {

inline constexpr float kHeaderW = 136;

// --- layout

enum class HeaderControl : std::uint8_t {
  HeightEdge, Area, Options, AutoLane, Name, Playlists, Record, Input, Solo, Mute,
  View, Freeze, Voice, AutoMode, Timebase, Field, Meter
};
struct PlacedControl {
  HeaderControl control;
  std::string_view name;  // the interaction name: "hedge", "hdr", ..., a key's label; "" for the meter
  gui::Rect rect;         // relative to the header's top-left corner
  bool operator==(const PlacedControl&) const = default;
};
// The controls of a header of this height for a track of this kind, in the order they
// are registered; `indent` moves the name right (folder nesting).
std::vector<PlacedControl> header_layout(track::TrackKind kind, float height, float indent = 0);

// The keys: label, command and the kinds that show them.
struct HeaderKey {
  std::string_view label;    // "Record enable", "Input monitoring", "Solo", "Mute"
  std::string_view command;  // "mix.record_arm", ...
};
inline constexpr std::array<HeaderKey, 4> kHeaderKeys{{{"Record enable", "mix.record_arm"},
                                                       {"Input monitoring", "mix.input_monitor"},
                                                       {"Solo", "mix.solo"},
                                                       {"Mute", "mix.mute"}}};

// --- colours

struct HeaderColors {
  gui::Color32 text, dim, name_highlight, text_on_lit;
  gui::Color32 key_face1, key_face2, frozen_face1, frozen_face2;
  gui::Color32 record, input, solo, mute;
  gui::Color32 auto_read, auto_touch, auto_latch, auto_write;
  gui::Color32 meter_green, meter_yellow, meter_red;
};
const HeaderColors& header_colors(bool light);
inline constexpr gui::Color32 kMetronome = gui::Color32::rgb(86, 172, 103);
inline constexpr gui::Color32 kClockFace = gui::Color32::rgb(100, 184, 249);

// A colour mixed t of the way to opaque white, or to opaque black.
gui::Color32 lightened(gui::Color32 c, double t);
gui::Color32 darkened(gui::Color32 c, double t);

// --- texts and states

// 10 points per enclosing folder, at most 6 levels.
float name_indent(const session::Session& session, const track::Track& track);
// The name, after its 1-based position and two spaces when "edit_view.track_number" is set.
std::string header_name(const session::Session& session, const track::Track& track);
// Whether the mute key shows implied: the track is not soloed and another is.
bool mute_implied(const session::Session& session, const track::Track& track);
// The view the automation-lane toggle sets, and whether the track's view is a lane.
bool shows_automation(const track::Track& track);
std::string_view lane_toggle_view(const track::Track& track);
// The automation-mode selector's text colour.
gui::Color32 auto_mode_color(const track::Track& track, const HeaderColors& c);

// A key's face and symbol colours; `implied` counts for the mute key only.
struct KeyFace {
  gui::Color32 face1, face2, symbol;
  bool operator==(const KeyFace&) const = default;
};
KeyFace key_face(std::size_t key, bool lit, bool implied, const HeaderColors& c);

// --- meter

// A level's height as a fraction of the meter (the meter law).
float meter_position(float level);
struct MeterBand {
  gui::Rect rect;
  gui::Color32 color;
  bool operator==(const MeterBand&) const = default;
};
// The meter of a header of this size: its box, clip lamp, the dim zones and lit parts of
// each bar, and the held peaks, in painting order. No meter values: silence.
std::vector<MeterBand> header_meter(gui::Rect header, bool mono, const MeterDisplay* meter, const HeaderColors& c);

// --- popups

struct MenuEntry {
  std::string label;
  bool selected = false;
  bool separator = false;       // a separator line, nothing else
  std::string_view command;
  json::Box params;
};
std::vector<MenuEntry> playlists_menu(const track::Track& track);
std::vector<MenuEntry> voice_menu(const track::Track& track);
std::vector<MenuEntry> timebase_menu(const track::Track& track);
std::vector<MenuEntry> elastic_menu(const track::Track& track);
std::vector<MenuEntry> automation_mode_menu(const track::Track& track);
// Shows the entries in a popup; a chosen entry runs its command and closes the popup.
void show_menu(ui::View& view, gui::Ui& popup, const std::vector<MenuEntry>& entries);

// The menus of other windows the header opens; nothing until they are set.
struct HeaderMenus {
  std::function<void(ui::View&, gui::Ui&, ids::TrackId)> track_context;  // the track menu
  std::function<void(ui::View&, gui::Ui&, const track::Track&)> view;    // the track view menu
  std::function<void(ui::View&, gui::Ui&, ids::TrackId)> instrument;     // the mix window's instrument menu
};
HeaderMenus& header_menus();

// --- gestures

// The height setting a height drag gives: from the start setting moved by dy points,
// free with Command (16..440, a preset when it lands on one), else the nearest preset
// (ties to the smaller).
track::TrackHeight dragged_height(track::TrackHeight start, float dy, bool free);
// The merge key of a height drag.
std::string height_merge_key(ids::TrackId track);
// Where the drop line of a name drag lies: the nearest row edge (ties to the earlier).
float drop_line_y(const std::vector<std::pair<ids::TrackId, Box4>>& rows, float pointer_y);
// The place a name drag dropped at pointer_y moves the track to ("to" of "track.move");
// none when it stays.
std::optional<std::size_t> reorder_target(const session::Session& session,
                                          const std::vector<std::pair<ids::TrackId, Box4>>& rows,
                                          ids::TrackId dragged, float pointer_y);

// --- drawing

// The header of one track row: the header rectangle, whether the track is selected and
// the background the row painted.
void track_header(ui::View& view, gui::Ui& ui, const track::Track& track, gui::Rect header, bool selected,
                  gui::Color32 background);
// A key face showing a text, with a drop-down arrow when asked.
gui::Response header_selector(gui::Ui& ui, gui::Rect r, gui::Id id, std::string_view text, gui::Color32 color,
                              bool arrow);
// One of the four keys (0 record, 1 input, 2 solo, 3 mute).
gui::Response header_toggle(gui::Ui& ui, gui::Rect r, gui::Id id, std::size_t key, bool lit, bool implied);

}  // namespace zadoziv::edit_window
