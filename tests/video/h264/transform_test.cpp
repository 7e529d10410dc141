// Dequantisation and inverse transforms against plain transcriptions of the decoding
// equations, on random blocks.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <vector>

#include "video/h264/transform.hpp"

namespace {

using namespace zadoziv::h264;

// --- Reference transcriptions: one named intermediate per equation, 64-bit ---

void ref_idct4(const std::int32_t* d, std::uint8_t* pred, std::size_t stride) {
  // f holds the row results and h the column results. The order counts: the halving shifts drop a
  // low bit, so running columns first could give other values. A lone d[0] of 64 reaches all
  // sixteen places of h as 64.
  std::int64_t f[4][4], h[4][4];
  for (int i = 0; i < 4; ++i) {
    const std::int64_t ei0 = d[i * 4 + 0] + d[i * 4 + 2];
    const std::int64_t ei1 = d[i * 4 + 0] - d[i * 4 + 2];
    const std::int64_t ei2 = (d[i * 4 + 1] >> 1) - d[i * 4 + 3];
    const std::int64_t ei3 = d[i * 4 + 1] + (d[i * 4 + 3] >> 1);
    f[i][0] = ei0 + ei3;
    f[i][1] = ei1 + ei2;
    f[i][2] = ei1 - ei2;
    f[i][3] = ei0 - ei3;
  }
  for (int j = 0; j < 4; ++j) {
    const std::int64_t g0j = f[0][j] + f[2][j];
    const std::int64_t g1j = f[0][j] - f[2][j];
    const std::int64_t g2j = (f[1][j] >> 1) - f[3][j];
    const std::int64_t g3j = f[1][j] + (f[3][j] >> 1);
    h[0][j] = g0j + g3j;
    h[1][j] = g1j + g2j;
    h[2][j] = g1j - g2j;
    h[3][j] = g0j - g3j;
  }
  for (int i = 0; i < 4; ++i) {
    for (int j = 0; j < 4; ++j) {
      // Adding 32 before the shift by 6 rounds to nearest: 64 gives 96 >> 6 = 1, and -64 gives -32
      // >> 6 = -1.
      const std::int64_t r = (h[i][j] + 32) >> 6;
      std::uint8_t& p = pred[i * stride + j];
      p = std::uint8_t(std::clamp<std::int64_t>(p + r, 0, 255));
    }
  }
}

// One eight-point pass of the 8x8 inverse transform (rows or columns alike).
void ref_pass8(const std::int64_t d[8], std::int64_t out[8]) {
  // The a and b terms with even numbers come from the even inputs, those with odd numbers from the
  // odd inputs. The two halves meet only in the outputs.
  const std::int64_t a0 = d[0] + d[4];
  const std::int64_t a1 = -d[3] + d[5] - d[7] - (d[7] >> 1);
  const std::int64_t a2 = d[0] - d[4];
  const std::int64_t a3 = d[1] + d[7] - d[3] - (d[3] >> 1);
  const std::int64_t a4 = (d[2] >> 1) - d[6];
  const std::int64_t a5 = -d[1] + d[7] + d[5] + (d[5] >> 1);
  const std::int64_t a6 = d[2] + (d[6] >> 1);
  const std::int64_t a7 = d[3] + d[5] + d[1] + (d[1] >> 1);
  const std::int64_t b0 = a0 + a6;
  const std::int64_t b1 = a1 + (a7 >> 2);
  const std::int64_t b2 = a2 + a4;
  const std::int64_t b3 = a3 + (a5 >> 2);
  const std::int64_t b4 = a2 - a4;
  const std::int64_t b5 = (a3 >> 2) - a5;
  const std::int64_t b6 = a0 - a6;
  const std::int64_t b7 = a7 - (a1 >> 2);
  // Outputs k and 7 - k share the same two terms, one as their sum and the other as their
  // difference, such as b0 + b7 and b0 - b7.
  out[0] = b0 + b7;
  out[1] = b2 + b5;
  out[2] = b4 + b3;
  out[3] = b6 + b1;
  out[4] = b6 - b1;
  out[5] = b4 - b3;
  out[6] = b2 - b5;
  out[7] = b0 - b7;
}

// Widens each row to 64 bits, runs the pass over rows and then over columns, and adds the rounded
// result to the prediction, clamped to 0..255.
void ref_idct8(const std::int32_t* d, std::uint8_t* pred, std::size_t stride) {
  std::int64_t g[8][8], m[8][8];
  for (int i = 0; i < 8; ++i) {
    std::int64_t row[8];
    for (int j = 0; j < 8; ++j) row[j] = d[i * 8 + j];
    ref_pass8(row, g[i]);
  }
  for (int j = 0; j < 8; ++j) {
    std::int64_t col[8], out[8];
    for (int i = 0; i < 8; ++i) col[i] = g[i][j];
    ref_pass8(col, out);
    for (int i = 0; i < 8; ++i) m[i][j] = out[i];
  }
  for (int i = 0; i < 8; ++i) {
    for (int j = 0; j < 8; ++j) {
      std::uint8_t& p = pred[i * stride + j];
      p = std::uint8_t(std::clamp<std::int64_t>(p + ((m[i][j] + 32) >> 6), 0, 255));
    }
  }
}

// dcY = scaled (H c H) with H as a matrix product.
void ref_luma_dc(std::int32_t* c, int qp, std::int32_t scale) {
  // H is symmetric, so the same table serves as the left and the right factor without a transpose.
  static const int H[4][4] = {{1, 1, 1, 1}, {1, 1, -1, -1}, {1, -1, -1, 1}, {1, -1, 1, -1}};
  std::int64_t t[4][4] = {}, f[4][4] = {};
  for (int i = 0; i < 4; ++i)
    for (int j = 0; j < 4; ++j)
      for (int k = 0; k < 4; ++k) t[i][j] += std::int64_t(H[i][k]) * c[k * 4 + j];
  for (int i = 0; i < 4; ++i)
    for (int j = 0; j < 4; ++j)
      for (int k = 0; k < 4; ++k) f[i][j] += t[i][k] * H[k][j];
  for (int i = 0; i < 4; ++i) {
    for (int j = 0; j < 4; ++j) {
      const std::int64_t p = f[i][j] * scale;
      // The result is scaled by 2^(qp / 6 - 6). Below qP 36 that is a rounded right shift: at qP
      // 28 the shift is 2 and the rounding term 2, so 256 becomes 258 >> 2 = 64. Writing into c is
      // possible here because f is already complete.
      c[i * 4 + j] = std::int32_t(qp >= 36 ? p << (qp / 6 - 6) : (p + (std::int64_t(1) << (5 - qp / 6))) >> (6 - qp / 6));
    }
  }
}

// The seed is fixed, so a failing n can be reached again by running the same build.
TEST(H264Transform, Idct4MatchesEquationsOnRandomBlocks) {
  std::mt19937 rng(4);
  for (int n = 0; n < 20000; ++n) {
    // The three ranges take turns, so small residuals, ordinary ones and very large ones that
    // drive the clamp are all met.
    const int range = n % 3 == 0 ? 64 : n % 3 == 1 ? 2048 : 1 << 20;
    std::uniform_int_distribution<std::int32_t> coef(-range, range - 1);
    std::array<std::int32_t, 16> d{};
    // About two thirds of the coefficients stay zero, which gives sparse blocks as well as dense
    // ones.
    for (auto& x : d) x = (rng() % 3 == 0) ? coef(rng) : 0;
    // The stride runs from 4 to 16. The bytes between the rows are random too, and the whole
    // buffers are compared, so a write outside the four columns shows up.
    const std::size_t stride = 4 + rng() % 13;
    std::vector<std::uint8_t> a(stride * 4), b;
    for (auto& x : a) x = std::uint8_t(rng());
    b = a;
    transform::idct4_add(d, a, stride);
    ref_idct4(d.data(), b.data(), stride);
    ASSERT_EQ(a, b) << n;
  }
}

TEST(H264Transform, Idct8MatchesEquationsOnRandomBlocks) {
  std::mt19937 rng(8);
  for (int n = 0; n < 10000; ++n) {
    // The largest range is smaller than in the 4x4 test, 2^18 against 2^20, while four times as
    // many coefficients can add up.
    const int range = n % 3 == 0 ? 64 : n % 3 == 1 ? 4096 : 1 << 18;
    std::uniform_int_distribution<std::int32_t> coef(-range, range - 1);
    std::array<std::int32_t, 64> d{};
    for (auto& x : d) x = (rng() % 4 == 0) ? coef(rng) : 0;
    const std::size_t stride = 8 + rng() % 9;
    std::vector<std::uint8_t> a(stride * 8), b;
    for (auto& x : a) x = std::uint8_t(rng());
    b = a;
    transform::idct8_add(d, a, stride);
    ref_idct8(d.data(), b.data(), stride);
    ASSERT_EQ(a, b) << n;
  }
}

TEST(H264Transform, LumaDcMatchesEquationsOnRandomBlocks) {
  std::mt19937 rng(16);
  for (int n = 0; n < 20000; ++n) {
    std::uniform_int_distribution<std::int32_t> coef(-4096, 4095);
    std::array<std::int32_t, 16> a{};
    for (auto& x : a) x = (rng() % 2) ? coef(rng) : 0;
    // Both versions work in place, so the reference needs its own copy, taken before the call.
    auto b = a;
    // qP covers 0 to 51, and so both the rounded right shift and the left shift that starts at 36.
    const int qp = int(rng() % 52);
    // The scale runs from 160 to 464 in steps of 16. Even sixteen levels of size 4096 at 464 and
    // qP 51 give 121634816, which still fits the 32-bit result.
    const std::int32_t scale = 16 * (10 + int(rng() % 20));
    transform::luma_dc_dequant(a, qp, scale);
    ref_luma_dc(b.data(), qp, scale);
    ASSERT_EQ(a, b) << n << " qp " << qp;
  }
}

TEST(H264Transform, EdgeCases) {
  std::array<std::int32_t, 16> d{};
  d[0] = 64;
  std::vector<std::uint8_t> px = {10, 255, 0, 7, 10, 10, 10, 10, 10, 10, 10, 10, 10, 10, 10, 10};
  transform::idct4_add(d, px, 4);
  EXPECT_EQ(px[0], 11);
  EXPECT_EQ(px[1], 255);
  EXPECT_EQ(px[2], 1);
  // Each call now takes 1 away: the first pixel goes from 11 to 9, and the third from 1 to 0,
  // where it stays clamped. The second call reuses d, so the transform must leave its coefficients
  // as they were.
  d[0] = -64;
  transform::idct4_add(d, px, 4);
  transform::idct4_add(d, px, 4);
  EXPECT_EQ(px[0], 9);
  EXPECT_EQ(px[2], 0);
  // A destination that ends two rows into the block gets those two rows only.
  std::vector<std::uint8_t> backing(32, 50);
  d[0] = 64 * 5;
  // Eleven bytes hold rows 0 and 1 and three pixels of row 2. A row that does not fit whole is
  // left alone, so byte 8 keeps its 50.
  transform::idct4_add(d, std::span(backing).first(8 + 3), 4);
  EXPECT_EQ(backing[0], 55);
  EXPECT_EQ(backing[7], 55);
  EXPECT_EQ(backing[8], 50);
  std::array<std::int32_t, 64> d8{};
  d8[0] = 64;
  std::vector<std::uint8_t> px8(64, 100);
  transform::idct8_add(d8, px8, 8);
  EXPECT_TRUE(std::all_of(px8.begin(), px8.end(), [](std::uint8_t v) { return v == 101; }));
  // Luma DC: only c[0] = 1 at qP 28 with the flat scale 256 gives 64 everywhere.
  std::array<std::int32_t, 16> dc{};
  dc[0] = 1;
  transform::luma_dc_dequant(dc, 28, 256);
  EXPECT_TRUE(std::all_of(dc.begin(), dc.end(), [](std::int32_t v) { return v == 64; }));
  // From qP 36 the scaled value is shifted left.
  dc = {};
  dc[0] = 1;
  transform::luma_dc_dequant(dc, 36, 256);
  EXPECT_EQ(dc[5], 256);
  dc = {};
  dc[0] = 1;
  // One step below 36 the shift is right by 1, with a rounding term of 1.
  transform::luma_dc_dequant(dc, 35, 256);
  EXPECT_EQ(dc[5], (256 + 1) >> 1);
}

// The arguments are the list, qP modulo 6 and the raster position. A flat matrix weighs every
// position 16, so 160 is 16 * 10 at position 0.
TEST(H264Transform, LevelScaleFlatAndWeighted) {
  const transform::LevelScale flat(params::ScalingMatrices::flat());
  for (int l = 0; l < 6; ++l) {
    EXPECT_EQ(flat.scale4x4(l, 0, 0), 160);
    EXPECT_EQ(flat.scale4x4(l, 0, 5), 256);
    EXPECT_EQ(flat.scale4x4(l, 0, 1), 208);
    EXPECT_EQ(flat.scale4x4(l, 5, 0), 288);
    EXPECT_EQ(flat.scale4x4(l, 5, 5), 464);
    EXPECT_EQ(flat.scale4x4(l, 5, 1), 368);
    // 8x8 position classes at m = 0: (0,0) 20, (1,1) 18, (2,2) 32, (0,1) 19, (0,2) 25, (1,2) 24.
    EXPECT_EQ(flat.scale8x8(l, 0, 0), 16 * 20);
    EXPECT_EQ(flat.scale8x8(l, 0, 9), 16 * 18);
    EXPECT_EQ(flat.scale8x8(l, 0, 18), 16 * 32);
    EXPECT_EQ(flat.scale8x8(l, 0, 1), 16 * 19);
    EXPECT_EQ(flat.scale8x8(l, 0, 2), 16 * 25);
    EXPECT_EQ(flat.scale8x8(l, 0, 10), 16 * 24);
    EXPECT_EQ(flat.scale8x8(l, 3, 36), 16 * 28);  // (4,4) is class 0
  }
  auto m = params::ScalingMatrices::flat();
  // Only list 3 is changed, so list 0 must still give the flat 16 * 16 at the same position.
  m.weight_scale4x4[3][6] = 40;  // (1, 2)
  m.weight_scale8x8[5][63] = 7;  // (7, 7), class 1
  const transform::LevelScale w(m);
  EXPECT_EQ(w.scale4x4(3, 2, 6), 40 * 16);
  EXPECT_EQ(w.scale4x4(0, 2, 6), 16 * 16);
  EXPECT_EQ(w.scale8x8(5, 4, 63), 7 * 28);
}

}  // namespace
