// Intra prediction against a transcription of the equations of clause 8.3, sample by
// sample, on random neighbourhoods with every mode and every combination of available
// neighbours; plus the edge cases where the predictors fall back to defaults.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <random>
#include <vector>

#include "video/h264/intra.hpp"

namespace {

namespace intra = zadoziv::h264::intra;

// A plane with a block at (16, 16), random samples around it.
struct Plane {
  // With the block at (16, 16), a 48x48 plane leaves 16 samples on each side even of a 16x16
  // block, so the neighbours exist in memory whatever the flags say.
  static constexpr std::size_t kStride = 48;
  std::vector<std::uint8_t> s = std::vector<std::uint8_t>(kStride * 48);
  explicit Plane(std::mt19937& rng, int spread = 256) {
    const int base = int(rng() % 256);
    // Samples lie around base: a spread of 8 gives base - 4 to base + 3, and a spread of 1 gives a
    // flat plane of base. The clamp matters when base is near 0 or 255.
    for (auto& v : s) v = std::uint8_t(std::clamp(base + int(rng() % spread) - spread / 2, 0, 255));
  }
  int at(int x, int y) const { return s[std::size_t(16 + y) * kStride + std::size_t(16 + x)]; }
};

int clip1(int v) { return std::clamp(v, 0, 255); }

// p[x, y] of clause 8.3.1.2 with the neighbours the flags allow; 128 otherwise (the
// value the predictors use for samples that are not available).
struct Neighbours {
  const Plane& pl;
  int n;
  bool left, top, corner, right;
  int operator()(int x, int y) const {
    if (x == -1 && y == -1) return corner ? pl.at(-1, -1) : 128;
    if (x == -1) return left ? pl.at(-1, y) : 128;
    if (x < n) return top ? pl.at(x, -1) : 128;
    // The samples above right count only together with the top row: without it the right flag is
    // ignored and 128 is returned.
    if (!top) return 128;
    return right ? pl.at(x, -1) : pl.at(n - 1, -1);  // substitution by p[n - 1, -1]
  }
};

// The nine modes of clauses 8.3.1.2.1 to 8.3.1.2.9 (n 4) and 8.3.2.2.2 to 8.3.2.2.10
// (n 8), written from the equations for one sample.
int nine_modes(int mode, int n, const std::function<int(int, int)>& p, bool left, bool top, int x, int y) {
  // Index of the last sample in the row above including the part above right: 7 for n 4, 15 for n
  // 8.
  const int last = 2 * n - 1;
  switch (mode) {
    case 0: return p(x, -1);
    case 1: return p(-1, y);
    case 2: {
      int st = 0, sl = 0;
      for (int i = 0; i < n; ++i) st += p(i, -1), sl += p(-1, i);
      // shift is log2(n), so one edge is divided by n and two edges by 2n, each with half the
      // divisor added: (st + sl + 4) >> 3 for n 4 and (st + sl + 8) >> 4 for n 8.
      const int shift = n == 4 ? 2 : 3;
      if (left && top) return (st + sl + n) >> (shift + 1);
      if (left) return (sl + n / 2) >> shift;
      if (top) return (st + n / 2) >> shift;
      return 128;
    }
    case 3:
      // The bottom right sample would need p[2n, -1], one past the row, so the last sample takes
      // its weight too and counts three times.
      if (x == n - 1 && y == n - 1) return (p(last - 1, -1) + 3 * p(last, -1) + 2) >> 2;
      return (p(x + y, -1) + 2 * p(x + y + 1, -1) + p(x + y + 2, -1) + 2) >> 2;
    case 4:
      // One step right of the diagonal, x - y = 1, the first index becomes -1, which reads the
      // corner through the same call.
      if (x > y) return (p(x - y - 2, -1) + 2 * p(x - y - 1, -1) + p(x - y, -1) + 2) >> 2;
      if (x < y) return (p(-1, y - x - 2) + 2 * p(-1, y - x - 1) + p(-1, y - x) + 2) >> 2;
      return (p(0, -1) + 2 * p(-1, -1) + p(-1, 0) + 2) >> 2;
    case 5: {
      // z tells which edge the direction meets: from 0 up the top row, with two taps for even and
      // three for odd z; at -1 the corner; below that the left column. For (0, 3), z = -3 and the
      // taps are left samples 2, 1 and 0.
      const int z = 2 * x - y;
      if (z >= 0 && z % 2 == 0) return (p(x - (y >> 1) - 1, -1) + p(x - (y >> 1), -1) + 1) >> 1;
      if (z > 0) return (p(x - (y >> 1) - 2, -1) + 2 * p(x - (y >> 1) - 1, -1) + p(x - (y >> 1), -1) + 2) >> 2;
      if (z == -1) return (p(-1, 0) + 2 * p(-1, -1) + p(0, -1) + 2) >> 2;
      return (p(-1, y - 2 * x - 1) + 2 * p(-1, y - 2 * x - 2) + p(-1, y - 2 * x - 3) + 2) >> 2;
    }
    case 6: {
      // Mode 5 with x and y exchanged, so the left column takes the part of the top row and the
      // reverse.
      const int z = 2 * y - x;
      if (z >= 0 && z % 2 == 0) return (p(-1, y - (x >> 1) - 1) + p(-1, y - (x >> 1)) + 1) >> 1;
      if (z > 0) return (p(-1, y - (x >> 1) - 2) + 2 * p(-1, y - (x >> 1) - 1) + p(-1, y - (x >> 1)) + 2) >> 2;
      if (z == -1) return (p(-1, 0) + 2 * p(-1, -1) + p(0, -1) + 2) >> 2;
      return (p(x - 2 * y - 1, -1) + 2 * p(x - 2 * y - 2, -1) + p(x - 2 * y - 3, -1) + 2) >> 2;
    }
    case 7:
      if (y % 2 == 0) return (p(x + (y >> 1), -1) + p(x + (y >> 1) + 1, -1) + 1) >> 1;
      return (p(x + (y >> 1), -1) + 2 * p(x + (y >> 1) + 1, -1) + p(x + (y >> 1) + 2, -1) + 2) >> 2;
    default: {
      // This mode reads just the left column, which ends at n - 1. For n 4 the limit 2n - 3 is 5:
      // below it the taps fit, at 5 the last sample counts three times, and beyond it that sample
      // is repeated.
      const int z = x + 2 * y;
      if (z < 2 * n - 3 && z % 2 == 0) return (p(-1, y + (x >> 1)) + p(-1, y + (x >> 1) + 1) + 1) >> 1;
      if (z < 2 * n - 3) return (p(-1, y + (x >> 1)) + 2 * p(-1, y + (x >> 1) + 1) + p(-1, y + (x >> 1) + 2) + 2) >> 2;
      if (z == 2 * n - 3) return (p(-1, n - 2) + 3 * p(-1, n - 1) + 2) >> 2;
      return p(-1, n - 1);
    }
  }
}

// The reference sample filtering of clause 8.3.2.2.1 (only available samples).
std::function<int(int, int)> filtered(const Neighbours& p) {
  // The functor is captured by value, so the returned function outlives the argument, but it still
  // refers to the plane, which must stay alive and unchanged. Each tap reads an unfiltered sample;
  // feeding filtered ones back in would smooth twice.
  return [p](int x, int y) {
    if (y == -1 && x >= 0) {
      if (!p.top) return 128;
      // Without the corner, p[0, -1] takes over the missing tap's weight, keeping the sum of
      // weights at 4.
      if (x == 0) return p.corner ? (p(-1, -1) + 2 * p(0, -1) + p(1, -1) + 2) >> 2 : (3 * p(0, -1) + p(1, -1) + 2) >> 2;
      // Index 15 ends the row of 8 top and 8 top right samples. When the latter are missing, p
      // already repeats p[7, -1], so the filter needs no case for that.
      if (x == 15) return (p(14, -1) + 3 * p(15, -1) + 2) >> 2;
      return (p(x - 1, -1) + 2 * p(x, -1) + p(x + 1, -1) + 2) >> 2;
    }
    if (x == -1 && y == -1) {
      if (!p.corner) return 128;
      // The corner is smoothed across both edges when it can be; with one edge missing, the
      // corner's own weight rises from 2 to 3.
      if (p.top && p.left) return (p(0, -1) + 2 * p(-1, -1) + p(-1, 0) + 2) >> 2;
      if (p.top) return (3 * p(-1, -1) + p(0, -1) + 2) >> 2;
      if (p.left) return (3 * p(-1, -1) + p(-1, 0) + 2) >> 2;
      return p(-1, -1);
    }
    if (!p.left) return 128;
    if (y == 0) return p.corner ? (p(-1, -1) + 2 * p(-1, 0) + p(-1, 1) + 2) >> 2 : (3 * p(-1, 0) + p(-1, 1) + 2) >> 2;
    if (y == 7) return (p(-1, 6) + 3 * p(-1, 7) + 2) >> 2;
    return (p(-1, y - 1) + 2 * p(-1, y) + p(-1, y + 1) + 2) >> 2;
  };
}

std::uint32_t flags_of(bool left, bool top, bool corner, bool right) {
  return (left ? intra::kLeft : 0) | (top ? intra::kTop : 0) | (corner ? intra::kTopLeft : 0) |
         (right ? intra::kTopRight : 0);
}

TEST(H264Intra, NineModesMatchTheEquations) {
  std::mt19937 rng(27);
  for (int n : {4, 8}) {
    for (int mode = 0; mode < 9; ++mode) {
      // The bits of combo are left 1, top 2, corner 4 and right 8, so 0 to 15 covers each
      // combination: combo 6 is top and corner.
      for (int combo = 0; combo < 16; ++combo) {
        for (int round = 0; round < 4; ++round) {
          SCOPED_TRACE("n " + std::to_string(n) + " mode " + std::to_string(mode) + " flags " + std::to_string(combo));
          // The first round uses nearly equal samples, where rounding decides the result; the
          // others use the wide range.
          Plane pl(rng, round == 0 ? 8 : 256);
          const bool left = combo & 1, top = combo & 2, corner = combo & 4, right = combo & 8;
          const std::uint32_t flags = flags_of(left, top, corner, right);
          // The prediction goes into a copy, so pl keeps the original neighbours for the reference
          // equations.
          Plane out = pl;
          const std::span<std::uint8_t> plane(out.s);
          if (n == 4) {
            intra::Edge edge;
            // For n 4 the neighbours are gathered first and predicted from the edge afterwards,
            // with the output span starting at the block; the 8x8 call below takes the plane and
            // the block position instead.
            intra::load_edge(edge, plane, Plane::kStride, 16, 16, 4, flags);
            intra::pred_nxn(mode, edge, 4, flags, plane.subspan(16 * Plane::kStride + 16), Plane::kStride);
          } else {
            intra::pred8x8(plane, Plane::kStride, 16, 16, mode, flags);
          }
          const Neighbours nb{pl, n, left, top, corner, right};
          // The 8x8 modes predict from filtered neighbours, the 4x4 modes from the samples as they
          // are.
          const std::function<int(int, int)> p = n == 4 ? std::function<int(int, int)>(nb) : filtered(nb);
          for (int y = 0; y < n; ++y) {
            for (int x = 0; x < n; ++x) {
              ASSERT_EQ(out.at(x, y), nine_modes(mode, n, p, left, top, x, y)) << "x " << x << " y " << y;
            }
          }
        }
      }
    }
  }
}

// p[x, y] for Intra_16x16 and chroma: a row or column that is not available reads 0,
// the corner 128.
struct Border {
  const Plane& pl;
  bool left, top, corner;
  int operator()(int x, int y) const {
    if (x == -1 && y == -1) return corner ? pl.at(-1, -1) : 128;
    if (x == -1) return left ? pl.at(-1, y) : 0;
    return top ? pl.at(x, -1) : 0;
  }
};

int intra16(int mode, const Border& p, int x, int y) {
  switch (mode) {
    case 0: return p(x, -1);
    case 1: return p(-1, y);
    case 2: {
      int st = 0, sl = 0;
      for (int i = 0; i < 16; ++i) st += p(i, -1), sl += p(-1, i);
      if (p.left && p.top) return (st + sl + 16) >> 5;
      if (p.left) return (sl + 8) >> 4;
      if (p.top) return (st + 8) >> 4;
      return 128;
    }
    default: {
      int h = 0, v = 0;
      for (int i = 0; i <= 7; ++i) {
        // At i = 7 the second index is -1, so the corner enters both h and v with the largest
        // weight, 8.
        h += (i + 1) * (p(8 + i, -1) - p(6 - i, -1));
        v += (i + 1) * (p(-1, 8 + i) - p(-1, 6 - i));
      }
      // For a flat 77 both slopes are 0 and a = 16 * 154 = 2464, so the result is (2464 + 16) >> 5
      // = 77.
      const int a = 16 * (p(-1, 15) + p(15, -1)), b = (5 * h + 32) >> 6, c = (5 * v + 32) >> 6;
      return clip1((a + b * (x - 7) + c * (y - 7) + 16) >> 5);
    }
  }
}

int chroma(int mode, const Border& p, int x, int y) {
  switch (mode) {
    case 0: {
      // Each 4x4 quarter has its own mean, from the four samples above it and the four to its
      // left; x = 5 gives xo = 4.
      const int xo = x & ~3, yo = y & ~3;
      int st = 0, sl = 0;
      for (int i = 0; i < 4; ++i) st += p(xo + i, -1), sl += p(-1, yo + i);
      // The two quarters on the diagonal average both edges when they can. The top right one
      // prefers the top row and the bottom left one the left column, even if both exist.
      if ((xo == 0 && yo == 0) || (xo > 0 && yo > 0)) {
        if (p.left && p.top) return (st + sl + 4) >> 3;
        if (p.left) return (sl + 2) >> 2;
        if (p.top) return (st + 2) >> 2;
        return 128;
      }
      if (xo > 0) {
        if (p.top) return (st + 2) >> 2;
        if (p.left) return (sl + 2) >> 2;
        return 128;
      }
      if (p.left) return (sl + 2) >> 2;
      if (p.top) return (st + 2) >> 2;
      return 128;
    }
    // The numbering differs from intra16: here 0 is the mean, 1 horizontal and 2 vertical.
    case 1: return p(-1, y);
    case 2: return p(x, -1);
    default: {
      int h = 0, v = 0;
      for (int i = 0; i <= 3; ++i) {
        h += (i + 1) * (p(4 + i, -1) - p(2 - i, -1));
        v += (i + 1) * (p(-1, 4 + i) - p(-1, 2 - i));
      }
      // The slopes sum four differences instead of eight, hence the factor 34 in place of 5 and
      // the centre at 3 instead of 7.
      const int a = 16 * (p(-1, 7) + p(7, -1)), b = (34 * h + 32) >> 6, c = (34 * v + 32) >> 6;
      return clip1((a + b * (x - 3) + c * (y - 3) + 16) >> 5);
    }
  }
}

TEST(H264Intra, SixteenBySixteenAndChromaMatchTheEquations) {
  std::mt19937 rng(28);
  for (int mode = 0; mode < 4; ++mode) {
    for (int combo = 0; combo < 8; ++combo) {
      for (int round = 0; round < 8; ++round) {
        SCOPED_TRACE("mode " + std::to_string(mode) + " flags " + std::to_string(combo));
        Plane pl(rng, round % 2 ? 256 : 40);
        const bool left = combo & 1, top = combo & 2, corner = combo & 4;
        const std::uint32_t flags = flags_of(left, top, corner, false);
        const Border p{pl, left, top, corner};
        // Luma and chroma predict into separate copies, so neither sees the other's output and p
        // still reads the original border.
        Plane luma = pl, cb = pl;
        intra::pred16x16(luma.s, Plane::kStride, 16, 16, mode, flags);
        intra::pred_chroma(cb.s, Plane::kStride, 16, 16, mode, flags);
        for (int y = 0; y < 16; ++y) {
          for (int x = 0; x < 16; ++x) ASSERT_EQ(luma.at(x, y), intra16(mode, p, x, y)) << x << "," << y;
        }
        for (int y = 0; y < 8; ++y) {
          for (int x = 0; x < 8; ++x) ASSERT_EQ(cb.at(x, y), chroma(mode, p, x, y)) << x << "," << y;
        }
        EXPECT_EQ(cb.at(8, 0), pl.at(8, 0));  // nothing outside the block is written
      }
    }
  }
}

TEST(H264Intra, EdgeCases) {
  std::mt19937 rng(29);
  Plane pl(rng);
  const std::span<std::uint8_t> plane(pl.s);
  intra::Edge e;
  // Top without top-right repeats p[3, -1]; without the top row nothing is read.
  intra::load_edge(e, plane, Plane::kStride, 16, 16, 4, intra::kTop);
  // Entries 0 to 3 of the edge hold the top row and 4 to 7 the samples above right.
  for (int i = 4; i < 8; ++i) EXPECT_EQ(e[i], pl.at(3, -1));
  intra::load_edge(e, plane, Plane::kStride, 16, 16, 4, intra::kTopRight);
  for (int i = 0; i < 8; ++i) EXPECT_EQ(e[i], 128);
  // Plane prediction of a flat neighbourhood is flat; steep ones clip.
  Plane flat(rng, 1);
  for (auto& v : flat.s) v = 77;
  intra::pred16x16(flat.s, Plane::kStride, 16, 16, intra::k16Plane, intra::kLeft | intra::kTop | intra::kTopLeft);
  EXPECT_EQ(flat.at(0, 0), 77);
  EXPECT_EQ(flat.at(15, 15), 77);
  Plane steep(rng, 1);
  // Starting at -1 sets the corner as well. Then h = v = 255 * 36 = 9180, b = c = 717 and a =
  // 8160, so before the clip the sample is -59 at (0, 0) and 614 at (15, 15).
  for (int i = -1; i < 16; ++i) {
    steep.s[std::size_t(15) * Plane::kStride + std::size_t(16 + i)] = std::uint8_t(i < 8 ? 0 : 255);
    steep.s[std::size_t(16 + i) * Plane::kStride + 15] = std::uint8_t(i < 8 ? 0 : 255);
  }
  intra::pred16x16(steep.s, Plane::kStride, 16, 16, intra::k16Plane, intra::kLeft | intra::kTop | intra::kTopLeft);
  EXPECT_EQ(steep.at(0, 0), 0);
  EXPECT_EQ(steep.at(15, 15), 255);
  // Vertical 16x16 without the top row writes zeros.
  intra::pred16x16(pl.s, Plane::kStride, 16, 16, intra::k16Vertical, intra::kLeft);
  EXPECT_EQ(pl.at(5, 9), 0);
}

}  // namespace
