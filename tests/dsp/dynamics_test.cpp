// Compressor, expander/gate, de-esser, maximizer and the channel strip against their
// analytic references: static curves, time constants, hold and range, the de-esser's
// shelf, and the maximizer's ceiling.
#include "dsp/plugins/dynamics.hpp"
#include "dsp/plugins/strip.hpp"

#include "signal.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <random>

namespace zadoziv::dsp::dynamics {
namespace {

using test::Channels;
using test::run;

// The static reduction of a compressor in dB, written from its definition in double.
double reference_reduction(double in_db, double threshold, double ratio, double knee) {
  const double over = in_db - threshold;
  if (knee > 0.001 && knee >= 2 * std::fabs(over)) return (1 - 1 / ratio) * std::pow(over + knee / 2, 2) / (2 * knee);
  return over > 0 ? over * (1 - 1 / ratio) : 0;
}

// Output level drop in dB of a constant input, after the envelope settled.
double settled_drop(Plugin& p, float level, std::size_t frames = 24000) {
  Channels d = {std::vector<float>(frames, level), std::vector<float>(frames, level)};
  run(p, d);
  return -test::db(d[0].back() / level);
}

TEST(Compressor, StaticCurveMatchesTheFormula) {
  struct Case {
    float knee;
    bool limiter;
  };
  for (Case c : {Case{0, false}, Case{6, false}, Case{0, true}, Case{6, true}}) {
    for (int in_db = -60; in_db <= 0; ++in_db) {
      Compressor comp;
      comp.set_param("threshold", -20);
      comp.set_param("ratio", 4);
      comp.set_param("knee", c.knee);
      comp.set_param("limiter", c.limiter ? 1 : 0);
      comp.set_param("attack", 0.01f);
      comp.prepare(48000, 256, 2);
      const float level = static_cast<float>(std::pow(10.0, in_db / 20.0));
      const double drop = settled_drop(comp, level);
      const double want = reference_reduction(20 * std::log10(static_cast<double>(level)), -20, c.limiter ? 1000 : 4, c.knee);
      EXPECT_NEAR(drop, want, 0.05) << "knee " << c.knee << " limiter " << c.limiter << " at " << in_db << " dB";
      // The meter reports the same drop.
      EXPECT_NEAR(comp.gain_reduction_db(), drop, 0.01);
    }
  }
  // The edge cases: -10 dB into ratio 4 at -20 dB settles at 7.5 dB; with a 6 dB knee the
  // threshold itself is reduced by 0.5625 dB.
  EXPECT_NEAR(Compressor::reduction(10, 4, 0), 7.5f, 1e-6);
  EXPECT_NEAR(Compressor::reduction(0, 4, 6), 0.5625f, 1e-6);
}

// The time at which a one-pole trace from `from` toward `to` has covered 1 - 1/e of the
// way, interpolated between samples.
double time_constant_ms(const std::vector<double>& trace, double from, double to, double rate) {
  const double mark = to + (from - to) / std::exp(1.0);
  for (std::size_t i = 1; i < trace.size(); ++i) {
    const bool crossed = from < to ? trace[i] >= mark : trace[i] <= mark;
    if (crossed) {
      const double f = (mark - trace[i - 1]) / (trace[i] - trace[i - 1]);
      return (static_cast<double>(i) - 1 + f) * 1000.0 / rate;
    }
  }
  return -1;
}

TEST(Compressor, AttackAndReleaseTimeConstantsFromStepResponses) {
  for (float attack : {1.0f, 10.0f, 50.0f}) {
    for (float release : {20.0f, 100.0f, 500.0f}) {
      Compressor comp;
      comp.set_param("threshold", -20);
      comp.set_param("ratio", 4);
      comp.set_param("knee", 0);
      comp.set_param("attack", attack);
      comp.set_param("release", release);
      comp.prepare(48000, 256, 1);
      // A step to 0 dB (15 dB of reduction), then down to -40 dB (none).
      const std::size_t up = static_cast<std::size_t>(attack * 48 * 12), down = static_cast<std::size_t>(release * 48 * 12);
      Channels d = {std::vector<float>(up + down, 1.0f)};
      std::fill(d[0].begin() + static_cast<long>(up), d[0].end(), 0.01f);
      const auto in = d[0];
      run(comp, d);
      std::vector<double> gr_up, gr_down;
      for (std::size_t i = 0; i < up; ++i) gr_up.push_back(-test::db(d[0][i] / in[i]));
      for (std::size_t i = up; i < up + down; ++i) gr_down.push_back(-test::db(d[0][i] / in[i]));
      // The trace starts one step in: sample 0 already moved once.
      gr_up.insert(gr_up.begin(), 0.0);
      gr_down.insert(gr_down.begin(), gr_up.back());
      EXPECT_NEAR(time_constant_ms(gr_up, 0, 15, 48000), attack, attack * 0.02) << attack;
      EXPECT_NEAR(time_constant_ms(gr_down, gr_down[0], 0, 48000), release, release * 0.02) << release;
    }
  }
}

TEST(Compressor, LookaheadMixAndSidechainFilter) {
  Compressor comp;
  comp.set_param("lookahead", 5);
  comp.prepare(48000, 256, 2);
  EXPECT_EQ(comp.latency(), 240u);
  // Mix 0 passes the delayed input unchanged, dry and wet alike delayed.
  comp.set_param("mix", 0);
  comp.reset();
  Channels d = {test::noise(2000), test::noise(2000, 0.5, 2)};
  const auto in = d;
  run(comp, d);
  for (std::size_t i = 0; i < 240; ++i) EXPECT_EQ(d[0][i], 0.0f);
  for (std::size_t i = 240; i < 2000; ++i) EXPECT_EQ(d[1][i], in[1][i - 240]);
  comp.set_param("lookahead", 0);
  EXPECT_EQ(comp.latency(), 0u);
  // The side-chain high-pass keeps a loud 30 Hz tone from pushing the gain down.
  Compressor hp;
  hp.set_param("sc_hpf_on", 1);
  hp.set_param("sc_hpf_freq", 500);
  hp.prepare(48000, 256, 1);
  Channels low = {test::sine(48000, 30, 48000, 0.9)};
  run(hp, low);
  EXPECT_LT(hp.gain_reduction_db(), 1.0f);
  Compressor plain;
  plain.prepare(48000, 256, 1);
  Channels low2 = {test::sine(48000, 30, 48000, 0.9)};
  run(plain, low2);
  EXPECT_GT(plain.gain_reduction_db(), 10.0f);
  plain.reset();
  EXPECT_EQ(plain.gain_reduction_db(), 0.0f);
}

TEST(ExpanderGate, HoldsFor2400SamplesThenClosesToTheRange) {
  ExpanderGate gate;
  gate.prepare(48000, 256, 1);
  EXPECT_EQ(gate.hold_samples(), 2400u);
  // Just above the threshold, then down to -70 dB: the detector falls below -40 dB on
  // the first quiet frame, the gate holds 2400 frames and then starts closing.
  const float above = static_cast<float>(std::pow(10.0, -39.99 / 20)), quiet = static_cast<float>(std::pow(10.0, -70.0 / 20));
  Channels d = {std::vector<float>(24000, above)};
  std::fill(d[0].begin() + 4800, d[0].end(), quiet);
  run(gate, d, 100);
  for (std::size_t i = 4800; i < 4800 + 2400; ++i) ASSERT_EQ(d[0][i], quiet) << i;
  EXPECT_LT(d[0][4800 + 2400], quiet);
  // 20 dB under the threshold: (-40 - -60) x 99 is limited by the 80 dB range.
  ExpanderGate g2;
  g2.prepare(48000, 256, 2);
  const double drop = settled_drop(g2, 0.001f, 96000);
  EXPECT_NEAR(drop, 80.0, 0.01);
  EXPECT_NEAR(g2.gain_reduction_db(), 80.0f, 0.01f);
  g2.set_param("range", 30);
  EXPECT_NEAR(settled_drop(g2, 0.001f, 96000), 30.0, 0.01);
  g2.reset();
  EXPECT_EQ(g2.gain_reduction_db(), 0.0f);
}

TEST(DeEsser, ProbeFollowsTheShelfAndListenGivesTheHighPass) {
  const double rate = 48000;
  for (double probe : {300.0, 1000.0, 2500.0, 4000.0, 5000.0, 6500.0, 10000.0, 14000.0, 18000.0}) {
    DeEsser de;
    de.prepare(48000, 256, 1);
    // A loud 8 kHz tone drives the reduction to its 10 dB range; a -60 dB probe rides on it.
    Channels d = {test::sine(96000, 8000, rate, 0.3)};
    const auto p = test::sine(96000, probe, rate, 0.001, 0.3);
    for (std::size_t i = 0; i < d[0].size(); ++i) d[0][i] += p[i];
    const auto in = d[0];
    run(de, d);
    ASSERT_NEAR(de.gain_reduction_db(), 10.0f, 1e-4f);
    ASSERT_NEAR(de.reduction(), 10.0f, 1e-4f);
    const std::span<const float> tail_out(d[0].data() + 48000, 48000), tail_in(in.data() + 48000, 48000);
    const double measured = test::db(test::amplitude_at(tail_out, probe, rate) / test::amplitude_at(tail_in, probe, rate));
    const auto shelf = DeEsser::shelf(10, 6000, 48000);
    const double want = shelf.magnitude_db(2 * M_PI * probe / rate);
    EXPECT_NEAR(measured, want, 0.1) << probe;
  }
  // Listen mode outputs the detection high-pass and reduces nothing.
  DeEsser de;
  de.set_param("listen", 1);
  de.prepare(48000, 256, 1);
  Channels d = {test::noise(9600)};
  biquad::Biquad hp{biquad::Coeffs::design(biquad::Kind::HighPass, 6000, 0.70710677f, 0, 48000)};
  std::vector<float> want(d[0].size());
  for (std::size_t i = 0; i < want.size(); ++i) want[i] = hp.tick(d[0][i]);
  run(de, d);
  EXPECT_EQ(d[0], want);
}

// A drum-like test signal: decaying noisy tone bursts driven past full scale and clipped.
std::vector<float> clipped_drums(std::size_t n, unsigned seed) {
  std::mt19937 g(seed);
  std::uniform_real_distribution<float> u(-1, 1);
  std::vector<float> v(n);
  double env = 0, phase = 0;
  for (std::size_t i = 0; i < n; ++i) {
    if (i % 9000 == 0) env = 3.0;
    env *= 0.9995;
    phase += 2 * M_PI * 60 / 48000;
    v[i] = std::clamp(static_cast<float>(env * (0.7 * std::sin(phase) + 0.3 * u(g))), -1.0f, 1.0f);
  }
  return v;
}

TEST(Maximizer, LookaheadGainAloneKeepsTheCeiling) {
  // Ten million samples in all: noise, square waves and clipped drums in stereo, at
  // thresholds down to -30 dB.
  const std::size_t frames = 10'000'000 / (3 * 5 * 2);
  std::size_t checked = 0;
  for (int kind = 0; kind < 3; ++kind) {
    for (float threshold : {0.0f, -6.0f, -12.0f, -20.0f, -30.0f}) {
      Maximizer m;
      m.set_param("threshold", threshold);
      m.set_param("ceiling", -0.3f);
      m.prepare(48000, 256, 2);
      Channels d(2);
      for (int c = 0; c < 2; ++c) {
        if (kind == 0) d[c] = test::noise(frames, 1.0, 7 + c);
        else if (kind == 1) {
          d[c].resize(frames);
          for (std::size_t i = 0; i < frames; ++i) d[c][i] = ((i / (37 + 11 * c)) % 2) ? 0.95f : -0.95f;
        } else d[c] = clipped_drums(frames, 3 + c);
      }
      std::vector<std::span<float>> b(2);
      float worst = 0;
      for (std::size_t pos = 0; pos < frames; pos += 256) {
        const std::size_t k = std::min<std::size_t>(256, frames - pos);
        for (int c = 0; c < 2; ++c) b[c] = std::span<float>(d[c].data() + pos, k);
        m.process(b, static_cast<std::uint32_t>(k));
        worst = std::max(worst, m.last_unclipped_ratio());
      }
      checked += frames * 2;
      EXPECT_LE(worst, 1.0f + 4e-7f) << "kind " << kind << " threshold " << threshold;
      const float c = static_cast<float>(std::pow(10.0, -0.3 / 20));
      for (const auto& ch : d)
        for (float x : ch) ASSERT_LE(std::fabs(x), c);
    }
  }
  EXPECT_EQ(checked, 9'999'990u);
}

TEST(Maximizer, LatencyMeterAndReset) {
  Maximizer m;
  m.set_param("threshold", -6);
  m.prepare(48000, 256, 2);
  EXPECT_EQ(m.latency(), 71u);
  // A steady square wave at 0.5 driven by 6 dB reaches ~1.0, above the -0.3 dB ceiling.
  Channels d = {std::vector<float>(48000), std::vector<float>(48000)};
  for (std::size_t i = 0; i < d[0].size(); ++i) d[0][i] = d[1][i] = (i / 50) % 2 ? 0.5f : -0.5f;
  run(m, d);
  const double drive = std::pow(10.0, 6.0 / 20);
  const double drop = -test::db(std::fabs(d[0].back()) / (0.5 * drive));
  EXPECT_NEAR(m.gain_reduction_db(), drop, 0.01);
  EXPECT_NEAR(drop, 20 * std::log10(0.5 * drive) + 0.3, 0.01);
  m.reset();
  EXPECT_EQ(m.gain_reduction_db(), 0.0f);
}

}  // namespace
}  // namespace zadoziv::dsp::dynamics

namespace zadoziv::dsp::strip {
namespace {

using test::Channels;
using test::run;

TEST(ChannelStrip, DefaultsPassThroughTheFlatEqualiser) {
  ChannelStrip s;
  s.prepare(48000, 256, 2);
  Channels d = {test::noise(4800), test::noise(4800, 0.5, 3)};
  const auto in = d;
  run(s, d);
  for (int c = 0; c < 2; ++c)
    for (std::size_t i = 0; i < in[c].size(); ++i) ASSERT_NEAR(d[c][i], in[c][i], 1e-6f);
  EXPECT_EQ(s.latency(), 0u);
  EXPECT_EQ(s.info().params.size(), 22u);
  EXPECT_EQ(FORWARD.size(), 17u);
}

TEST(ChannelStrip, ForwardsToTheInnerStagesAndSumsTheirReductions) {
  ChannelStrip s;
  s.set_param("comp_threshold", -30);
  EXPECT_EQ(s.compressor().param("threshold"), -30.0f);
  EXPECT_EQ(s.compressor().param("knee"), 6.0f);
  EXPECT_EQ(s.param("comp_threshold"), -30.0f);
  s.set_param("high_gain", 5);
  EXPECT_EQ(s.equaliser().param("high_shelf_gain"), 5.0f);
  s.set_param("gate_release", 300);
  EXPECT_EQ(s.gate().param("release"), 300.0f);
  EXPECT_FALSE(s.set_param("threshold", 1));
  s.set_param("comp_on", 1);
  s.set_param("gate_on", 1);
  s.set_param("gate_threshold", -10);
  s.set_param("gate_range", 3);
  s.set_param("eq_on", 0);
  s.prepare(48000, 256, 1);
  // -20 dB: the gate (threshold -10, range 3 dB) and then the compressor (threshold -30,
  // 3:1, knee 6) both reduce; the strip reports the sum.
  Channels d = {std::vector<float>(240000, 0.1f)};
  run(s, d);
  const double drop = -test::db(d[0].back() / 0.1);
  EXPECT_NEAR(s.gain_reduction_db(), drop, 0.01);
  EXPECT_NEAR(s.gain_reduction_db(), s.gate().gain_reduction_db() + s.compressor().gain_reduction_db(), 1e-5);
  EXPECT_NEAR(s.gate().gain_reduction_db(), 3.0f, 1e-4f);
  EXPECT_NEAR(s.compressor().gain_reduction_db(), 7.0f * 2 / 3, 1e-3f);
}

TEST(ChannelStrip, InputAndOutputGainsGlide) {
  ChannelStrip s;
  s.set_param("eq_on", 0);
  s.prepare(48000, 256, 1);
  s.set_param("input_gain", -12);
  s.set_param("output_gain", 6);
  Channels d = {std::vector<float>(48000, 1.0f)};
  run(s, d);
  EXPECT_GT(d[0][0], 0.95f);
  EXPECT_NEAR(d[0].back(), std::pow(10.0, -6.0 / 20), 1e-5);
}

}  // namespace
}  // namespace zadoziv::dsp::strip
