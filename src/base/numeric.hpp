#pragma once
// Small numeric helpers used throughout: rounding half away from zero with saturation,
// saturating 64-bit arithmetic, and 128-bit intermediates for products that can overflow.

#include <cstdint>

namespace zadoziv::num {

// Rounds half away from zero and saturates to the signed 64-bit range; NaN gives 0.
std::int64_t round_i64(double x);
// Same for other widths.
std::int32_t round_i32(double x);

std::int64_t sat_add(std::int64_t a, std::int64_t b);
std::int64_t sat_sub(std::int64_t a, std::int64_t b);
std::int64_t sat_mul(std::int64_t a, std::int64_t b);
std::int64_t sat_neg(std::int64_t a);
std::int64_t saturate(__int128 x);

// a * b / c computed in 128 bits, rounded half away from zero, saturated; c != 0
// (c == 0 gives 0).
std::int64_t mul_div_round(std::int64_t a, std::int64_t b, std::int64_t c);
// a * b / c computed in 128 bits, rounded toward negative infinity, saturated; c != 0.
std::int64_t mul_div_floor(std::int64_t a, std::int64_t b, std::int64_t c);

// Floor division and the matching remainder, which has the sign of b (so it is
// non-negative for b > 0, the usual case). div_floor(INT64_MIN, -1) saturates; b == 0
// gives 0.
std::int64_t div_floor(std::int64_t a, std::int64_t b);
std::int64_t mod_floor(std::int64_t a, std::int64_t b);

}  // namespace zadoziv::num
