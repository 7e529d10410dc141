// The selection commands: setting the selection from parameters, select all and none,
// the timeline and edit selections copied into each other, moving, halving and doubling
// the range, extending and shrinking the selected tracks, and the previous selection.

#include "base/numeric.hpp"
#include "commands/edit_handlers.hpp"
#include "commands/params.hpp"
#include "engine/engine.hpp"
#include "model/session.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>

namespace zadoziv::cmd::edit {

namespace {

using Value = json::Value;

// Ids of an array parameter: its non-negative integer elements; none when the key holds
// no array.
std::optional<std::vector<std::uint64_t>> id_list(const Value& params, std::string_view key) {
  const Value* list = member(params, key);
  // An empty array still gives a list, and select relies on the difference: an empty list clears
  // the selection, while no list can leave it alone.
  if (!list || !list->is_array()) return std::nullopt;
  std::vector<std::uint64_t> out;
  for (const Value& element : *list) {
    // The JSON library keeps signed and unsigned integers apart, so a non-negative number may
    // arrive as either. Other elements are skipped: [3, -1, "7", 2.0] gives just 3.
    if (element.is_number_unsigned()) out.push_back(element.get<std::uint64_t>());
    else if (element.is_number_integer() && element.get<std::int64_t>() >= 0)
      out.push_back(static_cast<std::uint64_t>(element.get<std::int64_t>()));
  }
  return out;
}

template <class Id>
Value ids_json(const std::vector<Id>& list) {
  Value out = Value::array();
  for (const Id& id : list) out.push_back(id.value);
  return out;
}

// The selected tracks widened by the active edit groups that share a member with them,
// sorted by session position.
std::vector<ids::TrackId> widen_by_groups(const session::Session& s, std::vector<ids::TrackId> list) {
  // Captures the list by reference, so tracks added by one group count when later groups are
  // tested: with groups {A, B} then {B, C}, selecting A yields A, B and C.
  const auto has = [&](ids::TrackId t) { return std::find(list.begin(), list.end(), t) != list.end(); };
  for (const markers::Group& g : s.groups) {
    if (!g.edit || !g.active) continue;
    if (!std::ranges::any_of(g.members, has)) continue;
    for (ids::TrackId m : g.members)
      if (!has(m)) list.push_back(m);
  }
  // An id without a track sorts behind the real ones, and the stable sort keeps such ids in their
  // given order.
  const auto position = [&](ids::TrackId t) { return s.track_index(t).value_or(s.tracks.size()); };
  std::ranges::stable_sort(list, {}, position);
  return list;
}

Value selection_answer(const session::EditState& e) {
  Value out = Value::object();
  out["selection"] = range_json(e.selection);
  return out;
}

// A position moved by a delta with the range kept at or after 0 without losing length.
Range moved(Range r, std::int64_t delta) {
  Range out{num::sat_add(r.start, delta), num::sat_add(r.end, delta)};
  if (out.start < 0) {
    // The end is shifted before the start is zeroed, since it needs the negative start. {100, 300}
    // moved by -200 is first {-100, 100}, then {0, 200}, still 200 long.
    out.end = num::sat_sub(out.end, out.start);
    out.start = 0;
  }
  return out;
}

// Decides which tracks extend_tracks may add: hidden tracks and those directly inside a closed
// folder are passed over. A folder id without a track does not block its member.
bool eligible(const session::Session& s, const zadoziv::track::Track& t) {
  if (t.hidden) return false;
  if (!t.folder) return true;
  const zadoziv::track::Track* folder = s.track(*t.folder);
  return !folder || folder->folder_open;
}

}  // namespace

Result select(Engine& engine, const Value& params) {
  constexpr std::string_view id = "edit.select";
  const session::Session& s = engine.session();
  // Stays unset when neither key is given, which keeps the current track selection.
  std::optional<std::vector<ids::TrackId>> tracks;
  if (member(params, "tracks") || member(params, "track")) {
    auto read = tracks_param(engine, id, params);
    if (!read) return std::unexpected(read.error());
    tracks = std::move(*read);
  }
  auto start = position_param(engine, id, params, "start");
  if (!start) return std::unexpected(start.error());
  auto end = position_param(engine, id, params, "end");
  if (!end) return std::unexpected(end.error());
  const auto clips = id_list(params, "clips");
  const auto sources = id_list(params, "sources");
  const bool exact = bool_or(params, "exact", false);

  // From here the new state is worked out in locals against the read-only session; writing starts
  // only after the comparison further down.
  const session::EditState& now = s.edit;
  std::vector<ids::TrackId> sel_tracks = now.selected_tracks;
  Range selection = now.selection;
  // Group widening is the default; exact takes the tracks as listed.
  if (tracks) sel_tracks = exact ? std::move(*tracks) : widen_by_groups(s, std::move(*tracks));
  // An end without a start is ignored, and a start alone gives an empty range at that point.
  // Reversed bounds are swapped: 900 and 300 become {300, 900}.
  if (*start) {
    const std::int64_t a = std::max<std::int64_t>(**start, 0);
    if (*end) {
      const std::int64_t b = std::max<std::int64_t>(**end, 0);
      selection = {std::min(a, b), std::max(a, b)};
    } else {
      selection = {a, a};
    }
  }
  std::vector<ids::ClipId> sel_clips;
  // Tells an empty clip list that must be stored from one that means no change.
  bool clips_set = false;
  if (clips) {
    // These extremes make the first clip found set both bounds. They cannot reach the selection,
    // which is taken over only when a clip was found.
    std::int64_t lo = INT64_MAX;
    std::int64_t hi = INT64_MIN;
    std::vector<ids::TrackId> found_tracks;
    for (std::uint64_t c : *clips) {
      sel_clips.emplace_back(c);
      auto found = s.find_clip(ids::ClipId(c));
      if (!found) continue;
      lo = std::min(lo, found->clip->start);
      hi = std::max(hi, num::sat_add(found->clip->start, found->clip->length));
      if (std::ranges::find(found_tracks, found->track) == found_tracks.end()) found_tracks.push_back(found->track);
    }
    // Found clips override both the given range and the given tracks: clips at 100..300 and
    // 500..800 select {100, 800} on their own tracks, without group widening. If none is found,
    // the range and tracks from above stand.
    if (!found_tracks.empty()) {
      selection = {lo, hi};
      sel_tracks = std::move(found_tracks);
    }
    clips_set = true;
  } else if (*start || sources) {
    clips_set = true;  // emptied
  }
  std::optional<std::vector<ids::SourceId>> sel_sources;
  // A start or a clip list without sources leaves this list engaged but empty, which clears the
  // selected sources; unset would keep them.
  if (*start || clips || sources) {
    sel_sources.emplace();
    if (sources)
      for (std::uint64_t src : *sources) {
        const ids::SourceId sid(src);
        const bool known = std::ranges::any_of(*s.sources, [&](const source::Source& x) { return x.id == sid; });
        // Unknown sources and repeats are dropped, keeping the order given.
        if (known && std::ranges::find(*sel_sources, sid) == sel_sources->end()) sel_sources->push_back(sid);
      }
  }
  // With the two selections linked the timeline follows the new range; otherwise it keeps its own.
  const Range timeline = now.link_timeline_edit ? selection : now.timeline_selection;

  // Parts that are not being set count as equal, so a call that changes nothing returns its answer
  // without asking for a writable session.
  const bool same = sel_tracks == now.selected_tracks && selection == now.selection &&
                    (!clips_set || sel_clips == now.selected_clips) &&
                    (!sel_sources || *sel_sources == now.selected_sources) && timeline == now.timeline_selection;
  // The answer is built before the locals are moved into the edit state, which would leave them
  // empty.
  Value out = Value::object();
  out["selection"] = range_json(selection);
  out["tracks"] = ids_json(sel_tracks);
  out["clips"] = ids_json(clips_set ? sel_clips : now.selected_clips);
  out["sources"] = ids_json(sel_sources ? *sel_sources : now.selected_sources);
  if (same) return out;
  session::EditState& e = engine.session_mut().edit;
  e.selected_tracks = std::move(sel_tracks);
  e.selection = selection;
  if (clips_set) e.selected_clips = std::move(sel_clips);
  if (sel_sources) e.selected_sources = std::move(*sel_sources);
  e.timeline_selection = timeline;
  return out;
}

Result select_all(Engine& engine, const Value&) {
  session::Session& s = engine.session_mut();
  std::vector<ids::TrackId> list;
  for (const auto& t : s.tracks)
    if (!t->hidden) list.push_back(t->id);
  const std::int64_t end = s.content_end();
  s.edit.selected_tracks = std::move(list);
  s.edit.selection = {0, end};
  Value out = Value::object();
  out["end"] = end;
  out["tracks"] = s.edit.selected_tracks.size();
  return out;
}

Result select_none(Engine& engine, const Value&) {
  session::EditState& e = engine.session_mut().edit;
  e.selected_tracks.clear();
  e.selected_clips.clear();
  e.selected_sources.clear();
  // The range collapses onto its start, so the edit position survives.
  e.selection.end = e.selection.start;
  return Value::object();
}

Result selection_to_timeline(Engine& engine, const Value&) {
  session::EditState& e = engine.session_mut().edit;
  e.timeline_selection = e.selection;
  return Value::object();
}

Result timeline_to_selection(Engine& engine, const Value&) {
  session::EditState& e = engine.session_mut().edit;
  e.selection = e.timeline_selection;
  return Value::object();
}

Result shift_selection(int direction, Engine& engine, const Value&) {
  session::EditState& e = engine.session_mut().edit;
  // An empty selection would give a step of 0 and never move, so the step is at least 1. {1000,
  // 1500} shifted forward becomes {1500, 2000}; {300, 800} shifted back stops at {0, 500}.
  const std::int64_t step = std::max<std::int64_t>(num::sat_sub(e.selection.end, e.selection.start), 1);
  e.selection = moved(e.selection, direction < 0 ? -step : step);
  return selection_answer(e);
}

Result scale_selection(int direction, Engine& engine, const Value&) {
  session::EditState& e = engine.session_mut().edit;
  const double factor = direction < 0 ? 0.5 : 2.0;
  const double length = static_cast<double>(num::sat_sub(e.selection.end, e.selection.start));
  // The start stays fixed: {1000, 1500} becomes {1000, 1250} halved or {1000, 2000} doubled. An
  // empty selection stays empty.
  e.selection.end = num::sat_add(e.selection.start, num::round_i64(length * factor));
  return selection_answer(e);
}

Result extend_tracks(int direction, Engine& engine, const Value&) {
  session::Session& s = engine.session_mut();
  auto& selected = s.edit.selected_tracks;
  std::vector<std::size_t> positions;
  for (ids::TrackId t : selected)
    if (auto at = s.track_index(t)) positions.push_back(*at);
  const std::size_t n = s.tracks.size();
  std::optional<std::size_t> pick;
  // With no selected track left in the session, either direction begins at the first eligible
  // track.
  if (positions.empty()) {
    for (std::size_t i = 0; i < n && !pick; ++i)
      if (eligible(s, *s.tracks[i])) pick = i;
  } else if (direction < 0) {
    const std::size_t top = *std::ranges::min_element(positions);
    // The index is tested before it is decremented, so a top of 0 ends the loop at once and the
    // unsigned value is not used after wrapping.
    for (std::size_t i = top; i-- > 0 && !pick;)
      if (eligible(s, *s.tracks[i])) pick = i;
  } else {
    const std::size_t bottom = *std::ranges::max_element(positions);
    for (std::size_t i = bottom + 1; i < n && !pick; ++i)
      if (eligible(s, *s.tracks[i])) pick = i;
  }
  if (pick) {
    const ids::TrackId t = s.tracks[*pick]->id;
    // The new track goes in at the end it was extended towards. remove_selection_end depends on
    // this, taking the front as the top and the back as the bottom.
    if (direction < 0) selected.insert(selected.begin(), t);
    else selected.push_back(t);
  }
  Value out = Value::object();
  out["tracks"] = ids_json(selected);
  return out;
}

Result remove_selection_end(bool top, Engine& engine, const Value&) {
  auto& selected = engine.session_mut().edit.selected_tracks;
  // Erasing from or popping an empty vector is undefined, so an empty selection is simply left as
  // it is.
  if (!selected.empty()) {
    if (top) selected.erase(selected.begin());
    else selected.pop_back();
  }
  return Value::object();
}

Result restore_selection(Engine& engine, const Value&) {
  constexpr std::string_view id = "edit.restore_last_selection";
  // Held as a copy, so writing the selection below cannot change what is being restored.
  const std::optional<SelectionMemory> memory = engine.previous_selection();
  if (!memory) return fail(id, "no previous selection to restore");
  session::Session& s = engine.session_mut();
  s.edit.selection = {memory->start, memory->end};
  std::vector<ids::TrackId> tracks;
  // Tracks that have left the session since are skipped; the range is restored even if none
  // remain.
  for (ids::TrackId t : memory->tracks)
    if (s.track(t)) tracks.push_back(t);
  s.edit.selected_tracks = std::move(tracks);
  return selection_answer(s.edit);
}

}  // namespace zadoziv::cmd::edit
