#pragma once
// Builds small H.264 streams from the syntax for decoder tests: parameter sets and slice
// headers (from plain values, through the writers of syntax_writer.hpp), slice data of
// I_PCM, skipped or freely written macroblocks, wrapped as Annex B NAL units with
// emulation prevention.
#include <cstdint>
#include <functional>
#include <vector>

#include "support/bit_writer.hpp"
#include "syntax_writer.hpp"

namespace zadoziv::h264::testing {

using zadoziv::testing::BitWriter;

struct SpsValues {
  std::uint32_t profile_idc = 66;
  std::uint32_t constraint_flags = 0;
  std::uint32_t level_idc = 30;
  std::uint32_t id = 0;
  std::uint32_t log2_max_frame_num = 4;
  std::uint32_t log2_max_poc_lsb = 6;
  std::uint32_t max_num_ref_frames = 2;
  std::uint32_t mb_width = 2, mb_height = 2;
  std::uint32_t crop_left = 0, crop_right = 0, crop_top = 0, crop_bottom = 0;
  bool vui_max_reorder = false;  // a VUI with a bitstream restriction
  std::uint32_t max_num_reorder_frames = 0, max_dec_frame_buffering = 2;
};

struct PpsValues {
  std::uint32_t id = 0;
  std::uint32_t sps_id = 0;
  std::int32_t pic_init_qp = 26;
  std::int32_t chroma_qp_index_offset = 0;
  bool deblocking_filter_control_present = true;
  bool constrained_intra_pred = false;
  bool redundant_pic_cnt_present = false;
  std::uint32_t num_ref_idx_l0_default = 1, num_ref_idx_l1_default = 1;
  bool cabac = false;  // entropy_coding_mode_flag
};

// The macroblock-independent fields of a slice header.
struct SliceValues {
  std::uint32_t first_mb = 0;
  std::uint32_t slice_type = 7;  // I (all slices of the picture I)
  std::uint32_t pps_id = 0;
  std::uint32_t frame_num = 0;
  bool idr = true;
  std::uint32_t nal_ref_idc = 3;
  std::uint32_t idr_pic_id = 0;
  std::uint32_t poc_lsb = 0;
  std::uint32_t redundant_pic_cnt = 0;
  bool no_output_of_prior_pics = false;
  bool mmco5 = false;
  std::int32_t slice_qp_delta = 0;
  std::uint32_t disable_deblocking = 1;
  std::uint32_t cabac_init_idc = 0;
};

// The SPS these values describe: 4:2:0, 8 bits, order count type 0, frames with
// direct_8x8_inference_flag, and a VUI holding only a bitstream restriction when asked.
inline params::Sps to_sps(const SpsValues& s) {
  params::Sps p;
  p.profile_idc = std::uint8_t(s.profile_idc);
  p.constraint_flags = std::uint8_t(s.constraint_flags);
  p.level_idc = std::uint8_t(s.level_idc);
  p.seq_parameter_set_id = s.id;
  p.log2_max_frame_num = s.log2_max_frame_num;
  p.log2_max_pic_order_cnt_lsb = s.log2_max_poc_lsb;
  p.max_num_ref_frames = s.max_num_ref_frames;
  p.pic_width_in_mbs = s.mb_width;
  p.pic_height_in_map_units = s.mb_height;
  p.direct_8x8_inference_flag = true;
  p.frame_cropping_flag = s.crop_left || s.crop_right || s.crop_top || s.crop_bottom;
  p.frame_crop_left_offset = s.crop_left;
  p.frame_crop_right_offset = s.crop_right;
  p.frame_crop_top_offset = s.crop_top;
  p.frame_crop_bottom_offset = s.crop_bottom;
  if (s.vui_max_reorder) {
    params::BitstreamRestriction b;
    b.motion_vectors_over_pic_boundaries_flag = true;
    b.log2_max_mv_length_horizontal = b.log2_max_mv_length_vertical = 16;
    b.max_num_reorder_frames = s.max_num_reorder_frames;
    b.max_dec_frame_buffering = s.max_dec_frame_buffering;
    p.vui.emplace().bitstream_restriction = b;
  }
  return p;
}

// The PPS these values describe: one slice group, no weighted prediction, no extension.
inline params::Pps to_pps(const PpsValues& p) {
  params::Pps out;
  out.pic_parameter_set_id = p.id;
  out.seq_parameter_set_id = p.sps_id;
  out.entropy_coding_mode_flag = p.cabac;
  out.num_ref_idx_l0_default_active = p.num_ref_idx_l0_default;
  out.num_ref_idx_l1_default_active = p.num_ref_idx_l1_default;
  out.pic_init_qp = p.pic_init_qp;
  out.chroma_qp_index_offset = p.chroma_qp_index_offset;
  out.deblocking_filter_control_present_flag = p.deblocking_filter_control_present;
  out.constrained_intra_pred_flag = p.constrained_intra_pred;
  out.redundant_pic_cnt_present_flag = p.redundant_pic_cnt_present;
  return out;
}

// The slice header these values describe: spatial direct prediction in B slices, the
// default reference counts, unmodified lists, and for a non-IDR reference picture
// either sliding-window marking or one operation 5.
inline slice::SliceHeader to_slice_header(const SliceValues& s) {
  slice::SliceHeader h;
  h.nal_ref_idc = std::uint8_t(s.nal_ref_idc);
  h.idr_pic_flag = s.idr;
  h.first_mb_in_slice = s.first_mb;
  h.slice_type_raw = s.slice_type;
  h.slice_type = slice::SliceType(s.slice_type % 5);
  h.pic_parameter_set_id = s.pps_id;
  h.frame_num = s.frame_num;
  h.idr_pic_id = s.idr_pic_id;
  h.pic_order_cnt_lsb = s.poc_lsb;
  h.redundant_pic_cnt = s.redundant_pic_cnt;
  h.direct_spatial_mv_pred_flag = true;
  h.no_output_of_prior_pics_flag = s.no_output_of_prior_pics;
  h.adaptive_ref_pic_marking_mode_flag = s.mmco5;
  if (s.mmco5) h.mmcos = {slice::Mmco{.op = 5}};
  h.cabac_init_idc = s.cabac_init_idc;
  h.slice_qp_delta = s.slice_qp_delta;
  h.disable_deblocking_filter_idc = s.disable_deblocking;
  return h;
}

// The slice header, through the tests' one slice header writer; the slice data follows
// in the same writer (byte-aligned first under CABAC).
inline BitWriter slice_header(const SpsValues& sps, const PpsValues& pps, const SliceValues& s) {
  BitWriter w;
  write_slice_header(w, to_slice_header(s), to_sps(sps), to_pps(pps));
  if (pps.cabac) {
    while (w.bits() % 8) w.flag(true);  // cabac_alignment_one_bit
  }
  return w;
}

// One I_PCM macroblock (in an I slice; mb_type 25) of luma `y` and chroma `c`.
inline void pcm_mb(BitWriter& w, std::uint8_t y, std::uint8_t cb, std::uint8_t cr, std::uint32_t mb_type = 25) {
  w.ue(mb_type);
  while (w.bits() % 8) w.flag(false);
  for (int i = 0; i < 256; ++i) w.u(8, y);
  for (int i = 0; i < 64; ++i) w.u(8, cb);
  for (int i = 0; i < 64; ++i) w.u(8, cr);
}

inline std::vector<std::uint8_t> nal(std::uint32_t nal_ref_idc, std::uint32_t type, const std::vector<std::uint8_t>& rbsp) {
  return nal_unit(nal_ref_idc, type, rbsp);
}

inline std::vector<std::uint8_t> sps_nal(const SpsValues& s) { return nal(3, 7, sps_rbsp(to_sps(s))); }
inline std::vector<std::uint8_t> pps_nal(const PpsValues& p) { return nal(3, 8, pps_rbsp(to_pps(p), {})); }

// A slice NAL unit whose data `data` writes after the header; trailing bits follow.
inline std::vector<std::uint8_t> slice_nal(const SpsValues& sps, const PpsValues& pps, const SliceValues& s,
                                           const std::function<void(BitWriter&)>& data) {
  BitWriter w = slice_header(sps, pps, s);
  data(w);
  w.trailing();
  return nal(s.nal_ref_idc, s.idr ? 5 : 1, w.bytes());
}

// An I slice of I_PCM macroblocks from `s.first_mb` for `count` macroblocks, all of one
// colour.
inline std::vector<std::uint8_t> pcm_slice(const SpsValues& sps, const PpsValues& pps, const SliceValues& s,
                                           std::uint32_t count, std::uint8_t y, std::uint8_t cb = 128,
                                           std::uint8_t cr = 128) {
  return slice_nal(sps, pps, s, [&](BitWriter& w) {
    for (std::uint32_t i = 0; i < count; ++i) pcm_mb(w, y, cb, cr);
  });
}

// A P or B slice whose macroblocks from `s.first_mb` on are all skipped.
inline std::vector<std::uint8_t> skip_slice(const SpsValues& sps, const PpsValues& pps, const SliceValues& s,
                                            std::uint32_t count) {
  return slice_nal(sps, pps, s, [&](BitWriter& w) { w.ue(count); });
}

inline void append(std::vector<std::uint8_t>& out, const std::vector<std::uint8_t>& more) {
  out.insert(out.end(), more.begin(), more.end());
}

}  // namespace zadoziv::h264::testing
