// Routing folder tracks (new folders around tracks, moving into and out of folders,
// opening and closing) and playlists (new, duplicated, selected, unused ones deleted, a
// range promoted from an alternate playlist).

#include "commands/handler_util.hpp"
#include "commands/params.hpp"
#include "commands/track.hpp"
#include "commands/track_detail.hpp"
#include "engine/edit.hpp"
#include "engine/engine.hpp"
#include "model/session.hpp"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <algorithm>

namespace zadoziv::cmd::track {

using json::Value;

// ---------------------------------------------------------------------------------
// Folders

Result move_to_folder(Engine& engine, const Value& params) {
  // Adds the folder track and a stereo bus that feeds it, then links every listed track to the
  // folder and moves it there. A failure to add either one ends the command.
  constexpr std::string_view id = "track.move_to_new_folder";
  auto targets = tracks_required(engine, id, params);
  if (!targets) return std::unexpected(targets.error());
  const std::string name(name_param(params, "name").value_or("Folder"));
  session::Session& s = engine.session_mut();

  std::optional<std::size_t> position;
  // The smallest index among the targets, so the folder takes the place of the topmost one:
  // targets at 5 and 3 give 3. It is measured before the folder is added.
  for (ids::TrackId t : *targets)
    if (const auto i = s.track_index(t)) position = std::min(position.value_or(*i), *i);
  auto folder = s.add_track(zadoziv::track::TrackKind::Folder, mixer::ChannelFormat::Kind::Stereo, name);
  if (!folder) return fail(id, folder.error().to_string());
  {
    // The folder's index is looked up rather than assumed, and the entry is taken out before it is
    // inserted at the wanted position.
    const std::size_t from = *s.track_index(*folder);
    Cow<zadoziv::track::Track> t = std::move(s.tracks[from]);
    s.tracks.erase(s.tracks.begin() + static_cast<std::ptrdiff_t>(from));
    s.tracks.insert(s.tracks.begin() + static_cast<std::ptrdiff_t>(position.value_or(0)), std::move(t));
  }
  // Read back from the session, so the bus is named after the name the track really has. A folder
  // "Drums" gets "Drums Bus", or "Drums Bus 2" if that name is taken.
  const std::string folder_name = s.track(*folder)->name;
  const std::string bus_name = unique_folder_bus_name(s, fmt::format("{} Bus", folder_name));
  auto bus = s.add_bus(bus_name, mixer::ChannelFormat::Kind::Stereo);
  if (!bus) return fail(id, bus.error().to_string());
  // This input route is what ties folder and bus together: `folder_bus` finds a folder's bus by
  // reading it.
  detail::find_mut(s, *folder)->mixer.input = mixer::Route::bus(*bus);
  for (ids::TrackId t : *targets) {
    zadoziv::track::Track* track = detail::find_mut(s, t);
    if (!track) continue;
    track->folder = *folder;
    // Only tracks that went to the main output now feed the folder's bus. A track routed elsewhere
    // keeps its output although it is nested in the folder.
    if (track->mixer.output.kind() == mixer::Route::Kind::Main) track->mixer.output = mixer::Route::bus(*bus);
  }
  place_under(s, *folder, *targets);
  return Value{{"bus", bus->value}, {"folder", folder->value}};
}

// All checks run on the read-only session, and it is taken for change only once there is something
// to move. Targets that cannot go into the folder are dropped silently, and only an empty
// remainder is an error.
Result move_into_folder(Engine& engine, const Value& params) {
  constexpr std::string_view id = "track.move_to_folder";
  auto folder = track_param(engine, id, params, "folder");
  if (!folder) return std::unexpected(folder.error());
  if (!*folder) return fail(id, "`folder` required");
  auto targets = tracks_required(engine, id, params);
  if (!targets) return std::unexpected(targets.error());
  const ids::TrackId f = **folder;
  const session::Session& now = engine.session();
  const zadoziv::track::Track* folder_track = now.track(f);
  if (!folder_track || folder_track->kind != zadoziv::track::TrackKind::Folder)
    return fail(id, "`folder` is not a folder track");
  const detail::Links links(now);
  std::vector<ids::TrackId> candidates;
  // The folder itself and any folder it is nested in are left out, since linking them under it
  // would close a loop. With F inside G, G cannot move into F.
  for (ids::TrackId t : *targets)
    if (t != f && !links.has_ancestor(f, t)) candidates.push_back(t);
  // A target nested in another target is dropped here. It keeps its own link and travels along
  // with its ancestor.
  const std::vector<ids::TrackId> roots = root_tracks(now, candidates);
  if (roots.empty()) return fail(id, "nothing to move into that folder");
  const auto new_bus = folder_bus(*folder_track);

  session::Session& s = engine.session_mut();
  for (ids::TrackId t : roots) {
    const zadoziv::track::Track* track = s.track(t);
    if (!track) continue;
    std::optional<ids::BusId> old_bus;
    // The former folder's bus has to be read before the link is overwritten below.
    if (track->folder)
      if (const zadoziv::track::Track* parent = s.track(*track->folder)) old_bus = folder_bus(*parent);
    zadoziv::track::Track& m = *detail::find_mut(s, t);
    m.folder = f;
    const mixer::Route& out = m.mixer.output;
    // A track follows the folder only if it went to the main output or to its former folder's bus.
    // Other outputs stay, and if the new folder has no bus, no output changes.
    if (new_bus && (out.kind() == mixer::Route::Kind::Main || (old_bus && out == mixer::Route::bus(*old_bus))))
      m.mixer.output = mixer::Route::bus(*new_bus);
  }
  place_under(s, f, roots);
  return Value{{"folder", f.value}, {"moved", roots.size()}};
}

// Moves each track up one level, not all the way out: with t in B in A, t ends up directly in A.
// Targets nested in other targets stay with them, and tracks outside any folder are skipped and
// not counted.
Result remove_from_folder(Engine& engine, const Value& params) {
  auto targets = tracks_required(engine, "track.remove_from_folder", params);
  if (!targets) return std::unexpected(targets.error());
  session::Session& s = engine.session_mut();
  const std::vector<ids::TrackId> roots = root_tracks(s, *targets);
  std::uint64_t removed = 0;
  for (ids::TrackId t : roots) {
    const zadoziv::track::Track* track = s.track(t);
    if (!track || !track->folder) continue;
    const ids::TrackId parent_id = *track->folder;
    const zadoziv::track::Track* parent = s.track(parent_id);
    const auto old_bus = parent ? folder_bus(*parent) : std::nullopt;
    // The track inherits its former parent's own link, which is empty when that parent was at the
    // top level or no longer exists.
    const std::optional<ids::TrackId> new_link = parent ? parent->folder : std::nullopt;
    std::optional<ids::BusId> new_bus;
    if (new_link)
      if (const zadoziv::track::Track* outer = s.track(*new_link)) new_bus = folder_bus(*outer);

    zadoziv::track::Track& m = *detail::find_mut(s, t);
    m.folder = new_link;
    // Only a track that fed the former folder's bus is rerouted, to the outer folder's bus or else
    // to the main output.
    if (old_bus && m.mixer.output == mixer::Route::bus(*old_bus))
      m.mixer.output = new_bus ? mixer::Route::bus(*new_bus) : mixer::Route::main();

    // The track and its descendants, in track order, go just after the former parent and
    // the run of its remaining descendants; to the end when the parent is gone.
    const detail::Links links(s);
    // The links are built anew for each track, after its link has changed, so it no longer counts
    // as contents of the former parent. If P holds a, t and b in that order, removing t gives P,
    // a, b, t.
    detail::move_after_contents(s, links, parent_id,
                                [&](ids::TrackId x) { return x == t || links.has_ancestor(x, t); });
    ++removed;
  }
  return Value{{"removed", removed}};
}

Result folder_toggle(Engine& engine, const Value& params) {
  constexpr std::string_view id = "track.folder_toggle";
  auto t = track_param(engine, id, params, "track");
  if (!t) return std::unexpected(t.error());
  if (!*t) return fail(id, "`track` required");
  session::Session& s = engine.session_mut();
  zadoziv::track::Track& track = *detail::find_mut(s, **t);
  const Value* open = member(params, "open");
  // A boolean `open` sets the state. If it is absent or of another type, the current state is
  // flipped.
  track.folder_open = open && open->is_boolean() ? open->get<bool>() : !track.folder_open;
  return Value{{"open", track.folder_open}};
}

// ---------------------------------------------------------------------------------
// Playlists

Result new_playlist(Engine& engine, const Value& params, bool copy) {
  // Both variants report errors under this one identifier. The new playlist is empty unless `copy`
  // is set and the track has an active playlist.
  constexpr std::string_view id = "track.playlist_new";
  auto targets = tracks_required(engine, id, params);
  if (!targets) return std::unexpected(targets.error());
  const auto name = str_param(params, "name");
  session::Session& s = engine.session_mut();
  for (ids::TrackId t : *targets) {
    if (!s.track(t)) continue;
    zadoziv::track::Playlist p;
    if (copy) {
      if (const zadoziv::track::Playlist* active = s.track(t)->active()) {
        p.clips = active->clips;
        for (zadoziv::clip::Clip& c : p.clips) {
          auto clip_id = ids::allocate_as<ids::ClipId>(s.next_id);
          if (!clip_id) return fail(id, clip_id.error().to_string());
          // The duplicated clips need ids of their own, and their settings must be copied before
          // the old id is overwritten.
          handler_util::copy_clip_settings(s.edit, c.id, *clip_id);
          c.id = *clip_id;
        }
      }
    }
    zadoziv::track::Track& m = *detail::find_mut(s, t);
    // A given name is used for every target. Otherwise the number is the playlist count after
    // adding: a track "Vox" with two playlists gets "Vox.03".
    p.name = name ? std::string(*name) : fmt::format("{}.{:02}", m.name, m.playlists.size() + 1);
    m.playlists.push_back(std::move(p));
    // The playlist just added becomes the active one.
    m.active_playlist = m.playlists.size() - 1;
  }
  return Value{{"tracks", detail::id_list(*targets)}};
}

Result select_playlist(Engine& engine, const Value& params) {
  constexpr std::string_view id = "track.playlist_select";
  auto targets = tracks_required(engine, id, params);
  if (!targets) return std::unexpected(targets.error());
  std::optional<std::uint64_t> index;
  // A negative or non-integer index counts as not given, so the name decides if there is one. A
  // valid index takes precedence over the name.
  if (const Value* v = member(params, "index")) index = detail::non_negative(*v);
  const auto name = str_param(params, "name");
  if (!index && !name) return fail(id, "no such playlist");
  session::Session& s = engine.session_mut();
  for (ids::TrackId t : *targets) {
    const zadoziv::track::Track* track = s.track(t);
    if (!track) continue;
    std::optional<std::uint64_t> pick;
    if (index) {
      // An index past the end leaves `pick` empty. The name is not tried as a fallback.
      if (*index < track->playlists.size()) pick = *index;
    } else {
      for (std::size_t i = 0; i < track->playlists.size(); ++i)
        if (track->playlists[i].name == *name) {
          // When several playlists share the name, the first one wins.
          pick = i;
          break;
        }
    }
    // One target without the playlist fails the whole command, and the engine then rolls back the
    // changes already made to earlier targets.
    if (!pick) return fail(id, "no such playlist");
    // Taking a track for writing unshares it, so tracks that already have this playlist active are
    // left untouched.
    if (track->active_playlist != *pick) detail::find_mut(s, t)->active_playlist = *pick;
  }
  return Value::object();
}

Result delete_unused_playlists(Engine& engine, const Value& params) {
  auto targets = tracks_required(engine, "track.playlist_delete_unused", params);
  if (!targets) return std::unexpected(targets.error());
  session::Session& s = engine.session_mut();
  std::uint64_t deleted = 0;
  for (ids::TrackId t : *targets) {
    const zadoziv::track::Track* track = s.track(t);
    // Without an active playlist there is nothing to keep, so the track is skipped.
    if (!track || !track->active()) continue;
    if (track->playlists.size() == 1 && track->active_playlist == 0) continue;
    zadoziv::track::Track& m = *detail::find_mut(s, t);
    // All but the active playlist count as deleted: with 4 playlists the count grows by 3.
    deleted += m.playlists.size() - 1;
    // The active playlist is moved out before the list is cleared and then put back as its only
    // entry, which is why the active index becomes 0.
    zadoziv::track::Playlist keep = std::move(m.playlists[m.active_playlist]);
    m.playlists.clear();
    m.playlists.push_back(std::move(keep));
    m.active_playlist = 0;
  }
  return Value{{"deleted", deleted}};
}

// Takes the clips of an alternate playlist within the range and pastes them at the same position
// in the active one. The alternate playlist stays as it is.
Result promote_playlist(Engine& engine, const Value& params) {
  constexpr std::string_view id = "track.playlist_promote";
  auto t = track_param(engine, id, params, "track");
  if (!t) return std::unexpected(t.error());
  if (!*t) return fail(id, "`track` required");
  const Value* pv = member(params, "playlist");
  const auto playlist = pv ? detail::non_negative(*pv) : std::nullopt;
  if (!playlist) return fail(id, "`playlist` index required");
  const std::uint64_t index = *playlist;
  auto range = range_param(engine, id, params);
  if (!range) return std::unexpected(range.error());
  // An empty or reversed range is refused, so the length passed to the paste is always positive.
  if (range->end <= range->start) return fail(id, "give `start` and `end`");
  const zadoziv::track::Track* track = engine.session().track(**t);
  if (!track) return fail(id, "no track");
  if (index >= track->playlists.size()) return fail(id, "no such playlist");
  // Promoting the active playlist would paste the range onto itself.
  if (index == track->active_playlist) return fail(id, "that playlist is already active");

  session::Session& s = engine.session_mut();
  // Copy from the source playlist as if it were active; the track itself is not changed.
  session::Session view = s;
  {
    // Unsharing the track inside the copied session keeps this switch of the active playlist out
    // of `s`, where the paste goes.
    zadoziv::track::Track& v = *detail::find_mut(view, **t);
    v.active_playlist = index;
  }
  const std::vector<zadoziv::clip::Clip> copies = zadoziv::edit::copy_range(view, **t, range->start, range->end);
  auto placed = zadoziv::edit::paste(s, **t, range->start, copies, range->end - range->start, false);
  if (!placed) return fail(id, placed.error().to_string());
  Value out = Value::array();
  for (std::size_t i = 0; i < placed->size(); ++i) {
    // Pairs each pasted clip with its source by position, so the ids must come back in the order
    // of `copies`. The settings are read under the source clip's id and stored under the new one.
    handler_util::copy_clip_settings(s.edit, copies[i].id, (*placed)[i]);
    out.push_back((*placed)[i].value);
  }
  return Value{{"clips", out}};
}

}  // namespace zadoziv::cmd::track
