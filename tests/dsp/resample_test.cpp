// Offline resampling: lengths, copies, the kernel's design and the obvious signal
// properties. The comparison with libsoxr and sox lives in offline_oracle_test.cpp.
#include "dsp/resample.hpp"
#include "dsp/signals.hpp"
#include "dsp/streamed.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <numbers>

namespace zadoziv::dsp::offline {
namespace {

using testing::signals::rms;
using testing::signals::sine;

TEST(Resample, EqualRatesOrAZeroRateCopyExactly) {
  const Channels in = {sine(1000, 440, 48000), {0.25f, -1.0f, std::numeric_limits<float>::quiet_NaN()}, {}};
  for (auto [from, to] : {std::pair{48000u, 48000u}, {0u, 44100u}, {44100u, 0u}, {0u, 0u}}) {
    const Channels out = resample(in, from, to);
    ASSERT_EQ(out.size(), in.size());
    EXPECT_EQ(out[0], in[0]);
    EXPECT_EQ(out[2], in[2]);
    ASSERT_EQ(out[1].size(), 3u);
    EXPECT_EQ(out[1][0], 0.25f);
    EXPECT_TRUE(std::isnan(out[1][2]));
  }
}

TEST(Resample, EveryChannelGetsItsOwnRoundedLength) {
  struct Case {
    std::uint32_t from, to;
    std::vector<std::size_t> in, out;
  };
  const Case cases[] = {
      {44100, 48000, {44100, 441, 1, 0}, {48000, 480, 1, 0}},
      {48000, 44100, {48000, 1000, 3}, {44100, 919, 3}},  // 918.75 and 2.756 round up
      {48000, 22050, {48000, 7}, {22050, 3}},             // 3.215...
      {8000, 768000, {5}, {480}},
      {768000, 8000, {50, 48}, {1, 1}},  // 0.52 and 0.5 (half away from zero)
  };
  for (const auto& c : cases) {
    Channels in;
    for (auto n : c.in) in.push_back(sine(n, 100, c.from));
    const Channels out = resample(in, c.from, c.to);
    ASSERT_EQ(out.size(), c.out.size());
    for (std::size_t i = 0; i < out.size(); ++i) EXPECT_EQ(out[i].size(), c.out[i]) << c.from << "->" << c.to << " #" << i;
  }
  EXPECT_TRUE(resample({}, 44100, 48000).empty());
}

// Pushes the channels in blocks of at most `block` frames; a block covers the channels
// that still have samples (the longer ones come first, as decoders deliver them).
Channels streamed(const Channels& in, std::uint32_t from, std::uint32_t to, std::size_t block, std::uint64_t expected) {
  Resampler r(in.size(), from, to, expected);
  std::size_t pos = 0;
  for (;;) {
    std::vector<const float*> ptrs;
    std::size_t n = block;
    for (const auto& c : in) {
      if (c.size() <= pos) break;
      ptrs.push_back(c.data() + pos);
      n = std::min(n, c.size() - pos);
    }
    if (ptrs.empty()) break;
    r.push(ptrs, n);
    pos += n;
  }
  return r.finish();
}

TEST(Resample, BlockByBlockGivesTheWholeResultExactly) {
  const std::pair<std::uint32_t, std::uint32_t> rates[] = {
      {44100, 48000}, {48000, 44100}, {48000, 22050}, {8000, 768000}, {96000, 8000}, {44100, 96000}};
  const std::vector<std::vector<std::size_t>> shapes = {{6000, 6000}, {6000, 3500, 3}, {5}, {0, 0}, {}};
  for (auto [from, to] : rates)
    for (const auto& shape : shapes) {
      Channels in;
      for (std::size_t j = 0; j < shape.size(); ++j) in.push_back(sine(shape[j], 300.0 + 170.0 * j, from));
      const Channels whole = resample(in, from, to);
      for (std::size_t block : {std::size_t{1}, std::size_t{7}, std::size_t{4096}, std::size_t{1} << 20})
        for (std::uint64_t expected : {std::uint64_t{0}, std::uint64_t{6000}}) {
          if (block == 1 && shape.size() > 0 && shape[0] > 100 && from != 44100) continue;  // slow, one rate is enough
          const Channels got = streamed(in, from, to, block, expected);
          ASSERT_EQ(got.size(), whole.size());
          for (std::size_t c = 0; c < got.size(); ++c)
            EXPECT_TRUE(got[c] == whole[c]) << from << "->" << to << " block " << block << " channel " << c << " of "
                                            << shape.size();
        }
    }
}

// Between integer rates with few phases the weights of each phase are worked out once;
// they are the weights worked out for every output from its position, only from an
// exact position: the outputs agree to the last bits of a float, most of them exactly.
TEST(Resample, WeightsPerPhaseGiveWhatWeightsPerOutputGive) {
  const std::pair<std::uint32_t, std::uint32_t> rates[] = {
      {44100, 48000}, {48000, 44100}, {32000, 44100}, {8000, 768000}, {96000, 8000}, {48000, 96000}};
  for (auto [from, to] : rates) {
    const Channels in = {sine(60000, 1234.5, from, 0.8), sine(50000, 97.0, from, 0.5)};
    const Channels phased = resample(in, from, to);
    for (std::size_t c = 0; c < in.size(); ++c) {
      const Channels general = resample_ratio(Channels{in[c]}, phased[c].size(), double(to) / double(from));
      std::size_t same = 0;
      for (std::size_t i = 0; i < phased[c].size(); ++i) {
        ASSERT_NEAR(phased[c][i], general[0][i], 2e-7) << from << "->" << to << " @" << i;
        same += phased[c][i] == general[0][i];
      }
      EXPECT_GE(double(same), 0.99 * double(phased[c].size())) << from << "->" << to;
    }
  }
}

TEST(Resample, BadRatiosGiveZerosOfTheRequestedLength) {
  const Channels in = {sine(500, 300, 48000), sine(20, 300, 48000)};
  for (double r : {0.0, -1.0, std::nan(""), std::numeric_limits<double>::infinity(),
                   -std::numeric_limits<double>::infinity()}) {
    const Channels out = resample_ratio(in, 123, r);
    ASSERT_EQ(out.size(), 2u);
    for (const auto& c : out) EXPECT_EQ(c, std::vector<float>(123, 0.0f)) << r;
  }
  // An empty channel converts to zeros as well; a tiny ratio reaches past the input at once.
  const Channels empty = resample_ratio(Channels{{}}, 10, 1.5);
  EXPECT_EQ(empty[0], std::vector<float>(10, 0.0f));
  const Channels far = resample_ratio(in, 4, 1e-300);
  EXPECT_EQ(far[0][0], far[0][0]);  // finite output, no crash
  EXPECT_EQ(far[0][3], 0.0f);
}

TEST(Resample, RatioBlockByBlockGivesTheWholeResultExactly) {
  // Up and down, an exact length, one with a faded tail and zeros past it, one cut short;
  // bad ratios give zeros either way.
  struct Case {
    double ratio;
    std::size_t frames;
  };
  const Case cases[] = {{16.0 / 3.0, 32000},     {0.37, 2220},  {0.37, 2500}, {1.0, 6000},
                        {2.0, 5000},             {std::nan(""), 77}, {0.0, 5}};
  for (const std::vector<std::size_t>& shape : {std::vector<std::size_t>{6000, 6000}, {5}, {0, 0}, {}})
    for (const Case& c : cases) {
      Channels in;
      for (std::size_t j = 0; j < shape.size(); ++j) in.push_back(sine(shape[j], 300.0 + 170.0 * j, 48000));
      const std::size_t length = shape.empty() ? 0 : shape[0];
      const std::size_t frames = length == 5 ? c.frames / 100 : c.frames;
      const Channels whole = resample_ratio(in, frames, c.ratio);
      for (std::size_t block : {1, 7, 4096}) {
        const Channels got = streamed(RatioResampler(in.size(), length, frames, c.ratio), in, block);
        EXPECT_TRUE(got == whole) << c.ratio << " to " << frames << " of " << length << " block " << block;
      }
    }
}

TEST(Resample, KernelDesign) {
  struct Case {
    double ratio, fc, half_width;
    std::size_t entries;
  };
  const Case cases[] = {
      {48000.0 / 44100, 0.97, 32 / 0.97, 16893},
      {1.0, 0.97, 32 / 0.97, 16893},
      {4.0, 0.97, 32 / 0.97, 16893},
      {0.5, 0.47, 32 / 0.47, 34862},  // R = 68.085...
      {0.001, 0.01, 3200, 1638402},   // cutoff clamped
  };
  for (const auto& c : cases) {
    const SincTable t = SincTable::design(c.ratio);
    EXPECT_NEAR(t.half_width, c.half_width, 1e-9) << c.ratio;
    EXPECT_EQ(t.entries.size(), c.entries) << c.ratio;
    EXPECT_FLOAT_EQ(t.entries[0], static_cast<float>(c.fc));  // fc * sinc(0) * window(0)
    // Zero crossings of the sinc at multiples of 1 / fc input samples.
    const auto first_zero = static_cast<std::size_t>(std::lround(SincTable::STEPS / c.fc));
    if (first_zero + 1 < t.entries.size()) {
      EXPECT_LT(std::fabs(t.entries[first_zero]), 2e-3 * c.fc) << c.ratio;
    }
    EXPECT_EQ(t.entries.back(), 0.0f);
    EXPECT_EQ(t.entries[t.entries.size() - 2], 0.0f);
  }
  // The Bessel series: I0(0) = 1, I0(1) = 1.2660658777520082, I0(9) = 1093.5883545113745.
  EXPECT_EQ(bessel_i0(0), 1.0);
  EXPECT_NEAR(bessel_i0(1), 1.2660658777520082, 1e-12);
  EXPECT_NEAR(bessel_i0(9), 1093.5883545113745, 1e-9);
}

TEST(Resample, DirectSumMatchesTheTable) {
  // One output sample worked out tap by tap from the table, as a reference for the
  // phase-grouped evaluation.
  const std::vector<float> x = sine(400, 1234.5, 44100, 0.8);
  const double r = 48000.0 / 44100.0;
  const SincTable t = SincTable::design(r);
  const std::vector<float> y = resample_channel(x, 435, t, r);
  for (std::size_t i : {0u, 1u, 37u, 200u, 380u, 434u}) {
    const double b = i / r;
    const auto k0 = std::max<std::int64_t>(static_cast<std::int64_t>(std::ceil(b - t.half_width)), 0);
    const auto k1 = std::min<std::int64_t>(399, static_cast<std::int64_t>(std::floor(b + t.half_width)));
    double acc = 0;
    for (std::int64_t k = k0; k <= k1; ++k) {
      const double d = std::fabs(b - k) * 512;
      const auto j = static_cast<std::size_t>(d);
      float w = 0;
      if (j + 1 < t.entries.size())
        w = t.entries[j] + (t.entries[j + 1] - t.entries[j]) * static_cast<float>(d - j);
      else if (j + 1 == t.entries.size())
        w = t.entries[j];
      acc += double(w) * x[k];
    }
    EXPECT_NEAR(y[i], acc, 2e-6) << i;
  }
}

TEST(Resample, DcStaysAtOneAwayFromTheEndsAndTheTailFades) {
  const Channels in = {std::vector<float>(4800, 1.0f)};
  for (auto [from, to] : {std::pair{48000u, 44100u}, {44100u, 48000u}, {48000u, 96000u}, {48000u, 24000u}}) {
    const Channels out = resample(in, from, to);
    const std::size_t n = out[0].size(), edge = n / 10;
    for (std::size_t i = edge; i < n - edge; ++i) ASSERT_NEAR(out[0][i], 1.0f, 1e-4) << from << "->" << to << " @" << i;
    // The first output sample sees the centre tap and one half of the kernel.
    const double fc = to > from ? 0.97 : 0.94 * to / from;
    EXPECT_NEAR(out[0][0], (1 + fc) / 2, 2e-3) << from << "->" << to;
  }
  // Output asked for beyond the input's end receives only the taps that exist: it fades
  // over one kernel half-width to exactly 0.
  const Channels longer = resample_ratio(in, 6000, 1.0);
  EXPECT_NEAR(longer[0][4799], (1 + 0.97) / 2, 2e-3);
  EXPECT_LT(std::fabs(longer[0][4799 + 16]), 0.05f);
  for (std::size_t i = 4800 + 33; i < 6000; ++i) ASSERT_EQ(longer[0][i], 0.0f) << i;
}

TEST(Resample, DownsamplingByTwoRemovesWhatCannotBeRepresented) {
  // r = 0.5: cutoff 0.47 of the input's Nyquist frequency (11,280 Hz at 48 kHz).
  const Channels in = {sine(48000, 15000, 48000, 0.5), sine(48000, 12850, 48000, 0.5), sine(48000, 5000, 48000, 0.5)};
  const Channels out = resample(in, 48000, 24000);
  ASSERT_EQ(out[0].size(), 24000u);
  const double db15 = 20 * std::log10(rms(out[0], 1000, 23000) / (0.5 / std::sqrt(2.0)));
  const double db1285 = 20 * std::log10(rms(out[1], 1000, 23000) / (0.5 / std::sqrt(2.0)));
  const double db5 = 20 * std::log10(rms(out[2], 1000, 23000) / (0.5 / std::sqrt(2.0)));
  EXPECT_LT(db15, -85.0);
  EXPECT_LT(db1285, -85.0);  // 1.07 x the output's Nyquist frequency
  EXPECT_NEAR(db5, 0.0, 0.01);
}

}  // namespace
}  // namespace zadoziv::dsp::offline
