#pragma once
// The docked list panels of the Edit window: the Tracks and Groups lists, the Clip List,
// the Memory Locations grid and the Undo History. Each is drawn from the session every
// frame and changes it only through commands; the lists lay out only their visible rows,
// and the two lists of the Tracks panel and the Clip List scroll by the gutter beside them.
//
// The rules are plain functions over plain records (the rows, where a dragged track
// lands, the filter, the menus' entries, a name field's outcome, how many undo steps a
// click takes); the four panel functions draw them, and `install_bodies` makes them the
// docked panels' bodies.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "gui/input.hpp"
#include "gui/types.hpp"
#include "model/ids.hpp"

namespace zadoziv::session {
struct Session;
}
namespace zadoziv::gui {
class Ui;
}
namespace zadoziv::ui {
class View;
}
namespace zadoziv {
struct Seams;
}

namespace zadoziv::panels {

// --- colours of the list panels (the palette's roles, dark or light)
struct ListColours {
  gui::Color32 panel, edge, text, muted, on_swatch, accent, selection, indicator;
};
const ListColours& list_colours(bool light);
// The gutter strip: 85 % panel background and 15 % muted text, per channel.
gui::Color32 gutter_fill(gui::Color32 background, gui::Color32 muted);
inline constexpr float kGutterWidth = 10;
inline constexpr float kRowHeight = 17;

// --- Tracks and groups
struct TrackRow {
  std::uint64_t id = 0;
  std::string name;
  bool visible = true;
  gui::Color32 colour;
  bool selected = false;
  bool operator==(const TrackRow&) const = default;
};
struct GroupRow {
  std::uint64_t id = 0;
  std::string letter;
  std::string name;
  bool active = true;
  gui::Color32 colour;
  bool operator==(const GroupRow&) const = default;
};
// Every track in session order (hidden ones too), every group in session order.
std::vector<TrackRow> track_rows(const session::Session& s);
std::vector<GroupRow> group_rows(const session::Session& s);
// The slot a dragged row points at: before the track now at that index (`count` for the
// end), from the row's index, the pointer's height, the row's centre and the row pitch
// (row height plus item spacing). Slots `index` and `index` + 1 leave the track in place.
std::size_t drop_slot(std::size_t index, std::size_t count, float pointer_y, float centre_y, float pitch);
// The index the track takes once removed from its place; none when it stays.
std::optional<std::size_t> drop_index(std::size_t index, std::size_t slot);
// The height of the drop line: in the gap above the slot's row.
float drop_line_y(float row_top, float pitch, std::size_t slot, std::size_t index, float spacing);
// The selection after a click on a row, over every track in session order: the edit
// window's rule (Command toggles, Shift extends from the nearest selected track, else the
// track alone), a Shift range adding only tracks not selected yet.
std::vector<ids::TrackId> list_selection(const std::vector<ids::TrackId>& current, const std::vector<ids::TrackId>& order,
                                         ids::TrackId clicked, gui::Modifiers mods);
// The group's members as stored (empty when the group is gone).
std::vector<std::uint64_t> group_members(const session::Session& s, std::uint64_t group);
// The tooltip of the TRACKS header's plus button.
std::string new_tracks_tip(bool apple);

// --- Clip list
struct ClipRow {
  std::uint64_t id = 0;
  std::string_view text;  // in `ClipRows::files` or the session's clip name
  bool file = false;
  gui::Color32 colour;
  bool selected = false;
  bool operator==(const ClipRow&) const = default;
};
// The audio files, then the clips of every track's active playlist, in order. The rows'
// texts are the files' texts kept here and the clips' names in the session: they are
// valid while both live (and the session is not changed).
struct ClipRows {
  std::vector<std::string> files;
  std::vector<ClipRow> rows;
};
ClipRows clip_rows(const session::Session& s);
// The indices of the rows whose lower-cased text holds the lower-cased search text (all
// of them for an empty search).
std::vector<std::size_t> filter_rows(const std::vector<ClipRow>& rows, std::string_view search);
// The same in two steps: the rows' texts lower-cased once, then matched per search.
std::vector<std::string> lowered_texts(const std::vector<ClipRow>& rows);
std::vector<std::size_t> filter_lowered(const std::vector<std::string>& lowered, std::string_view search);
// A row's context menu, in order.
enum class ClipMenuEntry : std::uint8_t { PlaceOnNewTrack, PlaceOnSelectedTrack, Separator, Clear };
std::vector<ClipMenuEntry> clip_menu(bool file, bool track_selected);
inline constexpr std::string_view kClipFilter = "clip_filter";

// --- Memory locations
struct MemoryRow {
  std::uint32_t number = 0;
  std::string name, location, length, type;
  bool operator==(const MemoryRow&) const = default;
};
std::vector<MemoryRow> memory_rows(const session::Session& s);
// The identity of a location's name draft: made from its number alone.
gui::Id name_draft_id(std::uint32_t number);
// What a name field leads to after a frame: the draft to keep (when the text changed),
// whether the draft goes, and the rename to send (when focus left with a new text).
struct NameOutcome {
  std::optional<std::string> draft;
  bool drop_draft = false;
  std::optional<std::string> rename;
  bool operator==(const NameOutcome&) const = default;
};
NameOutcome name_outcome(std::string_view text, std::string_view stored, bool changed, bool lost_focus);

// --- Undo history
// "{i}  {label}".
std::string history_row(std::size_t i, std::string_view label);
// The undo steps a click on row i (1-based) of n takes: n − i, none for the last row.
std::size_t undos_for(std::size_t i, std::size_t n);
// "(redo) {label}".
std::string redo_line(std::string_view label);

// --- the panels
void tracks_and_groups(ui::View& view, gui::Ui& ui);
void clip_list(ui::View& view, gui::Ui& ui);
void memory_locations(ui::View& view, gui::Ui& ui);
void undo_history(ui::View& view, gui::Ui& ui);
// Makes the four panels the bodies the docking areas draw.
void install_bodies(Seams& seams);

}  // namespace zadoziv::panels
