/*
 * Builds the level scale tables, undoes the Intra_16x16 luma DC transform, and adds 4x4 or 8x8
 * residuals to the prediction held in the destination. Both residual transforms run a
 * one-dimensional butterfly over the rows, then over the columns, and only then round, shift and
 * clip into the picture. The public entry points take the SSE2 path when the span holds the whole
 * block, and otherwise the scalar path, which checks each row. The two paths give the same
 * samples, so a change to one butterfly or to the rounding must be made in its twin as well.
 */
#include "video/h264/transform.hpp"

#include <algorithm>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "video/h264/tables.hpp"

namespace zadoziv::h264::transform {

namespace {

// Signed 32-bit arithmetic that wraps, as the decoding process specifies.
inline std::int32_t add(std::int32_t a, std::int32_t b) { return std::int32_t(std::uint32_t(a) + std::uint32_t(b)); }
inline std::int32_t sub(std::int32_t a, std::int32_t b) { return std::int32_t(std::uint32_t(a) - std::uint32_t(b)); }
inline std::int32_t mul(std::int32_t a, std::int32_t b) { return std::int32_t(std::uint32_t(a) * std::uint32_t(b)); }
inline std::int32_t shl(std::int32_t a, int s) { return std::int32_t(std::uint32_t(a) << s); }

// Adding 32, half of 64, before the shift rounds to the nearest integer: x = 31 gives 0 and x = 32
// gives 1. With pred 250 and x = 640 the residual is 672 >> 6 = 10, and the sum 260 is clipped to
// 255.
inline std::uint8_t clip_add(std::uint8_t pred, std::int32_t x) {
  const std::int32_t r = add(x, 32) >> 6;
  const std::int64_t v = std::int64_t(pred) + r;
  return std::uint8_t(std::clamp<std::int64_t>(v, 0, 255));
}

// Position class of an 8x8 coefficient for the v table (six columns).
int class8x8(int i, int j) {
  // The cases exclude each other, so their order does not matter. Only i and j modulo 4 count, and
  // swapping i and j gives the same class.
  if (i % 4 == 0 && j % 4 == 0) return 0;
  if (i % 2 == 1 && j % 2 == 1) return 1;
  if (i % 4 == 2 && j % 4 == 2) return 2;
  if ((i % 4 == 0 && j % 2 == 1) || (i % 2 == 1 && j % 4 == 0)) return 3;
  if ((i % 4 == 0 && j % 4 == 2) || (i % 4 == 2 && j % 4 == 0)) return 4;
  // What remains is one index that is 2 modulo 4 with the other one odd, such as (2, 1) or (3, 6).
  return 5;
}

// One-dimensional four-point inverse transform. A lone d0 of 64 gives 64 in all four outputs; a
// lone d1 of 64 makes e2 = 32 and e3 = 64, so the outputs are 64, 32, -32, -64.
inline void butterfly4(std::int32_t d0, std::int32_t d1, std::int32_t d2, std::int32_t d3, std::int32_t* f) {
  const std::int32_t e0 = add(d0, d2), e1 = sub(d0, d2);
  // The halving is an arithmetic shift of a single input and rounds down (-3 >> 1 is -2), so it
  // cannot be moved past the sums without changing results.
  const std::int32_t e2 = sub(d1 >> 1, d3), e3 = add(d1, d3 >> 1);
  f[0] = add(e0, e3);
  f[1] = add(e1, e2);
  f[2] = sub(e1, e2);
  f[3] = sub(e0, e3);
}

// One-dimensional eight-point inverse transform. The even inputs go through e0, e2, e4 and e6 to
// the even f values, the odd inputs through the other e values to the odd f values. Outputs k and
// 7 - k are then the sum and difference of the same pair, for example g[0] and g[7] from f0 and
// f7.
inline void butterfly8(const std::int32_t* d, std::int32_t* g) {
  const std::int32_t e0 = add(d[0], d[4]);
  // A value plus or minus its own half shift forms a factor of 1.5 in integers; the shift drops
  // the low bit, so the terms must not be regrouped.
  const std::int32_t e1 = sub(sub(sub(d[5], d[3]), d[7]), d[7] >> 1);
  const std::int32_t e2 = sub(d[0], d[4]);
  const std::int32_t e3 = sub(sub(add(d[1], d[7]), d[3]), d[3] >> 1);
  const std::int32_t e4 = sub(d[2] >> 1, d[6]);
  const std::int32_t e5 = add(add(sub(d[7], d[1]), d[5]), d[5] >> 1);
  const std::int32_t e6 = add(d[2], d[6] >> 1);
  const std::int32_t e7 = add(add(add(d[3], d[5]), d[1]), d[1] >> 1);
  const std::int32_t f0 = add(e0, e6), f1 = add(e1, e7 >> 2), f2 = add(e2, e4), f3 = add(e3, e5 >> 2);
  const std::int32_t f4 = sub(e2, e4), f5 = sub(e3 >> 2, e5), f6 = sub(e0, e6), f7 = sub(e7, e1 >> 2);
  g[0] = add(f0, f7);
  g[1] = add(f2, f5);
  g[2] = add(f4, f3);
  g[3] = add(f6, f1);
  g[4] = sub(f6, f1);
  g[5] = sub(f4, f3);
  g[6] = sub(f2, f5);
  g[7] = sub(f0, f7);
}

}  // namespace

// Multiplies each weight by its position's factor once for all six values of qP mod 6, so that
// scaling a coefficient later needs one table lookup, one multiplication and a shift by qP / 6.
// The weights are read in raster order, the same order in which the products are stored.
LevelScale::LevelScale(const params::ScalingMatrices& w) : data_(std::make_unique<Data>()) {
  for (int l = 0; l < 6; ++l) {
    for (int m = 0; m < 6; ++m) {
      for (int i = 0; i < 4; ++i) {
        for (int j = 0; j < 4; ++j) {
          // Column 0 is for both indices even, 1 for both odd, 2 for mixed: (0, 2) gives 0, (1, 3)
          // gives 1 and (0, 1) gives 2.
          const int col = (i % 2 == 0 && j % 2 == 0) ? 0 : (i % 2 == 1 && j % 2 == 1) ? 1 : 2;
          data_->level_scale4x4[l][m][4 * i + j] = std::int32_t(w.weight_scale4x4[l][4 * i + j]) * tables::kNormAdjust4x4[m][col];
        }
      }
      for (int i = 0; i < 8; ++i) {
        for (int j = 0; j < 8; ++j) {
          data_->level_scale8x8[l][m][8 * i + j] =
              std::int32_t(w.weight_scale8x8[l][8 * i + j]) * tables::kNormAdjust8x8[m][class8x8(i, j)];
        }
      }
    }
  }
}

void luma_dc_dequant(std::span<std::int32_t, 16> c, std::int32_t qp, std::int32_t scale) {
  std::int32_t t[16];
  // f = H * c * H with H symmetric: rows first, then columns.
  for (int i = 0; i < 4; ++i) {
    const std::int32_t* r = &c[4 * i];
    // The four outputs carry the sign patterns ++++, ++--, +--+ and +-+- over r[0] to r[3], which
    // are the rows of H.
    const std::int32_t a = add(r[0], r[1]), b = add(r[2], r[3]), d = sub(r[0], r[1]), e = sub(r[2], r[3]);
    t[4 * i + 0] = add(a, b);
    t[4 * i + 1] = sub(a, b);
    t[4 * i + 2] = sub(d, e);
    t[4 * i + 3] = add(d, e);
  }
  // The row pass left its results in t, so c can be overwritten here column by column without
  // losing an input.
  for (int j = 0; j < 4; ++j) {
    const std::int32_t a = add(t[j], t[4 + j]), b = add(t[8 + j], t[12 + j]);
    const std::int32_t d = sub(t[j], t[4 + j]), e = sub(t[8 + j], t[12 + j]);
    const std::int32_t f[4] = {add(a, b), sub(a, b), sub(d, e), add(d, e)};
    for (int i = 0; i < 4; ++i) {
      const std::int32_t p = mul(f[i], scale);
      // The scale is applied before the shift so that rounding happens once, on the full product.
      // At qp 28, qp / 6 is 4, so a product of 10 becomes (10 + 2) >> 2 = 3. From qp 36 on the
      // shift turns left, starting at 0, which also keeps the rounding term's shift count from
      // going negative.
      c[4 * i + j] = qp >= 36 ? shl(p, qp / 6 - 6) : (add(p, 1 << (5 - qp / 6)) >> (6 - qp / 6));
    }
  }
}

namespace {

void idct4_add_scalar(std::span<const std::int32_t, 16> d, std::span<std::uint8_t> dst, std::size_t stride) {
  std::int32_t t[16];
  for (int i = 0; i < 4; ++i) butterfly4(d[4 * i], d[4 * i + 1], d[4 * i + 2], d[4 * i + 3], &t[4 * i]);
  std::int32_t h[16];
  for (int j = 0; j < 4; ++j) {
    std::int32_t f[4];
    butterfly4(t[j], t[4 + j], t[8 + j], t[12 + j], f);
    for (int i = 0; i < 4; ++i) h[4 * i + j] = f[i];
  }
  // The picture is touched only now, after both passes, because the rounding by 32 and 6 bits
  // belongs to the finished two-dimensional result.
  for (std::size_t i = 0; i < 4; ++i) {
    const std::size_t start = i * stride;
    // Testing start first keeps the unsigned subtraction from wrapping. Returning is enough, since
    // later rows start no earlier. With stride 16 and 40 bytes, the rows at 0, 16 and 32 are
    // written and the one at 48 ends the loop.
    if (start > dst.size() || dst.size() - start < 4) return;
    std::uint8_t* p = dst.data() + start;
    for (int j = 0; j < 4; ++j) p[j] = clip_add(p[j], h[4 * i + j]);
  }
}

void idct8_add_scalar(std::span<const std::int32_t, 64> d, std::span<std::uint8_t> dst, std::size_t stride) {
  std::int32_t t[64];
  for (int i = 0; i < 8; ++i) butterfly8(&d[8 * i], &t[8 * i]);
  std::int32_t h[64];
  for (int j = 0; j < 8; ++j) {
    std::int32_t col[8], g[8];
    // butterfly8 reads eight adjacent values, so each column is gathered into an array first and
    // scattered back into h afterwards.
    for (int i = 0; i < 8; ++i) col[i] = t[8 * i + j];
    butterfly8(col, g);
    for (int i = 0; i < 8; ++i) h[8 * i + j] = g[i];
  }
  for (std::size_t i = 0; i < 8; ++i) {
    const std::size_t start = i * stride;
    if (start > dst.size() || dst.size() - start < 8) return;
    std::uint8_t* p = dst.data() + start;
    for (int j = 0; j < 8; ++j) p[j] = clip_add(p[j], h[8 * i + j]);
  }
}


#if defined(__SSE2__)
// The same transforms on x86-64 with four 32-bit lanes per register (wrapping adds and
// arithmetic shifts, as the scalar forms), the clip done by saturating packs.

inline void transpose4(__m128i& a, __m128i& b, __m128i& c, __m128i& d) {
  // The first step interleaves to a0 b0 a1 b1 and c0 d0 c1 d1; joining their low halves gives a0
  // b0 c0 d0, the first column as a register.
  const __m128i t0 = _mm_unpacklo_epi32(a, b), t1 = _mm_unpackhi_epi32(a, b);
  const __m128i t2 = _mm_unpacklo_epi32(c, d), t3 = _mm_unpackhi_epi32(c, d);
  a = _mm_unpacklo_epi64(t0, t2);
  b = _mm_unpackhi_epi64(t0, t2);
  c = _mm_unpacklo_epi64(t1, t3);
  d = _mm_unpackhi_epi64(t1, t3);
}

// Does butterfly4 for four lanes at once, each register holding one input index. It works in
// place, which is sound because the inputs are all consumed by e0 to e3 before x0 is overwritten.
inline void butterfly4v(__m128i& x0, __m128i& x1, __m128i& x2, __m128i& x3) {
  const __m128i e0 = _mm_add_epi32(x0, x2), e1 = _mm_sub_epi32(x0, x2);
  const __m128i e2 = _mm_sub_epi32(_mm_srai_epi32(x1, 1), x3), e3 = _mm_add_epi32(x1, _mm_srai_epi32(x3, 1));
  x0 = _mm_add_epi32(e0, e3);
  x1 = _mm_add_epi32(e1, e2);
  x2 = _mm_sub_epi32(e1, e2);
  x3 = _mm_sub_epi32(e0, e3);
}

// Adds (x + 32) >> 6 of four values to four samples.
inline void add_row4(__m128i x, std::uint8_t* p) {
  const __m128i r = _mm_srai_epi32(_mm_add_epi32(x, _mm_set1_epi32(32)), 6);
  std::uint32_t word;
  // Copies exactly four bytes, with no alignment needed, so the samples beside the block are
  // neither read nor written.
  std::memcpy(&word, p, 4);
  const __m128i zero = _mm_setzero_si128();
  const __m128i pred = _mm_unpacklo_epi16(_mm_unpacklo_epi8(_mm_cvtsi32_si128(int(word)), zero), zero);
  const __m128i sum = _mm_add_epi32(pred, r);
  // The first pack saturates to signed 16 bits and keeps the sign, the second clips to 0..255,
  // which together equal the scalar clamp: 40000 becomes 32767 and then 255, and -5 becomes 0.
  const __m128i packed = _mm_packus_epi16(_mm_packs_epi32(sum, sum), zero);
  word = std::uint32_t(_mm_cvtsi128_si32(packed));
  std::memcpy(p, &word, 4);
}

// Has no bounds checks: the caller must have made sure that dst holds 3 * stride + 4 bytes.
void idct4_add_sse2(const std::int32_t* d, std::uint8_t* dst, std::size_t stride) {
  __m128i r0 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(d));
  __m128i r1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(d + 4));
  __m128i r2 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(d + 8));
  __m128i r3 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(d + 12));
  transpose4(r0, r1, r2, r3);  // lanes are rows: the row transform runs across registers
  butterfly4v(r0, r1, r2, r3);
  transpose4(r0, r1, r2, r3);  // lanes are columns: the column transform
  butterfly4v(r0, r1, r2, r3);
  add_row4(r0, dst);
  add_row4(r1, dst + stride);
  add_row4(r2, dst + 2 * stride);
  add_row4(r3, dst + 3 * stride);
}

// The eight-point butterfly of clause 8.5.13.2 on eight registers.
inline void butterfly8v(__m128i* x) {
  // These lambdas hide the scalar add and sub, so that the body can be compared with butterfly8
  // line by line.
  auto add = [](__m128i a, __m128i b) { return _mm_add_epi32(a, b); };
  auto sub = [](__m128i a, __m128i b) { return _mm_sub_epi32(a, b); };
  auto sra = [](__m128i a, int n) { return _mm_srai_epi32(a, n); };
  const __m128i e0 = add(x[0], x[4]);
  const __m128i e1 = sub(sub(sub(x[5], x[3]), x[7]), sra(x[7], 1));
  const __m128i e2 = sub(x[0], x[4]);
  const __m128i e3 = sub(sub(add(x[1], x[7]), x[3]), sra(x[3], 1));
  const __m128i e4 = sub(sra(x[2], 1), x[6]);
  const __m128i e5 = add(add(sub(x[7], x[1]), x[5]), sra(x[5], 1));
  const __m128i e6 = add(x[2], sra(x[6], 1));
  const __m128i e7 = add(add(add(x[3], x[5]), x[1]), sra(x[1], 1));
  const __m128i f0 = add(e0, e6), f1 = add(e1, sra(e7, 2)), f2 = add(e2, e4), f3 = add(e3, sra(e5, 2));
  const __m128i f4 = sub(e2, e4), f5 = sub(sra(e3, 2), e5), f6 = sub(e0, e6), f7 = sub(e7, sra(e1, 2));
  x[0] = add(f0, f7);
  x[1] = add(f2, f5);
  x[2] = add(f4, f3);
  x[3] = add(f6, f1);
  x[4] = sub(f6, f1);
  x[5] = sub(f4, f3);
  x[6] = sub(f2, f5);
  x[7] = sub(f0, f7);
}

// An 8x8 block of 32-bit values as two halves of eight registers: lo[i] columns 0 to 3
// of row i, hi[i] columns 4 to 7; transposed in place.
inline void transpose8(__m128i* lo, __m128i* hi) {
  // The quarters are copied first because lo and hi are overwritten below. Each quarter is
  // transposed alone, then the top right and bottom left ones change places: the value at row 1,
  // column 6 goes from hi[1] lane 2 to lo[6] lane 1.
  __m128i a[4] = {lo[0], lo[1], lo[2], lo[3]}, b[4] = {hi[0], hi[1], hi[2], hi[3]};
  __m128i c[4] = {lo[4], lo[5], lo[6], lo[7]}, e[4] = {hi[4], hi[5], hi[6], hi[7]};
  transpose4(a[0], a[1], a[2], a[3]);
  transpose4(b[0], b[1], b[2], b[3]);
  transpose4(c[0], c[1], c[2], c[3]);
  transpose4(e[0], e[1], e[2], e[3]);
  for (int i = 0; i < 4; ++i) {
    lo[i] = a[i];
    hi[i] = c[i];
    lo[4 + i] = b[i];
    hi[4 + i] = e[i];
  }
}

void idct8_add_sse2(const std::int32_t* d, std::uint8_t* dst, std::size_t stride) {
  __m128i lo[8], hi[8];
  for (int i = 0; i < 8; ++i) {
    lo[i] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(d + 8 * i));
    hi[i] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(d + 8 * i + 4));
  }
  transpose8(lo, hi);  // lanes are rows: the row transform runs across registers
  // The one-dimensional transform needs all eight indices of a row, which are now lo[0] to lo[7];
  // lo carries rows 0 to 3 and hi rows 4 to 7.
  butterfly8v(lo);
  butterfly8v(hi);
  transpose8(lo, hi);  // lanes are columns: the column transform
  butterfly8v(lo);
  butterfly8v(hi);
  const __m128i zero = _mm_setzero_si128(), round = _mm_set1_epi32(32);
  for (int i = 0; i < 8; ++i) {
    std::uint8_t* p = dst + i * stride;
    const __m128i pred = _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p)), zero);
    const __m128i r_lo = _mm_srai_epi32(_mm_add_epi32(lo[i], round), 6);
    const __m128i r_hi = _mm_srai_epi32(_mm_add_epi32(hi[i], round), 6);
    const __m128i s_lo = _mm_add_epi32(_mm_unpacklo_epi16(pred, zero), r_lo);
    const __m128i s_hi = _mm_add_epi32(_mm_unpackhi_epi16(pred, zero), r_hi);
    // Packing both halves together restores the column order 0 to 7; the store writes just the low
    // eight bytes.
    _mm_storel_epi64(reinterpret_cast<__m128i*>(p), _mm_packus_epi16(_mm_packs_epi32(s_lo, s_hi), zero));
  }
}
#endif

}  // namespace

void idct4_add(std::span<const std::int32_t, 16> d, std::span<std::uint8_t> dst, std::size_t stride) {
#if defined(__SSE2__)
  // The last row starts at 3 * stride and needs four bytes, so stride 16 asks for 52. A shorter
  // span falls through to the scalar form, which leaves out the rows that do not fit.
  if (dst.size() >= 3 * stride + 4) return idct4_add_sse2(d.data(), dst.data(), stride);
#endif
  idct4_add_scalar(d, dst, stride);
}

void idct8_add(std::span<const std::int32_t, 64> d, std::span<std::uint8_t> dst, std::size_t stride) {
#if defined(__SSE2__)
  if (dst.size() >= 7 * stride + 8) return idct8_add_sse2(d.data(), dst.data(), stride);
#endif
  idct8_add_scalar(d, dst, stride);
}

}  // namespace zadoziv::h264::transform
