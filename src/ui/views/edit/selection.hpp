#pragma once
// Track selection by clicks, one rule for every list of tracks (the edit window's
// headers, the mix window's strips, the tracks list): a plain click selects the track,
// Shift adds the range from the nearest selected shown track, Command adds or removes
// the track. The lists differ only in which tracks they show, given as a filter. Beside
// it the small track filters of the edit window: which tracks it shows, which the
// overview lists, which tracks a height drag resizes and which folders the track menu
// offers.

#include <string>
#include <utility>
#include <vector>

#include "gui/input.hpp"
#include "model/ids.hpp"

namespace zadoziv::session {
struct Session;
}
namespace zadoziv::track {
struct Track;
}
namespace zadoziv::ui {
class View;
}

namespace zadoziv::edit_window {

// Whether a list shows a track.
using ShownFilter = bool (*)(const session::Session& session, const track::Track& track);

// The edit window: not hidden, and no enclosing folder closed (a folder chain that leaves
// the session or runs past 64 levels ends the walk, the track shown).
bool in_edit_window(const session::Session& session, const track::Track& track);
// The mix window's strips: not hidden and not a Video track.
bool in_mix_window(const session::Session& session, const track::Track& track);
// The tracks list: every track.
bool in_tracks_list(const session::Session& session, const track::Track& track);

// The ids of the tracks the filter admits, in session order.
std::vector<ids::TrackId> shown_tracks(const session::Session& session, ShownFilter filter);
// The overview's tracks: every track not hidden, in session order.
std::vector<ids::TrackId> universe(const session::Session& session);

// The selection after a click on `clicked` with these modifiers, from the current
// selection and the tracks the list shows (Command, then Shift with a usable range,
// else the track alone).
std::vector<ids::TrackId> new_selection(const std::vector<ids::TrackId>& current,
                                        const std::vector<ids::TrackId>& shown, ids::TrackId clicked,
                                        gui::Modifiers mods);
// Runs "edit.select" with the new selection.
void click_track(ui::View& view, ids::TrackId clicked, gui::Modifiers mods, ShownFilter filter = in_edit_window);

// The tracks a height drag of `dragged` resizes: the dragged track; with Option every
// track the edit window shows; with Option and Shift the selected tracks as well. In
// session order.
std::vector<ids::TrackId> height_targets(const session::Session& session, ids::TrackId dragged,
                                         gui::Modifiers mods);

// The folders the track menu offers for moving its target tracks: every Folder track not
// among the targets, with its name, in session order.
std::vector<std::pair<ids::TrackId, std::string>> folder_list(const session::Session& session,
                                                              const std::vector<ids::TrackId>& targets);

}  // namespace zadoziv::edit_window
