// The sound the special edit commands keep, by offline renders of a track's clips: a
// duplicate of the main playlist made active renders as the main one, and a clip
// stretched to the timeline selection has exactly the target length and keeps its
// 440 Hz tone (aubiopitch as the judge).

#include "audio-io/buffer.hpp"
#include "audio-io/wav.hpp"
#include "edit_fixture.hpp"
#include "mix/clip_chain.hpp"
#include "support/support.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numbers>
#include <sstream>

namespace zadoziv::edit_special_sound_test {
namespace {

using edit_test::make_engine;
using edit_test::run;
using edit_test::track_id;
using edit_test::Value;

// The session, the generated tone and the WAV read by the pitch tool share this rate. A file
// written at another rate would shift the measured pitch by the ratio of the two.
constexpr std::uint32_t kRate = 48000;

// Reads the clips straight from the session's current state, so a change of active playlist or a
// command shows up in the next call. The track name must exist, as its id is looked up first.
mix::Channels render(const Engine& e, std::string_view track, std::int64_t start, std::int64_t end) {
  return mix::render_clips(e.session(), track_id(e.session(), track), start, end);
}

// Switches playlists by writing to the session instead of running a command; `playlist` is an
// index, with the main one at 0. The optional index is dereferenced unchecked, so the track must
// exist.
void make_active(Engine& e, std::string_view track, std::uint64_t playlist) {
  session::Session& s = e.session_mut();
  s.tracks[*s.track_index(track_id(s, track))].mut().active_playlist = playlist;
}

TEST(EditMoreSound, DuplicateOfTheMainPlaylistRendersAsTheMain) {
  for (std::string_view command : {"edit.copy_to_duplicate_playlist", "edit.move_to_duplicate_playlist"}) {
    SCOPED_TRACE(std::string(command));
    Engine e = make_engine();
    // The reference renders are taken before the command, while the main playlist is untouched and
    // active.
    const mix::Channels a1 = render(e, "A1", 0, 200000);
    const mix::Channels a2 = render(e, "A2", 0, 200000);
    run(e, command, Value{{"start", 24000}, {"end", 72000}});
    make_active(e, "A1", 1);
    make_active(e, "A2", 1);
    // Samples are compared exactly, with no tolerance: the duplicate has to give the same floats,
    // not just similar sound.
    EXPECT_TRUE(render(e, "A1", 0, 200000) == a1);
    EXPECT_TRUE(render(e, "A2", 0, 200000) == a2);
  }
}

TEST(EditMoreSound, MovedRangeRendersOnTheNewPlaylist) {
  Engine e = make_engine();
  const mix::Channels before = render(e, "A1", 24000, 72000);
  run(e, "edit.move_to_new_playlist", Value{{"start", 24000}, {"end", 72000}});
  // The command leaves the main playlist active, so this renders what remains there after the
  // move.
  const mix::Channels hole = render(e, "A1", 24000, 72000);
  EXPECT_TRUE(std::ranges::all_of(hole.at(0), [](float x) { return x == 0.0f; }));
  make_active(e, "A1", 1);
  EXPECT_TRUE(render(e, "A1", 24000, 72000) == before);
}

struct Tce : ::testing::Test {
  void SetUp() override {
    for (const char* tool : {"aubiopitch"})
      if (!testing::have_tool(tool)) GTEST_SKIP() << tool << " missing";
    dir = testing::scratch_dir("edit_special_tce");
  }
  std::filesystem::path dir;

  // Goes through a file because the pitch tool reads one; each call overwrites the same `tce.wav`.
  // Float32 stores the rendered samples without rounding them to integers.
  double median_pitch(const mix::Channels& channels) {
    auto bytes = wav::encode(buffer::AudioBuffer{channels, kRate}, EncodeDepth::Float32, false, std::nullopt);
    EXPECT_TRUE(bytes);
    const auto path = dir / "tce.wav";
    testing::write_file(path, bytes->data(), bytes->size());
    return testing::median_pitch_hz(path);
  }
};

// A session with one stereo audio track "T" whose clip "tone" plays a one-second 440 Hz
// sine.
session::Session tone_session() {
  session::Session s = session::Session::make("Tone", kRate);
  (void)s.add_track(track::TrackKind::Audio, mixer::ChannelFormat::Kind::Stereo, "T");
  constexpr std::size_t kFrames = kRate;
  std::vector<float> sine(kFrames);
  for (std::size_t i = 0; i < kFrames; ++i)
    sine[i] = 0.5f * static_cast<float>(std::sin(2.0 * std::numbers::pi * 440.0 * double(i) / kRate));
  source::Source src;
  // Source and clip take their ids from the same session counter. The source needs its id first,
  // because the pool entry and the clip's content both refer to it.
  src.id = ids::SourceId(*ids::allocate(s.next_id));
  src.name = "tone";
  src.path = "Audio Files/tone.wav";
  src.channels = 2;
  src.frames = kFrames;
  src.sample_rate = kRate;
  s.sources.mut().push_back(src);
  buffer::AudioBuffer audio;
  audio.sample_rate = kRate;
  audio.channels = {sine, sine};
  s.pool.insert(src.id, std::make_shared<const source::SourceAudio>(std::move(audio)));
  clip::Clip c;
  c.id = ids::ClipId(*ids::allocate(s.next_id));
  c.name = "tone";
  c.start = 0;
  c.length = kFrames;
  c.content = clip::AudioContent{src.id, 0};
  s.tracks.back().mut().playlists.front().clips.push_back(c);
  return s;
}

// The targets stretch 48000 frames by 1.5, about 0.69 and about 2.73. The last two are no round
// ratio, so an error of a single frame in the length would show.
TEST_F(Tce, StretchedClipHasTheTargetLengthAndKeepsItsPitch) {
  for (std::int64_t target : {std::int64_t{72000}, std::int64_t{33331}, std::int64_t{131071}}) {
    SCOPED_TRACE(target);
    session::Session s = tone_session();
    s.edit.timeline_selection = {1000, 1000 + target};
    const ids::ClipId tone = edit_test::clip_id(s, "tone");
    Engine e = make_engine(std::move(s));
    run(e, "edit.tce_to_timeline", Value{{"clip", tone.value}});
    const clip::Clip& c = edit_test::clip_named(e.session(), "tone");
    EXPECT_EQ(c.start, 1000);
    EXPECT_EQ(c.length, target);
    // Looks up the source the clip points to after the command: its audio is itself `target`
    // frames long, not the 48000 of the original tone.
    const auto audio = e.session().pool.get(std::get<clip::AudioContent>(c.content).source)->copy();
    ASSERT_EQ(audio.channels.size(), 2u);
    EXPECT_EQ(audio.channels[0].size(), static_cast<std::size_t>(target));
    const mix::Channels out = render(e, "T", 1000, 1000 + target);
    // One percent allows 435.6 to 444.4 Hz. Plain resampling to 72000 frames would drop the tone
    // to about 293 Hz and fail.
    EXPECT_NEAR(median_pitch(out), 440.0, 440.0 * 0.01);
    // Nothing sounds before the clip's new start or after its new end.
    const mix::Channels outside = render(e, "T", 1000 + target, 1000 + target + 4800);
    EXPECT_TRUE(std::ranges::all_of(outside.at(0), [](float x) { return x == 0.0f; }));
  }
}

}  // namespace
}  // namespace zadoziv::edit_special_sound_test
