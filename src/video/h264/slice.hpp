#pragma once
// The slice header with its reference list modifications, prediction weight table and
// reference marking operations, and the picture order count.

#include <array>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "video/h264/error.hpp"
#include "video/h264/params.hpp"

namespace zadoziv::h264::slice {

using error::Error;

enum class SliceType : std::uint8_t { P = 0, B = 1, I = 2, SP = 3, SI = 4 };
// "P", "B", "I", "SP", "SI".
std::string_view slice_type_name(SliceType t);

struct RefPicListMod {
  std::uint32_t modification_of_pic_nums_idc = 0;
  std::uint32_t value = 0;  // abs_diff_pic_num_minus1, long_term_pic_num or the multiview difference
  friend bool operator==(const RefPicListMod&, const RefPicListMod&) = default;
};

struct Mmco {
  std::uint32_t op = 0;
  std::uint32_t difference_of_pic_nums_minus1 = 0;
  std::uint32_t long_term_pic_num = 0;
  std::uint32_t long_term_frame_idx = 0;
  std::uint32_t max_long_term_frame_idx_plus1 = 0;
  friend bool operator==(const Mmco&, const Mmco&) = default;
};

struct WeightEntry {
  bool luma_weight_flag = false;
  std::int32_t luma_weight = 0;
  std::int32_t luma_offset = 0;
  bool chroma_weight_flag = false;
  std::array<std::int32_t, 2> chroma_weight{};  // Cb, Cr
  std::array<std::int32_t, 2> chroma_offset{};
};

struct PredWeightTable {
  std::uint32_t luma_log2_weight_denom = 0;
  std::uint32_t chroma_log2_weight_denom = 0;
  std::array<std::vector<WeightEntry>, 2> entries;
};

// The parameter sets a slice refers to.
struct ParamRefs {
  const params::Pps* pps = nullptr;
  const params::Sps* sps = nullptr;
};
// Finds the PPS of a pic_parameter_set_id and the SPS it names, or fails.
using ParamLookup = std::function<std::expected<ParamRefs, Error>(std::uint32_t pic_parameter_set_id)>;
// The lookup over a decoder's slots: "PPS {}" or "SPS {}" when a slot is empty.
std::expected<ParamRefs, Error> lookup_in(const params::ParamSets& sets, std::uint32_t pic_parameter_set_id);

struct SliceHeader {
  std::uint8_t nal_ref_idc = 0;
  std::uint8_t nal_unit_type = 0;
  bool idr_pic_flag = false;
  std::uint32_t first_mb_in_slice = 0;
  std::uint32_t slice_type_raw = 0;
  SliceType slice_type = SliceType::P;
  std::uint32_t pic_parameter_set_id = 0;
  std::uint32_t colour_plane_id = 0;
  std::uint32_t frame_num = 0;
  bool field_pic_flag = false;
  bool bottom_field_flag = false;
  std::uint32_t idr_pic_id = 0;
  std::uint32_t pic_order_cnt_lsb = 0;
  std::int32_t delta_pic_order_cnt_bottom = 0;
  std::array<std::int32_t, 2> delta_pic_order_cnt{};
  std::uint32_t redundant_pic_cnt = 0;
  bool direct_spatial_mv_pred_flag = false;
  bool num_ref_idx_active_override_flag = false;
  std::uint32_t num_ref_idx_l0_active = 0;
  std::uint32_t num_ref_idx_l1_active = 0;
  std::array<bool, 2> ref_pic_list_modification_flag{};
  std::array<std::vector<RefPicListMod>, 2> ref_pic_list_modification;
  std::optional<PredWeightTable> pred_weight_table;
  bool no_output_of_prior_pics_flag = false;
  bool long_term_reference_flag = false;
  bool adaptive_ref_pic_marking_mode_flag = false;
  std::vector<Mmco> mmcos;
  std::uint32_t cabac_init_idc = 0;
  std::int32_t slice_qp_delta = 0;
  bool sp_for_switch_flag = false;
  std::int32_t slice_qs_delta = 0;
  std::uint32_t disable_deblocking_filter_idc = 0;
  std::int32_t slice_alpha_c0_offset_div2 = 0;
  std::int32_t slice_beta_offset_div2 = 0;
  std::uint32_t slice_group_change_cycle = 0;
  std::uint64_t data_bit_offset = 0;
  const params::Pps* pps = nullptr;
  const params::Sps* sps = nullptr;

  // Parses the unescaped payload after the NAL header byte.
  static std::expected<SliceHeader, Error> parse(std::span<const std::uint8_t> payload, std::uint8_t nal_ref_idc,
                                                 std::uint8_t nal_unit_type, const ParamLookup& lookup);
  static std::expected<SliceHeader, Error> parse(std::span<const std::uint8_t> payload, std::uint8_t nal_ref_idc,
                                                 std::uint8_t nal_unit_type, const params::ParamSets& sets);

  bool is_b() const { return slice_type == SliceType::B; }
  bool is_intra() const { return slice_type == SliceType::I || slice_type == SliceType::SI; }
  // SliceQPY.
  std::int32_t slice_qp() const { return pps->pic_init_qp + slice_qp_delta; }
  bool has_mmco5() const;
};

struct Poc {
  std::int32_t top = 0;
  std::int32_t bottom = 0;
  std::int32_t msb = 0;
  std::int32_t frame_num_offset = 0;
  friend bool operator==(const Poc&, const Poc&) = default;
};

// Picture order count state carried from picture to picture.
struct PocState {
  std::int32_t prev_msb = 0;
  std::int32_t prev_lsb = 0;
  std::int32_t prev_frame_num_offset = 0;
  std::int32_t prev_frame_num = 0;

  // The order counts of the picture whose first slice header is `h`; the state is left
  // alone.
  Poc compute(const SliceHeader& h, const params::Sps& sps) const;
  // After a decoded picture (its first header, its order counts).
  void finish_picture(const SliceHeader& h, const Poc& poc);
  // After a frame invented for a gap in frame_num.
  void skip_frame(std::uint32_t frame_num, std::uint32_t max_frame_num);
};

}  // namespace zadoziv::h264::slice
