/*
 * Designs filter coefficients, evaluates their response and runs chains of stages over four
 * channels at once. The design works in double precision and divides by a0, so five numbers
 * describe a stage. For a block, the coefficients and states of the active stages are gathered
 * into vectors, run by a loop built for that stage count, and the states are written back only if
 * the whole result is finite.
 */
#include "dsp/biquad.hpp"

#include <algorithm>
#include <cstring>
#include <numbers>

namespace zadoziv::dsp::biquad {

Coeffs Coeffs::design(Kind kind, float freq, float q_in, float gain_db, float sample_rate) {
  const double fs = design_rate(sample_rate);
  // At 48000 the upper limit is 23520 Hz. Staying below half the rate matters because tan(w0 / 2)
  // grows without bound there.
  double f = std::isfinite(freq) ? std::min(std::max(static_cast<double>(freq), 1.0), 0.49 * fs) : 1000.0;
  const double w0 = 2.0 * std::numbers::pi * f / fs;

  if (kind == Kind::OnePoleLowPass || kind == Kind::OnePoleHighPass) {
    // At a quarter of the rate w0 / 2 is pi / 4, so k = 1 and n = 0.5: the low-pass gets b0 = b1 =
    // 0.5, the high-pass 0.5 and -0.5, and a1 is 0 for both.
    const double k = std::tan(w0 / 2.0);
    const double n = 1.0 / (k + 1.0);
    Coeffs c;
    if (kind == Kind::OnePoleLowPass) {
      c.b0 = static_cast<float>(k * n);
      c.b1 = static_cast<float>(k * n);
    } else {
      c.b0 = static_cast<float>(n);
      c.b1 = static_cast<float>(-n);
    }
    c.b2 = 0.0f;
    c.a1 = static_cast<float>((k - 1.0) * n);
    c.a2 = 0.0f;
    return c;
  }

  const double q = std::isfinite(q_in) ? std::min(std::max(static_cast<double>(q_in), 0.025), 100.0)
                                       : 1.0 / std::numbers::sqrt2;
  const double alpha = std::sin(w0) / (2.0 * q);
  const double g = std::isfinite(gain_db) ? std::min(std::max(static_cast<double>(gain_db), -48.0), 48.0) : 0.0;
  // The divisor is 40 because the peak's gain at its centre is A squared: 12 dB gives A of about
  // 1.995, and its square, about 3.98, is 12 dB.
  const double A = std::pow(10.0, g / 40.0);
  const double c = std::cos(w0);
  const double sa = 2.0 * std::sqrt(A) * alpha;

  double b0 = 1, b1 = 0, b2 = 0, a0 = 1, a1 = 0, a2 = 0;
  switch (kind) {
    case Kind::LowPass:
      b0 = (1 - c) / 2; b1 = 1 - c; b2 = (1 - c) / 2; a0 = 1 + alpha; a1 = -2 * c; a2 = 1 - alpha;
      break;
    case Kind::HighPass:
      b0 = (1 + c) / 2; b1 = -(1 + c); b2 = (1 + c) / 2; a0 = 1 + alpha; a1 = -2 * c; a2 = 1 - alpha;
      break;
    case Kind::BandPass:
      // At the centre frequency the gain is alpha / alpha = 1, whatever the Q.
      b0 = alpha; b1 = 0; b2 = -alpha; a0 = 1 + alpha; a1 = -2 * c; a2 = 1 - alpha;
      break;
    case Kind::Notch:
      b0 = 1; b1 = -2 * c; b2 = 1; a0 = 1 + alpha; a1 = -2 * c; a2 = 1 - alpha;
      break;
    case Kind::Peak:
      b0 = 1 + alpha * A; b1 = -2 * c; b2 = 1 - alpha * A; a0 = 1 + alpha / A; a1 = -2 * c; a2 = 1 - alpha / A;
      break;
    case Kind::LowShelf:
      b0 = A * ((A + 1) - (A - 1) * c + sa);
      b1 = 2 * A * ((A - 1) - (A + 1) * c);
      b2 = A * ((A + 1) - (A - 1) * c - sa);
      a0 = (A + 1) + (A - 1) * c + sa;
      a1 = -2 * ((A - 1) + (A + 1) * c);
      a2 = (A + 1) + (A - 1) * c - sa;
      break;
    case Kind::HighShelf:
      b0 = A * ((A + 1) + (A - 1) * c + sa);
      b1 = -2 * A * ((A - 1) + (A + 1) * c);
      b2 = A * ((A + 1) + (A - 1) * c - sa);
      a0 = (A + 1) - (A - 1) * c + sa;
      a1 = 2 * ((A - 1) - (A + 1) * c);
      a2 = (A + 1) - (A - 1) * c - sa;
      break;
    case Kind::AllPass:
      // The numerator is the denominator with its coefficients in reverse order, so the magnitude
      // is 1 at every frequency and only the phase changes.
      b0 = 1 - alpha; b1 = -2 * c; b2 = 1 + alpha; a0 = 1 + alpha; a1 = -2 * c; a2 = 1 - alpha;
      break;
    // Both kinds returned earlier; they are listed so that the switch covers the whole enum.
    case Kind::OnePoleLowPass:
    case Kind::OnePoleHighPass:
      break;
  }
  Coeffs out;
  out.b0 = static_cast<float>(b0 / a0);
  out.b1 = static_cast<float>(b1 / a0);
  out.b2 = static_cast<float>(b2 / a0);
  out.a1 = static_cast<float>(a1 / a0);
  out.a2 = static_cast<float>(a2 / a0);
  if (!std::isfinite(out.b0) || !std::isfinite(out.b1) || !std::isfinite(out.b2) || !std::isfinite(out.a1) ||
      !std::isfinite(out.a2))
    return identity();
  return out;
}

double Coeffs::magnitude_db(double w) const {
  const double B0 = b0, B1 = b1, B2 = b2, A1 = a1, A2 = a2;
  const double c1 = std::cos(w), c2 = std::cos(2 * w), s1 = std::sin(w), s2 = std::sin(2 * w);
  // The sine terms of z^-1 carry a minus sign, left out in both ni and di because squaring removes
  // it.
  const double nr = B0 + B1 * c1 + B2 * c2, ni = B1 * s1 + B2 * s2;
  const double dr = 1 + A1 * c1 + A2 * c2, di = A1 * s1 + A2 * s2;
  const double num = nr * nr + ni * ni, den = dr * dr + di * di;
  // The floors keep the division and the logarithm defined: a response of exactly zero, as at a
  // notch's centre, gives -300 dB instead of minus infinity.
  const double p = num / std::max(den, 1e-30);
  return std::max(10.0 * std::log10(std::max(p, 1e-30)), -300.0);
}

namespace {

using Lanes = float __attribute__((vector_size(16)));

struct LaneCoeffs {
  Lanes b0, b1, b2, a1, a2;
};

// N stages over `frames` frames. Each stage's recurrence waits on its own previous sample
// only, so running the stages sample by sample keeps all N recurrences in flight at once.
// Returns the sum of (y - y) over the outputs and the final states: 0 in every lane
// unless one of them was not finite.
template <std::size_t N>
Lanes cascade(const LaneCoeffs* c, Lanes* z1, Lanes* z2, const float* in, float* out, std::size_t frames) {
  // The array size is at least 1 because standard C++ has no zero-length arrays; with N = 0 the
  // input is simply copied to the output.
  Lanes s1[N ? N : 1], s2[N ? N : 1];
  for (std::size_t k = 0; k < N; ++k) {
    s1[k] = z1[k];
    s2[k] = z2[k];
  }
  Lanes bad = {};
  for (std::size_t i = 0; i < frames; ++i) {
    Lanes x;
    // memcpy lets the buffers have any float alignment, where a direct vector load would need 16
    // bytes.
    std::memcpy(&x, in + 4 * i, sizeof x);
#pragma GCC unroll 9
    for (std::size_t k = 0; k < N; ++k) {
      const Lanes y = c[k].b0 * x + s1[k];
      // s2 is read here before the next line replaces it; swapping the two lines would feed the
      // new value in one sample early.
      s1[k] = c[k].b1 * x - c[k].a1 * y + s2[k];
      s2[k] = c[k].b2 * x - c[k].a2 * y;
      x = y;
    }
    // x - x is 0 for a finite number and NaN for an infinity or NaN, and a NaN stays in the sum.
    // This relies on IEEE arithmetic, so a build that assumes finite maths would break the check.
    bad += x - x;
    std::memcpy(out + 4 * i, &x, sizeof x);
  }
  for (std::size_t k = 0; k < N; ++k) {
    // A state can overflow on the last frame while the output is still finite, so the states are
    // tested too.
    bad += (s1[k] - s1[k]) + (s2[k] - s2[k]);
    z1[k] = s1[k];
    z2[k] = s2[k];
  }
  return bad;
}

}  // namespace

bool run_cascade(std::span<Biquad* const, 4> chains, std::span<const std::uint8_t> active, const float* in, float* out,
                 std::size_t frames) {
  const std::size_t n = std::min(active.size(), MAX_CASCADE);
  LaneCoeffs c[MAX_CASCADE];
  Lanes z1[MAX_CASCADE], z2[MAX_CASCADE];
  for (std::size_t k = 0; k < n; ++k) {
    for (std::size_t l = 0; l < 4; ++l) {
      // An unused lane takes a default stage, identity with zero state, so its zero input stays
      // zero.
      const Biquad b = chains[l] ? chains[l][active[k]] : Biquad{};
      c[k].b0[l] = b.c.b0;
      c[k].b1[l] = b.c.b1;
      c[k].b2[l] = b.c.b2;
      c[k].a1[l] = b.c.a1;
      c[k].a2[l] = b.c.a2;
      z1[k][l] = b.z1;
      z2[k][l] = b.z2;
    }
  }
  Lanes bad;
  switch (n) {
    case 0: bad = cascade<0>(c, z1, z2, in, out, frames); break;
    case 1: bad = cascade<1>(c, z1, z2, in, out, frames); break;
    case 2: bad = cascade<2>(c, z1, z2, in, out, frames); break;
    case 3: bad = cascade<3>(c, z1, z2, in, out, frames); break;
    case 4: bad = cascade<4>(c, z1, z2, in, out, frames); break;
    case 5: bad = cascade<5>(c, z1, z2, in, out, frames); break;
    case 6: bad = cascade<6>(c, z1, z2, in, out, frames); break;
    case 7: bad = cascade<7>(c, z1, z2, in, out, frames); break;
    case 8: bad = cascade<8>(c, z1, z2, in, out, frames); break;
    // n is capped at MAX_CASCADE, so this case is exactly 9 stages.
    default: bad = cascade<9>(c, z1, z2, in, out, frames); break;
  }
  // NaN compares unequal to 0, so one bad lane rejects all four. By then out has been written, so
  // a caller that reruns the block needs its input kept elsewhere.
  if (!(bad[0] == 0.0f && bad[1] == 0.0f && bad[2] == 0.0f && bad[3] == 0.0f)) return false;
  for (std::size_t l = 0; l < 4; ++l) {
    if (!chains[l]) continue;
    for (std::size_t k = 0; k < n; ++k) {
      Biquad& b = chains[l][active[k]];
      // Flushing once per block keeps a decaying tail from lingering as tiny values between
      // blocks.
      b.z1 = flush(z1[k][l]);
      b.z2 = flush(z2[k][l]);
    }
  }
  return true;
}

}  // namespace zadoziv::dsp::biquad
