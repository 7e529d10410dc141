#pragma once
// Sequence and picture parameter sets with their VUI, HRD and scaling lists.

#include <array>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

#include "video/h264/error.hpp"
#include "video/bitstream/bit_reader.hpp"

namespace zadoziv::h264::params {

using error::Error;

// The twelve scaling lists in transmission (zig-zag) order. 4x4 lists: intra Y, Cb, Cr,
// inter Y, Cb, Cr. 8x8 lists (indices 6 to 11): intra Y, inter Y, intra Cb, inter Cb,
// intra Cr, inter Cr.
struct ZzLists {
  std::array<std::array<std::uint8_t, 16>, 6> scaling_list4x4;
  std::array<std::array<std::uint8_t, 64>, 6> scaling_list8x8;

  static ZzLists flat();
  struct ScalingMatrices to_matrices() const;
  friend bool operator==(const ZzLists&, const ZzLists&) = default;
};

// The same lists in raster order (weightScale4x4 and weightScale8x8).
struct ScalingMatrices {
  std::array<std::array<std::uint8_t, 16>, 6> weight_scale4x4;
  std::array<std::array<std::uint8_t, 64>, 6> weight_scale8x8;

  static ScalingMatrices flat();
  bool is_flat() const;
  friend bool operator==(const ScalingMatrices&, const ScalingMatrices&) = default;
};

struct HrdParameters {
  std::uint32_t cpb_cnt = 1;
  std::uint8_t bit_rate_scale = 0;
  std::uint8_t cpb_size_scale = 0;
  std::vector<std::uint32_t> bit_rate_value_minus1;
  std::vector<std::uint32_t> cpb_size_value_minus1;
  std::vector<bool> cbr_flag;
  std::uint8_t initial_cpb_removal_delay_length = 24;
  std::uint8_t cpb_removal_delay_length = 24;
  std::uint8_t dpb_output_delay_length = 24;
  std::uint8_t time_offset_length = 24;
};

struct BitstreamRestriction {
  bool motion_vectors_over_pic_boundaries_flag = false;
  std::uint32_t max_bytes_per_pic_denom = 0;
  std::uint32_t max_bits_per_mb_denom = 0;
  std::uint32_t log2_max_mv_length_horizontal = 0;
  std::uint32_t log2_max_mv_length_vertical = 0;
  std::uint32_t max_num_reorder_frames = 0;
  std::uint32_t max_dec_frame_buffering = 0;
};

struct TimingInfo {
  std::uint32_t num_units_in_tick = 0;
  std::uint32_t time_scale = 0;
  bool fixed_frame_rate_flag = false;
};

struct Vui {
  bool aspect_ratio_info_present_flag = false;
  std::uint8_t aspect_ratio_idc = 0;
  std::uint16_t sar_width = 0;
  std::uint16_t sar_height = 0;
  std::optional<bool> overscan_appropriate_flag;
  bool video_signal_type_present_flag = false;
  std::uint8_t video_format = 5;
  bool video_full_range_flag = false;
  bool colour_description_present_flag = false;
  std::uint8_t colour_primaries = 2;
  std::uint8_t transfer_characteristics = 2;
  std::uint8_t matrix_coefficients = 2;
  std::optional<std::pair<std::uint32_t, std::uint32_t>> chroma_sample_loc;
  std::optional<TimingInfo> timing_info;
  std::optional<HrdParameters> nal_hrd_parameters;
  std::optional<HrdParameters> vcl_hrd_parameters;
  bool low_delay_hrd_flag = false;
  bool pic_struct_present_flag = false;
  std::optional<BitstreamRestriction> bitstream_restriction;
};

struct Sps {
  std::uint8_t profile_idc = 0;
  std::uint8_t constraint_flags = 0;  // constraint_set0_flag in the top bit
  std::uint8_t level_idc = 0;
  std::uint32_t seq_parameter_set_id = 0;
  std::uint32_t chroma_format_idc = 1;
  bool separate_colour_plane_flag = false;
  std::uint32_t bit_depth_luma = 8;
  std::uint32_t bit_depth_chroma = 8;
  bool qpprime_y_zero_transform_bypass_flag = false;
  bool seq_scaling_matrix_present_flag = false;
  ZzLists scaling_lists = ZzLists::flat();
  ScalingMatrices scaling_matrices = ScalingMatrices::flat();
  std::uint32_t log2_max_frame_num = 4;
  std::uint32_t pic_order_cnt_type = 0;
  std::uint32_t log2_max_pic_order_cnt_lsb = 0;
  bool delta_pic_order_always_zero_flag = false;
  std::int32_t offset_for_non_ref_pic = 0;
  std::int32_t offset_for_top_to_bottom_field = 0;
  std::vector<std::int32_t> offset_for_ref_frame;
  std::uint32_t max_num_ref_frames = 0;
  bool gaps_in_frame_num_value_allowed_flag = false;
  std::uint32_t pic_width_in_mbs = 1;
  std::uint32_t pic_height_in_map_units = 1;
  bool frame_mbs_only_flag = true;
  bool mb_adaptive_frame_field_flag = false;
  bool direct_8x8_inference_flag = false;
  bool frame_cropping_flag = false;
  std::uint32_t frame_crop_left_offset = 0;
  std::uint32_t frame_crop_right_offset = 0;
  std::uint32_t frame_crop_top_offset = 0;
  std::uint32_t frame_crop_bottom_offset = 0;
  std::optional<Vui> vui;

  // Parses the unescaped payload after the NAL header byte.
  static std::expected<Sps, Error> parse(std::span<const std::uint8_t> payload);
  // Refuses what the decoder does not implement (interlace, other than 4:2:0, more than
  // 8 bits, lossless) and pictures larger than the decoder accepts.
  std::expected<void, Error> check_supported() const;
  // Frames the decoded picture buffer holds, 1 to 16.
  std::uint32_t max_dpb_frames() const;

  // ChromaArrayType: 0 for monochrome or separate colour planes, else chroma_format_idc.
  std::uint32_t chroma_array_type() const {
    return separate_colour_plane_flag ? 0 : chroma_format_idc;
  }
  bool constraint_set3_flag() const { return (constraint_flags & 0x10) != 0; }
};

// The largest picture check_supported lets through, in luma samples.
inline constexpr std::uint64_t kMaxPictureSamples = 67'108'864;

struct Pps {
  std::uint32_t pic_parameter_set_id = 0;
  std::uint32_t seq_parameter_set_id = 0;
  bool entropy_coding_mode_flag = false;
  bool bottom_field_pic_order_in_frame_present_flag = false;
  std::uint32_t num_slice_groups = 1;
  std::uint32_t slice_group_map_type = 0;
  std::uint32_t slice_group_change_rate_minus1 = 0;  // map types 3 to 5
  std::uint32_t num_ref_idx_l0_default_active = 1;
  std::uint32_t num_ref_idx_l1_default_active = 1;
  bool weighted_pred_flag = false;
  std::uint32_t weighted_bipred_idc = 0;
  std::int32_t pic_init_qp = 26;
  std::int32_t pic_init_qs = 26;
  std::int32_t chroma_qp_index_offset = 0;
  std::int32_t second_chroma_qp_index_offset = 0;
  bool deblocking_filter_control_present_flag = false;
  bool constrained_intra_pred_flag = false;
  bool redundant_pic_cnt_present_flag = false;
  // The PPS carries transform_8x8_mode_flag and the fields after it.
  bool extension_present = false;
  bool transform_8x8_mode_flag = false;
  bool pic_scaling_matrix_present_flag = false;
  // The lists as transmitted in this PPS (fall-backs applied); meaningful only when
  // pic_scaling_matrix_present_flag is set.
  ZzLists scaling_lists = ZzLists::flat();
  ScalingMatrices scaling_matrices = ScalingMatrices::flat();

  // Parses the unescaped payload after the NAL header byte against the SPS table
  // (indexed by seq_parameter_set_id; empty slots are absent sets).
  static std::expected<Pps, Error> parse(std::span<const std::uint8_t> payload,
                                         std::span<const std::shared_ptr<const Sps>> sps_table);
};

// Reads `count` scaling lists (6, 8 or 12) with the fall-back rules; `fallback` is the
// set of rule B, or none for rule A.
std::expected<ZzLists, Error> parse_scaling_lists(bitstream::BitReader& r, std::uint32_t count,
                                                  const ZzLists* fallback);
std::expected<Vui, Error> parse_vui(bitstream::BitReader& r);
std::expected<HrdParameters, Error> parse_hrd(bitstream::BitReader& r);

// The parameter set slots of a decoder.
struct ParamSets {
  std::array<std::shared_ptr<const Sps>, 32> sps;
  std::array<std::shared_ptr<const Pps>, 256> pps;
};

}  // namespace zadoziv::h264::params
