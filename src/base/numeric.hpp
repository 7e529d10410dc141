#pragma once
// Small numeric helpers used throughout: rounding half away from zero with saturation,
// saturating 64-bit arithmetic (signed and unsigned), and 128-bit intermediates for products that can overflow.

#include <cstdint>

namespace zadoziv::num {

// Rounds half away from zero and saturates to the signed 64-bit range; NaN gives 0.
std::int64_t round_i64(double x);
// Rounds toward negative infinity and saturates to the signed 64-bit range; NaN gives 0.
std::int64_t floor_i64(double x);
// Rounds toward zero and saturates to the signed 64-bit range; NaN gives 0.
std::int64_t trunc_i64(double x);
// Same for other widths.
std::int32_t round_i32(double x);

inline std::int64_t sat_add(std::int64_t a, std::int64_t b) {
  std::int64_t r;
  if (__builtin_add_overflow(a, b, &r)) return b > 0 ? INT64_MAX : INT64_MIN;
  return r;
}
inline std::int64_t sat_sub(std::int64_t a, std::int64_t b) {
  std::int64_t r;
  if (__builtin_sub_overflow(a, b, &r)) return b < 0 ? INT64_MAX : INT64_MIN;
  return r;
}
std::int64_t sat_mul(std::int64_t a, std::int64_t b);
std::int64_t sat_neg(std::int64_t a);
std::int64_t saturate(__int128 x);

// Saturating unsigned 64-bit arithmetic (sizes, offsets and times in file tables).
inline std::uint64_t sat_add_u64(std::uint64_t a, std::uint64_t b) {
  std::uint64_t r;
  return __builtin_add_overflow(a, b, &r) ? ~std::uint64_t{0} : r;
}
inline std::uint64_t sat_sub_u64(std::uint64_t a, std::uint64_t b) { return a > b ? a - b : 0; }
inline std::uint64_t sat_mul_u64(std::uint64_t a, std::uint64_t b) {
  std::uint64_t r;
  return __builtin_mul_overflow(a, b, &r) ? ~std::uint64_t{0} : r;
}
// Saturates to the unsigned 32-bit range.
inline std::uint32_t sat_u32(std::uint64_t x) { return x > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<std::uint32_t>(x); }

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
