// The algorithmic reverb: feedback gains, decay time measured by Schroeder integration,
// pre-delay, channel layouts, mix and width.
#include "dsp/plugins/reverb.hpp"

#include "signal.hpp"

#include <gtest/gtest.h>

#include <cmath>

namespace zadoziv::dsp::plugins::reverb {
namespace {

using test::Channels;
using test::run;

Reverb room() { return Reverb::build(ROOM_INFO, ROOM_VOICING); }
Reverb plate() { return Reverb::build(PLATE_INFO, PLATE_VOICING); }

TEST(Reverb, FeedbackGainsAndTail) {
  Reverb r = room();
  r.prepare(48000, 256, 2);
  EXPECT_NEAR(r.gains()[0], 0.87826f, 1e-5f);
  EXPECT_NEAR(r.gains()[7], 0.72650f, 1e-5f);
  EXPECT_EQ(r.tail_samples(), 80160u);
  Reverb p = plate();
  p.prepare(48000, 256, 2);
  EXPECT_NEAR(p.gains()[0], 0.96374f, 1e-5f);
  EXPECT_NEAR(p.gains()[7], 0.89709f, 1e-5f);
  // The longest decay at the largest size stays below unity gain.
  p.set_param("decay", 20);
  p.set_param("size", 100);
  p.reset();
  for (float g : p.gains()) EXPECT_LE(g, 0.9999f);
  EXPECT_EQ(p.info().id, "plate_reverb");
  EXPECT_EQ(r.info().params.size(), 8u);
}

// Reverberation time in the octave band around 250 Hz from the energy decay curve: a line
// fitted between -5 and -35 dB, extended to 60 dB. (Broadband, the faster decay of the
// upper octaves through the damping and the interpolated reads in the loop would
// dominate the early part of the curve.)
double schroeder_rt60(Channels ir, double rate) {
  for (auto& c : ir) {
    biquad::Biquad band{biquad::Coeffs::design(biquad::Kind::BandPass, 250, 1.41f, 0, static_cast<float>(rate))};
    for (float& x : c) x = band.tick(x);
  }
  const std::size_t n = ir[0].size();
  std::vector<double> edc(n);
  double acc = 0;
  for (std::size_t i = n; i-- > 0;) {
    for (const auto& c : ir) acc += static_cast<double>(c[i]) * c[i];
    edc[i] = acc;
  }
  double sx = 0, sy = 0, sxx = 0, sxy = 0;
  std::size_t k = 0;
  for (std::size_t i = 0; i < n; ++i) {
    const double level = 10 * std::log10(edc[i] / edc[0]);
    if (level > -5 || level < -35) continue;
    const double t = i / rate;
    sx += t, sy += level, sxx += t * t, sxy += t * level;
    ++k;
  }
  const double slope = (k * sxy - sx * sy) / (k * sxx - sx * sx);
  return -60.0 / slope;
}

TEST(Reverb, DecayTimeBySchroederIntegration) {
  for (double decay : {0.5, 1.0, 2.0, 5.0, 10.0}) {
    for (bool is_plate : {false, true}) {
      Reverb r = is_plate ? plate() : room();
      r.set_param("mix", 100);
      r.set_param("pre_delay", 0);
      r.set_param("damping", 20000);
      r.set_param("decay", static_cast<float>(decay));
      r.prepare(48000, 256, 2);
      const auto n = static_cast<std::size_t>(48000 * decay * 1.2) + 4800;
      Channels d = {std::vector<float>(n), std::vector<float>(n)};
      d[0][0] = d[1][0] = 1.0f;
      run(r, d);
      const double rt = schroeder_rt60(d, 48000);
      EXPECT_NEAR(rt, decay, decay * 0.1) << (is_plate ? "plate " : "room ") << decay;
    }
  }
}

// The index of the first sample of magnitude above 1e-9.
std::size_t onset(const std::vector<float>& x) {
  for (std::size_t i = 0; i < x.size(); ++i)
    if (std::fabs(x[i]) > 1e-9f) return i;
  return x.size();
}

TEST(Reverb, PreDelayOf10msDelaysBy479Samples) {
  Channels out[2];
  for (int k = 0; k < 2; ++k) {
    Reverb r = room();
    r.set_param("mix", 100);
    r.set_param("pre_delay", k == 0 ? 0.0f : 10.0f);
    r.prepare(48000, 256, 1);
    out[k] = {std::vector<float>(4800)};
    out[k][0][0] = 1.0f;
    run(r, out[k]);
  }
  const std::size_t a = onset(out[0][0]), b = onset(out[1][0]);
  ASSERT_LT(b, 4800u);
  EXPECT_EQ(b - a, 479u);
  EXPECT_EQ(out[1][0][b], out[0][0][a]);
}

TEST(Reverb, ChannelLayoutsMixAndWidth) {
  // Mono: both sides of the network get the same input and the output is the mid signal,
  // which equals the average of a stereo run's two sides fed the same signal.
  Reverb mono = room();
  mono.set_param("mix", 100);
  mono.prepare(48000, 256, 1);
  Channels m = {test::noise(9600)};
  run(mono, m);
  Reverb stereo = room();
  stereo.set_param("mix", 100);
  stereo.prepare(48000, 256, 2);
  Channels s = {test::noise(9600), test::noise(9600)};
  run(stereo, s);
  for (std::size_t i = 0; i < 9600; ++i) ASSERT_NEAR(m[0][i], (s[0][i] + s[1][i]) * 0.5f, 1e-6f);

  // Four channels: only 0 and 1 feed the reverb; 2 gets mid + side and 3 mid - side,
  // each mixed with its own dry signal.
  Reverb quad = room();
  quad.prepare(48000, 256, 4);
  Channels q = {test::noise(4800, 0.5, 1), test::noise(4800, 0.5, 2), test::noise(4800, 0.5, 3), test::noise(4800, 0.5, 4)};
  const auto dry = q;
  run(quad, q);
  const float mix = 0.25f;
  for (std::size_t i = 0; i < 4800; ++i) {
    const float wet0 = (q[0][i] - dry[0][i] * (1 - mix)) / mix, wet1 = (q[1][i] - dry[1][i] * (1 - mix)) / mix;
    ASSERT_NEAR(q[2][i], wet0 * mix + dry[2][i] * (1 - mix), 1e-5f);
    ASSERT_NEAR(q[3][i], wet1 * mix + dry[3][i] * (1 - mix), 1e-5f);
  }

  // Mix 0 is the dry signal exactly (non-finite samples become 0); width 0 puts the same
  // wet signal on both sides.
  Reverb dry_only = room();
  dry_only.set_param("mix", 0);
  dry_only.prepare(48000, 256, 2);
  Channels x = {test::noise(4800), test::noise(4800, 0.5, 9)};
  x[1][7] = NAN;
  auto want = x;
  want[1][7] = 0.0f;
  run(dry_only, x);
  EXPECT_EQ(x, want);
  Reverb narrow = room();
  narrow.set_param("mix", 100);
  narrow.set_param("width", 0);
  narrow.prepare(48000, 256, 2);
  Channels w = {test::noise(4800), test::noise(4800, 0.5, 5)};
  run(narrow, w);
  EXPECT_EQ(w[0], w[1]);
}

}  // namespace
}  // namespace zadoziv::dsp::plugins::reverb
