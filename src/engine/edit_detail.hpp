#pragma once
// Internal helpers of the editing operations (edit*.cpp only): track and playlist access
// that unshares a track only when it is written, a small set of clip ids, drawing new
// ids, and the source extents of a clip in timeline samples.

#include "base/numeric.hpp"
#include "engine/edit.hpp"
#include "model/session.hpp"

#include <algorithm>
#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace zadoziv::edit::detail {

inline std::int64_t end_of(const clip::Clip& c) { return num::sat_add(c.start, c.length); }
inline bool is_locked(const clip::Clip& c) { return c.edit_locked || c.time_locked; }

// The clips of a track's active playlist, read-only; null when the track is missing or
// its active playlist index is out of range.
const track::Playlist* playlist(const session::Session& s, ids::TrackId track);
// The same playlist for writing: the track is unshared first. Null as above (and then
// nothing is unshared).
track::Playlist* playlist_mut(session::Session& s, ids::TrackId track);
// The track for writing, unshared; null when missing.
track::Track* track_mut(session::Session& s, ids::TrackId track);
// Whether the clips are in (start, id) order.
bool is_sorted(const track::Playlist& p);
// Playlist::sort, skipped when the clips are already in (start, id) order.
void sort(track::Playlist& p);
// Adds a clip and leaves the playlist sorted as Playlist::sort would: into its place when
// the playlist is in order, else appended and sorted.
void add(track::Playlist& p, clip::Clip c);
// Takes the clips that `pick` selects out of the list, in order; the others close up.
template <class Pick>
std::vector<clip::Clip> take_out(std::vector<clip::Clip>& clips, Pick pick) {
  std::vector<clip::Clip> taken;
  auto keep = clips.begin();
  for (auto it = clips.begin(); it != clips.end(); ++it) {
    if (pick(*it)) {
      taken.push_back(std::move(*it));
    } else {
      if (keep != it) *keep = std::move(*it);
      ++keep;
    }
  }
  clips.erase(keep, clips.end());
  return taken;
}
// The destination of a track's clips: the first pair of the map whose source it is, else
// the track itself.
ids::TrackId destination(const TrackMap& map, ids::TrackId from);

// Runs `change` on every automation lane of the track whose points `touches`; the track
// is unshared at the first such lane, not before.
template <class Touches, class Change>
void change_lanes(session::Session& s, ids::TrackId track, Touches touches, Change change) {
  const track::Track* t = s.track(track);
  if (!t) return;
  track::Track* w = nullptr;
  for (std::size_t i = 0; i < t->automation.size(); ++i) {
    if (!touches(*(w ? w : t)->automation[i].points)) continue;
    if (!w) w = track_mut(s, track);
    change(w->automation[i]);
  }
}

// The index range of the points at positions in [from, to) of a lane (lanes are sorted).
std::pair<std::size_t, std::size_t> point_range(const automation::Points& points, std::int64_t from, std::int64_t to);
inline bool any_in(const automation::Points& points, std::int64_t from, std::int64_t to) {
  const auto [a, b] = point_range(points, from, to);
  return a < b;
}
// What a ripple does to one lane: the points at [erase_from, position) are removed (a
// leftward ripple removes what it closed over), those at [position, limit) move by
// `applied`, and (when they moved) of points that then share a position the first in
// order before the move is kept. `erase_from` is at most position + applied when that is below position.
void shift_points(automation::Points& points, std::int64_t erase_from, std::int64_t position, std::int64_t applied,
                  std::int64_t limit);

// A set of clip ids for membership tests over every clip of a session: a sorted list
// behind a 1024-bit filter, so most clips are ruled out by one bit test.
class ClipSet {
 public:
  explicit ClipSet(std::span<const ids::ClipId> ids);
  bool contains(ids::ClipId id) const {
    const std::uint64_t h = bucket(id);
    if (!(filter_[h >> 6] >> (h & 63) & 1)) return false;
    return std::binary_search(ids_.begin(), ids_.end(), id);
  }
  bool empty() const { return ids_.empty(); }

 private:
  static std::uint64_t bucket(ids::ClipId id) { return (id.value * 0x9E3779B97F4A7C15ull) >> 54; }
  std::vector<ids::ClipId> ids_;
  std::array<std::uint64_t, 16> filter_{};
};

// Calls f(index) for every clip of the list whose id is in the set, in order. The ids are
// read in a tight first pass, which keeps many clips' memory reads in flight at once:
// walking every clip of a large session is bound by those reads.
template <class F>
void each_listed(const std::vector<clip::Clip>& clips, const ClipSet& set, F f) {
  constexpr std::size_t kChunk = 64;
  std::array<ids::ClipId, kChunk> chunk;
  for (std::size_t base = 0; base < clips.size(); base += kChunk) {
    const std::size_t n = std::min(kChunk, clips.size() - base);
    for (std::size_t i = 0; i < n; ++i) chunk[i] = clips[base + i].id;
    for (std::size_t i = 0; i < n; ++i)
      if (set.contains(chunk[i])) f(base + i);
  }
}

// Draws one clip id from the session's counter.
EditResult<ids::ClipId> new_id(session::Session& s);
// Draws `n` clip ids from the session's counter in one batch, ascending. When the counter
// cannot give all of them it is left as it was and the error is answered.
EditResult<std::vector<ids::ClipId>> draw_ids(session::Session& s, std::uint64_t n);

// The length of a clip's source in source samples: an audio source's frames, a video
// source's duration at the session rate; none for MIDI and for a source not found.
std::optional<std::int64_t> source_frames(const session::Session& s, const clip::Clip& c);
// floor(n * stretch) in timeline samples; exact when the stretch is 1.
std::int64_t to_timeline(std::int64_t source_samples, double stretch);
// The material the source holds before the clip's start, in timeline samples: the
// offset converted (floor(offset * stretch)); 0 for MIDI.
std::int64_t handle_before(const clip::Clip& c);
// Where the source's first sample would play: start - handle_before; none for MIDI and
// for a source not found.
std::optional<std::int64_t> source_start(const session::Session& s, const clip::Clip& c);
// Where the source ends on the timeline: start + floor((frames - offset) * stretch), the
// first position the clip can no longer read; none for MIDI and for a source not found.
std::optional<std::int64_t> source_end(const session::Session& s, const clip::Clip& c);

// A timeline position in ticks at the session's tempo map and rate.
std::int64_t ticks(const session::Session& s, std::int64_t position);

}  // namespace zadoziv::edit::detail
