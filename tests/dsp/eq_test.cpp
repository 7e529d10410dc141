// The equalisers: designs, band shapes against the analogue prototypes, smoothing,
// channel limits and the display response.
#include "dsp/plugins/eq.hpp"

#include "support/alloc_counter.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <cstring>
#include <numbers>
#include <random>

namespace zadoziv::dsp::plugins::eq {
namespace {

using biquad::Coeffs;
using biquad::Kind;
constexpr double PI = std::numbers::pi;

std::vector<float> noise(std::size_t n, unsigned seed) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<float> u(-0.5f, 0.5f);
  std::vector<float> v(n);
  for (auto& x : v) x = u(rng);
  return v;
}

void run(Eq& eq, std::vector<std::vector<float>>& data) {
  std::vector<std::span<float>> b(data.begin(), data.end());
  eq.process(b, static_cast<std::uint32_t>(data.empty() ? 0 : data[0].size()));
}

TEST(Eq, OneBandDefaultsPassThroughExactly) {
  Eq eq = Eq::one_band();
  eq.prepare(48000, 512, 2);
  EXPECT_TRUE(eq.coeffs()[0].is_identity());
  EXPECT_EQ(eq.gain(), 1.0f);
  std::vector<std::vector<float>> d = {noise(1000, 1), noise(1000, 2)};
  const auto before = d;
  run(eq, d);
  EXPECT_EQ(d, before);
  // A low shelf at 0 dB: not the identity set, but the signal passes (up to rounding).
  eq.set_param("type", 1);
  EXPECT_FALSE(eq.coeffs()[0].is_identity());
  run(eq, d);
  for (std::size_t i = 0; i < 1000; ++i) EXPECT_NEAR(d[0][i], before[0][i], 1e-5);
}

// Seven-band response at f from the analogue prototypes of its sections.
double analogue_band(Kind k, double f, double f0, double q, double g, double fs) {
  using cd = std::complex<double>;
  const cd s(0.0, std::tan(PI * f / fs) / std::tan(PI * f0 / fs));
  const double A = std::pow(10.0, g / 40.0), rA = std::sqrt(A);
  cd h = 1.0;
  switch (k) {
    case Kind::Peak: h = (s * s + s * (A / q) + 1.0) / (s * s + s / (A * q) + 1.0); break;
    case Kind::LowShelf: h = A * (s * s + (rA / q) * s + A) / (A * s * s + (rA / q) * s + 1.0); break;
    case Kind::HighShelf: h = A * (A * s * s + (rA / q) * s + 1.0) / (s * s + (rA / q) * s + A); break;
    case Kind::HighPass: h = s * s / (s * s + s / q + 1.0); break;
    case Kind::LowPass: h = 1.0 / (s * s + s / q + 1.0); break;
    case Kind::OnePoleHighPass: h = s / (s + 1.0); break;
    case Kind::OnePoleLowPass: h = 1.0 / (s + 1.0); break;
    default: break;
  }
  return 20.0 * std::log10(std::abs(h));
}

TEST(Eq, SevenBandShapesMatchTheAnalogueSections) {
  const std::vector<std::pair<std::string_view, float>> settings = {
      {"input_gain", 2},         {"hpf_on", 1},          {"hpf_freq", 40},       {"hpf_slope", 3},
      {"low_shelf_freq", 120},   {"low_shelf_gain", 4},  {"low_shelf_q", 0.8f},  {"low_mid_freq", 300},
      {"low_mid_gain", -6},      {"low_mid_q", 2},       {"mid_freq", 1200},     {"mid_gain", 3},
      {"mid_q", 0.7f},           {"high_mid_freq", 5000}, {"high_mid_gain", -4}, {"high_mid_q", 3},
      {"high_shelf_freq", 9000}, {"high_shelf_gain", 5}, {"high_shelf_q", 0.707f}, {"lpf_on", 1},
      {"lpf_freq", 16000},       {"lpf_slope", 2},       {"output_gain", -1.5f}};
  const double fs = 48000;
  std::vector<float> freqs;
  for (double f = 20; f <= 20000; f *= 1.2) freqs.push_back(static_cast<float>(f));
  const std::size_t gains[] = {0, 22};
  const auto resp = response_from(EQ7_PARAMS, eq7_response, gains, 48000, settings, freqs);

  // The running processor, measured by the DFT of its impulse response.
  Eq eq = Eq::seven_band();
  for (const auto& [id, v] : settings) ASSERT_TRUE(eq.set_param(id, v));
  eq.prepare(48000, 512, 1);
  std::vector<std::vector<float>> imp(1, std::vector<float>(1 << 15, 0.0f));
  imp[0][0] = 1.0f;
  run(eq, imp);

  for (std::size_t i = 0; i < freqs.size(); ++i) {
    const double f = freqs[i];
    double want = 2 - 1.5;
    want += analogue_band(Kind::HighPass, f, 40, 0.5411961, 0, fs) + analogue_band(Kind::HighPass, f, 40, 1.306563, 0, fs);
    want += analogue_band(Kind::LowShelf, f, 120, 0.8, 4, fs);
    want += analogue_band(Kind::Peak, f, 300, 2, -6, fs) + analogue_band(Kind::Peak, f, 1200, 0.7, 3, fs) +
            analogue_band(Kind::Peak, f, 5000, 3, -4, fs);
    want += analogue_band(Kind::HighShelf, f, 9000, 0.707, 5, fs);
    want += analogue_band(Kind::OnePoleLowPass, f, 16000, 1, 0, fs) + analogue_band(Kind::LowPass, f, 16000, 1.0, 0, fs);
    if (want < -40) continue;
    EXPECT_NEAR(resp[i], want, want > -12 ? 0.01 : 0.02) << "display response at " << f;
    std::complex<double> acc = 0.0;
    for (std::size_t n = 0; n < imp[0].size(); ++n) acc += static_cast<double>(imp[0][n]) * std::polar(1.0, -2 * PI * f * n / fs);
    // The running stages keep 32-bit state: below 100 Hz, with poles close to z = 1,
    // their rounding noise reaches up to a tenth of a dB.
    EXPECT_NEAR(20 * std::log10(std::abs(acc)), want, f >= 100 ? 0.01 : 0.1) << "processed at " << f;
  }
}

TEST(Eq, DesignRules) {
  // 18 dB/oct: a first-order stage then a Q 1.0 stage, in both pass filters.
  std::vector<float> v(EQ7_PARAMS.size());
  for (std::size_t i = 0; i < v.size(); ++i) v[i] = EQ7_PARAMS[i].default_value;
  v[1] = 1; v[3] = 2; v[19] = 1; v[21] = 2;
  auto s = design_eq7(v, 48000);
  EXPECT_EQ(s[0], Coeffs::design(Kind::OnePoleHighPass, 80, 0.707f, 0, 48000));
  EXPECT_EQ(s[1], Coeffs::design(Kind::HighPass, 80, 1.0f, 0, 48000));
  EXPECT_EQ(s[7], Coeffs::design(Kind::OnePoleLowPass, 18000, 0.707f, 0, 48000));
  EXPECT_EQ(s[8], Coeffs::design(Kind::LowPass, 18000, 1.0f, 0, 48000));
  for (int i = 2; i <= 6; ++i) EXPECT_TRUE(s[i].is_identity());
  // Slope 6 dB/oct leaves the second stage identity; a slope above 3 acts as 12 dB/oct.
  v[3] = 0;
  s = design_eq7(v, 48000);
  EXPECT_TRUE(s[1].is_identity());
  v[3] = 7;
  EXPECT_EQ(design_eq7(v, 48000)[0], Coeffs::design(Kind::HighPass, 80, 0.70710677f, 0, 48000));
  // A band gain of exactly 1e-4 stays identity in the 7-band and designs a peak in the 1-band.
  v = std::vector<float>(v.size(), 0.0f);
  v[10] = 1000; v[11] = 1e-4f; v[12] = 1;
  EXPECT_TRUE(design_eq7(v, 48000)[4].is_identity());
  const float one[] = {0, 1000, 1e-4f, 1, 0};
  EXPECT_FALSE(design_eq1(one, 48000).is_identity());
  // Short value lists read as 0; a choice past the end designs the peak rule.
  const float type9[] = {9, 1000, 6, 1};
  EXPECT_EQ(design_eq1(type9, 48000), Coeffs::design(Kind::Peak, 1000, 1, 6, 48000));
  EXPECT_TRUE(design_eq1({}, 48000).is_identity());
}

TEST(Eq, ResponseFromDisplaySettings) {
  const std::pair<std::string_view, float> peak[] = {{"type", 0}, {"freq", 1000}, {"gain", 6}, {"q", 1}, {"bogus", 3}};
  const std::size_t g1[] = {4};
  const float f[] = {1000, NAN, 0, 24000, 90000, -5};
  const auto r = response_from(EQ1_PARAMS, eq1_response, g1, 48000, peak, f);
  EXPECT_NEAR(r[0], 6.0f, 1e-4);
  EXPECT_EQ(r[1], r[2]);  // NaN reads as DC
  EXPECT_EQ(r[3], r[4]);  // above fs/2 reads as fs/2
  EXPECT_EQ(r[5], r[2]);
  // Output gain adds in dB without the silence rule.
  const std::pair<std::string_view, float> out[] = {{"output_gain", -24}};
  EXPECT_EQ(response_from(EQ1_PARAMS, eq1_response, g1, 48000, out, f)[0], -24.0f);
}

TEST(Eq, SmoothingAndGains) {
  Eq eq = Eq::seven_band();
  eq.prepare(48000, 512, 1);
  // Input +24 and output -24: exactly unity.
  eq.set_param("input_gain", 24);
  eq.set_param("output_gain", -24);
  std::vector<std::vector<float>> d(1, std::vector<float>(48000, 0.25f));
  run(eq, d);
  EXPECT_EQ(eq.gain(), 1.0f);
  // A toggle takes effect at once, before any block.
  const Coeffs before = eq.coeffs()[0];
  eq.set_param("hpf_on", 1);
  EXPECT_NE(eq.coeffs()[0], before);
  EXPECT_EQ(eq.coeffs()[0], Coeffs::design(Kind::HighPass, 80, 0.70710677f, 0, 48000));
  // A frequency glides: unchanged until processing, then moving every 32 frames.
  eq.set_param("hpf_freq", 800);
  EXPECT_EQ(eq.coeffs()[0], Coeffs::design(Kind::HighPass, 80, 0.70710677f, 0, 48000));
  std::vector<std::vector<float>> blk(1, std::vector<float>(32, 0.0f));
  run(eq, blk);
  const Coeffs c1 = eq.coeffs()[0];
  EXPECT_NE(c1, Coeffs::design(Kind::HighPass, 80, 0.70710677f, 0, 48000));
  EXPECT_NE(c1, Coeffs::design(Kind::HighPass, 800, 0.70710677f, 0, 48000));
  // After 32 frames the frequency moved by 1 - exp(-32 / 960) of the way.
  EXPECT_NEAR(eq.designed()[2], 80 + 720 * (1 - std::exp(-32.0 / 960.0)), 1e-3);
  EXPECT_EQ(c1, Coeffs::design(Kind::HighPass, eq.designed()[2], 0.70710677f, 0, 48000));
  std::vector<std::vector<float>> longer(1, std::vector<float>(48000, 0.0f));
  run(eq, longer);
  // Settled exactly on the target (rounding does not strand it short of 800).
  EXPECT_EQ(eq.designed()[2], 800.0f);
  EXPECT_EQ(eq.coeffs()[0], Coeffs::design(Kind::HighPass, 800, 0.70710677f, 0, 48000));
  // A high frequency settles too: 18 kHz has a coarser float grid than the snap bound.
  eq.set_param("lpf_on", 1);
  eq.set_param("lpf_freq", 1000);
  run(eq, longer);
  eq.set_param("lpf_freq", 18000);
  run(eq, longer);
  EXPECT_EQ(eq.designed()[20], 18000.0f);
  EXPECT_EQ(eq.param("hpf_freq"), 800.0f);
  EXPECT_FALSE(eq.set_param("nope", 1));
  EXPECT_FALSE(eq.param("nope").has_value());
  // Output gain of -24 dB glides down with the 20 ms constant.
  eq.set_param("input_gain", 0);
  std::vector<std::vector<float>> one(1, std::vector<float>(960, 1.0f));
  run(eq, one);
  EXPECT_NEAR(eq.gain(), 0.0631 + (1 - 0.0631) * std::exp(-1.0), 0.002);
}

TEST(Eq, ChannelLimitsNonFiniteInputAndNoAllocation) {
  Eq eq = Eq::seven_band();
  eq.set_param("mid_gain", 6);
  eq.prepare(48000, 512, 80);
  EXPECT_EQ(eq.chain_count(), 64u);
  std::vector<std::vector<float>> d(80, std::vector<float>(256, 0.5f));
  run(eq, d);
  EXPECT_NE(d[63][100], 0.5f);
  EXPECT_EQ(d[64][100], 0.5f);
  EXPECT_EQ(d[79][255], 0.5f);
  // A burst of NaN is silenced and the filter recovers.
  std::vector<std::vector<float>> b(1, std::vector<float>(512, 0.1f));
  b[0][10] = NAN;
  b[0][11] = INFINITY;
  eq.reset();
  run(eq, b);
  for (float x : b[0]) EXPECT_TRUE(std::isfinite(x));
  EXPECT_NE(b[0][500], 0.0f);
  // No allocation in process, set_param, param or reset.
  std::vector<std::vector<float>> s(2, noise(1024, 3));
  std::vector<std::span<float>> spans(s.begin(), s.end());
  zadoziv::testing::AllocScope scope;
  eq.set_param("mid_freq", 2000);
  eq.set_param("hpf_on", 1);
  eq.process(spans, 1024);
  (void)eq.param("mid_q");
  eq.reset();
  eq.process(spans, 1024);
  EXPECT_EQ(scope.count(), 0u);
}

TEST(Eq, Descriptions) {
  EXPECT_EQ(EQ1_INFO.id, "eq_1band");
  EXPECT_EQ(EQ7_INFO.short_name, "EQ7");
  EXPECT_EQ(EQ7_PARAMS.size(), 23u);
  EXPECT_EQ(EQ1_PARAMS.size(), 5u);
  std::uint32_t bits;
  const float q = EQ7_PARAMS[6].default_value;
  std::memcpy(&bits, &q, 4);
  EXPECT_EQ(bits, 0x3F34FDF4u);
  EXPECT_EQ(EQ7_PARAMS[21].format(2), "18 dB/oct");
  Eq eq = Eq::one_band();
  EXPECT_EQ(eq.open_editor().error().to_string(), "no editor");
  EXPECT_EQ(&eq.info(), &EQ1_INFO);
}

}  // namespace
}  // namespace zadoziv::dsp::plugins::eq
