// Copying the material of a range and pasting such a copy back.
#include "engine/edit_detail.hpp"

#include "base/try.hpp"

namespace zadoziv::edit {

using detail::end_of;

// Each clip is copied and cut to the overlap of its span with [start, end), then its start is made
// relative to `start`. A clip at 100 to 300 copied over 150 to 250 comes back at 0 with length
// 100. The ids stay those of the source clips.
std::vector<clip::Clip> copy_range(const session::Session& s, ids::TrackId track, std::int64_t start,
                                   std::int64_t end) {
  std::vector<clip::Clip> out;
  const track::Playlist* p = detail::playlist(s, track);
  if (!p) return out;
  for (const auto& c : p->clips) {
    const std::int64_t from = std::max(c.start, start);
    const std::int64_t to = std::min(end_of(c), end);
    if (from >= to) continue;
    clip::Clip x = c;
    if (x.start < from) {
      x.trim_start_to(from);
      // The trim has already moved x.start, so the original start has to come from c.
      rebase_midi_start(x, c.start, s.tempo, s.sample_rate.hz);
    }
    if (to < end_of(x)) x.trim_end_to(to);
    x.start = num::sat_sub(x.start, start);
    out.push_back(std::move(x));
  }
  return out;
}

EditResult<std::vector<ids::ClipId>> paste(session::Session& s, ids::TrackId track, std::int64_t position,
                                           std::span<const clip::Clip> clips, std::int64_t length, bool shuffle) {
  std::int64_t extent = 0;
  for (const auto& c : clips) extent = std::max(extent, end_of(c));
  // Room is made once, before any clip lands, and covers clips that outlast `length`: length 100
  // with a clip ending at 120 asks for 120.
  if (shuffle) ZADOZIV_CHECK(make_room(s, track, position, std::max(length, extent)));
  std::vector<ids::ClipId> out;
  out.reserve(clips.size());
  for (const auto& c : clips) {
    clip::Clip x = c;
    ZADOZIV_TRY(x.id, detail::new_id(s));
    x.start = num::sat_add(x.start, position);
    out.push_back(x.id);
    ZADOZIV_CHECK(place_clip(s, track, std::move(x)));
  }
  return out;
}

}  // namespace zadoziv::edit
