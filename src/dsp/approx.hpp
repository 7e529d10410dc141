#pragma once
// The exponential of four 32-bit floats at once, within one unit in the last place: the
// compressor turns every sample's envelope into a gain with it.

#include <bit>
#include <cstdint>

namespace zadoziv::dsp::approx {

// Four floats side by side (the compiler's vector extension, one SSE register).
using Float4 = float __attribute__((vector_size(16)));
using Int4 = std::int32_t __attribute__((vector_size(16)));

// e^x for |x| <= 87 in each lane (outside, an unspecified value). x = n ln 2 + g with n
// the nearest whole number to x / ln 2 and |g| <= ln 2 / 2, e^g by a polynomial, and 2^n
// put into the exponent field.
inline Float4 exp(Float4 x) {
  constexpr float ROUND = 12582912.0f;  // 1.5 * 2^23: adding it rounds to a whole number
  const Float4 n = (x * 1.44269504088896341f + ROUND) - ROUND;
  const Float4 g = (x - n * 0.693359375f) - n * -2.12194440e-4f;
  Float4 y = g * 1.9875691500e-4f + 1.3981999507e-3f;
  y = y * g + 8.3334519073e-3f;
  y = y * g + 4.1665795894e-2f;
  y = y * g + 1.6666665459e-1f;
  y = y * g + 5.0000001201e-1f;
  y = y * (g * g) + g + 1.0f;
  const Int4 scale = __builtin_convertvector(n, Int4) << 23;
  return std::bit_cast<Float4>(std::bit_cast<Int4>(y) + scale);
}

}  // namespace zadoziv::dsp::approx
