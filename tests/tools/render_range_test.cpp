// render_range as a user runs it: a session file of 16 stereo tracks whose sources sox
// made, each clip at its own start and each fader at its own level, rendered to a float
// WAV and compared with ffmpeg delaying, scaling and summing the same sources; and the
// refusals a user meets (a source at another rate, an unknown bus).
#include <gtest/gtest.h>

#include "audio-io/decode.hpp"
#include "model/session.hpp"
#include "support/support.hpp"

#include <fmt/core.h>

#include <algorithm>
#include <cmath>

namespace zadoziv {
namespace {
using zadoziv::testing::have_tool;
using zadoziv::testing::run;
using zadoziv::testing::shell_quote;
namespace fs = std::filesystem;

constexpr std::uint32_t RATE = 48000;
// Must equal the two seconds that sox synthesises at RATE, because write_session uses it both as
// the source's length and as the clip's length.
constexpr std::int64_t SOURCE_FRAMES = 96000;  // 2 s

// A failed decode is recorded as a test failure but still returns an empty buffer, so callers must
// assert the channel or frame count before they index samples.
buffer::AudioBuffer read_wav(const fs::path& p) {
  const auto bytes = zadoziv::testing::read_file(p);
  auto d = decode(bytes, "wav");
  EXPECT_TRUE(d.has_value()) << p;
  return d ? std::move(d->buffer) : buffer::AudioBuffer{};
}

// The file name is relative to the session's folder, start is in frames on the timeline, and
// volume_db is the fader level.
struct Track {
  std::string file;
  std::int64_t start;
  float volume_db;
};

// A session of stereo tracks, one clip of a whole source each, panned hard left and
// right (unity), written next to its sources.
fs::path write_session(const fs::path& dir, const std::vector<Track>& tracks, std::uint32_t rate = RATE) {
  auto s = session::Session::make("Render", rate);
  for (const auto& t : tracks) {
    // Source and clip ids are drawn from the session's own counter, and the clip refers to its
    // source by this id, so the source is registered first.
    const auto src = ids::allocate_as<ids::SourceId>(s.next_id).value();
    source::Source rec;
    rec.id = src;
    rec.name = t.file;
    rec.path = t.file;
    rec.channels = 2;
    rec.frames = SOURCE_FRAMES;
    rec.sample_rate = rate;
    s.sources.mut().push_back(rec);
    const auto id = s.add_track(track::TrackKind::Audio, mixer::ChannelFormat::Kind::Stereo).value();
    auto& track = s.tracks[s.track_index(id).value()].mut();
    // With each channel fully on its own side the pan changes nothing, which is why the ffmpeg
    // graph needs only a delay and a gain per track.
    track.mixer.pan = {-1.0f, 1.0f};
    track.mixer.volume_db = t.volume_db;
    clip::Clip c;
    c.id = ids::allocate_as<ids::ClipId>(s.next_id).value();
    c.name = t.file;
    c.start = t.start;
    c.length = SOURCE_FRAMES;
    c.content = clip::AudioContent{src, 0};
    track.active_mut()->clips.push_back(c);
  }
  // The name is fixed, so a second call for the same folder replaces the first session; Refusals
  // runs all cases on the first before it writes another.
  const fs::path file = dir / "render.json";
  zadoziv::testing::write_text(file, s.to_json());
  return file;
}

// The arguments reach the shell as they stand, so callers must pass each path through shell_quote.
std::string tool(const std::string& args) { return std::string(RENDER_RANGE) + " " + args; }

TEST(RenderRange, SixteenTracksAgreeWithFfmpeg) {
  ASSERT_TRUE(have_tool("sox"));
  ASSERT_TRUE(have_tool("ffmpeg"));
  const fs::path dir = zadoziv::testing::scratch_dir("render_range_mix");
  std::vector<Track> tracks;
  std::string inputs, graph, labels;
  for (int i = 0; i < 16; ++i) {
    // Starts are uneven, such as 1017 for track 1 and 5034 for track 5, and levels fall in half
    // decibels from 0 to -7.5, which float and the printed text both hold exactly.
    const Track t{fmt::format("src{}.wav", i), i * 1000 + (i % 3) * 17, -0.5f * static_cast<float>(i)};
    // Frequencies differ by track and by channel, so a swapped channel or source shows up. At 0.08
    // each and with the faders applied, the 16 tracks sum to at most about 0.86, below full scale.
    const auto made =
        run(fmt::format("sox -R -n -r {} -c 2 -b 32 -e floating-point {} synth 2 sine {} sine {} whitenoise vol 0.08",
                        RATE, shell_quote((dir / t.file).string()), 110 + 37 * i, 170 + 53 * i));
    ASSERT_EQ(made.status, 0) << made.err;
    inputs += " -i " + shell_quote((dir / t.file).string());
    // The S suffix makes adelay count samples instead of milliseconds, one value per channel.
    // Track 1 becomes [1:a]adelay=1017S|1017S,volume=-0.5dB[a1].
    graph += fmt::format("[{}:a]adelay={}S|{}S,volume={}dB[a{}];", i, t.start, t.start, t.volume_db, i);
    labels += fmt::format("[a{}]", i);
    tracks.push_back(t);
  }
  // By default amix scales its inputs down; normalize=0 keeps the plain sum that the session's mix
  // is compared with.
  graph += labels + "amix=inputs=16:normalize=0:duration=longest[out]";
  const fs::path theirs = dir / "ffmpeg.wav", ours = dir / "ours.wav";
  const auto mixed = run("ffmpeg -nostdin -v error -y" + inputs + " -filter_complex " + shell_quote(graph) +
                         " -map '[out]' -c:a pcm_f32le " + shell_quote(theirs.string()));
  ASSERT_EQ(mixed.status, 0) << mixed.err;

  const fs::path session = write_session(dir, tracks);
  const auto rendered = run(tool(shell_quote(session.string()) + " " + shell_quote(ours.string())));
  ASSERT_EQ(rendered.status, 0) << rendered.err;

  const auto a = read_wav(ours), b = read_wav(theirs);
  ASSERT_EQ(a.channels.size(), 2u);
  ASSERT_EQ(b.channels.size(), 2u);
  EXPECT_EQ(a.sample_rate, RATE);
  // The last track also starts latest, at 15000, so the render ends with its clip at frame 111000.
  EXPECT_EQ(a.frames(), static_cast<std::uint64_t>(tracks.back().start + SOURCE_FRAMES));
  // The loop below indexes both files up to our length, so ffmpeg's must not be shorter.
  ASSERT_GE(b.frames(), a.frames());
  double worst = 0.0, loudest = 0.0;
  for (std::size_t c = 0; c < 2; ++c)
    for (std::size_t i = 0; i < a.frames(); ++i) {
      worst = std::max(worst, std::fabs(static_cast<double>(a.channels[c][i]) - b.channels[c][i]));
      loudest = std::max(loudest, std::fabs(static_cast<double>(a.channels[c][i])));
    }
  // Past our end ffmpeg may only pad silence.
  for (std::size_t c = 0; c < 2; ++c)
    for (std::size_t i = a.frames(); i < b.frames(); ++i) ASSERT_EQ(b.channels[c][i], 0.0f);
  // Two silent files would agree perfectly, so the mix must also be audibly present.
  EXPECT_GT(loudest, 0.3);
  RecordProperty("worst_dbfs", std::to_string(20.0 * std::log10(std::max(worst, 1e-30))));
  // -120 dB is a difference of one millionth of full scale, which leaves room only for float
  // rounding. The 1e-30 floor keeps the logarithm finite when the files are identical.
  EXPECT_LT(20.0 * std::log10(std::max(worst, 1e-30)), -120.0) << worst;

  // A range of the same session: the mix from its start.
  const fs::path part = dir / "part.wav";
  // The end is exclusive, giving 1000 frames in ten blocks. Track 5 enters at 5034, 34 frames into
  // the first block, so a clip starting inside a block is covered too.
  const auto cut = run(
      tool(shell_quote(session.string()) + " " + shell_quote(part.string()) + " --start 5000 --end 6000 --block 100"));
  ASSERT_EQ(cut.status, 0) << cut.err;
  const auto p = read_wav(part);
  ASSERT_EQ(p.frames(), 1000u);
  // Exact equality, with no tolerance: neither the starting point nor the block size may change a
  // sample.
  for (std::size_t i = 0; i < 1000; ++i) ASSERT_EQ(p.channels[1][i], a.channels[1][5000 + i]) << i;
}

TEST(RenderRange, Refusals) {
  ASSERT_TRUE(have_tool("sox"));
  const fs::path dir = zadoziv::testing::scratch_dir("render_range_refusals");
  const auto made = run("sox -n -r 44100 -c 2 " + shell_quote((dir / "cd.wav").string()) + " synth 2 sine 440");
  ASSERT_EQ(made.status, 0) << made.err;
  // The session declares this source at 48000 Hz, so the 44100 in the expected message can only
  // come from the file itself.
  const fs::path session = write_session(dir, {{"cd.wav", 0, 0.0f}});
  const std::string out = shell_quote((dir / "out.wav").string());
  const struct {
    std::string args;
    std::string message;
  } cases[] = {
      {shell_quote(session.string()) + " " + out, "is at 44100 Hz but the session at 48000 Hz"},
      {shell_quote((dir / "none.json").string()) + " " + out, "cannot open"},
      {shell_quote(session.string()), "usage: render_range"},
      {shell_quote(session.string()) + " " + out + " --start x", "--start takes a whole number"},
  };
  for (const auto& c : cases) {
    const auto r = run(tool(c.args));
    EXPECT_EQ(r.status, 1) << c.args;
    // Only a fragment is matched, since the full text may hold paths that depend on the scratch
    // folder.
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
  }
  // An unknown bus, once the sources load.
  ASSERT_EQ(
      run("sox " + shell_quote((dir / "cd.wav").string()) + " -r 48000 " + shell_quote((dir / "cd48.wav").string()))
          .status,
      0);
  // The converted file really is at 48000 Hz, so the rate refusal no longer comes first and the
  // bus lookup is reached.
  const fs::path ok = write_session(dir, {{"cd48.wav", 0, 0.0f}});
  const auto r = run(tool(shell_quote(ok.string()) + " " + out + " --bus 424242"));
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("the session has no bus 424242"), std::string::npos) << r.err;
}

}  // namespace
}  // namespace zadoziv
