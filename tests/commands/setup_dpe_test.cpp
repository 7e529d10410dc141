// "options.prepare_dpe_tracks": which tracks are chosen, the range each is consolidated
// over, the refusals, one undo step for the whole run, and the mix of the range unchanged.

#include "support/cmd_harness.hpp"
#include "files/source.hpp"
#include "mix/offline.hpp"
#include "setup_fixture.hpp"
#include "support/cmd_sessions.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cmath>

namespace zadoziv::setup_test {
namespace {

using json::Value;
using setup_test::ok;
using setup_test::refused;

constexpr std::int64_t kRate = 48'000;

// A loaded stereo source of `frames` frames of a quiet tone.
ids::SourceId tone(session::Session& s, std::int64_t frames, double hz) {
  buffer::AudioBuffer b;
  b.sample_rate = static_cast<std::uint32_t>(kRate);
  b.channels.assign(2, std::vector<float>(static_cast<std::size_t>(frames)));
  for (std::int64_t i = 0; i < frames; ++i) {
    const float x = 0.25f * static_cast<float>(std::sin(2 * M_PI * hz * static_cast<double>(i) / kRate));
    b.channels[0][static_cast<std::size_t>(i)] = x;
    b.channels[1][static_cast<std::size_t>(i)] = -0.5f * x;
  }
  return *io::add_source(s, "tone.wav", std::move(b), std::nullopt, FileFormat::Wav);
}

void put(session::Session& s, std::size_t track, ids::SourceId src, std::int64_t start, std::int64_t length,
         std::int64_t offset = 0) {
  s.tracks[track].mut().playlists.front().clips.push_back(testing::audio_clip(s, "c", src, start, length, offset));
}

// Tracks "A" (clips ending at 10 s, with a gap) and "B" (one clip ending at `b_end`),
// both stereo audio; a MIDI track "Keys".
session::Session scene(std::int64_t b_end) {
  session::Session s = setup_test::session_with();
  (void)s.add_track(track::TrackKind::Midi, mixer::ChannelFormat::Kind::Mono, "Keys");
  const auto src = tone(s, 12 * kRate, 220.0);
  put(s, 0, src, kRate / 2, 3 * kRate);
  put(s, 0, src, 6 * kRate, 4 * kRate, kRate);
  put(s, 1, src, 2 * kRate, b_end - 2 * kRate, 3 * kRate);
  return s;
}

std::int64_t end_of(const track::Track& t) {
  std::int64_t end = 0;
  for (const auto& c : t.active()->clips) end = std::max(end, c.start + c.length);
  return end;
}

TEST(SetupMoreDpe, ConsolidatesOverZeroToOneSecondPastTheEnd) {
  for (const auto& [content_end, want_end] : {std::pair{60 * kRate, 11 * kRate}, std::pair{10 * kRate + kRate / 2, 10 * kRate + kRate / 2}}) {
    SCOPED_TRACE(content_end);
    Engine e = setup_test::engine_for(scene(content_end));
    const auto a = e.session().tracks[0]->id;
    const auto before_mix = mix::render_in_memory(e.session(), 0, want_end);
    const std::string before = e.session().to_json();
    EXPECT_EQ(ok(e, "options.prepare_dpe_tracks", Value{{"track", "A"}}), (Value{{"prepared", 1}}));
    const track::Track& t = *e.session().track(a);
    ASSERT_EQ(t.active()->clips.size(), 1u);
    EXPECT_EQ(t.active()->clips[0].start, 0);
    EXPECT_EQ(t.active()->clips[0].length, want_end);
    EXPECT_EQ(t.active()->clips[0].name, "A_consolidated");
    EXPECT_TRUE(e.session().edit.flag("options.dpe_prepared"));
    // The mix of the range is what it was.
    const auto after_mix = mix::render_in_memory(e.session(), 0, want_end);
    ASSERT_EQ(after_mix.size(), before_mix.size());
    double worst = 0;
    for (std::size_t c = 0; c < after_mix.size(); ++c) {
      ASSERT_EQ(after_mix[c].size(), before_mix[c].size());
      for (std::size_t i = 0; i < after_mix[c].size(); ++i)
        worst = std::max(worst, static_cast<double>(std::abs(after_mix[c][i] - before_mix[c][i])));
    }
    EXPECT_LE(worst, 1e-6);
    // One undo step that brings the JSON back byte for byte.
    ASSERT_EQ(e.undo_history().size(), 1u);
    EXPECT_EQ(e.undo_history()[0].label, "Prepare DPE Tracks");
    const std::string after = e.session().to_json();
    ASSERT_TRUE(e.undo());
    EXPECT_EQ(testing::without_id_counter(e.session().to_json()), testing::without_id_counter(before));
    ASSERT_TRUE(e.redo());
    EXPECT_EQ(e.session().to_json(), after);
  }
}

TEST(SetupMoreDpe, ArmedAudioTracksByDefault) {
  session::Session s = scene(30 * kRate);
  s.tracks[1].mut().mixer.record_arm = true;
  s.tracks[2].mut().mixer.record_arm = true;  // MIDI: does not count
  // An armed audio track without clips gets 0..1 s.
  const auto empty = *s.add_track(track::TrackKind::Audio, mixer::ChannelFormat::Kind::Stereo, "Empty");
  s.tracks.back().mut().mixer.record_arm = true;
  Engine e = setup_test::engine_for(std::move(s));
  EXPECT_EQ(ok(e, "options.prepare_dpe_tracks"), (Value{{"prepared", 2}}));
  EXPECT_EQ(end_of(*e.session().tracks[1]), 30 * kRate);  // capped at the content end
  EXPECT_EQ(e.session().tracks[1]->active()->clips.size(), 1u);
  EXPECT_EQ(end_of(*e.session().track(empty)), kRate);
  // Track A was not armed and is as it was.
  EXPECT_EQ(e.session().tracks[0]->active()->clips.size(), 2u);
  EXPECT_EQ(e.undo_history().size(), 1u);
}

TEST(SetupMoreDpe, Refusals) {
  const std::string prefix = "bad parameters for `options.prepare_dpe_tracks`: ";
  Engine e = setup_test::engine_for(scene(20 * kRate));
  const std::string none = prefix + "record-enable (or pass) the audio tracks to prepare";
  refused(e, "options.prepare_dpe_tracks", Value::object(), none);
  refused(e, "options.prepare_dpe_tracks", Value{{"track", "Keys"}}, none);
  refused(e, "options.prepare_dpe_tracks", Value{{"tracks", {"Nope"}}}, prefix + "unknown track \"Nope\"");
  Engine bare = setup_test::engine_for(setup_test::session_with());
  refused(bare, "options.prepare_dpe_tracks", Value{{"tracks", {"A", "B"}}}, prefix + "there is no audio to prepare");
}

}  // namespace
}  // namespace zadoziv::setup_test
