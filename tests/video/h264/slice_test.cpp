// Slice headers built bit by bit against small parameter sets, and the three kinds of
// picture order count.
#include <gtest/gtest.h>

#include <memory>

#include "support/bit_writer.hpp"
#include "video/h264/slice.hpp"

namespace {

using namespace zadoziv::h264;
using params::Pps;
using params::Sps;
using slice::SliceHeader;
using slice::SliceType;
using zadoziv::testing::BitWriter;

// Every slice header test follows one path: basic() builds a valid pair of sets, the test may
// change sps or pps and call install() again, head() writes the fields common to all slices, the
// test appends the rest, and parse() looks the sets up by id. The sps and pps members are only
// drafts, so a change to them does not reach the parser before the next install().
struct Sets {
  params::ParamSets sets;
  Sps sps;
  Pps pps;
  void install() {
    // A new const copy replaces the old entry on each call. Parsed headers point at the installed
    // object, so parse again after installing.
    sets.sps[sps.seq_parameter_set_id] = std::make_shared<const Sps>(sps);
    sets.pps[pps.pic_parameter_set_id] = std::make_shared<const Pps>(pps);
  }
};

Sets basic() {
  Sets s;
  // This width and the POC lsb width below must stay equal to the two 4-bit fields that head()
  // writes, or every later field shifts.
  s.sps.log2_max_frame_num = 4;
  s.sps.pic_order_cnt_type = 0;
  s.sps.log2_max_pic_order_cnt_lsb = 4;
  s.sps.pic_width_in_mbs = 4;
  s.sps.pic_height_in_map_units = 3;
  // Makes disable_deblocking_filter_idc part of the header, which is why complete headers here end
  // with ue(1), or with ue(0) and two offsets.
  s.pps.deblocking_filter_control_present_flag = true;
  s.install();
  return s;
}

// first_mb, slice_type, pps id, frame_num (4 bits), poc lsb (4 bits).
BitWriter head(std::uint32_t slice_type, std::uint32_t frame_num = 1) {
  BitWriter w;
  // There is no idr_pic_id between frame_num and the POC lsb, so these bits fit only a non-IDR NAL
  // unit, the default type 1 of parse().
  w.ue(0).ue(slice_type).ue(0).u(4, frame_num).u(4, 2);
  return w;
}

// A ref_idc other than 0 makes the reference marking syntax present. With 0, the marking flag that
// the tests write would be read as the next field.
std::expected<SliceHeader, error::Error> parse(const Sets& s, const BitWriter& w, std::uint8_t ref_idc = 1,
                                                std::uint8_t type = 1) {
  return SliceHeader::parse(w.bytes(), ref_idc, type, s.sets);
}

TEST(H264SliceHeader, ISliceReadsNoListFields) {
  Sets s = basic();
  auto w = head(7);
  w.flag(false);           // adaptive_ref_pic_marking_mode_flag
  w.se(-2).ue(1);          // slice_qp_delta, disable_deblocking_filter_idc 1
  auto h = parse(s, w);
  ASSERT_TRUE(h.has_value()) << h.error().to_string();
  EXPECT_EQ(h->slice_type_raw, 7u);
  EXPECT_EQ(h->slice_type, SliceType::I);
  EXPECT_EQ(h->num_ref_idx_l0_active, 0u);
  EXPECT_EQ(h->num_ref_idx_l1_active, 0u);
  EXPECT_FALSE(h->pred_weight_table.has_value());
  // The default initial QP of 26 plus the delta of -2.
  EXPECT_EQ(h->slice_qp(), 24);
  // The slice data starts right after the last header bit. An idc of 1 turns the filter off, so no
  // offsets follow it.
  EXPECT_EQ(h->data_bit_offset, w.bits());
  EXPECT_EQ(h->pps, s.sets.pps[0].get());
}

TEST(H264SliceHeader, SliceGroupChangeCycleWidthFollowsTheChangeRate) {
  // Ceil(Log2(PicSizeInMapUnits / SliceGroupChangeRate + 1)) bits: a 4x4-macroblock
  // picture at rate 4 reads 3 bits, at rate 1 five, at rate 3 (16 / 3 + 1 = 6.3) three.
  for (const auto& [rate, width] : {std::pair{4u, 3u}, std::pair{1u, 5u}, std::pair{3u, 3u}, std::pair{16u, 1u}}) {
    SCOPED_TRACE(rate);
    Sets s = basic();
    s.sps.pic_width_in_mbs = 4;
    s.sps.pic_height_in_map_units = 4;
    s.pps.num_slice_groups = 2;
    s.pps.slice_group_map_type = 4;
    s.pps.slice_group_change_rate_minus1 = rate - 1;
    s.install();
    auto w = head(7);
    w.flag(false).se(0).ue(1);
    // The cycle is the last field and its value is 1, so a width that is wrong by one bit shows up
    // in the value or in the end offset. Rate 16 gives 16 / 16 + 1 = 2, hence one bit.
    w.u(width, 1);
    auto h = parse(s, w);
    ASSERT_TRUE(h.has_value()) << h.error().to_string();
    EXPECT_EQ(h->slice_group_change_cycle, 1u);
    EXPECT_EQ(h->data_bit_offset, w.bits());
  }
}

TEST(H264SliceHeader, Errors) {
  Sets s = basic();
  struct Case {
    BitWriter w;
    const char* text;
  };
  // Each header is valid up to its last fields, so the expected error is the first one the parser
  // can meet.
  std::vector<Case> cases;
  {
    BitWriter w;
    w.ue(0).ue(10);
    cases.push_back({w, "invalid bitstream: slice_type out of range"});
  }
  {
    BitWriter w;
    w.ue(0).ue(0).ue(7);
    cases.push_back({w, "missing parameter set: PPS 7"});
  }
  {
    BitWriter w;
    // 255 is the highest legal id, so 256 fails the range check before any lookup, while 7 above
    // is legal but not installed.
    w.ue(0).ue(0).ue(256);
    cases.push_back({w, "invalid bitstream: pic_parameter_set_id out of range"});
  }
  {
    auto w = head(0);
    w.flag(true).ue(16);  // override to 17
    cases.push_back({w, "invalid bitstream: num_ref_idx_active out of range"});
  }
  {
    auto w = head(2);
    // 26 + 26 = 52, one above the highest QP.
    w.flag(false).se(26);  // QP 52
    cases.push_back({w, "invalid bitstream: slice QP 52 out of range"});
  }
  {
    auto w = head(2);
    // The idc of 0 keeps the filter on, so the offsets are read; they may run from -6 to 6.
    w.flag(false).se(0).ue(0).se(7).se(0);
    cases.push_back({w, "invalid bitstream: deblocking offsets out of range"});
  }
  {
    auto w = head(2);
    w.flag(false).se(0).ue(3);
    cases.push_back({w, "invalid bitstream: disable_deblocking_filter_idc out of range"});
  }
  {
    auto w = head(0);
    w.flag(false).flag(true).ue(6);
    cases.push_back({w, "invalid bitstream: modification_of_pic_nums_idc out of range"});
  }
  {
    auto w = head(0);
    w.flag(false).flag(false).flag(true).ue(7);
    cases.push_back({w, "invalid bitstream: memory_management_control_operation out of range"});
  }
  {
    auto w = head(0);
    w.flag(false).flag(false);  // ends inside the marking
    cases.push_back({w, "bitstream error: unexpected end of bitstream"});
  }
  for (const Case& c : cases) {
    auto h = parse(s, c.w);
    ASSERT_FALSE(h.has_value()) << c.text;
    EXPECT_EQ(h.error().to_string(), c.text);
  }
  // PPS 0 is still installed, so its lookup succeeds and the failure comes from the SPS it refers
  // to.
  s.sets.sps[0].reset();
  auto h = parse(s, head(2));
  EXPECT_EQ(h.error().to_string(), "missing parameter set: SPS 0");
}

TEST(H264SliceHeader, ActiveSizesPerSliceType) {
  Sets s = basic();
  s.pps.num_ref_idx_l0_default_active = 1;
  s.pps.num_ref_idx_l1_default_active = 1;
  s.install();
  auto w = head(0);
  // In order: no override of the active sizes, no list modification, no adaptive marking, QP delta
  // 0, filter off. The same bits serve again below because only the PPS defaults change.
  w.flag(false).flag(false).flag(false).se(0).ue(1);
  auto h = parse(s, w);
  ASSERT_TRUE(h.has_value());
  EXPECT_EQ(h->num_ref_idx_l0_active, 1u);
  EXPECT_EQ(h->num_ref_idx_l1_active, 0u);
  // A P slice under a PPS whose list 1 default exceeds the limit is legal: only list 0
  // is checked for P slices.
  s.pps.num_ref_idx_l1_default_active = 32;
  s.install();
  h = parse(s, w);
  ASSERT_TRUE(h.has_value()) << h.error().to_string();
  EXPECT_EQ(h->num_ref_idx_l1_active, 0u);
  // ... and nothing for I slices.
  s.pps.num_ref_idx_l0_default_active = 32;
  s.install();
  auto wi = head(2);
  wi.flag(false).se(0).ue(1);
  EXPECT_TRUE(parse(s, wi).has_value());
  // A B slice checks list 1.
  auto wb = head(1);
  // Spatial direct flag, override flag, then list 0 size 0 + 1 = 1, which passes, and list 1 size
  // 16 + 1 = 17, which does not.
  wb.flag(true).flag(true).ue(0).ue(16);
  EXPECT_EQ(parse(s, wb).error().to_string(), "invalid bitstream: num_ref_idx_active out of range");
  // A minus1 value whose + 1 overflows.
  auto wo = head(0);
  // In 32 bits the + 1 would wrap to 0, and a check of the upper limit alone would let that
  // through.
  wo.flag(true).ue(0xFFFFFFFFull);
  EXPECT_EQ(parse(s, wo).error().to_string(), "invalid bitstream: num_ref_idx_active out of range");
}

TEST(H264SliceHeader, ModificationListLimit) {
  Sets s = basic();
  for (int n : {66, 67}) {
    auto w = head(0);
    w.flag(false).flag(true);
    // Each pair is one entry: idc 0 and its difference. The idc 3 after the loop ends the list
    // without counting as an entry, so 66 entries are the most accepted.
    for (int i = 0; i < n; ++i) w.ue(0).ue(0);
    w.ue(3).flag(false).se(0).ue(1);
    auto h = parse(s, w);
    if (n == 66) {
      ASSERT_TRUE(h.has_value()) << h.error().to_string();
      EXPECT_EQ(h->ref_pic_list_modification[0].size(), 66u);
    } else {
      EXPECT_EQ(h.error().to_string(), "invalid bitstream: too many ref_pic_list_modification entries");
    }
  }
}

TEST(H264SliceHeader, MmcoList) {
  Sets s = basic();
  auto w = head(0);
  // Operation 1 takes one operand (4), operation 5 takes none, and 0 ends the list without being
  // stored.
  w.flag(false).flag(false).flag(true).ue(1).ue(4).ue(5).ue(0).se(0).ue(1);
  auto h = parse(s, w);
  ASSERT_TRUE(h.has_value()) << h.error().to_string();
  EXPECT_TRUE(h->adaptive_ref_pic_marking_mode_flag);
  ASSERT_EQ(h->mmcos.size(), 2u);
  EXPECT_EQ(h->mmcos[0], (slice::Mmco{1, 4, 0, 0, 0}));
  EXPECT_EQ(h->mmcos[1], (slice::Mmco{5, 0, 0, 0, 0}));
  EXPECT_TRUE(h->has_mmco5());
  // 67 operations are too many.
  auto w2 = head(0);
  w2.flag(false).flag(false).flag(true);
  for (int i = 0; i < 67; ++i) w2.ue(4).ue(0);
  w2.ue(0).se(0).ue(1);
  EXPECT_EQ(parse(s, w2).error().to_string(), "invalid bitstream: too many MMCOs");
}

TEST(H264SliceHeader, WeightTable) {
  Sets s = basic();
  s.pps.weighted_pred_flag = true;
  s.pps.num_ref_idx_l0_default_active = 2;
  s.install();
  // Builds a P slice header whose weight and offset go to the luma of entry 0. The PPS default of
  // 2 active references means exactly two entries must be written.
  auto make = [](std::int32_t weight, std::int32_t offset) {
    auto w = head(0);
    w.flag(false).flag(false);        // override, modification
    w.ue(5).ue(3);                    // denominators
    w.flag(true).se(weight).se(offset).flag(false);  // entry 0: luma only
    // The stream holds weight and offset in turn for Cb, then Cr (9, -4, 7, 2), while the parsed
    // entry groups them as weights {9, 7} and offsets {-4, 2}.
    w.flag(false).flag(true).se(9).se(-4).se(7).se(2);  // entry 1: chroma only
    w.flag(false).se(0).ue(1);
    return w;
  };
  auto h = parse(s, make(-3, -128));
  ASSERT_TRUE(h.has_value()) << h.error().to_string();
  const auto& t = *h->pred_weight_table;
  EXPECT_EQ(t.luma_log2_weight_denom, 5u);
  EXPECT_EQ(t.chroma_log2_weight_denom, 3u);
  ASSERT_EQ(t.entries[0].size(), 2u);
  EXPECT_EQ(t.entries[0][0].luma_weight, -3);
  EXPECT_EQ(t.entries[0][0].luma_offset, -128);
  EXPECT_EQ(t.entries[0][0].chroma_weight, (std::array<std::int32_t, 2>{8, 8}));  // default 2^3
  EXPECT_EQ(t.entries[0][1].luma_weight, 32);                                   // default 2^5
  EXPECT_EQ(t.entries[0][1].chroma_weight, (std::array<std::int32_t, 2>{9, 7}));
  EXPECT_EQ(t.entries[0][1].chroma_offset, (std::array<std::int32_t, 2>{-4, 2}));
  EXPECT_TRUE(t.entries[1].empty());
  // 127 is the largest luma weight, so 128 is the first to fail; the offset of -128 above is the
  // lowest legal one.
  EXPECT_EQ(parse(s, make(128, 0)).error().to_string(), "invalid bitstream: luma weight out of range");
}

TEST(H264SliceHeader, TruncationNeverCrashes) {
  Sets s = basic();
  s.pps.weighted_bipred_idc = 1;
  s.pps.entropy_coding_mode_flag = true;
  s.install();
  auto w = head(1);
  // Spatial direct, then an override to 2 and 1 active references, one modification entry for list
  // 0 and none for list 1.
  w.flag(true).flag(true).ue(1).ue(0).flag(true).ue(0).ue(0).ue(3).flag(false);
  w.ue(1).ue(1);
  // Two entries for list 0 and one for list 1, as set by the override; changing those sizes means
  // changing this count.
  for (int i = 0; i < 3; ++i) w.flag(true).se(1).se(1).flag(false);
  w.flag(false).ue(2).se(1).ue(0).se(1).se(-1);
  auto full = parse(s, w);
  ASSERT_TRUE(full.has_value()) << full.error().to_string();
  EXPECT_EQ(full->cabac_init_idc, 2u);
  // Tries every shorter prefix, starting with an empty one. A prefix that fails must do so with
  // the Bitstream kind.
  for (std::size_t n = 0; n < w.bytes().size(); ++n) {
    auto h = SliceHeader::parse(std::span(w.bytes()).first(n), 1, 1, s.sets);
    if (!h) {
      EXPECT_EQ(h.error().kind(), error::Error::Kind::Bitstream);
    }
  }
}

// --- picture order count ---

SliceHeader poc_header(std::uint32_t frame_num, std::uint32_t lsb, std::uint8_t ref_idc, bool idr = false) {
  SliceHeader h;
  h.frame_num = frame_num;
  h.pic_order_cnt_lsb = lsb;
  h.nal_ref_idc = ref_idc;
  h.idr_pic_flag = idr;
  return h;
}

TEST(H264Poc, Type0Wraps) {
  Sps sps;
  sps.pic_order_cnt_type = 0;
  sps.log2_max_pic_order_cnt_lsb = 4;
  slice::PocState st;
  st.prev_lsb = 14;
  // The lsb falls from 14 to 2, by 12, which is at least half of 16, so it counts as a wrap: msb 0
  // + 16, top 16 + 2 = 18.
  const auto p = st.compute(poc_header(0, 2, 1), sps);
  EXPECT_EQ(p.msb, 16);
  EXPECT_EQ(p.top, 18);
  // Backwards by more than half: msb goes down.
  st.prev_msb = 16;
  st.prev_lsb = 1;
  // The lsb rises from 1 to 12, by more than 8, so msb drops from 16 to 0 and top is 12.
  EXPECT_EQ(st.compute(poc_header(0, 12, 1), sps).top, 12);
  // IDR ignores the previous state.
  EXPECT_EQ(st.compute(poc_header(0, 3, 1, true), sps).top, 3);
}

TEST(H264Poc, Type1Cycle) {
  Sps sps;
  sps.pic_order_cnt_type = 1;
  sps.log2_max_frame_num = 4;
  sps.offset_for_ref_frame = {2, 3};
  sps.offset_for_non_ref_pic = -1;
  slice::PocState st;
  // absFrameNum 3 is one full cycle (2 + 3 = 5) plus the first entry of the next one (2), which
  // gives 7.
  auto p = st.compute(poc_header(3, 0, 1), sps);
  EXPECT_EQ(p.top, 7);
  EXPECT_EQ(p.bottom, 7);
  // Non-reference: absFrameNum 2, cycles 0, inCycle 1: 5, then -1.
  EXPECT_EQ(st.compute(poc_header(3, 0, 0), sps).top, 4);
  // No cycle entries: absFrameNum 0.
  sps.offset_for_ref_frame.clear();
  EXPECT_EQ(st.compute(poc_header(3, 0, 0), sps).top, -1);
}

TEST(H264Poc, Type2AndStateUpdates) {
  Sps sps;
  sps.pic_order_cnt_type = 2;
  sps.log2_max_frame_num = 4;
  slice::PocState st;
  st.prev_frame_num = 5;
  // frame_num 3 is below the previous 5, so it has wrapped and the offset grows by 16. The count
  // is 2 * (16 + 3) = 38, less 1 for a non-reference picture.
  auto p = st.compute(poc_header(3, 0, 0), sps);
  EXPECT_EQ(p.frame_num_offset, 16);
  EXPECT_EQ(p.top, 37);
  EXPECT_EQ(p.bottom, 37);
  EXPECT_EQ(st.compute(poc_header(3, 0, 0, true), sps).top, 0);
  // State after a picture, after gap frames, and after an operation 5.
  const auto h = poc_header(3, 0, 0);
  st.finish_picture(h, p);
  EXPECT_EQ(st.prev_frame_num_offset, 16);
  EXPECT_EQ(st.prev_frame_num, 3);
  // The second argument is the frame_num modulus, 2^4. Going from 3 to 1 wraps again, so the
  // offset becomes 16 + 16 = 32.
  st.skip_frame(1, 16);
  EXPECT_EQ(st.prev_frame_num_offset, 32);
  EXPECT_EQ(st.prev_frame_num, 1);
  auto h5 = poc_header(4, 6, 1);
  h5.mmcos.push_back({5, 0, 0, 0, 0});
  // Operation 5 makes the picture count as frame_num 0 with its order counts rebased: top 10 less
  // the smaller of 10 and 8 leaves 2 as the lsb for the next picture, not the 6 of the header.
  st.finish_picture(h5, slice::Poc{10, 8, 0, 3});
  EXPECT_EQ(st.prev_msb, 0);
  EXPECT_EQ(st.prev_lsb, 2);
  EXPECT_EQ(st.prev_frame_num_offset, 0);
  EXPECT_EQ(st.prev_frame_num, 0);
}

}  // namespace
