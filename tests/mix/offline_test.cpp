// Offline renders: the block sizes a range render returns, the compensation frames it
// drops so that an impulse through plug-ins that delay it comes out where it went in
// (main output and bus targets, with and without an aux return on the way), bus channel
// counts, and the pre-fader track render against the track's insert output.
#include <gtest/gtest.h>
#include <fmt/format.h>

#include "dsp/pan.hpp"
#include "mix/offline.hpp"
#include "mix_support.hpp"

#include <cmath>
#include <cstdlib>

namespace zadoziv::mix {
namespace {
using Kind = mixer::ChannelFormat::Kind;
using automation::AutoParam;
using mixer::Route;
using track::TrackKind;
using namespace mix::testing;

// Every block's frame count, and the frames joined.
struct Collected {
  // Frames per block in the order returned; a block of zero frames is recorded too, which lets a
  // test see blocks that compensation emptied.
  std::vector<std::uint32_t> sizes;
  Channels audio;
};
// Drives a RangeRender to its end, handing it the session again for every block. Each test
// compares the joined audio with positions on the timeline, so nothing may be skipped here, not
// even an empty block.
Collected collect(const session::Session& s, RenderTarget target, std::int64_t start, std::int64_t end,
                  std::uint32_t block) {
  Collected c;
  RangeRender r(s, target, start, end, block, test_factories());
  // The channel count is asked of the render before its first block, so a range that yields no
  // blocks still gives the right number of (empty) channels.
  c.audio.resize(r.channels());
  // A block of zero frames still counts as a block; the loop ends when next_block gives nothing
  // back.
  while (const auto b = r.next_block(s)) {
    c.sizes.push_back(b->frames);
    EXPECT_EQ(b->channels, c.audio.size());
    // The block's frame count, not the length of its buffers, bounds the copy, so a zero-frame
    // block appends nothing.
    for (std::size_t ch = 0; ch < b->channels; ++ch)
      c.audio[ch].insert(c.audio[ch].end(), b->buffers[ch].begin(), b->buffers[ch].begin() + b->frames);
  }
  return c;
}

// A track playing one impulse of the given height at a position.
ids::TrackId impulse_track(session::Session& s, std::int64_t at, float height, Kind format = Kind::Mono) {
  const auto t = add_track(s, TrackKind::Audio, format);
  const std::size_t ch = mixer::ChannelFormat(format).channel_count();
  // Only the first of 64 frames is non-zero in each channel, so the clip's position on the
  // timeline is also the impulse's, and any further non-zero sample must come from the signal
  // path.
  Channels audio(ch, std::vector<float>(64, 0.0f));
  for (auto& c : audio) c[0] = height;
  add_clip(s, t, add_source(s, audio), at, 64);
  auto& m = track_mut(s, t).mixer;
  m.pan = ch == 1 ? std::vector<float>{-1.0f} : std::vector<float>{-1.0f, 1.0f};  // mono hard left: gain 1
  return t;
}
// Puts a plug-in in the slot that both delays the audio and reports that delay as latency. The
// engine can therefore compensate it, and a wrong compensation moves the impulse by a countable
// number of frames.
void delay(session::Session& s, ids::TrackId t, std::size_t slot, float samples) {
  set_insert(s, t, slot, "test_delay").params["samples"] = samples;
}
// The positions (relative to the render start) and heights of the non-zero samples.
std::vector<std::pair<std::size_t, float>> peaks(const std::vector<float>& x) {
  // The test for zero is exact: residue of any size would be listed as an extra peak and fail the
  // comparison, so callers need paths that leave true zeros and gains of exactly 1.
  std::vector<std::pair<std::size_t, float>> out;
  for (std::size_t i = 0; i < x.size(); ++i)
    if (x[i] != 0.0f) out.emplace_back(i, x[i]);
  return out;
}
using Peaks = std::vector<std::pair<std::size_t, float>>;

// The minimum of 16 applies to the requested size, not to the last block: 5 to 45 is 40 frames,
// given as 16, 16 and the remaining 8. An empty or reversed range gives no block at all.
TEST(RangeRender, BlockSizes) {
  auto s = make_session();
  const struct {
    const char* name;
    std::int64_t start, end;
    std::uint32_t block;
    std::vector<std::uint32_t> want;
  } cases[] = {
      {"1000 frames in 512", 0, 1000, 512, {512, 488}},
      {"block size 10 is raised to 16", 5, 45, 10, {16, 16, 8}},
      {"empty range", 100, 100, 512, {}},
      {"end before start", 100, 50, 512, {}},
  };
  for (const auto& c : cases) EXPECT_EQ(collect(s, MainTarget{}, c.start, c.end, c.block).sizes, c.want) << c.name;
  // A bus id that the session doesn't hold ends the render at once, without a block.
  EXPECT_TRUE(collect(s, ids::BusId{12345}, 0, 1000, 512).sizes.empty());
  // Even when the only output path is mono, the main target is rendered with two channels.
  s.outputs = {mixer::OutputPath{"Mono", 0, Kind::Mono}};
  EXPECT_EQ(collect(s, MainTarget{}, 0, 10, 512).audio.size(), 2u);
}

TEST(RangeRender, TheBlockSizeDoesNotMatter) {
  // A clip with fades and an envelope off the 32-sample grid, the pieces of a cut clip
  // with an equaliser and a compressor with lookahead (one piece moved away, so its
  // chain's tail ends alone), an instrument and its send to a reverb: rendered in blocks
  // of 1024 frames (the bounce), 512 (playback), 100 and 16 (device buffers), from the
  // start and from a point inside everything, the same to the bit.
  auto s = make_session();
  const auto audio = add_track(s, TrackKind::Audio, Kind::Stereo);
  const auto noisy = add_source(s, {noise(40000, 1, 0.3f), noise(40000, 2, 0.3f)});
  auto& faded = add_clip(s, audio, noisy, 333, 20000, 17);
  faded.fade_in = {1111, clip::FadeShape::SCurve, 0};
  faded.fade_out = {2345, clip::FadeShape::Logarithmic, 0};
  faded.gain_env = {{0, 0.0f}, {9000, -7.0f}};
  const auto cut = add_track(s, TrackKind::Audio, Kind::Stereo);
  struct Piece {
    std::int64_t start, length, offset;
  };
  // The first two pieces meet both on the timeline (1000 + 3996 = 4996) and in the source (offset
  // 3996), so they play as one uncut stretch. The third goes on in the source (3996 + 5004 = 9000)
  // but starts at 30000 instead of 10000, which leaves a gap.
  for (const Piece& p : {Piece{1000, 3996, 0}, Piece{4996, 5004, 3996}, Piece{30000, 6000, 9000}}) {
    const auto& c = add_clip(s, cut, noisy, p.start, p.length, p.offset);
    // Clip effects are set through session values whose keys hold the clip's id, so each piece
    // needs its own set; equal values on neighbouring pieces keep the cut from changing the sound.
    for (const auto& [name, value] : {std::pair{"eq.mid_gain", 6.0}, {"eq.hpf_on", 1.0}, {"comp.threshold", -24.0},
                                      {"comp.lookahead", 5.0}, {"comp.release", 300.0}})
      s.edit.values[fmt::format("clip_fx.{}.{}", c.id.value, name)] = value;
  }
  const auto synth = add_track(s, TrackKind::Instrument, Kind::Stereo);
  set_instrument(s, synth, "subtractive_synth").params["level"] = -12.0f;
  sequence::Sequence notes;
  notes.notes.push_back(sequence::Note{.pitch = 57, .velocity = 100, .start = 100, .length = 1500});
  add_midi_clip(s, synth, 0, 60000, notes);
  const auto fx = add_bus(s, "FX", Kind::Stereo);
  // The synth reaches the main output twice, directly and through this send into the reverb track,
  // so both paths have to stay aligned at every block size.
  set_send(s, synth, 0, mixer::Route::bus(fx), -3.0f);
  const auto room = add_track(s, TrackKind::Aux, Kind::Stereo);
  track_mut(s, room).mixer.input = mixer::Route::bus(fx);
  set_insert(s, room, 0, "plate_reverb");

  // 7777 lies inside the faded clip (333 to 20333) and the second cut piece (4996 to 10000), so
  // the render has to begin in the middle of running material.
  for (const std::int64_t start : {std::int64_t{0}, std::int64_t{7777}}) {
    SCOPED_TRACE(start);
    // The 1024-frame render is the reference for the other sizes from the same start; renders from
    // different starts aren't compared with each other.
    const Channels bounce = collect(s, MainTarget{}, start, 60000, 1024).audio;
    double loudest = 0.0;
    for (const float v : bounce[0]) loudest = std::max(loudest, std::fabs(double(v)));
    // Guards the comparison below, which two silent renders would also pass.
    EXPECT_GT(loudest, 0.1);
    // Samples are compared exactly, with no tolerance. A NaN would fail as well, since it never
    // equals itself.
    for (const std::uint32_t block : {512u, 100u, 16u})
      EXPECT_TRUE(collect(s, MainTarget{}, start, 60000, block).audio == bounce) << block;
  }
}

// The 600 frames of latency make the engine run 1600 frames for a range of 1000. The first block
// of 512 is dropped whole (size 0), the second loses the other 88 (512 - 88 = 424), the third is
// full, and 1600 - 1536 = 64 remain.
TEST(RangeRender, CompensationFramesAreDropped) {
  auto s = make_session();
  const auto t = impulse_track(s, 300, 0.5f);
  delay(s, t, 0, 600);
  const Collected c = collect(s, MainTarget{}, 200, 1200, 512);
  EXPECT_EQ(c.sizes, std::vector<std::uint32_t>({0, 424, 512, 64}));
  ASSERT_EQ(c.audio[0].size(), 1000u);
  EXPECT_EQ(peaks(c.audio[0]), Peaks({{100, 0.5f}}));  // the first frame belongs to the start
  // Without compensation no frames are dropped, and the impulse comes 600 late: 300 - 200 + 600 =
  // 700.
  s.edit.delay_compensation = false;
  EXPECT_EQ(peaks(collect(s, MainTarget{}, 200, 1200, 512).audio[0]), Peaks({{700, 0.5f}}));
}

// In every topology the 0.5 impulse passes through delays and the 0.25 one doesn't, yet both must
// land at their timeline positions. That needs the direct path held back by the same latency, and
// the total dropped from the start of the render.
TEST(RangeRender, ImpulsesComeOutWhereTheyWentIn) {
  // Impulses at 3000 (through delays) and 4000 (direct); renders from 1000.
  struct Topology {
    const char* name;
    bool bus_target;
    void (*build)(session::Session& s, ids::BusId& target);
  };
  const Topology topologies[] = {
      {"main: delayed and direct tracks", false,
       [](session::Session& s, ids::BusId&) {
         // The direct track has no latency of its own, so it has to wait 700 frames to stay in
         // line with this one.
         delay(s, impulse_track(s, 3000, 0.5f), 0, 700);
         impulse_track(s, 4000, 0.25f);
       }},
      {"main: through a send into a delaying aux", false,
       [](session::Session& s, ids::BusId&) {
         const auto fx = add_bus(s, "FX", Kind::Stereo);
         const auto a = impulse_track(s, 3000, 0.5f);
         delay(s, a, 0, 300);
         // With no output of its own, the track is heard through the aux alone; otherwise a second
         // copy of the impulse would reach the main output.
         track_mut(s, a).mixer.output = Route::none();
         // The mono impulse is sent hard left at gain 1, and the aux's pan of -1 and 1 keeps left
         // in the left channel, so its height stays exactly 0.5. This path adds up 300 + 1111 =
         // 1411 frames.
         set_send(s, a, 0, Route::bus(fx)).pan = -1.0f;
         const auto aux = add_track(s, TrackKind::Aux, Kind::Stereo);
         track_mut(s, aux).mixer.input = Route::bus(fx);
         track_mut(s, aux).mixer.pan = {-1.0f, 1.0f};
         delay(s, aux, 0, 1111);
         impulse_track(s, 4000, 0.25f);
       }},
      {"main: a delaying Master track", false,
       [](session::Session& s, ids::BusId&) {
         delay(s, impulse_track(s, 3000, 0.5f), 0, 77);
         impulse_track(s, 4000, 0.25f);
         // The Master's 900 frames fall on both tracks alike, on top of the 77 that only the first
         // one has, so 977 frames must be dropped in all.
         delay(s, add_track(s, TrackKind::Master, Kind::Stereo), 0, 900);
       }},
      {"bus fed by a delayed and a direct track", true,
       [](session::Session& s, ids::BusId& target) {
         target = add_bus(s, "Stem", Kind::Stereo);
         const auto a = impulse_track(s, 3000, 0.5f);
         delay(s, a, 0, 500);
         track_mut(s, a).mixer.output = Route::bus(target);
         track_mut(s, impulse_track(s, 4000, 0.25f)).mixer.output = Route::bus(target);
         // It goes to the main output and lies past the rendered range, so it can affect the bus
         // only through its latency of 2000, far above the 500 on the bus's own tracks.
         delay(s, impulse_track(s, 9000, 1.0f), 0, 2000);  // to main: raises the source latency
       }},
      {"bus that a delaying aux feeds", true,
       [](session::Session& s, ids::BusId& target) {
         target = add_bus(s, "Stem", Kind::Stereo);
         const auto fx = add_bus(s, "FX", Kind::Stereo);
         const auto a = impulse_track(s, 3000, 0.5f);
         delay(s, a, 0, 250);
         track_mut(s, a).mixer.output = Route::none();
         auto& send = set_send(s, a, 0, Route::bus(fx));
         // Taken before the fader, so this topology covers a pre-fader send, where the aux
         // topology above uses the default one.
         send.pre_fader = true;
         send.pan = -1.0f;
         const auto aux = add_track(s, TrackKind::Aux, Kind::Stereo);
         track_mut(s, aux).mixer.input = Route::bus(fx);
         track_mut(s, aux).mixer.output = Route::bus(target);
         track_mut(s, aux).mixer.pan = {-1.0f, 1.0f};
         // The delayed path has 250 + 640 = 890 frames of latency, while the second track reaches
         // the same bus with none.
         delay(s, aux, 0, 640);
         track_mut(s, impulse_track(s, 4000, 0.25f)).mixer.output = Route::bus(target);
       }},
  };
  for (const auto& topo : topologies) {
    SCOPED_TRACE(topo.name);
    // A fresh session for each topology, since the builders add tracks and buses to what is there.
    auto s = make_session();
    // Filled in only by the builders with a bus target; for the others it stays at its default and
    // isn't used.
    ids::BusId bus;
    topo.build(s, bus);
    const RenderTarget target = topo.bus_target ? RenderTarget(bus) : RenderTarget(MainTarget{});
    // 100 frames is shorter than most of the latencies, so several whole blocks are dropped; 4096
    // is longer than all of them, so the drop falls inside the first block.
    for (std::uint32_t block : {512u, 100u, 4096u}) {
      const Collected c = collect(s, target, 1000, 7000, block);
      ASSERT_EQ(c.audio[0].size(), 6000u);
      // Positions count from the render start at 1000, so 3000 and 4000 become 2000 and 3000.
      // Channel 0 is enough because every impulse is panned hard left.
      EXPECT_EQ(peaks(c.audio[0]), Peaks({{2000, 0.5f}, {3000, 0.25f}})) << block;
    }
  }
}

// An ambisonic format of order n has (n + 1) squared channels: 16 for order 3 and 36 for order 5.
// One track of order 3 feeds both buses, through its output and through a send.
TEST(RangeRender, BusChannels) {
  auto s = make_session();
  const auto third = add_bus(s, "A3", mixer::ChannelFormat::ambisonics(3));
  const auto fifth = add_bus(s, "A5", mixer::ChannelFormat::ambisonics(5));
  const auto t = add_track(s, TrackKind::Audio, mixer::ChannelFormat::ambisonics(3));
  Channels audio;
  // Each channel has its own level, from 0.01 to 0.16, so swapped or mixed channels would show.
  for (int c = 0; c < 16; ++c) audio.push_back(constant(100, 0.01f * static_cast<float>(c + 1)));
  add_clip(s, t, add_source(s, audio), 0, 100);
  track_mut(s, t).mixer.output = Route::bus(fifth);
  set_send(s, t, 0, Route::bus(third));
  const Collected a3 = collect(s, third, 0, 100, 512);
  EXPECT_EQ(a3.audio.size(), 16u);
  const Collected a5 = collect(s, fifth, 0, 100, 512);
  ASSERT_EQ(a5.audio.size(), 36u);
  for (std::size_t c = 0; c < 36; ++c) {
    // The 16 channels keep their places in the wider bus, and channels 16 to 35 stay silent.
    const float want = c < 16 ? 0.01f * static_cast<float>(c + 1) : 0.0f;
    EXPECT_EQ(a5.audio[c][50], want) << c;
    if (c < 16) {
      EXPECT_EQ(a3.audio[c][50], want) << c;
    }
  }
}

// A track whose insert halves the clip's noise.
struct PreFaderFixture : ::testing::Test {
  session::Session s = make_session();
  static constexpr std::size_t N = 5000;

  ids::TrackId track(Kind format) {
    const auto t = add_track(s, TrackKind::Audio, format);
    Channels audio;
    for (std::size_t c = 0; c < mixer::ChannelFormat(format).channel_count(); ++c)
      audio.push_back(noise(N, 11 + static_cast<std::uint32_t>(c)));
    add_clip(s, t, add_source(s, audio), 0, N);
    // Halving changes only the exponent of a float of this size, so the expected output can be
    // compared exactly.
    set_insert(s, t, 0, "test_gain").params["gain"] = 0.5f;
    return t;
  }
  // The insert output: the source halved.
  Channels insert_output(ids::TrackId t) {
    // Holds for tracks made by track() above: a single clip at position 0 that plays its whole
    // source, so source frames and render frames have the same index.
    const auto& c = track_mut(s, t).active()->clips[0];
    const auto audio = s.pool.get(std::get<clip::AudioContent>(c.content).source);
    Channels out = audio->copy().channels;
    for (auto& ch : out)
      for (float& x : ch) x *= 0.5f;
    return out;
  }
};

// Pan, volume, mute, a send, automation of volume and pan, and another track's solo are all set to
// values that would change or silence the output if the render let them through.
TEST_F(PreFaderFixture, StereoTrackIsItsInsertOutput) {
  const auto t = track(Kind::Stereo);
  const auto reverb = add_bus(s, "Reverb", Kind::Stereo);
  auto& m = track_mut(s, t).mixer;
  m.pan = {-1.0f, -1.0f};
  m.volume_db = -10.0f;
  m.mute = true;
  set_send(s, t, 0, Route::bus(reverb));
  add_point(s, t, AutoParam::volume(), 0, -40.0f);
  add_point(s, t, AutoParam::volume(), 4000, 6.0f);
  add_point(s, t, AutoParam::pan(0), 0, 1.0f);
  const auto aux = add_track(s, TrackKind::Aux, Kind::Stereo);
  track_mut(s, aux).mixer.input = Route::bus(reverb);
  const auto other = track(Kind::Stereo);
  track_mut(s, other).mixer.solo = true;  // another soloed track
  EXPECT_EQ(render_track_pre_fader(s, t, 0, N, test_factories()), insert_output(t));
  // None of the other tracks' plug-ins is made for the render (a hosted one could not be
  // made beside the window).
  const session::Session copy = pre_fader_session(s, t);
  // The copy empties the inserts of the other track but keeps those of the rendered one, whose
  // output is wanted.
  EXPECT_FALSE(copy.track(other)->mixer.inserts[0].has_value());
  EXPECT_TRUE(copy.track(t)->mixer.inserts[0].has_value());
  // Plug-in automation still plays: a gain lane at 0.25.
  add_point(s, t, AutoParam::plugin(0, "gain"), 0, 0.25f);
  // The lane replaces the stored gain of 0.5 rather than multiplying it: the result is the source
  // times 0.25, not 0.125.
  const Channels quarter = render_track_pre_fader(s, t, 0, N, test_factories());
  EXPECT_EQ(quarter[1][1234],
            s.pool.get(std::get<clip::AudioContent>(track_mut(s, t).active()->clips[0].content).source)
                    ->channel(1)[1234] *
                0.25f);
}

// A mono track comes back as one channel, neither panned by its 0.7 nor lowered by the pan law,
// which would scale a centred mono signal by about 0.708.
TEST_F(PreFaderFixture, MonoTrackGivesOneChannelAtItsOwnLevel) {
  const auto t = track(Kind::Mono);
  track_mut(s, t).mixer.pan = {0.7f};
  const Channels got = render_track_pre_fader(s, t, 0, N, test_factories());
  const Channels want = insert_output(t);
  ASSERT_EQ(got.size(), 1u);
  ASSERT_EQ(got[0].size(), N);
  for (std::size_t i = 0; i < N; ++i) {
    // The allowed error is the distance from the expected magnitude to the next float above it, so
    // it shrinks with the sample.
    const float w = std::fabs(want[0][i]);
    ASSERT_LE(std::fabs(got[0][i] - want[0][i]), std::nextafter(w, 1.0f) - w) << i;  // one step of float
  }
  // The centre gain of the pan law is 0.7079458, not 1/sqrt(2).
  EXPECT_FLOAT_EQ(dsp::pan::gains(0, 0.0f).first, 0.7079458f);
}

// With a surround panner set, the six channels must still come out in their own places, unpanned.
TEST_F(PreFaderFixture, SurroundTrackKeepsItsChannels) {
  const auto t = track(Kind::Surround51);
  track_mut(s, t).mixer.surround = mixer::SurroundPan{};
  const Channels got = render_track_pre_fader(s, t, 0, N, test_factories());
  EXPECT_EQ(got.size(), 6u);
  EXPECT_EQ(got, insert_output(t));
}

// The VCA's level and mute act on the track's fader, so neither may reach a signal taken before
// it; a muted VCA in particular must not silence the render.
TEST_F(PreFaderFixture, TheVcaIsPartOfTheFader) {
  const auto t = track(Kind::Stereo);
  const auto vca = add_track(s, TrackKind::Vca, Kind::Mono);
  track_mut(s, t).mixer.vca = vca;
  for (bool muted : {false, true}) {
    track_mut(s, vca).mixer.volume_db = -6.0f;
    track_mut(s, vca).mixer.mute = muted;
    EXPECT_EQ(render_track_pre_fader(s, t, 0, N, test_factories()), insert_output(t)) << muted;
  }
}

TEST_F(PreFaderFixture, UnknownTrackAndEmptyRange) {
  track(Kind::Stereo);
  // An unknown track gives two channels of silence of the requested length, not an empty result.
  EXPECT_EQ(render_track_pre_fader(s, ids::TrackId{999999}, 0, 300), Channels(2, std::vector<float>(300, 0.0f)));
  const auto t = track(Kind::Mono);
  // A reversed range keeps the track's channel count, here one, with no frames in it.
  EXPECT_EQ(render_track_pre_fader(s, t, 300, 100), Channels(1));
}

TEST_F(PreFaderFixture, RangeCap) {
  if (!std::getenv("ZADOZIV_LONG_TESTS")) GTEST_SKIP() << "2 GiB of buffers: set ZADOZIV_LONG_TESTS=1";
  const auto t = track(Kind::Quad);
  // Far more than the cap, and the clip is only 5000 frames long, so the length of the result
  // depends on the requested range and not on the material.
  const Channels got = render_track_pre_fader(s, t, 0, 200'000'000);
  ASSERT_EQ(got.size(), 4u);
  // 134217728 is 2 to the 27th; times 4 channels of 4-byte floats that is the 2 GiB named in the
  // skip message.
  EXPECT_EQ(got[0].size(), 134'217'728u);
}

}  // namespace
}  // namespace zadoziv::mix
