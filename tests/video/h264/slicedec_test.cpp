// The slice decoder's state: macroblock types, neighbours, QP, weights, intra mode
// derivation and availability, coefficient scaling, and the row completion of the
// picture state.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "video/h264/intra.hpp"
#include "video/h264/mbtypes.hpp"
#include "video/h264/slicedec.hpp"
#include "video/h264/transform.hpp"

namespace {

using namespace zadoziv::h264;
using picture::Frame;
using picture::MbKind;
using picture::RefPic;
using slicedec::PicState;
using slicedec::SliceDecoder;

// The parameter sets and header one slice decoder borrows.
struct SliceEnv {
  params::Sps sps;
  params::Pps pps;
  slice::SliceHeader hdr;
  dpb::RefLists lists;
  transform::LevelScale scale{params::ScalingMatrices::flat()};
  SliceEnv() {
    hdr.pps = &pps;
    hdr.sps = &sps;
    hdr.slice_type = slice::SliceType::I;
  }
  SliceDecoder make(PicState& pic) { return SliceDecoder(hdr, pps, sps, pic, lists, scale); }
};

std::unique_ptr<PicState> picture_state(std::size_t w, std::size_t h, std::int32_t poc = 0) {
  return std::make_unique<PicState>(std::make_shared<Frame>(w, h, 1, poc), poc);
}

TEST(H264MbTypes, Tables) {
  struct Case {
    const mbtypes::MbType* t;
    MbKind kind;
    std::uint8_t shape, pred16, cbp, p0, p1;
  };
  using namespace mbtypes;
  const Case cases[] = {
      {intra_mb_type(0), MbKind::I4x4, kShape16x16, 0, 0, 0, 0},
      {intra_mb_type(1), MbKind::I16x16, kShape16x16, 0, 0x00, 0, 0},
      {intra_mb_type(12), MbKind::I16x16, kShape16x16, 3, 0x20, 0, 0},
      {intra_mb_type(13), MbKind::I16x16, kShape16x16, 0, 0x0F, 0, 0},
      {intra_mb_type(24), MbKind::I16x16, kShape16x16, 3, 0x2F, 0, 0},
      {intra_mb_type(25), MbKind::IPcm, kShape16x16, 0, 0, 0, 0},
      {p_mb_type(2), MbKind::Inter, kShape8x16, 0, 0, kPredL0, kPredL0},
      {p_mb_type(4), MbKind::Inter, kShape8x8, 0, 0, kPredL0, kPredL0},
      {b_mb_type(0), MbKind::BDirect16x16, kShape16x16, 0, 0, kPredBi, kPredBi},
      {b_mb_type(3), MbKind::Inter, kShape16x16, 0, 0, kPredBi, kPredBi},
      {b_mb_type(10), MbKind::Inter, kShape16x8, 0, 0, kPredL1, kPredL0},
      {b_mb_type(17), MbKind::Inter, kShape8x16, 0, 0, kPredBi, kPredL0},
      {b_mb_type(22), MbKind::Inter, kShape8x8, 0, 0, kPredNone, kPredNone},
  };
  for (const Case& c : cases) {
    ASSERT_NE(c.t, nullptr);
    EXPECT_EQ(c.t->kind, c.kind);
    EXPECT_EQ(c.t->shape, c.shape);
    EXPECT_EQ(c.t->pred16, c.pred16);
    EXPECT_EQ(c.t->cbp, c.cbp);
    EXPECT_EQ(c.t->part_pred[0], c.p0);
    EXPECT_EQ(c.t->part_pred[1], c.p1);
  }
  EXPECT_EQ(intra_mb_type(26), nullptr);
  EXPECT_EQ(p_mb_type(5), nullptr);
  EXPECT_EQ(b_mb_type(23), nullptr);
  EXPECT_EQ(p_sub_mb_type(4), nullptr);
  EXPECT_EQ(b_sub_mb_type(13), nullptr);
  EXPECT_TRUE(b_sub_mb_type(0)->direct);
  EXPECT_EQ(b_sub_mb_type(9)->shape, kSub4x8);
  EXPECT_EQ(b_sub_mb_type(9)->pred, kPredBi);
  EXPECT_EQ(num_sub_parts(kSub8x4), 2);
  EXPECT_EQ(num_sub_parts(kSub4x4), 4);
}

TEST(H264SliceDecoder, NeighboursBelongToTheSlice) {
  SliceEnv env;
  auto pic = picture_state(3, 3);
  SliceDecoder first = env.make(*pic);
  for (std::size_t a = 0; a < 4; ++a) first.start_mb(a);
  // A second slice starts in the middle of row 1: the decoded macroblocks of the first
  // slice are not its neighbours.
  SliceDecoder second = env.make(*pic);
  second.start_mb(4);
  EXPECT_FALSE(second.nb_a() || second.nb_b() || second.nb_c() || second.nb_d());
  second.start_mb(5);
  EXPECT_EQ(second.nb_a(), 4u);
  EXPECT_FALSE(second.nb_b());
  second.start_mb(6);
  second.start_mb(7);
  EXPECT_EQ(second.nb_a(), 6u);
  EXPECT_EQ(second.nb_b(), 4u);
  EXPECT_EQ(second.nb_c(), 5u);
  EXPECT_FALSE(second.nb_d());  // macroblock 3 belongs to the first slice
  second.start_mb(8);
  EXPECT_FALSE(second.nb_c());  // rightmost column
  EXPECT_EQ(second.nb_d(), 4u);
  EXPECT_EQ(pic->mbs[8].slice, 1);
}

TEST(H264SliceDecoder, QpDeltaAndChromaQp) {
  SliceEnv env;
  auto pic = picture_state(1, 1);
  struct Case {
    std::int32_t start, delta, qp;
    const char* error;
  };
  const Case cases[] = {{51, 25, 24, ""}, {0, -26, 26, ""}, {30, 26, 30, "invalid bitstream: mb_qp_delta 26 out of range"},
                        {30, -27, 30, "invalid bitstream: mb_qp_delta -27 out of range"}};
  for (const Case& c : cases) {
    env.hdr.slice_qp_delta = c.start - env.pps.pic_init_qp;
    SliceDecoder d = env.make(*pic);
    auto r = d.apply_qp_delta(c.delta);
    EXPECT_EQ(r ? std::string() : r.error().to_string(), c.error);
    EXPECT_EQ(d.qp(), c.qp);
  }
  env.pps.chroma_qp_index_offset = -12;
  env.pps.second_chroma_qp_index_offset = 12;
  env.hdr.slice_qp_delta = 5 - 26;
  SliceDecoder low = env.make(*pic);
  low.start_mb(0);
  low.store_qp();
  EXPECT_EQ(low.cur().qp_cb, 0);
  EXPECT_EQ(low.cur().qp_cr, 17);
  env.hdr.slice_qp_delta = 51 - 26;
  SliceDecoder high = env.make(*pic);
  high.start_mb(0);
  high.store_qp();
  EXPECT_EQ(high.cur().qp_cb, 35);
  EXPECT_EQ(high.cur().qp_cr, 39);
}

TEST(H264SliceDecoder, ImplicitWeightsAndTemporalDirectFactors) {
  SliceEnv env;
  env.hdr.slice_type = slice::SliceType::B;
  env.pps.weighted_bipred_idc = 2;
  auto frame = [](std::int32_t id, std::int32_t poc) { return std::make_shared<Frame>(1, 1, id, poc); };
  // Current picture at 2 between 0 and 8; a long-term entry and an equal pair.
  env.lists[0] = {RefPic{frame(1, 0), false}, RefPic{frame(2, 8), false}, RefPic{frame(3, -4), true}};
  env.lists[1] = {RefPic{frame(2, 8), false}, RefPic{frame(1, 0), false}};
  auto pic = picture_state(1, 1, 2);
  SliceDecoder d = env.make(*pic);
  const auto& w = d.weights();
  ASSERT_EQ(w.mode, slicedec::Weights::kImplicit);
  ASSERT_EQ(w.implicit_stride, 2u);
  // tb 2, td 8: tx 2048, DistScaleFactor (2 * 2048 + 32) >> 6 = 64: w1 16, w0 48.
  EXPECT_EQ(w.implicit[0], (std::array<std::int32_t, 2>{48, 16}));
  EXPECT_EQ(w.implicit[1], (std::array<std::int32_t, 2>{32, 32}));  // poc1 == poc0
  EXPECT_EQ(w.implicit[4], (std::array<std::int32_t, 2>{32, 32}));  // long-term
  // The temporal direct factors against list 1 entry 0 (POC 8).
  const auto& ds = d.dist_scale();
  ASSERT_EQ(ds.size(), 3u);
  EXPECT_EQ(ds[0], (std::pair<std::int32_t, bool>{64, false}));
  EXPECT_EQ(ds[1], (std::pair<std::int32_t, bool>{256, true}));
  EXPECT_EQ(ds[2], (std::pair<std::int32_t, bool>{256, true}));
  // Spatial direct computes none; explicit weighting without a table is default.
  env.hdr.direct_spatial_mv_pred_flag = true;
  env.pps.weighted_bipred_idc = 1;
  SliceDecoder e = env.make(*pic);
  EXPECT_TRUE(e.dist_scale().empty());
  EXPECT_EQ(e.weights().mode, slicedec::Weights::kDefault);
}

TEST(H264SliceDecoder, IntraModesAndAvailability) {
  SliceEnv env;
  auto pic = picture_state(2, 2);
  SliceDecoder d = env.make(*pic);
  d.start_mb(0);
  d.cur().kind = MbKind::I4x4;
  d.mb().intra_rem.fill(255);
  d.mb().intra_rem[0] = 2;
  d.derive_intra_modes(false);
  EXPECT_EQ(d.cur().intra_modes[0], 3);  // no neighbours: predMode 2; rem equal to it gives 3
  EXPECT_EQ(d.cur().intra_modes[1], 2);  // left 3 but no top: predMode 2
  d.start_mb(1);
  d.cur().kind = MbKind::I4x4;
  d.mb().intra_rem.fill(255);
  d.mb().intra_rem[0] = 1;  // predMode 2 (no top): rem below it stays
  d.derive_intra_modes(false);
  EXPECT_EQ(d.cur().intra_modes[0], 1);

  // Macroblock 3: A (2) not decoded, B (1) and D (0) decoded, C outside the picture.
  d.start_mb(3);
  EXPECT_EQ(d.luma_avail4(1, 1) & intra::kTopRight, 0u);  // block (2, 0) comes later
  EXPECT_NE(d.luma_avail4(0, 1) & intra::kTopRight, 0u);  // block (1, 0) came before
  EXPECT_EQ(d.luma_avail4(3, 2) & intra::kTopRight, 0u);  // column 3 below the top row
  EXPECT_EQ(d.luma_avail4(3, 0) & intra::kTopRight, 0u);  // would come from C
  EXPECT_EQ(d.luma_avail4(0, 0), intra::kTop | intra::kTopLeft | intra::kTopRight);
  EXPECT_EQ(d.luma_avail4(2, 2), intra::kLeft | intra::kTop | intra::kTopLeft | intra::kTopRight);

  // With constrained intra prediction an inter neighbour is not available: the mode is
  // predicted as DC and its samples are not used.
  env.pps.constrained_intra_pred_flag = true;
  auto pic2 = picture_state(2, 1);
  SliceDecoder c = env.make(*pic2);
  c.start_mb(0);
  c.cur().kind = MbKind::Inter;
  c.start_mb(1);
  c.cur().kind = MbKind::I4x4;
  c.mb().intra_rem.fill(255);
  c.derive_intra_modes(false);
  EXPECT_EQ(c.cur().intra_modes[0], 2);
  EXPECT_EQ(c.luma_avail4(0, 0) & (intra::kLeft | intra::kTopLeft), 0u);
  EXPECT_NE(c.luma_avail4(1, 0) & intra::kLeft, 0u);
}

TEST(H264SliceDecoder, CoefficientScaling) {
  // The 4x4 switch from rounding to a plain shift lies between qP 23 and 24, the 8x8
  // switch between 35 and 36.
  using transform::Dequant;
  EXPECT_EQ(Dequant(23, Dequant::kBase4x4)(3, 16), (3 * 16 + 1) >> 1);
  EXPECT_EQ(Dequant(24, Dequant::kBase4x4)(3, 16), 3 * 16);
  EXPECT_EQ(Dequant(35, Dequant::kBase8x8)(-3, 16), (-3 * 16 + 1) >> 1);
  EXPECT_EQ(Dequant(36, Dequant::kBase8x8)(-3, 16), -3 * 16);
  EXPECT_EQ(Dequant(0, Dequant::kBase4x4)(0, 200), 0);

  // An Intra_16x16 macroblock with DC levels only: coefficient 0 of each block and its
  // mask bit, the picture's nz_mask untouched.
  SliceEnv env;
  auto pic = picture_state(1, 1);
  SliceDecoder d = env.make(*pic);
  d.start_mb(0);
  d.cur().kind = MbKind::I16x16;
  std::array<std::int32_t, 16> dc{};
  dc[0] = 4;
  d.put_luma_dc(dc);
  EXPECT_EQ(d.bufs().luma_mask, 0xFFFF);
  EXPECT_EQ(d.cur().nz_mask, 0);
  EXPECT_NE(d.bufs().luma_coeffs[0], 0);
  EXPECT_EQ(d.bufs().luma_coeffs[1], 0);
  // A chroma DC block whose values all scale to zero leaves the mask empty.
  std::array<std::int32_t, 4> zero{};
  d.put_chroma_dc(0, zero);
  EXPECT_EQ(d.bufs().chroma_mask[0], 0);
}

TEST(H264PicState, RowsAreDeblockedAndPublishedBehindTheDecodedOnes) {
  // Three complete rows out of five: rows 0 and 1 deblocked, row 0 published.
  auto pic = picture_state(2, 5);
  const auto frame = pic->frame;
  auto finish_row = [&](std::size_t row) {
    for (std::size_t x = 0; x < 2; ++x) pic->finish_mb(2 * row + x);
  };
  finish_row(0);
  finish_row(2);  // out of order: row 2 waits for row 1
  EXPECT_EQ(pic->rows_complete, 1u);
  EXPECT_EQ(pic->rows_deblocked, 0u);
  finish_row(1);
  EXPECT_EQ(pic->rows_complete, 3u);
  EXPECT_EQ(pic->rows_deblocked, 2u);
  EXPECT_EQ(pic->rows_published, 1u);
  EXPECT_TRUE(frame->is_published(0));
  EXPECT_FALSE(frame->is_published(1));
  pic->flush_rows(true);
  for (std::size_t r = 0; r < 5; ++r) EXPECT_TRUE(frame->is_published(r));

  // A one-row picture publishes nothing before the final flush.
  auto one = picture_state(3, 1);
  for (std::size_t x = 0; x < 3; ++x) one->finish_mb(x);
  EXPECT_EQ(one->rows_published, 0u);
  EXPECT_FALSE(one->frame->is_published(0));
  one->flush_rows(true);
  EXPECT_TRUE(one->frame->is_published(0));
}

TEST(H264PicState, ReferenceIdentities) {
  auto pic = picture_state(1, 1);
  slicedec::SliceInfo info;
  info.ref_ids[0] = {7, 9};
  pic->slices.push_back(info);
  picture::MbState m;
  m.reset(0);
  EXPECT_EQ(pic->ref_id(m, 0, 1), 9);
  EXPECT_EQ(pic->ref_id(m, 0, 2), -1);   // beyond the list
  EXPECT_EQ(pic->ref_id(m, 0, -1), -1);  // list not used
  EXPECT_EQ(pic->ref_id(m, 1, 0), -1);
  m.slice = 3;  // a slice the picture does not know
  EXPECT_EQ(pic->ref_id(m, 0, 0), -1);
}

}  // namespace
