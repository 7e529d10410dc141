// Motion derivation of the slice decoder (clause 8.4.1): neighbour motion and the
// vector predictor at macroblock and partition edges, P_Skip, spatial and temporal
// direct prediction with their co-located cases, and the reference index errors.
#include <gtest/gtest.h>

#include <memory>

#include "video/h264/mbtypes.hpp"
#include "video/h264/slicedec.hpp"

namespace {

using namespace zadoziv::h264;
using picture::Frame;
using picture::FrameRow;
using picture::MbKind;
using picture::Mv;
using picture::RefPic;
using slicedec::MotionRec;
using slicedec::PicState;
using slicedec::SliceDecoder;

MotionRec rec(std::int8_t r0, Mv m0, std::int8_t r1 = -1, Mv m1 = {}) {
  MotionRec m;
  m.ref = {r0, r1};
  m.mv = {m0, m1};
  return m;
}

// A 3x2 macroblock picture at POC 8 with a P or B slice over references at POC 0 (list
// 0) and POC 16 (list 1 entry 0, the co-located picture).
struct MotionEnv {
  params::Sps sps;
  params::Pps pps;
  slice::SliceHeader hdr;
  dpb::RefLists lists;
  transform::LevelScale scale{params::ScalingMatrices::flat()};
  std::shared_ptr<Frame> past = std::make_shared<Frame>(3, 2, 10, 0);
  std::shared_ptr<Frame> future = std::make_shared<Frame>(3, 2, 11, 16);
  std::unique_ptr<PicState> pic = std::make_unique<PicState>(std::make_shared<Frame>(3, 2, 12, 8), 8);

  explicit MotionEnv(bool b, bool spatial = true, bool col_long = false) {
    hdr.pps = &pps;
    hdr.sps = &sps;
    hdr.slice_type = b ? slice::SliceType::B : slice::SliceType::P;
    hdr.direct_spatial_mv_pred_flag = spatial;
    hdr.num_ref_idx_l0_active = 2;
    hdr.num_ref_idx_l1_active = 1;
    sps.direct_8x8_inference_flag = true;
    lists[0] = {RefPic{past, false}, RefPic{future, false}};
    if (b) lists[1] = {RefPic{future, col_long}};
  }
  SliceDecoder make() { return SliceDecoder(hdr, pps, sps, *pic, lists, scale); }
  // Publishes the co-located macroblock row 0 with macroblock 1 inter: list 0 index 0
  // referring to picture `ref_id`, every vector `mv`.
  void colocated(Mv mv, std::int32_t ref_id) {
    FrameRow row = FrameRow::grey(3);
    row.intra[1] = 0;
    for (int b = 0; b < 16; ++b) row.mv[0][16 + b] = mv;
    for (int q = 0; q < 4; ++q) {
      row.ref_idx[0][4 + q] = 0;
      row.ref_id[0][4 + q] = ref_id;
    }
    future->publish(0, std::move(row));
  }
};

// Decodes macroblock `addr` as an inter macroblock with one motion over all of it.
void inter_mb(SliceDecoder& d, std::size_t addr, const MotionRec& m) {
  d.start_mb(addr);
  d.cur().kind = MbKind::Inter;
  d.set_motion(0, 0, 4, 4, m);
}

TEST(H264Motion, PSkipVectors) {
  // Top row: zero vector whatever the left neighbour holds.
  {
    MotionEnv e(false);
    auto d = e.make();
    inter_mb(d, 0, rec(0, {9, 9}));
    d.start_mb(1);
    ASSERT_TRUE(d.decode_skip());
    EXPECT_EQ(d.cur().mv[0][0], (Mv{0, 0}));
    EXPECT_EQ(d.cur().ref_idx[0][0], 0);
    EXPECT_EQ(d.cur().ref_idx[1][0], -1);
  }
  // An intra left neighbour is available with index -1: the median of (0, 0), B and C.
  {
    MotionEnv e(false);
    auto d = e.make();
    inter_mb(d, 0, rec(0, {4, 8}));
    inter_mb(d, 1, rec(0, {6, -2}));
    inter_mb(d, 2, rec(1, {10, 0}));
    d.start_mb(3);
    d.cur().kind = MbKind::I16x16;
    d.start_mb(4);
    ASSERT_TRUE(d.decode_skip());
    // A (intra): -1; B = MB 1, index 0: the only match, so its vector.
    EXPECT_EQ(d.cur().mv[0][15], (Mv{6, -2}));
  }
  // B with index 0 and vector zero forces zero.
  {
    MotionEnv e(false);
    auto d = e.make();
    inter_mb(d, 1, rec(0, {0, 0}));
    inter_mb(d, 3, rec(0, {5, 5}));
    d.start_mb(4);
    ASSERT_TRUE(d.decode_skip());
    EXPECT_EQ(d.cur().mv[0][5], (Mv{0, 0}));
  }
}

TEST(H264Motion, PredictorNeighboursAtPartitionEdges) {
  MotionEnv e(false);
  auto d = e.make();
  inter_mb(d, 1, rec(0, {20, 4}));  // above macroblock 4
  inter_mb(d, 2, rec(0, {-8, 0}));  // above right
  d.start_mb(3);                   // left column: A of macroblock 4
  d.cur().kind = MbKind::Inter;
  d.set_motion(0, 0, 4, 4, rec(1, {2, 2}));
  d.start_mb(4);
  // 16x8 partition 0 takes B when its index matches.
  EXPECT_EQ(d.mvp(0, 0, 0, 4, 0, mbtypes::kShape16x8, 0), (Mv{20, 4}));
  d.set_motion(0, 0, 4, 2, rec(0, {3, 1}));
  // Partition 1: A (index 1) does not match; C, right of the macroblock, is not decoded
  // and D (A's block (3, 1)) has index 1, so B, partition 0, is the only match.
  EXPECT_EQ(d.mvp(0, 0, 2, 4, 0, mbtypes::kShape16x8, 1), (Mv{3, 1}));
  // 8x16 partition 1 takes C (above right, index 0) when it matches.
  EXPECT_EQ(d.mvp(0, 2, 0, 2, 0, mbtypes::kShape8x16, 1), (Mv{-8, 0}));

  // The 4x4 block (3, 2): C at (4, 1) is not decoded, D is block (2, 1).
  d.start_mb(4);
  d.set_motion(0, 0, 4, 2, rec(0, {1, 9}));
  d.set_motion(2, 1, 1, 1, rec(0, {7, 7}));
  d.set_motion(0, 2, 3, 2, rec(0, {5, 5}));
  EXPECT_FALSE(d.nb_motion(0, 4, 1).avail);
  // A = (2, 2) (5, 5), B = (3, 1) (1, 9), D = (2, 1) (7, 7): all index 0, the median.
  EXPECT_EQ(d.mvp(0, 3, 2, 1, 0, mbtypes::kShape8x8, 0), (Mv{5, 7}));
}

TEST(H264Motion, SpatialDirect) {
  // No neighbours: both indices 0 and zero vectors.
  {
    MotionEnv e(true);
    auto d = e.make();
    d.start_mb(0);
    d.derive_direct(0x0F);
    EXPECT_EQ(d.cur().ref_idx[0], (std::array<std::int8_t, 4>{0, 0, 0, 0}));
    EXPECT_EQ(d.cur().ref_idx[1], (std::array<std::int8_t, 4>{0, 0, 0, 0}));
    EXPECT_EQ(d.cur().mv[0][7], (Mv{}));
    EXPECT_EQ(d.cur().direct_mask, 0x0F);
  }
  // A moving left neighbour with index 0; the co-located block still (index 0, vector
  // within one) zeroes list 0 unless RefPicList1[0] is long-term.
  for (bool col_long : {false, true}) {
    SCOPED_TRACE(col_long);
    MotionEnv e(true, true, col_long);
    e.colocated({1, -1}, 10);
    auto d = e.make();
    inter_mb(d, 0, rec(0, {12, 4}));
    d.start_mb(1);
    d.derive_direct(0x0F);
    EXPECT_EQ(d.cur().ref_idx[0][0], 0);
    EXPECT_EQ(d.cur().ref_idx[1][0], -1);
    EXPECT_EQ(d.cur().mv[0][0], col_long ? (Mv{12, 4}) : (Mv{}));
  }
}

TEST(H264Motion, TemporalDirect) {
  struct Case {
    std::int32_t col_ref_id;  // picture the co-located block referred to
    bool long_term;           // list 0 entry of that picture long-term
    std::int8_t ref0;
    Mv mv0, mv1;
  };
  // Current POC 8 between 0 and 16: DistScaleFactor 128, half the vector each way.
  const Case cases[] = {
      {10, false, 0, {8, -4}, {-8, 4}},
      {99, false, 0, {8, -4}, {-8, 4}},   // absent from list 0: index 0
      {11, false, 1, {16, -8}, {0, 0}},   // list 0 entry 1 is the co-located picture: equal POCs copy
      {10, true, 0, {16, -8}, {0, 0}},    // long-term: copy
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.col_ref_id);
    MotionEnv e(true, false);
    if (c.long_term) e.lists[0][0].long_term = true;
    e.colocated({16, -8}, c.col_ref_id);
    auto d = e.make();
    d.start_mb(1);
    d.derive_direct(0x0F);
    EXPECT_EQ(d.cur().ref_idx[0][3], c.ref0);
    EXPECT_EQ(d.cur().ref_idx[1][3], 0);
    EXPECT_EQ(d.cur().mv[0][15], c.mv0);
    EXPECT_EQ(d.cur().mv[1][15], c.mv1);
  }
}

TEST(H264Motion, DirectInferenceReadsTheCornerBlocks) {
  for (bool inference : {true, false}) {
    MotionEnv e(true, false);
    e.sps.direct_8x8_inference_flag = inference;
    FrameRow row = FrameRow::grey(3);
    row.intra[0] = 0;
    for (int b = 0; b < 16; ++b) row.mv[0][std::size_t(b)] = Mv{std::int16_t(2 * b), 0};
    for (int q = 0; q < 4; ++q) {
      row.ref_idx[0][std::size_t(q)] = 0;
      row.ref_id[0][std::size_t(q)] = 10;
    }
    e.future->publish(0, std::move(row));
    auto d = e.make();
    d.start_mb(0);
    d.derive_direct(0x0F);
    for (int b = 0; b < 16; ++b) {
      const int q = ((b >> 3) << 1) | ((b & 3) >> 1);
      constexpr int kCorner[4] = {0, 3, 12, 15};
      const int col = inference ? kCorner[q] : b;
      EXPECT_EQ(d.cur().mv[0][std::size_t(b)].x, col) << b;  // half of 2 * col
    }
  }
}

TEST(H264Motion, ReferenceIndexOutOfRange) {
  MotionEnv e(false);
  auto d = e.make();
  d.start_mb(0);
  d.cur().kind = MbKind::Inter;
  d.mb().mb_type = *mbtypes::p_mb_type(0);
  d.mb().ref_idx[0][0] = 2;
  auto r = d.derive_inter_motion();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().to_string(), "invalid bitstream: ref_idx 2 out of range (list 0, size 2)");
  MotionEnv empty(false);
  empty.lists[0].clear();
  auto p = empty.make();
  p.start_mb(0);
  EXPECT_EQ(p.decode_skip().error().to_string(), "invalid bitstream: P_Skip with empty reference list");
}

}  // namespace
