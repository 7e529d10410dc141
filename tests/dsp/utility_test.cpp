// Gain, trim, invert, time shift, DC removal, the signal generator and dither.
#include "dsp/plugins/utility.hpp"

#include "dsp/biquad.hpp"
#include "support/alloc_counter.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <numeric>
#include <random>

namespace zadoziv::dsp::utility {
namespace {

using Channels = std::vector<std::vector<float>>;

void run(Plugin& p, Channels& d, std::size_t frames = SIZE_MAX) {
  std::vector<std::span<float>> b(d.begin(), d.end());
  p.process(b, static_cast<std::uint32_t>(std::min(frames, d.empty() ? 0 : d[0].size())));
}

std::vector<float> ramp(std::size_t n) {
  std::vector<float> v(n);
  for (std::size_t i = 0; i < n; ++i) v[i] = static_cast<float>(std::sin(0.001 * i * i) * 0.7);
  return v;
}

TEST(Gain, UnityIsBitExactAndSilenceIsSilent) {
  Gain g;
  g.prepare(48000, 512, 2);
  Channels d = {ramp(1000), ramp(1000)};
  const auto before = d;
  run(g, d);
  EXPECT_EQ(d, before);
  g.set_param("gain", -96);
  g.reset();
  run(g, d);
  for (const auto& ch : d)
    for (float x : ch) EXPECT_EQ(x, 0.0f);
}

TEST(Gain, JumpsGlideWithTheTimeConstantAndSettle) {
  Gain g;
  g.prepare(48000, 512, 1);
  g.set_param("gain", -12);
  const float target = static_cast<float>(std::pow(10.0, -12.0 / 20.0));
  Channels d = {std::vector<float>(960, 1.0f)};
  run(g, d);
  EXPECT_LT(d[0][0], 1.0f);
  EXPECT_GT(d[0][0], 0.99f);  // not at once
  // After one time constant (20 ms) 1/e of the step remains.
  EXPECT_NEAR(d[0][959], target + (1 - target) * std::exp(-1.0), 1e-4);
  Channels more = {std::vector<float>(48000, 1.0f)};
  run(g, more);
  EXPECT_EQ(g.smoothed().current, target);
  // Back to 0 dB: it settles exactly on unity and is bit-exact again.
  g.set_param("gain", 0);
  run(g, more);
  EXPECT_EQ(g.smoothed().current, 1.0f);
  Channels x = {ramp(100)};
  const auto before = x;
  run(g, x);
  EXPECT_EQ(x, before);
}

TEST(Trim, InvertAfterTheGlide) {
  Trim t;
  t.prepare(48000, 512, 1);
  t.set_param("invert", 1);
  Channels d = {std::vector<float>(48000, 0.5f)};
  run(t, d);
  EXPECT_EQ(d[0].back(), -0.5f);
  // 10 ms time constant: after 480 samples 1/e of the way from +1 to -1 remains.
  EXPECT_NEAR(d[0][479], 0.5f * (-1 + 2 * std::exp(-1.0)), 1e-3);
  EXPECT_EQ(t.info().params[0].name, "Trim");
}

TEST(Invert, FlipsTheSignBit) {
  Invert inv;
  inv.prepare(48000, 16, 1);
  const float nan_in = std::bit_cast<float>(0x7FC01234u);
  Channels d = {{0.0f, 1.5f, -0.25f, nan_in}};
  run(inv, d);
  EXPECT_TRUE(std::signbit(d[0][0]));
  EXPECT_EQ(d[0][1], -1.5f);
  EXPECT_EQ(d[0][2], 0.25f);
  EXPECT_EQ(std::bit_cast<std::uint32_t>(d[0][3]), 0xFFC01234u);
  EXPECT_TRUE(inv.info().params.empty());
}

TEST(TimeShift, DelaysAndCrossfades) {
  TimeShift ts;
  ts.set_param("delay_ms", 10);
  ts.prepare(48000, 512, 1);
  EXPECT_EQ(ts.max_delay(), 65531u);
  EXPECT_EQ(ts.target_delay(), 480u);
  std::vector<float> in(4000);
  for (std::size_t i = 0; i < in.size(); ++i) in[i] = static_cast<float>(i + 1);
  Channels d = {in};
  run(ts, d, 2000);
  EXPECT_EQ(d[0][479], 0.0f);
  EXPECT_EQ(d[0][480], 1.0f);
  EXPECT_EQ(d[0][1999], 1520.0f);
  // To 20 ms: a 256-sample crossfade from the 480- to the 960-sample delay.
  ts.set_param("delay_ms", 20);
  EXPECT_EQ(ts.tail_samples(), 960u);
  Channels rest = {std::vector<float>(in.begin() + 2000, in.end())};
  run(ts, rest);
  for (std::size_t k = 0; k < 300; ++k) {
    const double n = 2001.0 + k;  // input value at this frame
    const double a = n - 960, b = n - 480;
    const double u = k < 256 ? 1.0 - (256.0 - k) / 256.0 : 1.0;
    EXPECT_NEAR(rest[0][k], a * u + b * (1 - u), 1e-3 * n) << k;
  }
  EXPECT_EQ(ts.current_delay(), 960u);
  // 1000 ms plus 10000 samples: 58000.
  ts.set_param("delay_ms", 1000);
  ts.set_param("delay_samples", 10000);
  EXPECT_EQ(ts.target_delay(), 58000u);
  EXPECT_EQ(ts.latency(), 0u);
}

TEST(DcRemoval, ConstantDecaysAndNaNCountsAsZero) {
  DcRemoval dc;
  dc.prepare(48000, 512, 1);
  EXPECT_FLOAT_EQ(dc.coefficient(), static_cast<float>(std::exp(-2 * M_PI * 5 / 48000)));
  Channels d = {std::vector<float>(48000, 0.5f)};
  d[0][100] = NAN;
  run(dc, d);
  EXPECT_EQ(d[0][0], 0.5f);
  for (float x : d[0]) EXPECT_TRUE(std::isfinite(x));
  EXPECT_LT(std::fabs(d[0].back()), 1e-9f);
  dc.set_param("cutoff", 40);
  EXPECT_FLOAT_EQ(dc.coefficient(), static_cast<float>(std::exp(-2 * M_PI * 40 / 48000)));
}

// Power of a signal after a constant-Q band-pass at f.
double band_power(const std::vector<float>& x, double f) {
  biquad::Biquad b{biquad::Coeffs::design(biquad::Kind::BandPass, static_cast<float>(f), 1.41f, 0, 48000)};
  double p = 0;
  for (std::size_t i = 0; i < x.size(); ++i) {
    const double y = b.tick(x[i]);
    if (i > 4800) p += y * y;
  }
  return p / static_cast<double>(x.size() - 4800);
}

std::vector<float> generate(float waveform, float freq, float level, std::size_t n) {
  SignalGenerator g;
  g.set_param("waveform", waveform);
  g.set_param("freq", freq);
  g.set_param("level", level);
  g.prepare(48000, 512, 1);
  Channels d = {std::vector<float>(n, 9.0f)};
  run(g, d);
  return d[0];
}

TEST(SignalGenerator, Waveforms) {
  // Sine at 1 kHz and -20 dB: peak 0.1, 48 samples a period.
  const auto s = generate(0, 1000, -20, 4800);
  EXPECT_NEAR(*std::max_element(s.begin(), s.end()), 0.1f, 1e-5);
  for (std::size_t i = 0; i < 100; ++i) EXPECT_NEAR(s[i], 0.1 * std::sin(2 * M_PI * i / 48.0), 1e-5);
  // Triangle: exact, no band limiting.
  const auto t = generate(3, 1000, 0, 96);
  for (std::size_t i = 0; i < 96; ++i) {
    double r = std::fmod(i / 48.0 + 0.25, 1.0);
    EXPECT_NEAR(t[i], 1 - 4 * std::fabs(r - 0.5), 1e-4) << i;
  }
  // Saw and square: band-limited steps, mean near 0, plateaus at the level.
  const auto saw = generate(2, 1000, 0, 4800);
  EXPECT_NEAR(std::accumulate(saw.begin(), saw.end(), 0.0) / saw.size(), 0.0, 0.02);
  EXPECT_NEAR(saw[24], 0.0f, 1e-4);  // mid-period
  const auto sq = generate(1, 1000, 0, 4800);
  EXPECT_EQ(sq[12], 1.0f);
  EXPECT_EQ(sq[36], -1.0f);
  EXPECT_LT(std::fabs(sq[0]), 1.0f);  // the step itself is smoothed
  // A waveform outside 0 .. 5 plays a sine (the stored value is clamped first).
  EXPECT_EQ(generate(0, 1000, 0, 10), generate(-3, 1000, 0, 10));
}

TEST(SignalGenerator, NoiseStatistics) {
  // White noise: the xorshift sequence from 0xC0FFEE, the same on every run.
  const auto w = generate(4, 1000, 0, 200000);
  std::uint32_t s = 0xC0FFEE;
  for (int i = 0; i < 10; ++i) EXPECT_EQ(w[i], noise_value(xorshift(s)));
  EXPECT_EQ(w, generate(4, 1000, 0, 200000));
  const double mean = std::accumulate(w.begin(), w.end(), 0.0) / w.size();
  double var = 0;
  for (float x : w) var += (x - mean) * (x - mean);
  var /= w.size();
  EXPECT_NEAR(mean, 0.0, 0.01);
  EXPECT_NEAR(var, 1.0 / 3.0, 0.01);  // uniform on -1 .. 1
  EXPECT_GE(*std::min_element(w.begin(), w.end()), -1.0f);
  EXPECT_LT(*std::max_element(w.begin(), w.end()), 1.0f);
  // White: equal power per Hz, so a constant-Q band holds 3 dB more each octave up.
  EXPECT_NEAR(10 * std::log10(band_power(w, 4000) / band_power(w, 500)), 9.0, 1.0);
  // Pink: equal power per octave, within a dB from 125 Hz to 8 kHz.
  const auto p = generate(5, 1000, 0, 200000);
  const double p125 = band_power(p, 125), p1k = band_power(p, 1000), p8k = band_power(p, 8000);
  EXPECT_NEAR(10 * std::log10(p1k / p125), 0.0, 1.0);
  EXPECT_NEAR(10 * std::log10(p8k / p1k), 0.0, 1.5);  // the 8 kHz band is narrowed by warping
  EXPECT_LE(*std::max_element(p.begin(), p.end()), 1.0f);
}

TEST(SignalGenerator, LevelAndFrequencyGlide) {
  SignalGenerator g;
  g.prepare(48000, 512, 2);
  g.set_param("level", -96);
  Channels d = {std::vector<float>(48000), std::vector<float>(48000)};
  run(g, d);
  EXPECT_EQ(d[0], d[1]);
  EXPECT_EQ(d[0].back(), 0.0f);
  EXPECT_NE(d[0][10], 0.0f);  // still fading out
}

TEST(Dither, Statistics) {
  Dither dt;
  dt.prepare(48000, 512, 2);
  // Zeros stay exact zeros; non-finite samples become zeros.
  Channels z = {std::vector<float>(100, 0.0f), {NAN, -0.0f, INFINITY, 0.5f}};
  run(dt, z, 4);
  for (int i = 0; i < 4; ++i) EXPECT_EQ(z[0][i], 0.0f);
  EXPECT_EQ(z[1][0], 0.0f);
  EXPECT_EQ(z[1][1], 0.0f);
  EXPECT_EQ(z[1][2], 0.0f);
  // 24-bit dither of 0.25 stays within 1.5 steps.
  dt.set_param("bits", 2);
  Channels q = {std::vector<float>(10000, 0.25f)};
  run(dt, q);
  for (float x : q[0]) EXPECT_LE(std::fabs(x - 0.25), 1.5 * std::ldexp(1.0, -23));
  // 16-bit TPDF dither of a constant: values on the 16-bit grid, unbiased, error within
  // 1.5 steps, error variance about step^2 / 4 (rounding 1/12 plus dither 1/6).
  dt.set_param("bits", 0);
  const double step = std::ldexp(1.0, -15);
  const float x = 0.3f + 0.37f * static_cast<float>(step);
  Channels c = {std::vector<float>(200000, x)};
  run(dt, c);
  double sum = 0, sq = 0;
  for (float y : c[0]) {
    const double e = y - static_cast<double>(x);
    EXPECT_LE(std::fabs(e), 1.5 * step);
    EXPECT_EQ(std::fmod(static_cast<double>(y) / step, 1.0), 0.0);
    sum += e;
    sq += e * e;
  }
  EXPECT_NEAR(sum / 200000 / step, 0.0, 0.01);
  EXPECT_NEAR(sq / 200000 / (step * step), 0.25, 0.02);
  // Full scale is limited to 1 - step.
  Channels top = {std::vector<float>(10, 1.0f)};
  run(dt, top);
  for (float y : top[0]) EXPECT_LE(y, 1.0 - step);
}

TEST(Dither, NoiseShapingFeedsTheErrorBack) {
  // With shaping the output error is the first difference of the quantiser error, so
  // its running sum stays within a couple of steps; without, it wanders like a random walk.
  auto drift = [](bool shaping) {
    Dither d;
    d.set_param("noise_shaping", shaping ? 1 : 0);
    d.prepare(48000, 512, 1);
    Channels c = {std::vector<float>(100000)};
    for (std::size_t i = 0; i < c[0].size(); ++i) c[0][i] = static_cast<float>(0.2 * std::sin(0.01 * i) + 0.1);
    const auto in = c[0];
    run(d, c);
    double acc = 0, worst = 0;
    for (std::size_t i = 0; i < in.size(); ++i) {
      acc += c[0][i] - static_cast<double>(in[i]);
      worst = std::max(worst, std::fabs(acc));
    }
    return worst / std::ldexp(1.0, -15);
  };
  EXPECT_LT(drift(true), 2.5);
  EXPECT_GT(drift(false), 20.0);
}

TEST(Utility, ProcessingAllocatesNothing) {
  std::vector<std::unique_ptr<Plugin>> all;
  all.push_back(std::make_unique<Gain>());
  all.push_back(std::make_unique<Trim>());
  all.push_back(std::make_unique<Invert>());
  all.push_back(std::make_unique<TimeShift>());
  all.push_back(std::make_unique<DcRemoval>());
  all.push_back(std::make_unique<SignalGenerator>());
  all.push_back(std::make_unique<Dither>());
  Channels d = {ramp(512), ramp(512)};
  std::vector<std::span<float>> b(d.begin(), d.end());
  for (auto& p : all) p->prepare(44100, 512, 2);
  zadoziv::testing::AllocScope scope;
  for (auto& p : all) {
    for (const auto& info : p->info().params) p->set_param(info.id, info.max);
    p->process(b, 512);
    for (const auto& info : p->info().params) (void)p->param(info.id);
    p->reset();
    p->process(b, 512);
  }
  EXPECT_EQ(scope.count(), 0u);
}

TEST(Utility, Descriptions) {
  EXPECT_EQ(GAIN_INFO.id, "gain");
  EXPECT_EQ(SHIFT_INFO.short_name, "TShift");
  EXPECT_EQ(DC_INFO.short_name, "DC Rmv");
  EXPECT_EQ(DITHER_INFO.category, Category::Dither);
  EXPECT_EQ(GEN_PARAMS[0].format(4), "White Noise");
  EXPECT_EQ(DITHER_PARAMS[0].format(1), "20");
  EXPECT_EQ(TRIM_PARAMS.size(), 2u);
}

}  // namespace
}  // namespace zadoziv::dsp::utility
