/*
 * Builds intra predictions from the samples above and to the left of a block, with the caller's
 * flags deciding which neighbours are read. For the small-block path, load_edge fills an Edge and
 * pred_nxn predicts from it into dst. pred8x8 does the loading itself, smooths the edge and then
 * shares the same mode code. pred16x16 and pred_chroma take their neighbours through Border
 * instead. These last three write straight into the plane, so neighbouring blocks must already
 * hold their final prediction input when a call is made.
 */
#include "video/h264/intra.hpp"

#include <algorithm>
#include <cstring>

namespace zadoziv::h264::intra {

namespace {

inline std::uint8_t clip1(std::int32_t v) { return std::uint8_t(std::clamp(v, 0, 255)); }

// The nine modes of clauses 8.3.1.2 and 8.3.2.2 for an n x n block. The neighbours are
// laid out on one line, from the bottom of the left column over the corner to the end
// of the top row: e[n - 1 - y] = p[-1, y], e[n] = p[-1, -1], e[n + 1 + x] = p[x, -1],
// and one more copy of p[2n - 1, -1]. Every directional mode then reads one of two
// filtered lines, f2 (two-tap) or f3 (three-tap), at an index linear in x and y.
template <int N>
void predict(int mode, const Edge& edge, std::uint32_t flags, std::uint8_t* dst, std::size_t stride) {
  const std::int32_t* top = edge.data();
  const std::int32_t* left = edge.data() + kEdgeLeft;
  switch (mode) {
    case kVertical:
      for (int y = 0; y < N; ++y) {
        for (int x = 0; x < N; ++x) dst[y * stride + x] = std::uint8_t(top[x]);
      }
      return;
    case kHorizontal:
      for (int y = 0; y < N; ++y) std::memset(dst + y * stride, left[y], N);
      return;
    case kDc: {
      constexpr int kLog = N == 4 ? 2 : 3;
      std::int32_t st = 0, sl = 0;
      for (int i = 0; i < N; ++i) {
        st += top[i];
        sl += left[i];
      }
      const bool has_left = flags & kLeft, has_top = flags & kTop;
      std::int32_t dc = 128;
      // N is both the rounding term and half the sample count. For N = 4 with top all 10 and left
      // all 20, (40 + 80 + 4) >> 3 gives 15.
      if (has_left && has_top) dc = (st + sl + N) >> (kLog + 1);
      else if (has_left) dc = (sl + N / 2) >> kLog;
      else if (has_top) dc = (st + N / 2) >> kLog;
      for (int y = 0; y < N; ++y) std::memset(dst + y * stride, dc, N);
      return;
    }
    // The remaining modes are directional and need the filtered lines built below.
    default:
      break;
  }
  std::int32_t e[3 * N + 2];
  for (int y = 0; y < N; ++y) e[N - 1 - y] = left[y];
  e[N] = edge[kEdgeCorner];
  for (int x = 0; x < 2 * N; ++x) e[N + 1 + x] = top[x];
  // Repeating the last sample lets the general three-tap formula yield (p[2N - 2] + 3 p[2N - 1] +
  // 2) >> 2 at k = 3N, which diagonal down-left reads in its bottom right sample.
  e[3 * N + 1] = top[2 * N - 1];
  std::uint8_t f2[3 * N + 1], f3[3 * N + 1];
  for (int k = 0; k <= 3 * N; ++k) f2[k] = std::uint8_t((e[k] + e[k + 1] + 1) >> 1);
  // Index 0 would need e[-1]; no mode reads it, as the lowest f3 index used is 1.
  f3[0] = 0;
  for (int k = 1; k <= 3 * N; ++k) f3[k] = std::uint8_t((e[k - 1] + 2 * e[k] + e[k + 1] + 2) >> 2);
  for (int y = 0; y < N; ++y) {
    std::uint8_t* row = dst + y * stride;
    for (int x = 0; x < N; ++x) {
      std::uint8_t v = 0;
      switch (mode) {
        case kDiagonalDownLeft: v = f3[N + 2 + x + y]; break;
        case kDiagonalDownRight: v = f3[N + x - y]; break;
        // Even z takes the two-tap line and odd z the three-tap one, while negative z has crossed
        // onto the left column. For N = 4, (0, 0) reads f2[4], the mean of corner and top[0], and
        // (0, 2) reads f3[3], centred on left[0].
        case kVerticalRight: {
          const int z = 2 * x - y;
          if (z >= 0) v = (z & 1) ? f3[N + x - (y >> 1)] : f2[N + x - (y >> 1)];
          else v = f3[N + 1 + 2 * x - y];
          break;
        }
        case kHorizontalDown: {
          const int z = 2 * y - x;
          if (z >= 0) v = (z & 1) ? f3[N - y + (x >> 1)] : f2[N - 1 - y + (x >> 1)];
          else v = f3[N - 1 + x - 2 * y];
          break;
        }
        case kVerticalLeft: v = (y & 1) ? f3[N + 2 + x + (y >> 1)] : f2[N + 1 + x + (y >> 1)]; break;
        // This mode runs down the left column, towards the low end of e. For N = 4, z = 5 is the
        // last blend, of left[2] and left[3]; beyond it there is nothing further down, so left[3]
        // is repeated.
        case kHorizontalUp: {
          const int z = x + 2 * y;
          const int a = y + (x >> 1);
          if (z < 2 * N - 3) v = (z & 1) ? f3[N - 2 - a] : f2[N - 2 - a];
          else if (z == 2 * N - 3) v = std::uint8_t((left[N - 2] + 3 * left[N - 1] + 2) >> 2);
          else v = std::uint8_t(left[N - 1]);
          break;
        }
        default: break;
      }
      row[x] = v;
    }
  }
}

}  // namespace

// A flag may be set only if that neighbour lies inside the plane, since the reads are unchecked.
// Entries without a flag keep 128.
void load_edge(Edge& edge, std::span<const std::uint8_t> plane, std::size_t stride, std::size_t x, std::size_t y,
               int n, std::uint32_t flags) {
  edge.fill(128);
  const std::uint8_t* p = plane.data() + y * stride + x;
  if (flags & kTop) {
    const std::uint8_t* above = p - stride;
    for (int k = 0; k < n; ++k) edge[k] = above[k];
    if (flags & kTopRight) {
      for (int k = n; k < 2 * n; ++k) edge[k] = above[k];
    } else {
      // Without a top right block, the last sample above is extended: with n = 4 and above[3] =
      // 50, edge[4] to edge[7] all become 50.
      for (int k = n; k < 2 * n; ++k) edge[k] = above[n - 1];
    }
  }
  if (flags & kLeft) {
    for (int k = 0; k < n; ++k) edge[kEdgeLeft + k] = p[std::ptrdiff_t(k) * std::ptrdiff_t(stride) - 1];
  }
  if (flags & kTopLeft) edge[kEdgeCorner] = p[-std::ptrdiff_t(stride) - 1];
}

// The edge is used as given, without smoothing, and dst already points at the block's first
// sample. Any n other than 4 is handled as 8.
void pred_nxn(int mode, const Edge& edge, int n, std::uint32_t flags, std::span<std::uint8_t> dst,
              std::size_t stride) {
  if (n == 4) predict<4>(mode, edge, flags, dst.data(), stride);
  else predict<8>(mode, edge, flags, dst.data(), stride);
}

void pred8x8(std::span<std::uint8_t> plane, std::size_t stride, std::size_t x, std::size_t y, int mode,
             std::uint32_t flags) {
  Edge p;
  load_edge(p, plane, stride, x, y, 8, flags);
  // Filtering writes to a copy because each tap needs the unfiltered values of its neighbours. It
  // also leaves the raw value wherever no filter below applies, such as a corner with neither row
  // nor column.
  Edge f = p;
  const std::int32_t* l = p.data() + kEdgeLeft;
  const std::int32_t c = p[kEdgeCorner];
  const bool has_top = flags & kTop, has_left = flags & kLeft, has_corner = flags & kTopLeft;
  if (has_top) {
    // A missing corner gives its weight to the sample itself: p[0] = 100 and p[1] = 60 yield (300
    // + 60 + 2) >> 2 = 90.
    f[0] = has_corner ? (c + 2 * p[0] + p[1] + 2) >> 2 : (3 * p[0] + p[1] + 2) >> 2;
    for (int i = 1; i < 15; ++i) f[i] = (p[i - 1] + 2 * p[i] + p[i + 1] + 2) >> 2;
    f[15] = (p[14] + 3 * p[15] + 2) >> 2;
  }
  if (has_corner) {
    if (has_top && has_left) f[kEdgeCorner] = (p[0] + 2 * c + l[0] + 2) >> 2;
    else if (has_top) f[kEdgeCorner] = (3 * c + p[0] + 2) >> 2;
    else if (has_left) f[kEdgeCorner] = (3 * c + l[0] + 2) >> 2;
  }
  if (has_left) {
    std::int32_t* fl = f.data() + kEdgeLeft;
    fl[0] = has_corner ? (c + 2 * l[0] + l[1] + 2) >> 2 : (3 * l[0] + l[1] + 2) >> 2;
    for (int i = 1; i < 7; ++i) fl[i] = (l[i - 1] + 2 * l[i] + l[i + 1] + 2) >> 2;
    fl[7] = (l[6] + 3 * l[7] + 2) >> 2;
  }
  predict<8>(mode, f, flags, plane.data() + y * stride + x, stride);
}

namespace {

// The top row, left column and corner of a 16x16 or 8x8 block read straight from the
// plane: 0 for a row or column that is not available, 128 for the corner.
template <int N>
struct Border {
  std::int32_t top[N];
  std::int32_t left[N];
  std::int32_t corner;

  // Copying the neighbours before prediction starts keeps later steps independent of the plane
  // being overwritten.
  Border(const std::uint8_t* p, std::size_t stride, std::uint32_t flags) {
    for (int i = 0; i < N; ++i) {
      top[i] = (flags & kTop) ? p[i - std::ptrdiff_t(stride)] : 0;
      left[i] = (flags & kLeft) ? p[std::ptrdiff_t(i) * std::ptrdiff_t(stride) - 1] : 0;
    }
    corner = (flags & kTopLeft) ? p[-std::ptrdiff_t(stride) - 1] : 128;
  }
  // p[x, -1] and p[-1, y] where index -1 is the corner.
  std::int32_t t(int x) const { return x < 0 ? corner : top[x]; }
  std::int32_t l(int y) const { return y < 0 ? corner : left[y]; }
};

template <int kSize>
void fill(std::uint8_t* p, std::size_t stride, int x0, int y0, std::int32_t v) {
  for (int y = 0; y < kSize; ++y) std::memset(p + (y0 + y) * stride + x0, v, kSize);
}

// Fits a plane through the border. The gradients weight differences mirrored around index kHalf -
// 1, and the last step reaches index -1, the corner. No flags are tested, so a missing neighbour
// would enter the sums as Border's 0 or 128.
template <int N>
void plane_pred(std::uint8_t* p, std::size_t stride, const Border<N>& b, std::int32_t scale) {
  constexpr int kHalf = N / 2;
  std::int32_t h = 0, v = 0;
  for (int i = 0; i < kHalf; ++i) {
    h += (i + 1) * (b.t(kHalf + i) - b.t(kHalf - 2 - i));
    v += (i + 1) * (b.l(kHalf + i) - b.l(kHalf - 2 - i));
  }
  const std::int32_t a = 16 * (b.left[N - 1] + b.top[N - 1]);
  // Slopes are in 1/32 sample units. If the top row and corner rise by 2 per column, h is 816 for
  // N = 16 and 120 for N = 8; scales 5 and 34 both turn that into 64, or 2 samples per column.
  const std::int32_t bb = (scale * h + 32) >> 6, cc = (scale * v + 32) >> 6;
  for (int y = 0; y < N; ++y) {
    // Starts the row at x = 0, with 16 to round the later shift by 5, so each step right only adds
    // bb. Results may leave 0 to 255, hence the clip.
    std::int32_t acc = a + bb * (0 - (kHalf - 1)) + cc * (y - (kHalf - 1)) + 16;
    for (int x = 0; x < N; ++x, acc += bb) p[y * stride + x] = clip1(acc >> 5);
  }
}

}  // namespace

void pred16x16(std::span<std::uint8_t> plane, std::size_t stride, std::size_t x, std::size_t y, int mode,
               std::uint32_t flags) {
  std::uint8_t* p = plane.data() + y * stride + x;
  const Border<16> b(p, stride, flags);
  switch (mode) {
    case k16Vertical:
      for (int j = 0; j < 16; ++j) {
        for (int i = 0; i < 16; ++i) p[j * stride + i] = std::uint8_t(b.top[i]);
      }
      return;
    case k16Horizontal:
      for (int j = 0; j < 16; ++j) std::memset(p + j * stride, b.left[j], 16);
      return;
    case k16Dc: {
      std::int32_t st = 0, sl = 0;
      for (int i = 0; i < 16; ++i) {
        st += b.top[i];
        sl += b.left[i];
      }
      std::int32_t dc = 128;
      if ((flags & kLeft) && (flags & kTop)) dc = (st + sl + 16) >> 5;
      else if (flags & kLeft) dc = (sl + 8) >> 4;
      else if (flags & kTop) dc = (st + 8) >> 4;
      fill<16>(p, stride, 0, 0, dc);
      return;
    }
    // Every mode not named above is predicted as a plane.
    default:
      plane_pred<16>(p, stride, b, 5);
      return;
  }
}

void pred_chroma(std::span<std::uint8_t> plane, std::size_t stride, std::size_t x, std::size_t y, int mode,
                 std::uint32_t flags) {
  std::uint8_t* p = plane.data() + y * stride + x;
  const Border<8> b(p, stride, flags);
  switch (mode) {
    // Each 4x4 quarter gets its own DC from the four samples directly above and beside it in the
    // border.
    case kChromaDc: {
      const bool has_left = flags & kLeft, has_top = flags & kTop;
      for (int yo = 0; yo < 8; yo += 4) {
        for (int xo = 0; xo < 8; xo += 4) {
          std::int32_t st = 0, sl = 0;
          for (int i = 0; i < 4; ++i) {
            st += b.top[xo + i];
            sl += b.left[yo + i];
          }
          std::int32_t dc = 128;
          // The two diagonal quarters average both sides; the others use one side even when both
          // exist. With top all 40 and left all 80, the diagonal gets (160 + 320 + 4) >> 3 = 60,
          // the upper right 40 and the lower left 80.
          if (xo == yo) {
            if (has_left && has_top) dc = (st + sl + 4) >> 3;
            else if (has_left) dc = (sl + 2) >> 2;
            else if (has_top) dc = (st + 2) >> 2;
          } else if (xo > 0) {  // upper right: the row above first
            if (has_top) dc = (st + 2) >> 2;
            else if (has_left) dc = (sl + 2) >> 2;
          } else {  // lower left: the column to the left first
            if (has_left) dc = (sl + 2) >> 2;
            else if (has_top) dc = (st + 2) >> 2;
          }
          fill<4>(p, stride, xo, yo, dc);
        }
      }
      return;
    }
    case kChromaHorizontal:
      for (int j = 0; j < 8; ++j) std::memset(p + j * stride, b.left[j], 8);
      return;
    case kChromaVertical:
      for (int j = 0; j < 8; ++j) {
        for (int i = 0; i < 8; ++i) p[j * stride + i] = std::uint8_t(b.top[i]);
      }
      return;
    default:
      plane_pred<8>(p, stride, b, 34);
      return;
  }
}

}  // namespace zadoziv::h264::intra
