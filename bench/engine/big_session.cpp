/*
 * Builds a synthetic session track by track, giving each track its own source, a row of clips and
 * two automation lanes, and caches it under its three counts. Callers share the cached object by
 * const reference, so they copy it before editing. The cache takes no lock, so calls must not
 * overlap across threads.
 */
#include "big_session.hpp"

#include <fmt/core.h>

#include <map>
#include <memory>
#include <tuple>

namespace zadoziv::bench {

const session::Session& big_session(int tracks, int clips_per_track, int lane_points) {
  // Map nodes never move, so references returned earlier stay valid when another shape is added.
  static std::map<std::tuple<int, int, int>, session::Session> made;
  const auto shape = std::make_tuple(tracks, clips_per_track, lane_points);
  if (auto it = made.find(shape); it != made.end()) return it->second;
  session::Session s = session::Session::make("Big", 48000);
  auto audio = std::make_shared<const source::SourceAudio>();
  auto& sources = s.sources.mut();
  for (int t = 0; t < tracks; ++t) {
    (void)s.add_track(track::TrackKind::Audio, mixer::ChannelFormat::Kind::Stereo);
    track::Track& tr = s.tracks.back().mut();
    source::Source src;
    src.id = ids::SourceId(*ids::allocate(s.next_id));
    src.name = fmt::format("src{}", t);
    src.path = fmt::format("Audio Files/src{}.wav", t);
    src.channels = 2;
    src.frames = 48000 * 600;
    src.sample_rate = 48000;
    sources.push_back(src);
    s.pool.insert(src.id, audio);
    auto& clips = tr.playlists.front().clips;
    clips.reserve(static_cast<std::size_t>(clips_per_track));
    for (int c = 0; c < clips_per_track; ++c) {
      clip::Clip clip;
      clip.id = ids::ClipId(*ids::allocate(s.next_id));
      clip.name = fmt::format("Track {} clip {}", t, c);
      clip.start = c * kClipSpacing;
      clip.length = 48000;
      // Clips read adjoining stretches of the source: clip 3 starts at 288000 but reads from
      // 144000. The source's length covers 600 clips.
      clip.content = clip::AudioContent{src.id, std::int64_t{c} * 48000};
      clips.push_back(std::move(clip));
    }
    for (auto param : {automation::AutoParam::volume(), automation::AutoParam::pan(0)}) {
      if (lane_points == 0) break;
      auto& points = tr.lane_mut(param).points.mut();
      points.reserve(static_cast<std::size_t>(lane_points));
      // A sawtooth: point 30 lies at 144000 with -0.5, and point 60 is back at zero.
      for (int i = 0; i < lane_points; ++i)
        points.push_back({std::int64_t{i} * 4800, static_cast<float>(-(i % 60)) / 60.0f});
    }
  }
  return made.emplace(shape, std::move(s)).first->second;
}

}  // namespace zadoziv::bench
