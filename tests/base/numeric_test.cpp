// Rounding half away from zero, toward zero and down with saturation, saturating 64-bit
// arithmetic and the 128-bit mul_div helpers, checked as tables including the signed
// 64-bit limits.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <random>

#include "base/numeric.hpp"

namespace zadoziv::num {
namespace {

// As a double, kMax rounds up to 2^63, one more than the type holds, while kMin is exactly -2^63.
// The upper and lower range limits of the conversions below are therefore not symmetric.
constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();
constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// Converting a double outside the integer's range is undefined in C++, so the rows at ±1e19, the
// infinities and NaN need an answer chosen before any cast: the nearer limit, or 0 for NaN. The
// row -0.001 gives -1, which tells floor from truncation.
TEST(Numeric, FloorI64) {
  const std::pair<double, std::int64_t> cases[] = {
      {0.0, 0},   {-0.0, 0},       {0.999, 0},   {-0.001, -1}, {-1.0, -1},
      {2.5, 2},   {-2.5, -3},      {9223372036854774784.0, 9223372036854774784},
      {1e19, kMax}, {-1e19, kMin}, {kInf, kMax}, {-kInf, kMin}, {kNaN, 0}};
  for (const auto& [x, want] : cases) EXPECT_EQ(floor_i64(x), want) << x;
}

// Here -0.999 gives 0 and -2.5 gives -2, where floor_i64 would give -1 and -3. Saturation begins
// exactly at 2^63, the first double too large for the type.
TEST(Numeric, TruncI64) {
  const std::pair<double, std::int64_t> cases[] = {
      {0.0, 0},     {0.999, 0},   {-0.999, 0},  {2.5, 2},      {-2.5, -2},
      {9223372036854774784.0, 9223372036854774784}, {9223372036854775808.0, kMax},
      {-9223372036854775808.0, kMin}, {-1e19, kMin}, {kInf, kMax}, {-kInf, kMin}, {kNaN, 0}};
  for (const auto& [x, want] : cases) EXPECT_EQ(trunc_i64(x), want) << x;
}

TEST(Numeric, RoundI64) {
  struct Case {
    double x;
    std::int64_t want;
  };
  // 0.49999999999999994 is the largest double below 0.5; adding 0.5 and taking the floor would
  // yield 1, because the sum itself rounds up to 1.0. The values near 2^52 are the last ones that
  // can carry a fraction of one half. The literal 9007199254740993.0 is no double and becomes
  // 9007199254740992 before the call, hence that expected value.
  const Case cases[] = {
      {0.0, 0},
      {-0.0, 0},
      {0.5, 1},
      {-0.5, -1},
      {1.5, 2},
      {2.5, 3},
      {-2.5, -3},
      {0.49999999999999994, 0},
      {-0.49999999999999994, 0},
      {1.4999999999999998, 1},
      {4503599627370495.5, 4503599627370496},
      {-4503599627370495.5, -4503599627370496},
      {9007199254740993.0, 9007199254740992},
      {9223372036854774784.0, 9223372036854774784},  // largest double below 2^63
      {9223372036854775808.0, kMax},                  // 2^63
      {1e300, kMax},
      {kInf, kMax},
      {-9223372036854775808.0, kMin},  // -2^63 is representable
      {-9223372036854777856.0, kMin},  // next double below
      {-kInf, kMin},
      {kNaN, 0},
      {-kNaN, 0},
  };
  for (const auto& c : cases) EXPECT_EQ(round_i64(c.x), c.want) << c.x;
}

TEST(Numeric, RoundI32) {
  struct Case {
    double x;
    std::int32_t want;
  };
  // Rounding comes before the limit is applied: -2147483648.4 rounds to INT32_MIN itself, while
  // -2147483648.5 rounds away from zero to -2147483649 and is then clamped.
  const Case cases[] = {
      {2.5, 3},         {-2.5, -3},       {2147483646.5, 2147483647}, {2147483647.4, 2147483647},
      {3e9, INT32_MAX}, {-2147483648.4, INT32_MIN}, {-2147483648.5, INT32_MIN}, {-3e9, INT32_MIN},
      {kInf, INT32_MAX}, {-kInf, INT32_MIN}, {kNaN, 0}, {-1.5, -2},
  };
  for (const auto& c : cases) EXPECT_EQ(round_i32(c.x), c.want) << c.x;
}

TEST(Numeric, SaturatingArithmetic) {
  struct Case {
    std::int64_t a, b, add, sub, mul;
  };
  // The pair 3037000499 and 3037000500 straddles the square root of 2^63: the square of the first
  // still fits, that of the second saturates. In the last row 2^32 * -2^31 is exactly kMin, a true
  // result and not a clamped one. Likewise -1 - kMin is exactly kMax, whereas 0 - kMin is one too
  // large and clamps.
  const Case cases[] = {
      {1, 2, 3, -1, 2},
      {-7, 3, -4, -10, -21},
      {kMax, 1, kMax, kMax - 1, kMax},
      {kMax, -1, kMax - 1, kMax, -kMax},
      {kMin, -1, kMin, kMin + 1, kMax},
      {kMin, 1, kMin + 1, kMin, kMin},
      {kMax, kMax, kMax, 0, kMax},
      {kMin, kMin, kMin, 0, kMax},
      {kMax, kMin, -1, kMax, kMin},
      {kMin, kMax, -1, kMin, kMin},
      {0, kMin, kMin, kMax, 0},
      {-1, kMin, kMin, kMax, kMax},
      {3037000500, 3037000500, 6074001000, 0, kMax},
      {3037000499, 3037000499, 6074000998, 0, 9223372030926249001},
      {-3037000500, 3037000500, 0, -6074001000, kMin},
      {4294967296, -2147483648, 4294967296 - 2147483648, 4294967296 + 2147483648, kMin},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(sat_add(c.a, c.b), c.add) << c.a << " + " << c.b;
    EXPECT_EQ(sat_sub(c.a, c.b), c.sub) << c.a << " - " << c.b;
    EXPECT_EQ(sat_mul(c.a, c.b), c.mul) << c.a << " * " << c.b;
  }
  // The negation of kMin is 2^63, which has no 64-bit value, so it clamps to kMax; negating kMax
  // is exact.
  EXPECT_EQ(sat_neg(kMin), kMax);
  EXPECT_EQ(sat_neg(kMax), -kMax);
  EXPECT_EQ(sat_neg(0), 0);
  // The cast comes before the addition so that the sum is formed in 128 bits; in 64 bits it would
  // overflow before saturate saw it.
  EXPECT_EQ(saturate(static_cast<__int128>(kMax) + 1), kMax);
  EXPECT_EQ(saturate(static_cast<__int128>(kMin) - 1), kMin);
  EXPECT_EQ(saturate(-5), -5);
}

TEST(Numeric, MulDiv) {
  struct Case {
    std::int64_t a, b, c, round, floor;
  };
  // The product must be kept in 128 bits and only the quotient clamped. kMin * -1 / -1 passes
  // through 2^63 and still returns kMin, while kMin * -1 / 1 ends at 2^63 and clamps to kMax. The
  // sign of the divisor counts too: 10 * 3 / -4 is -7.5, which both functions take to -8.
  const Case cases[] = {
      {10, 3, 4, 8, 7},       // 7.5
      {-10, 3, 4, -8, -8},    // -7.5
      {10, -3, 4, -8, -8},
      {10, 3, -4, -8, -8},
      {-10, -3, 4, 8, 7},
      {7, 1, 3, 2, 2},        // 2.33
      {8, 1, 3, 3, 2},        // 2.67
      {-7, 1, 3, -2, -3},
      {-8, 1, 3, -3, -3},
      {5, 1, 10, 1, 0},       // 0.5 rounds away from zero
      {-5, 1, 10, -1, -1},
      {0, kMax, 7, 0, 0},
      // Products beyond 64 bits.
      {kMax, kMax, kMax, kMax, kMax},
      {kMin, kMin, kMin, kMin, kMin},
      {kMax, 48000, 44100, kMax, kMax},
      {kMin, 48000, 44100, kMin, kMin},
      {4611686018427387904, 4, 8, 2305843009213693952, 2305843009213693952},  // 2^62 * 4 / 8
      {kMax, 2, 3, 6148914691236517205, 6148914691236517204},                  // (2^64 - 2) / 3
      {kMin, -1, 1, kMax, kMax},
      {kMin, 1, -1, kMax, kMax},
      {kMin, -1, -1, kMin, kMin},
      {1, 1, 0, 0, 0},  // outside the contract: a defined answer
  };
  for (const auto& c : cases) {
    EXPECT_EQ(mul_div_round(c.a, c.b, c.c), c.round) << c.a << " * " << c.b << " / " << c.c;
    EXPECT_EQ(mul_div_floor(c.a, c.b, c.c), c.floor) << c.a << " * " << c.b << " / " << c.c;
  }
}

TEST(Numeric, MulDivAgreesWithLongDoubleOnSmallValues) {
  std::mt19937_64 rng(7);
  std::uniform_int_distribution<std::int64_t> d(-1'000'000'000, 1'000'000'000);
  for (int i = 0; i < 100000; ++i) {
    // Limiting b to below 100000 in size keeps the product under 10^14, so the quotient fits in 64
    // bits and saturation never enters this comparison.
    const std::int64_t a = d(rng), b = d(rng) % 100000;
    std::int64_t c = d(rng) % 1000000;
    if (c == 0) c = 1;
    const __int128 p = static_cast<__int128>(a) * b;
    // Exact reference: floor via integer steps, rounding via 2p / c compared.
    __int128 q = p / c, r = p % c;
    // C++ division truncates toward zero, so the quotient is one too high when a remainder is left
    // whose sign differs from the divisor's. For -7 / 3 it gives -2 with remainder -1, and the
    // step down makes -3.
    if (r != 0 && ((r < 0) != (c < 0))) --q;
    EXPECT_EQ(mul_div_floor(a, b, c), static_cast<std::int64_t>(q));
    const long double exact = static_cast<long double>(p) / c;
    const long double frac = exact - std::floor(exact);
    // Quotients close to a half are left out, as a tiny error in the floating-point reference
    // could tip them to the other side. The table in MulDiv covers the exact halves. std::llround
    // also rounds halves away from zero.
    if (std::fabs(frac - 0.5L) > 1e-6L) {
      EXPECT_EQ(mul_div_round(a, b, c), std::llround(exact)) << a << " " << b << " " << c;
    }
  }
}

TEST(Numeric, FloorDivisionAndModulo) {
  struct Case {
    std::int64_t a, b, div, mod;
  };
  // Wherever the quotient fits and the divisor is not 0, div * b + mod gives back a: for -1 and
  // 960 that is -960 + 959. With a positive divisor the remainder lies from 0 to b - 1. kMin / -1
  // is 2^63 and saturates, so the identity does not hold there, yet the remainder is still 0.
  const Case cases[] = {
      {7, 2, 3, 1},
      {-7, 2, -4, 1},
      {-8, 2, -4, 0},
      {0, 5, 0, 0},
      {-1, 960, -1, 959},
      {kMin, 1, kMin, 0},
      {kMin, 960, -9607679205057059, 832},
      {kMax, 960, 9607679205057058, 127},
      {kMin, kMax, -2, kMax - 1},
      {7, -2, -4, -1},  // a negative divisor: the remainder takes its sign
      {kMin, -1, kMax, 0},
      {5, 0, 0, 0},  // outside the contract: a defined answer
  };
  for (const auto& c : cases) {
    EXPECT_EQ(div_floor(c.a, c.b), c.div) << c.a << " / " << c.b;
    EXPECT_EQ(mod_floor(c.a, c.b), c.mod) << c.a << " % " << c.b;
  }
}

}  // namespace
}  // namespace zadoziv::num
