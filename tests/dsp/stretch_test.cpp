// Offline time stretch and pitch shift: lengths, copies, the clamping of ratios, the
// framing and overlap-add against a small reference where the search has nothing to
// choose, and the block-by-block streams against the whole-buffer results. The
// comparison with rubberband and sox lives in stretch_oracle_test.cpp.
#include "dsp/stretch.hpp"
#include "dsp/signals.hpp"
#include "dsp/streamed.hpp"

#include <gtest/gtest.h>
#include <malloc.h>

#include <cmath>
#include <limits>
#include <numbers>
#include <random>

namespace zadoziv::dsp::offline {
namespace {

namespace sig = testing::signals;

TEST(Stretch, Sizes) {
  struct Case {
    float rate;
    std::size_t window, hop, search;
  };
  for (const Case& c : {Case{48000, 1920, 960, 480}, {44100, 1764, 882, 441}, {22050, 882, 441, 220},
                        {1000, 64, 32, 10}, {std::nanf(""), 1920, 960, 480}, {500, 1920, 960, 480},
                        {1536000, 8192, 4096, 2048}, {1e9f, 8192, 4096, 2048}, {8000, 320, 160, 80}}) {
    const auto s = stretch_sizes(c.rate);
    EXPECT_EQ(s.window, c.window) << c.rate;
    EXPECT_EQ(s.hop, c.hop) << c.rate;
    EXPECT_EQ(s.search, c.search) << c.rate;
  }
  // 40 ms at 44,056 Hz is 1762.24 samples: 1762; at 44,080 Hz 1763.2, rounded down to even.
  EXPECT_EQ(stretch_sizes(44080).window, 1762u);
}

TEST(Stretch, LengthsAndCopies) {
  const Channels in = {sig::sine(48000, 440, 48000), sig::sine(1000, 300, 48000)};
  struct Case {
    double ratio;
    std::size_t frames;
  };
  for (const Case& c : {Case{2.0, 96000}, {0.5, 24000}, {1.25, 60000}, {0.1, 4800}, {10, 480000},
                        {0.05, 4800}, {50, 480000}, {1.0 + 5e-10, 48000}, {1e-12, 4800}}) {
    const Channels out = time_stretch(in, c.ratio, 48000);
    ASSERT_EQ(out.size(), 2u);
    EXPECT_EQ(out[0].size(), c.frames) << c.ratio;
    EXPECT_EQ(out[1].size(), c.frames) << c.ratio;
  }
  // A ratio within 1e-9 of 1, NaN or infinity: a copy, the shorter channel padded.
  for (double r : {1.0, 1.0 - 9e-10, std::nan(""), std::numeric_limits<double>::infinity()}) {
    const Channels out = time_stretch(in, r, 48000);
    EXPECT_EQ(out[0], in[0]) << r;
    std::vector<float> padded = in[1];
    padded.resize(48000, 0.0f);
    EXPECT_EQ(out[1], padded) << r;
  }
  // Beyond the limits the ratio is clamped: the very same result as at the limit.
  EXPECT_EQ(time_stretch(in, 0.05, 48000), time_stretch(in, 0.1, 48000));
  EXPECT_EQ(time_stretch(in, 50, 48000), time_stretch(in, 10, 48000));
  // 0.5 frames rounds away from zero.
  EXPECT_EQ(time_stretch(Channels{{1, 2, 3, 4, 5}}, 0.1, 48000)[0].size(), 1u);
}

TEST(Stretch, EmptyInputs) {
  EXPECT_TRUE(time_stretch({}, 2.0, 48000).empty());
  const Channels empty = time_stretch(Channels{{}, {}}, 2.0, 48000);
  ASSERT_EQ(empty.size(), 2u);
  EXPECT_TRUE(empty[0].empty() && empty[1].empty());
  EXPECT_TRUE(pitch_shift({}, 12, 48000).empty());
  const Channels shifted = pitch_shift(Channels{{}, {}}, 12, 48000);
  ASSERT_EQ(shifted.size(), 2u);
  EXPECT_TRUE(shifted[0].empty() && shifted[1].empty());
}

// Overlap-add of Hann windows at hop positions from given source positions, normalised by
// the window sum: the reference for the framing.
Channels reference_ola(const Channels& in, double ratio, std::size_t window, std::size_t hop, std::size_t search) {
  const std::size_t length = in[0].size();
  const auto frames = static_cast<std::size_t>(std::llround(length * ratio));
  Channels out(in.size(), std::vector<float>(frames, 0.0f));
  std::vector<double> acc(frames + window), wsum(frames + window);
  for (std::size_t c = 0; c < in.size(); ++c) {
    std::fill(acc.begin(), acc.end(), 0.0);
    std::fill(wsum.begin(), wsum.end(), 0.0);
    for (std::size_t p = 0; p < frames; p += hop) {
      // With a guide of zeros every candidate scores 0 and the earliest one wins.
      const auto nominal = static_cast<std::int64_t>(std::llround(double(p) / ratio));
      const std::size_t s = p == 0 ? 0 : static_cast<std::size_t>(std::max<std::int64_t>(nominal - std::int64_t(search), 0));
      for (std::size_t j = 0; j < window; ++j) {
        const double w = 0.5 - 0.5 * std::cos(2 * std::numbers::pi * double(j) / double(window));
        acc[p + j] += (s + j < length ? in[c][s + j] : 0.0) * double(static_cast<float>(w));
        wsum[p + j] += double(static_cast<float>(w));
      }
    }
    for (std::size_t i = 0; i < frames; ++i) out[c][i] = static_cast<float>(wsum[i] > 0.001 ? acc[i] / wsum[i] : acc[i]);
  }
  return out;
}

TEST(Stretch, FramesComeFromTheEarliestCandidateWhenTheGuideIsSilent) {
  // Two channels that cancel in the mono guide: the search sees silence everywhere.
  std::vector<float> x(4000);
  for (std::size_t i = 0; i < x.size(); ++i) x[i] = static_cast<float>(std::sin(i * 0.01) + 0.001 * i);
  std::vector<float> neg(x.size());
  for (std::size_t i = 0; i < x.size(); ++i) neg[i] = -x[i];
  const Channels in = {x, neg};
  for (double ratio : {1.7, 0.6, 3.0}) {
    const Channels out = time_stretch(in, ratio, 8000);  // window 320, hop 160, search 80
    const Channels ref = reference_ola(in, ratio, 320, 160, 80);
    ASSERT_EQ(out[0].size(), ref[0].size());
    for (std::size_t c = 0; c < 2; ++c)
      for (std::size_t i = 0; i < ref[c].size(); ++i) ASSERT_NEAR(out[c][i], ref[c][i], 1e-4) << ratio << " @" << i;
  }
}

TEST(Stretch, TheFirstFrameStartsAtTheInputsStart) {
  const Channels in = {sig::sine(20000, 300, 48000, 0.8, 1.0)};
  for (double ratio : {0.3, 2.5}) {
    const Channels out = time_stretch(in, ratio, 48000);
    // Until the second frame begins (one hop), only the first frame contributes; the first
    // 20 samples, where the window sum is at most 0.001, are left undivided.
    for (std::size_t i = 20; i < 960; ++i) ASSERT_NEAR(out[0][i], in[0][i], 1e-5) << ratio << " @" << i;
  }
}

TEST(Stretch, TonesKeepTheirPitchAndLevel) {
  const Channels in = {sig::sine(48000, 440, 48000, 0.5), sig::sine(48000, 1000, 48000, 0.25)};
  for (double ratio : {0.5, 1.5, 3.0}) {
    const Channels out = time_stretch(in, ratio, 48000);
    const std::size_t n = out[0].size();
    EXPECT_NEAR(sig::dominant_frequency(out[0], 48000, n / 2 - 8192, 16384), 440, 440 * 0.005) << ratio;
    EXPECT_NEAR(sig::dominant_frequency(out[1], 48000, n / 2 - 8192, 16384), 1000, 1000 * 0.005) << ratio;
    EXPECT_NEAR(sig::db(sig::rms(out[0], n / 10, n - n / 10) / (0.5 / std::sqrt(2))), 0.0, 0.5) << ratio;
  }
}

TEST(PitchShift, OctavesKeepLengthsAndMoveThePitch) {
  const Channels in = {sig::sine(48000, 440, 48000), sig::sine(40000, 440, 48000)};
  const Channels up = pitch_shift(in, 12, 48000);
  ASSERT_EQ(up.size(), 2u);
  EXPECT_EQ(up[0].size(), 48000u);
  EXPECT_EQ(up[1].size(), 40000u);
  EXPECT_NEAR(sig::dominant_frequency(up[0], 48000, 16000, 16384), 880, 880 * 0.005);
  EXPECT_NEAR(sig::dominant_frequency(up[1], 48000, 12000, 16384), 880, 880 * 0.005);

  // -48 semitones: ratio 1/16, stretched in two steps of 1/4, then resampled back.
  const Channels low = pitch_shift(Channels{sig::sine(96000, 1600, 48000)}, -48, 48000);
  ASSERT_EQ(low[0].size(), 96000u);
  EXPECT_NEAR(sig::dominant_frequency(low[0], 48000, 16000, 65536), 100, 100 * 0.01);
  // Beyond the limits: the same as at +-48.
  EXPECT_EQ(pitch_shift(in, 60, 48000), pitch_shift(in, 48, 48000));
}

TEST(PitchShift, TinyOrBadShiftsCopy) {
  const Channels in = {sig::sine(3000, 440, 48000), {1.0f, std::numeric_limits<float>::infinity()}};
  for (float st : {0.0f, 5e-5f, -9e-5f, std::nanf(""), std::numeric_limits<float>::infinity()}) {
    const Channels out = pitch_shift(in, st, 48000);
    ASSERT_EQ(out.size(), 2u);
    EXPECT_EQ(out[0], in[0]) << st;
    EXPECT_EQ(out[1], in[1]) << st;
  }
}

// Noise through a one-pole low-pass under a tone: the search has something to choose.
Channels programme(std::size_t channels, std::size_t frames, unsigned seed) {
  std::mt19937 rng(seed);
  std::normal_distribution<float> n(0.0f, 0.3f);
  Channels out(channels, std::vector<float>(frames));
  for (std::size_t c = 0; c < channels; ++c) {
    float lp = 0.0f;
    for (std::size_t i = 0; i < frames; ++i) {
      lp = 0.9f * lp + 0.1f * n(rng);
      out[c][i] = lp + 0.3f * static_cast<float>(std::sin(0.05 * double(i) * double(c + 1)));
    }
  }
  return out;
}

struct StreamInput {
  std::size_t channels, frames;
  float rate;
};
// Many windows at 8 kHz (window 320) over an odd length, stereo at 48 kHz, shorter than
// one window, a single frame, and nothing.
constexpr StreamInput kStreamInputs[] = {{1, 30011, 8000}, {2, 12000, 48000}, {2, 50, 48000}, {1, 1, 48000}, {2, 0, 48000}};

TEST(StretchStream, BlockByBlockGivesTheWholeResultExactly) {
  for (const StreamInput& input : kStreamInputs) {
    const Channels in = programme(input.channels, input.frames, 3);
    for (double ratio : {0.1, 0.63, 1.0, 1.37, 10.0}) {
      const Channels whole = time_stretch(in, ratio, input.rate);
      for (std::size_t block : {1, 7, 4099}) {
        if (block == 1 && input.frames > 20000 && ratio != 1.37) continue;  // slow; one ratio is enough
        StretchStream stream(input.channels, input.frames, ratio, input.rate);
        EXPECT_EQ(stream.frames(), whole.empty() ? 0 : whole[0].size());
        EXPECT_TRUE(streamed(std::move(stream), in, block) == whole)
            << input.channels << "x" << input.frames << " ratio " << ratio << " block " << block;
      }
    }
  }
}

TEST(PitchStream, BlockByBlockGivesTheWholeResultExactly) {
  // -48: two stretches of 1/4 each; 5e-5: a copy.
  for (const StreamInput& input : kStreamInputs) {
    const Channels in = programme(input.channels, input.frames, 5);
    for (float semitones : {-48.0f, -7.5f, 5e-5f, 12.0f, 41.0f}) {
      const Channels whole = pitch_shift(in, semitones, input.rate);
      for (std::size_t block : {1, 7, 4099}) {
        if (block == 1 && input.frames > 20000 && semitones != -7.5f) continue;
        EXPECT_TRUE(streamed(PitchStream(input.channels, input.frames, semitones, input.rate), in, block) == whole)
            << input.channels << "x" << input.frames << " semitones " << semitones << " block " << block;
      }
    }
  }
}

TEST(StretchStream, InputThatNeverArrivesOrIsLeftOutReadsAsZeros) {
  // A stream finished early, and one pushed the first channel only, give the result for
  // the input padded with zeros.
  const Channels in = programme(2, 9000, 9);
  Channels padded = in;
  std::fill(padded[0].begin() + 6000, padded[0].end(), 0.0f);
  std::fill(padded[1].begin() + 6000, padded[1].end(), 0.0f);
  StretchStream early(2, 9000, 1.6, 8000);
  const float* first[2] = {in[0].data(), in[1].data()};
  early.push(first, 6000);
  Channels got = early.take();
  const Channels rest = early.finish();
  for (std::size_t c = 0; c < 2; ++c) got[c].insert(got[c].end(), rest[c].begin(), rest[c].end());
  EXPECT_TRUE(got == time_stretch(padded, 1.6, 8000));

  StretchStream left(2, 9000, 0.7, 8000);
  const float* only[1] = {in[0].data()};
  left.push(only, 9000);
  left.push(only, 9000);  // past the input's length: dropped
  const Channels mono = {in[0], std::vector<float>(9000, 0.0f)};
  EXPECT_TRUE(left.finish() == time_stretch(mono, 0.7, 8000));
}

// The bytes the allocator has handed out and not had back.
std::size_t live_bytes() {
  const struct mallinfo2 m = mallinfo2();
  return m.uordblks + m.hblkhd;
}

TEST(StretchStream, LongInputIsStretchedInBoundedMemory) {
  // Ten minutes of stereo at 8 kHz (38 MB of input) made, pushed and taken 4096 frames
  // at a time: what the streams hold at any time stays under 2 MiB.
  constexpr std::size_t kFrames = 600 * 8000, kBlock = 4096;
  const auto peak_of = [&](auto stream) {
    std::vector<float> block[2] = {std::vector<float>(kBlock), std::vector<float>(kBlock)};
    const float* at[2] = {block[0].data(), block[1].data()};
    const std::size_t before = live_bytes();
    std::size_t peak = 0, out = 0;
    for (std::size_t pos = 0; pos < kFrames; pos += kBlock) {
      for (std::size_t i = 0; i < kBlock; ++i)
        block[0][i] = block[1][i] = static_cast<float>(std::sin(0.0371 * double(pos + i)));
      stream.push(at, kBlock);
      out += stream.take()[0].size();
      peak = std::max(peak, live_bytes() - std::min(live_bytes(), before));
    }
    out += stream.finish()[0].size();
    return std::pair{peak, out};
  };
  const auto [stretch_peak, stretched] = peak_of(StretchStream(2, kFrames, 1.5, 8000));
  EXPECT_EQ(stretched, kFrames * 3 / 2);
  EXPECT_LT(stretch_peak, std::size_t{2} << 20);
  const auto [pitch_peak, shifted] = peak_of(PitchStream(2, kFrames, -48, 8000));
  EXPECT_EQ(shifted, kFrames);
  EXPECT_LT(pitch_peak, std::size_t{2} << 20);
}

}  // namespace
}  // namespace zadoziv::dsp::offline
