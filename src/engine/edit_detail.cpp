/*
 * Looks up tracks and playlists, keeps clips and automation points ordered, draws clip ids and
 * converts source extents to timeline samples. The lookups answer null for a missing track, and
 * the writing ones go through mut(), so the reading ones serve for tests before a change. The
 * binary searches over clips and points rely on sorted lists, which is why add checks the order
 * first and shift_points restores it. The source extents build on each other: source_frames finds
 * the material, offset_of where the clip enters it, and to_timeline applies the stretch.
 */
#include "engine/edit_detail.hpp"

#include "base/enum_table.hpp"

#include <algorithm>

namespace zadoziv::edit {

namespace {

struct ErrorText {
  EditError::Kind value;
  std::string_view text;
};
constexpr ErrorText kErrorTexts[] = {
    {EditError::Kind::InsideCrossfade, "can't make room inside a crossfade"},
    {EditError::Kind::NoRoom, "not enough room before a locked clip"},
};

}  // namespace

std::string EditError::to_string() const {
  // A kind without a row in the table falls through to the text for exhausted ids.
  if (const ErrorText* row = enum_table::by_value(kErrorTexts, kind_)) return std::string(row->text);
  return ids::IdError::exhausted().to_string();
}

namespace detail {

const track::Playlist* playlist(const session::Session& s, ids::TrackId track) {
  const track::Track* t = s.track(track);
  return t ? t->active() : nullptr;
}

track::Track* track_mut(session::Session& s, ids::TrackId track) {
  const auto i = s.track_index(track);
  return i ? &s.tracks[*i].mut() : nullptr;
}

track::Playlist* playlist_mut(session::Session& s, ids::TrackId track) {
  const auto i = s.track_index(track);
  // The playlist is tested through the read-only view, because calling mut() first would unshare a
  // track that then turns out to have nothing to write.
  if (!i || !s.tracks[*i]->active()) return nullptr;
  return s.tracks[*i].mut().active_mut();
}

bool is_sorted(const track::Playlist& p) {
  return std::is_sorted(p.clips.begin(), p.clips.end(), [](const clip::Clip& a, const clip::Clip& b) {
    return a.start != b.start ? a.start < b.start : a.id < b.id;
  });
}

void sort(track::Playlist& p) {
  if (!is_sorted(p)) p.sort();
}

void add(track::Playlist& p, clip::Clip c) {
  if (!is_sorted(p)) {
    p.clips.push_back(std::move(c));
    p.sort();
    return;
  }
  // The order must match is_sorted, id as tie-break included, or the next add would find the list
  // out of order and sort it again.
  const auto at = std::upper_bound(p.clips.begin(), p.clips.end(), c, [](const clip::Clip& a, const clip::Clip& b) {
    return a.start != b.start ? a.start < b.start : a.id < b.id;
  });
  p.clips.insert(at, std::move(c));
}

std::pair<std::size_t, std::size_t> point_range(const automation::Points& points, std::int64_t from, std::int64_t to) {
  const auto before = [](const automation::AutomationPoint& q, std::int64_t at) { return q.at < at; };
  const auto a = std::lower_bound(points.begin(), points.end(), from, before);
  // The second search can begin at a because `to` lies after `from`; otherwise the range is empty
  // at a. For points at 10, 20, 20, 30 the range [20, 30) gives {1, 3}.
  const auto b = to > from ? std::lower_bound(a, points.end(), to, before) : a;
  return {static_cast<std::size_t>(a - points.begin()), static_cast<std::size_t>(b - points.begin())};
}

// Leftward example: erase_from 80, position 100, applied -20 and a limit past the end turn points
// at 70, 90, 100, 130 into 70, 80, 110. The point at 90 is dropped and the last two move.
void shift_points(automation::Points& points, std::int64_t erase_from, std::int64_t position, std::int64_t applied,
                  std::int64_t limit) {
  const auto [a, b] = point_range(points, erase_from, position);
  const auto [i, j] = point_range(points, position, limit);
  const auto by_position = [](const automation::AutomationPoint& x, const automation::AutomationPoint& y) {
    return x.at < y.at;
  };
  if (applied <= 0) {
    // One pass: the moved points close over the removed ones, the rest follows.
    std::size_t w = a;
    // With erase_from at or below position, a is at most i, so the write index never passes the
    // read index and no point is overwritten before it is read.
    for (std::size_t k = i; k < j; ++k) points[w++] = {num::sat_add(points[k].at, applied), points[k].value};
    if (w != j)
      points.erase(std::move(points.begin() + static_cast<std::ptrdiff_t>(j), points.end(),
                             points.begin() + static_cast<std::ptrdiff_t>(w)),
                   points.end());
  } else if (i < j) {
    points.erase(points.begin() + static_cast<std::ptrdiff_t>(a), points.begin() + static_cast<std::ptrdiff_t>(b));
    // The removed points lay before i, so the indices of the moving points drop by the number
    // removed.
    const std::size_t first = i - (b - a);
    const std::size_t last = j - (b - a);
    for (std::size_t k = first; k < last; ++k) points[k].at = num::sat_add(points[k].at, applied);
    // Moved right, the points may pass those after them: merge, the moved ones first.
    const auto begin = points.begin() + static_cast<std::ptrdiff_t>(first);
    const auto middle = points.begin() + static_cast<std::ptrdiff_t>(last);
    // Points beyond the last moved one are already in place, so the merge stops there. Moving 100
    // and 110 by 40 ahead of a point at 150 gives 140, 150, 150; the merge is stable, so the moved
    // 150 comes first and is the one kept below.
    std::inplace_merge(begin, middle, std::upper_bound(middle, points.end(), points[last - 1], by_position),
                       by_position);
  }
  // unique compares neighbours, which is enough because the points are in position order again
  // here.
  if (applied != 0)
    points.erase(std::unique(points.begin(), points.end(), [](const auto& x, const auto& y) { return x.at == y.at; }),
                 points.end());
}

ids::TrackId destination(const TrackMap& map, ids::TrackId from) {
  for (const auto& [src, dst] : map)
    if (src == from) return dst;
  return from;
}

ClipSet::ClipSet(std::span<const ids::ClipId> ids) : ids_(ids.begin(), ids.end()) {
  std::sort(ids_.begin(), ids_.end());
  ids_.erase(std::unique(ids_.begin(), ids_.end()), ids_.end());
  for (ids::ClipId id : ids_) {
    // The bucket is a number from 0 to 1023: its upper part picks one of 16 words, its low six
    // bits the bit. Bucket 130 is bit 2 of word 2. Different ids can share a bit, so contains
    // confirms a hit by binary search in the sorted list.
    const std::uint64_t h = bucket(id);
    filter_[h >> 6] |= std::uint64_t{1} << (h & 63);
  }
}

EditResult<ids::ClipId> new_id(session::Session& s) {
  auto id = ids::allocate_as<ids::ClipId>(s.next_id);
  if (!id) return std::unexpected(EditError::ids_exhausted());
  return *id;
}

EditResult<std::vector<ids::ClipId>> draw_ids(session::Session& s, std::uint64_t n) {
  std::vector<ids::ClipId> out;
  out.reserve(n);
  // Noted before the loop, since a draw that fails partway has already advanced the counter for
  // the ids before it.
  const std::uint64_t counter = s.next_id;
  for (std::uint64_t i = 0; i < n; ++i) {
    auto id = new_id(s);
    if (!id) {
      s.next_id = counter;
      return std::unexpected(EditError::ids_exhausted());
    }
    out.push_back(*id);
  }
  return out;
}

std::optional<std::int64_t> source_frames(const session::Session& s, const clip::Clip& c) {
  if (const auto* a = std::get_if<clip::AudioContent>(&c.content)) {
    // The frame count is unsigned; capping it at INT64_MAX keeps the cast from turning negative.
    for (const auto& src : *s.sources)
      if (src.id == a->source) return static_cast<std::int64_t>(std::min<std::uint64_t>(src.frames, INT64_MAX));
    return std::nullopt;
  }
  if (const auto* v = std::get_if<clip::VideoContent>(&c.content)) {
    for (const auto& src : s.videos)
      if (src.id == v->source)
        return num::round_i64(static_cast<double>(s.sample_rate.hz) * std::clamp(src.duration, 0.0, 10'000'000.0));
    return std::nullopt;
  }
  return std::nullopt;
}

std::int64_t to_timeline(std::int64_t source_samples, double stretch) {
  // Skipping the double matters for large values: above 2^53 it cannot hold every integer.
  if (stretch == 1.0) return source_samples;
  return num::floor_i64(static_cast<double>(source_samples) * stretch);
}

namespace {
const std::int64_t* offset_of(const clip::Clip& c) {
  if (const auto* a = std::get_if<clip::AudioContent>(&c.content)) return &a->offset;
  if (const auto* v = std::get_if<clip::VideoContent>(&c.content)) return &v->offset;
  return nullptr;
}
}  // namespace

std::int64_t handle_before(const clip::Clip& c) {
  const std::int64_t* off = offset_of(c);
  return off ? to_timeline(*off, c.stretch_factor()) : 0;
}

std::optional<std::int64_t> source_start(const session::Session& s, const clip::Clip& c) {
  if (!source_frames(s, c)) return std::nullopt;
  return num::sat_sub(c.start, handle_before(c));
}

std::optional<std::int64_t> source_end(const session::Session& s, const clip::Clip& c) {
  const auto frames = source_frames(s, c);
  if (!frames) return std::nullopt;
  // offset_of cannot be null here, because frames exist just for audio and video, the two kinds
  // that have an offset. Start 1000, 500 frames, offset 100 and stretch 2 give 1000 + 800 = 1800.
  return num::sat_add(c.start, to_timeline(num::sat_sub(*frames, *offset_of(c)), c.stretch_factor()));
}

std::int64_t ticks(const session::Session& s, std::int64_t position) {
  return s.tempo.samples_to_ticks(position, s.sample_rate.hz);
}

}  // namespace detail
}  // namespace zadoziv::edit
