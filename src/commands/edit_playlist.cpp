// Copying and moving the selection to other playlists, the marker-lane selection,
// spacing and snapping clips, and widening the track selection through folders.

#include "base/numeric.hpp"
#include "commands/edit_special.hpp"
#include "commands/handler_util.hpp"
#include "commands/params.hpp"
#include "engine/edit.hpp"
#include "engine/engine.hpp"
#include "model/session.hpp"

#include <fmt/core.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>
#include <set>

namespace zadoziv::cmd::edit_special {

namespace ops = ::zadoziv::edit;

namespace {

using Value = json::Value;
using zadoziv::track::TrackKind;

// Keys into the edit state's numeric values. marker_lane stores the first and last selected lane
// here, with top never below bottom in number order reversed: top <= bottom.
constexpr std::string_view kTop = "selection.marker_lane.top";
constexpr std::string_view kBottom = "selection.marker_lane.bottom";

// to_playlist passes over tracks of other kinds without an error and leaves them out of its
// answer.
bool holds_clips(TrackKind kind) {
  return kind == TrackKind::Audio || kind == TrackKind::Midi || kind == TrackKind::Instrument ||
         kind == TrackKind::Video;
}

// A copy of the clip with a fresh id that takes over the settings kept under the old one.
std::expected<zadoziv::clip::Clip, EngineError> fresh_copy(session::Session& s, std::string_view id, zadoziv::clip::Clip c) {
  // The id parameter is the command's name for error texts, not a clip id. A failed allocation
  // returns before any settings are copied.
  auto fresh = ids::allocate_as<ids::ClipId>(s.next_id);
  if (!fresh) return std::unexpected(bad(id, fresh.error().to_string()));
  ::zadoziv::cmd::handler_util::copy_clip_settings(s.edit, c.id, *fresh);
  // The id changes last, because the settings copy above still needs the old one as its source.
  c.id = *fresh;
  return c;
}

// The destination playlist's index on the track, appending a new or duplicate playlist.
std::expected<std::uint64_t, EngineError> destination(session::Session& s, std::size_t index, Destination dest,
                                                      std::string_view id) {
  const zadoziv::track::Track& now = *s.tracks[index];
  if (dest == Destination::Target) {
    const auto target = handler_util::target_playlist(s, now.id);
    if (!target) return std::unexpected(bad(id, "designate a target playlist first (Track \u203a Designate as Target Playlist)"));
    // Source and destination would be the same playlist, so the copy would land on the clips it
    // came from.
    if (*target == now.active_playlist) return std::unexpected(bad(id, "the target playlist is the main playlist"));
    return *target;
  }
  zadoziv::track::Playlist list;
  // With no active playlist the duplicate starts out empty, just like a new one.
  if (dest == Destination::Duplicate)
    if (const zadoziv::track::Playlist* main = now.active())
      for (const zadoziv::clip::Clip& c : main->clips) {
        // The duplicate's clips get ids of their own, so an id lookup can tell them from the
        // originals on the main playlist.
        auto copy = fresh_copy(s, id, c);
        if (!copy) return std::unexpected(copy.error());
        list.clips.push_back(std::move(*copy));
      }
  // Opened for writing once the loop above has finished reading the main playlist; the references
  // taken from the read-only track are not used after this.
  zadoziv::track::Track& t = s.tracks[index].mut();
  // Numbered by the count before the append: a track named Bass with one playlist gets Bass.02.
  list.name = fmt::format("{}.{:02}", t.name, t.playlists.size() + 1);
  t.playlists.push_back(std::move(list));
  return t.playlists.size() - 1;
}

// A marker-lane bound as stored: missing or not finite gives the fallback; clamped to
// 1..5 and cut to a whole number.
int lane_value(const session::EditState& edit, std::string_view key, double fallback) {
  const auto it = edit.values.find(key);
  // The finite test has to come before the clamp: a NaN would pass through std::clamp unchanged,
  // and converting it to int is undefined. A stored 2.7 becomes 2 and a stored 9 becomes 5.
  const double v = it != edit.values.end() && std::isfinite(it->second) ? it->second : fallback;
  return static_cast<int>(std::trunc(std::clamp(v, 1.0, 5.0)));
}

}  // namespace

Result to_playlist(Destination dest, bool move, std::string_view id, Engine& engine, const Value& params) {
  auto target = tracks_and_range(engine, id, params);
  if (!target) return std::unexpected(target.error());
  const auto& [tracks, range] = *target;
  const auto [start, end] = range;
  // Tested before a playlist is created, so an empty range does not leave an empty playlist
  // behind.
  if (start >= end) return fail(id, "the selection is empty");
  const bool shuffle = engine.session().edit.edit_mode == session::EditMode::Shuffle;
  session::Session& s = engine.session_mut();
  Value entries = Value::array();
  for (ids::TrackId t : tracks) {
    const auto index = s.track_index(t);
    if (!index || !holds_clips(s.tracks[*index]->kind)) continue;
    auto to = destination(s, *index, dest, id);
    if (!to) return std::unexpected(to.error());
    // Read after destination may have appended a playlist. Appending at the end does not shift the
    // index, so it still names the playlist the clips come from.
    const std::uint64_t main = s.tracks[*index]->active_playlist;
    // A duplicate already holds the range's clips whole; placing cut copies over them
    // would only split them, and would break crossfades where clips overlap.
    std::vector<zadoziv::clip::Clip> copies;
    // Copied while the main playlist is still the active one; after the switch below, the track's
    // active clips would be those of the destination.
    if (dest != Destination::Duplicate) copies = ops::copy_range(s, t, start, end);
    // place_clip takes a track but no playlist, so the destination is made active for as long as
    // the copies are being placed.
    s.tracks[*index].mut().active_playlist = *to;
    for (zadoziv::clip::Clip& c : copies) {
      auto copy = fresh_copy(s, id, std::move(c));
      if (!copy) return std::unexpected(copy.error());
      // Copied clips carry starts relative to the range: with a range start of 48000, a copy at
      // 1200 is placed at 49200.
      copy->start = num::sat_add(start, copy->start);
      if (auto placed = ops::place_clip(s, t, std::move(*copy)); !placed) return fail(id, placed.error().to_string());
    }
    // Must come before the clearing step. With the destination still active, a move would clear
    // the clips just placed instead of those on the main playlist.
    s.tracks[*index].mut().active_playlist = main;
    if (move)
      if (auto removed = ops::clear_range(s, t, start, end, shuffle); !removed)
        return fail(id, removed.error().to_string());
    Value entry = Value::object();
    entry["playlist"] = *to;
    entry["track"] = t.value;
    entries.push_back(std::move(entry));
  }
  Value out = Value::object();
  out["tracks"] = std::move(entries);
  return out;
}

Result marker_lane(int step, bool extend, Engine& engine) {
  session::Session& s = engine.session_mut();
  int top = lane_value(s.edit, kTop, 1.0);
  // A missing bottom falls back to top, and a stored bottom above it is raised: top 4 with bottom
  // 2 reads as 4..4. With nothing stored, the selection starts as lane 1 alone.
  int bottom = std::max(lane_value(s.edit, kBottom, top), top);
  // A plain move shrinks the selection to one lane next to the edge it moves past: from 2..4, up
  // gives 1..1 and down gives 5..5. Extending shifts one edge instead, giving 1..4 or 2..5. At
  // lanes 1 and 5 the edge stays put.
  if (!extend) top = bottom = step < 0 ? std::max(top - 1, 1) : std::min(bottom + 1, 5);
  else if (step < 0) top = std::max(top - 1, 1);
  else bottom = std::min(bottom + 1, 5);
  s.edit.values[std::string(kTop)] = top;
  s.edit.values[std::string(kBottom)] = bottom;
  const Range sel = s.edit.selection;
  Value numbers = Value::array();
  // The separate test for equality with the start lets an empty selection still pick up a marker
  // lying exactly on it; the half-open test alone would match nothing there.
  for (const markers::MemoryLocation& m : s.markers)
    if (m.ruler >= top && m.ruler <= bottom && (m.start == sel.start || (m.start >= sel.start && m.start < sel.end)))
      numbers.push_back(m.number);
  Value out = Value::object();
  out["lanes"] = Value::array({top, bottom});
  out["markers"] = std::move(numbers);
  return out;
}

Result space_clips(Engine& engine, const Value& params) {
  constexpr std::string_view id = "edit.space_clips";
  const std::vector<ids::ClipId> ids = clip_ids_param(engine, params);
  auto gap_param = position_param(engine, id, params, "gap");
  if (!gap_param) return std::unexpected(gap_param.error());
  // A negative gap would lay each clip over the one before it, and placing it would
  // erase that clip: it counts as no gap.
  const std::int64_t gap = std::max<std::int64_t>(gap_param->value_or(0), 0);
  // Without a mode, the gap is measured from the end of one clip to the start of the next.
  bool start_to_start = false;
  if (const auto mode = str_param(params, "mode")) {
    if (*mode == "start_to_start") start_to_start = true;
    else if (*mode != "end_to_start") return fail(id, fmt::format("unknown mode `{}`", *mode));
  }
  if (ids.size() < 2) return fail(id, "select two or more clips");
  session::Session& s = engine.session_mut();
  const auto listed = [&](const zadoziv::clip::Clip& c) { return std::ranges::find(ids, c.id) != ids.end(); };
  std::uint64_t placed = 0;
  for (std::size_t i = 0; i < s.tracks.size(); ++i) {
    const zadoziv::track::Playlist* list = s.tracks[i]->active();
    // Spacing works within one track's active playlist. Two listed clips on different tracks pass
    // the count check above but stay where they are, and the answer reports 0 clips.
    if (!list || std::ranges::count_if(list->clips, listed) < 2) continue;
    std::vector<zadoziv::clip::Clip> taken;
    for (const zadoziv::clip::Clip& c : list->clips)
      if (listed(c)) taken.push_back(c);
    // Order on the timeline decides the layout, not order in the request; equal starts are settled
    // by id so that the result is repeatable.
    std::ranges::stable_sort(taken, [](const zadoziv::clip::Clip& a, const zadoziv::clip::Clip& b) {
      return a.start != b.start ? a.start < b.start : a.id.value < b.id.value;
    });
    const ids::TrackId t = s.tracks[i]->id;
    // The listed clips leave the playlist before the first one is placed, so a clip at its new
    // position cannot run into another's old one. Their data lives on in taken.
    std::erase_if(s.tracks[i].mut().active_mut()->clips, listed);
    std::int64_t at = 0;
    for (std::size_t k = 0; k < taken.size(); ++k) {
      zadoziv::clip::Clip& c = taken[k];
      if (k == 0) {
        // The earliest clip is the anchor and keeps its start, raised to 0 if negative.
        at = std::max<std::int64_t>(c.start, 0);
      } else {
        // A clip never starts before the end of the one placed before it, which
        // placing it would otherwise clear.
        const std::int64_t previous = taken[k - 1].length;
        // With a previous length of 1000 and a gap of 200, end to start steps by 1200, while start
        // to start steps by 1000 because the length is larger. A gap of 1500 gives 2500 and 1500.
        const std::int64_t step = start_to_start ? std::max(gap, previous) : num::sat_add(previous, gap);
        at = std::max<std::int64_t>(num::sat_add(at, step), 0);
      }
      // A copy is placed so that taken[k] stays whole for the next round, which reads its length.
      zadoziv::clip::Clip moved = c;
      moved.start = at;
      if (auto done = ops::place_clip(s, t, std::move(moved)); !done) return fail(id, done.error().to_string());
      ++placed;
    }
  }
  Value out = Value::object();
  out["clips"] = placed;
  out["gap"] = gap;
  return out;
}

Result snap(bool next, Engine& engine, const Value& params) {
  constexpr std::string_view id_next = "edit.snap_next";
  constexpr std::string_view id_previous = "edit.snap_previous";
  const std::vector<ids::ClipId> ids = clip_ids_param(engine, params);
  session::Session& s = engine.session_mut();
  // Ids not found on an active playlist drop out here. The start is kept for sorting alone.
  std::vector<std::pair<ids::ClipId, std::int64_t>> found;
  for (ids::ClipId c : ids)
    for (const auto& t : s.tracks)
      if (const zadoziv::track::Playlist* list = t->active()) {
        const auto it = std::ranges::find(list->clips, c, &zadoziv::clip::Clip::id);
        if (it != list->clips.end()) {
          found.emplace_back(c, it->start);
          break;
        }
      }
  // Clips are handled from the side they move towards, so a neighbour has settled before the next
  // clip meets it. With A at 0..100, B at 150..250 and an unlisted C at 400, snapping A and B to
  // next moves B to 300..400 first, then A to 200..300.
  std::ranges::stable_sort(found, [next](const auto& a, const auto& b) {
    return next ? a.second > b.second : a.second < b.second;
  });
  std::uint64_t moved = 0;
  for (const auto& [c, ignored] : found) {
    std::optional<std::int64_t> distance;
    // The clip is looked up again because earlier rounds may have moved it or its neighbours.
    for (const auto& t : s.tracks) {
      const zadoziv::track::Playlist* list = t->active();
      if (!list) continue;
      const auto it = std::ranges::find(list->clips, c, &zadoziv::clip::Clip::id);
      if (it == list->clips.end()) continue;
      const std::int64_t start = it->start;
      const std::int64_t end = num::sat_add(it->start, it->length);
      std::optional<std::int64_t> target;
      for (const zadoziv::clip::Clip& other : list->clips) {
        if (other.id == c) continue;
        const std::int64_t o_end = num::sat_add(other.start, other.length);
        // Candidates lie wholly beyond the clip's edge and the nearest one wins; a clip that
        // overlaps this one is no target. Touching counts, giving a distance of 0.
        if (next && other.start >= end && (!target || other.start < *target)) target = other.start;
        if (!next && o_end <= start && (!target || o_end > *target)) target = o_end;
      }
      // The distance is signed: forward moves measure from the clip's end, backward moves from its
      // start and come out negative or zero.
      if (target) distance = next ? *target - end : *target - start;
      break;
    }
    // No neighbour on that side, or one already touching, leaves the clip alone and out of the
    // count.
    if (!distance || *distance == 0) continue;
    const ids::ClipId one[] = {c};
    auto n = ops::move_clips(s, one, *distance, {});
    if (!n) return fail(next ? id_next : id_previous, n.error().to_string());
    moved += *n;
  }
  Value out = Value::object();
  out["moved"] = moved;
  return out;
}

Result extend_members(bool upward, Engine& engine) {
  session::Session& s = engine.session_mut();
  std::set<std::uint64_t> chosen;
  std::vector<ids::TrackId> queue;
  for (ids::TrackId t : s.edit.selected_tracks) {
    chosen.insert(t.value);
    const zadoziv::track::Track* track = s.track(t);
    if (!track) continue;
    // Upward takes the direct parent and queues it, so the loop below brings in the selected
    // track's siblings. Grandparents are not added.
    if (upward && track->folder) {
      chosen.insert(track->folder->value);
      queue.push_back(*track->folder);
    }
    if (!upward && track->kind == TrackKind::Folder) queue.push_back(t);
  }
  // Folder cycles are cut off by a bound on the number of folders taken.
  const std::size_t limit = s.tracks.size() * 2 + 8;
  for (std::size_t taken = 0; !queue.empty() && taken < limit; ++taken) {
    const ids::TrackId folder = queue.back();
    queue.pop_back();
    for (const auto& t : s.tracks) {
      if (t->folder != folder) continue;
      // insert reports true the first time an id is seen, so a folder reached again through
      // another path is not queued from here twice.
      const bool fresh = chosen.insert(t->id.value).second;
      if (fresh && t->kind == TrackKind::Folder) queue.push_back(t->id);
    }
  }
  std::vector<ids::TrackId> selected;
  Value list = Value::array();
  // Walking the session's tracks puts the new selection in session order and drops selected ids
  // that no longer have a track.
  for (const auto& t : s.tracks)
    if (chosen.contains(t->id.value)) {
      selected.push_back(t->id);
      list.push_back(t->id.value);
    }
  s.edit.selected_tracks = std::move(selected);
  Value out = Value::object();
  out["tracks"] = std::move(list);
  return out;
}

}  // namespace zadoziv::cmd::edit_special
