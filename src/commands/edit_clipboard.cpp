// Cut, copy, paste, clear, duplicate, repeat and repeat to fill: material moves between
// the tracks' active playlists and the engine's clipboard, or along the timeline. Every
// clip copy gets a new id and takes over the settings kept under its original's id.

#include "base/numeric.hpp"
#include "commands/edit_handlers.hpp"
#include "commands/handler_util.hpp"
#include "commands/clip_util.hpp"
#include "commands/numbers.hpp"
#include "commands/params.hpp"
#include "engine/edit.hpp"
#include "engine/engine.hpp"
#include "model/session.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>

namespace zadoziv::cmd::edit {

namespace ops = ::zadoziv::edit;

namespace {

using Value = json::Value;

// Calls mut() on the matching track alone; null means there is no such track.
zadoziv::track::Track* track_mut(session::Session& s, ids::TrackId id) {
  for (auto& t : s.tracks)
    if (t->id == id) return &t.mut();
  return nullptr;
}

// Decides whether removal closes the gap and pasting opens room. The commands read it once, before
// their loops over the tracks.
bool shuffling(const session::Session& s) { return s.edit.edit_mode == session::EditMode::Shuffle; }

// ops::paste, then the settings of each original clip copied onto its copy.
ops::EditResult<std::vector<ids::ClipId>> paste_keeping(session::Session& s, ids::TrackId track,
                                                         std::int64_t position, std::span<const zadoziv::clip::Clip> clips,
                                                         std::int64_t length, bool shuffle) {
  // The new ids are paired with the originals by index, so the clips must be passed in the order
  // in which their ids come back. A failed paste is returned as it is, with no settings copied.
  auto placed = ops::paste(s, track, position, clips, length, shuffle);
  if (!placed) return placed;
  for (std::size_t i = 0; i < placed->size() && i < clips.size(); ++i)
    handler_util::copy_clip_settings(s.edit, clips[i].id, (*placed)[i]);
  return placed;
}

// The lane's points in [start, end) (they are sorted by position).
std::pair<automation::Points::const_iterator, automation::Points::const_iterator> points_in(
    const automation::AutomationLane& lane, std::int64_t start, std::int64_t end) {
  // Two binary searches give a half-open pair of iterators: a point at start is inside, one at end
  // is not. They serve only until the points change.
  const automation::Points& p = *lane.points;
  const auto below = [](std::int64_t bound) { return [bound](const automation::AutomationPoint& q) { return q.at < bound; }; };
  return {std::partition_point(p.begin(), p.end(), below(start)), std::partition_point(p.begin(), p.end(), below(end))};
}

// Removes the lane's points in [start, end), copying the points only when some go.
void erase_points(automation::AutomationLane& lane, std::int64_t start, std::int64_t end) {
  const auto [first, last] = points_in(lane, start, end);
  if (first >= last) return;
  // The iterators are turned into offsets before mut() is called, because mut() may hand out
  // another vector than the one they point into.
  const auto from = first - lane.points->begin();
  const auto to = last - lane.points->begin();
  automation::Points& p = lane.points.mut();
  p.erase(p.begin() + from, p.begin() + to);
}

// The lanes of the track with only their points in [start, end), made relative to start.
std::vector<automation::AutomationLane> copy_lanes(const session::Session& s, ids::TrackId id, std::int64_t start,
                                                   std::int64_t end) {
  // Each lane of the track gives one entry, even with no point in the range; readers have to
  // expect empty lanes. No edge points are added, so only points that really exist in the range
  // are copied.
  std::vector<automation::AutomationLane> out;
  const zadoziv::track::Track* t = s.track(id);
  if (!t) return out;
  for (const automation::AutomationLane& lane : t->automation) {
    automation::AutomationLane copy(lane.param);
    copy.enabled = lane.enabled;
    automation::Points& points = copy.points.mut();
    const auto [first, last] = points_in(lane, start, end);
    points.reserve(static_cast<std::size_t>(last - first));
    for (auto it = first; it != last; ++it) points.push_back({num::sat_sub(it->at, start), it->value});
    out.push_back(std::move(copy));
  }
  return out;
}

}  // namespace

// The removal step of cut and replacing paste.
ops::EditResult<std::vector<zadoziv::clip::Clip>> cut_track(session::Session& s, ids::TrackId track, std::int64_t start,
                                                    std::int64_t end, bool ripple, bool automation) {
  // Erases automation only when asked, then hands the clips to clear_range, whose result, the
  // removed clips or an error, is passed on.
  if (automation)
    if (zadoziv::track::Track* t = track_mut(s, track))
      for (automation::AutomationLane& lane : t->automation) erase_points(lane, start, end);
  return ops::clear_range(s, track, start, end, ripple);
}

// Copies everything from the unchanged session first, then removes it for a cut, and stores the
// board last. An error during the removal therefore returns with the old clipboard still in place.
Result cut_copy(bool cut, std::string_view id, Engine& engine, const Value& params) {
  auto target = tracks_and_range(engine, id, params);
  if (!target) return std::unexpected(target.error());
  const auto& [tracks, range] = *target;
  const auto [start, end] = range;
  if (start >= end) return fail(id, "selection is empty");

  const session::Session& now = engine.session();
  Clipboard board = Clipboard::of_range(now, start, end);
  std::uint64_t count = 0;
  for (ids::TrackId t : tracks) {
    // Clips and automation get one entry per track in the same order, which is how paste pairs
    // them with its targets.
    board.clips.push_back(ops::copy_range(now, t, start, end));
    count += board.clips.back().size();
    board.automation.push_back(copy_lanes(now, t, start, end));
  }
  for (const markers::MemoryLocation& m : now.markers) {
    // Only plain markers that start inside the range are taken, even when their end lies beyond
    // it. Both positions are made relative to the range start; the loop copies and removes
    // nothing.
    if (m.kind != markers::MarkerKind::Marker || m.start < start || m.start >= end) continue;
    markers::MemoryLocation copy = m;
    copy.start = num::sat_sub(m.start, start);
    copy.end = num::sat_sub(m.end, start);
    board.markers.push_back(std::move(copy));
  }
  if (cut) {
    // Both settings are read through the const session before it is opened for writing.
    const bool ripple = shuffling(now);
    const bool follow = now.edit.automation_follows_edit;
    session::Session& s = engine.session_mut();
    for (ids::TrackId t : tracks)
      if (auto removed = cut_track(s, t, start, end, ripple, follow); !removed)
        return fail(id, removed.error().to_string());
    // After a cut the selection shrinks to an insertion point where the material began.
    s.edit.selection = {start, start};
  }
  Value out = Value::object();
  out["clips"] = count;
  out["length"] = board.length;
  engine.clipboard() = std::move(board);
  return out;
}

// Pastes the board onto each target track and reuses its entries in turn when there are more
// tracks than entries. Afterwards the selection spans the pasted length.
Result paste(Engine& engine, const Value& params) {
  constexpr std::string_view id = "edit.paste";
  auto tracks = tracks_required(engine, id, params);
  if (!tracks) return std::unexpected(tracks.error());
  auto at = position_param(engine, id, params, "at");
  if (!at) return std::unexpected(at.error());
  const Clipboard board = engine.clipboard();
  const session::Session& now = engine.session();
  const Range sel = now.edit.selection;
  // An explicit position wins. In GridRelative mode the material keeps its offset from the grid:
  // with a line at 48000 and an offset of 120 it lands at 48120. Otherwise it goes to the
  // selection start.
  std::int64_t P = sel.start;
  if (*at) P = **at;
  else if (now.edit.edit_mode == session::EditMode::GridRelative)
    P = num::sat_add(now.edit.grid.line_at_or_before(sel.start, now.sample_rate.hz, now.tempo, now.frame_rate),
                     board.grid_offset);
  // A board of automation alone must not push clips along the timeline, so it never shuffles.
  const bool shuffle = shuffling(now) && !board.automation_only;
  // The selection is replaced only in Shuffle mode and only without an explicit position. The
  // selected stretch is cut out with its gap closed, and the paste then opens room for the board's
  // length, which may differ.
  const bool replace = !*at && sel.start < sel.end && shuffle;
  const bool follow = now.edit.automation_follows_edit;

  session::Session& s = engine.session_mut();
  std::uint64_t count = 0;
  for (std::size_t k = 0; k < tracks->size(); ++k) {
    // Stops before automation too, which is why a board of automation alone carries an empty clip
    // list per track.
    if (board.clips.empty()) break;
    const ids::TrackId t = (*tracks)[k];
    if (replace)
      if (auto removed = cut_track(s, t, sel.start, sel.end, true, follow); !removed)
        return fail(id, removed.error().to_string());
    // With two entries and three tracks, the third track takes entry 0 again.
    const auto& list = board.clips[k % board.clips.size()];
    auto placed = paste_keeping(s, t, P, list, board.length, shuffle);
    if (!placed) return fail(id, placed.error().to_string());
    count += placed->size();
    if (!follow || board.automation.empty()) continue;
    zadoziv::track::Track* track = track_mut(s, t);
    if (!track) continue;
    for (const automation::AutomationLane& lane : board.automation[k % board.automation.size()]) {
      // A lane without copied points is skipped; going on would erase the target's points and put
      // nothing in their place.
      if (lane.points->empty()) continue;
      automation::AutomationLane& target = track->lane_mut(lane.param);
      // Clears exactly the stretch the board covers, so old points do not remain between the
      // pasted ones.
      erase_points(target, P, num::sat_add(P, board.length));
      for (const automation::AutomationPoint& p : *lane.points) target.set_point(num::sat_add(P, p.at), p.value);
    }
  }
  const std::int64_t Q = num::sat_add(P, board.length);
  s.edit.selection = {std::min(P, Q), std::max(P, Q)};
  Value out = Value::object();
  out["pasted"] = count;
  return out;
}

// Removes either the chosen clips as wholes or the material in the range, and leaves the clipboard
// alone. A non-empty range takes precedence over chosen clips.
Result clear(Engine& engine, const Value& params) {
  constexpr std::string_view id = "edit.clear";
  auto target = tracks_and_range(engine, id, params);
  if (!target) return std::unexpected(target.error());
  const auto& [tracks, range] = *target;
  const std::vector<ids::ClipId> clips = clip_ids_param(engine, params);
  const bool ripple = shuffling(engine.session());
  session::Session& s = engine.session_mut();
  std::uint64_t count = 0;
  if (range.start >= range.end && !clips.empty()) {
    // Clips are looked up by id on all tracks, not just the selected ones.
    for (auto& t : s.tracks) {
      const zadoziv::track::Playlist* list = t->active();
      if (!list) continue;
      const auto listed = [&](const zadoziv::clip::Clip& c) { return std::ranges::find(clips, c.id) != clips.end(); };
      // Tested on the read-only list first, so mut() is not called for a track that loses nothing.
      if (!std::ranges::any_of(list->clips, listed)) continue;
      count += std::erase_if(t.mut().active_mut()->clips, listed);
    }
    // The selection would otherwise still name the ids of clips just removed.
    s.edit.selected_clips.clear();
  } else {
    for (ids::TrackId t : tracks) {
      auto removed = ops::clear_range(s, t, range.start, range.end, ripple);
      if (!removed) return fail(id, removed.error().to_string());
      count += removed->size();
    }
  }
  Value out = Value::object();
  out["removed"] = count;
  return out;
}

// Copies the range to the place directly behind it, without using the clipboard.
Result duplicate(Engine& engine, const Value& params) {
  constexpr std::string_view id = "edit.duplicate";
  auto target = tracks_and_range(engine, id, params);
  if (!target) return std::unexpected(target.error());
  const auto& [tracks, range] = *target;
  const auto [start, end] = range;
  if (start >= end) return fail(id, "selection is empty");
  const std::int64_t L = num::sat_sub(end, start);
  session::Session& s = engine.session_mut();
  const bool shuffle = shuffling(s);
  std::uint64_t count = 0;
  for (ids::TrackId t : tracks) {
    // Taken before the paste, which changes the playlist being copied from.
    const std::vector<zadoziv::clip::Clip> copies = ops::copy_range(s, t, start, end);
    auto placed = paste_keeping(s, t, end, copies, L, shuffle);
    if (!placed) return fail(id, placed.error().to_string());
    count += placed->size();
    if (!s.edit.automation_follows_edit) continue;
    if (zadoziv::track::Track* track = track_mut(s, t))
      for (automation::AutomationLane& lane : track->automation) {
        // The points are gathered first because set_point changes the very list being walked. With
        // a range of 100 to 200, a point at 130 is set again at 230.
        std::vector<automation::AutomationPoint> copied;
        for (const automation::AutomationPoint& p : *lane.points)
          if (p.at >= start && p.at < end) copied.push_back(p);
        for (const automation::AutomationPoint& p : copied) lane.set_point(num::sat_add(p.at, L), p.value);
      }
  }
  // The selection moves onto the copy, so calling the command again continues the chain from
  // there.
  s.edit.selection = {num::sat_add(start, L), num::sat_add(end, L)};
  Value out = Value::object();
  out["clips"] = count;
  return out;
}

// Places the range count times behind itself. Unlike duplicate, it handles clips only and leaves
// the selection where it was.
Result repeat(Engine& engine, const Value& params) {
  constexpr std::string_view id = "edit.repeat";
  // A missing count means one repeat, and other values are brought into 1 to 999.
  const std::int64_t n = std::clamp<std::int64_t>(numbers::int_param(params, "count").value_or(1), 1, 999);
  auto target = tracks_and_range(engine, id, params);
  if (!target) return std::unexpected(target.error());
  const auto& [tracks, range] = *target;
  const auto [start, end] = range;
  if (start >= end) return fail(id, "selection is empty");
  const std::int64_t L = num::sat_sub(end, start);
  session::Session& s = engine.session_mut();
  const bool shuffle = shuffling(s);
  for (ids::TrackId t : tracks) {
    // Copied once before the first paste, so every repeat gets the same material and not what
    // earlier repeats have put down.
    const std::vector<zadoziv::clip::Clip> copies = ops::copy_range(s, t, start, end);
    for (std::int64_t k = 1; k <= n; ++k) {
      // For a range of 100 to 200, repeats one and two go to 200 and 300. Products and sums
      // saturate instead of wrapping.
      auto placed = paste_keeping(s, t, num::sat_add(start, num::sat_mul(L, k)), copies, L, shuffle);
      if (!placed) return fail(id, placed.error().to_string());
    }
  }
  Value out = Value::object();
  out["repeats"] = n;
  return out;
}

// Lays the clipboard's clips end to end until the range is full and trims whatever would pass its
// end. It pastes no automation. An empty range gives zero repeats.
Result repeat_to_fill(Engine& engine, const Value& params) {
  constexpr std::string_view id = "edit.paste_repeat_to_fill";
  auto range = range_param(engine, id, params);
  if (!range) return std::unexpected(range.error());
  auto tracks = tracks_required(engine, id, params);
  if (!tracks) return std::unexpected(tracks.error());
  const Clipboard board = engine.clipboard();
  // At least 1, since a step of zero would paste at the same position until the pass limit.
  const std::int64_t step = std::max<std::int64_t>(board.length, 1);
  const auto [start, end] = *range;
  session::Session& s = engine.session_mut();
  std::int64_t passes = 0;
  constexpr std::int64_t kMaxPasses = 10'000;
  // With a range of 0 to 250 and a board length of 100, passes start at 0, 100 and 200. The limit
  // bounds the work for a short board in a long range, which may then be filled only in part.
  for (std::int64_t p = start; p < end && passes < kMaxPasses; p = num::sat_add(p, step)) {
    for (std::size_t k = 0; k < tracks->size() && !board.clips.empty(); ++k) {
      std::vector<zadoziv::clip::Clip> pass;
      for (const zadoziv::clip::Clip& c : board.clips[k % board.clips.size()]) {
        const std::int64_t at = num::sat_add(p, c.start);
        // A clip that would start at or after the end is dropped from this pass.
        if (at >= end) continue;
        zadoziv::clip::Clip piece = c;
        if (num::sat_add(at, c.length) > end) {
          // In the example above, a clip of length 100 in the last pass keeps 50.
          piece.length = std::max<std::int64_t>(end - at, 1);
          // Fades may not be longer than the shortened clip, and a sync point that now lies
          // outside it goes back to 0.
          piece.fade_in.len = std::min(piece.fade_in.len, piece.length);
          piece.fade_out.len = std::min(piece.fade_out.len, piece.length);
          if (piece.sync_point < 0 || piece.sync_point >= piece.length) piece.sync_point = 0;
        }
        pass.push_back(std::move(piece));
      }
      // Shuffle is off whatever the edit mode, because opening room would push material along
      // instead of filling the fixed range. The pieces keep their original ids, so paste_keeping
      // still finds the right settings after clips were dropped.
      auto placed = paste_keeping(s, (*tracks)[k], p, pass, step, false);
      if (!placed) return fail(id, placed.error().to_string());
    }
    ++passes;
  }
  Value out = Value::object();
  out["repeats"] = passes;
  return out;
}

}  // namespace zadoziv::cmd::edit
