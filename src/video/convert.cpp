/*
 * Converts YCbCr planes to RGBA through tables of 16.16 terms, and shrinks or enlarges RGBA
 * pictures by averaging. A Matrix is turned once into the five tables of YcbcrToRgba; a pixel is
 * then a luma term plus or minus chroma terms, shifted down and clamped. planar_to_rgba sends
 * complete rows to the line converter, which uses vector code for groups of eight pixels and
 * scalar code for the remainder, and handles rows with missing samples itself. The vector and
 * scalar paths must give identical pixels, so a change to the arithmetic of one has to be made in
 * the other.
 */
#include "video/convert.hpp"

#include <emmintrin.h>

#include <algorithm>
#include <cmath>
#include <cstring>

namespace zadoziv::convert {

namespace {

// Rounds to the nearest 1/65536: the BT.601 weight 1.402 becomes 91881.
std::int32_t fixed(double v) { return static_cast<std::int32_t>(std::llround(v * 65536.0)); }

// Kg is what remains of 1 after Kr and Kb, so the three luma weights sum to 1. Both green weights
// come out positive, which is why the converters subtract them.
Matrix from_k(double kr, double kb, bool full_range) {
  const double kg = 1.0 - kr - kb;
  Matrix m;
  m.cr_to_r = fixed(2 * (1 - kr));
  m.cb_to_g = fixed(2 * (1 - kb) * kb / kg);
  m.cr_to_g = fixed(2 * (1 - kr) * kr / kg);
  m.cb_to_b = fixed(2 * (1 - kb));
  m.full_range = full_range;
  return m;
}

// Takes the value after the 16-bit shift, when it can lie on either side of 0 to 255 for strongly
// coloured input.
inline std::uint8_t clamp8(std::int32_t v) { return static_cast<std::uint8_t>(v < 0 ? 0 : (v > 255 ? 255 : v)); }

}  // namespace

Matrix Matrix::bt601(bool full_range) { return from_k(0.299, 0.114, full_range); }
Matrix Matrix::bt709(bool full_range) { return from_k(0.2126, 0.0722, full_range); }

Matrix Matrix::for_code(std::uint8_t code, std::uint32_t height, bool full_range) {
  if (code == 5 || code == 6) return bt601(full_range);
  if (code == 1) return bt709(full_range);
  return height < 600 ? bt601(full_range) : bt709(full_range);
}

YcbcrToRgba::YcbcrToRgba(const Matrix& m) {
  // The luma and chroma terms of every code value, so that the per-pixel work is three
  // sums, three shifts and the clamps. In the limited range the chroma scale 255/224 is
  // kept in 16.16 and the weighted term rounded once: flooring the scaled chroma to a whole
  // level first (as a plain integer pipeline would) multiplies that loss by weights of up
  // to 1.86 and leaves some colours 2 levels off.
  const auto term = [&](std::int32_t weight, std::int32_t c) -> std::int32_t {
    if (m.full_range) return weight * c;
    // The product of three factors reaches about 10^12, hence the 64-bit type.
    const std::int64_t p = std::int64_t{weight} * c * 74606;
    // Negative products are rounded by magnitude, because a plain right shift rounds towards minus
    // infinity. Opposite chroma offsets thus give exactly opposite terms.
    return static_cast<std::int32_t>(p >= 0 ? (p + 32768) >> 16 : -((-p + 32768) >> 16));
  };
  for (std::int32_t i = 0; i < 256; ++i) {
    // The added 32768 is one half in 16.16, so the later shift rounds to nearest; it sits in the
    // luma term alone because each channel uses that term exactly once. In the limited range
    // 1220944 is 16 * 76309: code 16 gives level 0, and code 235 gives 219 * 76309 + 32768, which
    // shifts down to 255.
    yt_[i] = (m.full_range ? i * 65536 : 76309 * i - 1220944) + 32768;
    // Code 128 is neutral: its chroma terms are all 0, leaving a grey pixel.
    const std::int32_t c = i - 128;
    rv_[i] = term(m.cr_to_r, c);
    gu_[i] = term(m.cb_to_g, c);
    gv_[i] = term(m.cr_to_g, c);
    bu_[i] = term(m.cb_to_b, c);
  }
}

void YcbcrToRgba::line(const std::uint8_t* yp, const std::uint8_t* up, const std::uint8_t* vp, std::size_t width,
                       std::size_t xdiv, std::uint8_t* o) const {
  if (xdiv == 2 && width >= 8) {
    // The vector part stops at a multiple of 8, so the rest starts on a chroma pair boundary. For
    // width 21, done is 16 and pairs 8; the scalar code finishes 5 pixels from byte 64 of the
    // output.
    const std::size_t done = pairs_sse2(yp, nullptr, up, vp, width, o, nullptr);
    const std::size_t pairs = done / 2;
    line_scalar(yp + done, up + pairs, vp + pairs, width - done, 2, o + 4 * done);
    return;
  }
  line_scalar(yp, up, vp, width, xdiv, o);
}

void YcbcrToRgba::line_pair(const std::uint8_t* y0, const std::uint8_t* y1, const std::uint8_t* up,
                            const std::uint8_t* vp, std::size_t width, std::uint8_t* o0, std::uint8_t* o1) const {
  // Below 8 pixels nothing is done here and the two scalar calls convert the whole lines.
  const std::size_t done = width >= 8 ? pairs_sse2(y0, y1, up, vp, width, o0, o1) : 0;
  const std::size_t pairs = done / 2;
  line_scalar(y0 + done, up + pairs, vp + pairs, width - done, 2, o0 + 4 * done);
  line_scalar(y1 + done, up + pairs, vp + pairs, width - done, 2, o1 + 4 * done);
}

// Eight pixels (four chroma pairs) a step: the luma term, which is linear in the code
// value, is computed in vector registers, the chroma terms come from the tables, and
// the sums are shifted, clamped and interleaved into RGBA by saturating packs. Returns
// the number of pixels done (a multiple of 8).
std::size_t YcbcrToRgba::pairs_sse2(const std::uint8_t* y0, const std::uint8_t* y1, const std::uint8_t* up,
                                    const std::uint8_t* vp, std::size_t width, std::uint8_t* o0,
                                    std::uint8_t* o1) const {
  const __m128i zero = _mm_setzero_si128();
  // yt = code * 65536 + code * extra + bias, extra 10773 in the limited range (76309 in all).
  const std::int32_t extra = yt_[1] - yt_[0] - 65536;
  // The luma factor is split because madd multiplies signed 16-bit values and 76309 does not fit.
  // The 65536 part becomes a shift and only the rest is multiplied; in the full range that rest is
  // 0.
  const __m128i k_extra = _mm_set1_epi32(extra);  // as 16-bit pairs (extra, 0) for madd
  // Entry 0 of the table already contains the rounding half and the black offset, so the vector
  // sum equals yt_ of the same code.
  const __m128i bias = _mm_set1_epi32(yt_[0]);
  const __m128i alpha = _mm_set1_epi16(255);
  std::size_t c = 0;
  // Only whole groups are entered, so no load or store reaches past width.
  for (; c + 8 <= width; c += 8) {
    const std::size_t h = c / 2;
    const __m128i rv = _mm_setr_epi32(rv_[vp[h]], rv_[vp[h + 1]], rv_[vp[h + 2]], rv_[vp[h + 3]]);
    // Green subtracts both chroma terms, so they are added once here.
    const __m128i gv = _mm_setr_epi32(gu_[up[h]] + gv_[vp[h]], gu_[up[h + 1]] + gv_[vp[h + 1]],
                                      gu_[up[h + 2]] + gv_[vp[h + 2]], gu_[up[h + 3]] + gv_[vp[h + 3]]);
    const __m128i bv = _mm_setr_epi32(bu_[up[h]], bu_[up[h + 1]], bu_[up[h + 2]], bu_[up[h + 3]]);
    // Each chroma term serves two neighbouring pixels.
    const __m128i rv0 = _mm_unpacklo_epi32(rv, rv), rv1 = _mm_unpackhi_epi32(rv, rv);
    const __m128i gv0 = _mm_unpacklo_epi32(gv, gv), gv1 = _mm_unpackhi_epi32(gv, gv);
    const __m128i bv0 = _mm_unpacklo_epi32(bv, bv), bv1 = _mm_unpackhi_epi32(bv, bv);
    const auto emit = [&](const std::uint8_t* yp, std::uint8_t* o) {
      std::uint64_t y8;
      // Loads exactly eight luma bytes from an address of any alignment.
      std::memcpy(&y8, yp + c, 8);
      const __m128i y16 = _mm_unpacklo_epi8(_mm_cvtsi64_si128(static_cast<long long>(y8)), zero);
      // Each code widened to 32 bits is also the 16-bit pair (code, 0), the form that madd needs
      // to yield code * extra.
      const __m128i ylo = _mm_unpacklo_epi16(y16, zero), yhi = _mm_unpackhi_epi16(y16, zero);
      const __m128i t0 = _mm_add_epi32(_mm_add_epi32(_mm_slli_epi32(ylo, 16), _mm_madd_epi16(ylo, k_extra)), bias);
      const __m128i t1 = _mm_add_epi32(_mm_add_epi32(_mm_slli_epi32(yhi, 16), _mm_madd_epi16(yhi, k_extra)), bias);
      const auto pack = [](__m128i s0, __m128i s1) {
        // The arithmetic shift floors like the scalar >>. The sums stay within a few hundred
        // levels of 0, so this signed pack loses nothing, and the unsigned pack at the store does
        // the work of clamp8.
        return _mm_packs_epi32(_mm_srai_epi32(s0, 16), _mm_srai_epi32(s1, 16));
      };
      const __m128i r = pack(_mm_add_epi32(t0, rv0), _mm_add_epi32(t1, rv1));
      const __m128i g = pack(_mm_sub_epi32(t0, gv0), _mm_sub_epi32(t1, gv1));
      const __m128i b = pack(_mm_add_epi32(t0, bv0), _mm_add_epi32(t1, bv1));
      // Pairing r with g and b with alpha, then joining the pairs as 32-bit units, puts the words
      // in the order R, G, B, A. Each store writes four pixels, 16 bytes.
      const __m128i rg_lo = _mm_unpacklo_epi16(r, g), rg_hi = _mm_unpackhi_epi16(r, g);
      const __m128i ba_lo = _mm_unpacklo_epi16(b, alpha), ba_hi = _mm_unpackhi_epi16(b, alpha);
      _mm_storeu_si128(reinterpret_cast<__m128i*>(o + 4 * c),
                       _mm_packus_epi16(_mm_unpacklo_epi32(rg_lo, ba_lo), _mm_unpackhi_epi32(rg_lo, ba_lo)));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(o + 4 * c + 16),
                       _mm_packus_epi16(_mm_unpacklo_epi32(rg_hi, ba_hi), _mm_unpackhi_epi32(rg_hi, ba_hi)));
    };
    emit(y0, o0);
    if (y1) emit(y1, o1);
  }
  return c;
}

void YcbcrToRgba::line_scalar(const std::uint8_t* yp, const std::uint8_t* up, const std::uint8_t* vp,
                              std::size_t width, std::size_t xdiv, std::uint8_t* o) const {
  if (xdiv == 1) {
    for (std::size_t c = 0; c < width; ++c) {
      const std::int32_t Y = yt_[yp[c]], u = up[c], v = vp[c];
      o[4 * c] = clamp8((Y + rv_[v]) >> 16);
      o[4 * c + 1] = clamp8((Y - (gu_[u] + gv_[v])) >> 16);
      o[4 * c + 2] = clamp8((Y + bu_[u]) >> 16);
      o[4 * c + 3] = 255;
    }
    return;
  }
  if (xdiv == 2) {
    // Two pixels share one chroma pair: its three terms are looked up once.
    std::size_t c = 0;
    for (; c + 1 < width; c += 2) {
      const std::int32_t u = up[c / 2], v = vp[c / 2];
      const std::int32_t r = rv_[v], g = gu_[u] + gv_[v], b = bu_[u];
      const std::int32_t Y0 = yt_[yp[c]], Y1 = yt_[yp[c + 1]];
      o[4 * c] = clamp8((Y0 + r) >> 16);
      o[4 * c + 1] = clamp8((Y0 - g) >> 16);
      o[4 * c + 2] = clamp8((Y0 + b) >> 16);
      o[4 * c + 3] = 255;
      o[4 * c + 4] = clamp8((Y1 + r) >> 16);
      o[4 * c + 5] = clamp8((Y1 - g) >> 16);
      o[4 * c + 6] = clamp8((Y1 + b) >> 16);
      o[4 * c + 7] = 255;
    }
    // An odd width leaves one pixel that has a chroma sample to itself: for width 5, pixel 4 uses
    // sample 2. The chroma lines must therefore hold width / 2 samples rounded up.
    if (c < width) {
      const std::int32_t Y = yt_[yp[c]], u = up[c / 2], v = vp[c / 2];
      o[4 * c] = clamp8((Y + rv_[v]) >> 16);
      o[4 * c + 1] = clamp8((Y - (gu_[u] + gv_[v])) >> 16);
      o[4 * c + 2] = clamp8((Y + bu_[u]) >> 16);
      o[4 * c + 3] = 255;
    }
    return;
  }
  // For other factors the chroma index is divided out per pixel; with xdiv 4, pixels 0 to 3 share
  // sample 0.
  for (std::size_t c = 0; c < width; ++c) {
    const std::int32_t Y = yt_[yp[c]], u = up[c / xdiv], v = vp[c / xdiv];
    o[4 * c] = clamp8((Y + rv_[v]) >> 16);
    o[4 * c + 1] = clamp8((Y - (gu_[u] + gv_[v])) >> 16);
    o[4 * c + 2] = clamp8((Y + bu_[u]) >> 16);
    o[4 * c + 3] = 255;
  }
}

std::vector<std::uint8_t> planar_to_rgba(std::size_t width, std::size_t height, std::span<const std::uint8_t> y_plane,
                                         std::size_t y_stride, std::span<const std::uint8_t> cb_plane,
                                         std::span<const std::uint8_t> cr_plane, std::size_t chroma_stride,
                                         std::size_t chroma_x_div, std::size_t chroma_y_div, const Matrix& m) {
  // This also keeps width - 1 from wrapping where the chroma count is computed below.
  if (width == 0 || height == 0) return {};
  std::vector<std::uint8_t> out(width * height * 4);
  const std::size_t xdiv = chroma_x_div == 0 ? 1 : chroma_x_div;
  const std::size_t ydiv = chroma_y_div == 0 ? 1 : chroma_y_div;
  const YcbcrToRgba conv(m);
  // Missing samples: luma 16, chroma neutral (a term of 0).
  const std::int32_t y_missing = conv.yt_[16];

  const auto row_of = [](std::span<const std::uint8_t> plane, std::size_t start) {
    // A row that starts beyond the plane becomes empty, since subspan requires an offset within
    // the span. Other rows extend to the end of the plane, not just to their stride.
    return start >= plane.size() ? std::span<const std::uint8_t>{} : plane.subspan(start);
  };
  for (std::size_t r = 0; r < height; ++r) {
    const auto yrow = row_of(y_plane, r * y_stride);
    const auto cbrow = row_of(cb_plane, (r / ydiv) * chroma_stride);
    const auto crrow = row_of(cr_plane, (r / ydiv) * chroma_stride);
    std::uint8_t* o = out.data() + r * width * 4;
    const std::size_t y_avail = std::min(width, yrow.size());
    // Width divided by xdiv, rounded up: width 5 with xdiv 2 needs 4 / 2 + 1 = 3 samples.
    const std::size_t c_need = (width - 1) / xdiv + 1;
    // The line converter does no bounds checks, so it gets a row only when all three planes cover
    // it.
    if (y_avail == width && cbrow.size() >= c_need && crrow.size() >= c_need) {
      conv.line(yrow.data(), cbrow.data(), crrow.data(), width, xdiv, o);
      continue;
    }
    for (std::size_t c = 0; c < width; ++c) {
      const std::int32_t Y = c < yrow.size() ? conv.yt_[yrow[c]] : y_missing;
      const std::size_t cc = c / xdiv;
      // Each plane is checked by itself: when only Cr runs out, Cb still contributes to green and
      // blue.
      const std::int32_t r_t = cc < crrow.size() ? conv.rv_[crrow[cc]] : 0;
      const std::int32_t gv_t = cc < crrow.size() ? conv.gv_[crrow[cc]] : 0;
      const std::int32_t gu_t = cc < cbrow.size() ? conv.gu_[cbrow[cc]] : 0;
      const std::int32_t b_t = cc < cbrow.size() ? conv.bu_[cbrow[cc]] : 0;
      o[4 * c] = clamp8((Y + r_t) >> 16);
      o[4 * c + 1] = clamp8((Y - (gu_t + gv_t)) >> 16);
      o[4 * c + 2] = clamp8((Y + b_t) >> 16);
      o[4 * c + 3] = 255;
    }
  }
  return out;
}

std::vector<std::uint8_t> scale_rgba(std::span<const std::uint8_t> source, std::size_t sw, std::size_t sh,
                                     std::size_t tw, std::size_t th) {
  tw = std::max<std::size_t>(tw, 1);
  th = std::max<std::size_t>(th, 1);
  std::vector<std::uint8_t> out(tw * th * 4);
  // Dividing the source size, instead of multiplying the dimensions, cannot overflow. The output
  // is already zero-filled, which is the transparent black result.
  if (sw == 0 || sh == 0 || source.size() / 4 / sw < sh) return out;

  // Taps of each target column: start, step and count.
  struct Span {
    std::size_t start, step, count;
  };
  const auto spans = [](std::size_t src, std::size_t dst) {
    std::vector<Span> v(dst);
    for (std::size_t i = 0; i < dst; ++i) {
      const std::size_t a = src * i / dst;
      // Each target cell covers at least one source sample, so enlarging repeats samples: 2 to 4
      // gives starts 0, 0, 1, 1.
      const std::size_t b = std::min(std::max(src * (i + 1) / dst, a + 1), src);
      const std::size_t len = b - a;
      // The step grows with the cell to cap the taps at four. From 1920 to 192 a cell is 10 wide,
      // the step is 13 / 4 = 3, and the count is 12 / 3 = 4: offsets 0, 3, 6 and 9.
      const std::size_t step = std::max<std::size_t>((len + 3) / 4, 1);
      v[i] = {a, step, (len + step - 1) / step};
    }
    return v;
  };
  const std::vector<Span> xs = spans(sw, tw), ys = spans(sh, th);
  const std::uint8_t* src = source.data();
  for (std::size_t i = 0; i < th; ++i) {
    const Span ry = ys[i];
    std::uint8_t* o = out.data() + i * tw * 4;
    for (std::size_t j = 0; j < tw; ++j) {
      const Span rx = xs[j];
      // At most 16 taps of 255 are summed, 4080 per channel.
      std::uint32_t sum[4] = {0, 0, 0, 0};
      for (std::size_t a = 0; a < ry.count; ++a) {
        const std::uint8_t* row = src + (ry.start + a * ry.step) * sw * 4;
        for (std::size_t b = 0; b < rx.count; ++b) {
          const std::uint8_t* p = row + (rx.start + b * rx.step) * 4;
          sum[0] += p[0];
          sum[1] += p[1];
          sum[2] += p[2];
          sum[3] += p[3];
        }
      }
      const std::uint32_t n = static_cast<std::uint32_t>(ry.count * rx.count);
      // Both counts are at least 1, so n is never 0. The mean is truncated, and alpha is averaged
      // like the colours, without weighting them by it.
      for (int k = 0; k < 4; ++k) o[4 * j + k] = static_cast<std::uint8_t>(sum[k] / n);
    }
  }
  return out;
}

}  // namespace zadoziv::convert
