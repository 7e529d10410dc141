// The index of a playlist's clips by place, and its keeping across frames.

#include "ui/views/edit/clip_index.hpp"

#include <algorithm>
#include <limits>
#include <unordered_map>

#include "base/numeric.hpp"
#include "gui/context.hpp"
#include "model/track.hpp"

namespace zadoziv::edit_window {

namespace {

std::int64_t end_of(const clip::Clip& c) { return num::sat_add(c.start, c.length); }

}  // namespace

ClipIndex::ClipIndex(std::span<const clip::Clip> clips) {
  reach_.reserve(clips.size());
  std::int64_t reach = std::numeric_limits<std::int64_t>::min();
  for (std::size_t i = 0; i < clips.size(); ++i) {
    if (i > 0 && clips[i].start < clips[i - 1].start) {
      // Out of order (a session not yet repaired): every query walks all clips.
      sorted_ = false;
      reach_.clear();
      reach_.shrink_to_fit();
      return;
    }
    reach = std::max(reach, end_of(clips[i]));
    reach_.push_back(reach);
  }
  blocks_.resize((clips.size() + kBlock - 1) / kBlock);
  for (std::size_t i = 0; i < clips.size(); ++i) {
    Block& b = blocks_[i / kBlock];
    const clip::Clip& c = clips[i];
    const std::int64_t step = i + 1 < clips.size() ? num::sat_sub(clips[i + 1].start, c.start) : 0;
    if (i % kBlock == 0) b = {c.length, step, end_of(c)};
    b.longest = std::max(b.longest, c.length);
    b.widest_step = std::max(b.widest_step, step);
    b.furthest = std::max(b.furthest, end_of(c));
  }
}

std::pair<std::size_t, double> ClipIndex::narrow_run(std::span<const clip::Clip> clips, std::size_t first,
                                                     std::size_t end, double spp) const {
  const auto covers = [spp](const clip::Clip& c) {
    return std::max(static_cast<double>(end_of(c)), static_cast<double>(c.start) + spp);
  };
  const bool blocks = sorted_ && blocks_.size() * kBlock >= clips.size() && !blocks_.empty();
  double right = covers(clips[first]);
  std::size_t j = first + 1;
  while (j < end) {
    // A whole block: its first clip touches the run, and every clip of it is short and
    // starts within a point of the one before, so each touches what came before it.
    if (blocks && j % kBlock == 0 && j + kBlock <= end) {
      const Block& b = blocks_[j / kBlock];
      if (static_cast<double>(clips[j].start) <= right && static_cast<double>(b.longest) < spp &&
          static_cast<double>(b.widest_step) <= spp) {
        right = std::max({right, static_cast<double>(b.furthest), static_cast<double>(clips[j + kBlock - 1].start) + spp});
        j += kBlock;
        continue;
      }
    }
    const clip::Clip& c = clips[j];
    if (!(static_cast<double>(c.length) < spp) || static_cast<double>(c.start) > right) break;
    right = std::max(right, covers(c));
    ++j;
  }
  return {j, right};
}

std::pair<std::size_t, std::size_t> ClipIndex::reaching(std::span<const clip::Clip> clips, std::int64_t a,
                                                        std::int64_t b) const {
  if (!sorted_ || reach_.size() != clips.size()) return {0, clips.size()};
  const auto first = static_cast<std::size_t>(std::ranges::partition_point(reach_, [a](std::int64_t r) { return r <= a; }) -
                                              reach_.begin());
  const auto end = static_cast<std::size_t>(
      std::ranges::partition_point(clips, [b](const clip::Clip& c) { return c.start < b; }) - clips.begin());
  return {first, std::max(first, end)};
}

const clip::Clip* ClipIndex::under(std::span<const clip::Clip> clips, std::int64_t sample) const {
  if (!sorted_ || reach_.size() != clips.size()) {
    for (auto it = clips.rbegin(); it != clips.rend(); ++it)
      if (it->start <= sample && sample < end_of(*it)) return &*it;
    return nullptr;
  }
  // The clips starting at or before the sample, walked back from the last while one of
  // them (or an earlier one) still reaches past it.
  auto j = static_cast<std::size_t>(
      std::ranges::partition_point(clips, [sample](const clip::Clip& c) { return c.start <= sample; }) - clips.begin());
  while (j > 0 && reach_[j - 1] > sample) {
    --j;
    if (sample < end_of(clips[j])) return &clips[j];
  }
  return nullptr;
}

const ClipIndex& clip_index(gui::Context& ctx, std::uint64_t revision, const track::Track& track,
                            const track::Playlist& playlist) {
  // The indices of one session revision, by the playlist's clips (their memory is the
  // playlist's own while the revision lasts); a new revision drops them all, so that the
  // playlists of deleted tracks do not stay.
  struct Kept {
    ids::TrackId track;
    std::size_t size = 0;
    ClipIndex index;
  };
  struct Cache {
    std::uint64_t revision = 0;
    std::unordered_map<const clip::Clip*, Kept> kept;
  };
  Cache& cache = ctx.store<Cache>();
  if (cache.revision != revision) {
    cache.revision = revision;
    cache.kept.clear();
  }
  const auto [it, made] = cache.kept.try_emplace(playlist.clips.data());
  if (made || it->second.track != track.id || it->second.size != playlist.clips.size())
    it->second = {track.id, playlist.clips.size(), ClipIndex(playlist.clips)};
  return it->second.index;
}

}  // namespace zadoziv::edit_window
