// The audio health report through "session.audio_health": issue codes in the order they
// are found, the bounds of stretched clips, the active end, and no trace in the history.

#include "engine/health.hpp"
#include "commands/table.hpp"
#include "model/session.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <limits>
#include <memory>

namespace zadoziv {
namespace {

using json::Value;

// The helpers audio and load share this id, so a clip built with the default source refers to the
// record that load adds.
constexpr std::uint64_t kSource = 500;

// A session at `rate` with one audio track "A" whose playlist "A" holds the clips given.
session::Session with_clips(std::uint32_t rate, std::vector<clip::Clip> clips) {
  session::Session s = session::Session::make("Health", 48000);
  // The rate is overwritten after the session is made at a normal one, which allows a test to
  // build a session with rate 0.
  s.sample_rate.hz = rate;
  (void)s.add_track(track::TrackKind::Audio, mixer::ChannelFormat::Kind::Stereo, std::string_view("A"));
  s.tracks[0].mut().playlists[0].clips = std::move(clips);
  // Ids handed out later start above the fixed ids the tests use for clips and the source, so they
  // cannot collide.
  s.next_id = 1000;
  return s;
}

clip::Clip audio(std::uint64_t id, std::int64_t start, std::int64_t length, std::int64_t offset = 0,
                 std::uint64_t source = kSource) {
  clip::Clip c;
  c.id = ids::ClipId(id);
  c.name = "clip " + std::to_string(id);
  c.start = start;
  c.length = length;
  // The offset is a position in the source, counted in source frames, while start and length are
  // counted in session samples.
  c.content = clip::AudioContent{ids::SourceId(source), offset};
  return c;
}

// Lists the source and loads audio with these channel lengths at `rate`.
void load(session::Session& s, std::vector<std::size_t> lengths, std::uint32_t rate = 48000) {
  source::Source src;
  src.id = ids::SourceId(kSource);
  src.name = "take";
  src.path = "Audio Files/take.wav";
  src.channels = static_cast<std::uint16_t>(lengths.size());
  src.sample_rate = rate;
  // The source is registered in two places: the session's list holds its metadata and the pool
  // holds its audio. A test can remove one and keep the other, which lead to different issues.
  s.sources.mut().push_back(src);
  buffer::AudioBuffer a;
  a.sample_rate = rate;
  // Channel lengths are given one by one, so the list {1000, 900} makes uneven channels, {0, 0}
  // channels without frames, and {} no channels at all.
  for (std::size_t n : lengths) a.channels.emplace_back(n, 0.5f);
  s.pool.insert(src.id, std::make_shared<const source::SourceAudio>(std::move(a)));
}

// Running the report as a command shows that it only reads: no undo step, no journal entry, and
// the revision still 1 afterwards. Tests that care just for the contents call cmd::health::report
// directly. A failed command gives a null report, so the caller's comparison fails too.
Value report_through_engine(session::Session s) {
  Engine e = cmd::new_engine(std::move(s));
  auto r = e.execute("session.audio_health", Value::object());
  EXPECT_TRUE(r) << r.error().to_string();
  EXPECT_TRUE(e.undo_history().empty());
  EXPECT_TRUE(e.journal().empty());
  EXPECT_EQ(e.revision(), 1u);
  return r ? *r : Value();
}

// Order and repeats are kept, since the tests check both which issue comes first and how often one
// is reported.
std::vector<std::string> codes(const Value& report) {
  std::vector<std::string> out;
  for (const auto& i : report["issues"]) out.push_back(i["code"]);
  return out;
}

TEST(Health, EmptySessionIsHealthy) {
  const Value r = report_through_engine(session::Session::make("Empty", 48000));
  EXPECT_EQ(r, (Value{{"active_audio_end_samples", 0},
                      {"active_audio_end_seconds", 0.0},
                      {"audio_clips", 0},
                      {"healthy", true},
                      {"issue_count", 0},
                      {"issues", Value::array()},
                      {"scope",
                       "All playlists; loaded audio availability and clip bounds only. Does not check files "
                       "on disk, signal levels, plugins or routing."}}));
}

TEST(Health, ZeroRateComesFirstAndHasNoSeconds) {
  session::Session s = with_clips(0, {audio(1, 0, 10)});
  load(s, {100});
  const Value r = cmd::health::report(s);
  // This has to be an ASSERT, because reading element 0 of a constant empty array is undefined.
  ASSERT_GE(r["issues"].size(), 1u);
  // An issue with the session itself has no clip, playlist or source fields, and "Session" stands
  // in the track field.
  EXPECT_EQ(r["issues"][0],
            (Value{{"active", true},
                   {"code", "invalid_sample_rate"},
                   {"message", "Session sample rate is zero. Set a valid rate in Session Setup before playback."},
                   {"track", "Session"}}));
  // The source runs at 48000 and the session at 0, so the clip is reported for the mismatch as
  // well.
  EXPECT_EQ(codes(r), (std::vector<std::string>{"invalid_sample_rate", "sample_rate_mismatch"}));
  // Seconds cannot be computed with a rate of zero, so the field is null, while the end in
  // samples, 0 + 10, is still given.
  EXPECT_TRUE(r["active_audio_end_seconds"].is_null());
  EXPECT_EQ(r["active_audio_end_samples"], 10);
  EXPECT_FALSE(r["healthy"]);
}

TEST(Health, UnknownSourceIsMissingAndUnavailable) {
  // Source 999 is neither listed nor loaded, so the clip gets two issues: one for the metadata and
  // one for the audio.
  session::Session s = with_clips(48000, {audio(7, 100, 50, 0, 999)});
  const Value r = report_through_engine(s);
  ASSERT_EQ(r["issue_count"], 2);
  // The path is null because it would come from the missing source record. The track id can be
  // read from the local session, since the engine received its own copy.
  EXPECT_EQ(r["issues"][0], (Value{{"active", true},
                                   {"clip", "clip 7"},
                                   {"clip_id", 7},
                                   {"code", "missing_source"},
                                   {"message", "Source metadata is missing. Reimport the audio and replace this clip."},
                                   {"path", nullptr},
                                   {"playlist", "A"},
                                   {"source_id", 999},
                                   {"track", "A"},
                                   {"track_id", s.tracks[0]->id.value}}));
  EXPECT_EQ(r["issues"][1]["code"], "unavailable_audio");
  EXPECT_EQ(r["issues"][1]["message"],
            "Audio is not loaded; this clip will be silent. Restore the media and reopen the session, or reimport it.");
}

TEST(Health, ListedButNotLoadedNamesThePath) {
  session::Session s = with_clips(48000, {audio(7, 0, 50)});
  load(s, {100});
  // This drops the audio but keeps the record, so there is no missing_source issue and the path is
  // known.
  s.pool.erase(ids::SourceId(kSource));
  const Value r = cmd::health::report(s);
  EXPECT_EQ(codes(r), std::vector<std::string>{"unavailable_audio"});
  EXPECT_EQ(r["issues"][0]["path"], "Audio Files/take.wav");
}

TEST(Health, InactivePlaylistsAreCheckedButDoNotMoveTheEnd) {
  session::Session s = with_clips(48000, {audio(1, 0, 100)});
  load(s, {1000});
  // This clip starts at source frame 2000 of 1000 and would end at 5100 on the timeline. The first
  // fact must be reported, and the second must not move the active end from 100.
  s.tracks[0].mut().playlists.push_back(track::Playlist{"A.1", {audio(2, 5000, 100, 2000)}});
  // A MIDI clip on the active playlist reaches 90000, yet it is neither counted among the audio
  // clips nor used for the audio end.
  s.tracks[0].mut().playlists[0].clips.push_back(clip::Clip::midi(ids::ClipId(3), "notes", 0, 90000, {}));
  const Value r = cmd::health::report(s);
  EXPECT_EQ(r["audio_clips"], 2);
  EXPECT_EQ(r["active_audio_end_samples"], 100);
  EXPECT_DOUBLE_EQ(r["active_audio_end_seconds"].get<double>(), 100.0 / 48000.0);
  ASSERT_EQ(codes(r), std::vector<std::string>{"source_bounds"});
  EXPECT_EQ(r["issues"][0]["active"], false);
  EXPECT_EQ(r["issues"][0]["playlist"], "A.1");
}

TEST(Health, UnevenChannelsBoundByTheShortest) {
  session::Session s = with_clips(48000, {audio(1, 0, 950), audio(2, 1000, 900)});
  load(s, {1000, 900});
  const Value r = cmd::health::report(s);
  // The shortest channel sets the bound, here 900 frames. The first clip reads 950 and is out of
  // bounds, although the longer channel could supply it; the second reads exactly 900 and fits.
  // The uneven channels are reported again for the second clip, ahead of a clip's own bounds
  // issue.
  EXPECT_EQ(codes(r), (std::vector<std::string>{"uneven_channels", "source_bounds", "uneven_channels"}));
  EXPECT_EQ(r["issues"][1]["clip_id"], 1);
}

// Each case: one clip over loaded audio of `frames` frames; the codes it gets.
struct BoundsCase {
  const char* what;
  std::int64_t length;
  std::int64_t offset;
  double stretch;
  std::size_t frames;
  std::vector<std::string> codes;
};

TEST(Health, ClipBounds) {
  // A clip fits when its offset plus length / stretch does not exceed the frame count. With
  // stretch 2, 500 + 1000 / 2 = 1000 fits and 501 does not; with 0.5, 500 / 0.5 = 1000 fits and
  // 501 needs 1002. A stretch that cannot be used is reported as invalid_clip, and the
  // zero-stretch rows show that bounds are still checked as if unstretched. Audio without frames
  // gives empty_audio alone, with no bounds issue added.
  const BoundsCase cases[] = {
      {"one frame at 0", 1, 0, 1.0, 1, {}},
      {"one frame at 1", 1, 1, 1.0, 1, {"source_bounds"}},
      {"negative offset", 10, -1, 1.0, 100, {"source_bounds"}},
      {"exactly to the end", 100, 0, 1.0, 100, {}},
      {"one past the end", 101, 0, 1.0, 100, {"source_bounds"}},
      // Stretch 2 reads half a source frame per sample from the offset, a source position.
      {"stretched inside", 1000, 500, 2.0, 1000, {}},
      {"stretched past", 1000, 501, 2.0, 1000, {"source_bounds"}},
      {"slowed inside", 500, 0, 0.5, 1000, {}},
      {"slowed past", 501, 0, 0.5, 1000, {"source_bounds"}},
      {"stretch 0 bounded unstretched", 100, 0, 0.0, 100, {"invalid_clip"}},
      {"stretch 0 and past", 101, 0, 0.0, 100, {"invalid_clip", "source_bounds"}},
      {"negative stretch", 10, 0, -2.0, 100, {"invalid_clip"}},
      {"NaN stretch", 10, 0, std::numeric_limits<double>::quiet_NaN(), 100, {"invalid_clip"}},
      {"infinite stretch", 10, 0, std::numeric_limits<double>::infinity(), 100, {"invalid_clip"}},
      {"length 0", 0, 0, 1.0, 100, {"invalid_clip"}},
      {"no frames", 10, 0, 1.0, 0, {"empty_audio"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    clip::Clip clip = audio(1, 0, c.length, c.offset);
    clip.stretch = c.stretch;
    session::Session s = with_clips(48000, {clip});
    load(s, {c.frames, c.frames});
    const Value r = cmd::health::report(s);
    EXPECT_EQ(codes(r), c.codes);
    // Healthy means an empty issue list, so the flag and the count must agree with the codes in
    // each row.
    EXPECT_EQ(r["healthy"], c.codes.empty());
    EXPECT_EQ(r["issue_count"], c.codes.size());
  }
}

TEST(Health, RateMismatchAndNoChannels) {
  session::Session s = with_clips(48000, {audio(1, 0, 10)});
  load(s, {100}, 44100);
  EXPECT_EQ(codes(cmd::health::report(s)), std::vector<std::string>{"sample_rate_mismatch"});
  session::Session t = with_clips(48000, {audio(1, 0, 10)});
  // A buffer without channels is reported like one whose channels have no frames.
  load(t, {});
  EXPECT_EQ(codes(cmd::health::report(t)), std::vector<std::string>{"empty_audio"});
}

TEST(Health, ActiveEndSaturates) {
  // Start plus length would pass the largest 64-bit value by 95, and signed overflow is undefined
  // in C++. The end is held at the maximum instead.
  session::Session s = with_clips(48000, {audio(1, std::numeric_limits<std::int64_t>::max() - 5, 100)});
  load(s, {1000});
  EXPECT_EQ(cmd::health::report(s)["active_audio_end_samples"], std::numeric_limits<std::int64_t>::max());
}

}  // namespace
}  // namespace zadoziv
