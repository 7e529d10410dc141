// Moving clips in time and across tracks, the destination tracks of a move, and snapping
// a move to the edit grid.
#include "engine/edit_detail.hpp"

#include "base/try.hpp"

namespace zadoziv::edit {

using detail::end_of;

namespace {

bool holds_clips(track::TrackKind k) {
  using track::TrackKind;
  return k == TrackKind::Audio || k == TrackKind::Midi || k == TrackKind::Instrument || k == TrackKind::Video;
}

bool midi_like(track::TrackKind k) { return k == track::TrackKind::Midi || k == track::TrackKind::Instrument; }

// MIDI and instrument tracks take each other's clips; otherwise the kinds must match. The test on
// `to` also rejects two equal kinds that hold no clips.
bool accepts(track::TrackKind from, track::TrackKind to) {
  return holds_clips(to) && (from == to || (midi_like(from) && midi_like(to)));
}

// Locked clips count here, so a track whose listed clips are all locked still needs a destination.
bool holds_listed(const track::Track& t, const detail::ClipSet& set) {
  const track::Playlist* p = t.active();
  bool any = false;
  if (p) detail::each_listed(p->clips, set, [&](std::size_t) { any = true; });
  return any;
}

// Tracks by id, for the walk up the folders.
class Visibility {
 public:
  explicit Visibility(const session::Session& s) : s_(s) {
    index_.reserve(s.tracks.size());
    for (std::size_t i = 0; i < s.tracks.size(); ++i) index_.emplace_back(s.tracks[i]->id, i);
    std::sort(index_.begin(), index_.end());
  }
  // Not hidden, and every enclosing folder open (64 levels at most; a parent that names
  // no track ends the walk).
  bool visible(const track::Track& t) const {
    if (t.hidden) return false;
    const track::Track* cur = &t;
    // The limit ends the walk even if folders enclose each other in a circle; a track whose first
    // 64 folders are open counts as visible.
    for (int level = 0; level < 64 && cur->folder; ++level) {
      cur = find(*cur->folder);
      if (!cur) return true;
      if (!cur->folder_open) return false;
    }
    return true;
  }
  const track::Track* find(ids::TrackId id) const {
    // Index 0 is the smallest second value, so the search lands on the first entry of that id if
    // there is one.
    auto it = std::lower_bound(index_.begin(), index_.end(), std::pair{id, std::size_t{0}});
    return it == index_.end() || it->first != id ? nullptr : &s_.tracks[it->second].get();
  }

 private:
  const session::Session& s_;
  std::vector<std::pair<ids::TrackId, std::size_t>> index_;  // sorted by id
};

}  // namespace

// Works in three passes: lift the unlocked listed clips out of their tracks, clear the landing
// zones, then insert. Lifting comes first so that clearing a zone cannot cut a clip that is itself
// moving. The answer counts the clips lifted.
EditResult<std::uint64_t> move_clips(session::Session& s, std::span<const ids::ClipId> clips, std::int64_t distance,
                                     const TrackMap& map) {
  const detail::ClipSet set(clips);
  struct Taken {
    clip::Clip clip;
    ids::TrackId to;
  };
  std::vector<Taken> taken;
  const auto moving = [&](const clip::Clip& c) { return set.contains(c.id) && !detail::is_locked(c); };
  for (std::size_t i = 0; i < s.tracks.size(); ++i) {
    bool any = false;
    // This pass just reads, so a track without a movable clip is not unshared.
    if (const track::Playlist* p = s.tracks[i]->active())
      detail::each_listed(p->clips, set, [&](std::size_t k) { any = any || !detail::is_locked(p->clips[k]); });
    if (!any) continue;
    track::Track& t = s.tracks[i].mut();
    const ids::TrackId to = detail::destination(map, t.id);
    for (auto& c : detail::take_out(t.active_mut()->clips, moving)) {
      // Each clip stops at 0 on its own: starts 10 and 50 moved by -30 become 0 and 20, which
      // narrows their spacing.
      c.start = std::max<std::int64_t>(0, num::sat_add(c.start, distance));
      taken.push_back({std::move(c), to});
    }
  }
  // Every landing zone is cleared before any clip lands, so moved clips never cut each other.
  for (const auto& t : taken) ZADOZIV_CHECK(clear_range(s, t.to, t.clip.start, end_of(t.clip), false));
  for (auto& t : taken)
    if (track::Playlist* p = detail::playlist_mut(s, t.to)) detail::add(*p, std::move(t.clip));
  return taken.size();
}

// Shifts each track holding a listed clip by the lane distance between `from` and `to`. With lanes
// A, B, C, D and a drag from A to C, the distance is 2: B maps to D, while C would fall off the
// end. One holder without a fitting lane makes the whole answer empty.
std::optional<TrackMap> destinations(const session::Session& s, std::span<const ids::ClipId> clips, ids::TrackId from,
                                     ids::TrackId to) {
  const detail::ClipSet set(clips);
  const Visibility vis(s);
  std::vector<const track::Track*> holders;
  for (const auto& t : s.tracks)
    if (holds_listed(*t, set)) holders.push_back(&t.get());

  const track::Track* src = vis.find(from);
  const track::Track* dst = vis.find(to);
  // Hidden tracks are left out of the lane count if both ends and all holders are visible.
  // Otherwise every track is a lane, since a hidden one would have no index.
  bool all_visible = src && dst && vis.visible(*src) && vis.visible(*dst);
  for (const auto* h : holders) all_visible = all_visible && vis.visible(*h);
  std::vector<const track::Track*> lanes;
  lanes.reserve(s.tracks.size());
  for (const auto& t : s.tracks)
    if (!all_visible || vis.visible(*t)) lanes.push_back(&t.get());

  const auto lane_of = [&](ids::TrackId id) -> std::optional<std::int64_t> {
    for (std::size_t i = 0; i < lanes.size(); ++i)
      if (lanes[i]->id == id) return static_cast<std::int64_t>(i);
    return std::nullopt;
  };
  const auto i = lane_of(to);
  const auto j = lane_of(from);
  if (!i || !j) return std::nullopt;
  const std::int64_t offset = *i - *j;
  TrackMap out;
  for (const auto* h : holders) {
    const auto k = lane_of(h->id);
    if (!k) return std::nullopt;
    const std::int64_t d = *k + offset;
    if (d < 0 || d >= static_cast<std::int64_t>(lanes.size())) return std::nullopt;
    const track::Track* target = lanes[static_cast<std::size_t>(d)];
    if (!accepts(h->kind, target->kind)) return std::nullopt;
    out.emplace_back(h->id, target->id);
  }
  return out;
}

// Returns the distance that puts the anchor on the grid line nearest to where `raw` would take it.
// With lines every 100, a clip at 130 and raw 60, the target 190 snaps to 200 and the answer is
// 70. In relative mode the anchor drops to 100, the target 160 snaps to 200 and the answer is 100,
// so the clip keeps its 30 past the line.
std::int64_t grid_delta(const session::Session& s, const clip::Clip& c, std::int64_t raw, bool relative) {
  const grid::GridValue& g = s.edit.grid;
  const std::uint32_t rate = s.sample_rate.hz;
  const auto line_at_or_before = [&](std::int64_t x) { return g.line_at_or_before(x, rate, s.tempo, s.frame_rate); };
  // A sync point outside the clip, negative ones included, leaves the start as anchor.
  std::int64_t anchor = c.sync_point >= 0 && c.sync_point < c.length ? num::sat_add(c.start, c.sync_point) : c.start;
  if (relative) anchor = line_at_or_before(anchor);
  const std::int64_t x = num::sat_add(anchor, raw);
  const std::int64_t h = line_at_or_before(x);
  const std::int64_t n = num::sat_add(h, g.step_samples(h, rate, s.tempo, s.frame_rate));
  // One step past h may overshoot a line, so the sum is snapped back: h 100 and n 205 with a line
  // at 200 give 200. If that falls back to h or before it, n itself serves, which keeps the
  // candidate ahead of h.
  std::int64_t k = line_at_or_before(n);
  if (k <= h) k = n;
  // A tie goes to the earlier line: 150 between 100 and 200 gives 100.
  const std::int64_t chosen = num::sat_sub(x, h) <= num::sat_sub(k, x) ? h : k;
  return num::sat_sub(chosen, anchor);
}

// Answers the unlocked listed clip with the smallest start, or null if there is none; on equal
// starts the one listed first wins. The pointer leads into the session's playlist, so it must not
// be kept across an edit.
const clip::Clip* first_movable(const session::Session& s, std::span<const ids::ClipId> clips) {
  // Each listed id's first occurrence over the tracks in order, found in one walk.
  const detail::ClipSet set(clips);
  std::vector<std::pair<ids::ClipId, const clip::Clip*>> found;
  for (const auto& t : s.tracks) {
    const track::Playlist* p = t->active();
    if (!p) continue;
    detail::each_listed(p->clips, set, [&](std::size_t k) {
      const clip::Clip& c = p->clips[k];
      if (std::none_of(found.begin(), found.end(), [&](const auto& f) { return f.first == c.id; }))
        found.emplace_back(c.id, &c);
    });
  }
  const clip::Clip* best = nullptr;
  for (ids::ClipId id : clips) {
    auto it = std::find_if(found.begin(), found.end(), [&](const auto& f) { return f.first == id; });
    // The lock is tested on the occurrence found first, so a locked one is not replaced by a later
    // clip with the same id.
    if (it == found.end() || detail::is_locked(*it->second)) continue;
    if (!best || it->second->start < best->start) best = it->second;
  }
  return best;
}

}  // namespace zadoziv::edit
