#pragma once
// The track header's context menu (per-track operations for the clicked track or the
// selection it belongs to, folders, heights, colours) and its view menu (the lane views
// and automation parameters a track can show). The entries are plain records; the
// drawing runs the chosen one.

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "model/ids.hpp"

namespace zadoziv::session {
struct Session;
}
namespace zadoziv::track {
struct Track;
}
namespace zadoziv::gui {
class Ui;
}
namespace zadoziv::ui {
class View;
}

namespace zadoziv::edit_window {

// The tracks a menu item acts on: the selection when the clicked track is in it (in its
// stored order), else the clicked track alone.
std::vector<ids::TrackId> menu_targets(const session::Session& s, ids::TrackId clicked);

struct MenuItem {
  std::string_view label;
  std::string_view command;
};
inline constexpr std::array<MenuItem, 10> kTrackMenuItems{{
    {"Rename...", "ui.rename_track"},
    {"Duplicate...", "track.duplicate"},
    {"Make Inactive", "track.make_inactive"},
    {"Hide", "track.hide"},
    {"Delete", "track.delete"},
    {"Split into Mono", "track.split_into_mono"},
    {"Commit...", "track.commit"},
    {"Freeze", "track.freeze"},
    {"Move to New Folder...", "track.move_to_new_folder"},
    {"Group...", "track.group"},
}};
inline constexpr std::array<std::string_view, 7> kHeightPresets{"micro", "mini",  "small",  "medium",
                                                                "large", "jumbo", "extreme"};
inline constexpr std::array<std::uint32_t, 16> kTrackPalette{0x5684d6, 0x5eaad6, 0x50bea8, 0x68ba62, 0xa8c44c, 0xdec448,
                                                              0xe6983e, 0xde6848, 0xd6526e, 0xc456a8, 0x9662ce, 0x6e68d6,
                                                              0x8296aa, 0xb28c6e, 0x78aa8c, 0xbe7896};

// The tracks a height preset sets: the targets; with Alt also every shown track, with Alt
// and Shift every selected one; in session order.
std::vector<ids::TrackId> menu_height_targets(const session::Session& s, const std::vector<ids::TrackId>& targets,
                                              bool alt, bool shift);

void track_context_menu(ui::View& view, gui::Ui& ui, ids::TrackId clicked);

// The view menu's entries: the views the track's kind offers and the three automation
// views, then one group per built-in plug-in in an insert slot.
struct ViewEntry {
  std::string id;     // sent as "view"
  std::string label;  // shown
  bool selected = false;
  bool operator==(const ViewEntry&) const = default;
};
struct PluginViews {
  std::string label;  // the plug-in's name
  std::vector<ViewEntry> params;
  bool operator==(const PluginViews&) const = default;
};
std::vector<ViewEntry> view_entries(const track::Track& t);
std::vector<PluginViews> plugin_view_entries(const track::Track& t);
void view_menu(ui::View& view, gui::Ui& ui, const track::Track& t);

}  // namespace zadoziv::edit_window
