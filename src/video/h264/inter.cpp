// Luma and chroma interpolation and weighted sample prediction (clauses 8.4.2.2 and
// 8.4.2.3), written per sample on small fixed-size buffers.
#include "video/h264/inter.hpp"

#include <array>
#include <cstring>
#include <utility>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace zadoziv::h264::inter {

namespace {

inline std::uint8_t clip1(std::int32_t v) { return std::uint8_t(v < 0 ? 0 : v > 255 ? 255 : v); }

// The 6-tap filter (1, -5, 20, 20, -5, 1) over p[0], p[s], ..., p[5s].
inline std::int32_t tap6(const std::uint8_t* p, std::ptrdiff_t s) {
  return std::int32_t(p[0]) - 5 * p[s] + 20 * p[2 * s] + 20 * p[3 * s] - 5 * p[4 * s] + p[5 * s];
}
inline std::int32_t tap6(const std::int32_t* p) { return p[0] - 5 * p[1] + 20 * p[2] + 20 * p[3] - 5 * p[4] + p[5]; }

inline std::uint8_t avg(std::uint8_t p, std::uint8_t q) { return std::uint8_t((p + q + 1) >> 1); }

// Rows of a fixed width are copied with constant-size copies.
template <int W>
void copy_rows(const std::uint8_t* src, std::size_t src_stride, int h, std::uint8_t* dst, std::size_t dst_stride) {
  for (int y = 0; y < h; ++y) std::memcpy(dst + y * dst_stride, src + y * src_stride, W);
}

void copy_block(const std::uint8_t* src, std::size_t src_stride, int w, int h, std::uint8_t* dst,
                std::size_t dst_stride) {
  switch (w) {
    case 16: return copy_rows<16>(src, src_stride, h, dst, dst_stride);
    case 8: return copy_rows<8>(src, src_stride, h, dst, dst_stride);
    case 4: return copy_rows<4>(src, src_stride, h, dst, dst_stride);
    case 2: return copy_rows<2>(src, src_stride, h, dst, dst_stride);
    default:
      for (int y = 0; y < h; ++y) std::memcpy(dst + y * dst_stride, src + y * src_stride, std::size_t(w));
  }
}

// (p + q + 1) >> 1 over a row; pavgb computes exactly this.
inline void avg_row(const std::uint8_t* p, const std::uint8_t* q, std::uint8_t* d, int w) {
#if defined(__SSE2__)
  if (w == 16) {
    const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(q));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(d), _mm_avg_epu8(a, b));
    return;
  }
  if (w == 8) {
    const __m128i a = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p));
    const __m128i b = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(q));
    _mm_storel_epi64(reinterpret_cast<__m128i*>(d), _mm_avg_epu8(a, b));
    return;
  }
#endif
  for (int x = 0; x < w; ++x) d[x] = avg(p[x], q[x]);
}

}  // namespace

namespace {

// The sample planes a luma position reads, each addressed by block row: full samples
// G, G one column right (H) and one row down (M); half samples b, b one row down (s),
// h, h one column right (m), and j.
enum Src : std::uint8_t { kG, kGRight, kGDown, kB, kBDown, kH, kHRight, kJ, kNone };

// The operands of each (xFrac, yFrac) as clause 8.4.2.2.1 assigns them; one operand is
// copied, two are averaged.
constexpr Src kOperands[4][4][2] = {
    // yFrac 0            1                 2                3
    {{kG, kNone}, {kG, kH}, {kH, kNone}, {kGDown, kH}},       // xFrac 0: G d h n
    {{kG, kB}, {kB, kH}, {kH, kJ}, {kH, kBDown}},             // xFrac 1: a e i p
    {{kB, kNone}, {kB, kJ}, {kJ, kNone}, {kJ, kBDown}},       // xFrac 2: b f j q
    {{kGRight, kB}, {kB, kHRight}, {kJ, kHRight}, {kHRight, kBDown}},  // xFrac 3: c g k r
};

constexpr bool reads(int xf, int yf, Src a, Src b) {
  const Src* o = kOperands[xf][yf];
  return o[0] == a || o[0] == b || o[1] == a || o[1] == b;
}

constexpr int kMax = 16;

template <int XF, int YF>
void luma_at(const std::uint8_t* win, std::size_t ws, int w, int h, std::uint8_t* dst, std::size_t ds) {
  constexpr bool need_b = reads(XF, YF, kB, kBDown);
  constexpr bool need_h = reads(XF, YF, kH, kHRight);
  constexpr bool need_j = reads(XF, YF, kJ, kJ);
  constexpr int b_extra = reads(XF, YF, kBDown, kBDown) ? 1 : 0;
  constexpr int h_extra = reads(XF, YF, kHRight, kHRight) ? 1 : 0;
  alignas(16) std::uint8_t bb[(kMax + 1) * kMax];
  alignas(16) std::uint8_t hh[kMax * (kMax + 8)];
  alignas(16) std::uint8_t jj[kMax * kMax];
  constexpr int hs = kMax + 8;
  if constexpr (need_b) {
    for (int y = 0; y < h + b_extra; ++y) {
      const std::uint8_t* row = win + (y + 2) * ws;
      for (int x = 0; x < w; ++x) bb[y * kMax + x] = clip1((tap6(row + x, 1) + 16) >> 5);
    }
  }
  if constexpr (need_h) {
    for (int y = 0; y < h; ++y) {
      const std::uint8_t* r0 = win + y * ws + 2;
      const std::ptrdiff_t s = std::ptrdiff_t(ws);
      for (int x = 0; x < w + h_extra; ++x) {
        const std::int32_t v = std::int32_t(r0[x]) - 5 * r0[x + s] + 20 * r0[x + 2 * s] + 20 * r0[x + 3 * s] -
                               5 * r0[x + 4 * s] + r0[x + 5 * s];
        hh[y * hs + x] = clip1((v + 16) >> 5);
      }
    }
  }
  if constexpr (need_j) {
    // Unrounded horizontal intermediates over the h + 5 window rows, then the vertical
    // filter over them in 32-bit integers.
    alignas(16) std::int32_t b1[(kMax + 5) * kMax];
    for (int y = 0; y < h + 5; ++y) {
      const std::uint8_t* row = win + y * ws;
      for (int x = 0; x < w; ++x) b1[y * kMax + x] = tap6(row + x, 1);
    }
    for (int y = 0; y < h; ++y) {
      const std::int32_t* c = b1 + y * kMax;
      for (int x = 0; x < w; ++x) {
        const std::int32_t j1 = c[x] - 5 * c[x + kMax] + 20 * c[x + 2 * kMax] + 20 * c[x + 3 * kMax] -
                                5 * c[x + 4 * kMax] + c[x + 5 * kMax];
        jj[y * kMax + x] = clip1((j1 + 512) >> 10);
      }
    }
  }
  const std::uint8_t* g = win + 2 * ws + 2;
  auto row_of = [&](Src src, int y) -> const std::uint8_t* {
    switch (src) {
      case kG: return g + y * ws;
      case kGRight: return g + y * ws + 1;
      case kGDown: return g + (y + 1) * ws;
      case kB: return bb + y * kMax;
      case kBDown: return bb + (y + 1) * kMax;
      case kH: return hh + y * hs;
      case kHRight: return hh + y * hs + 1;
      default: return jj + y * kMax;
    }
  };
  constexpr Src first = kOperands[XF][YF][0], second = kOperands[XF][YF][1];
  for (int y = 0; y < h; ++y) {
    const std::uint8_t* p = row_of(first, y);
    std::uint8_t* d = dst + y * ds;
    if constexpr (second == kNone) {
      if (w == 16) {
        std::memcpy(d, p, 16);
      } else {
        std::memcpy(d, p, std::size_t(w));
      }
    } else {
      avg_row(p, row_of(second, y), d, w);
    }
  }
}

using LumaFn = void (*)(const std::uint8_t*, std::size_t, int, int, std::uint8_t*, std::size_t);

template <int... I>
constexpr std::array<LumaFn, 16> luma_table(std::integer_sequence<int, I...>) {
  return {&luma_at<(I & 3), (I >> 2)>...};
}
constexpr std::array<LumaFn, 16> kLuma = luma_table(std::make_integer_sequence<int, 16>{});

}  // namespace

void mc_luma_win(const std::uint8_t* win, std::size_t ws, int xf, int yf, int w, int h, std::uint8_t* dst,
                 std::size_t ds) {
  if (xf == 0 && yf == 0) return copy_block(win + 2 * ws + 2, ws, w, h, dst, ds);
  kLuma[std::size_t(yf * 4 + xf)](win, ws, w, h, dst, ds);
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
      for (int y = 0; y < h; ++y) avg_row(p0 + y * ss, p1 + y * ss, dst + y * ds, w);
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
