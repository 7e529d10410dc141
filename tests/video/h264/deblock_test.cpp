// The deblocking filter against a transcription of clause 8.7 (boundary strengths of
// 8.7.2.1, thresholds of Tables 8-16 and 8-17, sample filtering of 8.7.2.3 and 8.7.2.4)
// on random macroblock pairs with every kind of boundary, and the motion test's cases.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <memory>
#include <random>
#include <set>

#include "video/h264/deblock.hpp"
#include "video/h264/slicedec.hpp"

namespace {

using zadoziv::h264::deblock::BlockMotion;
using zadoziv::h264::deblock::motion_bs;
using zadoziv::h264::picture::Frame;
using zadoziv::h264::picture::MbKind;
using zadoziv::h264::picture::MbState;
using zadoziv::h264::picture::Mv;
using zadoziv::h264::slicedec::PicState;
using zadoziv::h264::slicedec::SliceInfo;

// Tables 8-15, 8-16 and 8-17 as printed.
constexpr int kQpc[52] = {0,  1,  2,  3,  4,  5,  6,  7,  8,  9,  10, 11, 12, 13, 14, 15, 16, 17,
                          18, 19, 20, 21, 22, 23, 24, 25, 26, 27, 28, 29, 29, 30, 31, 32, 32, 33,
                          34, 34, 35, 35, 36, 36, 37, 37, 37, 38, 38, 38, 39, 39, 39, 39};
// The first sixteen alpha entries are 0, and filter_line compares with a strict less-than, so a
// line whose index_a is below 16 is left untouched whatever its samples are.
constexpr int kAlpha[52] = {0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,   0,   0,   0,   0,   0,   4,   4,
                            5,  6,  7,  8,  9,  10, 12, 13, 15, 17, 20,  22,  25,  28,  32,  36,  40,  45,
                            50, 56, 63, 71, 80, 90, 101, 113, 127, 144, 162, 182, 203, 226, 255, 255};
constexpr int kBeta[52] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,  0,  0,  0,  0,  0,  2,  2,  2,  3,  3,  3,  3,  4,  4,  4,
                           6, 6, 7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13, 14, 14, 15, 15, 16, 16, 17, 17, 18, 18};
// The row is index_a and the column is the boundary strength minus 1, for strengths 1 to 3.
// Strength 4 takes the other branch of filter_line and never reads this table.
constexpr int kTc0[52][3] = {
    {0, 0, 0}, {0, 0, 0}, {0, 0, 0}, {0, 0, 0},  {0, 0, 0},  {0, 0, 0},   {0, 0, 0},   {0, 0, 0},  {0, 0, 0},
    {0, 0, 0}, {0, 0, 0}, {0, 0, 0}, {0, 0, 0},  {0, 0, 0},  {0, 0, 0},   {0, 0, 0},   {0, 0, 0},  {0, 0, 1},
    {0, 0, 1}, {0, 0, 1}, {0, 0, 1}, {0, 1, 1},  {0, 1, 1},  {1, 1, 1},   {1, 1, 1},   {1, 1, 1},  {1, 1, 1},
    {1, 1, 2}, {1, 1, 2}, {1, 1, 2}, {1, 1, 2},  {1, 2, 3},  {1, 2, 3},   {2, 2, 3},   {2, 2, 4},  {2, 3, 4},
    {2, 3, 4}, {3, 3, 5}, {3, 4, 6}, {3, 4, 6},  {4, 5, 7},  {4, 5, 8},   {4, 6, 9},   {5, 7, 10}, {6, 8, 11},
    {6, 8, 13}, {7, 10, 14}, {8, 11, 16}, {9, 12, 18}, {10, 13, 20}, {11, 15, 23}, {13, 17, 25}};

int clip3(int lo, int hi, int v) { return std::clamp(v, lo, hi); }
// The range test relies on MbKind keeping its intra kinds next to each other, from I4x4 to IPcm.
bool intra(const MbState& m) { return m.kind >= MbKind::I4x4 && m.kind <= MbKind::IPcm; }

// The picture id a block of `m` uses from list `l`, or -1 (list unused); an index
// outside the slice's list stands for a picture no list names.
int picture_of(const MbState& m, const SliceInfo& s, int l, int blk) {
  // Maps a 4x4 block in raster order to its 8x8 quadrant, since references are stored per quadrant
  // and vectors per block. Block 6 (row 1, column 2) gives 1; block 13 (row 3, column 1) gives 2.
  const int q = ((blk >> 3) << 1) | ((blk & 3) >> 1);
  const int r = m.ref_idx[l][q];
  if (r < 0) return -1;
  // The value must differ from -1, because the block still uses this list and its vector still
  // counts. Two such blocks compare as the same picture. random_mb draws indices up to 2 for lists
  // of two entries, so this case does occur.
  if (std::size_t(r) >= s.ref_ids[l].size()) return -1000;
  return s.ref_ids[l][std::size_t(r)];
}

// Clause 8.7.2.1 for frame macroblocks: p block pb of macroblock p, q block qb of q.
int boundary_strength(const MbState& p, const SliceInfo& ps, int pb, const MbState& q, const SliceInfo& qs, int qb,
                      bool mb_edge) {
  // The tests run from the strongest result down and the first match decides, so the later ones
  // may assume that neither macroblock is intra.
  if (mb_edge && (intra(p) || intra(q))) return 4;
  if (intra(p) || intra(q)) return 3;
  auto coded = [](const MbState& m, int blk) {
    if (m.transform_8x8) {  // the 8x8 block holding the 4x4 block
      // Clearing bits 0 and 2 moves the block to the top left of its 8x8 block: 7 becomes 2, and
      // bits 2, 3, 6 and 7 are then tested.
      const int b = (blk & 10);
      return ((m.nz_mask >> b) | (m.nz_mask >> (b + 1)) | (m.nz_mask >> (b + 4)) | (m.nz_mask >> (b + 5))) & 1;
    }
    return (m.nz_mask >> blk) & 1;
  };
  if (coded(p, pb) || coded(q, qb)) return 2;
  // Multisets ignore which list named a picture but keep duplicates, so a block that uses picture
  // 10 twice does not match one that uses it once.
  std::multiset<int> pp, qp;
  std::vector<std::pair<int, Mv>> pm, qm;  // (picture, vector) per list used
  for (int l = 0; l < 2; ++l) {
    const int a = picture_of(p, ps, l, pb), b = picture_of(q, qs, l, qb);
    if (a != -1) pp.insert(a), pm.push_back({a, p.mv[l][pb]});
    if (b != -1) qp.insert(b), qm.push_back({b, q.mv[l][qb]});
  }
  if (pp != qp) return 1;  // other pictures, or another number of vectors
  auto far = [](Mv a, Mv b) { return std::abs(a.x - b.x) >= 4 || std::abs(a.y - b.y) >= 4; };
  // The multisets are equal here, so pm and qm have the same size and testing pm alone is enough.
  if (pm.size() == 1) return far(pm[0].second, qm[0].second) ? 1 : 0;
  // Neither side has a vector. random_mb guarantees a reference for quadrant 0 only, so blocks of
  // the other quadrants can get here.
  if (pm.empty()) return 0;
  // With two different pictures and equal multisets, each picture occurs once per side. If qm[0]
  // does not hold p's first picture, qm[1] must.
  if (pm[0].first != pm[1].first) {
    // Compare the vectors that use the same picture.
    const Mv& q_for_p0 = qm[0].first == pm[0].first ? qm[0].second : qm[1].second;
    const Mv& q_for_p1 = qm[0].first == pm[0].first ? qm[1].second : qm[0].second;
    return (far(pm[0].second, q_for_p0) || far(pm[1].second, q_for_p1)) ? 1 : 0;
  }
  // Both vectors point into one picture, so either pairing is valid and the edge counts only when
  // both fail. Vectors (0,0), (8,0) against (8,0), (0,0) fail straight but match crossed, giving
  // 0.
  const bool straight = far(pm[0].second, qm[0].second) || far(pm[1].second, qm[1].second);
  const bool crossed = far(pm[0].second, qm[1].second) || far(pm[1].second, qm[0].second);
  return straight && crossed ? 1 : 0;
}

// Clauses 8.7.2.2 to 8.7.2.4 on one line: s[0..7] = p3 p2 p1 p0 q0 q1 q2 q3.
void filter_line(int* s, bool luma, int bs, int qpp, int qpq, int off_a, int off_b) {
  const int qpav = (qpp + qpq + 1) >> 1;
  // Clipping keeps both table lookups within 0 to 51: an average QP of 45 with an offset of 12
  // reads entry 51.
  const int index_a = clip3(0, 51, qpav + off_a), index_b = clip3(0, 51, qpav + off_b);
  const int alpha = kAlpha[index_a], beta = kBeta[index_b];
  int &p3 = s[0], &p2 = s[1], &p1 = s[2], &p0 = s[3], &q0 = s[4], &q1 = s[5], &q2 = s[6], &q3 = s[7];
  const bool filter = bs != 0 && std::abs(p0 - q0) < alpha && std::abs(p1 - p0) < beta && std::abs(q1 - q0) < beta;
  if (!filter) return;
  const int ap = std::abs(p2 - p0), aq = std::abs(q2 - q0);
  // The names above are references into s, so writing p0 changes what later lines would read.
  // Every formula below needs the unfiltered values, hence the copies; ap and aq are taken before
  // any write for the same reason.
  const int P0 = p0, P1 = p1, P2 = p2, P3 = p3, Q0 = q0, Q1 = q1, Q2 = q2, Q3 = q3;
  if (bs < 4) {
    const int tc0 = kTc0[index_a][bs - 1];
    // Luma widens the limit by one for each side that is flat near the edge, chroma always by one.
    // With index_a 40 and strength 2, tc0 is 5, so luma gets 5 to 7 and chroma 6.
    const int tc = luma ? tc0 + (ap < beta) + (aq < beta) : tc0 + 1;
    // For P1 98, P0 100, Q0 110 and Q1 112 this is (40 - 14 + 4) >> 3 = 3; if tc allows it, p0
    // becomes 103 and q0 107.
    const int delta = clip3(-tc, tc, ((((Q0 - P0) << 2) + (P1 - Q1) + 4) >> 3));
    p0 = clip3(0, 255, P0 + delta);
    q0 = clip3(0, 255, Q0 - delta);
    // The limit is tc0, not the widened tc. No clip to 0..255 is needed, as p1 only moves towards
    // the mean of P2 and the rounded average of P0 and Q0.
    if (luma && ap < beta) p1 = P1 + clip3(-tc0, tc0, (P2 + ((P0 + Q0 + 1) >> 1) - (P1 << 1)) >> 1);
    if (luma && aq < beta) q1 = Q1 + clip3(-tc0, tc0, (Q2 + ((P0 + Q0 + 1) >> 1) - (Q1 << 1)) >> 1);
    return;
  }
  // Each side chooses its filter on its own, so p may change three samples while q changes one.
  // The step across the edge must also be small: alpha 40 requires a difference below 12. Chroma
  // takes the short filter and changes p0 only.
  if (luma && ap < beta && std::abs(P0 - Q0) < ((alpha >> 2) + 2)) {
    p0 = (P2 + 2 * P1 + 2 * P0 + 2 * Q0 + Q1 + 4) >> 3;
    p1 = (P2 + P1 + P0 + Q0 + 2) >> 2;
    p2 = (2 * P3 + 3 * P2 + P1 + P0 + Q0 + 4) >> 3;
  } else {
    p0 = (2 * P1 + P0 + Q1 + 2) >> 2;
  }
  if (luma && aq < beta && std::abs(P0 - Q0) < ((alpha >> 2) + 2)) {
    q0 = (P1 + 2 * P0 + 2 * Q0 + 2 * Q1 + Q2 + 4) >> 3;
    q1 = (P0 + Q0 + Q1 + Q2 + 2) >> 2;
    q2 = (2 * Q3 + 3 * Q2 + Q1 + Q0 + P0 + 4) >> 3;
  } else {
    q0 = (2 * Q1 + Q0 + P1 + 2) >> 2;
  }
}

struct Setup {
  std::unique_ptr<PicState> pic;
  int cb_offset, cr_offset;
};

// Draws a macroblock whose fields agree with one another, as a decoder would leave them: chroma
// QPs follow from the luma QP, and a list that is not used has zero vectors.
MbState random_mb(std::mt19937& rng, int slice, int cb_offset, int cr_offset) {
  MbState m;
  m.reset(slice);
  static constexpr MbKind kKinds[] = {MbKind::I4x4,  MbKind::I8x8,  MbKind::I16x16, MbKind::IPcm,
                                      MbKind::PSkip, MbKind::BSkip, MbKind::Inter,  MbKind::Inter};
  m.kind = kKinds[rng() % 8];
  m.transform_8x8 = m.kind == MbKind::I8x8 || (m.kind == MbKind::Inter && rng() % 3 == 0);
  m.qp = m.kind == MbKind::IPcm ? 0 : std::uint8_t(rng() % 52);
  // Both chroma QPs go through the clip and the table: QP 40 with offset 5 reads entry 45, which
  // is 38.
  m.qp_cb = std::uint8_t(kQpc[clip3(0, 51, m.qp + cb_offset)]);
  m.qp_cr = std::uint8_t(kQpc[clip3(0, 51, m.qp + cr_offset)]);
  if (m.kind == MbKind::IPcm) m.nz_mask = 0xFFFF;
  else if (!intra(m)) m.nz_mask = std::uint16_t(rng() % 3 == 0 ? rng() : 0);
  if (m.transform_8x8) {  // coded 8x8 blocks mark all four bits
    // These are the first bits of the four 8x8 blocks, and 0x33 covers a 2 by 2 group in a 4-wide
    // mask. If only bit 6 is set, b = 2 matches and sets bits 2, 3, 6 and 7.
    for (int b : {0, 2, 8, 10}) {
      if ((m.nz_mask >> b) & 0x33) m.nz_mask |= std::uint16_t(0x33 << b);
    }
  }
  if (!intra(m)) {
    // Uniform motion makes inner edges with strength 0 common; independent vectors from -5 to 5
    // fall on both sides of the limit of 4.
    const bool uniform = rng() % 3 == 0;
    for (int l = 0; l < 2; ++l) {
      for (int q = 0; q < 4; ++q) m.ref_idx[l][q] = std::int8_t(int(rng() % 4) - 1);
      for (int b = 0; b < 16; ++b) m.mv[l][b] = Mv{std::int16_t(int(rng() % 11) - 5), std::int16_t(int(rng() % 11) - 5)};
      if (uniform) {
        m.ref_idx[l].fill(m.ref_idx[l][0]);
        m.mv[l].fill(m.mv[l][0]);
      }
      for (int b = 0; b < 16; ++b) {
        if (m.ref_idx[l][((b >> 3) << 1) | ((b & 3) >> 1)] < 0) m.mv[l][b] = Mv{};
      }
    }
    if (m.ref_idx[0][0] < 0 && m.ref_idx[1][0] < 0) m.ref_idx[0][0] = 0;
  }
  return m;
}

TEST(H264Deblock, MacroblockEdgesMatchTheStandard) {
  // The fixed seed makes failures repeatable, but all rounds share one generator: an added or
  // removed draw changes everything after it.
  std::mt19937 rng(2764);
  for (int round = 0; round < 3000; ++round) {
    SCOPED_TRACE(round);
    const int cb_offset = int(rng() % 25) - 12, cr_offset = int(rng() % 25) - 12;
    auto pic = std::make_unique<PicState>(std::make_shared<Frame>(2, 2, 1, 0), 0);
    // Two slices: q (macroblock 3) in slice 1; its neighbours in slice 0 or 1.
    for (int s = 0; s < 2; ++s) {
      SliceInfo info;
      for (int l = 0; l < 2; ++l) {
        for (int i = 0; i < 2; ++i) info.ref_ids[l].push_back(int(rng() % 3) + 10);  // the same picture twice at times
      }
      info.disable_deblocking_filter_idc = int(rng() % 4 == 0 ? rng() % 3 : 0);
      info.filter_offset_a = 2 * (int(rng() % 13) - 6);
      info.filter_offset_b = 2 * (int(rng() % 13) - 6);
      pic->slices.push_back(info);
    }
    const int p_slice = int(rng() % 2);
    pic->mbs[1] = random_mb(rng, int(rng() % 2), cb_offset, cr_offset);
    pic->mbs[2] = random_mb(rng, p_slice, cb_offset, cr_offset);
    pic->mbs[3] = random_mb(rng, 1, cb_offset, cr_offset);
    // Smooth samples with small steps so that most lines pass the thresholds.
    for (auto* plane : {&pic->planes.y, &pic->planes.cb, &pic->planes.cr}) {
      int v = int(rng() % 200) + 28;
      for (auto& s : *plane) s = std::uint8_t(clip3(0, 255, v + int(rng() % 9) - 4));
    }
    // The copies must be taken before deblock_mb, which filters the picture's planes in place.
    auto y = pic->planes.y;
    auto cb = pic->planes.cb, cr = pic->planes.cr;
    zadoziv::h264::deblock::deblock_mb(*pic, 3, 2);

    // The transcription on the copies, in the order of clause 8.7: luma vertical edges,
    // luma horizontal edges, then each chroma component likewise.
    const MbState& q = pic->mbs[3];
    const SliceInfo& qs = pic->slices[1];
    const int idc = qs.disable_deblocking_filter_idc;
    for (int chroma = 0; chroma < 3; ++chroma) {
      auto& plane = chroma == 0 ? y : chroma == 1 ? cb : cr;
      const int size = chroma == 0 ? 16 : 8, stride = 2 * size;
      // Horizontal edges must come second, since they read samples that the vertical edges have
      // already changed.
      for (int dir = 0; dir < 2 && idc != 1; ++dir) {
        const MbState& p_mb = pic->mbs[dir == 0 ? 2 : 1];
        // With idc 2 the outer edge is filtered only when the neighbour belongs to the same slice;
        // inner edges are not affected.
        const bool mb_edge_on = idc == 0 || p_mb.slice == q.slice;
        for (int e = 0; e < (chroma ? 2 : 4); ++e) {
          const int luma_edge = chroma ? 2 * e : e;  // chroma edge 4 uses luma edge 8
          if (luma_edge == 0 && !mb_edge_on) continue;
          // An 8x8 transform has no block boundary at luma edges 1 and 3. Both chroma edges stay,
          // as they map to luma edges 0 and 2.
          if (luma_edge != 0 && q.transform_8x8 && luma_edge != 2 && !chroma) continue;
          for (int k = 0; k < size; ++k) {
            const int luma_line = chroma ? 2 * k : k;  // the luma line this line follows
            const int seg = luma_line / 4;
            const int qb = dir == 0 ? 4 * seg + luma_edge : 4 * luma_edge + seg;
            // On an outer edge pb lies in the neighbour: for segment 2, q block 8 meets block 11
            // on the left, and q block 2 meets block 14 above. Inside, pb is one column or row
            // back in the same macroblock.
            const int pb = luma_edge == 0 ? (dir == 0 ? 4 * seg + 3 : 12 + seg) : (dir == 0 ? qb - 1 : qb - 4);
            const MbState& pm = luma_edge == 0 ? p_mb : q;
            // Each side is given its own slice because the same reference index may name different
            // pictures in two slices. The filter offsets, in contrast, come from q's slice.
            const int bs = boundary_strength(pm, pic->slices[std::size_t(pm.slice)], pb, q, qs, qb, luma_edge == 0);
            int qpp = pm.kind == MbKind::IPcm ? 0 : pm.qp, qpq = q.kind == MbKind::IPcm ? 0 : q.qp;
            if (chroma == 1) qpp = pm.qp_cb, qpq = q.qp_cb;
            if (chroma == 2) qpp = pm.qp_cr, qpq = q.qp_cr;
            // Samples of the line: q0 at (size + 4e, size + k) for vertical edges.
            const int edge_pos = size + (chroma ? 4 * e : 4 * e);
            int s[8];
            auto at = [&](int i) -> std::uint8_t& {
              return dir == 0 ? plane[std::size_t(size + k) * stride + std::size_t(edge_pos - 4 + i)]
                              : plane[std::size_t(edge_pos - 4 + i) * stride + std::size_t(size + k)];
            };
            for (int i = 0; i < 8; ++i) s[i] = at(i);
            filter_line(s, chroma == 0, bs, qpp, qpq, qs.filter_offset_a, qs.filter_offset_b);
            for (int i = 0; i < 8; ++i) at(i) = std::uint8_t(s[i]);
          }
        }
      }
    }
    // Whole planes are compared, so a write outside the filtered area fails as well.
    ASSERT_EQ(pic->planes.y, y);
    ASSERT_EQ(pic->planes.cb, cb);
    ASSERT_EQ(pic->planes.cr, cr);
  }
}

TEST(H264Deblock, MotionTestCases) {
  auto block = [](std::array<int, 2> ids, Mv a, Mv b) {
    BlockMotion m;
    m.ids = ids;
    m.mv = {a, b};
    // Only -1 means an unused list, so an id of -2 still adds to the count.
    m.count = std::uint8_t((ids[0] != -1) + (ids[1] != -1));
    return m;
  };
  struct Case {
    const char* name;
    BlockMotion p, q;
    int bs;
  };
  const Case cases[] = {
      {"same picture twice, crossed vectors", block({7, 7}, {0, 0}, {8, 0}), block({7, 7}, {8, 0}, {0, 0}), 0},
      {"same picture twice, both pairings differ", block({7, 7}, {0, 0}, {8, 0}), block({7, 7}, {4, 0}, {4, 0}), 1},
      {"one picture through list 0 and list 1", block({5, -1}, {1, 1}, {}), block({-1, 5}, {}, {2, 1}), 0},
      {"vectors 4 apart", block({5, -1}, {0, 0}, {}), block({5, -1}, {0, 4}, {}), 1},
      {"vectors 3 apart", block({5, -1}, {0, 0}, {}), block({5, -1}, {-3, 3}, {}), 0},
      {"other pictures", block({5, -1}, {0, 0}, {}), block({6, -1}, {0, 0}, {}), 1},
      {"one and two vectors", block({5, -1}, {0, 0}, {}), block({5, 6}, {0, 0}, {0, 0}), 1},
      {"two pictures swapped between lists", block({5, 6}, {1, 0}, {9, 0}), block({6, 5}, {9, 0}, {1, 0}), 0},
      {"indices outside the lists on both sides", block({-2, -1}, {0, 0}, {}), block({-2, -1}, {0, 0}, {}), 0},
  };
  for (const Case& c : cases) EXPECT_EQ(motion_bs(c.p, c.q), c.bs) << c.name;
}

}  // namespace
