// Saturator, lo-fi and rectifier: harmonic levels against a Fourier analysis of the
// shaping curve made by python, quantiser steps, hold rate and rectified spectra.
#include "dsp/plugins/harmonic.hpp"

#include "signal.hpp"
#include "support/support.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <sstream>

namespace zadoziv::dsp::plugins::harmonic {
namespace {

using test::Channels;
using test::run;

struct Drive {
  float drive_db, bias_percent;
  double amp;
};

// Harmonic amplitudes 1 .. 9 of the normalised tanh curve driven by a sine, for each
// setting, from a discrete Fourier transform in python over one cycle of 96 samples: the
// processor's own sampling of a 500 Hz tone at 48 kHz, so both see the same aliased
// images. One python run for all settings.
std::vector<std::vector<double>> python_harmonics(std::span<const Drive> cases) {
  std::string script = "import math\nN = 96\n";
  for (const Drive& c : cases) {
    script += "A, d, b = " + std::to_string(c.amp) + ", 10 ** (" + std::to_string(c.drive_db) + " / 20), " +
              std::to_string(c.bias_percent / 100.0 * 0.5) + "\n";
    script +=
        "t0 = math.tanh(b)\n"
        "k = 1 / max(math.tanh(d + b) - t0, 0.001)\n"
        "y = [(math.tanh(d * A * math.sin(2 * math.pi * n / N) + b) - t0) * k for n in range(N)]\n"
        "for h in range(1, 10):\n"
        "    re = sum(y[n] * math.cos(2 * math.pi * h * n / N) for n in range(N))\n"
        "    im = sum(y[n] * math.sin(2 * math.pi * h * n / N) for n in range(N))\n"
        "    print(repr(2 * math.hypot(re, im) / N))\n";
  }
  const auto dir = zadoziv::testing::scratch_dir("saturator_harmonics");
  zadoziv::testing::write_text(dir / "h.py", script);
  const auto r = zadoziv::testing::run("python3 " + zadoziv::testing::shell_quote((dir / "h.py").string()));
  std::vector<std::vector<double>> out(cases.size());
  std::istringstream in(r.out);
  for (auto& h : out)
    for (int k = 0; k < 9 && in; ++k) {
      double v;
      if (in >> v) h.push_back(v);
    }
  return out;
}

TEST(Saturator, HarmonicsMatchAFourierAnalysisOfTheCurve) {
  const Drive cases[] = {{12, 0, 0.8}, {24, 0, 0.5}, {6, 40, 0.9}, {18, 100, 0.7}};
  const auto reference = python_harmonics(cases);
  for (std::size_t ci = 0; ci < std::size(cases); ++ci) {
    const Drive& c = cases[ci];
    const auto& want = reference[ci];
    ASSERT_EQ(want.size(), 9u);
    Saturator s;
    s.set_param("drive", c.drive_db);
    s.set_param("bias", c.bias_percent);
    s.prepare(48000, 256, 1);
    // 500 Hz: 96 samples per cycle, so the harmonics fall on exact frequencies.
    Channels d = {test::sine(96000, 500, 48000, c.amp)};
    run(s, d);
    const std::span<const float> tail(d[0].data() + 48000, 48000);
    for (int h = 1; h <= 9; ++h) {
      const double got = test::amplitude_at(tail, 500.0 * h, 48000);
      const double w = want[static_cast<std::size_t>(h - 1)];
      if (w > 1e-4) {
        EXPECT_NEAR(test::db(got), test::db(w), 0.05) << "harmonic " << h << " drive " << c.drive_db;
      }
      // Symmetric shaping has odd harmonics only.
      if (c.bias_percent == 0 && h % 2 == 0) {
        EXPECT_LT(got, 1e-6) << "harmonic " << h;
      }
    }
  }
}

TEST(Saturator, UnityPointDcAndTone) {
  Saturator s;
  s.set_param("drive", 0);
  s.prepare(48000, 256, 1);
  Channels one = {std::vector<float>(16, 1.0f)};
  run(s, one);
  EXPECT_NEAR(one[0][0], 1.0f, 1e-6f);
  // Asymmetry: a constant input decays to 0 through the DC blocker.
  Saturator a;
  a.set_param("bias", 50);
  a.prepare(48000, 256, 1);
  Channels dc = {std::vector<float>(48000, 0.5f)};
  run(a, dc);
  EXPECT_LT(std::fabs(dc[0].back()), 1e-3f);
  // The tone filter is off at 20000 and 19999 Hz, on at 19998.
  for (float tone : {20000.0f, 19999.0f, 19998.0f}) {
    a.set_param("tone", tone);
    EXPECT_EQ(a.tone_coeff() > 0, tone < 19999.0f) << tone;
  }
}

TEST(LoFi, QuantiserStepsAndHoldRate) {
  LoFi l;
  l.set_param("bits", 1);
  l.set_param("sample_rate", 48000);
  l.prepare(48000, 256, 1);
  Channels d = {{0.5f, -0.5f, 0.26f, -0.74f, 0.0f}};
  run(l, d);
  EXPECT_EQ(d[0], (std::vector<float>{1, -1, 0, -1, 0}));
  // 4.5 bits: a step of 2^-3.5; a 12 kHz hold rate takes every fourth frame.
  LoFi q;
  q.set_param("bits", 4.5f);
  q.set_param("sample_rate", 12000);
  q.prepare(48000, 256, 1);
  Channels r = {test::noise(4800, 0.9)};
  const auto in = r[0];
  run(q, r);
  const double step = std::pow(2.0, -3.5);
  // The phase starts full, so frame 0 takes a sample; then every fourth frame: 3, 7, 11 ...
  for (std::size_t i = 0; i < in.size(); ++i) {
    const std::size_t taken = i < 3 ? 0 : (i + 1) / 4 * 4 - 1;
    ASSERT_NEAR(r[0][i], std::round(in[taken] / step) * step, 1e-6) << i;
  }
  // A fractional rate: 11025 new samples in one second at 48 kHz.
  LoFi f;
  f.prepare(48000, 256, 1);
  Channels ramp = {test::noise(48000, 0.9, 5)};
  run(f, ramp);
  std::size_t changes = 1;
  for (std::size_t i = 1; i < 48000; ++i) changes += ramp[0][i] != ramp[0][i - 1];
  // At 8 bits about one new sample in 230 repeats the level held before.
  EXPECT_NEAR(static_cast<double>(changes), 11025, 100);
  // Noise 0 never advances the generator.
  EXPECT_EQ(f.noise_state(), 77u);
  f.set_param("noise", 50);
  run(f, ramp);
  EXPECT_NE(f.noise_state(), 77u);
}

TEST(Rectifier, FullWaveDoublesAToneAndRemovesItsDc) {
  for (int mode : {0, 1}) {
    Rectifier r;
    r.set_param("mode", static_cast<float>(mode));
    r.prepare(48000, 256, 1);
    Channels d = {test::sine(96000, 1000, 48000, 0.8)};
    run(r, d);
    const std::span<const float> tail(d[0].data() + 48000, 48000);
    double mean = 0;
    for (float x : tail) mean += x;
    mean /= 48000;
    EXPECT_LT(std::fabs(mean), 1e-3);
    const double a1 = test::amplitude_at(tail, 1000, 48000), a2 = test::amplitude_at(tail, 2000, 48000);
    // The images of the harmonics above 24 kHz fold onto 2 kHz and add up to about 0.5 %.
    if (mode == 1) {
      // |sin| has no fundamental; its second harmonic is 4 / (3 pi) of the amplitude.
      EXPECT_LT(a1, 1e-4);
      EXPECT_NEAR(a2, 0.8 * 4 / (3 * M_PI), 0.8 * 4 / (3 * M_PI) * 0.01);
    } else {
      // The half-wave rectified sine keeps half the fundamental.
      EXPECT_NEAR(a1, 0.4, 1e-3);
      EXPECT_NEAR(a2, 0.8 * 2 / (3 * M_PI), 0.8 * 2 / (3 * M_PI) * 0.01);
    }
  }
}

}  // namespace
}  // namespace zadoziv::dsp::plugins::harmonic
