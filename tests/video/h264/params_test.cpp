// Parameter sets built bit by bit: ranges, fall-back rules of the scaling lists, the
// supported subset, cropping and the size of the decoded picture buffer.
#include <gtest/gtest.h>

#include <memory>
#include <optional>

#include "support/bit_writer.hpp"
#include "syntax_writer.hpp"
#include "video/h264/params.hpp"
#include "video/h264/tables.hpp"

namespace {

using namespace zadoziv::h264;
using params::Pps;
using params::Sps;
using zadoziv::testing::BitWriter;
using zadoziv::h264::testing::ListCode;
using zadoziv::h264::testing::SpsCoding;
using zadoziv::h264::testing::sps_rbsp;
namespace bitstream = zadoziv::bitstream;

// Values are held as they are coded (minus 1, minus 4, minus 8), so a test can ask for a field
// that a finished Sps should not hold. The defaults must stay a stream that parses and is
// supported, because tests change just the fields they are about.
struct SpsFields {
  std::uint32_t profile = 66;
  std::uint32_t constraints = 0;
  std::uint32_t level = 30;
  std::uint32_t id = 0;
  std::uint32_t chroma_format_idc = 1;
  std::uint32_t depth_minus8 = 0;
  bool bypass = false;
  bool scaling = false;
  std::uint32_t log2_frame_num_minus4 = 0;
  std::uint32_t poc_type = 0;
  std::uint32_t max_refs = 1;
  // 10 and 8 give 11 x 9 macroblocks, that is 176 x 144 samples.
  std::uint32_t w_minus1 = 10, h_minus1 = 8;
  bool frame_mbs_only = true;
  bool crop = false;
  // Left, right, top, bottom, counted in crop units and not in samples: with 4:2:0 and frame
  // coding one unit is 2 samples.
  std::uint32_t crop_lrtb[4] = {0, 0, 0, 0};
  // VUI with only a bitstream restriction; cut after `restriction_fields` of its seven
  // values (7 = complete).
  std::optional<std::uint32_t> max_dec_frame_buffering;
  // Has an effect only together with max_dec_frame_buffering, since without that no VUI is
  // written.
  int restriction_fields = 7;
};

// The fields as an SPS, written by the tests' one SPS writer.
std::vector<std::uint8_t> sps_bytes(const SpsFields& s) {
  Sps p;
  p.profile_idc = std::uint8_t(s.profile);
  p.constraint_flags = std::uint8_t(s.constraints);
  p.level_idc = std::uint8_t(s.level);
  p.seq_parameter_set_id = s.id;
  p.chroma_format_idc = s.chroma_format_idc;
  // The sum wraps in 32 bits: 0xFFFFFFFF becomes 7, and 7 - 8 wraps back to 0xFFFFFFFF, so the
  // extreme value can still be expressed through the finished bit depth.
  p.bit_depth_luma = p.bit_depth_chroma = s.depth_minus8 + 8;
  p.qpprime_y_zero_transform_bypass_flag = s.bypass;
  p.seq_scaling_matrix_present_flag = s.scaling;
  SpsCoding coding;
  // List 0: every entry 20; list 3: the default through a first delta of -8; the others
  // left out.
  coding.lists.fill(ListCode::Absent);
  // Lists 1, 2, 4 and 5 stay absent, so each has a sent list before it that it must copy from.
  coding.lists[0] = ListCode::Values;
  coding.lists[3] = ListCode::UseDefault;
  // A list of twenties equals neither the flat matrix nor a default table, so a copy of it can be
  // recognised.
  p.scaling_lists.scaling_list4x4[0].fill(20);
  p.log2_max_frame_num = s.log2_frame_num_minus4 + 4;
  p.pic_order_cnt_type = s.poc_type;
  p.log2_max_pic_order_cnt_lsb = 6;
  p.max_num_ref_frames = s.max_refs;
  p.pic_width_in_mbs = s.w_minus1 + 1;
  p.pic_height_in_map_units = s.h_minus1 + 1;
  p.frame_mbs_only_flag = s.frame_mbs_only;
  // H.264 demands this flag when frame_mbs_only_flag is 0. Fixing it to true keeps the interlaced
  // case a valid stream.
  p.direct_8x8_inference_flag = true;
  p.frame_cropping_flag = s.crop;
  p.frame_crop_left_offset = s.crop_lrtb[0];
  p.frame_crop_right_offset = s.crop_lrtb[1];
  p.frame_crop_top_offset = s.crop_lrtb[2];
  p.frame_crop_bottom_offset = s.crop_lrtb[3];
  // Without a value the SPS gets no VUI, and the picture buffer size has to come from the level.
  if (s.max_dec_frame_buffering) {
    params::BitstreamRestriction b;
    b.motion_vectors_over_pic_boundaries_flag = true;
    b.log2_max_mv_length_horizontal = b.log2_max_mv_length_vertical = 16;
    b.max_dec_frame_buffering = *s.max_dec_frame_buffering;
    p.vui.emplace().bitstream_restriction = b;
    coding.restriction_fields = s.restriction_fields;
  }
  return sps_rbsp(p, coding);
}

// A failed parse is reported but does not stop the test, as ASSERT needs a void function. The
// caller then goes on with a default Sps, so later expectations may fail as a consequence.
Sps parse_ok(const SpsFields& s) {
  auto r = Sps::parse(sps_bytes(s));
  EXPECT_TRUE(r.has_value()) << (r ? "" : r.error().to_string());
  return r ? *r : Sps{};
}
// Success maps to "ok", so one string comparison covers both acceptance and the exact error text.
std::string parse_err(const SpsFields& s) {
  auto r = Sps::parse(sps_bytes(s));
  return r ? "ok" : r.error().to_string();
}

// The other tests compare whole messages, so a changed prefix here shows up throughout this suite.
TEST(H264Error, DisplayTexts) {
  EXPECT_EQ(error::invalid("avcC too short").to_string(), "invalid bitstream: avcC too short");
  EXPECT_EQ(error::Error(bitstream::BitError(bitstream::BitError::Kind::UnexpectedEnd)).to_string(),
            "bitstream error: unexpected end of bitstream");
  EXPECT_EQ(error::Error(bitstream::BitError(bitstream::BitError::Kind::InvalidExpGolomb)).to_string(),
            "bitstream error: invalid Exp-Golomb code");
  EXPECT_EQ(error::unsupported("slice groups (FMO)").to_string(), "unsupported: slice groups (FMO)");
  EXPECT_EQ(error::Error::missing_parameter_set("PPS 4").to_string(), "missing parameter set: PPS 4");
}

// A Baseline SPS does not carry chroma format, bit depths or scaling lists; the values checked
// here are the ones the parser has to infer.
TEST(H264Sps, BaselineDefaultsAndSupport) {
  const Sps s = parse_ok({});
  EXPECT_EQ(s.chroma_format_idc, 1u);
  EXPECT_EQ(s.bit_depth_luma, 8u);
  EXPECT_EQ(s.bit_depth_chroma, 8u);
  EXPECT_TRUE(s.scaling_matrices.is_flat());
  EXPECT_EQ(s.pic_width_in_mbs, 11u);
  EXPECT_EQ(s.pic_height_in_map_units, 9u);
  EXPECT_TRUE(s.check_supported().has_value());
}

// Limits are tested one step beyond the last legal value. Each reset to {} leaves a single bad
// field, so the message can only come from the field under test.
TEST(H264Sps, RangeChecks) {
  SpsFields s;
  s.id = 31;
  EXPECT_EQ(parse_err(s), "ok");
  s.id = 32;
  EXPECT_EQ(parse_err(s), "invalid bitstream: seq_parameter_set_id 32 out of range");
  s = {};
  s.w_minus1 = 1023;
  EXPECT_EQ(parse_err(s), "ok");
  s.w_minus1 = 1024;
  EXPECT_EQ(parse_err(s), "invalid bitstream: picture too large");
  s = {};
  // 13 + 4 = 17, one above the largest legal 16.
  s.log2_frame_num_minus4 = 13;
  EXPECT_EQ(parse_err(s), "invalid bitstream: log2_max_frame_num out of range");
  s = {};
  s.max_refs = 17;
  EXPECT_EQ(parse_err(s), "invalid bitstream: max_num_ref_frames out of range");
  s = {};
  s.poc_type = 3;
  EXPECT_EQ(parse_err(s), "invalid bitstream: pic_order_cnt_type out of range");
  s = {};
  // Bit depth is coded in the High profiles but not in Baseline, so without profile 100 the bad
  // value would not reach the stream.
  s.profile = 100;
  s.depth_minus8 = 7;
  EXPECT_EQ(parse_err(s), "invalid bitstream: bit depth out of range");
  // The sum would be 7, which an upper limit tested after the addition would accept.
  s.depth_minus8 = 0xFFFFFFFF;  // the + 8 overflows
  EXPECT_EQ(parse_err(s), "invalid bitstream: bit depth out of range");
}

TEST(H264Sps, CropMustLeaveASample) {
  SpsFields s;
  s.w_minus1 = 0;  // 16 samples wide, 4:2:0 crop unit 2
  s.crop = true;
  // 4 + 4 = 8 units, or 16 samples, the full width.
  s.crop_lrtb[0] = 4;
  s.crop_lrtb[1] = 4;  // removes all 16 columns
  EXPECT_EQ(parse_err(s), "invalid bitstream: frame cropping exceeds picture size");
  s.crop_lrtb[1] = 3;  // leaves one 2-sample column
  EXPECT_EQ(parse_err(s), "ok");
  // 2 * (0x80000000 + 3) wraps to 6, which would look like a harmless crop leaving 10 columns.
  s.crop_lrtb[0] = 0x80000000u;  // 2 * (left + right) overflows 32 bits
  EXPECT_EQ(parse_err(s), "invalid bitstream: frame cropping exceeds picture size");
}

// These streams parse without error and are refused by check_supported() alone, which keeps
// "unsupported" apart from "invalid".
TEST(H264Sps, CheckSupportedTexts) {
  SpsFields s;
  s.frame_mbs_only = false;
  EXPECT_EQ(parse_ok(s).check_supported().error().to_string(), "unsupported: interlaced (field / MBAFF) coding");
  s = {};
  s.profile = 100;
  s.chroma_format_idc = 2;
  EXPECT_EQ(parse_ok(s).check_supported().error().to_string(),
            "unsupported: chroma_format_idc 2 (only 4:2:0 is implemented)");
  // Restored to 4:2:0 so that the bit depth is the one unsupported property left; the same is done
  // with the depth before the lossless case.
  s.chroma_format_idc = 1;
  s.depth_minus8 = 2;
  EXPECT_EQ(parse_ok(s).check_supported().error().to_string(),
            "unsupported: bit depth luma 10 chroma 10 (only 8-bit is implemented)");
  s.depth_minus8 = 0;
  s.bypass = true;
  EXPECT_EQ(parse_ok(s).check_supported().error().to_string(),
            "unsupported: qpprime_y_zero_transform_bypass (lossless)");
}

TEST(H264Sps, PictureSizeLimit) {
  SpsFields s;
  s.w_minus1 = 511;
  s.h_minus1 = 511;  // 8192 x 8192 = 67,108,864 samples: accepted
  EXPECT_TRUE(parse_ok(s).check_supported().has_value());
  // One more macroblock row gives 8192 x 8208 = 67,239,936 samples, just over the limit.
  s.h_minus1 = 512;
  EXPECT_EQ(parse_ok(s).check_supported().error().to_string(),
            "unsupported: 8192x8208 is larger than Dazuvoda Ridoz decodes");
  // 1024 x 1024 macroblocks still pass the parser's own limit on each dimension, so the refusal
  // has to come from check_supported().
  s.w_minus1 = s.h_minus1 = 1023;
  EXPECT_EQ(parse_ok(s).check_supported().error().to_string(),
            "unsupported: 16384x16384 is larger than Dazuvoda Ridoz decodes");
}

// The size comes from the level's macroblock budget divided by the picture size, is replaced by
// max_dec_frame_buffering if present, and stays within 1 to 16. The reference count can raise it.
TEST(H264Sps, MaxDpbFrames) {
  SpsFields s;
  s.w_minus1 = 119;
  s.h_minus1 = 67;  // 1920 x 1088 = 8160 macroblocks
  // Level 3 allows 8100 macroblocks, less than one picture of 8160, so the quotient is 0 and the
  // lower bound of 1 applies.
  s.level = 30;
  s.max_refs = 3;
  EXPECT_EQ(parse_ok(s).max_dpb_frames(), 3u);  // level gives 1
  s.max_refs = 0;
  EXPECT_EQ(parse_ok(s).max_dpb_frames(), 1u);
  // 32768 / 8160 rounds down to 4.
  s.level = 40;
  EXPECT_EQ(parse_ok(s).max_dpb_frames(), 4u);
  s.max_dec_frame_buffering = 20;
  EXPECT_EQ(parse_ok(s).max_dpb_frames(), 16u);
  s.max_dec_frame_buffering = 2;
  EXPECT_EQ(parse_ok(s).max_dpb_frames(), 2u);
  // Level 1b (level_idc 11 with constraint_set3) under Baseline.
  s = {};
  s.level = 11;
  // Constraint flags start at the top bit, so constraint_set3 is 0x10. Level 1b allows 396
  // macroblocks: 396 / 99 = 4.
  s.constraints = 0x10;
  s.w_minus1 = 10;
  s.h_minus1 = 8;  // 99 macroblocks
  EXPECT_EQ(parse_ok(s).max_dpb_frames(), 4u);
  // Without the flag the same level_idc means level 1.1: 900 / 99 rounds down to 9.
  s.constraints = 0;
  EXPECT_EQ(parse_ok(s).max_dpb_frames(), 9u);
}

// A stream that ends inside the restriction loses the restriction as a whole, with no half-filled
// values, but keeps the SPS and its VUI.
TEST(H264Sps, VuiCutInsideRestrictionStillParses) {
  SpsFields s;
  s.max_dec_frame_buffering = 3;
  const Sps full = parse_ok(s);
  ASSERT_TRUE(full.vui && full.vui->bitstream_restriction);
  EXPECT_EQ(full.vui->bitstream_restriction->max_dec_frame_buffering, 3u);
  s.restriction_fields = 6;  // ends before max_dec_frame_buffering
  const Sps cut = parse_ok(s);
  ASSERT_TRUE(cut.vui.has_value());
  EXPECT_FALSE(cut.vui->bitstream_restriction.has_value());
}

// Scaling lists and a restriction are switched on so that the cuts also fall into optional parts
// of the syntax.
TEST(H264Sps, TruncatedAnywhereFailsCleanly) {
  SpsFields s;
  s.profile = 100;
  s.scaling = true;
  s.max_dec_frame_buffering = 4;
  const auto bytes = sps_bytes(s);
  ASSERT_TRUE(Sps::parse(bytes).has_value());
  // The longest prefix tried is two bytes short of the whole; the cut that drops just the last
  // byte is left out.
  for (std::size_t n = 0; n + 1 < bytes.size(); ++n) {
    auto r = Sps::parse(std::span(bytes).first(n));
    if (r) continue;  // a cut inside the tolerated bitstream restriction
    // A short stream must be reported as running out of bits, and not as a range error from a
    // value made up out of missing bits.
    EXPECT_EQ(r.error().kind(), error::Error::Kind::Bitstream) << n;
  }
}

TEST(H264Sps, ScalingListsRuleA) {
  SpsFields s;
  s.profile = 100;
  s.scaling = true;
  const Sps sps = parse_ok(s);
  const auto& z = sps.scaling_lists;
  EXPECT_EQ(z.scaling_list4x4[0][0], 20);
  EXPECT_EQ(z.scaling_list4x4[0][15], 20);
  EXPECT_EQ(z.scaling_list4x4[1], z.scaling_list4x4[0]);  // copies the previous list
  EXPECT_EQ(z.scaling_list4x4[3], tables::kDefault4x4Inter);  // first delta -8 gives the default
  EXPECT_EQ(z.scaling_list4x4[5], tables::kDefault4x4Inter);
  EXPECT_EQ(z.scaling_list8x8[0], tables::kDefault8x8Intra);  // not sent: rule A default
  EXPECT_EQ(z.scaling_list8x8[1], tables::kDefault8x8Inter);
  EXPECT_EQ(z.scaling_list8x8[4], tables::kDefault8x8Intra);  // Cr follows Y when fewer than 9
  EXPECT_EQ(z.scaling_list8x8[5], tables::kDefault8x8Inter);
  // Raster placement: zig-zag position 2 is raster 4 (row 1, column 0).
  EXPECT_EQ(sps.scaling_matrices.weight_scale4x4[3][4], tables::kDefault4x4Inter[2]);
  // Position 2 of the 8x8 zig-zag is also row 1, column 0, which is raster 8 at this width.
  EXPECT_EQ(sps.scaling_matrices.weight_scale8x8[0][8], tables::kDefault8x8Intra[2]);
}

TEST(H264Sps, DeltaScaleRange) {
  BitWriter w;
  // One present list whose first delta is 128, one above the legal range of -128 to 127.
  w.flag(true).se(128);
  bitstream::BitReader r(w.trailing().bytes());
  auto z = params::parse_scaling_lists(r, 6, nullptr);
  ASSERT_FALSE(z.has_value());
  EXPECT_EQ(z.error().to_string(), "invalid bitstream: delta_scale out of range");
}

// Zig-zag scans against the diagonal walk they are made of.
TEST(H264Tables, ZigzagIsTheDiagonalWalk) {
  // Computes the scan independently of the tables. For n = 4 the diagonals give 0, then 1 4, then
  // 8 5 2, and so on.
  auto walk = [](int n) {
    std::vector<int> out;
    for (int d = 0; d < 2 * n - 1; ++d) {
      for (int k = 0; k <= d; ++k) {
        const int i = (d % 2 == 0) ? d - k : k;  // even diagonals go up
        const int j = d - i;
        // Diagonals past the middle run outside the square; skipping those cells keeps the order
        // of the rest.
        if (i < n && j < n) out.push_back(i * n + j);
      }
    }
    return out;
  };
  EXPECT_EQ(std::vector<int>(tables::kZigzag4x4.begin(), tables::kZigzag4x4.end()), walk(4));
  EXPECT_EQ(std::vector<int>(tables::kZigzag8x8.begin(), tables::kZigzag8x8.end()), walk(8));
}

// --- PPS ---

std::array<std::shared_ptr<const Sps>, 32> sps_table(const SpsFields& s) {
  // One slot is filled, at the SPS's own id, and the others stay null. The id must be below 32.
  std::array<std::shared_ptr<const Sps>, 32> t;
  t[s.id] = std::make_shared<const Sps>(parse_ok(s));
  return t;
}

// Writes the fields that each PPS must have, up to redundant_pic_cnt_present_flag, and leaves the
// writer open: a caller either closes it with trailing() or first appends the extension. The
// chroma offset is -3.
BitWriter pps_head(std::uint32_t id, std::uint32_t sps_id) {
  BitWriter w;
  w.ue(id).ue(sps_id).flag(false).flag(false).ue(0).ue(0).ue(0).flag(false).u(2, 0).se(0).se(0).se(-3);
  w.flag(true).flag(false).flag(false);
  return w;
}

TEST(H264Pps, MissingSps) {
  auto r = Pps::parse(pps_head(0, 3).trailing().bytes(), sps_table({}));
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().to_string(), "missing parameter set: SPS 3 for PPS 0");
}

// With no bits after the flags the extension counts as absent, and the second chroma offset has to
// repeat the first, -3.
TEST(H264Pps, EndsAfterRedundantFlag) {
  auto r = Pps::parse(pps_head(5, 0).trailing().bytes(), sps_table({}));
  ASSERT_TRUE(r.has_value()) << r.error().to_string();
  EXPECT_EQ(r->pic_parameter_set_id, 5u);
  EXPECT_FALSE(r->extension_present);
  EXPECT_FALSE(r->transform_8x8_mode_flag);
  EXPECT_FALSE(r->pic_scaling_matrix_present_flag);
  EXPECT_EQ(r->second_chroma_qp_index_offset, -3);
  EXPECT_TRUE(r->scaling_matrices.is_flat());
}

TEST(H264Pps, ScalingFallBackRules) {
  auto w = pps_head(0, 0);
  w.flag(true).flag(true);  // transform_8x8_mode_flag, pic_scaling_matrix_present_flag
  // Eight absent lists: six of 4x4 and, as the 8x8 transform is on, two of 8x8. A parser that
  // reads another number of flags would misread the offset that follows.
  for (int i = 0; i < 8; ++i) w.flag(false);
  w.se(4);
  // The same bytes are parsed against two SPSs, so differing lists can only come from the
  // fall-back rule.
  const auto bytes = w.trailing().bytes();
  // Rule A: no SPS lists.
  SpsFields plain;
  plain.profile = 100;
  auto a = Pps::parse(bytes, sps_table(plain));
  ASSERT_TRUE(a.has_value()) << a.error().to_string();
  for (int i = 0; i < 3; ++i) EXPECT_EQ(a->scaling_lists.scaling_list4x4[i], tables::kDefault4x4Intra);
  for (int i = 3; i < 6; ++i) EXPECT_EQ(a->scaling_lists.scaling_list4x4[i], tables::kDefault4x4Inter);
  EXPECT_EQ(a->scaling_lists.scaling_list8x8[0], tables::kDefault8x8Intra);
  EXPECT_EQ(a->second_chroma_qp_index_offset, 4);
  // Rule B: the SPS's lists 0 and 3 spread over 0-2 and 3-5.
  SpsFields with = plain;
  with.scaling = true;
  const auto table = sps_table(with);
  auto b = Pps::parse(bytes, table);
  ASSERT_TRUE(b.has_value());
  for (int i = 0; i < 3; ++i) EXPECT_EQ(b->scaling_lists.scaling_list4x4[i], table[0]->scaling_lists.scaling_list4x4[0]);
  // The inter default arrives here through the SPS's list 3, which was itself sent as "use
  // default".
  for (int i = 3; i < 6; ++i) EXPECT_EQ(b->scaling_lists.scaling_list4x4[i], tables::kDefault4x4Inter);
  EXPECT_EQ(b->scaling_lists.scaling_list4x4[0][7], 20);
  EXPECT_EQ(b->scaling_matrices, b->scaling_lists.to_matrices());
}

TEST(H264Pps, InheritsSpsMatricesWithoutOwnLists) {
  SpsFields with;
  with.profile = 100;
  with.scaling = true;
  const auto table = sps_table(with);
  auto r = Pps::parse(pps_head(0, 0).trailing().bytes(), table);
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(r->scaling_matrices, table[0]->scaling_matrices);
}

TEST(H264Pps, RangeChecks) {
  // One bad field per case with the others valid. 8 means 9 groups (limit 8), 32 means 33
  // references (limit 32), and 13 lies outside -12 to 12.
  struct Case {
    std::uint32_t groups_minus1, l0_minus1;
    std::int32_t chroma_offset;
    const char* text;
  };
  for (const Case& c : {Case{8, 0, 0, "invalid bitstream: num_slice_groups out of range"},
                        Case{0, 32, 0, "invalid bitstream: num_ref_idx_default_active out of range"},
                        Case{0, 0, 13, "invalid bitstream: chroma_qp_index_offset out of range"},
                        Case{0, 0, -13, "invalid bitstream: chroma_qp_index_offset out of range"}}) {
    BitWriter w;
    w.ue(0).ue(0).flag(false).flag(false).ue(c.groups_minus1);
    // More than one group requires a map type; type 1 has no fields of its own, so the rest of the
    // PPS stays in place.
    if (c.groups_minus1) w.ue(1);
    w.ue(c.l0_minus1).ue(0).flag(false).u(2, 0).se(0).se(0).se(c.chroma_offset).flag(true).flag(false).flag(false);
    auto r = Pps::parse(w.trailing().bytes(), sps_table({}));
    ASSERT_FALSE(r.has_value()) << c.text;
    EXPECT_EQ(r.error().to_string(), c.text);
  }
  BitWriter w;
  // The data ends right after the id, so the id must be checked before the next field is read, or
  // a bitstream error would come first.
  w.ue(256);
  EXPECT_EQ(Pps::parse(w.trailing().bytes(), sps_table({})).error().to_string(),
            "invalid bitstream: pic_parameter_set_id out of range");
}

TEST(H264Pps, SliceGroupMapsAreSkipped) {
  // Type 6 with 3 groups: 2-bit slice_group_id fields, one per map unit.
  BitWriter w;
  // ue(2) means 3 groups and ue(9) means 10 map units.
  w.ue(1).ue(0).flag(true).flag(false).ue(2).ue(6).ue(9);
  for (int i = 0; i < 10; ++i) w.u(2, i % 3);
  // Distinct values follow the map, so skipping a wrong number of bits would show in the checks
  // below; se(1), for example, is a QP of 26 + 1 = 27.
  w.ue(1).ue(0).flag(true).u(2, 2).se(1).se(0).se(2).flag(true).flag(true).flag(false);
  auto r = Pps::parse(w.trailing().bytes(), sps_table({}));
  ASSERT_TRUE(r.has_value()) << r.error().to_string();
  EXPECT_EQ(r->num_slice_groups, 3u);
  EXPECT_EQ(r->slice_group_map_type, 6u);
  EXPECT_EQ(r->num_ref_idx_l0_default_active, 2u);
  EXPECT_TRUE(r->entropy_coding_mode_flag);
  EXPECT_EQ(r->weighted_bipred_idc, 2u);
  EXPECT_EQ(r->pic_init_qp, 27);
  EXPECT_EQ(r->chroma_qp_index_offset, 2);
  EXPECT_TRUE(r->constrained_intra_pred_flag);
}

}  // namespace
