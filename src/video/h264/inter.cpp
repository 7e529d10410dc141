// Luma and chroma interpolation and weighted sample prediction (clauses 8.4.2.2 and
// 8.4.2.3), written per sample on small fixed-size buffers.
#include "video/h264/inter.hpp"

#include <array>
#include <cstring>

namespace zadoziv::h264::inter {

namespace {

inline std::uint8_t clip1(std::int32_t v) { return std::uint8_t(v < 0 ? 0 : v > 255 ? 255 : v); }

// The 6-tap filter (1, -5, 20, 20, -5, 1) over p[0], p[s], ..., p[5s].
inline std::int32_t tap6(const std::uint8_t* p, std::ptrdiff_t s) {
  return std::int32_t(p[0]) - 5 * p[s] + 20 * p[2 * s] + 20 * p[3 * s] - 5 * p[4 * s] + p[5 * s];
}
inline std::int32_t tap6(const std::int32_t* p) { return p[0] - 5 * p[1] + 20 * p[2] + 20 * p[3] - 5 * p[4] + p[5]; }

inline std::uint8_t avg(std::uint8_t p, std::uint8_t q) { return std::uint8_t((p + q + 1) >> 1); }

void copy_block(const std::uint8_t* src, std::size_t src_stride, int w, int h, std::uint8_t* dst,
                std::size_t dst_stride) {
  for (int y = 0; y < h; ++y) std::memcpy(dst + y * dst_stride, src + y * src_stride, std::size_t(w));
}

}  // namespace

void mc_luma_win(const std::uint8_t* win, std::size_t ws, int xf, int yf, int w, int h, std::uint8_t* dst,
                 std::size_t ds) {
  const std::uint8_t* g = win + 2 * ws + 2;  // G of block sample (0, 0)
  if (xf == 0 && yf == 0) return copy_block(g, ws, w, h, dst, ds);
  constexpr int kMax = 16;
  // Half-sample values of the block: b over rows 0 to h (row h is s of the last row),
  // h over columns 0 to w (column w is m of the last column), j over the block.
  std::array<std::uint8_t, (kMax + 1) * kMax> bb;
  std::array<std::uint8_t, kMax * (kMax + 1)> hh;
  std::array<std::uint8_t, kMax * kMax> jj;
  const bool need_b = xf != 0 && !(xf != 2 && yf == 2);
  const bool need_h = yf != 0 && !(yf != 2 && xf == 2);
  const bool need_j = (xf == 2 && yf != 0) || (yf == 2 && xf != 0);
  const int b_rows = yf == 3 ? h + 1 : h;
  const int h_cols = xf == 3 ? w + 1 : w;
  if (need_b) {
    for (int y = 0; y < b_rows; ++y) {
      const std::uint8_t* row = win + (y + 2) * ws;
      for (int x = 0; x < w; ++x) bb[y * kMax + x] = clip1((tap6(row + x, 1) + 16) >> 5);
    }
  }
  if (need_h) {
    for (int y = 0; y < h; ++y) {
      for (int x = 0; x < h_cols; ++x) hh[y * (kMax + 1) + x] = clip1((tap6(win + y * ws + x + 2, std::ptrdiff_t(ws)) + 16) >> 5);
    }
  }
  if (need_j) {
    // Unrounded horizontal intermediates b1 over the h + 5 window rows, then the
    // vertical filter over them.
    std::array<std::int32_t, (kMax + 5) * kMax> b1;
    for (int y = 0; y < h + 5; ++y) {
      const std::uint8_t* row = win + y * ws;
      for (int x = 0; x < w; ++x) b1[y * kMax + x] = tap6(row + x, 1);
    }
    for (int y = 0; y < h; ++y) {
      for (int x = 0; x < w; ++x) {
        const std::int32_t* c = &b1[y * kMax + x];
        const std::int32_t j1 = c[0] - 5 * c[kMax] + 20 * c[2 * kMax] + 20 * c[3 * kMax] - 5 * c[4 * kMax] + c[5 * kMax];
        jj[y * kMax + x] = clip1((j1 + 512) >> 10);
      }
    }
  }
  auto B = [&](int x, int y) { return bb[y * kMax + x]; };
  auto H = [&](int x, int y) { return hh[y * (kMax + 1) + x]; };
  auto J = [&](int x, int y) { return jj[y * kMax + x]; };
  auto G = [&](int x, int y) { return g[y * std::ptrdiff_t(ws) + x]; };
  for (int y = 0; y < h; ++y) {
    std::uint8_t* d = dst + y * ds;
    for (int x = 0; x < w; ++x) {
      std::uint8_t v;
      switch (yf * 4 + xf) {
        case 1: v = avg(G(x, y), B(x, y)); break;          // a
        case 2: v = B(x, y); break;                        // b
        case 3: v = avg(G(x + 1, y), B(x, y)); break;      // c
        case 4: v = avg(G(x, y), H(x, y)); break;          // d
        case 5: v = avg(B(x, y), H(x, y)); break;          // e
        case 6: v = avg(B(x, y), J(x, y)); break;          // f
        case 7: v = avg(B(x, y), H(x + 1, y)); break;      // g
        case 8: v = H(x, y); break;                        // h
        case 9: v = avg(H(x, y), J(x, y)); break;          // i
        case 10: v = J(x, y); break;                       // j
        case 11: v = avg(J(x, y), H(x + 1, y)); break;     // k
        case 12: v = avg(G(x, y + 1), H(x, y)); break;     // n
        case 13: v = avg(H(x, y), B(x, y + 1)); break;     // p
        case 14: v = avg(J(x, y), B(x, y + 1)); break;     // q
        default: v = avg(H(x + 1, y), B(x, y + 1)); break;  // r
      }
      d[x] = v;
    }
  }
}

void mc_chroma_win(const std::uint8_t* win, std::size_t ws, int xf, int yf, int w, int h, std::uint8_t* dst,
                   std::size_t ds) {
  if (xf == 0 && yf == 0) return copy_block(win, ws, w, h, dst, ds);
  const std::uint16_t wa = std::uint16_t((8 - xf) * (8 - yf)), wb = std::uint16_t(xf * (8 - yf));
  const std::uint16_t wc = std::uint16_t((8 - xf) * yf), wd = std::uint16_t(xf * yf);
  for (int y = 0; y < h; ++y) {
    const std::uint8_t* r0 = win + y * ws;
    const std::uint8_t* r1 = r0 + ws;
    std::uint8_t* d = dst + y * ds;
    for (int x = 0; x < w; ++x) {
      d[x] = std::uint8_t((wa * r0[x] + wb * r0[x + 1] + wc * r1[x] + wd * r1[x + 1] + 32) >> 6);
    }
  }
}

void weighted_store(std::uint8_t* dst, std::size_t ds, const std::uint8_t* p0, const std::uint8_t* p1,
                    std::size_t ss, int w, int h, const WeightParams& wp) {
  if (!p0 && !p1) return;
  if (p0 && p1) {
    if (!wp.weighted) {
      for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) dst[y * ds + x] = avg(p0[y * ss + x], p1[y * ss + x]);
      }
      return;
    }
    const std::int32_t round = 1 << wp.log_wd, shift = wp.log_wd + 1, off = (wp.o0 + wp.o1 + 1) >> 1;
    for (int y = 0; y < h; ++y) {
      for (int x = 0; x < w; ++x) {
        dst[y * ds + x] = clip1(((p0[y * ss + x] * wp.w0 + p1[y * ss + x] * wp.w1 + round) >> shift) + off);
      }
    }
    return;
  }
  const std::uint8_t* p = p0 ? p0 : p1;
  if (!wp.weighted) return copy_block(p, ss, w, h, dst, ds);
  const std::int32_t wt = p0 ? wp.w0 : wp.w1, o = p0 ? wp.o0 : wp.o1;
  if (wp.log_wd >= 1) {
    const std::int32_t round = 1 << (wp.log_wd - 1);
    for (int y = 0; y < h; ++y) {
      for (int x = 0; x < w; ++x) dst[y * ds + x] = clip1(((p[y * ss + x] * wt + round) >> wp.log_wd) + o);
    }
  } else {
    for (int y = 0; y < h; ++y) {
      for (int x = 0; x < w; ++x) dst[y * ds + x] = clip1(p[y * ss + x] * wt + o);
    }
  }
}

}  // namespace zadoziv::h264::inter
