// The clip reader against a direct evaluation of every sample: the clip's gain and fades
// computed per sample and the source read by linear interpolation in double precision.
#include <gtest/gtest.h>

#include "mix/clip_reader.hpp"
#include "mix_support.hpp"

#include <cmath>

namespace zadoziv::mix {
namespace {
using namespace mix::testing;

// One row of the per-sample comparison. Timeline fields (start, length, position, fades) count
// output frames, while offset counts source frames and is not scaled by the stretch.
struct ClipCase {
  const char* name;
  std::size_t source_channels;
  std::int64_t source_frames;
  std::int64_t start, length, offset;
  // Timeline frames per source frame: at 2.0 the clip advances half a source frame per output
  // frame. A value that is not finite and positive means normal speed.
  double stretch;
  // Timeline frame at which the rendered block begins. It is independent of the clip's start, and
  // may lie before it or be negative.
  std::int64_t position;
  std::uint32_t frames;
  std::size_t out_channels;
  clip::Fade fade_in, fade_out;
  float gain_db;
  std::vector<clip::GainPoint> envelope;
};

// Reference reader at a fractional source position. Frames outside the source count as 0, so a
// position half a frame past the last one gives half that sample. At a whole position the fraction
// is 0 and the sample comes back unchanged.
double source_at(const std::vector<float>& ch, double p) {
  const double i = std::floor(p);
  // The range is tested while k is still a double, because converting a negative or too large
  // value to an index would be undefined.
  auto at = [&](double k) { return k >= 0 && k < static_cast<double>(ch.size()) ? double(ch[std::size_t(k)]) : 0.0; };
  return at(i) + (at(i + 1) - at(i)) * (p - i);
}

// Each row builds its own session, renders one block into zeroed buffers, and recomputes each
// output sample from the source and the gain curve.
TEST(RenderClip, MatchesPerSampleEvaluation) {
  using clip::FadeShape;
  const clip::Fade none{};
  const std::vector<ClipCase> cases = {
      {"plain, clip inside the block", 1, 5000, 100, 300, 0, 1.0, 0, 512, 1, none, none, 0, {}},
      {"starts mid-block at an offset", 1, 5000, 1000, 4000, 250, 1.0, 900, 512, 1, none, none, 0, {}},
      {"ends mid-block", 2, 5000, 0, 1100, 0, 1.0, 1000, 512, 2, none, none, -6, {}},
      {"mono source on a stereo strip", 1, 5000, 0, 5000, 0, 1.0, 64, 256, 2, none, none, 0, {}},
      {"three channels on a stereo strip", 3, 5000, 0, 5000, 0, 1.0, 64, 256, 2, none, none, 0, {}},
      {"stereo source on a four-channel strip", 2, 5000, 0, 5000, 0, 1.0, 64, 256, 4, none, none, 0, {}},
      {"reads past the source end", 1, 300, 0, 1000, 0, 1.0, 0, 512, 1, none, none, 0, {}},
      {"linear fades", 2, 5000, 0, 1000, 0, 1.0, 0, 1024, 2, {200, FadeShape::Linear, 0}, {300, FadeShape::Linear, 0}, 0, {}},
      {"equal-power and S-curve fades", 1, 5000, 10, 900, 40, 1.0, 0, 1024, 1, {333, FadeShape::EqualPower, 0},
       {250, FadeShape::SCurve, 0.5f}, 3, {}},
      {"gain envelope", 1, 5000, 0, 1000, 0, 1.0, 0, 1024, 1, none, none, 0, {{0, 0.0f}, {500, -12.0f}, {900, 6.0f}}},
      {"half speed", 1, 5000, 50, 2000, 10, 2.0, 0, 1024, 1, none, none, 0, {}},
      {"double speed with fades", 2, 5000, 0, 2000, 3, 0.5, 256, 1024, 2, {100, FadeShape::Linear, 0},
       {400, FadeShape::Exponential, 0}, -3, {}},
      {"odd speed past the source end", 1, 700, 0, 2000, 0, 0.7, 0, 1024, 1, none, none, 0, {}},
      {"stretch 0 plays at normal speed", 1, 5000, 0, 2000, 0, 0.0, 0, 512, 1, none, none, 0, {}},
      {"negative stretch plays at normal speed", 1, 5000, 0, 2000, 0, -2.0, 0, 512, 1, none, none, 0, {}},
      {"NaN stretch plays at normal speed", 1, 5000, 0, 2000, 0, std::nan(""), 0, 512, 1, none, none, 0, {}},
      {"negative position", 1, 5000, -100, 1000, 0, 1.0, -300, 512, 1, none, none, 0, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto s = make_session();
    const auto t = add_track(s, track::TrackKind::Audio, mixer::ChannelFormat::Kind::Stereo);
    Channels audio;
    // Each channel gets its own noise seed, so audio taken from the wrong source channel would not
    // match.
    for (std::size_t k = 0; k < c.source_channels; ++k)
      audio.push_back(noise(static_cast<std::size_t>(c.source_frames), 40 + static_cast<std::uint32_t>(k), 0.5f));
    const auto src = add_source(s, audio);
    clip::Clip& cl = add_clip(s, t, src, c.start, c.length, c.offset);
    cl.stretch = c.stretch;
    cl.fade_in = c.fade_in;
    cl.fade_out = c.fade_out;
    cl.gain_db = c.gain_db;
    cl.gain_env = c.envelope;

    Channels out(c.out_channels, std::vector<float>(c.frames, 0.0f));
    render_clip(s.pool, cl, c.position, c.frames, out);

    // Zero, negative and NaN stretches all fail the inner test and join 1.0 here, which also keeps
    // the division below away from them.
    const bool unity = !(std::isfinite(c.stretch) && c.stretch > 0) || c.stretch == 1.0;
    for (std::size_t k = 0; k < c.out_channels; ++k) {
      // Output channels wrap round the source's: mono feeds both sides of a stereo strip, stereo
      // fills four channels as 0, 1, 0, 1, and with three channels on stereo the third is not
      // read.
      const auto& in = audio[k % audio.size()];
      for (std::size_t j = 0; j < c.frames; ++j) {
        const std::int64_t pos = c.position + static_cast<std::int64_t>(j);
        // The clip covers a half-open range, so the frame at start + length is already outside and
        // must still hold the exact 0 it began with.
        if (pos < c.start || pos >= c.start + c.length) {
          EXPECT_EQ(out[k][j], 0.0f) << "outside the clip at " << j;
          continue;
        }
        const std::int64_t rel = pos - c.start;
        // With stretch 2 and offset 10, frame 101 of the clip reads source position 101 / 2 + 10 =
        // 60.5, midway between frames 60 and 61.
        const double x = unity ? source_at(in, double(rel + c.offset)) : source_at(in, rel / c.stretch + c.offset);
        const double g = cl.gain_at_with_fades(rel, cl.fade_in, cl.fade_out);
        // The gain is interpolated inside 32-sample chunks: it may stray from the exact
        // curve by no more than the curve moves within the chunk.
        const std::int64_t chunk0 = std::max<std::int64_t>(c.start - c.position, 0);
        // With the clip starting 10 frames into the block, frame 50 falls in the chunk from 10 +
        // 40 / 32 * 32 = 42. Rows whose gain moves start at or before the clip, or 256 = 8 * 32
        // frames into it, so this count agrees with the grid counted from the clip's start. A new
        // row with fades needs the same alignment.
        const std::int64_t j0 = chunk0 + (static_cast<std::int64_t>(j) - chunk0) / 32 * 32;
        double lo = g, hi = g;
        for (std::int64_t q = j0; q < j0 + 32 && c.position + q < c.start + c.length && q < std::int64_t(c.frames); ++q) {
          const double gq = cl.gain_at_with_fades(c.position + q - c.start, cl.fade_in, cl.fade_out);
          lo = std::min(lo, gq);
          hi = std::max(hi, gq);
        }
        // Where the gain is constant hi - lo is 0, and only the small rounding allowance is left.
        EXPECT_NEAR(out[k][j], g * x, std::fabs(x) * (hi - lo) + 2e-7 * (1 + std::fabs(g))) << "channel " << k << " at " << j;
      }
    }
  }
}

// At normal speed each sample is the source times the gain ramp of its 32-sample chunk
// (counted from the clip's start, broken where the fade-in ends and the fade-out starts),
// g0 + (g1 - g0) * i / n in float, to the bit: also where the block is away from the
// fades (the gain found once for the block) and where it crosses a fade's edge.
TEST(RenderClip, UnityClipsAreTheChunkRampToTheBit) {
  struct Case {
    const char* name;
    std::int64_t position;
    std::uint32_t frames;
    std::int64_t fade_in, fade_out;
    float gain_db;
    bool envelope;
  };
  // The clip starts at 200, so a block at 1600 begins at clip frame 1400, just after the fade-in's
  // last frame, 1399. The fade-out begins at clip frame 9000 - 900 = 8100: 1000 frames from 7300
  // end on 8099, and from 7301 they end on 8100.
  const std::vector<Case> cases = {
      {"steady, 0 dB", 1500, 1024, 0, 0, 0.0f, false},
      {"steady, -7.3 dB", 1500, 1024, 0, 0, -7.3f, false},
      {"steady after the fade-in", 1500, 1024, 1400, 900, 2.0f, false},
      {"crosses the fade-in end", 1000, 1024, 1400, 900, -1.0f, false},
      {"block starts where the fade-in has ended", 1600, 512, 1400, 900, -1.0f, false},
      {"block starts on the fade-in's last sample", 1599, 512, 1400, 900, -1.0f, false},
      {"crosses the fade-out start", 7800, 1024, 1400, 900, 0.0f, false},
      {"fade-out starts just past the block", 7300, 1000, 0, 900, 0.0f, false},
      {"block ends on the fade-out's first sample", 7301, 1000, 0, 900, 0.0f, false},
      {"runs past the clip end", 8600, 1024, 0, 900, 0.0f, false},
      {"envelope", 1500, 1024, 0, 0, 0.0f, true},
      {"-144 dB is silence", 1500, 256, 0, 0, -144.0f, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto s = make_session();
    const auto t = add_track(s, track::TrackKind::Audio, mixer::ChannelFormat::Kind::Stereo);
    const Channels audio{noise(12000, 3, 0.7f), noise(12000, 4, 0.7f)};
    const auto src = add_source(s, audio);
    // The clip covers [200, 9200) and reads the source from 150 on.
    clip::Clip& cl = add_clip(s, t, src, 200, 9000, 150);
    cl.fade_in = {c.fade_in, clip::FadeShape::EqualPower, 0};
    cl.fade_out = {c.fade_out, clip::FadeShape::Linear, 0};
    cl.gain_db = c.gain_db;
    if (c.envelope) cl.gain_env = {{0, 0.0f}, {3000, -9.0f}};

    // A non-zero fill shows that the reader adds to the buffer and leaves frames beyond the clip
    // alone. At -144 dB the fill must come back unchanged.
    Channels out(2, std::vector<float>(c.frames, 0.25f));
    render_clip(s.pool, cl, c.position, c.frames, out);

    const std::int64_t rel0 = c.position - cl.start;
    const std::int64_t first = std::max<std::int64_t>(0, -rel0);
    // For the block at 8600, rel0 is 8400, so 600 frames belong to the clip and the other 424 keep
    // the fill.
    const std::int64_t last = std::min<std::int64_t>(c.frames, cl.length - rel0);
    for (std::size_t k = 0; k < 2; ++k) {
      for (std::int64_t j = 0; j < std::int64_t(c.frames); ++j) {
        float want = 0.25f;
        if (j >= first && j < last) {
          // The chunk of the clip's 32-sample grid, broken at the fade corners, that holds j.
          const std::int64_t r = rel0 + j;
          // With a fade-in of 1400, clip frame 1390 starts from the chunk [1376, 1408), which the
          // corner shortens to [1376, 1400). Frame 1405 starts from the same chunk and gets [1400,
          // 1408).
          std::int64_t a = r / 32 * 32, b = std::min(a + 32, cl.length);
          // A fade of length 0 puts its corner at the clip's start or end, where neither test can
          // move a chunk edge.
          for (const std::int64_t corner : {cl.fade_in.len, cl.length - cl.fade_out.len}) {
            if (corner > a && corner <= r) a = corner;
            if (corner > r && corner < b) b = corner;
          }
          const float g0 = cl.gain_at_with_fades(a, cl.fade_in, cl.fade_out);
          // The ramp ends on the chunk's last sample, b - 1, not on the next chunk's first. [1376,
          // 1400) therefore has 23 steps, and the lower limit of 1 avoids dividing by zero in a
          // chunk of one sample.
          const float g1 = cl.gain_at_with_fades(b - 1, cl.fade_in, cl.fade_out);
          const float n = static_cast<float>(std::max<std::int64_t>(b - 1 - a, 1));
          // Exact equality depends on this order of float operations; an algebraically equal form
          // could round differently.
          const float gain = g0 + (g1 - g0) * static_cast<float>(r - a) / n;
          want += gain * audio[k][static_cast<std::size_t>(150 + rel0 + j)];
        }
        ASSERT_EQ(out[k][static_cast<std::size_t>(j)], want) << "channel " << k << " at " << j;
      }
    }
  }
}

// Blocks of 1 or 37 frames can match the whole render only if the gain ramps hang on the clip's
// own grid. Ramps laid out from each block's start would end on other samples for each block size.
TEST(RenderClip, AnyBlocksGiveTheSameClip) {
  // Fades, an envelope and a stretch: the clip rendered whole and in blocks of other
  // sizes (not multiples of the 32-sample chunks) is the same to the bit.
  auto s = make_session();
  const auto t = add_track(s, track::TrackKind::Audio, mixer::ChannelFormat::Kind::Stereo);
  const auto src = add_source(s, {noise(30000, 5, 0.7f), noise(30000, 6, 0.7f)});
  // 1.0 covers whole-frame reading and 1.37 reading between source frames.
  for (const double stretch : {1.0, 1.37}) {
    SCOPED_TRACE(stretch);
    // Each pass starts from an empty playlist, and the reference to the previous clip must not be
    // used after this.
    track_mut(s, t).active_mut()->clips.clear();
    clip::Clip& cl = add_clip(s, t, src, 333, 20000, 77);
    cl.fade_in = {1500, clip::FadeShape::SCurve, 0};
    cl.fade_out = {2222, clip::FadeShape::Exponential, 0};
    cl.gain_env = {{0, 0.0f}, {7001, -9.0f}, {12000, 3.0f}};
    cl.stretch = stretch;
    // Longer than the clip's end at 20333, so the render includes silence on both sides of it.
    constexpr std::uint32_t kFrames = 21000;
    Channels whole(2, std::vector<float>(kFrames, 0.0f));
    render_clip(s.pool, cl, 0, kFrames, whole);
    for (const std::uint32_t block : {1u, 37u, 100u, 512u, 1000u}) {
      Channels pieces(2, std::vector<float>(kFrames, 0.0f));
      Channels part(2);
      for (std::uint32_t at = 0; at < kFrames; at += block) {
        const std::uint32_t n = std::min(block, kFrames - at);
        // The reader adds to what it is given, so the scratch block is zeroed each time. Resizing
        // it to n also fits the last, shorter block: 8 frames for blocks of 512.
        for (auto& ch : part) ch.assign(n, 0.0f);
        render_clip(s.pool, cl, at, n, part);
        for (std::size_t k = 0; k < 2; ++k) std::copy(part[k].begin(), part[k].end(), pieces[k].begin() + at);
      }
      EXPECT_EQ(pieces, whole) << "blocks of " << block;
    }
  }
}

TEST(RenderClip, FadeInSegmentsAreStraightLinesBetweenChunkEnds) {
  auto s = make_session();
  const auto t = add_track(s, track::TrackKind::Audio, mixer::ChannelFormat::Kind::Mono);
  // A constant source of 1 makes the output the gain curve itself.
  const auto src = add_source(s, {constant(1000, 1.0f)});
  clip::Clip& cl = add_clip(s, t, src, 0, 1000);
  cl.fade_in = {100, clip::FadeShape::EqualPower, 0};
  Channels out(1, std::vector<float>(160, 0.0f));
  render_clip(s.pool, cl, 0, 160, out);
  // The chunks of 32 samples, the one holding the fade's end broken there.
  const std::pair<std::int64_t, std::int64_t> chunks[] = {{0, 32}, {32, 64}, {64, 96}, {96, 100}, {100, 128}, {128, 160}};
  for (const auto& [a, b] : chunks) {
    EXPECT_FLOAT_EQ(out[0][a], cl.gain_at_with_fades(a, cl.fade_in, cl.fade_out)) << a;
    EXPECT_NEAR(out[0][b - 1], cl.gain_at_with_fades(b - 1, cl.fade_in, cl.fade_out), 1e-6) << a;
    // The bounds keep j - 1 and j + 1 inside the chunk, since the slope may change at its edges.
    // In [96, 100) only 97 and 98 are compared.
    for (std::int64_t j = a + 1; j < b - 1; ++j)  // equal steps inside the chunk
      EXPECT_NEAR(out[0][j + 1] - out[0][j], out[0][j] - out[0][j - 1], 1e-6) << j;
  }
  EXPECT_EQ(out[0][159], 1.0f);
}

TEST(RenderClip, AddsIntoTheOutputAndSkipsWhatItCannotRead) {
  auto s = make_session();
  const auto t = add_track(s, track::TrackKind::Audio, mixer::ChannelFormat::Kind::Mono);
  const auto src = add_source(s, {constant(1000, 0.25f)});
  clip::Clip& a = add_clip(s, t, src, 0, 1000);
  // Two renders over a fill of 0.5 give 0.5 + 0.25 + 0.25 = 1, exact in float, so overwriting
  // instead of adding would show.
  Channels out(1, std::vector<float>(64, 0.5f));
  render_clip(s.pool, a, 0, 64, out);
  render_clip(s.pool, a, 0, 64, out);
  EXPECT_EQ(out[0][10], 1.0f);

  // Copies of a readable clip with only the content replaced, so the silence that follows can come
  // only from the content.
  clip::Clip missing = a;
  missing.content = clip::AudioContent{ids::SourceId{12345}, 0};
  Channels quiet(1, std::vector<float>(64, 0.0f));
  render_clip(s.pool, missing, 0, 64, quiet);
  EXPECT_EQ(quiet[0], std::vector<float>(64, 0.0f));
  clip::Clip midi = a;
  midi.content = clip::MidiContent{};
  render_clip(s.pool, midi, 0, 64, quiet);
  EXPECT_EQ(quiet[0], std::vector<float>(64, 0.0f));
  // A short output array is written only inside its length.
  Channels short_out(1, std::vector<float>(10, 0.0f));
  // 64 frames are asked for but the array holds 10: its size must not change, and all 10 samples
  // are filled.
  render_clip(s.pool, a, 0, 64, short_out);
  EXPECT_EQ(short_out[0], std::vector<float>(10, 0.25f));
}

}  // namespace
}  // namespace zadoziv::mix
