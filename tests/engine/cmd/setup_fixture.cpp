/*
 * Builds a small session for command tests and runs commands on it. session_with lays out two
 * stereo audio tracks and, on request, a movie and a track holding two clips of it; engine_for
 * turns such a session into an engine. Commands then go through ok, which reports a failure and
 * lets the test go on, or refused, which also compares the engine's state before and after.
 */
#include "setup_fixture.hpp"

#include "engine/cmd/table.hpp"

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
    pic.length = 480'000;
    pic.content = clip::VideoContent{movie.id, 0};
    // The copy keeps everything but id, name and start, so both clips hold the same content and
    // meet without a gap: with video_at 0 they cover [0, 480000) and [480000, 960000).
    clip::Clip after = pic;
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
  return r ? *r : Value();
}

void refused(Engine& e, std::string_view id, const Value& params, std::string_view text) {
  const std::string json = e.session().to_json();
  const bool dirty = e.is_dirty();
  const auto undo = e.undo_history().size();
  const auto redo = e.redo_history().size();
  const auto journal = e.journal().size();
  const auto requests = e.requests();
  auto r = e.execute(id, params);
  // Ends only this helper on an unexpected success; the calling test still goes on.
  ASSERT_FALSE(r) << id << " " << params.dump();
  EXPECT_EQ(r.error().to_string(), text);
  EXPECT_EQ(e.session().to_json(), json);
  EXPECT_EQ(e.is_dirty(), dirty);
  EXPECT_EQ(e.undo_history().size(), undo);
  EXPECT_EQ(e.redo_history().size(), redo);
  EXPECT_EQ(e.journal().size(), journal);
  EXPECT_EQ(e.requests(), requests);
}

}  // namespace zadoziv::setup_test
