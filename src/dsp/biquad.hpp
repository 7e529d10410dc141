#pragma once
// Second-order (and first-order) filter design, one filter stage in transposed direct
// form II, and a cascade of stages run over blocks for up to four channels at once.

#include "dsp/util.hpp"

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <span>

namespace zadoziv::dsp::biquad {

enum class Kind : std::uint8_t {
  LowPass = 0, HighPass = 1, BandPass = 2, Notch = 3, Peak = 4,
  LowShelf = 5, HighShelf = 6, AllPass = 7, OnePoleLowPass = 8, OnePoleHighPass = 9,
};

// Normalised coefficients (a0 = 1):
// H(z) = (b0 + b1 z^-1 + b2 z^-2) / (1 + a1 z^-1 + a2 z^-2).
struct Coeffs {
  float b0 = 1.0f, b1 = 0.0f, b2 = 0.0f, a1 = 0.0f, a2 = 0.0f;

  static constexpr Coeffs identity() { return {}; }
  bool is_identity() const { return b0 == 1.0f && b1 == 0.0f && b2 == 0.0f && a1 == 0.0f && a2 == 0.0f; }
  bool operator==(const Coeffs&) const = default;

  // Designs a filter (double precision, stored as 32-bit). Never fails: bad inputs fall
  // back to rate 48000, 1000 Hz, Q 1/sqrt(2), 0 dB; a non-finite second-order result
  // gives the identity set.
  static Coeffs design(Kind kind, float freq, float q, float gain_db, float sample_rate);

  // Magnitude response in dB at a normalised angular frequency w (radians per sample).
  double magnitude_db(double w) const;
};

// One stage: coefficients and two state words.
struct Biquad {
  Coeffs c;
  float z1 = 0.0f;
  float z2 = 0.0f;

  void clear() { z1 = z2 = 0.0f; }

  // One sample; a non-finite output clears the state and gives 0; new state words are
  // flushed to 0 unless finite and above 1e-25 in magnitude.
  float tick(float x) {
    const float y = c.b0 * x + z1;
    if (!std::isfinite(y)) {
      z1 = z2 = 0.0f;
      return 0.0f;
    }
    const float n1 = c.b1 * x - c.a1 * y + z2;
    const float n2 = c.b2 * x - c.a2 * y;
    z1 = flush(n1);
    z2 = flush(n2);
    return y;
  }
};

// A cascade over a block for up to four channels side by side, one channel per lane of a
// four-float vector: frame i of lane l is io[4 * i + l]. `chains[l]` points at lane l's
// stages (null for an unused lane, whose input must be 0); only the stages listed in
// `active` run, in that order, each with its own coefficients and state in every lane.
// The arithmetic is that of Biquad::tick, without its per-sample non-finite check and
// flushing, the state kept in registers for the whole block: `out` gets the cascade's
// output. Returns true after storing the new state words (each flushed as `flush` does),
// or false, leaving every stage untouched, when an output sample or a state word came out
// non-finite; the caller then runs the block sample by sample through `tick`.
// At most 9 active stages.
inline constexpr std::size_t MAX_CASCADE = 9;
bool run_cascade(std::span<Biquad* const, 4> chains, std::span<const std::uint8_t> active, const float* in, float* out,
                 std::size_t frames);

// The sample-rate rule of the designs and responses: finite and >= 1000 is taken (capped
// at 1536000); anything else is 48000.
inline float design_rate(float rate) { return sanitize_rate(rate); }

}  // namespace zadoziv::dsp::biquad
