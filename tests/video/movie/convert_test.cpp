// Colour conversion and scaling.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <random>
#include <vector>

#include "video/convert.hpp"

namespace {

using zadoziv::convert::Matrix;
using zadoziv::convert::planar_to_rgba;
using zadoziv::convert::scale_rgba;

// Checks the conversion from YCbCr planes to RGBA and the RGBA scaler. Single colours go through
// the helper below, which converts a 1 x 1 picture, checks that alpha is 255 and returns the other
// three channels. The same conversion is then run over every possible input against a
// double-precision model, and the line routines are compared byte for byte with their scalar form.
// The scaler tests use tiny pictures whose results can be worked out by hand.
std::array<std::uint8_t, 3> one(std::uint8_t y, std::uint8_t cb, std::uint8_t cr, const Matrix& m) {
  const std::uint8_t Y[1] = {y}, U[1] = {cb}, V[1] = {cr};
  const auto px = planar_to_rgba(1, 1, Y, 1, U, V, 1, 1, 1, m);
  EXPECT_EQ(px[3], 255);
  return {px[0], px[1], px[2]};
}

TEST(Convert, MatrixWeights) {
  const Matrix a = Matrix::bt601(false), b = Matrix::bt709(true);
  // Weights are in units of 1/65536: 1.402 x 65536 is 91881.5, stored as 91881. They are the same
  // for either range, so the stretch of limited-range chroma is not part of them.
  EXPECT_EQ(a.cr_to_r, 91881);
  EXPECT_EQ(a.cb_to_g, 22553);
  EXPECT_EQ(a.cr_to_g, 46802);
  EXPECT_EQ(a.cb_to_b, 116130);
  EXPECT_FALSE(a.full_range);
  EXPECT_EQ(b.cr_to_r, 103206);
  EXPECT_EQ(b.cb_to_g, 12276);
  EXPECT_EQ(b.cr_to_g, 30679);
  EXPECT_EQ(b.cb_to_b, 121609);
  EXPECT_TRUE(b.full_range);
}

TEST(Convert, MatrixForCode) {
  struct Case {
    std::uint8_t code;
    std::uint32_t height;
    bool bt709;
  };
  // Code 1 selects BT.709 at any height tried, and codes 5 and 6 select BT.601 even at 2160 lines.
  // Codes 2 and 9 go by height, and the pair 599 and 600 pins the switch for code 2.
  for (const Case c : {Case{1, 480, true}, Case{2, 599, false}, Case{2, 600, true}, Case{5, 2160, false},
                       Case{6, 2160, false}, Case{9, 400, false}, Case{9, 1080, true}, Case{0, 0, false}}) {
    SCOPED_TRACE(testing::Message() << "code " << int(c.code) << " height " << c.height);
    EXPECT_EQ(Matrix::for_code(c.code, c.height, true), c.bt709 ? Matrix::bt709(true) : Matrix::bt601(true));
  }
}

TEST(Convert, DefinedPoints) {
  const Matrix lim = Matrix::bt601(false), full = Matrix::bt601(true);
  using P = std::array<std::uint8_t, 3>;
  EXPECT_EQ(one(16, 128, 128, lim), (P{0, 0, 0}));
  EXPECT_EQ(one(235, 128, 128, lim), (P{255, 255, 255}));
  // Limited-range luma is stretched: (128 - 16) x 255 / 219 = 130.4, which gives 130.
  EXPECT_EQ(one(128, 128, 128, lim), (P{130, 130, 130}));
  // Red comes to 75.7 + 1.402 x 127.5 = 254.4. Green and blue land slightly below zero and must
  // clamp to 0, not wrap round.
  EXPECT_EQ(one(81, 90, 240, lim), (P{254, 0, 0}));
  EXPECT_EQ(one(128, 128, 128, full), (P{128, 128, 128}));
  // With both chroma values at their minimum, green gains 128 x (0.344 + 0.714) = 135.5 and is
  // expected as 135, while red and blue clamp to 0.
  EXPECT_EQ(one(0, 0, 0, full), (P{0, 135, 0}));
}

// Every (Y, Cb, Cr) triple, both matrices, both ranges, against the conversion in double
// precision rounded to the nearest level.
TEST(Convert, AllTriplesWithinOneOfDoubleReference) {
  constexpr std::size_t kSide = 4096;  // 4096 x 4096 = 2^24 pixels
  std::vector<std::uint8_t> Y(kSide * kSide), U(kSide * kSide), V(kSide * kSide);
  // The three low bytes of the pixel index are the three samples, so each triple occurs exactly
  // once. Index 0x123456 gives Y 0x56, Cb 0x34 and Cr 0x12.
  for (std::size_t i = 0; i < Y.size(); ++i) {
    Y[i] = static_cast<std::uint8_t>(i);
    U[i] = static_cast<std::uint8_t>(i >> 8);
    V[i] = static_cast<std::uint8_t>(i >> 16);
  }
  struct Set {
    double kr, kb;
    bool bt709;
  };
  for (const Set s : {Set{0.299, 0.114, false}, Set{0.2126, 0.0722, true}}) {
    for (bool full : {false, true}) {
      SCOPED_TRACE(testing::Message() << (s.bt709 ? "BT.709" : "BT.601") << (full ? " full" : " limited"));
      const Matrix m = s.bt709 ? Matrix::bt709(full) : Matrix::bt601(full);
      // Chroma has the same stride as luma and divisors of 1, so no two pixels share a chroma
      // sample.
      const auto rgba = planar_to_rgba(kSide, kSide, Y, kSide, U, V, kSide, 1, 1, m);
      ASSERT_EQ(rgba.size(), kSide * kSide * 4);
      const double kg = 1 - s.kr - s.kb;
      std::array<double, 256> ys{}, cs{};
      for (int i = 0; i < 256; ++i) {
        // Codes below 16 or above 235 go outside 0 to 255 here on purpose. Clamping waits until
        // chroma has been added, because chroma can bring the sum back into range.
        ys[i] = full ? i : (i - 16) * 255.0 / 219.0;
        cs[i] = full ? i - 128 : (i - 128) * 255.0 / 224.0;
      }
      const auto level = [](double v) { return std::clamp(std::round(v), 0.0, 255.0); };
      int worst = 0;
      for (std::size_t i = 0; i < Y.size(); ++i) {
        const double y = ys[Y[i]], cb = cs[U[i]], cr = cs[V[i]];
        const double r = level(y + 2 * (1 - s.kr) * cr);
        const double g = level(y - 2 * (1 - s.kb) * s.kb / kg * cb - 2 * (1 - s.kr) * s.kr / kg * cr);
        const double b = level(y + 2 * (1 - s.kb) * cb);
        const std::uint8_t* p = rgba.data() + 4 * i;
        worst = std::max({worst, static_cast<int>(std::abs(p[0] - r)), static_cast<int>(std::abs(p[1] - g)),
                          static_cast<int>(std::abs(p[2] - b))});
        // Stops at the first triple that is off by more than one; otherwise a wrong weight could
        // report millions of failures.
        if (worst > 1) {
          ADD_FAILURE() << "Y " << int(Y[i]) << " Cb " << int(U[i]) << " Cr " << int(V[i]) << " gives "
                        << int(p[0]) << "," << int(p[1]) << "," << int(p[2]) << " against " << r << "," << g << ","
                        << b;
          break;
        }
      }
      EXPECT_LE(worst, 1);
    }
  }
}

TEST(Convert, MissingSamplesAndSubsampling) {
  const Matrix lim = Matrix::bt601(false);
  EXPECT_TRUE(planar_to_rgba(0, 4, {}, 0, {}, {}, 0, 1, 1, lim).empty());
  // A 4 x 2 picture whose luma plane holds only 5 samples and whose chroma is missing:
  // the missing luma is black, the missing chroma neutral.
  const std::uint8_t y[5] = {235, 235, 235, 235, 235};
  const auto px = planar_to_rgba(4, 2, y, 4, {}, {}, 2, 2, 2, lim);
  ASSERT_EQ(px.size(), 32u);
  for (int i = 0; i < 5; ++i) EXPECT_EQ(px[4 * i], 255) << i;
  for (int i = 5; i < 8; ++i) EXPECT_EQ(px[4 * i], 0) << i;
  // 4:2:0 chroma: one chroma sample covers 2 x 2 pixels.
  const std::uint8_t yy[4] = {81, 81, 81, 81}, cb[1] = {90}, cr[1] = {240};
  const auto red = planar_to_rgba(2, 2, yy, 2, cb, cr, 1, 2, 2, lim);
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(red[4 * i], 254);
    EXPECT_EQ(red[4 * i + 1], 0);
    EXPECT_EQ(red[4 * i + 2], 0);
  }
}

// The vector path of a line, and of a pair of lines sharing chroma, equals the scalar one
// on random lines of every width class, with every matrix and range, and with the extreme
// code values.
TEST(Convert, VectorLinesEqualScalarLines) {
  // The fixed seed makes a failing width and pattern come back on the next run.
  std::mt19937 rng(77);
  std::uniform_int_distribution<int> byte(0, 255);
  for (const Matrix& m : {Matrix::bt601(false), Matrix::bt601(true), Matrix::bt709(false), Matrix::bt709(true)}) {
    const zadoziv::convert::YcbcrToRgba conv(m);
    for (int round = 0; round < 300; ++round) {
      // The first 40 rounds take each width from 1 to 40 once, so short lines and the leftovers
      // after whole vectors are covered; later rounds draw from 1 to 200.
      const std::size_t width = round < 40 ? std::size_t(round + 1) : std::size_t(1 + rng() % 200);
      const std::size_t xdiv = 1 + round % 3;
      std::vector<std::uint8_t> y(width), cb(width), cr(width);
      const int mode = round % 4;  // random, all 0, all 255, alternating extremes
      for (std::size_t i = 0; i < width; ++i) {
        const int e = (i + round) % 2 ? 255 : 0;
        y[i] = std::uint8_t(mode == 0 ? byte(rng) : mode == 1 ? 0 : mode == 2 ? 255 : e);
        // Cb equals Y in the two constant modes and is its opposite in the alternating one. Cr
        // alternates between 0 and 255 in all modes but the random one.
        cb[i] = std::uint8_t(mode == 0 ? byte(rng) : mode == 3 ? 255 - e : y[i]);
        cr[i] = std::uint8_t(mode == 0 ? byte(rng) : e);
      }
      std::vector<std::uint8_t> fast(4 * width), slow(4 * width);
      conv.line(y.data(), cb.data(), cr.data(), width, xdiv, fast.data());
      conv.line_scalar(y.data(), cb.data(), cr.data(), width, xdiv, slow.data());
      ASSERT_EQ(fast, slow) << "width " << width << " xdiv " << xdiv << " mode " << mode;
      // line_pair takes no divisor; its chroma is shared by two pixels across, so it compares only
      // with scalar lines of divisor 2.
      if (xdiv != 2) continue;
      // A pair of lines sharing the chroma line: the second luma line is the first reversed.
      const std::vector<std::uint8_t> y1(y.rbegin(), y.rend());
      std::vector<std::uint8_t> fast1(4 * width), slow1(4 * width);
      // fast still holds the correct result of the single-line call. Without clearing it, a pair
      // call that wrote nothing to its first line would pass.
      std::fill(fast.begin(), fast.end(), 0);
      conv.line_pair(y.data(), y1.data(), cb.data(), cr.data(), width, fast.data(), fast1.data());
      conv.line_scalar(y1.data(), cb.data(), cr.data(), width, xdiv, slow1.data());
      ASSERT_EQ(fast, slow) << "pair, width " << width << " mode " << mode;
      ASSERT_EQ(fast1, slow1) << "pair, width " << width << " mode " << mode;
    }
  }
}

TEST(Scale, BoxFilter) {
  const std::vector<std::uint8_t> checker = {0, 0, 0, 0, 255, 255, 255, 255, 255, 255, 255, 255, 0, 0, 0, 0};
  // The mean of 0, 255, 255 and 0 is 127.5, which is rounded down.
  EXPECT_EQ(scale_rgba(checker, 2, 2, 1, 1), (std::vector<std::uint8_t>{127, 127, 127, 127}));

  // A 10-pixel row to width 1 reads columns 0, 3, 6 and 9.
  std::vector<std::uint8_t> row(40, 0);
  for (int c : {0, 3, 6, 9}) row[4 * c] = 100;
  // The columns that should be skipped carry green, so a green of 0 in the result shows that none
  // of them was read.
  for (int c : {1, 2, 4, 5, 7, 8}) row[4 * c + 1] = 200;
  const auto one_px = scale_rgba(row, 10, 1, 1, 1);
  EXPECT_EQ(one_px[0], 100);
  EXPECT_EQ(one_px[1], 0);

  // Too short a source gives transparent black; a 0 x 0 target one pixel.
  const std::vector<std::uint8_t> white(4 * 6, 255);
  // A 3 x 2 picture needs 24 bytes and gets 23. The result still has the full target size, 2 x 2 x
  // 4 bytes.
  EXPECT_EQ(scale_rgba(std::span(white).first(23), 3, 2, 2, 2), std::vector<std::uint8_t>(16, 0));
  EXPECT_EQ(scale_rgba(white, 3, 2, 0, 0), (std::vector<std::uint8_t>{255, 255, 255, 255}));
  EXPECT_EQ(scale_rgba(white, 0, 2, 3, 1), std::vector<std::uint8_t>(12, 0));

  // Enlarging copies the nearest pixel: 2 -> 5 columns.
  const std::vector<std::uint8_t> two = {10, 10, 10, 10, 20, 20, 20, 20};
  // Target column c takes source column c x 2 / 5 rounded down: 0, 0, 0, 1, 1.
  const auto five = scale_rgba(two, 2, 1, 5, 1);
  const int want[5] = {10, 10, 10, 20, 20};
  for (int i = 0; i < 5; ++i) EXPECT_EQ(five[4 * i], want[i]) << i;
}

}  // namespace
