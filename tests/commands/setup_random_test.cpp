// Seeded random sequences of the setup rows mixed with the option, transport, view, video
// and query lists, through the shared command harness: refusals change nothing, the four
// undoable setup rows round-trip through undo and redo byte for byte, and every other
// setup row adds no undo step.

#include "files/source.hpp"
#include "setup_fixture.hpp"
#include "support/cmd_generators.hpp"
#include "support/support.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <cmath>
#include <set>

namespace zadoziv::setup_test {
namespace {

// A session file holding the track "Drums" with one clip of a sox-made file.
std::string other_session_file() {
  const auto dir = testing::scratch_dir("setup_random_other");
  const auto wav = dir / "beat.wav";
  const auto r = testing::run(
      fmt::format("sox -n -r 44100 -c 1 -b 16 {} synth 0.2 sine 330 vol 0.2", testing::shell_quote(wav.string())));
  EXPECT_EQ(r.status, 0) << r.err;
  session::Session s = session::Session::make("Other", 44'100);
  source::Source src;
  src.id = ids::SourceId(*ids::allocate(s.next_id));
  src.name = "beat";
  src.path = "beat.wav";
  src.channels = 1;
  src.frames = 8820;
  src.sample_rate = 44'100;
  s.sources.mut().push_back(src);
  const auto drums = *s.add_track(track::TrackKind::Audio, mixer::ChannelFormat::Kind::Mono, "Drums");
  clip::Clip c;
  c.id = ids::ClipId(*ids::allocate(s.next_id));
  c.name = "beat";
  c.start = 1000;
  c.length = 8000;
  c.content = clip::AudioContent{src.id, 0};
  s.tracks[*s.track_index(drums)].mut().playlists.front().clips = {c};
  testing::write_text(dir / "other.json", s.to_json());
  return (dir / "other.json").string();
}

// Audio on both tracks of the fixture session, so that preparing for punch has work.
session::Session with_audio() {
  session::Session s = setup_test::session_with();
  buffer::AudioBuffer b;
  b.sample_rate = 48'000;
  b.channels.assign(2, std::vector<float>(48'000));
  for (std::size_t i = 0; i < 48'000; ++i) b.channels[0][i] = b.channels[1][i] = 0.1f * std::sin(0.01f * i);
  const auto src = *io::add_source(s, "tone.wav", std::move(b), std::nullopt, FileFormat::Wav);
  for (std::size_t t = 0; t < 2; ++t) {
    clip::Clip c;
    c.id = ids::ClipId(*ids::allocate(s.next_id));
    c.name = "tone";
    c.start = 2000 + 10'000 * static_cast<std::int64_t>(t);
    c.length = 20'000;
    c.content = clip::AudioContent{src, 0};
    s.tracks[t].mut().playlists.front().clips = {c};
  }
  s.tracks[0].mut().mixer.record_arm = true;
  s.edit.selected_tracks = {s.tracks[0]->id};
  s.edit.selection = {1000, 20'000};
  return s;
}

TEST(SetupMoreSequences, RandomRunsKeepEveryRowsPromise) {
  if (!testing::have_tool("sox")) GTEST_SKIP() << "sox missing";
  const std::string other = other_session_file();
  auto generators = testing::setup_settings_generators(other);
  const auto mine = generators.size();
  for (auto& g : testing::all_generators()) generators.push_back(std::move(g));
  // The setup rows three times over, so that they make a good share of the draws.
  for (std::size_t i = 0; i < 2 * mine; ++i) {
    testing::Generator again = generators[i % mine];
    generators.push_back(std::move(again));
  }

  const std::set<std::string> undoable = {"I/O", "Current Timecode Position", "Session Data",
                                          "Prepare DPE Tracks", "Session", "Set Video Start"};
  std::set<std::string> seen_steps;
  std::size_t round_trips = 0, refused = 0;
  for (std::uint64_t seed = 1; seed <= 8; ++seed) {
    Engine e = setup_test::engine_for(with_audio());
    const auto stats = testing::run_sequence(e, generators, seed, 200);
    ASSERT_FALSE(HasFailure()) << "seed " << seed;
    round_trips += stats.round_trips;
    refused += stats.refused;
    for (const auto& step : e.undo_history()) {
      EXPECT_TRUE(undoable.contains(step.label)) << step.label;
      seen_steps.insert(step.label);
    }
  }
  EXPECT_GT(round_trips, 20u);
  EXPECT_GT(refused, 20u);
  for (const char* label : {"I/O", "Current Timecode Position", "Session Data", "Prepare DPE Tracks"})
    EXPECT_TRUE(seen_steps.contains(label)) << label;
}

}  // namespace
}  // namespace zadoziv::setup_test
