// The inverse transform: its defined bits (against a plain scalar rendering of the same
// expression tree) and its accuracy (IEEE 1180 style, against a double-precision IDCT).
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <random>

#include "video/prores/dct.hpp"

namespace {

using zadoziv::prores::dct::idct8x8;
using Block = std::array<float, 64>;

// Builds a float from its exact bit pattern, so the constants do not depend on how a decimal
// literal is rounded.
float bits(std::uint32_t u) { return std::bit_cast<float>(u); }
// ck is cos(k pi / 16) / 2 in single precision; c4, for example, is about 0.353553.
const float c1 = bits(0x3EFB14BE), c2 = bits(0x3EEC835F), c3 = bits(0x3ED4DB31), c4 = bits(0x3EB504F3),
            c5 = bits(0x3E8E39DA), c6 = bits(0x3E43EF15), c7 = bits(0x3DC7C5C2);

// The transform written out one scalar operation at a time, volatile so that the compiler
// can neither fuse nor reorder: rows first, then columns.
void scalar_1d(const float* X, float* x, int stride) {
  volatile float a = X[0] * c4;
  // Each result passes through a volatile float, so a product is rounded before it is added. A
  // fused multiply-add would round only once and could change the last bit.
  auto m = [](float p, float q) { volatile float r = p * q; return static_cast<float>(r); };
  auto s = [](float p, float q) { volatile float r = p + q; return static_cast<float>(r); };
  auto d = [](float p, float q) { volatile float r = p - q; return static_cast<float>(r); };
  const float X1 = X[stride], X2 = X[2 * stride], X3 = X[3 * stride], X4 = X[4 * stride];
  const float X5 = X[5 * stride], X6 = X[6 * stride], X7 = X[7 * stride];
  // The even half uses inputs 0, 2, 4 and 6. The nesting fixes the order of additions, and float
  // addition is not associative, so regrouping the terms could change the expected bits.
  const float e0 = s(s(s(a, m(X2, c2)), m(X4, c4)), m(X6, c6));
  const float e1 = d(d(s(a, m(X2, c6)), m(X4, c4)), m(X6, c2));
  const float e2 = s(d(d(a, m(X2, c6)), m(X4, c4)), m(X6, c2));
  const float e3 = d(s(d(a, m(X2, c2)), m(X4, c4)), m(X6, c6));
  // The odd half uses inputs 1, 3, 5 and 7, again summed strictly from left to right.
  const float o0 = s(s(s(m(X1, c1), m(X3, c3)), m(X5, c5)), m(X7, c7));
  const float o1 = d(d(d(m(X1, c3), m(X3, c7)), m(X5, c1)), m(X7, c5));
  const float o2 = s(s(d(m(X1, c5), m(X3, c1)), m(X5, c7)), m(X7, c3));
  const float o3 = d(s(d(m(X1, c7), m(X3, c5)), m(X5, c3)), m(X7, c1));
  // Outputs n and 7 - n share the same two halves: their sum gives the first, their difference the
  // second.
  x[0] = s(e0, o0); x[stride] = s(e1, o1); x[2 * stride] = s(e2, o2); x[3 * stride] = s(e3, o3);
  x[4 * stride] = d(e3, o3); x[5 * stride] = d(e2, o2); x[6 * stride] = d(e1, o1); x[7 * stride] = d(e0, o0);
}

Block scalar_idct(const Block& in) {
  Block mid{}, out{};
  for (int r = 0; r < 8; ++r) scalar_1d(in.data() + 8 * r, mid.data() + 8 * r, 1);
  for (int c = 0; c < 8; ++c) scalar_1d(mid.data() + c, out.data() + c, 8);
  return out;
}

TEST(Dct, DefinedValues) {
  Block z{};
  idct8x8(z.data());
  // The bits are compared because a float comparison would accept -0 as 0.
  for (float v : z) EXPECT_EQ(std::bit_cast<std::uint32_t>(v), 0u);

  Block dc{};
  dc[0] = 1024;
  idct8x8(dc.data());
  // The single-precision c4 squared is slightly below 1/8, so 1024 * c4 * c4 rounds to the float
  // just under 128.
  for (float v : dc) EXPECT_EQ(std::bit_cast<std::uint32_t>(v), 0x42FFFFFFu);  // 127.99999237, not 128

  Block h{};
  h[1] = 100;  // row 0, column 1
  idct8x8(h.data());
  // After the row pass only row 0 is non-zero, so the column pass merely scales it by c4 and
  // repeats it in every row.
  for (int r = 1; r < 8; ++r)
    for (int c = 0; c < 8; ++c) EXPECT_EQ(h[8 * r + c], h[c]);
  // The grouping follows the passes, c1 in the rows and then c4 in the columns; another grouping
  // could round differently.
  EXPECT_EQ(h[0], (100 * c1) * c4);
  EXPECT_EQ(h[7], -((100 * c1) * c4));
}

// Random blocks of various densities, including DC-only rows and zero rows, must give the
// same bits as the scalar expression tree.
TEST(Dct, BitExactAgainstScalarTree) {
  std::mt19937 rng(1180);
  std::uniform_int_distribution<int> coef(-2000, 2000);
  std::uniform_int_distribution<int> kind(0, 5);
  for (int n = 0; n < 20000; ++n) {
    Block b{};
    const int k = kind(rng);
    for (int i = 0; i < 64; ++i) {
      // Kind 0 keeps only the DC, 1 the first column, 2 about one coefficient in eight, 3 the
      // first two rows, and 4 and 5 everything.
      const bool keep = k == 0 ? i == 0 : k == 1 ? (i % 8) == 0 : k == 2 ? (rng() % 8) == 0 : k == 3 ? i < 16 : true;
      // The magnitude is at most 2000 * 500 = 1000000, below 2^24, so every input is an exact
      // float.
      if (keep) b[i] = static_cast<float>(coef(rng)) * static_cast<float>(1 + rng() % 500);
    }
    const Block want = scalar_idct(b);
    Block got = b;
    idct8x8(got.data());
    for (int i = 0; i < 64; ++i) ASSERT_EQ(got[i], want[i]) << "block " << n << " element " << i;
  }
}

// IEEE 1180-1990: random pixel blocks, forward DCT in double, coefficients rounded and
// clipped to 12 bits, then our IDCT against the double IDCT, both rounded and clipped to
// 9 bits.
struct Ieee1180 {
  std::uint32_t randx = 1;  // the reference generator's 32-bit state
  long rand_range(long L, long H) {
    // Unsigned arithmetic wraps modulo 2^32, which the generator relies on.
    randx = randx * 1103515245u + 12345u;
    const long i = static_cast<long>(randx & 0x7ffffffe);
    double x = static_cast<double>(i) / 0x7fffffff;
    // The fraction is below 1, so truncation gives 0 to L + H and the result lies in -L to H. With
    // L = 256 and H = 255, the first draw has the fraction 0.51387, which gives 263.1, then 263 -
    // 256 = 7.
    x *= static_cast<double>(L + H + 1);
    return static_cast<long>(x) - L;
  }
};

// T[k][n] = C(k) cos((2n + 1) k pi / 16) / 2: the orthonormal 1-D basis.
struct Basis {
  // Being orthonormal, the matrix is inverted by its transpose, so one table serves the forward
  // and the reference inverse transform.
  double t[8][8];
  Basis() {
    for (int k = 0; k < 8; ++k)
      for (int n = 0; n < 8; ++n)
        t[k][n] = (k == 0 ? std::sqrt(0.5) : 1.0) * std::cos((2 * n + 1) * k * M_PI / 16.0) / 2;
  }
};

void check_ieee1180(long L, long H, int sign) {
  static const Basis basis;
  const auto& T = basis.t;
  // A new generator for each call, so the runs with sign 1 and -1 see the same blocks, negated.
  Ieee1180 gen;
  constexpr int kBlocks = 10000;
  std::array<double, 64> err_sum{}, sq_sum{};
  int peak = 0;
  for (int n = 0; n < kBlocks; ++n) {
    std::array<double, 64> px{}, mid{}, F{}, rec{};
    for (int i = 0; i < 64; ++i) px[i] = static_cast<double>(gen.rand_range(L, H) * sign);
    // Forward: F = T px T^t.
    for (int y = 0; y < 8; ++y)
      for (int u = 0; u < 8; ++u) {
        double s = 0;
        for (int x = 0; x < 8; ++x) s += T[u][x] * px[8 * y + x];
        mid[8 * y + u] = s;
      }
    for (int v = 0; v < 8; ++v)
      for (int u = 0; u < 8; ++u) {
        double s = 0;
        for (int y = 0; y < 8; ++y) s += T[v][y] * mid[8 * y + u];
        F[8 * v + u] = std::clamp(std::round(s), -2048.0, 2047.0);
      }
    // Reference inverse in double.
    for (int v = 0; v < 8; ++v)
      for (int x = 0; x < 8; ++x) {
        double s = 0;
        for (int u = 0; u < 8; ++u) s += T[u][x] * F[8 * v + u];
        mid[8 * v + x] = s;
      }
    for (int y = 0; y < 8; ++y)
      for (int x = 0; x < 8; ++x) {
        double s = 0;
        for (int v = 0; v < 8; ++v) s += T[v][y] * mid[8 * v + x];
        rec[8 * y + x] = std::clamp(std::round(s), -256.0, 255.0);
      }
    Block in{};
    for (int i = 0; i < 64; ++i) in[i] = static_cast<float>(F[i]);
    idct8x8(in.data());
    for (int i = 0; i < 64; ++i) {
      const double got = std::clamp(std::round(static_cast<double>(in[i])), -256.0, 255.0);
      const double e = got - rec[i];
      peak = std::max(peak, static_cast<int>(std::abs(e)));
      // Signed errors are summed as well as squares: random errors of both signs cancel here,
      // while a bias adds up.
      err_sum[i] += e;
      sq_sum[i] += e * e;
    }
  }
  double total_sq = 0, total_err = 0, worst_pmse = 0, worst_pme = 0;
  for (int i = 0; i < 64; ++i) {
    worst_pmse = std::max(worst_pmse, sq_sum[i] / kBlocks);
    worst_pme = std::max(worst_pme, std::abs(err_sum[i]) / kBlocks);
    total_sq += sq_sum[i];
    total_err += err_sum[i];
  }
  SCOPED_TRACE(testing::Message() << "L=" << L << " H=" << H << " sign=" << sign);
  std::printf("L=%ld H=%ld sign=%+d: peak %d, worst pmse %.4f, omse %.5f, worst pme %.4f, ome %.5f\n", L, H, sign, peak,
              worst_pmse, total_sq / (64.0 * kBlocks), worst_pme, std::abs(total_err) / (64.0 * kBlocks));
  // With a peak of 1 each squared error is 0 or 1, so the limits count samples: at one position at
  // most 600 of 10000 blocks may be off, and over all 640000 samples at most 12800.
  EXPECT_LE(peak, 1);
  EXPECT_LE(worst_pmse, 0.06);
  EXPECT_LE(total_sq / (64.0 * kBlocks), 0.02);
  EXPECT_LE(worst_pme, 0.015);
  EXPECT_LE(std::abs(total_err) / (64.0 * kBlocks), 0.0015);
}

TEST(Dct, Ieee1180Accuracy) {
  for (int sign : {1, -1}) {
    check_ieee1180(256, 255, sign);
    check_ieee1180(5, 5, sign);
    // Pixels here reach beyond the 9-bit output range, so the clipping to -256 and 255 is
    // exercised too.
    check_ieee1180(300, 300, sign);
  }
}

}  // namespace
