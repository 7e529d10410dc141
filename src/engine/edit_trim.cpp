// Trimming clips to positions and ranges, the Trim tool's trim of one clip, and healing
// separated pieces back into one clip.
#include "engine/edit_detail.hpp"

#include <cmath>

namespace zadoziv::edit {

using detail::end_of;

namespace {

// Applies `trim` to every clip of the track that `pick` selects; the track is unshared
// only when one is. Answers the number trimmed.
template <class Pick, class Trim>
std::uint64_t trim_each(session::Session& s, ids::TrackId track, Pick pick, Trim trim) {
  const track::Playlist* p = detail::playlist(s, track);
  if (!p || std::none_of(p->clips.begin(), p->clips.end(), pick)) return 0;
  std::uint64_t n = 0;
  for (auto& c : detail::playlist_mut(s, track)->clips) {
    if (!pick(c)) continue;
    trim(c);
    ++n;
  }
  return n;
}

// Trims a clip's start and keeps its MIDI events at their places on the timeline.
void trim_start(const session::Session& s, clip::Clip& c, std::int64_t position) {
  const std::int64_t old = c.start;
  c.trim_start_to(position);
  rebase_midi_start(c, old, s.tempo, s.sample_rate.hz);
}

// The last source position the clip reads, as the health report computes it.
double last_read(const clip::Clip& c, std::int64_t offset, std::int64_t length) {
  return static_cast<double>(offset) + static_cast<double>(std::max<std::int64_t>(length - 1, 0)) / c.stretch_factor();
}

}  // namespace

std::uint64_t trim_start_to(session::Session& s, ids::TrackId track, std::int64_t position) {
  const std::uint64_t n = trim_each(
      s, track, [&](const clip::Clip& c) { return c.start < position && position < end_of(c); },
      [&](clip::Clip& c) { trim_start(s, c, position); });
  // A trimmed clip can pass a clip it overlapped: keep the playlist in order.
  if (n > 0) detail::sort(*detail::playlist_mut(s, track));
  return n;
}

std::uint64_t trim_end_to(session::Session& s, ids::TrackId track, std::int64_t position) {
  return trim_each(
      s, track, [&](const clip::Clip& c) { return c.start < position && position < end_of(c); },
      [&](clip::Clip& c) { c.trim_end_to(position); });
}

std::uint64_t trim_to(session::Session& s, ids::TrackId track, std::int64_t start, std::int64_t end) {
  const std::uint64_t n = trim_each(
      s, track,
      [&](const clip::Clip& c) {
        return std::max(c.start, start) < std::min(end_of(c), end) && (c.start < start || end < end_of(c));
      },
      [&](clip::Clip& c) {
        const std::int64_t new_end = std::min(end, end_of(c));
        trim_start(s, c, std::max(c.start, start));
        c.trim_end_to(new_end);
      });
  if (n > 0) detail::sort(*detail::playlist_mut(s, track));
  return n;
}

std::optional<clip::Clip> trim_clip(session::Session& s, ids::ClipId id, std::optional<std::int64_t> start,
                                    std::optional<std::int64_t> end, bool shuffle) {
  const auto ref = s.find_clip(id);
  if (!ref || ref->clip->edit_locked) return std::nullopt;
  const ids::TrackId track = ref->track;
  const clip::Clip c = *ref->clip;
  const track::Playlist& p = *detail::playlist(s, track);
  const std::size_t index = static_cast<std::size_t>(ref->clip - p.clips.data());

  std::int64_t lo = 0;
  std::int64_t hi = INT64_MAX;
  if (shuffle) {
    const std::int64_t room = std::max<std::int64_t>(0, shuffle_room(s, track, end_of(c)));
    lo = num::sat_sub(c.start, room);
    hi = num::sat_add(end_of(c), room);
  } else {
    std::optional<std::int64_t> prev_end;
    std::optional<std::int64_t> next_start;
    for (std::size_t i = 0; i < p.clips.size(); ++i) {
      const clip::Clip& o = p.clips[i];
      if (i == index) continue;
      if (o.start < c.start) prev_end = std::max(prev_end.value_or(INT64_MIN), end_of(o));
      if (o.start > c.start) next_start = std::min(next_start.value_or(INT64_MAX), o.start);
    }
    lo = prev_end ? std::max<std::int64_t>(0, std::min(c.start, *prev_end)) : 0;
    hi = next_start ? std::max(end_of(c), *next_start) : INT64_MAX;
  }

  clip::Clip x = c;
  if (start) {
    std::int64_t floor = lo;
    if (const auto src = detail::source_start(s, c)) floor = std::max(lo, std::min(c.start, *src));
    trim_start(s, x, std::max(*start, floor));
    if (shuffle) x.start = c.start;
  }
  if (end) {
    std::int64_t ceiling = hi;
    if (const auto src = detail::source_end(s, x)) ceiling = std::min(hi, std::max(*src, end_of(x)));
    x.trim_end_to(std::min(*end, ceiling));
  }

  track::Playlist& w = *detail::playlist_mut(s, track);
  w.clips[index] = x;
  detail::sort(w);
  if (shuffle) {
    const Ripple r = ripple(s, track, num::sat_add(c.start, 1), num::sat_sub(end_of(x), end_of(c)));
    follow_automation(s, track, end_of(c), r.applied, r.limit);
  }
  return x;
}

std::uint64_t heal(session::Session& s, ids::TrackId track, std::int64_t start, std::int64_t end) {
  const track::Playlist* p = detail::playlist(s, track);
  if (!p) return 0;
  // Whether y joins into x, x being `x_length` long by then.
  const auto joins = [&](const clip::Clip& x, std::int64_t x_length, const clip::Clip& y) {
    const auto* a = std::get_if<clip::AudioContent>(&x.content);
    const auto* b = std::get_if<clip::AudioContent>(&y.content);
    if (!a || !b || a->source != b->source || num::sat_add(x.start, x_length) != y.start || y.start < start ||
        y.start > end)
      return false;
    if (x.stretch_factor() != y.stretch_factor() || std::fabs(x.gain_db - y.gain_db) >= 0.000001f) return false;
    // The pieces continue each other when y starts where x's material ends.
    if (num::sat_add(a->offset, x.source_distance(x_length)) != b->offset) return false;
    // With a stretch the joined clip reads up to a fraction of a source sample later than
    // y did; it must not read past the source's end where y did not.
    if (const auto frames = detail::source_frames(s, x)) {
      const auto f = static_cast<double>(*frames);
      if (last_read(x, a->offset, num::sat_add(x_length, y.length)) >= f && last_read(y, b->offset, y.length) < f)
        return false;
    }
    return true;
  };

  std::vector<const clip::Clip*> order;
  order.reserve(p->clips.size());
  for (const auto& c : p->clips) order.push_back(&c);
  std::stable_sort(order.begin(), order.end(), [](const clip::Clip* a, const clip::Clip* b) {
    return a->start != b->start ? a->start < b->start : a->id < b->id;
  });
  // Count on the sorted order first, so that a track with nothing to join is not written.
  std::uint64_t n = 0;
  const clip::Clip* last = nullptr;
  std::int64_t last_length = 0;
  for (const clip::Clip* y : order) {
    if (last && joins(*last, last_length, *y)) {
      last_length = num::sat_add(last_length, y->length);
      ++n;
    } else {
      last = y;
      last_length = y->length;
    }
  }
  if (n == 0) {
    if (!detail::is_sorted(*p)) detail::sort(*detail::playlist_mut(s, track));
    return 0;
  }

  track::Playlist& w = *detail::playlist_mut(s, track);
  w.sort();
  std::vector<clip::Clip> out;
  out.reserve(w.clips.size());
  for (auto& y : w.clips) {
    if (!out.empty() && joins(out.back(), out.back().length, y)) {
      clip::Clip& x = out.back();
      x.length = num::sat_add(x.length, y.length);
      x.fade_out = y.fade_out;
    } else {
      out.push_back(std::move(y));
    }
  }
  w.clips = std::move(out);
  return n;
}

}  // namespace zadoziv::edit
