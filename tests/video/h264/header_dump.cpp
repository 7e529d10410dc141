/*
 * Turns an Annex B H.264 byte stream into text, mostly one "name = value" line per syntax element,
 * for parameter sets and slice headers. dump_headers walks the NAL units in stream order, parses
 * each one and passes the result to a printer that appends to a single shared Out. The printers
 * repeat the order and the conditions of the bitstream syntax, so an element that was not coded
 * gets no line. Parsed sets are kept by id as the walk goes on, because a PPS is read against the
 * SPS table and a slice header against both, so sets must precede their users in the stream.
 * Scaling list flags are the one thing taken from the payload again rather than from the parsed
 * structures.
 */
#include "header_dump.hpp"

#include <memory>
#include <string>

#include "video/h264/params.hpp"
#include "video/h264/slice.hpp"
#include "video/bitstream/bit_reader.hpp"
#include "video/bitstream/nal.hpp"

namespace zadoziv::h264::testing {

namespace {

using params::Pps;
using params::Sps;

// Collects the whole dump in one string. The printers only append to it, so the order of their
// calls is the order of the output.
struct Out {
  std::string s;
  void title(const char* t) { s += t, s += '\n'; }
  // The 64-bit signed value lets one function print flags, 32-bit unsigned fields and negative
  // offsets without loss.
  void f(const std::string& name, std::int64_t v) { s += name + " = " + std::to_string(v) + "\n"; }
  void text(const std::string& name, const std::string& v) { s += name + " = " + v + "\n"; }
};

// Builds an indexed name, so name "cbr_flag" with i = 2 gives "cbr_flag[2]".
std::string idx(const char* name, std::size_t i) { return std::string(name) + "[" + std::to_string(i) + "]"; }
std::string idx2(const char* name, std::size_t i, std::size_t j) {
  return idx(name, i) + "[" + std::to_string(j) + "]";
}

// Joins the values with commas and no spaces, such as "16,16,18". std::to_string promotes each
// byte to int, so it prints as a number and not as a character.
template <std::size_t N>
std::string join(const std::array<std::uint8_t, N>& a) {
  std::string s;
  for (std::size_t i = 0; i < N; ++i) {
    if (i) s += ',';
    s += std::to_string(a[i]);
  }
  return s;
}

// Scaling lists as read: presence flag and, for a transmitted list, its values.
void lists(Out& o, const char* flag_name, const params::ZzLists& z, std::uint32_t count, std::uint32_t present_mask) {
  // Bit i of the mask belongs to list i. A flag line is printed for all count lists, but values
  // only for those whose bit is set.
  for (std::uint32_t i = 0; i < count; ++i) {
    const bool present = (present_mask >> i) & 1;
    o.f(idx(flag_name, i), present);
    // Lists 0 to 5 are the 4x4 ones and the rest are 8x8, stored in their own array from 0. List 7
    // is therefore scaling_list8x8[1].
    if (present) o.text(idx("scaling_list", i), i < 6 ? join(z.scaling_list4x4[i]) : join(z.scaling_list8x8[i - 6]));
  }
}

// Prints one set of HRD parameters, for either the NAL or the VCL variant. The structure holds the
// real counts and lengths while the syntax codes them minus one, hence the subtractions; fields
// with minus1 in their member name are already in coded form.
void hrd(Out& o, const params::HrdParameters& h) {
  o.f("cpb_cnt_minus1", h.cpb_cnt - 1);
  o.f("bit_rate_scale", h.bit_rate_scale);
  o.f("cpb_size_scale", h.cpb_size_scale);
  // The loop runs over the real count, so a printed cpb_cnt_minus1 of 0 is still followed by one
  // entry.
  for (std::uint32_t i = 0; i < h.cpb_cnt; ++i) {
    o.f(idx("bit_rate_value_minus1", i), h.bit_rate_value_minus1[i]);
    o.f(idx("cpb_size_value_minus1", i), h.cpb_size_value_minus1[i]);
    o.f(idx("cbr_flag", i), h.cbr_flag[i]);
  }
  o.f("initial_cpb_removal_delay_length_minus1", h.initial_cpb_removal_delay_length - 1);
  o.f("cpb_removal_delay_length_minus1", h.cpb_removal_delay_length - 1);
  o.f("dpb_output_delay_length_minus1", h.dpb_output_delay_length - 1);
  o.f("time_offset_length", h.time_offset_length);
}

// Several present flags have no member of their own here: the parser keeps the group as an
// optional, and whether it holds a value is printed as the flag. The fields inside may be read
// only under that test.
void vui(Out& o, const params::Vui& v) {
  o.f("aspect_ratio_info_present_flag", v.aspect_ratio_info_present_flag);
  if (v.aspect_ratio_info_present_flag) {
    o.f("aspect_ratio_idc", v.aspect_ratio_idc);
    // The value 255 is Extended_SAR, the one case in which the sample aspect ratio is sent as
    // explicit width and height.
    if (v.aspect_ratio_idc == 255) {
      o.f("sar_width", v.sar_width);
      o.f("sar_height", v.sar_height);
    }
  }
  o.f("overscan_info_present_flag", v.overscan_appropriate_flag.has_value());
  if (v.overscan_appropriate_flag) o.f("overscan_appropriate_flag", *v.overscan_appropriate_flag);
  o.f("video_signal_type_present_flag", v.video_signal_type_present_flag);
  if (v.video_signal_type_present_flag) {
    o.f("video_format", v.video_format);
    o.f("video_full_range_flag", v.video_full_range_flag);
    o.f("colour_description_present_flag", v.colour_description_present_flag);
    if (v.colour_description_present_flag) {
      o.f("colour_primaries", v.colour_primaries);
      o.f("transfer_characteristics", v.transfer_characteristics);
      o.f("matrix_coefficients", v.matrix_coefficients);
    }
  }
  o.f("chroma_loc_info_present_flag", v.chroma_sample_loc.has_value());
  if (v.chroma_sample_loc) {
    o.f("chroma_sample_loc_type_top_field", v.chroma_sample_loc->first);
    o.f("chroma_sample_loc_type_bottom_field", v.chroma_sample_loc->second);
  }
  o.f("timing_info_present_flag", v.timing_info.has_value());
  if (v.timing_info) {
    o.f("num_units_in_tick", v.timing_info->num_units_in_tick);
    o.f("time_scale", v.timing_info->time_scale);
    o.f("fixed_frame_rate_flag", v.timing_info->fixed_frame_rate_flag);
  }
  o.f("nal_hrd_parameters_present_flag", v.nal_hrd_parameters.has_value());
  if (v.nal_hrd_parameters) hrd(o, *v.nal_hrd_parameters);
  o.f("vcl_hrd_parameters_present_flag", v.vcl_hrd_parameters.has_value());
  if (v.vcl_hrd_parameters) hrd(o, *v.vcl_hrd_parameters);
  // This flag is coded once after both HRD blocks, and only if at least one of them is present, so
  // it is printed here and not in hrd().
  if (v.nal_hrd_parameters || v.vcl_hrd_parameters) o.f("low_delay_hrd_flag", v.low_delay_hrd_flag);
  o.f("pic_struct_present_flag", v.pic_struct_present_flag);
  o.f("bitstream_restriction_flag", v.bitstream_restriction.has_value());
  if (const auto& b = v.bitstream_restriction) {
    o.f("motion_vectors_over_pic_boundaries_flag", b->motion_vectors_over_pic_boundaries_flag);
    o.f("max_bytes_per_pic_denom", b->max_bytes_per_pic_denom);
    o.f("max_bits_per_mb_denom", b->max_bits_per_mb_denom);
    o.f("log2_max_mv_length_horizontal", b->log2_max_mv_length_horizontal);
    o.f("log2_max_mv_length_vertical", b->log2_max_mv_length_vertical);
    o.f("max_num_reorder_frames", b->max_num_reorder_frames);
    o.f("max_dec_frame_buffering", b->max_dec_frame_buffering);
  }
}

// Which lists were transmitted: a list differs from what the fall-back would give only
// when sent, so the dump re-reads the presence flags from the payload instead.
std::uint32_t presence_mask(std::span<const std::uint8_t> rbsp, std::uint64_t at, std::uint32_t count) {
  bitstream::BitReader r(rbsp);
  // The position is the bit of the first list's presence flag, counted in the unescaped payload.
  r.set_position(at);
  std::uint32_t mask = 0;
  for (std::uint32_t i = 0; i < count; ++i) {
    auto f = r.read_flag();
    // When the data ends, the flags not reached stay 0 in the mask.
    if (!f) break;
    if (*f) {
      mask |= 1u << i;
      std::int32_t last = 8, next = 8;
      // A list may stop early: once next becomes 0, no further deltas are coded and the remaining
      // entries repeat the last value. Reading on would take bits from the following list's flag.
      for (int j = 0; j < (i < 6 ? 16 : 64) && next != 0; ++j) {
        auto d = r.read_se();
        // The bit of the current list is already set, so a list cut short still counts as present.
        if (!d) return mask;
        // Adding 256 before the modulo keeps the result from going negative: last 8 and delta -128
        // give 136. A first delta of -8 gives 0, which ends the list after a single code, yet its
        // flag remains set.
        next = (last + *d + 256) % 256;
        last = next == 0 ? last : next;
      }
    }
  }
  return mask;
}

// Prints a parsed SPS in syntax order. The payload is needed besides the structure only to recover
// the scaling list flags, and it must be the same one the structure was parsed from.
void sps(Out& o, const Sps& s, std::span<const std::uint8_t> rbsp) {
  o.f("profile_idc", s.profile_idc);
  // The first constraint flag is the top bit of the byte, so a byte of 0x40 prints
  // constraint_set1_flag = 1 and the others as 0.
  for (int i = 0; i < 6; ++i) o.f("constraint_set" + std::to_string(i) + "_flag", (s.constraint_flags >> (7 - i)) & 1);
  o.f("reserved_zero_2bits", s.constraint_flags & 3);
  o.f("level_idc", s.level_idc);
  o.f("seq_parameter_set_id", s.seq_parameter_set_id);
  // Only these profiles code the chroma format, bit depths and scaling matrix. For other profiles
  // the elements are absent from the stream, so nothing is printed for them.
  switch (s.profile_idc) {
    case 100: case 110: case 122: case 244: case 44: case 83: case 86:
    case 118: case 128: case 138: case 139: case 134: case 135: {
      o.f("chroma_format_idc", s.chroma_format_idc);
      if (s.chroma_format_idc == 3) o.f("separate_colour_plane_flag", s.separate_colour_plane_flag);
      o.f("bit_depth_luma_minus8", s.bit_depth_luma - 8);
      o.f("bit_depth_chroma_minus8", s.bit_depth_chroma - 8);
      o.f("qpprime_y_zero_transform_bypass_flag", s.qpprime_y_zero_transform_bypass_flag);
      o.f("seq_scaling_matrix_present_flag", s.seq_scaling_matrix_present_flag);
      if (s.seq_scaling_matrix_present_flag) {
        // The lists follow the flag; find it again by re-reading the fixed prefix.
        bitstream::BitReader r(rbsp);
        // Skips profile_idc, the constraint byte and level_idc, 8 bits each. The two codes read
        // next are seq_parameter_set_id and chroma_format_idc.
        r.set_position(24);
        (void)r.read_ue();
        (void)r.read_ue();
        // This flag is coded only for 4:4:4. Reading it in other formats would shift every later
        // position by one bit.
        if (s.chroma_format_idc == 3) (void)r.read_flag();
        (void)r.read_ue();
        (void)r.read_ue();
        // Passes qpprime_y_zero_transform_bypass_flag and the matrix present flag, which leaves
        // the reader on the first list's flag.
        r.skip_bits(2);
        // Six 4x4 lists plus two 8x8 lists, or plus six 8x8 lists in 4:4:4, where Cb and Cr have
        // their own.
        const std::uint32_t count = s.chroma_format_idc == 3 ? 12 : 8;
        lists(o, "seq_scaling_list_present_flag", s.scaling_lists, count, presence_mask(rbsp, r.position(), count));
      }
      break;
    }
    default:
      break;
  }
  o.f("log2_max_frame_num_minus4", s.log2_max_frame_num - 4);
  o.f("pic_order_cnt_type", s.pic_order_cnt_type);
  if (s.pic_order_cnt_type == 0) {
    o.f("log2_max_pic_order_cnt_lsb_minus4", s.log2_max_pic_order_cnt_lsb - 4);
  } else if (s.pic_order_cnt_type == 1) {
    o.f("delta_pic_order_always_zero_flag", s.delta_pic_order_always_zero_flag);
    o.f("offset_for_non_ref_pic", s.offset_for_non_ref_pic);
    o.f("offset_for_top_to_bottom_field", s.offset_for_top_to_bottom_field);
    o.f("num_ref_frames_in_pic_order_cnt_cycle", std::int64_t(s.offset_for_ref_frame.size()));
    for (std::size_t i = 0; i < s.offset_for_ref_frame.size(); ++i) o.f(idx("offset_for_ref_frame", i), s.offset_for_ref_frame[i]);
  }
  o.f("max_num_ref_frames", s.max_num_ref_frames);
  o.f("gaps_in_frame_num_allowed_flag", s.gaps_in_frame_num_value_allowed_flag);
  o.f("pic_width_in_mbs_minus1", s.pic_width_in_mbs - 1);
  o.f("pic_height_in_map_units_minus1", s.pic_height_in_map_units - 1);
  o.f("frame_mbs_only_flag", s.frame_mbs_only_flag);
  if (!s.frame_mbs_only_flag) o.f("mb_adaptive_frame_field_flag", s.mb_adaptive_frame_field_flag);
  o.f("direct_8x8_inference_flag", s.direct_8x8_inference_flag);
  o.f("frame_cropping_flag", s.frame_cropping_flag);
  if (s.frame_cropping_flag) {
    o.f("frame_crop_left_offset", s.frame_crop_left_offset);
    o.f("frame_crop_right_offset", s.frame_crop_right_offset);
    o.f("frame_crop_top_offset", s.frame_crop_top_offset);
    o.f("frame_crop_bottom_offset", s.frame_crop_bottom_offset);
  }
  o.f("vui_parameters_present_flag", s.vui.has_value());
  if (s.vui) vui(o, *s.vui);
}

// Prints a parsed PPS. The SPS it refers to is needed for chroma_format_idc, which decides how
// many 8x8 scaling lists the PPS can carry.
void pps(Out& o, const Pps& p, const Sps& s, std::span<const std::uint8_t> rbsp) {
  o.f("pic_parameter_set_id", p.pic_parameter_set_id);
  o.f("seq_parameter_set_id", p.seq_parameter_set_id);
  o.f("entropy_coding_mode_flag", p.entropy_coding_mode_flag);
  o.f("bottom_field_pic_order_in_frame_present_flag", p.bottom_field_pic_order_in_frame_present_flag);
  o.f("num_slice_groups_minus1", p.num_slice_groups - 1);
  if (p.num_slice_groups > 1) o.f("slice_group_map_type", p.slice_group_map_type);
  o.f("num_ref_idx_l0_default_active_minus1", p.num_ref_idx_l0_default_active - 1);
  o.f("num_ref_idx_l1_default_active_minus1", p.num_ref_idx_l1_default_active - 1);
  o.f("weighted_pred_flag", p.weighted_pred_flag);
  o.f("weighted_bipred_idc", p.weighted_bipred_idc);
  o.f("pic_init_qp_minus26", p.pic_init_qp - 26);
  o.f("pic_init_qs_minus26", p.pic_init_qs - 26);
  o.f("chroma_qp_index_offset", p.chroma_qp_index_offset);
  o.f("deblocking_filter_control_present_flag", p.deblocking_filter_control_present_flag);
  o.f("constrained_intra_pred_flag", p.constrained_intra_pred_flag);
  o.f("redundant_pic_cnt_present_flag", p.redundant_pic_cnt_present_flag);
  // The elements from here on are an optional tail of the PPS. Without it they were not coded, so
  // the dump stops rather than print inferred values.
  if (!p.extension_present) return;
  o.f("transform_8x8_mode_flag", p.transform_8x8_mode_flag);
  o.f("pic_scaling_matrix_present_flag", p.pic_scaling_matrix_present_flag);
  if (p.pic_scaling_matrix_present_flag) {
    // The lists follow the flag; find it by reading the fields before it again,
    // the slice group map included.
    bitstream::BitReader r(rbsp);
    for (int i = 0; i < 2; ++i) (void)r.read_ue();  // the two ids
    r.skip_bits(2);                                  // entropy_coding_mode_flag, bottom_field_pic_order...
    (void)r.read_ue();                               // num_slice_groups_minus1
    if (p.num_slice_groups > 1) {
      (void)r.read_ue();  // slice_group_map_type
      // Each map type has its own parameters, and they must be passed exactly for the list flags
      // to be found. They are only skipped here and not printed.
      switch (p.slice_group_map_type) {
        case 0:
          // Type 0 codes one run length for each slice group.
          for (std::uint32_t i = 0; i < p.num_slice_groups; ++i) (void)r.read_ue();
          break;
        case 2:
          // Type 2 codes two corners for each group but the last, which takes the units left over.
          // With 3 groups that makes 4 codes.
          for (std::uint32_t i = 0; i + 1 < p.num_slice_groups; ++i) {
            (void)r.read_ue();
            (void)r.read_ue();
          }
          break;
        case 3: case 4: case 5:
          // Types 3 to 5 code a direction flag and then a change rate.
          r.skip_bits(1);
          (void)r.read_ue();
          break;
        case 6: {
          const std::uint32_t units = *r.read_ue() + 1;
          // Each map unit's group id takes the fewest bits that can number all groups: 3 groups
          // need 2 bits, since 1 << 1 is below 3 and 1 << 2 is not; 4 groups also need 2, and 5
          // need 3.
          std::uint32_t id_bits = 0;
          while ((1u << id_bits) < p.num_slice_groups) ++id_bits;
          r.skip_bits(units * id_bits);
          break;
        }
        // Type 1, the dispersed map, has no parameters.
        default:
          break;
      }
    }
    for (int i = 0; i < 2; ++i) (void)r.read_ue();  // num_ref_idx_l0/l1_default_active_minus1
    r.skip_bits(3);                                  // weighted_pred_flag, weighted_bipred_idc
    for (int i = 0; i < 3; ++i) (void)r.read_se();  // pic_init_qp, pic_init_qs, chroma_qp_index_offset
    r.skip_bits(5);                                  // three flags, transform_8x8_mode_flag, the present flag
    // The 8x8 lists are coded only when the 8x8 transform is on, so the count is 6, 8 or, in
    // 4:4:4, 12.
    const std::uint32_t count = 6 + (p.transform_8x8_mode_flag ? (s.chroma_format_idc == 3 ? 6 : 2) : 0);
    lists(o, "pic_scaling_list_present_flag", p.scaling_lists, count, presence_mask(rbsp, r.position(), count));
  }
  o.f("second_chroma_qp_index_offset", p.second_chroma_qp_index_offset);
}

// Prints the explicit weighted prediction table. The caller must have checked that the table is
// present, since it is dereferenced at once.
void weights(Out& o, const slice::SliceHeader& h) {
  const auto& w = *h.pred_weight_table;
  // This tests chroma_array_type and not chroma_format_idc because separately coded colour planes
  // have no chroma weights, even though their format is 4:4:4.
  const bool chroma = h.sps->chroma_array_type() != 0;
  o.f("luma_log2_weight_denom", w.luma_log2_weight_denom);
  if (chroma) o.f("chroma_log2_weight_denom", w.chroma_log2_weight_denom);
  for (int l = 0; l < 2; ++l) {
    const std::string sfx = l == 0 ? "_l0" : "_l1";
    // The number of entries comes from the table itself, so an empty list prints nothing.
    for (std::size_t i = 0; i < w.entries[l].size(); ++i) {
      const auto& e = w.entries[l][i];
      o.f(idx(("luma_weight" + sfx + "_flag").c_str(), i), e.luma_weight_flag);
      // Weight and offset are coded only when their flag is 1; otherwise just the flag is shown.
      if (e.luma_weight_flag) {
        o.f(idx(("luma_weight" + sfx).c_str(), i), e.luma_weight);
        o.f(idx(("luma_offset" + sfx).c_str(), i), e.luma_offset);
      }
      if (!chroma) continue;
      o.f(idx(("chroma_weight" + sfx + "_flag").c_str(), i), e.chroma_weight_flag);
      if (e.chroma_weight_flag) {
        // Index j is 0 for Cb and 1 for Cr, giving names such as chroma_weight_l0[2][1].
        for (std::size_t j = 0; j < 2; ++j) {
          o.f(idx2(("chroma_weight" + sfx).c_str(), i, j), e.chroma_weight[j]);
          o.f(idx2(("chroma_offset" + sfx).c_str(), i, j), e.chroma_offset[j]);
        }
      }
    }
  }
}

// Prints a parsed slice header. Many conditions depend on the SPS and PPS the header points to, so
// both must be set; each test mirrors the one that decides whether the element is in the
// bitstream.
void slice_header(Out& o, const slice::SliceHeader& h) {
  const Sps& s = *h.sps;
  const Pps& p = *h.pps;
  using slice::SliceType;
  o.f("first_mb_in_slice", h.first_mb_in_slice);
  // Prints the raw field, while the conditions below use slice_type.
  o.f("slice_type", h.slice_type_raw);
  o.f("pic_parameter_set_id", h.pic_parameter_set_id);
  if (s.separate_colour_plane_flag) o.f("colour_plane_id", h.colour_plane_id);
  o.f("frame_num", h.frame_num);
  if (!s.frame_mbs_only_flag) {
    o.f("field_pic_flag", h.field_pic_flag);
    if (h.field_pic_flag) o.f("bottom_field_flag", h.bottom_field_flag);
  }
  if (h.idr_pic_flag) o.f("idr_pic_id", h.idr_pic_id);
  // The bottom field's delta is coded only for frame pictures, as a field picture has just one
  // field to order.
  const bool bottom = p.bottom_field_pic_order_in_frame_present_flag && !h.field_pic_flag;
  if (s.pic_order_cnt_type == 0) {
    o.f("pic_order_cnt_lsb", h.pic_order_cnt_lsb);
    if (bottom) o.f("delta_pic_order_cnt_bottom", h.delta_pic_order_cnt_bottom);
  } else if (s.pic_order_cnt_type == 1 && !s.delta_pic_order_always_zero_flag) {
    o.f("delta_pic_order_cnt[0]", h.delta_pic_order_cnt[0]);
    if (bottom) o.f("delta_pic_order_cnt[1]", h.delta_pic_order_cnt[1]);
  }
  if (p.redundant_pic_cnt_present_flag) o.f("redundant_pic_cnt", h.redundant_pic_cnt);
  if (h.is_b()) o.f("direct_spatial_mv_pred_flag", h.direct_spatial_mv_pred_flag);
  // SP slices use reference list 0 as P slices do, so they share the override syntax.
  const bool is_p = h.slice_type == SliceType::P || h.slice_type == SliceType::SP;
  if (is_p || h.is_b()) {
    o.f("num_ref_idx_active_override_flag", h.num_ref_idx_active_override_flag);
    if (h.num_ref_idx_active_override_flag) {
      o.f("num_ref_idx_l0_active_minus1", h.num_ref_idx_l0_active - 1);
      if (h.is_b()) o.f("num_ref_idx_l1_active_minus1", h.num_ref_idx_l1_active - 1);
    }
  }
  // List 0 is for all slices that are not intra, list 1 for B slices alone.
  for (int l = 0; l < 2; ++l) {
    if (l == 0 && h.is_intra()) continue;
    if (l == 1 && !h.is_b()) continue;
    o.f(l == 0 ? "ref_pic_list_modification_flag_l0" : "ref_pic_list_modification_flag_l1",
        h.ref_pic_list_modification_flag[l]);
    if (!h.ref_pic_list_modification_flag[l]) continue;
    for (const auto& m : h.ref_pic_list_modification[l]) {
      o.f("modification_of_pic_nums_idc", m.modification_of_pic_nums_idc);
      // Codes 0 and 1 subtract or add a picture number difference and 2 names a long-term picture.
      // The remaining codes are the inter-view ones of multiview streams.
      const char* name = m.modification_of_pic_nums_idc < 2    ? "abs_diff_pic_num_minus1"
                         : m.modification_of_pic_nums_idc == 2 ? "long_term_pic_num"
                                                               : "abs_diff_view_idx_minus1";
      o.f(name, m.value);
    }
    // The loop that ends a modification list in the stream stops at code 3, so it is printed after
    // the stored entries, even if there were none.
    o.f("modification_of_pic_nums_idc", 3);
  }
  if (h.pred_weight_table) weights(o, h);
  // Reference marking is coded only for reference pictures, and IDR pictures have two flags in
  // place of the operation list.
  if (h.nal_ref_idc != 0) {
    if (h.idr_pic_flag) {
      o.f("no_output_of_prior_pics_flag", h.no_output_of_prior_pics_flag);
      o.f("long_term_reference_flag", h.long_term_reference_flag);
    } else {
      o.f("adaptive_ref_pic_marking_mode_flag", h.adaptive_ref_pic_marking_mode_flag);
      if (h.adaptive_ref_pic_marking_mode_flag) {
        for (const auto& m : h.mmcos) {
          o.f("memory_management_control_operation", m.op);
          // Which operands follow depends on the operation. Operation 3 has two, the picture
          // difference and the frame index, and 5 has none.
          if (m.op == 1 || m.op == 3) o.f("difference_of_pic_nums_minus1", m.difference_of_pic_nums_minus1);
          if (m.op == 2) o.f("long_term_pic_num", m.long_term_pic_num);
          if (m.op == 3 || m.op == 6) o.f("long_term_frame_idx", m.long_term_frame_idx);
          if (m.op == 4) o.f("max_long_term_frame_idx_plus1", m.max_long_term_frame_idx_plus1);
        }
        // Operation 0 terminates the list in the stream and is printed after the stored
        // operations.
        o.f("memory_management_control_operation", 0);
      }
    }
  }
  if (p.entropy_coding_mode_flag && !h.is_intra()) o.f("cabac_init_idc", h.cabac_init_idc);
  o.f("slice_qp_delta", h.slice_qp_delta);
  if (h.slice_type == SliceType::SP) o.f("sp_for_switch_flag", h.sp_for_switch_flag);
  if (h.slice_type == SliceType::SP || h.slice_type == SliceType::SI) o.f("slice_qs_delta", h.slice_qs_delta);
  if (p.deblocking_filter_control_present_flag) {
    o.f("disable_deblocking_filter_idc", h.disable_deblocking_filter_idc);
    // The value 1 turns the filter off, so no offsets are coded for it.
    if (h.disable_deblocking_filter_idc != 1) {
      o.f("slice_alpha_c0_offset_div2", h.slice_alpha_c0_offset_div2);
      o.f("slice_beta_offset_div2", h.slice_beta_offset_div2);
    }
  }
  // Only the evolving map types 3 to 5 change from picture to picture and so need a cycle in the
  // slice header.
  if (p.num_slice_groups > 1 && p.slice_group_map_type >= 3 && p.slice_group_map_type <= 5) {
    o.f("slice_group_change_cycle", h.slice_group_change_cycle);
  }
  // Not a syntax element: it shows where the parser found the end of the header, so a misread
  // length shows up even if the printed fields look right.
  o.f("data_bit_offset", std::int64_t(h.data_bit_offset));
}

}  // namespace

// Parses and prints each SPS, PPS and slice of types 1 and 5 in stream order. A NAL unit that
// fails to parse adds an error line and the walk goes on, so the result may mix errors and
// headers. Input with none of these units gives an empty string.
std::string dump_headers(std::span<const std::uint8_t> annexb) {
  Out o;
  params::ParamSets sets;
  for (auto nal : bitstream::annexb_nals(annexb)) {
    const std::uint8_t type = nal[0] & 31;
    const char* title = type == 7 ? "Sequence Parameter Set" : type == 8 ? "Picture Parameter Set"
                        : (type == 1 || type == 5) ? "Slice Header" : nullptr;
    // Skipped units leave no trace in the output, as this comes before the title is written.
    if (!title) continue;
    o.title(title);
    o.f("forbidden_zero_bit", nal[0] >> 7);
    o.f("nal_ref_idc", (nal[0] >> 5) & 3);
    o.f("nal_unit_type", type);
    // The header byte is left out and the emulation prevention bytes are removed first, so bit 0
    // is the first payload bit. The fixed positions in sps() and pps() rely on this.
    const auto rbsp = bitstream::unescape_rbsp(nal.subspan(1));
    if (type == 7) {
      auto s = Sps::parse(rbsp);
      if (!s) {
        o.text("error", s.error().to_string());
        // The table is left as it was, so an earlier set with the same id stays in use for later
        // units.
        continue;
      }
      sps(o, *s, rbsp);
      auto check = s->check_supported();
      // An unsupported SPS is reported but still stored, so the PPS and slices that refer to it
      // can be dumped too.
      if (!check) o.text("unsupported", check.error().to_string());
      // A later set with the same id replaces the earlier one. Printing has to come first, because
      // the parsed set is moved from here.
      sets.sps[s->seq_parameter_set_id] = std::make_shared<const Sps>(std::move(*s));
    } else if (type == 8) {
      auto p = Pps::parse(rbsp, sets.sps);
      if (!p) {
        o.text("error", p.error().to_string());
        continue;
      }
      pps(o, *p, *sets.sps[p->seq_parameter_set_id], rbsp);
      sets.pps[p->pic_parameter_set_id] = std::make_shared<const Pps>(std::move(*p));
    } else {
      auto h = slice::SliceHeader::parse(rbsp, std::uint8_t((nal[0] >> 5) & 3), type, sets);
      if (!h) {
        o.text("error", h.error().to_string());
        continue;
      }
      slice_header(o, *h);
    }
  }
  return o.s;
}

}  // namespace zadoziv::h264::testing
