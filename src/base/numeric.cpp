/*
 * Turns doubles into integers and does 64-bit arithmetic whose out-of-range results stop at the
 * nearest limit instead of wrapping. The conversions round first, compare with the limits next and
 * cast last, since casting an out-of-range double is undefined. The mul_div functions keep product
 * and quotient in 128 bits and narrow them through saturate. The floor variants correct C++
 * division, which drops the fraction toward zero.
 */
#include "base/numeric.hpp"

#include <cmath>
#include <limits>

namespace zadoziv::num {

namespace {

constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();

// 2^63 as a double: the first value above the signed 64-bit range.
constexpr double kTwo63 = 9223372036854775808.0;

// Rounds a 128-bit quotient q = n / d (remainder r) half away from zero.
__int128 round_quotient(__int128 q, __int128 r, __int128 d, bool negative) {
  const __int128 ar = r < 0 ? -r : r;
  const __int128 ad = d < 0 ? -d : d;
  // Doubling the remainder cannot overflow: it is smaller than the divisor, which came from 64
  // bits.
  if (2 * ar >= ad) q += negative ? -1 : 1;
  return q;
}

}  // namespace

std::int64_t round_i64(double x) {
  if (std::isnan(x)) return 0;
  const double r = std::round(x);  // half away from zero
  // kMax itself has no exact double and would round up to 2^63, hence >= against kTwo63. -2^63 is
  // exact, so below only smaller values saturate.
  if (r >= kTwo63) return kMax;
  if (r < -kTwo63) return kMin;
  return static_cast<std::int64_t>(r);
}

std::int64_t floor_i64(double x) {
  if (std::isnan(x)) return 0;
  const double f = std::floor(x);
  if (f >= kTwo63) return kMax;
  if (f < -kTwo63) return kMin;
  return static_cast<std::int64_t>(f);
}

std::int64_t trunc_i64(double x) {
  if (std::isnan(x)) return 0;
  const double t = std::trunc(x);
  if (t >= kTwo63) return kMax;
  if (t < -kTwo63) return kMin;
  return static_cast<std::int64_t>(t);
}

std::int32_t round_i32(double x) {
  if (std::isnan(x)) return 0;
  const double r = std::round(x);
  if (r >= 2147483647.0) return std::numeric_limits<std::int32_t>::max();
  if (r <= -2147483648.0) return std::numeric_limits<std::int32_t>::min();
  return static_cast<std::int32_t>(r);
}

std::int64_t sat_mul(std::int64_t a, std::int64_t b) {
  std::int64_t r;
  // An overflowing product has no zero factor, so the signs alone tell which limit it passed.
  if (__builtin_mul_overflow(a, b, &r)) return ((a < 0) != (b < 0)) ? kMin : kMax;
  return r;
}

std::int64_t sat_neg(std::int64_t a) { return a == kMin ? kMax : -a; }

std::int64_t saturate(__int128 x) {
  if (x > kMax) return kMax;
  if (x < kMin) return kMin;
  return static_cast<std::int64_t>(x);
}

std::int64_t mul_div_round(std::int64_t a, std::int64_t b, std::int64_t c) {
  if (c == 0) return 0;  // outside the contract; a defined answer instead of a trap
  const __int128 p = static_cast<__int128>(a) * b;  // |p| <= 2^126: no overflow
  const __int128 q = p / c;
  const __int128 r = p % c;
  // The sign comes from the operands because q may be 0: -1 * 1 / 2 has q = 0 and r = -1, and
  // rounds to -1.
  const bool negative = (p < 0) != (c < 0);
  return saturate(r == 0 ? q : round_quotient(q, r, c, negative));
}

std::int64_t mul_div_floor(std::int64_t a, std::int64_t b, std::int64_t c) {
  if (c == 0) return 0;
  const __int128 p = static_cast<__int128>(a) * b;
  __int128 q = p / c;
  const __int128 r = p % c;
  // A remainder whose sign differs from the divisor's means truncation went up: -7 / 2 gives q =
  // -3, r = -1, so the floor is -4.
  if (r != 0 && ((r < 0) != (c < 0))) q -= 1;
  return saturate(q);
}

std::int64_t div_floor(std::int64_t a, std::int64_t b) {
  if (b == 0) return 0;
  if (b == -1) return sat_neg(a);  // kMin / -1 overflows
  std::int64_t q = a / b;
  const std::int64_t r = a % b;
  if (r != 0 && ((r < 0) != (b < 0))) q -= 1;
  return q;
}

std::int64_t mod_floor(std::int64_t a, std::int64_t b) {
  if (b == 0 || b == -1) return 0;  // kMin % -1 is undefined in C++
  std::int64_t r = a % b;
  // Shifts the remainder to the divisor's side: -7 mod 4 is first -3, then 1.
  if (r != 0 && ((r < 0) != (b < 0))) r += b;
  return r;
}

}  // namespace zadoziv::num
