/*
 * Builds small sessions for command tests and runs commands on engines that take them over. A test
 * may alter the session before handing it on, then sends commands through one helper for expected
 * success or another for expected refusal.
 */
#include "setup_fixture.hpp"

#include "commands/table.hpp"
#include "support/cmd_harness.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace zadoziv::setup_test {

Engine engine_for(session::Session s) { return cmd::new_engine(std::move(s)); }

session::Session session_with(bool video, std::int64_t video_at, std::string movie_path) {
  session::Session s = session::Session::make("Setup", 48000);
  for (const char* name : {"A", "B"}) {
    (void)s.add_track(track::TrackKind::Audio, mixer::ChannelFormat::Kind::Stereo, name);
  }
  if (video) {
    source::VideoSource movie;
    movie.id = ids::SourceId(*ids::allocate(s.next_id));
    movie.name = "movie";
    movie.path = std::move(movie_path);
    movie.width = 640;
    movie.height = 360;
    movie.frame_rate = 25.0;
    movie.duration = 10.0;
    movie.codec = "h264";
    s.videos.push_back(movie);
    const auto id = *s.add_track(track::TrackKind::Video, mixer::ChannelFormat::Kind::Mono, "Picture");
    track::Track& t = s.tracks[*s.track_index(id)].mut();
    clip::Clip pic;
    pic.id = ids::ClipId(*ids::allocate(s.next_id));
    pic.name = "pic";
    pic.start = video_at;
    // The movie's whole 10 s at 48 kHz: 10 × 48,000 frames.
    pic.length = 480'000;
    pic.content = clip::VideoContent{movie.id, 0};
    clip::Clip after = pic;
    // The copy needs its own clip id; it keeps the length and movie of `pic`, and starts where
    // that ends, at 528,000 by default.
    after.id = ids::ClipId(*ids::allocate(s.next_id));
    after.name = "after";
    after.start = video_at + 480'000;
    t.playlists.front().clips = {pic, after};
  }
  return s;
}

Value ok(Engine& e, std::string_view id, const Value& params) {
  auto r = e.execute(id, params);
  EXPECT_TRUE(r) << id << " " << params.dump() << ": " << (r ? "" : r.error().to_string());
  // The failed check above doesn't stop the test, so a failure yields a null value.
  return r ? *r : Value();
}

void refused(Engine& e, std::string_view id, const Value& params, std::string_view text) {
  // Taken before the command runs, as the baseline for the final comparison.
  const testing::EngineMirror before = testing::mirror(e);
  auto r = e.execute(id, params);
  // Unexpected success leaves only this helper; the calling test goes on.
  ASSERT_FALSE(r) << id << " " << params.dump();
  EXPECT_EQ(r.error().to_string(), text);
  testing::expect_kept(before, testing::mirror(e));
}

}  // namespace zadoziv::setup_test
