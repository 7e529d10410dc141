// Offline time stretch and pitch shift: lengths, copies, the clamping of ratios, and the
// framing and overlap-add against a small reference where the search has nothing to
// choose. The comparison with rubberband and sox lives in stretch_oracle_test.cpp.
#include "dsp/stretch.hpp"
#include "dsp/signals.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <numbers>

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

}  // namespace
}  // namespace zadoziv::dsp::offline
