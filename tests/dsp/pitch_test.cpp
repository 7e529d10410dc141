// The real-time pitch shifter: frequency ratios over four octaves, the exact delayed copy
// at 0 semitones, latency at several rates and the dry path.
#include "dsp/plugins/pitch.hpp"

#include "signal.hpp"

#include <gtest/gtest.h>

#include <cmath>

namespace zadoziv::dsp::plugins::pitch {
namespace {

using test::Channels;
using test::run;

TEST(PitchShifter, RatioIsTwoToTheNTwelfth) {
  for (int n = -24; n <= 24; ++n) {
    PitchShifter p;
    p.set_param("semitones", static_cast<float>(n));
    p.prepare(48000, 256, 1);
    Channels d = {test::sine(36000, 440, 48000, 0.5)};
    run(p, d);
    const std::span<const float> tail(d[0].data() + 12000, 24000);
    const double want = 440 * std::pow(2.0, n / 12.0);
    const double got = test::peak_frequency(tail, 48000, want * 0.97, want * 1.03, want / 150);
    EXPECT_NEAR(got / want, 1.0, 0.002) << n << " semitones";
  }
}

TEST(PitchShifter, ZeroSemitonesIsAnExactDelayedCopy) {
  PitchShifter p;
  p.prepare(48000, 256, 2);
  EXPECT_EQ(p.latency(), 1201u);
  Channels d = {test::noise(9600), test::noise(9600, 0.5, 4)};
  const auto in = d;
  run(p, d);
  for (int c = 0; c < 2; ++c) {
    for (std::size_t i = 0; i < 1201; ++i) ASSERT_EQ(d[c][i], 0.0f);
    for (std::size_t i = 1201; i < 9600; ++i) ASSERT_EQ(d[c][i], in[c][i - 1201]) << i;
  }
  // Mix 0 is the dry signal delayed by the latency, not the undelayed input.
  p.set_param("mix", 0);
  p.set_param("semitones", 7);
  p.reset();
  Channels m = in;
  run(p, m);
  for (std::size_t i = 1201; i < 9600; ++i) ASSERT_EQ(m[0][i], in[0][i - 1201]) << i;
}

TEST(PitchShifter, WindowAndLatencyFollowTheRate) {
  PitchShifter p;
  p.prepare(8000, 256, 1);
  EXPECT_EQ(p.window(), 400.0f);
  EXPECT_EQ(p.latency(), 201u);
  p.prepare(44100, 256, 1);
  EXPECT_EQ(p.latency(), 1104u);
  p.prepare(NAN, 256, 1);
  EXPECT_EQ(p.latency(), 1201u);
}

}  // namespace
}  // namespace zadoziv::dsp::plugins::pitch
