// Inter prediction kernels against direct transcriptions of clause 8.4.2.2 (luma and
// chroma sample interpolation) and clause 8.4.2.3 (weighted sample prediction), on
// random windows, and the reference fetch at and beyond the picture edges.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <random>
#include <vector>

#include "video/h264/inter.hpp"
#include "video/h264/picture.hpp"
#include "video/h264/slicedec.hpp"

namespace zadoziv::h264 {
namespace {

// Takes an int so that filter results below 0 or above 255 survive until the clamp; the narrowing
// cast comes after it and so loses nothing.
std::uint8_t clip1(int v) { return std::uint8_t(std::clamp(v, 0, 255)); }

// Luma sample at fraction (xf, yf) of block sample (x, y), letter by letter as the
// clause names them; G is window sample (x + 2, y + 2).
std::uint8_t luma_reference(const std::vector<std::uint8_t>& win, int ws, int x, int y, int xf, int yf) {
  // The offset of 2 leaves room for the taps at -2, and the taps at +3 reach three samples past
  // the block, so the window of a w x h block needs w + 5 columns and h + 5 rows.
  auto G = [&](int dx, int dy) { return int(win[std::size_t((y + 2 + dy) * ws + x + 2 + dx)]); };
  auto b1 = [&](int dx, int dy) {
    // The weights 1, -5, 20, 20, -5, 1 sum to 32, so the result is 32 times a sample. It stays
    // unrounded and unclipped because j1 filters it a second time.
    return G(dx - 2, dy) - 5 * G(dx - 1, dy) + 20 * G(dx, dy) + 20 * G(dx + 1, dy) - 5 * G(dx + 2, dy) + G(dx + 3, dy);
  };
  auto h1 = [&](int dx, int dy) {
    return G(dx, dy - 2) - 5 * G(dx, dy - 1) + 20 * G(dx, dy) + 20 * G(dx, dy + 1) - 5 * G(dx, dy + 2) + G(dx, dy + 3);
  };
  // Adding 16 and shifting by 5 removes the gain of 32 with rounding. With samples of 0 and 255,
  // b1 runs from -2550 to 10710, which gives -80 to 335 before the clip.
  auto b = [&](int dx, int dy) { return int(clip1((b1(dx, dy) + 16) >> 5)); };
  auto h = [&](int dx, int dy) { return int(clip1((h1(dx, dy) + 16) >> 5)); };
  // The vertical filter runs over six unrounded horizontal sums, so the gain is 32 * 32 = 1024 and
  // the next line rounds with + 512 and >> 10. Filtering the clipped b values instead would round
  // twice and could differ.
  const int j1 = b1(0, -2) - 5 * b1(0, -1) + 20 * b1(0, 0) + 20 * b1(0, 1) - 5 * b1(0, 2) + b1(0, 3);
  const int j = clip1((j1 + 512) >> 10);
  const int s = b(0, 1), m = h(1, 0);
  auto avg = [](int p, int q) { return (p + q + 1) >> 1; };
  // The whole table is computed on each call and one entry is picked, xf choosing the row and yf
  // the column. Quarter positions are means of two neighbours, rounded up: at xf 1, yf 0 with G =
  // 10 and b = 13 the result is (10 + 13 + 1) >> 1 = 12.
  const int table[4][4] = {
      // [xf][yf]
      {G(0, 0), avg(G(0, 0), h(0, 0)), h(0, 0), avg(G(0, 1), h(0, 0))},
      {avg(G(0, 0), b(0, 0)), avg(b(0, 0), h(0, 0)), avg(h(0, 0), j), avg(h(0, 0), s)},
      {b(0, 0), avg(b(0, 0), j), j, avg(j, s)},
      {avg(G(1, 0), b(0, 0)), avg(b(0, 0), m), avg(j, m), avg(m, s)},
  };
  return std::uint8_t(table[xf][yf]);
}

constexpr std::array<std::array<int, 2>, 9> kSizes{{{16, 16}, {16, 8}, {8, 16}, {8, 8}, {8, 4}, {4, 8}, {4, 4}, {2, 2}, {2, 4}}};

TEST(H264Inter, LumaInterpolationMatchesTheClauseAtEveryPosition) {
  std::mt19937 rng(11);
  for (int trial = 0; trial < 40; ++trial) {
    const auto [w, h] = kSizes[std::size_t(trial) % kSizes.size()];
    const int ws = int(inter::kLumaWinStride);
    std::vector<std::uint8_t> win(std::size_t(ws * (h + 5)));
    // Extremes as well as random samples, so that clipping of b, h and j is reached.
    const int mode = trial % 3;
    // Mode 1 mixes just 0 and 255, which drives the six-tap sums out of range; mode 2 stays within
    // 120 to 135, where rounding rather than clipping decides the result.
    for (auto& v : win) v = std::uint8_t(mode == 0 ? rng() % 256 : mode == 1 ? (rng() % 2) * 255 : 120 + rng() % 16);
    for (int yf = 0; yf < 4; ++yf) {
      for (int xf = 0; xf < 4; ++xf) {
        // The stride of 20 is wider than the widest block, so a kernel that steps rows by the
        // block width puts samples in the wrong place and fails the comparison.
        std::array<std::uint8_t, 20 * 16> dst{};
        inter::mc_luma_win(win.data(), inter::kLumaWinStride, xf, yf, w, h, dst.data(), 20);
        for (int y = 0; y < h; ++y) {
          for (int x = 0; x < w; ++x) {
            ASSERT_EQ(dst[std::size_t(y * 20 + x)], luma_reference(win, ws, x, y, xf, yf))
                << "xFrac " << xf << " yFrac " << yf << " size " << w << "x" << h << " at " << x << "," << y;
          }
        }
      }
    }
  }
}

TEST(H264Inter, ChromaInterpolationMatchesTheClauseAtEveryPosition) {
  std::mt19937 rng(12);
  for (int trial = 0; trial < 12; ++trial) {
    // Width runs through 2, 4, 8 on successive trials and height changes after three of them, so
    // trials 0 to 8 cover the nine size pairs; trial 5 is 8x4.
    const int w = 1 << (1 + trial % 3), h = 1 << (1 + (trial / 3) % 3);
    // One row more than the block, since the two-row filter reads the row below the last one.
    std::vector<std::uint8_t> win(inter::kChromaWinStride * std::size_t(h + 1));
    for (auto& v : win) v = std::uint8_t(trial % 2 ? (rng() % 2) * 255 : rng() % 256);
    for (int yf = 0; yf < 8; ++yf) {
      for (int xf = 0; xf < 8; ++xf) {
        std::array<std::uint8_t, 8 * 8> dst{};
        inter::mc_chroma_win(win.data(), inter::kChromaWinStride, xf, yf, w, h, dst.data(), 8);
        for (int y = 0; y < h; ++y) {
          for (int x = 0; x < w; ++x) {
            auto s = [&](int dx, int dy) { return int(win[std::size_t(y + dy) * inter::kChromaWinStride + std::size_t(x + dx)]); };
            // The four weights sum to 8 * 8 = 64, so + 32 and >> 6 round a weighted mean that
            // cannot leave 0 to 255, and no clip is needed. At xf 0, yf 0 it gives s(0, 0) itself.
            const int want = ((8 - xf) * (8 - yf) * s(0, 0) + xf * (8 - yf) * s(1, 0) + (8 - xf) * yf * s(0, 1) +
                              xf * yf * s(1, 1) + 32) >> 6;
            ASSERT_EQ(dst[std::size_t(y * 8 + x)], want) << xf << "," << yf;
          }
        }
      }
    }
  }
}

// Clause 8.4.2.3 sample by sample, for one or both lists.
int weighted_reference(int p0, int p1, bool use0, bool use1, const inter::WeightParams& wp) {
  if (use0 && use1) {
    if (!wp.weighted) return (p0 + p1 + 1) >> 1;
    // Two weights double the gain, hence the shift by log_wd + 1; the offsets are averaged,
    // rounding up. With samples 100 and 50, both weights 32, log_wd 5 and no offsets: (3200 + 1600
    // + 32) >> 6 = 75.
    return clip1(((p0 * wp.w0 + p1 * wp.w1 + (1 << wp.log_wd)) >> (wp.log_wd + 1)) + ((wp.o0 + wp.o1 + 1) >> 1));
  }
  const int p = use0 ? p0 : p1, w = use0 ? wp.w0 : wp.w1, o = use0 ? wp.o0 : wp.o1;
  if (!wp.weighted) return p;
  // A log_wd of 0 needs the separate return below, because 1 << (log_wd - 1) would shift by a
  // negative count.
  if (wp.log_wd >= 1) return clip1(((p * w + (1 << (wp.log_wd - 1))) >> wp.log_wd) + o);
  return clip1(p * w + o);
}

TEST(H264Inter, WeightingMatchesTheClauseOverDenominatorsAndExtremes) {
  std::mt19937 rng(13);
  const int weights[] = {-128, -1, 0, 1, 32, 127};
  const int offsets[] = {-128, 0, 5, 127};
  std::array<std::uint8_t, 64> p0, p1;
  for (int i = 0; i < 64; ++i) {
    // The first four samples pair the extremes in the four possible ways: (0, 0), (255, 0), (0,
    // 255) and (255, 255).
    p0[std::size_t(i)] = std::uint8_t(i < 4 ? (i & 1) * 255 : rng() % 256);
    p1[std::size_t(i)] = std::uint8_t(i < 4 ? (i >> 1) * 255 : rng() % 256);
  }
  for (int log_wd = 0; log_wd <= 7; ++log_wd) {
    for (int w0 : weights) {
      for (int w1 : weights) {
        for (int o : offsets) {
          // A bit mask: 1 is list 0, 2 is list 1 and 3 is both; the empty mask is tested after the
          // loops.
          for (int lists = 1; lists <= 3; ++lists) {
            for (bool weighted : {false, true}) {
              // The second offset has the opposite sign and half the size, so the offset average
              // also meets odd sums: o = 5 gives 5 and -2, and (5 - 2 + 1) >> 1 = 2.
              const inter::WeightParams wp{weighted, log_wd, w0, w1, o, -o / 2};
              const bool use0 = lists & 1, use1 = lists & 2;
              std::array<std::uint8_t, 64> out{};
              inter::weighted_store(out.data(), 8, use0 ? p0.data() : nullptr, use1 ? p1.data() : nullptr, 8, 8, 8, wp);
              for (std::size_t i = 0; i < 64; ++i) {
                ASSERT_EQ(out[i], weighted_reference(p0[i], p1[i], use0, use1, wp))
                    << "logWD " << log_wd << " w " << w0 << "," << w1 << " o " << o << " lists " << lists;
              }
            }
          }
        }
      }
    }
  }
  // Neither list: nothing is written.
  std::array<std::uint8_t, 4> untouched{7, 7, 7, 7};
  inter::weighted_store(untouched.data(), 2, nullptr, nullptr, 2, 2, 2, inter::WeightParams{});
  EXPECT_EQ(untouched, (std::array<std::uint8_t, 4>{7, 7, 7, 7}));
}

TEST(H264Inter, WeightingEdgeCases) {
  const std::uint8_t ten[1] = {10}, eleven[1] = {11}, hundred[1] = {100};
  std::uint8_t out[1];
  inter::weighted_store(out, 1, ten, eleven, 1, 1, 1, inter::WeightParams{});
  EXPECT_EQ(out[0], 11);  // bi-prediction rounds upward
  inter::weighted_store(out, 1, hundred, nullptr, 1, 1, 1, inter::WeightParams{true, 0, 1, 0, 7, 0});
  EXPECT_EQ(out[0], 107);  // logWD 0 adds the offset without rounding
  // (100 * 32 + 16) >> 5 = 100, as the rounding term is dropped again by the shift.
  inter::weighted_store(out, 1, hundred, nullptr, 1, 1, 1, inter::WeightParams{true, 5, 32, 0, 0, 0});
  EXPECT_EQ(out[0], 100);  // weight 2^logWD reproduces the sample
}

// The vector forms of the filters and the weighting against the scalar forms on random
// and extreme samples, every position, block size, denominator and remainder width.
TEST(H264Inter, VectorFormsEqualTheScalarForms) {
  std::mt19937 rng(14);
  const int widths[] = {2, 4, 8, 16};
  for (int trial = 0; trial < 60; ++trial) {
    // Sixteen size pairs and three sample modes share no factor, so the first 48 trials already
    // pair each size with each mode.
    const int w = widths[trial % 4], h = widths[(trial / 4) % 4];
    std::vector<std::uint8_t> win(inter::kLumaWinStride * std::size_t(h + 5));
    const int mode = trial % 3;
    for (auto& v : win) v = std::uint8_t(mode == 0 ? rng() % 256 : mode == 1 ? (rng() % 2) * 255 : 250 + rng() % 6);
    for (int pos = 0; pos < 16; ++pos) {
      std::array<std::uint8_t, 16 * 16> a{}, b{};
      inter::mc_luma_win(win.data(), inter::kLumaWinStride, pos & 3, pos >> 2, w, h, a.data(), 16);
      inter::mc_luma_win_scalar(win.data(), inter::kLumaWinStride, pos & 3, pos >> 2, w, h, b.data(), 16);
      // Both arrays start zeroed and are compared whole, so a non-zero sample that one form alone
      // writes outside the w x h block is caught too.
      ASSERT_EQ(a, b) << "position " << pos << " size " << w << "x" << h;
    }
    for (int pos = 0; pos < 64; ++pos) {
      std::array<std::uint8_t, 8 * 8> a{}, b{};
      const int cw = std::max(w / 2, 1), ch = std::max(h / 2, 1);
      inter::mc_chroma_win(win.data(), inter::kChromaWinStride, pos & 7, pos >> 3, cw, ch, a.data(), 8);
      inter::mc_chroma_win_scalar(win.data(), inter::kChromaWinStride, pos & 7, pos >> 3, cw, ch, b.data(), 8);
      ASSERT_EQ(a, b) << "chroma position " << pos << " size " << cw << "x" << ch;
    }
    std::array<std::uint8_t, 16 * 16> p0, p1;
    for (std::size_t i = 0; i < p0.size(); ++i) {
      p0[i] = std::uint8_t(mode == 1 ? (rng() % 2) * 255 : rng() % 256);
      p1[i] = std::uint8_t(mode == 1 ? (rng() % 2) * 255 : rng() % 256);
    }
    for (int log_wd = 0; log_wd <= 7; ++log_wd) {
      // 1 << log_wd is the weight that reproduces a sample. At log_wd 7 it is 128, one more than a
      // signed byte holds, so a vector form must not narrow it to that type.
      const int extremes[] = {-128, 127, 0, 1 << log_wd};
      auto weight = [&] { return rng() % 3 == 0 ? extremes[rng() % 4] : int(rng() % 256) - 128; };
      auto offset = [&] { return rng() % 3 == 0 ? (rng() % 2 ? -128 : 127) : int(rng() % 256) - 128; };
      for (int lists = 1; lists <= 3; ++lists) {
        // Braced initialisers are evaluated left to right, so the random draws keep a fixed order
        // and the seed reproduces the same cases.
        const inter::WeightParams wp{true, log_wd, weight(), weight(), offset(), offset()};
        const std::uint8_t* a0 = lists & 1 ? p0.data() : nullptr;
        const std::uint8_t* a1 = lists & 2 ? p1.data() : nullptr;
        std::array<std::uint8_t, 16 * 16> a{}, b{};
        inter::weighted_store(a.data(), 16, a0, a1, 16, w, h, wp);
        inter::weighted_store_scalar(b.data(), 16, a0, a1, 16, w, h, wp);
        ASSERT_EQ(a, b) << "logWD " << log_wd << " lists " << lists << " w " << wp.w0 << "," << wp.w1 << " o "
                        << wp.o0 << "," << wp.o1 << " size " << w << "x" << h;
      }
    }
  }
}

// A frame whose luma sample at (x, y) is (x + 3y) mod 256 and whose chroma samples are
// x + y (Cb) and 255 - x (Cr).
std::shared_ptr<picture::Frame> ramp_frame(std::size_t mbw, std::size_t mbh) {
  picture::Planes p(16 * mbw, 16 * mbh);
  for (std::size_t y = 0; y < p.height; ++y) {
    // The factor 3 makes a step down differ from a step right, so swapped coordinates show up.
    for (std::size_t x = 0; x < p.width; ++x) p.y[y * p.width + x] = std::uint8_t((x + 3 * y) % 256);
  }
  for (std::size_t y = 0; y < p.chroma_height(); ++y) {
    for (std::size_t x = 0; x < p.chroma_width; ++x) {
      p.cb[y * p.chroma_width + x] = std::uint8_t(x + y);
      p.cr[y * p.chroma_width + x] = std::uint8_t(255 - x);
    }
  }
  return picture::Frame::from_planes(p, 1);
}

TEST(H264Inter, ReferenceFetchRepeatsTheEdgeSamples) {
  const auto f = ramp_frame(2, 2);
  struct Case {
    picture::Mv mv;
    std::size_t x, y;
  };
  // Whole-sample vectors far outside on every side, and inside.
  const Case cases[] = {{{-400, 0}, 0, 0}, {{400, 0}, 16, 0}, {{0, -400}, 8, 8}, {{0, 400}, 0, 16}, {{-400, -400}, 16, 16},
                        {{8, 16}, 4, 4}, {{-8, -8}, 4, 4}};
  for (const Case& c : cases) {
    std::array<std::uint8_t, 16 * 16> luma{};
    std::array<std::uint8_t, 8 * 8> cb{}, cr{};
    slicedec::predict_block(*f, c.mv, c.x, c.y, 16, 16, luma.data(), 16, cb.data(), cr.data(), 8);
    for (int y = 0; y < 16; ++y) {
      for (int x = 0; x < 16; ++x) {
        // Vectors count quarter luma samples. The components here are multiples of 4, so the
        // division is exact for negative ones as well. For {8, 16} at (4, 4) the first sample
        // comes from (6, 8) and is 6 + 24 = 30.
        const int sx = std::clamp(int(c.x) + x + c.mv.x / 4, 0, 31), sy = std::clamp(int(c.y) + y + c.mv.y / 4, 0, 31);
        ASSERT_EQ(luma[std::size_t(16 * y + x)], (sx + 3 * sy) % 256) << c.mv.x << "," << c.mv.y;
      }
    }
    for (int y = 0; y < 8; ++y) {
      for (int x = 0; x < 8; ++x) {
        // The same vector counts eighths of a chroma sample, as chroma has half the size each way:
        // -400 is 50 samples to the left, clamped to column 0.
        const int sx = std::clamp(int(c.x / 2) + x + c.mv.x / 8, 0, 15), sy = std::clamp(int(c.y / 2) + y + c.mv.y / 8, 0, 15);
        ASSERT_EQ(cb[std::size_t(8 * y + x)], sx + sy);
        ASSERT_EQ(cr[std::size_t(8 * y + x)], 255 - sx);
      }
    }
  }
  // A chroma vector of -1 takes the sample to the left at fraction 7.
  std::array<std::uint8_t, 4 * 4> luma{};
  std::array<std::uint8_t, 2 * 2> cb{}, cr{};
  // Luma column 8 is chroma column 4, and -1/8 splits into a whole step of -1 and a fraction of 7,
  // so the split must round down and not towards zero.
  slicedec::predict_block(*f, picture::Mv{-1, 0}, 8, 8, 4, 4, luma.data(), 4, cb.data(), cr.data(), 2);
  // Cb samples (3, 4) = 7 and (4, 4) = 8 weighted 1 * 8 and 7 * 8.
  EXPECT_EQ(cb[0], (8 * 7 + 56 * 8 + 32) >> 6);
}

TEST(H264Inter, UnpublishedReferenceRowsPredictGrey) {
  // No row of this frame is published before the fetch. The vector is fractional on both axes, and
  // since the filters have unit gain after their shifts, flat 128 input stays 128.
  const auto f = std::make_shared<picture::Frame>(2, 2, 5, 0);
  std::array<std::uint8_t, 8 * 8> luma{};
  std::array<std::uint8_t, 4 * 4> cb{}, cr{};
  slicedec::predict_block(*f, picture::Mv{5, 7}, 8, 8, 8, 8, luma.data(), 8, cb.data(), cr.data(), 4);
  for (std::uint8_t v : luma) EXPECT_EQ(v, 128);
  for (std::uint8_t v : cb) EXPECT_EQ(v, 128);
  for (std::uint8_t v : cr) EXPECT_EQ(v, 128);
}

}  // namespace
}  // namespace zadoziv::h264
