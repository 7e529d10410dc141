// Filter designs against the analogue prototypes they come from (bilinear transform with
// the frequency pre-warped at the design frequency), both as coefficients and as the
// measured impulse response of a running stage.
#include "dsp/biquad.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <numbers>
#include <vector>

namespace zadoziv::dsp::biquad {
namespace {

using cd = std::complex<double>;
constexpr double PI = std::numbers::pi;

// The analogue prototype H(s) of each kind, s normalised to the design frequency.
cd prototype(Kind k, cd s, double q, double gain_db) {
  const double A = std::pow(10.0, gain_db / 40.0), rA = std::sqrt(A);
  const cd den = s * s + s / q + 1.0;
  switch (k) {
    case Kind::LowPass: return 1.0 / den;
    case Kind::HighPass: return s * s / den;
    case Kind::BandPass: return (s / q) / den;
    case Kind::Notch: return (s * s + 1.0) / den;
    case Kind::AllPass: return (s * s - s / q + 1.0) / den;
    case Kind::Peak: return (s * s + s * (A / q) + 1.0) / (s * s + s / (A * q) + 1.0);
    case Kind::LowShelf: return A * (s * s + (rA / q) * s + A) / (A * s * s + (rA / q) * s + 1.0);
    case Kind::HighShelf: return A * (A * s * s + (rA / q) * s + 1.0) / (s * s + (rA / q) * s + A);
    case Kind::OnePoleLowPass: return 1.0 / (s + 1.0);
    case Kind::OnePoleHighPass: return s / (s + 1.0);
  }
  return 1.0;
}

// Analytic response in dB at f of the design (f0, q, gain) at rate fs.
double analytic_db(Kind k, double f, double f0, double q, double gain_db, double fs) {
  const cd s(0.0, std::tan(PI * f / fs) / std::tan(PI * f0 / fs));
  return 20.0 * std::log10(std::abs(prototype(k, s, q, gain_db)));
}

// Response in dB at f of a running stage, from the DFT of its impulse response.
std::vector<double> measured_db(const Coeffs& c, const std::vector<double>& freqs, double fs, std::size_t len) {
  Biquad b{c};
  std::vector<double> h(len);
  for (std::size_t n = 0; n < len; ++n) h[n] = b.tick(n == 0 ? 1.0f : 0.0f);
  std::vector<double> out;
  for (double f : freqs) {
    const double w = 2.0 * PI * f / fs;
    cd acc = 0.0, rot = std::polar(1.0, -w), e = 1.0;
    for (std::size_t n = 0; n < len; ++n) {
      acc += h[n] * e;
      e *= rot;
    }
    out.push_back(20.0 * std::log10(std::abs(acc)));
  }
  return out;
}

std::vector<double> audible_freqs() {
  std::vector<double> f;
  for (double x = 20.0; x <= 20000.0; x *= 1.25) f.push_back(x);
  return f;
}

const char* name(Kind k) {
  static const char* n[] = {"LowPass", "HighPass", "BandPass", "Notch", "Peak", "LowShelf", "HighShelf", "AllPass", "OnePoleLowPass", "OnePoleHighPass"};
  return n[static_cast<int>(k)];
}

TEST(Biquad, DesignsMatchTheirAnaloguePrototypes) {
  struct Setting {
    float f0, q, gain;
    float fs;
  };
  const Setting settings[] = {{1000, 0.7071f, 6, 48000}, {120, 2.0f, -9, 48000}, {6000, 0.5f, 12, 44100},
                              {250, 4.0f, -15, 96000},   {14000, 1.0f, 3, 48000}};
  const auto freqs = audible_freqs();
  for (int k = 0; k <= 9; ++k) {
    const Kind kind = static_cast<Kind>(k);
    for (const auto& s : settings) {
      const Coeffs c = Coeffs::design(kind, s.f0, s.q, s.gain, s.fs);
      const auto meas = measured_db(c, freqs, s.fs, 1 << 15);
      for (std::size_t i = 0; i < freqs.size(); ++i) {
        const double want = analytic_db(kind, freqs[i], s.f0, s.q, s.gain, s.fs);
        if (want < -60.0) continue;  // deep stop bands: 0.01 dB has no meaning there
        if (kind == Kind::Notch && std::fabs(std::log2(freqs[i] / s.f0)) < 0.3) continue;
        EXPECT_NEAR(c.magnitude_db(2 * PI * freqs[i] / s.fs), want, 0.01) << name(kind) << " f0 " << s.f0 << " at " << freqs[i];
        // The running stage computes in 32-bit floats, whose rounding noise shows in deep
        // stop bands near DC (poles close to z = 1); its pass and transition bands hold
        // the 0.01 dB.
        const double tol = want > -12.0 ? 0.01 : 0.5;
        EXPECT_NEAR(meas[i], want, tol) << name(kind) << " impulse, f0 " << s.f0 << " at " << freqs[i];
      }
    }
  }
}

TEST(Biquad, PeakAndShelvesReachTheirGain) {
  const Coeffs peak = Coeffs::design(Kind::Peak, 1000, 1, 6, 48000);
  EXPECT_NEAR(peak.magnitude_db(2 * PI * 1000 / 48000), 6.0, 1e-4);
  const Coeffs low = Coeffs::design(Kind::LowShelf, 200, 0.707f, -10, 48000);
  EXPECT_NEAR(low.magnitude_db(2 * PI * 5 / 48000), -10.0, 0.01);
  EXPECT_NEAR(low.magnitude_db(2 * PI * 15000 / 48000), 0.0, 0.01);
  const Coeffs high = Coeffs::design(Kind::HighShelf, 5000, 0.707f, 8, 48000);
  EXPECT_NEAR(high.magnitude_db(PI), 8.0, 0.05);
}

TEST(Biquad, DesignFallbacksAndClamps) {
  const float fs = 48000;
  // Above 0.49 fs designs at 0.49 fs; below 1 Hz at 1 Hz.
  EXPECT_EQ(Coeffs::design(Kind::LowPass, 30000, 0.7f, 0, fs), Coeffs::design(Kind::LowPass, 23520, 0.7f, 0, fs));
  EXPECT_EQ(Coeffs::design(Kind::HighPass, 0.01f, 0.7f, 0, fs), Coeffs::design(Kind::HighPass, 1, 0.7f, 0, fs));
  // Non-finite inputs: 1000 Hz, Q 1/sqrt 2, 0 dB, rate 48000.
  EXPECT_EQ(Coeffs::design(Kind::Peak, NAN, NAN, 6, fs), Coeffs::design(Kind::Peak, 1000, 0.70710678f, 6, fs));
  EXPECT_EQ(Coeffs::design(Kind::Peak, 500, 2, NAN, fs), Coeffs::design(Kind::Peak, 500, 2, 0, fs));
  EXPECT_EQ(Coeffs::design(Kind::Peak, 500, 2, 3, NAN), Coeffs::design(Kind::Peak, 500, 2, 3, 48000));
  EXPECT_EQ(Coeffs::design(Kind::Peak, 500, 2, 3, 500), Coeffs::design(Kind::Peak, 500, 2, 3, 48000));
  EXPECT_EQ(Coeffs::design(Kind::Peak, 500, 1000, 90, fs), Coeffs::design(Kind::Peak, 500, 100, 48, fs));
  EXPECT_EQ(Coeffs::design(Kind::Peak, 500, 0, -90, fs), Coeffs::design(Kind::Peak, 500, 0.025f, -48, fs));
  // A shelf at 0 dB passes the signal but is not the identity set.
  const Coeffs flat = Coeffs::design(Kind::LowShelf, 300, 0.7f, 0, fs);
  EXPECT_FALSE(flat.is_identity());
  EXPECT_NEAR(flat.magnitude_db(0.3), 0.0, 1e-5);
  // First-order kinds ignore Q and gain.
  EXPECT_EQ(Coeffs::design(Kind::OnePoleLowPass, 500, 3, 12, fs), Coeffs::design(Kind::OnePoleLowPass, 500, 0.1f, 0, fs));
  EXPECT_EQ(Coeffs::design(Kind::OnePoleHighPass, 500, 3, 12, fs).b2, 0.0f);
}

TEST(Biquad, TickRecoversFromNonFiniteInputAndFlushesTinyState) {
  Biquad b{Coeffs::design(Kind::LowPass, 1000, 0.7f, 0, 48000)};
  for (int i = 0; i < 100; ++i) b.tick(0.5f);
  EXPECT_EQ(b.tick(NAN), 0.0f);
  EXPECT_EQ(b.z1, 0.0f);
  EXPECT_EQ(b.z2, 0.0f);
  EXPECT_EQ(b.tick(INFINITY), 0.0f);
  EXPECT_TRUE(std::isfinite(b.tick(0.25f)));
  EXPECT_GT(b.tick(0.25f), 0.0f);
  // A decaying tail ends in exact zeros rather than denormals.
  for (int i = 0; i < 100000; ++i) b.tick(0.0f);
  EXPECT_EQ(b.z1, 0.0f);
  EXPECT_EQ(b.z2, 0.0f);
  // The identity set passes samples through.
  Biquad id;
  EXPECT_EQ(id.tick(0.3f), 0.3f);
}

}  // namespace
}  // namespace zadoziv::dsp::biquad
