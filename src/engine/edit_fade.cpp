// Fades and crossfades from an edit range. A crossfade is two overlapping clips, the
// earlier fading out over the overlap and the later fading in; making one lengthens both
// clips into each other with the material their sources hold beyond their edges.
#include "engine/edit_detail.hpp"

namespace zadoziv::edit {

using detail::end_of;

std::uint64_t create_fades(session::Session& s, ids::TrackId track, std::int64_t start, std::int64_t end,
                           clip::FadeShape shape) {
  const track::Playlist* p = detail::playlist(s, track);
  if (start >= end || !p) return 0;
  const auto overlaps = [&](const clip::Clip& c) { return c.start < end && start < end_of(c); };
  if (std::none_of(p->clips.begin(), p->clips.end(), overlaps)) return 0;
  // The material after each clip, noted before anything changes.
  std::vector<std::pair<ids::ClipId, std::int64_t>> after;
  after.reserve(p->clips.size());
  for (const auto& c : p->clips) {
    const auto src_end = detail::source_end(s, c);
    after.emplace_back(c.id, src_end ? num::sat_sub(*src_end, end_of(c)) : 0);
  }
  const auto handle_after = [&](ids::ClipId id) {
    for (const auto& [cid, h] : after)
      if (cid == id) return h;
    return std::int64_t{0};
  };

  track::Playlist& w = *detail::playlist_mut(s, track);
  detail::sort(w);
  std::uint64_t n = 0;
  std::vector<ids::ClipId> crossfaded;
  for (std::size_t k = 0; k + 1 < w.clips.size(); ++k) {
    clip::Clip& x = w.clips[k];
    clip::Clip& y = w.clips[k + 1];
    const std::int64_t join = end_of(x);
    if (join != y.start || !(start < join && join < end)) continue;
    const std::int64_t right = num::sat_sub(std::min(end_of(y), end), join);
    const std::int64_t left = num::sat_sub(join, std::max(start, x.start));
    const std::int64_t ly = std::max<std::int64_t>(0, std::min(detail::handle_before(y), left));
    const std::int64_t rx = std::max<std::int64_t>(0, std::min(handle_after(x.id), right));
    x.length = num::sat_add(x.length, rx);
    x.fade_out = clip::Fade{std::min(x.length, num::sat_add(left, rx)), shape, 0.0f};
    y.trim_start_to(num::sat_sub(y.start, ly));
    y.fade_in = clip::Fade{std::min(y.length, num::sat_add(ly, right)), shape, 0.0f};
    crossfaded.push_back(x.id);
    crossfaded.push_back(y.id);
    ++n;
  }
  for (auto& z : w.clips) {
    if (std::find(crossfaded.begin(), crossfaded.end(), z.id) != crossfaded.end()) continue;
    if (start <= z.start && z.start < end && end < end_of(z)) {
      z.fade_in = clip::Fade{num::sat_sub(end, z.start), shape, 0.0f};
      ++n;
    } else if (z.start < start && start < end_of(z) && end_of(z) <= end) {
      z.fade_out = clip::Fade{num::sat_sub(end_of(z), start), shape, 0.0f};
      ++n;
    }
  }
  detail::sort(w);
  return n;
}

std::uint64_t delete_fades(session::Session& s, ids::TrackId track, std::int64_t start, std::int64_t end) {
  const track::Playlist* p = detail::playlist(s, track);
  if (!p) return 0;
  const auto touched = [&](const clip::Clip& c) {
    return start < end ? c.start < end && start < end_of(c) : c.start <= start && start < end_of(c);
  };
  const auto faded = [](const clip::Clip& c) { return c.fade_in.len > 0 || c.fade_out.len > 0; };
  const bool clears = std::any_of(p->clips.begin(), p->clips.end(), [&](const clip::Clip& c) {
    return touched(c) && !(c.fade_in == clip::Fade{} && c.fade_out == clip::Fade{});
  });
  // Whether an overlap is left to cut: a clip that starts inside the reach of the
  // material before it and ends after it.
  const auto partial_overlap = [](const std::vector<clip::Clip>& clips) {
    std::optional<std::int64_t> reach;
    for (const auto& c : clips) {
      if (reach && c.start < *reach && end_of(c) > *reach) return true;
      if (!reach || end_of(c) > *reach) reach = end_of(c);
    }
    return false;
  };
  if (!clears && detail::is_sorted(*p) && !partial_overlap(p->clips)) return 0;

  track::Playlist& w = *detail::playlist_mut(s, track);
  std::uint64_t n = 0;
  for (auto& c : w.clips) {
    if (!touched(c)) continue;
    if (faded(c)) ++n;
    c.fade_in = clip::Fade{};
    c.fade_out = clip::Fade{};
  }
  detail::sort(w);
  // Every partial overlap ends as a butt join at its middle. A clip lying wholly inside
  // the clip before it is left alone, and the next clip pairs with the enclosing one.
  std::size_t x = 0;
  for (std::size_t k = 1; k < w.clips.size(); ++k) {
    clip::Clip& left = w.clips[x];
    clip::Clip& y = w.clips[k];
    const std::int64_t left_end = end_of(left);
    if (y.start < left_end && end_of(y) <= left_end) continue;
    if (y.start < left_end) {
      const std::int64_t mid = num::sat_add(y.start, num::sat_sub(left_end, y.start) / 2);
      left.trim_end_to(mid);
      y.trim_start_to(mid);
    }
    x = k;
  }
  detail::sort(w);
  return n;
}

}  // namespace zadoziv::edit
