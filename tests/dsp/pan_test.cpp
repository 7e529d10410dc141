// Stereo pan laws and the surround panner.
#include "dsp/pan.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <vector>

namespace zadoziv::dsp::pan {
namespace {

double db(double g) { return 20.0 * std::log10(g); }

TEST(PanLaw, TablePoints) {
  // Centre attenuation of each law, and the extremes.
  const double centre[] = {-3.0, -4.5, -6.0};
  for (std::uint8_t law = 0; law < 3; ++law) {
    auto [l, r] = gains(law, 0.0f);
    EXPECT_NEAR(db(l), centre[law], 0.01) << int(law);
    EXPECT_NEAR(db(r), centre[law], 0.01) << int(law);
    EXPECT_EQ(gains(law, -1.0f), std::make_pair(1.0f, 0.0f)) << int(law);
    EXPECT_EQ(gains(law, 1.0f), std::make_pair(0.0f, 1.0f)) << int(law);
    EXPECT_EQ(gains(law, -5.0f), gains(law, -1.0f));
    EXPECT_EQ(gains(law, NAN), gains(law, 0.0f));
    // Between the table points: the sine/cosine law raised to centre / -3.0103 dB.
    for (float p : {-0.75f, -0.5f, -0.25f, 0.25f, 0.5f, 0.75f}) {
      const double th = (p + 1.0) * std::numbers::pi / 4.0, e = centre[law] / -3.0103;
      auto [pl, pr] = gains(law, p);
      EXPECT_NEAR(pl, std::pow(std::cos(th), e), 1e-6);
      EXPECT_NEAR(pr, std::pow(std::sin(th), e), 1e-6);
    }
  }
  EXPECT_NEAR(gains(0, 0).first, 0.7079f, 1e-4);
  EXPECT_NEAR(gains(2, 0).first, 0.5012f, 1e-4);
  // The -3 dB law keeps the power constant across the field (within the 0.01 dB by which
  // -3 differs from -3.0103).
  for (float p = -1.0f; p <= 1.0f; p += 0.125f) {
    auto [l, r] = gains(0, p);
    EXPECT_NEAR(10.0 * std::log10(l * l + r * r), 0.0, 0.011) << p;
  }
  // Linear balance.
  EXPECT_EQ(gains(3, 0.0f), std::make_pair(1.0f, 1.0f));
  EXPECT_EQ(gains(3, 0.5f), std::make_pair(0.5f, 1.0f));
  EXPECT_EQ(gains(3, -0.25f), std::make_pair(1.0f, 0.75f));
}

const std::vector<SpeakerPos> S51 = {{-30, 0, false}, {30, 0, false}, {0, 0, false}, {0, 0, true}, {-110, 0, false}, {110, 0, false}};
// 7.1.4: L R C LFE Lss Rss Lrs Rrs Ltf Rtf Ltr Rtr
const std::vector<SpeakerPos> S714 = {{-30, 0, false},  {30, 0, false},  {0, 0, false},    {0, 0, true},
                                      {-90, 0, false},  {90, 0, false},  {-150, 0, false}, {150, 0, false},
                                      {-45, 45, false}, {45, 45, false}, {-135, 45, false}, {135, 45, false}};

double power(const std::vector<float>& g) {
  double p = 0.0;
  for (float x : g) p += static_cast<double>(x) * x;
  return p;
}

TEST(Surround, PuckAzimuthOn51) {
  EXPECT_FLOAT_EQ(puck_azimuth(S51, 0, 1), 0.0f);
  EXPECT_FLOAT_EQ(puck_azimuth(S51, 1, 1), 30.0f);
  EXPECT_FLOAT_EQ(puck_azimuth(S51, -1, 1), -30.0f);
  EXPECT_FLOAT_EQ(puck_azimuth(S51, 1, 0), 90.0f);
  EXPECT_FLOAT_EQ(puck_azimuth(S51, 1, -1), 110.0f);
  EXPECT_FLOAT_EQ(std::fabs(puck_azimuth(S51, 0, -1)), 180.0f);
  EXPECT_FLOAT_EQ(puck_azimuth(S51, 0, 0), 0.0f);
  EXPECT_FLOAT_EQ(puck_azimuth(S51, NAN, NAN), 0.0f);
  // Without speakers at +-30 and in the rear the references are 45 and 135.
  const std::vector<SpeakerPos> quad = {{-45, 0, false}, {45, 0, false}, {-135, 0, false}, {135, 0, false}};
  EXPECT_FLOAT_EQ(puck_azimuth(quad, 1, 1), 45.0f);
  EXPECT_FLOAT_EQ(puck_azimuth(quad, 1, -1), 135.0f);
}

TEST(Surround, AzimuthToPuckInvertsPuckAzimuth) {
  for (float az : {0.0f, 15.0f, 30.0f, 75.0f, 110.0f, -110.0f, 150.0f, -179.0f, 250.0f}) {
    auto [x, y] = azimuth_to_puck(S51, az);
    EXPECT_NEAR(std::max(std::fabs(x), std::fabs(y)), 1.0f, 1e-5) << az;  // on the edge
    float want = az > 180.0f ? az - 360.0f : az;
    EXPECT_NEAR(puck_azimuth(S51, x, y), want, 1e-3) << az;
  }
}

TEST(Surround, GainsKeepThePowerAndSkipTheLfe) {
  std::vector<float> g(6);
  for (float x = -1.0f; x <= 1.0f; x += 0.25f)
    for (float y = -1.0f; y <= 1.0f; y += 0.25f)
      for (float d : {0.0f, 0.5f, 1.0f}) {
        surround_gains(S51, {x, y, 0.0f, d, 1.0f}, g);
        EXPECT_NEAR(power(g), 1.0, 1e-5) << x << "," << y;
        EXPECT_EQ(g[3], 0.0f);
      }
  std::vector<float> h(12);
  for (float z : {0.0f, 0.3f, 1.0f}) {
    surround_gains(S714, {0.3f, 0.4f, z, 0.2f, 1.0f}, h);
    EXPECT_NEAR(power(h), 1.0, 1e-5);
    double top = 0.0;
    for (int i = 8; i < 12; ++i) top += h[i] * h[i];
    EXPECT_NEAR(top, std::pow(std::sin(z * std::numbers::pi / 2), 2), 1e-5);
  }
}

TEST(Surround, SpreadAndCentre) {
  std::vector<float> g(6);
  // Front edge, no divergence: one source straight ahead, only the centre speaker.
  surround_gains(S51, {0, 1, 0, 0, 1}, g);
  EXPECT_EQ(g, (std::vector<float>{0, 0, 1, 0, 0, 0}));
  // Front-right corner: the right speaker alone.
  surround_gains(S51, {1, 1, 0, 0, 1}, g);
  EXPECT_NEAR(g[1], 1.0f, 1e-6);
  // Pad centre: 25 sources around the circle reach every ear-level speaker.
  surround_gains(S51, {0, 0, 0, 0, 1}, g);
  for (int i : {0, 1, 2, 4, 5}) EXPECT_GT(g[i], 0.1f) << i;
  // Centre share 0 on a centred front puck: the centre is silent, L and R equal.
  surround_gains(S51, {0, 1, 0, 0, 0}, g);
  EXPECT_EQ(g[2], 0.0f);
  EXPECT_FLOAT_EQ(g[0], g[1]);
  EXPECT_NEAR(power(g), 1.0, 1e-6);
  // Half share: half of the centre's power moves to L and R.
  surround_gains(S51, {0, 1, 0, 0, 0.5f}, g);
  EXPECT_NEAR(g[2] * g[2], 0.5, 1e-6);
  EXPECT_NEAR(g[0] * g[0], 0.25, 1e-6);
  // An empty layout and a short gains list.
  std::vector<float> none(3, 7.0f);
  surround_gains({}, {0, 1, 0, 0, 1}, none);
  EXPECT_EQ(none, (std::vector<float>{0, 0, 0}));
  std::vector<float> two(2);
  surround_gains(S51, {-1, 1, 0, 0, 1}, two);
  EXPECT_NEAR(two[0], 1.0f, 1e-6);
}

TEST(Surround, DirectionGains) {
  std::vector<float> g(6);
  // Halfway between C (0) and R (30): equal power.
  direction_gains(S51, g, 15.0f, 0.0f);
  EXPECT_NEAR(g[1], g[2], 1e-6);
  EXPECT_NEAR(power(g), 1.0, 1e-6);
  // Between R (30) and Rs (110): pairwise constant power, cos^2 / sin^2 by position.
  direction_gains(S51, g, 50.0f, 0.0f);
  EXPECT_NEAR(g[1] * g[1], std::pow(std::cos(0.25 * std::numbers::pi / 2), 2), 1e-6);
  EXPECT_NEAR(g[5] * g[5], std::pow(std::sin(0.25 * std::numbers::pi / 2), 2), 1e-6);
  // Behind: between Ls and Rs across 180.
  direction_gains(S51, g, 180.0f, 0.0f);
  EXPECT_NEAR(g[4], g[5], 1e-6);
  // Elevated with no height layer: half the power on the ear layer.
  direction_gains(S51, g, 0.0f, 40.0f);
  EXPECT_NEAR(power(g), 0.5, 1e-6);
  std::vector<float> h(12);
  direction_gains(S714, h, 45.0f, 40.0f);
  EXPECT_NEAR(h[9], 1.0f, 1e-6);
}

}  // namespace
}  // namespace zadoziv::dsp::pan
