// Luma and chroma interpolation and weighted sample prediction (clauses 8.4.2.2 and
// 8.4.2.3) on small fixed-size buffers: the 6-tap filters and the weighting on SSE2
// lanes where available, with the per-sample forms kept beside them for the remainder
// of a row and as the scalar versions the tests compare against.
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

// The filters over one row of n outputs. The vector forms work on eight or four lanes
// of 16-bit (and, for j, 32-bit) integers and read exactly the samples the scalar forms
// read; a remainder of fewer than four outputs is done sample by sample.

// b or s: Clip1((b1 + 16) >> 5) of the horizontal taps over row[x] to row[x + 5].
inline void half_h_scalar(const std::uint8_t* row, int from, int n, std::uint8_t* out) {
  for (int x = from; x < n; ++x) out[x] = clip1((tap6(row + x, 1) + 16) >> 5);
}
// h or m: the same over the column top[x], top[x + s], ..., top[x + 5s].
inline void half_v_scalar(const std::uint8_t* top, std::ptrdiff_t s, int from, int n, std::uint8_t* out) {
  for (int x = from; x < n; ++x) out[x] = clip1((tap6(top + x, s) + 16) >> 5);
}
// b1 unrounded.
inline void raw_h_scalar(const std::uint8_t* row, int from, int n, std::int32_t* out) {
  for (int x = from; x < n; ++x) out[x] = tap6(row + x, 1);
}
// j: Clip1((j1 + 512) >> 10) of the vertical taps over six rows of b1 (row stride kMax).
inline void centre_scalar(const std::int32_t* b1, int from, int n, std::uint8_t* out) {
  for (int x = from; x < n; ++x) {
    const std::int32_t* c = b1 + x;
    out[x] = clip1((c[0] - 5 * c[kMax] + 20 * c[2 * kMax] + 20 * c[3 * kMax] - 5 * c[4 * kMax] + c[5 * kMax] + 512) >> 10);
  }
}

#if defined(__SSE2__)
// Eight (or, with Four, four) samples widened to 16-bit lanes; reads exactly those bytes.
template <bool Four>
inline __m128i load_u8(const std::uint8_t* p) {
  __m128i v;
  if constexpr (Four) {
    std::int32_t x;
    std::memcpy(&x, p, 4);
    v = _mm_cvtsi32_si128(x);
  } else {
    v = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p));
  }
  return _mm_unpacklo_epi8(v, _mm_setzero_si128());
}
template <bool Four>
inline void store_u8(std::uint8_t* p, __m128i v16) {
  const __m128i b = _mm_packus_epi16(v16, v16);
  if constexpr (Four) {
    const std::int32_t x = _mm_cvtsi128_si32(b);
    std::memcpy(p, &x, 4);
  } else {
    _mm_storel_epi64(reinterpret_cast<__m128i*>(p), b);
  }
}
// a + f - 5 (b + e) + 20 (c + d) on 16-bit lanes; the sums of 8-bit samples stay within
// -2550 to 10710.
inline __m128i tap6_epi16(__m128i a, __m128i b, __m128i c, __m128i d, __m128i e, __m128i f) {
  const __m128i cd = _mm_add_epi16(c, d), be = _mm_add_epi16(b, e);
  const __m128i cd4 = _mm_slli_epi16(cd, 2);
  const __m128i v = _mm_add_epi16(_mm_add_epi16(a, f), _mm_add_epi16(cd4, _mm_slli_epi16(cd4, 2)));
  return _mm_sub_epi16(v, _mm_add_epi16(_mm_slli_epi16(be, 2), be));
}
// The same on 32-bit lanes.
inline __m128i tap6_epi32(__m128i a, __m128i b, __m128i c, __m128i d, __m128i e, __m128i f) {
  const __m128i cd = _mm_add_epi32(c, d), be = _mm_add_epi32(b, e);
  const __m128i cd4 = _mm_slli_epi32(cd, 2);
  const __m128i v = _mm_add_epi32(_mm_add_epi32(a, f), _mm_add_epi32(cd4, _mm_slli_epi32(cd4, 2)));
  return _mm_sub_epi32(v, _mm_add_epi32(_mm_slli_epi32(be, 2), be));
}
template <bool Four>
inline __m128i taps_u8(const std::uint8_t* p, std::ptrdiff_t s) {
  return tap6_epi16(load_u8<Four>(p), load_u8<Four>(p + s), load_u8<Four>(p + 2 * s), load_u8<Four>(p + 3 * s),
                    load_u8<Four>(p + 4 * s), load_u8<Four>(p + 5 * s));
}
inline __m128i round5(__m128i v) { return _mm_srai_epi16(_mm_add_epi16(v, _mm_set1_epi16(16)), 5); }

// Runs `fn.template operator()<Four>(x)` over chunks of eight, then one of four; answers
// where the sample-by-sample remainder starts.
template <typename Fn>
inline int chunks(int n, Fn&& fn) {
  int x = 0;
  for (; x + 8 <= n; x += 8) fn.template operator()<false>(x);
  if (x + 4 <= n) {
    fn.template operator()<true>(x);
    x += 4;
  }
  return x;
}

inline void half_h(const std::uint8_t* row, int n, std::uint8_t* out) {
  const int rest = chunks(n, [&]<bool Four>(int x) { store_u8<Four>(out + x, round5(taps_u8<Four>(row + x, 1))); });
  half_h_scalar(row, rest, n, out);
}
inline void half_v(const std::uint8_t* top, std::ptrdiff_t s, int n, std::uint8_t* out) {
  const int rest = chunks(n, [&]<bool Four>(int x) { store_u8<Four>(out + x, round5(taps_u8<Four>(top + x, s))); });
  half_v_scalar(top, s, rest, n, out);
}
inline void raw_h(const std::uint8_t* row, int n, std::int32_t* out) {
  const int rest = chunks(n, [&]<bool Four>(int x) {
    const __m128i v = taps_u8<Four>(row + x, 1);
    const __m128i sign = _mm_srai_epi16(v, 15);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + x), _mm_unpacklo_epi16(v, sign));
    if constexpr (!Four) _mm_storeu_si128(reinterpret_cast<__m128i*>(out + x + 4), _mm_unpackhi_epi16(v, sign));
  });
  raw_h_scalar(row, rest, n, out);
}
inline void centre(const std::int32_t* b1, int n, std::uint8_t* out) {
  auto quad = [&](int x) {
    auto at = [&](int k) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(b1 + k * kMax + x)); };
    const __m128i v = tap6_epi32(at(0), at(1), at(2), at(3), at(4), at(5));
    return _mm_srai_epi32(_mm_add_epi32(v, _mm_set1_epi32(512)), 10);
  };
  const int rest = chunks(n, [&]<bool Four>(int x) {
    const __m128i lo = quad(x);
    const __m128i hi = Four ? lo : quad(x + 4);
    store_u8<Four>(out + x, _mm_packs_epi32(lo, hi));
  });
  centre_scalar(b1, rest, n, out);
}
#endif

template <int XF, int YF, bool Simd>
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
  const std::ptrdiff_t s = std::ptrdiff_t(ws);
  if constexpr (need_b) {
    for (int y = 0; y < h + b_extra; ++y) {
      const std::uint8_t* row = win + (y + 2) * ws;
#if defined(__SSE2__)
      if constexpr (Simd) {
        half_h(row, w, bb + y * kMax);
        continue;
      }
#endif
      half_h_scalar(row, 0, w, bb + y * kMax);
    }
  }
  if constexpr (need_h) {
    for (int y = 0; y < h; ++y) {
      const std::uint8_t* top = win + y * ws + 2;
#if defined(__SSE2__)
      if constexpr (Simd) {
        half_v(top, s, w + h_extra, hh + y * hs);
        continue;
      }
#endif
      half_v_scalar(top, s, 0, w + h_extra, hh + y * hs);
    }
  }
  if constexpr (need_j) {
    // Unrounded horizontal intermediates over the h + 5 window rows, then the vertical
    // filter over them in 32-bit integers.
    alignas(16) std::int32_t b1[(kMax + 5) * kMax];
    for (int y = 0; y < h + 5; ++y) {
#if defined(__SSE2__)
      if constexpr (Simd) {
        raw_h(win + y * ws, w, b1 + y * kMax);
        continue;
      }
#endif
      raw_h_scalar(win + y * ws, 0, w, b1 + y * kMax);
    }
    for (int y = 0; y < h; ++y) {
#if defined(__SSE2__)
      if constexpr (Simd) {
        centre(b1 + y * kMax, w, jj + y * kMax);
        continue;
      }
#endif
      centre_scalar(b1 + y * kMax, 0, w, jj + y * kMax);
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

template <bool Simd, int... I>
constexpr std::array<LumaFn, 16> luma_table(std::integer_sequence<int, I...>) {
  return {&luma_at<(I & 3), (I >> 2), Simd>...};
}
constexpr std::array<LumaFn, 16> kLuma = luma_table<true>(std::make_integer_sequence<int, 16>{});
constexpr std::array<LumaFn, 16> kLumaScalar = luma_table<false>(std::make_integer_sequence<int, 16>{});

}  // namespace

void mc_luma_win(const std::uint8_t* win, std::size_t ws, int xf, int yf, int w, int h, std::uint8_t* dst,
                 std::size_t ds) {
  if (xf == 0 && yf == 0) return copy_block(win + 2 * ws + 2, ws, w, h, dst, ds);
  kLuma[std::size_t(yf * 4 + xf)](win, ws, w, h, dst, ds);
}

void mc_luma_win_scalar(const std::uint8_t* win, std::size_t ws, int xf, int yf, int w, int h, std::uint8_t* dst,
                        std::size_t ds) {
  if (xf == 0 && yf == 0) return copy_block(win + 2 * ws + 2, ws, w, h, dst, ds);
  kLumaScalar[std::size_t(yf * 4 + xf)](win, ws, w, h, dst, ds);
}

namespace {

template <bool Simd>
void chroma(const std::uint8_t* win, std::size_t ws, int xf, int yf, int w, int h, std::uint8_t* dst, std::size_t ds) {
  if (xf == 0 && yf == 0) return copy_block(win, ws, w, h, dst, ds);
  const std::uint16_t wa = std::uint16_t((8 - xf) * (8 - yf)), wb = std::uint16_t(xf * (8 - yf));
  const std::uint16_t wc = std::uint16_t((8 - xf) * yf), wd = std::uint16_t(xf * yf);
  for (int y = 0; y < h; ++y) {
    const std::uint8_t* r0 = win + y * ws;
    const std::uint8_t* r1 = r0 + ws;
    std::uint8_t* d = dst + y * ds;
    int x = 0;
#if defined(__SSE2__)
    if constexpr (Simd) {
      // 64 x 255 at most: the weighted sum fits 16-bit lanes.
      const __m128i va = _mm_set1_epi16(std::int16_t(wa)), vb = _mm_set1_epi16(std::int16_t(wb));
      const __m128i vc = _mm_set1_epi16(std::int16_t(wc)), vd = _mm_set1_epi16(std::int16_t(wd));
      x = chunks(w, [&]<bool Four>(int at) {
        __m128i v = _mm_add_epi16(_mm_mullo_epi16(load_u8<Four>(r0 + at), va), _mm_mullo_epi16(load_u8<Four>(r0 + at + 1), vb));
        v = _mm_add_epi16(v, _mm_mullo_epi16(load_u8<Four>(r1 + at), vc));
        v = _mm_add_epi16(v, _mm_mullo_epi16(load_u8<Four>(r1 + at + 1), vd));
        store_u8<Four>(d + at, _mm_srli_epi16(_mm_add_epi16(v, _mm_set1_epi16(32)), 6));
      });
    }
#endif
    for (; x < w; ++x) d[x] = std::uint8_t((wa * r0[x] + wb * r0[x + 1] + wc * r1[x] + wd * r1[x + 1] + 32) >> 6);
  }
}

}  // namespace

void mc_chroma_win(const std::uint8_t* win, std::size_t ws, int xf, int yf, int w, int h, std::uint8_t* dst,
                   std::size_t ds) {
  chroma<true>(win, ws, xf, yf, w, h, dst, ds);
}

void mc_chroma_win_scalar(const std::uint8_t* win, std::size_t ws, int xf, int yf, int w, int h, std::uint8_t* dst,
                          std::size_t ds) {
  chroma<false>(win, ws, xf, yf, w, h, dst, ds);
}

namespace {

template <bool Simd>
void weighted(std::uint8_t* dst, std::size_t ds, const std::uint8_t* p0, const std::uint8_t* p1, std::size_t ss, int w,
              int h, const WeightParams& wp) {
  if (!p0 && !p1) return;
  if (p0 && p1) {
    if (!wp.weighted) {
      for (int y = 0; y < h; ++y) avg_row(p0 + y * ss, p1 + y * ss, dst + y * ds, w);
      return;
    }
    const std::int32_t round = 1 << wp.log_wd, shift = wp.log_wd + 1, off = (wp.o0 + wp.o1 + 1) >> 1;
    for (int y = 0; y < h; ++y) {
      const std::uint8_t* a = p0 + y * ss;
      const std::uint8_t* b = p1 + y * ss;
      std::uint8_t* d = dst + y * ds;
      int x = 0;
#if defined(__SSE2__)
      if constexpr (Simd) {
        // Samples and weights interleaved in pairs: madd forms p0 w0 + p1 w1 in 32 bits.
        const __m128i weights = _mm_set1_epi32(std::int32_t((std::uint32_t(wp.w1) << 16) | (std::uint32_t(wp.w0) & 0xFFFF)));
        const __m128i vround = _mm_set1_epi32(round), voff = _mm_set1_epi32(off), vshift = _mm_cvtsi32_si128(shift);
        auto half = [&](__m128i pairs) {
          const __m128i v = _mm_sra_epi32(_mm_add_epi32(_mm_madd_epi16(pairs, weights), vround), vshift);
          return _mm_add_epi32(v, voff);
        };
        const int rest = chunks(w, [&]<bool Four>(int at) {
          const __m128i va = load_u8<Four>(a + at), vb = load_u8<Four>(b + at);
          const __m128i lo = half(_mm_unpacklo_epi16(va, vb));
          const __m128i hi = Four ? lo : half(_mm_unpackhi_epi16(va, vb));
          store_u8<Four>(d + at, _mm_packs_epi32(lo, hi));
        });
        x = rest;
      }
#endif
      for (; x < w; ++x) d[x] = clip1(((a[x] * wp.w0 + b[x] * wp.w1 + round) >> shift) + off);
    }
    return;
  }
  const std::uint8_t* p = p0 ? p0 : p1;
  if (!wp.weighted) return copy_block(p, ss, w, h, dst, ds);
  const std::int32_t wt = p0 ? wp.w0 : wp.w1, o = p0 ? wp.o0 : wp.o1;
  // ((p w + 2^(logWD - 1)) >> logWD) + o, or p w + o for logWD 0.
  const std::int32_t round = wp.log_wd >= 1 ? 1 << (wp.log_wd - 1) : 0;
  for (int y = 0; y < h; ++y) {
    const std::uint8_t* a = p + y * ss;
    std::uint8_t* d = dst + y * ds;
    int x = 0;
#if defined(__SSE2__)
    if constexpr (Simd) {
      // p w lies within -32640 to 32385 and the rounding adds at most 64, so 16-bit
      // lanes hold the sum; the offset is added with saturation, which changes only
      // values that clip to 0 or 255 anyway.
      const __m128i vw = _mm_set1_epi16(std::int16_t(wt)), vround = _mm_set1_epi16(std::int16_t(round));
      const __m128i vo = _mm_set1_epi16(std::int16_t(o)), vshift = _mm_cvtsi32_si128(wp.log_wd);
      x = chunks(w, [&]<bool Four>(int at) {
        const __m128i v = _mm_sra_epi16(_mm_add_epi16(_mm_mullo_epi16(load_u8<Four>(a + at), vw), vround), vshift);
        store_u8<Four>(d + at, _mm_adds_epi16(v, vo));
      });
    }
#endif
    for (; x < w; ++x) d[x] = clip1(((a[x] * wt + round) >> wp.log_wd) + o);
  }
}

}  // namespace

void weighted_store(std::uint8_t* dst, std::size_t ds, const std::uint8_t* p0, const std::uint8_t* p1,
                    std::size_t ss, int w, int h, const WeightParams& wp) {
  weighted<true>(dst, ds, p0, p1, ss, w, h, wp);
}

void weighted_store_scalar(std::uint8_t* dst, std::size_t ds, const std::uint8_t* p0, const std::uint8_t* p1,
                           std::size_t ss, int w, int h, const WeightParams& wp) {
  weighted<false>(dst, ds, p0, p1, ss, w, h, wp);
}

}  // namespace zadoziv::h264::inter
