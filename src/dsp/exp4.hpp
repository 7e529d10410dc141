#pragma once
// e^x for four 32-bit floats at once, rounded as the C library's expf rounds: the
// compressor turns every sample's envelope into a gain with it, and its output then stays
// the same to the last bit as with a call per sample.

#include <bit>
#include <cstdint>

namespace zadoziv::dsp {

// Four floats side by side (the compiler's vector extension, one SSE register).
using Float4 = float __attribute__((vector_size(16)));
using Int4 = std::int32_t __attribute__((vector_size(16)));

namespace detail {
using Double4 = double __attribute__((vector_size(32)));
using Uint64x4 = std::uint64_t __attribute__((vector_size(32)));
// 2^(i/32) as the nearest double, less i/32 in its exponent field, so that adding the
// whole part k of 32 x / ln 2 shifted into that field gives 2^(k/32).
inline constexpr std::uint64_t EXP2_32[32] = {
    0x3ff0000000000000, 0x3fefd9b0d3158574, 0x3fefb5586cf9890f, 0x3fef9301d0125b51, 0x3fef72b83c7d517b,
    0x3fef54873168b9aa, 0x3fef387a6e756238, 0x3fef1e9df51fdee1, 0x3fef06fe0a31b715, 0x3feef1a7373aa9cb,
    0x3feedea64c123422, 0x3feece086061892d, 0x3feebfdad5362a27, 0x3feeb42b569d4f82, 0x3feeab07dd485429,
    0x3feea47eb03a5585, 0x3feea09e667f3bcd, 0x3fee9f75e8ec5f74, 0x3feea11473eb0187, 0x3feea589994cce13,
    0x3feeace5422aa0db, 0x3feeb737b0cdc5e5, 0x3feec49182a3f090, 0x3feed503b23e255d, 0x3feee89f995ad3ad,
    0x3feeff76f2fb5e47, 0x3fef199bdd85529c, 0x3fef3720dcef9069, 0x3fef5818dcfba487, 0x3fef7c97337b9b5f,
    0x3fefa4afa2a490da, 0x3fefd0765b6e4540};
}  // namespace detail

// e^x in each lane for |x| <= 87 (outside, an unspecified value), within 0.51 units in
// the last place. In double precision: z = 32 x / ln 2 split into its nearest whole
// number k and r = z - k (|r| <= 1/2); e^x = 2^(k/32) 2^(r/32), the first from the table
// and the exponent field, the second by a cubic; the product rounded once to float.
inline Float4 exp4(Float4 x) {
  using detail::Double4;
  using detail::Uint64x4;
  constexpr double SHIFT = 0x1.8p+52;  // adding it rounds to a whole number
  const Double4 z = __builtin_convertvector(x, Double4) * (0x1.71547652b82fep+0 * 32);
  const Double4 shifted = z + SHIFT;
  const Uint64x4 k = __builtin_bit_cast(Uint64x4, shifted);
  const Double4 r = z - (shifted - SHIFT);
  const Uint64x4 t = Uint64x4{detail::EXP2_32[k[0] % 32], detail::EXP2_32[k[1] % 32], detail::EXP2_32[k[2] % 32],
                              detail::EXP2_32[k[3] % 32]} +
                     (k << 47);
  const Double4 s = __builtin_bit_cast(Double4, t);
  const Double4 c = r * (0x1.c6af84b912394p-5 / 32 / 32 / 32) + 0x1.ebfce50fac4f3p-3 / 32 / 32;
  const Double4 y = c * (r * r) + (r * (0x1.62e42ff0c52d6p-1 / 32) + 1.0);
  return __builtin_convertvector(y * s, Float4);
}

}  // namespace zadoziv::dsp
