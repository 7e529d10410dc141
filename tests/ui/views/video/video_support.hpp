#pragma once
// A session with a video track for the video and edit window tests.

#include "model/session.hpp"

namespace zadoziv::test {

inline constexpr std::int64_t kVideoRate = 48000;

// A session with a video track: clips of a 640 x 360 movie at 0 and at 10 s (10 s each).
inline session::Session video_session(bool muted_first = false) {
  session::Session s = session::Session::make("video", kVideoRate);
  source::VideoSource movie;
  movie.id = ids::SourceId(*ids::allocate(s.next_id));
  movie.name = "movie";
  movie.path = "/movies/m.mov";
  movie.width = 640;
  movie.height = 360;
  movie.frame_rate = 25.0;
  movie.duration = 20.0;
  s.videos.push_back(movie);
  const auto id = *s.add_track(track::TrackKind::Video, mixer::ChannelFormat::Kind::Mono, "Picture");
  track::Track& t = s.tracks[*s.track_index(id)].mut();
  clip::Clip a;
  a.id = ids::ClipId(*ids::allocate(s.next_id));
  a.start = 0;
  a.length = 10 * kVideoRate;
  a.muted = muted_first;
  a.content = clip::VideoContent{movie.id, 0};
  clip::Clip b = a;
  b.id = ids::ClipId(*ids::allocate(s.next_id));
  b.start = 10 * kVideoRate;
  b.muted = false;
  b.content = clip::VideoContent{movie.id, 24000};
  t.playlists.front().clips = {a, b};
  return s;
}

}  // namespace zadoziv::test
