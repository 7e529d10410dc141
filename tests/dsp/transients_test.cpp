// Transient detection: the bands, frame counts, clicks, silence, the 30 ms hold-off,
// sensitivity, channel limits and non-finite samples. Real material beside aubioonset
// lives in transients_oracle_test.cpp.
#include "dsp/transients.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <numeric>

namespace zadoziv::dsp::offline {
namespace {

void expect_increasing(const std::vector<std::uint64_t>& p) {
  for (std::size_t i = 1; i < p.size(); ++i) EXPECT_LT(p[i - 1], p[i]);
}

// Short decaying bursts of a 2 kHz tone at the given positions.
std::vector<float> hits(std::size_t n, std::initializer_list<std::size_t> at, float amp = 0.8f) {
  std::vector<float> v(n, 0.0f);
  for (std::size_t p : at)
    for (std::size_t j = 0; j < 2400 && p + j < n; ++j)
      v[p + j] += amp * static_cast<float>(std::exp(-double(j) / 300.0) * std::sin(2 * M_PI * 2000.0 * j / 48000.0));
  return v;
}

TEST(LogBands, TriangularBandsOfUnitWeight) {
  const auto bands = log_bands(1024, 48000);
  ASSERT_FALSE(bands.empty());
  // 30 Hz .. 70 Hz round to bin 1, the next frequencies to bins 2 and 3: the first band is
  // (1, 2, 3), whose only non-zero weight is its centre.
  ASSERT_EQ(bands[0].size(), 1u);
  EXPECT_EQ(bands[0][0].first, 2u);
  EXPECT_FLOAT_EQ(bands[0][0].second, 1.0f);
  std::size_t last_centre = 0;
  for (const auto& b : bands) {
    float sum = 0;
    for (auto [k, w] : b) {
      EXPECT_GT(w, 0.0f);
      EXPECT_LE(k, 512u * 9 / 10 + 1);  // 0.45 of the rate
      sum += w;
    }
    EXPECT_NEAR(sum, 1.0f, 1e-5f);
    // The heaviest bin moves up from band to band.
    const auto top = std::max_element(b.begin(), b.end(), [](auto x, auto y) { return x.second < y.second; })->first;
    EXPECT_GT(top, last_centre);
    last_centre = top;
  }
  // The top band ends near min(0.45 * rate, 20 kHz): 20 kHz is bin 427 of 1024 at 48 kHz.
  EXPECT_NEAR(static_cast<double>(bands.back().back().first), 427, 12);
  // Triangles: a wide high band rises to its centre and falls after it.
  const auto& wide = bands[bands.size() - 5];
  ASSERT_GE(wide.size(), 5u);
  EXPECT_LT(wide.front().second, wide[wide.size() / 2].second + 1e-6f);
}

TEST(Transients, TooShortOrSilentGivesNothing) {
  EXPECT_TRUE(detect_transients({}, 48000, 0.5f).empty());
  // Shorter than N = 1024, or exactly one frame (whose flux is 0).
  const auto clicky = hits(1023, {100});
  EXPECT_TRUE(detect_transients(Channels{clicky}, 48000, 1.0f).empty());
  EXPECT_TRUE(detect_transients(Channels{hits(1024, {100})}, 48000, 1.0f).empty());
  EXPECT_TRUE(detect_transients(Channels{std::vector<float>(48000, 0.0f)}, 48000, 1.0f).empty());
  EXPECT_TRUE(detect_transients(Channels{{}, {}}, 48000, 1.0f).empty());
}

TEST(Transients, AnIsolatedClickGivesOnePositionAtTheClick) {
  for (std::size_t at : {5000u, 12345u, 30001u}) {
    std::vector<float> v(48000, 0.0f);
    v[at] = 1.0f;
    const auto p = detect_transients(Channels{v}, 48000, 0.5f);
    ASSERT_EQ(p.size(), 1u) << at;
    // The rise is found at the click and moved back to where 0.5 ms windows first see it.
    EXPECT_LE(p[0], at);
    EXPECT_GE(p[0] + 24, at);
  }
}

TEST(Transients, HitsCloserThanThirtyMillisecondsCountOnce) {
  // Frames of 256 samples: M30 = 1440 / 256 = 5 frames at 48 kHz.
  const auto near = detect_transients(Channels{hits(48000, {10000, 10900})}, 48000, 0.5f);
  EXPECT_EQ(near.size(), 1u);
  const auto apart = detect_transients(Channels{hits(48000, {10000, 14800})}, 48000, 0.5f);
  ASSERT_EQ(apart.size(), 2u);
  EXPECT_NEAR(double(apart[0]), 10000, 48);
  EXPECT_NEAR(double(apart[1]), 14800, 48);
}

TEST(Transients, SensitivityTradesWeakOnsetsForStrongOnes) {
  // Strong hits, weak hits and a noise floor.
  std::vector<float> v = hits(96000, {4800, 24000, 48000, 72000}, 0.9f);
  const auto weak = hits(96000, {14400, 36000, 60000, 84000}, 0.03f);
  std::uint32_t seed = 1;
  for (std::size_t i = 0; i < v.size(); ++i) {
    seed = seed * 1664525u + 1013904223u;
    v[i] += weak[i] + 0.002f * (static_cast<float>(seed >> 8) / 16777216.0f - 0.5f);
  }
  const Channels in = {v};
  const auto s0 = detect_transients(in, 48000, 0.0f), s5 = detect_transients(in, 48000, 0.5f),
             s1 = detect_transients(in, 48000, 1.0f);
  EXPECT_LE(s0.size(), s5.size());
  EXPECT_LT(s5.size(), s1.size());
  EXPECT_GE(s1.size(), 8u);
  EXPECT_EQ(detect_transients(in, 48000, std::nanf("")), s5);
  EXPECT_EQ(detect_transients(in, 48000, 7.0f), s1);
  EXPECT_EQ(detect_transients(in, 48000, -1.0f), s0);
  for (const auto* p : {&s0, &s5, &s1}) expect_increasing(*p);
}

TEST(Transients, ChannelsPastTheSixtyFourthAreIgnoredAndNonFiniteSamplesReadAsZero) {
  Channels many(64, std::vector<float>(48000, 0.0f));
  many.push_back(hits(48000, {10000, 30000}));
  EXPECT_TRUE(detect_transients(many, 48000, 1.0f).empty());
  std::swap(many[0], many[64]);
  EXPECT_EQ(detect_transients(many, 48000, 0.5f).size(), 2u);

  std::vector<float> clean = hits(48000, {10000, 30000});
  std::vector<float> dirty = clean;
  for (std::size_t i : {0u, 500u, 20000u, 47999u}) dirty[i] = std::numeric_limits<float>::quiet_NaN();
  dirty[40000] = std::numeric_limits<float>::infinity();
  std::vector<float> zeroed = clean;
  for (std::size_t i : {0u, 500u, 20000u, 47999u, 40000u}) zeroed[i] = 0.0f;
  const auto d = detect_transients(Channels{dirty}, 48000, 0.5f);
  EXPECT_EQ(d, detect_transients(Channels{zeroed}, 48000, 0.5f));
  EXPECT_EQ(d.size(), 2u);
}

TEST(Transients, ChannelsOfDifferentLengthsAndBadRates) {
  // The shorter channel reads as 0 past its end; a bad rate reads as 48 kHz.
  const Channels in = {hits(48000, {10000, 30000}), std::vector<float>(100, 0.0f)};
  const auto p = detect_transients(in, 48000, 0.5f);
  EXPECT_EQ(p.size(), 2u);
  EXPECT_EQ(detect_transients(in, std::nanf(""), 0.5f), p);
  EXPECT_EQ(detect_transients(in, 10.0f, 0.5f), p);
}

}  // namespace
}  // namespace zadoziv::dsp::offline
