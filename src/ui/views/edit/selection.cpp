// Track selection clicks and the edit window's track filters.

#include "ui/views/edit/selection.hpp"

#include <algorithm>
#include <cstdint>

#include "model/session.hpp"
#include "ui/window.hpp"

namespace zadoziv::edit_window {

namespace {

bool contains(const std::vector<ids::TrackId>& ids, ids::TrackId id) {
  return std::find(ids.begin(), ids.end(), id) != ids.end();
}

}  // namespace

bool in_edit_window(const session::Session& session, const track::Track& track) {
  // Only the track's own hidden flag counts here. The walk below tests just whether enclosing
  // folders are open, so a hidden but open folder leaves its contents shown.
  if (track.hidden) return false;
  const track::Track* t = &track;
  // The limit of 64 steps ends the walk even if folder links form a loop.
  for (int level = 0; level < 64 && t->folder; ++level) {
    const track::Track* parent = session.track(*t->folder);
    if (!parent) return true;
    if (!parent->folder_open) return false;
    t = parent;
  }
  return true;
}

bool in_mix_window(const session::Session&, const track::Track& track) {
  return !track.hidden && track.kind != track::TrackKind::Video;
}

bool in_tracks_list(const session::Session&, const track::Track&) { return true; }

std::vector<ids::TrackId> shown_tracks(const session::Session& session, ShownFilter filter) {
  std::vector<ids::TrackId> out;
  for (const auto& t : session.tracks)
    if (filter(session, *t)) out.push_back(t->id);
  return out;
}

// Folder state is ignored, so a track inside a closed folder is listed here although
// in_edit_window rejects it.
std::vector<ids::TrackId> universe(const session::Session& session) {
  std::vector<ids::TrackId> out;
  for (const auto& t : session.tracks)
    if (!t->hidden) out.push_back(t->id);
  return out;
}

std::vector<ids::TrackId> new_selection(const std::vector<ids::TrackId>& current,
                                        const std::vector<ids::TrackId>& shown, ids::TrackId clicked,
                                        gui::Modifiers mods) {
  // Command is tested first, so it wins when Shift is held too. Clicking the only selected track
  // leaves an empty selection.
  if (mods.command) {
    std::vector<ids::TrackId> out = current;
    if (contains(out, clicked)) std::erase(out, clicked);
    else out.push_back(clicked);
    return out;
  }
  if (mods.shift) {
    // Gives the row of a track in the shown list, or -1 if the filter left it out.
    const auto at = [&](ids::TrackId id) -> std::ptrdiff_t {
      const auto it = std::find(shown.begin(), shown.end(), id);
      return it == shown.end() ? -1 : it - shown.begin();
    };
    const std::ptrdiff_t l = at(clicked);
    std::ptrdiff_t anchor = -1;
    std::uint64_t best = 0;
    if (l >= 0)
      for (ids::TrackId id : current) {
        const std::ptrdiff_t p = at(id);
        if (p < 0) continue;
        // Distance in rows, whichever side the selected track is on. The strict comparison keeps
        // the first of equally near tracks in selection order: with rows 1 and 5 selected in that
        // order, a click on row 3 finds distance 2 twice and anchors at row 1.
        const auto d = static_cast<std::uint64_t>(p > l ? p - l : l - p);
        if (anchor < 0 || d < best) anchor = p, best = d;
      }
    if (anchor >= 0) {
      std::vector<ids::TrackId> out = current;
      for (std::ptrdiff_t i = std::min(anchor, l); i <= std::max(anchor, l); ++i)
        out.push_back(shown[static_cast<std::size_t>(i)]);
      return out;
    }
  }
  // Shift also ends here when the clicked track or every selected one is missing from the shown
  // list, as there is no range to span.
  return {clicked};
}

// The filter must be that of the list clicked, since Shift ranges follow its rows.
void click_track(ui::View& view, ids::TrackId clicked, gui::Modifiers mods, ShownFilter filter) {
  const auto session = view.session();
  const auto next = new_selection(session->edit.selected_tracks, shown_tracks(*session, filter), clicked, mods);
  std::vector<std::uint64_t> ids;
  for (ids::TrackId id : next) ids.push_back(id.value);
  view.run("edit.select", json::Box{{"tracks", ids}});
}

std::vector<ids::TrackId> height_targets(const session::Session& session, ids::TrackId dragged,
                                         gui::Modifiers mods) {
  std::vector<ids::TrackId> out;
  for (const auto& t : session.tracks) {
    // The dragged track passes whatever the modifiers. With Option and Shift, selected tracks are
    // taken without a visibility test, so hidden ones resize too.
    const bool target = t->id == dragged ||
                        (mods.alt && mods.shift && contains(session.edit.selected_tracks, t->id)) ||
                        (mods.alt && !mods.shift && in_edit_window(session, *t));
    if (target) out.push_back(t->id);
  }
  return out;
}

std::vector<std::pair<ids::TrackId, std::string>> folder_list(const session::Session& session,
                                                              const std::vector<ids::TrackId>& targets) {
  std::vector<std::pair<ids::TrackId, std::string>> out;
  // Leaving out the targets keeps a folder from being offered as its own destination.
  for (const auto& t : session.tracks)
    if (t->kind == track::TrackKind::Folder && !contains(targets, t->id)) out.emplace_back(t->id, t->name);
  return out;
}

}  // namespace zadoziv::edit_window
