/*
 * Smooths the block edges of one macroblock in place. deblock_mb gives each four-sample segment of
 * the left, top and internal edges a strength from 0 to 4, taken from intra coding, coded
 * coefficients and motion, and filter_edge then derives the thresholds from the QPs on both sides
 * and changes the samples. The filter exists as a single-line form, a branch-free lane loop and an
 * SSE2 version; these follow the same formulas and have to be changed together. Each macroblock
 * also alters samples of its left and upper neighbours, so macroblocks must be visited in address
 * order.
 */
#include "video/h264/deblock.hpp"

#include <algorithm>
#include <cstring>
#include <cstdlib>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "video/h264/coverage.hpp"
#include "video/h264/error.hpp"
#include "video/h264/slicedec.hpp"
#include "video/h264/tables.hpp"

namespace zadoziv::h264::deblock {

using picture::MbKind;
using picture::MbState;
using picture::Mv;

namespace {

// The value comes last here; clamp_lane and sse2::clamp take it first.
inline int clip3(int lo, int hi, int v) { return v < lo ? lo : v > hi ? hi : v; }
inline std::uint8_t clip1(int v) { return std::uint8_t(clip3(0, 255, v)); }

// One line across an edge (clause 8.7.2.3 and 8.7.2.4); `q` points at q0, p0 lies one
// step back.
template <bool kLuma>
inline void filter_line(std::uint8_t* q, std::ptrdiff_t step, int bs, int alpha, int beta, int tc0) {
  // Samples are held in locals before they are overwritten, so both sides are computed from
  // unfiltered values.
  const int p0 = q[-step], p1 = q[-2 * step], q0 = q[0], q1 = q[step];
  // A large step is taken for picture content and left alone. The comparisons are strict, so a
  // threshold of 0 rules out filtering.
  if (std::abs(p0 - q0) >= alpha || std::abs(p1 - p0) >= beta || std::abs(q1 - q0) >= beta) return;
  if (bs < 4) {
    if (kLuma) {
      const int p2 = q[-3 * step], q2 = q[2 * step];
      const bool ap = std::abs(p2 - p0) < beta, aq = std::abs(q2 - q0) < beta;
      // Each flat side widens the limit by 1, so tc lies between tc0 and tc0 + 2.
      const int tc = tc0 + ap + aq;
      // Example: p1 = p0 = 60, q0 = q1 = 68 and tc = 3 give (32 - 8 + 4) >> 3 = 3, so p0 becomes
      // 63 and q0 65.
      const int delta = clip3(-tc, tc, (((q0 - p0) * 4) + (p1 - q1) + 4) >> 3);
      q[-step] = clip1(p0 + delta);
      q[0] = clip1(q0 - delta);
      const int avg = (p0 + q0 + 1) >> 1;
      // Moves p1 towards the mean of p2 and avg by at most tc0, not tc. The result lies between p1
      // and that mean, so it needs no clipping to 0 to 255.
      if (ap) q[-2 * step] = std::uint8_t(p1 + clip3(-tc0, tc0, (p2 + avg - (p1 * 2)) >> 1));
      if (aq) q[step] = std::uint8_t(q1 + clip3(-tc0, tc0, (q2 + avg - (q1 * 2)) >> 1));
    } else {
      // Chroma has no flatness tests; its limit is fixed at tc0 + 1 and only p0 and q0 change.
      const int tc = tc0 + 1;
      const int delta = clip3(-tc, tc, (((q0 - p0) * 4) + (p1 - q1) + 4) >> 3);
      q[-step] = clip1(p0 + delta);
      q[0] = clip1(q0 - delta);
    }
    return;
  }
  if (kLuma) {
    const int p2 = q[-3 * step], q2 = q[2 * step];
    const bool strong = std::abs(p0 - q0) < ((alpha >> 2) + 2);
    // Each side is decided separately: a flat one has three samples rewritten, the other only its
    // sample at the edge.
    if (strong && std::abs(p2 - p0) < beta) {
      const int p3 = q[-4 * step];
      q[-step] = std::uint8_t((p2 + 2 * p1 + 2 * p0 + 2 * q0 + q1 + 4) >> 3);
      q[-2 * step] = std::uint8_t((p2 + p1 + p0 + q0 + 2) >> 2);
      q[-3 * step] = std::uint8_t((2 * p3 + 3 * p2 + p1 + p0 + q0 + 4) >> 3);
    } else {
      q[-step] = std::uint8_t((2 * p1 + p0 + q1 + 2) >> 2);
    }
    if (strong && std::abs(q2 - q0) < beta) {
      const int q3 = q[3 * step];
      q[0] = std::uint8_t((p1 + 2 * p0 + 2 * q0 + 2 * q1 + q2 + 4) >> 3);
      q[step] = std::uint8_t((p0 + q0 + q1 + q2 + 2) >> 2);
      q[2 * step] = std::uint8_t((2 * q3 + 3 * q2 + q1 + q0 + p0 + 4) >> 3);
    } else {
      q[0] = std::uint8_t((2 * q1 + q0 + p1 + 2) >> 2);
    }
  } else {
    // Chroma uses the short filter even at bS 4, again touching one sample on each side.
    q[-step] = std::uint8_t((2 * p1 + p0 + q1 + 2) >> 2);
    q[0] = std::uint8_t((2 * q1 + q0 + p1 + 2) >> 2);
  }
}

// The lines of one edge, one lane per line, filtered together without branches: the
// samples p3 to q3 of every line as 16-bit values, with each line's bS and tC0.
template <int N>
struct Lanes {
  // Sixteen-bit lanes hold the filter sums without overflow: the largest, with weights adding up
  // to 8, stays below 2048.
  alignas(16) std::int16_t p[4][N];  // p[k][i]: sample pk of line i
  alignas(16) std::int16_t q[4][N];
  alignas(16) std::int16_t bs[N];
  alignas(16) std::int16_t tc0[N];
};

// Branch-free helpers for the lane loop: a mask is all ones (true) or zero.
inline int abs_lane(int v) { return v < 0 ? -v : v; }
inline int clamp_lane(int v, int lo, int hi) { return v < lo ? lo : (v > hi ? hi : v); }
// Turns true into -1, whose bits are all ones. The filter also uses this as a number: subtracting
// a true mask adds 1.
inline int mask_of(bool b) { return -int(b); }
inline int pick(int mask, int a, int b) { return (a & mask) | (b & ~mask); }

// Clauses 8.7.2.3 and 8.7.2.4 on every lane; lanes with bS 0 or failing the sample
// tests keep their samples.
template <bool kLuma, int N>
void filter_lanes(Lanes<N>& l, int alpha, int beta) {
  // Works out the normal and the strong result for every line and picks one by mask at the end, so
  // lines with different bS can share the loop. The outcome per line is that of filter_line.
  const int strong_limit = (alpha >> 2) + 2;
  for (int i = 0; i < N; ++i) {
    const int p0 = l.p[0][i], p1 = l.p[1][i], p2 = l.p[2][i], p3 = l.p[3][i];
    const int q0 = l.q[0][i], q1 = l.q[1][i], q2 = l.q[2][i], q3 = l.q[3][i];
    const int bs = l.bs[i], tc0 = l.tc0[i];
    const int on = mask_of(bs > 0) & mask_of(abs_lane(p0 - q0) < alpha) & mask_of(abs_lane(p1 - p0) < beta) &
                   mask_of(abs_lane(q1 - q0) < beta);
    const int ap = mask_of(abs_lane(p2 - p0) < beta), aq = mask_of(abs_lane(q2 - q0) < beta);
    const int bs4 = mask_of(bs == 4);
    // bS below 4.
    const int tc = kLuma ? tc0 - ap - aq : tc0 + 1;
    const int delta = clamp_lane((((q0 - p0) * 4) + (p1 - q1) + 4) >> 3, -tc, tc);
    const int n_p0 = clamp_lane(p0 + delta, 0, 255), n_q0 = clamp_lane(q0 - delta, 0, 255);
    const int avg = (p0 + q0 + 1) >> 1;
    const int n_p1 = p1 + clamp_lane((p2 + avg - (p1 * 2)) >> 1, -tc0, tc0);
    const int n_q1 = q1 + clamp_lane((q2 + avg - (q1 * 2)) >> 1, -tc0, tc0);
    // bS 4.
    const int strong = mask_of(abs_lane(p0 - q0) < strong_limit);
    // Zero for chroma, which makes the picks below take the short bS 4 filter.
    const int sp = kLuma ? strong & ap : 0, sq = kLuma ? strong & aq : 0;
    const int s_p0 = pick(sp, (p2 + 2 * p1 + 2 * p0 + 2 * q0 + q1 + 4) >> 3, (2 * p1 + p0 + q1 + 2) >> 2);
    const int s_q0 = pick(sq, (p1 + 2 * p0 + 2 * q0 + 2 * q1 + q2 + 4) >> 3, (2 * q1 + q0 + p1 + 2) >> 2);
    l.p[0][i] = std::int16_t(pick(on, pick(bs4, s_p0, n_p0), p0));
    l.q[0][i] = std::int16_t(pick(on, pick(bs4, s_q0, n_q0), q0));
    if (kLuma) {
      const int s_p1 = (p2 + p1 + p0 + q0 + 2) >> 2, s_q1 = (p0 + q0 + q1 + q2 + 2) >> 2;
      const int s_p2 = (2 * p3 + 3 * p2 + p1 + p0 + q0 + 4) >> 3, s_q2 = (2 * q3 + 3 * q2 + q1 + q0 + p0 + 4) >> 3;
      // p1 changes in two cases only: bS 4 with the strong filter, or a lower bS with a flat p
      // side. Otherwise the old value is picked.
      l.p[1][i] = std::int16_t(pick(on, pick(bs4, pick(sp, s_p1, p1), pick(ap, n_p1, p1)), p1));
      l.q[1][i] = std::int16_t(pick(on, pick(bs4, pick(sq, s_q1, q1), pick(aq, n_q1, q1)), q1));
      // Only the strong filter reaches as far as p2 and q2.
      l.p[2][i] = std::int16_t(pick(on & bs4 & sp, s_p2, p2));
      l.q[2][i] = std::int16_t(pick(on & bs4 & sq, s_q2, q2));
    }
  }
}

#if defined(__SSE2__)
// The same filter on x86-64, eight lines at a time as 16-bit lanes of SSE2 registers.
namespace sse2 {

// The member order is that of the rows in filter8, which fills this struct by position. p3 and q3
// are read by the filter but not changed.
struct Taps {
  __m128i p3, p2, p1, p0, q0, q1, q2, q3;
};

// Transposes eight rows of eight 16-bit values in place.
inline void transpose8x8(__m128i r[8]) {
  // Three rounds of interleaving, by 16, 32 and 64 bits. After the first, a0 starts with column 0
  // of rows 0 and 1; after the second, b0 has columns 0 and 1 of rows 0 to 3; after the third,
  // r[0] is column 0 of all eight rows. A second call restores the original layout.
  const __m128i a0 = _mm_unpacklo_epi16(r[0], r[1]), a1 = _mm_unpackhi_epi16(r[0], r[1]);
  const __m128i a2 = _mm_unpacklo_epi16(r[2], r[3]), a3 = _mm_unpackhi_epi16(r[2], r[3]);
  const __m128i a4 = _mm_unpacklo_epi16(r[4], r[5]), a5 = _mm_unpackhi_epi16(r[4], r[5]);
  const __m128i a6 = _mm_unpacklo_epi16(r[6], r[7]), a7 = _mm_unpackhi_epi16(r[6], r[7]);
  const __m128i b0 = _mm_unpacklo_epi32(a0, a2), b1 = _mm_unpackhi_epi32(a0, a2);
  const __m128i b2 = _mm_unpacklo_epi32(a1, a3), b3 = _mm_unpackhi_epi32(a1, a3);
  const __m128i b4 = _mm_unpacklo_epi32(a4, a6), b5 = _mm_unpackhi_epi32(a4, a6);
  const __m128i b6 = _mm_unpacklo_epi32(a5, a7), b7 = _mm_unpackhi_epi32(a5, a7);
  r[0] = _mm_unpacklo_epi64(b0, b4);
  r[1] = _mm_unpackhi_epi64(b0, b4);
  r[2] = _mm_unpacklo_epi64(b1, b5);
  r[3] = _mm_unpackhi_epi64(b1, b5);
  r[4] = _mm_unpacklo_epi64(b2, b6);
  r[5] = _mm_unpackhi_epi64(b2, b6);
  r[6] = _mm_unpacklo_epi64(b3, b7);
  r[7] = _mm_unpackhi_epi64(b3, b7);
}

// SSE2 has no absolute value for 16-bit lanes, so the larger of d and -d is taken.
inline __m128i absdiff(__m128i a, __m128i b) {
  const __m128i d = _mm_sub_epi16(a, b);
  return _mm_max_epi16(d, _mm_sub_epi16(_mm_setzero_si128(), d));
}
// andnot inverts its first operand, so b comes through where the mask is zero.
inline __m128i pick(__m128i mask, __m128i a, __m128i b) {
  return _mm_or_si128(_mm_and_si128(mask, a), _mm_andnot_si128(mask, b));
}
inline __m128i clamp(__m128i v, __m128i lo, __m128i hi) { return _mm_min_epi16(_mm_max_epi16(v, lo), hi); }
inline __m128i add(__m128i a, __m128i b) { return _mm_add_epi16(a, b); }
inline __m128i sub(__m128i a, __m128i b) { return _mm_sub_epi16(a, b); }

// Clauses 8.7.2.3 and 8.7.2.4 on eight lines with their bS and tC0 per lane; false when
// no line passes the sample tests, and nothing changed.
template <bool kLuma>
inline bool filter(Taps& t, __m128i bs, __m128i tc0, int alpha, int beta) {
  // The samples are zero-extended bytes, so signed 16-bit compares and shifts are exact here. As
  // in filter_lanes, all results are computed and then chosen by mask.
  const __m128i zero = _mm_setzero_si128();
  const __m128i va = _mm_set1_epi16(std::int16_t(alpha)), vb = _mm_set1_epi16(std::int16_t(beta));
  const __m128i on = _mm_and_si128(
      _mm_and_si128(_mm_cmpgt_epi16(bs, zero), _mm_cmpgt_epi16(va, absdiff(t.p0, t.q0))),
      _mm_and_si128(_mm_cmpgt_epi16(vb, absdiff(t.p1, t.p0)), _mm_cmpgt_epi16(vb, absdiff(t.q1, t.q0))));
  // Lets filter8 skip the stores when no lane is to change.
  if (_mm_movemask_epi8(on) == 0) return false;
  const __m128i bs4 = _mm_cmpeq_epi16(bs, _mm_set1_epi16(4));
  const __m128i two = _mm_set1_epi16(2), four = _mm_set1_epi16(4), max = _mm_set1_epi16(255);
  // bS below 4.
  __m128i ap = zero, aq = zero, tc;
  if (kLuma) {
    ap = _mm_cmpgt_epi16(vb, absdiff(t.p2, t.p0));
    aq = _mm_cmpgt_epi16(vb, absdiff(t.q2, t.q0));
    // The masks are -1 where true, so each subtraction adds 1.
    tc = sub(sub(tc0, ap), aq);
  } else {
    tc = add(tc0, _mm_set1_epi16(1));
  }
  // The shift has to be arithmetic, since delta is negative when the q side is darker.
  __m128i delta = _mm_srai_epi16(add(add(_mm_slli_epi16(sub(t.q0, t.p0), 2), sub(t.p1, t.q1)), four), 3);
  delta = clamp(delta, sub(zero, tc), tc);
  const __m128i n_p0 = clamp(add(t.p0, delta), zero, max), n_q0 = clamp(sub(t.q0, delta), zero, max);
  // bS 4: the weak form of the strong filter, and for luma the strong form.
  const __m128i w_p0 = _mm_srai_epi16(add(add(_mm_slli_epi16(t.p1, 1), t.p0), add(t.q1, two)), 2);
  const __m128i w_q0 = _mm_srai_epi16(add(add(_mm_slli_epi16(t.q1, 1), t.q0), add(t.p1, two)), 2);
  if (!kLuma) {
    t.p0 = pick(on, pick(bs4, w_p0, n_p0), t.p0);
    t.q0 = pick(on, pick(bs4, w_q0, n_q0), t.q0);
    return true;
  }
  const __m128i avg = _mm_srai_epi16(add(add(t.p0, t.q0), _mm_set1_epi16(1)), 1);
  const __m128i ntc0 = sub(zero, tc0);
  const __m128i n_p1 = add(t.p1, clamp(_mm_srai_epi16(sub(add(t.p2, avg), _mm_slli_epi16(t.p1, 1)), 1), ntc0, tc0));
  const __m128i n_q1 = add(t.q1, clamp(_mm_srai_epi16(sub(add(t.q2, avg), _mm_slli_epi16(t.q1, 1)), 1), ntc0, tc0));
  const __m128i strong = _mm_cmpgt_epi16(_mm_set1_epi16(std::int16_t((alpha >> 2) + 2)), absdiff(t.p0, t.q0));
  const __m128i sp = _mm_and_si128(strong, ap), sq = _mm_and_si128(strong, aq);
  const __m128i pq0 = add(t.p0, t.q0);
  // (p2 + 2p1 + 2p0 + 2q0 + q1 + 4) >> 3 and its mirror.
  const __m128i s_p0 =
      _mm_srai_epi16(add(add(t.p2, _mm_slli_epi16(add(t.p1, pq0), 1)), add(t.q1, four)), 3);
  const __m128i s_q0 =
      _mm_srai_epi16(add(add(t.q2, _mm_slli_epi16(add(t.q1, pq0), 1)), add(t.p1, four)), 3);
  const __m128i s_p1 = _mm_srai_epi16(add(add(t.p2, t.p1), add(pq0, two)), 2);
  const __m128i s_q1 = _mm_srai_epi16(add(add(t.q2, t.q1), add(pq0, two)), 2);
  // (2p3 + 3p2 + p1 + p0 + q0 + 4) >> 3 and its mirror.
  const __m128i s_p2 = _mm_srai_epi16(
      add(add(_mm_slli_epi16(add(t.p3, t.p2), 1), add(t.p2, t.p1)), add(pq0, four)), 3);
  const __m128i s_q2 = _mm_srai_epi16(
      add(add(_mm_slli_epi16(add(t.q3, t.q2), 1), add(t.q2, t.q1)), add(pq0, four)), 3);
  // Splits the active lanes into bS 4 and bS 1 to 3. The two masks do not overlap, and lanes in
  // neither fall through to their old samples below.
  const __m128i on4 = _mm_and_si128(on, bs4), on_n = _mm_andnot_si128(bs4, on);
  const __m128i p0 = pick(on4, pick(sp, s_p0, w_p0), pick(on_n, n_p0, t.p0));
  const __m128i q0 = pick(on4, pick(sq, s_q0, w_q0), pick(on_n, n_q0, t.q0));
  const __m128i p1 = pick(_mm_and_si128(on4, sp), s_p1, pick(_mm_and_si128(on_n, ap), n_p1, t.p1));
  const __m128i q1 = pick(_mm_and_si128(on4, sq), s_q1, pick(_mm_and_si128(on_n, aq), n_q1, t.q1));
  t.p2 = pick(_mm_and_si128(on4, sp), s_p2, t.p2);
  t.q2 = pick(_mm_and_si128(on4, sq), s_q2, t.q2);
  t.p0 = p0;
  t.q0 = q0;
  t.p1 = p1;
  t.q1 = q1;
  return true;
}

// Eight lines of an edge: `q` is q0 of the first line; `across` steps from p0 to q0 and
// `along` to the next line, one of them 1.
template <bool kLuma>
inline void filter8(std::uint8_t* q, std::ptrdiff_t across, std::ptrdiff_t along, __m128i bs, __m128i tc0, int alpha,
                    int beta) {
  // Brings either edge direction into the same form, one register per tap with one lane per line,
  // filters once and writes back. Four samples on each side are read for chroma too.
  const __m128i zero = _mm_setzero_si128();
  __m128i r[8];
  if (along == 1) {  // the taps are rows of eight samples
    for (int k = 0; k < 8; ++k) {
      const __m128i row = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(q + (k - 4) * across));
      r[k] = _mm_unpacklo_epi8(row, zero);
    }
  } else {  // each line holds p3 to q3 side by side
    for (int i = 0; i < 8; ++i) {
      const __m128i line = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(q - 4 + i * along));
      r[i] = _mm_unpacklo_epi8(line, zero);
    }
    // Turns eight lines of p3 to q3 into eight taps, the layout that the other branch loads
    // directly.
    transpose8x8(r);
  }
  Taps t{r[0], r[1], r[2], r[3], r[4], r[5], r[6], r[7]};
  if (!filter<kLuma>(t, bs, tc0, alpha, beta)) return;
  // Rows 0 and 7 keep p3 and q3, which the transposition back needs in place.
  r[1] = t.p2;
  r[2] = t.p1;
  r[3] = t.p0;
  r[4] = t.q0;
  r[5] = t.q1;
  r[6] = t.q2;
  if (along == 1) {
    // Only rows that can have changed are stored: p2 to q2 for luma, p0 and q0 for chroma.
    const int first = kLuma ? 1 : 3, last = kLuma ? 6 : 4;
    for (int k = first; k <= last; ++k) {
      _mm_storel_epi64(reinterpret_cast<__m128i*>(q + (k - 4) * across), _mm_packus_epi16(r[k], r[k]));
    }
  } else {
    // Back to one line per register. Each store covers all eight samples of its line, and
    // unchanged ones go back with the value they had. The samples are within 0 to 255, so packing
    // does not alter them.
    transpose8x8(r);
    for (int i = 0; i < 8; ++i) {
      _mm_storel_epi64(reinterpret_cast<__m128i*>(q - 4 + i * along), _mm_packus_epi16(r[i], r[i]));
    }
  }
}

}  // namespace sse2
#endif

// Filters one edge of N lines (16 luma, 8 chroma): `q` is q0 of the first line,
// `across` steps from p0 towards q0, `along` to the next line. Segment s (lines
// s * N / 4 to s * N / 4 + N / 4 - 1) uses bs[s].
template <bool kLuma>
void filter_edge(std::uint8_t* q, std::ptrdiff_t across, std::ptrdiff_t along, const std::uint8_t bs[4], int qp_p,
                 int qp_q, int offset_a, int offset_b) {
  // The thresholds follow the rounded mean of both QPs: 27 and 30 give 29. Offset A shifts the
  // index for alpha and tC0, offset B the one for beta, and both are clamped to the table range 0
  // to 51.
  const int qpav = (qp_p + qp_q + 1) >> 1;
  const int index_a = clip3(0, 51, qpav + offset_a);
  const int alpha = tables::kAlpha[index_a];
  const int beta = tables::kBeta[clip3(0, 51, qpav + offset_b)];
  // The sample tests are strict comparisons, so with either threshold at 0 no line could pass.
  if (alpha == 0 || beta == 0) return;
  const std::uint8_t* tc0_row = tables::kTc0[index_a].data();
  // The table has columns for bS 1 to 3 only. The strong filter does not use tC0, so 0 serves for
  // bS 4.
  auto tc0_of = [&](int b) { return std::int16_t(b > 0 && b < 4 ? tc0_row[b - 1] : 0); };
#if defined(__SSE2__)
  if (kLuma) {
    // Eight lines fit one register, so a luma edge takes two rounds of two segments each; a round
    // with both strengths 0 is skipped.
    for (int half = 0; half < 2; ++half) {
      const std::int16_t b0 = bs[2 * half], b1 = bs[2 * half + 1];
      if ((b0 | b1) == 0) continue;
      // _mm_set_epi16 takes the highest lane first, so b0 ends up in lanes 0 to 3, the first four
      // lines.
      const __m128i vbs = _mm_set_epi16(b1, b1, b1, b1, b0, b0, b0, b0);
      const __m128i vtc = _mm_set_epi16(tc0_of(b1), tc0_of(b1), tc0_of(b1), tc0_of(b1), tc0_of(b0), tc0_of(b0),
                                        tc0_of(b0), tc0_of(b0));
      sse2::filter8<true>(q + 8 * half * along, across, along, vbs, vtc, alpha, beta);
    }
  } else {
    // A chroma segment is two lines long, so all four fit one call; lanes with strength 0 are
    // masked out by the filter.
    const std::int16_t b0 = bs[0], b1 = bs[1], b2 = bs[2], b3 = bs[3];
    const __m128i vbs = _mm_set_epi16(b3, b3, b2, b2, b1, b1, b0, b0);
    const __m128i vtc = _mm_set_epi16(tc0_of(b3), tc0_of(b3), tc0_of(b2), tc0_of(b2), tc0_of(b1), tc0_of(b1),
                                      tc0_of(b0), tc0_of(b0));
    sse2::filter8<false>(q, across, along, vbs, vtc, alpha, beta);
  }
#else
  constexpr int kLines = kLuma ? 16 : 8;
  constexpr int kTaps = kLuma ? 4 : 2;  // samples read on each side
  Lanes<kLines> l;
  for (int i = 0; i < kLines; ++i) {
    const int b = bs[i * 4 / kLines];
    l.bs[i] = std::int16_t(b);
    l.tc0[i] = tc0_of(b);
  }
  if (along == 1) {  // a horizontal edge: each tap is a row of consecutive samples
    for (int k = 0; k < kTaps; ++k) {
      const std::uint8_t* pr = q - (k + 1) * across;
      const std::uint8_t* qr = q + k * across;
      for (int i = 0; i < kLines; ++i) {
        l.p[k][i] = pr[i];
        l.q[k][i] = qr[i];
      }
    }
  } else {
    for (int i = 0; i < kLines; ++i) {
      const std::uint8_t* line = q + i * along;
      for (int k = 0; k < kTaps; ++k) {
        l.p[k][i] = line[-(k + 1)];
        l.q[k][i] = line[k];
      }
    }
  }
  // filter_lanes loads all four taps for chroma as well, so the two that were not read need a
  // defined value.
  for (int k = kTaps; k < 4; ++k) {
    for (int i = 0; i < kLines; ++i) l.p[k][i] = l.q[k][i] = 0;
  }
  filter_lanes<kLuma, kLines>(l, alpha, beta);
  constexpr int kWritten = kLuma ? 3 : 1;
  if (along == 1) {
    for (int k = 0; k < kWritten; ++k) {
      std::uint8_t* pr = q - (k + 1) * across;
      std::uint8_t* qr = q + k * across;
      for (int i = 0; i < kLines; ++i) {
        pr[i] = std::uint8_t(l.p[k][i]);
        qr[i] = std::uint8_t(l.q[k][i]);
      }
    }
  } else {
    for (int i = 0; i < kLines; ++i) {
      std::uint8_t* line = q + i * along;
      for (int k = 0; k < kWritten; ++k) {
        line[-(k + 1)] = std::uint8_t(l.p[k][i]);
        line[k] = std::uint8_t(l.q[k][i]);
      }
    }
  }
#endif
}

// Maps a 4x4 block in raster order to its 8x8 quadrant: block 6 (row 1, column 2) gives 1, block
// 13 (row 3, column 1) gives 2.
inline int quadrant(int blk) { return ((blk >> 3) << 1) | ((blk & 3) >> 1); }

// Reference ids exist per quadrant, vectors per 4x4 block. An id of -1 marks an unused list, so
// `count` is the number of vectors that predict the block.
BlockMotion motion_of(const MbState& mb, const std::array<std::array<std::int32_t, 2>, 4>& ids, int blk) {
  BlockMotion m;
  m.ids = ids[quadrant(blk)];
  m.mv = {mb.mv[0][blk], mb.mv[1][blk]};
  m.count = std::uint8_t((m.ids[0] != -1) + (m.ids[1] != -1));
  return m;
}

// Vectors are in quarter samples, so 4 is one whole luma sample: x values 5 and 2 do not differ, 5
// and 1 do.
inline bool differ(const Mv& a, const Mv& b) { return std::abs(a.x - b.x) >= 4 || std::abs(a.y - b.y) >= 4; }

// Whether all of a macroblock's motion is one vector pair with one index pair: the
// indices compared as one word, the vectors as 64-bit words against the first vector
// twice over.
bool uniform(const MbState& mb) {
  for (int l = 0; l < 2; ++l) {
    std::uint32_t r;
    std::memcpy(&r, mb.ref_idx[l].data(), 4);
    // Multiplying the low byte by 0x01010101 repeats it four times, so the equality holds only if
    // all four indices match.
    if (r != (r & 0xFFu) * 0x01010101u) return false;
    std::uint32_t first;
    std::memcpy(&first, &mb.mv[l][0], 4);
    const std::uint64_t twice = std::uint64_t(first) * 0x0000000100000001u;
    std::uint64_t diff = 0;
    // Each step covers two vectors. The differences are gathered with OR, so one test after the
    // loop covers all sixteen.
    for (int i = 0; i < 16; i += 2) {
      std::uint64_t w;
      std::memcpy(&w, &mb.mv[l][std::size_t(i)], 8);
      diff |= w ^ twice;
    }
    if (diff != 0) return false;
  }
  return true;
}

using Ids8 = std::array<std::array<std::int32_t, 2>, 4>;

// Whether block pb of p and block qb of q have the same picture ids and vectors, which
// gives bS 0 for their motion; compared as words.
inline bool same_block_motion(const MbState& p, const Ids8& p_ids, int pb, const MbState& q, const Ids8& q_ids, int qb) {
  // Stricter than motion_bs needs, as the vectors of unused lists are compared too. A mismatch
  // therefore proves nothing and only sends block_bs on to the full comparison.
  std::uint64_t ip, iq;
  std::memcpy(&ip, p_ids[std::size_t(quadrant(pb))].data(), 8);
  std::memcpy(&iq, q_ids[std::size_t(quadrant(qb))].data(), 8);
  std::uint32_t p0, p1, q0, q1;
  std::memcpy(&p0, &p.mv[0][std::size_t(pb)], 4);
  std::memcpy(&p1, &p.mv[1][std::size_t(pb)], 4);
  std::memcpy(&q0, &q.mv[0][std::size_t(qb)], 4);
  std::memcpy(&q1, &q.mv[1][std::size_t(qb)], 4);
  return ((ip ^ iq) | std::uint64_t((p0 ^ q0) | (p1 ^ q1))) == 0;
}

// bS of the motion of block pb of p against block qb of q.
inline int block_bs(const MbState& p, const Ids8& p_ids, int pb, const MbState& q, const Ids8& q_ids, int qb) {
  if (same_block_motion(p, p_ids, pb, q, q_ids, qb)) return 0;
  return motion_bs(motion_of(p, p_ids, pb), motion_of(q, q_ids, qb));
}

// The index must be checked because it selects the reference lists and filter settings.
// Macroblocks marked with slice -1 have to be sorted out by the caller beforehand.
const slicedec::SliceInfo& slice_of(const slicedec::PicState& pic, const MbState& mb) {
  error::ensure(mb.slice >= 0 && std::size_t(mb.slice) < pic.slices.size(), "macroblock of an unknown slice");
  return pic.slices[std::size_t(mb.slice)];
}

}  // namespace

// Replaces reference indices by picture ids, because the same index can mean different pictures in
// two slices and two indices can mean the same picture. `slice` must therefore be the macroblock's
// own. -1 marks an unused list, -2 an index beyond the end of the list.
std::array<std::array<std::int32_t, 2>, 4> ref_ids8(const MbState& mb, const slicedec::SliceInfo& slice) {
  std::array<std::array<std::int32_t, 2>, 4> out;
  for (int q = 0; q < 4; ++q) {
    for (int l = 0; l < 2; ++l) {
      const int r = mb.ref_idx[l][q];
      if (r < 0) out[q][l] = -1;
      else if (std::size_t(r) >= slice.ref_ids[l].size()) out[q][l] = -2;
      else out[q][l] = slice.ref_ids[l][std::size_t(r)];
    }
  }
  return out;
}

// Equal ids and vectors, compared as two 64-bit words each (the array comparisons would
// call memcmp for every block edge).
inline bool same_motion(const BlockMotion& p, const BlockMotion& q) {
  // The copies below take exactly 8 bytes from each array, so a change in the size of a vector or
  // an id has to stop the build.
  static_assert(sizeof(p.ids) == 8 && sizeof(p.mv) == 8);
  std::uint64_t a[2], b[2];
  std::memcpy(&a[0], p.ids.data(), 8);
  std::memcpy(&a[1], p.mv.data(), 8);
  std::memcpy(&b[0], q.ids.data(), 8);
  std::memcpy(&b[1], q.mv.data(), 8);
  return ((a[0] ^ b[0]) | (a[1] ^ b[1])) == 0;
}

// Returns 1 when the two blocks are predicted from different pictures, by a different number of
// vectors or by vectors a whole sample or more apart, otherwise 0. Strengths 2 to 4 are settled in
// deblock_mb before this is asked.
int motion_bs(const BlockMotion& p, const BlockMotion& q) {
  if (same_motion(p, q)) return 0;
  if (p.count != q.count) return 1;
  if (p.count == 0) return 0;
  if (p.count == 1) {
    // The list itself does not matter: a list 0 vector and a list 1 vector to the same picture are
    // compared with each other.
    const int lp = p.ids[0] != -1 ? 0 : 1, lq = q.ids[0] != -1 ? 0 : 1;
    if (p.ids[lp] != q.ids[lq]) return 1;
    return differ(p.mv[lp], q.mv[lq]) ? 1 : 0;
  }
  // The two pictures are compared as a set, in either order.
  const bool same_set = (p.ids[0] == q.ids[0] && p.ids[1] == q.ids[1]) || (p.ids[0] == q.ids[1] && p.ids[1] == q.ids[0]);
  if (!same_set) return 1;
  const bool straight = differ(p.mv[0], q.mv[0]) || differ(p.mv[1], q.mv[1]);
  const bool crossed = differ(p.mv[0], q.mv[1]) || differ(p.mv[1], q.mv[0]);
  // With two different pictures only one pairing is right, the one that joins vectors to the same
  // picture.
  if (p.ids[0] != p.ids[1]) return (p.ids[0] == q.ids[0] ? straight : crossed) ? 1 : 0;
  // Both vectors point into one picture, so either pairing may match. Vectors (0,0), (8,0) against
  // (8,0), (0,0) fail straight but agree crossed, giving 0.
  return (straight && crossed) ? 1 : 0;
}

// `e` must come from edge_params with the same `bs`, because its tc0 depends on it.
void filter_line_luma(std::uint8_t* q0, std::ptrdiff_t step, int bs, const EdgeParams& e) {
  if (bs > 0 && e.alpha > 0 && e.beta > 0) filter_line<true>(q0, step, bs, e.alpha, e.beta, e.tc0);
}

void filter_line_chroma(std::uint8_t* q0, std::ptrdiff_t step, int bs, const EdgeParams& e) {
  if (bs > 0 && e.alpha > 0 && e.beta > 0) filter_line<false>(q0, step, bs, e.alpha, e.beta, e.tc0);
}

// The threshold derivation of filter_edge for a single strength; tc0 is 0 outside bS 1 to 3.
EdgeParams edge_params(int qp_p, int qp_q, int offset_a, int offset_b, int bs) {
  const int qpav = (qp_p + qp_q + 1) >> 1;
  const int index_a = clip3(0, 51, qpav + offset_a);
  EdgeParams e;
  e.alpha = tables::kAlpha[index_a];
  e.beta = tables::kBeta[clip3(0, 51, qpav + offset_b)];
  e.tc0 = bs >= 1 && bs <= 3 ? tables::kTc0[index_a][bs - 1] : 0;
  return e;
}

// Handles the left and top edges and the internal ones; the right and bottom edges are filtered as
// the left and top edges of the neighbours there. First all strengths are worked out, then the
// samples are filtered. Edges shared with a neighbour use the filter settings of this macroblock's
// slice.
void deblock_mb(slicedec::PicState& pic, std::size_t addr, std::size_t mb_width) {
  const MbState& q = pic.mbs[addr];
  if (q.slice == -1) return;
  const slicedec::SliceInfo& qs = slice_of(pic, q);
  if (qs.disable_deblocking_filter_idc == 1) return;
  const std::size_t mb_x = addr % mb_width, mb_y = addr / mb_width;
  const MbState* left = nullptr;
  const MbState* top = nullptr;
  auto edge_ok = [&](const MbState& n) {
    // With idc 2 the edges towards other slices stay unfiltered. A neighbour without a slice is
    // left out in any case.
    return n.slice != -1 && (qs.disable_deblocking_filter_idc != 2 || n.slice == q.slice);
  };
  if (mb_x > 0 && edge_ok(pic.mbs[addr - 1])) left = &pic.mbs[addr - 1];
  if (mb_y > 0 && edge_ok(pic.mbs[addr - mb_width])) top = &pic.mbs[addr - mb_width];

  // Boundary strengths [edge][segment] of the vertical (0) and horizontal (1) edges.
  std::uint8_t bs[2][4][4] = {};
  const bool q_intra = q.is_intra();
  const bool t8 = q.transform_8x8 != 0;
  if (q_intra) {
    for (int d = 0; d < 2; ++d) {
      const bool mb_edge = d == 0 ? left != nullptr : top != nullptr;
      for (int s = 0; s < 4; ++s) {
        bs[d][0][s] = mb_edge ? 4 : 0;
        // With the 8x8 transform the only internal block edge is the middle one, number 2; edges 1
        // and 3 run through transform blocks.
        for (int e = 1; e < 4; ++e) bs[d][e][s] = (!t8 || e == 2) ? 3 : 0;
      }
    }
  } else {
    const auto q_ids = ref_ids8(q, qs);
    // One vector pair and index pair for the whole macroblock: its internal edges are
    // strong only where coefficients were coded.
    const bool q_uniform = uniform(q);
    // A shortcut only: with no coefficients and uniform motion each internal segment would come
    // out as 0 in the loop as well.
    const bool internal_zero = q.nz_mask == 0 && q_uniform;
    for (int d = 0; d < 2; ++d) {
      const MbState* p_mb = d == 0 ? left : top;
      for (int e = 0; e < 4; ++e) {
        if (e == 0 && !p_mb) continue;
        if (e > 0 && (internal_zero || (t8 && e != 2))) continue;
        // An intra neighbour gives the strongest filter even though this macroblock is inter
        // coded.
        if (e == 0 && p_mb->is_intra()) {
          for (int s = 0; s < 4; ++s) bs[d][0][s] = 4;
          continue;
        }
        // Keeps the neighbour's ids alive while p_ids refers to them. They are built from the
        // neighbour's own slice, whose lists may differ from this one's.
        Ids8 p_ids_storage;
        const MbState& pm = e == 0 ? *p_mb : q;
        const auto& p_ids = e == 0 ? (p_ids_storage = ref_ids8(pm, slice_of(pic, pm))) : q_ids;
        // Both sides of a macroblock edge uniform: one motion comparison for the edge.
        const bool whole = q_uniform && (e > 0 || uniform(pm));
        // -1 means not compared yet. The comparison waits until a segment without coefficients
        // needs it, and the other segments reuse its result.
        int edge_bs = -1;
        for (int s = 0; s < 4; ++s) {
          // Block of q next to the edge, and its p neighbour.
          const int qb = d == 0 ? 4 * s + e : 4 * e + s;
          // Example for segment 2 of the outer edges: on the left, block 8 meets block 11 of the
          // neighbour; at the top, block 2 meets block 14.
          const int pb = d == 0 ? (e == 0 ? 4 * s + 3 : qb - 1) : (e == 0 ? 12 + s : qb - 4);
          // Coefficients on either side settle the strength at 2, so motion is compared only where
          // both blocks have none.
          if (((q.nz_mask >> qb) & 1) || ((pm.nz_mask >> pb) & 1)) {
            bs[d][e][s] = 2;
          } else if (whole) {
            // Inside a uniform macroblock both blocks have the same motion, so internal edges get
            // 0 without a comparison.
            if (edge_bs < 0) edge_bs = e > 0 ? 0 : block_bs(pm, p_ids, pb, q, q_ids, qb);
            bs[d][e][s] = std::uint8_t(edge_bs);
          } else {
            bs[d][e][s] = std::uint8_t(block_bs(pm, p_ids, pb, q, q_ids, qb));
          }
        }
      }
    }
  }

  if (auto* cov = coverage::active(); cov && !q_intra) {
    for (const auto& dir : bs) {
      for (const auto& edge : dir) {
        // Counts all 32 segments of the macroblock, including the zeros of edges that are missing
        // or skipped.
        for (std::uint8_t v : edge) ++cov->bs[v];
      }
    }
  }

  const int off_a = qs.filter_offset_a, off_b = qs.filter_offset_b;
  auto any = [](const std::uint8_t* b) { return (b[0] | b[1] | b[2] | b[3]) != 0; };
  picture::Planes& pl = pic.planes;
  const std::ptrdiff_t ls = std::ptrdiff_t(pl.width), cs = std::ptrdiff_t(pl.chroma_width);
  std::uint8_t* y0 = pl.y.data() + 16 * mb_y * pl.width + 16 * mb_x;
  // The vertical edges are completed from left to right before the horizontal ones, which work on
  // their output; another order would give different samples.
  for (int e = 0; e < 4; ++e) {
    // Also protects the next line: without a left neighbour the strengths of edge 0 are all 0, so
    // `left` is not null beyond this test. The top edge and both chroma loops rely on the same
    // rule.
    if (!any(bs[0][e])) continue;
    const int qp_p = e == 0 ? left->qp : q.qp;
    filter_edge<true>(y0 + 4 * e, 1, ls, bs[0][e], qp_p, q.qp, off_a, off_b);
  }
  for (int e = 0; e < 4; ++e) {
    if (!any(bs[1][e])) continue;
    const int qp_p = e == 0 ? top->qp : q.qp;
    filter_edge<true>(y0 + 4 * e * ls, ls, 1, bs[1][e], qp_p, q.qp, off_a, off_b);
  }
  for (int c = 0; c < 2; ++c) {
    std::uint8_t* c0 = (c == 0 ? pl.cb.data() : pl.cr.data()) + 8 * mb_y * pl.chroma_width + 8 * mb_x;
    const int qq = c == 0 ? q.qp_cb : q.qp_cr;
    // Chroma has half the resolution, so only luma edges 0 and 2 have a counterpart, at chroma
    // samples 0 and 4 (2 * e). They take over the luma strengths, while the QPs are those of the
    // component itself.
    for (int e = 0; e < 4; e += 2) {
      if (!any(bs[0][e])) continue;
      const int qp_p = e == 0 ? (c == 0 ? left->qp_cb : left->qp_cr) : qq;
      filter_edge<false>(c0 + 2 * e, 1, cs, bs[0][e], qp_p, qq, off_a, off_b);
    }
    for (int e = 0; e < 4; e += 2) {
      if (!any(bs[1][e])) continue;
      const int qp_p = e == 0 ? (c == 0 ? top->qp_cb : top->qp_cr) : qq;
      filter_edge<false>(c0 + 2 * e * cs, cs, 1, bs[1][e], qp_p, qq, off_a, off_b);
    }
  }
}

}  // namespace zadoziv::h264::deblock
