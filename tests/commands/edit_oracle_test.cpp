// The edit commands against material sox made: strip silence on a track of square-wave
// bursts in silence keeps exactly the bursts with the padding added (the bursts are known
// from how the track was built), and separating at transients cuts a click track (a 5 ms
// 2 kHz burst once a second) within 10 ms of each click.

#include "edit_fixture.hpp"
#include "support/support.hpp"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>

namespace zadoziv::edit_oracle_test {
namespace {

using edit_test::run;
using edit_test::spans;
using edit_test::Value;
using Spans = std::vector<std::pair<std::int64_t, std::int64_t>>;

// A session with one mono audio track "T" whose one clip plays the raw 32-bit float
// audio sox wrote with the effects given, from 0 to its end.
session::Session from_sox(const std::string& name, const std::string& effects) {
  const auto dir = testing::scratch_dir("edit_oracle");
  const auto path = dir / (name + ".f32");
  const auto made = testing::run("sox -n -r 48000 -c 1 -e floating-point -b 32 -t raw " +
                                 testing::shell_quote(path.string()) + " " + effects);
  EXPECT_EQ(made.status, 0) << made.err;
  const std::vector<std::uint8_t> bytes = testing::read_file(path);
  std::vector<float> samples(bytes.size() / 4);
  std::memcpy(samples.data(), bytes.data(), samples.size() * 4);

  session::Session s = session::Session::make("Oracle", 48000);
  source::Source src;
  src.id = ids::SourceId(*ids::allocate(s.next_id));
  src.name = name;
  src.path = "Audio Files/" + name + ".wav";
  src.channels = 1;
  src.frames = samples.size();
  src.sample_rate = 48000;
  s.sources.mut().push_back(src);
  buffer::AudioBuffer audio;
  audio.sample_rate = 48000;
  audio.channels.push_back(std::move(samples));
  s.pool.insert(src.id, std::make_shared<const source::SourceAudio>(std::move(audio)));
  (void)s.add_track(track::TrackKind::Audio, mixer::ChannelFormat::Kind::Mono);
  track::Track& t = s.tracks.back().mut();
  t.name = "T";
  clip::Clip c;
  c.id = ids::ClipId(*ids::allocate(s.next_id));
  c.name = name;
  c.length = static_cast<std::int64_t>(src.frames);
  c.content = clip::AudioContent{src.id, 0};
  t.playlists.front().clips.push_back(c);
  s.edit.selected_tracks = {t.id};
  s.edit.selection = {0, c.length};
  return s;
}

TEST(EditOracle, StripSilenceKeepsTheBurstsWithTheirPadding) {
  if (!testing::have_tool("sox")) GTEST_SKIP() << "sox is not installed";
  // 0.5 s silence, 0.3 s burst, 0.2 s silence, 0.4 s burst, 0.6 s silence: bursts at
  // [24000, 38400) and [48000, 67200).
  Engine e = edit_test::make_engine(
      from_sox("bursts", "synth 0.3 square 440 vol 0.5 pad 0.5 0.2 : synth 0.4 square 660 vol 0.5 pad 0 0.6"));
  EXPECT_EQ(spans(e.session(), "T"), (Spans{{0, 96000}}));
  EXPECT_EQ(run(e, "edit.strip_silence"), (Value{{"clips", 2}}));
  // Default padding: 5 ms (240 samples) before, 20 ms (960 samples) after.
  EXPECT_EQ(spans(e.session(), "T"), (Spans{{24000 - 240, 38400 + 960}, {48000 - 240, 67200 + 960}}));
}

TEST(EditOracle, SeparateAtTransientsOfAClickTrack) {
  if (!testing::have_tool("sox")) GTEST_SKIP() << "sox is not installed";
  Engine e = edit_test::make_engine(from_sox("clicks", "synth 0.005 sine 2000 pad 0 0.995 repeat 3"));
  const Value answer = run(e, "edit.separate_at_transients");
  EXPECT_EQ(answer["separated"], 3);
  const Spans pieces = spans(e.session(), "T");
  ASSERT_EQ(pieces.size(), 4u);
  for (std::size_t k = 1; k < pieces.size(); ++k) {
    const std::int64_t click = static_cast<std::int64_t>(k) * 48000;
    EXPECT_LE(std::abs(pieces[k].first - click), 480) << "cut " << pieces[k].first << " for the click at " << click;
  }
}

}  // namespace
}  // namespace zadoziv::edit_oracle_test
