#include "video/h264/deblock.hpp"

#include <algorithm>
#include <cstdlib>

#include "video/h264/error.hpp"
#include "video/h264/slicedec.hpp"
#include "video/h264/tables.hpp"

namespace zadoziv::h264::deblock {

using picture::MbKind;
using picture::MbState;
using picture::Mv;

namespace {

inline int clip3(int lo, int hi, int v) { return v < lo ? lo : v > hi ? hi : v; }
inline std::uint8_t clip1(int v) { return std::uint8_t(clip3(0, 255, v)); }

// One line across an edge (clause 8.7.2.3 and 8.7.2.4); `q` points at q0, p0 lies one
// step back.
template <bool kLuma>
inline void filter_line(std::uint8_t* q, std::ptrdiff_t step, int bs, int alpha, int beta, int tc0) {
  const int p0 = q[-step], p1 = q[-2 * step], q0 = q[0], q1 = q[step];
  if (std::abs(p0 - q0) >= alpha || std::abs(p1 - p0) >= beta || std::abs(q1 - q0) >= beta) return;
  if (bs < 4) {
    if (kLuma) {
      const int p2 = q[-3 * step], q2 = q[2 * step];
      const bool ap = std::abs(p2 - p0) < beta, aq = std::abs(q2 - q0) < beta;
      const int tc = tc0 + ap + aq;
      const int delta = clip3(-tc, tc, (((q0 - p0) * 4) + (p1 - q1) + 4) >> 3);
      q[-step] = clip1(p0 + delta);
      q[0] = clip1(q0 - delta);
      const int avg = (p0 + q0 + 1) >> 1;
      if (ap) q[-2 * step] = std::uint8_t(p1 + clip3(-tc0, tc0, (p2 + avg - (p1 * 2)) >> 1));
      if (aq) q[step] = std::uint8_t(q1 + clip3(-tc0, tc0, (q2 + avg - (q1 * 2)) >> 1));
    } else {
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
    q[-step] = std::uint8_t((2 * p1 + p0 + q1 + 2) >> 2);
    q[0] = std::uint8_t((2 * q1 + q0 + p1 + 2) >> 2);
  }
}

// Filters one edge of `lines` lines (16 luma, 8 chroma): `q` is q0 of the first line,
// `across` steps from p0 towards q0, `along` to the next line. Line i uses bS[i * 4 /
// lines].
template <bool kLuma>
void filter_edge(std::uint8_t* q, std::ptrdiff_t across, std::ptrdiff_t along, const std::uint8_t bs[4], int qp_p,
                 int qp_q, int offset_a, int offset_b) {
  constexpr int kLines = kLuma ? 16 : 8;
  constexpr int kPerSegment = kLines / 4;
  const int qpav = (qp_p + qp_q + 1) >> 1;
  const int index_a = clip3(0, 51, qpav + offset_a);
  const int alpha = tables::kAlpha[index_a];
  const int beta = tables::kBeta[clip3(0, 51, qpav + offset_b)];
  if (alpha == 0 || beta == 0) return;
  for (int s = 0; s < 4; ++s) {
    const int b = bs[s];
    if (b == 0) continue;
    const int tc0 = b < 4 ? tables::kTc0[index_a][b - 1] : 0;
    std::uint8_t* line = q + s * kPerSegment * along;
    for (int i = 0; i < kPerSegment; ++i, line += along) filter_line<kLuma>(line, across, b, alpha, beta, tc0);
  }
}

inline int quadrant(int blk) { return ((blk >> 3) << 1) | ((blk & 3) >> 1); }

BlockMotion motion_of(const MbState& mb, const std::array<std::array<std::int32_t, 2>, 4>& ids, int blk) {
  BlockMotion m;
  m.ids = ids[quadrant(blk)];
  m.mv = {mb.mv[0][blk], mb.mv[1][blk]};
  m.count = std::uint8_t((m.ids[0] != -1) + (m.ids[1] != -1));
  return m;
}

inline bool differ(const Mv& a, const Mv& b) { return std::abs(a.x - b.x) >= 4 || std::abs(a.y - b.y) >= 4; }

// Whether all of a macroblock's motion is one vector pair with one index pair.
bool uniform(const MbState& mb) {
  for (int l = 0; l < 2; ++l) {
    for (int i = 1; i < 4; ++i) {
      if (mb.ref_idx[l][i] != mb.ref_idx[l][0]) return false;
    }
    for (int i = 1; i < 16; ++i) {
      if (!(mb.mv[l][i] == mb.mv[l][0])) return false;
    }
  }
  return true;
}

const slicedec::SliceInfo& slice_of(const slicedec::PicState& pic, const MbState& mb) {
  error::ensure(mb.slice >= 0 && std::size_t(mb.slice) < pic.slices.size(), "macroblock of an unknown slice");
  return pic.slices[std::size_t(mb.slice)];
}

}  // namespace

std::array<std::array<std::int32_t, 2>, 4> ref_ids8(const MbState& mb, const slicedec::SliceInfo& slice) {
  std::array<std::array<std::int32_t, 2>, 4> out{};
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

int motion_bs(const BlockMotion& p, const BlockMotion& q) {
  if (p.ids == q.ids && p.mv == q.mv) return 0;
  if (p.count != q.count) return 1;
  if (p.count == 0) return 0;
  if (p.count == 1) {
    const int lp = p.ids[0] != -1 ? 0 : 1, lq = q.ids[0] != -1 ? 0 : 1;
    if (p.ids[lp] != q.ids[lq]) return 1;
    return differ(p.mv[lp], q.mv[lq]) ? 1 : 0;
  }
  const bool same_set = (p.ids[0] == q.ids[0] && p.ids[1] == q.ids[1]) || (p.ids[0] == q.ids[1] && p.ids[1] == q.ids[0]);
  if (!same_set) return 1;
  const bool straight = differ(p.mv[0], q.mv[0]) || differ(p.mv[1], q.mv[1]);
  const bool crossed = differ(p.mv[0], q.mv[1]) || differ(p.mv[1], q.mv[0]);
  if (p.ids[0] != p.ids[1]) return (p.ids[0] == q.ids[0] ? straight : crossed) ? 1 : 0;
  return (straight && crossed) ? 1 : 0;
}

void filter_line_luma(std::uint8_t* q0, std::ptrdiff_t step, int bs, const EdgeParams& e) {
  if (bs > 0 && e.alpha > 0 && e.beta > 0) filter_line<true>(q0, step, bs, e.alpha, e.beta, e.tc0);
}

void filter_line_chroma(std::uint8_t* q0, std::ptrdiff_t step, int bs, const EdgeParams& e) {
  if (bs > 0 && e.alpha > 0 && e.beta > 0) filter_line<false>(q0, step, bs, e.alpha, e.beta, e.tc0);
}

EdgeParams edge_params(int qp_p, int qp_q, int offset_a, int offset_b, int bs) {
  const int qpav = (qp_p + qp_q + 1) >> 1;
  const int index_a = clip3(0, 51, qpav + offset_a);
  EdgeParams e;
  e.alpha = tables::kAlpha[index_a];
  e.beta = tables::kBeta[clip3(0, 51, qpav + offset_b)];
  e.tc0 = bs >= 1 && bs <= 3 ? tables::kTc0[index_a][bs - 1] : 0;
  return e;
}

void deblock_mb(slicedec::PicState& pic, std::size_t addr, std::size_t mb_width) {
  const MbState& q = pic.mbs[addr];
  if (q.slice == -1) return;
  const slicedec::SliceInfo& qs = slice_of(pic, q);
  if (qs.disable_deblocking_filter_idc == 1) return;
  const std::size_t mb_x = addr % mb_width, mb_y = addr / mb_width;
  const MbState* left = nullptr;
  const MbState* top = nullptr;
  auto edge_ok = [&](const MbState& n) {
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
        for (int e = 1; e < 4; ++e) bs[d][e][s] = (!t8 || e == 2) ? 3 : 0;
      }
    }
  } else {
    const auto q_ids = ref_ids8(q, qs);
    const bool internal_zero = q.nz_mask == 0 && uniform(q);
    for (int d = 0; d < 2; ++d) {
      const MbState* p_mb = d == 0 ? left : top;
      for (int e = 0; e < 4; ++e) {
        if (e == 0 && !p_mb) continue;
        if (e > 0 && (internal_zero || (t8 && e != 2))) continue;
        if (e == 0 && p_mb->is_intra()) {
          for (int s = 0; s < 4; ++s) bs[d][0][s] = 4;
          continue;
        }
        std::array<std::array<std::int32_t, 2>, 4> p_ids_storage;
        const MbState& pm = e == 0 ? *p_mb : q;
        const auto& p_ids = e == 0 ? (p_ids_storage = ref_ids8(pm, slice_of(pic, pm))) : q_ids;
        for (int s = 0; s < 4; ++s) {
          // Block of q next to the edge, and its p neighbour.
          const int qb = d == 0 ? 4 * s + e : 4 * e + s;
          const int pb = d == 0 ? (e == 0 ? 4 * s + 3 : qb - 1) : (e == 0 ? 12 + s : qb - 4);
          if (((q.nz_mask >> qb) & 1) || ((pm.nz_mask >> pb) & 1)) {
            bs[d][e][s] = 2;
          } else {
            bs[d][e][s] = std::uint8_t(motion_bs(motion_of(pm, p_ids, pb), motion_of(q, q_ids, qb)));
          }
        }
      }
    }
  }

  const int off_a = qs.filter_offset_a, off_b = qs.filter_offset_b;
  auto any = [](const std::uint8_t* b) { return (b[0] | b[1] | b[2] | b[3]) != 0; };
  picture::Planes& pl = pic.planes;
  const std::ptrdiff_t ls = std::ptrdiff_t(pl.width), cs = std::ptrdiff_t(pl.chroma_width);
  std::uint8_t* y0 = pl.y.data() + 16 * mb_y * pl.width + 16 * mb_x;
  for (int e = 0; e < 4; ++e) {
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
